// veyra-digest: prints one 64-bit digest per case of everything limit::Engine puts out (every output
// sample's bits and the limiter's report after every block), so that a change meant to make the
// engine faster can be shown to leave its output bit for bit the same: run it before and after the
// change and compare the two listings. Run: veyra-digest [--plain] [CASE-SUBSTRING]
// --plain keeps the true-peak and pre-clip filters on their two-lane path even on a CPU with AVX2.

#include "limit/BlockFilters.h"
#include "limit/LimiterEngine.h"
#include "limit/LimiterParams.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
/** FNV-1a over 64 bits. */
struct Digest
{
    uint64_t h = 14695981039346656037ull;

    void bytes (const void* data, size_t size)
    {
        const auto* p = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    void add (float v) { bytes (&v, sizeof v); }
    void add (double v) { bytes (&v, sizeof v); }
    void add (int v) { bytes (&v, sizeof v); }
};

/** Deterministic programme: noise with kicks, a tone sweeping up to near half the sample rate, and
    stretches of silence, in both channels with different content. */
struct Signal
{
    std::vector<float> left, right;
};

Signal makeSignal (double rate, double seconds, double peak, uint64_t seed)
{
    const size_t n = (size_t) (seconds * rate);
    Signal s;
    s.left.resize (n);
    s.right.resize (n);
    uint64_t state = seed * 2685821657736338717ull + 1;
    auto uniform = [&state]
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return (double) ((state * 2685821657736338717ull) >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    };

    double b[2][3] = {};
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        const double section = std::fmod (t, 2.0);
        double v[2];
        for (int c = 0; c < 2; ++c)
        {
            const double w = uniform();
            b[c][0] = 0.99765 * b[c][0] + w * 0.0990460;
            b[c][1] = 0.96300 * b[c][1] + w * 0.2965164;
            b[c][2] = 0.57000 * b[c][2] + w * 1.0526913;
            v[c] = (b[c][0] + b[c][1] + b[c][2] + w * 0.1848) * 0.05;
        }
        const double tk = std::fmod (t, 0.5);
        const double kick = 0.8 * std::exp (-tk / 0.1) * std::sin (2.0 * M_PI * (50.0 * tk + 3.0 * (1.0 - std::exp (-tk / 0.03))));
        const double f = 0.05 + 0.449 * std::fmod (t, 1.0); // cycles per sample
        phase += 2.0 * M_PI * f;
        const double tone = section > 1.0 && section < 1.6 ? 0.7 * std::sin (phase) : 0.0;
        const double gateOn = section > 1.85 ? 0.0 : 1.0;
        s.left[i] = (float) (peak * gateOn * (v[0] + kick + tone));
        s.right[i] = (float) (peak * gateOn * (v[1] + kick - 0.6 * tone));
    }
    return s;
}

std::vector<float> defaults()
{
    std::vector<float> p;
    for (const auto& s : limit::makeLimiterParams())
        p.push_back (s.defaultValue);
    return p;
}

struct Case
{
    Case (std::string caseName, double caseRate, double inputPeak = 1.0)
        : name (std::move (caseName)), rate (caseRate), params (defaults()), peak (inputPeak)
    {
    }

    std::string name;
    double rate;
    std::vector<float> params;
    double peak;
    bool mono = false;
    std::vector<int> blockSizes { 512 };
    /** Changes the parameters before block b (may be empty). */
    std::function<void (int b, std::vector<float>& params)> automate;
    /** Damages the input of block b (may be empty). */
    std::function<void (int b, float* left, float* right, int n)> damage;
};

uint64_t runCase (const Case& c)
{
    const Signal sig = makeSignal (c.rate, 4.0, c.peak, 7);
    auto engine = std::make_unique<limit::Engine>();
    qx::Engine& e = *engine;
    std::vector<float> params = c.params;
    e.prepare (c.rate, 512, c.mono ? 1 : 2);
    e.latencyFor (params.data());

    const juce::Identifier keys[] = { "gr", "clip", "inLvl", "tpk", "lufsM", "lufsS", "lufsI", "safety", "latency" };
    std::vector<float> workL (512), workR (512);
    const qx::HostInfo host;
    Digest d;
    size_t pos = 0;
    for (int b = 0; pos < sig.left.size(); ++b)
    {
        const int n = (int) std::min ((size_t) c.blockSizes[(size_t) b % c.blockSizes.size()], sig.left.size() - pos);
        std::copy (sig.left.begin() + (std::ptrdiff_t) pos, sig.left.begin() + (std::ptrdiff_t) pos + n, workL.begin());
        std::copy (sig.right.begin() + (std::ptrdiff_t) pos, sig.right.begin() + (std::ptrdiff_t) pos + n, workR.begin());
        if (c.automate)
            c.automate (b, params);
        if (c.damage)
            c.damage (b, workL.data(), workR.data(), n);

        float* channels[2] = { workL.data(), workR.data() };
        juce::AudioBuffer<float> buffer (channels, c.mono ? 1 : 2, n);
        e.process (buffer, params.data(), host);

        for (int i = 0; i < n; ++i)
        {
            d.add (workL[(size_t) i]);
            if (! c.mono)
                d.add (workR[(size_t) i]);
        }

        juce::DynamicObject::Ptr report = new juce::DynamicObject();
        e.report (*report);
        for (const auto& k : keys)
        {
            const juce::var v = report->getProperty (k);
            if (v.isInt())
                d.add ((int) v);
            else
                d.add ((double) v);
        }
        pos += (size_t) n;
    }
    return d.h;
}

std::vector<Case> makeCases()
{
    using namespace limit;
    std::vector<Case> cases;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const std::string r = "/" + std::to_string ((int) rate);
        for (int s = 0; s < styleCount; ++s)
            for (int tp = 0; tp < 2; ++tp)
            {
                Case c (std::string ("style:") + styleTable[s].name + (tp ? "" : "/tpOff") + r, rate);
                c.params[param::style] = (float) s;
                c.params[param::truePeak] = (float) tp;
                cases.push_back (c);
            }

        Case loud ("loud+6dB->-1dB" + r, rate, 2.0);
        cases.push_back (loud);

        Case odd ("oddBlocks" + r, rate, 1.5);
        odd.blockSizes = { 100, 128, 333, 1, 512, 77, 129, 7 };
        cases.push_back (odd);
    }

    Case mono ("mono/48000", 48000.0, 1.5);
    mono.mono = true;
    cases.push_back (mono);

    Case settings ("settings/48000", 48000.0, 1.5);
    settings.blockSizes = { 256, 500, 64 };
    settings.automate = [] (int b, std::vector<float>& p)
    {
        switch (b % 60)
        {
            case 0: p = defaults(); break;
            case 5: p[param::gain] = 12.0f; break;
            case 8: p[param::ceiling] = -3.0f; break;
            case 11: p[param::attack] = 0.0f; break;
            case 14: p[param::attack] = 37.0f; break;
            case 17: p[param::release] = 3.0f; break;
            case 20: p[param::link] = 0.0f; break;
            case 23: p[param::autoRelease] = 0.0f; break;
            case 26: p[param::style] = 2.0f; break; // Loud: latency change
            case 32: p[param::style] = 1.0f; break; // Punch: same latency
            case 36: p[param::look] = 5.0f; break;
            case 42: p[param::truePeak] = 0.0f; break;
            case 46: p[param::style] = 3.0f; p[param::truePeak] = 1.0f; break;
            case 50: p[param::style] = 4.0f; p[param::look] = 0.1f; break;
            case 55: p[param::bypass] = 1.0f; break;
            default: break;
        }
    };
    cases.push_back (settings);

    Case hostile ("hostile/48000", 48000.0);
    hostile.blockSizes = { 480 };
    hostile.damage = [] (int b, float* l, float* r, int n)
    {
        if (b % 17 == 3)
            l[n / 2] = std::numeric_limits<float>::quiet_NaN();
        if (b % 23 == 5)
            r[n / 3] = std::numeric_limits<float>::infinity();
        if (b % 29 == 7)
            l[1] = 3.0e30f;
        if (b % 31 == 9)
            for (int i = 0; i < n; ++i)
                r[i] = 1.0e-40f;
    };
    cases.push_back (hostile);
    return cases;
}
} // namespace

int main (int argc, char** argv)
{
    int first = 1;
    if (argc > 1 && std::strcmp (argv[1], "--plain") == 0)
    {
        limit::blockFiltersUseAvx2 = false;
        first = 2;
    }
    const char* filter = argc > first ? argv[first] : "";
    for (const auto& c : makeCases())
        if (c.name.find (filter) != std::string::npos)
            std::printf ("%016" PRIx64 "  %s\n", runCase (c), c.name.c_str());
    return 0;
}
