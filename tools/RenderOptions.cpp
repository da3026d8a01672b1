#include "RenderOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace veyra::tools
{
namespace
{
bool fail (std::string& error, const std::string& text)
{
    error = text;
    return false;
}

/** A whole-string decimal number, finite. */
bool parseNumber (const std::string& text, double& value)
{
    if (text.empty() || std::isspace ((unsigned char) text.front()))
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod (text.c_str(), &end);
    return end == text.c_str() + text.size() && errno == 0 && std::isfinite (value);
}

bool parseInteger (const std::string& text, long& value)
{
    double d = 0.0;
    if (! parseNumber (text, d) || d != std::floor (d) || std::abs (d) > 1e9)
        return false;
    value = (long) d;
    return true;
}

std::string toLower (std::string s)
{
    for (auto& c : s)
        c = (char) std::tolower ((unsigned char) c);
    return s;
}

std::string formatRange (const qx::ParamSpec& spec)
{
    return juce::String (spec.minValue).toStdString() + ".." + juce::String (spec.maxValue).toStdString();
}

/** ID=VALUE against specs, for option `option`: the parameter's index and its value. */
bool parseAssignment (const std::string& option, const std::string& text, const std::vector<qx::ParamSpec>& specs,
                      std::size_t& index, float& value, std::string& error)
{
    const auto eq = text.find ('=');
    if (eq == std::string::npos || eq == 0)
        return fail (error, option + ": expected ID=VALUE, got \"" + text + "\"");
    const std::string id = text.substr (0, eq);
    index = 0;
    while (index < specs.size() && specs[index].id.toStdString() != id)
        ++index;
    if (index == specs.size())
    {
        juce::StringArray ids;
        for (const auto& spec : specs)
            ids.add (spec.id);
        return fail (error, option + ": unknown parameter \"" + id + "\" (one of " + ids.joinIntoString (", ").toStdString() + ")");
    }
    if (! parseParamValue (specs[index], text.substr (eq + 1), value, error))
    {
        error = option + " " + error;
        return false;
    }
    return true;
}
} // namespace

std::string renderUsage()
{
    return "usage: veyra-render [--rate HZ] [--block N|random] [--set ID=VALUE]... [--at SAMPLE:ID=VALUE]... "
           "[--reports MS] IN.wav OUT.wav";
}

std::string renderHelp()
{
    return renderUsage() + "\n"
           "  --rate HZ              the sample rate when IN.wav states none\n"
           "  --block N|random       samples per block, 1..65536 (512), or seeded random sizes 1..2048\n"
           "  --set ID=VALUE         a parameter's value from the start, in its own unit; a style by index or name\n"
           "  --at SAMPLE:ID=VALUE   the parameter becomes VALUE from sample SAMPLE on (0 = the first input\n"
           "                         sample); a block that would run over SAMPLE is cut there\n"
           "  --reports MS           print the engine's report every MS ms of audio";
}

bool parseParamValue (const qx::ParamSpec& spec, const std::string& text, float& value, std::string& error)
{
    const std::string id = spec.id.toStdString();
    const std::string lower = toLower (text);

    if (spec.kind == qx::ParamKind::toggle)
    {
        if (lower == "1" || lower == "on" || lower == "true")
            value = 1.0f;
        else if (lower == "0" || lower == "off" || lower == "false")
            value = 0.0f;
        else
            return fail (error, id + ": expected 0, 1, on, off, true or false, got \"" + text + "\"");
        return true;
    }

    if (spec.kind == qx::ParamKind::choice)
    {
        for (int i = 0; i < spec.choices.size(); ++i)
            if (spec.choices[i].toLowerCase().toStdString() == lower)
            {
                value = (float) i;
                return true;
            }
        long index = 0;
        if (parseInteger (text, index) && index >= (long) spec.minValue && index <= (long) spec.maxValue)
        {
            value = (float) index;
            return true;
        }
        return fail (error, id + ": expected an index " + formatRange (spec) + " or one of "
                                + spec.choices.joinIntoString (", ").toStdString() + ", got \"" + text + "\"");
    }

    double number = 0.0;
    if (! parseNumber (text, number))
        return fail (error, id + ": \"" + text + "\" is not a number");
    const float v = (float) number;
    if (! (v >= spec.minValue && v <= spec.maxValue))
        return fail (error, id + ": " + text + " is outside " + formatRange (spec)
                                + (spec.unit.isEmpty() ? std::string() : " " + spec.unit.toStdString()));
    value = v;
    return true;
}

bool parseRenderArgs (const std::vector<std::string>& args, const std::vector<qx::ParamSpec>& specs,
                      RenderOptions& options, std::string& error)
{
    options.params.clear();
    options.changes.clear();
    for (const auto& spec : specs)
        options.params.push_back (spec.defaultValue);

    std::vector<std::string> positional;
    for (std::size_t k = 0; k < args.size(); ++k)
    {
        const std::string& arg = args[k];
        auto takeValue = [&] (std::string& out) -> bool
        {
            if (k + 1 >= args.size())
                return fail (error, arg + " needs a value");
            out = args[++k];
            return true;
        };

        std::string value;
        if (arg == "--help" || arg == "-h")
        {
            options.help = true;
        }
        else if (arg == "--rate")
        {
            if (! takeValue (value))
                return false;
            long rate = 0;
            if (! parseInteger (value, rate) || rate < 1 || rate > 1000000)
                return fail (error, "--rate: expected a whole sample rate in Hz (1..1000000), got \"" + value + "\"");
            options.rate = (double) rate;
        }
        else if (arg == "--block")
        {
            if (! takeValue (value))
                return false;
            long n = 0;
            if (toLower (value) == "random")
                options.randomBlocks = true;
            else if (parseInteger (value, n) && n >= 1 && n <= RenderOptions::maxBlock)
            {
                options.block = (int) n;
                options.randomBlocks = false;
            }
            else
                return fail (error, "--block: expected 1.." + std::to_string (RenderOptions::maxBlock)
                                        + " or random, got \"" + value + "\"");
        }
        else if (arg == "--reports")
        {
            if (! takeValue (value))
                return false;
            double ms = 0.0;
            if (! parseNumber (value, ms) || ms <= 0.0 || ms > 1.0e9)
                return fail (error, "--reports: expected a positive interval in ms, got \"" + value + "\"");
            options.reportMs = ms;
        }
        else if (arg == "--set")
        {
            if (! takeValue (value))
                return false;
            std::size_t index = 0;
            float v = 0.0f;
            if (! parseAssignment (arg, value, specs, index, v, error))
                return false;
            options.params[index] = v;
        }
        else if (arg == "--at")
        {
            if (! takeValue (value))
                return false;
            const auto colon = value.find (':');
            long sample = -1;
            if (colon == std::string::npos || ! parseInteger (value.substr (0, colon), sample) || sample < 0)
                return fail (error, "--at: expected SAMPLE:ID=VALUE with SAMPLE a whole number 0..1000000000, got \"" + value + "\"");
            ParamChange change;
            change.sample = (int64_t) sample;
            if (! parseAssignment (arg, value.substr (colon + 1), specs, change.index, change.value, error))
                return false;
            options.changes.push_back (change);
        }
        else if (arg.size() > 1 && arg[0] == '-' && arg != "-")
        {
            return fail (error, "unknown option " + arg);
        }
        else
        {
            positional.push_back (arg);
        }
    }

    std::stable_sort (options.changes.begin(), options.changes.end(),
                      [] (const ParamChange& a, const ParamChange& b) { return a.sample < b.sample; });

    if (options.help)
        return true;
    if (positional.size() != 2)
        return fail (error, "expected IN.wav and OUT.wav, got " + std::to_string (positional.size()) + " file name(s); " + renderUsage());
    options.inPath = positional[0];
    options.outPath = positional[1];
    return true;
}

int RandomBlockSizes::next() noexcept
{
    // splitmix64: fixed seed, the same sizes everywhere.
    state += 0x9e3779b97f4a7c15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return 1 + (int) (z % (uint64_t) RenderOptions::randomBlockMax);
}
} // namespace veyra::tools
