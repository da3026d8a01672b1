#include "limit/TruePeakMeter.h"

#include "limit/BlockFilters.h"

#include "support/AllocationCounter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using limit::TruePeakMeter;

constexpr double pi = 3.14159265358979323846;

double toDb (double x) { return 20.0 * std::log10 (x); }

std::vector<double> readAll (const std::vector<double>& input)
{
    auto meter = std::make_unique<TruePeakMeter>();
    std::vector<double> out;
    out.reserve (input.size());
    for (double x : input)
        out.push_back (meter->measure (x));
    return out;
}

std::vector<double> sine (double cyclesPerSample, double amplitude, double phaseDeg, int count)
{
    std::vector<double> s (static_cast<size_t> (count));
    for (int n = 0; n < count; ++n)
        s[static_cast<size_t> (n)] = amplitude * std::sin (2.0 * pi * cyclesPerSample * n + phaseDeg * pi / 180.0);
    return s;
}

double maxOf (const std::vector<double>& v, size_t from = 0)
{
    return *std::max_element (v.begin() + static_cast<std::ptrdiff_t> (from), v.end());
}

TEST (TruePeakTables, DesignsAreNormalisedAndSymmetric)
{
    const auto& t = limit::truePeakTables();
    struct Stage { const double* taps; int count; };
    const Stage stages[] = { { t.stage1, 128 }, { t.stage2, 8 }, { t.stage3, 6 } };
    for (const auto& s : stages)
    {
        double sum = 0.0;
        for (int k = 0; k < s.count; ++k)
        {
            sum += s.taps[k];
            EXPECT_NEAR (s.taps[k], s.taps[s.count - 1 - k], 1e-17) << s.count << " " << k;
        }
        EXPECT_NEAR (sum, 1.0, 1e-15) << s.count;
    }

    // The mirrored low-pass: it passes half the sample rate in full and holds DC below -70 dB.
    double dc = 0.0, nyquist = 0.0, mid = 0.0;
    for (int k = 0; k < 65; ++k)
    {
        dc += t.topBand[k];
        nyquist += t.topBand[k] * ((k & 1) ? -1.0 : 1.0);
        mid += t.topBand[k] * std::cos (2.0 * pi * 0.2 * k);
        EXPECT_NEAR (t.topBand[k], t.topBand[64 - k], 1e-17);
    }
    EXPECT_LT (std::fabs (dc), 3e-4);
    EXPECT_NEAR (nyquist, 1.0, 1e-15);
    EXPECT_LT (std::fabs (mid), 1e-3);

    double out[6];
    limit::designTruePeakHalfBand (11, 6.0, out);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ (out[k], t.stage3[k]);
}

TEST (TruePeakTables, BuiltOnceAndSharedAcrossThreads)
{
    std::vector<const limit::TruePeakTables*> seen (8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = &limit::truePeakTables(); });
    for (auto& th : threads)
        th.join();
    for (auto* p : seen)
        EXPECT_EQ (p, &limit::truePeakTables());
}

TEST (TruePeakMeter, ConstantsReadTheirMagnitudeAndSilenceReadsZero)
{
    for (double v : { 0.0, 0.25, -0.8, 3.0 })
    {
        const auto r = readAll (std::vector<double> (600, v));
        for (size_t n = 300; n < r.size(); ++n)
            ASSERT_NEAR (r[n], std::fabs (v), 1e-14) << v << " at " << n;
    }

    TruePeakMeter m;
    for (int n = 0; n < 300; ++n)
        m.measure (0.9);
    m.reset();
    for (int n = 0; n < 300; ++n)
        ASSERT_EQ (m.measure (0.0), 0.0);
}

TEST (TruePeakMeter, HalfTheSampleRateReadsTheSamplePoints)
{
    std::vector<double> alt (600);
    for (size_t n = 0; n < alt.size(); ++n)
        alt[n] = (n & 1) ? -1.0 : 1.0;
    const auto r = readAll (alt);
    for (size_t n = 300; n < r.size(); ++n)
        ASSERT_NEAR (r[n], 1.0, 1e-12) << n;
}

TEST (TruePeakMeter, ImpulseIsSixtyFiveSamplesLate)
{
    std::vector<double> impulse (400, 0.0);
    impulse[0] = 1.0;
    const auto r = readAll (impulse);

    EXPECT_GT (r[0], 0.0);
    EXPECT_EQ (r[65], 1.0);
    EXPECT_EQ (r[66], 1.0);
    for (size_t n = 0; n < 131; ++n)
    {
        EXPECT_GT (r[n], 0.0) << n;
        if (n != 65 && n != 66)
        {
            EXPECT_LT (r[n], 0.22) << n;
        }
    }
    for (size_t n = 140; n < r.size(); ++n)
        EXPECT_EQ (r[n], 0.0) << n;
}

TEST (TruePeakMeter, QuarterRateSineFindsTheCrestBetweenSamples)
{
    const auto r = readAll (sine (0.25, 1.0, 45.0, 1000));
    int crests = 0, troughs = 0;
    for (size_t n = 400; n < r.size(); ++n)
    {
        if (r[n] > 0.9)
        {
            EXPECT_NEAR (r[n], 0.99997, 2e-5) << n;
            ++crests;
        }
        else
        {
            EXPECT_NEAR (r[n], std::sqrt (0.5), 1e-6) << n;
            ++troughs;
        }
        if (n > 400)
        {
            EXPECT_NE (r[n] > 0.9, r[n - 1] > 0.9) << "readings alternate at " << n;
        }
    }
    EXPECT_EQ (crests, troughs);
}

TEST (TruePeakMeter, ReadingStaysCloseAboveOneNearTheTopOfTheBand)
{
    struct Case { double cyclesPerSample; double low, high; };
    const Case cases[] = {
        { 0.47, 1.0, 1.001 },       // the filters' ripple and the parabola: about 1.0005
        { 0.40, 0.999, 1.001 },
        { 997.0 / 48000.0, 0.9999, 1.0001 },
    };
    for (const auto& c : cases)
    {
        double top = 0.0;
        for (double phase : { 0.0, 17.0, 45.0, 90.0 })
            top = std::max (top, maxOf (readAll (sine (c.cyclesPerSample, 1.0, phase, 6000)), 500));
        EXPECT_GT (top, c.low) << c.cyclesPerSample;
        EXPECT_LT (top, c.high) << c.cyclesPerSample;
    }
}

// The limiter-input reading: top band split off, tallied over a window and added back 1.5 times.
struct InputReading
{
    double measured = 0.0, tally = 0.0, reading = 0.0;
};

InputReading topBandReading (double cyclesPerSample, int window)
{
    const int count = 6000;
    std::vector<double> s = sine (cyclesPerSample, 1.0, 30.0, count);
    TruePeakMeter meter;
    std::vector<double> hiMagnitudes;
    InputReading out;
    for (int n = 64; n < count; ++n)
    {
        const double hi = limit::topBandOf (&s[static_cast<size_t> (n)]);
        const double measured = meter.measure (s[static_cast<size_t> (n - 32)] - hi);
        hiMagnitudes.push_back (std::fabs (hi));
        if (n < 2000)
            continue;
        const double tally = *std::max_element (hiMagnitudes.end() - window, hiMagnitudes.end());
        out.measured = std::max (out.measured, measured);
        out.tally = std::max (out.tally, tally);
        out.reading = std::max (out.reading, measured + 1.5 * tally);
    }
    return out;
}

TEST (TruePeakMeter, TopBandIsTalliedNearHalfTheSampleRate)
{
    const int window = 65 + 120; // 48 kHz

    const auto high = topBandReading (0.49, window);
    EXPECT_NEAR (high.measured, 0.003, 0.003);
    EXPECT_NEAR (high.tally, 1.0, 0.01);
    EXPECT_NEAR (high.reading, 1.5, 0.02);

    const auto low = topBandReading (0.2, window);
    EXPECT_LT (low.tally, 0.001);
    EXPECT_NEAR (low.measured, 1.0, 0.001);
    EXPECT_NEAR (low.reading, low.measured, 0.0015);
}

TEST (TruePeakMeter, CountersStayInSixteenBits)
{
    TruePeakMeter m;
    for (int n = 0; n < 70000; ++n)
    {
        m.measure (0.5);
        ASSERT_LE (m.pos2x, 65535);
        ASSERT_LE (m.pos4x, 65535);
        ASSERT_LT (m.samplePos, 256);
    }
    EXPECT_NEAR (m.measure (0.5), 0.5, 1e-14);
}

TEST (TruePeakMeter, MeasureAllocatesNothing)
{
    TruePeakMeter m;
    double acc = 0.0;
    veyra::test::AllocationCounter counter;
    for (int n = 0; n < 20000; ++n)
        acc += m.measure (std::sin (0.3 * n)) + limit::topBandOf (m.samples + 300);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_TRUE (std::isfinite (acc));
}

TEST (TruePeakMeter, NonFiniteInputShowsInTheReading)
{
    TruePeakMeter m;
    for (int n = 0; n < 100; ++n)
        m.measure (0.1);
    m.measure (std::nan (""));
    bool seen = false;
    for (int n = 0; n < 100; ++n)
        seen = seen || ! std::isfinite (m.measure (0.1));
    EXPECT_TRUE (seen);
}

/** Bit for bit equal; two NaNs count as equal. */
bool sameValue (double a, double b)
{
    return std::memcmp (&a, &b, sizeof a) == 0 || (std::isnan (a) && std::isnan (b));
}

/** Broadband noise, a tone close to half the sample rate, single impulses, a silent stretch and,
    at the end, a NaN and an infinity. */
std::vector<double> awkwardSignal (int count)
{
    std::vector<double> s (static_cast<size_t> (count));
    uint64_t state = 88172645463325252ull;
    for (int n = 0; n < count; ++n)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double noise = (double) (state >> 11) / 4503599627370496.0 - 1.0;
        double v = 0.3 * noise + 0.6 * std::sin (2.0 * pi * 0.47 * n);
        if (n % 997 == 500)
            v = 1.0;
        if (n > 3000 && n < 3400)
            v = 0.0;
        s[static_cast<size_t> (n)] = v;
    }
    s[static_cast<size_t> (count - 300)] = std::nan ("");
    s[static_cast<size_t> (count - 100)] = INFINITY;
    return s;
}

/** Runs a test body with the block filters on the plain two-lane path and, where the CPU has it,
    on the AVX2 path; the flag is put back afterwards. */
template <typename Body>
void onEveryPath (Body&& body)
{
    const bool saved = limit::blockFiltersUseAvx2;
    for (const bool wide : { false, true })
    {
        if (wide && ! saved)
            continue;
        limit::blockFiltersUseAvx2 = wide;
        SCOPED_TRACE (wide ? "AVX2 path" : "plain path");
        body();
    }
    limit::blockFiltersUseAvx2 = saved;
}

void checkBlockFormAgainstSingleSamples()
{
    const auto input = awkwardSignal (6000);
    auto single = std::make_unique<TruePeakMeter>();
    auto block = std::make_unique<TruePeakMeter>();
    const int lengths[] = { 1, 7, 128, 129, 300, 0, 64, 255, 3, 2, 513 };

    std::vector<double> readings (input.size());
    size_t pos = 0;
    for (int i = 0; pos < input.size(); ++i)
    {
        const int n = (int) std::min ((size_t) lengths[i % 11], input.size() - pos);
        block->measureBlock (input.data() + pos, n, readings.data() + pos);
        pos += (size_t) n;
    }

    for (size_t n = 0; n < input.size(); ++n)
    {
        const double expected = single->measure (input[n]);
        ASSERT_TRUE (sameValue (readings[n], expected)) << "sample " << n << ": " << readings[n] << " vs " << expected;
    }

    // The state carries on the same way too.
    for (int k = 0; k < 512; ++k)
        ASSERT_TRUE (sameValue (block->samples[k], single->samples[k])) << k;
    for (int k = 0; k < 32; ++k)
    {
        ASSERT_TRUE (sameValue (block->points2x[k], single->points2x[k])) << k;
        ASSERT_TRUE (sameValue (block->points4x[k], single->points4x[k])) << k;
    }
    EXPECT_TRUE (sameValue (block->olderPoint, single->olderPoint));
    EXPECT_TRUE (sameValue (block->lastPoint, single->lastPoint));
    EXPECT_EQ (block->samplePos, single->samplePos);
    EXPECT_EQ (block->pos2x, single->pos2x);
    EXPECT_EQ (block->pos4x, single->pos4x);
}

TEST (TruePeakMeter, BlockFormGivesTheSampleBySampleReadingsBitForBit)
{
    onEveryPath (checkBlockFormAgainstSingleSamples);
}

TEST (TruePeakMeter, TopBandBlockGivesTheSingleValuesBitForBit)
{
    onEveryPath ([]
    {
        const auto input = awkwardSignal (400);
        for (int count = 1; count <= 40; ++count)
        {
            std::vector<double> hi (static_cast<size_t> (count));
            limit::topBandBlock (input.data() + 64, count, hi.data());
            for (int i = 0; i < count; ++i)
                ASSERT_TRUE (sameValue (hi[static_cast<size_t> (i)], limit::topBandOf (input.data() + 64 + i))) << count << " " << i;
        }
    });
}

TEST (TruePeakMeter, CrestTestHandlesFlatTopsTiesAndNaNAsMeasureDoes)
{
    // Magnitudes from few levels, so that equal neighbours, flat tops of two points and plateaus
    // are common; a NaN among them.
    constexpr int n = 61, stride = n + 1;
    std::vector<double> rows (8 * stride, 0.0);
    uint64_t state = 12345;
    for (int r = 0; r < 8; ++r)
        for (int i = 0; i <= n; ++i)
        {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            rows[static_cast<size_t> (r * stride + i)] = (double) ((state >> 33) % 4) * 0.25;
        }
    rows[static_cast<size_t> (3 * stride + 40)] = std::nan ("");

    onEveryPath ([&]
    {
        std::vector<double> readings (n);
        limit::crestReadings (rows.data(), stride, n, readings.data());

        double older = rows[6 * stride], last = rows[7 * stride];
        for (int i = 0; i < n; ++i)
        {
            double m = 0.0;
            for (int r = 0; r < 8; ++r)
            {
                const double cur = rows[static_cast<size_t> (r * stride + 1 + i)];
                double crest = last;
                if (last >= older && last >= cur)
                {
                    const double d = older - 2.0 * last + cur;
                    if (d < -1e-300)
                        crest = last - (older - cur) * (older - cur) / (8.0 * d);
                }
                m = std::max (m, crest);
                older = last;
                last = cur;
            }
            const double expected = std::max (last, m);
            ASSERT_TRUE (sameValue (readings[static_cast<size_t> (i)], expected)) << i;
        }
    });
}

TEST (TruePeakMeter, BlockFormAllocatesNothing)
{
    TruePeakMeter m;
    const auto input = awkwardSignal (4000);
    std::vector<double> readings (input.size());
    veyra::test::AllocationCounter counter;
    for (size_t pos = 0; pos + 128 <= 3500; pos += 128)
    {
        m.measureBlock (input.data() + pos, 128, readings.data() + pos);
        limit::topBandBlock (input.data() + pos + 64, 64, readings.data() + pos);
    }
    EXPECT_EQ (counter.count(), 0u);
}

// ---- EBU Tech 3341 true-peak signals, against libebur128 ----

double libebur128TruePeak (const std::vector<double>& s, unsigned rate)
{
    ebur128_state* st = ebur128_init (1, rate, EBUR128_MODE_TRUE_PEAK);
    EXPECT_NE (st, nullptr);
    EXPECT_EQ (ebur128_add_frames_double (st, s.data(), s.size()), EBUR128_SUCCESS);
    double peak = 0.0;
    EXPECT_EQ (ebur128_true_peak (st, 0, &peak), EBUR128_SUCCESS);
    ebur128_destroy (&st);
    return peak;
}

void fade (std::vector<double>& s, int length)
{
    const int n = static_cast<int> (s.size());
    for (int i = 0; i < length; ++i)
    {
        const double g = static_cast<double> (i) / length;
        s[static_cast<size_t> (i)] *= g;
        s[static_cast<size_t> (n - 1 - i)] *= g;
    }
}

// One period of fs/4 at full scale inside an fs/6 tone at half scale, made at four times the rate
// and brought down with a 0..3 sample offset there, so the peak falls at four places between samples.
std::vector<double> offsetPeakSignal (int offset, int rate)
{
    const int rate4 = 4 * rate;
    const int n4 = rate4;
    std::vector<double> x4 (static_cast<size_t> (n4));
    double phase = 0.0;
    const int mid = n4 / 2, period = 16;
    for (int i = 0; i < n4; ++i)
    {
        const bool burst = i >= mid && i < mid + period;
        phase += 2.0 * pi * (burst ? rate / 4.0 : rate / 6.0) / rate4;
        x4[static_cast<size_t> (i)] = (burst ? 1.0 : 0.5) * std::sin (phase);
    }
    fade (x4, rate4 / 100);

    // Hamming-windowed sinc low-pass at 0.225 of the high rate's Nyquist, 1023 taps.
    const int taps = 1023, half = taps / 2;
    std::vector<double> h (static_cast<size_t> (taps));
    double sum = 0.0;
    for (int k = 0; k < taps; ++k)
    {
        const double x = k - half;
        const double fc = 0.225 / 2.0;
        const double sinc = x == 0.0 ? 2.0 * fc : std::sin (2.0 * pi * fc * x) / (pi * x);
        h[static_cast<size_t> (k)] = sinc * (0.54 - 0.46 * std::cos (2.0 * pi * k / (taps - 1)));
        sum += h[static_cast<size_t> (k)];
    }
    for (auto& v : h)
        v /= sum;

    std::vector<double> out;
    for (int c = half + offset; c + half < n4; c += 4)
    {
        double y = 0.0;
        for (int k = 0; k < taps; ++k)
            y += h[static_cast<size_t> (k)] * x4[static_cast<size_t> (c - half + k)];
        out.push_back (y);
    }
    return out;
}

TEST (TruePeakMeter, EbuTech3341TruePeakCasesAgreeWithLibebur128)
{
    const int rate = 48000;
    struct Case { int number; double cyclesPerSample; double amplitude; double phaseDeg; double expectedDb; int offset; };
    const Case cases[] = {
        { 15, 1.0 / 4.0, 0.50, 0.0, -6.0, -1 },
        { 16, 1.0 / 4.0, 0.50, 45.0, -6.0, -1 },
        { 17, 1.0 / 6.0, 0.50, 60.0, -6.0, -1 },
        { 18, 1.0 / 8.0, 0.50, 67.5, -6.0, -1 },
        { 19, 1.0 / 4.0, 1.41, 45.0, 3.0, -1 },
        { 20, 0, 0, 0, 0.0, 0 },
        { 21, 0, 0, 0, 0.0, 1 },
        { 22, 0, 0, 0, 0.0, 2 },
        { 23, 0, 0, 0, 0.0, 3 },
    };

    for (const auto& c : cases)
    {
        std::vector<double> s;
        if (c.offset < 0)
        {
            s = sine (c.cyclesPerSample, c.amplitude, c.phaseDeg, rate);
            fade (s, rate / 100);
        }
        else
        {
            s = offsetPeakSignal (c.offset, rate);
        }
        // Silence behind the signal flushes the meter's delay.
        s.resize (s.size() + 400, 0.0);

        const double ours = toDb (maxOf (readAll (s)));
        const double reference = toDb (libebur128TruePeak (s, rate));
        double samplePeak = 0.0;
        for (double v : s)
            samplePeak = std::max (samplePeak, std::fabs (v));

        std::printf ("case %d: expected %+.2f dBTP, ours %+.4f, libebur128 %+.4f, sample peak %+.4f dBFS\n",
                     c.number, c.expectedDb, ours, reference, toDb (samplePeak));
        EXPECT_LE (ours, c.expectedDb + 0.2) << "case " << c.number;
        EXPECT_GE (ours, c.expectedDb - 0.4) << "case " << c.number;
        EXPECT_LE (reference, c.expectedDb + 0.2) << "case " << c.number;
        EXPECT_GE (reference, c.expectedDb - 0.4) << "case " << c.number;
        // Our 8x meter never reads below libebur128's 4x one by more than its own under-read.
        EXPECT_GE (ours, reference - 0.05) << "case " << c.number;
    }
}
} // namespace
