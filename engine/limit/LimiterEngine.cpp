#include "limit/LimiterEngine.h"

#include "qx/fx/AtomicMeters.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace limit
{
namespace
{
/** Lowers meter to value when value is smaller, by a compare-and-exchange loop, so that a reader
    taking the meter with an exchange at the same moment loses nothing. */
void lowerToMin (std::atomic<float>& meter, float value) noexcept
{
    float current = meter.load (std::memory_order_relaxed);

    while (value < current
           && ! meter.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}

/** The parameter ranges the limiter works within. Values from the host already lie inside them;
    clamping here keeps a stray value (from a direct caller) from sizing a delay beyond the rings or
    turning the release round. NaN falls back to the default. The look-ahead is only capped above:
    below its range the floor of 4 samples applies as usual. */
struct Range
{
    float minValue, maxValue, defaultValue;
};

constexpr Range ranges[param::count] = {
    { 0.0f, 24.0f, 6.0f },      // gain, dB
    { -12.0f, 0.0f, -1.0f },    // ceiling, dB
    { 0.0f, 10.0f, 1.5f },      // look, ms
    { 0.0f, 100.0f, 100.0f },   // attack, %
    { 1.0f, 1000.0f, 150.0f },  // release, ms
    { 0.0f, 100.0f, 100.0f },   // link, %
    { -24.0f, 0.0f, 0.0f },     // out (the frame's)
    { 0.0f, 4.0f, 0.0f },       // style
    { 0.0f, 1.0f, 1.0f },       // auto
    { 0.0f, 1.0f, 1.0f },       // tp
    { 0.0f, 1.0f, 0.0f },       // bypass (the frame's)
};

inline float paramValue (const float* params, int index) noexcept
{
    if (params == nullptr)
        return 0.0f;
    const float v = params[index];
    const Range& r = ranges[index];
    if (std::isnan (v))
        return r.defaultValue;
    return std::min (r.maxValue, std::max (r.minValue, v));
}

/** Samples for a time, rounded to the nearest integer with halves away from zero. */
inline int32_t samplesFor (double samples) noexcept
{
    return (int32_t) std::lround (samples);
}

/** 0 - x, so that no reading shows as -0. */
inline double positiveDb (double linear) noexcept
{
    return 0.0 - 20.0 * std::log10 (std::max (linear, 1e-6));
}
} // namespace

//==================================================================================================
Engine::Engine()
    : qx::fx::Processor (param::count, -1, param::out, param::bypass)
{
}

Engine::~Engine() = default;

//==================================================================================================
Engine::Wanted Engine::wantedSettings() const noexcept
{
    Wanted w;
    w.look = std::max (minLook, samplesFor ((double) paramValue (params, param::look) * sampleRate / 1000.0));
    w.truePeak = (params != nullptr ? params[param::truePeak] : 0.0f) > 0.5f;
    w.preClip = styleTable[styleIndexFor (params != nullptr ? params[param::style] : 0.0f)].pre != 0;
    w.total = w.look + (w.truePeak ? truePeakDelay : 0) + (w.preClip ? preClipDelay : 0);
    return w;
}

int Engine::computeLatency()
{
    return wantedSettings().total;
}

//==================================================================================================
void Engine::onPrepare()
{
    const double sr = sampleRate;

    ringSize = 256;
    while ((double) ringSize < 0.0125 * sr + 98.0 + 16.0)
        ringSize *= 2;
    ringMask = ringSize - 1;

    lookaheadLeft.assign ((size_t) (2 * ringSize), 0.0);
    lookaheadRight.assign ((size_t) (2 * ringSize), 0.0);
    writePos = 0;

    for (auto& c : gainChannels)
    {
        c.requests.assign ((size_t) ringSize, 1.0);
        c.queueValues.assign ((size_t) ringSize, 0.0);
        c.queueTimes.assign ((size_t) ringSize, 0);
        c.average1.assign ((size_t) ringSize, 1.0);
        c.average2.assign ((size_t) ringSize, 1.0);
    }

    sampleCount = 0;
    avgScale1 = avgScale2 = 1.0;
    avgLength1 = avgLength2 = 1;
    punchHold = 0;
    releaseCoeff = vintageFactor = 1.0;
    driveGlide = levelGlide = -1.0;
    lookInForce = 0;
    requestDelay = 0;
    truePeakInForce = preClipInForce = autoRelease = vintageRelease = false;
    holdWindow = 3;
    followerRiseCoeff = followerFallCoeff = vintageFloorCoeff = 0.0;
    releaseFor[0] = releaseFor[1] = releaseFor[2] = -1.0;
    glideFor = 0;
    glideRate = punchRate = -1.0;
    punchEnvelope = punchPeak = 0.0;

    for (auto& m : inputTruePeak)
        m.reset();

    topWindow = samplesFor (65.0 + 0.0025 * sr);

    for (auto& q : topMax)
    {
        q.values.assign ((size_t) ringSize, 0.0);
        q.suffix.assign ((size_t) ringSize, 0.0);
        q.running = 0.0;
    }
    topCount = 0;
    jassert (ringSize >= 2 * topWindow);

    // K-weighting, block length, windows and histogram (all loudness readings back to -200),
    // published at once: until the first chunk the report would show the readings of the rate
    // and the signal before.
    loudness.prepare (sr);
    shownLufsM.store ((float) loudness.momentary(), std::memory_order_relaxed);
    shownLufsS.store ((float) loudness.shortTerm(), std::memory_order_relaxed);
    shownLufsI.store ((float) loudness.integrated(), std::memory_order_relaxed);

    // The shared true-peak tables are built here at the latest, so the audio thread never builds them.
    truePeakTables();

    for (auto& m : outputTruePeak)
        m.reset();

    clearControl();
    clearClip();
}

void Engine::onReset()
{
    std::fill (lookaheadLeft.begin(), lookaheadLeft.end(), 0.0);
    std::fill (lookaheadRight.begin(), lookaheadRight.end(), 0.0);
    writePos = 0;

    for (auto& m : inputTruePeak)
        m.reset();

    for (auto& q : topMax)
        q.clear();
    topCount = 0;

    punchEnvelope = punchPeak = 0.0;
    punchHold = 0;

    clearClip();

    const Wanted w = wantedSettings();
    const int32_t W = appliedLatency;

    if (w.total == W)
    {
        truePeakInForce = w.truePeak;
        preClipInForce = w.preClip;
        lookInForce = w.look;
    }
    else
    {
        if (preClipInForce && W - preClipDelay < minLook)
            preClipInForce = false;
        if (truePeakInForce && W - (preClipInForce ? preClipDelay : 0) - truePeakDelay < minLook)
            truePeakInForce = false;
        lookInForce = W - (preClipInForce ? preClipDelay : 0) - (truePeakInForce ? truePeakDelay : 0);
    }

    // Never more look-ahead than the rings hold (the longest LOOKAHEAD, 10 ms).
    const int32_t maxLook = std::max (minLook, samplesFor (10.0 * sampleRate / 1000.0));
    lookInForce = std::min (std::max (lookInForce, 0), maxLook);

    clearControl();
}

void Engine::clearControl() noexcept
{
    for (auto& c : gainChannels)
    {
        std::fill (c.requests.begin(), c.requests.end(), 1.0);
        c.queueTail = c.queueHead = 0;
        c.gain = c.follower = c.held = 1.0;
        std::fill (c.average1.begin(), c.average1.end(), 1.0);
        c.pos1 = 0;
        c.sum1 = (double) avgLength1;
        std::fill (c.average2.begin(), c.average2.end(), 1.0);
        c.pos2 = 0;
        c.sum2 = (double) avgLength2;
    }
    gainChannelsAlike = true;
    sampleCount = 0;
}

void Engine::clearClip() noexcept
{
    for (auto& o : clipOversamplers)
        o.reset();
    for (auto& s : softAdaa)
        s.clear();
    for (auto& s : hardAdaa)
        s.clear();
    std::fill (std::begin (preClipLeft), std::end (preClipLeft), 0.0);
    std::fill (std::begin (preClipRight), std::end (preClipRight), 0.0);
    std::fill (std::begin (preClipLevel), std::end (preClipLevel), 1.0);
    preClipPos = 0;
    linkPos = 0;
    std::fill (std::begin (linkRight4x), std::end (linkRight4x), 0.0);
    std::fill (std::begin (linkCut4x), std::end (linkCut4x), 0.0);
    std::fill (std::begin (linkLeftDelay), std::end (linkLeftDelay), 0.0);
    std::fill (std::begin (linkRightDelay), std::end (linkRightDelay), 0.0);
    std::fill (std::begin (linkLevelDelay), std::end (linkLevelDelay), 1.0);
    clipLevelPrev = 1.0;
}

//==================================================================================================
double Engine::kneeRequest (double peak, double knee) noexcept
{
    const double x = 20.0 * std::log10 (peak) + knee;
    return std::pow (10.0, -(x * x) / (4.0 * knee) / 20.0);
}

GainSettings Engine::gainSettings() const noexcept
{
    return { ringMask, requestDelay, holdWindow, avgLength1, avgLength2, avgScale1, avgScale2,
             autoRelease, vintageRelease, releaseCoeff, vintageFactor, vintageFloorCoeff,
             followerFallCoeff, followerRiseCoeff };
}

double Engine::gainFor (GainChannel& c, double request) noexcept
{
    gainChannelsAlike = false; // one channel moves on alone
    GainComputer computer (c);
    const double g = computer.gainFor (gainSettings(), sampleCount, request);
    computer.store();
    return g;
}

void Engine::gainsFor (const double* requestsL, const double* requestsR, int n, double* gainsL, double* gainsR) noexcept
{
    GainComputer::gainsFor (gainChannels[0], gainChannels[1], gainSettings(), sampleCount, requestsL, requestsR,
                            n, gainsL, gainsR, gainChannelsAlike);
}

void Engine::truePeakReadings (int channel, const double* signal, int n, double room, double* peaks) noexcept
{
    // The measured part: the signal 32 samples back less its top band.
    double hi[maxChunk];
    double rest[maxChunk];
    double measured[maxChunk];
    topBandBlock (signal, n, hi);
    for (int i = 0; i < n; ++i)
        rest[i] = signal[i - 32] - hi[i];
    inputTruePeak[channel].measureBlock (rest, n, measured);

    // Tally: the tallest |hi| of the last topWindow samples.
    SlidingMax& q = topMax[channel];
    const int64_t M = ringMask;
    const int64_t W = topWindow;
    double* const values = q.values.data();
    double* const suffix = q.suffix.data();
    double running = q.running;
    int64_t k = topCount % W; // position of the first sample in its block

    for (int i = 0; i < n; ++i)
    {
        const int64_t now = topCount + i;
        const double magnitude = std::fabs (hi[i]);
        values[now & M] = magnitude;
        running = k == 0 ? magnitude : std::max (running, magnitude);

        if (k == W - 1)
        {
            // The block is complete: its suffix maxima, for the windows that start inside it.
            double tail = magnitude;
            suffix[now & M] = tail;
            for (int64_t j = 1; j < W; ++j)
            {
                tail = std::max (tail, values[(now - j) & M]);
                suffix[(now - j) & M] = tail;
            }
            k = -1;
        }

        const double tally = std::max (running, suffix[(now - W + 1) & M]);
        peaks[i] = (measured[i] + 1.5 * tally) * room;
        ++k;
    }

    q.running = running;
}

//==================================================================================================
void Engine::processChunk (double* left, double* right, int n)
{
    const double sr = sampleRate;

    // Chunk set-up.
    const StyleSpec& R = styleTable[styleIndexFor (params[param::style])];
    truePeakTables();

    const Wanted w = wantedSettings();
    if ((w.look != lookInForce || w.truePeak != truePeakInForce || w.preClip != preClipInForce)
        && w.total == appliedLatency)
    {
        lookInForce = w.look;
        truePeakInForce = w.truePeak;
        preClipInForce = w.preClip;
        clearControl();
        clearClip();
    }

    const int32_t L = lookInForce;
    const int32_t D = L + (truePeakInForce ? truePeakDelay : 0);

    // Attack ramp; P is formed in single precision on purpose.
    const float P = (float) (L - 2) * paramValue (params, param::attack);
    int32_t S = samplesFor ((double) P / 100.0 + 2.0);
    S = std::max (std::min (S, L), 1);

    int32_t S1 = S, S2 = 1;
    if (R.smooth == 2 && S > 3)
    {
        S1 = (S + 2) / 2;
        S2 = S - S1 + 1;
    }

    if (S1 != avgLength1 || S2 != avgLength2)
    {
        for (auto& c : gainChannels)
        {
            const double g = c.gain;
            std::fill (c.average1.begin(), c.average1.begin() + S1, g);
            c.sum1 = S1 * g;
            c.pos1 = 0;
            std::fill (c.average2.begin(), c.average2.begin() + S2, g);
            c.sum2 = S2 * g;
            c.pos2 = 0;
        }
        avgLength1 = S1;
        avgLength2 = S2;
        avgScale1 = 1.0 / S1;
        avgScale2 = 1.0 / S2;
    }

    requestDelay = L > S ? L - S : 0;

    double room = 1.0;
    if (truePeakInForce)
    {
        holdWindow = S + 2 + samplesFor (0.0015 * sr);
        room = std::pow (10.0, (0.05 + 0.35 / S) / 20.0);
    }
    else
    {
        holdWindow = S + 2;
    }

    // Release.
    const double T = paramValue (params, param::release) / 1000.0 * R.rel;
    autoRelease = params[param::autoRelease] > 0.5f;
    const double Tf = autoRelease ? std::max (0.2 * T, 0.0005) : T;
    vintageRelease = R.linear != 0;

    // The coefficients are formed again only when what they come from changes (the same
    // arguments give the same bits).
    if (sr != releaseFor[0] || Tf != releaseFor[1] || T != releaseFor[2])
    {
        releaseCoeff = 1.0 - std::exp (-1.0 / (sr * Tf));
        vintageFactor = std::pow (10.0, 6.0 / (sr * Tf) / 20.0);
        vintageFloorCoeff = 1.0 - std::exp (-1.0 / (sr * Tf * 4.0));
        const double F = std::min (std::max (0.4 * T, 0.01), 0.1);
        const double G = std::min (std::max (8.0 * T, 0.4), 8.0);
        followerFallCoeff = 1.0 - std::exp (-1.0 / (F * sr));
        followerRiseCoeff = 1.0 - std::exp (-1.0 / (G * sr));
        releaseFor[0] = sr;
        releaseFor[1] = Tf;
        releaseFor[2] = T;
    }

    // Drive and output level glides (20 ms per chunk).
    if (n != glideFor || sr != glideRate)
    {
        glideStep = 1.0 - std::exp (-n / (sr * 0.02));
        glideFor = n;
        glideRate = sr;
    }
    const double k = glideStep;
    const double drive = std::pow (10.0, paramValue (params, param::gain) / 20.0);
    const double ceiling = std::pow (10.0, paramValue (params, param::ceiling) / 20.0);
    const double dT = drive / ceiling;
    const double lT = matchOutput.load (std::memory_order_relaxed) ? ceiling / drive : ceiling;

    double d0;
    if (driveGlide < 0.0)
    {
        levelGlide = lT;
        d0 = dT;
    }
    else
    {
        d0 = driveGlide;
    }
    const double l0 = levelGlide;

    double d1 = d0 + (dT - d0) * k;
    double l1 = l0 + (lT - l0) * k;
    if (std::fabs (d1 - dT) < 1e-7 * dT)
        d1 = dT;
    if (std::fabs (l1 - lT) < 1e-7 * lT)
        l1 = lT;
    driveGlide = d1;
    levelGlide = l1;
    const double dd = (d1 - d0) / n;
    const double dl = (l1 - l0) / n;

    const int mode = ! preClipInForce ? 0 : (R.pre != 0 ? R.pre : 3);

    const double c = R.knee;
    const double kLo = c > 0.0 ? std::pow (10.0, -c / 20.0) : 1.0;
    const double kHi = 1.0 / kLo;

    const double lambda = paramValue (params, param::link) / 100.0;

    if (sr != punchRate)
    {
        punchConstants.holdSamples = samplesFor (0.01 * sr);
        punchConstants.peakDecay = 1.0 - std::exp (-1.0 / (sr * 0.03));
        punchConstants.envelopeAttack = 1.0 - std::exp (-1.0 / (sr * 0.002));
        punchConstants.envelopeRelease = 1.0 - std::exp (-1.0 / (sr * 0.06));
        punchRate = sr;
    }
    const PunchConstants punch = punchConstants;

    double leastGain = 1.0;
    double leastClip = 1.0;
    double largestLevel = 0.0;
    int32_t safety = 0;


    jassert (n >= 1 && n <= maxChunk);
    double* const lookL = lookaheadLeft.data();
    double* const lookR = lookaheadRight.data();

    // First pass: drive, pre-clip stage, look-ahead ring and peaks. Nothing here depends on the
    // gain side, so the true-peak readings can be formed for the whole chunk at once. The driven
    // signal is kept after the 64 samples before the chunk, for the top-band filter.
    constexpr int history = 64;
    double drivenL[history + maxChunk], drivenR[history + maxChunk];
    double delayedL[maxChunk], delayedR[maxChunk];
    double peakL[maxChunk], peakR[maxChunk];
    const int32_t start = writePos;
    double driveNow = d0;

    double* const aIn = drivenL + history;
    double* const bIn = drivenR + history;
    for (int i = 0; i < n; ++i)
    {
        driveNow += dd;

        const double a = left[i] * driveNow;
        const double b = right[i] * driveNow;
        largestLevel = std::max (largestLevel, std::max (std::fabs (a), std::fabs (b)));
        aIn[i] = a;
        bIn[i] = b;
    }

    if (mode != 0)
        preClipBlock (mode, aIn, bIn, n, punch, leastClip);

    for (int i = 0; i < n; ++i)
    {
        const double a = aIn[i];
        const double b = bIn[i];
        const int32_t pos = writePos;
        lookL[pos] = a;
        lookL[pos + ringSize] = a;
        lookR[pos] = b;
        lookR[pos + ringSize] = b;
        delayedL[i] = lookL[pos + ringSize - D];
        delayedR[i] = lookR[pos + ringSize - D];
        writePos = (pos + 1) & ringMask;
    }

    if (truePeakInForce)
    {
        // The ring is written twice, so the samples before the chunk lie in one stretch; the
        // chunk's own writes (at most 128) never reach them in a ring of 256 or more.
        std::copy_n (lookL + start + ringSize - history, history, drivenL);
        std::copy_n (lookR + start + ringSize - history, history, drivenR);
        truePeakReadings (0, drivenL + history, n, room, peakL);
        truePeakReadings (1, drivenR + history, n, room, peakR);
        topCount += n;
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            peakL[i] = std::fabs (drivenL[history + i]);
            peakR[i] = std::fabs (drivenR[history + i]);
        }
    }

    // Second pass: requests with knee and link, then both channels' gain computers over the
    // chunk, then the delayed samples x gain, safety clip and output level.
    double requestL[maxChunk], requestR[maxChunk];
    for (int i = 0; i < n; ++i)
    {
        double rL = requestFor (peakL[i], c, kLo, kHi);
        double rR = requestFor (peakR[i], c, kLo, kHi);
        if (rL != rR)
        {
            const double rMin = std::min (rL, rR);
            rL = rL + lambda * (rMin - rL);
            rR = rR + lambda * (rMin - rR);
        }
        requestL[i] = rL;
        requestR[i] = rR;
    }

    double gainL[maxChunk], gainR[maxChunk];
    gainsFor (requestL, requestR, n, gainL, gainR);
    sampleCount += n;

    double level = l0;
    for (int i = 0; i < n; ++i)
    {
        level += dl;
        const double gL = gainL[i];
        const double gR = gainR[i];

        double yL = gL * delayedL[i];
        double yR = gR * delayedR[i];

        if (yL > 1.0)
        {
            safety += yL > 1.000001 ? 1 : 0;
            yL = 1.0;
        }
        else if (yL < -1.0)
        {
            safety += yL < -1.000001 ? 1 : 0;
            yL = -1.0;
        }
        if (yR > 1.0)
        {
            safety += yR > 1.000001 ? 1 : 0;
            yR = 1.0;
        }
        else if (yR < -1.0)
        {
            safety += yR < -1.000001 ? 1 : 0;
            yR = -1.0;
        }

        leastGain = std::min (leastGain, std::min (gL, gR));

        left[i] = yL * level;
        right[i] = yR * level;
    }

    // End of chunk.
    if (punchPeak > -1e-20 && punchPeak < 1e-20)
        punchPeak = 0.0;
    if (punchEnvelope > -1e-20 && punchEnvelope < 1e-20)
        punchEnvelope = 0.0;

    const GainChannel& gcL = gainChannels[0];
    const GainChannel& gcR = gainChannels[1];
    const double stateSum = gcL.held + gcL.follower + gcL.sum1 + gcL.sum2
                            + gcR.held + gcR.follower + gcR.sum1 + gcR.sum2
                            + punchPeak + punchEnvelope
                            + inputTruePeak[0].olderPoint + inputTruePeak[0].lastPoint
                            + inputTruePeak[1].olderPoint + inputTruePeak[1].lastPoint
                            + clipLevelPrev;
    if (! (stateSum > -1e12 && stateSum < 1e12))
    {
        onReset();
        driveGlide = -1.0;
    }

    lowerToMin (minGainMeter, (float) leastGain);
    lowerToMin (clipMeter, (float) leastClip);
    qx::fx::raiseToMax (inputLevelMeter, (float) (largestLevel * ceiling));
    if (safety > 0)
        qx::fx::addSaturating (safetyCount, safety);
}

//==================================================================================================
void Engine::afterChunk (const float* left, const float* right, int n)
{
    if (resetMeterRequest.exchange (false))
        loudness.clearIntegrated();

    loudness.process (left, right, n);

    double chunkPeak = 0.0;
    for (int done = 0; done < n;)
    {
        const int m = std::min (n - done, (int) maxChunk);
        double inL[maxChunk], inR[maxChunk], readL[maxChunk], readR[maxChunk];
        for (int i = 0; i < m; ++i)
        {
            inL[i] = (double) left[done + i];
            inR[i] = (double) right[done + i];
        }
        outputTruePeak[0].measureBlock (inL, m, readL);
        outputTruePeak[1].measureBlock (inR, m, readR);

        for (int i = 0; i < m; ++i)
        {
            // Written so that a NaN reading is kept and caught below.
            if (! (readL[i] <= chunkPeak))
                chunkPeak = readL[i];
            if (! (readR[i] <= chunkPeak))
                chunkPeak = readR[i];
        }
        done += m;
    }

    if (! (chunkPeak >= 0.0 && chunkPeak < 1e9))
    {
        for (auto& m : outputTruePeak)
            m.reset();
        chunkPeak = 0.0;
    }

    qx::fx::raiseToMax (outputPeakMeter, (float) chunkPeak);
    shownLufsM.store ((float) loudness.momentary(), std::memory_order_relaxed);
    shownLufsS.store ((float) loudness.shortTerm(), std::memory_order_relaxed);
    shownLufsI.store ((float) loudness.integrated(), std::memory_order_relaxed);
}

void Engine::addReport (juce::DynamicObject& report)
{
    const double gr = positiveDb (minGainMeter.exchange (1.0f));
    const double clip = positiveDb (clipMeter.exchange (1.0f));
    const double inLvl = inputLevelMeter.exchange (0.0f);
    const double tpk = outputPeakMeter.exchange (0.0f);

    report.setProperty (juce::Identifier ("gr"), gr);
    report.setProperty (juce::Identifier ("clip"), clip);
    report.setProperty (juce::Identifier ("inLvl"), inLvl);
    report.setProperty (juce::Identifier ("tpk"), tpk);
    report.setProperty (juce::Identifier ("lufsM"), (double) shownLufsM.load (std::memory_order_relaxed));
    report.setProperty (juce::Identifier ("lufsS"), (double) shownLufsS.load (std::memory_order_relaxed));
    report.setProperty (juce::Identifier ("lufsI"), (double) shownLufsI.load (std::memory_order_relaxed));
    report.setProperty (juce::Identifier ("safety"), (int) safetyCount.load (std::memory_order_relaxed));
}

//==================================================================================================
void Engine::setOption (const juce::String& key, const juce::var& value)
{
    if (key == "match")
        matchOutput.exchange ((bool) value);
}

void Engine::onEngineMessage (const juce::var& message)
{
    const auto type = message.getProperty (juce::Identifier ("type"), juce::var()).toString();
    if (type == "resetMeter")
        resetMeterRequest.store (true);
}
} // namespace limit
