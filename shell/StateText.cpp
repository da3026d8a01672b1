#include "StateText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

namespace qx::stateText
{
namespace
{
class PlainFormCheck
{
public:
    static bool accepts (const juce::String& text)
    {
        PlainFormCheck check (text);
        return check.prologue() && check.element (1);
    }

private:
    using Chars = juce::CharPointer_UTF8;

    explicit PlainFormCheck (const juce::String& text) : p (text.getCharPointer()) {}

    static bool isBlank (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (juce::juce_wchar c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool at (const char* what) const
    {
        auto q = p;
        for (; *what != 0; ++what)
            if (q.getAndAdvance() != static_cast<juce::juce_wchar> (*what))
                return false;
        return true;
    }

    bool take (const char* what)
    {
        if (! at (what))
            return false;
        p += static_cast<int> (std::strlen (what));
        return true;
    }

    bool skipPast (const char* what)
    {
        for (; ! p.isEmpty(); ++p)
            if (take (what))
                return true;
        return false;
    }

    void blanks()
    {
        while (isBlank (*p))
            ++p;
    }

    bool name()
    {
        if (! isNameChar (*p))
            return false;
        while (isNameChar (*p))
            ++p;
        return true;
    }

    /** At "&": a named entity, or a numeric one of a valid character. */
    bool entity()
    {
        ++p;
        for (const auto* named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            if (take (named))
                return true;

        if (! take ("#"))
            return false;

        const bool hex = take ("x");
        uint32_t code = 0;
        int digits = 0;
        for (;; ++p)
        {
            const auto c = *p;
            const int value = hex ? juce::CharacterFunctions::getHexDigitValue (c)
                                  : (c >= '0' && c <= '9' ? static_cast<int> (c - '0') : -1);
            if (value < 0)
                break;
            if (++digits > (hex ? 6 : 7))
                return false;
            code = code * (hex ? 16u : 10u) + static_cast<uint32_t> (value);
        }

        // A lone surrogate passes: a page text may hold one, and JUCE writes it as a number.
        return digits > 0 && take (";") && code > 0 && code <= 0x10ffff;
    }

    bool quoted()
    {
        const auto quote = *p;
        if (quote != '"' && quote != '\'')
            return false;

        for (++p;;)
        {
            const auto c = *p;
            if (c == 0)
                return false;
            if (c == quote)
            {
                ++p;
                return true;
            }
            if (c == '&')
            {
                if (! entity())
                    return false;
                continue;
            }
            ++p;
        }
    }

    bool prologue()
    {
        for (;;)
        {
            blanks();
            if (take ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (take ("<?"))
            {
                if (! skipPast ("?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    bool element (int depth)
    {
        if (depth > maxNesting || ! take ("<") || ! name())
            return false;

        // XML allows each attribute name once in a tag. JUCE's parser keeps both, and its value
        // tree reads one of them while a save writes the other: refused.
        std::vector<std::string> attributeNames;

        for (;;)
        {
            const bool blankBefore = isBlank (*p);
            blanks();
            if (take ("/>"))
                return true;
            if (take (">"))
                break;
            const auto* nameStart = p.getAddress();
            if (! blankBefore || ! name())
                return false;
            std::string attributeName (nameStart, static_cast<size_t> (p.getAddress() - nameStart)); // ASCII
            if (std::find (attributeNames.begin(), attributeNames.end(), attributeName) != attributeNames.end())
                return false;
            // The value tree decodes an attribute named "base64:x" into binary data named x: it
            // allocates whatever size the value's text before its "." gives (a few bytes can ask
            // for gigabytes), and x may then stand twice in one tree, read first-wins and saved
            // last-wins. Our trees hold no binary data, so our own text never has such a name.
            if (attributeName.rfind ("base64:", 0) == 0)
                return false;
            attributeNames.push_back (std::move (attributeName));
            blanks();
            if (! take ("="))
                return false;
            blanks();
            if (! quoted())
                return false;
        }

        for (;;)
        {
            const auto c = *p;
            if (c == 0)
                return false;

            if (c == '&')
            {
                if (! entity())
                    return false;
            }
            else if (c != '<')
            {
                ++p;
            }
            else if (take ("</"))
            {
                if (! name())
                    return false;
                blanks();
                return take (">");
            }
            else if (take ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (take ("<![CDATA["))
            {
                if (! skipPast ("]]>"))
                    return false;
            }
            else if (! element (depth + 1))
            {
                return false;
            }
        }
    }

    Chars p;
};
} // namespace

bool isWellFormedUtf8 (const char* bytes, size_t size) noexcept
{
    const auto* b = reinterpret_cast<const unsigned char*> (bytes);
    size_t i = 0;

    while (i < size)
    {
        const unsigned lead = b[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The sequence's length and the range its second byte must lie in, which rules out the
        // overlong forms (C0, C1, E0 80..9F, F0 80..8F), the surrogates (ED A0..BF) and everything
        // above U+10FFFF (F4 90..BF, F5..FF).
        int length = 0;
        unsigned low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            length = 2;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            if (lead == 0xe0)
                low = 0xa0;
            else if (lead == 0xed)
                high = 0x9f;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        }
        else
        {
            return false;
        }

        if (size - i < static_cast<size_t> (length) || b[i + 1] < low || b[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if ((b[i + static_cast<size_t> (k)] & 0xc0) != 0x80)
                return false;

        i += static_cast<size_t> (length);
    }

    return true;
}

juce::String xmlTextOfBlob (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return {};

    const auto length = static_cast<int32_t> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (length <= 0)
        return {};

    // Text that is not UTF-8 is refused: JUCE steps through such text differently in different
    // places (a stray lead byte swallows what follows it, even the terminating zero; a byte that
    // should continue a sequence but does not is taken as one all the same), so what a restore
    // reads would not be what the processor saves again. The text ends at its first zero byte.
    const char* const text = static_cast<const char*> (data) + 8;
    const auto limit = static_cast<size_t> (juce::jmin (length, sizeInBytes - 8));
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, limit));
    const auto size = zero != nullptr ? static_cast<size_t> (zero - text) : limit;
    if (size == 0 || ! isWellFormedUtf8 (text, size))
        return {};

    return juce::String::fromUTF8 (text, static_cast<int> (size));
}

bool hasPlainForm (const juce::String& text)
{
    return PlainFormCheck::accepts (text);
}

double readNumber (const juce::String& text) noexcept
{
    const char* s = text.toRawUTF8();
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    const auto isWord = [] (const char* at, const char* word)
    {
        for (; *word != 0; ++at, ++word)
            if ((*at | 0x20) != *word)
                return false;
        return true;
    };

    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;

    const bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;

    if (isWord (s, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (isWord (s, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    // The number's extent: digits, an optional fraction, an optional exponent with digits.
    const char* const start = s;
    const char* firstSignificant = nullptr;
    const char* point = nullptr;
    for (;; ++s)
    {
        if (isDigit (*s))
        {
            if (firstSignificant == nullptr && *s != '0')
                firstSignificant = s;
        }
        else if (*s == '.' && point == nullptr)
        {
            point = s;
        }
        else
        {
            break;
        }
    }

    if (s == start || (s == start + 1 && point != nullptr))
        return 0.0;

    const char* const digitsEnd = s;

    // The exponent's value, held within +-1e6 (far beyond any double) so that it cannot overflow.
    long exponent = 0;
    if (*s == 'e' || *s == 'E')
    {
        const char* e = s + 1;
        const bool negativeExponent = *e == '-';
        if (*e == '-' || *e == '+')
            ++e;
        if (isDigit (*e))
        {
            for (; isDigit (*e); ++e)
                exponent = std::min (exponent * 10 + (*e - '0'), 1000000L);
            if (negativeExponent)
                exponent = -exponent;
            s = e;
        }
    }

    if (firstSignificant == nullptr)
        return negative ? -0.0 : 0.0;

    double value = 0.0;
    const auto result = std::from_chars (start, s, value);

    if (result.ec == std::errc::result_out_of_range)
    {
        // Out of range one way or the other: the decimal exponent of the first significant digit
        // tells which (from_chars gives the nearest double only when it is in range).
        const auto integerEnd = point != nullptr ? point : digitsEnd;
        const long position = firstSignificant < integerEnd ? static_cast<long> (integerEnd - firstSignificant) - 1
                                                            : -static_cast<long> (firstSignificant - integerEnd);
        value = position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    else if (result.ec != std::errc())
    {
        return 0.0;
    }

    return negative ? -value : value;
}

juce::String writeNumber (double value)
{
    char text[32];
    const auto result = std::to_chars (std::begin (text), std::end (text), value);
    return juce::String (text, static_cast<size_t> (result.ptr - text));
}
} // namespace qx::stateText
