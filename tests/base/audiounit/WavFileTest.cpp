// The WAV reader takes 16-bit mono PCM files as writers make them (other chunks, odd sizes,
// a data size past the end) and refuses everything else without reading past the bytes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/audiounit/CWavFile.h"

using platform::CWavFile;
using platform::SWavAudio;

namespace
{
// Stores the low byte first, as WAV fields need, and drops anything above 16 bits: 16000 (0x3E80)
// becomes 80 3E.
void Put16(std::vector<uint8_t>& rvec, uint32_t u)
{
    rvec.push_back(uint8_t(u));
    rvec.push_back(uint8_t(u >> 8));
}

// The low half goes first, so together with Put16 all four bytes end up in little-endian order.
void Put32(std::vector<uint8_t>& rvec, uint32_t u)
{
    Put16(rvec, u & 0xFFFF);
    Put16(rvec, u >> 16);
}

// The size field is written as given, not taken from the body, so a test can declare a size that
// is wrong. No pad byte is added either: a body of odd size must bring its own. szId needs at
// least four characters.
void Chunk(std::vector<uint8_t>& rvec, const char* szId, const std::vector<uint8_t>& vecBody, uint32_t uSize)
{
    rvec.insert(rvec.end(), szId, szId + 4);
    Put32(rvec, uSize);
    rvec.insert(rvec.end(), vecBody.begin(), vecBody.end());
}

// Builds the 16-byte PCM format body. Byte rate and frame size are derived from the arguments:
// 16000 Hz mono at 16 bits gives 32000 and 2.
std::vector<uint8_t> Fmt(uint16_t uFormat, uint16_t uChannels, uint32_t uRate, uint16_t uBits)
{
    std::vector<uint8_t> vec;
    Put16(vec, uFormat);
    Put16(vec, uChannels);
    Put32(vec, uRate);
    Put32(vec, uRate * uChannels * uBits / 8);
    Put16(vec, uint16_t(uChannels * uBits / 8));
    Put16(vec, uBits);
    return vec;
}

// The cast keeps the two's complement bits, so -2 is stored as FE FF.
std::vector<uint8_t> Samples(std::initializer_list<int16_t> list)
{
    std::vector<uint8_t> vec;
    for (int16_t s : list)
    {
        Put16(vec, uint16_t(s));
    }
    return vec;
}

// The RIFF size counts the four bytes of "WAVE" and the chunks, but not the first eight bytes: 40
// bytes of chunks give 44 in a 52-byte file.
std::vector<uint8_t> Riff(const std::vector<uint8_t>& vecChunks)
{
    std::vector<uint8_t> vec = {'R', 'I', 'F', 'F'};
    Put32(vec, uint32_t(4 + vecChunks.size()));
    vec.insert(vec.end(), {'W', 'A', 'V', 'E'});
    vec.insert(vec.end(), vecChunks.begin(), vecChunks.end());
    return vec;
}

TEST(CWavFile, ReadsMonoPcmAsWritersMakeIt)
{
    const std::vector<uint8_t> vecData = Samples({1, -2, 32767, -32768});
    std::vector<uint8_t> vecPlain, vecOther, vecLong;
    Chunk(vecPlain, "fmt ", Fmt(1, 1, 16000, 16), 16);
    Chunk(vecPlain, "data", vecData, 8);
    // A LIST chunk of odd size (padded) before the format, and a longer format chunk.
    Chunk(vecOther, "LIST", {'a', 'b', 'c', 0}, 3);
    std::vector<uint8_t> vecFmt18 = Fmt(1, 1, 8000, 16);
    vecFmt18.insert(vecFmt18.end(), {0, 0});
    Chunk(vecOther, "fmt ", vecFmt18, 18);
    Chunk(vecOther, "data", vecData, 8);
    // A stream writer's data size that was never filled in.
    Chunk(vecLong, "fmt ", Fmt(1, 1, 48000, 16), 16);
    Chunk(vecLong, "data", vecData, 0xFFFFFFFFu);
    struct SCase
    {
        const char* szWhat;
        std::vector<uint8_t> vecFile;
        uint32_t uRate;
    } aCases[] = {
        {"plain", Riff(vecPlain), 16000}, {"other chunks", Riff(vecOther), 8000}, {"long data", Riff(vecLong), 48000}};
    for (const SCase& rCase : aCases)
    {
        SWavAudio st;
        ASSERT_TRUE(CWavFile::Parse(rCase.vecFile.data(), rCase.vecFile.size(), st)) << rCase.szWhat;
        EXPECT_EQ(rCase.uRate, st.uRate) << rCase.szWhat;
        // All three files must give the same four samples, so neither padding, extra format bytes
        // nor the oversized length may shift or add any.
        EXPECT_EQ((std::vector<int16_t>{1, -2, 32767, -32768}), st.vecSamples) << rCase.szWhat;
    }
}

TEST(CWavFile, RefusesOtherFormatsAndDamagedFiles)
{
    const std::vector<uint8_t> vecData = Samples({1, 2});
    auto file = [&](const std::vector<uint8_t>& vecFmt, uint32_t uFmtSize, bool bDataFirst) {
        std::vector<uint8_t> vec;
        if (bDataFirst)
        {
            Chunk(vec, "data", vecData, 4);
        }
        Chunk(vec, "fmt ", vecFmt, uFmtSize);
        if (!bDataFirst)
        {
            Chunk(vec, "data", vecData, 4);
        }
        return Riff(vec);
    };
    std::vector<uint8_t> vecShortFmt = Fmt(1, 1, 16000, 16);
    // Twelve bytes end after the byte rate, so frame size and bits per sample are gone.
    vecShortFmt.resize(12);
    std::vector<uint8_t> vecNotWave = file(Fmt(1, 1, 16000, 16), 16, false);
    // Byte 8 is the W of "WAVE", after the RIFF tag and its size.
    vecNotWave[8] = 'X';
    std::vector<uint8_t> vecNoData;
    Chunk(vecNoData, "fmt ", Fmt(1, 1, 16000, 16), 16);
    // A chunk whose size points far beyond the end.
    std::vector<uint8_t> vecHuge;
    // The body starts at byte 20, and 20 + 0xFFFFFFF0 wraps to 4 in 32 bits: a reader adding that
    // way would jump back into the header instead of past the end.
    Chunk(vecHuge, "junk", {1, 2, 3, 4}, 0xFFFFFFF0u);
    Chunk(vecHuge, "fmt ", Fmt(1, 1, 16000, 16), 16);
    struct SCase
    {
        const char* szWhat;
        std::vector<uint8_t> vecFile;
    } aCases[] = {
        {"stereo", file(Fmt(1, 2, 16000, 16), 16, false)},
        {"8-bit", file(Fmt(1, 1, 16000, 8), 16, false)},
        {"float", file(Fmt(3, 1, 16000, 16), 16, false)},
        {"rate 0", file(Fmt(1, 1, 0, 16), 16, false)},
        {"format chunk too short", file(vecShortFmt, 12, false)},
        {"data before format", file(Fmt(1, 1, 16000, 16), 16, true)},
        {"not WAVE", vecNotWave},
        {"no data chunk", Riff(vecNoData)},
        {"chunk beyond the end", Riff(vecHuge)},
        {"only a RIFF header", Riff({})},
        {"empty", {}},
    };
    for (const SCase& rCase : aCases)
    {
        SWavAudio st;
        // The empty case passes size 0 with a pointer that may be null.
        EXPECT_FALSE(CWavFile::Parse(rCase.vecFile.data(), rCase.vecFile.size(), st)) << rCase.szWhat;
    }
}

TEST(CWavWriter, HeaderFollowsWhatWasAppended)
{
    // The process id keeps test runs going on at the same time from sharing a file.
    const std::string strPath = "/tmp/kv_wav_" + std::to_string(getpid()) + ".wav";
    platform::CWavWriter writer;
    ASSERT_TRUE(writer.Open(strPath, 8000));
    SWavAudio st;
    ASSERT_TRUE(CWavFile::Read(strPath, st)) << "readable while still empty";
    EXPECT_TRUE(st.vecSamples.empty());
    const int16_t asSamples[] = {5, -5, 1000};
    writer.Append(asSamples, 3);
    // After Finish the file must be readable with all three samples while the writer stays open
    // for more.
    writer.Finish();
    ASSERT_TRUE(CWavFile::Read(strPath, st));
    EXPECT_EQ((std::vector<int16_t>{5, -5, 1000}), st.vecSamples);
    writer.Append(asSamples, 1);
    writer.Close();
    // Close alone must bring the header up to four samples. st still holds the previous three, so
    // Read has to replace them, not add to them.
    ASSERT_TRUE(CWavFile::Read(strPath, st));
    EXPECT_EQ((std::vector<int16_t>{5, -5, 1000, 5}), st.vecSamples);
    unlink(strPath.c_str());
}
}  // namespace
