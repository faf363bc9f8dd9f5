// The DTMF interface between two engines: an out-of-band digit as RFC 4733 telephone events on the
// wire, an in-band digit found in the far engine's audio, and the digits the queues do not take.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "EngineTestSupport.h"
#include "voice_engine/core/interfaces/DORIVEDTMF.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"

using ve_test::CEngineTestClock;
using ve_test::CLinkTransport;
using ve_test::CSteppedEngine;

namespace
{
// A sending A and a playing B on 16 kHz stepped cards.
class DtmfApi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, m_a.Init());
        ASSERT_EQ(0, m_b.Init());
        ASSERT_TRUE(JoinEngines(m_a, m_b, m_nA, m_nB, m_pAtoB, m_pBtoA));
        ASSERT_EQ(0, m_b.Core().DORIVE_StartListen(m_nB));
        ASSERT_EQ(0, m_b.Core().DORIVE_StartPlayout(m_nB));
    }
    void TearDown() override
    {
        m_a.Core().DORIVE_Terminate();
        m_b.Core().DORIVE_Terminate();
    }

    // Silence from A's microphone, 10 ms a step; B's loudspeaker samples.
    std::vector<short> Run(int nSteps)
    {
        const std::vector<short> vecMic(160, 0);
        const size_t uStart = m_b.Card()->m_vecOut.size();
        for (int i = 0; i < nSteps; ++i)
        {
            m_a.Card()->Step(vecMic.data());
            m_pAtoB->Deliver();
            m_b.Card()->Step(nullptr);
            m_clock.AdvanceMs(10);
        }
        return std::vector<short>(m_b.Card()->m_vecOut.begin() + static_cast<long>(uStart), m_b.Card()->m_vecOut.end());
    }
    // The 10 ms blocks of a speaker's samples at nRate that carry sound, checking that the sound is
    // digit 5: its two tones 20 dB above every other DTMF frequency.
    static int DigitFiveBlocks(const std::vector<short>& vec, int nRate);
    DORIVEDTMF& Dtmf() { return m_a.Api<DORIVEDTMF>(); }
    int LastError() { return m_a.Core().DORIVE_LastError(); }

    CEngineTestClock m_clock{1000};
    std::unique_ptr<CLinkTransport> m_pAtoB;
    std::unique_ptr<CLinkTransport> m_pBtoA;
    CSteppedEngine m_a;
    CSteppedEngine m_b;
    int m_nA = -1;
    int m_nB = -1;
};

// The power of one frequency in the samples (Goertzel).
double Power(const std::vector<short>& vec, size_t uFrom, size_t uCount, double dHz, int nRate)
{
    const double dCoeff = 2 * cos(2 * M_PI * dHz / nRate);
    double s1 = 0;
    double s2 = 0;
    for (size_t i = uFrom; i < uFrom + uCount && i < vec.size(); ++i)
    {
        const double s0 = vec[i] + dCoeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - dCoeff * s1 * s2;
}

}  // namespace

int DtmfApi::DigitFiveBlocks(const std::vector<short>& vec, int nRate)
{
    const size_t uBlock = static_cast<size_t>(nRate / 100);
    int nBlocks = 0;
    size_t uFirst = vec.size();
    for (size_t u = 0; u + uBlock <= vec.size(); u += uBlock)
    {
        double dEnergy = 0;
        for (size_t i = u; i < u + uBlock; ++i)
        {
            dEnergy += double(vec[i]) * vec[i];
        }
        // The speaker is silent but for the tone.
        if (dEnergy / double(uBlock) > 1e6)
        {
            uFirst = std::min(uFirst, u);
            ++nBlocks;
        }
    }
    // Over 50 ms of the tone the bins are narrow enough to tell the DTMF rows apart.
    const size_t uWindow = uBlock * 5;
    if (nBlocks < 5)
    {
        return nBlocks;
    }
    const double dTones = std::min(Power(vec, uFirst, uWindow, 770, nRate), Power(vec, uFirst, uWindow, 1336, nRate));
    for (double dOther : {697.0, 852.0, 941.0, 1209.0, 1477.0})
    {
        EXPECT_GT(dTones, 100 * Power(vec, uFirst, uWindow, dOther, nRate)) << dOther;
    }
    return nBlocks;
}

namespace
{
struct SEvent
{
    int nPt;
    int nEvent;
    bool bEnd;
    int nVolume;
    int nDuration;
};

std::vector<SEvent> Events(const std::vector<std::vector<char>>& vecSent, int nPt)
{
    std::vector<SEvent> vec;
    for (const std::vector<char>& packet : vecSent)
    {
        if ((static_cast<uint8_t>(packet[1]) & 0x7f) != nPt || packet.size() < 16)
        {
            continue;
        }
        const uint8_t* p = reinterpret_cast<const uint8_t*>(packet.data()) + 12;
        vec.push_back({nPt, p[0], (p[1] & 0x80) != 0, p[1] & 0x3f, (p[2] << 8) | p[3]});
    }
    return vec;
}
}  // namespace

TEST_F(DtmfApi, AnOutOfBandDigitGoesOutAsTelephoneEvents)
{
    EXPECT_EQ(-1, Dtmf().DORIVE_SendDTMF(m_nA, 5, true, 160, 10));
    EXPECT_EQ(kVeNotSending, LastError());
    ASSERT_EQ(0, m_a.Core().DORIVE_StartSend(m_nA));
    EXPECT_EQ(-1, Dtmf().DORIVE_SetSendDTMFPayloadType(m_nA, 95));
    EXPECT_EQ(kVePayloadTypeInvalid, LastError());
    ASSERT_EQ(0, Dtmf().DORIVE_SetSendDTMFPayloadType(m_nA, 101));
    Run(10);
    ASSERT_EQ(0, Dtmf().DORIVE_SendDTMF(m_nA, 5, true, 160, 10));
    Run(40);
    const std::vector<SEvent> vecEvents = Events(m_pAtoB->m_vecSent, 101);
    ASSERT_GE(vecEvents.size(), 3u);
    int nLastDuration = 0;
    for (const SEvent& e : vecEvents)
    {
        EXPECT_EQ(5, e.nEvent);
        EXPECT_EQ(10, e.nVolume);
        EXPECT_GE(e.nDuration, nLastDuration);
        nLastDuration = e.nDuration;
    }
    EXPECT_TRUE(vecEvents.back().bEnd);
    EXPECT_FALSE(vecEvents.front().bEnd);
    EXPECT_EQ(160 * 8, vecEvents.back().nDuration);
}

struct SRefusedCase
{
    int nEvent;
    bool bOutBand;
    int nLength;
    int nAttenuation;
    int nCode;
};

class DtmfRefusal : public DtmfApi, public ::testing::WithParamInterface<SRefusedCase>
{};

// Nothing reaches the wire for a refused digit.
TEST_P(DtmfRefusal, SendsNothing)
{
    ASSERT_EQ(0, m_a.Core().DORIVE_StartSend(m_nA));
    const SRefusedCase& c = GetParam();
    EXPECT_EQ(-1, Dtmf().DORIVE_SendDTMF(m_nA, c.nEvent, c.bOutBand, c.nLength, c.nAttenuation));
    EXPECT_EQ(c.nCode, LastError());
    Run(30);
    EXPECT_TRUE(Events(m_pAtoB->m_vecSent, 106).empty());
}

INSTANTIATE_TEST_SUITE_P(DtmfApi, DtmfRefusal,
                         ::testing::Values(SRefusedCase{200, true, 160, 10, kVeDtmfNotSent},
                                           SRefusedCase{16, false, 160, 10, kVeInvalidArgument},
                                           SRefusedCase{5, true, 99, 10, kVeInvalidArgument},
                                           SRefusedCase{5, true, 401, 10, kVeInvalidArgument},
                                           SRefusedCase{5, true, 160, 37, kVeInvalidArgument},
                                           SRefusedCase{256, true, 160, 10, kVeInvalidArgument}));

// Tones in the outgoing audio: the far engine plays 770 and 1336 Hz, well above other DTMF rows.
TEST_F(DtmfApi, AnInBandDigitIsHeardAtTheFarEnd)
{
    ASSERT_EQ(0, m_a.Core().DORIVE_StartSend(m_nA));
    Run(20);
    ASSERT_EQ(0, Dtmf().DORIVE_SendDTMF(m_nA, 5, false, 200, 6));
    const std::vector<short> vecOut = Run(60);
    double dBest = 0;
    size_t uBest = 0;
    for (size_t u = 0; u + 1600 <= vecOut.size(); u += 160)
    {
        const double d = Power(vecOut, u, 1600, 770, 16000);
        if (d > dBest)
        {
            dBest = d;
            uBest = u;
        }
    }
    const double dRow = Power(vecOut, uBest, 1600, 770, 16000);
    const double dCol = Power(vecOut, uBest, 1600, 1336, 16000);
    for (double dOther : {697.0, 852.0, 941.0, 1209.0, 1477.0})
    {
        EXPECT_GT(std::min(dRow, dCol), 100 * Power(vecOut, uBest, 1600, dOther, 16000)) << dOther;
    }
    EXPECT_GT(dRow, 1e9);
}

// Twenty digits wait in the in-band queue; the next is refused rather than dropped unseen.
TEST_F(DtmfApi, AFullInBandQueueFails)
{
    ASSERT_EQ(0, m_a.Core().DORIVE_StartSend(m_nA));
    int nRefused = 0;
    for (int i = 0; i < 25; ++i)
    {
        nRefused += Dtmf().DORIVE_SendDTMF(m_nA, i % 10, false, 400, 6) < 0 ? 1 : 0;
    }
    EXPECT_GE(nRefused, 4);
    EXPECT_EQ(kVeDtmfNotSent, LastError());
}

TEST_F(DtmfApi, FeedbackFlagsReadBackAndLocalTonesNeedPlayout)
{
    bool bEnabled = false;
    bool bDirect = true;
    ASSERT_EQ(0, Dtmf().DORIVE_GetDTMFFeedbackStatus(bEnabled, bDirect));
    EXPECT_TRUE(bEnabled);
    EXPECT_FALSE(bDirect);
    ASSERT_EQ(0, Dtmf().DORIVE_SetDTMFFeedbackStatus(true, true));
    ASSERT_EQ(0, Dtmf().DORIVE_GetDTMFFeedbackStatus(bEnabled, bDirect));
    EXPECT_TRUE(bDirect);
    EXPECT_EQ(-1, Dtmf().DORIVE_PlayDTMFTone(5, 100, 10));
    EXPECT_EQ(kVeNotPlaying, LastError());
    EXPECT_EQ(-1, m_b.Api<DORIVEDTMF>().DORIVE_PlayDTMFTone(5, 9, 10));
    EXPECT_EQ(kVeInvalidArgument, m_b.Core().DORIVE_LastError());
    EXPECT_EQ(0, m_b.Api<DORIVEDTMF>().DORIVE_PlayDTMFTone(5, 100, 10));
}

// With direct feedback the sender hears its digit at once, 80 ms shorter than the digit.
TEST_F(DtmfApi, DirectFeedbackPlaysTheDigitOnTheLocalSpeaker)
{
    ASSERT_EQ(0, m_a.Core().DORIVE_StartSend(m_nA));
    ASSERT_EQ(0, m_a.Core().DORIVE_StartPlayout(m_nA));
    ASSERT_EQ(0, Dtmf().DORIVE_SetSendDTMFPayloadType(m_nA, 101));
    ASSERT_EQ(0, Dtmf().DORIVE_SetDTMFFeedbackStatus(true, true));
    Run(10);
    const size_t uStart = m_a.Card()->m_vecOut.size();
    ASSERT_EQ(0, Dtmf().DORIVE_SendDTMF(m_nA, 5, true, 160, 6));
    Run(30);
    const std::vector<short> vecSpeaker(m_a.Card()->m_vecOut.begin() + static_cast<long>(uStart),
                                        m_a.Card()->m_vecOut.end());
    const int nBlocks = DigitFiveBlocks(vecSpeaker, m_a.Card()->m_nRate);
    EXPECT_GE(nBlocks, 7);
    EXPECT_LE(nBlocks, 9);
}

// Without direct feedback the sender hears an out-of-band digit when its RTP module starts
// sending it, 80 ms shorter than the digit; events past 15 and switched-off feedback play nothing.
TEST_F(DtmfApi, FeedbackThatIsNotDirectPlaysTheDigitWhenItGoesOut)
{
    struct SCase
    {
        int nEvent;
        bool bFeedback;
        int nMinBlocks;
        int nMaxBlocks;
    };
    ASSERT_EQ(0, m_a.Core().DORIVE_StartSend(m_nA));
    ASSERT_EQ(0, m_a.Core().DORIVE_StartPlayout(m_nA));
    ASSERT_EQ(0, Dtmf().DORIVE_SetSendDTMFPayloadType(m_nA, 101));
    for (const SCase& c : {SCase{5, true, 7, 9}, SCase{5, false, 0, 0}, SCase{16, true, 0, 0}})
    {
        ASSERT_EQ(0, Dtmf().DORIVE_SetDTMFFeedbackStatus(c.bFeedback, false));
        Run(10);
        const size_t uStart = m_a.Card()->m_vecOut.size();
        ASSERT_EQ(0, Dtmf().DORIVE_SendDTMF(m_nA, c.nEvent, true, 160, 6)) << c.nEvent;
        Run(30);
        const std::vector<short> vecSpeaker(m_a.Card()->m_vecOut.begin() + static_cast<long>(uStart),
                                            m_a.Card()->m_vecOut.end());
        const int nBlocks = DigitFiveBlocks(vecSpeaker, m_a.Card()->m_nRate);
        EXPECT_GE(nBlocks, c.nMinBlocks) << c.nEvent << c.bFeedback;
        EXPECT_LE(nBlocks, c.nMaxBlocks) << c.nEvent << c.bFeedback;
    }
}

// A tone's length is counted in samples of 32 bits: three seconds on a 32 kHz card last three
// seconds.
TEST_F(DtmfApi, ALocalToneOnA32kHzCardLastsItsWholeLength)
{
    m_b.Card()->m_nRate = 32000;
    Run(5);
    const size_t uStart = m_b.Card()->m_vecOut.size();
    ASSERT_EQ(0, m_b.Api<DORIVEDTMF>().DORIVE_PlayDTMFTone(5, 3000, 10));
    Run(320);
    const std::vector<short> vecSpeaker(m_b.Card()->m_vecOut.begin() + static_cast<long>(uStart),
                                        m_b.Card()->m_vecOut.end());
    const int nBlocks = DigitFiveBlocks(vecSpeaker, 32000);
    EXPECT_GE(nBlocks, 299);
    EXPECT_LE(nBlocks, 301);
}
