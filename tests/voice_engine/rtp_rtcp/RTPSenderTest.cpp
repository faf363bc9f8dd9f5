// The sender core on the simulated clock: the payload registry, the stream identity, the header
// it writes, the send queue and its deadlines, the rate window and the refusals.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RtpSenderTestSupport.h"
#include "voice_engine/rtp_rtcp/SSRCDatabase.h"

using namespace rtp_test;
using test_support::CMemoryTransport;

namespace
{
// A sender registered with a memory transport on the simulated clock.
class SenderCore : public ::testing::Test
{
protected:
    // Wires the sender to the memory transport before a test body runs, so a test can go straight
    // to sending. No payload type is registered and sending is not started; tests that need either
    // do it themselves.
    SenderCore() : m_clock(1000000), m_sender(kSenderModuleId, true) { m_sender.RegisterSendTransport(&m_transport); }

    // Sends a packet straight through SendToNetwork, past the payload registry and the header
    // builder. ruBytes and ruPackets are the running totals of a burst: the call reads them to
    // decide whether to queue and adds to them when it sends, so a test can preset them to fake a
    // burst that is already used up.
    int32_t SendRaw(uint16_t uPayload, uint32_t& ruBytes, uint32_t& ruPackets, uint16_t uHeader = 12)
    {
        std::vector<uint8_t> vec(uHeader + uPayload, 0x55);
        // 0x80 is RTP version 2 without padding, extension or contributing sources; the rest of
        // the header keeps the filler 0x55.
        vec[0] = 0x80;
        return m_sender.SendToNetwork(vec.data(), uPayload, uHeader, ruBytes, ruPackets, false);
    }

    // The order of these members matters. The clock is set before the sender is built, and since
    // members are destroyed in reverse, the sender goes before the transport it was given a
    // pointer to.
    CTestClock m_clock;
    CMemoryTransport m_transport;
    RTPSender m_sender;
};

TEST_F(SenderCore, RegistryAcceptsTheSamePayloadAgainAndRefusesConflicts)
{
    EXPECT_EQ(0, m_sender.RegisterPayload("PCMU", kPcmu, 8000, 1, 64000));
    EXPECT_EQ(0, m_sender.RegisterPayload("PCMU", kPcmu, 8000, 1, 64000));
    // Names match without regard to case, and a rate of 0 is compatible with the stored 64000. The
    // call also replaces that stored rate.
    EXPECT_EQ(0, m_sender.RegisterPayload("pcmu", kPcmu, 8000, 1, 0));
    // The rate 0 was stored: any rate is compatible with it now.
    EXPECT_EQ(0, m_sender.RegisterPayload("PCMU", kPcmu, 8000, 1, 32000));
    // The call before turned the stored 0 into 32000, so 64000 conflicts now although it was
    // accepted at the start.
    EXPECT_EQ(-1, m_sender.RegisterPayload("PCMU", kPcmu, 8000, 1, 64000));
    EXPECT_EQ(-1, m_sender.RegisterPayload("PCMU", kPcmu, 16000, 1, 32000));
    EXPECT_EQ(-1, m_sender.RegisterPayload("PCMA", kPcmu, 8000, 1, 32000));
    // The stored name is a prefix of this one, which must not count as a match.
    EXPECT_EQ(-1, m_sender.RegisterPayload("PCMUX", kPcmu, 8000, 1, 32000));
    // Type 8 is still free, so the missing name is the reason for the refusal.
    EXPECT_EQ(-1, m_sender.RegisterPayload(nullptr, 8, 8000, 1, 64000));
    // Channels are not compared.
    EXPECT_EQ(0, m_sender.RegisterPayload("PCMU", kPcmu, 8000, 2, 32000));
}

TEST_F(SenderCore, KeepAlivePayloadTypeAndRegisteredTypesExcludeEachOther)
{
    ASSERT_EQ(0, m_sender.RegisterPayload("PCMU", kPcmu, 8000, 1, 64000));
    EXPECT_EQ(-1, m_sender.EnableRTPKeepalive(kPcmu, 15000));
    EXPECT_EQ(0, m_sender.EnableRTPKeepalive(20, 15000));
    // The exclusion works in both directions: a registered type cannot become the keep-alive type,
    // and the keep-alive type cannot be registered.
    EXPECT_EQ(-1, m_sender.RegisterPayload("G723", 20, 8000, 1, 6300));
    bool bEnabled = false;
    int8_t nType = 0;
    uint16_t uInterval = 0;
    EXPECT_EQ(0, m_sender.RTPKeepaliveStatus(&bEnabled, &nType, &uInterval));
    EXPECT_TRUE(bEnabled);
    EXPECT_EQ(20, nType);
    EXPECT_EQ(15000, uInterval);
    // Init forgets the keep-alive payload type, not the switch.
    m_sender.Init(0);
    EXPECT_EQ(0, m_sender.RegisterPayload("G723", 20, 8000, 1, 6300));
    EXPECT_TRUE(m_sender.RTPKeepalive());
}

TEST_F(SenderCore, DeregisteredTypeStillSendsWhileItIsTheLastOneSent)
{
    ASSERT_EQ(0, m_sender.RegisterPayload("PCMU", kPcmu, 8000, 1, 64000));
    const Bytes vecFrame = Frame(160, 1);
    ASSERT_EQ(0, m_sender.SendOutgoingData(kAudioFrameSpeech, kPcmu, 0, vecFrame.data(), 160, nullptr, nullptr));
    EXPECT_EQ(0, m_sender.DeRegisterSendPayload(kPcmu));
    EXPECT_EQ(-1, m_sender.DeRegisterSendPayload(kPcmu));
    // The entry is gone, as the second DeRegisterSendPayload showed, yet a frame of the type sent
    // last is still accepted. Type 8 below was not sent before and is refused.
    EXPECT_EQ(0, m_sender.SendOutgoingData(kAudioFrameSpeech, kPcmu, 160, vecFrame.data(), 160, nullptr, nullptr));
    EXPECT_EQ(2u, m_transport.RtpCount());
    // Never registered, or negative: refused.
    EXPECT_EQ(-1, m_sender.SendOutgoingData(kAudioFrameSpeech, 8, 320, vecFrame.data(), 160, nullptr, nullptr));
    EXPECT_EQ(-1, m_sender.SendOutgoingData(kAudioFrameSpeech, -1, 320, vecFrame.data(), 160, nullptr, nullptr));
    EXPECT_EQ(2u, m_transport.RtpCount());
}

TEST_F(SenderCore, HeaderCarriesTheStreamIdentityAndTheTimestampRule)
{
    ASSERT_EQ(0, m_sender.SetSequenceNumber(0xFFFF));
    ASSERT_EQ(0, m_sender.SetStartTimestamp(0xFFFFFFF0u, true));
    uint8_t au[100] = {};
    ASSERT_EQ(12, m_sender.BuildRTPheader(au, 96, true, 0x20, true, true));
    const Bytes vec(au, au + 12);
    EXPECT_EQ(0x80, vec[0]);
    // The marker bit is the top bit of the second octet, above the 7-bit payload type.
    EXPECT_EQ(0x80 | 96, vec[1]);
    EXPECT_EQ(0xFFFF, Seq(vec));
    EXPECT_EQ(0x10u, Ts(vec)) << "start + capture modulo 2^32";
    EXPECT_EQ(m_sender.SSRC(), Ssrc(vec));
    EXPECT_EQ(0, m_sender.SequenceNumber()) << "the sequence number wraps";
    // Without a capture time the timestamp moves by exactly 1; without increment the number stays.
    ASSERT_EQ(12, m_sender.BuildRTPheader(au, 96, false, 0x12345, false, false));
    EXPECT_EQ(0x11u, Ts(Bytes(au, au + 12)));
    EXPECT_EQ(0, Seq(Bytes(au, au + 12)));
    EXPECT_EQ(0x11u, m_sender.Timestamp());
    // The call returns the number before the step, 0, and leaves 1 for the next packet.
    EXPECT_EQ(0, m_sender.IncrementSequenceNumber());
    EXPECT_EQ(1, m_sender.SequenceNumber());
}

TEST_F(SenderCore, CsrcsAndTfrcGrowTheHeader)
{
    const uint32_t auCsrc[2] = {0x11111111u, 0x22222222u};
    ASSERT_EQ(0, m_sender.SetCSRCs(auCsrc, 2));
    uint8_t au[100] = {};
    // The fixed 12 octets plus two sources of 4 octets each make 20. The low four bits of the
    // first octet carry the count, hence 0x82.
    ASSERT_EQ(20, m_sender.BuildRTPheader(au, 0, false, 0, true, true));
    EXPECT_EQ(0x82, au[0]);
    EXPECT_EQ(0x11111111u, ModuleRTPUtility::BufferToUWord32(au + 12));
    EXPECT_EQ(0x22222222u, ModuleRTPUtility::BufferToUWord32(au + 16));
    EXPECT_EQ(20, m_sender.RTPHeaderLength());

    ASSERT_EQ(0, m_sender.SetTFRCStatus(true));
    uint32_t uTfrc = 0;
    const uint32_t uNowUs = ModuleRTPUtility::GetTimeInMicroSeconds();
    m_sender.IncomingTFRC(1000, 234, uTfrc);
    // The two arguments, 1000 and 234, are both taken off the current microsecond time, which
    // gives now - 1234.
    EXPECT_EQ(uNowUs - 1234u, uTfrc);
    // The extension adds 12 octets to the 20: a 4-octet prefix and the 2 words of 4 octets
    // announced in its length field. Its flag, 0x10, turns 0x82 into 0x92.
    ASSERT_EQ(32, m_sender.BuildRTPheader(au, 0, false, 0, true, true));
    EXPECT_EQ(0x92, au[0]);
    const Bytes vecExtension(au + 20, au + 32);
    EXPECT_EQ((Bytes{0xBE, 0xDE, 0x00, 0x02, 0x06}), Bytes(vecExtension.begin(), vecExtension.begin() + 5));
    // Just the low 24 bits of the value fit, in octets 25 to 27; the full 32-bit send time follows
    // from octet 28 on.
    EXPECT_EQ(uTfrc & 0xFFFFFFu, (uint32_t{au[25]} << 16) | (uint32_t{au[26]} << 8) | au[27]);
    EXPECT_EQ(uNowUs, ModuleRTPUtility::BufferToUWord32(au + 28));
    EXPECT_EQ(20, m_sender.RTPHeaderLength()) << "the TFRC extension is not counted";

    uint32_t auOut[kRtpCsrcSize] = {};
    EXPECT_EQ(2, m_sender.CSRCs(auOut));
    EXPECT_EQ(0x22222222u, auOut[1]);
    EXPECT_EQ(-1, m_sender.CSRCs(nullptr));
    const uint32_t auMany[16] = {};
    // The count field of an RTP header has four bits, so 15 sources are the most it can express.
    EXPECT_EQ(-1, m_sender.SetCSRCs(auMany, 16));
    EXPECT_EQ(0, m_sender.SetCSRCs(auMany, 15));
}

TEST_F(SenderCore, LevelExtensionAndTfrcNeverMeet)
{
    const uint32_t auCsrc[2] = {1, 2};
    ASSERT_EQ(0, m_sender.SetCSRCs(auCsrc, 2));
    const uint8_t auLevels[3] = {10, 20, 30};
    EXPECT_EQ(-1, m_sender.SetAudioEnergy(auLevels, 3)) << "one level per contributing source";
    ASSERT_EQ(0, m_sender.SetAudioEnergy(auLevels, 2));
    EXPECT_EQ(-1, m_sender.SetTFRCStatus(true));
    // Setting zero levels removes the level extension, which is what lets TFRC be switched on in
    // the next step. After that the refusal works the other way round.
    ASSERT_EQ(0, m_sender.SetAudioEnergy(auLevels, 0));
    ASSERT_EQ(0, m_sender.SetTFRCStatus(true));
    EXPECT_EQ(-1, m_sender.SetAudioEnergy(auLevels, 2));
}

TEST_F(SenderCore, StoppingKeepsAnExplicitSsrcAndOtherwiseDrawsAnUnusedOne)
{
    const uint32_t uFirst = m_sender.SSRC();
    m_sender.SetSendingStatus(false);
    const uint32_t uSecond = m_sender.SSRC();
    EXPECT_NE(uFirst, uSecond);
    SSRCDatabase* pDatabase = SSRCDatabase::GetSSRCDatabase();
    // RegisterSSRC returns -1 for a value that is already entered, so it serves here as a test for
    // membership.
    EXPECT_EQ(-1, pDatabase->RegisterSSRC(uSecond)) << "the new value was drawn from the register";
    EXPECT_EQ(-1, pDatabase->RegisterSSRC(uFirst)) << "replaced values stay registered";

    ASSERT_EQ(0, m_sender.SetSSRC(0xABCDEF01u));
    EXPECT_EQ(-1, pDatabase->RegisterSSRC(0xABCDEF01u));
    ASSERT_EQ(0, m_sender.SetSequenceNumber(500));
    m_sender.SetSendingStatus(false);
    EXPECT_EQ(0xABCDEF01u, m_sender.SSRC());
    EXPECT_EQ(500, m_sender.SequenceNumber());
    // An explicitly set SSRC also blocks drawing a new one; 0 is the answer that nothing was
    // generated.
    EXPECT_EQ(0u, m_sender.GenerateNewSSRC());
    SSRCDatabase::ReturnSSRCDatabase();
}

TEST_F(SenderCore, InitAvoidsTheRemoteSsrc)
{
    SSRCDatabase* pDatabase = SSRCDatabase::GetSSRCDatabase();
    const uint32_t uOwn = m_sender.SSRC();
    // Passing the sender's own SSRC as the remote one forces a collision, so Init has to draw
    // another value.
    ASSERT_EQ(0, m_sender.Init(uOwn));
    EXPECT_NE(uOwn, m_sender.SSRC());
    EXPECT_EQ(-1, pDatabase->RegisterSSRC(uOwn));

    const uint32_t uRemote = 0x0BADF00Du;
    ASSERT_EQ(0, m_sender.Init(0));
    // The 0 means the value was new to the database. Had Init entered it, the answer would be -1.
    EXPECT_EQ(0, pDatabase->RegisterSSRC(uRemote)) << "Init(0) enters nothing";
    SSRCDatabase::ReturnSSRCDatabase();
}

TEST_F(SenderCore, InitEmptiesTheRegistryAndTheCounters)
{
    ASSERT_EQ(0, m_sender.RegisterPayload("PCMU", kPcmu, 8000, 1, 64000));
    ASSERT_EQ(0, m_sender.RegisterPayload("G729", kG729, 8000, 1, 8000));
    const Bytes vecFrame = Frame(160, 1);
    ASSERT_EQ(0, m_sender.SendOutgoingData(kAudioFrameSpeech, kPcmu, 0, vecFrame.data(), 160, nullptr, nullptr));
    EXPECT_EQ(1u, m_sender.Packets());
    // Bytes counts payload without the 12-octet header: 160, not 172.
    EXPECT_EQ(160u, m_sender.Bytes());
    ASSERT_EQ(0, m_sender.Init(0));
    EXPECT_EQ(0u, m_sender.Packets());
    EXPECT_EQ(0u, m_sender.Bytes());
    EXPECT_EQ(-1, m_sender.SendOutgoingData(kAudioFrameSpeech, kG729, 160, vecFrame.data(), 20, nullptr, nullptr));
    EXPECT_EQ(0, m_sender.RegisterPayload("PCMA", kPcmu, 8000, 1, 64000)) << "the old entry is gone";
}

TEST_F(SenderCore, MaxPayloadLengthLimitsWholePackets)
{
    EXPECT_EQ(RTPSender::kDefaultMaxPayloadLength, m_sender.MaxPayloadLength());
    // The accepted range is 100 to 1500, both ends included, as the four calls here show.
    EXPECT_EQ(-1, m_sender.SetMaxPayloadLength(99, 28));
    EXPECT_EQ(-1, m_sender.SetMaxPayloadLength(1501, 28));
    EXPECT_EQ(0, m_sender.SetMaxPayloadLength(1500, 28));
    EXPECT_EQ(0, m_sender.SetMaxPayloadLength(100, 28));
    ASSERT_EQ(0, m_sender.SetMaxPayloadLength(1400, 28));
    uint32_t uBytes = 0;
    uint32_t uPackets = 0;
    // The limit covers header and payload: 12 + 1400 = 1412 exceeds 1400, while 12 + 1388 below
    // meets it exactly. The overhead of 28 does not count against the limit but does go into the
    // burst bytes.
    EXPECT_EQ(-1, SendRaw(1400, uBytes, uPackets));
    EXPECT_EQ(0u, uPackets) << "refused before anything else";
    EXPECT_EQ(0, SendRaw(1388, uBytes, uPackets));
    EXPECT_EQ(1400u + 28u, uBytes);
}

TEST_F(SenderCore, FailedOrMissingTransportFailsTheSendAfterCounting)
{
    uint32_t uBytes = 0;
    uint32_t uPackets = 0;
    m_transport.FailWith(0);
    EXPECT_EQ(-1, SendRaw(100, uBytes, uPackets));
    EXPECT_EQ(1u, uPackets);
    // 12 header, 100 payload and 28 overhead octets. The burst totals grow before the transport is
    // asked, whereas Packets() counts what the transport took and stays at 0.
    EXPECT_EQ(140u, uBytes);
    EXPECT_EQ(0u, m_sender.Packets());
    m_sender.RegisterSendTransport(nullptr);
    EXPECT_EQ(-1, SendRaw(100, uBytes, uPackets));
    EXPECT_EQ(2u, uPackets);
}

TEST_F(SenderCore, BurstLimitQueuesAndDrainsOnDeadlines)
{
    ASSERT_EQ(0, m_sender.SetMaxPacketBurstSize(4));
    ASSERT_EQ(0, m_sender.SetMaxConfiguredBitrate(64));
    const uint32_t uNow = ModuleRTPUtility::GetTimeInMS();
    // The fifth packet of a burst of 1000 bytes: queued, due after 1000 × 8 / 64 / 2 = 62 ms.
    uint32_t uBytes = 1000;
    // Four packets already reach the burst limit of 4, so the next one is queued although its own
    // call succeeds.
    uint32_t uPackets = 4;
    EXPECT_EQ(0, SendRaw(460, uBytes, uPackets));
    EXPECT_EQ(0u, m_transport.RtpCount());
    // The exact delay is 62.5 ms; the integer division drops the half.
    EXPECT_EQ(uNow + 62, m_sender.PacketToBeSentTimeOut());
    // Behind a queued packet every packet queues, however small the burst.
    uint32_t uBytes2 = 0;
    uint32_t uPackets2 = 0;
    EXPECT_EQ(0, SendRaw(460, uBytes2, uPackets2, 12));
    EXPECT_EQ(0u, m_transport.RtpCount());
    m_clock.AdvanceMs(62);
    // Half a burst, 2 packets of 12 + 460 + 28 bytes: due again after 1000 × 16 / 64 / 2 = 125 ms.
    ASSERT_EQ(0, m_sender.SendQueuedPackets());
    EXPECT_EQ(2u, m_transport.RtpCount());
    EXPECT_EQ(uNow + 62 + 125, m_sender.PacketToBeSentTimeOut());
    // A pull from the empty queue sends nothing and succeeds.
    uint32_t uPullBytes = 0;
    uint32_t uPullPackets = 0;
    // Null data with zero lengths asks the sender to take a packet from the queue instead of
    // sending a new one.
    EXPECT_EQ(0, m_sender.SendToNetwork(nullptr, 0, 0, uPullBytes, uPullPackets, false));
    EXPECT_EQ(2u, m_transport.RtpCount());
    m_clock.AdvanceMs(125);
    // The queue is empty by now, but a deadline is still set, so the drain runs once more and
    // moves it on by 1 ms.
    ASSERT_EQ(0, m_sender.SendQueuedPackets());
    EXPECT_EQ(uNow + 62 + 125 + 1, m_sender.PacketToBeSentTimeOut()) << "an empty drain waits 1 ms";
}

TEST_F(SenderCore, QueueDelaysAreClampedAndWithoutRateOneMillisecond)
{
    ASSERT_EQ(0, m_sender.SetMaxPacketBurstSize(8));
    const uint32_t uNow = ModuleRTPUtility::GetTimeInMS();
    uint32_t uBytes = 100000;
    uint32_t uPackets = 8;
    EXPECT_EQ(0, SendRaw(100, uBytes, uPackets));
    EXPECT_EQ(uNow + 1, m_sender.PacketToBeSentTimeOut()) << "no configured rate";
    ASSERT_EQ(0, m_sender.SetMaxConfiguredBitrate(8));
    uBytes = 100000;
    uPackets = 8;
    EXPECT_EQ(0, SendRaw(100, uBytes, uPackets));
    // 100000 bytes at 8 kbit/s give 100000 × 8 / 8 / 2 = 50000 ms, which is cut to the upper limit
    // of 500. The deadline is worked out anew for this packet and replaces the 1 ms one.
    EXPECT_EQ(uNow + 500, m_sender.PacketToBeSentTimeOut());
    // Init stops queueing and drops the queue.
    ASSERT_EQ(0, m_sender.Init(0));
    EXPECT_EQ(0u, m_sender.PacketToBeSentTimeOut());
    EXPECT_EQ(0, SendRaw(100, uBytes, uPackets));
    // uPackets still stands at 8 or more, yet the packet goes out at once because Init has lifted
    // the burst limit. A count of 1 also shows that the two queued packets are gone.
    EXPECT_EQ(1u, m_transport.RtpCount());
}

TEST_F(SenderCore, QueuedPacketsLeaveInOrderWithTheirBytes)
{
    ASSERT_EQ(0, m_sender.SetMaxPacketBurstSize(8));
    std::vector<Bytes> vecSent;
    for (uint8_t u = 0; u < 4; ++u)
    {
        // Length and filler both depend on u, giving packets of 32 to 35 octets, so a swapped
        // order or a wrong stored length would be seen.
        Bytes vec(12 + 20 + u, u);
        vec[0] = 0x80;
        vecSent.push_back(vec);
        uint32_t uBytes = 0;
        uint32_t uPackets = 8;
        ASSERT_EQ(0, m_sender.SendToNetwork(vec.data(), static_cast<uint16_t>(20 + u), 12, uBytes, uPackets, false));
    }
    // Half of the burst of 8 is 4, so a single drain empties the queue.
    ASSERT_EQ(0, m_sender.SendQueuedPackets());
    const auto vecOut = m_transport.Rtp();
    ASSERT_EQ(4u, vecOut.size());
    for (size_t u = 0; u < 4; ++u)
    {
        EXPECT_EQ(vecSent[u], vecOut[u].vecData);
        EXPECT_EQ(kSenderModuleId, vecOut[u].nChannel);
    }
}

TEST_F(SenderCore, RateWindowGivesPacketRateAndBitrate)
{
    m_sender.ProcessBitrate();  // the first window ran from time 0: a new one starts now
    uint32_t uBytes = 0;
    uint32_t uPackets = 0;
    for (int n = 0; n < 75; ++n)
    {
        // 160 bytes as the transport reports them: header and payload, without the overhead.
        ASSERT_EQ(0, SendRaw(148, uBytes, uPackets));
    }
    // 1000 ms are not over a second: the window stays open.
    m_clock.AdvanceMs(1000);
    m_sender.ProcessBitrate();
    EXPECT_EQ(0u, m_sender.Bitrate());
    m_clock.AdvanceMs(500);
    m_sender.ProcessBitrate();
    // 75 packets in 1500 ms are 50 a second, and 75 × 160 × 8 bits in 1.5 seconds are 64000 bit/s.
    // The rate includes the 12 header octets, unlike Bytes() below.
    EXPECT_EQ(50u, m_sender.PacketRate());
    EXPECT_EQ(64000u, m_sender.Bitrate());
    EXPECT_EQ(75u, m_sender.Packets());
    EXPECT_EQ(75u * 148u, m_sender.Bytes());
    EXPECT_EQ(0, m_sender.ResetDataCounters());
    EXPECT_EQ(0u, m_sender.Packets());
    EXPECT_EQ(64000u, m_sender.Bitrate()) << "the rate is not a data counter";
}

TEST(RTPSenderIdentity, SendersBuiltInTheSameMillisecondDiffer)
{
    // A frozen clock: a generator seeded from it would give both senders the same values.
    CTestClock clock(1000000);
    int nSequencesDiffer = 0;
    int nTimestampsDiffer = 0;
    for (int n = 0; n < 3; ++n)
    {
        RTPSender first(1, true);
        RTPSender second(2, true);
        EXPECT_NE(first.SSRC(), second.SSRC());
        first.SetSendingStatus(true);
        second.SetSendingStatus(true);
        nSequencesDiffer += first.SequenceNumber() != second.SequenceNumber() ? 1 : 0;
        nTimestampsDiffer += first.StartTimestamp() != second.StartTimestamp() ? 1 : 0;
        // Init draws a new sequence number, so each round compares two pairs of numbers but one
        // pair of timestamps. Three rounds give 6 and 3 comparisons, and the limits of 5 and 2
        // below leave room for one chance match in each.
        first.Init(0);
        second.Init(0);
        nSequencesDiffer += first.SequenceNumber() != second.SequenceNumber() ? 1 : 0;
    }
    // 16-bit values may meet by chance, once in 65536 pairs.
    EXPECT_GE(nSequencesDiffer, 5);
    EXPECT_GE(nTimestampsDiffer, 2);
}

TEST(RTPSenderIdentity, AnExplicitStartTimestampWins)
{
    CTestClock clock(1000000);
    RTPSender sender(1, true);
    ASSERT_EQ(0, sender.SetStartTimestamp(1234, true));
    sender.SetSendingStatus(true);
    EXPECT_EQ(1234u, sender.StartTimestamp());
    // Without the second argument set, an explicit start value is not overwritten, and the call
    // still reports success.
    EXPECT_EQ(0, sender.SetStartTimestamp(99, false));
    EXPECT_EQ(1234u, sender.StartTimestamp());
    // Init forgets it: the next start takes the clock again.
    sender.Init(0);
    sender.SetSendingStatus(true);
    EXPECT_NE(1234u, sender.StartTimestamp());
}

TEST(RTPSenderIdentity, StartingAtAnUnusualRateKeepsTheStartTimestamp)
{
    CTestClock clock(1000000);
    RTPSender sender(1, true);
    ASSERT_EQ(0, sender.RegisterPayload("L16", 96, 44100, 1, 0));
    DAVURTPVideoCodecTypes videoType = kRtpNoVideo;
    ASSERT_EQ(0, sender.CheckPayloadType(96, videoType));
    EXPECT_EQ(44100u, sender.AudioFrequency());
    sender.SetSendingStatus(true);
    // The start takes a timestamp from the clock at other rates, but at 44100 it leaves the value
    // as it was, here the initial 0.
    EXPECT_EQ(0u, sender.StartTimestamp());
}

TEST(RTPSenderIdentity, LeavesTheCLibraryGeneratorAlone)
{
    // The same seed repeats the same sequence, so nSecond is what rand() must give after one call.
    // If the sender called rand() or srand() in between, the last comparison would see another
    // value.
    srand(12345);
    rand();
    const int nSecond = rand();
    srand(12345);
    rand();
    {
        // The inner scope ends before the final rand(), so the destructor is covered as well.
        RTPSender sender(1, true);
        sender.Init(0);
        sender.SetSendingStatus(true);
        sender.SetSendingStatus(false);
        sender.GenerateNewSSRC();
    }
    EXPECT_EQ(nSecond, rand());
}

TEST(RTPSenderVideo, HasNoVideoHalfYet)
{
    RTPSender sender(1, false);
    test_support::CMemoryTransport transport;
    sender.RegisterSendTransport(&transport);
    EXPECT_EQ(-1, sender.RegisterPayload("H264", 100, 90000, 0, 0));
    const Bytes vec = Frame(100, 0);
    EXPECT_EQ(-1, sender.SendOutgoingData(kVideoFrameKey, 100, 0, vec.data(), 100, nullptr, nullptr));
    EXPECT_EQ(0u, transport.RtpCount());
}

TEST(RTPSenderWire, PacketsReachAUdpPeerOnLoopbackAsBuilt)
{
    const int nPeer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(nPeer, 0);
    sockaddr_in stAddress = {};
    stAddress.sin_family = AF_INET;
    stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one and getsockname reads it back. That
    // avoids clashes with other tests on the machine.
    ASSERT_EQ(0, bind(nPeer, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)));
    socklen_t uLength = sizeof(stAddress);
    ASSERT_EQ(0, getsockname(nPeer, reinterpret_cast<sockaddr*>(&stAddress), &uLength));

    test_support::CUdpTransport udp(ntohs(stAddress.sin_port));
    test_support::CMemoryTransport memory;
    CTeeTransport tee(udp, memory);
    RTPSender sender(kSenderModuleId, true);
    sender.RegisterSendTransport(&tee);
    ASSERT_EQ(0, sender.RegisterPayload("PCMU", kPcmu, 8000, 1, 64000));
    sender.SetSendingStatus(true);
    for (uint32_t u = 0; u < 3; ++u)
    {
        const Bytes vecFrame = Frame(160, static_cast<uint8_t>(u));
        ASSERT_EQ(0,
                  sender.SendOutgoingData(kAudioFrameSpeech, kPcmu, 160 * u, vecFrame.data(), 160, nullptr, nullptr));
    }
    const auto vecSent = memory.Rtp();
    ASSERT_EQ(3u, vecSent.size());
    for (const auto& rPacket : vecSent)
    {
        pollfd stPoll = {nPeer, POLLIN, 0};
        // The time limit of 5 seconds turns a lost datagram into a failure; a plain recv would
        // block for good.
        ASSERT_EQ(1, poll(&stPoll, 1, 5000));
        Bytes vecReceived(2048);
        const ssize_t n = recv(nPeer, vecReceived.data(), vecReceived.size(), 0);
        ASSERT_GT(n, 0);
        // Cutting the buffer to the received size makes the comparison check the length too. 2048
        // is well above the 172 octets expected, so nothing is truncated.
        vecReceived.resize(static_cast<size_t>(n));
        EXPECT_EQ(rPacket.vecData, vecReceived);
    }
    EXPECT_EQ(3u, sender.Packets());
    EXPECT_EQ(480u, sender.Bytes());
    close(nPeer);
}

// The capture thread sends while an API thread changes settings and queues events and the process
// thread rolls the rate window and drains the queue: every packet the transport took is counted.
TEST(RTPSenderThreads, CaptureApiAndProcessThreadsShareTheSender)
{
    test_support::CMemoryTransport transport;
    RTPSender sender(kSenderModuleId, true);
    sender.RegisterSendTransport(&transport);
    ASSERT_EQ(0, sender.RegisterPayload("PCMU", kPcmu, 8000, 1, 64000));
    ASSERT_EQ(0, sender.RegisterPayload("telephone-event", kEvent, 8000, 1, 0));
    ASSERT_EQ(0, sender.SetMaxPacketBurstSize(8));
    ASSERT_EQ(0, sender.SetMaxConfiguredBitrate(64));
    sender.SetSendingStatus(true);
    std::atomic<bool> bDone{false};
    std::thread capture([&] {
        const Bytes vecFrame = Frame(160, 0);
        for (uint32_t u = 0; u < 3000; ++u)
        {
            sender.SendOutgoingData(u % 7 == 0 ? kAudioFrameCN : kAudioFrameSpeech, kPcmu, 160 * u, vecFrame.data(),
                                    160, nullptr, nullptr);
        }
        bDone = true;
    });
    std::thread api([&] {
        const uint32_t auCsrc[2] = {1, 2};
        const uint8_t auLevels[2] = {3, 4};
        for (uint32_t u = 0; !bDone; ++u)
        {
            // The results are ignored on purpose: levels and TFRC exclude each other, so some of
            // these calls are refused depending on u. The counts run through 0, 1 and 2 for both
            // sources and levels, so extensions come and go while frames are being built.
            sender.SetCSRCs(auCsrc, static_cast<uint8_t>(u % 3));
            sender.SetAudioEnergy(auLevels, static_cast<uint8_t>(u % 3));
            sender.SetTFRCStatus(u % 5 == 0);
            sender.SendTelephoneEvent(static_cast<uint8_t>(u % 16), 20, 10);
            int8_t nKey = 0;
            sender.SendTelephoneEventActive(nKey);
            sender.SetRED(u % 2 == 0 ? kRed : -1);
            sender.SetAudioPacketSize(160);
            sender.Packets();
            sender.Timestamp();
        }
    });
    std::thread process([&] {
        while (!bDone)
        {
            sender.ProcessBitrate();
            // A deadline of 0 means that nothing is waiting to be drained.
            if (sender.PacketToBeSentTimeOut() != 0)
            {
                sender.SendQueuedPackets();
            }
            sender.SetMaxPacketBurstSize(8);
        }
    });
    // The capture thread sets bDone at its end, which is what lets the other two loops finish, so
    // these joins cannot hang once it is through.
    capture.join();
    api.join();
    process.join();
    // Packets still in the queue are missing on both sides, since Packets() counts what the
    // transport took, so the queue need not be drained first.
    EXPECT_EQ(transport.RtpCount(), sender.Packets());
    EXPECT_GT(sender.Packets(), 0u);
}
}  // namespace
