// The playout decision as a table of statuses, and control steps read back as the signal unit
// reads them: new codecs, events, comfort noise, concealment modes, fetching and its limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZovorTestSupport.h"

using namespace zovor_test;

namespace
{
// One row of the decision table. The defaults describe the steady stream, so a row sets just what
// departs from it, and a changed default shifts the meaning of each row that relies on it. The
// rows are written with designated initializers, which C++ accepts only in declaration order, so
// moving a field can stop rows from compiling.
struct SDecision
{
    // Shown through SCOPED_TRACE when a row fails. It matters because the comparison itself prints
    // two bare numbers.
    const char* pszName;
    int iPlayoutMode = ZOVOR_DEFAULT;
    // The mode the previous call ended in. The same input can lead to different decisions after
    // it: a packet 160 samples ahead gives 3 after normal play but 6 after SID noise.
    uint16_t uLastMode = ZOVOR_MODE_NORMAL;
    bool bNoPacket = false;
    bool bCng = false;
    // Equal to uAvailable by default, so the packet is exactly due. Rows with 1160 place it 160
    // samples ahead, a gap of one 20 ms packet at 8 kHz, and the row with 900 places it behind the
    // playout point.
    uint32_t uPlayed = 1000;
    uint32_t uAvailable = 1000;
    // 0 when no noise runs, 1 while SID noise plays, 2 while decoder noise plays. The rows without
    // a packet depend on it to choose which noise goes on.
    int16_t sCngState = 0;
    // Noise already played counts towards the due time: 1000 played out plus 160 of noise reaches
    // a SID at 1160, which turns the expected 6 into 5.
    uint32_t uCngPlayed = 0;
    int32_t iExpands = 0;
    // Buffer level in packets, Q8: the default 256 is one packet, between the low limit 192 and
    // the high limit 448, so it calls for neither time stretching nor acceleration.
    int16_t sFiltered = 256;
    // Given as the value after the filter's halving; the loop stores twice this number.
    uint32_t uHoldOff = 0;
    int16_t sExtraDelayMs = 0;
    int16_t sPackSize = 160;
    int32_t iCurrentSize = 160;
    bool bPlayEvent = false;
    // The decision's number, written out so that renumbering shows up as a failure. As the rows
    // name them: 0 normal, 1 accelerate, 2 merge, 3 expand, 4 restart, 5 new SID, 6 and 7 more SID
    // or decoder noise, 8 pre-emptive expand, 9 decoder reset, 10 tone, 11 and 12 concealment, 13
    // and 14 repeat. In the last two pairs the higher number is the form that advances.
    int iExpected = 0;
};

// The rows name what differs from a steady stream at 8 kHz: 20 ms packets, an optimal level of
// one packet (high limit 448, low limit 192 in Q8), the level filter held still.
TEST(ZovorDecision, TableOfStatuses)
{
    std::vector<SDecision> vecCases;
    auto Add = [&](SDecision d) { vecCases.push_back(d); };
    Add({.pszName = "at the high limit, no hold-off: accelerate", .sFiltered = 448, .iExpected = 1});
    Add({.pszName = "below the high limit: normal", .sFiltered = 447, .iExpected = 0});
    // 4 * 448 = 1792. From this level on, acceleration no longer waits for the hold-off to run
    // out; the next row sits one step lower, at 1791, and must wait.
    Add({.pszName = "four times the high limit accelerates during hold-off",
         .sFiltered = 1792,
         .uHoldOff = 32,
         .iExpected = 1});
    Add({.pszName = "just below four times: hold-off keeps normal", .sFiltered = 1791, .uHoldOff = 32, .iExpected = 0});
    Add({.pszName = "below the low limit: pre-emptive expand", .sFiltered = 191, .iExpected = 8});
    Add({.pszName = "below the low limit during hold-off: normal", .sFiltered = 191, .uHoldOff = 32, .iExpected = 0});
    // 40 ms is two 20 ms packets, or 512 in Q8, so the high limit becomes 448 + 512 = 960 and 959
    // is still normal. The low limit moves in the same way to 192 + 512 = 704, which puts 703 in
    // the next row just under it.
    Add({.pszName = "an extra delay of 40 ms raises the high limit",
         .sFiltered = 959,
         .sExtraDelayMs = 40,
         .iExpected = 0});
    Add({.pszName = "and the low limit", .sFiltered = 703, .sExtraDelayMs = 40, .iExpected = 8});
    // The level 2000 is above even four times the high limit, so this row shows that the mode
    // after expand takes precedence over acceleration. The event row that follows uses the same
    // level for the same purpose.
    Add({.pszName = "after expand the packet due plays",
         .uLastMode = ZOVOR_MODE_EXPAND,
         .sFiltered = 2000,
         .iExpected = 0});
    Add({.pszName = "an event plays the packet due", .sFiltered = 2000, .bPlayEvent = true, .iExpected = 0});
    Add({.pszName = "no packet: expand", .bNoPacket = true, .iExpected = 3});
    Add({.pszName = "no packet with an event: tone", .bNoPacket = true, .bPlayEvent = true, .iExpected = 10});
    Add({.pszName = "no packet while SID noise plays: more of it", .bNoPacket = true, .sCngState = 1, .iExpected = 6});
    Add({.pszName = "no packet while decoder noise plays: more of it",
         .bNoPacket = true,
         .sCngState = 2,
         .iExpected = 7});
    Add({.pszName = "after an error without a packet: expand",
         .uLastMode = ZOVOR_MODE_ERROR,
         .bNoPacket = true,
         .iExpected = 3});
    // Differs from the row before it in bNoPacket alone: a restart needs a packet to restart from,
    // and without one the gap has to be expanded.
    Add({.pszName = "after an error with a packet: restart", .uLastMode = ZOVOR_MODE_ERROR, .iExpected = 4});
    Add({.pszName = "a SID available: comfort noise", .bCng = true, .iExpected = 5});
    Add({.pszName = "a SID not yet due while its noise plays: more of it",
         .uLastMode = ZOVOR_MODE_CNG_SID,
         .bCng = true,
         .uAvailable = 1160,
         .iExpected = 6});
    Add({.pszName = "a SID due while its noise plays: the new one",
         .uLastMode = ZOVOR_MODE_CNG_SID,
         .bCng = true,
         .uAvailable = 1160,
         .uCngPlayed = 160,
         .iExpected = 5});
    // The packet is due here, so without the expand count the answer would be normal play. The
    // pair 101 and 100 pins the limit as more than 100.
    Add({.pszName = "101 expands in a row: reset the decoder", .iExpands = 101, .iExpected = 9});
    Add({.pszName = "100 expands in a row: not yet", .iExpands = 100, .iExpected = 0});
    Add({.pszName = "a packet behind the played time: restart", .uAvailable = 900, .iExpected = 4});
    // A call is 80 samples at 8 kHz, so one expand has covered 80 of the 160 missing samples. With
    // two expands the row for merge reaches 160, and the expansion meets the waiting packet.
    Add({.pszName = "expanding with the next packet further than the expansion: keep expanding",
         .uLastMode = ZOVOR_MODE_EXPAND,
         .uAvailable = 1160,
         .iExpands = 1,
         .iExpected = 3});
    Add({.pszName = "the same with an event: tone",
         .uLastMode = ZOVOR_MODE_EXPAND,
         .uAvailable = 1160,
         .iExpands = 1,
         .bPlayEvent = true,
         .iExpected = 10});
    Add({.pszName = "expanded past the gap: merge",
         .uLastMode = ZOVOR_MODE_EXPAND,
         .uAvailable = 1160,
         .iExpands = 2,
         .iExpected = 2});
    // Shares its gap and its 40-sample packets with the next row. The amount buffered alone, 200
    // against 100, separates merge from expand.
    Add({.pszName = "a gap after normal with short packets and a full buffer: merge",
         .uAvailable = 1160,
         .sPackSize = 40,
         .iCurrentSize = 200,
         .iExpected = 2});
    Add({.pszName = "a gap after normal otherwise: expand",
         .uAvailable = 1160,
         .sPackSize = 40,
         .iCurrentSize = 100,
         .iExpected = 3});
    Add({.pszName = "SID noise with the speech not yet due: more noise",
         .uLastMode = ZOVOR_MODE_CNG_SID,
         .uAvailable = 1160,
         .iCurrentSize = 0,
         .iExpected = 6});
    Add({.pszName = "decoder noise with the speech not yet due: more noise",
         .uLastMode = ZOVOR_MODE_CNG_DECODER,
         .uAvailable = 1160,
         .iCurrentSize = 0,
         .iExpected = 7});
    // 641 is one sample more than four packets of 160. That much waiting speech ends the noise
    // although its time stamp is still 160 samples ahead; the two rows before it keep the noise
    // with an empty buffer.
    Add({.pszName = "noise with much speech buffered: speech",
         .uLastMode = ZOVOR_MODE_CNG_SID,
         .uAvailable = 1160,
         .iCurrentSize = 641,
         .iExpected = 0});
    Add({.pszName = "no time scaling, no packet: decoder concealment",
         .iPlayoutMode = ZOVOR_NO_TIME_SCALING,
         .bNoPacket = true,
         .iExpected = 11});
    Add({.pszName = "no time scaling, a gap: concealment that advances",
         .iPlayoutMode = ZOVOR_NO_TIME_SCALING,
         .uAvailable = 1160,
         .iExpected = 12});
    // A level of 5000 would accelerate in the default mode. Here the packet that is due must play
    // at its own length.
    Add({.pszName = "no time scaling, the packet due: normal",
         .iPlayoutMode = ZOVOR_NO_TIME_SCALING,
         .sFiltered = 5000,
         .iExpected = 0});
    Add({.pszName = "fax, no packet: repeat", .iPlayoutMode = ZOVOR_FAX, .bNoPacket = true, .iExpected = 13});
    Add({.pszName = "fax, a gap: repeat that advances",
         .iPlayoutMode = ZOVOR_FAX,
         .uAvailable = 1160,
         .iExpected = 14});
    // The last mode is normal and the SID lies 160 samples ahead, so in fax mode the gap before a
    // SID is filled with noise, not with the repeat that the row before it expects for speech.
    Add({.pszName = "fax, a SID not due: noise",
         .iPlayoutMode = ZOVOR_FAX,
         .bCng = true,
         .uAvailable = 1160,
         .iExpected = 6});
    Add({.pszName = "fax, no packet while SID noise plays: noise",
         .iPlayoutMode = ZOVOR_FAX,
         .bNoPacket = true,
         .sCngState = 1,
         .iExpected = 6});

    for (const SDecision& rCase : vecCases)
    {
        // Names the row in the output. Each row also gets a fresh CMcu, so no level, hold-off or
        // expand count carries over from the row before.
        SCOPED_TRACE(rCase.pszName);
        CMcu mcu;
        ZOVOR_MCU_t& r = mcu.Mcu();
        ZOVOR_AutoMode_t& rAuto = r.autoMode;
        ZOVORMCU_setPacketSpeechLen(&rAuto, 160, 8000);
        // One packet in Q8. The limits quoted in the row names follow from this value, so changing
        // it invalidates the thresholds 191, 447, 448, 1791 and 1792.
        rAuto.optBufLevel = 256;
        rAuto.filteredLevel = rCase.sFiltered;
        // With a factor of 0 the decision compares exactly the level the row gives. Any smoothing
        // would move it, and neighbours such as 447 and 448 could then fall on the same side of
        // the limit.
        rAuto.levelFilterFactor = 0;
        rAuto.holdOff = rCase.uHoldOff * 2;  // the filter halves it first
        rAuto.extraDelayMs = rCase.sExtraDelayMs;
        r.playoutMode = rCase.iPlayoutMode;
        r.cngState = rCase.sCngState;
        r.cngPlayedSamples = rCase.uCngPlayed;
        r.consecutiveExpands = rCase.iExpands;
        r.packetBuffer.packSizeSamples = rCase.sPackSize;
        ZOVOR_DecisionInput_t input;
        input.currentSize = rCase.iCurrentSize;
        input.playedOutTS = rCase.uPlayed;
        // 0 is also a valid RTP time stamp, so the absence of a packet is told by the separate
        // noPacket flag set below and not by this value.
        input.availableTS = rCase.bNoPacket ? 0 : rCase.uAvailable;
        input.noPacket = rCase.bNoPacket;
        input.availableIsCng = rCase.bCng;
        input.lastMode = rCase.uLastMode;
        input.fsMult = 1;
        input.playEvent = rCase.bPlayEvent;
        EXPECT_EQ(rCase.iExpected, ZOVORMCU_bufstats_decision(&r, &input));
    }
}

// A stream of 20 ms PCMU packets from sequence 1, time stamp 8000.
std::vector<std::vector<uint8_t>> PcmuPayloads(int iCount, int iBytes = 160)
{
    std::vector<std::vector<uint8_t>> vec;
    for (int i = 0; i < iCount; ++i)
    {
        // Payload i begins at sample i * iBytes, so the payloads are consecutive cuts of one
        // signal: with 160 bytes the third starts at 320.
        vec.push_back(Pcmu(size_t(i) * size_t(iBytes), iBytes));
    }
    return vec;
}

// Hands PCMU packets to the intake with consecutive sequence numbers. It returns void because
// gtest's ASSERT macros need that, and a failed ASSERT leaves just this helper: the calling test
// goes on.
void Deliver(CMcu& rMcu, const std::vector<std::vector<uint8_t>>& rvecPayloads, uint16_t uFirstSeq = 1,
             uint32_t uFirstTs = 8000)
{
    for (size_t u = 0; u < rvecPayloads.size(); ++u)
    {
        // PCMU has one byte per sample, so the payload size is also the time-stamp step. The index
        // is multiplied by the current payload's own size, which gives contiguous stamps as long
        // as all payloads passed in have the same length.
        const uint32_t uTs = uFirstTs + uint32_t(u * rvecPayloads[u].size());
        ASSERT_EQ(0, rMcu.RecIn(Rtp(kPtPcmu, uint16_t(uFirstSeq + u), uTs, rvecPayloads[u])));
    }
}

// Plays until the first payload arrives: the signal unit starts at time stamp 0, so a stream that
// starts later is first met with one call of concealment. The step that started playout.
SPlayed StartPlaying(CSignalUnit& rSignal, CMcu& rMcu)
{
    // Normally the first pass conceals and the second returns the payload. The bound of three
    // keeps a stream that does not start from looping forever and turns it into a test failure.
    for (int i = 0; i < 3; ++i)
    {
        const SPlayed played = rSignal.Play(rMcu);
        if (!played.vecPayloads.empty())
        {
            return played;
        }
        EXPECT_EQ(ZOVOR_OP_EXPAND, played.Operation());
    }
    ADD_FAILURE() << "playout did not start";
    return SPlayed();
}

// Reads one step twice, first as raw words to pin the layout of the message and then through the
// parser. The initial Play gets the concealment at time stamp 0 out of the way, so the step under
// test is the one that starts the codec.
TEST(ZovorSignalMcu, NewCodecWritesItsDecoderAndComfortNoiseBlocks)
{
    CMcu mcu;
    mcu.RegisterStandard();
    const std::vector<std::vector<uint8_t>> vecPayloads = PcmuPayloads(3);
    Deliver(mcu, vecPayloads);
    CSignalUnit signal;
    ASSERT_EQ(ZOVOR_OP_EXPAND, signal.Play(mcu).Operation());
    std::vector<int16_t> vecMessage;
    // Step is called directly because Play returns the parsed result, while the checks below need
    // the raw words of the message.
    ASSERT_EQ(0, mcu.Step(signal.Status(), vecMessage));
    EXPECT_EQ(ZOVOR_OP_NORMAL | ZOVOR_CODEC_NEW, uint16_t(vecMessage[0]));
    // Word 3 holds the first block's length in bytes. 48 bytes are 24 words, so the next length is
    // found after this length word and those 24 words, at 3 + 1 + 24 = 28, where the comfort noise
    // block announces 4 bytes.
    EXPECT_EQ(48, vecMessage[3]);
    EXPECT_EQ(4, vecMessage[3 + 1 + 24]);
    ZOVOR_Message_t message;
    ASSERT_EQ(0, ZOVORMCU_MessageParse(vecMessage.data(), int32_t(vecMessage.size()), &message));
    ASSERT_TRUE(message.hasNewCodec);
    EXPECT_EQ(ZOVOR_CODEC_PCMU, message.decoder.codecId);
    EXPECT_EQ(kPtPcmu, message.decoder.payloadType);
    EXPECT_EQ(8000, message.decoder.sampleRateHz);
    EXPECT_EQ(ZovORMCU_Codec_DB_getRow(&mcu.Mcu().codecDB, ZOVOR_CODEC_PCMU), message.decoder.dbRow);
    EXPECT_EQ(8000u, message.decoder.timeStamp);
    EXPECT_EQ(ZovORMCU_Codec_DB_getRow(&mcu.Mcu().codecDB, ZOVOR_CODEC_CNG), message.cngRow);
    EXPECT_EQ(0u, message.advance);
    const std::vector<SPayload> vecFetched = Payloads(vecMessage, message);
    ASSERT_EQ(1u, vecFetched.size());
    EXPECT_EQ(vecPayloads[0], vecFetched[0].vecBytes);
    // The flag is consumed by the step that announced the codec. If it stayed set, later steps
    // would have cause to announce the same codec again.
    EXPECT_EQ(0, mcu.Mcu().new_codec);
    EXPECT_EQ(240, mcu.Mcu().packetBuffer.packSizeSamples);
    EXPECT_EQ(8000u, mcu.Mcu().timeStamp);
}

// Plays a burst of 50 packets that are all stored before playout begins. They last 100 calls at
// normal speed, since a 20 ms packet covers two 10 ms calls; 110 calls leave room for the opening
// concealment.
TEST(ZovorSignalMcu, PayloadsComeBackAsTheyWentIn)
{
    CMcu mcu;
    mcu.RegisterStandard();
    const std::vector<std::vector<uint8_t>> vecPayloads = PcmuPayloads(50, 160);
    Deliver(mcu, vecPayloads);
    CSignalUnit signal;
    std::vector<std::vector<uint8_t>> vecPlayed;
    for (int i = 0; i < 110; ++i)
    {
        const SPlayed played = signal.Play(mcu);
        ASSERT_EQ(0, played.iResult);
        for (const SPayload& rPayload : played.vecPayloads)
        {
            EXPECT_FALSE(rPayload.bRedundant);
            vecPlayed.push_back(rPayload.vecBytes);
        }
    }
    // A full buffer is played faster, never reordered or altered.
    EXPECT_EQ(vecPayloads, vecPlayed);
}

// Runs the same six packets with and without the third one. The number of payloads fetched in the
// second step shows whether fetching crossed the gap.
TEST(ZovorSignalMcu, FetchingStopsAtASequenceGap)
{
    for (bool bGap : {false, true})
    {
        SCOPED_TRACE(bGap ? "sequence 3 lost" : "no loss");
        CMcu mcu;
        mcu.RegisterStandard();
        // 5 ms packets: one does not cover a call.
        const std::vector<std::vector<uint8_t>> vecPayloads = PcmuPayloads(6, 40);
        for (uint16_t i = 0; i < 6; ++i)
        {
            // Index 2 carries sequence number 3. The packets after it are still delivered with
            // their own numbers and time stamps, so the hole is visible in both.
            if (!(bGap && i == 2))
            {
                ASSERT_EQ(0, mcu.RecIn(Rtp(kPtPcmu, uint16_t(1 + i), 8000u + 40u * i, vecPayloads[i])));
            }
        }
        CSignalUnit signal;
        ASSERT_EQ(1u, StartPlaying(signal, mcu).vecPayloads.size());
        const SPlayed second = signal.Play(mcu);
        EXPECT_EQ(ZOVOR_OP_NORMAL, second.Operation());
        // A call needs 80 samples and a packet holds 40, so the step wants packets 2 and 3. With 3
        // lost it must hand over packet 2 alone and not fill up with packet 4, which would join
        // speech across the hole.
        ASSERT_EQ(bGap ? 1u : 2u, second.vecPayloads.size());
        EXPECT_EQ(vecPayloads[1], second.vecPayloads[0].vecBytes);
    }
}

// From the second packet on, the buffer receives a copy of a block it has had before. If a fetched
// block's copy were fetched too, it would appear twice in vecPlayed.
TEST(ZovorSignalMcu, RedundantCopyOfAFetchedPacketIsNotFetchedAgain)
{
    CMcu mcu;
    mcu.RegisterStandard();
    // 5 ms packets, each repeating the one before it.
    const std::vector<std::vector<uint8_t>> vecPayloads = PcmuPayloads(8, 40);
    ASSERT_EQ(0, mcu.RecIn(Rtp(kPtPcmu, 1, 8000, vecPayloads[0])));
    for (uint16_t i = 1; i < 8; ++i)
    {
        // Packet i + 1 carries payload i as primary and payload i - 1 as the redundant block, 40
        // samples back, which is exactly one packet.
        ASSERT_EQ(0, mcu.RecIn(Rtp(kPtRed, uint16_t(1 + i), 8000u + 40u * i,
                                   Red(kPtPcmu, vecPayloads[i], kPtPcmu, 40, vecPayloads[i - 1]))));
    }
    CSignalUnit signal;
    std::vector<std::vector<uint8_t>> vecPlayed;
    for (int i = 0; i < 5; ++i)
    {
        for (const SPayload& rPayload : signal.Play(mcu).vecPayloads)
        {
            vecPlayed.push_back(rPayload.vecBytes);
        }
    }
    // Comparing against the beginning of the sent list catches a repeat, a swap and a skip in one
    // check, whatever number of payloads the five calls took.
    EXPECT_EQ(std::vector<std::vector<uint8_t>>(vecPayloads.begin(), vecPayloads.begin() + long(vecPlayed.size())),
              vecPlayed);
    // Needed beside the comparison: an empty vecPlayed would equal an empty beginning and pass
    // without having shown anything.
    EXPECT_GE(vecPlayed.size(), 6u);
}

// The table checks this limit with a count written into the state; here the count grows by real
// calls. Both runs take the late packet, and just the longer one may carry the reset.
TEST(ZovorSignalMcu, HundredAndOneExpandsResetTheDecoder)
{
    for (int iExpands : {100, 101})
    {
        SCOPED_TRACE(iExpands);
        CMcu mcu;
        mcu.RegisterStandard();
        Deliver(mcu, PcmuPayloads(1));
        CSignalUnit signal;
        StartPlaying(signal, mcu);
        // A 160-sample packet covers two calls. Without this one the first pass of the loop would
        // still play speech and its ASSERT would fail.
        signal.Play(mcu);  // the rest of the packet
        for (int i = 0; i < iExpands; ++i)
        {
            ASSERT_EQ(ZOVOR_OP_EXPAND, signal.Play(mcu).Operation()) << i;
        }
        // The next packet arrives after the others were lost.
        Deliver(mcu, PcmuPayloads(1), 200, 8000 + 160 * 199);
        const SPlayed played = signal.Play(mcu);
        // The mask keeps the codec bits of the instruction. The operation sits in the same word
        // and is checked separately on the next line.
        EXPECT_EQ(iExpands > 100 ? ZOVOR_CODEC_RESET : 0, played.message.instruction & ZOVOR_CODEC_MASK);
        EXPECT_NE(ZOVOR_OP_EXPAND, played.Operation());
        EXPECT_EQ(1u, played.vecPayloads.size());
    }
}

// One packet is played to its end over two calls, so the third call finds the buffer empty, and
// the playout mode alone decides what fills it.
TEST(ZovorSignalMcu, WithoutPacketsFaxRepeatsAndNoTimeScalingConceals)
{
    struct SMode
    {
        int iMode;
        uint16_t uOperation;
    };
    for (const SMode& rMode :
         {SMode{ZOVOR_FAX, ZOVOR_OP_REPEAT_KEEP}, SMode{ZOVOR_NO_TIME_SCALING, ZOVOR_OP_CONCEAL_KEEP},
          SMode{ZOVOR_DEFAULT, ZOVOR_OP_EXPAND}})
    {
        SCOPED_TRACE(rMode.iMode);
        CMcu mcu;
        mcu.RegisterStandard();
        mcu.Mcu().playoutMode = rMode.iMode;
        Deliver(mcu, PcmuPayloads(1));
        CSignalUnit signal;
        StartPlaying(signal, mcu);
        signal.Play(mcu);
        const SPlayed played = signal.Play(mcu);
        EXPECT_EQ(rMode.uOperation, played.Operation());
        // Nothing is stored to move towards, so all three modes must leave the playout time where
        // it is.
        EXPECT_EQ(0u, played.message.advance);
        EXPECT_TRUE(played.vecPayloads.empty());
    }
}

// The one speech packet ends at 8000 + 160 = 8160, which is the SID's time stamp. The SID is
// therefore due on the very next call, and neither a gap nor an expand comes between.
TEST(ZovorSignalMcu, SidPlaysAsComfortNoiseWithItsPayload)
{
    CMcu mcu;
    mcu.RegisterStandard();
    Deliver(mcu, PcmuPayloads(1));
    CSignalUnit signal;
    StartPlaying(signal, mcu);
    signal.Play(mcu);
    const std::vector<uint8_t> vecSid = {45, 130, 120, 127, 128, 126};
    ASSERT_EQ(0, mcu.RecIn(Rtp(kPtCn, 2, 8160, vecSid)));
    const SPlayed played = signal.Play(mcu);
    EXPECT_EQ(ZOVOR_OP_CNG_SID, played.Operation());
    ASSERT_EQ(1u, played.vecPayloads.size());
    EXPECT_EQ(vecSid, played.vecPayloads[0].vecBytes);
    // Without a new SID the noise goes on, with no payload.
    const SPlayed more = signal.Play(mcu);
    EXPECT_EQ(ZOVOR_OP_CNG_SID, more.Operation());
    EXPECT_TRUE(more.vecPayloads.empty());
    // State 1 stands for SID noise and must survive a call without a payload, because the decision
    // for the call after that reads it.
    EXPECT_EQ(1, mcu.Mcu().cngState);
}

// Two separate blocks, each with its own CMcu and signal unit: first an event while speech is
// waiting, then an event with nothing else to play.
TEST(ZovorSignalMcu, EventSetsItsBitBesideSpeechAndPlaysAloneAsTone)
{
    {
        SCOPED_TRACE("beside speech");
        CMcu mcu;
        mcu.RegisterStandard();
        Deliver(mcu, PcmuPayloads(4));
        CSignalUnit signal;
        StartPlaying(signal, mcu);
        signal.Play(mcu);
        // The first packet has been played to its end at 8160, so the event starts together with
        // the second packet. Both then belong to the same call, and the event shows as a bit added
        // to the normal operation.
        ASSERT_EQ(0, mcu.RecIn(Rtp(kPtEvent, 9, 8160, Event(7, false, 12, 800))));
        const SPlayed played = signal.Play(mcu);
        EXPECT_EQ(ZOVOR_OP_NORMAL | ZOVOR_EVENT_BIT, played.message.instruction);
        EXPECT_TRUE(played.message.hasEvent);
        EXPECT_EQ(7, played.message.event);
        EXPECT_EQ(12, played.message.volume);
        EXPECT_EQ(1u, played.vecPayloads.size());
    }
    {
        SCOPED_TRACE("alone");
        CMcu mcu;
        mcu.RegisterStandard();
        ASSERT_EQ(0, mcu.RecIn(Rtp(kPtEvent, 9, 8000, Event(11, false, 3, 400))));
        CSignalUnit signal;
        // The signal unit starts at time stamp 0. Moving its clock to the event's start makes the
        // event current at once, without the opening concealment that StartPlaying absorbs in
        // other tests.
        signal.m_uEndTs = 8000;
        const SPlayed played = signal.Play(mcu);
        EXPECT_EQ(ZOVOR_OP_TONE | ZOVOR_EVENT_BIT, played.message.instruction);
        EXPECT_EQ(11, played.message.event);
        EXPECT_EQ(3, played.message.volume);
        EXPECT_TRUE(played.vecPayloads.empty());
        // The tone carries on in the following call, although no new event packet has arrived in
        // between.
        EXPECT_EQ(ZOVOR_OP_TONE | ZOVOR_EVENT_BIT, signal.Play(mcu).message.instruction);
    }
}

// The first packet is played completely, then arrives a second time at 8000 when playout stands at
// 8160. The codec registered here gets the late bytes through the message, in a block separate
// from the payloads to be played.
TEST(ZovorSignalMcu, LatePacketOfAnMdCodecGoesToTheDecoder)
{
    CMcu mcu;
    ASSERT_EQ(0, mcu.Register(ZOVOR_CODEC_VO711U, kPtPcmu, 8000, G711U_DAVU_decode));
    const std::vector<uint8_t> vecFirst = Pcmu(0, 160);
    ASSERT_EQ(0, mcu.RecIn(Rtp(kPtPcmu, 1, 8000, vecFirst)));
    CSignalUnit signal;
    StartPlaying(signal, mcu);
    signal.Play(mcu);
    // The same packet again, due when the decoder had already moved on.
    ASSERT_EQ(0, mcu.RecIn(Rtp(kPtPcmu, 1, 8000, vecFirst)));
    const SPlayed played = signal.Play(mcu);
    EXPECT_EQ(ZOVOR_OP_DECODER_MEMORY | ZOVOR_CODEC_LATE_PACKET, played.message.instruction);
    ASSERT_TRUE(played.message.hasLatePacket);
    EXPECT_EQ(vecFirst, played.vecLate);
    // Handing the late packet over also removes it from the buffer, so a later step cannot come
    // upon it again.
    EXPECT_EQ(0, mcu.Stored());
}

// A decoder that keeps reporting data in memory through a gap plays it at most five calls in a
// row; the sixth conceals, and the count starts again. A plain codec conceals at once.
TEST(ZovorSignalMcu, MemoryDecodingRunsAtMostFiveCallsInARow)
{
    for (const bool bMd : {true, false})
    {
        SCOPED_TRACE(bMd ? "MD codec" : "PCMU");
        CMcu mcu;
        ASSERT_EQ(0, mcu.Register(bMd ? ZOVOR_CODEC_VO711U : ZOVOR_CODEC_PCMU, kPtPcmu, 8000, G711U_DAVU_decode));
        Deliver(mcu, PcmuPayloads(2));
        CSignalUnit signal;
        // The two packets last four calls: the one that starts playout and the three in the loop.
        // The ASSERT on Stored confirms that the gap begins right after them.
        StartPlaying(signal, mcu);
        for (int i = 0; i < 3; ++i)
        {
            signal.Play(mcu);
        }
        ASSERT_EQ(0, mcu.Stored());
        // Set after the speech has run out, so the memory report can influence the 14 calls of the
        // gap and nothing before them.
        signal.m_sDataInMemory = 1;
        std::string strOps;
        for (int i = 0; i < 14; ++i)
        {
            const SPlayed played = signal.Play(mcu);
            // One letter per call makes the order visible in a single comparison. An operation
            // other than the two expected shows as '?' and fails it.
            strOps += played.Operation() == ZOVOR_OP_DECODER_MEMORY ? 'M'
                      : played.Operation() == ZOVOR_OP_EXPAND       ? 'E'
                                                                    : '?';
        }
        // 14 calls show two full rounds and the start of a third: five M and an E, again five M
        // and an E, then two M. A counter that failed to restart after the E would break the
        // second round.
        EXPECT_EQ(bMd ? "MMMMMEMMMMMEMM" : "EEEEEEEEEEEEEE", strOps);
    }
}

// 300 payload bytes are 150 words, more than the whole message of 100 words. The step must still
// succeed and leave a message that parses, with no payload in it.
TEST(ZovorSignalMcu, PayloadLongerThanTheMessageIsDroppedNotWrittenPastIt)
{
    CMcu mcu;
    mcu.RegisterStandard();
    const std::vector<uint8_t> vecAmr(300, 0x3C);
    ASSERT_EQ(0, mcu.RecIn(Rtp(kPtAmr, 1, 8000, vecAmr)));
    ASSERT_EQ(0, mcu.RecIn(Rtp(kPtAmr, 2, 8160, std::vector<uint8_t>(32, 0x3C))));
    CSignalUnit signal;
    // The opening concealment runs on a message of the usual size. The small limit then applies to
    // the first step that really tries to fetch the payload.
    ASSERT_EQ(ZOVOR_OP_EXPAND, signal.Play(mcu).Operation());
    std::vector<int16_t> vecMessage;
    ASSERT_EQ(0, mcu.Step(signal.Status(), vecMessage, 100));  // the message is allocated at 100 words
    ZOVOR_Message_t message;
    ASSERT_EQ(0, ZOVORMCU_MessageParse(vecMessage.data(), 100, &message));
    EXPECT_TRUE(Payloads(vecMessage, message).empty());
    // The oversized packet has left the buffer and is counted as discarded, while the 32-byte
    // packet behind it stays stored. Were the first one kept, each later step would meet it again.
    EXPECT_EQ(1, mcu.Stored());
    EXPECT_EQ(1, mcu.Mcu().packetBuffer.totalDiscarded);
}

// Uses a bare ZOVOR_MCU_t in place of CMcu and calls the interrupt on it right after reset and
// init. The step must report the error and still leave a message that the signal unit can read as
// empty.
TEST(ZovorSignalMcu, BufferErrorsEndTheStepWithAnEmptyMessage)
{
    ZOVOR_MCU_t mcu;
    memset(&mcu, 0, sizeof mcu);
    ZOVORMCU_DAVU_reset(&mcu);
    ZOVORMCU_DAVU_init(&mcu, 8000);
    // The filler is not zero, so the zeros found later in words 0 and 3 must have been written by
    // the step.
    std::vector<int16_t> vecShared(ZOVOR_MESSAGE_W16, 0x5A5A);
    const ZOVOR_DspStatus_t status = {0, 0, 0, ZOVOR_STATUS_NO_DECODER, 0};
    // Status and message share one memory: the status is read from its start and the message is
    // written over it. It has to be copied in before the call and cannot be read back afterwards.
    memcpy(vecShared.data(), &status, sizeof status);
    EXPECT_EQ(-4009, ZOVORMCU_DSP_dsp2mcu_interrupt(&mcu, vecShared.data(), ZOVOR_MESSAGE_W16));
    EXPECT_EQ(0, vecShared[0]);
    EXPECT_EQ(0, vecShared[3]);
    // 20 words are too small a message area, which is answered with its own result, -1, and not
    // with the buffer error above.
    EXPECT_EQ(-1, ZOVORMCU_DSP_dsp2mcu_interrupt(&mcu, vecShared.data(), 20));
    EXPECT_EQ(-ZOVOR_ERR_DB_SAMPLE_RATE, ZOVORMCU_DAVU_fs_init(&mcu, 48000));
}
}  // namespace
