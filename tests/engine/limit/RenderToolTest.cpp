// The render tool: its WAV codec, its command line, and the binary run end to end.

#include "RenderOptions.h"
#include "WavFile.h"
#include "limit/LimiterEngine.h"
#include "limit/LimiterParams.h"
#include "qx/HostInfo.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace veyra::tools;
namespace fs = std::filesystem;

namespace
{
// ---- hand-made WAV images ------------------------------------------------------------------

void put16 (std::vector<uint8_t>& b, uint32_t v) { b.push_back ((uint8_t) v); b.push_back ((uint8_t) (v >> 8)); }
void put32 (std::vector<uint8_t>& b, uint32_t v) { for (int k = 0; k < 4; ++k) b.push_back ((uint8_t) (v >> (8 * k))); }
void putTag (std::vector<uint8_t>& b, const char* t) { b.insert (b.end(), t, t + 4); }

struct WavSpec
{
    uint16_t format = 1;
    uint16_t channels = 2;
    uint32_t rate = 48000;
    uint16_t bits = 16;
    bool extensible = false;
    bool junkChunkFirst = false;
};

/** A WAV image holding raw sample bytes. */
std::vector<uint8_t> makeWav (const WavSpec& s, const std::vector<uint8_t>& sampleBytes, int64_t dataSizeField = -1)
{
    std::vector<uint8_t> b;
    putTag (b, "RIFF");
    put32 (b, 0); // patched below
    putTag (b, "WAVE");
    if (s.junkChunkFirst)
    {
        putTag (b, "LIST");
        put32 (b, 3);
        b.insert (b.end(), { 'a', 'b', 'c', 0 }); // odd size, padded
    }
    putTag (b, "fmt ");
    put32 (b, s.extensible ? 40 : 16);
    put16 (b, s.extensible ? 0xFFFE : s.format);
    put16 (b, s.channels);
    put32 (b, s.rate);
    put32 (b, s.rate * s.channels * (s.bits / 8u));
    put16 (b, s.channels * (s.bits / 8u));
    put16 (b, s.bits);
    if (s.extensible)
    {
        put16 (b, 22);
        put16 (b, s.bits);
        put32 (b, s.channels == 2 ? 3 : 4);
        put16 (b, s.format);
        const uint8_t tail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        b.insert (b.end(), tail, tail + 14);
    }
    putTag (b, "data");
    put32 (b, dataSizeField >= 0 ? (uint32_t) dataSizeField : (uint32_t) sampleBytes.size());
    b.insert (b.end(), sampleBytes.begin(), sampleBytes.end());
    const uint32_t riff = (uint32_t) (b.size() - 8);
    std::memcpy (b.data() + 4, &riff, 4);
    return b;
}

WavAudio makeAudio (int channels, std::size_t frames, uint32_t rate, double amp = 0.5)
{
    WavAudio a;
    a.sampleRate = rate;
    a.channels.assign ((std::size_t) channels, std::vector<float> (frames));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            a.channels[(std::size_t) c][i] = (float) (amp * std::sin (2.0 * M_PI * (440.0 + 110.0 * c) * (double) i / 48000.0));
    return a;
}

void writeBytes (const fs::path& p, const std::vector<uint8_t>& b)
{
    std::ofstream f (p, std::ios::binary);
    f.write ((const char*) b.data(), (std::streamsize) b.size());
}

// ---- running the binary --------------------------------------------------------------------

struct RunResult
{
    int exitCode = -1;
    std::vector<std::string> stdoutLines;
    std::string stderrText;
};

std::string slurp (const fs::path& p)
{
    std::ifstream f (p, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
}

/** Runs veyra-render with args in its own process group, TMPDIR pointed at dir; kills the whole
    group if it runs longer than 120 s. */
RunResult runTool (const fs::path& dir, const std::vector<std::string>& args)
{
    const fs::path outFile = dir / "stdout.txt", errFile = dir / "stderr.txt";
    std::vector<std::string> argvStore { VEYRA_RENDER_PATH };
    argvStore.insert (argvStore.end(), args.begin(), args.end());

    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::setsid();
        ::setenv ("TMPDIR", dir.c_str(), 1);
        if (! std::freopen (outFile.c_str(), "w", stdout) || ! std::freopen (errFile.c_str(), "w", stderr))
            ::_exit (127);
        std::vector<char*> argv;
        for (auto& a : argvStore)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    RunResult r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    for (;;)
    {
        const pid_t done = ::waitpid (pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill (-pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            ADD_FAILURE() << "veyra-render timed out";
            return r;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    ::kill (-pid, SIGKILL); // nothing of the group may outlive the run

    r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    std::istringstream lines (slurp (outFile));
    for (std::string line; std::getline (lines, line);)
        r.stdoutLines.push_back (line);
    r.stderrText = slurp (errFile);
    return r;
}

juce::var parseJson (const std::string& line)
{
    juce::var v;
    const auto result = juce::JSON::parse (juce::String (line), v);
    EXPECT_TRUE (result.wasOk()) << line;
    return v;
}

/** A fresh, empty folder per test below the build tree. */
class RenderToolRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::path (VEYRA_TEST_WORK_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all (dir);
        fs::create_directories (dir);
    }

    /** Names in dir other than the tool's captured output. */
    std::vector<std::string> filesInDir() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator (dir))
        {
            const auto n = e.path().filename().string();
            if (n != "stdout.txt" && n != "stderr.txt")
                names.push_back (n);
        }
        std::sort (names.begin(), names.end());
        return names;
    }

    void writeAudio (const std::string& name, const WavAudio& a)
    {
        std::string error;
        ASSERT_TRUE (writeWavFileFloat ((dir / name).string(), a, error)) << error;
    }

    fs::path dir;
};
} // namespace

// ---- WAV codec ---------------------------------------------------------------------------------

TEST (WavFile, FloatRoundTripIsExactAndSkipsForeignChunks)
{
    const auto a = makeAudio (2, 1000, 44100);
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE (encodeWavFloat (a, bytes, error)) << error;

    WavAudio b;
    ASSERT_TRUE (decodeWav (bytes, b, error)) << error;
    EXPECT_EQ (b.sampleRate, 44100u);
    EXPECT_EQ (b.channels, a.channels);

    // Integer formats, plain and extensible, with a foreign chunk of odd size ahead of them.
    const struct { WavSpec spec; std::vector<uint8_t> raw; std::vector<float> expected; } cases[] = {
        { { 1, 1, 8000, 16, false, true }, { 0x00, 0x80, 0xff, 0x7f, 0x00, 0x40 }, { -1.0f, 32767.0f / 32768.0f, 0.5f } },
        { { 1, 1, 8000, 24, false, false }, { 0x00, 0x00, 0x80, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff }, { -1.0f, (float) (8388607.0 / 8388608.0), (float) (-1.0 / 8388608.0) } },
        { { 1, 1, 8000, 24, true, false }, { 0x00, 0x00, 0x40 }, { 0.5f } },
        { { 3, 1, 8000, 32, true, true }, { 0x00, 0x00, 0x00, 0x3f }, { 0.5f } },
    };
    for (const auto& c : cases)
    {
        WavAudio d;
        ASSERT_TRUE (decodeWav (makeWav (c.spec, c.raw), d, error)) << error;
        ASSERT_EQ (d.numChannels(), 1);
        EXPECT_EQ (d.channels[0], c.expected);
        EXPECT_EQ (d.sampleRate, 8000u);
    }

    // Stereo 16-bit interleaving, a streaming writer's open data size, a trailing partial frame.
    WavAudio s;
    ASSERT_TRUE (decodeWav (makeWav ({}, { 0x00, 0x40, 0x00, 0xc0, 0x00, 0x20 }, 0xFFFFFFFF), s, error)) << error;
    ASSERT_EQ (s.numChannels(), 2);
    EXPECT_EQ (s.channels[0], std::vector<float> { 0.5f });
    EXPECT_EQ (s.channels[1], std::vector<float> { -0.5f });
}

TEST (WavFile, MalformedImagesAreRefusedWithAReason)
{
    const std::vector<uint8_t> two (8, 0);
    auto truncated = makeWav ({}, two);
    truncated.resize (30);
    auto noData = makeWav ({}, {});
    noData.resize (noData.size() - 8);

    const struct { const char* name; std::vector<uint8_t> bytes; } cases[] = {
        { "empty", {} },
        { "not riff", std::vector<uint8_t> (64, 'x') },
        { "truncated format", truncated },
        { "no data chunk", noData },
        { "data past the end", makeWav ({}, two, 4000) },
        { "8-bit", makeWav ({ 1, 1, 8000, 8 }, two) },
        { "64-bit float", makeWav ({ 3, 1, 8000, 64 }, two) },
        { "three channels", makeWav ({ 1, 3, 8000, 16 }, std::vector<uint8_t> (6, 0)) },
        { "no channels", makeWav ({ 1, 0, 8000, 16 }, two) },
        { "mu-law", makeWav ({ 7, 1, 8000, 16 }, two) },
    };
    for (const auto& c : cases)
    {
        WavAudio a;
        std::string error;
        EXPECT_FALSE (decodeWav (c.bytes, a, error)) << c.name;
        EXPECT_FALSE (error.empty()) << c.name;
        EXPECT_EQ (error.find ('\n'), std::string::npos) << c.name;
    }
}

// ---- command line ------------------------------------------------------------------------------

TEST (RenderOptions, DefaultsAndSettings)
{
    const auto specs = limit::makeLimiterParams();
    RenderOptions o;
    std::string error;
    ASSERT_TRUE (parseRenderArgs ({ "in.wav", "out.wav" }, specs, o, error)) << error;
    ASSERT_EQ (o.params.size(), specs.size());
    for (std::size_t k = 0; k < specs.size(); ++k)
        EXPECT_EQ (o.params[k], specs[k].defaultValue) << k;
    EXPECT_EQ (o.block, 512);
    EXPECT_FALSE (o.randomBlocks);
    EXPECT_EQ (o.inPath, "in.wav");
    EXPECT_EQ (o.outPath, "out.wav");

    RenderOptions p;
    ASSERT_TRUE (parseRenderArgs ({ "--set", "gain=3.5", "--set", "style=PUNCH", "--set", "tp=off", "--set", "ceiling=-0.3",
                                    "--block", "random", "--reports", "100", "--rate", "44100", "--set", "style=loud",
                                    "a.wav", "b.wav" },
                                  specs, p, error))
        << error;
    EXPECT_EQ (p.params[limit::param::gain], 3.5f);
    EXPECT_EQ (p.params[limit::param::style], 2.0f); // the later setting wins
    EXPECT_EQ (p.params[limit::param::truePeak], 0.0f);
    EXPECT_EQ (p.params[limit::param::ceiling], -0.3f);
    EXPECT_TRUE (p.randomBlocks);
    EXPECT_EQ (p.reportMs, 100.0);
    EXPECT_EQ (p.rate, 44100.0);

    const struct { const char* text; float value; } styles[] = {
        { "0", 0.0f }, { "4", 4.0f }, { "Transparent", 0.0f }, { "vintage", 4.0f }, { "sMoOtH", 3.0f },
    };
    for (const auto& s : styles)
    {
        float v = -1.0f;
        ASSERT_TRUE (parseParamValue (specs[limit::param::style], s.text, v, error)) << s.text;
        EXPECT_EQ (v, s.value) << s.text;
    }
}

TEST (RenderOptions, TimedChangesInOrderOfSample)
{
    const auto specs = limit::makeLimiterParams();
    RenderOptions o;
    std::string error;
    ASSERT_TRUE (parseRenderArgs ({ "--at", "2560:gain=12", "--at", "128:style=Loud", "--set", "gain=3", "--at", "2560:gain=18",
                                    "--at", "0:tp=off", "--at", "128:ceiling=-6.5", "--at", "1000000000:bypass=on", "a.wav", "b.wav" },
                                  specs, o, error))
        << error;
    EXPECT_EQ (o.params[limit::param::gain], 3.0f); // the starting values are --set's alone
    EXPECT_EQ (o.params[limit::param::truePeak], 1.0f);

    // By sample; among equal samples in the command line's order, so the later one wins.
    const struct { int64_t sample; int index; float value; } want[] = {
        { 0, limit::param::truePeak, 0.0f },     { 128, limit::param::style, 2.0f },
        { 128, limit::param::ceiling, -6.5f },   { 2560, limit::param::gain, 12.0f },
        { 2560, limit::param::gain, 18.0f },     { 1000000000, limit::param::bypass, 1.0f },
    };
    ASSERT_EQ (o.changes.size(), std::size (want));
    for (std::size_t k = 0; k < o.changes.size(); ++k)
    {
        EXPECT_EQ (o.changes[k].sample, want[k].sample) << k;
        EXPECT_EQ (o.changes[k].index, (std::size_t) want[k].index) << k;
        EXPECT_EQ (o.changes[k].value, want[k].value) << k;
    }
}

TEST (RenderOptions, BadArgumentsAreRefusedWithOneLine)
{
    const auto specs = limit::makeLimiterParams();
    const std::vector<std::vector<std::string>> cases = {
        {},
        { "only.wav" },
        { "a.wav", "b.wav", "c.wav" },
        { "--set", "volume=3", "a.wav", "b.wav" },
        { "--set", "gain", "a.wav", "b.wav" },
        { "--set", "=3", "a.wav", "b.wav" },
        { "--set", "gain=25", "a.wav", "b.wav" },
        { "--set", "gain=abc", "a.wav", "b.wav" },
        { "--set", "gain=nan", "a.wav", "b.wav" },
        { "--set", "gain=", "a.wav", "b.wav" },
        { "--set", "look=0.05", "a.wav", "b.wav" },
        { "--set", "style=5", "a.wav", "b.wav" },
        { "--set", "style=1.5", "a.wav", "b.wav" },
        { "--set", "style=loudest", "a.wav", "b.wav" },
        { "--set", "tp=2", "a.wav", "b.wav" },
        { "--block", "0", "a.wav", "b.wav" },
        { "--block", "12x", "a.wav", "b.wav" },
        { "--block", "1000000", "a.wav", "b.wav" },
        { "--rate", "-5", "a.wav", "b.wav" },
        { "--rate", "44100.5", "a.wav", "b.wav" },
        { "--reports", "0", "a.wav", "b.wav" },
        { "--reports" },
        { "--frobnicate", "a.wav", "b.wav" },
        { "--at", "128gain=3", "a.wav", "b.wav" },
        { "--at", ":gain=3", "a.wav", "b.wav" },
        { "--at", " 128:gain=3", "a.wav", "b.wav" },
        { "--at", "-128:gain=3", "a.wav", "b.wav" },
        { "--at", "12.5:gain=3", "a.wav", "b.wav" },
        { "--at", "x:gain=3", "a.wav", "b.wav" },
        { "--at", "2000000000:gain=3", "a.wav", "b.wav" },
        { "--at", "128:", "a.wav", "b.wav" },
        { "--at", "128:gain", "a.wav", "b.wav" },
        { "--at", "128:=3", "a.wav", "b.wav" },
        { "--at", "128:volume=3", "a.wav", "b.wav" },
        { "--at", "128:gain=25", "a.wav", "b.wav" },
        { "--at", "128:tp=2", "a.wav", "b.wav" },
        { "--at", "128:style=loudest", "a.wav", "b.wav" },
        { "--at", "128:gain=3:4", "a.wav", "b.wav" },
        { "--at" },
    };
    for (const auto& args : cases)
    {
        RenderOptions o;
        std::string error;
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        EXPECT_FALSE (parseRenderArgs (args, specs, o, error)) << joined;
        EXPECT_FALSE (error.empty());
        EXPECT_EQ (error.find ('\n'), std::string::npos);
        if (args.size() > 1 && (args[0] == "--set" || args[0] == "--at"))
        {
            EXPECT_EQ (error.rfind (args[0], 0), 0u) << error; // names its option
        }
    }

    // The ends of each range are allowed.
    RenderOptions o;
    std::string error;
    EXPECT_TRUE (parseRenderArgs ({ "--set", "gain=24", "--set", "look=0.1", "--set", "out=-24", "--set", "style=4", "a", "b" }, specs, o, error)) << error;
    EXPECT_TRUE (parseRenderArgs ({ "--at", "0:gain=0", "--at", "1000000000:ceiling=-12", "a", "b" }, specs, o, error)) << error;
}

// ---- the binary --------------------------------------------------------------------------------

TEST_F (RenderToolRun, BypassRendersTheInputDelayedByTheLatency)
{
    const auto in = makeAudio (2, 30000, 48000, 0.9);
    writeAudio ("in.wav", in);
    const auto r = runTool (dir, { "--set", "bypass=1", "--reports", "100", (dir / "in.wav").string(), (dir / "out.wav").string() });
    ASSERT_EQ (r.exitCode, 0) << r.stderrText;
    ASSERT_GE (r.stdoutLines.size(), 2u);

    const auto head = parseJson (r.stdoutLines.front());
    const int latency = (int) head["latency"];
    EXPECT_EQ (latency, 170); // 1.5 ms look-ahead plus the true-peak measure at 48 kHz
    EXPECT_EQ ((double) head["rate"], 48000.0);
    EXPECT_EQ ((double) head["params"]["bypass"], 1.0);
    EXPECT_EQ ((double) head["params"]["gain"], 6.0);

    // One report per 100 ms of audio (30170 samples: 6 of them), then the summary.
    EXPECT_EQ (r.stdoutLines.size(), 1u + 6u + 1u);
    for (std::size_t k = 1; k + 1 < r.stdoutLines.size(); ++k)
    {
        const auto rep = parseJson (r.stdoutLines[k]);
        EXPECT_EQ (rep["type"].toString(), "meter");
        EXPECT_TRUE (rep.hasProperty ("lufsM"));
    }
    const auto summary = parseJson (r.stdoutLines.back());
    EXPECT_EQ ((int) summary["frames"], 30000);
    EXPECT_EQ ((int) summary["outputFrames"], 30000 + latency);
    EXPECT_EQ (summary["report"]["type"].toString(), "meter");

    WavAudio out;
    std::string error;
    ASSERT_TRUE (readWavFile ((dir / "out.wav").string(), out, error)) << error;
    EXPECT_EQ (out.sampleRate, 48000u);
    ASSERT_EQ (out.numChannels(), 2);
    ASSERT_EQ (out.numFrames(), 30000u + (std::size_t) latency);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (out.channels[(std::size_t) c][(std::size_t) i], 0.0f) << i;
        for (std::size_t i = 0; i < 30000; ++i)
            ASSERT_EQ (out.channels[(std::size_t) c][i + (std::size_t) latency], in.channels[(std::size_t) c][i]) << c << " " << i;
    }
    EXPECT_EQ (filesInDir(), (std::vector<std::string> { "in.wav", "out.wav" }));
}

TEST_F (RenderToolRun, LimitsMonoAndRandomBlocksDeterministically)
{
    // A loud mono 16-bit file, driven into the default -1 dB ceiling.
    std::vector<uint8_t> raw;
    for (int i = 0; i < 24000; ++i)
        put16 (raw, (uint16_t) (int16_t) std::lround (30000.0 * std::sin (2.0 * M_PI * 220.0 * i / 48000.0)));
    writeBytes (dir / "mono.wav", makeWav ({ 1, 1, 48000, 16 }, raw));

    const auto a = runTool (dir, { "--block", "random", "--set", "style=Punch", (dir / "mono.wav").string(), (dir / "a.wav").string() });
    ASSERT_EQ (a.exitCode, 0) << a.stderrText;
    const auto b = runTool (dir, { "--block", "random", "--set", "style=1", (dir / "mono.wav").string(), (dir / "b.wav").string() });
    ASSERT_EQ (b.exitCode, 0) << b.stderrText;
    EXPECT_EQ (slurp (dir / "a.wav"), slurp (dir / "b.wav"));

    const int latency = (int) parseJson (a.stdoutLines.front())["latency"];
    EXPECT_EQ (latency, 72 + 98 + 81);
    WavAudio out;
    std::string error;
    ASSERT_TRUE (readWavFile ((dir / "a.wav").string(), out, error)) << error;
    ASSERT_EQ (out.numChannels(), 1);
    ASSERT_EQ (out.numFrames(), 24000u + (std::size_t) latency);
    const float ceiling = std::pow (10.0f, -1.0f / 20.0f);
    float peak = 0.0f;
    for (float v : out.channels[0])
        peak = std::max (peak, std::abs (v));
    EXPECT_LE (peak, ceiling * 1.0001f);
    EXPECT_GT (peak, ceiling * 0.9f);
}

TEST_F (RenderToolRun, TimedChangesTakeEffectAtTheirSample)
{
    // Blocks of 512 with changes at 1000 and 2100: the blocks that would run over a change are cut
    // there. True peak comes on at 1000 and the Loud style at 2100, so the latency grows from 72 to
    // 251 and the output holds the input followed by 251 samples; a change after the end is never
    // reached and does not lengthen it.
    const int frames = 6000;
    const auto in = makeAudio (2, (std::size_t) frames, 48000, 0.9);
    writeAudio ("in.wav", in);
    const auto r = runTool (dir, { "--block", "512", "--set", "tp=off", "--at", "2100:style=loud", "--at", "1000:gain=18",
                                   "--at", "1000:tp=on", "--at", "1000:gain=15", "--at", "9000:look=10",
                                   (dir / "in.wav").string(), (dir / "out.wav").string() });
    ASSERT_EQ (r.exitCode, 0) << r.stderrText;
    const auto head = parseJson (r.stdoutLines.front());
    EXPECT_EQ ((int) head["latency"], 72);
    EXPECT_EQ ((double) head["params"]["tp"], 0.0);
    EXPECT_EQ ((int) parseJson (r.stdoutLines.back())["outputFrames"], frames + 251);

    // The same through the engine by hand, block by block.
    const int total = frames + 251;
    auto work = in;
    for (auto& ch : work.channels)
        ch.resize ((std::size_t) total, 0.0f);
    std::vector<float> params;
    for (const auto& spec : limit::makeLimiterParams())
        params.push_back (spec.defaultValue);
    params[limit::param::truePeak] = 0.0f;
    limit::Engine engine;
    engine.prepare (48000.0, 512, 2);
    const qx::HostInfo host;
    const int ends[] = { 512, 1000, 1512, 2024, 2100 };
    {
        juce::ScopedNoDenormals noDenormals;
        float* channels[2] = { work.channels[0].data(), work.channels[1].data() };
        for (int pos = 0, k = 0; pos < total; ++k)
        {
            if (pos == 1000)
            {
                params[limit::param::gain] = 15.0f;
                params[limit::param::truePeak] = 1.0f;
            }
            if (pos == 2100)
                params[limit::param::style] = 2.0f;
            const int end = k < (int) std::size (ends) ? ends[k] : std::min (pos + 512, total);
            juce::AudioBuffer<float> view (channels, 2, pos, end - pos);
            engine.process (view, params.data(), host);
            pos = end;
        }
    }

    WavAudio out;
    std::string error;
    ASSERT_TRUE (readWavFile ((dir / "out.wav").string(), out, error)) << error;
    ASSERT_EQ (out.numFrames(), (std::size_t) total);
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < (std::size_t) total; ++i)
            ASSERT_EQ (out.channels[(std::size_t) c][i], work.channels[(std::size_t) c][i]) << c << " " << i;
}

TEST_F (RenderToolRun, RateComesFromTheOptionOnlyWhenTheFileHasNone)
{
    writeAudio ("rated.wav", makeAudio (2, 4800, 96000));
    auto unrated = makeAudio (2, 4800, 0);
    writeAudio ("unrated.wav", unrated);

    const auto kept = runTool (dir, { "--rate", "44100", (dir / "rated.wav").string(), (dir / "o1.wav").string() });
    ASSERT_EQ (kept.exitCode, 0) << kept.stderrText;
    EXPECT_EQ ((double) parseJson (kept.stdoutLines.front())["rate"], 96000.0);

    const auto given = runTool (dir, { "--rate", "44100", (dir / "unrated.wav").string(), (dir / "o2.wav").string() });
    ASSERT_EQ (given.exitCode, 0) << given.stderrText;
    EXPECT_EQ ((double) parseJson (given.stdoutLines.front())["rate"], 44100.0);
    EXPECT_EQ ((int) parseJson (given.stdoutLines.front())["latency"], 66 + 98);
    WavAudio out;
    std::string error;
    ASSERT_TRUE (readWavFile ((dir / "o2.wav").string(), out, error)) << error;
    EXPECT_EQ (out.sampleRate, 44100u);

    const auto missing = runTool (dir, { (dir / "unrated.wav").string(), (dir / "o3.wav").string() });
    EXPECT_EQ (missing.exitCode, 2);
    EXPECT_FALSE (fs::exists (dir / "o3.wav"));
}

TEST_F (RenderToolRun, FailuresExitTwoAndLeaveNoOutput)
{
    writeAudio ("good.wav", makeAudio (2, 2000, 48000));
    writeBytes (dir / "bad.wav", std::vector<uint8_t> (100, 'z'));
    writeBytes (dir / "existing.wav", { 'k', 'e', 'e', 'p' });
    const std::string good = (dir / "good.wav").string(), bad = (dir / "bad.wav").string();
    const std::string out = (dir / "out.wav").string();

    const std::vector<std::vector<std::string>> cases = {
        { "--set", "gain=99", good, out },
        { "--set", "nothing=1", good, out },
        { "--block", "-3", good, out },
        { good },
        { bad, out },
        { (dir / "absent.wav").string(), out },
        { dir.string(), out },
        { good, (dir / "no-such-folder" / "out.wav").string() },
        { bad, (dir / "existing.wav").string() },
    };
    for (const auto& args : cases)
    {
        const auto r = runTool (dir, args);
        EXPECT_EQ (r.exitCode, 2) << args.back();
        EXPECT_NE (r.stderrText.find ("veyra-render: "), std::string::npos) << args.back();
        EXPECT_EQ (std::count (r.stderrText.begin(), r.stderrText.end(), '\n'), 1) << r.stderrText;
    }
    EXPECT_EQ (filesInDir(), (std::vector<std::string> { "bad.wav", "existing.wav", "good.wav" }));
    EXPECT_EQ (slurp (dir / "existing.wav"), "keep");

    const auto help = runTool (dir, { "--help" });
    EXPECT_EQ (help.exitCode, 0);
}
