// Packet intake on payloads of the real encoders: what ends up stored, RED and events, streams,
// refusals, the RTP parse and the time-stamp scaling.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "voice_engine/platform/DAVUTrace.h"
#include "RealPayloads.h"
#include "ZovorTestSupport.h"

using namespace zovor_test;

namespace
{
// Copies uLength bytes starting at uFrom. The caller must keep uFrom + uLength within the vector,
// as the range is taken without a check.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& rvec, size_t uFrom, size_t uLength)
{
    return std::vector<uint8_t>(rvec.begin() + long(uFrom), rvec.begin() + long(uFrom + uLength));
}

// Concatenates in the order given. The G.729 case uses it to build a payload whose frame borders
// are known, so the split can be compared frame by frame.
std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& rvecParts)
{
    std::vector<uint8_t> vec;
    for (const std::vector<uint8_t>& rPart : rvecParts)
    {
        vec.insert(vec.end(), rPart.begin(), rPart.end());
    }
    return vec;
}

// A named check that receives its own CMcu with the standard codecs registered. Some checks
// capture the G.729 frames by reference, so the table must not outlive them; in the test both are
// locals, with the frames declared first.
struct SIntakeCase
{
    const char* pszName;
    std::function<void(CMcu&)> check;
};

// Far enough above 0 that the stamps some cases derive from it, down to kT - 320, do not wrap.
// Wrapping has a test of its own with G.722.
const uint32_t kT = 48000;

// PCMU: pieces of at most 40 ms, each half as long as the payload until it is below that.
void ExpectPcmuPieces(CMcu& rMcu, int iBytes, const std::vector<int>& rvecPieces)
{
    const std::vector<uint8_t> vecPayload = Pcmu(1000, iBytes);
    ASSERT_EQ(0, rMcu.RecIn(Rtp(kPtPcmu, 7, kT, vecPayload)));
    std::vector<SStored> vecExpected;
    size_t uOffset = 0;
    for (int iPiece : rvecPieces)
    {
        // Pieces of one packet share its sequence number, and just the time stamp tells them
        // apart. At one byte per sample the byte offset is also the time offset, so the second
        // piece of 480 bytes is stored at kT + 240.
        vecExpected.push_back({7, kT + uint32_t(uOffset), kPtPcmu, 0, Slice(vecPayload, uOffset, size_t(iPiece))});
        uOffset += size_t(iPiece);
    }
    EXPECT_EQ(vecExpected, rMcu.Drain());
}

// Each case feeds packets through the whole intake and compares everything left in the buffer, in
// stored order, so an extra or missing piece fails as well as a wrong one.
TEST(ZovorIntake, StoresWhatEachPayloadHolds)
{
    const SG729Frames g729 = G729Frames();
    // The cases index these vectors directly. The ASSERTs stop the test here if the encoder gave
    // too few frames.
    ASSERT_GE(g729.vecSpeech.size(), 2u);
    ASSERT_GE(g729.vecSid.size(), 1u);
    const std::vector<SIntakeCase> aCases = {
        {"PCMU 160 bytes: one piece", [](CMcu& r) { ExpectPcmuPieces(r, 160, {160}); }},
        {"PCMU 480 bytes: two of 240",
         [](CMcu& r) {
             // 480 bytes are 60 ms, and half of that, 240, is below the 320 bytes that make 40 ms,
             // so one halving is enough.
             ExpectPcmuPieces(r, 480, {240, 240});
         }},
        {"PCMU 200 bytes: one piece below 40 ms", [](CMcu& r) { ExpectPcmuPieces(r, 200, {200}); }},
        {"PCMU 700 bytes: 174-byte pieces, the last with the rest",
         [](CMcu& r) {
             // 700 halves to 350, which is not below 320, and again to 175; the stored pieces are
             // the even 174. Three of them take 522 bytes and leave 178 for the last, so no byte
             // is lost to rounding.
             ExpectPcmuPieces(r, 700, {174, 174, 174, 178});
         }},
        {"G.729 22 bytes: two speech frames and the SID at t, t + 80, t + 160",
         [&g729](CMcu& r) {
             const std::vector<uint8_t> vecPayload = Join({g729.vecSpeech[0], g729.vecSpeech[1], g729.vecSid[0]});
             // Two speech frames of 10 bytes and one SID of 2. The short last frame shows that the
             // split does not assume equal frames, and each 10-byte frame moves the time stamp by
             // its 80 samples.
             ASSERT_EQ(22u, vecPayload.size());
             ASSERT_EQ(0, r.RecIn(Rtp(kPtG729, 3, kT, vecPayload)));
             EXPECT_EQ((std::vector<SStored>{{3, kT, kPtG729, 0, g729.vecSpeech[0]},
                                             {3, kT + 80, kPtG729, 0, g729.vecSpeech[1]},
                                             {3, kT + 160, kPtG729, 0, g729.vecSid[0]}}),
                       r.Drain());
         }},
        {"AMR: stored whole",
         [](CMcu& r) {
             const std::vector<uint8_t> vecPayload = AmrPayload();
             ASSERT_GT(vecPayload.size(), 60u);
             ASSERT_EQ(0, r.RecIn(Rtp(kPtAmr, 9, kT, vecPayload)));
             EXPECT_EQ((std::vector<SStored>{{9, kT, kPtAmr, 0, vecPayload}}), r.Drain());
         }},
        {"RED of PCMU under PCMU: both blocks, the redundant one at its own time stamp",
         [](CMcu& r) {
             const std::vector<uint8_t> vecNew = Pcmu(2000, 160);
             // Starts 160 samples before the new block, matching the offset of 160 in the RED
             // header, as a sender that repeats its previous packet would have it.
             const std::vector<uint8_t> vecOld = Pcmu(1840, 160);
             ASSERT_EQ(0, r.RecIn(Rtp(kPtRed, 20, kT, Red(kPtPcmu, vecNew, kPtPcmu, 160, vecOld))));
             // Both blocks carry the RED packet's sequence number. The 1 in the fourth field marks
             // the redundant copy, and the earlier time stamp puts it ahead of the primary.
             EXPECT_EQ((std::vector<SStored>{{20, kT - 160, kPtPcmu, 1, vecOld}, {20, kT, kPtPcmu, 0, vecNew}}),
                       r.Drain());
         }},
        {"RED of G.729 under PCMU: the primary only",
         [&g729](CMcu& r) {
             const std::vector<uint8_t> vecNew = Pcmu(2000, 160);
             ASSERT_EQ(0, r.RecIn(Rtp(kPtRed, 20, kT, Red(kPtPcmu, vecNew, kPtG729, 160, g729.vecSpeech[0]))));
             // A redundant block of another codec than the primary is left out without an error:
             // the packet is accepted and its primary must not suffer.
             EXPECT_EQ((std::vector<SStored>{{20, kT, kPtPcmu, 0, vecNew}}), r.Drain());
         }},
        {"RED of an event under PCMU: the event is queued, the primary stored",
         [](CMcu& r) {
             const std::vector<uint8_t> vecNew = Pcmu(2000, 160);
             ASSERT_EQ(0, r.RecIn(Rtp(kPtRed, 20, kT, Red(kPtPcmu, vecNew, kPtEvent, 160, Event(5, false, 10, 320)))));
             EXPECT_EQ(1, r.Mcu().dtmf.count);
             EXPECT_EQ(5, r.Mcu().dtmf.event[0]);
             // The event starts at the redundant block's own time, 160 samples before the primary.
             // It goes to the event queue, so the buffer holds the PCMU block alone.
             EXPECT_EQ(kT - 160, r.Mcu().dtmf.startTimeStamp[0]);
             EXPECT_EQ((std::vector<SStored>{{20, kT, kPtPcmu, 0, vecNew}}), r.Drain());
         }},
        {"RED of PCMU under comfort noise: both blocks",
         [](CMcu& r) {
             // Makes PCMU the running codec before the RED packet arrives, since a comfort noise
             // primary does not name a speech codec itself. Drain then empties the buffer, so the
             // comparison below sees just the two blocks.
             ASSERT_EQ(0, r.RecIn(Rtp(kPtPcmu, 20, kT - 320, Pcmu(1680, 160))));
             r.Drain();
             const std::vector<uint8_t> vecSid = {40, 120, 130, 127, 127};
             const std::vector<uint8_t> vecOld = Pcmu(1840, 160);
             ASSERT_EQ(0, r.RecIn(Rtp(kPtRed, 21, kT, Red(kPtCn, vecSid, kPtPcmu, 160, vecOld))));
             EXPECT_EQ((std::vector<SStored>{{21, kT - 160, kPtPcmu, 1, vecOld}, {21, kT, kPtCn, 0, vecSid}}),
                       r.Drain());
         }},
        {"RED with an empty redundant block: the primary only",
         [](CMcu& r) {
             const std::vector<uint8_t> vecNew = Pcmu(2000, 160);
             // An offset is given but no bytes follow for the block. It must not leave a stored
             // entry of length 0.
             ASSERT_EQ(0, r.RecIn(Rtp(kPtRed, 22, kT, Red(kPtPcmu, vecNew, kPtPcmu, 160, {}))));
             EXPECT_EQ((std::vector<SStored>{{22, kT, kPtPcmu, 0, vecNew}}), r.Drain());
         }},
        {"RED with the primary only",
         [](CMcu& r) {
             const std::vector<uint8_t> vecNew = Pcmu(2000, 7);
             ASSERT_EQ(0, r.RecIn(Rtp(kPtRed, 23, kT, RedPrimaryOnly(kPtPcmu, vecNew))));
             EXPECT_EQ((std::vector<SStored>{{23, kT, kPtPcmu, 0, vecNew}}), r.Drain());
         }},
        {"an event payload of 5 bytes is refused",
         [](CMcu& r) {
             std::vector<uint8_t> vecEvent = Event(1, false, 10, 160);
             vecEvent.push_back(0);
             // Event payloads are four bytes long here, and one byte more is refused as an error.
             // Contrast this with the next case, where well-formed events with unusable values
             // return 0.
             EXPECT_EQ(-6002, r.RecIn(Rtp(kPtEvent, 30, kT, vecEvent)));
             EXPECT_EQ(0, r.Mcu().dtmf.count);
         }},
        {"event 16 and volume 37 are ignored",
         [](CMcu& r) {
             // Pins both limits from each side: event 15 and volume 36 are the highest accepted,
             // 16 and 37 are dropped. The count stays at 0 until the packet that meets both limits
             // arrives.
             EXPECT_EQ(0, r.RecIn(Rtp(kPtEvent, 30, kT, Event(16, false, 10, 160))));
             EXPECT_EQ(0, r.RecIn(Rtp(kPtEvent, 31, kT, Event(15, false, 37, 160))));
             EXPECT_EQ(0, r.Mcu().dtmf.count);
             EXPECT_EQ(0, r.RecIn(Rtp(kPtEvent, 32, kT, Event(15, false, 36, 160))));
             EXPECT_EQ(1, r.Mcu().dtmf.count);
         }},
        {"events are only used for the delay logic while playout of them is off",
         [](CMcu& r) {
             r.Mcu().avtPlayout = 0;
             EXPECT_EQ(0, r.RecIn(Rtp(kPtEvent, 30, kT, Event(3, false, 10, 160))));
             EXPECT_EQ(0, r.Mcu().dtmf.count);
             // Although the event is not queued, its arrival is still remembered as the last
             // packet's kind, which the delay logic reads.
             EXPECT_EQ(1, r.Auto().lastPackCNGorDTMF);
         }},
        {"a new SSRC flushes the old stream",
         [](CMcu& r) {
             ASSERT_EQ(0, r.RecIn(Rtp(kPtPcmu, 1, kT, Pcmu(0, 160))));
             ASSERT_EQ(0, r.RecIn(Rtp(kPtPcmu, 2, kT + 160, Pcmu(160, 160))));
             // Confirms that two packets were really waiting, so the flush count of 2 below means
             // the whole old stream and not a part of it.
             ASSERT_EQ(2, r.Stored());
             const std::vector<uint8_t> vecOther = Pcmu(320, 160);
             ASSERT_EQ(0, r.RecIn(Rtp(kPtPcmu, 900, 5000, vecOther, 0x55667788)));
             EXPECT_EQ(2, r.Mcu().packetBuffer.totalFlushed);
             // The codec is the same PCMU as before, yet it must be announced anew: the decoder's
             // state and the time stamps belong to the old stream.
             EXPECT_EQ(1, r.Mcu().new_codec);
             EXPECT_EQ((std::vector<SStored>{{900, 5000, kPtPcmu, 0, vecOther}}), r.Drain());
         }},
        {"a codec change flushes what the old codec left",
         [&g729](CMcu& r) {
             ASSERT_EQ(0, r.RecIn(Rtp(kPtPcmu, 1, kT, Pcmu(0, 160))));
             // Cleared by hand, as a playout step would do after announcing the codec. Otherwise
             // the 1 checked below could be left over from the first packet.
             r.Mcu().new_codec = 0;
             ASSERT_EQ(0, r.RecIn(Rtp(kPtG729, 2, kT + 160, g729.vecSpeech[0])));
             EXPECT_EQ(1, r.Mcu().new_codec);
             EXPECT_EQ(ZOVOR_CODEC_G729, r.Mcu().current_Codec);
             EXPECT_EQ((std::vector<SStored>{{2, kT + 160, kPtG729, 0, g729.vecSpeech[0]}}), r.Drain());
         }},
    };
    for (const SIntakeCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        CMcu mcu;
        mcu.RegisterStandard();
        rCase.check(mcu);
    }
}

// Every trace line of the test's duration.
class CTraceLines : public DAVUTraceCallback
{
public:
    // The current level is saved before it is widened, since End has to put it back. The callback
    // is set last, once the trace exists.
    CTraceLines()
    {
        DAVUTrace::LevelFilter(m_ulOldFilter);
        DAVUTrace::SetLevelFilter(DAVU::kTraceAll);
        DAVUTrace::CreateDAVUTrace();
        DAVUTrace::SetTraceCallback(this);
    }
    // Covers a test that leaves early through an ASSERT: the callback points to this object, so
    // the trace has to end before the object goes away.
    ~CTraceLines() override { End(); }

    // The trace may call this from a thread of its own, so the list is guarded. The text is copied
    // into a string, and the line does not depend on the caller's buffer afterwards.
    void Print(DAVU::TraceLevel, const char* szMessage, int) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLines.emplace_back(szMessage);
    }

    // Ends the trace, which hands over every queued line first.
    std::vector<std::string> End()
    {
        // End can run twice, once from the test and once from the destructor. The flag keeps the
        // single create matched by a single return, and later calls just give back the lines
        // again.
        if (!m_bEnded)
        {
            // Must happen before m_mutex is taken: ending the trace delivers the queued lines
            // through Print, which locks the same mutex, and holding it here would block that
            // delivery.
            DAVUTrace::ReturnDAVUTrace();
            DAVUTrace::SetLevelFilter(m_ulOldFilter);
            m_bEnded = true;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecLines;
    }

private:
    // Guards m_vecLines, which Print fills while the test may be asking for it. The other two
    // members are used by the constructor and End and are not covered.
    std::mutex m_mutex;
    std::vector<std::string> m_vecLines;
    unsigned long m_ulOldFilter = 0;
    bool m_bEnded = false;
};

// Checks a refusal from three sides: the result code, the buffer and the trace. A good PCMU packet
// goes in first, so that the refusal can also be seen to leave stored packets alone.
TEST(ZovorIntake, ILBCPayloadIsRefusedWithOneTraceLineAndNothingStored)
{
    CMcu mcu;
    mcu.RegisterStandard();
    ASSERT_EQ(0, mcu.RecIn(Rtp(kPtPcmu, 1, kT, Pcmu(0, 160))));
    // Created after the registration and the first packet, so their trace lines are not among
    // those collected.
    CTraceLines trace;
    // 30 ms iLBC frames are 50 bytes.
    EXPECT_EQ(-5004, mcu.RecIn(Rtp(kPtIlbc, 2, kT + 240, std::vector<uint8_t>(50, 0x3C))));
    EXPECT_EQ(1, mcu.Stored());
    std::vector<std::string> vecLines;
    for (const std::string& rLine : trace.End())
    {
        // Other parts of the program, and the trace itself, may write lines too. Just those that
        // carry this module's name are counted.
        if (rLine.find("ZovOR") != std::string::npos)
        {
            vecLines.push_back(rLine);
        }
    }
    ASSERT_EQ(1u, vecLines.size());
    EXPECT_NE(std::string::npos, vecLines[0].find("payload type 97 has no decoder"));
}

// G.722 samples at 16 kHz while its RTP clock runs at 8 kHz, so a 20 ms packet moves the RTP stamp
// by 160 and the stored one by 320. The first packet fixes the common starting point, and
// differences from it are doubled on the way in and halved on the way out.
TEST(ZovorIntake, G722TimeStampsAreStoredOnTheSampleClockAndReportedBackOnTheRtpClock)
{
    CMcu mcu(240, 35360, 16000);
    mcu.RegisterStandard();
    const std::vector<std::vector<uint8_t>> vecPackets = G722Packets(4);
    // 256 below the wrap. On the RTP clock the third packet, at + 320, is past it; on the sample
    // clock the second one already is. The unsigned arithmetic of the expected values wraps in the
    // same way.
    const uint32_t uStart = 0xFFFFFF00;  // the RTP clock wraps on the way
    for (uint16_t i = 0; i < 4; ++i)
    {
        ASSERT_EQ(0, mcu.RecIn(Rtp(kPtG722, uint16_t(100 + i), uStart + 160u * i, vecPackets[i])));
    }
    std::vector<SStored> vecExpected;
    for (uint16_t i = 0; i < 4; ++i)
    {
        vecExpected.push_back({uint16_t(100 + i), uStart + 320u * i, kPtG722, 0, vecPackets[i]});
    }
    EXPECT_EQ(vecExpected, mcu.Drain());
    for (uint32_t u : {0u, 1u, 2u, 3u})
    {
        EXPECT_EQ(uStart + 160 * u, ZOVORMCU_DAVU_scaleTimestampInternalToExternal(&mcu.Mcu(), uStart + 320 * u));
    }
    // A stamp between packet starts must convert too: 480 samples are one and a half packets, or
    // 240 RTP ticks.
    EXPECT_EQ(uStart + 240, ZOVORMCU_DAVU_scaleTimestampInternalToExternal(&mcu.Mcu(), uStart + 480));
    // Events follow the codec that runs.
    mcu.Mcu().avtPlayout = 1;
    ASSERT_EQ(0, mcu.RecIn(Rtp(kPtEvent, 104, uStart + 640, Event(1, false, 10, 160))));
    // The event's stamp is scaled like the audio, 640 to 1280. Left unscaled it would start at the
    // time of the third packet and not after the fourth.
    EXPECT_EQ(uStart + 1280, mcu.Mcu().dtmf.startTimeStamp[0]);
    // An unscaled codec's time stamps are reported as they are, and G.722 after it maps afresh.
    ASSERT_EQ(0, mcu.RecIn(Rtp(kPtPcmu, 105, 5000, Pcmu(0, 160))));
    EXPECT_EQ(0, mcu.Mcu().scalingMode);
    EXPECT_EQ(5000u, ZOVORMCU_DAVU_scaleTimestampInternalToExternal(&mcu.Mcu(), 5000));
    ASSERT_EQ(0, mcu.RecIn(Rtp(kPtG722, 106, 5160, vecPackets[0])));
    // The first G.722 packet after PCMU becomes the new starting point, so 5160 is stored
    // unchanged. From there 5320 is 160 samples further, which is 80 ticks and gives 5240. A
    // mapping kept from the first G.722 run would yield neither number.
    EXPECT_EQ(5160u, mcu.Drain().at(0).uTs);
    EXPECT_EQ(5240u, ZOVORMCU_DAVU_scaleTimestampInternalToExternal(&mcu.Mcu(), 5320));
}

TEST(ZovorIntake, RedThatCannotHoldItsBlocksIsRefusedAndNothingIsStored)
{
    const std::vector<uint8_t> vecOld = Pcmu(0, 10);
    struct SRed
    {
        const char* pszName;
        std::vector<uint8_t> vecPayload;
        int iResult;
        int iStored;
    };
    // The two headers take 4 + 1 = 5 bytes and the redundant block 10, which uses up all 15. The
    // primary is left with nothing, and that alone must refuse the packet.
    std::vector<uint8_t> vecNoPrimary = Red(kPtPcmu, {}, kPtPcmu, 160, vecOld);  // 5 + L == total
    std::vector<uint8_t> vecLongBlock = Red(kPtPcmu, Pcmu(0, 4), kPtPcmu, 160, vecOld);
    // The packet is 5 + 10 + 4 = 19 bytes long, but with 20 announced the block would end at 25. A
    // check of the sum must catch this before the block is read.
    vecLongBlock[3] = 20;  // announces more than the packet holds
    const SRed aCases[] = {
        {"no primary byte behind the headers", vecNoPrimary, -7002, 0},
        {"a block length past the end", vecLongBlock, -7002, 0},
        {"only the redundant header", {0x80, 0x02, 0x80, 0x00}, -7002, 0},
        {"headers and nothing else", {0x80, 0x02, 0x80, 0x00, 0x00}, -7002, 0},
        {"a one-byte single block", {0x00}, -7002, 0},
        {"a two-byte single block", {0x00, 0xFF}, 0, 1},
        {"the smallest block pair", {0x80, 0x02, 0x80, 0x01, 0x00, 0xAA, 0xBB}, 0, 2},
    };
    for (const SRed& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        CMcu mcu;
        mcu.RegisterStandard();
        EXPECT_EQ(rCase.iResult, mcu.RecIn(Rtp(kPtRed, 1, kT, rCase.vecPayload)));
        // A refused packet must leave nothing behind, not even a block that was in order by
        // itself. The accepted cases at the end of the table keep the checks from being too
        // strict.
        EXPECT_EQ(rCase.iStored, mcu.Stored());
    }
}

TEST(ZovorIntake, RtpHeaderPartsAreCheckedBeforeTheyAreRead)
{
    const std::vector<uint8_t> vecPlain = Rtp(kPtPcmu, 1, kT, Pcmu(0, 8));
    // Builds variants of one valid packet: its fixed 12-byte header with another first byte, then
    // optional header parts, then the tail. Sequence number, time stamp and SSRC stay the same, so
    // the loop can check them against one set of values.
    auto With = [&](uint8_t uFirst, const std::vector<uint8_t>& rvecAfterHeader, std::vector<uint8_t> vecTail) {
        std::vector<uint8_t> vec(vecPlain.begin(), vecPlain.begin() + 12);
        vec[0] = uFirst;
        vec.insert(vec.end(), rvecAfterHeader.begin(), rvecAfterHeader.end());
        vec.insert(vec.end(), vecTail.begin(), vecTail.end());
        return vec;
    };
    struct SHeader
    {
        const char* pszName;
        std::vector<uint8_t> vecPacket;
        int iResult;
        int iPayload;
    };
    // Lengths here follow from the RTP format. 0x8F announces 15 CSRCs, 60 bytes, where four are
    // present. An extension counts 32-bit words, so 1 means 4 bytes. The last padding byte
    // includes itself: of five bytes ending in 2, three are payload. A packet left without payload
    // is refused, and so is one of 16000 bytes, while 15999 passes.
    const SHeader aCases[] = {
        {"11 bytes", std::vector<uint8_t>(vecPlain.begin(), vecPlain.begin() + 11), -7003, 0},
        {"version 1", With(0x40, {}, {1, 2, 3}), -7004, 0},
        {"header only", With(0x80, {}, {}), -7004, 0},
        {"two CSRCs and a payload", With(0x82, {0, 0, 0, 1, 0, 0, 0, 2}, {9, 9}), 0, 2},
        {"CSRCs past the end", With(0x8F, {0, 0, 0, 1}, {}), -7004, 0},
        {"an extension head cut short", With(0x90, {0xBE, 0xDE}, {}), -7004, 0},
        {"an extension and a payload", With(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4}, {9}), 0, 1},
        {"an extension longer than the packet", With(0x90, {0xBE, 0xDE, 0xFF, 0xFF, 1, 2, 3, 4}, {9}), -7004, 0},
        {"padding of 2", With(0xA0, {}, {9, 9, 9, 0, 2}), 0, 3},
        {"padding count 0", With(0xA0, {}, {9, 9, 0}), -7004, 0},
        {"padding over the whole payload", With(0xA0, {}, {9, 9, 3}), -7004, 0},
        {"padding longer than the payload", With(0xA0, {}, {9, 9, 200}), -7004, 0},
        {"16000 payload bytes", With(0x80, {}, std::vector<uint8_t>(16000, 0xFF)), -7004, 0},
        {"15999 payload bytes", With(0x80, {}, std::vector<uint8_t>(15999, 0xFF)), 0, 15999},
    };
    for (const SHeader& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        // A fresh copy is normally allocated at just the packet's size, without the spare room
        // that insert may have left in vecPacket. A read past the end then leaves the allocation,
        // where a memory checker can notice it.
        std::vector<uint8_t> vecExact(rCase.vecPacket);
        ZOVOR_Packet_t packet;
        int32_t iExtension;
        EXPECT_EQ(rCase.iResult,
                  ZOVORMCU_RTP_PayloadInfo(vecExact.data(), int32_t(vecExact.size()), &packet, &iExtension));
        // The parsed fields are compared for accepted packets alone; after a refusal their
        // contents are not relied on.
        if (rCase.iResult == 0)
        {
            EXPECT_EQ(rCase.iPayload, packet.payloadLengthBytes);
            EXPECT_EQ(1, packet.sequenceNumber);
            EXPECT_EQ(kT, packet.timeStamp);
            EXPECT_EQ(kSsrc, packet.ssrc);
        }
    }
    ZOVOR_Packet_t packet;
    int32_t iExtension;
    // A negative length gets the same result as a packet that is too short. Taken as unsigned it
    // would look like a huge packet and pass the minimum check.
    EXPECT_EQ(-7003, ZOVORMCU_RTP_PayloadInfo(vecPlain.data(), -1, &packet, &iExtension));
}

// Fills the packet structure by hand and so goes around the RTP parse, which would not produce
// such a length. The payload pointer and the type are valid, which leaves the length as the one
// reason to refuse.
TEST(ZovorIntake, NegativePayloadLengthIsRefused)
{
    CMcu mcu;
    mcu.RegisterStandard();
    const std::vector<uint8_t> vecPayload = Pcmu(0, 160);
    ZOVOR_Packet_t packet;
    memset(&packet, 0, sizeof packet);
    packet.payloadType = kPtPcmu;
    packet.ssrc = kSsrc;
    packet.payload = vecPayload.data();
    packet.payloadLengthBytes = -160;
    EXPECT_EQ(-7004, ZOVORFIX_DAVU_RecIn(&mcu.Mcu(), &packet, 0));
    EXPECT_EQ(0, mcu.Stored());
}

// The low two bits of a frame's first byte give its type, and the type gives its length, so the
// split must follow the frames one after another. The test first takes a whole payload, then one
// cut short, then one with a type that has no length.
TEST(ZovorIntake, FrameTypeSplitReadsNoFramePastThePayload)
{
    CMcu mcu;
    ASSERT_EQ(0, mcu.Register(12, 4));
    // Types 0 (24 bytes), 2 (4 bytes) and 1 (20 bytes).
    std::vector<uint8_t> vecFrames(24, 0x10);
    // GCC 12 takes the move of the old bytes into the grown vector for a read past their end.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    vecFrames.insert(vecFrames.end(), {0x12, 1, 2, 3});
#pragma GCC diagnostic pop
    std::vector<uint8_t> vecLast(20, 0x21);
    vecFrames.insert(vecFrames.end(), vecLast.begin(), vecLast.end());
    ASSERT_EQ(0, mcu.RecIn(Rtp(4, 1, kT, vecFrames)));
    const std::vector<SStored> vecStored = mcu.Drain();
    ASSERT_EQ(3u, vecStored.size());
    // The third frame starts two frames after the packet's time stamp, and 480 / 2 makes 240
    // samples per frame. Its bytes are compared too, since a wrong length for an earlier frame
    // would shift them.
    EXPECT_EQ(kT + 480, vecStored[2].uTs);
    EXPECT_EQ(vecLast, vecStored[2].vecBytes);

    // One byte less leaves 19 of the 20 bytes that the last frame's type calls for. The two frames
    // before it are complete, yet the packet must be answered with an error.
    std::vector<uint8_t> vecCut(vecFrames.begin(), vecFrames.end() - 1);
    EXPECT_EQ(-4004, mcu.RecIn(Rtp(4, 2, kT + 720, vecCut)));
    std::vector<uint8_t> vecType3 = {0x13, 0, 0, 0};
    EXPECT_EQ(-4007, mcu.RecIn(Rtp(4, 3, kT + 1440, vecType3)));
}

TEST(ZovorIntake, BandwidthEstimatorSeesThePrimaryBlockWithItsArrivalTime)
{
    struct SSeen
    {
        std::vector<uint8_t> vecPayload;
        uint16_t uSeq = 0;
        uint32_t uTs = 0;
        uint32_t uArrival = 0;
        int iCalls = 0;
    };
    // Static because the decoder table holds plain function pointers: a lambda converts to one
    // only if it captures nothing. The reset that follows keeps a repeated run in the same process
    // from starting with old values.
    static SSeen s_seen;
    s_seen = SSeen();
    CMcu mcu;
    mcu.RegisterStandard();
    ZOVOR_DecoderFuncs_t funcs = Funcs(G711U_DAVU_decode);
    funcs.updateBandwidthEstimate = [](void*, const uint8_t* pu, int32_t iLength, uint16_t uSeq, uint32_t uTs,
                                       uint32_t uArrival) -> int16_t {
        s_seen.vecPayload.assign(pu, pu + iLength);
        s_seen.uSeq = uSeq;
        s_seen.uTs = uTs;
        s_seen.uArrival = uArrival;
        ++s_seen.iCalls;
        return 0;
    };
    // Registers PCMU once more on its payload type, this time with the estimator hook in place, so
    // the RED packet below reaches the lambda through the usual lookup.
    ASSERT_EQ(0, ZOVORMCU_CodecDB_Add(&mcu.Mcu().codecDB, ZOVOR_CODEC_PCMU, kPtPcmu, &funcs, nullptr, 8000));
    // 159 bytes against 160 in the redundant block, so the length alone shows which of the two was
    // passed on.
    const std::vector<uint8_t> vecNew = Pcmu(400, 159);
    ASSERT_EQ(0, mcu.RecIn(Rtp(kPtRed, 44, kT, Red(kPtPcmu, vecNew, kPtPcmu, 160, Pcmu(0, 160))), 777));
    // One call for a packet of two blocks: the redundant copy is not reported. Its sequence number
    // and arrival time are the packet's own, and its time stamp is the primary's kT, not the
    // redundant kT - 160.
    EXPECT_EQ(1, s_seen.iCalls);
    EXPECT_EQ(vecNew, s_seen.vecPayload);
    EXPECT_EQ(44, s_seen.uSeq);
    EXPECT_EQ(kT, s_seen.uTs);
    EXPECT_EQ(777u, s_seen.uArrival);
}
}  // namespace
