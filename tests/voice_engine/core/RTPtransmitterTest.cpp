// The audio transmitter over the real encoders, comfort-noise codec and voice activity detector,
// sending to a recording RTP module and through the real one as tshark reads its packets: payloads
// and timestamps per codec, SIDs during silence, in-band tones with the microphone silenced around
// them, and the timestamp after a hold.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/DavuTransportStandIns.h"
#include "support/RecordingRtpSender.h"
#include "support/TsharkFields.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/codecs/g722/g722_interface.h"
#include "voice_engine/core/audio/RTPtransmitter.h"
#include "voice_engine/core/network/RtpModuleAudioSender.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/PlatformTestSupport.h"
#include "voice_engine/rtp_rtcp/ModuleRtpRtcpImpl.h"
#include "voice_engine/signal_processing/rez/vad.h"
#include "SignalTestSupport.h"

using test_support::CRecordingRtpSender;
using ve_test::CEngineTestClock;
using ve_test::CScopedTrace;
using ve_test::CTraceRecorder;

namespace
{
using signal_test::ReadSpeech;
using signal_test::Tone;

// What a fresh detector in its default mode says of each 10 ms block at 8 kHz: '1' speech.
std::string VadLabels(const std::vector<short>& vecSignal)
{
    VADFIX_DAVU_inst* pVad = nullptr;
    std::string strLabels;
    if (VADFIX_DAVU_create(&pVad) != 0 || VADFIX_DAVU_init(pVad) != 0)
    {
        // An empty string stands for a detector that could not be created or initialised. The
        // callers expect one label per block, so the failure shows up as a mismatch there.
        return strLabels;
    }
    // Whole blocks of 80 samples only; a shorter rest gets no label. Adding to u, not subtracting
    // from size(), keeps the unsigned comparison right for a signal shorter than one block.
    for (size_t u = 0; u + 80 <= vecSignal.size(); u += 80)
    {
        // The detector carries its state from block to block, so the blocks go in order through
        // one instance. A result of 0 or 1 becomes '0' or '1'; a negative one would give a
        // character below '0' and fail the comparison.
        strLabels += static_cast<char>('0' + VADFIX_DAVU(pVad, 8000, &vecSignal[u], 80));
    }
    VADFIX_DAVU_free(pVad);
    return strLabels;
}

// Concatenates the parts into one signal, so that VadLabels runs a single detector across the
// joins, just as the transmitter's detector runs across several Send calls.
std::vector<short> Joined(std::initializer_list<std::vector<short>> parts)
{
    std::vector<short> vec;
    for (const std::vector<short>& part : parts)
    {
        vec.insert(vec.end(), part.begin(), part.end());
    }
    return vec;
}

// Power of one frequency in a block (Goertzel), relative to the block's length.
double Goertzel(const short* ps, int n, double dHz, int nFs)
{
    // The resonator's coefficient. At 8000 Hz an 80-sample block resolves steps of 100 Hz, so 300
    // Hz makes exactly three cycles in a block, while 697 and 1209 Hz fall close to whole numbers
    // of cycles and stay well apart from it.
    const double dCoeff = 2 * cos(2 * M_PI * dHz / nFs);
    double s1 = 0;
    double s2 = 0;
    for (int i = 0; i < n; ++i)
    {
        const double s0 = ps[i] + dCoeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Dividing the squared magnitude by n squared makes the result independent of the block
    // length: a sine of amplitude A with whole cycles in the block gives A * A / 4, so amplitude
    // 4000 gives about 4,000,000.
    return (s1 * s1 + s2 * s2 - dCoeff * s1 * s2) / (n * n);
}

// What a PCMU packet of one 10 ms block carries: '_' silence, 'T' the tone of digit 1 (697 and
// 1209 Hz) above the microphone's 300 Hz, 'm' the microphone.
char BlockKind(const std::vector<uint8_t>& vecPayload)
{
    // PCMU has one byte per sample. The zeroed block covers a payload shorter than 80 bytes, and
    // the limit of 80 on the decode length keeps a longer one from running past the array.
    short aBlock[80] = {};
    G711_DAVU_decodeM(vecPayload.data(), aBlock, static_cast<int16_t>(std::min<size_t>(80, vecPayload.size())));
    double dEnergy = 0;
    for (short s : aBlock)
    {
        dEnergy += static_cast<double>(s) * s;
    }
    // Silence is a mean square below 100, an RMS below 10. This has to come before the tone test:
    // an all-zero block has no power at any frequency, no comparison below would hold, and it
    // would be taken for the microphone.
    if (dEnergy / 80 < 100)
    {
        return '_';
    }
    const double dMic = Goertzel(aBlock, 80, 300, 8000);
    // Both frequencies of the digit must beat the microphone's 300 Hz; one of them alone leaves
    // the block an 'm'.
    return Goertzel(aBlock, 80, 1209, 8000) > dMic && Goertzel(aBlock, 80, 697, 8000) > dMic ? 'T' : 'm';
}

// Two 100 ms tones of digit 1 queued at once over a microphone carrying 300 Hz and muted around
// them, block by block: the microphone silent for 100 ms, one block of it, then each tone.
constexpr const char* kTWO_TONES_WITH_MIC_SILENCED = "__________mTTTTTTTTTT__________mTTTTTTTTTT___";

// Drives the transmitter block by block and keeps each frame it hands over in m_module.m_sent,
// frame type, payload type, timestamp and payload, where the tests read it back. Trace output goes
// to m_recorder for the tests that expect a particular message.
class Transmitter : public ::testing::Test
{
protected:
    Transmitter() : m_manager(1), m_transmitter(1, 0)
    {
        // The recorder is set before initTransmitter, so that messages from the initialisation
        // reach it too.
        DAVUTrace::SetTraceCallback(&m_recorder);
        m_transmitter.initTransmitter(&m_module, nullptr, &m_manager);
    }
    // The callback is cleared in the destructor's body, before the members go, so a message traced
    // while they are being destroyed cannot reach a recorder that is already gone.
    ~Transmitter() override { DAVUTrace::SetTraceCallback(nullptr); }
    bool Traced(const std::string& strText)
    {
        // The scoped trace is released before counting, so the tests call this as their last step,
        // after everything whose messages they look for.
        m_trace.Release();
        return m_recorder.CountContaining(strText) > 0;
    }
    // Each block through prepareSend and doSend, as the capture side drives it.
    void Send(const std::vector<short>& vecSignal, int nFs)
    {
        const int nBlock = nFs / 100;
        // A block is 10 ms, 80 samples at 8000 Hz and 160 at 16000 Hz; a rest shorter than a block
        // is not sent.
        for (size_t u = 0; u + nBlock <= vecSignal.size(); u += nBlock)
        {
            // A failed ASSERT leaves this helper but not the test that called it; the checks on
            // m_sent afterwards then run on fewer frames.
            ASSERT_EQ(0, m_transmitter.prepareSend(0, nFs, &vecSignal[u], nBlock, nullptr));
            ASSERT_EQ(0, m_transmitter.doSend());
        }
    }

    // Members are built in this order and destroyed in reverse. The module and the codec manager,
    // whose addresses initTransmitter receives, are thereby there before the transmitter and
    // outlive it.
    CScopedTrace m_trace;
    CTraceRecorder m_recorder;
    CRecordingRtpSender m_module;
    codecManager m_manager;
    RTPtransmitter m_transmitter;
};

// Twenty blocks of 80 samples make ten packets of 160, each compared with a direct G.711 encoding
// of the same stretch of input.
TEST_F(Transmitter, PcmuPacketsOf20MsCarryTheG711BytesAndAdvanceBy160)
{
    // On success setCoder returns the payload type, so 0 here, 9 for G.722 and 18 for G.729; a
    // refusal is -1.
    ASSERT_EQ(0, m_transmitter.setCoder("PCMU", 0, 8000, 160, 64000));
    EXPECT_EQ(160, m_module.m_packetSizes.back());
    const std::vector<short> vecSpeech = ReadSpeech("speech8k.raw");
    // 200 ms of speech from half a second into the recording, which must therefore hold at least
    // 5600 samples.
    const std::vector<short> vecPart(vecSpeech.begin() + 4000, vecSpeech.begin() + 5600);
    Send(vecPart, 8000);
    ASSERT_EQ(10u, m_module.m_sent.size());
    for (size_t u = 0; u < m_module.m_sent.size(); ++u)
    {
        const CRecordingRtpSender::SSent& sent = m_module.m_sent[u];
        EXPECT_EQ(kAudioFrameSpeech, sent.frameType);
        EXPECT_EQ(0, sent.payloadType);
        // The timestamp already counts the packet's own samples: the first packet leaves with the
        // second block and carries 160, the tenth carries 1600.
        EXPECT_EQ(160u * (u + 1), sent.timeStamp);
        std::vector<uint8_t> vecExpected(160);
        G711_DAVU_encodeM(&vecPart[160 * u], 160, vecExpected.data());
        EXPECT_EQ(vecExpected, sent.payload);
    }
}

// G.722 samples at 16000 Hz, yet its RTP clock runs at 8000 Hz. A 20 ms packet takes 320 samples,
// gives 160 bytes and moves the timestamp by 160, not 320.
TEST_F(Transmitter, G722PacketsAdvanceBy160PerPacketOnItsEightKilohertzClock)
{
    ASSERT_EQ(9, m_transmitter.setCoder("g722", 9, 16000, 320, 64000));
    const std::vector<short> vecSpeech = ReadSpeech("speech16k.raw");
    const std::vector<short> vecPart(vecSpeech.begin() + 8000, vecSpeech.begin() + 11200);
    Send(vecPart, 16000);
    ASSERT_EQ(10u, m_module.m_sent.size());
    // The G.722 encoder adapts as it goes, so one reference state runs over the packets in order.
    // A fresh state for each packet would give other bytes from the second packet on.
    G722_DAVU_state_t reference{};
    G722_DAVU_encoderinit(&reference);
    for (size_t u = 0; u < m_module.m_sent.size(); ++u)
    {
        EXPECT_EQ(160u * (u + 1), m_module.m_sent[u].timeStamp);
        std::vector<uint8_t> vecExpected(160);
        G722_DAVU_encode(&reference, &vecPart[320 * u], 320, vecExpected.data());
        EXPECT_EQ(vecExpected, m_module.m_sent[u].payload);
    }
    EXPECT_EQ(1600u, m_transmitter.LocalTimestamp());
}

// Follows every frame given to the module through silence, speech and silence. During silence each
// 10 ms block hands over a frame, a SID or an empty one, while speech hands over one per two
// blocks; so 25 + 7 + 15 characters come from 54 blocks.
TEST_F(Transmitter, SilenceSendsAForcedSidThenOneEveryTenthBlock)
{
    ASSERT_EQ(0, m_transmitter.setCoder("pcmu", 0, 8000, 160, 0));
    ASSERT_EQ(0, m_transmitter.setCNpayload(13, 8000));
    // This has to follow setCoder: without an encoder, turning on the VAD is refused.
    ASSERT_EQ(0, m_transmitter.SetUseVAD(1));
    const std::vector<short> vecSilence(80 * 25, 0);
    const std::vector<short> vecSpeech = Tone(8000, 80 * 4, 440, 6000);
    // The detector hears the tone at once and holds speech for ten blocks after it.
    EXPECT_EQ(std::string(25, '0') + std::string(14, '1') + std::string(15, '0'),
              VadLabels(Joined({vecSilence, vecSpeech, vecSilence})));
    // The same three parts as in the signal labelled above, sent without a reset between them, so
    // the transmitter's detector meets the same transitions as the separate one.
    Send(vecSilence, 8000);
    Send(vecSpeech, 8000);
    Send(vecSilence, 8000);

    std::string strKinds;
    for (const CRecordingRtpSender::SSent& sent : m_module.m_sent)
    {
        if (sent.frameType == kAudioFrameCN)
        {
            EXPECT_EQ(13, sent.payloadType);
            EXPECT_EQ(RTPtransmitter::kCN_QUALITY + 1u, sent.payload.size());
            strKinds += 'S';
        }
        else if (sent.frameType == kFrameEmpty)
        {
            // An empty frame is a block of silence with no SID due. It still reaches the module,
            // but without a payload.
            EXPECT_TRUE(sent.payload.empty());
            strKinds += '.';
        }
        else
        {
            EXPECT_EQ(kAudioFrameSpeech, sent.frameType);
            EXPECT_EQ(0, sent.payloadType);
            strKinds += 'P';
        }
    }
    // 25 silent blocks, 14 speech blocks (7 packets), 15 silent blocks again from a forced SID: the
    // last SID before the speech was only five blocks earlier.
    EXPECT_EQ("S.........S.........S....PPPPPPPS.........S....", strKinds);
    EXPECT_EQ(0, m_transmitter.GetVoiceActivity());
}

// The detector keeps updating the reported voice activity, but its verdict no longer decides what
// is sent: five silent blocks and one of tone, at one block per packet, give six speech packets.
TEST_F(Transmitter, WithDtxDisabledEveryBlockIsSpeechWhileTheVadIsFollowed)
{
    ASSERT_EQ(0, m_transmitter.setCoder("pcmu", 0, 8000, 80, 0));
    ASSERT_EQ(0, m_transmitter.SetUseVAD(1));
    ASSERT_EQ(0, m_transmitter.DisableDTX(true));
    // True here follows DisableDTX(true), so the value must not be read as DTX being on.
    EXPECT_TRUE(m_transmitter.GetDTXStatus());
    Send(std::vector<short>(80 * 5, 0), 8000);
    EXPECT_EQ(0, m_transmitter.GetVoiceActivity());
    Send(Tone(8000, 80, 440, 6000), 8000);
    EXPECT_EQ(1, m_transmitter.GetVoiceActivity());
    ASSERT_EQ(6u, m_module.m_sent.size());
    for (const CRecordingRtpSender::SSent& sent : m_module.m_sent)
    {
        EXPECT_EQ(kAudioFrameSpeech, sent.frameType);
    }
}

// Each tone lasts ten blocks. Between the end of the first and the start of the second lie ten
// silent blocks and one of the microphone, eleven in all, which is the 110 ms. The expected string
// has one character for each of the 45 blocks.
TEST_F(Transmitter, InbandTonesAre110MsApartWithTheMicrophoneSilencedAfterEach)
{
    ASSERT_EQ(0, m_transmitter.setCoder("pcmu", 0, 8000, 80, 0));
    // Both tones are queued before any block is sent, so the gap between them comes from the
    // transmitter and not from the timing of the calls.
    ASSERT_EQ(0, m_transmitter.sendDtmfInband(1, 100, 0, 1, 10));
    ASSERT_EQ(0, m_transmitter.sendDtmfInband(1, 100, 0, 1, 10));
    // The microphone carries a 300 Hz tone throughout.
    Send(Tone(8000, 80 * 45, 300, 4000), 8000);
    ASSERT_EQ(45u, m_module.m_sent.size());
    std::string strKinds;
    for (const CRecordingRtpSender::SSent& sent : m_module.m_sent)
    {
        strKinds += BlockKind(sent.payload);
    }
    EXPECT_EQ(kTWO_TONES_WITH_MIC_SILENCED, strKinds);
}

// Twenty tones fill the queue and the next is refused. No block is sent in between, so nothing
// takes a tone out of the queue.
TEST_F(Transmitter, AFullInbandQueueRefusesTheTone)
{
    for (int i = 0; i < 20; ++i)
    {
        // The remainder keeps the event number within 0 to 15, the DTMF digits, while the loop
        // runs on to twenty entries.
        ASSERT_EQ(0, m_transmitter.sendDtmfInband(i % 16, 100, 0, 0, 10));
    }
    EXPECT_EQ(-1, m_transmitter.sendDtmfInband(5, 100, 0, 0, 10));
    EXPECT_TRUE(Traced("  RTPtransmitter::sendDtmfInband - error putting DTMF tone put in queue (queue is full) "
                       "(5, 100, 0, 0, 10)"));
}

// Both ways of handing in samples, prepareSend and doSend with a buffer, refuse 321 samples and
// leave the block prepared before them as it was.
TEST_F(Transmitter, TooLongABlockIsRefusedAndThePendingBlockKept)
{
    ASSERT_EQ(0, m_transmitter.setCoder("pcmu", 0, 8000, 80, 0));
    const std::vector<short> vecBlock = Tone(8000, 80, 440, 6000);
    // The constant 1000 differs from the tone, so a refused block that overwrote the pending one
    // would show in the encoded payload.
    const std::vector<short> vecLong(321, 1000);
    ASSERT_EQ(0, m_transmitter.prepareSend(0, 8000, vecBlock.data(), 80, nullptr));
    EXPECT_EQ(-1, m_transmitter.prepareSend(0, 8000, vecLong.data(), 321, nullptr));
    EXPECT_EQ(-1, m_transmitter.doSend(vecLong.data(), 321, nullptr));
    // Without arguments doSend sends what was prepared last with success, here the 80 samples of
    // the tone; at 80 samples a packet that is one full packet.
    ASSERT_EQ(0, m_transmitter.doSend());
    ASSERT_EQ(1u, m_module.m_sent.size());
    std::vector<uint8_t> vecExpected(80);
    G711_DAVU_encodeM(vecBlock.data(), 80, vecExpected.data());
    EXPECT_EQ(vecExpected, m_module.m_sent[0].payload);
    EXPECT_TRUE(Traced("  RTPtransmitter::prepareSend Too many samples (321)"));
}

// A codec for which no encoder can be had is refused before the running one is given up: the next
// block still leaves as PCMU under payload type 0.
TEST_F(Transmitter, ARefusedCodecKeepsTheOldEncoderSending)
{
    ASSERT_EQ(0, m_transmitter.setCoder("pcmu", 0, 8000, 80, 0));
    EXPECT_EQ(-1, m_transmitter.setCoder("speex", 97, 16000, 320, 0));
    Send(Tone(8000, 80, 440, 6000), 8000);
    ASSERT_EQ(1u, m_module.m_sent.size());
    EXPECT_EQ(0, m_module.m_sent[0].payloadType);
    EXPECT_TRUE(Traced("    failed to retrieve a valid encoder object"));
}

// G.729 signals silence with its own SID frames, so they keep payload type 18 where PCMU switches
// to the separate comfort-noise type 13. Empty frames go on reaching the module between SIDs,
// right up to the last block.
TEST_F(Transmitter, G729MarksItsSidAsComfortNoiseAndDrivesEventsDuringDtx)
{
    // Without an encoder a change of the VAD is refused.
    EXPECT_EQ(-1, m_transmitter.SetUseVAD(1));
    ASSERT_EQ(18, m_transmitter.setCoder("G729", 18, 8000, 160, 0));
    ASSERT_EQ(0, m_transmitter.SetUseVAD(1));
    const std::vector<short> vecSpeech = ReadSpeech("speech8k.raw");
    Send(std::vector<short>(vecSpeech.begin() + 4000, vecSpeech.begin() + 8000), 8000);
    // 600 ms of silence, long enough for the encoder to pass from speech through a SID to blocks
    // with nothing to send.
    Send(std::vector<short>(80 * 60, 0), 8000);
    int nSpeech = 0;
    int nSid = 0;
    int nEmpty = 0;
    for (const CRecordingRtpSender::SSent& sent : m_module.m_sent)
    {
        EXPECT_EQ(18, sent.payloadType);
        switch (sent.frameType)
        {
        case kAudioFrameSpeech: ++nSpeech; break;
        case kAudioFrameCN:
            ++nSid;
            // A SID frame, after any speech frames of its packet.
            EXPECT_EQ(2u, sent.payload.size() % 10);
            // A G.729 speech frame is 10 bytes and a SID frame 2, so a packet ending in a SID has
            // a remainder of 2: 2 bytes for the SID alone, 12 after one speech frame.
            break;
        default: ++nEmpty; break;
        }
    }
    EXPECT_GT(nSpeech, 0);
    EXPECT_GT(nSid, 0);
    EXPECT_GT(nEmpty, 20);
    EXPECT_EQ(kFrameEmpty, m_module.m_sent.back().frameType);
}

// With SetMuteMic on, the event the module reports decides block by block: 5 silences the
// microphone, 16 does not, so events beyond the sixteen DTMF digits leave the speech alone. The
// value -1 stands for no event.
TEST_F(Transmitter, TheMicrophoneIsSilencedWhileAnOutOfBandEventIsSent)
{
    ASSERT_EQ(0, m_transmitter.setCoder("pcmu", 0, 8000, 80, 0));
    // Long after any tone.
    Send(Tone(8000, 80 * 12, 300, 4000), 8000);
    m_transmitter.SetMuteMic(true);
    m_module.m_outbandEvent = 5;
    Send(Tone(8000, 80, 300, 4000), 8000);
    m_module.m_outbandEvent = 16;
    Send(Tone(8000, 80, 300, 4000), 8000);
    m_module.m_outbandEvent = -1;
    m_transmitter.SetMuteMic(false);
    ASSERT_EQ(14u, m_module.m_sent.size());
    // 0xFF is the mu-law code for a zero sample, so a silenced block is 80 of them.
    const std::vector<uint8_t> vecSilence(80, 0xFF);
    // Index 11 is the last of the twelve blocks before the event, 12 the block with event 5, and
    // 13 the one with event 16.
    EXPECT_NE(vecSilence, m_module.m_sent[11].payload);
    EXPECT_EQ(vecSilence, m_module.m_sent[12].payload);
    EXPECT_NE(vecSilence, m_module.m_sent[13].payload);
}

// What tshark reads of the transmitter's payloads put into RTP packets in order (sequence numbers
// from 1): payload type, timestamp, marker-free payload bytes.
std::vector<std::vector<std::string>> TsharkRows(const std::vector<CRecordingRtpSender::SSent>& vecSent)
{
    test_support::CTempFileName pcapName(".pcap");
    {
        // The inner scope ends the pcap writer before tshark opens the file below.
        test_support::CPcapTransport pcap(pcapName.Path());
        uint16_t uSeq = 1;
        for (const CRecordingRtpSender::SSent& sent : vecSent)
        {
            if (sent.frameType == kFrameEmpty)
            {
                // An empty frame makes no packet and takes no sequence number, so the numbers
                // tshark reads stay consecutive across silence.
                continue;
            }
            const uint32_t uTs = sent.timeStamp;
            // A plain 12-byte RTP header in network byte order: version 2 without padding,
            // extension or contributing sources, a clear marker bit, sequence number, timestamp
            // and SSRC 0x11223344. A timestamp of 1840, 0x0730, becomes the bytes 00 00 07 30.
            std::vector<uint8_t> vecPacket = {0x80,
                                              static_cast<uint8_t>(sent.payloadType),
                                              static_cast<uint8_t>(uSeq >> 8),
                                              static_cast<uint8_t>(uSeq),
                                              static_cast<uint8_t>(uTs >> 24),
                                              static_cast<uint8_t>(uTs >> 16),
                                              static_cast<uint8_t>(uTs >> 8),
                                              static_cast<uint8_t>(uTs),
                                              0x11,
                                              0x22,
                                              0x33,
                                              0x44};
            vecPacket.insert(vecPacket.end(), sent.payload.begin(), sent.payload.end());
            pcap.SendPacket(0, vecPacket.data(), static_cast<int>(vecPacket.size()));
            ++uSeq;
        }
    }
    // tshark is told to read UDP port 5004 as RTP, since the port alone does not make it do so.
    return test_support::TsharkFields(pcapName.Path(), "-d udp.port==5004,rtp",
                                      {"rtp.p_type", "rtp.seq", "rtp.timestamp", "rtp.payload"});
}

std::string Hex(const std::vector<uint8_t>& vec)
{
    std::string str;
    // Two digits and the terminating zero that snprintf writes.
    char ac[3];
    for (uint8_t u : vec)
    {
        snprintf(ac, sizeof(ac), "%02x", u);
        str += ac;
    }
    return str;
}

// Of the 36 blocks 22 are speech, eleven packets with timestamps 160 to 1760. The forced SID comes
// with block 23, at 23 * 80 = 1840, and the next ten blocks later, at 2640; the last three blocks
// add nothing.
TEST_F(Transmitter, TsharkReadsPcmuSpeechAndComfortNoisePackets)
{
    ASSERT_EQ(0, m_transmitter.setCoder("pcmu", 0, 8000, 160, 0));
    ASSERT_EQ(0, m_transmitter.setCNpayload(13, 8000));
    ASSERT_EQ(0, m_transmitter.SetUseVAD(1));
    const std::vector<short> vecTone = Tone(8000, 80 * 6, 440, 6000);
    const std::vector<short> vecSilence(80 * 30, 0);
    // Six blocks of tone and sixteen of the detector's hangover are speech.
    EXPECT_EQ(std::string(22, '1') + std::string(14, '0'), VadLabels(Joined({vecTone, vecSilence})));
    Send(vecTone, 8000);
    Send(vecSilence, 8000);
    const auto rows = TsharkRows(m_module.m_sent);
    // Eleven speech packets, then the forced SID and the one 100 ms later.
    ASSERT_EQ(13u, rows.size());
    for (size_t u = 0; u < rows.size(); ++u)
    {
        ASSERT_EQ(4u, rows[u].size());
        EXPECT_EQ(u < 11 ? "0" : "13", rows[u][0]);
        EXPECT_EQ(std::to_string(u + 1), rows[u][1]);
        EXPECT_EQ(std::to_string(u < 11 ? 160 * (u + 1) : u == 11 ? 1840 : 2640), rows[u][2]);
    }
    // The second packet, rows[1], carries samples 160 to 319 of the tone.
    std::vector<uint8_t> vecExpected(160);
    G711_DAVU_encodeM(&vecTone[160], 160, vecExpected.data());
    std::string strPayload = rows[1][3];
    // The colons tshark may put between bytes are removed, so the payload compares with Hex in
    // either form.
    strPayload.erase(std::remove(strPayload.begin(), strPayload.end(), ':'), strPayload.end());
    EXPECT_EQ(Hex(vecExpected), strPayload);
}

// The refused encoder never replaces the old one: PCMU goes on under its own payload type, and no
// AMR payload ever leaves under it.
TEST_F(Transmitter, AnEncoderWhoseRateIsRefusedLeavesTheOldCodecSending)
{
    ASSERT_EQ(0, m_transmitter.setCoder("pcmu", 0, 8000, 160, 0));
    // 12000 bit/s is not one of AMR's rates, the nearest being 12200, so the codec is known but
    // its rate is refused.
    EXPECT_EQ(-1, m_transmitter.setCoder("amr", 96, 8000, 160, 12000));
    for (int i = 0; i < 4; ++i)
    {
        const std::vector<short> vecBlock = Tone(8000, 80, 440, 6000);
        // Given samples, doSend prepares and sends them in one call. Four blocks of 80 fill two
        // packets of 160.
        m_transmitter.doSend(vecBlock.data(), 80, nullptr);
    }
    ASSERT_EQ(2u, m_module.m_sent.size());
    for (const auto& rSent : m_module.m_sent)
    {
        EXPECT_EQ(0, rSent.payloadType);
        EXPECT_EQ(160u, rSent.payload.size());
    }
    EXPECT_TRUE(Traced("Could not set rate (codec=amr, channelID="));
}

// One codec for the hold test; nPacket is the packet length in samples at nFs, 20 ms in both
// cases.
struct SHoldCase
{
    const char* szCodec;
    int nPt;
    int nFs;
    int nPacket;
};

class Hold : public ::testing::TestWithParam<SHoldCase>
{};

TEST_P(Hold, TwoSecondsMoveTheTimestampBySixteenThousand)
{
    const SHoldCase c = GetParam();
    // The test clock comes first, so that the transmitter finds it installed when it is built and
    // until it is destroyed. It stands still except for AdvanceMs, which makes the hold exactly
    // 2000 ms.
    CEngineTestClock clock(100000);
    ASSERT_TRUE(clock.IsInstalled());
    CRecordingRtpSender module;
    codecManager manager(1);
    RTPtransmitter transmitter(1, 0);
    transmitter.initTransmitter(&module, nullptr, &manager);
    ASSERT_EQ(c.nPt, transmitter.setCoder(c.szCodec, c.nPt, c.nFs, c.nPacket, 0));
    // 20 ms of tone, the two blocks that fill one packet.
    const std::vector<short> vecTone = Tone(c.nFs, c.nFs / 50, 440, 6000);
    for (int i = 0; i < 2; ++i)
    {
        transmitter.doSend(&vecTone[i * c.nFs / 100], c.nFs / 100, nullptr);
    }
    ASSERT_EQ(1u, module.m_sent.size());
    const uint32_t uBefore = transmitter.LocalTimestamp();
    clock.AdvanceMs(2000);
    EXPECT_EQ(1, transmitter.UpdateLocalTimeStamp());
    // 2000 ms at 8 timestamp units per millisecond are 16000, for G.722 as well because of its
    // 8000 Hz RTP clock.
    EXPECT_EQ(uBefore + 16000, transmitter.LocalTimestamp());
}

// The codec name becomes part of the test's name, so it must be unique within the list and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Transmitter, Hold,
                         ::testing::Values(SHoldCase{"pcmu", 0, 8000, 160}, SHoldCase{"g722", 9, 16000, 320}),
                         [](const ::testing::TestParamInfo<SHoldCase>& info) { return info.param.szCodec; });

// One RTP packet as tshark reads it.
struct SWirePacket
{
    int nPt;
    // Sequence numbers and timestamps are checked relative to the first packet, so the tests do
    // not depend on where the module starts them.
    uint16_t uSeq;
    uint32_t uTs;
    bool bMarker;
    std::vector<uint8_t> vecPayload;
};

// tshark's "aa:bb:..." as bytes.
std::vector<uint8_t> FromHex(std::string str)
{
    str.erase(std::remove(str.begin(), str.end(), ':'), str.end());
    std::vector<uint8_t> vec;
    // Two digits make a byte, "0a:ff" giving 10 and 255. An empty string gives no bytes, a single
    // digit left over is ignored, and text that is not hexadecimal makes std::stoi throw.
    for (size_t u = 0; u + 1 < str.size(); u += 2)
    {
        vec.push_back(static_cast<uint8_t>(std::stoi(str.substr(u, 2), nullptr, 16)));
    }
    return vec;
}

// The transmitter driving a real RTP module whose packets go to a pcap file as UDP datagrams to
// port 5004, everything on the test clock.
class TransmitterOverModule : public ::testing::Test
{
protected:
    TransmitterOverModule()
        : m_clock(100000),
          m_pcapName(".pcap"),
          m_pcap(m_pcapName.Path()),
          m_module(1, true),
          m_sender(m_module),
          m_manager(1),
          m_transmitter(1, 0)
    {
        m_module.InitSender();
        m_module.RegisterSendTransport(&m_pcap);
        // The transmitter gets m_sender, which is built on m_module, in the place where the other
        // fixture passes its recording module.
        m_transmitter.initTransmitter(&m_sender, nullptr, &m_manager);
    }

    // The send codec set on the transmitter, and the module sending.
    void Start(const char* szCodec, int nPt, int nFs, int nPacket)
    {
        ASSERT_EQ(nPt, m_transmitter.setCoder(szCodec, nPt, nFs, nPacket, 0));
        ASSERT_EQ(0, m_module.SetSendingStatus(true));
    }
    // With bRealTime the clock moves on 10 ms after each block, for the module's own timing.
    void Send(const std::vector<short>& vecSignal, int nFs, bool bRealTime = false)
    {
        const int nBlock = nFs / 100;
        for (size_t u = 0; u + nBlock <= vecSignal.size(); u += nBlock)
        {
            ASSERT_EQ(0, m_transmitter.prepareSend(0, nFs, &vecSignal[u], nBlock, nullptr));
            ASSERT_EQ(0, m_transmitter.doSend());
            if (bRealTime)
            {
                // Without this the clock stands still while the audio timestamps still advance,
                // since they count samples.
                m_clock.AdvanceMs(10);
            }
        }
    }
    // Every RTP packet sent so far; the pcap is closed first.
    std::vector<SWirePacket> Wire()
    {
        // tshark needs the finished file, so the tests call this once, after their last Send.
        m_pcap.Close();
        std::vector<SWirePacket> vec;
        for (const auto& row :
             test_support::TsharkFields(m_pcapName.Path(), "-d udp.port==5004,rtp -Y rtp",
                                        {"rtp.p_type", "rtp.seq", "rtp.timestamp", "rtp.marker", "rtp.payload"}))
        {
            if (row.size() != 5)
            {
                // A row of another length fails the test and is skipped, so the indexing below
                // stays within the row.
                ADD_FAILURE() << "tshark row of " << row.size() << " fields";
                continue;
            }
            // The timestamp uses the full 32 bits, and std::stoi would throw above 2147483647. The
            // marker is compared with two spellings because tshark versions differ in how they
            // print a boolean.
            vec.push_back(SWirePacket{std::stoi(row[0]), static_cast<uint16_t>(std::stoul(row[1])),
                                      static_cast<uint32_t>(std::stoul(row[2])), row[3] == "1" || row[3] == "True",
                                      FromHex(row[4])});
        }
        return vec;
    }

    // The order of these members matters: the clock before everything that reads the time, the
    // file name before the pcap written under it, the pcap before the module that sends to it, and
    // the module before its sender. Destruction runs the other way.
    CEngineTestClock m_clock;
    test_support::CTempFileName m_pcapName;
    test_support::CPcapTransport m_pcap;
    ModuleRtpRtcpImpl m_module;
    RtpModuleAudioSender m_sender;
    codecManager m_manager;
    RTPtransmitter m_transmitter;
};

struct SCodecCase
{
    const char* szCodec;
    int nPt;
    int nFs;
    // Recording to read for the codec; the hold cases leave it empty because they send a generated
    // tone.
    const char* szSpeech;
};

class CodecOverModule : public TransmitterOverModule, public ::testing::WithParamInterface<SCodecCase>
{};

// Ten 20 ms packets: one payload type, consecutive sequence numbers, the timestamp 160 on per
// packet, the marker on the first only, and the codec's bytes of the input.
TEST_P(CodecOverModule, TwentyMsPacketsReachTheWireInOrderWithTheCodecsBytes)
{
    const SCodecCase c = GetParam();
    Start(c.szCodec, c.nPt, c.nFs, c.nFs / 50);
    const std::vector<short> vecSpeech = ReadSpeech(c.szSpeech);
    // 200 ms from half a second into the recording: 1600 samples from 4000 on at 8000 Hz, 3200
    // from 8000 on at 16000 Hz.
    const std::vector<short> vecPart(vecSpeech.begin() + c.nFs / 2, vecSpeech.begin() + c.nFs / 2 + c.nFs / 5);
    Send(vecPart, c.nFs);
    // G.722 makes one byte of two samples and PCMU one of each, so both codecs give 1600 bytes,
    // ten payloads of 160.
    std::vector<uint8_t> vecExpected(vecPart.size() / (c.nPt == 9 ? 2 : 1));
    if (c.nPt == 9)
    {
        G722_DAVU_state_t reference{};
        G722_DAVU_encoderinit(&reference);
        // Encoding the whole stretch in one call matches the packets put together, because the
        // transmitter's encoder carries its state from packet to packet as well.
        G722_DAVU_encode(&reference, vecPart.data(), static_cast<int16_t>(vecPart.size()), vecExpected.data());
    }
    else
    {
        G711_DAVU_encodeM(vecPart.data(), static_cast<int16_t>(vecPart.size()), vecExpected.data());
    }

    const std::vector<SWirePacket> vecWire = Wire();
    ASSERT_EQ(10u, vecWire.size());
    std::vector<uint8_t> vecPayloads;
    for (size_t u = 0; u < vecWire.size(); ++u)
    {
        EXPECT_EQ(c.nPt, vecWire[u].nPt);
        // The cast wraps the expected number as the 16-bit field does, 65535 being followed by 0.
        EXPECT_EQ(static_cast<uint16_t>(vecWire[0].uSeq + u), vecWire[u].uSeq);
        EXPECT_EQ(vecWire[0].uTs + 160u * u, vecWire[u].uTs);
        EXPECT_EQ(u == 0, vecWire[u].bMarker);
        EXPECT_EQ(160u, vecWire[u].vecPayload.size());
        vecPayloads.insert(vecPayloads.end(), vecWire[u].vecPayload.begin(), vecWire[u].vecPayload.end());
    }
    EXPECT_EQ(vecExpected, vecPayloads);
}

INSTANTIATE_TEST_SUITE_P(Transmitter, CodecOverModule,
                         ::testing::Values(SCodecCase{"PCMU", 0, 8000, "speech8k.raw"},
                                           SCodecCase{"G722", 9, 16000, "speech16k.raw"}),
                         [](const ::testing::TestParamInfo<SCodecCase>& info) { return info.param.szCodec; });

TEST_F(TransmitterOverModule, SilenceGoesOutAsComfortNoiseFromAForcedSidAndSpeechReturnsMarked)
{
    Start("pcmu", 0, 8000, 160);
    ASSERT_EQ(0, m_transmitter.setCNpayload(13, 8000));
    ASSERT_EQ(0, m_transmitter.SetUseVAD(1));
    const std::vector<short> vecSilence(80 * 25, 0);
    // The detector holds the tone's four blocks and ten more as speech.
    Send(vecSilence, 8000);
    Send(Tone(8000, 80 * 4, 440, 6000), 8000);
    Send(vecSilence, 8000);

    const std::vector<SWirePacket> vecWire = Wire();
    std::string strKinds;
    std::vector<uint32_t> vecTs;
    for (size_t u = 0; u < vecWire.size(); ++u)
    {
        const SWirePacket& packet = vecWire[u];
        EXPECT_EQ(static_cast<uint16_t>(vecWire[0].uSeq + u), packet.uSeq);
        // The unsigned difference stays right when the timestamp wraps between the packets.
        vecTs.push_back(packet.uTs - vecWire[0].uTs);
        if (packet.nPt == 13)
        {
            // The noise level and one reflection coefficient per model order.
            EXPECT_EQ(RTPtransmitter::kCN_QUALITY + 1u, packet.vecPayload.size());
            // The '!' has no place in the expected string, so a SID with the marker set fails the
            // test.
            strKinds += packet.bMarker ? '!' : 'S';
        }
        else
        {
            EXPECT_EQ(0, packet.nPt);
            EXPECT_EQ(160u, packet.vecPayload.size());
            strKinds += packet.bMarker ? 'M' : 'P';
        }
    }
    // A SID every ten blocks of silence (nothing between), the first speech packet marked, and the
    // silence after it from a forced SID at once.
    EXPECT_EQ("SSSMPPPPPPSS", strKinds);
    // Offsets from the first SID, sent with block 1. Blocks 11 and 21 give 800 and 1600; the first
    // speech packet ends with block 27, so 26 * 80 = 2080; six more follow 160 apart up to 3040;
    // block 40 brings the forced SID at 3120 and block 50 the last at 3920.
    EXPECT_EQ((std::vector<uint32_t>{0, 800, 1600, 2080, 2240, 2400, 2560, 2720, 2880, 3040, 3120, 3920}), vecTs);
}

// Even with the detector on and a comfort-noise payload type set, disabled DTX sends each silent
// block as a full PCMU packet of zero samples.
TEST_F(TransmitterOverModule, WithDtxDisabledSilenceGoesOutAsSpeech)
{
    Start("pcmu", 0, 8000, 80);
    ASSERT_EQ(0, m_transmitter.setCNpayload(13, 8000));
    ASSERT_EQ(0, m_transmitter.SetUseVAD(1));
    ASSERT_EQ(0, m_transmitter.DisableDTX(true));
    Send(std::vector<short>(80 * 12, 0), 8000);
    const std::vector<SWirePacket> vecWire = Wire();
    ASSERT_EQ(12u, vecWire.size());
    for (const SWirePacket& packet : vecWire)
    {
        EXPECT_EQ(0, packet.nPt);
        EXPECT_EQ(std::vector<uint8_t>(80, 0xFF), packet.vecPayload);
    }
    EXPECT_EQ(0, m_transmitter.GetVoiceActivity());
}

TEST_F(TransmitterOverModule, InbandTonesReachTheWireWithTheMicrophoneSilencedAroundThem)
{
    Start("pcmu", 0, 8000, 80);
    ASSERT_EQ(0, m_transmitter.sendDtmfInband(1, 100, 0, 1, 10));
    ASSERT_EQ(0, m_transmitter.sendDtmfInband(1, 100, 0, 1, 10));
    Send(Tone(8000, 80 * 45, 300, 4000), 8000);
    const std::vector<SWirePacket> vecWire = Wire();
    ASSERT_EQ(45u, vecWire.size());
    std::string strKinds;
    for (size_t u = 0; u < vecWire.size(); ++u)
    {
        // Tones and silenced blocks take the place of the microphone's samples in the same stream,
        // so the timestamp moves by 80 per packet straight through them.
        EXPECT_EQ(vecWire[0].uTs + 80u * u, vecWire[u].uTs);
        strKinds += BlockKind(vecWire[u].vecPayload);
    }
    EXPECT_EQ(kTWO_TONES_WITH_MIC_SILENCED, strKinds);
}

TEST_F(TransmitterOverModule, TheMicrophoneIsSilencedWhileTheModuleSendsAnOutOfBandEventAndJustAfter)
{
    Start("pcmu", 0, 8000, 80);
    ASSERT_EQ(0, m_module.RegisterSendPayload("telephone-event", 101, 8000, 1, 0));
    // Long after any in-band tone, so that only the module's event silences the microphone.
    Send(Tone(8000, 80 * 12, 300, 4000), 8000, true);
    m_transmitter.SetMuteMic(true);
    ASSERT_EQ(0, m_module.SendTelephoneEventOutband(5, 100, 10));
    // 300 ms on the moving clock: the 100 ms event with its closing packets, the 100 ms of silence
    // after it, and enough blocks left to show the microphone coming back.
    Send(Tone(8000, 80 * 30, 300, 4000), 8000, true);

    std::string strKinds;
    for (const SWirePacket& packet : Wire())
    {
        strKinds += packet.nPt == 101 ? 'E' : BlockKind(packet.vecPayload);
    }
    // The event's packets stand in for the speech while it lasts; the microphone stays silent for
    // 100 ms after the event's last packet.
    EXPECT_TRUE(std::regex_match(strKinds, std::regex("m{12}E{10,}_{9,10}m+"))) << strKinds;
}

class HoldOverModule : public TransmitterOverModule, public ::testing::WithParamInterface<SCodecCase>
{};

// One packet before the hold and one after it. The hold moves the timestamp but uses up no
// sequence number, so a receiver sees a pause and not lost packets.
TEST_P(HoldOverModule, TwoSecondsOnHoldMoveTheWireTimestampBySixteenThousand)
{
    const SCodecCase c = GetParam();
    ASSERT_TRUE(m_clock.IsInstalled());
    Start(c.szCodec, c.nPt, c.nFs, c.nFs / 50);
    const std::vector<short> vecTone = Tone(c.nFs, c.nFs / 50, 440, 6000);
    Send(vecTone, c.nFs);
    m_clock.AdvanceMs(2000);
    EXPECT_EQ(1, m_transmitter.UpdateLocalTimeStamp());
    Send(vecTone, c.nFs);
    const std::vector<SWirePacket> vecWire = Wire();
    ASSERT_EQ(2u, vecWire.size());
    EXPECT_EQ(static_cast<uint16_t>(vecWire[0].uSeq + 1), vecWire[1].uSeq);
    // 16000 for the two seconds on hold and 160 for the second packet's own 20 ms.
    EXPECT_EQ(vecWire[0].uTs + 16000u + 160u, vecWire[1].uTs);
}

INSTANTIATE_TEST_SUITE_P(Transmitter, HoldOverModule,
                         ::testing::Values(SCodecCase{"pcmu", 0, 8000, ""}, SCodecCase{"g722", 9, 16000, ""}),
                         [](const ::testing::TestParamInfo<SCodecCase>& info) { return info.param.szCodec; });
}  // namespace
