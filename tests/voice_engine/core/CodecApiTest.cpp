// The codec interface: the codec list, the checks of a send codec with their codes and lines, a
// refused codec leaving the old one sending, and codec changes in the middle of a call between two
// engines (the far engine follows the payload type and renders at the new rate).
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "support/DavuTransportStandIns.h"
#include "support/ToneAnalysis.h"
#include "support/TsharkFields.h"
#include "voice_engine/core/interfaces/DORIVECodec.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"

using ve_test::CEngineTestClock;
using ve_test::CLinkTransport;
using ve_test::CScopedTrace;
using ve_test::CSteppedEngine;
using ve_test::CTraceRecorder;
using ve_test::Sine;

namespace
{
DAVU_CodecInst Codec(const char* szName, int nFreq, int nPacSize, int nPt, int nChannels = 1, int nRate = 64000)
{
    DAVU_CodecInst codec = {};
    codec.pltype = nPt;
    snprintf(codec.plname, sizeof(codec.plname), "%s", szName);
    codec.plfreq = nFreq;
    codec.pacsize = nPacSize;
    codec.channels = nChannels;
    codec.rate = nRate;
    return codec;
}

// A call from engine A to engine B on 16 kHz stepped cards, A's codec set through its interface;
// trace lines are recorded from the start.
class CApiCall
{
public:
    CApiCall()
    {
        DAVUTrace::SetTraceCallback(&m_recorder);
        // Each engine sets its default filter when made; the per-packet lines would crowd the queue.
        DAVUTrace::SetLevelFilter(0x101F);
        EXPECT_EQ(0, m_a.Init());
        EXPECT_EQ(0, m_b.Init());
        EXPECT_TRUE(JoinEngines(m_a, m_b, m_nA, m_nB, m_pAtoB, m_pBtoA));
        EXPECT_EQ(0, m_b.Core().DORIVE_StartListen(m_nB));
        EXPECT_EQ(0, m_b.Core().DORIVE_StartPlayout(m_nB));
        EXPECT_EQ(0, m_a.Core().DORIVE_StartSend(m_nA));
    }
    ~CApiCall() { DAVUTrace::SetTraceCallback(nullptr); }

    // A's microphone signal through, 10 ms a step; B's loudspeaker samples of these steps.
    std::vector<short> Run(const std::vector<short>& vecMic)
    {
        const size_t uStart = m_b.Card()->m_vecOut.size();
        for (size_t u = 0; u + 160 <= vecMic.size(); u += 160)
        {
            m_a.Card()->Step(&vecMic[u]);
            m_pAtoB->Deliver();
            EXPECT_EQ(0, m_b.Card()->Step(nullptr));
            m_clock.AdvanceMs(10);
        }
        return std::vector<short>(m_b.Card()->m_vecOut.begin() + static_cast<long>(uStart), m_b.Card()->m_vecOut.end());
    }

    DORIVECodec& CodecOfA() { return m_a.Api<DORIVECodec>(); }
    DORIVECodec& CodecOfB() { return m_b.Api<DORIVECodec>(); }
    int LastErrorOfA() { return m_a.Core().DORIVE_LastError(); }
    int LastErrorOfB() { return m_b.Core().DORIVE_LastError(); }
    void StopSendOfA() { EXPECT_EQ(0, m_a.Core().DORIVE_StopSend(m_nA)); }
    void StartSendOfA() { EXPECT_EQ(0, m_a.Core().DORIVE_StartSend(m_nA)); }
    void StopPlayoutOfB() { EXPECT_EQ(0, m_b.Core().DORIVE_StopPlayout(m_nB)); }
    void StopListenOfB() { EXPECT_EQ(0, m_b.Core().DORIVE_StopListen(m_nB)); }
    int ChannelA() const { return m_nA; }
    int ChannelB() const { return m_nB; }
    CLinkTransport& AtoB() { return *m_pAtoB; }
    // The lines are written by the trace's own thread: wait for the one looked for.
    CTraceRecorder& Trace() { return m_recorder; }
    // Payload types of the packets A sent from packet uFrom on.
    std::vector<int> SentPayloadTypes(size_t uFrom = 0)
    {
        std::vector<int> vec;
        for (size_t u = uFrom; u < m_pAtoB->m_vecSent.size(); ++u)
        {
            vec.push_back(static_cast<uint8_t>(m_pAtoB->m_vecSent[u][1]) & 0x7f);
        }
        return vec;
    }

private:
    CScopedTrace m_trace;
    CTraceRecorder m_recorder;
    CEngineTestClock m_clock{1000};
    std::unique_ptr<CLinkTransport> m_pAtoB;
    std::unique_ptr<CLinkTransport> m_pBtoA;
    CSteppedEngine m_a;
    CSteppedEngine m_b;
    int m_nA = -1;
    int m_nB = -1;
};

bool Same(const DAVU_CodecInst& a, const DAVU_CodecInst& b)
{
    return std::string(a.plname) == b.plname && a.pltype == b.pltype && a.plfreq == b.plfreq &&
           a.pacsize == b.pacsize && a.channels == b.channels && a.rate == b.rate;
}
}  // namespace

TEST(CodecApi, ListsFourteenCodecsWithPcmuAtFive)
{
    CSteppedEngine engine;
    DORIVECodec& rCodec = engine.Api<DORIVECodec>();
    EXPECT_EQ(14, rCodec.DORIVE_NumOfCodecs());
    DAVU_CodecInst codec = {};
    ASSERT_EQ(0, rCodec.DORIVE_GetCodec(0, codec));
    EXPECT_STREQ("ZPCMWB", codec.plname);
    ASSERT_EQ(0, rCodec.DORIVE_GetCodec(5, codec));
    EXPECT_TRUE(Same(Codec("PCMU", 8000, 160, 0, 1, 64000), codec));
    ASSERT_EQ(0, rCodec.DORIVE_GetCodec(13, codec));
    EXPECT_STREQ("CN", codec.plname);
    EXPECT_EQ(16000, codec.plfreq);
    for (int nIndex : {14, -1})
    {
        EXPECT_EQ(-1, rCodec.DORIVE_GetCodec(nIndex, codec));
        EXPECT_EQ(kVeCodecIndexInvalid, engine.Core().DORIVE_LastError());
    }
}

struct SRefusal
{
    DAVU_CodecInst codec;
    int nCode;
    const char* szLine;
};

class SendCodecRefusal : public ::testing::TestWithParam<SRefusal>
{};

// Each refusal leaves the channel's codec as it was.
TEST_P(SendCodecRefusal, GivesItsCodeAndLineAndKeepsTheCodec)
{
    CApiCall call;
    EXPECT_EQ(-1, call.CodecOfA().DORIVE_SetSendCodec(call.ChannelA(), GetParam().codec));
    EXPECT_EQ(GetParam().nCode, call.LastErrorOfA());
    DAVU_CodecInst codec = {};
    ASSERT_EQ(0, call.CodecOfA().DORIVE_GetSendCodec(call.ChannelA(), codec));
    EXPECT_TRUE(Same(Codec("PCMU", 8000, 160, 0, 1, 64000), codec)) << codec.plname;
    EXPECT_TRUE(call.Trace().WaitForLine(GetParam().szLine));
    EXPECT_EQ(1u, call.Trace().CountContaining(GetParam().szLine));
}

INSTANTIATE_TEST_SUITE_P(
    CodecApi, SendCodecRefusal,
    ::testing::Values(
        SRefusal{Codec("PCMU", 8000, 250, 0), kVePacketSizeInvalid, "[#1] invalid codec.pacsize (250)"},
        SRefusal{Codec("PCMU", 8000, 0, 0), kVePacketSizeInvalid, "[#1] invalid codec.pacsize (0)"},
        SRefusal{Codec("iLBC", 16000, 240, 102), kVeCodecFrequencyInvalid, "[#1] invalid codec.plfreq (16000)"},
        // The channel count is looked at before the name.
        SRefusal{Codec("nothing", 8000, 160, 18, 2), kVeChannelCountInvalid, "invalid codec.channels (2)"},
        SRefusal{Codec("telephone-event", 8000, 160, 106), kVeCodecNameInvalid,
                 "telephone-event is not allowed as sending codec"},
        SRefusal{Codec("CN", 8000, 160, 13), kVeCodecNameInvalid, "CN is not allowed as sending codec"},
        SRefusal{Codec("speex", 8000, 160, 110), kVeCodecNameInvalid, "invalid codec.plname (speex)"},
        SRefusal{Codec("PCMU", 8000, 160, 128), kVePayloadTypeInvalid, "invalid codec.pltype (128)"},
        SRefusal{Codec("PCMU", 8000, 160, -1), kVePayloadTypeInvalid, "invalid codec.pltype (-1)"},
        // Listed, but the engine has no encoder for it yet.
        SRefusal{Codec("iLBC", 8000, 240, 102, 1, 13300), kVeSendCodecRefused, "failed to set the codec"},
        // A rate the encoder refuses.
        SRefusal{Codec("AMR", 8000, 160, 112, 1, 12345), kVeSendCodecRefused, "Could not set rate (codec=AMR"}));

TEST(CodecApi, NameCaseIsIgnoredAndTheRecordReadsBackAsGiven)
{
    CApiCall call;
    ASSERT_EQ(0, call.CodecOfA().DORIVE_SetSendCodec(call.ChannelA(), Codec("pcmu", 8000, 240, 0)));
    DAVU_CodecInst codec = {};
    ASSERT_EQ(0, call.CodecOfA().DORIVE_GetSendCodec(call.ChannelA(), codec));
    EXPECT_TRUE(Same(Codec("pcmu", 8000, 240, 0), codec));
    EXPECT_EQ(-1, call.CodecOfA().DORIVE_GetSendCodec(4, codec));
    EXPECT_EQ(kVeChannelNotValid, call.LastErrorOfA());
}

// An encoder the engine cannot build, or whose rate it refuses: the call goes on in PCMU, the far
// end still hears the tone.
class ARefusedCodec : public ::testing::TestWithParam<DAVU_CodecInst>
{};

TEST_P(ARefusedCodec, LeavesTheOldOneSending)
{
    CApiCall call;
    call.Run(Sine(16000, 16000 / 2, 1000.0, 8000.0));
    const size_t uBefore = call.AtoB().m_vecSent.size();
    EXPECT_EQ(-1, call.CodecOfA().DORIVE_SetSendCodec(call.ChannelA(), GetParam()));
    EXPECT_EQ(kVeSendCodecRefused, call.LastErrorOfA());
    const std::vector<short> vecOut = call.Run(Sine(16000, 16000, 1000.0, 8000.0));
    const std::vector<int> vecPts = call.SentPayloadTypes(uBefore);
    ASSERT_FALSE(vecPts.empty());
    EXPECT_EQ(std::vector<int>(vecPts.size(), 0), vecPts);
    const test_support::SToneMeasure tone =
        test_support::MeasureTone(std::vector<int16_t>(vecOut.begin() + 4000, vecOut.end()), 16000);
    EXPECT_NEAR(1000.0, tone.dPeakHz, 2.0);
    EXPECT_GE(tone.dSnrDb, 30.0);
}

INSTANTIATE_TEST_SUITE_P(CodecApi, ARefusedCodec,
                         ::testing::Values(Codec("iLBC", 8000, 240, 102, 1, 13300),
                                           Codec("AMR", 8000, 160, 112, 1, 12345)));

// PCMU to G722 in the middle of a call: PT 9 on the wire and the tone rendered with 16 kHz audio
// (the band above 4 kHz carries what G.711 cannot).
TEST(CodecApi, PcmuToG722MidCallIsFollowedByTheFarEngine)
{
    CApiCall call;
    call.Run(Sine(16000, 16000 / 2, 1000.0, 8000.0));
    const size_t uBefore = call.AtoB().m_vecSent.size();
    ASSERT_EQ(0, call.CodecOfA().DORIVE_SetSendCodec(call.ChannelA(), Codec("G722", 16000, 320, 9)));
    std::vector<short> vecMic = Sine(16000, 16000 * 2, 1000.0, 6000.0);
    const std::vector<short> vecHigh = Sine(16000, vecMic.size(), 6000.0, 3000.0);
    const std::vector<short> vecOut = call.Run(vecMic);
    const std::vector<int> vecPts = call.SentPayloadTypes(uBefore);
    ASSERT_FALSE(vecPts.empty());
    EXPECT_EQ(std::vector<int>(vecPts.size(), 9), vecPts);
    const test_support::SToneMeasure tone =
        test_support::MeasureTone(std::vector<int16_t>(vecOut.begin() + 8000, vecOut.end()), 16000);
    EXPECT_NEAR(1000.0, tone.dPeakHz, 2.0);
    EXPECT_GE(tone.dSnrDb, 30.0);
    // A 6 kHz tone only passes a 16 kHz codec.
    const std::vector<short> vecOutHigh = call.Run(vecHigh);
    const test_support::SToneMeasure high =
        test_support::MeasureTone(std::vector<int16_t>(vecOutHigh.begin() + 8000, vecOutHigh.end()), 16000);
    EXPECT_NEAR(6000.0, high.dPeakHz, 2.0);
    EXPECT_GT(high.dRms, 1000.0);
}

// zUDI-LC in 20 ms packets: PT 119 with timestamps 320 apart, and the far engine renders the tone
// (its decoder shares the instance the codec manager made for its channel).
TEST(CodecApi, ZudilcMidCallCarriesTheToneInTwentyMillisecondPackets)
{
    CApiCall call;
    call.Run(Sine(16000, 16000 / 2, 1000.0, 8000.0));
    const size_t uBefore = call.AtoB().m_vecSent.size();
    ASSERT_EQ(0, call.CodecOfA().DORIVE_SetSendCodec(call.ChannelA(), Codec("ZUDILC", 16000, 320, 119, 1, 40000)));
    const std::vector<short> vecMic = Sine(16000, 16000 * 2, 1000.0, 8000.0);
    const std::vector<short> vecOut = call.Run(vecMic);
    const std::vector<int> vecPts = call.SentPayloadTypes(uBefore);
    ASSERT_GT(vecPts.size(), 90u);
    EXPECT_EQ(std::vector<int>(vecPts.size(), 119), vecPts);
    // tshark reads the packets as a peer would have received them.
    test_support::CTempFileName pcapName(".pcap");
    {
        test_support::CPcapTransport pcap(pcapName.Path());
        ASSERT_TRUE(pcap.IsOpen());
        for (size_t u = uBefore; u < call.AtoB().m_vecSent.size(); ++u)
        {
            const std::vector<char>& rPacket = call.AtoB().m_vecSent[u];
            pcap.SendPacket(0, rPacket.data(), static_cast<int>(rPacket.size()));
        }
    }
    const std::vector<std::vector<std::string>> vecRows =
        test_support::TsharkFields(pcapName.Path(), "-d udp.port==5004,rtp", {"rtp.p_type", "rtp.timestamp"});
    ASSERT_EQ(vecPts.size(), vecRows.size());
    for (size_t u = 0; u < vecRows.size(); ++u)
    {
        ASSERT_EQ(2u, vecRows[u].size());
        EXPECT_EQ("119", vecRows[u][0]) << u;
        if (u > 0)
        {
            EXPECT_EQ(320u, std::stoul(vecRows[u][1]) - std::stoul(vecRows[u - 1][1])) << u;
        }
    }
    const test_support::SToneMeasure tone =
        test_support::MeasureTone(std::vector<int16_t>(vecOut.begin() + 8000, vecOut.end()), 16000);
    EXPECT_NEAR(1000.0, tone.dPeakHz, 2.0);
    EXPECT_GE(tone.dSnrDb, 20.0);
}

// zUDI mid-call: PT 103 with timestamps a packet apart (30 or 60 ms; adaptive, the codec picks),
// the far engine renders the tone and the send codec reads back the codec's rate.
struct SZudiCase
{
    int nPacSize;
    int nRate;  // -1: adaptive
    std::vector<unsigned long> vecSteps;
};

class ZudiMidCall : public ::testing::TestWithParam<SZudiCase>
{};

TEST_P(ZudiMidCall, CarriesTheToneInPacketsOfItsSize)
{
    const SZudiCase& c = GetParam();
    CApiCall call;
    call.Run(Sine(16000, 16000 / 2, 1000.0, 8000.0));
    const size_t uBefore = call.AtoB().m_vecSent.size();
    ASSERT_EQ(0,
              call.CodecOfA().DORIVE_SetSendCodec(call.ChannelA(), Codec("ZUDI", 16000, c.nPacSize, 103, 1, c.nRate)));
    const std::vector<short> vecOut = call.Run(Sine(16000, 16000 * 2, 1000.0, 8000.0));
    const std::vector<int> vecPts = call.SentPayloadTypes(uBefore);
    ASSERT_GT(vecPts.size(), 25u);
    EXPECT_EQ(std::vector<int>(vecPts.size(), 103), vecPts);
    test_support::CTempFileName pcapName(".pcap");
    {
        test_support::CPcapTransport pcap(pcapName.Path());
        ASSERT_TRUE(pcap.IsOpen());
        for (size_t u = uBefore; u < call.AtoB().m_vecSent.size(); ++u)
        {
            const std::vector<char>& rPacket = call.AtoB().m_vecSent[u];
            pcap.SendPacket(0, rPacket.data(), static_cast<int>(rPacket.size()));
        }
    }
    const std::vector<std::vector<std::string>> vecRows =
        test_support::TsharkFields(pcapName.Path(), "-d udp.port==5004,rtp", {"rtp.p_type", "rtp.timestamp"});
    ASSERT_EQ(vecPts.size(), vecRows.size());
    for (size_t u = 0; u < vecRows.size(); ++u)
    {
        ASSERT_EQ(2u, vecRows[u].size());
        EXPECT_EQ("103", vecRows[u][0]) << u;
        if (u > 0)
        {
            const unsigned long uStep = std::stoul(vecRows[u][1]) - std::stoul(vecRows[u - 1][1]);
            EXPECT_NE(c.vecSteps.end(), std::find(c.vecSteps.begin(), c.vecSteps.end(), uStep)) << u << ": " << uStep;
        }
    }
    const test_support::SToneMeasure tone =
        test_support::MeasureTone(std::vector<int16_t>(vecOut.begin() + 8000, vecOut.end()), 16000);
    // The decoder's pitch post-filter sharpens a pure tone's harmonics: the tone leads, not alone.
    EXPECT_NEAR(1000.0, tone.dPeakHz, 2.0);
    EXPECT_GE(tone.dSnrDb, 2.0);
    EXPECT_GT(tone.dRms, 1000.0);
    DAVU_CodecInst sent;
    ASSERT_EQ(0, call.CodecOfA().DORIVE_GetSendCodec(call.ChannelA(), sent));
    EXPECT_GE(sent.rate, 10000);
    EXPECT_LE(sent.rate, 32000);
    if (c.nRate != -1)
    {
        EXPECT_EQ(c.nRate, sent.rate);
    }
}

INSTANTIATE_TEST_SUITE_P(CodecApi, ZudiMidCall,
                         ::testing::Values(SZudiCase{480, 32000, {480}}, SZudiCase{960, 20000, {960}},
                                           SZudiCase{960, -1, {480, 960}}));

// With VAD on, silence goes out as comfort noise under the engine's CN type for the codec's rate,
// the type set while the channel was not sending.
TEST(CodecApi, ComfortNoiseTypeAppliesAtTheNextSendCodec)
{
    CApiCall call;
    const int nA = call.ChannelA();
    EXPECT_EQ(-1, call.CodecOfA().DORIVE_SetSendCNPayloadType(nA, 98, kFreq16000Hz));
    EXPECT_EQ(kVeNotWhileSending, call.LastErrorOfA());
    call.StopSendOfA();
    EXPECT_EQ(-1, call.CodecOfA().DORIVE_SetSendCNPayloadType(nA, 98, static_cast<DAVU_PayloadFrequencies>(32000)));
    EXPECT_EQ(kVeCodecFrequencyInvalid, call.LastErrorOfA());
    EXPECT_EQ(-1, call.CodecOfA().DORIVE_SetSendCNPayloadType(nA, 128, kFreq8000Hz));
    EXPECT_EQ(kVePayloadTypeInvalid, call.LastErrorOfA());
    ASSERT_EQ(0, call.CodecOfA().DORIVE_SetSendCNPayloadType(nA, 98, kFreq16000Hz));
    ASSERT_EQ(0, call.CodecOfA().DORIVE_SetVADStatus(nA, true, kVadAggressiveHigh, false));
    ASSERT_EQ(0, call.CodecOfA().DORIVE_SetSendCodec(nA, Codec("G722", 16000, 320, 9)));
    call.StartSendOfA();
    const std::vector<short> vecSilence(16000, 0);
    call.Run(vecSilence);
    std::vector<int> vecPts = call.SentPayloadTypes();
    EXPECT_NE(vecPts.end(), std::find(vecPts.begin(), vecPts.end(), 98));
    EXPECT_EQ(vecPts.end(), std::find(vecPts.begin(), vecPts.end(), 13));
    // The 8 kHz codec keeps the 8 kHz type.
    const size_t uBefore = call.AtoB().m_vecSent.size();
    ASSERT_EQ(0, call.CodecOfA().DORIVE_SetSendCodec(nA, Codec("PCMU", 8000, 160, 0)));
    call.Run(vecSilence);
    vecPts = call.SentPayloadTypes(uBefore);
    EXPECT_NE(vecPts.end(), std::find(vecPts.begin(), vecPts.end(), 13));
    EXPECT_EQ(vecPts.end(), std::find(vecPts.begin(), vecPts.end(), 98));
}

TEST(CodecApi, VadModesOutsideZeroToThreeAreRefused)
{
    CApiCall call;
    const int nA = call.ChannelA();
    EXPECT_EQ(-1, call.CodecOfA().DORIVE_SetVADStatus(nA, true, static_cast<DAVU_VADmodes>(4), false));
    EXPECT_EQ(kVeInvalidArgument, call.LastErrorOfA());
    EXPECT_EQ(-1, call.CodecOfA().DORIVE_SetVADStatus(nA, true, static_cast<DAVU_VADmodes>(-1), false));
    ASSERT_EQ(0, call.CodecOfA().DORIVE_SetVADStatus(nA, true, kVadAggressiveHigh, true));
    bool bEnabled = false;
    bool bDtxDisabled = false;
    DAVU_VADmodes eMode = kVadConventional;
    ASSERT_EQ(0, call.CodecOfA().DORIVE_GetVADStatus(nA, bEnabled, eMode, bDtxDisabled));
    EXPECT_TRUE(bEnabled);
    EXPECT_EQ(kVadAggressiveHigh, eMode);
    EXPECT_TRUE(bDtxDisabled);
    EXPECT_TRUE(call.Trace().WaitForLine("VAD status is enabled with mode 3"));
}

// While VAD is on, each start of sending gives the channel's VAD its stored mode again; with VAD
// off it is left alone. The VAD's lines are DEBUGINFO lines, kept in the encrypted file only.
TEST(CodecApi, StartSendAppliesTheChannelsVadModeAgain)
{
    CApiCall call;
    ve_test::CTempDir dir;
    // The call's own start has gone out before the file opens.
    ASSERT_TRUE(call.Trace().WaitForLine("sending state entered on channel"));
    ASSERT_EQ(0, DAVUTrace::SetEncryptedTraceFile(dir.Path("ve.enc").c_str()));
    const int nA = call.ChannelA();
    ASSERT_EQ(0, call.CodecOfA().DORIVE_SetVADStatus(nA, true, kVadAggressiveMid, false));
    call.StopSendOfA();
    call.StartSendOfA();
    ASSERT_EQ(0, call.CodecOfA().DORIVE_SetVADStatus(nA, false, kVadAggressiveMid, false));
    call.StopSendOfA();
    call.StartSendOfA();
    // The writer reaches the encrypted file before the callback.
    ASSERT_TRUE(
        test_support::WaitUntil([&] { return call.Trace().CountContaining("sending state entered on channel") == 3; }));
    ASSERT_EQ(0, DAVUTrace::SetEncryptedTraceFile(nullptr));
    std::vector<std::string> vecSteps;
    for (const std::string& strLine : ve_test::SplitLines(ve_test::RunDecoder(dir.Path("ve.enc"))))
    {
        for (const char* szStep : {"VADFIX_DAVU_setmode(mode=", "sending state cleared", "sending state entered"})
        {
            const size_t uAt = strLine.find(szStep);
            if (uAt != std::string::npos)
            {
                vecSteps.push_back(strLine.substr(uAt, strlen(szStep) + 1));
            }
        }
    }
    const std::vector<std::string> vecExpected = {"VADFIX_DAVU_setmode(mode=2", "sending state cleared ",
                                                  "VADFIX_DAVU_setmode(mode=2", "sending state entered ",
                                                  "sending state cleared ",     "sending state entered "};
    EXPECT_EQ(vecExpected, vecSteps);
}

// The rate settings the host still calls exist but change nothing; the channel check comes first
// where the operation has one.
TEST(CodecApi, UnofferedOperationsFailWithNotSupported)
{
    CApiCall call;
    EXPECT_EQ(-1, call.CodecOfA().DORIVE_SetZUDIMaxRate(call.ChannelA(), 32000));
    EXPECT_EQ(kVeNotSupported, call.LastErrorOfA());
    EXPECT_EQ(-1, call.CodecOfA().DORIVE_SetZUDIInitTargetRate(call.ChannelA(), 32000, true));
    EXPECT_EQ(kVeNotSupported, call.LastErrorOfA());
    EXPECT_EQ(-1, call.CodecOfA().DORIVE_ConfigureChannel(9, "a=b"));
    EXPECT_EQ(kVeChannelNotValid, call.LastErrorOfA());
    EXPECT_EQ(-1, call.CodecOfA().DORIVE_SetAMREncFormat(call.ChannelA(), static_cast<DAVU_AMRmodes>(3)));
    EXPECT_EQ(kVeInvalidArgument, call.LastErrorOfA());
}

// Receive payload types change only while the channel neither plays nor listens.
TEST(CodecApi, ReceivePayloadTypeChangesOnlyOnAnIdleChannel)
{
    CApiCall call;
    DORIVECodec& rB = call.CodecOfB();
    const int nB = call.ChannelB();
    EXPECT_EQ(-1, rB.DORIVE_SetRecPayloadType(nB, Codec("G722", 16000, 320, 120)));
    EXPECT_EQ(kVeBusyPlayingOrConferencing, call.LastErrorOfB());
    call.StopPlayoutOfB();
    EXPECT_EQ(-1, rB.DORIVE_SetRecPayloadType(nB, Codec("G722", 16000, 320, 120)));
    EXPECT_EQ(kVeReceiveSideConflict, call.LastErrorOfB());
    call.StopListenOfB();
    ASSERT_EQ(0, rB.DORIVE_SetRecPayloadType(nB, Codec("G722", 16000, 320, 120)));
    DAVU_CodecInst query = Codec("G722", 16000, 320, -5);
    ASSERT_EQ(0, rB.DORIVE_GetRecPayloadType(nB, query));
    EXPECT_EQ(120, query.pltype);
    ASSERT_EQ(0, rB.DORIVE_SetRecPayloadType(nB, Codec("G722", 16000, 320, -1)));
    EXPECT_EQ(-1, rB.DORIVE_GetRecPayloadType(nB, query));
    EXPECT_EQ(kVeNoPayloadTypeForCodec, call.LastErrorOfB());
}
