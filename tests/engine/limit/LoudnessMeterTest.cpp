#include "limit/LoudnessMeter.h"
#include "LoudnessTestSignals.h"
#include "support/AllocationCounter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using limit::LoudnessMeter;
using namespace veyra::test;

namespace
{
/** The three readings after each chunk, with the time at the chunk's end. */
struct Readings
{
    std::vector<double> t, m, s, i;

    double maxM() const { return *std::max_element (m.begin(), m.end()); }
    double maxS() const { return *std::max_element (s.begin(), s.end()); }
};

Readings runMeter (LoudnessMeter& meter, const StereoSignal& sig, int chunk = 128)
{
    Readings r;
    for (std::size_t pos = 0; pos < sig.size(); pos += (std::size_t) chunk)
    {
        const int n = (int) std::min<std::size_t> ((std::size_t) chunk, sig.size() - pos);
        meter.process (sig.left.data() + pos, sig.right.data() + pos, n);
        r.t.push_back ((double) (pos + (std::size_t) n) / sig.rate);
        r.m.push_back (meter.momentary());
        r.s.push_back (meter.shortTerm());
        r.i.push_back (meter.integrated());
    }
    return r;
}

Readings measure (const StereoSignal& sig, int chunk = 128)
{
    LoudnessMeter meter;
    meter.prepare (sig.rate);
    return runMeter (meter, sig, chunk);
}

/** Feeds numBlocks whole blocks of a 997 Hz sine (amplitude amp, one value per block) and
    returns the meter's state after each. */
struct BlockFeeder
{
    LoudnessMeter meter;
    double rate;
    std::size_t clock = 0;

    explicit BlockFeeder (double sr) : rate (sr) { meter.prepare (sr); }

    void feedSamples (int numSamples, double amp, bool rightToo = true)
    {
        std::vector<float> l ((std::size_t) numSamples), r ((std::size_t) numSamples);
        for (int k = 0; k < numSamples; ++k, ++clock)
        {
            l[(std::size_t) k] = (float) (amp * std::sin (2.0 * M_PI * 997.0 * (double) clock / rate));
            r[(std::size_t) k] = rightToo ? l[(std::size_t) k] : 0.0f;
        }
        meter.process (l.data(), r.data(), numSamples);
    }

    void feedBlocks (int numBlocks, double amp, bool rightToo = true)
    {
        for (int b = 0; b < numBlocks; ++b)
            feedSamples (meter.getBlockLength(), amp, rightToo);
    }
};

struct Ebur128Deleter
{
    void operator() (ebur128_state* st) const { ebur128_destroy (&st); }
};
using Ebur128Ptr = std::unique_ptr<ebur128_state, Ebur128Deleter>;

double refValue (int (*fn) (ebur128_state*, double*), ebur128_state* st)
{
    double v = 0.0;
    fn (st, &v);
    return v;
}
} // namespace

TEST (LoudnessMeter, BlockLengthFollowsTheRateRoundedHalfAwayFromZero)
{
    LoudnessMeter meter;
    EXPECT_EQ (meter.getBlockLength(), 1200);
    EXPECT_EQ (meter.momentary(), -200.0);
    EXPECT_EQ (meter.shortTerm(), -200.0);
    EXPECT_EQ (meter.integrated(), -200.0);

    const struct { double rate; int length; } cases[] = {
        { 44100.0, 1103 }, { 48000.0, 1200 }, { 96000.0, 2400 }, { 192000.0, 4800 }, { 8000.0, 200 }, { 10.0, 1 },
    };
    for (const auto& c : cases)
    {
        meter.prepare (c.rate);
        EXPECT_EQ (meter.getBlockLength(), c.length) << c.rate;
    }
}

TEST (LoudnessMeter, SilenceReadsNone)
{
    StereoSignal sig;
    appendSine (sig, -400.0, samplesFor (5.0, sig.rate));
    const auto r = measure (sig);
    for (std::size_t k = 0; k < r.t.size(); ++k)
    {
        ASSERT_EQ (r.m[k], -200.0);
        ASSERT_EQ (r.s[k], -200.0);
        ASSERT_EQ (r.i[k], -200.0);
    }
}

// EBU loudness test set, the stereo cases that can be generated, at 48 kHz.
TEST (LoudnessMeter, EbuIntegratedCases)
{
    const struct { const char* name; std::vector<Segment> segments; double expected; bool steady; } cases[] = {
        { "case 1", { { -23.0, 20.0 } }, -23.0, true },
        { "case 2", { { -33.0, 20.0 } }, -33.0, true },
        { "case 3", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, -23.0, false },
        { "case 4", { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }, -23.0, false },
        { "case 5", { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, -23.0, false },
    };

    for (const auto& c : cases)
    {
        const auto r = measure (makeSequence (48000.0, c.segments));
        EXPECT_NEAR (r.i.back(), c.expected, 0.1) << c.name;
        if (c.steady)
        {
            EXPECT_NEAR (r.m.back(), c.expected, 0.1) << c.name;
            EXPECT_NEAR (r.s.back(), c.expected, 0.1) << c.name;
        }
    }
}

TEST (LoudnessMeter, EbuSteadyCasesHoldAfterTheirWindowFills)
{
    // Case 9: -20 dBFS for 1.34 s, -30 dBFS for 1.66 s, five times: short-term -23 after 3 s.
    const auto r9 = measure (makeSequence (48000.0, repeated ({ { -20.0, 1.34 }, { -30.0, 1.66 } }, 5)));
    // Case 12: -20 dBFS for 0.18 s, -30 dBFS for 0.22 s, 25 times: momentary -23 after 1 s.
    const auto r12 = measure (makeSequence (48000.0, repeated ({ { -20.0, 0.18 }, { -30.0, 0.22 } }, 25)));

    int checked9 = 0, checked12 = 0;
    for (std::size_t k = 0; k < r9.t.size(); ++k)
        if (r9.t[k] >= 3.0)
        {
            ASSERT_NEAR (r9.s[k], -23.0, 0.1) << "case 9 at " << r9.t[k] << " s";
            ++checked9;
        }
    for (std::size_t k = 0; k < r12.t.size(); ++k)
        if (r12.t[k] >= 1.0)
        {
            ASSERT_NEAR (r12.m[k], -23.0, 0.1) << "case 12 at " << r12.t[k] << " s";
            ++checked12;
        }
    EXPECT_GT (checked9, 1000);
    EXPECT_GT (checked12, 3000);
}

TEST (LoudnessMeter, EbuBurstMaxima)
{
    // Case 10: 3 s bursts, case 13: 0.4 s bursts, at -23 dBFS, their starts spread over a
    // whole 25 ms update step; the largest reading is the burst's loudness.
    const auto r10 = measure (makeBursts (48000.0, -23.0, 3.0, 3.2, 10, 0.0025));
    const auto r13 = measure (makeBursts (48000.0, -23.0, 0.4, 0.6, 20, 0.00125));
    EXPECT_NEAR (r10.maxS(), -23.0, 0.1);
    EXPECT_NEAR (r13.maxM(), -23.0, 0.1);

    // Each 3 s burst on its own, wherever it falls, is already within 0.1 LU.
    for (int shift = 0; shift < 10; ++shift)
        EXPECT_NEAR (measure (makeBursts (48000.0, -23.0, 3.0, 3.2, 1, 0.0025 * shift)).maxS(), -23.0, 0.1) << shift;
}

class LoudnessAgainstReference : public ::testing::TestWithParam<double>
{
};

// The same material through libebur128: momentary and short-term compared at every block end
// once their windows are full, integrated at the end. At 44.1 kHz the windows are whole blocks of
// 1103 samples, 8 (momentary) and 60 (short-term) samples longer than the reference's exact 0.4 s
// and 3 s; where a reading falls by more than 1 LU per block (the tail of a loud passage leaving
// the window) that difference alone exceeds the tolerance, so such blocks are not compared.
TEST_P (LoudnessAgainstReference, MatchesLibebur128)
{
    const double rate = GetParam();
    const struct { const char* name; StereoSignal sig; } programmes[] = {
        { "case 1", makeSequence (rate, { { -23.0, 20.0 } }) },
        { "case 3", makeSequence (rate, { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }) },
        { "case 4", makeSequence (rate, { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }) },
        { "case 5", makeSequence (rate, { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }) },
        { "case 9", makeSequence (rate, repeated ({ { -20.0, 1.34 }, { -30.0, 1.66 } }, 5)) },
        { "case 12", makeSequence (rate, repeated ({ { -20.0, 0.18 }, { -30.0, 0.22 } }, 25)) },
        { "programme", makeProgramme (rate, 40.0) },
    };

    for (const auto& p : programmes)
    {
        LoudnessMeter meter;
        meter.prepare (rate);
        const int len = meter.getBlockLength();
        Ebur128Ptr ref (ebur128_init (2, (unsigned long) rate, EBUR128_MODE_S | EBUR128_MODE_I));
        ASSERT_NE (ref, nullptr);

        std::vector<float> interleaved (2 * (std::size_t) len);
        int blocks = 0, comparedM = 0, comparedS = 0;
        double lastRefM = -HUGE_VAL, lastRefS = -HUGE_VAL;
        for (std::size_t pos = 0; pos + (std::size_t) len <= p.sig.size(); pos += (std::size_t) len)
        {
            meter.process (p.sig.left.data() + pos, p.sig.right.data() + pos, len);
            for (int k = 0; k < len; ++k)
            {
                interleaved[2 * (std::size_t) k] = p.sig.left[pos + (std::size_t) k];
                interleaved[2 * (std::size_t) k + 1] = p.sig.right[pos + (std::size_t) k];
            }
            ebur128_add_frames_float (ref.get(), interleaved.data(), (size_t) len);
            ++blocks;

            const double refM = refValue (ebur128_loudness_momentary, ref.get());
            const double refS = refValue (ebur128_loudness_shortterm, ref.get());
            const bool steadyM = std::abs (refM - lastRefM) < 1.0, steadyS = std::abs (refS - lastRefS) < 1.0;
            lastRefM = refM;
            lastRefS = refS;
            if (blocks >= 16 && refM > -70.0 && steadyM)
            {
                ASSERT_NEAR (meter.momentary(), refM, 0.1) << p.name << " block " << blocks;
                ++comparedM;
            }
            if (blocks >= 120 && refS > -70.0 && steadyS)
            {
                ASSERT_NEAR (meter.shortTerm(), refS, 0.1) << p.name << " block " << blocks;
                ++comparedS;
            }
        }
        EXPECT_GT (comparedM, 100) << p.name;
        EXPECT_GT (comparedS, 100) << p.name;
        EXPECT_NEAR (meter.integrated(), refValue (ebur128_loudness_global, ref.get()), 0.1) << p.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, LoudnessAgainstReference, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const ::testing::TestParamInfo<double>& param) { return std::to_string ((int) param.param); });

TEST (LoudnessMeter, FullScaleSineAndItsChannelsAndWindows)
{
    // A 997 Hz sine of amplitude 1 in both channels reads 0 LUFS; in one channel -3.01.
    BlockFeeder both (48000.0), leftOnly (48000.0);
    both.feedBlocks (16, 1.0);
    leftOnly.feedBlocks (16, 1.0, false);
    EXPECT_NEAR (both.meter.momentary(), 0.0, 0.01);
    EXPECT_NEAR (leftOnly.meter.momentary(), -3.01, 0.01);
    // After 16 blocks the short-term window still holds 104 silent blocks.
    EXPECT_NEAR (both.meter.shortTerm(), 10.0 * std::log10 (16.0 / 120.0), 0.01);

    both.feedBlocks (104, 1.0);
    EXPECT_NEAR (both.meter.shortTerm(), 0.0, 0.01);
    EXPECT_NEAR (both.meter.integrated(), 0.0, 0.01);

    // The same sine fed as a mono engine does (one pointer for both channels) reads like both.
    LoudnessMeter mono;
    mono.prepare (48000.0);
    std::vector<float> x (19200);
    for (std::size_t k = 0; k < x.size(); ++k)
        x[k] = (float) std::sin (2.0 * M_PI * 997.0 * (double) k / 48000.0);
    mono.process (x.data(), x.data(), (int) x.size());
    EXPECT_NEAR (mono.momentary() - leftOnly.meter.momentary(), 3.01, 0.01);
}

TEST (LoudnessMeter, IntegratedStartsAtTheSixteenthBlockThenMovesEveryFourth)
{
    BlockFeeder f (48000.0);
    std::vector<int> changes;
    double last = f.meter.integrated();
    for (int block = 1; block <= 40; ++block)
    {
        // A rising level, so every new histogram entry moves the integrated value.
        f.feedBlocks (1, 0.05 * std::pow (1.05, block));
        if (f.meter.integrated() != last)
            changes.push_back (block);
        last = f.meter.integrated();
    }
    EXPECT_EQ (changes, (std::vector<int> { 16, 20, 24, 28, 32, 36, 40 }));
}

TEST (LoudnessMeter, BelowTheAbsoluteGateIntegratedStaysNone)
{
    BlockFeeder f (48000.0);
    for (int block = 0; block < 200; ++block)
    {
        f.feedBlocks (1, 0.0001);
        ASSERT_EQ (f.meter.integrated(), -200.0) << block;
    }
    EXPECT_NEAR (f.meter.momentary(), -80.0, 0.05);
    EXPECT_NEAR (f.meter.shortTerm(), -80.0, 0.05);
}

TEST (LoudnessMeter, ClearIntegratedRestartsOnlyTheIntegratedReading)
{
    BlockFeeder a (48000.0), b (48000.0);
    a.feedBlocks (100, 0.3);
    b.feedBlocks (100, 0.3);
    ASSERT_NE (a.meter.integrated(), -200.0);

    a.meter.clearIntegrated();
    EXPECT_EQ (a.meter.integrated(), -200.0);
    EXPECT_EQ (a.meter.momentary(), b.meter.momentary());
    EXPECT_EQ (a.meter.shortTerm(), b.meter.shortTerm());

    for (int block = 1; block <= 16; ++block)
    {
        a.feedBlocks (1, 0.3);
        b.feedBlocks (1, 0.3);
        EXPECT_EQ (a.meter.momentary(), b.meter.momentary());
        EXPECT_EQ (a.meter.shortTerm(), b.meter.shortTerm());
        if (block < 16)
        {
            EXPECT_EQ (a.meter.integrated(), -200.0) << block;
        }
    }
    EXPECT_NEAR (a.meter.integrated(), b.meter.integrated(), 0.01);
}

TEST (LoudnessMeter, PrepareStartsAfreshAndFeedsAgree)
{
    const auto sig = makeProgramme (48000.0, 6.0);
    LoudnessMeter fresh, reused;
    fresh.prepare (48000.0);
    reused.prepare (44100.0);
    runMeter (reused, makeProgramme (44100.0, 2.0));
    reused.prepare (48000.0);
    EXPECT_EQ (reused.momentary(), -200.0);
    EXPECT_EQ (reused.integrated(), -200.0);

    const auto a = runMeter (fresh, sig, 128);
    const auto b = runMeter (reused, sig, 128);
    EXPECT_EQ (a.m, b.m);
    EXPECT_EQ (a.s, b.s);
    EXPECT_EQ (a.i, b.i);

    // Double input of the same values, and other chunk sizes, read the same.
    LoudnessMeter viaDouble;
    viaDouble.prepare (48000.0);
    std::vector<double> l (sig.left.begin(), sig.left.end()), r (sig.right.begin(), sig.right.end());
    for (std::size_t pos = 0; pos < l.size(); pos += 128)
        viaDouble.process (l.data() + pos, r.data() + pos, (int) std::min<std::size_t> (128, l.size() - pos));
    EXPECT_EQ (viaDouble.integrated(), a.i.back());
    EXPECT_EQ (viaDouble.momentary(), a.m.back());

    for (int chunk : { 1, 37, 4096 })
    {
        const auto c = measure (sig, chunk);
        EXPECT_NEAR (c.m.back(), a.m.back(), 1e-9) << chunk;
        EXPECT_NEAR (c.s.back(), a.s.back(), 1e-9) << chunk;
        EXPECT_NEAR (c.i.back(), a.i.back(), 1e-9) << chunk;
    }
}

TEST (LoudnessMeter, HostileSamplesNeverLeaveNonFiniteReadings)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : { nan, inf, -inf, 1e-40f })
    {
        BlockFeeder f (48000.0), clean (48000.0);
        f.feedBlocks (40, 0.3);
        clean.feedBlocks (40, 0.3);
        const double integratedBefore = f.meter.integrated();

        // A bad chunk that straddles a block end, then one inside a block.
        f.feedSamples (1100, 0.3);
        clean.feedSamples (1100, 0.3);
        std::vector<float> chunk (128, bad);
        for (int twice = 0; twice < 2; ++twice)
        {
            f.meter.process (chunk.data(), chunk.data(), 128);
            clean.feedSamples (128, 0.3);
        }

        for (int block = 0; block < 130; ++block)
        {
            f.feedBlocks (1, 0.3);
            clean.feedBlocks (1, 0.3);
            ASSERT_TRUE (std::isfinite (f.meter.momentary()) && std::isfinite (f.meter.shortTerm())
                         && std::isfinite (f.meter.integrated())) << bad;
            if (block < 14 && ! std::isfinite (bad))
            {
                EXPECT_EQ (f.meter.momentary(), -200.0) << "a window holding a broken block reads none";
            }
        }
        // Once the windows have moved past it, the readings are back with the clean meter's and
        // the integrated reading never took the broken blocks in.
        EXPECT_NEAR (f.meter.momentary(), clean.meter.momentary(), 0.01) << bad;
        EXPECT_NEAR (f.meter.shortTerm(), clean.meter.shortTerm(), 0.05) << bad;
        EXPECT_NEAR (f.meter.integrated(), integratedBefore, 0.05) << bad;
    }
}

TEST (LoudnessMeter, ProcessAllocatesNothing)
{
    LoudnessMeter meter;
    meter.prepare (96000.0);
    const auto sig = makeProgramme (96000.0, 2.0);
    AllocationCounter counter;
    for (std::size_t pos = 0; pos + 128 <= sig.size(); pos += 128)
        meter.process (sig.left.data() + pos, sig.right.data() + pos, 128);
    meter.clearIntegrated();
    meter.prepare (44100.0);
    EXPECT_EQ (counter.count(), 0u);
}
