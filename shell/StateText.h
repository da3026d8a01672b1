#pragma once

#include <juce_core/juce_core.h>

namespace qx
{
/** How the processor reads a stored state's text before JUCE's XML parser and value tree see it:
    the blob's header and text, and the plain form of XML that JUCE's writer produces (and that our
    own blobs always have). Outside that form JUCE's parser can be made to recurse until the stack
    runs out or to loop for ever, so a restore refuses any text that is not in it.

    Pure functions of their arguments; any thread. */
namespace stateText
{
    /** Deepest element nesting a restored state may have. Our own state is two levels deep (the
        root and its parameter entries); JUCE's XML parser, the value tree and their destructors
        recurse once per level, so a blob nested tens of thousands deep would overflow the stack. */
    constexpr int maxNesting = 128;

    /** Whether size bytes are well-formed UTF-8: every sequence is a lead byte with as many
        10xxxxxx continuation bytes as it announces, in its shortest form (no overlong forms), and
        encodes a scalar value (no surrogates U+D800 to U+DFFF, nothing above U+10FFFF). */
    bool isWellFormedUtf8 (const char* bytes, size_t size) noexcept;

    /** The XML text of a state blob exactly as JUCE's binary-XML reader takes it: the bytes after
        the 8-byte header, up to the length field or the data's end, whichever is shorter, as UTF-8.
        Empty when the header is not ours (too short, another magic number, a length of 0 or with
        its top bit set) or the text, up to its first zero byte, is not well-formed UTF-8. */
    juce::String xmlTextOfBlob (const void* data, int sizeInBytes);

    /** Whether a state's XML text keeps to the plain form.

        The form: spaces, comments and processing instructions, then one root element and nothing
        checked after it. An element is a start tag (a name of ASCII letters, digits and "_-:.",
        then attributes, each a blank, a name, "=" and a quoted value, blanks allowed around "=",
        no name twice in one tag and none beginning "base64:"),
        then "/>", or ">", its content and an end tag "</name>". Content is text, comments, CDATA
        sections and elements, nested at most maxNesting deep. Text and values hold only the five
        named entities and numeric ones of code points 1 to 0x10FFFF. The characters are read as
        the parser decodes them. The check recurses once per level, so at most maxNesting deep. */
    bool hasPlainForm (const juce::String& text);

    /** A stored number, read the way JUCE's own reader takes it but without its undefined
        behaviour: leading white space, an optional sign, then "nan" or "inf" (any case; NaN or
        an infinity), or digits with an optional "." and fraction and an optional exponent; the
        rest of the text is ignored, and a text without a number reads as 0. The value is the
        nearest double; one too large for a double is an infinity, one too small a zero. */
    double readNumber (const juce::String& text) noexcept;

    /** The shortest text that readNumber reads back as exactly this value (JUCE's own writer keeps
        at most 16 digits for numbers of 0.1 to 10, which loses the last bit of about half of the
        window scales an editor can have). */
    juce::String writeNumber (double value);
} // namespace stateText
} // namespace qx
