// The jitter-buffer wrapper on the pass-through jitter buffer with the real decoders: PCMU, PCMA,
// G.722, G.729 and AMR payloads come out as their codec decodes them, comfort noise and telephone
// events attach as no-ops, output scaling saturates, a stereo pair is made once, and arrival times
// follow the monotonic clock.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ZovorPassThrough.h"
#include "voice_engine/codecs/amr/amr_interface.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/codecs/g722/g722_interface.h"
#include "voice_engine/codecs/g729/G729.h"
#include "voice_engine/core/DAVUG729Encoder.h"
#include "voice_engine/core/DAVUGsmAmrEncoder.h"
#include "voice_engine/core/ZovOR.h"
#include "voice_engine/core/codecManager.h"
#include "voice_engine/platform/PlatformTestSupport.h"

using ve_test::CEngineTestClock;
using ve_test::CScopedTrace;
using ve_test::CTraceRecorder;

namespace
{
constexpr int kDTMF_PT = 106;
constexpr int kCNG_PT = 13;
constexpr int kCNG_WB_PT = 98;
constexpr int kRED_PT = 127;

std::vector<short> ReadSpeech(const char* szName)
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/codecs/" + szName, std::ios::binary);
    const std::string strBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<short> vec(strBytes.size() / 2);
    memcpy(vec.data(), strBytes.data(), vec.size() * 2);
    return vec;
}

std::vector<short> Tone(int nFs, int nCount, double dHz, double dAmplitude)
{
    std::vector<short> vec(nCount);
    for (int i = 0; i < nCount; ++i)
    {
        vec[i] = static_cast<short>(dAmplitude * sin(2 * M_PI * dHz * i / nFs));
    }
    return vec;
}

class ZovORTest : public ::testing::Test
{
protected:
    ZovORTest() : m_manager(1)
    {
        DAVUTrace::SetTraceCallback(&m_recorder);
        m_pZovOr = m_manager.getZovOR(0);
        EXPECT_EQ(0, m_pZovOr->Initialize(kDTMF_PT, kCNG_PT, kCNG_WB_PT, kRED_PT, true));
    }
    ~ZovORTest() override
    {
        m_manager.releaseZovOR(0);
        DAVUTrace::SetTraceCallback(nullptr);
    }
    bool Traced(const std::string& strText)
    {
        m_trace.Release();
        return m_recorder.CountContaining(strText) > 0;
    }
    void Insert(uint8_t uPt, const std::vector<unsigned char>& vecPayload, char channel = 1)
    {
        ZOVOR_DAVU_RTPInfo info{};
        info.payloadType = uPt;
        info.sequenceNumber = m_uSeq++;
        info.timeStamp = m_uSeq * 160;
        info.SSRC = 0x1234;
        m_pZovOr->RecInRTPStruct(&info, vecPayload.data(), static_cast<short>(vecPayload.size()), channel);
    }
    // The next nBlocks of 10 ms.
    std::vector<short> Play(int nBlocks)
    {
        std::vector<short> vec;
        for (int i = 0; i < nBlocks; ++i)
        {
            EXPECT_EQ(0, m_pZovOr->RecOut());
            vec.insert(vec.end(), m_pZovOr->Out(0), m_pZovOr->Out(0) + m_pZovOr->SamplesOut());
        }
        return vec;
    }

    CScopedTrace m_trace;
    CTraceRecorder m_recorder;
    codecManager m_manager;
    ZovOR* m_pZovOr = nullptr;
    uint16_t m_uSeq = 1;
};

TEST_F(ZovORTest, PcmuToneComesOutAsG711DecodesIt)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(0, "PCMU", 8000, 64000));
    EXPECT_EQ(8000, m_pZovOr->DecodingFrequency());
    const std::vector<short> vecTone = Tone(8000, 800, 1000, 8000);
    std::vector<unsigned char> vecCoded(vecTone.size());
    G711_DAVU_encodeM(vecTone.data(), static_cast<short>(vecTone.size()), vecCoded.data());
    for (size_t u = 0; u < vecCoded.size(); u += 160)
    {
        Insert(0, std::vector<unsigned char>(vecCoded.begin() + u, vecCoded.begin() + u + 160));
    }
    const std::vector<short> vecOut = Play(10);
    EXPECT_EQ(8000, m_pZovOr->SampleRateHz());
    std::vector<short> vecExpected(vecCoded.size());
    G711_DAVU_decodeM(vecCoded.data(), vecExpected.data(), static_cast<short>(vecCoded.size()));
    EXPECT_EQ(vecExpected, vecOut);
}

TEST_F(ZovORTest, PcmaInUpperCaseAttachesAndUnknownNamesAreRefused)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(8, "PCMA", 8000, 64000));
    const std::vector<short> vecTone = Tone(8000, 160, 500, 12000);
    std::vector<unsigned char> vecCoded(160);
    G711_DAVU_encodeA(vecTone.data(), 160, vecCoded.data());
    Insert(8, vecCoded);
    std::vector<short> vecExpected(160);
    G711_DAVU_decodeA(vecCoded.data(), vecExpected.data(), 160);
    EXPECT_EQ(vecExpected, Play(2));
    EXPECT_EQ(-1, m_pZovOr->AttachDecoderToZovOR(97, "speex", 16000, 0));
    EXPECT_EQ(-1, m_pZovOr->AttachDecoderToZovOR(98 + 1, "ilbc", 8000, 0));
    EXPECT_EQ(-1, m_pZovOr->AttachDecoderToZovOR(97, nullptr, 16000, 0));
    EXPECT_TRUE(Traced("\tZovOR::RecIn Unknown codec name (channel=0, payloadType=97, codec=speex)"));
}

TEST_F(ZovORTest, ComfortNoiseTelephoneEventAndRedTypesAttachAsNothing)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(0, "pcmu", 8000, 0));
    for (int nPt : {kCNG_PT, kCNG_WB_PT, kDTMF_PT, kRED_PT})
    {
        EXPECT_EQ(0, m_pZovOr->AttachDecoderToZovOR(static_cast<unsigned char>(nPt), "g722", 16000, 0));
    }
    EXPECT_EQ(8000, m_pZovOr->DecodingFrequency());
}

TEST_F(ZovORTest, G722PayloadsGive160SamplesPerBlockAt16kHz)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(9, "g722", 16000, 64000));
    const std::vector<short> vecSpeech = ReadSpeech("speech16k.raw");
    G722_DAVU_state_t encoder{};
    G722_DAVU_encoderinit(&encoder);
    std::vector<unsigned char> vecAll;
    for (int i = 0; i < 5; ++i)
    {
        std::vector<unsigned char> vecCoded(160);
        G722_DAVU_encode(&encoder, &vecSpeech[8000 + 320 * i], 320, vecCoded.data());
        Insert(9, vecCoded);
        vecAll.insert(vecAll.end(), vecCoded.begin(), vecCoded.end());
    }
    const std::vector<short> vecOut = Play(10);
    EXPECT_EQ(160, m_pZovOr->SamplesOut());
    EXPECT_EQ(16000, m_pZovOr->SampleRateHz());
    G722_DAVU_state_t decoder{};
    G722FIX_DAVU_decoderinit(&decoder);
    std::vector<short> vecExpected(1600);
    int16_t sType = 0;
    for (int i = 0; i < 5; ++i)
    {
        G722FIX_DAVU_decode(&decoder, &vecAll[160 * i], 160, &vecExpected[320 * i], &sType);
    }
    EXPECT_EQ(vecExpected, vecOut);
}

TEST_F(ZovORTest, G729AndAmrPayloadsGoThroughTheirDecoders)
{
    const std::vector<short> vecSpeech = ReadSpeech("speech8k.raw");
    struct SCodec
    {
        const char* szName;
        uint8_t uPt;
        speechEncoder* pEncoder;
    } codecs[] = {{"G729", 18, new DAVUG729Encoder(nullptr, 1)}, {"AMR", 96, new DAVUGsmAmrEncoder(nullptr, 1)}};
    for (SCodec& codec : codecs)
    {
        ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(codec.uPt, codec.szName, 8000, 0));
        std::vector<std::vector<unsigned char>> vecPackets;
        for (int i = 0; i < 20; ++i)
        {
            unsigned char aPayload[speechEncoder::kMAX_PAYLOAD];
            short sLength = 0, sNew = -1, sBusy = -1, sActivity = -1;
            ASSERT_EQ(0, codec.pEncoder->encode(const_cast<short*>(&vecSpeech[4000 + 80 * i]), 80, 8000, false,
                                                aPayload, &sLength, &sNew, &sBusy, &sActivity));
            if (sLength > 0)
            {
                vecPackets.emplace_back(aPayload, aPayload + sLength);
                Insert(codec.uPt, vecPackets.back());
            }
        }
        delete codec.pEncoder;
        ASSERT_EQ(10u, vecPackets.size()) << codec.szName;
        const std::vector<short> vecOut = Play(20);
        std::vector<short> vecExpected(1600);
        int16_t sType = 0;
        if (strcmp(codec.szName, "G729") == 0)
        {
            G729DecInst* pDecoder = nullptr;
            G729FIX_DAVU_create_dec(&pDecoder);
            G729FIX_DAVU_decoderinit(pDecoder);
            for (size_t u = 0; u < vecPackets.size(); ++u)
            {
                G729FIX_DAVU_decode(pDecoder, vecPackets[u].data(), static_cast<int16_t>(vecPackets[u].size()),
                                    &vecExpected[160 * u], &sType);
            }
            G729FIX_DAVU_free_dec(pDecoder);
        }
        else
        {
            AMRDEC_DAVU_inst_t* pDecoder = nullptr;
            AMRDEC_DAVU_create(&pDecoder);
            AMRFIX_DAVU_decoderinit(pDecoder);
            AMRFIX_DAVU_decodeBitMode(pDecoder, 0);
            for (size_t u = 0; u < vecPackets.size(); ++u)
            {
                AMRFIX_DAVU_decode(pDecoder, vecPackets[u].data(), static_cast<int16_t>(vecPackets[u].size()),
                                   &vecExpected[160 * u], &sType);
            }
            AMRDEC_DAVU_free(pDecoder);
        }
        EXPECT_EQ(vecExpected, vecOut) << codec.szName;
    }
}

TEST_F(ZovORTest, ScalingSaturatesAndIsSkippedNearOne)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(0, "pcmu", 8000, 0));
    std::vector<short> vecLoud(80);
    for (int i = 0; i < 80; ++i)
    {
        vecLoud[i] = static_cast<short>(i % 2 == 0 ? 20000 : -20000);
    }
    vecLoud[1] = 100;
    std::vector<unsigned char> vecCoded(80);
    G711_DAVU_encodeM(vecLoud.data(), 80, vecCoded.data());
    std::vector<short> vecDecoded(80);
    G711_DAVU_decodeM(vecCoded.data(), vecDecoded.data(), 80);

    m_pZovOr->SetOutputScaling(2.0f);
    Insert(0, vecCoded);
    const std::vector<short> vecDouble = Play(1);
    EXPECT_EQ(32767, vecDouble[0]);
    EXPECT_EQ(-32768, vecDouble[3]);
    EXPECT_EQ(2 * vecDecoded[1], vecDouble[1]);

    m_pZovOr->SetOutputScaling(1.005f);
    Insert(0, vecCoded);
    EXPECT_EQ(vecDecoded, Play(1));
    // Initialize restores 1.0.
    m_pZovOr->SetOutputScaling(0.5f);
    m_pZovOr->Initialize(kDTMF_PT, kCNG_PT, kCNG_WB_PT, kRED_PT, false);
    Insert(0, vecCoded);
    EXPECT_EQ(vecDecoded, Play(1));
}

TEST_F(ZovORTest, AStereoPairIsMadeOnceAndUndone)
{
    const int nAssigned = zovor_pass_through::g_assigned;
    EXPECT_EQ(nullptr, m_pZovOr->Out(1));
    EXPECT_EQ(0, m_pZovOr->UpdateMasterSlaveInstances(2));
    EXPECT_EQ(0, m_pZovOr->UpdateMasterSlaveInstances(2));
    EXPECT_EQ(nAssigned + 1, zovor_pass_through::g_assigned);
    EXPECT_TRUE(m_pZovOr->StereoMode());
    ASSERT_NE(nullptr, m_pZovOr->Out(1));

    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(0, "pcmu", 8000, 0));
    std::vector<unsigned char> vecLeft(80, 0x10);
    std::vector<unsigned char> vecRight(80, 0x90);
    Insert(0, vecLeft, 1);
    Insert(0, vecRight, 2);
    ASSERT_EQ(0, m_pZovOr->RecOut());
    std::vector<short> vecExpected(80);
    G711_DAVU_decodeM(vecRight.data(), vecExpected.data(), 80);
    EXPECT_EQ(vecExpected, std::vector<short>(m_pZovOr->Out(1), m_pZovOr->Out(1) + 80));
    G711_DAVU_decodeM(vecLeft.data(), vecExpected.data(), 80);
    EXPECT_EQ(vecExpected, std::vector<short>(m_pZovOr->Out(0), m_pZovOr->Out(0) + 80));

    EXPECT_EQ(0, m_pZovOr->UpdateMasterSlaveInstances(1));
    EXPECT_FALSE(m_pZovOr->StereoMode());
    EXPECT_EQ(nullptr, m_pZovOr->Out(1));
}

TEST_F(ZovORTest, ASecondChannelPayloadOnAMonoBufferIsRefused)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(0, "pcmu", 8000, 0));
    Insert(0, std::vector<unsigned char>(80, 0x20), 2);
    EXPECT_TRUE(Traced("  ZOVOR_DAVU_RecInRTPStruct() failed => error code = -1"));
}

TEST_F(ZovORTest, ModesAreStoredOnlyWhenTheLibraryTakesThem)
{
    EXPECT_EQ(0, m_pZovOr->SetPlayoutMode(ZOVOR_STREAMING));
    EXPECT_EQ(-1, m_pZovOr->SetPlayoutMode(static_cast<ZOVOR_PlayoutMode>(7)));
    EXPECT_EQ(ZOVOR_STREAMING, m_pZovOr->PlayoutMode());
    EXPECT_EQ(0, m_pZovOr->SetBGNMode(ZOVOR_BGN_OFF));
    EXPECT_EQ(ZOVOR_BGN_OFF, m_pZovOr->BGNMode());
    EXPECT_EQ(-1, m_pZovOr->SetMinimumDelay(1001));
    EXPECT_EQ(0, m_pZovOr->SetAmrDecodeFormat(1));
    EXPECT_EQ(0, m_pZovOr->SetAmrDecodeFormat(1));
}

TEST_F(ZovORTest, VersionNeedsThirtyTwoBytes)
{
    char acBuffer[64];
    EXPECT_EQ(-1, m_pZovOr->Version(acBuffer, 31));
    ASSERT_EQ(0, m_pZovOr->Version(acBuffer, 32));
    EXPECT_EQ(0, strncmp(acBuffer, "ZovOR\t", 6));
}

TEST(ZovOR, ArrivalTimesAreSampleUnitsOfTheMonotonicClock)
{
    EXPECT_EQ(8u * 123456u, ZovOR::ArrivalInSamples(123456, 8000));
    EXPECT_EQ(16u * 4000000000u, ZovOR::ArrivalInSamples(4000000000u, 16000));
    // 48 kHz: the products need more than 32 bits.
    EXPECT_EQ(48u * 4000000000u, ZovOR::ArrivalInSamples(4000000000u, 48000));

    CEngineTestClock clock(5000);
    ASSERT_TRUE(clock.IsInstalled());
    codecManager manager(1);
    ZovOR* pZovOr = manager.getZovOR(0);
    pZovOr->Initialize(kDTMF_PT, kCNG_PT, kCNG_WB_PT, kRED_PT, true);
    ASSERT_EQ(0, pZovOr->AttachDecoderToZovOR(0, "pcmu", 8000, 0));
    const unsigned char aPayload[80] = {};
    ZOVOR_DAVU_RTPInfo info{0, 0, 1, 160, 7};
    pZovOr->RecInRTPStruct(&info, aPayload, 80, 1);
    EXPECT_EQ(8u * 5000u, zovor_pass_through::g_lastArrival);
    clock.AdvanceMs(2000);
    const unsigned char aPacket[92] = {0x80, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x40, 0, 0, 0, 7};
    EXPECT_EQ(0, pZovOr->RecIn(reinterpret_cast<const char*>(aPacket), 92, 8000, 0, 0, "pcmu", 0));
    EXPECT_EQ(8u * 7000u, zovor_pass_through::g_lastArrival);
    manager.releaseZovOR(0);
}
}  // namespace
