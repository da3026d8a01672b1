#pragma once

#include "qx/ParamSpec.h"

#include <string>
#include <vector>

namespace veyra::tools
{
/** The command line of veyra-render:
    veyra-render [--rate HZ] [--block N|random] [--set ID=VALUE]... [--reports MS] IN.wav OUT.wav */
struct RenderOptions
{
    double rate = 0.0;          ///< Hz used when the input file states no rate; 0 = not given
    int block = 512;            ///< samples per block (1..maxBlock) unless randomBlocks
    bool randomBlocks = false;  ///< blocks of seeded random sizes 1..randomBlockMax
    double reportMs = 0.0;      ///< report interval in ms of audio; 0 = no reports
    std::vector<float> params;  ///< one value per engine parameter, in its own unit
    std::string inPath, outPath;
    bool help = false;          ///< --help or -h: print usage, render nothing

    static constexpr int maxBlock = 65536;
    static constexpr int randomBlockMax = 2048;

    /** The largest block the render will pass to the engine. */
    int maxBlockSize() const { return randomBlocks ? randomBlockMax : block; }
};

/** One line of usage text. */
std::string renderUsage();

/** Parses a --set value for spec: a number in the parameter's own unit within its range; a choice
    by index or by its text (case-blind); a toggle as 0, 1, on, off, true or false (case-blind). */
bool parseParamValue (const qx::ParamSpec& spec, const std::string& text, float& value, std::string& error);

/** Parses args (without the program name) against specs. options.params starts as the specs'
    defaults. Returns false with a one-line error on any bad argument. */
bool parseRenderArgs (const std::vector<std::string>& args, const std::vector<qx::ParamSpec>& specs,
                      RenderOptions& options, std::string& error);

/** Deterministic block sizes for --block random: 1..RenderOptions::randomBlockMax, the same
    sequence on every run and platform. */
class RandomBlockSizes
{
public:
    int next() noexcept;

private:
    uint64_t state = 0x9e3779b97f4a7c15ull;
};
} // namespace veyra::tools
