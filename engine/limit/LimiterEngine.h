#pragma once

#include "qx/fx/Processor.h"
#include "limit/AdaaState.h"
#include "limit/GainChannel.h"
#include "limit/GainComputer.h"
#include "limit/HalfBandOversampler.h"
#include "limit/LimiterParams.h"
#include "limit/LoudnessMeter.h"
#include "limit/SlidingMax.h"
#include "limit/TruePeakMeter.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace limit
{
/** The stereo look-ahead peak limiter on the effect frame.

    Eleven parameters (makeLimiterParams), five styles (styleTable). Per sample: drive (gain /
    ceiling, so 1 is the ceiling) -> optional pre-clip stage (81 samples) -> look-ahead ring ->
    peak (the sample, or its true-peak reading, 98 samples) -> gain request with knee -> stereo
    link -> gain computer -> delayed sample x gain -> safety clip -> output level (the ceiling).
    Afterwards the output's loudness (BS.1770-4) and true peak are measured for the report.

    The limiter's own delay (look-ahead in force + 98 with true peak + 81 with the pre-clip stage)
    always equals the frame's applied latency: new settings go into force only when their total
    equals it.

    Threads: the hooks processChunk, afterChunk, onReset and computeLatency run on the audio thread
    (onPrepare, onReset and computeLatency also on the preparing thread); setOption,
    onEngineMessage and addReport on the message thread. What crosses is atomic; no lock. */
class Engine : public qx::fx::Processor
{
public:
    /** Frame with 11 parameters, no mix, output gain at 6, bypass at 10. Allocates no ring. */
    Engine();
    ~Engine() override;

    static constexpr int preClipRingSize = 256;  ///< entries of the pre-clip rings
    static constexpr int truePeakDelay = 98;     ///< samples: top-band filter 32 + meter 65 + 1
    static constexpr int preClipDelay = 81;      ///< samples: oversampler 80 + correction 1
    static constexpr int minLook = 4;            ///< the shortest look-ahead, samples

    /** The per-chunk constants of the transient clipper's peak follower. */
    struct PunchConstants
    {
        int32_t holdSamples = 0;       ///< lround(0.01 sr)
        double peakDecay = 0.0;        ///< 1 - exp(-1 / (0.03 sr))
        double envelopeAttack = 0.0;   ///< 1 - exp(-1 / (0.002 sr))
        double envelopeRelease = 0.0;  ///< 1 - exp(-1 / (0.06 sr))
    };

protected:
    //==============================================================================================
    // Frame hooks

    void onPrepare() override;
    void onReset() override;
    int computeLatency() override;
    void processChunk (double* left, double* right, int n) override;
    void addReport (juce::DynamicObject& report) override;
    void afterChunk (const float* left, const float* right, int n) override;
    void setOption (const juce::String& key, const juce::var& value) override;
    void onEngineMessage (const juce::var& message) override;

private:
    friend struct EngineTestAccess;

    /** The settings the current parameters want (look-ahead in samples, true peak, pre-clip) and
        the latency they add up to. */
    struct Wanted
    {
        int32_t look;
        bool truePeak;
        bool preClip;
        int32_t total;
    };
    Wanted wantedSettings() const noexcept;

    /** The gain side starts again from no reduction. Audio or preparing thread; no allocation. */
    void clearControl() noexcept;

    /** The pre-clip stage starts again from silence. Audio or preparing thread; no allocation. */
    void clearClip() noexcept;

    /** The gain request (0, 1] for a peak (units of the ceiling) with a knee of knee dB either
        side of the ceiling (0 = hard): 1 up to kLo = 10^(-knee / 20), 1 / peak from kHi = 1 / kLo,
        and between them 10^(-(x^2) / (4 knee) / 20) with x = 20 log10 (peak) + knee. */
    static double requestFor (double peak, double knee, double kLo, double kHi) noexcept
    {
        if (peak <= kLo)
            return 1.0;
        if (peak >= kHi)
            return 1.0 / peak;
        return kneeRequest (peak, knee);
    }

    /** requestFor inside the knee: 10^(-(x^2) / (4 knee) / 20), x = 20 log10 (peak) + knee. */
    static double kneeRequest (double peak, double knee) noexcept;

    /** The gain computer's settings as the members now hold them. */
    GainSettings gainSettings() const noexcept;

    /** One channel's gain computer (GainComputer): takes the request (0, 1] for the sample entering the
        look-ahead and returns the gain (<= 1) for the sample leaving it. Left, then right, then
        sampleCount += 1. */
    double gainFor (GainChannel& channel, double request) noexcept;

    /** gainFor for n samples in a row of both channels: gainsL[i] and gainsR[i] are the gains for
        requestsL[i] and requestsR[i] at the clock sampleCount + i. Leaves sampleCount as it is
        (the caller advances it by n). The channels do not depend on each other; running them in
        the same loop lets their work overlap. */
    void gainsFor (const double* requestsL, const double* requestsR, int n, double* gainsL, double* gainsR) noexcept;

    /** The true-peak readings of one channel of the driven signal for the n samples of a chunk:
        signal[-64] .. signal[n - 1] are s(n - 64) .. s(n) of the chunk's samples, peaks[i] gets
        the reading of signal[i]. Advances that channel's inputTruePeak and topMax; the caller
        advances topCount by n after both channels. */
    void truePeakReadings (int channel, const double* signal, int n, double room, double* peaks) noexcept;

    /** The pre-clip stage for one sample (mode 1 soft, 2 transient, 3 delay only): stores a and b
        (driven, units of the ceiling), replaces them by the pair 81 samples earlier plus what the
        clipper takes off, and may lower clipMin (the chunk's least clip ratio). */
    void preClipStep (int mode, double& a, double& b, const PunchConstants& punch, double& clipMin) noexcept;

    /** preClipStep for the n samples (1..128) of a chunk, a[i] and b[i] in place, exactly as n
        steps in a row: each oversampler's way up runs over the whole stretch, the clippers over
        its 4x points in time order, then the way down. */
    void preClipBlock (int mode, double* a, double* b, int n, const PunchConstants& punch, double& clipMin) noexcept;

    /** The linked transient clip of the left channel's 4x point value at phase 0..3 (the right
        channel's point is in linkRight4x); the level glides from levelFrom to levelTo over the
        four phases. Writes linkCut4x[phase] and returns the left cut. */
    double adaaClipStep (double value, int phase, double levelFrom, double levelTo) noexcept;

    //==============================================================================================
    // State. Values are those after construction (the ring sizes are those of 48000 Hz).

    SlidingMax topMax[2];             ///< left, right: sliding maximum of the true-peak top band
    GainChannel gainChannels[2];      ///< left, right: gain-computer state
    int32_t ringSize = 1024;          ///< length of every ring of the main path; a power of two
    int32_t ringMask = 1023;
    int32_t writePos = 0;             ///< write position in the look-ahead rings
    int32_t lookInForce = 0;          ///< look-ahead in samples now in force
    int32_t requestDelay = 0;         ///< samples a request waits before the sliding minimum
    int32_t holdWindow = 3;           ///< sliding-minimum window, samples
    int32_t avgLength1 = 1;           ///< first moving average, samples
    int32_t avgLength2 = 1;           ///< second moving average, samples (1 = not used)
    int32_t punchHold = 0;            ///< hold countdown of the Punch peak follower
    int32_t topWindow = 185;          ///< window of the top-band sliding maximum, samples
    int32_t preClipPos = 0;           ///< position in the pre-clip rings, 0..255
    int32_t linkPos = 0;              ///< position in the four-entry link rings, 0..3
    int64_t sampleCount = 0;          ///< clock of the gain computer's queues
    int64_t topCount = 0;             ///< clock of the top-band sliding maximum
    bool truePeakInForce = false;     ///< true-peak measuring (and its 98 samples) in force
    bool preClipInForce = false;      ///< the pre-clip stage's 81 samples in force
    bool autoRelease = false;         ///< auto release for this chunk
    bool vintageRelease = false;      ///< steady (Vintage) release for this chunk
    bool gainChannelsAlike = false;   ///< both gainChannels hold the same state (GainComputer::gainsFor)
    std::vector<double> lookaheadLeft;   ///< 2 x ringSize: each sample at writePos and + ringSize
    std::vector<double> lookaheadRight;
    double avgScale1 = 1.0;           ///< 1 / avgLength1
    double avgScale2 = 1.0;           ///< 1 / avgLength2
    double releaseCoeff = 1.0;        ///< one-pole release coefficient
    double vintageFactor = 1.0;       ///< per-sample factor of the steady release
    double vintageFloorCoeff = 0.0;   ///< coefficient of the steady release's exponential floor
    double followerFallCoeff = 0.0;   ///< auto-release follower coefficient going down
    double followerRiseCoeff = 0.0;   ///< auto-release follower coefficient going up
    double releaseFor[3] { -1.0, -1.0, -1.0 }; ///< rate, follower time and release time (s) the five above were formed for
    double glideStep = 0.0;           ///< the drive and level glides' step for a chunk of glideFor samples
    int32_t glideFor = 0;             ///< chunk length glideStep was formed for (0 = none)
    double glideRate = -1.0;          ///< sample rate glideStep was formed for
    PunchConstants punchConstants;    ///< Punch's constants at punchRate
    double punchRate = -1.0;          ///< sample rate punchConstants were formed for (< 0 = none)
    double driveGlide = -1.0;         ///< drive (gain / ceiling) at the end of the last chunk; < 0 = not started
    double levelGlide = -1.0;         ///< output level at the end of the last chunk
    double punchPeak = 0.0;           ///< Punch peak follower
    double punchEnvelope = 0.0;       ///< Punch envelope
    double clipLevelPrev = 1.0;       ///< clip level of the previous sample (linked clip step)
    TruePeakMeter inputTruePeak[2];   ///< left, right: true peak of the limiter's input
    TruePeakMeter outputTruePeak[2];  ///< left, right: true peak of the output ("tpk")
    HalfBandOversampler clipOversamplers[3]; ///< left, right, and the right channel's probe for the linked clip
    AdaaState softAdaa[2];            ///< soft clipper (Loud), left and right
    AdaaState hardAdaa[2];            ///< transient clipper (Punch), left and right
    double preClipLeft[preClipRingSize] {};  ///< driven inputs waiting out the stage's delay
    double preClipRight[preClipRingSize] {};
    double preClipLevel[preClipRingSize] {}; ///< Punch clip levels waiting out the stage's delay
    double linkRight4x[4] {};         ///< the right channel's four 4x points of this sample
    double linkCut4x[4] {};           ///< what the linked clip takes off the right channel, per phase
    double linkLeftDelay[4] {};       ///< normalised 4x points, one base-rate sample of delay
    double linkRightDelay[4] {};
    double linkLevelDelay[4] {};      ///< clip levels beside them
    LoudnessMeter loudness;           ///< K-weighting, momentary, short-term and integrated loudness

    // Shared with the message thread (the report and the options).
    std::atomic<float> minGainMeter { 1.0f };     ///< least gain since the last report ("gr")
    std::atomic<float> clipMeter { 1.0f };        ///< least pre-clip ratio since the last report ("clip")
    std::atomic<float> inputLevelMeter { 0.0f };  ///< largest input after GAIN since the last report ("inLvl")
    std::atomic<float> outputPeakMeter { 0.0f };  ///< largest output true peak since the last report ("tpk")
    std::atomic<float> shownLufsM { -200.0f };    ///< loudness values as last published, LUFS
    std::atomic<float> shownLufsS { -200.0f };
    std::atomic<float> shownLufsI { -200.0f };
    std::atomic<int32_t> safetyCount { 0 };       ///< samples the safety clip caught ("safety")
    std::atomic<bool> matchOutput { false };      ///< option "match": output level ceiling / gain
    std::atomic<bool> resetMeterRequest { false };///< "resetMeter", taken by afterChunk
};
} // namespace limit
