// Two engines on stepped sound cards, each channel's transport feeding the other engine's packet
// ingress: a tone and speech captured by one are played out by the other, through the capture
// side, the transmitter, the RTP modules, the receive side, the jitter buffer and the mixer.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "EngineTestSupport.h"
#include "support/DavuTransportStandIns.h"
#include "support/SignalCorrelation.h"
#include "support/SpeechQuality.h"
#include "support/ToneAnalysis.h"
#include "support/TsharkFields.h"
#include "voice_engine/core/interfaces/DORIVEFile.h"
#include "voice_engine/codecs/doda/doda_interface.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "SignalTestSupport.h"

using ve_test::CEngineTestClock;
using ve_test::CLinkTransport;
using ve_test::CSteppedEngine;
using ve_test::Sine;

namespace
{
using signal_test::ReadSpeech;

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
    {"VO711U", 100, 8000, 160, 64000, "speech8k.raw", 20.0},
    {"VO711A", 101, 8000, 160, 64000, "speech8k.raw", 20.0},
    // Against the raw input: the band split and merge alone keep 15.4 dB (their all-pass phase).
    {"ZPCMWB", 97, 16000, 320, 80000, "speech16k.raw", 12.0},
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
        EXPECT_TRUE(JoinEngines(m_a, m_b, m_nA, m_nB, m_pAtoB, m_pBtoA));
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

// How an output follows a reference, 10 ms block by block: each reference block is looked for in
// the output near the delay of the last block found exactly (the buffer moves it when it stretches
// or shortens). Blocks of near silence in the reference are skipped.
struct SBlockMatch
{
    int nExact = 0;
    int nOther = 0;
    // Segmental SNR over the blocks marked in the selection (at their best delay nearby).
    int nSelected = 0;
    double dSelectedSnrDb = 0;
};

SBlockMatch MatchBlocks(const std::vector<short>& vecOut, const std::vector<short>& vecRef, size_t uFrom, size_t uTo,
                        const std::vector<bool>& vecSelected = {})
{
    SBlockMatch m;
    long lDelay = -1;
    double dSnrSum = 0;
    for (size_t p = uFrom; p + 80 <= uTo; p += 80)
    {
        double dSignal = 0;
        for (size_t k = p; k < p + 80; ++k)
        {
            dSignal += static_cast<double>(vecRef[k]) * vecRef[k];
        }
        if (dSignal < 80.0 * 100 * 100)
        {
            continue;
        }
        const long lLow = lDelay < 0 ? 0 : std::max(0L, lDelay - 400);
        const long lHigh = lDelay < 0 ? 4000L : lDelay + 400;
        double dBest = -1e9;
        long lBest = -1;
        for (long d = lLow; d <= lHigh && p + static_cast<size_t>(d) + 80 <= vecOut.size(); ++d)
        {
            double dNoise = 0;
            for (size_t k = 0; k < 80; ++k)
            {
                const double dDiff = static_cast<double>(vecRef[p + k]) - vecOut[p + static_cast<size_t>(d) + k];
                dNoise += dDiff * dDiff;
            }
            const double dSnr = dNoise == 0 ? 1e9 : 10 * log10(dSignal / dNoise);
            if (dSnr > dBest)
            {
                dBest = dSnr;
                lBest = d;
            }
        }
        if (dBest >= 1e9)
        {
            ++m.nExact;
            lDelay = lBest;
        }
        else if (lDelay >= 0)
        {
            ++m.nOther;
        }
        if (lDelay >= 0 && p / 80 < vecSelected.size() && vecSelected[p / 80])
        {
            ++m.nSelected;
            dSnrSum += std::clamp(dBest, -10.0, 35.0);
        }
    }
    m.dSelectedSnrDb = m.nSelected == 0 ? 0 : dSnrSum / m.nSelected;
    return m;
}

// Where in the microphone signal the sender's packet 0 starts: the packets are decoded here (VO711
// one packet late) and a packet's audio is found in the G.711 reference.
long FirstPacketOffset(const std::vector<std::vector<char>>& vecSent, const char* szName,
                       const std::vector<short>& vecRef)
{
    const bool bMd = szName[0] == 'V';
    const bool bAlaw = strcmp(szName, "VO711A") == 0;
    VO711_DAVU_inst_t* pDec = nullptr;
    if (bMd)
    {
        EXPECT_EQ(0, bAlaw ? VO711A_DAVU_create(&pDec) : VO711U_DAVU_create(&pDec));
        EXPECT_EQ(0, bAlaw ? VO711A_DAVU_Init_Decoder(pDec) : VO711U_DAVU_Init_Decoder(pDec));
    }
    long lOffset = -1;
    for (size_t k = 40; k < vecSent.size() && lOffset < 0; ++k)
    {
        const uint8_t* puPayload = reinterpret_cast<const uint8_t*>(vecSent[k].data()) + 12;
        const int16_t sLength = static_cast<int16_t>(vecSent[k].size() - 12);
        int16_t asAudio[320];
        int16_t sType = 0;
        const size_t uAudioOf = bMd ? k - 1 : k;
        if (bMd)
        {
            EXPECT_EQ(160, bAlaw ? VO711A_DAVU_Decoder(pDec, puPayload, sLength, asAudio, &sType)
                                 : VO711U_DAVU_Decoder(pDec, puPayload, sLength, asAudio, &sType));
            if (k == 40)
            {
                continue;  // the decoder starts one packet late
            }
        }
        else
        {
            G711_DAVU_decodeM(puPayload, asAudio, sLength);
        }
        if (std::all_of(asAudio, asAudio + 160, [&](int16_t s) { return s == asAudio[0]; }))
        {
            continue;
        }
        for (size_t p = 0; p + 160 <= vecRef.size(); ++p)
        {
            if (std::equal(asAudio, asAudio + 160, vecRef.begin() + static_cast<long>(p)))
            {
                lOffset = static_cast<long>(p) - 160 * static_cast<long>(uAudioOf);
                break;
            }
        }
    }
    if (pDec != nullptr)
    {
        VO711U_DAVU_free(pDec);
    }
    return lOffset;
}

// VO711 between two engines at 8 kHz: the output is G.711 of the input in every block the jitter
// buffer did not stretch or shorten. With 5 % of the packets lost at random, the audio of the lost
// packets (rebuilt from the next packet's secondaries) keeps a segmental SNR of 20 dB; PCMU's
// concealment of the same losses is reported beside.
TEST(BackToBackVo711, OutputIsG711AndLostPacketsAreRebuilt)
{
    const std::vector<short> vecSpeech = ReadSpeech("speech8k.raw");
    ASSERT_GE(vecSpeech.size(), 16000u);
    std::vector<short> vecMic(vecSpeech);
    vecMic.resize(vecSpeech.size() + 4000);
    std::mt19937 rng(5);
    std::vector<bool> vecLost(vecMic.size() / 160);
    int nLost = 0;
    for (size_t u = 10; u < vecLost.size(); ++u)
    {
        vecLost[u] = rng() % 20 == 0;
        nLost += vecLost[u] ? 1 : 0;
    }
    ASSERT_GE(nLost, 3);
    for (const char* szName : {"VO711U", "VO711A", "PCMU"})
    {
        SCOPED_TRACE(szName);
        const SCodec& rCodec = *std::find_if(std::begin(kCODECS), std::end(kCODECS),
                                             [&](const SCodec& c) { return strcmp(c.szName, szName) == 0; });
        const bool bAlaw = strcmp(szName, "VO711A") == 0;
        std::vector<short> vecRef(vecMic.size());
        std::vector<unsigned char> vecCodes(vecMic.size());
        if (bAlaw)
        {
            G711_DAVU_encodeA(vecMic.data(), static_cast<short>(vecMic.size()), vecCodes.data());
            G711_DAVU_decodeA(vecCodes.data(), vecRef.data(), static_cast<short>(vecMic.size()));
        }
        else
        {
            G711_DAVU_encodeM(vecMic.data(), static_cast<short>(vecMic.size()), vecCodes.data());
            G711_DAVU_decodeM(vecCodes.data(), vecRef.data(), static_cast<short>(vecMic.size()));
        }
        SBlockMatch clean;
        {
            CCall call(rCodec, 8000);
            clean = MatchBlocks(call.Run(vecMic), vecRef, 4000, vecSpeech.size());
        }
        CCall call(rCodec, 8000);
        call.AtoB().m_vecLost = vecLost;
        const std::vector<short> vecOut = call.Run(vecMic);
        const long lOffset = FirstPacketOffset(call.AtoB().m_vecSent, szName, vecRef);
        ASSERT_GE(lOffset, -160 * 10);
        // The reference blocks of the lost packets' audio.
        std::vector<bool> vecLostBlocks(vecMic.size() / 80);
        for (size_t k = 0; k < vecLost.size(); ++k)
        {
            for (long b = 0; vecLost[k] && b < 2; ++b)
            {
                const long lBlock = (160 * static_cast<long>(k) + lOffset) / 80 + b;
                if (lBlock >= 0 && static_cast<size_t>(lBlock) < vecLostBlocks.size())
                {
                    vecLostBlocks[static_cast<size_t>(lBlock)] = true;
                }
            }
        }
        const SBlockMatch lossy = MatchBlocks(vecOut, vecRef, 4000, vecSpeech.size(), vecLostBlocks);
        RecordProperty(std::string(szName) + "_exact_blocks", std::to_string(clean.nExact));
        RecordProperty(std::string(szName) + "_other_blocks", std::to_string(clean.nOther));
        RecordProperty(std::string(szName) + "_lost_blocks", std::to_string(lossy.nSelected));
        RecordProperty(std::string(szName) + "_lost_segsnr_db", std::to_string(lossy.dSelectedSnrDb));
        EXPECT_GE(clean.nExact, 9 * (clean.nExact + clean.nOther) / 10);
        if (rCodec.nPt != 0)
        {
            EXPECT_GE(lossy.nSelected, nLost);
            EXPECT_GE(lossy.dSelectedSnrDb, 20.0);
        }
    }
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

// The DODA family as tshark reads it: its payload types, one packet per 20 ms of the codec's clock.
TEST(BackToBackWire, TsharkReadsDodaPacketsTwentyMillisecondsApart)
{
    for (size_t c = 2; c < 5; ++c)
    {
        const SCodec& rCodec = kCODECS[c];
        SCOPED_TRACE(rCodec.szName);
        CCall call(rCodec);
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
        const unsigned long ulStep = static_cast<unsigned long>(rCodec.nFreq / 50);
        for (size_t u = 0; u < rows.size(); ++u)
        {
            ASSERT_EQ(4u, rows[u].size());
            EXPECT_EQ("2", rows[u][0]);
            EXPECT_EQ(std::to_string(rCodec.nPt), rows[u][1]);
            if (u > 0)
            {
                EXPECT_EQ((std::stoul(rows[u - 1][2]) + 1) % 65536, std::stoul(rows[u][2]));
                EXPECT_EQ((std::stoul(rows[u - 1][3]) + ulStep) % 4294967296ul, std::stoul(rows[u][3]));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, BackToBack, ::testing::ValuesIn(kCODECS),
                         [](const ::testing::TestParamInfo<SCodec>& info) { return info.param.szName; });
}  // namespace
