// The audio sender on the simulated clock, its packets read back from memory and, as a receiver
// would see them, by tshark from the pcap writer: markers, RFC 4733 events, RFC 2198 redundancy,
// the audio-level extension, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtpSenderTestSupport.h"

using namespace rtp_test;
using test_support::CRecordingAudioFeedback;

namespace
{
// Gives 1 or 0 per packet, so a whole sequence can be compared with an expected list in one check.
std::vector<int> Markers(const std::vector<Bytes>& rvec)
{
    std::vector<int> vecOut;
    for (const Bytes& r : rvec)
    {
        vecOut.push_back(Marker(r) ? 1 : 0);
    }
    return vecOut;
}

class AudioSender : public CSenderTest
{};

TEST_F(AudioSender, MarkersOpenTalkSpurtsAndSpeechTypeChangesOnTheWire)
{
    ASSERT_EQ(0, m_sender.RegisterPayload("G729", kG729, 8000, 1, 8000));
    ASSERT_EQ(0, m_sender.RegisterPayload("CN", kCn, 8000, 1, 0));
    struct SStep
    {
        DAVUFrameType frameType;
        int8_t payloadType;
        int nMarker;
    };
    // The marker is set on the first speech frame, on speech of another type than before, and on
    // speech after silence. Silence frames carry 0, whether they keep the speech type, as with
    // G729 here, or use the comfort noise type.
    const std::vector<SStep> vecSteps = {
        {kAudioFrameSpeech, kPcmu, 1},                                 // the first frame
        {kAudioFrameSpeech, kPcmu, 0}, {kAudioFrameSpeech, kG729, 1},  // a new speech type
        {kAudioFrameSpeech, kG729, 0}, {kAudioFrameSpeech, kG729, 0}, {kAudioFrameCN, kG729, 0},
        {kAudioFrameCN, kG729, 0},     {kAudioFrameSpeech, kG729, 1},  // the talk spurt after silence
        {kAudioFrameSpeech, kPcmu, 1}, {kAudioFrameSpeech, kPcmu, 0}, {kAudioFrameCN, kCn, 0},
        {kAudioFrameSpeech, kPcmu, 1},  // speech after comfort noise of its own type
    };
    std::vector<int> vecExpected;
    uint32_t uTimestamp = 0;
    for (const SStep& rStep : vecSteps)
    {
        // 160 bytes of PCMU and 20 bytes of G729 are both 20 ms of sound, which matches the
        // timestamp step of 160 units at 8 kHz.
        const size_t uSize = rStep.payloadType == kPcmu ? 160 : rStep.payloadType == kG729 ? 20 : 1;
        ASSERT_EQ(0, Send(rStep.frameType, rStep.payloadType, uTimestamp, uSize));
        vecExpected.push_back(rStep.nMarker);
        uTimestamp += 160;
    }
    const std::vector<Bytes> vecSent = Sent();
    EXPECT_EQ(vecExpected, Markers(vecSent));

    // The same packets once more, now as tshark reads them from the capture, so a mistake shared
    // by the sender and the test's own header readers would show.
    const auto vecRows = Wire("", {"rtp.marker", "rtp.p_type", "rtp.seq"});
    ASSERT_EQ(vecSteps.size(), vecRows.size());
    for (size_t u = 0; u < vecSteps.size(); ++u)
    {
        EXPECT_EQ(std::to_string(vecExpected[u]), vecRows[u][0]) << "packet " << u;
        EXPECT_EQ(std::to_string(vecSteps[u].payloadType), vecRows[u][1]) << "packet " << u;
        // The cast makes the expected number wrap at 16 bits as the sender's does: a start of
        // 65530 gives 0 for the seventh packet.
        EXPECT_EQ(std::to_string(static_cast<uint16_t>(Seq(vecSent[0]) + u)), vecRows[u][2]) << "packet " << u;
    }
}

TEST_F(AudioSender, AFirstSilenceFrameDefersTheMarkerToTheSpeech)
{
    // The marker stands for the start of speech, not of the stream, so this first packet leaves it
    // for the next frame.
    ASSERT_EQ(0, Send(kAudioFrameCN, kPcmu, 0));
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 160));
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 320));
    EXPECT_EQ((std::vector<int>{0, 1, 0}), Markers(Sent()));
}

TEST_F(AudioSender, HeadersWithCsrcsTfrcAndLevelsAsTsharkReadsThem)
{
    const uint32_t auCsrc[2] = {0x11111111u, 0x22222222u};
    ASSERT_EQ(0, m_sender.SetCSRCs(auCsrc, 2));
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 0));
    ASSERT_EQ(0, m_sender.SetTFRCStatus(true));
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 160));
    // Switched off again so that the third packet's extension holds the levels only.
    ASSERT_EQ(0, m_sender.SetTFRCStatus(false));
    const uint8_t auLevels[2] = {0x2A, 0x7F};
    ASSERT_EQ(0, m_sender.SetAudioEnergy(auLevels, 2));
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 320));

    const std::vector<Bytes> vecSent = Sent();
    ASSERT_EQ(3u, vecSent.size());
    // Version 2 gives 0x80 and the low four bits count the contributing sources: 2.
    EXPECT_EQ(0x82, vecSent[0][0]);
    // The fixed header of 12 bytes plus 4 for each of the two sources.
    EXPECT_EQ(20u + 160u, vecSent[0].size());
    // The extension bit 0x10 is now added to 0x82.
    EXPECT_EQ(0x92, vecSent[1][0]);
    // The 20 bytes of before, 4 bytes of extension header and two words of extension data.
    EXPECT_EQ(32u + 160u, vecSent[1].size());
    EXPECT_EQ(0x92, vecSent[2][0]);
    EXPECT_EQ(12u + 8u + 8u + 160u, vecSent[2].size());
    // Profile 0xF0F0 and a length of 1 word, then one byte per source. Two zero bytes fill the
    // word, as RTP counts extension data in whole words.
    EXPECT_EQ((Bytes{0xF0, 0xF0, 0x00, 0x01, 0x2A, 0x7F, 0x00, 0x00}),
              Bytes(vecSent[2].begin() + 20, vecSent[2].begin() + 28));
    // The audio begins right behind the extension, at 12 + 8 + 8 = 28, and must arrive unchanged.
    EXPECT_EQ(Frame(160, 64), Bytes(vecSent[2].begin() + 28, vecSent[2].end()));

    const auto vecRows = Wire("", {"rtp.cc", "rtp.ext", "rtp.ext.profile", "rtp.ext.len", "rtp.csrc.item"});
    ASSERT_EQ(3u, vecRows.size());
    // Without an extension tshark leaves the profile and length columns empty.
    EXPECT_EQ((std::vector<std::string>{"2", "0", "", "", "0x11111111,0x22222222"}), vecRows[0]);
    EXPECT_EQ((std::vector<std::string>{"2", "1", "0xbede", "2", "0x11111111,0x22222222"}), vecRows[1]);
    EXPECT_EQ((std::vector<std::string>{"2", "1", "0xf0f0", "1", "0x11111111,0x22222222"}), vecRows[2]);
}

class TelephoneEvents : public CSenderTest
{
protected:
    // With 160 units per packet an event packet is due every 20 ms. The recording callback shows
    // when an event is handed on for local playing.
    TelephoneEvents()
    {
        EXPECT_EQ(0, m_sender.RegisterPayload("telephone-event", kEvent, 8000, 1, 0));
        m_sender.SetAudioPacketSize(160);
        m_sender.RegisterAudioCallback(&m_feedback);
    }

    // The event packets among those sent.
    std::vector<Bytes> Events() const
    {
        std::vector<Bytes> vec;
        for (const Bytes& r : Sent())
        {
            if (PayloadType(r) == kEvent)
            {
                vec.push_back(r);
            }
        }
        return vec;
    }

    CRecordingAudioFeedback m_feedback;
};

// At 8 kHz, 100 ms are 800 units. The frame at 160 starts the event, the next four send durations
// 160 to 640, and the one at 800 sends the end three times, so losing one copy does not lose the
// end.
TEST_F(TelephoneEvents, AnEventReplacesTheAudioAsRfc4733Packets)
{
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 0));
    ASSERT_EQ(0, m_sender.SendTelephoneEvent(5, 100, 10));
    // Capture timestamp of the frame that starts the event; durations are counted from here.
    const uint32_t uC0 = 160;
    for (uint32_t u = 0; u <= 5; ++u)
    {
        ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, uC0 + 160 * u)) << u;
        if (u == 0)
        {
            EXPECT_EQ(1u, Sent().size()) << "nothing in the call that starts the event";
        }
    }
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, uC0 + 960));

    const std::vector<Bytes> vecSent = Sent();
    // One audio packet before the event, four updates, three copies of the end and one audio
    // packet after it.
    ASSERT_EQ(1u + 4u + 3u + 1u, vecSent.size());
    // All packets of an event carry the timestamp of its start; only the duration grows.
    const uint32_t uEventTimestamp = m_sender.StartTimestamp() + uC0;
    const std::vector<uint16_t> vecDurations = {160, 320, 480, 640, 800, 800, 800};
    for (size_t u = 0; u < vecDurations.size(); ++u)
    {
        const Bytes& r = vecSent[1 + u];
        ASSERT_EQ(16u, r.size());
        EXPECT_EQ(0x80, r[0]);
        EXPECT_EQ(kEvent, PayloadType(r));
        EXPECT_EQ(u == 0, Marker(r)) << u;
        // The three end packets are alike in content but still take a sequence number each.
        EXPECT_EQ(static_cast<uint16_t>(Seq(vecSent[0]) + 1 + u), Seq(r)) << u;
        EXPECT_EQ(uEventTimestamp, Ts(r)) << u;
        EXPECT_EQ(5, r[12]);
        // The low six bits hold the volume, 10, and the top bit marks the end: 0x0A becomes 0x8A.
        EXPECT_EQ(u < 4 ? 0x0A : 0x8A, r[13]) << u;
        // The duration sits behind the 12-byte header, the event code and the byte with end bit
        // and volume.
        EXPECT_EQ(vecDurations[u], ModuleRTPUtility::BufferToUWord16(r.data() + 14)) << u;
    }
    EXPECT_EQ(kPcmu, PayloadType(vecSent.back())) << "audio resumes with the next frame";

    const auto vecCalls = m_feedback.Calls();
    // One call for the whole event, not one per packet.
    ASSERT_EQ(1u, vecCalls.size());
    EXPECT_TRUE(vecCalls[0].bPlay);
    EXPECT_EQ(kSenderModuleId, vecCalls[0].nId);
    EXPECT_EQ(5, vecCalls[0].uEvent);
    EXPECT_EQ(100, vecCalls[0].uLengthMs);
    EXPECT_EQ(10, vecCalls[0].uVolume);

    // Type 101 is dynamic, so tshark has to be told to decode it as telephone events.
    const auto vecRows = Wire("-d rtp.pt==101,rtpevent", {"rtp.marker", "rtpevent.event_id", "rtpevent.end_of_event",
                                                          "rtpevent.volume", "rtpevent.duration", "rtp.timestamp"});
    ASSERT_EQ(vecSent.size(), vecRows.size());
    for (size_t u = 0; u < vecDurations.size(); ++u)
    {
        const std::vector<std::string> vecExpected = {u == 0 ? "1" : "0",
                                                      "5",
                                                      u < 4 ? "0" : "1",
                                                      "10",
                                                      std::to_string(vecDurations[u]),
                                                      std::to_string(uEventTimestamp)};
        // Row 0 is the audio packet sent before the event.
        EXPECT_EQ(vecExpected, vecRows[1 + u]) << "event packet " << u;
    }
}

TEST_F(TelephoneEvents, TheNextEventWaitsMoreThan100MsAfterTheLastEnded)
{
    ASSERT_EQ(0, m_sender.SendTelephoneEvent(5, 40, 10));
    ASSERT_EQ(0, m_sender.SendTelephoneEvent(6, 40, 10));
    uint32_t uTimestamp = 0;
    // The timestamp is raised before it is used, so the first frame goes out at 160. The simulated
    // clock moves only where the test moves it, apart from the media time.
    auto next = [&] { return Send(kAudioFrameSpeech, kPcmu, uTimestamp += 160); };
    // 40 ms at 8 kHz: 320 units; started by the first frame, ended by the third.
    ASSERT_EQ(0, next());
    ASSERT_EQ(0, next());
    ASSERT_EQ(0, next());
    // One update at 160 units, then three copies of the end at 320.
    ASSERT_EQ(4u, Events().size());
    EXPECT_EQ(5, Events()[0][12]);
    int8_t nKey = 0;
    // The event has ended on the wire, but its key stays active through the pause that follows, so
    // a caller cannot take the line for free yet.
    EXPECT_TRUE(m_sender.SendTelephoneEventActive(nKey));
    EXPECT_EQ(5, nKey);
    m_clock.AdvanceMs(99);
    EXPECT_TRUE(m_sender.SendTelephoneEventActive(nKey)) << "for less than 100 ms after the end";
    // Exactly 100 ms after the end: no longer active, and still audio.
    m_clock.AdvanceMs(1);
    EXPECT_FALSE(m_sender.SendTelephoneEventActive(nKey));
    EXPECT_EQ(-1, nKey);
    ASSERT_EQ(0, next());
    EXPECT_EQ(kPcmu, PayloadType(Sent().back()));
    // 101 ms after the end the pause is over, and the next frame may start the event that waited
    // in the queue.
    m_clock.AdvanceMs(1);
    const size_t uBefore = Sent().size();
    ASSERT_EQ(0, next());
    EXPECT_EQ(uBefore, Sent().size()) << "the second event starts and sends nothing yet";
    EXPECT_TRUE(m_sender.SendTelephoneEventActive(nKey));
    EXPECT_EQ(6, nKey);
    ASSERT_EQ(0, next());
    EXPECT_EQ(6, Sent().back()[12]);
    // One playing callback per event, so the queued one was announced as well, when it started.
    EXPECT_EQ(2u, m_feedback.Calls().size());
}

TEST_F(TelephoneEvents, SilenceFramesKeepTheEventGoingOncePerPacketInterval)
{
    ASSERT_EQ(0, m_sender.SendTelephoneEvent(1, 60, 0));
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 1000));
    std::vector<uint16_t> vecDurations;
    for (uint32_t u = 1; u <= 8; ++u)
    {
        // Empty frames come every 80 units, half a packet interval, so only every second one
        // sends: at 80 nothing, at 160 a packet, at 240 nothing. After the end at 480 the last two
        // frames send nothing.
        ASSERT_EQ(0, Send(kFrameEmpty, kPcmu, 1000 + 80 * u, 0));
    }
    for (const Bytes& r : Events())
    {
        vecDurations.push_back(ModuleRTPUtility::BufferToUWord16(r.data() + 14));
    }
    // 60 ms = 480 units: packets at 160 and 320, the end at 480 (three copies).
    EXPECT_EQ((std::vector<uint16_t>{160, 320, 480, 480, 480}), vecDurations);
    EXPECT_EQ(0, Send(kFrameEmpty, kPcmu, 2000, 0)) << "an empty frame without event sends nothing";
    EXPECT_EQ(-1, Send(kAudioFrameSpeech, kPcmu, 2160, 0)) << "a speech frame needs data";
}

// G.722 samples at 16 kHz, but its RTP clock runs at 8 kHz by RFC 3551. So 100 ms must count as
// 800 units, where the sampling rate would give 1600.
TEST_F(TelephoneEvents, G722EventsCountHalfTheSamplingRate)
{
    ASSERT_EQ(0, m_sender.RegisterPayload("G722", kG722, 16000, 1, 64000));
    ASSERT_EQ(0, m_sender.SendTelephoneEvent(9, 100, 3));
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kG722, 0));
    for (uint32_t u = 1; u <= 5; ++u)
    {
        ASSERT_EQ(0, Send(kAudioFrameSpeech, kG722, 160 * u));
    }
    const std::vector<Bytes> vecEvents = Events();
    ASSERT_EQ(7u, vecEvents.size());
    // The end bit 0x80 together with volume 3.
    EXPECT_EQ(0x83, vecEvents.back()[13]);
    EXPECT_EQ(800, ModuleRTPUtility::BufferToUWord16(vecEvents.back().data() + 14));
}

TEST_F(TelephoneEvents, ALongEventContinuesInASegmentThatStartsWhenTheDurationWouldOverflow)
{
    // 10000 ms are 80000 units, more than the 65535 that the 16-bit duration field can hold.
    ASSERT_EQ(0, m_sender.SendTelephoneEvent(7, 10000, 10));
    const uint32_t uC0 = 160;
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, uC0));
    size_t uBefore = 0;
    // 65440 is the last multiple of 160 that fits into the field; the step to 65600 passes the
    // limit and ends the loop.
    for (uint32_t uElapsed = 160; uElapsed <= 65600; uElapsed += 160)
    {
        // Taken anew before each call, so after the loop it holds the packet count from before the
        // last one.
        uBefore = m_memory.RtpCount();
        ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, uC0 + uElapsed));
    }
    const std::vector<Bytes> vecSent = Sent();
    ASSERT_EQ(uBefore + 2, vecSent.size()) << "the call at 65600 sends two packets";
    const uint32_t uStart = m_sender.StartTimestamp();
    const Bytes& rFirst = vecSent[uBefore];
    const Bytes& rSecond = vecSent[uBefore + 1];
    // The old segment is closed at the largest duration the field can express, still under its own
    // timestamp.
    EXPECT_EQ(65535, ModuleRTPUtility::BufferToUWord16(rFirst.data() + 14));
    EXPECT_EQ(uStart + uC0, Ts(rFirst));
    // What was left over the limit: 65600 - 65535 = 65.
    EXPECT_EQ(65, ModuleRTPUtility::BufferToUWord16(rSecond.data() + 14));
    EXPECT_EQ(uStart + uC0 + 65600, Ts(rSecond));
    // No end bit: the event goes on and has only changed its segment.
    EXPECT_EQ(0x0A, rSecond[13]);
    // Later packets count from the new segment.
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, uC0 + 65760));
    // 65760 - 65600 = 160, counted from the timestamp of the new segment.
    EXPECT_EQ(160, ModuleRTPUtility::BufferToUWord16(Sent().back().data() + 14));
    EXPECT_EQ(uStart + uC0 + 65600, Ts(Sent().back()));
}

TEST_F(TelephoneEvents, QueueAndPayloadTypeRefusals)
{
    for (int n = 0; n < 20; ++n)
    {
        // The remainder keeps the codes within 0 to 15. No frame is sent meanwhile, so nothing
        // leaves the queue and it fills up at 20.
        ASSERT_EQ(0, m_sender.SendTelephoneEvent(static_cast<uint8_t>(n % 16), 100, 10)) << n;
    }
    EXPECT_EQ(-1, m_sender.SendTelephoneEvent(1, 100, 10)) << "the 21st";
    // The event type has no registry entry: frames cannot be sent with it.
    EXPECT_EQ(-1, Send(kAudioFrameSpeech, kEvent, 0));
    // Init forgets the event payload type and the queue.
    ASSERT_EQ(0, m_sender.Init(0));
    // Refused for lack of an event payload type, not because the queue is full: the 20 waiting
    // events are gone.
    EXPECT_EQ(-1, m_sender.SendTelephoneEvent(1, 100, 10));
    int8_t nKey = 0;
    EXPECT_FALSE(m_sender.SendTelephoneEventActive(nKey));
}

// Fragment 0 is the primary (current) frame, fragment 1 the redundant (previous) one.
class Redundancy : public CSenderTest
{
protected:
    Redundancy() { EXPECT_EQ(0, m_sender.SetRED(kRed)); }

    // Passes the fragment table on exactly as given, so tests can hand in offsets and lengths that
    // do not fit the frame.
    int32_t SendFragments(uint32_t uTimestamp, const std::vector<uint32_t>& rvecOffsets,
                          const std::vector<uint32_t>& rvecLengths, size_t uSize)
    {
        // Kept in a member so that a test can compare the packet with the frame after the call.
        m_vecFrame = Frame(uSize, static_cast<uint8_t>(uTimestamp / 160));
        // Points into the caller's vectors without copying, so it is good for this call only.
        const DAVURTPFragmentationHeader stFragmentation = {static_cast<uint16_t>(rvecOffsets.size()),
                                                            rvecOffsets.data(), rvecLengths.data()};
        return m_sender.SendOutgoingData(kAudioFrameSpeech, kPcmu, uTimestamp, m_vecFrame.data(),
                                         static_cast<uint32_t>(uSize), &stFragmentation, nullptr);
    }

    Bytes m_vecFrame;
};

TEST_F(Redundancy, TwoFragmentsBecomeAnRfc2198PayloadTsharkDecodes)
{
    // The first frame has the marker: no redundancy, only the primary fragment.
    ASSERT_EQ(0, SendFragments(0, {0, 30}, {30, 30}, 60));
    EXPECT_EQ(12u + 30u, Sent()[0].size());
    ASSERT_EQ(0, SendFragments(160, {0, 30}, {30, 30}, 60));
    const Bytes vecPacket = Sent()[1];
    EXPECT_EQ(kRed, PayloadType(vecPacket));
    EXPECT_FALSE(Marker(vecPacket));
    // The header of the redundant block: 0x80 is type 0 with the bit for another block to follow,
    // then 14 bits of timestamp offset and 10 bits of length. 160 << 10 is 0x28000, which gives
    // the bytes 0x02 and 0x80, then 30 for the length. The closing 0x00 is the one-byte header of
    // the primary block, type 0 with nothing after it.
    Bytes vecExpected = {0x80, static_cast<uint8_t>((160 << 10) >> 16), static_cast<uint8_t>((160 << 10) >> 8), 30,
                         0x00};
    // On the wire the redundant block comes first and the primary last, the reverse of their order
    // in the fragment table.
    vecExpected.insert(vecExpected.end(), m_vecFrame.begin() + 30, m_vecFrame.end());
    vecExpected.insert(vecExpected.end(), m_vecFrame.begin(), m_vecFrame.begin() + 30);
    ASSERT_EQ(65u, vecExpected.size());
    EXPECT_EQ(vecExpected, Bytes(vecPacket.begin() + 12, vecPacket.end()));
    EXPECT_EQ(2u, m_sender.Packets());
    // The first packet carried 30 bytes and the second 60; the 5 header bytes are left out.
    EXPECT_EQ(30u + 60u, m_sender.Bytes()) << "the block headers are not payload";

    const auto vecRows =
        Wire("-d rtp.pt==127,rtp_rfc2198", {"rtp.p_type", "rtp.follow", "rtp.timestamp-offset", "rtp.block-length"});
    ASSERT_EQ(2u, vecRows.size());
    // 127 is the type of the packet itself and the two zeros are the types of its blocks. Only the
    // first block announces another one.
    EXPECT_EQ((std::vector<std::string>{"127,0,0", "1,0", "160", "30"}), vecRows[1]);
}

TEST_F(Redundancy, BlockLengthsAndFragmentCountsOutsideTheFormatAreRefused)
{
    // Uses up the marker of the first frame, so the calls after it take the path with redundancy.
    ASSERT_EQ(0, SendFragments(0, {0}, {30}, 30));
    // 1023 is the largest length that fits into the 10 bits of the block header; 1024 would need
    // an eleventh.
    EXPECT_EQ(0, SendFragments(160, {0, 30}, {30, 1023}, 1053));
    EXPECT_EQ(-1, SendFragments(320, {0, 30}, {30, 1024}, 1054));
    EXPECT_EQ(-1, SendFragments(480, {0, 30, 60}, {30, 30, 30}, 90));
    EXPECT_EQ(2u, Sent().size());
}

TEST_F(Redundancy, FragmentsOutsideThePayloadAreRefusedBeforeAnyCopy)
{
    ASSERT_EQ(0, SendFragments(0, {0}, {30}, 30));
    // 50 + 30 = 80, past the 60 bytes of the frame.
    EXPECT_EQ(-1, SendFragments(160, {0, 50}, {30, 30}, 60)) << "redundant block past the end";
    EXPECT_EQ(-1, SendFragments(320, {40, 0}, {30, 30}, 60)) << "primary block past the end";
    // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which a plain check of the sum against 60 would
    // accept. The offset and the length have to be tested so that the sum cannot wrap.
    EXPECT_EQ(-1, SendFragments(480, {0, 0xFFFFFFF0u}, {30, 0x20}, 60)) << "offset + length wrapping";
    m_sender.SetRED(-1);
    // A length of 0 does not excuse an offset behind the end of the frame.
    EXPECT_EQ(-1, SendFragments(640, {61}, {0}, 60)) << "without redundancy too";
    EXPECT_EQ(1u, Sent().size());
}

TEST_F(Redundancy, AnOffsetBeyond14BitsSendsThePrimaryBlockAlone)
{
    ASSERT_EQ(0, SendFragments(0, {0}, {30}, 30));
    ASSERT_EQ(0, SendFragments(160, {0, 30}, {30, 30}, 60));
    // 20000 units lie between this frame and the last one, and 14 bits reach only 16383. The old
    // block cannot be described any more and is dropped, while the new audio still goes out.
    ASSERT_EQ(0, SendFragments(160 + 20000, {0, 30}, {30, 30}, 60));
    const Bytes vecPacket = Sent().back();
    EXPECT_EQ(kRed, PayloadType(vecPacket));
    // The packet keeps the redundancy type, so the single block still needs its one-byte header.
    ASSERT_EQ(12u + 1u + 30u, vecPacket.size());
    EXPECT_EQ(kPcmu, vecPacket[12]);
    EXPECT_EQ(Bytes(m_vecFrame.begin(), m_vecFrame.begin() + 30), Bytes(vecPacket.begin() + 13, vecPacket.end()));
}

TEST_F(Redundancy, PayloadTypeSettingRefusesBelowMinusOne)
{
    int8_t nType = 0;
    EXPECT_EQ(0, m_sender.RED(nType));
    EXPECT_EQ(kRed, nType);
    EXPECT_EQ(-1, m_sender.SetRED(-2));
    // -1 is a valid setting and means off, after which the getter fails.
    EXPECT_EQ(0, m_sender.SetRED(-1));
    EXPECT_EQ(-1, m_sender.RED(nType));
}

TEST_F(AudioSender, RegistryNamesWithSpecialRoles)
{
    EXPECT_EQ(-1, m_sender.RegisterPayload("CN", 13, 48000, 1, 0));
    EXPECT_EQ(0, m_sender.RegisterPayload("CN", 13, 8000, 1, 0));
    // A second comfort noise type may exist beside 13, for another sampling rate.
    EXPECT_EQ(0, m_sender.RegisterPayload("CN", 98, 16000, 1, 0));
    EXPECT_EQ(0, m_sender.RegisterPayload("telephone-event", kEvent, 8000, 1, 0));
    EXPECT_EQ(-1, Send(kAudioFrameSpeech, kEvent, 0)) << "no entry for the event type";
    EXPECT_EQ(-1, m_sender.RegisterPayload(std::string(32, 'x').c_str(), 100, 8000, 1, 0));
    // 31 characters are the longest name that is accepted.
    EXPECT_EQ(0, m_sender.RegisterPayload(std::string(31, 'x').c_str(), 100, 8000, 1, 0));
    ASSERT_EQ(0, Send(kAudioFrameSpeech, 100, 0));
}

TEST_F(AudioSender, FramesLargerThanThePacketAreRefused)
{
    EXPECT_EQ(-1, Send(kAudioFrameSpeech, kPcmu, 0, 1461));
    // 1460 bytes of audio and the 12-byte header fill a packet of 1472 bytes exactly.
    EXPECT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 160, 1460));
    // A size above 16 bits is not cut to its low bits (65636 would read as 100).
    EXPECT_EQ(-1, Send(kAudioFrameSpeech, kPcmu, 320, 65636));
    ASSERT_EQ(1u, Sent().size());
    EXPECT_EQ(1472u, Sent()[0].size());
}

TEST_F(AudioSender, LevelsNeedAsManyContributingSourcesAndAtMost15)
{
    const uint8_t auLevels[16] = {};
    // Each level belongs to one contributing source, so the list of sources has to be set first.
    EXPECT_EQ(-1, m_sender.SetAudioEnergy(auLevels, 1)) << "no CSRCs";
    const uint32_t auCsrc[15] = {};
    ASSERT_EQ(0, m_sender.SetCSRCs(auCsrc, 15));
    EXPECT_EQ(0, m_sender.SetAudioEnergy(auLevels, 15));
    uint8_t auOut[kRtpCsrcSize] = {};
    uint8_t uCount = 0;
    EXPECT_EQ(0, m_sender.AudioEnergy(auOut, uCount));
    EXPECT_EQ(15, uCount);
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kPcmu, 0));
    // 15 levels fill 4 words.
    EXPECT_EQ(12u + 60u + 4u + 16u + 160u, Sent()[0].size());
}
}  // namespace
