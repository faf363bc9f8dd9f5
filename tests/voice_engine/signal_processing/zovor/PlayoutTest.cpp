// The jitter buffer end to end through its C interface: real decoders, 10 ms playout,
// concealment of lost packets, tones, stereo pairs and the interface's error codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/ZovorRealDecoders.h"
#include "voice_engine/signal_processing/zovor/zovor_dsp.h"
#include "RealPayloads.h"
#include "ZovorTestSupport.h"

namespace
{
using zovor_real::CPlayer;

// Puts a fixed 12-byte RTP header in front of the payload, with the numbers in network byte order.
// Without extension or contributing sources, the payload starts at byte 12.
std::vector<uint8_t> RtpPacket(int iPt, uint16_t uSeq, uint32_t uTs, const uint8_t* puPayload, size_t uLen)
{
    std::vector<uint8_t> vec(12 + uLen);
    // Version 2, with the padding, extension and source-count bits all zero.
    vec[0] = 0x80;
    // The top bit of this byte is the marker; it stays clear for payload types up to 127.
    vec[1] = (uint8_t)iPt;
    vec[2] = (uint8_t)(uSeq >> 8);
    vec[3] = (uint8_t)uSeq;
    for (int i = 0; i < 4; ++i)
    {
        vec[4 + i] = (uint8_t)(uTs >> (24 - 8 * i));
        // The same source identifier in each packet, so that they all belong to one stream.
        vec[8 + i] = (uint8_t)(0x11223344u >> (24 - 8 * i));
    }
    memcpy(vec.data() + 12, puPayload, uLen);
    return vec;
}

// One 20 ms payload per codec, encoded from the reading, with the codec's own decode of each.
struct SStream
{
    int iPt = 0;
    // The step of the RTP time stamp from packet to packet, which differs from the decoded length
    // below when the RTP clock and the sample rate differ.
    int iSamplesPerPacket = 160;  // RTP clock: 8 kHz codecs 160, G.722 160 (8 kHz clock)
    int iOutPerPacket = 160;      // decoded samples
    uint16_t uFs = 8000;
    std::vector<std::vector<uint8_t>> vecPayloads;
    std::vector<int16_t> vecReference;  // the codec's own decode of all payloads, in order
    int iSettlePackets = 4;             // packets the start may be stretched over to reach the delay
};

// Encodes the reading packet by packet and decodes each payload at once, so that the reference is
// what the codec makes of it and not the original recording.
SStream G711Stream(bool bMuLaw, int iPackets)
{
    const std::vector<int16_t> vecIn = zovor_test::ReadSamples("codecs/speech8k.raw");
    SStream s;
    s.iPt = bMuLaw ? zovor_real::kPtPcmu : zovor_real::kPtPcma;
    for (int p = 0; p < iPackets; ++p)
    {
        std::vector<uint8_t> vec(160);
        // Starts 4000 samples, half a second, into the reading. The reading must hold 4000 + 160 x
        // iPackets samples: 23200 for 120 packets.
        const int16_t* ps = &vecIn[(size_t)p * 160 + 4000];
        bMuLaw ? G711U_DAVU_encode(nullptr, ps, 160, vec.data()) : G711A_DAVU_encode(nullptr, ps, 160, vec.data());
        int16_t as[160];
        int16_t sType = 0;
        bMuLaw ? G711U_DAVU_decode(nullptr, vec.data(), 160, as, &sType)
               : G711A_DAVU_decode(nullptr, vec.data(), 160, as, &sType);
        s.vecReference.insert(s.vecReference.end(), as, as + 160);
        s.vecPayloads.push_back(vec);
    }
    return s;
}

// Decodes ready-made payloads with one decoder. Each packet gives 320 samples at 16 kHz while the
// RTP step keeps its default of 160, and this is why the tests carry a ratio between the two.
SStream G722Stream(int iPackets)
{
    SStream s;
    s.iPt = zovor_real::kPtG722;
    s.iOutPerPacket = 320;
    s.uFs = 16000;
    s.vecPayloads = zovor_test::G722Packets(iPackets);
    G722_DAVU_state_t state;
    // Initialised once, outside the loop: the decoder adapts from packet to packet, so the
    // reference is valid only for payloads played in order and without gaps.
    G722FIX_DAVU_decoderinit(&state);
    for (const auto& rvec : s.vecPayloads)
    {
        int16_t as[320];
        int16_t sType = 0;
        G722FIX_DAVU_decode(&state, rvec.data(), (int16_t)rvec.size(), as, &sType);
        s.vecReference.insert(s.vecReference.end(), as, as + 320);
    }
    return s;
}

// Two 10 ms G.729 frames per packet (no VAD).
SStream G729Stream(int iPackets)
{
    const std::vector<int16_t> vecIn = zovor_test::ReadSamples("codecs/speech8k.raw");
    SStream s;
    s.iPt = zovor_real::kPtG729;
    s.iSettlePackets = 8;  // its start is voiced: the stretch there is pitch-synchronous and longer
    // Encoder and decoder each keep one state over the whole stream, for the same reason as in
    // G722Stream.
    G729EncInst* pEnc = nullptr;
    G729DecInst* pDec = nullptr;
    G729FIX_DAVU_create_enc(&pEnc);
    G729FIX_DAVU_encoderinit(pEnc, 0);
    G729FIX_DAVU_create_dec(&pDec);
    G729FIX_DAVU_decoderinit(pDec);
    for (int p = 0; p < iPackets; ++p)
    {
        std::vector<uint8_t> vec(20);
        for (int k = 0; k < 2; ++k)
        {
            // A frame is 80 samples in and 10 bytes out. Packet 1, frame 1 reads from sample 160 +
            // 4000 + 80 = 4240 and writes bytes 10 to 19.
            G729FIX_DAVU_encode(pEnc, &vecIn[(size_t)p * 160 + 4000 + (size_t)k * 80], 80, vec.data() + 10 * k);
        }
        int16_t as[160];
        int16_t sType = 0;
        // Both frames are decoded in one call, 20 bytes to 160 samples, as a whole packet.
        G729FIX_DAVU_decode(pDec, vec.data(), 20, as, &sType);
        s.vecReference.insert(s.vecReference.end(), as, as + 160);
        s.vecPayloads.push_back(vec);
    }
    G729FIX_DAVU_free_enc(pEnc);
    G729FIX_DAVU_free_dec(pDec);
    return s;
}

// One AMR 12.2 frame per octet-aligned packet.
SStream AmrStream(int iPackets)
{
    const std::vector<int16_t> vecIn = zovor_test::ReadSamples("codecs/speech8k.raw");
    SStream s;
    s.iPt = zovor_real::kPtAmr;
    AMRENC_DAVU_inst_t* pEnc = nullptr;
    AMRDEC_DAVU_inst_t* pDec = nullptr;
    AMRENC_DAVU_create(&pEnc);
    AMRFIX_DAVU_encoderinit(pEnc, 0);
    // The encoder and the decoder are set to the same packet format; with different settings the
    // decoder would misread the bits.
    AMRFIX_DAVU_encodeBitMode(pEnc, 1);
    AMRDEC_DAVU_create(&pDec);
    AMRFIX_DAVU_decoderinit(pDec);
    AMRFIX_DAVU_decodeBitMode(pDec, 1);
    for (int p = 0; p < iPackets; ++p)
    {
        uint8_t au[64];
        // Mode 7 is the 12.2 kbit/s rate. The returned byte count sets the payload length, and a
        // count of zero or below gives an empty payload.
        const int16_t sBytes = AMRFIX_DAVU_encode(pEnc, &vecIn[(size_t)p * 160 + 4000], 160, au, 7);
        std::vector<uint8_t> vec(au, au + (sBytes > 0 ? sBytes : 0));
        // Cleared for each packet, so a decode that writes nothing adds silence to the reference
        // and not stale samples.
        int16_t as[160] = {};
        int16_t sType = 0;
        AMRFIX_DAVU_decode(pDec, vec.data(), (int16_t)vec.size(), as, &sType);
        s.vecReference.insert(s.vecReference.end(), as, as + 160);
        s.vecPayloads.push_back(vec);
    }
    AMRENC_DAVU_free(pEnc);
    AMRDEC_DAVU_free(pDec);
    return s;
}

// What a run produced. The vectors other than vecOut have one entry per 10 ms call; vecOut holds
// the samples end to end, so call c starts at c x 80 x ratio as long as each call delivered its
// full length.
struct SRun
{
    std::vector<int16_t> vecOut;
    std::vector<int> vecTypes;
    std::vector<int> vecModes;  // the signal unit's play mode after each call
    std::vector<int16_t> vecCounts;
    std::vector<int16_t> vecResults;
    std::vector<uint32_t> vecTimeStamps;  // after each call
};

// Sends packet p at 20 p ms (unless lost) and takes 10 ms every 10 ms; the RTP clock of G.722
// runs at 8 kHz, so its time stamps advance by 160 per packet like the others.
SRun Play(CPlayer& rPlayer, const SStream& rStream, const std::vector<bool>& rvecLost, int iExtraCalls = 6,
          int iLeadPackets = 0)
{
    SRun run;
    // Two calls per 20 ms packet, plus some to play out what is still buffered: 50 packets and 6
    // extra calls make 106.
    const int iCalls = (int)rStream.vecPayloads.size() * 2 + iExtraCalls;
    std::vector<int16_t> vecOut(640);
    for (int c = 0; c < iCalls; ++c)
    {
        // Before the first call the lead packets arrive at once, as after a start-up burst.
        for (int p = c == 0 ? 0 : c / 2 + iLeadPackets; p <= c / 2 + iLeadPackets; ++p)
        {
            // Odd calls work out the same p as the even call before them, so they must not send. A
            // loss list shorter than the stream, or an empty one, means that the remaining packets
            // arrive. With one lead packet, call 0 sends packets 0 and 1, call 2 sends packet 2,
            // and near the end p runs past the stream.
            if (c % 2 == 0 && p < (int)rStream.vecPayloads.size() && !(p < (int)rvecLost.size() && rvecLost[p]))
            {
                const auto& rvecPayload = rStream.vecPayloads[(size_t)p];
                // Sequence number and time stamp follow from p, not from the packets sent, so a
                // lost packet shows up as a gap in both.
                const std::vector<uint8_t> vecPacket =
                    RtpPacket(rStream.iPt, (uint16_t)p, (uint32_t)(p * rStream.iSamplesPerPacket), rvecPayload.data(),
                              rvecPayload.size());
                // The arrival time is counted in samples at the output rate: call 2 is 160 at 8
                // kHz and 320 at 16 kHz.
                EXPECT_EQ(0, ZOVOR_DAVU_RecIn(rPlayer.Inst(), vecPacket.data(), (int16_t)vecPacket.size(),
                                              (uint32_t)(c * rStream.uFs / 100)));
            }
        }
        int16_t sCount = 0;
        // Results are stored and not checked here, because one of the tests uses a decoder that
        // fails on purpose.
        run.vecResults.push_back(ZOVOR_DAVU_RecOut(rPlayer.Inst(), vecOut.data(), &sCount));
        run.vecCounts.push_back(sCount);
        // Appends just the samples delivered; the rest of the 640-sample buffer is left over from
        // earlier calls.
        run.vecOut.insert(run.vecOut.end(), vecOut.begin(), vecOut.begin() + sCount);
        ZOVOR_OutputType type = ZOVOR_OUTPUT_NORMAL;
        ZOVOR_DAVU_GetSpeechOutputType(rPlayer.Inst(), &type);
        run.vecTypes.push_back(type);
        // The play mode is finer than the output type and is read directly from the instance's
        // structure. It tells a merge from plain decoding although both may be reported as normal
        // speech.
        run.vecModes.push_back(static_cast<ZOVOR_DSP_t*>(rPlayer.Inst())->lastMode);
        uint32_t uTs = 0;
        ZOVOR_DAVU_GetSpeechTimeStamp(rPlayer.Inst(), &uTs);
        // The time stamp is taken after RecOut, so it marks the end of the samples just delivered.
        // SampleAt depends on this.
        run.vecTimeStamps.push_back(uTs);
    }
    return run;
}

// The delay at which the output equals the reference over its whole length, or -1.
int ConstantDelay(const std::vector<int16_t>& rvecOut, const std::vector<int16_t>& rvecRef, int iCompare)
{
    // Tries the shifts in ascending order and stops at the first exact match over iCompare
    // samples. The reference must be at least that long; the bound on d keeps the comparison
    // inside the output.
    for (int d = 0; d + iCompare <= (int)rvecOut.size(); ++d)
    {
        if (std::equal(rvecRef.begin(), rvecRef.begin() + iCompare, rvecOut.begin() + d))
        {
            return d;
        }
    }
    return -1;
}

TEST(ZovorPlayout, CleanRunPlaysTheCodecsOwnDecodeBitExactAfterAConstantDelay)
{
    // 50 packets, one second per codec.
    const SStream aStreams[] = {G711Stream(true, 50), G711Stream(false, 50), G722Stream(50), G729Stream(50),
                                AmrStream(50)};
    for (const SStream& rStream : aStreams)
    {
        SCOPED_TRACE(rStream.iPt);
        // The player starts at 8 kHz for G.722 too, yet 160 samples a call are expected there, so
        // the output rate has to follow the codec that arrives.
        CPlayer player(8000);
        // The one lead packet keeps a packet in store, so that the playout does not run dry
        // between arrivals.
        const SRun run = Play(player, rStream, {}, 6, 1);
        for (size_t u = 0; u < run.vecCounts.size(); ++u)
        {
            EXPECT_EQ(rStream.uFs / 100, run.vecCounts[u]) << u;
            EXPECT_EQ(0, run.vecResults[u]) << u;
        }
        // The control unit may stretch the start to reach its target delay; after that the output
        // is the decode itself.
        const int iSettle = rStream.iSettlePackets * rStream.iOutPerPacket;
        const std::vector<int16_t> vecRef(rStream.vecReference.begin() + iSettle, rStream.vecReference.end());
        // With four settling packets of 160 samples, 46 x 160 = 7360 reference samples remain and
        // 6720 are compared. The last four packets are left out because the delay may push them
        // past the end of the output.
        const int iCompare = (int)vecRef.size() - 4 * rStream.iOutPerPacket;
        const int iDelay = ConstantDelay(run.vecOut, vecRef, iCompare);
        // The size of the delay does not matter, merely that one shift fits the whole stretch bit
        // for bit.
        EXPECT_GE(iDelay, 0);
    }
}

// Averages the signal-to-noise ratio in dB over whole segments from iFrom to iTo. Averaging per
// segment keeps loud passages from hiding errors in quiet ones. A remainder shorter than a segment
// is ignored, and with no segment at all the result is 0.
double SegmentalSnr(const std::vector<int16_t>& rvecRef, const std::vector<int16_t>& rvecTest, int iFrom, int iTo,
                    int iSegment = 80)
{
    double dSum = 0;
    int iSegments = 0;
    for (int s = iFrom; s + iSegment <= iTo; s += iSegment)
    {
        // The small starting values keep the division and the logarithm defined: equal signals
        // leave an error of 0.001 and not zero, and two silent segments give 0 dB.
        double dSig = 1e-3;
        double dErr = 1e-3;
        for (int i = s; i < s + iSegment; ++i)
        {
            dSig += (double)rvecRef[(size_t)i] * rvecRef[(size_t)i];
            const double d = (double)rvecRef[(size_t)i] - rvecTest[(size_t)i];
            dErr += d * d;
        }
        const double dSnr = 10 * std::log10(dSig / dErr);
        // Limited to -10 to 35 dB, so that a single perfect or hopeless segment cannot decide the
        // mean.
        dSum += std::max(-10.0, std::min(35.0, dSnr));
        ++iSegments;
    }
    return iSegments ? dSum / iSegments : 0;
}

// Reads whitespace-separated numbers, where a value other than zero means that the packet is lost.
// A file that cannot be opened gives an empty list, which the caller catches by checking the
// length.
std::vector<bool> ReadLoss(const std::string& strName)
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/zovor/" + strName);
    std::vector<bool> vec;
    int iLost = 0;
    while (in >> iLost)
    {
        vec.push_back(iLost != 0);
    }
    return vec;
}

// The sample a run played at output-rate position uAt (iRatio per 8 kHz time stamp, 80 time
// stamps a call), by the time stamps it reported.
bool SampleAt(const SRun& r, int iRatio, uint32_t uAt, int16_t* psSample)
{
    // Samples that one call delivers at the output rate. The index into vecOut below relies on
    // each call having delivered exactly this many.
    const uint32_t uCall = 80u * (uint32_t)iRatio;
    for (size_t c = 0; c < r.vecTimeStamps.size(); ++c)
    {
        // The reported stamp is the end of the call, so its first sample lies 80 stamps earlier.
        // With ratio 2 and stamp 240 the call covers positions 320 to 479, and position 330 is its
        // sample 10.
        const uint32_t uFirst = (r.vecTimeStamps[c] - 80) * (uint32_t)iRatio;
        if (uAt - uFirst < uCall)
        {
            *psSample = r.vecOut[c * uCall + (uAt - uFirst)];
            return true;
        }
    }
    // A position that no call covers, for example one passed over when the played time moved on,
    // gives false and leaves *psSample alone.
    return false;
}

// Mean segmental ratios in dB against the clean run, for the actual concealment and for the two
// simple substitutes. The sample count is in 8 kHz terms, so one threshold serves both output
// rates.
struct SLossScore
{
    double dConcealed = 0;
    double dSilence = 0;
    double dRepeat = 0;
    size_t uSamples = 0;
};

// Segmental SNR over the lost packets' samples, the lossy output aligned to the clean one by the
// time stamps both report; silence and repetition of the previous packet replace the same samples.
SLossScore ScoreLoss(const SRun& rClean, const SRun& rLossy, const std::vector<bool>& rvecLost, size_t uPackets,
                     int iRatio)
{
    const uint32_t uPacket = 160u * (uint32_t)iRatio;
    // Four parallel lists: the same index means the same instant in each of them.
    std::vector<int16_t> vecRef, vecConcealed, vecSilence, vecRepeat;
    // Begins with the second packet, since the first has no predecessor that could be repeated.
    for (uint32_t uAt = uPacket; uAt < uPackets * uPacket; ++uAt)
    {
        int16_t sClean = 0;
        int16_t sLossy = 0;
        int16_t sPrev = 0;
        // A position is used only if it belongs to a lost packet and all three samples exist.
        // Skipping it for the four lists together keeps them aligned. The loss list must cover
        // uPackets entries.
        if (!rvecLost[uAt / uPacket] || !SampleAt(rClean, iRatio, uAt, &sClean) ||
            !SampleAt(rLossy, iRatio, uAt, &sLossy) || !SampleAt(rClean, iRatio, uAt - uPacket, &sPrev))
        {
            continue;
        }
        vecRef.push_back(sClean);
        vecConcealed.push_back(sLossy);
        vecSilence.push_back(0);
        // The clean run's sample one packet earlier, that is, a perfect repetition of the packet
        // before.
        vecRepeat.push_back(sPrev);
    }
    SLossScore score;
    score.uSamples = vecRef.size() / (size_t)iRatio;
    // 10 ms, so a lost packet fully covered by both runs supplies two segments.
    const int iSegment = 80 * iRatio;
    score.dConcealed = SegmentalSnr(vecRef, vecConcealed, 0, (int)vecRef.size(), iSegment);
    score.dSilence = SegmentalSnr(vecRef, vecSilence, 0, (int)vecRef.size(), iSegment);
    score.dRepeat = SegmentalSnr(vecRef, vecRepeat, 0, (int)vecRef.size(), iSegment);
    return score;
}

// Where the concealment starts, the largest step of the lossy output and of the clean output in
// the 20 ms around that point.
void CheckStepsWhereConcealmentStarts(const SRun& rClean, const SRun& rLossy, int iRatio)
{
    const size_t uCall = 80u * (size_t)iRatio;
    for (size_t c = 1; c < rLossy.vecTypes.size(); ++c)
    {
        // Looks only at the change from normal speech to concealment; later calls of the same
        // concealment are passed over.
        if (rLossy.vecTypes[c] != ZOVOR_OUTPUT_CONCEALMENT || rLossy.vecTypes[c - 1] != ZOVOR_OUTPUT_NORMAL)
        {
            continue;
        }
        int iLossyStep = 0;
        // The first difference reaches back to the last sample of the call before, so the seam
        // itself is measured. The outer loop starts at call 1, which keeps i - 1 inside the
        // output.
        for (size_t i = c * uCall; i < (c + 1) * uCall; ++i)
        {
            iLossyStep = std::max(iLossyStep, std::abs(rLossy.vecOut[i] - rLossy.vecOut[i - 1]));
        }
        int iCleanStep = 0;
        int16_t sPrev = 0;
        const uint32_t uFirst = (rLossy.vecTimeStamps[c] - 80) * (uint32_t)iRatio;
        // The sample just before the window, so that the window's first step can be measured too.
        bool bPrev = SampleAt(rClean, iRatio, uFirst - (uint32_t)uCall - 1, &sPrev);
        for (uint32_t uAt = uFirst - (uint32_t)uCall; uAt < uFirst + uCall; ++uAt)
        {
            int16_t sClean = 0;
            const bool bClean = SampleAt(rClean, iRatio, uAt, &sClean);
            // A step counts only between two neighbours that were both found; across a gap the
            // difference would mean nothing.
            if (bClean && bPrev)
            {
                iCleanStep = std::max(iCleanStep, std::abs(sClean - sPrev));
            }
            bPrev = bClean;
            sPrev = sClean;
        }
        // The concealment may step at most 1.5 times as far as the clean signal does nearby, which
        // would expose a click at the seam.
        EXPECT_LE(iLossyStep, iCleanStep * 3 / 2) << c;
    }
}

// A stateless codec's plain decodes, once any fade-in after concealment is over, equal the clean
// run's samples at the time stamps the lossy run reports: the loss score compares like with like
// even where a merge moved the played time on. Returns the calls compared after a concealment.
int CheckAlignedByTimeStamps(const SRun& rClean, const SRun& rLossy, int iRatio)
{
    const size_t uCall = 80u * (size_t)iRatio;
    const size_t uCalm = 5;  // calls of plain decoding that cover any fade-in
    int iCompared = 0;
    bool bConcealed = false;
    for (size_t c = 0; c < rLossy.vecTypes.size(); ++c)
    {
        // Stays set once a call has been reported as something other than normal speech.
        bConcealed |= rLossy.vecTypes[c] != ZOVOR_OUTPUT_NORMAL;
        // Also keeps c - k below from going under zero in the first five calls.
        bool bCalm = c >= uCalm;
        for (size_t k = 0; bCalm && k <= uCalm; ++k)
        {
            // This call and the five before it must be plain decoding by mode and by type, six in
            // a row. The type alone would let a merge or a time stretch through.
            bCalm = rLossy.vecModes[c - k] == ZOVOR_MODE_NORMAL && rLossy.vecTypes[c - k] == ZOVOR_OUTPUT_NORMAL;
        }
        if (!bCalm)
        {
            continue;
        }
        const uint32_t uFirst = (rLossy.vecTimeStamps[c] - 80) * (uint32_t)iRatio;
        int iDiffer = 0;
        for (size_t i = 0; i < uCall; ++i)
        {
            int16_t sClean = 0;
            // Adds one for each sample that differs, and likewise for a position that the clean
            // run never played.
            iDiffer +=
                !SampleAt(rClean, iRatio, uFirst + (uint32_t)i, &sClean) || sClean != rLossy.vecOut[c * uCall + i];
        }
        EXPECT_EQ(0, iDiffer) << c;
        // Calls before the first concealment are checked but not counted, so the caller can tell
        // that the check really took place after a loss.
        iCompared += bConcealed;
    }
    return iCompared;
}

TEST(ZovorPlayout, LostPacketsAreConcealedThenMergedAndBeatSilenceAndRepetition)
{
    // 120 packets to match the loss lists, which hold one entry per packet.
    const SStream aStreams[] = {G711Stream(true, 120), G711Stream(false, 120), G722Stream(120), G729Stream(120),
                                AmrStream(120)};
    for (const char* pszTrace : {"loss_random.txt", "loss_burst.txt"})
    {
        const std::vector<bool> vecLost = ReadLoss(pszTrace);
        // ASSERT, because a missing or short list would have ScoreLoss index past its end.
        ASSERT_EQ(120u, vecLost.size());
        for (const SStream& rStream : aStreams)
        {
            SCOPED_TRACE(std::string(pszTrace) + " " + std::to_string(rStream.iPt));
            const int iRatio = rStream.uFs / 8000;
            CPlayer clean;
            // The clean run gets the same single lead packet as the lossy one, so the two differ
            // in the losses alone.
            const SRun cleanRun = Play(clean, rStream, {}, 6, 1);
            CPlayer lossy;
            const SRun lossyRun = Play(lossy, rStream, vecLost, 6, 1);
            ASSERT_EQ(cleanRun.vecOut.size(), lossyRun.vecOut.size());
            for (int16_t sCount : lossyRun.vecCounts)
            {
                EXPECT_EQ(80 * iRatio, sCount);
            }
            // Types: concealment, then normal speech again; the play modes: expand, then merge.
            bool bExpanded = false;
            bool bBackAfter = false;
            for (size_t u = 1; u < lossyRun.vecTypes.size(); ++u)
            {
                bExpanded |= lossyRun.vecTypes[u] == ZOVOR_OUTPUT_CONCEALMENT;
                // Set only by normal speech that follows a concealment; the speech before the
                // first loss does not count.
                bBackAfter |= bExpanded && lossyRun.vecTypes[u] == ZOVOR_OUTPUT_NORMAL;
            }
            EXPECT_TRUE(bExpanded);
            EXPECT_TRUE(bBackAfter);
            const auto itExpand = std::find(lossyRun.vecModes.begin(), lossyRun.vecModes.end(), ZOVOR_MODE_EXPAND);
            // Searches for the merge from the first expand onwards. If there was no expand, the
            // range is empty and the check fails as it should.
            EXPECT_NE(lossyRun.vecModes.end(), std::find(itExpand, lossyRun.vecModes.end(), ZOVOR_MODE_MERGE));
            CheckStepsWhereConcealmentStarts(cleanRun, lossyRun, iRatio);
            if (rStream.iPt == zovor_real::kPtPcmu || rStream.iPt == zovor_real::kPtPcma)
            {
                // Limited to the G.711 streams: each of their samples decodes on its own, while
                // the other codecs carry state, so their decodes may differ from the clean run for
                // a while after a loss.
                EXPECT_GT(CheckAlignedByTimeStamps(cleanRun, lossyRun, iRatio), 0);
            }

            const SLossScore score = ScoreLoss(cleanRun, lossyRun, vecLost, rStream.vecPayloads.size(), iRatio);
            // At least two packets' worth of lost samples must have been scored, otherwise the
            // averages below would say little.
            ASSERT_GE(score.uSamples, 2u * 160u);
            // Isolated losses are concealed 3 dB better than both yardsticks; in bursts the
            // concealment runs on well past the speech it continues, so it only has to beat them.
            const double dMargin = std::string(pszTrace) == "loss_random.txt" ? 3 : 0;
            EXPECT_GT(score.dConcealed, score.dSilence + dMargin) << score.dConcealed << " " << score.dSilence;
            EXPECT_GT(score.dConcealed, score.dRepeat + dMargin) << score.dConcealed << " " << score.dRepeat;
        }
    }
}

TEST(ZovorPlayout, SustainedLossFadesToBackgroundNoise)
{
    const SStream stream = G711Stream(true, 40);
    std::vector<bool> vecLost(40, false);
    // Packets 0 to 19 arrive and 20 to 39 are lost, which is a stream that breaks off after 400
    // ms.
    for (int p = 20; p < 40; ++p)
    {
        vecLost[(size_t)p] = true;
    }
    CPlayer player;
    // 60 extra calls make 140 in all, so the concealment has a full second to run after the 20
    // lost packets.
    const SRun run = Play(player, stream, vecLost, 60);
    // 20 packets arrive (40 calls); the stream stops and the concealment runs on.
    size_t uFirstBackground = 0;
    // Zero stands for "not found yet". That is unambiguous because the search starts at call 40.
    for (size_t u = 40; u < run.vecTypes.size() && uFirstBackground == 0; ++u)
    {
        uFirstBackground = run.vecTypes[u] == ZOVOR_OUTPUT_BACKGROUND_NOISE ? u : 0;
    }
    const bool bBackground = uFirstBackground != 0;
    // Once only background noise is left, no call may go back to concealment or speech. If none
    // was found, the loop is skipped and the check after it reports the failure.
    for (size_t u = uFirstBackground; bBackground && u < run.vecTypes.size(); ++u)
    {
        EXPECT_EQ(ZOVOR_OUTPUT_BACKGROUND_NOISE, run.vecTypes[u]) << u;
    }
    EXPECT_TRUE(bBackground) << ::testing::PrintToString(
        std::vector<int>(run.vecTypes.begin() + 36, run.vecTypes.end()));
    // Speech is gone well before a listener would hear a half-second tail.
    EXPECT_LE(uFirstBackground, 40u + 16u);
}

TEST(ZovorPlayout, HeavyJitterAndReorderingNeverFailAndTheDelaySettlesUnderTheJitter)
{
    const std::vector<zovor_test::STraced> vecTrace = zovor_test::ReadTrace("heavy_jitter.txt");
    ASSERT_EQ(3000u, vecTrace.size());
    // 100 payloads serve 3000 packets by taking the sequence number modulo 100. What is said does
    // not matter here, only the timing.
    const SStream stream = G711Stream(true, 100);
    std::vector<int32_t> vecDelays;
    for (const auto& r : vecTrace)
    {
        // Arrival minus time stamp is the network delay plus a constant offset between the clocks.
        // It is kept signed, as that offset may make it negative.
        vecDelays.push_back((int32_t)(r.uArrival - r.uTs));
    }
    std::sort(vecDelays.begin(), vecDelays.end());
    // The value at index 2850 of the 3000 sorted delays.
    const int32_t iP95 = vecDelays[vecDelays.size() * 95 / 100];

    CPlayer player;
    size_t uNext = 0;
    int16_t asOut[80];
    std::vector<int32_t> vecPlayoutDelay;
    // Two calls for each packet and one second more after the last.
    const uint32_t uCalls = 3000 * 2 + 100;
    for (uint32_t c = 0; c < uCalls; ++c)
    {
        // Delivers what has arrived by the start of this call, in trace order, so late and
        // reordered packets come in just as they were recorded.
        while (uNext < vecTrace.size() && vecTrace[uNext].uArrival <= c * 80)
        {
            const auto& r = vecTrace[uNext++];
            const auto& rvecPayload = stream.vecPayloads[r.uSeq % 100];
            const std::vector<uint8_t> vecPacket = RtpPacket(0, r.uSeq, r.uTs, rvecPayload.data(), 160);
            ASSERT_EQ(0, ZOVOR_DAVU_RecIn(player.Inst(), vecPacket.data(), (int16_t)vecPacket.size(), r.uArrival));
        }
        int16_t sCount = 0;
        ASSERT_EQ(0, ZOVOR_DAVU_RecOut(player.Inst(), asOut, &sCount)) << c;
        ASSERT_EQ(80, sCount);
        uint32_t uTs = 0;
        ZOVOR_DAVU_GetSpeechTimeStamp(player.Inst(), &uTs);
        // Call c ends at c x 80 + 80 on the receiver's clock. Subtracting the played time stamp
        // gives the playout delay in samples, on the same scale as vecDelays.
        vecPlayoutDelay.push_back((int32_t)(c * 80 + 80 - uTs));
    }
    // Over the last 10 s the mean playout delay stays below the jitter's 95th percentile + 40 ms.
    double dSum = 0;
    // Covers calls 5100 to 5999. The last 100 are left out because the stream has ended by then
    // and the delay no longer tells how the buffer adapts.
    for (size_t u = vecPlayoutDelay.size() - 1000; u < vecPlayoutDelay.size() - 100; ++u)
    {
        dSum += vecPlayoutDelay[u];
    }
    const double dMean = dSum / 900;
    // The bound is in samples: 40 ms x 8 = 320.
    EXPECT_LT(dMean, iP95 + 40 * 8) << dMean << " " << iP95;
    EXPECT_GT(dMean, 0);
}

// Global because the decoder is registered as a plain function pointer and has no other place for
// its count. The test must clear it before use.
size_t g_uDecodedBytes = 0;
// Counts the payload bytes handed to the decoder and then decodes as usual. PCMU has one byte per
// sample, so the total also tells how much speech was decoded.
int16_t BytesCountingDecode(void* p, const uint8_t* pu, int16_t n, int16_t* ps, int16_t* pt)
{
    g_uDecodedBytes += n > 0 ? (size_t)n : 0;
    return zovor_real::DecodeG711U(p, pu, n, ps, pt);
}

TEST(ZovorPlayout, PacketsReorderedWithinTheBufferAreAllPlayed)
{
    // A minute of 20 ms packets with up to 10 ms of jitter; 2 % of them arrive after their
    // successor, 20 ms late.
    const SStream stream = G711Stream(true, 100);
    CPlayer player;
    g_uDecodedBytes = 0;
    // Registers type 0 again, so that the counting decoder takes the place of the one the player
    // set up.
    ASSERT_EQ(0, player.Register(ZOVOR_CODEC_PCMU, 0, 8000, BytesCountingDecode));
    const uint32_t uPackets = 3000;
    std::vector<std::pair<uint32_t, uint32_t>> vecArrivals;  // arrival, sequence number
    // A fixed seed and a simple generator make the arrivals the same in each run.
    uint32_t uSeed = 2;
    int iSwapped = 0;
    for (uint32_t p = 0; p < uPackets; ++p)
    {
        uSeed = uSeed * 1664525u + 1013904223u;
        // The jitter is 0 to 79 samples, less than 10 ms, so the arrival times stay in ascending
        // order.
        vecArrivals.push_back({p * 160 + (uSeed >> 8) % 80, p});
    }
    // The first ten packets stay in order, so the start-up is not part of what is tested.
    for (uint32_t p = 10; p + 1 < uPackets; ++p)
    {
        uSeed = uSeed * 1664525u + 1013904223u;
        // True for about one packet in fifty. The second condition skips an entry that already
        // took part in a swap, since it then holds number p - 1; this way no packet is delayed by
        // more than one place.
        if ((uSeed >> 8) % 100 < 2 && vecArrivals[p].second == p)
        {
            // Swaps the sequence numbers and leaves the arrival times, so the list stays sorted
            // for the feeding loop below.
            std::swap(vecArrivals[p].second, vecArrivals[p + 1].second);
            ++iSwapped;
        }
    }
    // About 60 swaps are to be expected; this makes sure that the test really exercises
    // reordering.
    ASSERT_GT(iSwapped, 30);
    size_t uNext = 0;
    int16_t asOut[80];
    // 20 calls beyond the last packet let the buffer play empty.
    for (uint32_t c = 0; c < uPackets * 2 + 20; ++c)
    {
        while (uNext < vecArrivals.size() && vecArrivals[uNext].first <= c * 80)
        {
            const uint32_t uSeq = vecArrivals[uNext].second;
            const std::vector<uint8_t> vecPacket =
                RtpPacket(0, (uint16_t)uSeq, uSeq * 160, stream.vecPayloads[uSeq % 100].data(), 160);
            ASSERT_EQ(0, ZOVOR_DAVU_RecIn(player.Inst(), vecPacket.data(), (int16_t)vecPacket.size(),
                                          vecArrivals[uNext].first));
            ++uNext;
        }
        int16_t sCount = 0;
        ASSERT_EQ(0, ZOVOR_DAVU_RecOut(player.Inst(), asOut, &sCount)) << c;
        ASSERT_EQ(80, sCount);
    }
    // 3000 x 160 = 480000 bytes. One packet dropped as too late would leave the total 160 short.
    EXPECT_EQ(uPackets * 160u, g_uDecodedBytes);
}

TEST(ZovorPlayout, ASenderClockHalfAPercentOffKeepsTheDelayByScalingTime)
{
    const SStream stream = G711Stream(true, 100);
    for (const double dDrift : {0.005, -0.005})
    {
        SCOPED_TRACE(dDrift);
        CPlayer player;
        // Gives access to lastMode, the one place where a time stretch can be seen from outside.
        ZOVOR_DSP_t* pDsp = static_cast<ZOVOR_DSP_t*>(player.Inst());
        int16_t asOut[80];
        uint32_t uNext = 0;
        std::vector<double> vecDelay;
        int iScaled = 0;
        const uint32_t uCalls = 6000;
        for (uint32_t c = 0; c < uCalls; ++c)
        {
            // Packet k leaves the sender at 20 ms of its clock, so it arrives at 160 k (1 + drift)
            // on ours, with up to 5 ms of jitter.
            while (uNext < 2990 && 160.0 * uNext * (1 + dDrift) + (uNext * 7919 % 41) <= c * 80.0)
            {
                // The jitter term runs from 0 to 40 samples. For packet 100 at +0.005 this is
                // 16080 + 26 = 16106. It is the same sum as in the loop condition, apart from the
                // cut to a whole sample.
                const uint32_t uArrival = (uint32_t)(160.0 * uNext * (1 + dDrift)) + uNext * 7919 % 41;
                const std::vector<uint8_t> vecPacket =
                    RtpPacket(0, (uint16_t)uNext, uNext * 160, stream.vecPayloads[uNext % 100].data(), 160);
                ASSERT_EQ(0, ZOVOR_DAVU_RecIn(player.Inst(), vecPacket.data(), (int16_t)vecPacket.size(), uArrival));
                ++uNext;
            }
            int16_t sCount = 0;
            ASSERT_EQ(0, ZOVOR_DAVU_RecOut(player.Inst(), asOut, &sCount)) << c;
            ASSERT_EQ(80, sCount);
            const uint16_t uMode = pDsp->lastMode;
            // Counts stretches that were carried out, on voiced or on quiet signal; modes that
            // report a declined attempt are not among them.
            iScaled += uMode == ZOVOR_MODE_ACCELERATE || uMode == ZOVOR_MODE_ACCELERATE_LOW_ENERGY ||
                       uMode == ZOVOR_MODE_PREEMPTIVE || uMode == ZOVOR_MODE_PREEMPTIVE_LOW_ENERGY;
            uint32_t uTs = 0;
            ZOVOR_DAVU_GetSpeechTimeStamp(player.Inst(), &uTs);
            // How long after its arrival the sample now played is heard.
            vecDelay.push_back(c * 80.0 + 80 - uTs * (1 + dDrift));
        }
        // Mean of the delay over the calls from uFrom up to, but not including, uTo.
        auto Mean = [&vecDelay](size_t uFrom, size_t uTo) {
            double d = 0;
            for (size_t u = uFrom; u < uTo; ++u)
            {
                d += vecDelay[u];
            }
            return d / (double)(uTo - uFrom);
        };
        // From the 5th to the 10th second and over the 50th to the 55th the delay differs by less
        // than 20 ms although the clocks have drifted 250 ms apart.
        const double dEarly = Mean(500, 1000);
        const double dLate = Mean(5000, 5500);
        // 160 samples are 20 ms. Without correction the drift would either fill the buffer or
        // drain it.
        EXPECT_LT(std::fabs(dLate - dEarly), 160) << dEarly << " " << dLate;
        // The delay has to be held by stretching or shortening at least once, not merely by
        // chance.
        EXPECT_GT(iScaled, 0);
    }
}

// Feeds 20 ms packets (time stamps 160 apart; payload type -1: nothing sent) and returns the
// output type after each call.
std::vector<int> TypesOf(CPlayer& rPlayer, const std::vector<std::pair<int, std::vector<uint8_t>>>& rvecPackets)
{
    // Calls the output twice for each entry, so entry k shows in the results at 2k and 2k + 1.
    std::vector<int> vecTypes;
    int16_t asOut[80];
    for (size_t c = 0; c < rvecPackets.size() * 2; ++c)
    {
        // An entry with a negative type still takes its 20 ms, during which nothing is sent.
        if (c % 2 == 0 && rvecPackets[c / 2].first >= 0)
        {
            const auto& r = rvecPackets[c / 2];
            // Numbered by position in the list, so a skipped entry leaves a gap in sequence
            // numbers and time stamps.
            const std::vector<uint8_t> vecPacket =
                RtpPacket(r.first, (uint16_t)(c / 2), (uint32_t)(c / 2 * 160), r.second.data(), r.second.size());
            EXPECT_EQ(
                0, ZOVOR_DAVU_RecIn(rPlayer.Inst(), vecPacket.data(), (int16_t)vecPacket.size(), (uint32_t)(c * 80)));
        }
        int16_t sCount = 0;
        EXPECT_EQ(0, ZOVOR_DAVU_RecOut(rPlayer.Inst(), asOut, &sCount)) << c;
        EXPECT_EQ(80, sCount);
        ZOVOR_OutputType type = ZOVOR_OUTPUT_NORMAL;
        ZOVOR_DAVU_GetSpeechOutputType(rPlayer.Inst(), &type);
        vecTypes.push_back(type);
    }
    return vecTypes;
}

TEST(ZovorPlayout, ComfortNoiseFromSidAndFromTheDecoderIsReportedAsComfortNoise)
{
    // RFC 3389 after PCMU speech.
    const SStream stream = G711Stream(true, 20);
    std::vector<std::pair<int, std::vector<uint8_t>>> vecPackets;
    for (int p = 0; p < 10; ++p)
    {
        vecPackets.push_back({zovor_real::kPtPcmu, stream.vecPayloads[(size_t)p]});
    }
    // The first byte gives the noise level, the other four describe its spectrum. After ten speech
    // packets this one is entry 10, so it is heard at the end.
    vecPackets.push_back({zovor_real::kPtCn, {40, 120, 130, 127, 127}});
    CPlayer cn;
    std::vector<int> vecTypes = TypesOf(cn, vecPackets);
    // Only the last call is checked; which call switches over depends on how much speech was still
    // buffered.
    EXPECT_EQ(ZOVOR_OUTPUT_COMFORT_NOISE, vecTypes.back()) << ::testing::PrintToString(vecTypes);

    // G.729 speech frames (two per packet) and then its own SID frames.
    const zovor_test::SG729Frames frames = zovor_test::G729Frames();
    // Ten packets of two frames use 20 speech frames, so the indexes below stay in range.
    ASSERT_GE(frames.vecSpeech.size(), 20u);
    ASSERT_GE(frames.vecSid.size(), 1u);
    vecPackets.clear();
    for (size_t p = 0; p < 10; ++p)
    {
        std::vector<uint8_t> vec = frames.vecSpeech[2 * p];
        vec.insert(vec.end(), frames.vecSpeech[2 * p + 1].begin(), frames.vecSpeech[2 * p + 1].end());
        vecPackets.push_back({zovor_real::kPtG729, vec});
    }
    // A silence frame arrives under the same payload type as the speech, so the buffer can learn
    // of it only from the decoder.
    vecPackets.push_back({zovor_real::kPtG729, frames.vecSid[0]});
    // Three entries without a packet, 60 ms, since a sender that is silent sends nothing. The gap
    // must not be taken for loss straight away.
    for (size_t p = 0; p < 3; ++p)
    {
        vecPackets.push_back({-1, {}});
    }
    CPlayer g729;
    vecTypes = TypesOf(g729, vecPackets);
    // Searches from call 20, the first after the silence frame was sent. Comfort noise reported
    // earlier would not satisfy this.
    EXPECT_NE(vecTypes.end(), std::find(vecTypes.begin() + 20, vecTypes.end(), (int)ZOVOR_OUTPUT_COMFORT_NOISE))
        << ::testing::PrintToString(vecTypes);
}

TEST(ZovorPlayout, BackgroundNoiseStaysFadesOrNeverRisesByMode)
{
    // One second of quiet noise teaches the noise model; then the stream stops for 11 s (the
    // fade starts after 200 expansions and takes about 4 s).
    uint32_t uSeed = 7;
    std::vector<std::vector<uint8_t>> vecPayloads;
    for (int p = 0; p < 50; ++p)
    {
        int16_t as[160];
        for (int16_t& rs : as)
        {
            uSeed = uSeed * 1103515245u + 12345u;
            // Evenly spread values from -300 to 299, a mean power of about 30000.
            rs = (int16_t)((int32_t)(uSeed >> 16) % 600 - 300);
        }
        std::vector<uint8_t> vec(160);
        G711U_DAVU_encode(nullptr, as, 160, vec.data());
        vecPayloads.push_back(vec);
    }
    // Mean square over one 10 ms call.
    auto Power = [](const int16_t* ps) {
        double d = 0;
        for (int i = 0; i < 80; ++i)
        {
            d += (double)ps[i] * ps[i] / 80;
        }
        return d;
    };
    // A background noise mode and whether noise should still be heard after 11 s without packets.
    struct SCase
    {
        ZOVOR_BGNMode mode;
        bool bNoiseAtEnd;
    };
    for (const SCase& rCase : {SCase{DAVU_BGN_ON, true}, SCase{DAVU_BGN_FADE, false}, SCase{ZOVOR_BGN_OFF, false}})
    {
        SCOPED_TRACE(rCase.mode);
        CPlayer player;
        // Set before the first packet, so the mode holds for the whole run.
        ASSERT_EQ(0, ZOVOR_DAVU_SetBGNMode(player.Inst(), rCase.mode));
        int16_t asOut[80];
        std::vector<double> vecPower;
        // Packets go out during the first 100 calls, and 1100 calls without input follow.
        for (int c = 0; c < 1200; ++c)
        {
            if (c % 2 == 0 && c / 2 < 50)
            {
                const std::vector<uint8_t> vecPacket =
                    RtpPacket(0, (uint16_t)(c / 2), (uint32_t)(c / 2 * 160), vecPayloads[(size_t)c / 2].data(), 160);
                ZOVOR_DAVU_RecIn(player.Inst(), vecPacket.data(), (int16_t)vecPacket.size(), (uint32_t)(c * 80));
            }
            int16_t sCount = 0;
            ASSERT_EQ(0, ZOVOR_DAVU_RecOut(player.Inst(), asOut, &sCount));
            vecPower.push_back(Power(asOut));
        }
        // Call 60 lies well inside the second of noise and serves as the reference level.
        const double dSpeech = vecPower[60];
        const double dEnd = vecPower.back();
        if (rCase.bNoiseAtEnd)
        {
            // The noise that is kept up may be at most 20 dB below the original.
            EXPECT_GT(dEnd, dSpeech / 100) << dEnd << " " << dSpeech;
        }
        else
        {
            // A mean square below 1 is practically silence.
            EXPECT_LT(dEnd, 1.0) << dEnd << " " << dSpeech;
        }
        if (rCase.mode == ZOVOR_BGN_OFF)
        {
            // Once the concealment has faded, nothing rises again.
            for (size_t u = 160; u < vecPower.size(); ++u)
            {
                EXPECT_LE(vecPower[u], vecPower[u - 1] + 1.0) << u;
            }
        }
    }
}

// Reports failure without writing output, so nothing but the buffer itself can supply the 10 ms.
int16_t FailingDecode(void*, const uint8_t*, int16_t, int16_t*, int16_t*)
{
    return -1;
}
// Any recognisable number would do; the test looks for it in the instance's error code.
int16_t FailingDecoderError(void*)
{
    return 777;
}
// Writes and reports 2000 samples, 250 ms at 8 kHz, for a payload that stands for 20 ms.
int16_t OverlongDecode(void*, const uint8_t*, int16_t, int16_t* psOut, int16_t* psType)
{
    for (int i = 0; i < 2000; ++i)
    {
        psOut[i] = 1000;
    }
    *psType = 1;
    return 2000;
}

TEST(ZovorPlayout, FaultyDecodersStillGiveTenMilliseconds)
{
    struct SCase
    {
        const char* pszName;
        ZOVOR_FuncDecode decode;
        ZOVOR_FuncGetErrorCode getError;
        int16_t sExpectedError;
    };
    // The decoder's own code is passed on when it can be asked for one. Without that entry the
    // general code 2002 stands in, and an output that is too long gives 2004.
    const SCase aCases[] = {
        {"fails with its own code", FailingDecode, FailingDecoderError, 777},
        {"fails without an error entry", FailingDecode, nullptr, 2002},
        {"writes 2000 samples", OverlongDecode, nullptr, 2004},
    };
    const SStream stream = G711Stream(true, 4);
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        CPlayer player;
        // Registering PCMU again replaces the working decoder that the player comes with.
        ASSERT_EQ(0,
                  player.Register(ZOVOR_CODEC_PCMU, 0, 8000, rCase.decode, nullptr, nullptr, nullptr, rCase.getError));
        const std::vector<uint8_t> vecPacket = RtpPacket(0, 1, 0, stream.vecPayloads[0].data(), 160);
        ASSERT_EQ(0, ZOVOR_DAVU_RecIn(player.Inst(), vecPacket.data(), (int16_t)vecPacket.size(), 0));
        std::vector<int16_t> vecOut(80, 5);
        int16_t sCount = 0;
        // The call reports the failure and still has to deliver a full 10 ms, because the sound
        // output cannot wait.
        EXPECT_EQ(-1, ZOVOR_DAVU_RecOut(player.Inst(), vecOut.data(), &sCount));
        EXPECT_EQ(rCase.sExpectedError, ZOVOR_DAVU_GetErrorCode(player.Inst()));
        EXPECT_EQ(80, sCount);
    }
}

// PCMU that fails once, on its eleventh payload.
int g_iDecodes = 0;
int16_t FailsOnceDecode(void* p, const uint8_t* pu, int16_t n, int16_t* ps, int16_t* pt)
{
    // The counter is raised before the comparison, so calls 1 to 10 decode, the eleventh fails and
    // the later ones decode again.
    return ++g_iDecodes == 11 ? (int16_t)-1 : zovor_real::DecodeG711U(p, pu, n, ps, pt);
}

TEST(ZovorPlayout, AFrameThatFailsToDecodeIsConcealedOverItsWholeLength)
{
    const SStream stream = G711Stream(true, 30);
    CPlayer player;
    // Other uses of the counter would shift the failing payload, so it starts from zero here.
    g_iDecodes = 0;
    ASSERT_EQ(
        0, player.Register(ZOVOR_CODEC_PCMU, 0, 8000, FailsOnceDecode, nullptr, nullptr, nullptr, FailingDecoderError));
    const SRun run = Play(player, stream, {}, 6, 1);
    // Finds the single failing call from the results that Play stored.
    const auto itFailed = std::find(run.vecResults.begin(), run.vecResults.end(), -1);
    ASSERT_NE(run.vecResults.end(), itFailed);
    const size_t uFailed = (size_t)(itFailed - run.vecResults.begin());
    EXPECT_EQ(ZOVOR_MODE_EXPAND_AFTER_ERROR, run.vecModes[uFailed]);
    // The concealment stands in for the whole frame: played time moves on by 10 ms a call,
    // without skipping the frame's second half.
    for (size_t u = uFailed; u < uFailed + 6; ++u)
    {
        EXPECT_EQ(80u, run.vecTimeStamps[u] - run.vecTimeStamps[u - 1]) << u - uFailed;
        EXPECT_EQ(80, run.vecCounts[u]);
    }
    double dEnergy = 0;
    // 160 samples, the whole length of the frame that failed.
    for (size_t i = uFailed * 80; i < uFailed * 80 + 160; ++i)
    {
        dEnergy += (double)run.vecOut[i] * run.vecOut[i];
    }
    // Concealment has to be audible; a frame replaced by zeros would pass the timing checks above.
    EXPECT_GT(dEnergy, 0);
}

TEST(ZovorPlayout, StereoPairFedIdenticalPcmuPlaysIdenticalChannels)
{
    const SStream stream = G711Stream(true, 30);
    CPlayer master;
    CPlayer slave;
    // One record shared by both instances: the master call leaves its decisions there and the
    // slave call follows them.
    ZOVOR_MasterSlaveInfo_t record{};
    ASSERT_EQ(24, ZOVOR_DAVU_GetMasterSlaveInfoSize());
    for (int c = 0; c < 64; ++c)
    {
        const int p = c / 2;
        // Packet 12 is withheld from both channels, so concealment and merge must match too and
        // not just plain decoding.
        if (c % 2 == 0 && p < 30 && p != 12)
        {
            const std::vector<uint8_t> vecPacket =
                RtpPacket(0, (uint16_t)p, (uint32_t)(p * 160), stream.vecPayloads[(size_t)p].data(), 160);
            ZOVOR_DAVU_RecIn(master.Inst(), vecPacket.data(), (int16_t)vecPacket.size(), (uint32_t)(c * 80));
            ZOVOR_DAVU_RecIn(slave.Inst(), vecPacket.data(), (int16_t)vecPacket.size(), (uint32_t)(c * 80));
        }
        int16_t asM[80];
        int16_t asS[80];
        int16_t sM = 0;
        int16_t sS = 0;
        // The last argument is 1 for the master and 0 for the slave. The master has to run first
        // in each 10 ms, or the slave would follow the record of the call before.
        ASSERT_EQ(0, ZOVOR_DAVU_RecOutMasterSlave(master.Inst(), asM, &sM, &record, 1));
        ASSERT_EQ(0, ZOVOR_DAVU_RecOutMasterSlave(slave.Inst(), asS, &sS, &record, 0));
        ASSERT_EQ(sM, sS);
        // Compared byte for byte. With equal input, the smallest difference in timing between the
        // channels would show here.
        ASSERT_EQ(0, memcmp(asM, asS, sizeof asM)) << c;
    }
}

TEST(ZovorInterface, ErrorsAsOneTable)
{
    CPlayer player;
    ZOVOR_inst_t* pInst = player.Inst();
    int16_t asOut[640];
    int16_t sCount = 0;

    // Null instance: -1 and nothing stored.
    EXPECT_EQ(-1, ZOVOR_DAVU_GetErrorCode(nullptr));
    EXPECT_EQ(-1, ZOVOR_DAVU_Init(nullptr, 8000));
    EXPECT_EQ(-1, ZOVOR_DAVU_RecOut(nullptr, asOut, &sCount));
    EXPECT_EQ(-1, ZOVOR_DAVU_SetExtraDelay(nullptr, 0));
    EXPECT_EQ(-1, ZOVOR_DAVU_SetPlayoutMode(nullptr, ZOVOR_DEFAULT));
    EXPECT_EQ(-1, ZOVOR_DAVU_SetBGNMode(nullptr, DAVU_BGN_ON));

    // The call is a plain function pointer, so the lambdas in the table cannot capture; they get
    // the instance as their argument.
    struct SCase
    {
        const char* pszName;
        int16_t (*call)(ZOVOR_inst_t*);
        int16_t sResult;
        int16_t sError;
    };
    // The limits are tested on both sides: an extra delay of 1000 is accepted and 1001 refused,
    // playout mode 3 is accepted and 4 refused.
    const SCase aCases[] = {
        {"extra delay 1000", [](ZOVOR_inst_t* p) { return ZOVOR_DAVU_SetExtraDelay(p, 1000); }, 0, 0},
        {"extra delay 1001", [](ZOVOR_inst_t* p) { return ZOVOR_DAVU_SetExtraDelay(p, 1001); }, -1, 1003},
        {"playout mode 3", [](ZOVOR_inst_t* p) { return ZOVOR_DAVU_SetPlayoutMode(p, ZOVOR_STREAMING); }, 0, 0},
        {"playout mode 4", [](ZOVOR_inst_t* p) { return ZOVOR_DAVU_SetPlayoutMode(p, (ZOVOR_PlayoutMode)4); }, -1,
         1004},
        {"no master/slave record",
         [](ZOVOR_inst_t* p) {
             int16_t as[640];
             int16_t s = 0;
             return ZOVOR_DAVU_RecOutMasterSlave(p, as, &s, nullptr, 1);
         },
         -1, -1000},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        // A fresh start for each row, so that neither a setting nor an error code from the row
        // before is taken for this one's.
        ZOVOR_DAVU_Init(pInst, 8000);
        EXPECT_EQ(rCase.sResult, rCase.call(pInst));
        EXPECT_EQ(rCase.sError, ZOVOR_DAVU_GetErrorCode(pInst));
    }

    // Network type 5: 1002 with the figures before the factor.
    const ZOVOR_CodecId aCodecs[] = {ZOVOR_CODEC_PCMU};
    int iPackets1 = 0, iBytes1 = 0, iPackets5 = 0, iBytes5 = 0, iPackets4 = 0, iBytes4 = 0;
    ASSERT_EQ(0, ZOVOR_DAVU_GetRecommendedBufferSize(pInst, aCodecs, 1, 0, &iPackets1, &iBytes1));
    ASSERT_EQ(0, ZOVOR_DAVU_GetRecommendedBufferSize(pInst, aCodecs, 1, 4, &iPackets4, &iBytes4));
    // Fails, yet both figures must be filled in: they equal those of network type 0, and type 4
    // gives 20 times as many bytes.
    EXPECT_EQ(-1, ZOVOR_DAVU_GetRecommendedBufferSize(pInst, aCodecs, 1, 5, &iPackets5, &iBytes5));
    EXPECT_EQ(1002, ZOVOR_DAVU_GetErrorCode(pInst));
    EXPECT_EQ(iPackets1, iPackets5);
    EXPECT_EQ(iBytes1, iBytes5);
    EXPECT_EQ(20 * iBytes1, iBytes4);

    // Role swaps: a master called as slave and the reverse fail with -1006; repeats succeed.
    CPlayer other;
    ZOVOR_MasterSlaveInfo_t record{};
    // Starts the instance afresh after the error rows, before it takes a role.
    ZOVOR_DAVU_Init(pInst, 8000);
    // The first call decides the role: pInst becomes the master and other the slave.
    EXPECT_EQ(0, ZOVOR_DAVU_RecOutMasterSlave(pInst, asOut, &sCount, &record, 1));
    EXPECT_EQ(0, ZOVOR_DAVU_RecOutMasterSlave(other.Inst(), asOut, &sCount, &record, 0));
    EXPECT_EQ(0, ZOVOR_DAVU_RecOutMasterSlave(pInst, asOut, &sCount, &record, 1));
    EXPECT_EQ(0, ZOVOR_DAVU_RecOutMasterSlave(other.Inst(), asOut, &sCount, &record, 0));
    // The master is now called as slave; the next call but one tries the reverse. Each instance
    // keeps its own error code.
    EXPECT_EQ(-1, ZOVOR_DAVU_RecOutMasterSlave(pInst, asOut, &sCount, &record, 0));
    EXPECT_EQ(-1006, ZOVOR_DAVU_GetErrorCode(pInst));
    EXPECT_EQ(-1, ZOVOR_DAVU_RecOutMasterSlave(other.Inst(), asOut, &sCount, &record, 1));
    EXPECT_EQ(-1006, ZOVOR_DAVU_GetErrorCode(other.Inst()));

    char szVersion[32];
    // Filled with letters so that the text can end correctly only if the call writes its own
    // terminator.
    memset(szVersion, 'x', sizeof szVersion);
    EXPECT_EQ(0, ZOVOR_DAVU_GetVersion(szVersion));
    EXPECT_STREQ("3.2.1", szVersion);
}

TEST(ZovorInterface, AssignedButNotInitialisedInstanceRefusesWithMinus1005)
{
    int iSize = 0;
    ASSERT_EQ(0, ZOVOR_DAVU_AssignSize(&iSize));
    // 64-bit elements give the alignment that the assignment asks for. The division rounds down,
    // so two elements are added: a size of 20 bytes gives 4 elements, 32 bytes.
    std::vector<uint64_t> vecMemory((size_t)iSize / 8 + 2);
    ZOVOR_inst_t* pInst = nullptr;
    EXPECT_EQ(-1, ZOVOR_DAVU_Assign(&pInst, nullptr));
    // One byte past an aligned address is refused, as null is.
    EXPECT_EQ(-1, ZOVOR_DAVU_Assign(&pInst, reinterpret_cast<char*>(vecMemory.data()) + 1));
    // The two refusals must not have stored a pointer.
    EXPECT_EQ(nullptr, pInst);
    ASSERT_EQ(0, ZOVOR_DAVU_Assign(&pInst, vecMemory.data()));
    int16_t asOut[80];
    int16_t sCount = 0;
    // Starts with a valid version byte, so the refusal below has to come from the state of the
    // instance and not from the packet.
    const uint8_t auPacket[20] = {0x80, 0};
    // Assigning the memory does not start the instance. Settings, input and output are each
    // refused until Init has run.
    EXPECT_EQ(-1, ZOVOR_DAVU_SetBGNMode(pInst, ZOVOR_BGN_OFF));
    EXPECT_EQ(-1005, ZOVOR_DAVU_GetErrorCode(pInst));
    EXPECT_EQ(-1, ZOVOR_DAVU_RecIn(pInst, auPacket, 20, 0));
    EXPECT_EQ(-1005, ZOVOR_DAVU_GetErrorCode(pInst));
    EXPECT_EQ(-1, ZOVOR_DAVU_RecOut(pInst, asOut, &sCount));
    EXPECT_EQ(-1005, ZOVOR_DAVU_GetErrorCode(pInst));
}

// Amplitude of one frequency in a block, found with a two-value recursion and no full transform.
// The factor 2 / iN scales it so that a sine of amplitude A gives about A. A longer block
// separates frequencies better: 80 samples at 8 kHz resolve about 100 Hz, 800 resolve 10 Hz.
double Goertzel(const int16_t* ps, int iN, double dFreq, double dFs)
{
    const double dCoeff = 2 * std::cos(2 * M_PI * dFreq / dFs);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < iN; ++i)
    {
        const double s0 = ps[i] + dCoeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Power of the frequency from the last two states of the recursion, without working out its
    // phase.
    return std::sqrt(s1 * s1 + s2 * s2 - dCoeff * s1 * s2) * 2 / iN;
}

TEST(ZovorTone, EveryEventHasItsPairWithTheLowToneThreeDbBelowTheHigh)
{
    // Indexed by event number: 0 to 9 are the digits, 10 and 11 the star and the pound key, 12 to
    // 15 the letters A to D. Event 5 is 770 Hz with 1336 Hz.
    const double aLow[16] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941, 697, 770, 852, 941};
    const double aHigh[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                              1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633};
    for (uint16_t uFs : {8000, 16000, 32000})
    {
        for (int e = 0; e < 16; ++e)
        {
            ZOVOR_ToneGen_t gen{};
            // Tells the generator to start a new tone. The same generator then makes all ten
            // blocks, so the tone has to run on across their borders for the measurement over 100
            // ms to come out right.
            gen.restart = 1;
            std::vector<int16_t> vec(uFs / 10);
            for (size_t u = 0; u < vec.size(); u += uFs / 100)
            {
                // Each call makes 10 ms and returns the number of samples: 80, 160 or 320 for the
                // three rates.
                ASSERT_EQ(uFs / 100, ZOVORDTMFFIX_DAVU_generateSignal(&gen, (int16_t)e, 10, &vec[u], uFs, -1));
            }
            const double dLow = Goertzel(vec.data(), (int)vec.size(), aLow[e], uFs);
            const double dHigh = Goertzel(vec.data(), (int)vec.size(), aHigh[e], uFs);
            EXPECT_NEAR(-3.0, 20 * std::log10(dLow / dHigh), 0.3) << e << " " << uFs;
            // The high tone's amplitude: 16141 x 10^(-0.5), within the mixing weight.
            EXPECT_NEAR(16141 * std::pow(10.0, -0.5), dHigh, 16141 * std::pow(10.0, -0.5) * 0.03) << e;
        }
    }
    ZOVOR_ToneGen_t gen{};
    int16_t as[320];
    // One wrong argument per call: a volume of 37, event 16, one past the last, and a last
    // argument of -2 where -1 is accepted. A rate without tone tables has a code of its own.
    EXPECT_EQ(-6001, ZOVORDTMFFIX_DAVU_generateSignal(&gen, 5, 37, as, 8000, -1));
    EXPECT_EQ(-6001, ZOVORDTMFFIX_DAVU_generateSignal(&gen, 16, 10, as, 8000, -1));
    EXPECT_EQ(-6001, ZOVORDTMFFIX_DAVU_generateSignal(&gen, 5, 10, as, 8000, -2));
    EXPECT_EQ(-6003, ZOVORDTMFFIX_DAVU_generateSignal(&gen, 5, 10, as, 48000, -1));
}

// Frames the queue plays from uFrom on, 10 ms at 8 kHz each, until it has nothing (at most 60 s).
int FramesPlayedFrom(ZOVOR_DtmfQueue_t* pQueue, uint32_t uFrom)
{
    // Asks the queue for one frame after another, moving the time on by 80 samples, for as long as
    // it returns something other than zero. The limit of 6000 frames ends the loop if a tone never
    // stops.
    int nFrames = 0;
    int16_t sEvent = 0;
    int16_t sVolume = 0;
    while (nFrames < 6000 && ZOVORDTMFFIX_DAVU_decode(pQueue, &sEvent, &sVolume, uFrom + 80u * nFrames) != 0)
    {
        ++nFrames;
    }
    return nFrames;
}

// An event of the largest duration (8.2 s at 8 kHz) plays two seconds at most; after a storm of
// such events, none of them ended, the tones stop within two seconds too.
TEST(ZovorTone, NoEventHoldsTheCallForMoreThanTwoSeconds)
{
    ZOVOR_DtmfQueue_t queue;
    ASSERT_EQ(0, ZOVORDTMFFIX_DAVU_decoderinit(&queue, 8000, 560));
    // Event 5 with the end bit set and volume 10. The duration is 0xFFFF, which is 65535 samples.
    const uint8_t auLongest[4] = {5, 0x80 | 10, 0xFF, 0xFF};
    ASSERT_EQ(0, ZOVORDTMFFIX_DAVU_insertEvent(&queue, auLongest, 4, 0));
    // 200 frames of 10 ms are the two seconds allowed.
    EXPECT_LE(FramesPlayedFrom(&queue, 0), 200);

    // Initialising again empties the queue, so the storm starts without the event above.
    ASSERT_EQ(0, ZOVORDTMFFIX_DAVU_decoderinit(&queue, 8000, 560));
    int16_t sEvent = 0;
    int16_t sVolume = 0;
    const uint32_t uStorm = 500;
    for (uint32_t k = 0; k < uStorm; ++k)
    {
        // Neighbouring events differ in number and the end bit stays clear, so none of them
        // announces that it is over.
        const uint8_t auEvent[4] = {static_cast<uint8_t>(k % 16), 10, 0xFF, 0xFF};
        ASSERT_EQ(0, ZOVORDTMFFIX_DAVU_insertEvent(&queue, auEvent, 4, 80 * k));
        // One frame is taken after each insert, as in a running call, so the queue is drained
        // while it is being filled.
        ZOVORDTMFFIX_DAVU_decode(&queue, &sEvent, &sVolume, 80 * k);
    }
    // Counting starts at 80 x 500 = 40000, right after the last event of the storm.
    EXPECT_LE(FramesPlayedFrom(&queue, 80 * uStorm), 200);
}

TEST(ZovorTone, TelephoneEventsThroughTheIntakePlayTheirPairForTheirDuration)
{
    const double aLow[16] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941, 697, 770, 852, 941};
    const double aHigh[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                              1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633};
    const SStream stream = G711Stream(true, 30);
    for (int e = 0; e < 16; ++e)
    {
        SCOPED_TRACE(e);
        CPlayer player;
        // Without this setting the events would not be played as tones.
        ASSERT_EQ(0, ZOVOR_DAVU_SetAVTPlayout(player.Inst(), 1));
        std::vector<int16_t> vecOut;
        int16_t asOut[80];
        // Speech for 100 ms, a 200 ms event (updates every 20 ms, the last one ending it), speech.
        for (int c = 0; c < 60; ++c)
        {
            // Packet number for this call: 0 to 4 are speech, 5 to 14 updates of the event, 15 to
            // 29 speech again.
            const int p = c / 2;
            if (c % 2 == 0 && (p < 5 || p >= 15))
            {
                const std::vector<uint8_t> vecPacket =
                    RtpPacket(0, (uint16_t)p, (uint32_t)(p * 160), stream.vecPayloads[(size_t)p].data(), 160);
                ZOVOR_DAVU_RecIn(player.Inst(), vecPacket.data(), (int16_t)vecPacket.size(), (uint32_t)(c * 80));
            }
            else if (c % 2 == 0 && p < 15)
            {
                // The duration grows with each update and counts from the start of the event: 160
                // samples at packet 5 and 1600, the full 200 ms, at packet 14.
                const uint16_t uDuration = (uint16_t)((p - 4) * 160);
                const uint8_t auEvent[4] = {(uint8_t)e, (uint8_t)((p == 14 ? 0x80 : 0) | 10), (uint8_t)(uDuration >> 8),
                                            (uint8_t)uDuration};
                // All ten updates carry the event's start, 800, as their time stamp, while the
                // sequence number goes on. This is what marks them as one event and not ten.
                const std::vector<uint8_t> vecPacket =
                    RtpPacket(zovor_real::kPtEvent, (uint16_t)p, 5 * 160, auEvent, 4);
                ZOVOR_DAVU_RecIn(player.Inst(), vecPacket.data(), (int16_t)vecPacket.size(), (uint32_t)(c * 80));
            }
            int16_t sCount = 0;
            ASSERT_EQ(0, ZOVOR_DAVU_RecOut(player.Inst(), asOut, &sCount)) << c;
            ASSERT_EQ(80, sCount);
            vecOut.insert(vecOut.end(), asOut, asOut + 80);
        }
        // 10 ms blocks that are the pair: the event's duration within 10 ms.
        int iToneBlocks = 0;
        for (size_t b = 0; b < vecOut.size() / 80; ++b)
        {
            const double dLow = Goertzel(&vecOut[b * 80], 80, aLow[e], 8000);
            const double dHigh = Goertzel(&vecOut[b * 80], 80, aHigh[e], 8000);
            // Mean power of the block. A sine of amplitude A has power A x A / 2, which is why the
            // amplitudes are squared and halved before the comparison.
            double dPower = 0;
            for (int i = 0; i < 80; ++i)
            {
                dPower += (double)vecOut[b * 80 + (size_t)i] * vecOut[b * 80 + (size_t)i] / 80;
            }
            // The pair carries (nearly) all of the block's power.
            if (dHigh > 3000 && (dLow * dLow + dHigh * dHigh) / 2 > 0.8 * dPower)
            {
                ++iToneBlocks;
                // The tolerance is wider than in the generator test because a block of 80 samples
                // hardly keeps the two tones apart.
                EXPECT_NEAR(-3.0, 20 * std::log10(dLow / dHigh), 1.0) << b;
            }
        }
        // 200 ms are 20 blocks; one block more or less allows for the fades at the edges.
        EXPECT_NEAR(20, iToneBlocks, 1);
    }
}

// A signal unit over a history filled by a generator, for the concealment's analysis.
struct SDsp
{
    ZOVOR_DSP_t dsp{};
    ZOVOR_MasterSlaveInfo_t record{};
    template <typename F>
    explicit SDsp(F fill)
    {
        ZOVORDSP_DAVU_init(&dsp, 8000);
        // Points into this same object, so an SDsp must not be copied: the copy's signal unit
        // would go on using the original's record.
        dsp.masterSlave = &record;
        // Fills the history up to the end position that init has set. The generator gets the
        // sample index, so a test can continue the same signal beyond the history.
        for (int i = 0; i < dsp.endPosition; ++i)
        {
            dsp.speechBuffer[i] = fill(i);
        }
    }
};

TEST(ZovorTimeScale, AccelerateRemovesOnePeriodAndPreemptiveExpandKeepsThePlayedPart)
{
    ZOVOR_DSP_t dsp{};
    ZOVOR_MasterSlaveInfo_t record{};
    ZOVORDSP_DAVU_init(&dsp, 8000);
    dsp.masterSlave = &record;
    // 240 samples are 30 ms at 8 kHz.
    std::vector<int16_t> vecX(240);
    for (int i = 0; i < 240; ++i)
    {
        // A 100 Hz sine, whose period is 80 samples.
        vecX[(size_t)i] = (int16_t)(10000 * std::sin(2 * M_PI * 100 * i / 8000.0));
    }
    std::vector<int16_t> vecOut(2400);
    int16_t sOut = 0;
    ASSERT_EQ(0, ZOVORDSP_DAVU_accelerate(&dsp, vecX.data(), 240, vecOut.data(), &sOut));
    // One period has been taken out: 240 - 80 = 160.
    EXPECT_EQ(160, sOut);
    EXPECT_EQ(ZOVOR_MODE_ACCELERATE, dsp.lastMode);
    // Two samples too few are an error and not just a declined attempt, but the mode shows
    // declined all the same.
    EXPECT_EQ(-1000, ZOVORDSP_DAVU_accelerate(&dsp, vecX.data(), 238, vecOut.data(), &sOut));
    EXPECT_EQ(ZOVOR_MODE_ACCELERATE_DECLINED, dsp.lastMode);

    // sOld is how much of the input has already been played. Only what follows may change, and the
    // limit is at 120 samples: with 0 and 100 a period can be added, with 140 it cannot.
    for (int16_t sOld : {0, 100, 140})
    {
        SCOPED_TRACE(sOld);
        ASSERT_EQ(0, ZOVORDSP_DAVU_preEmptiveExpand(&dsp, vecX.data(), 240, sOld, vecOut.data(), &sOut));
        // The part already played must come back untouched, whether or not the signal was
        // stretched.
        EXPECT_TRUE(std::equal(vecX.begin(), vecX.begin() + sOld, vecOut.begin()));
        if (sOld <= 120)
        {
            // One period of 80 samples has been added: 240 + 80.
            EXPECT_EQ(320, sOut);
            EXPECT_EQ(ZOVOR_MODE_PREEMPTIVE, dsp.lastMode);
        }
        else
        {
            EXPECT_EQ(240, sOut);
            EXPECT_EQ(ZOVOR_MODE_PREEMPTIVE_DECLINED, dsp.lastMode);
        }
    }

    // Noise does not repeat: a loud one is not shortened.
    uint32_t uSeed = 99;
    for (int16_t& rs : vecX)
    {
        uSeed = uSeed * 1103515245u + 12345u;
        // Values from -8000 to 7999, loud enough not to be treated as background.
        rs = (int16_t)((int32_t)(uSeed >> 16) % 16000 - 8000);
    }
    // Declining is not an error: the result is 0 and the input comes out at its full length.
    ASSERT_EQ(0, ZOVORDSP_DAVU_accelerate(&dsp, vecX.data(), 240, vecOut.data(), &sOut));
    EXPECT_EQ(240, sOut);
    EXPECT_EQ(ZOVOR_MODE_ACCELERATE_DECLINED, dsp.lastMode);
}

// Two squares summing to n (the larger first), or false.
bool TwoSquares(int64_t lN, int* piA, int* piB)
{
    // Goes down from the largest possible a and stops when a would be smaller than b, so each pair
    // is looked at once. For 25 it finds 5 and 0 at once; for 3 it tries a = 1, finds no whole b
    // and gives up.
    for (int a = (int)std::sqrt((double)lN); a >= 0 && (int64_t)a * a * 2 >= lN; --a)
    {
        const int64_t lRest = lN - (int64_t)a * a;
        const int b = (int)std::llround(std::sqrt((double)lRest));
        // The square root is rounded in floating point, so the exact test is made in whole
        // numbers.
        if ((int64_t)b * b == lRest)
        {
            *piA = a;
            *piB = b;
            return true;
        }
    }
    return false;
}

// 240 samples of an 80-sample period whose energy per period is exactly 3600 x 16384, with three
// samples of the period after 15 ms negated: the periods either side of 15 ms then correlate at
// exactly iCorrQ14 / 16384.
std::vector<int16_t> PeriodsCorrelatedAt(int iCorrQ14)
{
    const int64_t lE = 3600LL * 16384;
    // Negating samples of energy F lowers the correlation from E to E - 2F. Setting (E - 2F) / E
    // to iCorrQ14 / 16384 gives F = (16384 - iCorrQ14) x 3600 / 2; for 14746 that is 2948400.
    const int64_t lFlipped = (16384 - iCorrQ14) * 3600LL / 2;  // energy of the negated samples
    std::vector<int> vecP(80);
    int64_t lRest = lE - lFlipped;
    // Positions 5 to 79 get a fixed waveform. The first five stay open: three for the samples to
    // be negated and two to bring the energy to its exact total.
    for (int i = 5; i < 80; ++i)
    {
        vecP[(size_t)i] = (int)(600 * std::sin(2 * M_PI * i / 80.0) + 300 * std::sin(6 * M_PI * i / 80.0));
        lRest -= (int64_t)vecP[(size_t)i] * vecP[(size_t)i];
    }
    int a = (int)std::sqrt((double)lFlipped), b = 0, c = 0, d = 0, e = 0;
    // Looks for three squares that add up to exactly the energy to be negated, starting with the
    // largest first square.
    while (a > 0 && !TwoSquares(lFlipped - (int64_t)a * a, &b, &c))
    {
        --a;
    }
    // The rest of the energy in two more samples; search a little for a sum of two squares.
    while (!TwoSquares(lRest, &d, &e))
    {
        // Changes the last sample by one and corrects the remaining energy: its old square is
        // given back and the new one taken off. The total therefore stays exact however long the
        // search runs.
        lRest += (int64_t)vecP[79] * vecP[79];
        vecP[79] += 1;
        lRest -= (int64_t)vecP[79] * vecP[79];
    }
    vecP[0] = a, vecP[1] = b, vecP[2] = c, vecP[3] = d, vecP[4] = e;
    std::vector<int16_t> vecX(240);
    for (int i = 0; i < 240; ++i)
    {
        // Index 120 is 15 ms. Within 120 to 199 this picks samples 160 to 162, the start of the
        // third period; their counterparts at 80 to 82 keep their sign.
        const bool bFlip = i >= 120 && i < 200 && i % 80 < 3;
        vecX[(size_t)i] = (int16_t)(bFlip ? -vecP[(size_t)(i % 80)] : vecP[(size_t)(i % 80)]);
    }
    return vecX;
}

TEST(ZovorTimeScale, AccelerateNeedsACorrelationAboveNineTenths)
{
    struct SCase
    {
        int iCorrQ14;
        int16_t sLen;
        uint16_t uMode;
    };
    // 0.9 in Q14 is 14745.6. 14746 is that value rounded and must still be declined, while 14748
    // lies just above it and is shortened by one period to 160.
    for (const SCase& rCase :
         {SCase{14746, 240, ZOVOR_MODE_ACCELERATE_DECLINED}, SCase{14748, 160, ZOVOR_MODE_ACCELERATE}})
    {
        SCOPED_TRACE(rCase.iCorrQ14);
        ZOVOR_DSP_t dsp{};
        ZOVOR_MasterSlaveInfo_t record{};
        ZOVORDSP_DAVU_init(&dsp, 8000);
        dsp.masterSlave = &record;
        const std::vector<int16_t> vecX = PeriodsCorrelatedAt(rCase.iCorrQ14);
        std::vector<int16_t> vecOut(2400);
        int16_t sOut = 0;
        ASSERT_EQ(0, ZOVORDSP_DAVU_accelerate(&dsp, vecX.data(), 240, vecOut.data(), &sOut));
        // Both cases have to find the true period first; only then does the outcome depend on the
        // correlation alone.
        ASSERT_EQ(80, record.timeScaleLag);
        EXPECT_EQ(rCase.sLen, sOut);
        EXPECT_EQ(rCase.uMode, dsp.lastMode);
    }
}

TEST(ZovorMerge, TheSeamFallsOnThePitchPeriodAndTheJoinIsSmooth)
{
    // A voiced history of period 80, and decoded speech that resumes 30 samples into a period.
    auto Voiced = [](int i) {
        // A sine of period 80 with its third harmonic. It takes an absolute index, so history and
        // decoded speech can be drawn from one continuous signal.
        return (int16_t)(6000 * std::sin(2 * M_PI * i / 80.0) + 2500 * std::sin(2 * M_PI * 3 * i / 80.0));
    };
    SDsp voiced(Voiced);
    // Samples that were already produced but not yet played. The merge may still work on the
    // signal from there, and this object serves only to read the two positions.
    const int iUnplayed = voiced.dsp.endPosition - voiced.dsp.curPosition;
    int iMaxStep = 0;
    for (int i = 1; i < 400; ++i)
    {
        // The largest step of the signal itself over five periods, the yardstick for the joins
        // below.
        iMaxStep = std::max(iMaxStep, std::abs(Voiced(i) - Voiced(i - 1)));
    }
    for (int iPhase : {0, 30, 55})
    {
        SCOPED_TRACE(iPhase);
        // A new unit for each phase, because a merge changes the history and the concealment
        // state.
        SDsp dsp(Voiced);
        std::vector<int16_t> vecDecoded(160);
        for (int j = 0; j < 160; ++j)
        {
            // Phase 0 would continue the history exactly; with 30 or 55 the decoded speech starts
            // that many samples later in the period, so joining it directly would cause a jump.
            vecDecoded[(size_t)j] = Voiced(dsp.dsp.endPosition + iPhase + j);
        }
        std::vector<int16_t> vecOut(4000);
        int16_t sOut = 0;
        ASSERT_EQ(0, ZOVORDSP_DAVU_merge(&dsp.dsp, vecDecoded.data(), 160, vecOut.data(), &sOut));
        EXPECT_EQ(ZOVOR_MODE_MERGE, dsp.dsp.lastMode);
        // The merge ends the concealment, so the next loss starts again with a full analysis.
        EXPECT_EQ(0, dsp.dsp.expand.consecutiveExpands);
        // The decoded speech starts lag samples after the unplayed part's start, in phase with
        // the concealment it replaces.
        const int iLag = sOut - 160 + iUnplayed;
        // Distance from the ideal seam, brought into 0 to 79 even when the difference is negative.
        // For phase 30 an output of 190 samples gives 0, and one of 189 gives 79, which counts as
        // one sample off.
        const int iMiss = ((iLag - iUnplayed - iPhase) % 80 + 80) % 80;
        EXPECT_TRUE(iMiss <= 2 || iMiss >= 78) << iLag;
        EXPECT_GE(iLag + 160, dsp.dsp.overlapLen + dsp.dsp.samplesPerCall);
        // Unplayed history, then the new samples: no step larger than the signal's own.
        std::vector<int16_t> vecJoined(dsp.dsp.speechBuffer + dsp.dsp.curPosition - 1,
                                       dsp.dsp.speechBuffer + dsp.dsp.endPosition);
        // The joined signal starts one sample before the current position, so the step from the
        // last played sample is measured as well.
        vecJoined.insert(vecJoined.end(), vecOut.begin(), vecOut.begin() + sOut);
        for (size_t i = 1; i < vecJoined.size(); ++i)
        {
            EXPECT_LE(std::abs(vecJoined[i] - vecJoined[i - 1]), iMaxStep * 3 / 2) << i;
        }
        // The last 60 samples must be the decoded ones unchanged: the cross-fade has to be over by
        // then.
        EXPECT_TRUE(std::equal(vecDecoded.end() - 60, vecDecoded.end(), vecOut.begin() + sOut - 60));
    }
    SDsp noRecord(Voiced);
    // The unit needs a record to work with, even when it runs alone.
    noRecord.dsp.masterSlave = nullptr;
    std::vector<int16_t> vecDecoded(160, 100);
    int16_t sOut = 0;
    EXPECT_EQ(-1007, ZOVORDSP_DAVU_merge(&noRecord.dsp, vecDecoded.data(), 160, vecDecoded.data(), &sOut));
}

TEST(ZovorExpand, PulseTrainGivesItsPeriodAndFullVoicingAndNoiseNone)
{
    // One pulse pair every 80 samples, so the period is known and nothing else in the history
    // competes with it.
    SDsp pulses([](int i) { return (int16_t)(i % 80 == 0 ? 12000 : (i % 80 == 1 ? -6000 : 0)); });
    int16_t asOut[600];
    int16_t sLen = 0;
    ASSERT_EQ(0, ZOVORDSP_DAVU_expand(&pulses.dsp, asOut, &sLen, 0));
    // All candidate lags must lie within two samples of the period, not just the best one.
    for (int16_t sLag : pulses.dsp.expand.lags)
    {
        EXPECT_NEAR(80, sLag, 2);
    }
    EXPECT_GT(pulses.dsp.expand.voiceMixFactor, 16000);

    uint32_t uSeed = 12345;
    // The generator keeps its seed outside the lambda, so each sample continues the sequence and
    // the history is the same in every run.
    SDsp noise([&uSeed](int) {
        uSeed = uSeed * 1103515245u + 12345u;
        return (int16_t)((int32_t)(uSeed >> 16) % 8000 - 4000);
    });
    ASSERT_EQ(0, ZOVORDSP_DAVU_expand(&noise.dsp, asOut, &sLen, 0));
    EXPECT_EQ(0, noise.dsp.expand.voiceMixFactor);

    // The lag index walks 0, 1, 2, 1, 0.
    SDsp walk([](int i) { return (int16_t)(8000 * std::sin(2 * M_PI * i / 73.0)); });
    // A period of 73 samples, so that the history does not fit the 80-sample frame.
    std::vector<int> vecIndex;
    for (int k = 0; k < 5; ++k)
    {
        ASSERT_EQ(0, ZOVORDSP_DAVU_expand(&walk.dsp, asOut, &sLen, 0));
        vecIndex.push_back(walk.dsp.expand.currentLagIndex);
    }
    // Going back and forth between the lags keeps a long concealment from repeating the same
    // stretch over and over.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 1, 0}), vecIndex);

    // The history is silent here; the refusal is due to the missing record alone.
    SDsp noRecord([](int) { return (int16_t)0; });
    noRecord.dsp.masterSlave = nullptr;
    EXPECT_EQ(-1007, ZOVORDSP_DAVU_expand(&noRecord.dsp, asOut, &sLen, 0));
}

// The concealment falls by its slope per sample, the same way the background noise rises, so
// speech is gone (background noise only) soon after the slope reaches its full value.
TEST(ZovorExpand, TheConcealmentFallsLinearlyToBackgroundNoise)
{
    uint32_t uSeed = 12345;
    struct SCase
    {
        const char* pszName;
        std::function<int16_t(int)> fill;
        // The limit is in milliseconds and is multiplied by 8 to compare it with the samples
        // played.
        int iMaxMs;  // concealment played until only background noise is left
    } aCases[] = {
        // Strong voicing: no muting for three periods, then 1049 and 2097 per sample (Q20).
        {"pulses", [](int i) { return (int16_t)(i % 80 == 0 ? 12000 : (i % 80 == 1 ? -6000 : 0)); }, 125},
        // Unvoiced: the slope starts at 5243.
        {"noise",
         [&uSeed](int) {
             uSeed = uSeed * 1103515245u + 12345u;
             return (int16_t)((int32_t)(uSeed >> 16) % 8000 - 4000);
         },
         40},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        // The noise case goes on drawing from the shared seed when its history is filled, which is
        // still the same from run to run.
        SDsp dsp(rCase.fill);
        int16_t asOut[600];
        int iPlayed = 0;
        // 16384 is 1.0 in Q14, the level at which the concealment starts.
        int16_t sBefore = 16384;
        // Plays on until the factor reaches zero. The limit of 8000 samples, one second, ends the
        // loop if it never does, and the time check at the end then fails.
        while (dsp.dsp.expand.expandMuteFactor > 0 && iPlayed < 8000)
        {
            int16_t sLen = 0;
            ASSERT_EQ(0, ZOVORDSP_DAVU_expand(&dsp.dsp, asOut, &sLen, 0));
            iPlayed += sLen;
            const int16_t sAfter = dsp.dsp.expand.expandMuteFactor;
            // The slope is in Q20 per sample and the factor in Q14, hence the shift by 6, with 32
            // added for rounding. A slope of 5243 over 80 samples gives (419440 + 32) >> 6 = 6554,
            // about 0.4 of the full level.
            const int iDrop = (dsp.dsp.expand.muteSlope * sLen + 32) >> 6;
            if (sAfter > 0)
            {
                EXPECT_NEAR(sBefore - iDrop, sAfter, 1) << iPlayed;
            }
            else
            {
                // In the last block the factor stops at zero, so the fall can be checked only from
                // one side: what was left must not have been more than the slope could take away.
                EXPECT_LE(sBefore, iDrop + 1) << iPlayed;
            }
            sBefore = sAfter;
        }
        EXPECT_LE(iPlayed, rCase.iMaxMs * 8);
    }
}
}  // namespace
