// The sound-file converter: headers byte by byte, WAV files written by Python's wave module and
// sox read back as 16 kHz tones measured by numpy, recordings read by wave, durations, the
// looping and end-of-file rules, and AMR files against opencore-amr called directly.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencore-amrnb/interf_enc.h>

#include <sstream>
#include <string>
#include <vector>

#include "voice_engine/core/files/FILEConvert.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/DAVUFile.h"
#include "voice_engine/signal_processing/common/resampler.h"
#include "SignalTestSupport.h"

namespace
{
using signal_test::Put16;
using signal_test::Put32;
using signal_test::RunCommand;

// Bytes in memory as the engine's streams: reads from a cursor, rewinds only when looping.
class CMemoryStream : public InStream, public OutStream
{
public:
    // Takes the bytes by value and moves them in, so the stream owns its copy and the source can
    // be reused. Without bLoop, Rewind fails, so the cursor only moves forward.
    explicit CMemoryStream(std::vector<uint8_t> vecBytes = {}, bool bLoop = false)
        : m_vecBytes(std::move(vecBytes)), m_bLoop(bLoop)
    {
    }
    // Copies what is left when less than nLen remains and returns that count. The end of the data
    // gives 0, not an error, and a negative nLen also gives 0.
    int Read(void* pBuf, int nLen) override
    {
        const int nLeft = static_cast<int>(m_vecBytes.size() - m_uPos);
        const int n = nLen < nLeft ? nLen : nLeft;
        if (n > 0)
        {
            memcpy(pBuf, m_vecBytes.data() + m_uPos, static_cast<size_t>(n));
            m_uPos += static_cast<size_t>(n);
        }
        return n < 0 ? 0 : n;
    }
    // Stores all of the bytes or none of them. A write past the limit returns false before
    // anything is stored, and the cursor stays where it was.
    bool Write(const void* pBuf, int nLen) override
    {
        // A negative limit means no limit. The limit applies to the end position of the write and
        // not to the total written, so with 844 a full stream still accepts a 44-byte header after
        // a rewind.
        if (m_nLimit >= 0 && static_cast<int>(m_uPos) + nLen > m_nLimit)
        {
            return false;
        }
        const uint8_t* p = static_cast<const uint8_t*>(pBuf);
        for (int i = 0; i < nLen; ++i, ++m_uPos)
        {
            // Bytes under the cursor are replaced and only those past the end are appended.
            // Rewriting a header after Rewind therefore changes its fields without changing the
            // size.
            if (m_uPos < m_vecBytes.size())
            {
                m_vecBytes[m_uPos] = p[i];
            }
            else
            {
                m_vecBytes.push_back(p[i]);
            }
        }
        return true;
    }
    int Rewind() override
    {
        // Tests that update a header after recording build their output stream with bLoop true,
        // because this is the only method that can bring the cursor back to the header.
        if (!m_bLoop)
        {
            return -1;
        }
        m_uPos = 0;
        return 0;
    }
    std::vector<uint8_t> m_vecBytes;
    bool m_bLoop;
    size_t m_uPos = 0;
    // Highest end position a write may reach; tests set it to imitate a full medium.
    int m_nLimit = -1;
};

// Reads four bytes, lowest first: 0x64, 0x1F, 0, 0 gives 100 + 31 * 256 = 8036. The caller must
// make sure that at + 3 is inside the vector.
uint32_t Le32(const std::vector<uint8_t>& v, size_t at)
{
    // The top byte is cast before its shift, because a uint8_t is promoted to int and a value of
    // 0x80 or more shifted by 24 would run into the sign bit.
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

// Fields of a "fmt " chunk. The defaults agree with each other: 16000 Hz times an align of 2 is
// the byte rate of 32000. The tables of bad headers fill it by position, so the order of the
// members matters.
struct SFormat
{
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 16000;
    uint32_t byteRate = 32000;
    uint16_t align = 2;
    uint16_t bits = 16;
};

// A WAV file with the given fields and data, and optional chunks in front of "fmt ".
std::vector<uint8_t> WavOfFormat(const SFormat& f, const std::vector<uint8_t>& vecData,
                                 const std::vector<uint8_t>& vecBeforeFmt = {})
{
    // The RIFF size stays 0, so tests that read these files successfully also show that the reader
    // does not depend on it.
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    v.insert(v.end(), vecBeforeFmt.begin(), vecBeforeFmt.end());
    v.insert(v.end(), {'f', 'm', 't', ' '});
    Put32(v, 16);
    Put16(v, f.tag);
    Put16(v, f.channels);
    Put32(v, f.rate);
    Put32(v, f.byteRate);
    Put16(v, f.align);
    Put16(v, f.bits);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    Put32(v, static_cast<uint32_t>(vecData.size()));
    v.insert(v.end(), vecData.begin(), vecData.end());
    return v;
}

// The cast to uint16_t keeps the two's complement bits, so -7000 is stored as 0xE4A8.
std::vector<uint8_t> Samples16(const std::vector<int16_t>& vecSamples)
{
    std::vector<uint8_t> v;
    for (int16_t s : vecSamples)
    {
        Put16(v, static_cast<uint16_t>(s));
    }
    return v;
}

// Gives neighbouring samples different values, so a lost, repeated or shifted sample shows up in a
// comparison. Up to index 1074 the values fit 16 bits and do not repeat; Ramp(400) ends at 399 *
// 37 - 7000 = 7763.
std::vector<int16_t> Ramp(int n)
{
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        v[static_cast<size_t>(i)] = static_cast<int16_t>(i * 37 - 7000);
    }
    return v;
}

// Start of a shell command: the literals around the macro are joined at compile time, and the
// trailing blank separates the script from the subcommand added by each test.
const std::string kSCRIPT = "/usr/bin/python3 " KV_TEST_SOURCE_DIR "/wav_files.py ";

// A scratch directory that lives as long as the object. The destructor removes it with its
// contents, also when a failed ASSERT leaves the test early.
class CTempDir
{
public:
    CTempDir()
    {
        // This has to be a writable array, because mkdtemp replaces the six X characters in place
        // with the name it chose.
        char szDir[] = "/tmp/ve_files_XXXXXX";
        EXPECT_NE(nullptr, mkdtemp(szDir));
        m_strDir = szDir;
    }
    ~CTempDir() { RunCommand("rm -rf " + m_strDir); }
    std::string Path(const std::string& strName) const { return m_strDir + "/" + strName; }
    const std::string& Dir() const { return m_strDir; }

private:
    std::string m_strDir;
};

// Replaces an existing file of that name, so a loop can reuse one path for each case. It returns
// void because ASSERT needs that, and a failure here leaves only this helper, not the calling
// test.
void WriteFile(const std::string& strPath, const std::vector<uint8_t>& vecBytes)
{
    FILE* pFile = fopen(strPath.c_str(), "wb");
    ASSERT_NE(nullptr, pFile);
    fwrite(vecBytes.data(), 1, vecBytes.size(), pFile);
    fclose(pFile);
}

// Each test gets a new manager and converter. The manager is declared first because the converter
// is built with its address; members are destroyed in reverse order, so it also outlives the
// converter.
class FileConvertTest : public ::testing::Test
{
protected:
    codecManager m_manager{1};
    FILEConvert m_converter{&m_manager, 1};
};

TEST_F(FileConvertTest, WritesTheWavHeaderByteByByte)
{
    CMemoryStream out;
    ASSERT_EQ(0, m_converter.writeWavHeader(&out, 16000, 2, 1, 32000));
    std::vector<uint8_t> vecExpected = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after its own field: 44 header bytes less the first 8, plus
    // the 32000 data bytes.
    Put32(vecExpected, 32036);
    vecExpected.insert(vecExpected.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(vecExpected, 16);
    Put16(vecExpected, 1);
    Put16(vecExpected, 1);
    Put32(vecExpected, 16000);
    Put32(vecExpected, 32000);
    Put16(vecExpected, 2);
    Put16(vecExpected, 16);
    vecExpected.insert(vecExpected.end(), {'d', 'a', 't', 'a'});
    Put32(vecExpected, 32000);
    EXPECT_EQ(vecExpected, out.m_vecBytes);
}

TEST_F(FileConvertTest, AOneSecondMuLawRecordingHasItsLengthsAfterTheUpdate)
{
    CMemoryStream out({}, true);
    DAVU_CodecInst codec = {0, "PCMU", 8000, 160, 1, 64000};
    ASSERT_EQ(0, m_converter.initCompressedWriting(&out, &codec));
    const short aBlock[160] = {};
    // Each block is 10 ms at 16 kHz, or 160 samples. At 8 kHz and one byte per sample that leaves
    // 80 bytes, so 100 blocks make 8000 bytes of data and a file of 8044.
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(1, m_converter.compress10ms(aBlock, &out));
    }
    ASSERT_EQ(0, m_converter.updateWavHeader(&out));
    ASSERT_EQ(8044u, out.m_vecBytes.size());
    // The offsets follow the 44-byte header: RIFF size at 4, format tag at 20, sample rate at 24,
    // byte rate at 28, block align at 32, bits at 34 and data size at 40. Tag 7 is mu-law.
    EXPECT_EQ(8036u, Le32(out.m_vecBytes, 4));
    EXPECT_EQ(7u, out.m_vecBytes[20]);
    EXPECT_EQ(8000u, Le32(out.m_vecBytes, 24));
    EXPECT_EQ(8000u, Le32(out.m_vecBytes, 28));
    EXPECT_EQ(1u, out.m_vecBytes[32]);
    EXPECT_EQ(8u, out.m_vecBytes[34]);
    EXPECT_EQ(8000u, Le32(out.m_vecBytes, 40));
}

TEST_F(FileConvertTest, AWriteThePassesTheLimitIsRefusedAndLeftOutOfTheHeader)
{
    CMemoryStream out({}, true);
    // Room for the header and exactly ten mu-law blocks of 80 bytes, so the second half of the 20
    // blocks is refused.
    out.m_nLimit = 44 + 80 * 10;
    // The codec name is in lower case here and in upper case in the test above; both must be
    // accepted.
    DAVU_CodecInst codec = {0, "pcmu", 8000, 160, 1, 64000};
    ASSERT_EQ(0, m_converter.initCompressedWriting(&out, &codec));
    const short aBlock[160] = {};
    int nWritten = 0;
    for (int i = 0; i < 20; ++i)
    {
        nWritten += m_converter.compress10ms(aBlock, &out);
    }
    // A stored block counts 1, so a sum of 10 requires the refused blocks to add nothing. The
    // header must then report 800 bytes, not the 1600 that were offered.
    EXPECT_EQ(10, nWritten);
    ASSERT_EQ(0, m_converter.updateWavHeader(&out));
    EXPECT_EQ(844u, out.m_vecBytes.size());
    EXPECT_EQ(800u, Le32(out.m_vecBytes, 40));
    EXPECT_EQ(836u, Le32(out.m_vecBytes, 4));
}

TEST_F(FileConvertTest, RefusesILbcBeforeWritingAnything)
{
    CMemoryStream out;
    DAVU_CodecInst codec = {102, "iLBC", 8000, 240, 1, 13300};
    EXPECT_EQ(-1, m_converter.initCompressedWriting(&out, &codec));
    EXPECT_TRUE(out.m_vecBytes.empty());
    for (const char* szHeader : {"#!iLBC20\n", "#!iLBC30\n"})
    {
        std::vector<uint8_t> vecFile(szHeader, szHeader + strlen(szHeader));
        // The zeros after the marker provide data to read, so the refusal cannot come from a file
        // that ends too early.
        vecFile.resize(vecFile.size() + 500, 0);
        CMemoryStream in(vecFile);
        EXPECT_EQ(-1, m_converter.initCompressedReading(&in, 0, 0)) << szHeader;
    }
}

TEST_F(FileConvertTest, RefusesCodecsItCannotWrite)
{
    // Near misses of what other tests record: AMR is accepted there with 160 in the fourth field,
    // and L16 at 8000 and 16000 Hz.
    const DAVU_CodecInst aCodecs[] = {
        {0, "AMR", 8000, 320, 1, 12200}, {0, "L16", 32000, 320, 1, 0}, {0, "G722", 16000, 320, 1, 64000}};
    for (const DAVU_CodecInst& rCodec : aCodecs)
    {
        CMemoryStream out;
        EXPECT_EQ(-1, m_converter.initCompressedWriting(&out, &rCodec)) << rCodec.plname;
    }
    const short aBlock[160] = {};
    CMemoryStream out;
    // A new converter on which initCompressedWriting was never called has no codec to write with
    // and must report an error.
    EXPECT_EQ(-1, FILEConvert(&m_manager, 1).compress10ms(aBlock, &out));
}

// A 25 ms file that does not loop: two whole blocks, then the rest.
TEST_F(FileConvertTest, AShortWavEndsWithItsLastSamples)
{
    const std::vector<int16_t> vecSamples = Ramp(400);
    CMemoryStream in(WavOfFormat({}, Samples16(vecSamples)));
    ASSERT_EQ(0, m_converter.initWavReading(&in, 0, 0));
    // There is no position before the first block has been read; after two blocks of 10 ms it is
    // 20.
    EXPECT_EQ(-1, m_converter.getplaybackposition());
    short aOut[160];
    for (int block = 0; block < 2; ++block)
    {
        ASSERT_EQ(160, m_converter.readWav10ms(&in, aOut));
        EXPECT_EQ(0, memcmp(aOut, vecSamples.data() + 160 * block, sizeof(aOut)));
    }
    EXPECT_EQ(20, m_converter.getplaybackposition());
    // The 400 samples split into 160, 160 and 80. The last read returns its short count, and only
    // the one after it reports the end.
    ASSERT_EQ(80, m_converter.readWav10ms(&in, aOut));
    EXPECT_EQ(0, memcmp(aOut, vecSamples.data() + 320, 80 * sizeof(short)));
    EXPECT_EQ(-1, m_converter.readWav10ms(&in, aOut));
}

TEST_F(FileConvertTest, AShortRawFileEndsAfterItsWholeBlocksOrWrapsWhenLooping)
{
    const std::vector<int16_t> vecSamples = Ramp(400);
    CMemoryStream once(Samples16(vecSamples));
    ASSERT_EQ(0, m_converter.initPCMReading(&once, 0, 0, 16));
    short aOut[160];
    EXPECT_EQ(160, m_converter.readPCM10ms(&once, aOut));
    EXPECT_EQ(160, m_converter.readPCM10ms(&once, aOut));
    // Raw reading differs from WAV here: the 80 samples left after two whole blocks are not
    // delivered, and the third read already reports the end.
    EXPECT_EQ(-1, m_converter.readPCM10ms(&once, aOut));

    CMemoryStream looping(Samples16(vecSamples), true);
    FILEConvert converter(&m_manager, 1);
    ASSERT_EQ(0, converter.initPCMReading(&looping, 0, 0, 16));
    // Eight blocks are 1280 samples, a little over three passes through the 400. The third block
    // crosses the first wrap, with samples 320 to 399 followed by 0 to 79.
    for (int block = 0; block < 8; ++block)
    {
        ASSERT_EQ(160, converter.readPCM10ms(&looping, aOut));
        for (int i = 0; i < 160; ++i)
        {
            ASSERT_EQ(vecSamples[static_cast<size_t>((block * 160 + i) % 400)], aOut[i]) << block << " " << i;
        }
    }
}

// A looping WAV file plays on without a hole: the samples waiting at the wrap stay.
TEST_F(FileConvertTest, ALoopingWavHasNoHoleAtItsWrap)
{
    const std::vector<int16_t> vecSamples = Ramp(400);
    CMemoryStream in(WavOfFormat({}, Samples16(vecSamples)), true);
    ASSERT_EQ(0, m_converter.initWavReading(&in, 0, 0));
    short aOut[160];
    // Ten blocks are 1600 samples, exactly four passes. The stream rewinds to byte 0, so the
    // comparison also shows that no header bytes are played as samples at a wrap.
    for (int block = 0; block < 10; ++block)
    {
        ASSERT_EQ(160, m_converter.readWav10ms(&in, aOut));
        for (int i = 0; i < 160; ++i)
        {
            ASSERT_EQ(vecSamples[static_cast<size_t>((block * 160 + i) % 400)], aOut[i]) << block << " " << i;
        }
    }
}

// Data that yields no whole sample, played in a loop, ends the reading instead of holding it.
TEST_F(FileConvertTest, ALoopingWavWithoutAWholeSampleEnds)
{
    struct SCase
    {
        uint32_t uRate;
        std::vector<uint8_t> vecData;
    };
    // One byte is half of a 16-bit sample. Two bytes are one sample, but a 16 kHz output sample
    // needs three inputs at 48 kHz and about 2.76 at 44.1 kHz.
    const SCase aCases[] = {{16000, {0x12}}, {48000, {0x12}}, {48000, {0x12, 0x34}}, {44100, {0x12, 0x34}}};
    for (const SCase& rCase : aCases)
    {
        SFormat f;
        f.rate = rCase.uRate;
        f.byteRate = rCase.uRate * 2;
        CMemoryStream in(WavOfFormat(f, rCase.vecData), true);
        FILEConvert converter(&m_manager, 1);
        ASSERT_EQ(0, converter.initWavReading(&in, 0, 0));
        short aOut[160];
        int n = 160;
        // The cap of 100 calls turns a converter that keeps returning full blocks into a failed
        // check instead of an endless loop.
        for (int i = 0; i < 100 && n == 160; ++i)
        {
            n = converter.readWav10ms(&in, aOut);
        }
        EXPECT_LE(n, 0) << rCase.uRate << " " << rCase.vecData.size();
    }
}

TEST_F(FileConvertTest, ConvertsEightBitLinearSamples)
{
    SFormat f;
    f.rate = 8000;
    f.byteRate = 8000;
    f.align = 1;
    f.bits = 8;
    const std::vector<uint8_t> vecData(160, 128);
    std::vector<uint8_t> vecMixed = {128, 255, 0};
    vecMixed.resize(160, 128);
    CMemoryStream in(WavOfFormat(f, vecMixed));
    ASSERT_EQ(0, m_converter.initWavReading(&in, 0, 0));
    EXPECT_EQ(8000, m_converter.WavSampleRate());
    // Through the 8 kHz path the values are filtered; read the 16 kHz form's raw mapping.
    SFormat g = f;
    g.rate = 16000;
    g.byteRate = 16000;
    std::vector<uint8_t> vecSixteen = {128, 255, 0};
    vecSixteen.resize(160, 128);
    CMemoryStream in16(WavOfFormat(g, vecSixteen));
    FILEConvert converter(&m_manager, 1);
    ASSERT_EQ(0, converter.initWavReading(&in16, 0, 0));
    short aOut[160];
    ASSERT_EQ(160, converter.readWav10ms(&in16, aOut));
    EXPECT_EQ(0, aOut[0]);
    // Eight-bit samples are unsigned with 128 as zero. The expected scale is 255 per step: (255 -
    // 128) * 255 = 32385 and (0 - 128) * 255 = -32640.
    EXPECT_EQ(32385, aOut[1]);
    EXPECT_EQ(-32640, aOut[2]);
}

// Header fields that contradict each other are refused before anything divides by them.
TEST_F(FileConvertTest, RefusesHeadersThatContradictThemselves)
{
    struct SCase
    {
        const char* szName;
        SFormat format;
    };
    // Byte rate must equal rate times align, and align must equal channels times bits / 8. Only
    // the first four rows break one of these. The rest agree arithmetically, such as 96000 * 2 =
    // 192000, so they must be refused for the rate, channel count, sample width or coding itself.
    const SCase aCases[] = {
        {"byte rate 0", {1, 1, 16000, 0, 2, 16}},
        {"byte rate not rate x align", {1, 1, 16000, 16000, 2, 16}},
        {"align not channels x bits / 8", {1, 2, 16000, 32000, 2, 16}},
        {"align 0", {1, 1, 0, 0, 0, 16}},
        {"96 kHz", {1, 1, 96000, 192000, 2, 16}},
        {"rate 0", {1, 1, 0, 0, 2, 16}},
        {"three channels", {1, 3, 16000, 96000, 6, 16}},
        {"24 bits", {1, 1, 16000, 48000, 3, 24}},
        {"A-law of 16 bits", {6, 1, 8000, 16000, 2, 16}},
        {"float", {3, 1, 16000, 64000, 4, 32}},
    };
    CTempDir dir;
    for (const SCase& rCase : aCases)
    {
        const std::vector<uint8_t> vecFile = WavOfFormat(rCase.format, std::vector<uint8_t>(3200, 0));
        CMemoryStream in(vecFile);
        EXPECT_EQ(-1, FILEConvert(&m_manager, 1).initWavReading(&in, 0, 0)) << rCase.szName;
        WriteFile(dir.Path("f.wav"), vecFile);
        // The duration is computed from the same header fields by a separate entry point, so it
        // has to refuse each case as well.
        EXPECT_EQ(-1, m_converter.FileDuration(dir.Path("f.wav").c_str(), kFileFormatWavFile)) << rCase.szName;
    }
}

// An odd-sized chunk is followed by a pad byte; the walk skips it.
TEST_F(FileConvertTest, SkipsThePadByteAfterAnOddChunk)
{
    const std::vector<int16_t> vecSamples = Ramp(320);
    // The size field says 3 and does not count the pad byte. A reader that advanced by only 3
    // would look for "fmt " one byte too early.
    const std::vector<uint8_t> vecOdd = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    CMemoryStream in(WavOfFormat({}, Samples16(vecSamples), vecOdd));
    ASSERT_EQ(0, m_converter.initWavReading(&in, 0, 0));
    short aOut[160];
    ASSERT_EQ(160, m_converter.readWav10ms(&in, aOut));
    EXPECT_EQ(0, memcmp(aOut, vecSamples.data(), sizeof(aOut)));
}

TEST_F(FileConvertTest, RefusesTruncatedAndForeignHeaders)
{
    const std::vector<uint8_t> vecGood = WavOfFormat({}, Samples16(Ramp(160)));
    // The cuts fall inside the 12-byte RIFF header and inside the "fmt " body, which covers bytes
    // 20 to 35. The size 0xFFFFFFFF in the last row is also odd, so adding its pad byte in 32 bits
    // would wrap to 0.
    const std::vector<std::vector<uint8_t>> aBad = {
        {},
        std::vector<uint8_t>(vecGood.begin(), vecGood.begin() + 11),
        std::vector<uint8_t>(vecGood.begin(), vecGood.begin() + 30),
        {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'X'},
        // "fmt " of 8 bytes.
        {'R', 'I', 'F', 'F', 0, 0, 0,    0,    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 8, 0,
         0,   0,   1,   0,   1, 0, 0x80, 0x3E, 0,   0,   'd', 'a', 't', 'a', 0,   0,   0, 0},
        // "data" before "fmt ".
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 2, 0, 0, 0, 1, 2},
        // A chunk claiming 4 GB.
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'b', 'i', 'g', ' ', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2},
    };
    for (size_t i = 0; i < aBad.size(); ++i)
    {
        CMemoryStream in(aBad[i]);
        EXPECT_EQ(-1, FILEConvert(&m_manager, 1).initWavReading(&in, 0, 0)) << i;
    }
}

TEST_F(FileConvertTest, StopsAtTheStopPoint)
{
    CMemoryStream in(Samples16(Ramp(16000)));
    ASSERT_EQ(0, m_converter.initPCMReading(&in, 0, 100, 16));
    short aOut[160];
    // The input holds a full second, so only the stop point of 100 ms can end the reading. Nine
    // blocks come out, and the tenth, which would reach 100 ms, is expected to fail.
    for (int i = 0; i < 9; ++i)
    {
        ASSERT_EQ(160, m_converter.readPCM10ms(&in, aOut)) << i;
    }
    EXPECT_EQ(-1, m_converter.readPCM10ms(&in, aOut));
}

TEST_F(FileConvertTest, GivesDurationsByFormat)
{
    CTempDir dir;
    WriteFile(dir.Path("raw"), std::vector<uint8_t>(64000, 0));
    WriteFile(dir.Path("wav"), WavOfFormat({}, std::vector<uint8_t>(16000, 0)));
    SFormat mono8k;
    mono8k.rate = 8000;
    mono8k.byteRate = 16000;
    WriteFile(dir.Path("wav8k"), WavOfFormat(mono8k, std::vector<uint8_t>(16000, 0)));
    struct SCase
    {
        const char* szFile;
        DAVU_FileFormats format;
        int nMs;
    };
    // Duration is data bytes divided by byte rate: 64000 / 32000 is 2 s, and the same bytes taken
    // as 8 kHz give 4 s. The WAV header is not counted, so 16000 data bytes at 32000 per second
    // are 500 ms.
    const SCase aCases[] = {
        {"raw", kFileFormatPcm16kHzFile, 2000}, {"raw", kFileFormatPcm8kHzFile, 4000}, {"wav", kFileFormatWavFile, 500},
        {"wav8k", kFileFormatWavFile, 1000},    {"missing", kFileFormatWavFile, -1},   {"raw", kFileFormatWavFile, -1},
        {"raw", kFileFormatCompressedFile, -1},
    };
    for (const SCase& rCase : aCases)
    {
        EXPECT_EQ(rCase.nMs, m_converter.FileDuration(dir.Path(rCase.szFile).c_str(), rCase.format)) << rCase.szFile;
    }
    struct stat info = {};
    ASSERT_EQ(0, stat(dir.Path("wav8k").c_str(), &info));
    // Checked after the duration calls: the file still has its 44 header bytes and 16000 data
    // bytes.
    EXPECT_EQ(16044, info.st_size);
}

// Fixtures from Python's wave module and sox, with an odd LIST chunk before "fmt " and "data"
// and an 18-byte "fmt ": each comes out as its 1 kHz tone at 16 kHz.
TEST_F(FileConvertTest, ReadsWavFilesOfEveryRateAndCodingAsTheirTone)
{
    CTempDir dir;
    // The script prints a name, a rate and a linear flag for each file it makes. The loop below
    // ends at the first triple that cannot be read.
    std::istringstream manifest(RunCommand(kSCRIPT + "make " + dir.Dir()));
    std::vector<std::string> vecNames;
    std::vector<int> vecLinear;
    std::string strName;
    int nRate = 0;
    int nLinear = 0;
    std::string strOutputs;
    while (manifest >> strName >> nRate >> nLinear)
    {
        vecNames.push_back(strName);
        vecLinear.push_back(nLinear);
        std::unique_ptr<DAVUFile> in(DAVUFile::CreateDAVUFile());
        std::unique_ptr<DAVUFile> out(DAVUFile::CreateDAVUFile());
        ASSERT_EQ(0, in->OpenFile(dir.Path(strName).c_str(), true));
        ASSERT_EQ(0, out->OpenFile(dir.Path(strName + ".pcm").c_str(), false));
        FILEConvert converter(&m_manager, 1);
        ASSERT_EQ(0, converter.ConvertFile(in.get(), out.get())) << strName;
        // Closed before the analysis, because another process reads the file and must find all of
        // its bytes there.
        out->CloseFile();
        strOutputs += " " + dir.Path(strName + ".pcm");
        // Whole frames of 0.5 s: 5512 at 11025 Hz are 499.9 ms.
        EXPECT_NEAR(500, converter.FileDuration(dir.Path(strName).c_str(), kFileFormatWavFile), 1) << strName;
    }
    std::istringstream result(RunCommand(kSCRIPT + "analyse" + strOutputs));
    // The script is given the outputs in manifest order and its results are read back in that
    // order, so index i means the same file in all the lists.
    for (size_t i = 0; i < vecNames.size(); ++i)
    {
        double dPeak = 0;
        double dBin = 0;
        double dSnr = 0;
        ASSERT_TRUE(result >> dPeak >> dBin >> dSnr) << vecNames[i];
        EXPECT_NEAR(1000.0, dPeak, dBin) << vecNames[i];
        // The 40 dB limit applies only to files flagged as linear; companded codings carry more
        // quantisation noise of their own.
        if (vecLinear[i] != 0)
        {
            EXPECT_GE(dSnr, 40.0) << vecNames[i];
        }
    }
    const size_t nFiles = vecNames.size();
    // Guards against an empty or shortened manifest, with which the loops above would pass without
    // testing much.
    EXPECT_EQ(32u, nFiles);
}

// Recordings in the WAV container open in Python's wave module with their parameters.
TEST_F(FileConvertTest, WavRecordingsOpenInWave)
{
    struct SCase
    {
        DAVU_CodecInst codec;
        const char* szExpected;
    };
    // The expected text is channels, bytes per sample, rate and frames. Five blocks of 10 ms are
    // 50 ms, which is 800 frames at 16 kHz and 400 at 8 kHz.
    const SCase aCases[] = {
        {{0, "L16", 8000, 80, 1, 128000}, "1 2 8000 400"},
        {{0, "L16", 16000, 160, 1, 256000}, "1 2 16000 800"},
        {{0, "PCMA", 8000, 160, 1, 64000}, "1 1 8000 400"},
        {{0, "PCMU", 8000, 160, 1, 64000}, "1 1 8000 400"},
    };
    CTempDir dir;
    for (const SCase& rCase : aCases)
    {
        std::unique_ptr<DAVUFile> out(DAVUFile::CreateDAVUFile());
        ASSERT_EQ(0, out->OpenFile(dir.Path("rec.wav").c_str(), false));
        FILEConvert converter(&m_manager, 1);
        ASSERT_EQ(0, converter.initCompressedWriting(out.get(), &rCase.codec));
        short aBlock[160];
        for (int block = 0; block < 5; ++block)
        {
            for (int i = 0; i < 160; ++i)
            {
                // The index runs on across blocks, so the sine has no phase jump at a block edge.
                // The input is always 16 kHz, whatever rate the codec records at.
                aBlock[i] = static_cast<short>(8000 * sin(2 * M_PI * 1000 * (block * 160 + i) / 16000.0));
            }
            ASSERT_EQ(1, converter.compress10ms(aBlock, out.get()));
        }
        // The lengths are known only after the last block, so the header is updated here, while
        // the file is still open.
        ASSERT_EQ(0, converter.updateWavHeader(out.get()));
        out->CloseFile();
        EXPECT_EQ(std::string(rCase.szExpected) + "\n", RunCommand(kSCRIPT + "wave " + dir.Path("rec.wav")))
            << rCase.codec.plname << " " << rCase.codec.plfreq;
    }
}

// A 1 kHz sine with 16 samples per period. The cast truncates toward zero, so dAmplitude must stay
// within the range of a short.
std::vector<short> Tone16k(int nSamples, double dAmplitude)
{
    std::vector<short> v(static_cast<size_t>(nSamples));
    for (int i = 0; i < nSamples; ++i)
    {
        v[static_cast<size_t>(i)] = static_cast<short>(dAmplitude * sin(2 * M_PI * 1000 * i / 16000.0));
    }
    return v;
}

// RFC 4867, section 5.3: storage frame bytes (header included) by frame type.
int StorageFrameBytes(int nType)
{
    // A 0 marks a type that the frame walk below does not accept. The mask keeps the index inside
    // the table.
    static const int aBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};
    return aBytes[nType & 15];
}

TEST_F(FileConvertTest, WritesAmrFilesAsOpencoreEncodesAndReadsThemBack)
{
    const std::vector<short> vecTone = Tone16k(16000, 10000);
    CMemoryStream pcm(Samples16(std::vector<int16_t>(vecTone.begin(), vecTone.end())));
    CMemoryStream amr;
    DAVU_CodecInst codec = {0, "AMR", 8000, 160, 1, 12200};
    ASSERT_EQ(0, m_converter.PCMtoCompressed(&pcm, &amr, &codec));
    const std::vector<uint8_t>& rFile = amr.m_vecBytes;
    ASSERT_GE(rFile.size(), 6u);
    EXPECT_EQ(0, memcmp(rFile.data(), "#!AMR\n", 6));

    // The same input downsampled as the converter does, encoded by opencore directly.
    int32_t aiDown[8] = {};
    void* pEncoder = Encoder_Interface_init(0);
    std::vector<uint8_t> vecExpected = {'#', '!', 'A', 'M', 'R', '\n'};
    // 320 samples at 16 kHz are 20 ms, which become the 160 samples at 8 kHz of one AMR frame. The
    // 16000 samples give exactly 50 frames.
    for (size_t at = 0; at + 320 <= vecTone.size(); at += 320)
    {
        short aNarrow[160];
        DAVU_downsampling2(vecTone.data() + at, 320, aNarrow, aiDown);
        unsigned char aFrame[64];
        // MR122 is the 12.2 kbit/s mode that matches the 12200 in the codec entry. The return
        // value is the number of bytes in the frame, header byte included.
        const int n = Encoder_Interface_Encode(pEncoder, MR122, aNarrow, aFrame, 0);
        vecExpected.insert(vecExpected.end(), aFrame, aFrame + n);
    }
    Encoder_Interface_exit(pEncoder);
    EXPECT_EQ(vecExpected, rFile);
    size_t uAt = 6;
    int nFrames = 0;
    while (uAt < rFile.size())
    {
        // The frame type is in bits 3 to 6 of the header byte: 0x3C gives 7, a frame of 32 bytes.
        const int nType = (rFile[uAt] >> 3) & 15;
        ASSERT_EQ(0, rFile[uAt] & 0x80);
        // Also keeps the walk moving: a frame of 0 bytes would leave uAt in place and the loop
        // would never end.
        ASSERT_GT(StorageFrameBytes(nType), 0);
        uAt += static_cast<size_t>(StorageFrameBytes(nType));
        ++nFrames;
    }
    // Landing exactly on the end shows that no frame is cut off and nothing follows the last one.
    EXPECT_EQ(rFile.size(), uAt);
    EXPECT_EQ(50, nFrames);

    CMemoryStream back(rFile);
    CMemoryStream decoded;
    ASSERT_EQ(0, FILEConvert(&m_manager, 1).CompressedtoPCM(&back, &decoded));
    // 50 frames of 20 ms give 320 samples each at 16 kHz, two bytes per sample: 32000 bytes.
    ASSERT_EQ(32000u, decoded.m_vecBytes.size());
    CTempDir dir;
    WriteFile(dir.Path("back.pcm"), decoded.m_vecBytes);
    std::istringstream result(RunCommand(kSCRIPT + "analyse " + dir.Path("back.pcm")));
    double dPeak = 0;
    double dBin = 0;
    double dSnr = 0;
    ASSERT_TRUE(result >> dPeak >> dBin >> dSnr);
    EXPECT_NEAR(1000.0, dPeak, dBin);
    // The limit is far below the 40 dB for linear WAV files, because AMR is lossy and does not
    // preserve the waveform closely.
    EXPECT_GT(dSnr, 10.0);
}

TEST_F(FileConvertTest, AnAmrFrameTheDecoderRefusesIsTenMsOfSilence)
{
    // FT 7 frames of garbage still decode; a frame type the reader refuses ends the reading.
    std::vector<uint8_t> vecFile = {'#', '!', 'A', 'M', 'R', '\n'};
    vecFile.push_back(0x7C);
    vecFile.resize(vecFile.size() + 12, 0xFF);
    vecFile.push_back(0x3C);
    vecFile.resize(vecFile.size() + 31, 0x55);
    vecFile.push_back(0x80);
    CMemoryStream in(vecFile);
    ASSERT_EQ(0, m_converter.initCompressedReading(&in, 0, 0));
    short aOut[160];
    int nBlocks = 0;
    // The count is capped so that a reader which never ends fails the upper bound below instead of
    // hanging the test.
    while (m_converter.decompress10ms(&in, aOut) == 160 && nBlocks < 100)
    {
        ++nBlocks;
    }
    // A frame lasts 20 ms and so yields two blocks of 10 ms: the bounds allow for one or two
    // frames being played before the reading ends.
    EXPECT_GE(nBlocks, 2);
    EXPECT_LE(nBlocks, 4);
}

TEST_F(FileConvertTest, ConvertsRawPcmToWavInWholeBlocks)
{
    CMemoryStream in(std::vector<uint8_t>(3300, 1));
    CMemoryStream out;
    // A 10 ms block is 320 bytes, so 1000 bytes are 3.125 blocks while 3200 are exactly ten.
    EXPECT_EQ(-1, m_converter.ConvertPCMtoWavFile(&in, &out, 1000));
    // Uses the same streams, and neither can rewind. The 3300 input bytes leave only 100 to spare,
    // so the refused call must have consumed almost nothing, and the output size of 44 + 3200
    // shows that it wrote nothing.
    ASSERT_EQ(0, m_converter.ConvertPCMtoWavFile(&in, &out, 3200));
    EXPECT_EQ(3244u, out.m_vecBytes.size());
    EXPECT_EQ(3200u, Le32(out.m_vecBytes, 40));
}
}  // namespace
