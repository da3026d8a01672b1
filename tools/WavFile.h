#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veyra::tools
{
/** Decoded audio: one vector of samples (1.0 = full scale) per channel, all of equal length. */
struct WavAudio
{
    uint32_t sampleRate = 0; ///< Hz as stored in the file; 0 when the file states none
    std::vector<std::vector<float>> channels;

    int numChannels() const { return (int) channels.size(); }
    std::size_t numFrames() const { return channels.empty() ? 0 : channels[0].size(); }
};

/** Decodes a RIFF/WAVE image: 16- or 24-bit integer PCM or 32-bit float, one or two channels,
    plain or extensible format header. Chunks other than "fmt " and "data" are skipped. A data
    size of 0 or 0xFFFFFFFF (left open by a streaming writer) means "to the end of the file"; a
    trailing partial frame is dropped. Returns false and sets error to one line on anything else. */
bool decodeWav (const std::vector<uint8_t>& bytes, WavAudio& out, std::string& error);

/** Reads and decodes the file at path (see decodeWav). */
bool readWavFile (const std::string& path, WavAudio& out, std::string& error);

/** Encodes audio as 32-bit float WAVE (format 3 with a fact chunk). Fails when the data would not
    fit the format's 32-bit sizes or the channels differ in length. */
bool encodeWavFloat (const WavAudio& audio, std::vector<uint8_t>& bytes, std::string& error);

/** Writes audio as 32-bit float WAVE to path through a temporary file beside it, renamed into
    place once complete: on failure path is left as it was and no temporary file remains. */
bool writeWavFileFloat (const std::string& path, const WavAudio& audio, std::string& error);
} // namespace veyra::tools
