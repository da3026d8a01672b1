#include "WavFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace veyra::tools
{
namespace
{
constexpr uint16_t formatPcm = 1;
constexpr uint16_t formatFloat = 3;
constexpr uint16_t formatExtensible = 0xFFFE;

uint16_t read16 (const uint8_t* p) { return (uint16_t) (p[0] | (p[1] << 8)); }
uint32_t read32 (const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }

void put16 (std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back ((uint8_t) (v & 0xff));
    b.push_back ((uint8_t) (v >> 8));
}

void put32 (std::vector<uint8_t>& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back ((uint8_t) ((v >> (8 * k)) & 0xff));
}

void putTag (std::vector<uint8_t>& b, const char* tag) { b.insert (b.end(), tag, tag + 4); }

bool fail (std::string& error, const std::string& text)
{
    error = text;
    return false;
}
} // namespace

bool decodeWav (const std::vector<uint8_t>& bytes, WavAudio& out, std::string& error)
{
    const std::size_t size = bytes.size();
    const uint8_t* data = bytes.data();
    if (size < 12 || std::memcmp (data, "RIFF", 4) != 0 || std::memcmp (data + 8, "WAVE", 4) != 0)
        return fail (error, "not a RIFF/WAVE file");

    bool haveFormat = false;
    uint16_t format = 0, numChannels = 0, bits = 0, blockAlign = 0;
    uint32_t sampleRate = 0;
    const uint8_t* samples = nullptr;
    std::size_t sampleBytes = 0;

    std::size_t pos = 12;
    while (pos + 8 <= size)
    {
        const uint8_t* chunk = data + pos;
        const uint32_t chunkSize = read32 (chunk + 4);
        const std::size_t bodyStart = pos + 8;
        const std::size_t available = size - bodyStart;

        if (std::memcmp (chunk, "fmt ", 4) == 0)
        {
            if (chunkSize < 16 || chunkSize > available)
                return fail (error, "malformed format chunk");
            const uint8_t* f = data + bodyStart;
            format = read16 (f);
            numChannels = read16 (f + 2);
            sampleRate = read32 (f + 4);
            blockAlign = read16 (f + 12);
            bits = read16 (f + 14);
            if (format == formatExtensible)
            {
                if (chunkSize < 40)
                    return fail (error, "malformed extensible format chunk");
                format = read16 (f + 24); // the sub-format GUID starts with the plain format tag
            }
            haveFormat = true;
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            if (! haveFormat)
                return fail (error, "data chunk before the format chunk");
            if (chunkSize == 0 || chunkSize == 0xFFFFFFFFu)
                sampleBytes = available;
            else if (chunkSize > available)
                return fail (error, "data chunk runs past the end of the file");
            else
                sampleBytes = chunkSize;
            samples = data + bodyStart;
            break;
        }

        if ((std::size_t) chunkSize > available)
            break;
        pos = bodyStart + chunkSize + (chunkSize & 1u);
    }

    if (! haveFormat)
        return fail (error, "no format chunk");
    if (samples == nullptr)
        return fail (error, "no data chunk");
    if (numChannels != 1 && numChannels != 2)
        return fail (error, "unsupported channel count " + std::to_string (numChannels) + " (mono or stereo only)");

    const bool pcm16 = format == formatPcm && bits == 16;
    const bool pcm24 = format == formatPcm && bits == 24;
    const bool float32 = format == formatFloat && bits == 32;
    if (! (pcm16 || pcm24 || float32))
        return fail (error, "unsupported sample format (format " + std::to_string (format) + ", "
                                + std::to_string (bits) + " bits; 16/24-bit PCM or 32-bit float only)");

    const unsigned bytesPerSample = bits / 8u;
    if (blockAlign != numChannels * bytesPerSample)
        return fail (error, "inconsistent block alignment");

    const std::size_t frames = sampleBytes / blockAlign;
    out.sampleRate = sampleRate;
    out.channels.assign (numChannels, std::vector<float> (frames));

    for (std::size_t i = 0; i < frames; ++i)
    {
        for (unsigned c = 0; c < numChannels; ++c)
        {
            const uint8_t* p = samples + i * blockAlign + c * bytesPerSample;
            float v;
            if (pcm16)
                v = (float) (int16_t) read16 (p) / 32768.0f;
            else if (pcm24)
            {
                int32_t x = (int32_t) ((uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16));
                if (x & 0x800000)
                    x -= 0x1000000;
                v = (float) ((double) x / 8388608.0);
            }
            else
            {
                const uint32_t word = read32 (p);
                std::memcpy (&v, &word, sizeof (v));
            }
            out.channels[c][i] = v;
        }
    }
    return true;
}

bool readWavFile (const std::string& path, WavAudio& out, std::string& error)
{
    std::error_code ec;
    if (std::filesystem::is_directory (path, ec))
        return fail (error, path + " is a folder, not a file");
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return fail (error, "cannot open " + path + ": " + std::strerror (errno));
    std::vector<uint8_t> bytes;
    try
    {
        bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    }
    catch (const std::exception&)
    {
        return fail (error, "cannot read " + path);
    }
    if (in.bad())
        return fail (error, "cannot read " + path);
    if (! decodeWav (bytes, out, error))
        return fail (error, path + ": " + error);
    return true;
}

bool encodeWavFloat (const WavAudio& audio, std::vector<uint8_t>& bytes, std::string& error)
{
    const int numChannels = audio.numChannels();
    if (numChannels < 1 || numChannels > 0xFFFF)
        return fail (error, "nothing to write");
    const std::size_t frames = audio.numFrames();
    for (const auto& ch : audio.channels)
        if (ch.size() != frames)
            return fail (error, "channels differ in length");

    const std::size_t headerBytes = 12 + (8 + 18) + (8 + 4) + 8;
    const std::size_t dataBytes = frames * (std::size_t) numChannels * 4;
    if (frames > 0xFFFFFFFFu || dataBytes > 0xFFFFFFFFu - headerBytes)
        return fail (error, "audio too long for a WAVE file");

    bytes.clear();
    bytes.reserve (headerBytes + dataBytes);
    putTag (bytes, "RIFF");
    put32 (bytes, (uint32_t) (headerBytes - 8 + dataBytes));
    putTag (bytes, "WAVE");

    putTag (bytes, "fmt ");
    put32 (bytes, 18);
    put16 (bytes, formatFloat);
    put16 (bytes, (uint16_t) numChannels);
    put32 (bytes, audio.sampleRate);
    put32 (bytes, audio.sampleRate * (uint32_t) numChannels * 4u);
    put16 (bytes, (uint16_t) (numChannels * 4));
    put16 (bytes, 32);
    put16 (bytes, 0); // no extension

    putTag (bytes, "fact");
    put32 (bytes, 4);
    put32 (bytes, (uint32_t) frames);

    putTag (bytes, "data");
    put32 (bytes, (uint32_t) dataBytes);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < numChannels; ++c)
        {
            uint32_t word;
            std::memcpy (&word, &audio.channels[(std::size_t) c][i], sizeof (word));
            put32 (bytes, word);
        }
    return true;
}

bool writeWavFileFloat (const std::string& path, const WavAudio& audio, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (! encodeWavFloat (audio, bytes, error))
        return false;

    const std::string temp = path + ".partial-" + std::to_string ((long) ::getpid());
    {
        std::ofstream outFile (temp, std::ios::binary | std::ios::trunc);
        if (! outFile)
            return fail (error, "cannot create " + temp + ": " + std::strerror (errno));
        outFile.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
        outFile.close();
        if (! outFile)
        {
            std::remove (temp.c_str());
            return fail (error, "cannot write " + temp);
        }
    }
    if (std::rename (temp.c_str(), path.c_str()) != 0)
    {
        const std::string reason = std::strerror (errno);
        std::remove (temp.c_str());
        return fail (error, "cannot move the result to " + path + ": " + reason);
    }
    return true;
}
} // namespace veyra::tools
