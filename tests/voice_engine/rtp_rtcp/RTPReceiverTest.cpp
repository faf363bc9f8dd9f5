// The receiver core on the simulated clock: the order of the channel's callbacks for payload,
// source and contributing-source changes, probation of a second source, timeouts, dead or alive,
// the payload registry and the packets it refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RtpReceiverTestSupport.h"

using namespace rtp_receive_test;
using Log_t = std::vector<std::string>;

namespace
{
// The fixture's default source appears in the logs as 0x11223344, so a packet with this value
// always counts as a different stream.
constexpr uint32_t kOtherSsrc = 0xBBBB0001;

class ReceiverCore : public CReceiverTest
{
protected:
    // Every test starts with these four payload types registered. EXPECT is used because gtest's
    // ASSERT macros cannot be used in a constructor.
    ReceiverCore()
    {
        EXPECT_EQ(0, m_receiver.RegisterReceivePayload("PCMU", 0, 8000, 1, 64000));
        EXPECT_EQ(0, m_receiver.RegisterReceivePayload("G729", 18, 8000, 1, 8000));
        EXPECT_EQ(0, m_receiver.RegisterReceivePayload("CN", 13, 8000, 1, 0));
        EXPECT_EQ(0, m_receiver.RegisterReceivePayload("telephone-event", 101, 8000, 1, 0));
    }

    // Builds one packet and returns the receiver's own result, 0 when taken and -1 when refused.
    // Tests steer probation through uSeq and uSsrc alone.
    int32_t FeedType(uint8_t uPayloadType, uint16_t uSeq, size_t uPayload, uint32_t uSsrc = kSsrc)
    {
        SRtp st;
        st.uPayloadType = uPayloadType;
        st.uSeq = uSeq;
        // Ties the timestamp to the sequence number, 160 units or 20 ms at 8 kHz per packet:
        // sequence 3 gives 480.
        st.uTimestamp = 160u * uSeq;
        st.uSsrc = uSsrc;
        st.vecPayload = Bytes(uPayload, 0x01);
        return Feed(st);
    }
    uint32_t PacketsCounted()
    {
        uint32_t uPackets = 0;
        m_receiver.DataCounters(nullptr, &uPackets);
        return uPackets;
    }
};

// Type 13 reaches the payload callback with cng=1, while type 101 leaves no payload line at all.
// Neither displaces type 0 as the running decoder, so the second packet of type 0 starts nothing;
// only type 18 does.
TEST_F(ReceiverCore, PayloadChangeStartsOneDecoderAndEventsOrComfortNoiseBetweenDoNotRestartIt)
{
    EXPECT_EQ(0, FeedType(0, 1, 160));
    EXPECT_EQ(0, FeedType(13, 2, 1));
    EXPECT_EQ(0, FeedType(101, 3, 4));
    EXPECT_EQ(0, FeedType(0, 4, 160));
    EXPECT_EQ(0, FeedType(18, 5, 20));
    // Compared as a whole, so the order counts too: the source is announced before the decoder
    // starts, and the decoder starts before its first payload.
    const Log_t vecExpected = {
        "ReceivedPacket 0 id=5",
        "SSRCChanged 0x11223344 id=5",
        "InitializeDecoder 0 id=5 PCMU 8000 1 64000",
        "Payload pt=0 ch=1 cng=0 len=160",
        "Payload pt=13 ch=1 cng=1 len=1",
        "Payload pt=0 ch=1 cng=0 len=160",
        "InitializeDecoder 18 id=5 G729 8000 1 8000",
        "Payload pt=18 ch=1 cng=0 len=20",
    };
    EXPECT_EQ(vecExpected, Log());
    EXPECT_EQ(std::vector<uint32_t>{kSsrc}, m_module.RemoteSsrcs());
}

TEST_F(ReceiverCore, SecondSourceIsTakenAfterTwoInOrderPacketsThenRestartsTheDecoder)
{
    ASSERT_EQ(0, FeedType(0, 100, 160));
    ASSERT_EQ(0, FeedType(0, 101, 160));
    // Reading the log also empties it, so this call drops the start-up lines and the later
    // comparisons see only what follows.
    Log();
    // One stray packet of another source changes nothing.
    EXPECT_EQ(-1, FeedType(0, 500, 160, kOtherSsrc));
    EXPECT_EQ(0, FeedType(0, 102, 160));
    // Packets 100, 101 and 102 count; the stray 500 does not.
    EXPECT_EQ(3u, PacketsCounted());
    EXPECT_EQ((Log_t{"Payload pt=0 ch=1 cng=0 len=160"}), Log());
    // Out of sequence, probation starts over.
    EXPECT_EQ(-1, FeedType(0, 600, 160, kOtherSsrc));
    // 600 did not follow 500 and 602 does not follow 600, so each of them is only the first packet
    // of a new probation.
    EXPECT_EQ(-1, FeedType(0, 602, 160, kOtherSsrc));
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(kSsrc, m_receiver.SSRC());
    // 603 follows 602 directly, which completes the two packets in order. It is delivered itself,
    // while the refused 602 is lost.
    EXPECT_EQ(0, FeedType(0, 603, 160, kOtherSsrc));
    const Log_t vecExpected = {
        "SSRCChanged 0xbbbb0001 id=5",
        "InitializeDecoder 0 id=5 PCMU 8000 1 64000",
        "Payload pt=0 ch=1 cng=0 len=160",
    };
    EXPECT_EQ(vecExpected, Log());
    EXPECT_EQ(kOtherSsrc, m_receiver.SSRC());
    EXPECT_EQ((std::vector<uint32_t>{kSsrc, kOtherSsrc}), m_module.RemoteSsrcs());
    EXPECT_EQ(1u, PacketsCounted()) << "the statistics restart with the new source";
    // The old source is now the stranger.
    EXPECT_EQ(-1, FeedType(0, 103, 160));
}

TEST_F(ReceiverCore, FirstSourceAfterATimeoutIsTakenAtOnce)
{
    ASSERT_EQ(0, m_receiver.SetPacketTimeout(500));
    ASSERT_EQ(0, FeedType(0, 1, 160));
    Log();
    // Stops exactly on the limit: the comparison is strict, so 500 ms of silence is still accepted
    // and 501 ms is not.
    m_clock.AdvanceMs(500);
    m_receiver.PacketTimeout();
    EXPECT_TRUE(Log().empty()) << "500 ms is not more than the timeout";
    m_clock.AdvanceMs(1);
    m_receiver.PacketTimeout();
    // The second call must add nothing: a timeout is reported once, until another packet arrives.
    m_receiver.PacketTimeout();
    EXPECT_EQ((Log_t{"PacketTimeout id=5"}), Log());
    // Same source: reported and decoder restarted, no SSRC change.
    EXPECT_EQ(0, FeedType(0, 2, 160));
    EXPECT_EQ((Log_t{"ReceivedPacket 0 id=5", "InitializeDecoder 0 id=5 PCMU 8000 1 64000",
                     "Payload pt=0 ch=1 cng=0 len=160"}),
              Log());
    // Another source after the next timeout: no probation.
    m_clock.AdvanceMs(501);
    m_receiver.PacketTimeout();
    Log();
    // Had the receiver still been active, this single packet would have been refused. After the
    // timeout there is no current source to protect.
    EXPECT_EQ(0, FeedType(0, 900, 160, kOtherSsrc));
    EXPECT_EQ((Log_t{"ReceivedPacket 0 id=5", "SSRCChanged 0xbbbb0001 id=5",
                     "InitializeDecoder 0 id=5 PCMU 8000 1 64000", "Payload pt=0 ch=1 cng=0 len=160"}),
              Log());
}

TEST_F(ReceiverCore, ContributingSourcesJoinThenLeave)
{
    SRtp st;
    st.uSeq = 1;
    st.vecCsrcs = {1, 2};
    ASSERT_EQ(0, Feed(st));
    Log();
    // Source 2 is in both lists, so only 3 and 1 may be reported, and the joins come before the
    // leaves.
    st.uSeq = 2;
    st.vecCsrcs = {2, 3};
    ASSERT_EQ(0, Feed(st));
    EXPECT_EQ((Log_t{"CSRC 3 added id=5", "CSRC 1 removed id=5", "Payload pt=0 ch=1 cng=0 len=160"}), Log());
    uint32_t auCsrcs[kRtpCsrcSize] = {};
    // The return value is the number of entries filled in, here 2, and the array follows the order
    // of the latest packet.
    ASSERT_EQ(2, m_receiver.CSRCs(auCsrcs));
    EXPECT_EQ(2u, auCsrcs[0]);
    EXPECT_EQ(3u, auCsrcs[1]);
    // A telephone event leaves the list alone.
    st.uSeq = 3;
    st.uPayloadType = 101;
    st.vecCsrcs = {};
    // An RFC 4733 payload: event 5, no end bit and volume 0, then the duration 160 in two bytes.
    st.vecPayload = Bytes{5, 0, 0, 160};
    ASSERT_EQ(0, Feed(st));
    EXPECT_EQ(2, m_receiver.CSRCs(auCsrcs));
    {
        // The inner scope ends this receiver's life before the log is read. The channel belongs to
        // the fixture and outlives it, which the callbacks from the destructor rely on.
        RTPReceiver receiver(9, true, m_module);
        receiver.RegisterIncomingRTPCallback(&m_channel);
        receiver.RegisterIncomingDataCallback(&m_channel);
        receiver.RegisterReceivePayload("PCMU", 0, 8000, 1, 64000);
        st = SRtp();
        st.vecCsrcs = {7, 8};
        ASSERT_EQ(0, rtp_receive_test::Feed(receiver, RtpDatagram(st)));
        // Clears the join lines while the receiver still lives, so whatever is logged afterwards
        // comes from its destructor.
        Log();
    }
    EXPECT_EQ((Log_t{"CSRC 7 removed id=9", "CSRC 8 removed id=9"}), Log()) << "on destruction";
}

// Under 1000 ms the result is 2 whatever RTCP says. From 1000 ms on, the result is 1 only if the
// last payload was below 10 bytes and RTCP is alive, otherwise 0.
TEST_F(ReceiverCore, DeadOrAliveFollowsTheLastPacketAndItsSize)
{
    struct SCase
    {
        size_t uPayload;
        uint32_t uAgoMs;
        bool bRtcpAlive;
        const char* pszExpected;
    };
    const SCase astCases[] = {
        {160, 999, false, "DeadOrAlive 2 id=5"},
        {9, 1000, true, "DeadOrAlive 1 id=5"},
        {10, 1000, true, "DeadOrAlive 0 id=5"},
        {9, 1000, false, "DeadOrAlive 0 id=5"},
    };
    // Runs on across the cases so that each packet follows the one before it in the same stream.
    uint16_t uSeq = 1;
    for (const SCase& rCase : astCases)
    {
        ASSERT_EQ(0, FeedType(0, uSeq++, rCase.uPayload));
        Log();
        const uint32_t uNow = ModuleRTPUtility::GetTimeInMS();
        // The age is made by passing a later time instead of moving the clock, so the cases do not
        // add up: each one is measured from its own packet.
        m_receiver.ProcessDeadOrAlive(rCase.bRtcpAlive, uNow + rCase.uAgoMs);
        EXPECT_EQ(Log_t{rCase.pszExpected}, Log()) << rCase.uPayload << " bytes " << rCase.uAgoMs << " ms ago";
    }
}

TEST_F(ReceiverCore, RegistryRefusesRtcpLookalikesAndMovesACodecToItsNewType)
{
    struct SCase
    {
        int8_t nPayloadType;
        int32_t nResult;
    };
    // RTP keeps the marker and the payload type in the byte where RTCP keeps its packet type. Type
    // 72 with the marker reads as 128 + 72 = 200, an RTCP sender report. The neighbours 71 and 80
    // must stay usable.
    for (const SCase& rCase : {SCase{64, -1}, SCase{72, -1}, SCase{73, -1}, SCase{79, -1}, SCase{80, 0}, SCase{71, 0}})
    {
        EXPECT_EQ(rCase.nResult, m_receiver.RegisterReceivePayload("L16", rCase.nPayloadType, 16000, 1, 0))
            << int(rCase.nPayloadType);
        // Frees the type so that each round registers L16 afresh and does not move it from the
        // round before.
        m_receiver.DeRegisterReceivePayload(rCase.nPayloadType);
    }
    // The fixture registered the same codec under type 0. A codec has one type at a time, so this
    // call moves the entry and empties slot 0.
    EXPECT_EQ(0, m_receiver.RegisterReceivePayload("PCMU", 97, 8000, 1, 64000));
    EXPECT_EQ(-1, m_receiver.ReceivePayload(0, nullptr, nullptr, nullptr, nullptr)) << "PCMU left type 0";
    int8_t nType = 0;
    // Lower case on purpose: the lookup ignores the case of the name.
    EXPECT_EQ(0, m_receiver.ReceivePayloadType("pcmu", 8000, 1, &nType));
    EXPECT_EQ(97, nType);
    // The same entry again: with rate 0 it takes rate 0; another frequency or name is refused.
    EXPECT_EQ(0, m_receiver.RegisterReceivePayload("PCMU", 97, 8000, 1, 0));
    // Starts at 1, so a 0 read back must have been written by the call.
    uint32_t uRate = 1;
    EXPECT_EQ(0, m_receiver.ReceivePayload(97, nullptr, nullptr, nullptr, &uRate));
    EXPECT_EQ(0u, uRate);
    EXPECT_EQ(-1, m_receiver.RegisterReceivePayload("PCMU", 97, 16000, 1, 0));
    EXPECT_EQ(-1, m_receiver.RegisterReceivePayload("PCMA", 97, 8000, 1, 0));
    EXPECT_EQ(-1, m_receiver.RegisterReceivePayload(nullptr, 96, 8000, 1, 0));
    EXPECT_EQ(-1, m_receiver.RegisterReceivePayload("CN", 96, 48000, 1, 0));
    // 32 characters leave no room for the terminating zero in a 32-byte name buffer, such as the
    // one RemotePayload gets further down.
    EXPECT_EQ(-1, m_receiver.RegisterReceivePayload(std::string(32, 'x').c_str(), 96, 8000, 1, 0));
    // Type 0 has been empty since PCMU moved to 97, and removing an entry that is not there is an
    // error.
    EXPECT_EQ(-1, m_receiver.DeRegisterReceivePayload(0));
    EXPECT_EQ(-1, m_receiver.ReceivePayloadType("PCMU", 8000, 1, nullptr));
    // A video receiver has no media half: it takes nothing.
    RTPReceiver video(6, false, m_module);
    EXPECT_EQ(-1, video.RegisterReceivePayload("VP8", 100, 90000, 1, 0));
}

// Any registration makes the receiver start its decoder again, even when the new codec, here G722,
// is not the one being received.
TEST_F(ReceiverCore, RegistrationRestartsTheDecoderWithTheNextPacket)
{
    ASSERT_EQ(0, FeedType(0, 1, 160));
    Log();
    ASSERT_EQ(0, m_receiver.RegisterReceivePayload("G722", 9, 16000, 1, 64000));
    ASSERT_EQ(0, FeedType(0, 2, 160));
    EXPECT_EQ((Log_t{"InitializeDecoder 0 id=5 PCMU 8000 1 64000", "Payload pt=0 ch=1 cng=0 len=160"}), Log());
    char acName[32] = {};
    // The expected type is 0, so the start value has to be something else to show that it was
    // filled in.
    int8_t nType = -1;
    uint32_t uFrequency = 0;
    uint8_t uChannels = 0;
    ASSERT_EQ(0, m_receiver.RemotePayload(acName, &nType, &uFrequency, &uChannels));
    EXPECT_STREQ("PCMU", acName);
    EXPECT_EQ(0, nType);
    EXPECT_EQ(8000u, uFrequency);
    EXPECT_EQ(1, uChannels);
}

TEST_F(ReceiverCore, RefusedPacketsLeaveStateAndStatisticsAlone)
{
    // Padding longer than the payload.
    SRtp st;
    st.vecPayload = Bytes(3, 0);
    st.uPadding = 4;
    Bytes vec = RtpDatagram(st);
    // The last byte of a padded RTP packet tells how much to strip. 20 exceeds the 3 payload and 4
    // padding bytes together, so the packet is refused before a callback runs.
    vec.back() = 20;
    EXPECT_EQ(-1, rtp_receive_test::Feed(m_receiver, vec));
    EXPECT_TRUE(Log().empty());
    // An unregistered payload type is reported as received but refused.
    EXPECT_EQ(-1, FeedType(33, 1, 160));
    EXPECT_EQ((Log_t{"ReceivedPacket 0 id=5", "SSRCChanged 0x11223344 id=5"}), Log());
    // Neither packet was counted, so there is nothing to make statistics from.
    EXPECT_EQ(-1, m_receiver.Statistics(nullptr, nullptr, nullptr, nullptr, nullptr, true));
    // The SSRC filter.
    ASSERT_EQ(0, m_receiver.SetSSRCFilter(true, kOtherSsrc));
    uint32_t uFilter = 0;
    EXPECT_EQ(0, m_receiver.SSRCFilter(uFilter));
    EXPECT_EQ(kOtherSsrc, uFilter);
    // The default source does not match the filter. Unlike the unknown type above, this refusal
    // happens before anything is reported.
    EXPECT_EQ(-1, FeedType(0, 2, 160));
    EXPECT_TRUE(Log().empty());
    ASSERT_EQ(0, m_receiver.SetSSRCFilter(false, 0));
    // With the filter off the getter fails and does not hand out an old value.
    EXPECT_EQ(-1, m_receiver.SSRCFilter(uFilter));
}

// The first number in the line is 1 for an empty packet and 0 for one with payload. The second
// packet is reported again because the first did not make the receiver active, and neither is
// counted.
TEST_F(ReceiverCore, KeepAliveWithoutPayloadIsReportedButLeavesTheReceiverIdle)
{
    EXPECT_EQ(0, FeedType(0, 1, 0));
    EXPECT_EQ(0, FeedType(0, 2, 0));
    EXPECT_EQ((Log_t{"ReceivedPacket 1 id=5", "ReceivedPacket 1 id=5"}), Log());
    EXPECT_EQ(0u, PacketsCounted());
}

// SSRC() also returns 0 when there is no source, so the receiver must not take the value 0 itself
// as a sign of having none.
TEST_F(ReceiverCore, SourceWithSsrcZeroIsStillANewSource)
{
    EXPECT_EQ(0, FeedType(0, 1, 160, 0));
    EXPECT_EQ((Log_t{"ReceivedPacket 0 id=5", "SSRCChanged 0x0 id=5", "InitializeDecoder 0 id=5 PCMU 8000 1 64000",
                     "Payload pt=0 ch=1 cng=0 len=160"}),
              Log());
}

// The second packet brings no further SSRCChanged or InitializeDecoder line: the source and the
// type were already recorded when the decoder failed.
TEST_F(ReceiverCore, DecoderThatCannotStartFailsOnePacketOnly)
{
    m_channel.SetDecoderResult(-1);
    EXPECT_EQ(-1, FeedType(0, 1, 160));
    EXPECT_EQ(0, FeedType(0, 2, 160));
    // The refused packet left the receiver idle, so the next one is reported again.
    EXPECT_EQ(
        (Log_t{"ReceivedPacket 0 id=5", "SSRCChanged 0x11223344 id=5", "InitializeDecoder 0 id=5 PCMU 8000 1 64000",
               "ReceivedPacket 0 id=5", "Payload pt=0 ch=1 cng=0 len=160"}),
        Log());
    EXPECT_EQ(1u, PacketsCounted());
}

TEST_F(ReceiverCore, InitForgetsTheSourceAndTheRegistryButKeepsTheCallbacks)
{
    ASSERT_EQ(0, FeedType(0, 1, 160));
    Log();
    ASSERT_EQ(0, m_receiver.Init());
    EXPECT_EQ(0u, m_receiver.SSRC());
    EXPECT_EQ(-1, FeedType(0, 2, 160)) << "the registry is empty";
    Log();
    ASSERT_EQ(0, m_receiver.RegisterReceivePayload("PCMU", 0, 8000, 1, 64000));
    // Its callback lines appear although no callback was registered again after Init, which shows
    // that they were kept.
    EXPECT_EQ(0, FeedType(0, 3, 160, kOtherSsrc)) << "idle again: no probation";
    EXPECT_EQ((Log_t{"ReceivedPacket 0 id=5", "SSRCChanged 0xbbbb0001 id=5",
                     "InitializeDecoder 0 id=5 PCMU 8000 1 64000", "Payload pt=0 ch=1 cng=0 len=160"}),
              Log());
}
}  // namespace

namespace
{
// A channel that asks the receiver about itself from inside its callbacks, as the engine's does.
class CQueryingChannel : public test_support::CRecordingRtpChannel
{
public:
    // Calls back into the receiver in the middle of a packet. If the receiver held a non-recursive
    // lock across the callback that these calls need too, the thread would hang here.
    int32_t OnInitializeDecoder(int32_t nId, int8_t nPayloadType, const char* pszName, uint32_t uFrequency,
                                uint8_t uChannels, uint32_t uRate) override
    {
        char acName[32] = {};
        int8_t nType = 0;
        m_pReceiver->RemotePayload(acName, &nType, nullptr, nullptr);
        m_pReceiver->ResetDataCounters();
        return CRecordingRtpChannel::OnInitializeDecoder(nId, nPayloadType, pszName, uFrequency, uChannels, uRate);
    }
    void OnIncomingSSRCChanged(int32_t nId, uint32_t uSsrc) override
    {
        m_pReceiver->ResetDataCounters();
        CRecordingRtpChannel::OnIncomingSSRCChanged(nId, uSsrc);
    }

    // Not owned. It is used without a null check, so it has to be set before the first packet is
    // fed.
    RTPReceiver* m_pReceiver = nullptr;
};

// A hang, a crash or a report from a race detector is the failure looked for here; hardly any
// value is checked, since the interleaving differs from run to run.
TEST(RTPReceiverThreads, PacketsTimersAndApiCallsShareTheReceiverWithoutARace)
{
    test_support::CRtpRtcpModuleDouble module;
    module.SetRtt(40);
    CQueryingChannel channel;
    test_support::CRecordingAudioFeedback events;
    // Declared after the module, the channel and the feedback, so it is destroyed before them; its
    // destructor still reports the contributing sources that leave.
    RTPReceiver receiver(3, true, module);
    channel.m_pReceiver = &receiver;
    receiver.RegisterIncomingDataCallback(&channel);
    receiver.RegisterIncomingRTPCallback(&channel);
    receiver.RegisterIncomingAudioCallback(&events);
    receiver.RegisterReceivePayload("PCMU", 0, 8000, 1, 64000);
    receiver.RegisterReceivePayload("telephone-event", 101, 8000, 1, 0);
    receiver.SetPacketTimeout(1);
    std::atomic<bool> bDone{false};

    std::thread packets([&]() {
        for (uint16_t u = 0; u < 3000; ++u)
        {
            SRtp st;
            // Every 700th packet jumps ahead by 5000 and the next one falls back: 699, 5700, 701.
            // This exercises the handling of sequence breaks.
            st.uSeq = static_cast<uint16_t>(u % 700 == 0 ? u + 5000 : u);
            st.uTimestamp = 160u * u;
            // Changes the source once, halfway, so that probation and the SSRC callback run while
            // the other threads are busy.
            st.uSsrc = u < 1500 ? kSsrc : kOtherSsrc;
            // Packets 7, 57, 107 and so on are events. Of the others, every third has type 8,
            // which the api thread keeps adding and removing.
            st.uPayloadType = u % 50 == 7 ? 101 : (u % 3 == 0 ? 8 : 0);
            // The first entry differs from packet to packet and 9 stays, so joins and leaves keep
            // occurring.
            st.vecCsrcs = {u % 4u, 9};
            if (st.uPayloadType == 101)
            {
                // Byte 1 carries the end bit for packets 7, 107, 207, while 57 and 157 leave their
                // event open.
                st.vecPayload = Bytes{5, static_cast<uint8_t>(u % 100 == 7 ? 0x80 : 0), 0, 160};
            }
            // The result is ignored: whether a type 8 packet is taken depends on the api thread's
            // timing.
            rtp_receive_test::Feed(receiver, RtpDatagram(st));
        }
        // Ends the loops of the other two threads, which have no limit of their own.
        bDone = true;
    });
    std::thread timers([&]() {
        while (!bDone)
        {
            receiver.PacketTimeout();
            receiver.ProcessDeadOrAlive(true, ModuleRTPUtility::GetTimeInMS());
            receiver.Statistics(nullptr, nullptr, nullptr, nullptr, nullptr, true);
        }
    });
    std::thread api([&]() {
        uint32_t au[kRtpCsrcSize];
        uint8_t auEnergy[kRtpCsrcSize];
        for (int i = 0; !bDone; ++i)
        {
            receiver.RegisterReceivePayload("PCMA", 8, 8000, 1, 64000);
            // Six rounds go through all four combinations of the first two flags.
            receiver.SetTelephoneEventStatus(i % 2 == 0, i % 3 == 0, true);
            receiver.CSRCs(au);
            receiver.Energy(auEnergy);
            receiver.DataCounters(nullptr, nullptr);
            receiver.TimeStamp();
            receiver.AudioFrequency();
            uint32_t uTimestamp = 0;
            receiver.EstimatedRemoteTimeStamp(uTimestamp);
            receiver.DeRegisterReceivePayload(8);
            receiver.SetSSRCFilter(false, 0);
        }
    });
    packets.join();
    timers.join();
    api.join();
    EXPECT_FALSE(channel.TakeLog().empty());
}
}  // namespace
