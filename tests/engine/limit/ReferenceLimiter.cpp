#include "ReferenceLimiter.h"

#include "limit/HalfBandOversampler.h"
#include "limit/TruePeakMeter.h"

#include <algorithm>
#include <cmath>

namespace limit::test
{
namespace
{
long rnd (double x) { return std::lround (x); } // to the nearest integer, halves away from zero

double clean (double x)
{
    if (std::isnan (x) || (x > -1e-20 && x < 1e-20))
        return 0.0;
    return std::min (64.0, std::max (-64.0, x));
}

double glide (double old, double target, double k)
{
    const double v = old + (target - old) * k;
    return std::fabs (target - v) < 1e-5 ? target : v;
}

const std::vector<double>& kernel71()
{
    static const std::vector<double> k = designHalfBandKaiser (71, 10.5);
    return k;
}

const std::vector<double>& kernel15()
{
    static const std::vector<double> k = designHalfBandKaiser (15, 13.0);
    return k;
}

// The clipper curves and their antiderivatives.
double softClip (double a) { return a <= 0.5 ? a : 0.5 + 0.9 * std::tanh ((a - 0.5) / 0.9); }

double softCut (double v)
{
    const double a = std::fabs (v);
    if (a <= 0.5)
        return 0.0;
    const double u = a - 0.5;
    const double d = 0.9 * std::tanh (u / 0.9) - u;
    return v < 0 ? -d : d;
}

double softCutAD (double v)
{
    const double a = std::fabs (v);
    if (a <= 0.5)
        return 0.0;
    const double u = a - 0.5;
    const double t = u / 0.9;
    return 0.81 * (t + std::log (1.0 + std::exp (-2.0 * t)) - 0.6931471805599453) - u * u / 2.0;
}

double hardCut (double v)
{
    const double a = std::fabs (v);
    if (a <= 1.0)
        return 0.0;
    const double d = 0.631 * a > 1.0 ? -0.369 * a : 1.0 - a;
    return v < 0 ? -d : d;
}

double hardCutAD (double v)
{
    const double a = std::fabs (v);
    if (a <= 1.0)
        return 0.0;
    if (a <= 1.5847860538827259)
        return -((a - 1.0) * (a - 1.0)) / 2.0;
    return -0.1709873644078652 - (a * a - 2.511546836581182) * 0.369 / 2.0;
}
} // namespace

const ReferenceLimiter::Style ReferenceLimiter::styles[5] = {
    { 1.0, 2, 0.0, 0, 0 }, // Transparent
    { 0.6, 1, 0.0, 2, 0 }, // Punch
    { 0.4, 1, 0.0, 1, 0 }, // Loud
    { 2.5, 2, 3.0, 0, 0 }, // Smooth
    { 1.5, 1, 1.5, 0, 1 }, // Vintage
};

ReferenceLimiter::ReferenceLimiter()
{
    for (auto& o : oversamplers)
    {
        o.k1 = kernel71().data();
        o.k2 = kernel15().data();
    }
}

//==================================================================================================
// Frame: preparation and latency

void ReferenceLimiter::prepare (double sr)
{
    sampleRate = sr;
    bypassGlide = 0;
    mixGlide = gainGlide = gate = 1;
    appliedLatency = 0;
    wait = 0;
    dryPos = 0;
    primed = started = false;
    dryRingL.assign (dryRingSize, 0.0f);
    dryRingR.assign (dryRingSize, 0.0f);
    std::fill (p, p + 11, 0.0f);
    onPrepare();
    onReset();
    reportedLatency = 0;
}

int ReferenceLimiter::latencyFor (const float* values)
{
    std::copy (values, values + 11, p);
    const int h = std::min (maxLatency, std::max (0, computeLatency()));
    std::fill (p, p + 11, 0.0f);
    reportedLatency = h;
    return h;
}

double ReferenceLimiter::gainTarget() const { return std::pow (10.0, (double) p[6] / 20.0); }
double ReferenceLimiter::bypassTarget() const { return p[10] > 0.5 ? 1.0 : 0.0; }

//==================================================================================================
// Frame: block and chunk

void ReferenceLimiter::process (float* left, float* right, int n, const float* values, double* exactLeft, double* exactRight)
{
    if (n == 0)
        return;

    std::copy (values, values + 11, p);

    if (! primed)
    {
        mixGlide = 1.0; // no mix parameter: always fully wet
        gainGlide = gainTarget();
        bypassGlide = bypassTarget();
        primed = true;
    }

    for (int offset = 0; offset < n; offset += 128)
    {
        const int m = std::min (128, n - offset);
        runChunk (left + offset, right + offset, m, exactLeft != nullptr ? exactLeft + offset : nullptr,
                  exactRight != nullptr ? exactRight + offset : nullptr);
    }
}

void ReferenceLimiter::runChunk (float* left, float* right, int m, double* exactLeft, double* exactRight)
{
    // 1-3. Clean input, input peak.
    double wl[128], wr[128];
    double chunkInPeak = 0, chunkOutPeak = 0;
    for (int i = 0; i < m; ++i)
    {
        wl[i] = clean (left[i]);
        wr[i] = clean (right[i]);
        chunkInPeak = std::max ({ chunkInPeak, std::fabs (wl[i]), std::fabs (wr[i]) });
    }

    // 4. Latency step. The fade-in may start once the new latency's worth of samples has gone
    // through since the switch, counted at this chunk's first sample; wait holds what is missing.
    const int h = std::min (maxLatency, std::max (0, computeLatency()));
    const double step = m / (0.01 * sampleRate);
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
            reportedLatency = h;
            wait = started ? h : 0;
            onReset();
            std::fill (dryRingL.begin(), dryRingL.end(), 0.0f);
            std::fill (dryRingR.begin(), dryRingR.end(), 0.0f);
            newGate = started ? 0.0 : 1.0;
        }
    }

    if (wait > 0)
        wait -= m;

    gate = newGate;
    started = true;

    // 5. Dry path through 32-bit rings.
    for (int i = 0; i < m; ++i)
    {
        dryRingL[(size_t) ((dryPos + i) & dryRingMask)] = (float) wl[i];
        dryRingR[(size_t) ((dryPos + i) & dryRingMask)] = (float) wr[i];
        dryL[i] = dryRingL[(size_t) ((dryPos + i - appliedLatency) & dryRingMask)];
        dryR[i] = dryRingR[(size_t) ((dryPos + i - appliedLatency) & dryRingMask)];
    }
    dryPos = (dryPos + m) & dryRingMask;

    // 6. The limiter.
    processChunk (wl, wr, m);

    // 7-9. Glides.
    const double k = 1 - std::exp (-m / (0.02 * sampleRate));
    const double m0 = mixGlide, g0 = gainGlide, b0 = bypassGlide;
    const double m1 = glide (m0, 1.0, k), g1 = glide (g0, gainTarget(), k), b1 = glide (b0, bypassTarget(), k);
    mixGlide = m1;
    gainGlide = g1;
    bypassGlide = b1;

    // 10. Output.
    bool failed = false;
    for (int i = 0; i < m; ++i)
    {
        const double t = (double) (i + 1) / m;
        const double byp = b0 + (b1 - b0) * t;
        const double wet = (m0 + (m1 - m0) * t) * (1 - byp);
        const double gain = g0 + (g1 - g0) * t;
        const double g = gain + (1 - gain) * byp;
        const double u = oldGate + (newGate - oldGate) * t;
        const double s = u * u * (3 - 2 * u);
        double outL = (dryL[i] + wet * (wl[i] - dryL[i])) * g * s;
        double outR = (dryR[i] + wet * (wr[i] - dryR[i])) * g * s;
        if (! (-1e9 < outL && outL < 1e9 && -1e9 < outR && outR < 1e9))
        {
            outL = outR = 0;
            failed = true;
        }
        left[i] = (float) outL;
        right[i] = (float) outR;
        if (exactLeft != nullptr)
            exactLeft[i] = outL;
        if (exactRight != nullptr)
            exactRight[i] = outR;
        chunkOutPeak = std::max ({ chunkOutPeak, std::fabs (outL), std::fabs (outR) });
    }

    // 11. After a failed chunk.
    if (failed)
    {
        onReset();
        std::fill (dryRingL.begin(), dryRingL.end(), 0.0f);
        std::fill (dryRingR.begin(), dryRingR.end(), 0.0f);
        if (! std::isfinite (mixGlide))
            mixGlide = 1;
        if (! std::isfinite (gainGlide))
            gainGlide = 1;
        if (! std::isfinite (bypassGlide))
            bypassGlide = 0;
    }

    // 12-13. Meters, then the loudness and output true peak of what was written.
    inPeak = std::max (inPeak, (float) chunkInPeak);
    outPeak = std::max (outPeak, (float) chunkOutPeak);
    afterChunk (left, right, m);
}

//==================================================================================================
// Limiter: wanted settings, set-up, reset

const ReferenceLimiter::Style& ReferenceLimiter::style() const
{
    const double r = std::nearbyint ((double) p[7]); // the default rounding mode: halves to even
    const int index = r >= 4 ? 4 : (r >= 0 ? (int) r : 0);
    return styles[index];
}

ReferenceLimiter::Wanted ReferenceLimiter::wanted() const
{
    Wanted w;
    w.look = (int) std::max (4L, rnd ((double) p[2] * sampleRate / 1000));
    w.tp = p[9] > 0.5;
    w.pre = style().pre != 0;
    w.total = w.look + (w.tp ? 98 : 0) + (w.pre ? 81 : 0);
    return w;
}

int ReferenceLimiter::computeLatency() const { return wanted().total; }

void ReferenceLimiter::onPrepare()
{
    const double sr = sampleRate;

    ringSize = 256;
    while (ringSize < 0.0125 * sr + 98 + 16)
        ringSize *= 2;
    ringMask = ringSize - 1;

    lookL.assign ((size_t) (2 * ringSize), 0.0);
    lookR.assign ((size_t) (2 * ringSize), 0.0);
    writePos = 0;

    for (auto& c : channels)
    {
        c.requests.assign ((size_t) ringSize, 1.0);
        c.queueValues.assign ((size_t) ringSize, 0.0);
        c.queueTimes.assign ((size_t) ringSize, 0);
        c.average1.assign ((size_t) ringSize, 1.0);
        c.average2.assign ((size_t) ringSize, 1.0);
    }

    sampleCount = 0;
    avgScale1 = avgScale2 = 1;
    avgLength1 = avgLength2 = 1;
    punchHold = 0;
    releaseCoeff = vintageFactor = 1;
    driveGlide = levelGlide = -1;
    lookInForce = 0;
    requestDelay = 0;
    truePeakInForce = preClipInForce = autoRelease = vintageRelease = false;
    holdWindow = 3;
    followerRiseCoeff = followerFallCoeff = vintageFloorCoeff = 0;
    punchEnvelope = punchPeak = 0;

    inputTruePeak[0].reset();
    inputTruePeak[1].reset();

    topWindow = (int) (65 + rnd (0.0025 * sr));

    for (auto& t : topMax)
    {
        t.values.assign ((size_t) ringSize, 0.0);
        t.times.assign ((size_t) ringSize, 0);
        t.head = t.tail = 0;
    }
    topCount = 0;

    // K-weighting: shelf, then high-pass.
    {
        const double K = std::tan (5284.078578647628 / sr);
        const double Q = 0.7071752369554196;
        const double Vh = std::pow (10.0, 0.19999219269866736);
        const double Vb = std::pow (Vh, 0.4996667741545416);
        const double a0 = 1 + K / Q + K * K;
        kShelf[0] = (Vh + Vb * K / Q + K * K) / a0;
        kShelf[1] = 2 * (K * K - Vh) / a0;
        kShelf[2] = (Vh - Vb * K / Q + K * K) / a0;
        kShelf[3] = 2 * (K * K - 1) / a0;
        kShelf[4] = (1 - K / Q + K * K) / a0;
    }
    {
        const double K = std::tan (119.8061151453059 / sr);
        const double Q = 0.5003270373238773;
        const double a0 = 1 + K / Q + K * K;
        kHighPass[0] = 1;
        kHighPass[1] = -2;
        kHighPass[2] = 1;
        kHighPass[3] = 2 * (K * K - 1) / a0;
        kHighPass[4] = (1 - K / Q + K * K) / a0;
    }
    for (auto& z : kState)
        z[0] = z[1] = 0;

    outputTruePeak[0].reset();
    outputTruePeak[1].reset();

    blockLength = (int) std::max (1L, rnd (0.025 * sr));
    blockSum = 0;
    blockFill = 0;
    std::fill (blockMeans, blockMeans + 120, 0.0);
    blockIndex = gateStep = 0;
    warmBlocks = 0;
    std::fill (histEnergy, histEnergy + 800, 0.0);
    std::fill (histCount, histCount + 800, 0.0);
    for (int i = 0; i < 800; ++i)
        binEnergy[i] = std::pow (10.0, (((i + 0.5) / 10 - 70 + 0.691) / 10));

    lufsI = lufsS = lufsM = -200;

    clearControl();
    clearClip();
}

void ReferenceLimiter::onReset()
{
    std::fill (lookL.begin(), lookL.end(), 0.0);
    std::fill (lookR.begin(), lookR.end(), 0.0);
    writePos = 0;

    inputTruePeak[0].reset();
    inputTruePeak[1].reset();

    for (auto& t : topMax)
        t.head = t.tail = 0;
    topCount = 0;

    punchEnvelope = punchPeak = 0;
    punchHold = 0;

    clearClip();

    const Wanted w = wanted();
    const int W = appliedLatency;
    if (w.total == W)
    {
        truePeakInForce = w.tp;
        preClipInForce = w.pre;
        lookInForce = w.look;
    }
    else
    {
        if (preClipInForce && W - 81 < 4)
            preClipInForce = false;
        if (truePeakInForce && W - (preClipInForce ? 81 : 0) - 98 < 4)
            truePeakInForce = false;
        lookInForce = W - (preClipInForce ? 81 : 0) - (truePeakInForce ? 98 : 0);
    }

    clearControl();
}

void ReferenceLimiter::clearControl()
{
    for (auto& c : channels)
    {
        std::fill (c.requests.begin(), c.requests.end(), 1.0);
        c.queueTail = c.queueHead = 0;
        c.gain = c.follower = c.held = 1;
        std::fill (c.average1.begin(), c.average1.end(), 1.0);
        c.pos1 = 0;
        c.sum1 = avgLength1;
        std::fill (c.average2.begin(), c.average2.end(), 1.0);
        c.pos2 = 0;
        c.sum2 = avgLength2;
    }
    sampleCount = 0;
}

void ReferenceLimiter::clearClip()
{
    for (auto& o : oversamplers)
        o.reset();
    for (auto* a : { &softAdaa[0], &softAdaa[1], &hardAdaa[0], &hardAdaa[1] })
        *a = Adaa();
    std::fill (preClipLeft, preClipLeft + 256, 0.0);
    std::fill (preClipRight, preClipRight + 256, 0.0);
    std::fill (preClipLevel, preClipLevel + 256, 1.0);
    preClipPos = 0;
    linkPos = 0;
    for (int i = 0; i < 4; ++i)
    {
        linkRight4x[i] = linkCut4x[i] = linkLeftDelay[i] = linkRightDelay[i] = 0;
        linkLevelDelay[i] = 1;
    }
    clipLevelPrev = 1;
}

//==================================================================================================
// Limiter: one chunk

void ReferenceLimiter::processChunk (double* left, double* right, int n)
{
    const double sr = sampleRate;

    // Set-up 1-2.
    const Style& R = style();
    (void) truePeakTables(); // the first call anywhere builds them

    // 3-4. Take-up of look-ahead, true peak and pre-clip delay when they fit the applied latency.
    const Wanted w = wanted();
    if ((w.look != lookInForce || w.tp != truePeakInForce || w.pre != preClipInForce) && w.total == appliedLatency)
    {
        lookInForce = w.look;
        truePeakInForce = w.tp;
        preClipInForce = w.pre;
        clearControl();
        clearClip();
    }

    // 5-7. Delay, attack ramp, split.
    const int L = lookInForce;
    const int D = L + (truePeakInForce ? 98 : 0);
    const float P = (float) (L - 2) * p[3];
    int S = (int) rnd ((double) P / 100 + 2);
    S = std::min (S, L);
    S = std::max (S, 1);
    int S1 = S, S2 = 1;
    if (R.smooth == 2 && S > 3)
    {
        S1 = (S + 2) / 2;
        S2 = S - S1 + 1;
    }

    // 8. A new ramp continues from each channel's last gain.
    if (S1 != avgLength1 || S2 != avgLength2)
    {
        for (auto& c : channels)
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

    // 9-10. Request delay, hold window, true-peak room.
    requestDelay = L > S ? L - S : 0;
    double room = 1;
    if (truePeakInForce)
    {
        holdWindow = (int) (S + 2 + rnd (0.0015 * sr));
        room = std::pow (10.0, (0.05 + 0.35 / S) / 20);
    }
    else
    {
        holdWindow = S + 2;
    }

    // 11-12. Release.
    const double T = (double) p[4] / 1000 * R.rel;
    autoRelease = p[8] > 0.5;
    const double Tp = autoRelease ? std::max (0.2 * T, 0.0005) : T;
    vintageRelease = R.linear != 0;
    releaseCoeff = 1 - std::exp (-1 / (sr * Tp));
    vintageFactor = std::pow (10.0, 6 / (sr * Tp) / 20);
    vintageFloorCoeff = 1 - std::exp (-1 / (sr * Tp * 4));
    const double F = std::min (std::max (0.4 * T, 0.01), 0.1);
    followerFallCoeff = 1 - std::exp (-1 / (F * sr));
    const double G = std::min (std::max (8 * T, 0.4), 8.0);
    followerRiseCoeff = 1 - std::exp (-1 / (G * sr));

    // 13. Drive and output level glides.
    const double k = 1 - std::exp (-n / (sr * 0.02));
    const double drive = std::pow (10.0, (double) p[0] / 20);
    const double ceiling = std::pow (10.0, (double) p[1] / 20);
    const double dT = drive / ceiling;
    const double lT = matchOutput ? ceiling / drive : ceiling;
    double d0;
    if (driveGlide < 0)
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

    // 14-17. Pre-clip mode, knee, link, Punch constants.
    const int mode = ! preClipInForce ? 0 : (R.pre != 0 ? R.pre : 3);
    const double c = R.knee;
    const double kLo = c > 0 ? std::pow (10.0, -c / 20) : 1.0;
    const double kHi = 1 / kLo;
    const double lambda = (double) p[5] / 100;
    Punch punch;
    punch.hold = (int) rnd (0.01 * sr);
    punch.decay = 1 - std::exp (-1 / (sr * 0.03));
    punch.attack = 1 - std::exp (-1 / (sr * 0.002));
    punch.release = 1 - std::exp (-1 / (sr * 0.06));

    // 18. Chunk meters.
    double leastGain = 1, leastClip = 1, largestDriven = 0;
    int safety = 0;

    double level = l0, drv = d0;
    for (int i = 0; i < n; ++i)
    {
        level = level + dl;
        drv = drv + dd;

        double a = left[i] * drv;
        double b = right[i] * drv;
        largestDriven = std::max ({ largestDriven, std::fabs (a), std::fabs (b) });

        if (mode != 0)
            preClipStep (mode, a, b, leastClip, punch);

        lookL[(size_t) writePos] = lookL[(size_t) (writePos + ringSize)] = a;
        lookR[(size_t) writePos] = lookR[(size_t) (writePos + ringSize)] = b;
        const int top = writePos + ringSize;

        double pL, pR;
        if (truePeakInForce)
        {
            pL = inputReading (0, lookL.data() + top, room);
            pR = inputReading (1, lookR.data() + top, room);
            topCount += 1;
        }
        else
        {
            pL = std::fabs (a);
            pR = std::fabs (b);
        }

        auto request = [&] (double peak)
        {
            if (peak <= kLo)
                return 1.0;
            if (peak >= kHi)
                return 1 / peak;
            const double x = 20 * std::log10 (peak) + c;
            return std::pow (10.0, -(x * x) / (4 * c) / 20);
        };
        double rL = request (pL);
        double rR = request (pR);

        if (rL != rR)
        {
            const double rMin = std::min (rL, rR);
            rL = rL + lambda * (rMin - rL);
            rR = rR + lambda * (rMin - rR);
        }

        const double gL = gainFor (channels[0], rL);
        const double gR = gainFor (channels[1], rR);
        sampleCount += 1;

        double yL = gL * lookL[(size_t) (top - D)];
        double yR = gR * lookR[(size_t) (top - D)];

        for (double* y : { &yL, &yR })
        {
            if (*y > 1)
            {
                if (*y > 1.000001)
                    ++safety;
                *y = 1;
            }
            else if (*y < -1)
            {
                if (*y < -1.000001)
                    ++safety;
                *y = -1;
            }
        }

        leastGain = std::min ({ leastGain, gL, gR });
        left[i] = yL * level;
        right[i] = yR * level;
        writePos = (writePos + 1) & ringMask;
    }

    // End of chunk 1: flush.
    if (punchPeak > -1e-20 && punchPeak < 1e-20)
        punchPeak = 0;
    if (punchEnvelope > -1e-20 && punchEnvelope < 1e-20)
        punchEnvelope = 0;

    // 2. Run-away guard.
    double sum = 0;
    for (auto& ch : channels)
        sum += ch.held + ch.follower + ch.sum1 + ch.sum2;
    sum += punchPeak + punchEnvelope;
    for (auto& m : inputTruePeak)
        sum += m.olderPoint + m.lastPoint;
    sum += clipLevelPrev;
    if (! (sum > -1e12 && sum < 1e12))
    {
        onReset();
        driveGlide = -1;
    }

    // 3. Meters.
    minGainMeter = std::min (minGainMeter, (float) leastGain);
    clipMeter = std::min (clipMeter, (float) leastClip);
    inputLevelMeter = std::max (inputLevelMeter, (float) (largestDriven * ceiling));
    safetyCount += safety;
}

//==================================================================================================
// Gain computer

double ReferenceLimiter::gainFor (Channel& c, double request)
{
    const int64_t t = sampleCount;
    const int64_t M = ringMask;

    // 1-2. Store, read the delayed request.
    c.requests[(size_t) (t & M)] = request;
    const double d = c.requests[(size_t) ((t - requestDelay) & M)];

    // 3. Push onto the sliding minimum (equal older values are dropped).
    while (c.queueTail > c.queueHead && c.queueValues[(size_t) ((c.queueTail - 1) & M)] >= d)
        c.queueTail -= 1;
    c.queueValues[(size_t) (c.queueTail & M)] = d;
    c.queueTimes[(size_t) (c.queueTail & M)] = t;
    c.queueTail += 1;

    // 4-5. Expire, read the minimum.
    while (c.queueTimes[(size_t) (c.queueHead & M)] <= t - holdWindow)
        c.queueHead += 1;
    const double m = c.queueValues[(size_t) (c.queueHead & M)];

    // 6. Follower.
    if (autoRelease)
    {
        if (c.follower > m)
        {
            c.follower += (m - c.follower) * followerFallCoeff;
        }
        else
        {
            c.follower += (1 - c.follower) * followerRiseCoeff;
            if (c.follower > 0.999999999)
                c.follower = 1;
        }
    }
    else
    {
        c.follower = 1;
    }

    // 7. Release.
    double e = c.held;
    if (e >= m)
    {
        e = m;
    }
    else if (c.follower > e)
    {
        if (vintageRelease)
        {
            const double floor = e + (c.follower - e) * vintageFloorCoeff;
            const double steady = e * vintageFactor;
            e = std::min (c.follower, std::max (floor, steady));
        }
        else
        {
            e = e + (c.follower - e) * releaseCoeff;
            if (c.follower - e < 1e-9)
                e = c.follower;
        }
        e = std::min (e, m);
    }
    c.held = e;

    // 8. First moving average.
    {
        const double x = c.average1[(size_t) c.pos1];
        c.average1[(size_t) c.pos1] = e;
        c.pos1 += 1;
        if (c.pos1 < avgLength1)
        {
            c.sum1 = (c.sum1 + e) - x;
        }
        else
        {
            c.sum1 = 0;
            for (int i = 0; i < avgLength1; ++i)
                c.sum1 += c.average1[(size_t) i];
            c.pos1 = 0;
        }
    }
    double g = c.sum1 * avgScale1;

    // 9. Second moving average.
    if (avgLength2 > 1)
    {
        const double x = c.average2[(size_t) c.pos2];
        c.average2[(size_t) c.pos2] = g;
        c.pos2 += 1;
        if (c.pos2 < avgLength2)
        {
            c.sum2 = (c.sum2 + g) - x;
        }
        else
        {
            c.sum2 = 0;
            for (int i = 0; i < avgLength2; ++i)
                c.sum2 += c.average2[(size_t) i];
            c.pos2 = 0;
        }
        g = c.sum2 * avgScale2;
    }

    // 10.
    g = std::min (1.0, g);
    c.gain = g;
    return g;
}

//==================================================================================================
// True peak

double ReferenceLimiter::PeakMeter::measure (double x)
{
    const TruePeakTables& T = truePeakTables();

    samples[samplePos] = x;
    samples[samplePos + 256] = x;
    const int top = samplePos + 256;

    double e0 = 0;
    for (int k = 0; k < 128; ++k)
        e0 += T.stage1[k] * samples[top - k];
    const double e1 = samples[top - 63];
    samplePos = (samplePos + 1) & 255;

    double m = 0;
    for (double pt : { e0, e1 })
    {
        points2x[pos2x & 31] = pt;
        double s2 = 0;
        for (int k = 0; k < 8; ++k)
            s2 += T.stage2[k] * points2x[(pos2x - k) & 31];
        const double f1 = points2x[(pos2x - 3) & 31];
        pos2x += 1;

        for (double q : { s2, f1 })
        {
            points4x[pos4x & 31] = q;
            double s3 = 0;
            for (int k = 0; k < 6; ++k)
                s3 += T.stage3[k] * points4x[(pos4x - k) & 31];
            const double g1 = points4x[(pos4x - 2) & 31];
            pos4x += 1;

            for (double v : { s3, g1 })
            {
                const double cur = std::fabs (v);
                double crest = lastPoint;
                if (lastPoint >= olderPoint && lastPoint >= cur)
                {
                    const double d = olderPoint - 2 * lastPoint + cur;
                    if (d < -1e-300)
                        crest = lastPoint - (olderPoint - cur) * (olderPoint - cur) / (8 * d);
                }
                m = std::max (m, crest);
                olderPoint = lastPoint;
                lastPoint = cur;
            }
        }
    }

    pos2x &= 0xFFFF;
    pos4x &= 0xFFFF;
    return std::max (lastPoint, m);
}

/** The true-peak reading of the limiter input: s points at the newest sample of the channel's
    look-ahead ring, the 64 before it lie behind it. */
double ReferenceLimiter::inputReading (int channel, const double* s, double room)
{
    const TruePeakTables& T = truePeakTables();

    // 1. The top band.
    double hi = 0;
    for (int k = 0; k <= 64; ++k)
        hi += T.topBand[k] * s[-k];

    // 2. The rest, measured.
    const double measured = inputTruePeak[channel].measure (s[-32] - hi);

    // 3. The top band's tallest magnitude in the last topWindow samples.
    TopMax& q = topMax[channel];
    const int64_t M = ringMask;
    const double a = std::fabs (hi);
    while (q.tail > q.head && q.values[(size_t) ((q.tail - 1) & M)] <= a)
        q.tail -= 1;
    q.values[(size_t) (q.tail & M)] = a;
    q.times[(size_t) (q.tail & M)] = topCount;
    q.tail += 1;
    while (q.times[(size_t) (q.head & M)] <= topCount - topWindow)
        q.head += 1;
    const double tally = q.values[(size_t) (q.head & M)];

    // 4.
    return (measured + 1.5 * tally) * room;
}

//==================================================================================================
// Pre-clip stage

void ReferenceLimiter::Oversampler::reset()
{
    std::fill (inRing, inRing + 128, 0.0);
    std::fill (downRing2x, downRing2x + 256, 0.0);
    std::fill (upRing2x, upRing2x + 64, 0.0);
    std::fill (outRing4x, outRing4x + 128, 0.0);
    basePos = midPos = 0;
}

template <typename Inner>
double ReferenceLimiter::Oversampler::step (double x, Inner&& inner)
{
    const int pp = basePos;
    int j = midPos;

    inRing[pp & 127] = x;

    double o = 0;
    for (int t = 0; t <= 35; ++t)
        o += k1[t] * (inRing[(pp - 36 - t) & 127] + inRing[(pp - 35 + t) & 127]);
    const double u0 = inRing[(pp - 36) & 127];
    const double u1 = 2 * o;

    for (int h = 0; h < 2; ++h)
    {
        upRing2x[j & 63] = h == 0 ? u0 : u1;
        double o2 = 0;
        for (int t = 0; t <= 7; ++t)
            o2 += k2[t] * (upRing2x[(j - 8 - t) & 63] + upRing2x[(j - 7 + t) & 63]);
        outRing4x[(2 * j) & 127] = inner (upRing2x[(j - 8) & 63], 2 * h);
        outRing4x[(2 * j + 1) & 127] = inner (2 * o2, 2 * h + 1);

        const int c2 = 2 * (j - 8);
        double y2 = 0.5 * outRing4x[c2 & 127];
        for (int t = 0; t <= 7; ++t)
            y2 += k2[t] * (outRing4x[(c2 - 2 * t - 1) & 127] + outRing4x[(c2 + 2 * t + 1) & 127]);
        downRing2x[(2 * pp + h) & 255] = y2;
        j = j + 1;
    }

    const int c = 2 * (pp - 36);
    double y = 0.5 * downRing2x[c & 255];
    for (int t = 0; t <= 35; ++t)
        y += k1[t] * (downRing2x[(c - 2 * t - 1) & 255] + downRing2x[(c + 2 * t + 1) & 255]);

    basePos = (pp + 1) & 65535;
    midPos = j & 65535;
    return y;
}

template <typename F, typename AD>
double ReferenceLimiter::Adaa::step (F f, AD ad, double x)
{
    if (! primed)
    {
        lastIntegral = ad (lastInput);
        primed = true;
    }
    const double d = x - lastInput;
    const double Fx = ad (x);
    const double y = (d > 1e-5 || d < -1e-5) ? (Fx - lastIntegral) / d : f ((lastInput + x) / 2);
    lastInput = x;
    lastIntegral = Fx;
    return y;
}

template <typename F, typename AD>
double ReferenceLimiter::Adaa::flat (F f, AD ad, double x)
{
    const int i = slopePos;
    auto s = [this, i] (int back) { return slopes[(i - back) & 7]; };
    slopes[i] = step (f, ad, x);
    const double y = 1.0000022593760896
                     * (0.7368669226425726 * (s (4) + s (3)) - 0.30801216332569653 * (s (5) + s (2))
                        + 0.08130957840902053 * (s (6) + s (1)) - 0.010165467411389073 * (s (7) + s (0)));
    slopePos = (i + 1) & 7;
    return y;
}

void ReferenceLimiter::preClipStep (int mode, double& a, double& b, double& clipMin, const Punch& k)
{
    const int q = (preClipPos - 81) & 255;
    preClipLeft[preClipPos] = a;
    preClipRight[preClipPos] = b;

    if (mode == 1)
    {
        for (double x : { std::fabs (a), std::fabs (b) })
            if (x > 0.5 && softClip (x) < clipMin * x)
                clipMin = softClip (x) / x;

        const double outL = oversamplers[0].step (a, [this] (double v, int) { return softAdaa[0].flat (softCut, softCutAD, v); });
        const double outR = oversamplers[1].step (b, [this] (double v, int) { return softAdaa[1].flat (softCut, softCutAD, v); });
        a = preClipLeft[q] + outL;
        b = preClipRight[q] + outR;
    }
    else if (mode == 2)
    {
        const double am = std::max (std::fabs (a), std::fabs (b));

        if (am >= punchPeak)
        {
            punchPeak = am;
            punchHold = k.hold;
        }
        else if (punchHold > 0)
        {
            punchHold -= 1;
        }
        else
        {
            punchPeak = punchPeak - punchPeak * k.decay;
        }

        punchEnvelope += (punchPeak - punchEnvelope) * (punchPeak > punchEnvelope ? k.attack : k.release);
        const double level = std::max (punchEnvelope, 1.0);

        if (am > level)
        {
            const double lim = std::max (am * 0.631, level);
            clipMin = std::min (clipMin, lim / am);
        }

        preClipLevel[preClipPos] = level;
        const double levelFrom = clipLevelPrev;
        const double levelTo = preClipLevel[(preClipPos - 40) & 255];
        clipLevelPrev = levelTo;

        oversamplers[2].step (b, [this] (double v, int phase) { linkRight4x[phase] = v; return 0.0; });
        const double outL = oversamplers[0].step (a, [&] (double v, int phase) { return linkedClip (v, phase, levelFrom, levelTo); });
        const double outR = oversamplers[1].step (b, [this] (double, int phase) { return linkCut4x[phase]; });
        a = preClipLeft[q] + outL;
        b = preClipRight[q] + outR;
    }
    else
    {
        a = preClipLeft[q];
        b = preClipRight[q];
    }

    preClipPos = (preClipPos + 1) & 255;
}

double ReferenceLimiter::linkedClip (double v, int phase, double levelFrom, double levelTo)
{
    const double T = levelFrom + (levelTo - levelFrom) * (phase + 1) / 4;
    const double nl = v / T;
    const double nr = linkRight4x[phase] / T;
    const double ol = hardAdaa[0].flat (hardCut, hardCutAD, nl);
    const double orr = hardAdaa[1].flat (hardCut, hardCutAD, nr);

    const double l4 = linkLeftDelay[linkPos], r4 = linkRightDelay[linkPos], T4 = linkLevelDelay[linkPos];
    linkLeftDelay[linkPos] = nl;
    linkRightDelay[linkPos] = nr;
    linkLevelDelay[linkPos] = T;
    linkPos = (linkPos + 1) & 3;

    double dl = ol, dr = orr;
    if (std::fabs (l4) > std::fabs (r4))
    {
        double ratio = std::fabs (l4) > 1e-12 ? ol / l4 : 0.0;
        ratio = std::min (0.0, std::max (-0.369, ratio));
        dr = r4 * ratio;
    }
    else if (std::fabs (r4) > std::fabs (l4))
    {
        double ratio = std::fabs (r4) > 1e-12 ? orr / r4 : 0.0;
        ratio = std::min (0.0, std::max (-0.369, ratio));
        dl = l4 * ratio;
    }

    linkCut4x[phase] = dr * T4;
    return dl * T4;
}

//==================================================================================================
// Loudness, output true peak, report

void ReferenceLimiter::afterChunk (const float* left, const float* right, int n)
{
    auto biquad = [] (const double* k, double* z, double x)
    {
        const double out = k[0] * x + z[0];
        z[0] = k[1] * x - k[3] * out + z[1];
        z[1] = k[2] * x - k[4] * out;
        return out;
    };

    if (resetMeterRequest)
    {
        resetMeterRequest = false;
        std::fill (histEnergy, histEnergy + 800, 0.0);
        std::fill (histCount, histCount + 800, 0.0);
        lufsI = -200;
        gateStep = 0;
        warmBlocks = 0;
    }

    double chunkPeak = 0;
    for (int i = 0; i < n; ++i)
    {
        const double l = left[i], r = right[i];
        const double yl = biquad (kHighPass, kState[1], biquad (kShelf, kState[0], l));
        blockSum += yl * yl;
        const double yr = biquad (kHighPass, kState[3], biquad (kShelf, kState[2], r));
        blockSum += yr * yr;

        chunkPeak = std::max ({ chunkPeak, outputTruePeak[0].measure (l), outputTruePeak[1].measure (r) });

        blockFill += 1;
        if (blockFill >= blockLength)
        {
            closeBlock();
            blockSum = 0;
            blockFill = 0;
        }
    }

    for (auto& z : kState)
        for (double& v : z)
            if (! std::isfinite (v) || std::fabs (v) < 1e-20)
                v = 0;
    if (! (blockSum >= 0 && blockSum < 1e30))
    {
        blockSum = 0;
        for (auto& z : kState)
            z[0] = z[1] = 0;
    }
    if (! (chunkPeak >= 0 && chunkPeak < 1e9))
    {
        outputTruePeak[0].reset();
        outputTruePeak[1].reset();
        chunkPeak = 0;
    }

    outputPeakMeter = std::max (outputPeakMeter, (float) chunkPeak);
    shownM = (float) lufsM;
    shownS = (float) lufsS;
    shownI = (float) lufsI;
}

void ReferenceLimiter::closeBlock()
{
    // 1.
    const double mean = blockSum / blockFill;
    blockMeans[blockIndex] = mean;
    blockIndex = (blockIndex + 1) % 120;

    // 2-3. Momentary (16 newest blocks) and short-term (all 120).
    double m16 = 0;
    for (int j = 0; j < 16; ++j)
        m16 += blockMeans[(blockIndex - 1 - j + 120) % 120];
    const double M = m16 * 0.0625;
    double s120 = 0;
    for (int j = 0; j < 120; ++j)
        s120 += blockMeans[j];
    const double S = s120 / 120;
    lufsM = M > 1e-20 ? 10 * std::log10 (M) - 0.691 : -200;
    lufsS = S > 1e-20 ? 10 * std::log10 (S) - 0.691 : -200;

    // 4. Warm-up.
    if (warmBlocks < 16)
    {
        warmBlocks += 1;
        if (warmBlocks < 16)
            return;
        gateStep = 3;
    }

    // 5. Every 4th block.
    gateStep += 1;
    if (gateStep < 4)
        return;
    gateStep = 0;

    // 6. Absolute gate.
    if (std::isfinite (lufsM) && lufsM >= -70)
    {
        const int bin = (int) std::min (std::floor ((lufsM + 70) * 10), 799.0);
        histCount[bin] += 1;
        histEnergy[bin] += M;
    }

    // 7. Integrated, with the relative gate per bin.
    double C = 0, sumEnergy = 0;
    for (int b = 0; b < 800; ++b)
    {
        C += histCount[b];
        sumEnergy += histEnergy[b];
    }
    if (C == 0)
    {
        lufsI = -200;
        return;
    }
    const double gateLevel = sumEnergy / C * 0.1;
    double E = 0, N = 0;
    for (int b = 0; b < 800; ++b)
    {
        if (histCount[b] > 0 && binEnergy[b] >= gateLevel)
        {
            E += histEnergy[b];
            N += histCount[b];
        }
    }
    lufsI = (N > 0 && E > 1e-20) ? 10 * std::log10 (E / N) - 0.691 : -200;
}

ReferenceLimiter::Report ReferenceLimiter::takeReport()
{
    Report r;
    r.inPk = inPeak;
    r.outPk = outPeak;
    inPeak = outPeak = 0;
    r.latency = reportedLatency;
    r.gr = -20 * std::log10 (std::max ((double) minGainMeter, 1e-6));
    r.clip = -20 * std::log10 (std::max ((double) clipMeter, 1e-6));
    minGainMeter = clipMeter = 1;
    r.inLvl = inputLevelMeter;
    r.tpk = outputPeakMeter;
    inputLevelMeter = outputPeakMeter = 0;
    r.lufsM = shownM;
    r.lufsS = shownS;
    r.lufsI = shownI;
    r.safety = safetyCount;
    return r;
}
} // namespace limit::test
