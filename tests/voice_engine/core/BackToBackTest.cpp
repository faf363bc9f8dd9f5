// Two engines on stepped sound cards, each channel's transport feeding the other engine's packet
// ingress: a tone and speech captured by one are played out by the other, through the capture
// side, the transmitter, the RTP modules, the receive side, the jitter buffer and the mixer.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "EngineTestSupport.h"
#include "support/ToneAnalysis.h"
#include "voice_engine/core/Tx_Demux.h"

using ve_test::CEngineTestClock;
using ve_test::CLinkTransport;
using ve_test::CSteppedEngine;
using ve_test::Sine;

namespace
{
struct SCodec
{
    const char* szName;
    int nPt;
    int nFreq;
    int nPacSize;
    int nRate;
};

const SCodec kCODECS[] = {
    {"PCMU", 0, 8000, 160, 64000},
    {"G722", 9, 16000, 320, 64000},
};

// A call from engine A (channel a) to engine B (channel b), both ways connected.
class CCall
{
public:
    explicit CCall(const SCodec& codec, int nRate = 16000)
    {
        EXPECT_EQ(0, m_a.Init());
        EXPECT_EQ(0, m_b.Init());
        m_a.Card()->m_nRate = nRate;
        m_b.Card()->m_nRate = nRate;
        m_nA = m_a.Core().DORIVE_CreateChannel();
        m_nB = m_b.Core().DORIVE_CreateChannel();
        m_pAtoB = std::make_unique<CLinkTransport>(m_b.Core(), m_nB);
        m_pBtoA = std::make_unique<CLinkTransport>(m_a.Core(), m_nA);
        EXPECT_EQ(0, m_a.Core().SetExternalTransport(m_nA, m_pAtoB.get()));
        EXPECT_EQ(0, m_b.Core().SetExternalTransport(m_nB, m_pBtoA.get()));
        EXPECT_EQ(0, m_a.Core().CaptureSide()->SetCoder(m_nA, codec.szName, codec.nPt, codec.nFreq, codec.nPacSize,
                                                        codec.nRate) < 0
                         ? -1
                         : 0);
        EXPECT_EQ(0, m_b.Core().DORIVE_StartListen(m_nB));
        EXPECT_EQ(0, m_b.Core().DORIVE_StartPlayout(m_nB));
        EXPECT_EQ(0, m_a.Core().DORIVE_StartSend(m_nA));
    }

    // Runs the microphone signal of A through, 10 ms a step; B's loudspeaker samples.
    std::vector<short> Run(const std::vector<short>& vecMic)
    {
        const size_t uBlock = static_cast<size_t>(m_a.Card()->m_nRate / 100);
        for (size_t u = 0; u + uBlock <= vecMic.size(); u += uBlock)
        {
            m_a.Card()->Step(&vecMic[u]);
            m_pAtoB->Deliver();
            m_b.Card()->Step(nullptr);
            m_clock.AdvanceMs(10);
        }
        return m_b.Card()->m_vecOut;
    }

    CLinkTransport& AtoB() { return *m_pAtoB; }
    CSteppedEngine& A() { return m_a; }
    CSteppedEngine& B() { return m_b; }

private:
    CEngineTestClock m_clock{1000};
    // The engines send their last RTCP when they end: the transports outlive them.
    std::unique_ptr<CLinkTransport> m_pAtoB;
    std::unique_ptr<CLinkTransport> m_pBtoA;
    CSteppedEngine m_a;
    CSteppedEngine m_b;
    int m_nA = -1;
    int m_nB = -1;
};

class BackToBack : public ::testing::TestWithParam<SCodec>
{};

TEST_P(BackToBack, AToneArrivesClean)
{
    CCall call(GetParam());
    const std::vector<short> vecOut = call.Run(Sine(16000, 16000 * 2, 1000.0, 8000.0));
    ASSERT_EQ(16000u * 2, vecOut.size());
    const test_support::SToneMeasure tone =
        test_support::MeasureTone(std::vector<int16_t>(vecOut.begin() + 8000, vecOut.end()), 16000);
    EXPECT_NEAR(1000.0, tone.dPeakHz, 2.0);
    EXPECT_GE(tone.dSnrDb, 30.0);
    RecordProperty("snr_db", std::to_string(tone.dSnrDb));
    EXPECT_GT(tone.dRms, 2000.0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, BackToBack, ::testing::ValuesIn(kCODECS),
                         [](const ::testing::TestParamInfo<SCodec>& info) { return info.param.szName; });
}  // namespace
