#pragma once

// An independent model of the whole limiter (the effect frame around it included), written apart
// from the engine, one sample at a time in double precision, for comparison with limit::Engine.
// It shares nothing with the engine but the filter tables (the Kaiser half-band kernels and the
// true-peak tables). Stereo only; no side-chain, no MIDI; of the messages only "match" and
// "resetMeter". Plain on purpose: every routine is a straight run of the limiter's steps in their
// order, with no block-wise or vector forms.

#include <cstdint>
#include <vector>

namespace limit::test
{
class ReferenceLimiter
{
public:
    /** What the engine's report carries, taken (and reset where the report resets) by takeReport. */
    struct Report
    {
        double inPk = 0, outPk = 0;
        int latency = 0;
        double gr = 0, clip = 0, inLvl = 0, tpk = 0;
        double lufsM = -200, lufsS = -200, lufsI = -200;
        int safety = 0;
    };

    ReferenceLimiter();

    void prepare (double sampleRate);

    /** The latency for these eleven values, stored as the reported latency. */
    int latencyFor (const float* values);

    /** One host block of n samples in place; exactLeft/exactRight (may be null) receive the
        output before it is rounded to 32-bit floats. */
    void process (float* left, float* right, int n, const float* values,
                  double* exactLeft = nullptr, double* exactRight = nullptr);

    Report takeReport();

    void setMatchOutput (bool on) { matchOutput = on; }
    void requestResetMeter() { resetMeterRequest = true; }
    int applied() const { return appliedLatency; }

private:
    //==============================================================================================
    // Frame
    static constexpr int dryRingSize = 131072;
    static constexpr int dryRingMask = dryRingSize - 1;
    static constexpr int maxLatency = 126976;

    double sampleRate = 48000.0;
    float p[11] {};                 // the block's parameter values
    bool primed = false, started = false;
    double mixGlide = 1, gainGlide = 1, bypassGlide = 0, gate = 1;
    int wait = 0, appliedLatency = 0, reportedLatency = 0, dryPos = 0;
    std::vector<float> dryRingL, dryRingR;
    double dryL[128] {}, dryR[128] {};
    float inPeak = 0, outPeak = 0;

    void runChunk (float* left, float* right, int m, double* exactLeft, double* exactRight);
    double gainTarget() const;
    double bypassTarget() const;

    //==============================================================================================
    // Limiter: settings in force, gain computer
    struct Style
    {
        double rel;
        int smooth;
        double knee;
        int pre;
        int linear;
    };
    static const Style styles[5];
    const Style& style() const;

    struct Wanted
    {
        int look;
        bool tp, pre;
        int total;
    };
    Wanted wanted() const;
    int computeLatency() const;

    int ringSize = 1024, ringMask = 1023, writePos = 0;
    std::vector<double> lookL, lookR;
    int lookInForce = 0;
    bool truePeakInForce = false, preClipInForce = false;
    int requestDelay = 0, holdWindow = 3, avgLength1 = 1, avgLength2 = 1;
    double avgScale1 = 1, avgScale2 = 1;
    bool autoRelease = false, vintageRelease = false;
    double releaseCoeff = 1, vintageFactor = 1, vintageFloorCoeff = 0, followerFallCoeff = 0, followerRiseCoeff = 0;
    double driveGlide = -1, levelGlide = -1;
    bool matchOutput = false;
    int64_t sampleCount = 0;

    struct Channel
    {
        std::vector<double> requests, queueValues, average1, average2;
        std::vector<int64_t> queueTimes;
        int64_t queueHead = 0, queueTail = 0;
        double held = 1, follower = 1, gain = 1, sum1 = 1, sum2 = 1;
        int pos1 = 0, pos2 = 0;
    };
    Channel channels[2];
    double gainFor (Channel& c, double request);

    void onPrepare();
    void onReset();
    void clearControl();
    void clearClip();
    void processChunk (double* left, double* right, int n);

    //==============================================================================================
    // True peak
    struct PeakMeter
    {
        double samples[512] {}, points2x[32] {}, points4x[32] {};
        double olderPoint = 0, lastPoint = 0;
        int samplePos = 0, pos2x = 0, pos4x = 0;
        void reset() { *this = PeakMeter(); }
        double measure (double x);
    };
    PeakMeter inputTruePeak[2], outputTruePeak[2];

    struct TopMax
    {
        std::vector<double> values;
        std::vector<int64_t> times;
        int64_t head = 0, tail = 0;
    };
    TopMax topMax[2];
    int topWindow = 185;
    int64_t topCount = 0;
    double inputReading (int channel, const double* ringTop, double room);

    //==============================================================================================
    // Pre-clip stage
    struct Oversampler
    {
        const double* k1 = nullptr; // 36 entries
        const double* k2 = nullptr; // 8 entries
        double inRing[128] {}, downRing2x[256] {}, upRing2x[64] {}, outRing4x[128] {};
        int basePos = 0, midPos = 0;
        void reset();
        template <typename Inner> double step (double x, Inner&& inner);
    };
    Oversampler oversamplers[3]; // left, right, right-channel probe

    struct Adaa
    {
        double lastInput = 0, lastIntegral = 0, slopes[8] {};
        int slopePos = 0;
        bool primed = false;
        template <typename F, typename AD> double step (F f, AD ad, double x);
        template <typename F, typename AD> double flat (F f, AD ad, double x);
    };
    Adaa softAdaa[2], hardAdaa[2];

    double preClipLeft[256] {}, preClipRight[256] {}, preClipLevel[256] {};
    int preClipPos = 0;
    double linkRight4x[4] {}, linkCut4x[4] {}, linkLeftDelay[4] {}, linkRightDelay[4] {}, linkLevelDelay[4] {};
    int linkPos = 0;
    double clipLevelPrev = 1;
    double punchPeak = 0, punchEnvelope = 0;
    int punchHold = 0;

    struct Punch
    {
        int hold;
        double decay, attack, release;
    };
    void preClipStep (int mode, double& a, double& b, double& clipMin, const Punch& k);
    double linkedClip (double v, int phase, double levelFrom, double levelTo);

    //==============================================================================================
    // Loudness and the limiter's meters
    double kShelf[5] { 1, 0, 0, 0, 0 }, kHighPass[5] { 1, 0, 0, 0, 0 };
    double kState[4][2] {};
    int blockLength = 1200, blockFill = 0, blockIndex = 0, gateStep = 0, warmBlocks = 0;
    double blockSum = 0, blockMeans[120] {};
    double histEnergy[800] {}, histCount[800] {}, binEnergy[800] {};
    double lufsM = -200, lufsS = -200, lufsI = -200;
    float minGainMeter = 1, clipMeter = 1, inputLevelMeter = 0, outputPeakMeter = 0;
    float shownM = -200, shownS = -200, shownI = -200;
    int safetyCount = 0;
    bool resetMeterRequest = false;

    void afterChunk (const float* left, const float* right, int n);
    void closeBlock();
};
} // namespace limit::test
