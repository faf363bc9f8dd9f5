// The speech encoders over the real codecs: G.711 packets of any size that fits, G.722 packets of
// 320 samples, G.729 packets closed by a SID frame and left empty during DTX, AMR modes and
// octet-aligned payloads that tshark reads.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/DavuTransportStandIns.h"
#include "support/FakeSharedCodec.h"
#include "support/TsharkFields.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/codecs/g722/g722_interface.h"
#include "voice_engine/core/codec/DAVUDodaEncoders.h"
#include "voice_engine/core/codec/DAVUG722Encoder.h"
#include "voice_engine/core/codec/DAVUG729Encoder.h"
#include "voice_engine/core/codec/DAVUGsmAmrEncoder.h"
#include "voice_engine/core/codec/DAVUZudilcEncoder.h"
#include "voice_engine/core/codec/SharedCodecTable.h"
#include "voice_engine/core/codec/g711_encoders.h"
#include "voice_engine/platform/PlatformTestSupport.h"
#include "SignalTestSupport.h"

using ve_test::CScopedTrace;
using ve_test::CTraceRecorder;

namespace
{
using signal_test::ReadSpeech;

// What one encode call reported.
struct SOutput
{
    int nResult;
    std::vector<unsigned char> vecPayload;
    // Encode starts this at -1, so -1 in a check means the encoder reported no size with this
    // call. sBusy and sActivity start the same way.
    short sNewPacketSize;
    short sBusy;
    short sActivity;
};

// Makes one encode call and gathers its outputs. The samples are const here while encode takes a
// plain pointer, hence the const_cast.
SOutput Encode(speechEncoder& rEncoder, const short* pSamples, int n, int fs)
{
    unsigned char aPayload[speechEncoder::kMAX_PAYLOAD];
    // Starts at 0, so a call that leaves the length alone counts as having sent nothing, and
    // aPayload is then never read.
    short sLength = 0;
    SOutput out{0, {}, -1, -1, -1};
    out.nResult = rEncoder.encode(const_cast<short*>(pSamples), n, fs, false, aPayload, &sLength, &out.sNewPacketSize,
                                  &out.sBusy, &out.sActivity);
    if (sLength > 0)
    {
        out.vecPayload.assign(aPayload, aPayload + sLength);
    }
    return out;
}

// Records the encoders' trace lines for one test.
class CTracedTest : public ::testing::Test
{
protected:
    // The recorder is a member, so it exists before this body runs, and the destructor body
    // unhooks it before it is destroyed. The callback therefore never points at a dead recorder.
    CTracedTest() { DAVUTrace::SetTraceCallback(&m_recorder); }
    ~CTracedTest() override { DAVUTrace::SetTraceCallback(nullptr); }
    bool Traced(const std::string& strText)
    {
        // The trace is released before the recorder is counted, so tests call Traced only after
        // the encoders have done their work. Several queries in one test release it repeatedly.
        m_trace.Release();
        return m_recorder.CountContaining(strText) > 0;
    }

    CScopedTrace m_trace;
    CTraceRecorder m_recorder;
};

struct SG711Case
{
    bool bALaw;
    // In samples, and also the payload length in bytes, since G.711 codes each sample into one
    // byte.
    int nFrameSize;
};

class G711Encoder : public ::testing::TestWithParam<SG711Case>
{};

TEST_P(G711Encoder, PacketsAreTheG711BytesOfTheInputAtTheFrameSize)
{
    const SG711Case c = GetParam();
    // The two branches have unrelated pointer types, so one is cast to the base to give the
    // conditional a common type.
    std::unique_ptr<speechEncoder> pEncoder(c.bALaw ? static_cast<speechEncoder*>(new g711A_encoder(nullptr, 1))
                                                    : new g711u_encoder(nullptr, 1));
    ASSERT_EQ(0, pEncoder->setFrameSize(c.nFrameSize));
    const std::vector<short> vecSpeech = ReadSpeech("speech8k.raw");
    std::vector<unsigned char> vecSent;
    // Sixty blocks of 80 samples. At a frame size of 1600, twenty calls go into one packet and the
    // first nineteen return an empty payload.
    for (size_t uAt = 0; uAt + 80 <= 4800; uAt += 80)
    {
        const SOutput out = Encode(*pEncoder, &vecSpeech[uAt], 80, 8000);
        ASSERT_EQ(0, out.nResult);
        EXPECT_EQ(-1, out.sNewPacketSize);
        EXPECT_EQ(-1, out.sBusy);
        EXPECT_TRUE(out.vecPayload.empty() || static_cast<int>(out.vecPayload.size()) == c.nFrameSize);
        vecSent.insert(vecSent.end(), out.vecPayload.begin(), out.vecPayload.end());
    }
    // Only whole packets are sent, so a remainder would be dropped from the comparison. Each size
    // in the list divides 4800 (3 * 1600, 10 * 480), so all the samples are compared.
    const size_t uWhole = 4800 / c.nFrameSize * c.nFrameSize;
    ASSERT_EQ(uWhole, vecSent.size());
    std::vector<unsigned char> vecExpected(uWhole);
    if (c.bALaw)
    {
        // One call over the whole stretch can stand for many packets because G.711 keeps no state
        // between samples. The length goes in as a short, which 4800 fits.
        G711_DAVU_encodeA(vecSpeech.data(), static_cast<short>(uWhole), vecExpected.data());
    }
    else
    {
        G711_DAVU_encodeM(vecSpeech.data(), static_cast<short>(uWhole), vecExpected.data());
    }
    EXPECT_EQ(vecExpected, vecSent);
}

INSTANTIATE_TEST_SUITE_P(SpeechEncoder, G711Encoder,
                         ::testing::Values(SG711Case{false, 80}, SG711Case{false, 160}, SG711Case{false, 240},
                                           SG711Case{false, 480}, SG711Case{true, 80}, SG711Case{true, 240},
                                           SG711Case{true, 480}, SG711Case{false, 1600}));

TEST(SpeechEncoder, G711RefusesFrameSizesBeyondTheCollectionBufferAndKeepsItsSize)
{
    g711u_encoder encoder(nullptr, 1);
    ASSERT_EQ(0, encoder.setFrameSize(1600));
    EXPECT_EQ(-1, encoder.setFrameSize(1601));
    EXPECT_EQ(-1, encoder.setFrameSize(4000));
    EXPECT_EQ(-1, encoder.setFrameSize(-80));
    // The three refusals leave the last accepted size in force.
    EXPECT_EQ(1600, encoder.getFrameSize());
}

TEST(SpeechEncoder, G711EncoderHasNoName)
{
    g711u_encoder encoder(nullptr, 1);
    char szName[16];
    EXPECT_EQ(-1, encoder.getCodecName(szName, sizeof(szName)));
}

TEST(SpeechEncoder, NamedEncodersGiveTheirNameOnlyWhenItFits)
{
    DAVUG729Encoder encoder(nullptr, 1);
    char szName[16];
    ASSERT_EQ(0, encoder.getCodecName(szName, sizeof(szName)));
    EXPECT_STREQ("g729", szName);
    // The buffer must also hold the terminating zero: "g729" needs 5 bytes, so 4 is refused and 5
    // is just enough.
    EXPECT_EQ(-1, encoder.getCodecName(szName, 4));
    EXPECT_EQ(0, encoder.getCodecName(szName, 5));
}

// The DODA family's own instances take their packet sizes; a size off their list and each packet
// sent are traced in their own class's and codec's words.
TEST_F(CTracedTest, DodaEncodersTakeTheirPacketSizesAndNameTheirClassWhenRefusingOthers)
{
    struct SCase
    {
        std::unique_ptr<speechEncoder> pEncoder;
        // Samples in one 10 ms block. The sampling rate passed to Encode is 100 times this: 80
        // gives 8000, 160 gives 16000.
        int nBlock;
        const char* szName;
        const char* szClass;
    } aCases[] = {
        {std::make_unique<DAVUVo711uEncoder>(nullptr, 1), 80, "EG.711U", "DAVUVo711uEncoder"},
        {std::make_unique<DAVUVo711aEncoder>(nullptr, 1), 80, "EG.711A", "DAVUVo711aEncoder"},
        {std::make_unique<DAVUZpcmwbEncoder>(nullptr, 1), 160, "dODA-wb", "DAVUZpcmwbEncoder"},
    };
    for (SCase& c : aCases)
    {
        SCOPED_TRACE(c.szClass);
        // The loop ends on four blocks, and the two refused sizes after it must not disturb that,
        // as the encode calls below rely on it.
        for (int nBlocks = 1; nBlocks <= 4; ++nBlocks)
        {
            EXPECT_EQ(0, c.pEncoder->setFrameSize(nBlocks * c.nBlock));
        }
        // One block too many, then a size that is not a whole number of blocks: 400 and 81 samples
        // for the 80-sample codecs.
        EXPECT_EQ(-1, c.pEncoder->setFrameSize(5 * c.nBlock));
        EXPECT_EQ(-1, c.pEncoder->setFrameSize(c.nBlock + 1));
        // Four blocks a packet from now on.
        std::vector<short> vecBlock(static_cast<size_t>(c.nBlock), 1000);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_TRUE(Encode(*c.pEncoder, vecBlock.data(), c.nBlock, c.nBlock * 100).vecPayload.empty());
        }
        EXPECT_FALSE(Encode(*c.pEncoder, vecBlock.data(), c.nBlock, c.nBlock * 100).vecPayload.empty());
        c.pEncoder->deleteCodecInstance();
    }
    // A separate loop, because Traced releases the trace and all three encoders must have run by
    // then.
    for (const SCase& c : aCases)
    {
        EXPECT_TRUE(Traced(std::string("Sent ") + c.szName + " packet")) << c.szClass;
        // For the first case this looks for "DAVUVo711uEncoder::setFrameSize Wrong EG.711U
        // framesize (400)".
        EXPECT_TRUE(Traced(std::string(c.szClass) + "::setFrameSize Wrong " + c.szName + " framesize (" +
                           std::to_string(5 * c.nBlock) + ")"));
    }
}

// An encoder over any shared-codec row, to drive the common constructor with failing calls.
class CRowEncoder : public sharedInstanceEncoder
{
public:
    explicit CRowEncoder(const SSharedCodec& row) : sharedInstanceEncoder(row, nullptr, 1) {}
    // The tests use this class only for its construction and its instance calls, so encode and
    // setFrameSize simply refuse.
    int encode(short*, int, int, bool, unsigned char*, short*, short*, short*, short*) override { return -1; }
    int setFrameSize(int) override { return -1; }
};

// The -1 returned here is the error code expected in the creation messages of the two EG.711 rows.
int CreateFails(void** ppInstance)
{
    *ppInstance = nullptr;
    return -1;
}
// Fits both the encoder and the decoder slot of a row. Its -1 differs from 2020, so a traced 2020
// must have come from pfnGetErrorCode and not from this return value.
int InitFails(void*)
{
    return -1;
}
int16_t ErrorCode2020(void*)
{
    return 2020;
}

// The codecs' own instances cannot fail to initialise with their default packets, and fail to be
// created only when memory runs out; so each class's row is driven with failing calls, and each
// failure is traced in the class's own words, with the codec's error code where they carry one.
TEST_F(CTracedTest, SharedInstanceEncodersTraceTheirOwnInstancesFailuresInTheirClasssWords)
{
    // Both registrations come before the loop, which looks the rows up by name in the shared
    // table.
    DodaCodecRows::Register();
    ZudilcCodecRow::Register();
    const struct
    {
        const char* szCodec;
        const char* szCreate;
        const char* szInitEncoder;
        // The same text as szInitEncoder for zudilc, whose message does not say which half failed.
        const char* szInitDecoder;
    } aCases[] = {
        {"vo711u", "DAVUVo711uEncoder::DAVUVo711uEncoder Could not create EG.711U instance (error code = -1)",
         "DAVUVo711uEncoder::DAVUVo711uEncoder Error initializing EG.711U instance (enc) (error code = 2020)",
         "DAVUVo711uEncoder::DAVUVo711uEncoder Error initializing EG.711U instance (dec) (error code = 2020)"},
        {"vo711a", "DAVUVo711aEncoder::DAVUVo711aEncoder Could not create EG.711A instance (error code = -1)",
         "DAVUVo711aEncoder::DAVUVo711aEncoder Error initializing EG.711A instance (enc) (error code = 2020)",
         "DAVUVo711aEncoder::DAVUVo711aEncoder Error initializing EG.711A instance (dec) (error code = 2020)"},
        {"zpcmwb", "DAVUZpcmwbEncoder::DAVUZpcmwbEncoder Could not create dODA-wb instance",
         "DAVUZpcmwbEncoder::DAVUZpcmwbEncoder Error initializing dODA-wb instance (enc)",
         "DAVUZpcmwbEncoder::DAVUZpcmwbEncoder Error initializing dODA-wb instance (dec)"},
        {"zudilc", "DAVUZudilcEncoder::DAVUZudilcEncoder Could not create zUDI LC instance",
         "DAVUZudilcEncoder::DAVUZudilcEncoder Error initializing zUDI LC instance",
         "DAVUZudilcEncoder::DAVUZudilcEncoder Error initializing zUDI LC instance"},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.szCodec);
        SSharedCodec row;
        ASSERT_TRUE(SharedCodecTable::Find(c.szCodec, &row));
        // A copy, so that the row as found stays intact and can be restored for the next kind of
        // failure.
        SSharedCodec failing = row;
        failing.pfnCreate = CreateFails;
        {
            CRowEncoder encoder(failing);
            // Starts as a non-null pointer, so the null check below proves that the failed call
            // cleared it.
            void* pInstance = &encoder;
            EXPECT_EQ(-1, encoder.getSingleCodecInstance(&pInstance));
            EXPECT_EQ(nullptr, pInstance);
        }
        // A failed encoder half does not keep the decoder half from its initialisation.
        failing = row;
        // Creation and release are both switched to the fake, as the instance must be freed by the
        // same codec that made it.
        failing.pfnCreate = fake_shared_codec::Create;
        failing.pfnFree = fake_shared_codec::Free;
        failing.pfnInitEncoder = InitFails;
        failing.pfnInitDecoder = fake_shared_codec::InitDecoder;
        failing.pfnGetErrorCode = ErrorCode2020;
        {
            CRowEncoder encoder(failing);
            void* pInstance = nullptr;
            ASSERT_EQ(0, encoder.getSingleCodecInstance(&pInstance));
            // The cast holds because the fake's Create made this instance. A count of 1 shows that
            // the decoder half was initialised once although InitFails had refused the encoder
            // half.
            EXPECT_EQ(1, static_cast<fake_shared_codec::SInstance*>(pInstance)->decoderInits);
            encoder.deleteCodecInstance();
        }
        // The fake's create, free and error-code calls stay in place; only the failing half
        // changes over.
        failing.pfnInitEncoder = fake_shared_codec::InitEncoder;
        failing.pfnInitDecoder = InitFails;
        {
            // Nothing is asserted here: constructing the encoder produces the trace line that is
            // checked after the loop.
            CRowEncoder encoder(failing);
            encoder.deleteCodecInstance();
        }
    }
    for (const auto& c : aCases)
    {
        EXPECT_TRUE(Traced(c.szCreate));
        EXPECT_TRUE(Traced(c.szInitEncoder));
        EXPECT_TRUE(Traced(c.szInitDecoder));
    }
    // Nothing of the generic words is left for these classes.
    EXPECT_EQ(0u, m_recorder.CountContaining("encoder: could not create instance"));
    // Counted directly on the recorder, which works because the Traced calls above have already
    // released the trace.
    EXPECT_EQ(0u, m_recorder.CountContaining("encoder: error initializing"));
}

TEST_F(CTracedTest, G722MakesPacketsOf320SamplesIn160BytesAndKeepsThatSize)
{
    DAVUG722Encoder encoder(nullptr, 1);
    // The call returns 0 even though 640 is not taken. The refusal shows only in getFrameSize and
    // in the trace line checked at the end.
    EXPECT_EQ(0, encoder.setFrameSize(640));
    EXPECT_EQ(320, encoder.getFrameSize());
    const std::vector<short> vecSpeech = ReadSpeech("speech16k.raw");
    // G.722 is adaptive and carries state from sample to sample, so one reference state runs
    // through all ten packets. Resetting it, or skipping a block on either side, would make later
    // packets differ.
    G722_DAVU_state_t reference{};
    G722_DAVU_encoderinit(&reference);
    for (size_t uAt = 0; uAt + 320 <= 3200; uAt += 320)
    {
        const SOutput first = Encode(encoder, &vecSpeech[uAt], 160, 16000);
        EXPECT_TRUE(first.vecPayload.empty());
        // Half a packet is held: 160 of the 320 samples. The count returns to 0 once the packet is
        // sent.
        EXPECT_EQ(160, first.sBusy);
        const SOutput second = Encode(encoder, &vecSpeech[uAt + 160], 160, 16000);
        // An assertion that stops the test, because the memcmp below reads 160 bytes of the
        // payload.
        ASSERT_EQ(160u, second.vecPayload.size());
        EXPECT_EQ(160, second.sNewPacketSize);
        EXPECT_EQ(0, second.sBusy);
        unsigned char aExpected[160];
        G722_DAVU_encode(&reference, &vecSpeech[uAt], 320, aExpected);
        EXPECT_EQ(0, memcmp(aExpected, second.vecPayload.data(), 160));
    }
    EXPECT_TRUE(Traced("DAVUG722Encoder::setFrameSize Wrong G.722 framesize (640)"));
}

// Speech, then silence from a frame whose parity within the packet is chosen.
std::vector<SOutput> G729WithVad(int nSpeechFrames, int nSilentFrames)
{
    DAVUG729Encoder encoder(nullptr, 1);
    EXPECT_EQ(0, encoder.setUseVad(true));
    // Two 80-sample frames to a packet, so an even or odd nSpeechFrames decides whether silence
    // begins on a packet's first or second frame.
    EXPECT_EQ(0, encoder.setFrameSize(160));
    // With 61 speech frames the blocks reach sample 4000 + 80 * 61 = 8880, so the recording must
    // be at least that long.
    const std::vector<short> vecSpeech = ReadSpeech("speech8k.raw");
    std::vector<SOutput> vecOut;
    const short aSilence[80] = {};
    for (int i = 0; i < nSpeechFrames + nSilentFrames; ++i)
    {
        // The reading's first 0.3 s are quiet; take speech from its middle.
        const short* pBlock = i < nSpeechFrames ? &vecSpeech[4000 + 80 * i] : aSilence;
        vecOut.push_back(Encode(encoder, pBlock, 80, 8000));
        // EXPECT and not ASSERT, since googletest's fatal assertions only compile in functions
        // returning void.
        EXPECT_EQ(0, vecOut.back().nResult);
    }
    return vecOut;
}

TEST(SpeechEncoder, G729SidClosesThePacketAndDtxSilenceSendsNothing)
{
    // Both flags gather over the two runs, as a single parity need not show both kinds of packet.
    bool bSpeechAndSid = false;
    bool bSidAlone = false;
    for (int nSpeech = 60; nSpeech <= 61; ++nSpeech)
    {
        const std::vector<SOutput> vecOut = G729WithVad(nSpeech, 60);
        for (const SOutput& out : vecOut)
        {
            const size_t uBytes = out.vecPayload.size();
            // A speech frame takes 10 bytes and a SID frame 2, so the possible packets are
            // nothing, SID alone (2), speech and SID (12) and two speech frames (20).
            EXPECT_TRUE(uBytes == 0 || uBytes == 2 || uBytes == 12 || uBytes == 20) << uBytes;
            if (uBytes == 12)
            {
                bSpeechAndSid = true;
                EXPECT_EQ(160, out.sNewPacketSize);
                EXPECT_EQ(0, out.sActivity);
            }
            if (uBytes == 2)
            {
                bSidAlone = true;
                // A SID on its own covers one frame of 80 samples, so the encoder reports the
                // shorter packet. A full speech packet reports no change and leaves -1.
                EXPECT_EQ(80, out.sNewPacketSize);
            }
            if (uBytes == 20)
            {
                EXPECT_EQ(-1, out.sNewPacketSize);
            }
        }
        // Long silence: nothing to send and nothing held.
        for (size_t u = vecOut.size() - 20; u < vecOut.size(); ++u)
        {
            EXPECT_TRUE(vecOut[u].vecPayload.empty());
            EXPECT_EQ(0, vecOut[u].sBusy);
        }
    }
    EXPECT_TRUE(bSpeechAndSid);
    EXPECT_TRUE(bSidAlone);
}

TEST(SpeechEncoder, G729WithoutVadSendsTwoSpeechFramesPerPacket)
{
    const std::vector<SOutput> vecOut = G729WithVad(0, 0);
    // No setter is called on this encoder, so the test also pins its defaults: no VAD and two
    // frames a packet.
    DAVUG729Encoder encoder(nullptr, 1);
    const short aSilence[80] = {};
    for (int i = 0; i < 10; ++i)
    {
        const SOutput out = Encode(encoder, aSilence, 80, 8000);
        EXPECT_EQ(i % 2 == 1 ? 20u : 0u, out.vecPayload.size());
        // Here the count is in bytes: one coded frame of 10 is waiting after each even call.
        EXPECT_EQ(i % 2 == 1 ? 0 : 10, out.sBusy);
        // Without VAD even all-zero input is coded and reported as active speech.
        EXPECT_EQ(1, out.sActivity);
    }
}

TEST(SpeechEncoder, G729FrameSizesAreWholeFramesUpTo60Ms)
{
    DAVUG729Encoder encoder(nullptr, 1);
    for (int nSize : {80, 240, 400, 480})
    {
        EXPECT_EQ(0, encoder.setFrameSize(nSize));
        EXPECT_EQ(nSize, encoder.getFrameSize());
    }
    // No frame at all, a size that is not a multiple of 80, and seven frames, which is 70 ms.
    for (int nSize : {0, 100, 560})
    {
        EXPECT_EQ(-1, encoder.setFrameSize(nSize));
    }
    EXPECT_EQ(480, encoder.getFrameSize());
}

TEST(SpeechEncoder, AmrTakesModesAndTheirBitRates)
{
    DAVUGsmAmrEncoder encoder(nullptr, 1);
    // The mode in force before any setRate call.
    EXPECT_EQ(6, encoder.getRate());
    // setRate accepts a mode number from 0 to 7 or the bit rate of a mode, and getRate answers
    // with the mode number: 12200 gives 7 and 4750 gives 0. A value that is neither, such as 12000
    // or 8, is refused.
    EXPECT_EQ(0, encoder.setRate(12200));
    EXPECT_EQ(7, encoder.getRate());
    EXPECT_EQ(-1, encoder.setRate(12000));
    EXPECT_EQ(7, encoder.getRate());
    EXPECT_EQ(0, encoder.setRate(4750));
    EXPECT_EQ(0, encoder.getRate());
    EXPECT_EQ(0, encoder.setRate(3));
    EXPECT_EQ(3, encoder.getRate());
    EXPECT_EQ(-1, encoder.setRate(8));
    // AMR frames are 160 samples, so 240 is one and a half frames while 480 is three.
    EXPECT_EQ(-1, encoder.setFrameSize(240));
    EXPECT_EQ(0, encoder.setFrameSize(480));
}

TEST(SpeechEncoder, AmrOctetAlignedTwoFramesAtMode7AreWhatTsharkReads)
{
    DAVUGsmAmrEncoder encoder(nullptr, 1);
    ASSERT_EQ(0, encoder.setRate(12200));
    ASSERT_EQ(0, encoder.setEncodeFormat(1));
    ASSERT_EQ(0, encoder.setFrameSize(320));
    const std::vector<short> vecSpeech = ReadSpeech("speech8k.raw");
    SOutput out{};
    for (int i = 0; i < 4; ++i)
    {
        out = Encode(encoder, &vecSpeech[4000 + 80 * i], 80, 8000);
        ASSERT_EQ(0, out.nResult);
        // Four blocks of 80 samples make two frames, so only the last call sends. A mode 7 frame
        // has 244 bits, padded to 31 bytes: 1 CMR byte + 2 table-of-contents bytes + 2 * 31 = 65.
        EXPECT_EQ(i == 3 ? 65u : 0u, out.vecPayload.size());
    }
    EXPECT_EQ(1, out.sActivity);
    ASSERT_EQ(65u, out.vecPayload.size());
    // CMR 15 (none), then two table-of-contents bytes for mode 7, the first with F set.
    EXPECT_EQ(0xF0, out.vecPayload[0]);
    // 0xBC is 1 0111 1 00 in binary: F set as another entry follows, frame type 7, quality bit
    // set, two padding bits. 0x3C is the same with F clear, which ends the table.
    EXPECT_EQ(0xBC, out.vecPayload[1]);
    EXPECT_EQ(0x3C, out.vecPayload[2]);

    test_support::CTempFileName pcapName(".pcap");
    {
        // The inner scope ends the transport's life before tshark opens the file.
        test_support::CPcapTransport pcap(pcapName.Path());
        // A 12-byte RTP header: version 2, payload type 96, sequence number 1, timestamp 0 and an
        // arbitrary SSRC. The 96 must match the rtp.pt rule given to tshark, or the payload would
        // not be read as AMR.
        std::vector<unsigned char> vecPacket = {0x80, 96, 0, 1, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
        vecPacket.insert(vecPacket.end(), out.vecPayload.begin(), out.vecPayload.end());
        pcap.SendPacket(0, vecPacket.data(), static_cast<int>(vecPacket.size()));
    }
    const auto rows = test_support::TsharkFields(
        pcapName.Path(), "-d udp.port==5004,rtp -d rtp.pt==96,amr -o \"amr.encoding.version:RFC 3267 octet aligned\"",
        {"amr.nb.cmr", "amr.nb.toc.ft", "amr.toc.f"});
    // One packet gives one row, with a column for each requested field. Both sizes are asserted
    // before the row is indexed.
    ASSERT_EQ(1u, rows.size());
    ASSERT_EQ(3u, rows[0].size());
    EXPECT_EQ("15", rows[0][0]);
    // tshark joins repeated fields with a comma, so this is one frame type for each of the two
    // table-of-contents entries.
    EXPECT_EQ("7,7", rows[0][1]);
}
}  // namespace
