// veyra-render: runs a WAV file through the limiter engine, offline, and writes the result as
// 32-bit float WAV (the engine's latency included), printing the engine's reports as JSON lines.
// Parameter changes given with --at take effect at their sample, as a host's automation would.
//
// Exit codes: 0 done, 2 bad arguments or unreadable/malformed input or unwritable output
// (nothing is left at OUT), 1 anything unexpected.

#include "RenderOptions.h"
#include "WavFile.h"

#include "limit/LimiterEngine.h"
#include "limit/LimiterParams.h"
#include "qx/Engine.h"

#include <climits>
#include <cstdio>
#include <iostream>
#include <memory>

using namespace veyra::tools;

namespace
{
constexpr int exitBadInput = 2;

int failWith (const std::string& text, int code = exitBadInput)
{
    std::cerr << "veyra-render: " << text << std::endl;
    return code;
}

void printLine (const juce::var& value)
{
    std::cout << juce::JSON::toString (value, true).toStdString() << '\n';
}

juce::var takeReport (qx::Engine& engine)
{
    juce::DynamicObject::Ptr report = new juce::DynamicObject();
    engine.report (*report);
    return juce::var (report.get());
}

int render (const RenderOptions& options, const std::vector<qx::ParamSpec>& specs)
{
    WavAudio audio;
    std::string error;
    if (! readWavFile (options.inPath, audio, error))
        return failWith (error);

    double rate = (double) audio.sampleRate;
    if (rate <= 0.0)
        rate = options.rate;
    if (rate <= 0.0)
        return failWith (options.inPath + ": the file states no sample rate; give one with --rate");
    audio.sampleRate = (uint32_t) rate; // OUT carries the rate the render ran at

    const int numChannels = audio.numChannels();
    const std::size_t inFrames = audio.numFrames();

    auto limiter = std::make_unique<limit::Engine>();
    qx::Engine& engine = *limiter;
    engine.prepare (rate, options.maxBlockSize(), numChannels);

    // The settings in force at the first sample, and the output's length: the input followed by
    // the largest latency of the settings the render goes through, so that whatever the input
    // holds comes out in full.
    std::vector<float> params = options.params;
    std::size_t nextChange = 0;
    while (nextChange < options.changes.size() && options.changes[nextChange].sample == 0)
    {
        params[options.changes[nextChange].index] = options.changes[nextChange].value;
        ++nextChange;
    }
    const int latency = engine.latencyFor (params.data());
    int64_t total = (int64_t) inFrames + latency;
    {
        std::vector<float> later = params;
        for (std::size_t k = nextChange; k < options.changes.size() && options.changes[k].sample < total; ++k)
        {
            later[options.changes[k].index] = options.changes[k].value;
            total = std::max (total, (int64_t) inFrames + engine.latencyFor (later.data()));
        }
    }
    if (total > (int64_t) INT_MAX)
        return failWith (options.inPath + ": too long to render in one go");

    {
        juce::DynamicObject::Ptr head = new juce::DynamicObject();
        head->setProperty ("latency", latency);
        head->setProperty ("rate", rate);
        juce::DynamicObject::Ptr values = new juce::DynamicObject();
        for (std::size_t k = 0; k < specs.size(); ++k)
            values->setProperty (specs[k].id, (double) params[k]);
        head->setProperty ("params", juce::var (values.get()));
        printLine (juce::var (head.get()));
    }

    // The input followed by latency zeros, processed in place block by block.
    for (auto& ch : audio.channels)
        ch.resize ((std::size_t) total, 0.0f);
    float* channelPointers[2] = { audio.channels[0].data(), numChannels > 1 ? audio.channels[1].data() : nullptr };

    const qx::HostInfo host;
    RandomBlockSizes randomSizes;
    const double reportInterval = options.reportMs * rate / 1000.0;
    double nextReport = reportInterval;

    {
        juce::ScopedNoDenormals noDenormals; // as the plug-in shell runs its blocks
        for (int pos = 0; pos < total;)
        {
            for (; nextChange < options.changes.size() && options.changes[nextChange].sample <= pos; ++nextChange)
                params[options.changes[nextChange].index] = options.changes[nextChange].value;

            int n = std::min (options.randomBlocks ? randomSizes.next() : options.block, (int) total - pos);
            if (nextChange < options.changes.size())
                n = (int) std::min ((int64_t) n, options.changes[nextChange].sample - pos); // cut at the change
            juce::AudioBuffer<float> view (channelPointers, numChannels, pos, n);
            engine.process (view, params.data(), host);
            pos += n;

            if (reportInterval > 0.0 && (double) pos >= nextReport)
            {
                printLine (takeReport (engine));
                while (nextReport <= (double) pos)
                    nextReport += reportInterval;
            }
        }
    }

    if (! writeWavFileFloat (options.outPath, audio, error))
        return failWith (error);

    juce::DynamicObject::Ptr summary = new juce::DynamicObject();
    summary->setProperty ("frames", (juce::int64) inFrames);
    summary->setProperty ("outputFrames", (juce::int64) total);
    summary->setProperty ("seconds", (double) total / rate);
    summary->setProperty ("report", takeReport (engine));
    printLine (juce::var (summary.get()));
    std::cout.flush();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        const auto specs = limit::makeLimiterParams();
        std::vector<std::string> args (argv + 1, argv + argc);
        RenderOptions options;
        std::string error;
        if (! parseRenderArgs (args, specs, options, error))
            return failWith (error);
        if (options.help)
        {
            std::cout << renderHelp() << std::endl;
            return 0;
        }
        return render (options, specs);
    }
    catch (const std::exception& e)
    {
        return failWith (std::string ("failed: ") + e.what(), 1);
    }
}
