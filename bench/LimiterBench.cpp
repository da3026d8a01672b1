// veyra-bench: speed of limit::Engine::process, blocks of 512 stereo frames, at 44.1, 48 and 96 kHz,
// and of one true-peak meter alone.
//
// Counters: "ns/frame" is the time per stereo frame, "xRT" how many times faster than real time
// one core runs the engine; "ns/sample" the meter's time per sample. The real-time runs
// ("realtime/...") time every block of a minute of audio in which the look-ahead switches between
// 1.5 and 3 ms every two seconds (each switch clears the dry rings on the audio thread): "max_us" is
// the slowest block, "mean_us" the mean, both in microseconds.
// Run: veyra-bench [--plain] [--benchmark_filter=REGEX] [--benchmark_repetitions=N]
// --plain keeps the true-peak and pre-clip filters on their two-lane path even on a CPU with AVX2.

#include "limit/BlockFilters.h"
#include "limit/LimiterEngine.h"
#include "limit/LimiterParams.h"
#include "limit/TruePeakMeter.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int blockSize = 512;

/** Ten seconds of pink noise with a kick drum on every beat at 120 BPM; peaks near peakLevel. */
struct Programme
{
    std::vector<float> left, right;
};

Programme makeProgramme (double rate, double peakLevel)
{
    const std::size_t n = (std::size_t) (10.0 * rate);
    Programme p;
    p.left.resize (n);
    p.right.resize (n);

    uint32_t seed = 0x1234567u;
    auto white = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return (double) (int32_t) seed / 2147483648.0;
    };

    // Pink noise by a sum of first-order sections (one per channel).
    double bl[7] = {}, br[7] = {};
    auto pink = [] (double* b, double w)
    {
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        const double out = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        return out * 0.11;
    };

    const std::size_t beat = (std::size_t) (0.5 * rate);
    double phase = 0.0, peak = 0.0;
    std::vector<double> l (n), r (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = (double) (i % beat) / rate; // time since the last kick
        const double freq = 45.0 + 75.0 * std::exp (-t / 0.03);
        phase += 2.0 * M_PI * freq / rate;
        const double kick = 0.9 * std::exp (-t / 0.12) * std::sin (phase);
        l[i] = 0.5 * pink (bl, white()) + kick;
        r[i] = 0.5 * pink (br, white()) + kick;
        peak = std::max (peak, std::max (std::abs (l[i]), std::abs (r[i])));
    }
    const double scale = peakLevel / peak;
    for (std::size_t i = 0; i < n; ++i)
    {
        p.left[i] = (float) (l[i] * scale);
        p.right[i] = (float) (r[i] * scale);
    }
    return p;
}

struct Setting
{
    std::string name;
    int style = 0;
    bool truePeak = true;
    bool loudProgramme = false;
};

/** A limiter with its default parameters, prepared for blocks of blockSize stereo frames and fed a
    looping programme. Set `params` before calling start(). */
struct Rig
{
    Rig (double rateToUse, double programmePeak)
        : rate (rateToUse), prog (makeProgramme (rateToUse, programmePeak)),
          length (prog.left.size() / blockSize * blockSize)
    {
        for (const auto& s : limit::makeLimiterParams())
            params.push_back (s.defaultValue);
    }

    void start()
    {
        engine.prepare (rate, blockSize, 2);
        engine.latencyFor (params.data());
    }

    /** Copies the programme's next block into the work buffer. */
    void loadNext()
    {
        std::copy (prog.left.begin() + (std::ptrdiff_t) pos, prog.left.begin() + (std::ptrdiff_t) (pos + blockSize), workL.begin());
        std::copy (prog.right.begin() + (std::ptrdiff_t) pos, prog.right.begin() + (std::ptrdiff_t) (pos + blockSize), workR.begin());
        pos += blockSize;
        if (pos >= length)
            pos = 0;
    }

    void process() { static_cast<qx::Engine&> (engine).process (buffer, params.data(), host); }

    const double rate;
    const Programme prog;
    const std::size_t length;
    std::vector<float> params;
    limit::Engine engine;
    std::vector<float> workL = std::vector<float> (blockSize), workR = std::vector<float> (blockSize);
    float* channels[2] = { workL.data(), workR.data() };
    juce::AudioBuffer<float> buffer { channels, 2, blockSize };
    const qx::HostInfo host;
    std::size_t pos = 0;
};

void runLimiter (benchmark::State& state, double rate, const Setting& setting)
{
    // The default settings meet a mixed programme peaking at -6 dBFS; the loud one peaks at 0 dBFS.
    auto rig = std::make_unique<Rig> (rate, setting.loudProgramme ? 1.0 : 0.5);
    auto& params = rig->params;
    params[limit::param::style] = (float) setting.style;
    params[limit::param::truePeak] = setting.truePeak ? 1.0f : 0.0f;
    if (setting.loudProgramme)
    {
        params[limit::param::gain] = 6.0f;
        params[limit::param::ceiling] = -1.0f;
    }
    rig->start();

    auto processNext = [&]
    {
        rig->loadNext();
        rig->process();
    };

    juce::ScopedNoDenormals noDenormals; // as the plug-in shell runs its blocks
    for (int k = 0; k < (int) (rate / blockSize); ++k) // one second to settle
        processNext();

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        processNext();
        benchmark::DoNotOptimize (rig->workL.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    // Wall-clock figures of the timed loop (one thread, so they match the CPU time closely).
    const double frames = (double) state.iterations() * blockSize;
    if (frames > 0.0 && elapsed > 0.0)
    {
        state.counters["ns/frame"] = elapsed * 1e9 / frames;
        state.counters["xRT"] = frames / rate / elapsed;
    }
}

/** A minute of audio in blocks of 512 at 48 kHz, each block timed on its own; the look-ahead
    switches every two seconds, so the latency fades and switches as it would under automation. */
void runRealTime (benchmark::State& state, int style)
{
    const double rate = 48000.0;
    auto rig = std::make_unique<Rig> (rate, 0.5);
    rig->params[limit::param::style] = (float) style;
    rig->start();
    const int switchEvery = (int) std::lround (2.0 * rate / blockSize);
    juce::ScopedNoDenormals noDenormals;

    double slowest = 0.0, total = 0.0;
    int64_t blocks = 0;
    for (auto _ : state)
    {
        if (blocks % switchEvery == 0)
            rig->params[limit::param::look] = (blocks / switchEvery) % 2 == 0 ? 1.5f : 3.0f;
        rig->loadNext();

        const auto start = std::chrono::steady_clock::now();
        rig->process();
        const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (rig->workL.data());
        benchmark::ClobberMemory();

        slowest = std::max (slowest, us);
        total += us;
        ++blocks;
    }

    if (blocks > 0)
    {
        state.counters["max_us"] = slowest;
        state.counters["mean_us"] = total / (double) blocks;
    }
}

/** One true-peak meter alone on chunks of 128 samples of the programme: per sample (measure) or
    per chunk (measureBlock). */
void runMeter (benchmark::State& state, bool block)
{
    const Programme prog = makeProgramme (48000.0, 1.0);
    std::vector<double> input (prog.left.begin(), prog.left.end());
    const std::size_t length = input.size() / 128 * 128;
    auto meter = std::make_unique<limit::TruePeakMeter>();
    double readings[128];
    std::size_t pos = 0;
    juce::ScopedNoDenormals noDenormals;

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        if (block)
        {
            meter->measureBlock (input.data() + pos, 128, readings);
        }
        else
        {
            for (int i = 0; i < 128; ++i)
                readings[i] = meter->measure (input[pos + (std::size_t) i]);
        }
        benchmark::DoNotOptimize (readings);
        pos += 128;
        if (pos >= length)
            pos = 0;
    }
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const double samples = (double) state.iterations() * 128;
    if (samples > 0.0 && elapsed > 0.0)
        state.counters["ns/sample"] = elapsed * 1e9 / samples;
}
} // namespace

int main (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--plain") == 0)
        {
            limit::blockFiltersUseAvx2 = false;
            for (int k = i; k + 1 < argc; ++k)
                argv[k] = argv[k + 1];
            --argc;
            break;
        }
    }
    std::printf ("true-peak filters: %s\n", limit::blockFiltersUseAvx2 ? "AVX2" : "two lanes (SSE2)");

    std::vector<Setting> settings { { "defaults" } };
    for (int s = 0; s < limit::styleCount; ++s)
        settings.push_back ({ std::string ("style:") + limit::styleTable[s].name, s });
    settings.push_back ({ "truePeakOff", 0, false });
    settings.push_back ({ "loudProgramme+6dB->-1dB", 0, true, true });

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& setting : settings)
            benchmark::RegisterBenchmark (("limiter/" + setting.name + "/" + std::to_string ((int) rate)).c_str(),
                                          [rate, setting] (benchmark::State& st) { runLimiter (st, rate, setting); });

    const int minuteOfBlocks = (int) (60.0 * 48000.0 / blockSize);
    for (int style : { 0, 1 })
        benchmark::RegisterBenchmark ((std::string ("realtime/") + (style == 0 ? "defaults" : "style:Punch") + "/48000").c_str(),
                                      [style] (benchmark::State& st) { runRealTime (st, style); })
            ->Iterations (minuteOfBlocks);

    benchmark::RegisterBenchmark ("truePeakMeter/measure", [] (benchmark::State& st) { runMeter (st, false); });
    benchmark::RegisterBenchmark ("truePeakMeter/measureBlock", [] (benchmark::State& st) { runMeter (st, true); });

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
