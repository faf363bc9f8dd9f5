// The jitter-buffer wrapper on the real jitter buffer with the real decoders: paced PCMU, PCMA,
// G.722, G.729 and AMR payloads come out as their codec decodes them after the buffer's delay,
// comfort noise and telephone events attach as no-ops, output scaling saturates, a stereo pair is
// made once, and arrival times follow the monotonic clock.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "voice_engine/codecs/amr/amr_interface.h"
#include "voice_engine/codecs/doda/doda_interface.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/codecs/g722/g722_interface.h"
#include "voice_engine/codecs/g729/G729.h"
#include "voice_engine/core/codec/DAVUG729Encoder.h"
#include "voice_engine/core/codec/DAVUGsmAmrEncoder.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/speechEncoder.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/core/codec/ZovorServices.h"
#include "voice_engine/platform/PlatformTestSupport.h"
#include "SignalTestSupport.h"

using ve_test::CEngineTestClock;
using ve_test::CScopedTrace;
using ve_test::CTraceRecorder;

// The test program links with the jitter buffer's Assign and intake wrapped (-Wl,--wrap), so the
// tests see how many instances the wrapper makes and the arrival times it hands over.
namespace zovor_spy
{
// Runs on through every test in the program and is not reset, so a test has to read it first and
// compare against that value.
std::atomic<int> g_assigned{0};
// Both intake wrappers write here and only the latest value stays, so a test reads it straight
// after the insert it is interested in.
std::atomic<uint32_t> g_lastArrival{0};
}  // namespace zovor_spy

// The linker matches --wrap by plain symbol name, so these need C linkage. It sends outside
// references to a wrapped function to __wrap_ and resolves __real_ to the library's own
// definition.
extern "C"
{
    int16_t __real_ZOVOR_DAVU_Assign(ZOVOR_inst_t** ppInst, void* pMemory);
    int16_t __real_ZOVOR_DAVU_RecIn(ZOVOR_inst_t* pInst, const uint8_t* puPacket, int16_t sLengthBytes,
                                    uint32_t uArrival);
    int16_t __real_ZOVOR_DAVU_RecInRTPStruct(ZOVOR_inst_t* pInst, ZOVOR_DAVU_RTPInfo* pInfo, const uint8_t* puPayload,
                                             int16_t sLengthBytes, uint32_t uArrival);

    // Takes the place of the library's Assign for callers in other object files. It counts the
    // call before passing it on, so a failed Assign is counted too.
    int16_t __wrap_ZOVOR_DAVU_Assign(ZOVOR_inst_t** ppInst, void* pMemory)
    {
        ++zovor_spy::g_assigned;
        return __real_ZOVOR_DAVU_Assign(ppInst, pMemory);
    }
    int16_t __wrap_ZOVOR_DAVU_RecIn(ZOVOR_inst_t* pInst, const uint8_t* puPacket, int16_t sLengthBytes,
                                    uint32_t uArrival)
    {
        // Stored before the call is passed on, so the time is recorded even when the buffer
        // refuses the packet.
        zovor_spy::g_lastArrival = uArrival;
        return __real_ZOVOR_DAVU_RecIn(pInst, puPacket, sLengthBytes, uArrival);
    }
    int16_t __wrap_ZOVOR_DAVU_RecInRTPStruct(ZOVOR_inst_t* pInst, ZOVOR_DAVU_RTPInfo* pInfo, const uint8_t* puPayload,
                                             int16_t sLengthBytes, uint32_t uArrival)
    {
        zovor_spy::g_lastArrival = uArrival;
        return __real_ZOVOR_DAVU_RecInRTPStruct(pInst, pInfo, puPayload, sLengthBytes, uArrival);
    }
}

namespace
{
using signal_test::ReadSpeech;
using signal_test::Tone;

// None of these four may be used for a real codec in the tests: attaching a decoder to one of them
// reports success but changes nothing.
constexpr int kDTMF_PT = 106;
constexpr int kCNG_PT = 13;
constexpr int kCNG_WB_PT = 98;
constexpr int kRED_PT = 127;

// Gives each test one initialised jitter buffer on channel 0 of its own codec manager. A test
// attaches a decoder, then feeds packets with Stream or Insert and compares the samples with a
// reference decode made outside the buffer.
class ZovORTest : public ::testing::Test
{
protected:
    // The manager has a single channel, index 0. Checks here are EXPECT and not ASSERT, because
    // ASSERT returns from the function and a constructor does not allow that.
    ZovORTest() : m_manager(1)
    {
        DAVUTrace::SetTraceCallback(&m_recorder);
        m_pZovOr = m_manager.getZovOR(0);
        EXPECT_EQ(0, m_pZovOr->Initialize(kDTMF_PT, kCNG_PT, kCNG_WB_PT, kRED_PT, true));
    }
    ~ZovORTest() override
    {
        // The buffer goes first, while the callback still has a live recorder. The callback is
        // then cleared because m_recorder is destroyed with the fixture right after this body.
        m_manager.releaseZovOR(0);
        DAVUTrace::SetTraceCallback(nullptr);
    }
    // A fresh jitter buffer on the channel, for a stream that starts over.
    void Restart()
    {
        // The old pointer is not to be used after this release, so m_pZovOr is fetched again.
        // Callers attach their decoder anew after Restart, as it goes with the old buffer.
        m_manager.releaseZovOR(0);
        m_pZovOr = m_manager.getZovOR(0);
        ASSERT_EQ(0, m_pZovOr->Initialize(kDTMF_PT, kCNG_PT, kCNG_WB_PT, kRED_PT, true));
        m_uSeq = 1;
    }
    bool Traced(const std::string& strText)
    {
        m_trace.Release();
        return m_recorder.CountContaining(strText) > 0;
    }
    // Uses m_uSeq as it stands and leaves advancing it to the caller. That lets two stereo sides
    // share one number and lets Stream skip the number of a lost packet. The result of the intake
    // is not checked here, so a refused packet shows only in the trace or the output.
    void Insert(uint8_t uPt, const std::vector<unsigned char>& vecPayload, uint32_t uTimeStamp, char channel = 1)
    {
        ZOVOR_DAVU_RTPInfo info{};
        info.payloadType = uPt;
        info.sequenceNumber = m_uSeq;
        info.timeStamp = uTimeStamp;
        // The same source for every packet, so the buffer sees one continuing stream and no change
        // of sender.
        info.SSRC = 0x1234;
        m_pZovOr->RecInRTPStruct(&info, vecPayload.data(), static_cast<short>(vecPayload.size()), channel);
    }
    // The next nBlocks of 10 ms.
    std::vector<short> Play(int nBlocks)
    {
        std::vector<short> vec;
        for (int i = 0; i < nBlocks; ++i)
        {
            EXPECT_EQ(0, m_pZovOr->RecOut());
            // SamplesOut is read after each RecOut, so the block length follows the decoder in
            // use: 80 samples at 8 kHz, 160 at 16 kHz.
            vec.insert(vec.end(), m_pZovOr->Out(0), m_pZovOr->Out(0) + m_pZovOr->SamplesOut());
        }
        return vec;
    }
    // The packets as they would arrive in real time, each nBlocksPerPacket x 10 ms long and
    // uTicks of the RTP clock, one packet ahead of playout; then nExtra blocks more. The packets of
    // vecLost never come; those of vecLate come in two packets late.
    std::vector<short> Stream(uint8_t uPt, const std::vector<std::vector<unsigned char>>& vecPackets,
                              int nBlocksPerPacket, uint32_t uTicks, int nExtra = 6,
                              const std::vector<size_t>& vecLost = {}, const std::vector<size_t>& vecLate = {})
    {
        std::vector<short> vec;
        size_t uNext = 0;
        // For example, 50 packets of 2 blocks with the default 6 extra give 106 blocks, which is
        // 8480 samples at 8 kHz. The extra blocks let the buffer play out what it still holds
        // after the last packet.
        const int nBlocks = static_cast<int>(vecPackets.size()) * nBlocksPerPacket + nExtra;
        for (int c = 0; c < nBlocks; ++c)
        {
            // With 2 blocks per packet, packets 0 and 1 go in before block 0, packet 2 before
            // block 2, packet 3 before block 4, and so on. The buffer thus starts with one packet
            // in hand and then gets one for each one it plays.
            for (; uNext < vecPackets.size() && static_cast<int>(uNext) * nBlocksPerPacket <= c + nBlocksPerPacket;
                 ++uNext)
            {
                if (std::find(vecLost.begin(), vecLost.end(), uNext) == vecLost.end() &&
                    std::find(vecLate.begin(), vecLate.end(), uNext) == vecLate.end())
                {
                    // The timestamp comes from the packet's index and not from a running sum, so a
                    // packet left out leaves a gap in time as well as in sequence number.
                    Insert(uPt, vecPackets[uNext], static_cast<uint32_t>(uNext) * uTicks);
                }
                // Packet k goes in right after packet k + 2, so a late index among the last two
                // packets would never be inserted. The test uNext > 1 comes first because uNext -
                // 2 is unsigned and would wrap round for 0 and 1.
                if (uNext > 1 && std::find(vecLate.begin(), vecLate.end(), uNext - 2) != vecLate.end())
                {
                    // Insert takes its number from m_uSeq, so the late packet borrows the member:
                    // it is lowered by two to the packet's own number and then put back. The cast
                    // keeps the subtraction within 16 bits if the numbers have wrapped.
                    const uint16_t uSeq = m_uSeq;
                    m_uSeq = static_cast<uint16_t>(m_uSeq - 2);
                    Insert(uPt, vecPackets[uNext - 2], static_cast<uint32_t>(uNext - 2) * uTicks);
                    m_uSeq = uSeq;
                }
                // Advances for lost and late packets too, since the missing number is how the
                // receiver knows of the gap. The count is kept when Stream returns, so a second
                // stream without Restart carries on from it.
                ++m_uSeq;
            }
            const std::vector<short> vecBlock = Play(1);
            vec.insert(vec.end(), vecBlock.begin(), vecBlock.end());
        }
        return vec;
    }

    // Members are destroyed in reverse order, so the manager goes before the recorder and the
    // trace that it may still write to.
    CScopedTrace m_trace;
    CTraceRecorder m_recorder;
    codecManager m_manager;
    ZovOR* m_pZovOr = nullptr;
    uint16_t m_uSeq = 1;
};

std::vector<std::vector<unsigned char>> Split(const std::vector<unsigned char>& vecCoded, size_t uBytes)
{
    std::vector<std::vector<unsigned char>> vec;
    // Only whole packets are made, and a remainder shorter than uBytes is dropped. 8000 bytes at
    // 160 give 50 packets.
    for (size_t u = 0; u + uBytes <= vecCoded.size(); u += uBytes)
    {
        vec.emplace_back(vecCoded.begin() + u, vecCoded.begin() + u + uBytes);
    }
    return vec;
}

// The delay at which the output is the reference from its fifth packet on (the buffer may stretch
// its start once to reach its target delay), or -1.
int DelayOfDecode(const std::vector<short>& vecOut, const std::vector<short>& vecReference, size_t uPacketSamples)
{
    const auto itFrom = vecReference.begin() + 4 * uPacketSamples;
    // Four packets are left out at each end: with 8000 samples and packets of 160, the 6720
    // samples from 640 to 7360 are compared. The reference must be longer than eight packets, or
    // this unsigned subtraction wraps.
    const size_t uCompare = vecReference.size() - 8 * uPacketSamples;
    // d is the place in the output where the reference's fifth packet begins, so a stream with no
    // delay and packets of 160 samples would match at 640. The first exact match wins, and one
    // differing sample rules a place out.
    for (size_t d = 0; d + uCompare <= vecOut.size(); ++d)
    {
        if (std::equal(itFrom, itFrom + uCompare, vecOut.begin() + d))
        {
            return static_cast<int>(d);
        }
    }
    return -1;
}

// The normalised cross-correlation of the output with the reference from its fifth packet on, at
// the delay where it is highest.
double CorrelationAfterDelay(const std::vector<short>& vecOut, const std::vector<short>& vecReference,
                             size_t uPacketSamples)
{
    // Unlike DelayOfDecode this runs to the very end of the reference, so the output needs the
    // extra blocks of Stream behind it. If the output is shorter than this piece, the loop never
    // runs and the result is 0.
    const std::vector<short> vecFrom(vecReference.begin() + 4 * uPacketSamples, vecReference.end());
    double dBest = 0;
    for (size_t d = 0; d + vecFrom.size() <= vecOut.size(); ++d)
    {
        // Doubles hold these sums exactly: 11360 products of at most 2^30 reach about 1.2e13, far
        // beyond 32 bits but well under 2^53.
        double dCross = 0, dOut = 0, dRef = 0;
        for (size_t i = 0; i < vecFrom.size(); ++i)
        {
            dCross += static_cast<double>(vecOut[d + i]) * vecFrom[i];
            dOut += static_cast<double>(vecOut[d + i]) * vecOut[d + i];
            dRef += static_cast<double>(vecFrom[i]) * vecFrom[i];
        }
        // A window of pure silence has no energy and would divide by zero, so it is passed over
        // and cannot become the best.
        if (dOut > 0 && dRef > 0)
        {
            dBest = std::max(dBest, dCross / sqrt(dOut * dRef));
        }
    }
    return dBest;
}

// A 1 kHz tone at 8 kHz repeats every 8 samples, so several places in the output can match. The
// test therefore asks only that an exact match exists and not where it lies.
TEST_F(ZovORTest, PcmuToneComesOutAsG711DecodesIt)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(0, "PCMU", 8000, 64000));
    EXPECT_EQ(8000, m_pZovOr->DecodingFrequency());
    const std::vector<short> vecTone = Tone(8000, 8000, 1000, 8000);
    std::vector<unsigned char> vecCoded(vecTone.size());
    G711_DAVU_encodeM(vecTone.data(), static_cast<short>(vecTone.size()), vecCoded.data());
    const std::vector<short> vecOut = Stream(0, Split(vecCoded, 160), 2, 160);
    EXPECT_EQ(8000, m_pZovOr->SampleRateHz());
    std::vector<short> vecExpected(vecCoded.size());
    // G.711 codes each sample by itself with no memory, so decoding the whole input in one call
    // gives the same samples as decoding it packet by packet.
    G711_DAVU_decodeM(vecCoded.data(), vecExpected.data(), static_cast<short>(vecCoded.size()));
    EXPECT_GE(DelayOfDecode(vecOut, vecExpected, 160), 0);
}

TEST_F(ZovORTest, PcmuSpeechCorrelatesWithItsG711DecodeAfterTheBuffersDelay)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(0, "PCMU", 8000, 64000));
    const std::vector<short> vecSpeech = ReadSpeech("speech8k.raw");
    const size_t uSamples = 12000;
    std::vector<unsigned char> vecCoded(uSamples);
    // Takes 1.5 s starting half a second into the recording, so the file must hold at least 16000
    // samples. The count also has to stay below 32768, as the codec takes its length as a short.
    G711_DAVU_encodeM(&vecSpeech[4000], static_cast<short>(uSamples), vecCoded.data());
    const std::vector<short> vecOut = Stream(0, Split(vecCoded, 160), 2, 160, 20);
    std::vector<short> vecDecoded(uSamples);
    G711_DAVU_decodeM(vecCoded.data(), vecDecoded.data(), static_cast<short>(uSamples));
    // Speech may be stretched or shortened by a pitch period while it plays, which breaks an exact
    // match over the whole run, so a close correlation is asked for instead.
    EXPECT_GT(CorrelationAfterDelay(vecOut, vecDecoded, 160), 0.99);
}

// The 10 ms output blocks from the fifth packet to the end of the input that are an exact run of
// the reference somewhere within the buffer's reach.
size_t ExactBlocks(const std::vector<short>& vecOut, const std::vector<short>& vecReference, size_t uPacketSamples)
{
    size_t uExact = 0;
    // The step of 80 samples is 10 ms at 8 kHz only, so this helper does not fit 16 kHz output.
    // For 12000 samples and packets of 160, it looks at (12000 - 640) / 80 = 142 blocks.
    for (size_t b = 4 * uPacketSamples; b + 80 <= vecReference.size() && b + 80 <= vecOut.size(); b += 80)
    {
        // Each block looks for its own delay, up to 999 samples or about 125 ms. A shift in the
        // middle of the stream then costs only the blocks it touches and not all that follow. d <=
        // b keeps the start in the reference from going below zero.
        for (size_t d = 0; d <= b && d < 1000; ++d)
        {
            if (std::equal(vecOut.begin() + b, vecOut.begin() + b + 80, vecReference.begin() + (b - d)))
            {
                ++uExact;
                // A block counts once even if it matches at several delays, so the result can be
                // compared with the number of blocks.
                break;
            }
        }
    }
    return uExact;
}

// VO711 on the instance the channel's encoder shares with its jitter buffer: 20 ms packets come out
// as plain G.711 decodes the input, the codec's one-packet lag absorbed by the buffer. Without time
// scaling the whole output is G.711's at one delay. With it the buffer stretches its start towards
// its target delay and may shorten it later (the delay moves by a pitch period each time); every
// block outside those few is still exactly G.711's.
TEST_F(ZovORTest, Vo711PacketsFromTheSharedEncoderComeOutAsG711)
{
    const std::vector<short> vecSpeech = ReadSpeech("speech8k.raw");
    const size_t uSamples = 12000;
    for (const ZOVOR_PlayoutMode mode : {ZOVOR_NO_TIME_SCALING, ZOVOR_DEFAULT})
    {
        for (const bool bAlaw : {false, true})
        {
            const char* szName = bAlaw ? "vo711a" : "vo711u";
            SCOPED_TRACE(std::string(szName) + (mode == ZOVOR_DEFAULT ? " time-scaled" : " not time-scaled"));
            // Each of the four runs needs a new buffer: delay, sequence numbers and decoder state
            // left by the run before would change where the blocks come out.
            Restart();
            ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(bAlaw ? 101 : 100, szName, 8000, 64000));
            ASSERT_EQ(0, m_pZovOr->SetPlayoutMode(mode));
            speechEncoder* pEncoder = m_manager.getNewEncoder(0, szName, 160, 8000, 0);
            ASSERT_NE(nullptr, pEncoder);
            std::vector<std::vector<unsigned char>> vecPackets;
            // The encoder takes 10 ms at a time and gives a length of 0 until a 20 ms packet is
            // full, so 150 calls give 75 packets.
            for (size_t u = 0; u < uSamples; u += 80)
            {
                unsigned char aPayload[speechEncoder::kMAX_PAYLOAD];
                short sLength = 0, sNew = 0, sBusy = 0, sActivity = 0;
                ASSERT_EQ(0, pEncoder->encode(const_cast<short*>(&vecSpeech[4000 + u]), 80, 8000, false, aPayload,
                                              &sLength, &sNew, &sBusy, &sActivity));
                if (sLength > 0)
                {
                    vecPackets.emplace_back(aPayload, aPayload + sLength);
                }
            }
            ASSERT_EQ(uSamples / 160, vecPackets.size());
            const std::vector<short> vecOut = Stream(bAlaw ? 101 : 100, vecPackets, 2, 160, 20);
            std::vector<unsigned char> vecCoded(uSamples);
            std::vector<short> vecDecoded(uSamples);
            if (bAlaw)
            {
                G711_DAVU_encodeA(&vecSpeech[4000], static_cast<short>(uSamples), vecCoded.data());
                G711_DAVU_decodeA(vecCoded.data(), vecDecoded.data(), static_cast<short>(uSamples));
            }
            else
            {
                G711_DAVU_encodeM(&vecSpeech[4000], static_cast<short>(uSamples), vecCoded.data());
                G711_DAVU_decodeM(vecCoded.data(), vecDecoded.data(), static_cast<short>(uSamples));
            }
            const size_t uBlocks = (uSamples - 4 * 160) / 80;
            if (mode == ZOVOR_NO_TIME_SCALING)
            {
                EXPECT_GE(DelayOfDecode(vecOut, vecDecoded, 160), 160);
                EXPECT_EQ(uBlocks, ExactBlocks(vecOut, vecDecoded, 160));
            }
            else
            {
                // The product is taken before the integer division: 142 * 9 / 10 is 127, so up to
                // 15 of the 142 blocks may be touched by time scaling.
                EXPECT_GE(ExactBlocks(vecOut, vecDecoded, 160), uBlocks * 9 / 10);
            }
            EXPECT_EQ(0, m_manager.releaseEncoder(0, pEncoder));
        }
    }
}

// A VO711 packet missing in its slot: the slot plays the older packet's blocks from the decoder's
// memory and moves the playout time on, so the next packet plays in its own slot with no
// concealment or merge between. A lost packet's audio then comes from the next packet's
// secondaries; a packet that arrives late for its slot goes to the decoder as a late packet and its
// audio plays whole, as G.711. Around each gap the output is one unbroken run of what the decoder
// alone gives for the same packets.
TEST_F(ZovORTest, Vo711PacketMissingInItsSlotPlaysFromMemoryThenTheNextPacketInItsSlot)
{
    const std::vector<short> vecSpeech = ReadSpeech("speech8k.raw");
    const size_t uSamples = 12000;
    // The gaps lie well after the buffer's settling at the start, and far enough apart that the
    // pieces compared around them, packets 27 to 32 and 42 to 47, do not overlap.
    const std::vector<size_t> vecGaps = {30, 45};
    std::vector<unsigned char> vecCodes(uSamples);
    std::vector<short> vecG711(uSamples);
    G711_DAVU_encodeM(&vecSpeech[4000], static_cast<short>(uSamples), vecCodes.data());
    G711_DAVU_decodeM(vecCodes.data(), vecG711.data(), static_cast<short>(uSamples));
    for (const bool bLate : {false, true})
    {
        SCOPED_TRACE(bLate ? "late" : "lost");
        Restart();
        ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(100, "vo711u", 8000, 64000));
        speechEncoder* pEncoder = m_manager.getNewEncoder(0, "vo711u", 160, 8000, 0);
        ASSERT_NE(nullptr, pEncoder);
        std::vector<std::vector<unsigned char>> vecPackets;
        for (size_t u = 0; u < uSamples; u += 80)
        {
            unsigned char aPayload[speechEncoder::kMAX_PAYLOAD];
            short sLength = 0, sNew = 0, sBusy = 0, sActivity = 0;
            ASSERT_EQ(0, pEncoder->encode(const_cast<short*>(&vecSpeech[4000 + u]), 80, 8000, false, aPayload, &sLength,
                                          &sNew, &sBusy, &sActivity));
            if (sLength > 0)
            {
                vecPackets.emplace_back(aPayload, aPayload + sLength);
            }
        }
        EXPECT_EQ(0, m_manager.releaseEncoder(0, pEncoder));
        // The same packets are used both ways: the gap list goes to Stream as either lost or late,
        // with this empty list in the other place. As late packets, 30 comes in just after 32 and
        // 45 just after 47.
        const std::vector<size_t> vecNone;
        const std::vector<short> vecOut =
            Stream(100, vecPackets, 2, 160, 20, bLate ? vecNone : vecGaps, bLate ? vecGaps : vecNone);
        // The decoder alone: a missing packet's turn is a call with length 0, a late packet follows.
        VO711_DAVU_inst_t* pDec = nullptr;
        ASSERT_EQ(0, VO711U_DAVU_create(&pDec));
        ASSERT_EQ(0, VO711U_DAVU_Init_Decoder(pDec));
        std::vector<short> vecRef;
        for (size_t k = 0; k < vecPackets.size(); ++k)
        {
            const bool bGap = std::find(vecGaps.begin(), vecGaps.end(), k) != vecGaps.end();
            int16_t asOut[320];
            int16_t sType = 0;
            // Every call has to give a full 160 samples, with or without a packet, so packet k
            // always lies at sample 160 * k of the reference. The comparisons below index by that.
            ASSERT_EQ(160, VO711U_DAVU_Decoder(pDec, vecPackets[k].data(),
                                               bGap ? 0 : static_cast<int16_t>(vecPackets[k].size()), asOut, &sType));
            vecRef.insert(vecRef.end(), asOut, asOut + 160);
            if (bGap && bLate)
            {
                // Handed over after the packet's own empty turn and before the next decode, so the
                // audio can still come out in the following slot.
                ASSERT_EQ(0, VO711U_DAVU_AddLatePacket(pDec, vecPackets[k].data(),
                                                       static_cast<int16_t>(vecPackets[k].size())));
            }
        }
        VO711U_DAVU_free(pDec);
        for (const size_t k : vecGaps)
        {
            // Six packets from k - 3 to k + 2 are compared, for k = 30 the reference samples 4320
            // to 5280. Concealment or a merge anywhere round the gap would break the run.
            const auto itFrom = vecRef.begin() + static_cast<long>(160 * (k - 3));
            const auto itTo = vecRef.begin() + static_cast<long>(160 * (k + 3));
            // The whole output is searched because the buffer's delay is not known beforehand.
            // Only the unbroken run matters.
            EXPECT_NE(vecOut.end(), std::search(vecOut.begin(), vecOut.end(), itFrom, itTo)) << "packet " << k;
            // The missing packet's audio, one packet on.
            const bool bG711 = std::equal(vecG711.begin() + static_cast<long>(160 * k),
                                          vecG711.begin() + static_cast<long>(160 * (k + 1)),
                                          vecRef.begin() + static_cast<long>(160 * (k + 1)));
            // Checks both ways: a late packet's audio must be G.711 to the sample, while a lost
            // packet's must differ from it, as it is rebuilt from the next packet's secondaries.
            EXPECT_EQ(bLate, bG711) << "packet " << k;
        }
    }
}

TEST_F(ZovORTest, ZpcmwbPacketsGiveSixteenKilohertzOutput)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(97, "zpcmwb", 16000, 80000));
    speechEncoder* pEncoder = m_manager.getNewEncoder(0, "zpcmwb", 320, 16000, 0);
    ASSERT_NE(nullptr, pEncoder);
    const std::vector<short> vecTone = Tone(16000, 9600, 1000, 8000);
    std::vector<std::vector<unsigned char>> vecPackets;
    // The tone's length must be a multiple of 160, since each call reads a full 10 ms from u on.
    // Here 9600 samples make 60 calls.
    for (size_t u = 0; u < vecTone.size(); u += 160)
    {
        unsigned char aPayload[speechEncoder::kMAX_PAYLOAD];
        short sLength = 0, sNew = 0, sBusy = 0, sActivity = 0;
        ASSERT_EQ(0, pEncoder->encode(const_cast<short*>(&vecTone[u]), 160, 16000, false, aPayload, &sLength, &sNew,
                                      &sBusy, &sActivity));
        if (sLength > 0)
        {
            vecPackets.emplace_back(aPayload, aPayload + sLength);
        }
    }
    const std::vector<short> vecOut = Stream(97, vecPackets, 2, 320, 20);
    EXPECT_EQ(16000, m_pZovOr->SampleRateHz());
    // The output is held against the tone itself and not a reference decode. The search for the
    // best offset takes in the codec's own delay along with the buffer's.
    EXPECT_GT(CorrelationAfterDelay(vecOut, vecTone, 320), 0.95);
    EXPECT_EQ(0, m_manager.releaseEncoder(0, pEncoder));
}

// zUDI on the instance it shares with the jitter buffer: 30 ms packets of a 1 kHz tone at 32 kbit/s
// come out at 16 kHz following the tone (the decoder's pitch post-filter sharpens a pure tone's
// harmonics, so the match is looser than a waveform codec's).
TEST_F(ZovORTest, ZudiPacketsOfThirtyMillisecondsPlayTheTone)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(103, "zudi", 16000, 32000));
    speechEncoder* pEncoder = m_manager.getNewEncoder(0, "zudi", 480, 16000, 32000);
    ASSERT_NE(nullptr, pEncoder);
    const std::vector<short> vecTone = Tone(16000, 14400, 1000, 8000);
    std::vector<std::vector<unsigned char>> vecPackets;
    for (size_t u = 0; u < vecTone.size(); u += 160)
    {
        unsigned char aPayload[speechEncoder::kMAX_PAYLOAD];
        short sLength = 0, sNew = 0, sBusy = 0, sActivity = 0;
        ASSERT_EQ(0, pEncoder->encode(const_cast<short*>(&vecTone[u]), 160, 16000, false, aPayload, &sLength, &sNew,
                                      &sBusy, &sActivity));
        if (sLength > 0)
        {
            // At 32 kbit/s, 30 ms come to 120 bytes on average, so the limit leaves room for
            // packets above the mean rate.
            ASSERT_LE(sLength, 200);
            vecPackets.emplace_back(aPayload, aPayload + sLength);
        }
    }
    // Three 10 ms calls make one packet, so 14400 samples must give exactly 30.
    ASSERT_EQ(vecTone.size() / 480, vecPackets.size());
    const std::vector<short> vecOut = Stream(103, vecPackets, 3, 480, 30);
    EXPECT_EQ(16000, m_pZovOr->SampleRateHz());
    EXPECT_GT(CorrelationAfterDelay(vecOut, vecTone, 480), 0.6);
    EXPECT_EQ(0, m_manager.releaseEncoder(0, pEncoder));
}

// zUDI-LC: 20 ms packets of a 1 kHz tone come out at 16 kHz close to the tone; with one packet in
// twenty lost every 10 ms block still plays.
TEST_F(ZovORTest, ZudilcPacketsPlayEveryBlockThroughLoss)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(119, "zudilc", 16000, 40000));
    speechEncoder* pEncoder = m_manager.getNewEncoder(0, "zudilc", 320, 16000, 0);
    ASSERT_NE(nullptr, pEncoder);
    const std::vector<short> vecTone = Tone(16000, 9600, 1000, 8000);
    std::vector<std::vector<unsigned char>> vecPackets;
    for (size_t u = 0; u < vecTone.size(); u += 160)
    {
        unsigned char aPayload[speechEncoder::kMAX_PAYLOAD];
        short sLength = 0, sNew = 0, sBusy = 0, sActivity = 0;
        ASSERT_EQ(0, pEncoder->encode(const_cast<short*>(&vecTone[u]), 160, 16000, false, aPayload, &sLength, &sNew,
                                      &sBusy, &sActivity));
        if (sLength > 0)
        {
            ASSERT_LE(sLength, 206);
            vecPackets.emplace_back(aPayload, aPayload + sLength);
        }
    }
    ASSERT_EQ(vecTone.size() / 320, vecPackets.size());
    const std::vector<short> vecOut = Stream(119, vecPackets, 2, 320, 20);
    EXPECT_EQ(16000, m_pZovOr->SampleRateHz());
    EXPECT_GT(CorrelationAfterDelay(vecOut, vecTone, 320), 0.99);
    EXPECT_EQ(0, m_manager.releaseEncoder(0, pEncoder));

    // Then, in real time after that, every twentieth packet lost: each 10 ms still plays.
    const uint32_t uBase = static_cast<uint32_t>(vecOut.size()) * 2;
    // The second stream goes into the same buffer without Restart. Sequence numbers run on from
    // 31, while timestamps jump from 9280, the last of the first stream, to 25600.
    size_t uNext = 0;
    for (int c = 0; c < static_cast<int>(vecPackets.size()) * 2; ++c)
    {
        for (; uNext < vecPackets.size() && static_cast<int>(uNext) * 2 <= c + 2; ++uNext)
        {
            // Leaves out packets 7 and 27 of the 30. m_uSeq still advances for them below.
            if (uNext % 20 != 7)
            {
                Insert(119, vecPackets[uNext], uBase + static_cast<uint32_t>(uNext) * 320);
            }
            ++m_uSeq;
        }
        // RecOut is called here and not through Play so that each block is checked by itself, with
        // its number in the message. A concealed block must be a full 160 samples, just like a
        // decoded one.
        ASSERT_EQ(0, m_pZovOr->RecOut()) << c;
        EXPECT_EQ(160, m_pZovOr->SamplesOut()) << c;
    }
}

TEST_F(ZovORTest, PcmaInUpperCaseAttachesAndUnknownNamesAreRefused)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(8, "PCMA", 8000, 64000));
    const std::vector<short> vecTone = Tone(8000, 3200, 500, 12000);
    std::vector<unsigned char> vecCoded(3200);
    G711_DAVU_encodeA(vecTone.data(), 3200, vecCoded.data());
    const std::vector<short> vecOut = Stream(8, Split(vecCoded, 160), 2, 160);
    std::vector<short> vecExpected(3200);
    G711_DAVU_decodeA(vecCoded.data(), vecExpected.data(), 3200);
    EXPECT_GE(DelayOfDecode(vecOut, vecExpected, 160), 0);
    EXPECT_EQ(-1, m_pZovOr->AttachDecoderToZovOR(97, "speex", 16000, 0));
    // Written as 98 + 1 because 98 is the wideband comfort noise type, which would be accepted as
    // a no-op and hide the refusal being tested.
    EXPECT_EQ(-1, m_pZovOr->AttachDecoderToZovOR(98 + 1, "ilbc", 8000, 0));
    EXPECT_EQ(-1, m_pZovOr->AttachDecoderToZovOR(97, nullptr, 16000, 0));
    EXPECT_TRUE(Traced("\tZovOR::RecIn Unknown codec name (channel=0, payloadType=97, codec=speex)"));
}

TEST_F(ZovORTest, ComfortNoiseTelephoneEventAndRedTypesAttachAsNothing)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(0, "pcmu", 8000, 0));
    for (int nPt : {kCNG_PT, kCNG_WB_PT, kDTMF_PT, kRED_PT})
    {
        // A 16 kHz codec is offered on purpose. If any of these calls really attached it, the
        // decoding frequency checked below would no longer be 8000.
        EXPECT_EQ(0, m_pZovOr->AttachDecoderToZovOR(static_cast<unsigned char>(nPt), "g722", 16000, 0));
    }
    EXPECT_EQ(8000, m_pZovOr->DecodingFrequency());
}

TEST_F(ZovORTest, G722PayloadsGive160SamplesPerBlockAt16kHz)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(9, "g722", 16000, 64000));
    const std::vector<short> vecSpeech = ReadSpeech("speech16k.raw");
    G722_DAVU_state_t encoder{};
    G722_DAVU_encoderinit(&encoder);
    const int nPackets = 25;
    std::vector<unsigned char> vecAll;
    for (int i = 0; i < nPackets; ++i)
    {
        std::vector<unsigned char> vecCoded(160);
        // G.722 adapts from sample to sample, so one encoder state runs through all packets in
        // order. Each 320 samples at 16 kHz become 160 bytes.
        G722_DAVU_encode(&encoder, &vecSpeech[8000 + 320 * i], 320, vecCoded.data());
        vecAll.insert(vecAll.end(), vecCoded.begin(), vecCoded.end());
    }
    // The RTP clock of G.722 runs at 8 kHz: 160 ticks per 20 ms.
    const std::vector<short> vecOut = Stream(9, Split(vecAll, 160), 2, 160);
    EXPECT_EQ(160, m_pZovOr->SamplesOut());
    EXPECT_EQ(16000, m_pZovOr->SampleRateHz());
    G722_DAVU_state_t decoder{};
    G722FIX_DAVU_decoderinit(&decoder);
    std::vector<short> vecExpected(320 * nPackets);
    int16_t sType = 0;
    // The reference decoder starts fresh and takes the packets in the same order as the buffer's
    // own decoder. With its state carried along, a skipped or repeated packet would change the
    // samples after it.
    for (int i = 0; i < nPackets; ++i)
    {
        G722FIX_DAVU_decode(&decoder, &vecAll[160 * i], 160, &vecExpected[320 * i], &sType);
    }
    EXPECT_GE(DelayOfDecode(vecOut, vecExpected, 320), 0);
}

TEST_F(ZovORTest, G729AndAmrPayloadsGoThroughTheirDecoders)
{
    const std::vector<short> vecSpeech = ReadSpeech("speech8k.raw");
    struct SCodec
    {
        const char* szName;
        uint8_t uPt;
        speechEncoder* pEncoder;
    } codecs[] = {{"G729", 18, new DAVUG729Encoder(nullptr, 1)}, {"AMR", 96, new DAVUGsmAmrEncoder(nullptr, 1)}};
    for (SCodec& codec : codecs)
    {
        // Both codecs play on the same buffer with no Restart between. AMR replaces G.729 as the
        // decoder in use, and its sequence numbers follow on while its timestamps begin at 0
        // again.
        ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(codec.uPt, codec.szName, 8000, 0));
        std::vector<std::vector<unsigned char>> vecPackets;
        // 60 calls of 10 ms make 30 packets of 20 ms for either codec.
        for (int i = 0; i < 60; ++i)
        {
            unsigned char aPayload[speechEncoder::kMAX_PAYLOAD];
            short sLength = 0, sNew = -1, sBusy = -1, sActivity = -1;
            ASSERT_EQ(0, codec.pEncoder->encode(const_cast<short*>(&vecSpeech[4000 + 80 * i]), 80, 8000, false,
                                                aPayload, &sLength, &sNew, &sBusy, &sActivity));
            if (sLength > 0)
            {
                vecPackets.emplace_back(aPayload, aPayload + sLength);
            }
        }
        delete codec.pEncoder;
        ASSERT_EQ(30u, vecPackets.size()) << codec.szName;
        const std::vector<short> vecOut = Stream(codec.uPt, vecPackets, 2, 160);
        std::vector<short> vecExpected(160 * vecPackets.size());
        int16_t sType = 0;
        if (strcmp(codec.szName, "G729") == 0)
        {
            G729DecInst* pDecoder = nullptr;
            G729FIX_DAVU_create_dec(&pDecoder);
            G729FIX_DAVU_decoderinit(pDecoder);
            // The decoder keeps state from frame to frame, so one instance takes the packets in
            // order and writes packet u at sample 160 * u.
            for (size_t u = 0; u < vecPackets.size(); ++u)
            {
                G729FIX_DAVU_decode(pDecoder, vecPackets[u].data(), static_cast<int16_t>(vecPackets[u].size()),
                                    &vecExpected[160 * u], &sType);
            }
            G729FIX_DAVU_free_dec(pDecoder);
        }
        else
        {
            AMRDEC_DAVU_inst_t* pDecoder = nullptr;
            AMRDEC_DAVU_create(&pDecoder);
            AMRFIX_DAVU_decoderinit(pDecoder);
            AMRFIX_DAVU_decodeBitMode(pDecoder, 0);
            for (size_t u = 0; u < vecPackets.size(); ++u)
            {
                AMRFIX_DAVU_decode(pDecoder, vecPackets[u].data(), static_cast<int16_t>(vecPackets[u].size()),
                                   &vecExpected[160 * u], &sType);
            }
            AMRDEC_DAVU_free(pDecoder);
        }
        // Their decoders' own concealment may stretch the stream, so the output is the decode
        // itself only in stretches; as a whole it correlates with it.
        EXPECT_GT(CorrelationAfterDelay(vecOut, vecExpected, 160), 0.99) << codec.szName;
    }
}

TEST_F(ZovORTest, ScalingSaturatesAndIsSkippedNearOne)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(0, "pcmu", 8000, 0));
    std::vector<short> vecLoud(80);
    for (int i = 0; i < 80; ++i)
    {
        // Twice 20000 is beyond the 16-bit range on both sides, so at a scale of 2 nearly every
        // sample has to be clamped.
        vecLoud[i] = static_cast<short>(i % 2 == 0 ? 20000 : -20000);
    }
    // One small sample stays in range when doubled, so the run also shows plain scaling and not
    // just clamping.
    vecLoud[1] = 100;
    std::vector<unsigned char> vecCoded(80);
    G711_DAVU_encodeM(vecLoud.data(), 80, vecCoded.data());
    const std::vector<std::vector<unsigned char>> vecPackets(20, vecCoded);
    // Each run starts the buffer afresh, so runs at the same scale give the same samples.
    auto run = [&](float fScaling, bool bResetCodecs) {
        m_pZovOr->Initialize(kDTMF_PT, kCNG_PT, kCNG_WB_PT, kRED_PT, bResetCodecs);
        EXPECT_EQ(0, m_pZovOr->AttachDecoderToZovOR(0, "pcmu", 8000, 0));
        // A scale of 0 means do not set one, which leaves whatever Initialize has put in place.
        // Otherwise the scale is set after Initialize, which would undo it.
        if (fScaling != 0)
        {
            m_pZovOr->SetOutputScaling(fScaling);
        }
        return Stream(0, vecPackets, 1, 80);
    };
    const std::vector<short> vecPlain = run(0, true);

    const std::vector<short> vecDouble = run(2.0f, true);
    ASSERT_EQ(vecPlain.size(), vecDouble.size());
    std::vector<short> vecExpected(vecPlain.size());
    for (size_t u = 0; u < vecPlain.size(); ++u)
    {
        // The product is an int, so 2 * 20000 is 40000 before the clamp and does not wrap in 16
        // bits.
        vecExpected[u] = static_cast<short>(std::clamp(2 * vecPlain[u], -32768, 32767));
    }
    EXPECT_EQ(vecExpected, vecDouble);
    // Shows that both limits were really reached. Without this, the comparison above could pass on
    // samples that never needed clamping.
    EXPECT_NE(vecDouble.end(), std::find(vecDouble.begin(), vecDouble.end(), 32767));
    EXPECT_NE(vecDouble.end(), std::find(vecDouble.begin(), vecDouble.end(), -32768));

    // If the scale were applied, a sample near 20000 would move by about 100, so equal output
    // means that 1.005 is treated as one.
    EXPECT_EQ(vecPlain, run(1.005f, true));
    // Initialize restores 1.0.
    m_pZovOr->SetOutputScaling(0.5f);
    // No scale is set in this run, so if the 0.5 had outlived Initialize the samples would be
    // halved.
    EXPECT_EQ(vecPlain, run(0, false));
}

TEST_F(ZovORTest, AStereoPairIsMadeOnceAndUndone)
{
    // Read before the pair is made, because the count already includes the buffers of this fixture
    // and of earlier tests.
    const int nAssigned = zovor_spy::g_assigned.load();
    EXPECT_EQ(nullptr, m_pZovOr->Out(1));
    EXPECT_EQ(0, m_pZovOr->UpdateMasterSlaveInstances(2));
    EXPECT_EQ(0, m_pZovOr->UpdateMasterSlaveInstances(2));
    // Asking for two channels twice must add just one instance: the second call finds the pair
    // already there.
    EXPECT_EQ(nAssigned + 1, zovor_spy::g_assigned.load());
    EXPECT_TRUE(m_pZovOr->StereoMode());
    ASSERT_NE(nullptr, m_pZovOr->Out(1));

    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(0, "pcmu", 8000, 0));
    std::vector<unsigned char> vecLeft(80, 0x10);
    // In G.711 u-law the top bit is the sign, so 0x10 and 0x90 decode to equal sizes with opposite
    // signs. Sides mixed up or swapped would show at once.
    std::vector<unsigned char> vecRight(80, 0x90);
    // 10 ms packets one ahead of playout; the last block is steady on both sides.
    for (uint32_t u = 0; u < 16; ++u)
    {
        // Block 0 gets packets 0 and 1, and each later block u gets packet u + 1, so one packet is
        // always in hand.
        for (uint32_t uPacket = u == 0 ? 0 : u + 1; uPacket <= u + 1; ++uPacket)
        {
            Insert(0, vecLeft, 80 * uPacket, 1);
            // Both sides carry the same sequence number and timestamp. m_uSeq therefore advances
            // once per pair and not once per insert.
            Insert(0, vecRight, 80 * uPacket, 2);
            ++m_uSeq;
        }
        ASSERT_EQ(0, m_pZovOr->RecOut());
    }
    std::vector<short> vecExpected(80);
    G711_DAVU_decodeM(vecRight.data(), vecExpected.data(), 80);
    // Only the last block is compared, as Out gives the samples of the latest RecOut.
    EXPECT_EQ(vecExpected, std::vector<short>(m_pZovOr->Out(1), m_pZovOr->Out(1) + 80));
    G711_DAVU_decodeM(vecLeft.data(), vecExpected.data(), 80);
    EXPECT_EQ(vecExpected, std::vector<short>(m_pZovOr->Out(0), m_pZovOr->Out(0) + 80));

    EXPECT_EQ(0, m_pZovOr->UpdateMasterSlaveInstances(1));
    EXPECT_FALSE(m_pZovOr->StereoMode());
    EXPECT_EQ(nullptr, m_pZovOr->Out(1));
}

TEST_F(ZovORTest, ASecondChannelPayloadOnAMonoBufferIsRefused)
{
    ASSERT_EQ(0, m_pZovOr->AttachDecoderToZovOR(0, "pcmu", 8000, 0));
    // Insert does not report the refusal, so the error text in the trace is what the test goes by.
    Insert(0, std::vector<unsigned char>(80, 0x20), 0, 2);
    EXPECT_TRUE(Traced("  ZOVOR_DAVU_RecInRTPStruct() failed => error code = -1"));
}

TEST_F(ZovORTest, ModesAreStoredOnlyWhenTheLibraryTakesThem)
{
    EXPECT_EQ(0, m_pZovOr->SetPlayoutMode(ZOVOR_STREAMING));
    // A mode outside the library's range must be refused and must not replace the stored one, so
    // the next line still finds the streaming mode.
    EXPECT_EQ(-1, m_pZovOr->SetPlayoutMode(static_cast<ZOVOR_PlayoutMode>(7)));
    EXPECT_EQ(ZOVOR_STREAMING, m_pZovOr->PlayoutMode());
    EXPECT_EQ(0, m_pZovOr->SetBGNMode(ZOVOR_BGN_OFF));
    EXPECT_EQ(ZOVOR_BGN_OFF, m_pZovOr->BGNMode());
    EXPECT_EQ(-1, m_pZovOr->SetMinimumDelay(1001));
    EXPECT_EQ(0, m_pZovOr->SetAmrDecodeFormat(1));
    // Setting the format already in use must succeed as well.
    EXPECT_EQ(0, m_pZovOr->SetAmrDecodeFormat(1));
}

TEST_F(ZovORTest, VersionNeedsThirtyTwoBytes)
{
    char acBuffer[64];
    EXPECT_EQ(-1, m_pZovOr->Version(acBuffer, 31));
    ASSERT_EQ(0, m_pZovOr->Version(acBuffer, 32));
    // Only the name and the tab are compared, so the test does not depend on the version number
    // that follows.
    EXPECT_EQ(0, strncmp(acBuffer, "ZovOR\t", 6));
}

// Not on the fixture, since the test clock has to be installed before the manager and the buffer
// are made. Being declared first, it also outlives them.
TEST(ZovOR, ArrivalTimesAreSampleUnitsOfTheMonotonicClock)
{
    // At 8000 Hz one millisecond is 8 samples, so the result is the time in milliseconds times 8.
    EXPECT_EQ(8u * 123456u, ZovOR::ArrivalInSamples(123456, 8000));
    // The product is 64000000000 and wraps to 3870457856 in 32 bits. Both sides wrap alike, as
    // arrival times are meant to run round like a counter.
    EXPECT_EQ(16u * 4000000000u, ZovOR::ArrivalInSamples(4000000000u, 16000));
    // 48 kHz: the products need more than 32 bits.
    EXPECT_EQ(48u * 4000000000u, ZovOR::ArrivalInSamples(4000000000u, 48000));

    CEngineTestClock clock(5000);
    ASSERT_TRUE(clock.IsInstalled());
    codecManager manager(1);
    ZovOR* pZovOr = manager.getZovOR(0);
    pZovOr->Initialize(kDTMF_PT, kCNG_PT, kCNG_WB_PT, kRED_PT, true);
    ASSERT_EQ(0, pZovOr->AttachDecoderToZovOR(0, "pcmu", 8000, 0));
    const unsigned char aPayload[80] = {};
    ZOVOR_DAVU_RTPInfo info{0, 0, 1, 160, 7};
    pZovOr->RecInRTPStruct(&info, aPayload, 80, 1);
    // 5000 ms at 8 samples each give 40000, taken from the test clock and not from the packet's
    // timestamp.
    EXPECT_EQ(8u * 5000u, zovor_spy::g_lastArrival.load());
    clock.AdvanceMs(2000);
    // A whole RTP packet: 12 header bytes with version 2, payload type 0, sequence number 2,
    // timestamp 0x140 = 320 and source 7, then 80 payload bytes that the initialiser leaves at
    // zero.
    const unsigned char aPacket[92] = {0x80, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x40, 0, 0, 0, 7};
    EXPECT_EQ(0, pZovOr->RecIn(reinterpret_cast<const char*>(aPacket), 92, 8000, 0, 0, "pcmu", 0));
    // This packet went in through RecIn and not RecInRTPStruct, so both ways in are shown to use
    // the same clock: 5000 + 2000 ms give 56000 samples.
    EXPECT_EQ(8u * 7000u, zovor_spy::g_lastArrival.load());
    manager.releaseZovOR(0);
}
}  // namespace
