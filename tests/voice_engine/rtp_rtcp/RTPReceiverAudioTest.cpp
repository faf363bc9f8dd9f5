// The audio half of the receiver: RFC 4733 events to notifications and to the jitter buffer,
// comfort noise, the RED unwrap and the per-channel split of multi-channel payloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtpReceiverTestSupport.h"

using namespace rtp_receive_test;

namespace
{
constexpr uint8_t kEventType = 101;

// Tests in this fixture start with PCMU on type 0, telephone events on 101, and events notified at
// start and end but not forwarded. A test that needs another event mode calls
// SetTelephoneEventStatus again, which replaces all three settings.
class AudioReceiver : public CReceiverTest
{
protected:
    AudioReceiver()
    {
        EXPECT_EQ(0, m_receiver.RegisterReceivePayload("PCMU", 0, 8000, 1, 64000));
        EXPECT_EQ(0, m_receiver.RegisterReceivePayload("telephone-event", kEventType, 8000, 1, 0));
        // The tests below show the order of the flags: notify events, forward them to the channel,
        // and notify their end as well.
        EXPECT_EQ(0, m_receiver.SetTelephoneEventStatus(true, false, true));
    }

    // One packet of event blocks {code, end}.
    int32_t FeedEvents(const std::vector<std::pair<uint8_t, bool>>& rvecBlocks)
    {
        SRtp st;
        st.uPayloadType = kEventType;
        st.uSeq = m_uSeq++;
        st.vecPayload.clear();
        for (const auto& rBlock : rvecBlocks)
        {
            // An RFC 4733 block has four bytes: the event code, a byte with the end bit on top and
            // the volume below, and a 16-bit duration. 0x8A is therefore the end bit with volume
            // 10, 0x0A the same volume without it, and 0x01 0x40 a duration of 320 ticks.
            const Bytes vecBlock = {rBlock.first, static_cast<uint8_t>(rBlock.second ? 0x8A : 0x0A), 0x01, 0x40};
            st.vecPayload.insert(st.vecPayload.end(), vecBlock.begin(), vecBlock.end());
        }
        return Feed(st);
    }
    // Reads the recorded calls without clearing them, so a later call in the same test still lists
    // the earlier notifications.
    std::vector<std::string> Notifications()
    {
        std::vector<std::string> vec;
        for (const auto& rCall : m_audioFeedback.Calls())
        {
            vec.push_back(std::to_string(rCall.uEvent) + (rCall.bEnd ? " end" : " start"));
        }
        return vec;
    }
    // The payloads handed to the channel, one per channel share.
    std::vector<Bytes> FeedSplit(const char* pszName, uint8_t uChannels, const Bytes& rvecPayload, int32_t& rnResult)
    {
        // Type 96 is reused for every format, so the previous registration has to go first. The
        // result is not checked because the first call in a test has none to remove.
        m_receiver.DeRegisterReceivePayload(96);
        EXPECT_EQ(0, m_receiver.RegisterReceivePayload(pszName, 96, 8000, uChannels, 0));
        SRtp st;
        st.uPayloadType = 96;
        st.uSeq = m_uSeq++;
        st.vecPayload = rvecPayload;
        // The result goes out by reference so that a caller can examine both it and the shares
        // that were delivered, even when the packet fails.
        rnResult = Feed(st);
        std::vector<Bytes> vec;
        uint8_t uChannel = 1;
        for (const auto& rPayload : m_channel.TakePayloads())
        {
            // Channel numbers start at 1 and must rise by one per share, in the order of the
            // hand-over.
            EXPECT_EQ(uChannel++, rPayload.stHeader.type.Audio.channel);
            vec.push_back(rPayload.vecData);
        }
        return vec;
    }

    // Shared by FeedEvents and FeedSplit, so that each packet they build in a test has a new
    // sequence number. Tests that fill an SRtp themselves set their own.
    uint16_t m_uSeq = 1;
};

// The six packets carry six different sequence numbers, so the repeats are recognised by the state
// of the event and not as duplicate packets.
TEST_F(AudioReceiver, EventStartsAndEndsOnceAcrossRepeatedPackets)
{
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(0, FeedEvents({{5, false}}));
    }
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(0, FeedEvents({{5, true}}));
    }
    EXPECT_EQ((std::vector<std::string>{"5 start", "5 end"}), Notifications());
    EXPECT_TRUE(m_channel.TakePayloads().empty()) << "not forwarded to the decoder";
}

TEST_F(AudioReceiver, EndIsNotifiedOnlyWithEndOfToneDetection)
{
    ASSERT_EQ(0, m_receiver.SetTelephoneEventStatus(true, false, false));
    ASSERT_EQ(0, FeedEvents({{5, false}}));
    ASSERT_EQ(0, FeedEvents({{5, true}}));
    EXPECT_EQ((std::vector<std::string>{"5 start"}), Notifications());
    // End detection alone has no effect: with notification off, event 6 adds nothing and the list
    // still holds only the start of event 5.
    ASSERT_EQ(0, m_receiver.SetTelephoneEventStatus(false, false, true));
    ASSERT_EQ(0, FeedEvents({{6, false}}));
    EXPECT_EQ((std::vector<std::string>{"5 start"}), Notifications());
}

TEST_F(AudioReceiver, OnlyTheFirstTenBlocksOfAPacketCount)
{
    std::vector<std::pair<uint8_t, bool>> vecBlocks;
    for (uint8_t u = 0; u < 12; ++u)
    {
        vecBlocks.push_back({u, false});
    }
    ASSERT_EQ(0, FeedEvents(vecBlocks));
    const std::vector<std::string> vecNotes = Notifications();
    ASSERT_EQ(10u, vecNotes.size());
    // The codes run from 0 to 11, so a last note of 9 shows that the first ten blocks are taken
    // and blocks 10 and 11 ignored.
    EXPECT_EQ("9 start", vecNotes.back());
}

TEST_F(AudioReceiver, EventPayloadOfPartialBlocksFailsThePacket)
{
    SRtp st;
    st.uPayloadType = kEventType;
    // Six bytes are one whole block and half of another. The whole block is not notified either,
    // so the length is judged before any event is reported.
    st.vecPayload = Bytes(6, 0);
    EXPECT_EQ(-1, Feed(st));
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(AudioReceiver, ForwardingPassesDtmfButHoldsOtherTonesWhileTheyLast)
{
    ASSERT_EQ(0, m_receiver.SetTelephoneEventStatus(false, true, false));
    ASSERT_EQ(0, FeedEvents({{5, false}}));
    // TakePayloads empties the record, so each check counts only the packets fed since the one
    // before.
    EXPECT_EQ(1u, m_channel.TakePayloads().size()) << "DTMF 5 in progress";
    ASSERT_EQ(0, FeedEvents({{5, true}}));
    EXPECT_EQ(1u, m_channel.TakePayloads().size()) << "nothing in progress";
    // Event 20 lies outside the DTMF codes 0 to 15, so its packets are held back while it is in
    // progress.
    ASSERT_EQ(0, FeedEvents({{20, false}}));
    ASSERT_EQ(0, FeedEvents({{20, false}}));
    EXPECT_TRUE(m_channel.TakePayloads().empty()) << "event 20 in progress";
    // The first end packet already clears the event, and the held state is looked at after that,
    // so this packet passes as well as its repeat.
    ASSERT_EQ(0, FeedEvents({{20, true}}));
    ASSERT_EQ(0, FeedEvents({{20, true}}));
    const auto vecPayloads = m_channel.TakePayloads();
    ASSERT_EQ(2u, vecPayloads.size()) << "the end packets pass";
    EXPECT_EQ(kEventType, vecPayloads[0].stHeader.payloadType);
    EXPECT_EQ(4u, vecPayloads[0].vecData.size());
}

TEST_F(AudioReceiver, ComfortNoiseIsMarkedAndSetsItsRate)
{
    ASSERT_EQ(0, m_receiver.RegisterReceivePayload("G722", 9, 16000, 1, 64000));
    ASSERT_EQ(0, m_receiver.RegisterReceivePayload("CN", 13, 8000, 1, 0));
    // The lower-case name must be recognised as comfort noise too, and it keeps its own rate of
    // 16000 beside the 8000 of type 13.
    ASSERT_EQ(0, m_receiver.RegisterReceivePayload("cn", 98, 16000, 1, 0));
    uint32_t uFrequency = 0;
    EXPECT_TRUE(m_receiver.CNGPayloadType(98, uFrequency));
    EXPECT_EQ(16000u, uFrequency);
    SRtp st;
    st.uPayloadType = 9;
    ASSERT_EQ(0, Feed(st));
    EXPECT_EQ(16000u, m_receiver.AudioFrequency());
    st.uPayloadType = 13;
    st.uSeq = 1;
    st.vecPayload = Bytes{0x40};
    ASSERT_EQ(0, Feed(st));
    // The comfort noise packet replaces the 16000 set by G722 with the rate registered for type
    // 13.
    EXPECT_EQ(8000u, m_receiver.AudioFrequency());
    const auto vecPayloads = m_channel.TakePayloads();
    ASSERT_EQ(2u, vecPayloads.size());
    EXPECT_EQ(0, vecPayloads[0].stHeader.type.Audio.isCNG);
    EXPECT_EQ(1, vecPayloads[1].stHeader.type.Audio.isCNG);
}

TEST_F(AudioReceiver, RedWithOneBlockIsUnwrapped)
{
    ASSERT_EQ(0, m_receiver.RegisterReceivePayload("red", 127, 8000, 1, 0));
    SRtp st;
    st.uPayloadType = 127;
    st.vecPayload = Bytes(161, 0x55);
    // The first byte is the RED block header: the top bit says whether another block follows and
    // the low seven give the payload type. 0x00 is a last block of type 0, PCMU, which leaves 160
    // of the 161 bytes as audio.
    st.vecPayload[0] = 0x00;
    ASSERT_EQ(0, Feed(st));
    const auto vecLog = m_channel.TakeLog();
    ASSERT_EQ(4u, vecLog.size());
    // The decoder is set up for the PCMU inside, not for the RED type that carried it.
    EXPECT_EQ("InitializeDecoder 0 id=5 PCMU 8000 1 64000", vecLog[2]);
    // The unwrapped block goes before the channel split: its channel stays unset.
    EXPECT_EQ("Payload pt=0 ch=0 cng=0 len=160", vecLog[3]);
    // With redundancy the packet goes whole, under the RED type, for the jitter buffer to split.
    st.uSeq = 1;
    // The top bit now announces a further block. The header byte stays in the payload, hence a
    // length of 161, and the log shows no new decoder set-up.
    st.vecPayload[0] = 0x80;
    ASSERT_EQ(0, Feed(st));
    EXPECT_EQ((std::vector<std::string>{"Payload pt=127 ch=1 cng=0 len=161"}), m_channel.TakeLog());
}

TEST_F(AudioReceiver, StereoSamplesAreRegroupedPerChannel)
{
    int32_t nResult = -2;
    // L16 moves in units of two bytes: samples 01, 23, 45 and 67 go alternately to the first and
    // the second channel.
    std::vector<Bytes> vec = FeedSplit("L16", 2, Bytes{0, 1, 2, 3, 4, 5, 6, 7}, nResult);
    EXPECT_EQ(0, nResult);
    EXPECT_EQ((std::vector<Bytes>{{0, 1, 4, 5}, {2, 3, 6, 7}}), vec);

    // DVI4 has four bits per sample, high half first: A and C form the first channel's byte, B and
    // D the second's.
    vec = FeedSplit("DVI4", 2, Bytes{0xAB, 0xCD}, nResult);
    EXPECT_EQ(0, nResult);
    EXPECT_EQ((std::vector<Bytes>{{0xAC}, {0xBD}}), vec);

    vec = FeedSplit("PCMA", 3, Bytes{1, 2, 3, 4, 5, 6}, nResult);
    EXPECT_EQ(0, nResult);
    EXPECT_EQ((std::vector<Bytes>{{1, 4}, {2, 5}, {3, 6}}), vec);

    // Frame-based: consecutive shares.
    vec = FeedSplit("X-FRAMES", 2, Bytes{1, 2, 3, 4, 5}, nResult);
    // Five bytes over two channels give 5 / 2 = 2 bytes each; the fifth byte is dropped and the
    // packet still succeeds.
    EXPECT_EQ(0, nResult);
    EXPECT_EQ((std::vector<Bytes>{{1, 2}, {3, 4}}), vec);
}

TEST_F(AudioReceiver, ThreeBitSamplesAreRegroupedAsBitStreams)
{
    // 16 samples of 3 bits, interleaved over 2 channels, packed most significant bit first.
    std::vector<uint8_t> vecSamples;
    for (uint8_t u = 0; u < 16; ++u)
    {
        // Gives 3, 0, 5, 2, 7, 4, 1, 6 and then repeats. The first channel gets only odd values
        // and the second only even ones, so a sample in the wrong channel shows.
        vecSamples.push_back(static_cast<uint8_t>((u * 5 + 3) & 7));
    }
    auto pack = [](const std::vector<uint8_t>& rvec) {
        Bytes vecOut((rvec.size() * 3 + 7) / 8, 0);
        for (size_t i = 0; i < rvec.size(); ++i)
        {
            for (int b = 0; b < 3; ++b)
            {
                if (rvec[i] >> (2 - b) & 1)
                {
                    // Samples may straddle bytes: sample 2 covers bits 6 to 8, so its last bit
                    // becomes the top bit of byte 1.
                    const size_t uBit = i * 3 + b;
                    vecOut[uBit / 8] |= static_cast<uint8_t>(0x80 >> (uBit % 8));
                }
            }
        }
        return vecOut;
    };
    std::vector<uint8_t> vecLeft;
    std::vector<uint8_t> vecRight;
    for (size_t i = 0; i < vecSamples.size(); ++i)
    {
        (i % 2 == 0 ? vecLeft : vecRight).push_back(vecSamples[i]);
    }
    int32_t nResult = -2;
    const std::vector<Bytes> vec = FeedSplit("G726-24", 2, pack(vecSamples), nResult);
    EXPECT_EQ(0, nResult);
    // Each channel has 8 samples of 3 bits, exactly 3 bytes, so no share needs filling bits.
    EXPECT_EQ((std::vector<Bytes>{pack(vecLeft), pack(vecRight)}), vec);
}

TEST_F(AudioReceiver, PayloadsTheSplitCannotHoldFailBeforeAnyCopy)
{
    struct SCase
    {
        const char* pszName;
        uint8_t uChannels;
        size_t uLength;
    };
    // Above the work area, or shares that would spill into the next channel's block.
    const SCase astCases[] = {
        {"L16", 2, 1502}, {"L16", 2, 10}, {"PCMU", 2, 3}, {"DVI4", 2, 3}, {"G726-40", 2, 1501}, {"L16", 3, 1506},
    };
    // Ten bytes of stereo L16 would be two and a half samples per channel, and three bytes of
    // stereo DVI4 a byte and a half. The last case divides evenly, 1506 / 6 = 251 samples per
    // channel, so only its size can fail it.
    for (const SCase& rCase : astCases)
    {
        int32_t nResult = 0;
        const std::vector<Bytes> vec = FeedSplit(rCase.pszName, rCase.uChannels, Bytes(rCase.uLength, 0x33), nResult);
        EXPECT_EQ(-1, nResult) << rCase.pszName << " " << rCase.uLength;
        EXPECT_TRUE(vec.empty()) << rCase.pszName << " " << rCase.uLength;
    }
    // The largest stereo L16 payload that fits.
    int32_t nResult = -2;
    // 1500 bytes are 375 samples of two bytes for each channel, so both shares are 750 bytes long.
    const std::vector<Bytes> vec = FeedSplit("L16", 2, Bytes(1500, 0x44), nResult);
    EXPECT_EQ(0, nResult);
    ASSERT_EQ(2u, vec.size());
    EXPECT_EQ(Bytes(750, 0x44), vec[1]);
}

// The channel refuses the first share. That share is still recorded, the second is never offered,
// and the refusal becomes the result of the whole packet.
TEST_F(AudioReceiver, ChannelResultStopsTheHandOver)
{
    m_channel.SetPayloadResult(-1);
    int32_t nResult = 0;
    const std::vector<Bytes> vec = FeedSplit("L16", 2, Bytes(8, 1), nResult);
    EXPECT_EQ(-1, nResult);
    EXPECT_EQ(1u, vec.size());
}
}  // namespace
