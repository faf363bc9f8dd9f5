// Two engines on stepped sound cards, each channel's transport feeding the other engine's packet
// ingress: a tone and speech captured by one are played out by the other, through the capture
// side, the transmitter, the RTP modules, the receive side, the jitter buffer and the mixer.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "EngineTestSupport.h"
#include "support/DavuTransportStandIns.h"
#include "support/SignalCorrelation.h"
#include "support/SpeechQuality.h"
#include "support/ToneAnalysis.h"
#include "support/TsharkFields.h"
#include "voice_engine/core/DORIVEFile.h"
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
    // The speech file at the codec's rate and the segmental SNR it keeps.
    const char* szSpeech;
    double dMinSegSnrDb;
};

const SCodec kCODECS[] = {
    {"PCMU", 0, 8000, 160, 64000, "speech8k.raw", 20.0},
    {"G722", 9, 16000, 320, 64000, "speech16k.raw", 15.0},
};

std::vector<short> ReadSpeech(const char* szName)
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/codecs/" + szName, std::ios::binary);
    const std::string strBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<short> vec(strBytes.size() / 2);
    memcpy(vec.data(), strBytes.data(), vec.size() * 2);
    return vec;
}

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
            EXPECT_EQ(0, m_b.Card()->Step(nullptr));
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

// 5 % of the packets lost and up to 20 ms of jitter: every 10 ms block is still played, the tone
// concealed through the gaps.
TEST_P(BackToBack, EveryBlockPlaysThroughLossAndJitter)
{
    CCall call(GetParam());
    call.AtoB().m_nLossEvery = 20;
    call.AtoB().m_vecJitterSteps = {0, 2, 1, 0, 2, 2, 0, 1};
    const std::vector<short> vecOut = call.Run(Sine(16000, 16000 * 3, 1000.0, 8000.0));
    ASSERT_EQ(16000u * 3, vecOut.size());
    // After the first half second, no block is silent.
    for (size_t u = 8000; u + 160 <= vecOut.size(); u += 160)
    {
        double dEnergy = 0;
        for (size_t i = u; i < u + 160; ++i)
        {
            dEnergy += static_cast<double>(vecOut[i]) * vecOut[i];
        }
        EXPECT_GT(dEnergy / 160, 1000.0 * 1000.0) << "block at " << u / 160;
    }
    const test_support::SToneMeasure tone =
        test_support::MeasureTone(std::vector<int16_t>(vecOut.begin() + 8000, vecOut.end()), 16000);
    EXPECT_NEAR(1000.0, tone.dPeakHz, 2.0);
}

// Speech on a card at the codec's own rate, against what the microphone took.
TEST_P(BackToBack, SpeechKeepsItsSegmentalSnr)
{
    CCall call(GetParam(), GetParam().nFreq);
    const std::vector<short> vecSpeech = ReadSpeech(GetParam().szSpeech);
    ASSERT_FALSE(vecSpeech.empty());
    std::vector<short> vecMic(vecSpeech);
    vecMic.resize(vecSpeech.size() + static_cast<size_t>(GetParam().nFreq) / 2);
    const std::vector<short> vecOut = call.Run(vecMic);
    const test_support::SSegmentalSnr snr =
        test_support::MeasureSegmentalSnr(std::vector<int16_t>(vecSpeech.begin(), vecSpeech.end()),
                                          std::vector<int16_t>(vecOut.begin(), vecOut.end()), GetParam().nFreq);
    EXPECT_GE(snr.dSnrDb, GetParam().dMinSegSnrDb) << "lag " << snr.lLag;
    RecordProperty("segmental_snr_db", std::to_string(snr.dSnrDb));
}

// What A sends, as tshark reads it: RTP version 2, PCMU, one packet per 20 ms.
TEST(BackToBackWire, TsharkReadsPcmuPacketsTwentyMillisecondsApart)
{
    CCall call(kCODECS[0]);
    call.Run(Sine(16000, 16000, 1000.0, 8000.0));
    const std::vector<std::vector<char>> vecSent = call.AtoB().m_vecSent;
    ASSERT_GE(vecSent.size(), 45u);
    test_support::CTempFileName pcapName(".pcap");
    {
        test_support::CPcapTransport pcap(pcapName.Path());
        for (const std::vector<char>& vecPacket : vecSent)
        {
            pcap.SendPacket(0, vecPacket.data(), static_cast<int>(vecPacket.size()));
        }
    }
    const auto rows = test_support::TsharkFields(pcapName.Path(), "-d udp.port==5004,rtp -Y rtp",
                                                 {"rtp.version", "rtp.p_type", "rtp.seq", "rtp.timestamp"});
    ASSERT_EQ(vecSent.size(), rows.size());
    for (size_t u = 0; u < rows.size(); ++u)
    {
        ASSERT_EQ(4u, rows[u].size());
        EXPECT_EQ("2", rows[u][0]);
        EXPECT_EQ("0", rows[u][1]);
        if (u > 0)
        {
            EXPECT_EQ((std::stoul(rows[u - 1][2]) + 1) % 65536, std::stoul(rows[u][2]));
            EXPECT_EQ((std::stoul(rows[u - 1][3]) + 160) % 4294967296ul, std::stoul(rows[u][3]));
        }
    }
}

// A file played in place of the microphone for all channels is what the far engine plays out;
// A's own microphone (another tone) is not heard.
TEST(BackToBackFile, AFileForAllChannelsIsWhatTheFarEngineDecodes)
{
    CCall call(kCODECS[0]);
    // Three tones under a slow swell: no two stretches alike.
    std::vector<short> vecFile(16000 * 2);
    for (size_t i = 0; i < vecFile.size(); ++i)
    {
        const double t = static_cast<double>(i) / 16000.0;
        const double dSwell = 0.55 + 0.45 * sin(2 * M_PI * 1.3 * t);
        vecFile[i] = static_cast<short>(dSwell * (4000 * sin(2 * M_PI * 350 * t) + 3000 * sin(2 * M_PI * 900 * t) +
                                                  2000 * sin(2 * M_PI * 1700 * t)));
    }
    test_support::CTempFileName fileName(".pcm");
    {
        std::ofstream out(fileName.Path(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(vecFile.data()), static_cast<std::streamsize>(vecFile.size() * 2));
    }
    DORIVEFile& rFile = call.A().Api<DORIVEFile>();
    ASSERT_EQ(0, rFile.DORIVE_StartPlayingFileAsMicrophone(-1, fileName.Path().c_str(), false, false,
                                                           kFileFormatPcm16kHzFile, 1.0f));
    const std::vector<short> vecOut = call.Run(Sine(16000, vecFile.size(), 2500.0, 8000.0));
    ASSERT_EQ(vecFile.size(), vecOut.size());
    // A quarter second from the middle of the file, looked for around where it should play.
    const std::vector<int16_t> vecSound(vecFile.begin() + 16000, vecFile.begin() + 20000);
    const std::vector<int16_t> vecPlayed(vecOut.begin() + 12000, vecOut.end());
    const double dCorrelation = test_support::BestCorrelation(vecSound, vecPlayed);
    EXPECT_GT(dCorrelation, 0.99);
    RecordProperty("correlation", std::to_string(dCorrelation));
}

INSTANTIATE_TEST_SUITE_P(Codecs, BackToBack, ::testing::ValuesIn(kCODECS),
                         [](const ::testing::TestParamInfo<SCodec>& info) { return info.param.szName; });
}  // namespace
