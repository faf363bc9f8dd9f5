// The sender's packet history (what a NACK finds and resends), its NACK budget, keep-alive and
// padding packets, checked on the bytes and as tshark reads them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <thread>

#include "RtpSenderTestSupport.h"

namespace
{
using namespace rtp_test;

// Adds helpers to the sender fixture for the history tests. A typical test switches storing on,
// sends frames with known sequence numbers, clears the memory transport, then calls
// ReSendToNetwork and judges both its result and the bytes that went out. The result is the packet
// length after a resend, 0 when the interval holds the packet back, and -1 on failure. With 160
// payload octets behind a 12-octet header, a successful resend gives 172.
class SenderHistory : public CSenderTest
{
protected:
    // Frames 160 samples apart from sequence number uFirst on.
    void SendFrames(uint16_t uFirst, int nCount)
    {
        // The number is forced before the first frame, so the frames carry uFirst, uFirst + 1 and
        // so on modulo 65536: SendFrames(65534, 4) gives 65534, 65535, 0 and 1.
        m_sender.SetSequenceNumber(uFirst);
        for (int n = 0; n < nCount; ++n)
        {
            // A failed ASSERT returns from this helper, not from the test that called it, so the
            // test goes on to its own checks.
            ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 160u * (n + 1)));
        }
    }
    Bytes SentWithSeq(uint16_t uSeq) const
    {
        for (const Bytes& rvec : Sent())
        {
            if (Seq(rvec) == uSeq)
            {
                return rvec;
            }
        }
        return Bytes();
    }
};

TEST_F(SenderHistory, EnablingNeedsSlotsAndOnlyOnce)
{
    EXPECT_FALSE(m_sender.StorePackets());
    EXPECT_EQ(-1, m_sender.SetStorePacketsStatus(true, 0));
    EXPECT_EQ(0, m_sender.SetStorePacketsStatus(true, 4));
    EXPECT_TRUE(m_sender.StorePackets());
    // A second enable is refused while storing is on, even with another size. Switching off, by
    // contrast, may be repeated.
    EXPECT_EQ(-1, m_sender.SetStorePacketsStatus(true, 8));
    EXPECT_EQ(0, m_sender.SetStorePacketsStatus(false, 0));
    EXPECT_EQ(0, m_sender.SetStorePacketsStatus(false, 0));
    EXPECT_EQ(-1, m_sender.ReSendToNetwork(1, 0)) << "storing off";
}

TEST_F(SenderHistory, RingOfFourFindsWhatItHoldsByGuessOrSearch)
{
    ASSERT_EQ(0, m_sender.SetStorePacketsStatus(true, 4));
    // Six stores go into four slots: 100 to 103 fill slots 0 to 3, then 104 overwrites 100 and 105
    // overwrites 101. The next write would go to slot 2, where the oldest packet still held, 102,
    // lies.
    SendFrames(100, 6);
    m_memory.Clear();
    // The ring holds 104, 105, 102, 103: 103 by the search, 105 by the direct guess.
    for (uint16_t uSeq : {103, 105, 102, 104})
    {
        EXPECT_EQ(172, m_sender.ReSendToNetwork(uSeq, 0)) << uSeq;
    }
    EXPECT_EQ(-1, m_sender.ReSendToNetwork(101, 0));
    EXPECT_EQ(-1, m_sender.ReSendToNetwork(100, 0));
    const auto vecResent = Sent();
    ASSERT_EQ(4u, vecResent.size());
    m_memory.Clear();
}

TEST_F(SenderHistory, ResentPacketsAreByteIdenticalAndNewestComesFromTheLastSlot)
{
    ASSERT_EQ(0, m_sender.SetStorePacketsStatus(true, 4));
    SendFrames(65534, 4);  // exactly N stores, across the wrap: the write position is 0 again
    const auto vecOriginal = Sent();
    ASSERT_EQ(4u, vecOriginal.size());
    m_memory.Clear();
    // Number 1 is the newest packet and lies in slot 3, just behind write position 0, so the
    // lookup has to step back round the end of the ring. For 65534 the distance must be taken
    // modulo 65536: 1 - 65534 gives 3, which leads to slot 0.
    EXPECT_EQ(172, m_sender.ReSendToNetwork(1, 0));
    EXPECT_EQ(172, m_sender.ReSendToNetwork(65534, 0));
    const auto vecResent = Sent();
    ASSERT_EQ(2u, vecResent.size());
    EXPECT_EQ(vecOriginal[3], vecResent[0]);
    EXPECT_EQ(vecOriginal[0], vecResent[1]);
    EXPECT_EQ(4u, m_sender.Packets()) << "resends leave the send counts alone";
}

TEST_F(SenderHistory, APacketJustResentIsSkippedUntilTheIntervalPassed)
{
    ASSERT_EQ(0, m_sender.SetStorePacketsStatus(true, 8));
    SendFrames(500, 3);
    EXPECT_EQ(172, m_sender.ReSendToNetwork(501, 105));
    m_clock.AdvanceMs(104);
    // Only 104 of the 105 ms have passed. The skip is reported as 0, so a caller can tell it from
    // a packet that is not held, which gives -1.
    EXPECT_EQ(0, m_sender.ReSendToNetwork(501, 105));
    // The limit is inclusive: at exactly 105 ms the packet may go again.
    m_clock.AdvanceMs(1);
    EXPECT_EQ(172, m_sender.ReSendToNetwork(501, 105));
    EXPECT_EQ(172, m_sender.ReSendToNetwork(501, 0)) << "no interval";
    EXPECT_EQ(172, m_sender.ReSendToNetwork(501, 0));
}

TEST_F(SenderHistory, FailedTransportGivesMinusOne)
{
    ASSERT_EQ(0, m_sender.SetStorePacketsStatus(true, 8));
    SendFrames(500, 2);
    m_memory.FailWith(0);
    // The packet is in the history here, so the -1 comes from the transport and not from the
    // lookup.
    EXPECT_EQ(-1, m_sender.ReSendToNetwork(500, 0));
    m_memory.FailWith(0, false);
    m_sender.RegisterSendTransport(nullptr);
    EXPECT_EQ(-1, m_sender.ReSendToNetwork(500, 0));
}

// Copies freed by a larger maximum payload length are gone for good: a NACK for them fails,
// before and after the next store brings new buffers, instead of sending zero bytes.
TEST_F(SenderHistory, PacketsFreedByALargerPayloadLimitAreNotResent)
{
    ASSERT_EQ(0, m_sender.SetMaxPayloadLength(1400, 28));
    ASSERT_EQ(0, m_sender.SetStorePacketsStatus(true, 8));
    SendFrames(700, 3);
    // Raising the limit from 1400 to 1472 frees the stored copies of 700 to 702, while storing
    // itself stays on.
    ASSERT_EQ(0, m_sender.SetMaxPayloadLength(1472, 28));
    EXPECT_EQ(-1, m_sender.ReSendToNetwork(701, 0));
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 1000));
    m_memory.Clear();
    // The store of 703 has brought new buffers by now. The entry for 701 must still fail, because
    // its old length with a fresh buffer would send bytes that were never part of that packet.
    EXPECT_EQ(-1, m_sender.ReSendToNetwork(701, 0));
    EXPECT_EQ(172, m_sender.ReSendToNetwork(703, 0));
    EXPECT_EQ(1u, m_memory.RtpCount());
}

// A packet waits in the send queue while newer headers are built: it is stored when it goes out,
// under its own number, so a NACK for it resends exactly that packet.
TEST_F(SenderHistory, PacketsFromTheSendQueueAreStoredUnderTheirOwnNumber)
{
    ASSERT_EQ(0, m_sender.SetStorePacketsStatus(true, 16));
    ASSERT_EQ(0, m_sender.SetMaxPacketBurstSize(8));
    m_sender.SetSequenceNumber(300);
    std::vector<Bytes> vecBuilt;
    for (int n = 0; n < 4; ++n)
    {
        // The payload is filled with n, so the four packets differ in content as well as in
        // number, and a mix-up between slots would show in the comparison below.
        Bytes vec(12 + 40, static_cast<uint8_t>(n));
        ASSERT_EQ(12, m_sender.BuildRTPheader(vec.data(), kPcmu, false, 160u * n, true, true));
        vecBuilt.push_back(vec);
        uint32_t uBytes = 0;
        uint32_t uPackets = 8;  // the burst is used up: the packet queues
        ASSERT_EQ(0, m_sender.SendToNetwork(vec.data(), 40, 12, uBytes, uPackets, false));
    }
    EXPECT_EQ(0u, m_memory.RtpCount());
    m_clock.AdvanceMs(1);
    ASSERT_EQ(0, m_sender.SendQueuedPackets());
    // One drain sends up to half a burst, here 8 / 2 = 4 packets, so the first call can empty the
    // queue. The second call must succeed with nothing left to send.
    ASSERT_EQ(0, m_sender.SendQueuedPackets());
    ASSERT_EQ(4u, m_memory.RtpCount());
    m_memory.Clear();
    for (uint16_t u = 0; u < 4; ++u)
    {
        ASSERT_EQ(52, m_sender.ReSendToNetwork(static_cast<uint16_t>(300 + u), 0)) << u;
        EXPECT_EQ(vecBuilt[u], m_memory.LastRtp()) << u;
    }
}

TEST_F(SenderHistory, NackBudgetIsTheTargetRateOverTheLastSecond)
{
    struct SCase
    {
        // The budget is 64 kbit/s over one second, 64000 / 8 = 8000 bytes. Reaching it already
        // refuses, so 8000 fails and 7999 passes; at an age of 1001 ms the same 8000 bytes no
        // longer count.
        uint32_t uBytes;
        uint32_t uAgeMs;
        bool bAllowed;
    } aCases[] = {{8000, 500, false}, {7999, 500, true}, {8000, 1001, true}, {0, 0, true}};
    for (const SCase& rCase : aCases)
    {
        // Init drops the entries of the case before. Otherwise the 7999 bytes of the second case
        // would add to the 8000 of the first and be refused.
        ASSERT_EQ(0, m_sender.Init(0));
        ASSERT_EQ(0, m_sender.SetTargetSendBitrate(64));
        const uint32_t uNow = ModuleRTPUtility::GetTimeInMS();
        m_sender.UpdateNACKBitRate(rCase.uBytes, uNow - rCase.uAgeMs);
        EXPECT_EQ(rCase.bAllowed, m_sender.ProcessNACKBitRate(uNow)) << rCase.uBytes << " " << rCase.uAgeMs;
    }
    // Two entries of one second add up; without a target everything is allowed.
    ASSERT_EQ(0, m_sender.Init(0));
    ASSERT_EQ(0, m_sender.SetTargetSendBitrate(64));
    const uint32_t uNow = ModuleRTPUtility::GetTimeInMS();
    // Neither entry reaches the budget alone; 4000 + 4000 = 8000 within the last second does.
    m_sender.UpdateNACKBitRate(4000, uNow - 600);
    m_sender.UpdateNACKBitRate(4000, uNow - 100);
    EXPECT_FALSE(m_sender.ProcessNACKBitRate(uNow));
    m_sender.UpdateNACKBitRate(0, 0);
    ASSERT_EQ(0, m_sender.SetTargetSendBitrate(0));
    EXPECT_TRUE(m_sender.ProcessNACKBitRate(uNow));
}

TEST_F(SenderHistory, KeepAliveFollowsTheClockThroughTheSilence)
{
    ASSERT_EQ(-1, m_sender.EnableRTPKeepalive(kPcmu, 15000)) << "a payload type that is sent";
    ASSERT_EQ(0, m_sender.EnableRTPKeepalive(20, 15000));
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 160));
    const Bytes vecLast = Sent().back();
    m_clock.AdvanceMs(15000);
    EXPECT_FALSE(m_sender.TimeToSendRTPKeepalive()) << "exactly the interval";
    m_clock.AdvanceMs(1);
    ASSERT_TRUE(m_sender.TimeToSendRTPKeepalive());
    ASSERT_EQ(0, m_sender.SendRTPKeepalivePacket());
    // The keep-alive packet restarts the silence itself, so it is not due again at once.
    EXPECT_FALSE(m_sender.TimeToSendRTPKeepalive());
    const Bytes vecKeepAlive = Sent().back();
    ASSERT_EQ(12u, vecKeepAlive.size());
    EXPECT_EQ(20, PayloadType(vecKeepAlive));
    EXPECT_EQ(static_cast<uint16_t>(Seq(vecLast) + 1), Seq(vecKeepAlive));
    // The timestamp follows the time passed: 15001 ms at 8 ticks per ms are 120008. The further 1
    // is the step a header takes when it is built without a capture time.
    EXPECT_EQ(Ts(vecLast) + 120008u + 1u, Ts(vecKeepAlive));
    EXPECT_EQ(Ssrc(vecLast), Ssrc(vecKeepAlive));
    // Frames more often than the interval keep it quiet.
    for (int n = 0; n < 20; ++n)
    {
        // The 20 rounds add up to 200 seconds, far beyond the interval, but no single gap exceeds
        // 10000 ms because each frame restarts the wait.
        m_clock.AdvanceMs(10000);
        ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 160u * (n + 2)));
        EXPECT_FALSE(m_sender.TimeToSendRTPKeepalive());
    }
    // Header only: never in the history.
    ASSERT_EQ(0, m_sender.SetStorePacketsStatus(true, 4));
    m_clock.AdvanceMs(15001);
    ASSERT_EQ(0, m_sender.SendRTPKeepalivePacket());
    EXPECT_EQ(-1, m_sender.ReSendToNetwork(Seq(Sent().back()), 0));

    const auto rows = Wire("-Y rtp", {"rtp.seq", "rtp.p_type", "rtp.timestamp"});
    ASSERT_GE(rows.size(), 2u);
    // Row 0 is the speech frame sent first, so the first keep-alive packet is row 1.
    EXPECT_EQ(std::to_string(Seq(vecKeepAlive)), rows[1][0]);
    EXPECT_EQ("20", rows[1][1]);
    EXPECT_EQ(std::to_string(Ts(vecKeepAlive)), rows[1][2]);
}

TEST_F(SenderHistory, PaddingPacketsAreValidRtpWithTheirOwnSequenceNumbers)
{
    ASSERT_EQ(0, m_sender.SetStorePacketsStatus(true, 64));
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 160));
    EXPECT_EQ(0, m_sender.SendPadData(64));
    EXPECT_EQ(1u, m_memory.RtpCount()) << "64 bytes are not worth a packet";
    EXPECT_EQ(0, m_sender.SendPadData(65));
    ASSERT_EQ(2u, m_memory.RtpCount());
    EXPECT_EQ(12u + 65u, Sent()[1].size());
    // Eleven packets of 255 octets make 2805 and leave 195, which is above 64 and so fills a
    // twelfth. With the first frame and the 65-octet packet that gives 14.
    EXPECT_EQ(0, m_sender.SendPadData(3000));
    ASSERT_EQ(2u + 12u, m_memory.RtpCount()) << "255 octets a packet until at most 64 are left";
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 320));
    const auto vecSent = Sent();
    for (size_t u = 1; u < vecSent.size(); ++u)
    {
        EXPECT_EQ(static_cast<uint16_t>(Seq(vecSent[0]) + u), Seq(vecSent[u])) << u;
    }
    // The first and the last packet are speech frames, so the loop covers just the padding between
    // them.
    for (size_t u = 1; u + 1 < vecSent.size(); ++u)
    {
        const Bytes& rvec = vecSent[u];
        EXPECT_EQ(0xA0, rvec[0]) << "version 2 with the P bit";
        // The last octet of a padded RTP packet gives the padding length including itself. It is
        // one octet, which is why a packet holds at most 255.
        EXPECT_EQ(rvec.size() - 12, rvec.back());
        EXPECT_EQ(-1, m_sender.ReSendToNetwork(Seq(rvec), 0)) << "padding is not kept";
    }
    EXPECT_EQ(12u + 255u, vecSent[2].size());

    const auto rows = Wire("-Y rtp", {"rtp.seq", "rtp.padding", "rtp.padding.count"});
    ASSERT_EQ(vecSent.size(), rows.size());
    for (size_t u = 1; u + 1 < rows.size(); ++u)
    {
        EXPECT_EQ(std::to_string(Seq(vecSent[u])), rows[u][0]);
        // tshark may print a set flag as 1 or as True, so both are accepted.
        EXPECT_TRUE(rows[u][1] == "1" || rows[u][1] == "True") << rows[u][1];
        EXPECT_EQ(std::to_string(vecSent[u].size() - 12), rows[u][2]);
    }
}
}  // namespace

namespace
{
using namespace rtp_test;

// The capture thread stores while the RTCP thread resends: every resent packet is the one asked
// for, whole, and a slot being overwritten is never sent half old, half new.
TEST(SenderHistoryThreads, ResendsRaceStoresSafely)
{
    CTestClock clock(1000000);
    test_support::CMemoryTransport memory;
    RTPSender sender(kSenderModuleId, true);
    sender.RegisterSendTransport(&memory);
    ASSERT_EQ(0, sender.RegisterPayload("PCMU", kPcmu, 8000, 1, 64000));
    sender.SetSendingStatus(true);
    ASSERT_EQ(0, sender.SetStorePacketsStatus(true, 16));
    // Starting at 0 ties number u to frame u, so the expected payload can be worked out from the
    // sequence number alone.
    sender.SetSequenceNumber(0);
    std::atomic<bool> bDone(false);
    std::thread capture([&] {
        for (uint32_t u = 0; u < 2000; ++u)
        {
            const Bytes vec = Frame(160, static_cast<uint8_t>(u));
            sender.SendOutgoingData(kAudioFrameSpeech, kPcmu, 160 * u, vec.data(), 160, nullptr, nullptr);
        }
        bDone = true;
    });
    int nResent = 0;
    // 7 and 2000 share no factor, so the steps reach all 2000 numbers before they repeat. Many
    // requests miss, being overwritten or not yet sent, and those are not counted.
    for (uint16_t uSeq = 0; !bDone; uSeq = static_cast<uint16_t>((uSeq + 7) % 2000))
    {
        nResent += sender.ReSendToNetwork(uSeq, 0) > 0 ? 1 : 0;
    }
    // The join comes before the ASSERT in the loop below: returning early with a joinable
    // std::thread would end the whole process.
    capture.join();
    // Every packet on the wire is one that was built: its payload follows from its sequence number.
    for (const auto& rPacket : memory.Rtp())
    {
        const Bytes& rvec = rPacket.vecData;
        ASSERT_EQ(172u, rvec.size());
        const uint16_t uSeq = Seq(rvec);
        EXPECT_EQ(Frame(160, static_cast<uint8_t>(uSeq)), Bytes(rvec.begin() + 12, rvec.end())) << uSeq;
    }
    EXPECT_GE(memory.RtpCount(), 2000u + static_cast<size_t>(nResent));
}
}  // namespace
