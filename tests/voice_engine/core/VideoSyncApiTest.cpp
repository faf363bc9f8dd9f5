// The video synchronisation interface: the playout timestamp against a tone's onset travelling
// between two engines, the outgoing stream's first timestamp, the minimum delay's range and the
// sound card's buffer size.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "EngineTestSupport.h"
#include "WireLink.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/interfaces/DORIVEVideoSync.h"
#include "voice_engine/core/audio/Tx_Demux.h"

using ve_test::CEngineTestClock;
using ve_test::CSteppedEngine;
using ve_test::CWireLink;
using ve_test::Sine;

namespace
{
constexpr unsigned kINIT_TIMESTAMP = 40000;

unsigned RtpTimestampOf(const CWireLink::Bytes& vecRtp)
{
    return static_cast<unsigned>(vecRtp[4]) << 24 | vecRtp[5] << 16 | vecRtp[6] << 8 | vecRtp[7];
}

class VideoSyncApi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, m_a.Init());
        ASSERT_EQ(0, m_b.Init());
        ASSERT_TRUE(JoinEngines(m_a, m_b, m_nA, m_nB, m_pAtoB, m_pBtoA));
        ASSERT_GE(m_a.Core().CaptureSide()->SetCoder(m_nA, "PCMU", 0, 8000, 160, 64000), 0);
    }
    void TearDown() override
    {
        m_a.Core().DORIVE_Terminate();
        m_b.Core().DORIVE_Terminate();
    }
    DORIVEVideoSync& SyncA() { return m_a.Api<DORIVEVideoSync>(); }
    DORIVEVideoSync& SyncB() { return m_b.Api<DORIVEVideoSync>(); }

    CEngineTestClock m_clock{1000};
    std::unique_ptr<CWireLink> m_pAtoB;
    std::unique_ptr<CWireLink> m_pBtoA;
    CSteppedEngine m_a;
    CSteppedEngine m_b;
    int m_nA = -1;
    int m_nB = -1;
};

// A's microphone is silent for a second, then takes a tone; at the block where B's loudspeaker
// first plays it, B's playout timestamp is the onset's RTP timestamp, within one block.
TEST_F(VideoSyncApi, ThePlayoutTimestampFollowsTheToneToTheSpeaker)
{
    ASSERT_EQ(0, SyncA().DORIVE_SetInitTimestamp(m_nA, kINIT_TIMESTAMP));
    ASSERT_EQ(0, m_b.Core().DORIVE_StartListen(m_nB));
    ASSERT_EQ(0, m_b.Core().DORIVE_StartPlayout(m_nB));
    ASSERT_EQ(0, m_a.Core().DORIVE_StartSend(m_nA));
    EXPECT_EQ(-1, SyncA().DORIVE_SetInitTimestamp(m_nA, 7));
    EXPECT_EQ(kVeNotWhileSending, m_a.Core().DORIVE_LastError());

    constexpr int kSILENT_BLOCKS = 100;
    std::vector<short> vecMic(160u * kSILENT_BLOCKS, 0);
    const std::vector<short> vecTone = Sine(16000, 160u * 100, 500.0, 12000.0);
    vecMic.insert(vecMic.end(), vecTone.begin(), vecTone.end());
    bool bHeard = false;
    for (size_t u = 0; u + 160 <= vecMic.size() && !bHeard; u += 160)
    {
        m_a.Card()->Step(&vecMic[u]);
        m_pAtoB->Deliver();
        const size_t uBefore = m_b.Card()->m_vecOut.size();
        ASSERT_EQ(0, m_b.Card()->Step(nullptr));
        m_clock.AdvanceMs(10);
        for (size_t i = uBefore; i < m_b.Card()->m_vecOut.size(); ++i)
        {
            bHeard = bHeard || abs(m_b.Card()->m_vecOut[i]) > 3000;
        }
        if (bHeard)
        {
            // The first packet's timestamp stands for the first microphone block; PCMU runs at
            // 8 kHz, so one 10 ms block is 80 timestamp units.
            const std::vector<CWireLink::Bytes> vecRtp = m_pAtoB->Sent(false);
            ASSERT_FALSE(vecRtp.empty());
            const unsigned uOnset = RtpTimestampOf(vecRtp[0]) + 80u * kSILENT_BLOCKS;
            unsigned int uPlayout = 0;
            ASSERT_EQ(0, SyncB().DORIVE_GetPlayoutTimestamp(m_nB, uPlayout));
            EXPECT_LE(abs(static_cast<int>(uPlayout - uOnset)), 80) << uPlayout << " vs " << uOnset;
        }
    }
    EXPECT_TRUE(bHeard);
    const std::vector<CWireLink::Bytes> vecRtp = m_pAtoB->Sent(false);
    ASSERT_FALSE(vecRtp.empty());
    // The stream starts at the timestamp set, moved on by the first packet's samples.
    EXPECT_GE(RtpTimestampOf(vecRtp[0]), kINIT_TIMESTAMP);
    EXPECT_LE(RtpTimestampOf(vecRtp[0]), kINIT_TIMESTAMP + 160);
}

// The playout timestamp and the delay estimate count in the received stream's RTP clock, which
// for G.722 runs at 8000 though it decodes at 16000: with 40 ms waiting in B's card, the timestamp
// heard when the tone reaches the card is 320 units before its onset for either codec.
TEST_F(VideoSyncApi, ThePlayoutTimestampAndDelayCountInTheStreamsRtpClock)
{
    const struct
    {
        const char* szName;
        int nPt;
        int nRate;
    } kCODECS[] = {{"PCMU", 0, 8000}, {"G722", 9, 16000}};
    constexpr int kCARD_DELAY_MS = 40;
    constexpr int kSILENT_BLOCKS = 100;
    for (const auto& codec : kCODECS)
    {
        SCOPED_TRACE(codec.szName);
        std::unique_ptr<CWireLink> pAtoB;
        std::unique_ptr<CWireLink> pBtoA;
        CSteppedEngine a;
        CSteppedEngine b;
        int nA = -1;
        int nB = -1;
        ASSERT_EQ(0, a.Init());
        ASSERT_EQ(0, b.Init());
        ASSERT_TRUE(JoinEngines(a, b, nA, nB, pAtoB, pBtoA));
        ASSERT_GE(a.Core().CaptureSide()->SetCoder(nA, codec.szName, codec.nPt, codec.nRate, codec.nRate / 50, 64000),
                  0);
        b.Card()->m_nPlaybackDelayMs = kCARD_DELAY_MS;
        ASSERT_EQ(0, b.Core().DORIVE_StartListen(nB));
        ASSERT_EQ(0, b.Core().DORIVE_StartPlayout(nB));
        ASSERT_EQ(0, a.Core().DORIVE_StartSend(nA));

        // Three seconds more, so that the smoothed delay estimate has forgotten the first packets,
        // which arrive before anything is played.
        std::vector<short> vecMic(160u * kSILENT_BLOCKS, 0);
        const std::vector<short> vecTone = Sine(16000, 160u * 300, 500.0, 12000.0);
        vecMic.insert(vecMic.end(), vecTone.begin(), vecTone.end());
        bool bHeard = false;
        for (size_t u = 0; u + 160 <= vecMic.size(); u += 160)
        {
            a.Card()->Step(&vecMic[u]);
            pAtoB->Deliver();
            const size_t uBefore = b.Card()->m_vecOut.size();
            ASSERT_EQ(0, b.Card()->Step(nullptr));
            m_clock.AdvanceMs(10);
            bool bNow = false;
            for (size_t i = uBefore; i < b.Card()->m_vecOut.size(); ++i)
            {
                bNow = bNow || abs(b.Card()->m_vecOut[i]) > 3000;
            }
            if (bNow && !bHeard)
            {
                // Both clocks count 8000 a second: a 10 ms block is 80 units.
                const std::vector<CWireLink::Bytes> vecRtp = pAtoB->Sent(false);
                ASSERT_FALSE(vecRtp.empty());
                const unsigned uOnset = RtpTimestampOf(vecRtp[0]) + 80u * kSILENT_BLOCKS;
                unsigned int uPlayout = 0;
                ASSERT_EQ(0, b.Api<DORIVEVideoSync>().DORIVE_GetPlayoutTimestamp(nB, uPlayout));
                const unsigned uExpected = uOnset - 8u * kCARD_DELAY_MS;
                EXPECT_LE(abs(static_cast<int>(uPlayout - uExpected)), 80) << uPlayout << " vs " << uExpected;
            }
            bHeard = bHeard || bNow;
        }
        EXPECT_TRUE(bHeard);
        // The card's delay, the jitter buffer's packet or two and one 20 ms packet.
        int nDelayMs = -1;
        ASSERT_EQ(0, b.Api<DORIVEVideoSync>().DORIVE_GetDelayEstimate(nB, nDelayMs));
        EXPECT_GE(nDelayMs, kCARD_DELAY_MS + 20);
        EXPECT_LE(nDelayMs, kCARD_DELAY_MS + 20 + 60);
        a.Core().DORIVE_Terminate();
        b.Core().DORIVE_Terminate();
    }
}

TEST_F(VideoSyncApi, TheMinimumDelayStaysWithinASecond)
{
    ASSERT_EQ(0, m_b.Core().DORIVE_StartListen(m_nB));
    ASSERT_EQ(0, m_b.Core().DORIVE_StartPlayout(m_nB));
    const struct
    {
        int nDelayMs;
        int nResult;
    } kCASES[] = {{0, 0}, {1000, 0}, {1001, -1}, {-1, -1}};
    for (const auto& c : kCASES)
    {
        EXPECT_EQ(c.nResult, SyncB().DORIVE_SetMinimumPlayoutDelay(m_nB, c.nDelayMs)) << c.nDelayMs;
        if (c.nResult != 0)
        {
            EXPECT_EQ(kVeInvalidArgument, m_b.Core().DORIVE_LastError());
        }
    }
    EXPECT_EQ(-1, SyncB().DORIVE_SetMinimumPlayoutDelay(5, 100));
    EXPECT_EQ(kVeChannelNotValid, m_b.Core().DORIVE_LastError());
}

TEST_F(VideoSyncApi, TheSoundCardBufferAndTheEngineState)
{
    int nBufferMs = -1;
    EXPECT_EQ(0, SyncA().DORIVE_GetSoundcardBufferSize(nBufferMs));
    EXPECT_EQ(0, nBufferMs);
    int nDelayMs = -1;
    EXPECT_EQ(0, SyncA().DORIVE_GetDelayEstimate(m_nA, nDelayMs));
    EXPECT_GE(nDelayMs, 0);
    EXPECT_EQ(0, SyncA().DORIVE_SetInitSequenceNumber(m_nA, 100));
    ASSERT_EQ(0, m_a.Core().DORIVE_Terminate());
    unsigned int uTimestamp = 0;
    EXPECT_EQ(-1, SyncA().DORIVE_GetPlayoutTimestamp(m_nA, uTimestamp));
    EXPECT_EQ(kVeNotInitialized, m_a.Core().DORIVE_LastError());
}

}  // namespace
