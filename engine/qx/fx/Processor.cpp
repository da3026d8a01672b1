#include "qx/fx/Processor.h"

#include "qx/fx/AtomicMeters.h"
#include "qx/fx/MonotonicClock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qx::fx
{
namespace
{
/** 0 for NaN and for magnitudes below 1e-20, otherwise x clamped to -64..64 (an infinity gives
    +-64). Every input sample, main and side-chain, passes through this before the engine. */
inline double clean (double x) noexcept
{
    // Without branches, so the input loop can run several samples at once.
    const double clamped = x < -64.0 ? -64.0 : (64.0 < x ? 64.0 : x);
    return (x != x || (x > -1e-20 && x < 1e-20)) ? 0.0 : clamped;
}

inline int clampLatency (int h) noexcept { return std::clamp (h, 0, Processor::maxLatency); }

/** One glide step: the new value is the target itself once within 1e-5 of it. */
inline double glide (double current, double target, double k) noexcept
{
    const double v = current + (target - current) * k;
    return std::abs (target - v) < 1e-5 ? target : v;
}
} // namespace

Processor::Processor (int numParams, int mixParam, int outParam, int bypassParam)
    : paramCount (std::max (0, numParams)), mixIndex (mixParam), outIndex (outParam), bypassIndex (bypassParam),
      previousParams ((size_t) std::max (0, numParams), 0.0f),
      currentParams ((size_t) std::max (0, numParams), 0.0f)
{
}

Processor::~Processor() = default;

//==================================================================================================
double Processor::workingRate (double given) noexcept
{
    // Outside the range the fades, glides and the engine's filters and windows would be formed
    // from nonsense (a step of infinity, a filter past its Nyquist limit, rings of gigabytes).
    return given > 0.0 ? std::clamp (given, minSampleRate, maxSampleRate) : fallbackSampleRate;
}

void Processor::prepare (double newSampleRate, int, int)
{
    sampleRate = workingRate (newSampleRate);
    reportedSampleRate.store (sampleRate);

    bypassGlide = 0.0;
    mixGlide = gainGlide = gate = 1.0;
    appliedLatency = 0;
    wait = 0;
    dryPos = 0;
    chunkInPeak = chunkOutPeak = 0.0;
    primed = started = false;

    for (auto& ring : dryRing)
        ring.assign ((size_t) ringSize, 0.0f);

    std::fill (currentParams.begin(), currentParams.end(), 0.0f);
    params = currentParams.data();

    onPrepare();
    onReset();

    reportedLatency.store (0);
    busySeconds = audioSeconds = 0.0;
}

int Processor::latencySamples() { return reportedLatency.load(); }

int Processor::latencyFor (const float* values)
{
    if (values != nullptr)
        std::copy (values, values + paramCount, currentParams.begin());
    params = currentParams.data();

    onParamsChanged();
    const int latency = clampLatency (computeLatency());

    std::fill (currentParams.begin(), currentParams.end(), 0.0f);
    reportedLatency.store (latency);
    return latency;
}

void Processor::setSidechain (const float* left, const float* right)
{
    sideInL = left;
    sideInR = right != nullptr ? right : left;
}

void Processor::handleMessage (const juce::var& message)
{
    static const juce::Identifier typeKey ("type"), optionKey ("k"), valueKey ("v");

    auto* object = message.getDynamicObject();
    const auto type = object != nullptr ? object->getProperty (typeKey).toString() : juce::String();

    if (type == "set")
        setOption (object->getProperty (optionKey).toString(), object->getProperty (valueKey));
    else
        onEngineMessage (message);
}

void Processor::report (juce::DynamicObject& out)
{
    out.setProperty ("type", "meter");
    out.setProperty ("inPk", (double) inPeak.exchange (0.0f));
    out.setProperty ("outPk", (double) outPeak.exchange (0.0f));
    out.setProperty ("latency", (int) reportedLatency.load());
    out.setProperty ("load", (double) processLoad.load());
    out.setProperty ("overruns", 0);
    out.setProperty ("sr", reportedSampleRate.load());
    out.setProperty ("live", chunkCount.exchange (0) > 0);
    out.setProperty ("span", (int) spanCount.exchange (0));

    addReport (out);
}

double Processor::tailSeconds (const float*) { return 0.0; }
void Processor::idle (const float*) {}
juce::String Processor::getState() { return {}; }
void Processor::processMidi (juce::MidiBuffer&, int, const float*, const HostInfo&) {}
void Processor::setState (const juce::String&) {}

//==================================================================================================
double Processor::mixTarget() const noexcept
{
    const double percent = mixOverride >= 0.0 ? mixOverride : (mixIndex == -1 ? 100.0 : (double) params[mixIndex]);
    return percent / 100.0;
}

double Processor::gainTarget() const noexcept
{
    const double db = outIndex == -1 ? 0.0 : (double) params[outIndex];
    return std::pow (10.0, db / 20.0);
}

double Processor::bypassTarget() const noexcept
{
    return bypassIndex != -1 && params[bypassIndex] > 0.5f ? 1.0 : 0.0;
}

void Processor::process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& host)
{
    const int n = buffer.getNumSamples();
    const int c = std::min (buffer.getNumChannels(), 2);

    // An empty block, or one that comes before prepare (the dry rings exist only from then on),
    // is left as it is; the side-chain pointers given for it still serve this block only.
    if (n <= 0 || c <= 0 || dryRing[0].empty())
    {
        sideInL = nullptr;
        sideInR = nullptr;
        return;
    }

    const auto startTicks = MonotonicClock::ticks();

    hostInfo = host;

    float* left = buffer.getWritePointer (0);
    float* right = c == 2 ? buffer.getWritePointer (1) : nullptr;

    if (values != nullptr)
        std::copy (values, values + paramCount, currentParams.begin());
    params = currentParams.data();

    const auto paramBytes = (size_t) paramCount * sizeof (float);

    if (! primed)
    {
        mixGlide = mixTarget();
        gainGlide = gainTarget();
        bypassGlide = bypassTarget();
        primed = true;
        std::copy (currentParams.begin(), currentParams.end(), previousParams.begin());
        onParamsChanged();
    }
    else if (paramBytes > 0 && std::memcmp (currentParams.data(), previousParams.data(), paramBytes) != 0)
    {
        std::copy (currentParams.begin(), currentParams.end(), previousParams.begin());
        onParamsChanged();
    }

    for (int offset = 0; offset < n; offset += maxChunk)
    {
        const int m = std::min (maxChunk, n - offset);
        runChunk (left + offset, right != nullptr ? right + offset : nullptr, m, offset);

        if (hostInfo.playing && hostInfo.hasPosition)
            hostInfo.ppq += (double) m / sampleRate * hostInfo.bpm / 60.0;
    }

    sideInL = nullptr;
    sideInR = nullptr;

    busySeconds += MonotonicClock::secondsBetween (startTicks, MonotonicClock::ticks());
    audioSeconds += (double) n / sampleRate;

    if (audioSeconds >= 1.0)
    {
        processLoad.store ((float) (busySeconds / audioSeconds));
        busySeconds = audioSeconds = 0.0;
    }
}

void Processor::runChunk (float* left, float* right, int m, int offset)
{
    // Side-chain.
    hasSide = sideInL != nullptr;

    if (hasSide)
    {
        for (int i = 0; i < m; ++i)
        {
            sideL[i] = clean (sideInL[offset + i]);
            sideR[i] = clean (sideInR[offset + i]);
        }
    }
    else if (sideZeros < m)
    {
        // Only what an earlier side-chain left needs clearing.
        std::fill (sideL + sideZeros, sideL + m, 0.0);
        std::fill (sideR + sideZeros, sideR + m, 0.0);
    }
    sideZeros = hasSide ? 0 : std::max (sideZeros, m);

    // Input: cleaned, in double precision; a mono block runs as two equal channels. The peaks
    // of each channel are taken apart (a largest magnitude does not depend on the order).
    double workL[maxChunk];
    double workR[maxChunk];
    double inL = chunkInPeak, inR = 0.0;

    // The cleaning apart from the peaks, stereo apart from mono: loops without a test per
    // sample, which the compiler runs several samples at a time.
    if (right != nullptr)
    {
        for (int i = 0; i < m; ++i)
        {
            workL[i] = clean (left[i]);
            workR[i] = clean (right[i]);
        }
    }
    else
    {
        for (int i = 0; i < m; ++i)
            workL[i] = workR[i] = clean (left[i]);
    }
    for (int i = 0; i < m; ++i)
    {
        inL = std::max (inL, std::abs (workL[i]));
        inR = std::max (inR, std::abs (workR[i]));
    }
    chunkInPeak = std::max (inL, inR);

    // Latency: fade down, switch while silent, wait for the new delay to fill, fade up. wait is
    // what the delay lines still lack at this chunk's first sample: the fade-in may start only
    // once the new latency's worth of samples has gone through since the switch, or the cleared
    // dry and engine delays would still hand out silence and the sound would come back as a
    // step. This chunk's samples count from the next chunk on.
    const int h = clampLatency (computeLatency());
    const double step = (double) m / (0.01 * sampleRate);
    const double oldGate = gate;
    double newGate;

    if (h == appliedLatency && wait <= 0)
    {
        newGate = std::min (oldGate + step, 1.0);
    }
    else
    {
        newGate = std::max (oldGate - step, 0.0);

        if (h != appliedLatency && (oldGate == 0.0 || ! started))
        {
            appliedLatency = h;
            reportedLatency.store (h);
            wait = started ? h : 0;
            onReset();
            clearDryRings();
            newGate = started ? 0.0 : 1.0;
        }
    }

    if (wait > 0)
        wait -= m;

    gate = newGate;
    started = true;

    // Dry path through the 32-bit rings; written first, so a latency of 0 reads this chunk.
    float* ringL = dryRing[0].data();
    float* ringR = dryRing[1].data();

    // Each in at most two stretches (the ring's end, then its start). All writes come first: a
    // read never reaches a position the chunk writes later (the latency is far below the ring).
    for (int done = 0; done < m;)
    {
        const int w = (dryPos + done) & ringMask;
        const int count = std::min (m - done, ringSize - w);
        for (int i = 0; i < count; ++i)
        {
            ringL[w + i] = (float) workL[done + i];
            ringR[w + i] = (float) workR[done + i];
        }
        done += count;
    }
    for (int done = 0; done < m;)
    {
        const int r = (dryPos + done - appliedLatency) & ringMask;
        const int count = std::min (m - done, ringSize - r);
        for (int i = 0; i < count; ++i)
        {
            dryL[done + i] = ringL[r + i];
            dryR[done + i] = ringR[r + i];
        }
        done += count;
    }

    dryPos = (dryPos + m) & ringMask;

    processChunk (workL, workR, m);

    // Glides: one-pole, 20 ms time constant, stepped once per chunk.
    const double k = 1.0 - std::exp (-(double) m / (0.02 * sampleRate));
    const double m0 = mixGlide, g0 = gainGlide, b0 = bypassGlide;
    const double m1 = glide (m0, mixTarget(), k);
    const double g1 = glide (g0, gainTarget(), k);
    const double b1 = glide (b0, bypassTarget(), k);
    mixGlide = m1;
    gainGlide = g1;
    bypassGlide = b1;

    // (i + 1) / m for the chunk's samples, divided once per chunk length.
    if (stepLength != m)
    {
        for (int i = 0; i < m; ++i)
            steps[i] = (double) (i + 1) / (double) m;
        stepLength = m;
    }
    double peakL = chunkOutPeak, peakR = 0.0;

    // With every glide and the gate at rest, the per-sample factors do not depend on t: formed
    // once, with the first sample's t, they are the same bits for every sample.
    const bool atRest = m1 == m0 && g1 == g0 && b1 == b0 && newGate == oldGate;
    const auto factors = [&] (double t, double& wet, double& g, double& s) noexcept
    {
        const double byp = b0 + (b1 - b0) * t;
        wet = (m0 + (m1 - m0) * t) * (1.0 - byp);
        const double gain = g0 + (g1 - g0) * t;
        g = gain + (1.0 - gain) * byp;
        const double u = oldGate + (newGate - oldGate) * t;
        s = u * u * (3.0 - 2.0 * u);
    };
    double restWet = 0.0, restG = 0.0, restS = 0.0;
    if (atRest)
        factors (steps[0], restWet, restG, restS);

    // The mix in place of the wet signal, then the stores and the peaks: loops without a branch
    // per sample, which the compiler runs several samples at a time.
    int bad = 0;
    const auto mix = [&] (int i, double wet, double g, double s) noexcept
    {
        const double outL = (dryL[i] + wet * (workL[i] - dryL[i])) * g * s;
        const double outR = (dryR[i] + wet * (workR[i] - dryR[i])) * g * s;

        // Exclusive bounds; a NaN fails every comparison.
        const bool ok = (outL > -1e9) & (outL < 1e9) & (outR > -1e9) & (outR < 1e9);
        bad |= ok ? 0 : 1;
        workL[i] = ok ? outL : 0.0;
        workR[i] = ok ? outR : 0.0;
    };
    if (atRest)
    {
        for (int i = 0; i < m; ++i)
            mix (i, restWet, restG, restS);
    }
    else
    {
        for (int i = 0; i < m; ++i)
        {
            double wet, g, s;
            factors (steps[i], wet, g, s);
            mix (i, wet, g, s);
        }
    }
    const bool failed = bad != 0;

    if (right != nullptr)
    {
        for (int i = 0; i < m; ++i)
        {
            left[i] = (float) workL[i];
            right[i] = (float) workR[i];
        }
    }
    else
    {
        for (int i = 0; i < m; ++i)
            left[i] = (float) workL[i];
    }

    for (int i = 0; i < m; ++i)
    {
        peakL = std::max (peakL, std::abs (workL[i]));
        peakR = std::max (peakR, std::abs (workR[i]));
    }
    chunkOutPeak = std::max (peakL, peakR);

    if (failed)
    {
        onReset();
        clearDryRings();

        if (! std::isfinite (mixGlide))
            mixGlide = 1.0;
        if (! std::isfinite (gainGlide))
            gainGlide = 1.0;
        if (! std::isfinite (bypassGlide))
            bypassGlide = 0.0;
    }

    raiseToMax (inPeak, (float) chunkInPeak);
    raiseToMax (outPeak, (float) chunkOutPeak);

    afterChunk (left, right != nullptr ? right : left, m);

    chunkInPeak = chunkOutPeak = 0.0;
    addSaturating (chunkCount, 1);
    addSaturating (spanCount, m);
}

void Processor::clearDryRings() noexcept
{
    // Only the appliedLatency positions behind the write position can be read before they are
    // written again (each chunk writes before it reads, and reads appliedLatency behind), so only
    // they are cleared: the same silence as clearing the whole ring, for a fraction of the time.
    const int count = std::clamp (appliedLatency, 0, ringSize);
    const int start = (dryPos - count) & ringMask;
    const int first = std::min (count, ringSize - start);
    for (auto& ring : dryRing)
    {
        if (ring.size() != (size_t) ringSize)
            continue;
        std::fill_n (ring.begin() + start, first, 0.0f);
        std::fill_n (ring.begin(), count - first, 0.0f);
    }
}
} // namespace qx::fx
