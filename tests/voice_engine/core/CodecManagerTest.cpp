// The codec manager: a channel keeps its encoder when a new one is refused, foreign encoders are
// not released, the file converter's encoders live apart, and an instance shared by a channel's
// encoder and jitter buffer is freed exactly once by whichever goes last.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeSharedCodec.h"
#include "voice_engine/core/codec/DAVUDodaEncoders.h"
#include "voice_engine/core/codec/DAVUZudifxEncoder.h"
#include "voice_engine/core/codec/DAVUZudilcEncoder.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/core/codec/g711_encoders.h"
#include "voice_engine/platform/PlatformTestSupport.h"

using ve_test::CScopedTrace;
using ve_test::CTraceRecorder;

namespace
{
// Encodes 80 zero samples at 8000 Hz, which is 10 ms, and returns the payload length, or -1 if
// encode fails. A result of 0 is no error: the encoder is still collecting its frame. With a
// 160-sample PCMU frame the first call gives 0 and the second gives 160.
int SendOneBlock(speechEncoder* pEncoder)
{
    short aBlock[80] = {};
    unsigned char aPayload[speechEncoder::kMAX_PAYLOAD];
    short sLength = 0;
    short sNew = -1;
    short sBusy = -1;
    short sActivity = -1;
    return pEncoder->encode(aBlock, 80, 8000, false, aPayload, &sLength, &sNew, &sBusy, &sActivity) == 0 ? sLength : -1;
}

// The members' order matters at both ends: m_manager is built before the constructor body installs
// the callback and is destroyed before m_recorder, after the destructor body has removed the
// callback. Traces from its own construction and destruction therefore never reach the recorder.
class CodecManager : public ::testing::Test
{
protected:
    CodecManager() : m_manager(1) { DAVUTrace::SetTraceCallback(&m_recorder); }
    ~CodecManager() override
    {
        // Both jitter buffers of every channel are released whether or not the test made them or
        // has already released them, so the results are ignored.
        for (int i = 0; i < codecManager::kCHANNELS; ++i)
        {
            m_manager.releaseZovOR(i);
            m_manager.releaseExtraZovOR(i);
        }
        DAVUTrace::SetTraceCallback(nullptr);
    }
    // Meant for the end of a test, once the calls under test are done. Tests call it several times
    // in a row, so m_trace has to bear repeated Release calls. One match is enough, so a repeated
    // message does no harm.
    bool Traced(const std::string& strText)
    {
        m_trace.Release();
        return m_recorder.CountContaining(strText) > 0;
    }

    CScopedTrace m_trace;
    CTraceRecorder m_recorder;
    codecManager m_manager;
};

TEST_F(CodecManager, ARefusedCodecLeavesTheChannelSendingWithItsEncoder)
{
    speechEncoder* pOld = m_manager.getNewEncoder(0, "PCMU", 80, 8000, 64000);
    ASSERT_NE(nullptr, pOld);
    // The refusals have two causes. The manager does not identify speex or ilbc, while it knows
    // g729 but cannot set 100 samples, which is no multiple of that codec's 80-sample frame. The
    // traces checked below tell the two apart.
    EXPECT_EQ(nullptr, m_manager.getNewEncoder(0, "speex", 160, 8000, 0));
    EXPECT_EQ(nullptr, m_manager.getNewEncoder(0, "ilbc", 240, 8000, 0));
    EXPECT_EQ(nullptr, m_manager.getNewEncoder(0, "g729", 100, 8000, 0));
    // PCMU writes one byte per sample, so a full 80-sample frame gives 80. This shows that pOld
    // still encodes after three refusals, not merely that its pointer is still registered.
    EXPECT_EQ(80, SendOneBlock(pOld));
    EXPECT_EQ(0, m_manager.releaseEncoder(0, pOld));
    EXPECT_TRUE(Traced("    codecManager::getEncoder Could not identify codec (codec=speex, channelID=0)"));
    EXPECT_TRUE(Traced("    codecManager::getEncoder Could not identify codec (codec=ilbc, channelID=0)"));
    EXPECT_TRUE(Traced("    codecManager::getEncoder Could not set framesize (codec=g729, channelID=0)"));
}

TEST_F(CodecManager, ANewEncoderReplacesTheChannelsEncoder)
{
    speechEncoder* pOld = m_manager.getNewEncoder(1, "pcma", 160, 8000, 0);
    speechEncoder* pNew = m_manager.getNewEncoder(1, "G722", 320, 16000, 0);
    ASSERT_NE(nullptr, pNew);
    // The old one was released with the change.
    EXPECT_EQ(-1, m_manager.releaseEncoder(1, pOld));
    EXPECT_EQ(0, m_manager.releaseEncoder(1, pNew));
    // The channel is empty by now, and releasing a null encoder on it counts as success, unlike
    // releasing a pointer that does not match.
    EXPECT_EQ(0, m_manager.releaseEncoder(1, nullptr));
}

TEST_F(CodecManager, AForeignEncoderIsNotReleased)
{
    speechEncoder* pOwn = m_manager.getNewEncoder(2, "pcmu", 160, 8000, 0);
    // This encoder lives on the stack, so a manager that deleted whatever it was handed would
    // corrupt memory here.
    g711u_encoder foreign(nullptr, 1);
    EXPECT_EQ(-1, m_manager.releaseEncoder(2, &foreign));
    // pOwn is held by channel 2 alone, so these indexes, the negative one included, must be
    // refused without touching it. The encoding below depends on that.
    EXPECT_EQ(-1, m_manager.releaseEncoder(3, pOwn));
    EXPECT_EQ(-1, m_manager.releaseEncoder(6, pOwn));
    EXPECT_EQ(-1, m_manager.releaseEncoder(-1, pOwn));
    // The 160-sample frame takes two blocks, so one call returns 0 and the other 160. The sum
    // holds whichever operand is evaluated first, and a failed call would spoil it with its -1.
    EXPECT_EQ(160, SendOneBlock(pOwn) + SendOneBlock(pOwn));
    EXPECT_EQ(0, m_manager.releaseEncoder(2, pOwn));
    EXPECT_TRUE(Traced("    Incorrect match codecManager::releaseEncoder (channelID=2)"));
}

TEST_F(CodecManager, FileConverterEncodersLiveApartFromTheChannels)
{
    speechEncoder* pChannel = m_manager.getNewEncoder(0, "pcmu", 80, 8000, 0);
    // The converter index holds two encoders at once. The amr request below does not replace this
    // one, as a second request on an ordinary channel would.
    speechEncoder* pMicrophone = m_manager.getNewEncoder(codecManager::kFILE_CONVERTER, "pcmu", 160, 8000, 0);
    speechEncoder* pCall = m_manager.getNewEncoder(codecManager::kFILE_CONVERTER, "amr", 160, 8000, 0);
    ASSERT_NE(nullptr, pMicrophone);
    ASSERT_NE(nullptr, pCall);
    EXPECT_EQ(80, SendOneBlock(pChannel));
    // Zero because 80 samples fill only half of the 160-sample frame. The channel's encoder above
    // has an 80-sample frame and sends at once.
    EXPECT_EQ(0, SendOneBlock(pMicrophone));
    EXPECT_EQ(-1, m_manager.releaseEncoder(codecManager::kFILE_CONVERTER, pChannel));
    EXPECT_EQ(0, m_manager.releaseEncoder(codecManager::kFILE_CONVERTER, pMicrophone));
    // The same pointer is refused the second time because the converter no longer holds it, while
    // pCall stays registered and is released next.
    EXPECT_EQ(-1, m_manager.releaseEncoder(codecManager::kFILE_CONVERTER, pMicrophone));
    EXPECT_EQ(0, m_manager.releaseEncoder(codecManager::kFILE_CONVERTER, pCall));
    EXPECT_EQ(0, m_manager.releaseEncoder(0, pChannel));
    EXPECT_EQ(nullptr, m_manager.getNewEncoder(8, "pcmu", 80, 8000, 0));
}

TEST_F(CodecManager, EncodeFormatAndZudiRateNeedTheirEncoder)
{
    // Without an encoder the two calls differ: setting the format succeeds, while asking for the
    // rate fails.
    EXPECT_EQ(0, m_manager.setEncodeFormat(0, 1));
    EXPECT_EQ(-1, m_manager.getZudiRate(0));
    speechEncoder* pAmr = m_manager.getNewEncoder(0, "amr", 160, 8000, 0);
    EXPECT_EQ(0, m_manager.setEncodeFormat(0, 1));
    EXPECT_EQ(-1, m_manager.setEncodeFormat(0, 7));
    // The channel has an encoder now, but an amr one, so the result is still -1. Only the trace
    // text shows which of the two reasons applied.
    EXPECT_EQ(-1, m_manager.getZudiRate(0));
    m_manager.releaseEncoder(0, pAmr);
    EXPECT_TRUE(Traced("  codecManager::getZudiRate No encoder created (channelID=0)"));
    EXPECT_TRUE(Traced("  codecManager::getZudiRate Not zUDI on this channel (channelID=0, codec=amr)"));
}

TEST_F(CodecManager, CodecVersionsNeedFiveHundredBytes)
{
    char acBuffer[600];
    // The fill lets the test see that a refused call writes nothing at the start of the buffer. It
    // also leaves no terminator, so building strText below relies on the manager writing one.
    memset(acBuffer, 'x', sizeof(acBuffer));
    EXPECT_EQ(-1, m_manager.getCodecVersions(acBuffer, 499));
    EXPECT_EQ('x', acBuffer[0]);
    ASSERT_EQ(0, m_manager.getCodecVersions(acBuffer, 500));
    const std::string strText(acBuffer);
    for (const char* szLine : {"G.711\t", "\nG.729\t", "\nG.722\t", "AMR-NB\t", "\nCNG\t1.1.2\n"})
    {
        EXPECT_NE(std::string::npos, strText.find(szLine)) << szLine;
    }
    // The last occurrence must start exactly its own length before the end, so the text has to
    // finish with this line.
    EXPECT_EQ(strText.size() - strlen("audio/telephone-event\n"), strText.rfind("audio/telephone-event\n"));
}

// The order in which a channel's encoder and jitter buffer come and go.
struct SSharingCase
{
    // Becomes the suffix of the test's name, so it must be unique and hold only characters that
    // GoogleTest accepts there.
    const char* szName;
    bool bDecoderFirst;
    bool bEncoderReleasedFirst;
};

class SharedInstance : public CodecManager, public ::testing::WithParamInterface<SSharingCase>
{};

// Each case makes one instance, drops one user and expects freed to stay 0, then drops the other
// and expects 1. Both flags together cover every order of arrival and departure.
TEST_P(SharedInstance, IsFreedOnceWhicheverUserGoesLast)
{
    const SSharingCase c = GetParam();
    fake_shared_codec::CRegistration registration;
    speechEncoder* pEncoder = nullptr;
    ZovOR* pZovOr = m_manager.getZovOR(0);
    ASSERT_NE(nullptr, pZovOr);
    ASSERT_EQ(0, pZovOr->Initialize(101, 13, 98, 127, true));
    if (!c.bDecoderFirst)
    {
        pEncoder = m_manager.getNewEncoder(0, "fakewb", 320, 16000, 0);
        ASSERT_NE(nullptr, pEncoder);
    }
    // The name is in capitals here and in small letters for the encoder. Both must lead to the
    // same entry, or the created count below would be 2.
    ASSERT_EQ(0, pZovOr->AttachDecoderToZovOR(100, "FAKEWB", 16000, 0));
    if (c.bDecoderFirst)
    {
        pEncoder = m_manager.getNewEncoder(0, "fakewb", 160, 16000, 0);
        ASSERT_NE(nullptr, pEncoder);
    }
    EXPECT_EQ(1, fake_shared_codec::Counts().created);
    // The cast is valid only because "fakewb" comes from the registration above, whose encoders
    // are of this type. The pointer is read before either release, while pEncoder still exists.
    void* pInstance = static_cast<fake_shared_codec::CEncoder*>(pEncoder)->Instance();
    EXPECT_EQ(1u, fake_shared_codec::Counts().live.count(pInstance));
    if (c.bEncoderReleasedFirst)
    {
        EXPECT_EQ(0, m_manager.releaseEncoder(0, pEncoder));
        EXPECT_EQ(0, fake_shared_codec::Counts().freed);
        EXPECT_EQ(0, m_manager.releaseZovOR(0));
    }
    else
    {
        EXPECT_EQ(0, m_manager.releaseZovOR(0));
        EXPECT_EQ(0, fake_shared_codec::Counts().freed);
        EXPECT_EQ(0, m_manager.releaseEncoder(0, pEncoder));
    }
    EXPECT_EQ(1, fake_shared_codec::Counts().freed);
    EXPECT_EQ(0, fake_shared_codec::Counts().badFrees);
    EXPECT_TRUE(fake_shared_codec::Counts().live.empty());
}

INSTANTIATE_TEST_SUITE_P(CodecManager, SharedInstance,
                         ::testing::Values(SSharingCase{"EncoderFirstReleasedFirst", false, true},
                                           SSharingCase{"EncoderFirstReleasedLast", false, false},
                                           SSharingCase{"DecoderFirstEncoderReleasedFirst", true, true},
                                           SSharingCase{"DecoderFirstEncoderReleasedLast", true, false}),
                         [](const ::testing::TestParamInfo<SSharingCase>& info) { return info.param.szName; });

// With the channel's own jitter buffer this sequence would create one instance. The extra one
// makes its own, so two are created, and each release frees one at once.
TEST_F(CodecManager, TheExtraJitterBufferNeverShares)
{
    fake_shared_codec::CRegistration registration;
    speechEncoder* pEncoder = m_manager.getNewEncoder(0, "fakewb", 320, 16000, 0);
    ZovOR* pExtra = m_manager.getExtraZovOR(0);
    ASSERT_EQ(0, pExtra->Initialize(101, 13, 98, 127, true));
    ASSERT_EQ(0, pExtra->AttachDecoderToZovOR(100, "fakewb", 16000, 0));
    EXPECT_EQ(2, fake_shared_codec::Counts().created);
    m_manager.releaseExtraZovOR(0);
    EXPECT_EQ(1, fake_shared_codec::Counts().freed);
    m_manager.releaseEncoder(0, pEncoder);
    EXPECT_EQ(2, fake_shared_codec::Counts().freed);
    EXPECT_EQ(0, fake_shared_codec::Counts().badFrees);
}

TEST_F(CodecManager, SharedInstancesOnlyForTheChannelsOwnJitterBuffersAndKnownCodecs)
{
    fake_shared_codec::CRegistration registration;
    void* pInstance = nullptr;
    // Built for channel 0 with the same manager, yet not obtained from it. Matching arguments are
    // not enough: the manager must recognise the object itself.
    ZovOR stranger(1, 0, &m_manager);
    EXPECT_EQ(-1, m_manager.getSingleCodecInstance(0, "fakewb", &pInstance, &stranger));
    ZovOR* pZovOr = m_manager.getZovOR(0);
    EXPECT_EQ(-1, m_manager.getSingleCodecInstance(0, "speex", &pInstance, pZovOr));
    ASSERT_EQ(0, m_manager.getSingleCodecInstance(0, "fakewb", &pInstance, pZovOr));
    void* pSecond = nullptr;
    // The decoder side of the entry is already taken, so a second request fails instead of handing
    // out the same instance twice.
    EXPECT_EQ(-1, m_manager.getSingleCodecInstance(0, "fakewb", &pSecond, pZovOr));
    // The address of the local variable is passed, which is not the instance the entry holds, so
    // the release is refused and nothing is freed. The next call passes the real instance and,
    // with no encoder sharing it, frees it.
    EXPECT_EQ(-1, m_manager.releaseSingleCodecInstance(0, "fakewb", &pSecond, pZovOr));
    EXPECT_EQ(0, m_manager.releaseSingleCodecInstance(0, "fakewb", pInstance, pZovOr));
    EXPECT_EQ(1, fake_shared_codec::Counts().freed);
    EXPECT_TRUE(Traced("Ordinary or conferencing ZovOr could not be determined (channelID=0, codec=fakewb)"));
    EXPECT_TRUE(Traced("  codecManager::getSingleCodecInstance No support for codec (channel=0, codec=speex)"));
    EXPECT_TRUE(Traced("  codecManager::getSingleCodecInstance Decoder already exists (channelID=0, codec=fakewb)"));
}
// The jitter buffer decodes on its thread while the channel encodes on another: both go through
// the shared entry's lock (the codec's error field is written by both sides).
TEST_F(CodecManager, SharedEncodeAndDecodeOnOneInstanceTakeItsLock)
{
    // The rows must be registered before the lookups below can find them.
    DodaCodecRows::Register();
    ZudilcCodecRow::Register();
    ZudifxCodecRow::Register();
    for (const char* szName : {"vo711u", "zpcmwb", "zudilc", "zudi"})
    {
        SSharedCodec codec;
        ASSERT_TRUE(SharedCodecTable::Find(szName, &codec)) << szName;
        void* pInstance = nullptr;
        ASSERT_EQ(0, codec.pfnCreate(&pInstance));
        ASSERT_EQ(0, codec.pfnInitEncoder(pInstance));
        ASSERT_EQ(0, codec.pfnInitDecoder(pInstance));
        speechEncoder* pEncoder = codec.pfnNewEncoder(pInstance, 1);
        ASSERT_NE(nullptr, pEncoder);
        // 10 ms of samples, for instance 160 at 16000 Hz. That is also the size of aBlock, so a
        // codec with a higher rate would need a larger array.
        const int iBlock = codec.uSampleRateHz / 100;
        std::thread decoder([&] {
            const uint8_t auGarbage[40] = {0x41, 0x23};
            int16_t asOut[960];
            int16_t sType = 0;
            for (int i = 0; i < 200; ++i)
            {
                // Even rounds pass length 0 and odd rounds 40 bytes of junk. The results are
                // ignored, since the point is to reach the shared state, error field included,
                // while the other thread encodes.
                codec.pfnDecode(pInstance, auGarbage, i % 2 ? 40 : 0, asOut, &sType);
                if (codec.pfnDataInMemory != nullptr)
                {
                    codec.pfnDataInMemory(pInstance);
                }
                codec.pfnGetErrorCode(pInstance);
            }
        });
        short aBlock[160] = {};
        for (int i = 0; i < 200; ++i)
        {
            unsigned char aPayload[speechEncoder::kMAX_PAYLOAD];
            short sLength = 0, sNew = 0, sBusy = 0, sActivity = 0;
            aBlock[i % 160] = static_cast<short>(100 * i);
            // EXPECT rather than ASSERT matters here: an early return would destroy a joinable
            // std::thread and end the whole program.
            EXPECT_EQ(0, pEncoder->encode(aBlock, iBlock, codec.uSampleRateHz, false, aPayload, &sLength, &sNew, &sBusy,
                                          &sActivity));
        }
        // The thread uses codec and pInstance by reference, so it must be finished before anything
        // is freed. Deleting the encoder does not free the instance it was given, hence the
        // separate pfnFree.
        decoder.join();
        delete pEncoder;
        codec.pfnFree(pInstance);
    }
}

// zUDI's shared instance under load: the jitter buffer's thread feeds the bandwidth estimator with
// 10^4 packets and decodes them (every tenth whole, the rest refused as empty, which writes the
// codec's error field) while the capture thread encodes and reads the send rate.
TEST_F(CodecManager, ZudiSharedInstanceServesBothThreadsThroughTenThousandPackets)
{
    ZudifxCodecRow::Register();
    SSharedCodec codec;
    ASSERT_TRUE(SharedCodecTable::Find("zudi", &codec));
    ASSERT_NE(nullptr, codec.pfnUpdateBandwidthEstimate);
    ASSERT_NE(nullptr, codec.pfnDecoderInit);
    // Packets from an encoder of its own.
    speechEncoder* pSource = codec.pfnNewEncoder(nullptr, 1);
    ASSERT_NE(nullptr, pSource);
    std::vector<std::vector<uint8_t>> vecPackets;
    short aBlock[160];
    // The packet count ends the loop, not i, because blocks that only fill a frame give length 0
    // and are skipped. i keeps the sine's phase continuous from block to block.
    for (int i = 0; vecPackets.size() < 20; ++i)
    {
        for (int k = 0; k < 160; ++k)
        {
            aBlock[k] = static_cast<short>(3000 * sin(0.3 * (160 * i + k)));
        }
        unsigned char aPayload[speechEncoder::kMAX_PAYLOAD];
        short sLength = 0, sNew = 0, sBusy = 0, sActivity = 0;
        ASSERT_EQ(0, pSource->encode(aBlock, 160, 16000, false, aPayload, &sLength, &sNew, &sBusy, &sActivity));
        if (sLength > 0)
        {
            vecPackets.emplace_back(aPayload, aPayload + sLength);
        }
    }
    // Created with a null instance, this encoder has one of its own, which must be deleted
    // explicitly before the encoder is.
    pSource->deleteCodecInstance();
    delete pSource;

    void* pInstance = nullptr;
    ASSERT_EQ(0, codec.pfnCreate(&pInstance));
    ASSERT_EQ(0, codec.pfnInitEncoder(pInstance));
    ASSERT_EQ(0, codec.pfnDecoderInit(pInstance));
    speechEncoder* pEncoder = codec.pfnNewEncoder(pInstance, 1);
    ASSERT_NE(nullptr, pEncoder);
    std::atomic<bool> bDone{false};
    // A plain int is enough: only the decoder thread writes it, and it is read after the join.
    int nDecoded = 0;
    std::thread decoder([&] {
        int16_t asOut[960];
        int16_t sType = 0;
        for (uint32_t u = 0; u < 10000; ++u)
        {
            const std::vector<uint8_t>& rPacket = vecPackets[u % vecPackets.size()];
            const int16_t sLength = static_cast<int16_t>(rPacket.size());
            codec.pfnUpdateBandwidthEstimate(pInstance, rPacket.data(), sLength, static_cast<uint16_t>(u), 960 * u,
                                             960 * u + 100);
            // Only multiples of 10 are decoded whole. With 20 packets in rotation those are always
            // packets 0 and 10, while the estimator above sees all 20.
            const int16_t sDecoded = codec.pfnDecode(pInstance, rPacket.data(), u % 10 ? 0 : sLength, asOut, &sType);
            nDecoded += sDecoded > 0 ? 1 : 0;
        }
        bDone = true;
    });
    // Runs for as long as the decoder does, so the number of encoded blocks varies from run to run
    // and only per-block results can be checked.
    for (int i = 0; !bDone; ++i)
    {
        unsigned char aPayload[speechEncoder::kMAX_PAYLOAD];
        short sLength = 0, sNew = 0, sBusy = 0, sActivity = 0;
        aBlock[i % 160] = static_cast<short>(100 * i);
        EXPECT_EQ(0, pEncoder->encode(aBlock, 160, 16000, false, aPayload, &sLength, &sNew, &sBusy, &sActivity));
        EXPECT_GE(pEncoder->getRate(), 10000);
    }
    decoder.join();
    // 10000 rounds with every tenth decoded whole give 1000. A larger count would mean an empty
    // packet had produced samples, a smaller one that a good packet was lost.
    EXPECT_EQ(1000, nDecoded);
    delete pEncoder;
    codec.pfnFree(pInstance);
}
}  // namespace
