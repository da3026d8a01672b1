#pragma once

#include "qx/ParamSpec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veyra::tools
{
/** A parameter change at a position of the render: before the sample at `sample` (counted from the
    first input sample, the latency tail included) is processed, parameter `index` becomes `value`. */
struct ParamChange
{
    int64_t sample = 0;
    std::size_t index = 0;
    float value = 0.0f;
};

/** The command line of veyra-render:
    veyra-render [--rate HZ] [--block N|random] [--set ID=VALUE]... [--at SAMPLE:ID=VALUE]... [--reports MS]
                 IN.wav OUT.wav */
struct RenderOptions
{
    double rate = 0.0;          ///< Hz used when the input file states no rate; 0 = not given
    int block = 512;            ///< samples per block (1..maxBlock) unless randomBlocks
    bool randomBlocks = false;  ///< blocks of seeded random sizes 1..randomBlockMax
    double reportMs = 0.0;      ///< report interval in ms of audio; 0 = no reports
    std::vector<float> params;  ///< one value per engine parameter, in its own unit, at the start
    std::vector<ParamChange> changes; ///< --at, by sample (command-line order among equal samples)
    std::string inPath, outPath;
    bool help = false;          ///< --help or -h: print usage, render nothing

    static constexpr int maxBlock = 65536;
    static constexpr int randomBlockMax = 2048;

    /** The largest block the render will pass to the engine. */
    int maxBlockSize() const { return randomBlocks ? randomBlockMax : block; }
};

/** One line of usage text. */
std::string renderUsage();

/** What --help prints: the usage line, then a line or two on each option. */
std::string renderHelp();

/** Parses a --set or --at value for spec: a number in the parameter's own unit within its range; a
    choice by index or by its text (case-blind); a toggle as 0, 1, on, off, true or false
    (case-blind). The error names the parameter, not the option. */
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
