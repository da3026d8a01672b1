#pragma once

#include <cstdint>

namespace limit
{
/** Loudness of a stereo signal after ITU-R BS.1770-4: K-weighting, momentary (400 ms), short-term
    (3 s) and gated integrated loudness, in LUFS.

    The signal is cut into blocks of 25 ms (rounded to whole samples). Each closed block updates the
    momentary value (the 16 newest blocks) and the short-term value (the 120 newest); from the 16th
    block on, every 4th block enters its momentary mean square into an 800-bin histogram of 0.1 LU
    from -70 LUFS, from which the integrated value is gated (-70 LUFS absolute, -10 LU relative,
    the relative gate applied at each bin's centre). Both channels weigh 1.0; a mono signal fed as
    two equal channels reads 3.01 LU above the same signal in one channel.

    All three values read -200 while there is nothing to measure (silence, too few blocks, nothing
    above the absolute gate); never -infinity.

    Everything lives in fixed arrays inside the object: nothing allocates, not even prepare.
    Threads: prepare from the preparing thread; feed, endChunk, clearIntegrated and the readers
    from the audio thread. The object itself is not shared between threads. */
class LoudnessMeter
{
public:
    static constexpr int ringBlocks = 120;      ///< blocks in the short-term window (3 s)
    static constexpr int momentaryBlocks = 16;  ///< blocks in the momentary window (400 ms)
    static constexpr int histogramBins = 800;   ///< bins of 0.1 LU from -70 LUFS
    static constexpr double none = -200.0;      ///< the value of a reading that has nothing to show

    /** Filters pass the signal unchanged and blocks are 1200 samples until the first prepare;
        all three readings -200. */
    LoudnessMeter() noexcept;

    /** Sets the K-weighting and the block length for sampleRate (Hz; the engine gives 8000..768000,
        and below about 3.4 kHz the shelf's corner passes half the rate and the design breaks) and
        clears every reading and all signal history. */
    void prepare (double sampleRate) noexcept;

    /** Restarts the integrated reading only: clears the histogram and the warm-up, so the
        integrated value reads -200 until 16 more blocks have closed. The momentary and short-term
        windows and the block being filled stay. */
    void clearIntegrated() noexcept;

    /** K-weights one pair of output samples and adds them to the block being filled; closes the
        block when it is full. Call endChunk after the last sample of each chunk. */
    inline void feed (double left, double right) noexcept;

    /** Clears runaway filter state at the end of a chunk: memories that are not finite or below
        1e-20 in magnitude become 0; a block sum that is not in [0, 1e30) is dropped together with
        all filter memories (the sample count of the block stays). */
    void endChunk() noexcept;

    /** feed for every sample pair of a chunk, then endChunk. right may equal left (mono). */
    void process (const float* left, const float* right, int numSamples) noexcept;
    void process (const double* left, const double* right, int numSamples) noexcept;

    /** Readings in LUFS; -200 = none. */
    double momentary() const noexcept  { return lufsM; }
    double shortTerm() const noexcept  { return lufsS; }
    double integrated() const noexcept { return lufsI; }

    /** Samples per 25 ms block: max(1, 0.025 x sample rate rounded half away from zero). */
    int getBlockLength() const noexcept { return blockLength; }

private:
    void closeBlock() noexcept;

    /** feed for each sample pair, then endChunk. */
    template <typename Sample>
    void run (const Sample* left, const Sample* right, int numSamples) noexcept;

    static inline double biquad (const double* c, double* z, double x) noexcept
    {
        const double out = c[0] * x + z[0];
        z[0] = c[1] * x - c[3] * out + z[1];
        z[1] = c[2] * x - c[4] * out;
        return out;
    }

    double kShelf[5];                    ///< b0, b1, b2, a1, a2 of the high shelf
    double kHighPass[5];                 ///< 1, -2, 1, a1, a2 of the high-pass
    double kState[4][2];                 ///< left shelf, left high-pass, right shelf, right high-pass
    double blockSum = 0.0;               ///< K-weighted squares of both channels in the open block
    double blockMeans[ringBlocks];       ///< ring of block mean squares
    double histEnergy[histogramBins];    ///< per bin: sum of the momentary mean squares entered
    double histCount[histogramBins];     ///< per bin: number of entries
    double binEnergy[histogramBins];     ///< per bin: the mean square at the bin's centre
    int32_t blockLength = 1200;          ///< samples per block
    int32_t blockFill = 0;               ///< samples in the open block
    int32_t blockIndex = 0;              ///< next write position in blockMeans, 0..119
    int32_t gateStep = 0;                ///< blocks since the last histogram entry, 0..3
    int32_t warmBlocks = 0;              ///< blocks closed since prepare or clearIntegrated, up to 16
    double lufsM = none;                 ///< momentary loudness, LUFS
    double lufsS = none;                 ///< short-term loudness, LUFS
    double lufsI = none;                 ///< integrated loudness, LUFS
};

inline void LoudnessMeter::feed (double left, double right) noexcept
{
    const double yl = biquad (kHighPass, kState[1], biquad (kShelf, kState[0], left));
    const double yr = biquad (kHighPass, kState[3], biquad (kShelf, kState[2], right));
    blockSum += yl * yl;
    blockSum += yr * yr;

    if (++blockFill >= blockLength)
    {
        closeBlock();
        blockSum = 0.0;
        blockFill = 0;
    }
}
} // namespace limit
