// The RTCP receiver on hand-built compound packets: round-trip times, which report blocks and
// feedback count (only the remote source is obeyed), the TMMBR tables and the two timers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "support/DavuReceiveStandIns.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RTCPReceiver.h"
#include "voice_engine/rtp_rtcp/TMMBRHelp.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// The three parties of the tests: kOwn is our stream, which blocks and feedback must target;
// kRemote is the source the receiver obeys; kOther is a source, or a target, that must be ignored.
constexpr uint32_t kOwn = 0x1234;
constexpr uint32_t kRemote = 0xAAAA;
constexpr uint32_t kOther = 0x5678;

// Most significant byte first, the network order of RTCP fields.
void Put32(Bytes& rvec, uint32_t u)
{
    for (int i = 3; i >= 0; --i)
    {
        rvec.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
}
void Put16(Bytes& rvec, uint16_t u)
{
    rvec.push_back(static_cast<uint8_t>(u >> 8));
    rvec.push_back(static_cast<uint8_t>(u));
}
// Header with the length filled in from the body that follows.
Bytes Packet(uint8_t uCount, uint8_t uType, const Bytes& rvecBody)
{
    // 0x80 is version 2 without padding. The low five bits hold the count, which feedback packets
    // use for their format and APP packets for their subtype, so uCount has to stay below 32.
    Bytes vec = {static_cast<uint8_t>(0x80 | uCount), uType};
    // RTCP counts the length in 32-bit words minus one. The body leaves out the 4-byte header, so
    // its size divided by 4 is that value: an RR without blocks has a 4-byte body and length 1.
    // The body must be a multiple of 4 bytes.
    Put16(vec, static_cast<uint16_t>(rvecBody.size() / 4));
    vec.insert(vec.end(), rvecBody.begin(), rvecBody.end());
    return vec;
}
struct SBlock
{
    uint32_t uSource;
    uint8_t uLost;
    // LSR names the sender report being answered; DLSR is the time it was held at the far end, in
    // units of 1/65536 s.
    uint32_t uLsr;
    uint32_t uDlsr;
};
void PutBlocks(Bytes& rvec, const std::vector<SBlock>& rvecBlocks)
{
    for (const SBlock& r : rvecBlocks)
    {
        Put32(rvec, r.uSource);
        // The fraction lost sits in the top byte and the cumulative loss, fixed at 2, in the lower
        // 24 bits. The next two words are the highest sequence number and the jitter.
        Put32(rvec, static_cast<uint32_t>(r.uLost) << 24 | 2);
        Put32(rvec, 5000);
        Put32(rvec, 30);
        Put32(rvec, r.uLsr);
        Put32(rvec, r.uDlsr);
    }
}
Bytes RR(uint32_t uSender, const std::vector<SBlock>& rvecBlocks)
{
    Bytes vec;
    Put32(vec, uSender);
    PutBlocks(vec, rvecBlocks);
    return Packet(static_cast<uint8_t>(rvecBlocks.size()), 201, vec);
}
Bytes SR(uint32_t uSender, const std::vector<SBlock>& rvecBlocks = {})
{
    Bytes vec;
    // Sender SSRC, NTP seconds, NTP fraction, RTP timestamp, packet count and octet count. The
    // tests read back the 1234 and the 1600.
    for (uint32_t u : {uSender, 0xE0000000u, 0x80000000u, 1234u, 10u, 1600u})
    {
        Put32(vec, u);
    }
    PutBlocks(vec, rvecBlocks);
    return Packet(static_cast<uint8_t>(rvecBlocks.size()), 200, vec);
}
Bytes Sdes(uint32_t uSender, const std::string& rstrCname)
{
    Bytes vec;
    Put32(vec, uSender);
    vec.push_back(1);
    vec.push_back(static_cast<uint8_t>(rstrCname.size()));
    vec.insert(vec.end(), rstrCname.begin(), rstrCname.end());
    // At least one zero is written even when the text ends on a word boundary, because a zero byte
    // ends the item list. "far" gives 4 + 2 + 3 = 9 bytes and takes three zeros; a 10-character
    // name gives 16 and takes four.
    do
    {
        vec.push_back(0);
    } while (vec.size() % 4 != 0);
    return Packet(1, 202, vec);
}
Bytes Bye(uint32_t uSender)
{
    Bytes vec;
    Put32(vec, uSender);
    return Packet(1, 203, vec);
}
Bytes Feedback(uint8_t uType, uint8_t uFormat, uint32_t uSender, uint32_t uMedia, const Bytes& rvecItems)
{
    Bytes vec;
    Put32(vec, uSender);
    Put32(vec, uMedia);
    vec.insert(vec.end(), rvecItems.begin(), rvecItems.end());
    return Packet(uFormat, uType, vec);
}
// Each pair is a packet ID and a bitmask in which bit n stands for packet ID + n + 1.
Bytes Nack(uint32_t uSender, uint32_t uMedia, const std::vector<std::pair<uint16_t, uint16_t>>& rvecItems)
{
    Bytes vecItems;
    for (const auto& r : rvecItems)
    {
        Put16(vecItems, r.first);
        Put16(vecItems, r.second);
    }
    return Feedback(205, 1, uSender, uMedia, vecItems);
}
Bytes Fir(uint32_t uSender, uint32_t uTarget, uint8_t uNumber)
{
    Bytes vecItem;
    Put32(vecItem, uTarget);
    // The FIR number takes the top byte of the word and the rest is zero. The stream asked for is
    // named in the item, which is why the media SSRC in the header is 0.
    Put32(vecItem, static_cast<uint32_t>(uNumber) << 24);
    return Feedback(206, 4, uSender, 0, vecItem);
}
Bytes Tmmbr(uint32_t uSender, uint32_t uTarget, uint32_t uKbit, uint32_t uOverhead)
{
    // Exponent 0 while the rate fits the 17-bit mantissa.
    uint32_t uRate = uKbit * 1000;
    uint32_t uExp = 0;
    // Halving drops low bits, so only rates that divide evenly survive exactly. 100 kbit/s is
    // 100000, below 131071, and goes out with exponent 0.
    while (uRate > 0x1FFFF)
    {
        uRate >>= 1;
        ++uExp;
    }
    Bytes vecItem;
    Put32(vecItem, uTarget);
    // Six bits of exponent, 17 of mantissa and 9 of overhead share the word, so the overhead must
    // stay below 512.
    Put32(vecItem, uExp << 26 | uRate << 9 | uOverhead);
    return Feedback(205, 3, uSender, 0, vecItem);
}
Bytes App(uint32_t uSender)
{
    Bytes vec;
    Put32(vec, uSender);
    Put32(vec, 0x54455354);
    Put32(vec, 0x01020304);
    // The 3 is the APP subtype; the body is the SSRC, a four-character name and four bytes of
    // data.
    return Packet(3, 204, vec);
}
Bytes Join(std::initializer_list<Bytes> packets)
{
    Bytes vec;
    for (const Bytes& r : packets)
    {
        vec.insert(vec.end(), r.begin(), r.end());
    }
    return vec;
}

// The module's side: the send time of our sender reports by LSR, and what the receiver reports.
class CReceiverModule : public test_support::CRtpRtcpModuleDouble
{
public:
    uint32_t m_uLsr = 0;
    uint32_t m_uSendTime = 0;
    std::vector<uint16_t> m_vecRtts;
    std::vector<bool> m_vecFromRelay;
    std::vector<uint16_t> m_vecNacks;
    int m_nIntraRequests = 0;
    int m_nTmmbr = 0;

    // 0 tells the receiver that the LSR belongs to no report of ours. An LSR of 0 gets that answer
    // even while m_uLsr still has its initial 0, since a block with LSR 0 answers no report.
    uint32_t SendTimeOfSendReport(uint32_t uLsr) override { return uLsr != 0 && uLsr == m_uLsr ? m_uSendTime : 0; }
    void OnPacketLossStatisticsUpdate(uint8_t, uint16_t uRtt, uint32_t, uint32_t, bool bFromRelay) override
    {
        // Recorded for each call, also when the block gave no round trip, so the length of the
        // list counts callbacks.
        m_vecRtts.push_back(uRtt);
        m_vecFromRelay.push_back(bFromRelay);
    }
    void OnReceivedNACK(uint16_t uLength, const uint16_t* puList) override
    {
        // The list is replaced, not extended: it holds the numbers of the latest NACK callback.
        m_vecNacks.assign(puList, puList + uLength);
    }
    void OnReceivedIntraFrameRequest(uint8_t) override { ++m_nIntraRequests; }
    void OnReceivedTMMBR() override { ++m_nTmmbr; }
};

// Only timeouts and APP packets are counted; the other callbacks are empty because the interface
// requires them.
class CFeedback : public DAVURtcpFeedback
{
public:
    int m_nTimeouts = 0;
    int m_nApp = 0;
    void OnLipSyncUpdate(int32_t, int32_t) override {}
    void OnPacketLossStatisticsUpdate(int32_t, uint8_t, uint16_t) override {}
    void OnBandwidthEstimateUpdate(int32_t, uint32_t) override {}
    void OnApplicationDataReceived(int32_t, uint8_t, uint32_t, uint16_t, const uint8_t*) override { ++m_nApp; }
    void OnXRVoIPMetricReceived(int32_t, const DAVURTCPVoIPMetric*, const char*) override {}
    void OnRateControlUpdate(int32_t, uint32_t, uint32_t, uint32_t) override {}
    void OnRTCPPacketTimeout(int32_t) override { ++m_nTimeouts; }
    void OnSendReportReceived(int32_t) override {}
    void OnReceiveReportReceived(int32_t) override {}
};

class CRtcpReceiverTest : public ::testing::Test
{
protected:
    CRtcpReceiverTest() : m_clock(4000000), m_receiver(6, m_module)
    {
        // Both SSRCs are set before the first datagram, since the receiver judges blocks by our
        // SSRC and senders by the remote one.
        m_receiver.SetSSRC(kOwn);
        m_receiver.SetRemoteSSRC(kRemote);
        m_receiver.RegisterIncomingRTCPCallback(&m_feedback);
    }
    // The callback is taken back while the feedback object and the receiver both still exist.
    ~CRtcpReceiverTest() override { m_receiver.RegisterIncomingRTCPCallback(nullptr); }

    // The flags the datagram raised; callbacks run as the module runs them.
    uint32_t Receive(const Bytes& rvec)
    {
        // Several tests pass a feedback packet on its own, without a leading SR or RR, and the
        // parser must accept that as valid too.
        RTCPUtility::RTCPParserV2 parser(rvec.data(), static_cast<uint32_t>(rvec.size()), true);
        EXPECT_TRUE(parser.IsValid());
        // A new record for each datagram, so the flags returned belong to this one alone and
        // nothing is left over from the last.
        RTCPHelp::RTCPPacketInformation information;
        EXPECT_EQ(0, m_receiver.IncomingRTCPPacket(information, &parser));
        // Parsing only fills the record; the module and feedback doubles are called from here.
        m_receiver.TriggerCallbacksFromRTCPPacket(information);
        return information.rtcpPacketTypeFlags;
    }
    // The module's time now in ms of the NTP clock.
    static uint32_t NowNtpMs()
    {
        uint32_t uSecs = 0;
        uint32_t uFrac = 0;
        ModuleRTPUtility::CurrentNTP(uSecs, uFrac);
        return ModuleRTPUtility::ConvertNTPTimeToMS(uSecs, uFrac);
    }
    // A block about our stream whose SR left uAgoMs ago and was held uDlsr / 65536 s (500 ms
    // unless given) at the far end.
    uint16_t RttOfBlock(uint32_t uAgoMs, uint32_t uDlsr = 0x8000)
    {
        // The block below carries this same LSR, so the module's lookup succeeds and returns the
        // send time set on the next line.
        m_module.m_uLsr = 0x77770000;
        // Unsigned subtraction on the same millisecond clock the receiver uses. With 700 ms ago
        // and the default hold of 0x8000 / 65536 s = 500 ms, the round trip is 200 ms.
        m_module.m_uSendTime = NowNtpMs() - uAgoMs;
        Receive(RR(kRemote, {{kOwn, 0, 0x77770000, uDlsr}}));
        uint16_t uRtt = 0;
        EXPECT_EQ(0, m_receiver.RTT(kRemote, &uRtt, nullptr, nullptr, nullptr));
        return uRtt;
    }

    // The receiver is declared last because it takes the module in its constructor and uses the
    // clock; members are destroyed in reverse, so it also goes first.
    CTestClock m_clock;
    CReceiverModule m_module;
    CFeedback m_feedback;
    RTCPReceiver m_receiver;
};

TEST_F(CRtcpReceiverTest, RoundTripIsArrivalMinusSendMinusHoldAtLeast1)
{
    uint16_t uRtt = 0;
    // No block from the remote yet, so there is nothing to report.
    EXPECT_EQ(-1, m_receiver.RTT(kRemote, &uRtt, nullptr, nullptr, nullptr));
    EXPECT_EQ(200, RttOfBlock(700));
    // 400 - 500 is negative; the result is raised to 1 and does not wrap to a huge unsigned value.
    EXPECT_EQ(1, RttOfBlock(400));
    ASSERT_EQ(2u, m_module.m_vecRtts.size());
    EXPECT_EQ(200, m_module.m_vecRtts[0]);
    // A 30 ms hold arrives truncated to 1966 units (29.998 ms): still 30 ms.
    EXPECT_EQ(40, RttOfBlock(70, 1966));
}

TEST_F(CRtcpReceiverTest, RoundTripStatisticsAverageUntilReset)
{
    for (uint32_t uRtt : {100u, 200u, 300u})
    {
        // The hold of 500 ms is added back so that the round trips come out as 100, 200 and 300.
        RttOfBlock(uRtt + 500);
    }
    uint16_t au[4] = {};
    // The outputs are the latest value, the average, the minimum and the maximum, in that order.
    ASSERT_EQ(0, m_receiver.RTT(kRemote, &au[0], &au[1], &au[2], &au[3]));
    EXPECT_EQ(300, au[0]);
    EXPECT_EQ(200, au[1]);
    EXPECT_EQ(100, au[2]);
    EXPECT_EQ(300, au[3]);
    RttOfBlock(650);
    // Null outputs are skipped, so a caller may ask for the average alone.
    ASSERT_EQ(0, m_receiver.RTT(kRemote, nullptr, &au[1], nullptr, nullptr));
    EXPECT_EQ(188, au[1]);  // (3 x 200 + 150) / 4 + 0.5
    // After the reset the next sample, 540 - 500 = 40, has to be latest, average, minimum and
    // maximum at once; an old minimum or sample count would show here.
    ASSERT_EQ(0, m_receiver.ResetRTT(kRemote));
    RttOfBlock(540);
    ASSERT_EQ(0, m_receiver.RTT(kRemote, &au[0], &au[1], &au[2], &au[3]));
    EXPECT_EQ((std::vector<uint16_t>{40, 40, 40, 40}), std::vector<uint16_t>(au, au + 4));
}

TEST_F(CRtcpReceiverTest, OfTwoBlocksOnlyTheOneAboutTheOwnStreamIsKept)
{
    // The foreign block comes last, so a receiver that simply kept the last block would report 99.
    Receive(RR(kRemote, {{kOwn, 11, 0, 0}, {kOther, 99, 0, 0}}));
    DAVURTCPReportBlock block = {};
    ASSERT_EQ(0, m_receiver.StatisticsReceived(kRemote, &block));
    EXPECT_EQ(11, block.fractionLost);
    // A single block about another stream is stored but gives no round trip.
    Receive(RR(kOther, {{kOther, 55, 0, 0}}));
    ASSERT_EQ(0, m_receiver.StatisticsReceived(kOther, &block));
    EXPECT_EQ(55, block.fractionLost);
    // The one call came from the first datagram; the block about kOther added none.
    EXPECT_EQ(1u, m_module.m_vecRtts.size());
}

TEST_F(CRtcpReceiverTest, SenderReportCountsOnlyFromTheRemoteSource)
{
    DAVURTCPSenderInfo info = {};
    // The datagram is parsed without error, but it raises no SR flag and leaves no sender info
    // behind.
    EXPECT_EQ(0u, Receive(SR(kOther)) & RTCP_FLAG_SR);
    EXPECT_EQ(-1, m_receiver.SenderInfoReceived(&info));
    EXPECT_NE(0u, Receive(SR(kRemote)) & RTCP_FLAG_SR);
    ASSERT_EQ(0, m_receiver.SenderInfoReceived(&info));
    EXPECT_EQ(1234u, info.RTPtimeStamp);
    EXPECT_EQ(1600u, info.sendOctetCount);
}

TEST_F(CRtcpReceiverTest, NackExpandsItsBitmaskAndNeedsAReportFromTheRemote)
{
    // Mask 0x8001 has bits 0 and 15 set: 1000 + 1 and 1000 + 16. The second item's bit 0 is 65535
    // + 1, which wraps to 0.
    const Bytes vecNack = Nack(kRemote, kOwn, {{1000, 0x8001}, {65535, 0x0001}});
    EXPECT_EQ(0u, Receive(vecNack) & RTCP_FLAG_NACK);  // nothing reported by it yet
    // The RR comes first because it creates the record of the sender that the NACK behind it
    // needs.
    const uint32_t uFlags = Receive(Join({RR(kRemote, {}), vecNack}));
    // Compared as a whole, so a flag raised in addition would fail too.
    EXPECT_EQ(RTCP_FLAG_RR | RTCP_FLAG_NACK, uFlags);
    EXPECT_EQ((std::vector<uint16_t>{1000, 1001, 1016, 65535, 0}), m_module.m_vecNacks);
    // Not for our stream, or from a source we do not receive: ignored.
    EXPECT_EQ(0u, Receive(Join({RR(kRemote, {}), Nack(kRemote, kOther, {{5, 0}})})) & RTCP_FLAG_NACK);
    // This sender does report in the same datagram, so the missing record is not why its NACK is
    // dropped.
    EXPECT_EQ(0u, Receive(Join({RR(kOther, {}), Nack(kOther, kOwn, {{5, 0}})})) & RTCP_FLAG_NACK);
}

TEST_F(CRtcpReceiverTest, FirCountsOncePerNumberAndNotWithin17Ms)
{
    // Creates the remote's record; FIRs are checked against the number and time kept there.
    Receive(RR(kRemote, {}));
    EXPECT_NE(0u, Receive(Fir(kRemote, kOwn, 5)) & RTCP_FLAG_FIR);
    m_clock.AdvanceMs(10);
    EXPECT_EQ(0u, Receive(Fir(kRemote, kOwn, 5)) & RTCP_FLAG_FIR);
    // Number 6 is new, but the accepted request was only 10 ms ago.
    EXPECT_EQ(0u, Receive(Fir(kRemote, kOwn, 6)) & RTCP_FLAG_FIR);  // 10 ms after
    m_clock.AdvanceMs(10);
    // 20 ms after the accepted FIR, number 6 counts. The refusal at 10 ms must therefore not have
    // marked it as seen, or the repeat would be lost.
    EXPECT_NE(0u, Receive(Fir(kRemote, kOwn, 6)) & RTCP_FLAG_FIR);
    EXPECT_EQ(0u, Receive(Fir(kRemote, kOther, 7)) & RTCP_FLAG_FIR);
    // Numbers 5 and 6, once each; the refused FIRs must not reach the module.
    EXPECT_EQ(2, m_module.m_nIntraRequests);
    // From another source: ignored though it reported.
    Receive(RR(kOther, {}));
    // Long past the 17 ms, so the refusal below is due to the source and not to the interval.
    m_clock.AdvanceMs(100);
    EXPECT_EQ(0u, Receive(Fir(kOther, kOwn, 9)) & RTCP_FLAG_FIR);
}

TEST_F(CRtcpReceiverTest, TmmbrRequestsExpireAfter25SecondsWithoutReports)
{
    // -1 means that no source has reported yet, as opposed to the 0 at the end of the test, where
    // the source is known but its requests are gone.
    EXPECT_EQ(-1, m_receiver.TMMBRReceived(0, 0, nullptr));
    Receive(RR(kRemote, {}));
    // A rate of 0 is no usable limit and is not stored; on the next line the request is aimed at
    // another stream.
    EXPECT_EQ(0u, Receive(Tmmbr(kRemote, kOwn, 0, 40)) & RTCP_FLAG_TMMBR);
    EXPECT_EQ(0u, Receive(Tmmbr(kRemote, kOther, 100, 40)) & RTCP_FLAG_TMMBR);
    EXPECT_NE(0u, Receive(Tmmbr(kRemote, kOwn, 100, 40)) & RTCP_FLAG_TMMBR);
    // Without a set the call returns how many entries are held, which the caller uses to size the
    // set it passes next.
    ASSERT_EQ(1, m_receiver.TMMBRReceived(0, 0, nullptr));
    TMMBRSet set;
    set.VerifyAndAllocateSet(1);
    ASSERT_EQ(1, m_receiver.TMMBRReceived(1, 0, &set));
    // Sent as 100000 bit/s and handed out in kbit/s.
    EXPECT_EQ(100u, set.ptrTmmbrSet[0]);
    EXPECT_EQ(40u, set.ptrPacketOHSet[0]);
    EXPECT_EQ(kRemote, set.ptrSsrcSet[0]);
    // Exactly 25000 ms since the last report is still in time; one more millisecond is too late.
    m_clock.AdvanceMs(25000);
    EXPECT_FALSE(m_receiver.UpdateRTCPReceiveInformationTimers());
    m_clock.AdvanceMs(1);
    EXPECT_TRUE(m_receiver.UpdateRTCPReceiveInformationTimers());
    // The expiry is reported once, by the pass that clears the requests; a second pass finds
    // nothing left to clear.
    EXPECT_FALSE(m_receiver.UpdateRTCPReceiveInformationTimers());
    EXPECT_EQ(0, m_receiver.TMMBRReceived(0, 0, nullptr));
}

TEST_F(CRtcpReceiverTest, TimeoutFiresOnceOnlyAfterTheLimit)
{
    m_receiver.SetPacketTimeout(5000);
    // The limit runs from the last packet received, so without one there is no timeout.
    m_receiver.PacketTimeout();
    EXPECT_EQ(0, m_feedback.m_nTimeouts);  // nothing received yet
    Receive(RR(kRemote, {}));
    m_clock.AdvanceMs(5000);
    m_receiver.PacketTimeout();
    EXPECT_EQ(0, m_feedback.m_nTimeouts);
    // At 5001 ms the limit is passed and the callback fires; the check 10 s later must stay
    // silent, which keeps the count at 1.
    m_clock.AdvanceMs(1);
    m_receiver.PacketTimeout();
    m_clock.AdvanceMs(10000);
    m_receiver.PacketTimeout();
    EXPECT_EQ(1, m_feedback.m_nTimeouts);
    // A new packet arms the timeout again, so a second silence is reported as well.
    Receive(RR(kRemote, {}));
    m_clock.AdvanceMs(5001);
    m_receiver.PacketTimeout();
    EXPECT_EQ(2, m_feedback.m_nTimeouts);
}

TEST_F(CRtcpReceiverTest, RelayIsRecognisedOnlyFromTheRemoteSourceUntilItChanges)
{
    struct SCase
    {
        const char* pszName;
        uint32_t uSender;
        std::string strCname;
        bool bRelay;
    } aCases[] = {
        {"relay CNAME from the remote", kRemote, "DAVU.ZiRI@", true},
        {"longer text", kRemote, "DAVU.ZiRI@x", false},
        {"relay CNAME from another source", kOther, "DAVU.ZiRI@", false},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        // Each case gets its own module and receiver, since a relay once recognised would carry
        // over to the next case.
        CReceiverModule module;
        RTCPReceiver receiver(8, module);
        receiver.SetSSRC(kOwn);
        receiver.SetRemoteSSRC(kRemote);
        // The first datagram brings the CNAME but no block, so it causes no statistics call. The
        // second has a block about our stream, and its call shows what was remembered: hence
        // exactly one entry below.
        for (const Bytes& rvec :
             {Join({RR(rCase.uSender, {}), Sdes(rCase.uSender, rCase.strCname)}), RR(rCase.uSender, {{kOwn, 0, 0, 0}})})
        {
            RTCPUtility::RTCPParserV2 parser(rvec.data(), static_cast<uint32_t>(rvec.size()), true);
            RTCPHelp::RTCPPacketInformation information;
            receiver.IncomingRTCPPacket(information, &parser);
            receiver.TriggerCallbacksFromRTCPPacket(information);
        }
        ASSERT_EQ(1u, module.m_vecFromRelay.size());
        EXPECT_EQ(rCase.bRelay, module.m_vecFromRelay[0]);
    }
    // Another remote source: the relay is forgotten.
    Receive(Join({RR(kRemote, {}), Sdes(kRemote, "DAVU.ZiRI@")}));
    // Going away and coming straight back to the same SSRC is enough: the relay must be recognised
    // anew from a CNAME, and the RR below brings none.
    m_receiver.SetRemoteSSRC(kOther);
    m_receiver.SetRemoteSSRC(kRemote);
    Receive(RR(kRemote, {{kOwn, 0, 0, 0}}));
    ASSERT_FALSE(m_module.m_vecFromRelay.empty());
    EXPECT_FALSE(m_module.m_vecFromRelay.back());
}

TEST_F(CRtcpReceiverTest, ByeAndAppCountOnlyFromTheRemoteSource)
{
    Receive(Join({RR(kRemote, {}), Sdes(kRemote, "far"), App(kRemote)}));
    Receive(Join({RR(kOther, {}), Sdes(kOther, "other"), App(kOther), Bye(kOther)}));
    // Both datagrams held an APP packet; the one from kOther is not passed on.
    EXPECT_EQ(1, m_feedback.m_nApp);
    char ac[256];
    // The CNAME of a foreign source is kept, and its BYE did not remove it.
    ASSERT_EQ(0, m_receiver.CNAME(kOther, ac));
    EXPECT_STREQ("other", ac);
    Receive(Join({RR(kRemote, {}), Bye(kRemote)}));
    // From the remote source the BYE does count and takes the CNAME with it.
    EXPECT_EQ(-1, m_receiver.CNAME(kRemote, ac));
}

// Sources other than the remote one: records aged out and bounded against made-up SSRCs.
TEST_F(CRtcpReceiverTest, AFloodOfMadeUpSourcesLeavesBoundedListsAndTheRemoteIntact)
{
    // Room for the longest SDES text, 255 bytes, and the terminator.
    char ac[256];
    // Records sit in three lists. Each may go one past its maximum, which lets the remote source
    // in when strangers have filled the list.
    const uint32_t uLimit = 3 * (RTCPReceiver::kMaxRecordsPerList + 1);
    auto flood = [&](uint32_t uFrom, uint32_t uCount) {
        for (uint32_t u = uFrom; u < uFrom + uCount; ++u)
        {
            // Each made-up source brings a sender report with a block about our stream and a
            // CNAME, so all three lists are under pressure. The clock stands still, so nothing
            // ages out.
            Receive(Join({SR(0x10000000 + u, {{kOwn, 7, 0, 0}}), Sdes(0x10000000 + u, "flood")}));
        }
    };
    flood(0, 5000);
    EXPECT_LE(m_receiver.RecordCount(), uLimit);
    // The remote source arrives with the lists full, and keeps its records through more flood.
    Receive(Join({SR(kRemote), Sdes(kRemote, "far")}));
    EXPECT_EQ(200, RttOfBlock(700));
    // Continues with new SSRCs, so these are further sources and not updates of the first 5000.
    flood(5000, 5000);
    EXPECT_LE(m_receiver.RecordCount(), uLimit);
    // The last made-up source found the lists full and was not stored.
    EXPECT_EQ(-1, m_receiver.CNAME(0x10000000 + 9999, ac));
    ASSERT_EQ(0, m_receiver.CNAME(kRemote, ac));
    EXPECT_STREQ("far", ac);
    uint16_t au[4] = {};
    ASSERT_EQ(0, m_receiver.RTT(kRemote, &au[0], &au[1], &au[2], &au[3]));
    // Still the single sample from before the second flood, so the remote's statistics were
    // neither replaced nor started again.
    EXPECT_EQ((std::vector<uint16_t>{200, 200, 200, 200}), std::vector<uint16_t>(au, au + 4));
    EXPECT_NE(0u, Receive(SR(kRemote)) & RTCP_FLAG_SR);
    // A record that exists is still updated while the lists are full: 650 - 500 = 150.
    EXPECT_EQ(150, RttOfBlock(650));
    // Once the flood has aged out, a new source is kept again.
    m_clock.AdvanceMs(RTCPReceiver::kRecordTimeoutMs + 1);
    m_receiver.UpdateRTCPReceiveInformationTimers();
    // The three records of the remote source, one in each list.
    EXPECT_EQ(3u, m_receiver.RecordCount());
    Receive(Join({RR(kOther, {{kOwn, 55, 0, 0}}), Sdes(kOther, "other")}));
    EXPECT_EQ(0, m_receiver.CNAME(kOther, ac));
}

TEST_F(CRtcpReceiverTest, OtherSourcesAgeOutAfterTheTimeoutButNeverTheRemote)
{
    constexpr uint32_t kLater = 0x9999;
    const uint32_t uTimeout = RTCPReceiver::kRecordTimeoutMs;
    Receive(Join({RR(kRemote, {{kOwn, 0, 0, 0}}), Sdes(kRemote, "far")}));
    Receive(Join({RR(kOther, {{kOwn, 55, 0, 0}}), Sdes(kOther, "other")}));
    m_clock.AdvanceMs(1000);
    Receive(Join({RR(kLater, {{kOwn, 66, 0, 0}}), Sdes(kLater, "later")}));
    // Three sources with three records each: the block, the reception state and the CNAME.
    EXPECT_EQ(9u, m_receiver.RecordCount());
    char ac[256];
    DAVURTCPReportBlock block = {};
    // kOther has now been silent for exactly the timeout and kLater for 1000 ms less. The limit is
    // strict, so this pass removes neither.
    m_clock.AdvanceMs(uTimeout - 1000);
    m_receiver.UpdateRTCPReceiveInformationTimers();
    EXPECT_EQ(0, m_receiver.CNAME(kOther, ac));
    EXPECT_EQ(0, m_receiver.StatisticsReceived(kOther, &block));
    m_clock.AdvanceMs(1);
    m_receiver.UpdateRTCPReceiveInformationTimers();
    EXPECT_EQ(-1, m_receiver.CNAME(kOther, ac));
    EXPECT_EQ(-1, m_receiver.StatisticsReceived(kOther, &block));
    // kLater still has 999 ms left, so only the three records of kOther went: 9 - 3 = 6.
    EXPECT_EQ(0, m_receiver.CNAME(kLater, ac));
    EXPECT_EQ(6u, m_receiver.RecordCount());
    // The remote stays however long it is silent, until it is no longer the remote.
    m_clock.AdvanceMs(1000);
    m_receiver.UpdateRTCPReceiveInformationTimers();
    // kLater is now 1 ms past the timeout as well.
    EXPECT_EQ(3u, m_receiver.RecordCount());
    m_clock.AdvanceMs(10 * uTimeout);
    m_receiver.UpdateRTCPReceiveInformationTimers();
    ASSERT_EQ(0, m_receiver.CNAME(kRemote, ac));
    EXPECT_EQ(0, m_receiver.StatisticsReceived(kRemote, &block));
    // The old remote loses its exemption here. It has been silent for more than ten timeouts, so
    // the very next pass removes it.
    m_receiver.SetRemoteSSRC(kOther);
    m_receiver.UpdateRTCPReceiveInformationTimers();
    EXPECT_EQ(0u, m_receiver.RecordCount());
}
}  // namespace
