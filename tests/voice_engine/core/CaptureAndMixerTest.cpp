// The capture side and the playout mixer inside an engine on a stepped card: the rate each block
// is mixed at, saturating sums, stereo and device rates, a muted conference party's block, and
// the rate-limited saturation warning.
#include <gtest/gtest.h>

#include <math.h>

#include <mutex>
#include <thread>

#include "EngineTestSupport.h"
#include "support/WaitUntil.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/audio/FarEndQueue.h"
#include "voice_engine/core/audio/Mixer.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/platform/VECallbackManager.h"

using ve_test::CEngineTestClock;
using ve_test::CRecordingObserver;
using ve_test::CSteppedEngine;
using ve_test::RtpPacket;

namespace
{
// Tests a block queue by itself, then an engine whose sound card is played by direct calls. In the
// fixture, Channel opens a listening channel on a recording transport, Feed hands it RTP packets,
// Play pulls one 10 ms playout block and Capture pushes one microphone block. The clock moves when
// a test advances it, so a test pairs one 20 ms packet with two 10 ms blocks and steps the time
// itself. What the engine sends ends up in the transport, where the conference test decodes it and
// measures its tones.
TEST(FarEndQueue, HandsBlocksOverInOrderDropsWhatDoesNotFitAndClears)
{
    FarEndQueue queue;
    short aBlock[FarEndQueue::kMAX_BLOCK] = {};
    for (uint32_t u = 0; u < FarEndQueue::kBLOCKS; ++u)
    {
        aBlock[0] = static_cast<short>(u);
        EXPECT_TRUE(queue.Push(aBlock, 160, 16000)) << u;
    }
    EXPECT_FALSE(queue.Push(aBlock, 160, 16000)) << "full";
    EXPECT_FALSE(queue.Push(aBlock, FarEndQueue::kMAX_BLOCK + 1, 16000)) << "too long";
    int nCount = 0;
    int nRate = 0;
    for (uint32_t u = 0; u < FarEndQueue::kBLOCKS / 2; ++u)
    {
        ASSERT_TRUE(queue.Pop(aBlock, nCount, nRate));
        EXPECT_EQ(static_cast<short>(u), aBlock[0]);
        EXPECT_EQ(160, nCount);
        EXPECT_EQ(16000, nRate);
    }
    aBlock[0] = 99;
    EXPECT_TRUE(queue.Push(aBlock, 80, 8000)) << "room again";
    // Half of the first blocks and the one just pushed are still queued here. Clear has to drop
    // them all, or the Pop that follows would succeed.
    queue.Clear();
    EXPECT_FALSE(queue.Pop(aBlock, nCount, nRate));
    aBlock[0] = 7;
    EXPECT_TRUE(queue.Push(aBlock, 320, 32000));
    ASSERT_TRUE(queue.Pop(aBlock, nCount, nRate));
    EXPECT_EQ(7, aBlock[0]);
    EXPECT_EQ(320, nCount);
    EXPECT_EQ(32000, nRate);
}

class CRecordingTransport : public DAVU_transport
{
public:
    int SendPacket(int, const void* pData, int nLength) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The bytes are copied, so the record does not depend on the caller's buffer once the call
        // has returned.
        m_vecSent.emplace_back(static_cast<const uint8_t*>(pData), static_cast<const uint8_t*>(pData) + nLength);
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }
    std::vector<std::vector<uint8_t>> Sent()
    {
        // Sent hands out a copy made under the lock, so a test can walk through it while more
        // packets are being added.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecSent;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_vecSent;
};

class CaptureAndMixer : public ::testing::Test
{
protected:
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed Init
    // is recorded here and the test body still runs.
    CaptureAndMixer() { EXPECT_EQ(0, m_engine.Init()); }
    DORIVEBaseImpl& Core() { return m_engine.Core(); }
    // The transport is set before listening or playout starts. Without bPlay the channel listens
    // but has no playout started, which is all the capture tests need.
    int Channel(bool bPlay)
    {
        const int ch = Core().DORIVE_CreateChannel();
        EXPECT_EQ(0, Core().SetExternalTransport(ch, &m_transport));
        EXPECT_EQ(0, Core().DORIVE_StartListen(ch));
        if (bPlay)
        {
            EXPECT_EQ(0, Core().DORIVE_StartPlayout(ch));
        }
        return ch;
    }
    // 20 ms of payload for a channel, as its packet number n.
    void Feed(int ch, uint8_t uPt, int n, const std::vector<uint8_t>& vecPayload, uint32_t uTsStep)
    {
        // The timestamp follows from the packet number: packet 3 with a step of 160 carries
        // timestamp 480. Numbers must rise by one per packet for the stream to look unbroken.
        const std::vector<char> vecPacket =
            RtpPacket(uPt, static_cast<uint16_t>(n), static_cast<uint32_t>(n) * uTsStep, vecPayload);
        Core().RTPProcess(ch, vecPacket.data(), static_cast<int>(vecPacket.size()));
    }
    // One playout block at fs; its samples (interleaved when stereo).
    std::vector<short> Play(int fs, bool bStereo)
    {
        short aOut[2 * 960] = {};
        int nSamples = 0;
        EXPECT_EQ(0, Core().NeedMorePlayData(aOut, &nSamples, fs, bStereo, 0));
        // nSamples counts samples per side, so a stereo block holds twice as many values: 160 at
        // 16000 Hz become 320 shorts.
        return std::vector<short>(aOut, aOut + nSamples * (bStereo ? 2 : 1));
    }
    // With the microphone level the engine asked for last, as the card applies it.
    void Capture(const std::vector<short>& vecBlock, int fs)
    {
        // The engine takes a non-const pointer, so it gets a copy and the caller's block can be
        // used again for the next call.
        std::vector<short> vec(vecBlock);
        unsigned int uLevel = 0;
        EXPECT_EQ(0, Core().RecordedDataIsAvailable(vec.data(), &uLevel, static_cast<int>(vec.size()), 0, m_uMicLevel,
                                                    fs, 0, nullptr));
        // A returned level of 0 stands for no change asked for. The old level is then kept and
        // passed in again with the next block.
        if (uLevel != 0)
        {
            m_uMicLevel = uLevel;
        }
    }
    unsigned int m_uMicLevel = 0;

    CEngineTestClock m_clock{1000};
    // Members are destroyed in reverse order, so the engine declared after the transport goes
    // first and its channels do not outlive the transport they point to.
    CRecordingTransport m_transport;
    CSteppedEngine m_engine;
};

TEST_F(CaptureAndMixer, TwoChannelsMixWithSaturation)
{
    const int a = Channel(true);
    const int b = Channel(true);
    std::vector<short> vecA(160, 30000);
    std::vector<short> vecB(160, 10000);
    std::vector<uint8_t> vecPcmuA(160);
    std::vector<uint8_t> vecPcmuB(160);
    // The inputs add up to about 40000, beyond the 16-bit maximum of 32767. A sum that wrapped
    // would come out near -25536, so the expected constant 32767 shows clamping.
    G711_DAVU_encodeM(vecA.data(), 160, vecPcmuA.data());
    G711_DAVU_encodeM(vecB.data(), 160, vecPcmuB.data());
    std::vector<short> vecOut;
    for (int n = 0; n < 30; ++n)
    {
        Feed(a, 0, n, vecPcmuA, 160);
        Feed(b, 0, n, vecPcmuB, 160);
        for (int k = 0; k < 2; ++k)
        {
            vecOut = Play(8000, false);
            m_clock.AdvanceMs(10);
        }
    }
    // Just the last of the 60 blocks is checked, when both streams have long been running. At 8000
    // Hz, 10 ms are 80 samples.
    ASSERT_EQ(80u, vecOut.size());
    for (short s : vecOut)
    {
        EXPECT_EQ(32767, s);
    }
}
TEST_F(CaptureAndMixer, AMonoMixGoesToAStereoDeviceInterleaved)
{
    const int ch = Channel(true);
    std::vector<short> vecRamp(160);
    for (int i = 0; i < 160; ++i)
    {
        // The ramp runs from -8000 to 7900, so neighbouring samples differ. Equal left and right
        // values then show that each mono sample was doubled, not that the signal was flat.
        vecRamp[i] = static_cast<short>(i * 100 - 8000);
    }
    std::vector<uint8_t> vecPcmu(160);
    G711_DAVU_encodeM(vecRamp.data(), 160, vecPcmu.data());
    std::vector<short> vecOut;
    for (int n = 0; n < 20; ++n)
    {
        Feed(ch, 0, n, vecPcmu, 160);
        for (int k = 0; k < 2; ++k)
        {
            vecOut = Play(16000, true);
            m_clock.AdvanceMs(10);
        }
    }
    ASSERT_EQ(320u, vecOut.size());
    int nDiffering = 0;
    for (size_t i = 0; i < vecOut.size(); i += 2)
    {
        EXPECT_EQ(vecOut[i], vecOut[i + 1]) << i;
        nDiffering += vecOut[i] != vecOut[0] ? 1 : 0;
    }
    // Silence would pass the pairwise comparison too. More than 100 of the 160 pairs must differ
    // from the first one, which rules that out.
    EXPECT_GT(nDiffering, 100);
}

TEST_F(CaptureAndMixer, A16kHzChannelIsMixedAt16kHzAndConvertedForA48kHzDevice)
{
    const int ch = Channel(true);
    const std::vector<uint8_t> vecG722(160, 0x5A);
    std::vector<short> vecOut;
    for (int n = 0; n < 10; ++n)
    {
        // G.722 carries 16 kHz audio but its RTP clock runs at 8000 Hz, so 20 ms advance the
        // timestamp by 160 and not by 320. The payload's content does not matter, as the test
        // looks at rates and sizes.
        Feed(ch, 9, n, vecG722, 160);
        for (int k = 0; k < 2; ++k)
        {
            vecOut = Play(48000, false);
            m_clock.AdvanceMs(10);
        }
    }
    EXPECT_EQ(16000, Core().PlayoutMixer()->MixingFrequency());
    EXPECT_EQ(480u, vecOut.size());
    // The device rate may change from one call to the next. A block is a hundredth of the rate, so
    // 44000 gives 440 samples.
    EXPECT_EQ(440u, Play(44000, false).size());
}

TEST_F(CaptureAndMixer, A16kHzSendCodecMixesTheNextBlockAt16kHz)
{
    const int ch = Channel(false);
    ASSERT_EQ(0, Core().DORIVE_StartSend(ch));
    const std::vector<short> vecBlock = ve_test::Sine(16000, 160, 1000.0, 3000.0);
    Capture(vecBlock, 16000);
    // The microphone delivers 16 kHz, yet the block is mixed at 8 kHz because the send codec, not
    // the device, sets the rate here.
    EXPECT_EQ(8000, Core().CaptureSide()->MixingFrequency());
    EXPECT_EQ(8000, Core().CaptureSide()->REZRate());
    // Success is not 0 here: the call returns 9, the same number as the payload type passed in.
    // The rates are read again after another Capture, since they are settled when a block is
    // processed.
    ASSERT_EQ(9, Core().CaptureSide()->SetCoder(ch, "G722", 9, 16000, 320, 64000));
    Capture(vecBlock, 16000);
    EXPECT_EQ(16000, Core().CaptureSide()->MixingFrequency());
    EXPECT_EQ(16000, Core().CaptureSide()->REZRate());
}

// A clipping microphone at the lowest level the gain control may set makes the front end warn of
// saturation block after block; the observer hears of it once per 500 ms.
TEST_F(CaptureAndMixer, SaturationIsWarnedAtMostEvery500Ms)
{
    CRecordingObserver observer;
    Core().CallbackManager().SetObserver(&observer);
    const int ch = Channel(false);
    ASSERT_EQ(0, Core().DORIVE_StartSend(ch));
    ASSERT_EQ(0, Core().CaptureSide()->SetAGCStatus(true, VEROVAV_AGC_ADAPTIVE_ANALOG));
    std::vector<short> vecSquare(160);
    for (int i = 0; i < 160; ++i)
    {
        // Eight samples high and eight low make a full-scale square wave with a period of 16
        // samples, 1000 Hz at 16 kHz.
        vecSquare[i] = (i / 8) % 2 == 0 ? 32767 : -32768;
    }
    m_uMicLevel = 12;
    // Two bursts of 400 blocks 1 ms apart, the second 600 ms after the first ends.
    for (int burst = 0; burst < 2; ++burst)
    {
        for (int i = 0; i < 400; ++i)
        {
            Capture(vecSquare, 16000);
            // A burst spans 400 ms, less than the 500 ms limit, so it yields one warning. The 600
            // ms pause afterwards puts the second burst beyond the limit, which makes two in
            // total.
            m_clock.AdvanceMs(1);
        }
        m_clock.AdvanceMs(600);
    }
    const std::vector<std::pair<int, int>> vecExpected = {{kVeObserverSaturation, -1}, {kVeObserverSaturation, -1}};
    EXPECT_TRUE(test_support::WaitUntil([&] { return observer.Reports().size() >= 2; }));
    // The wait ends as soon as two reports are in. The short sleep gives a surplus third one time
    // to arrive and fail the comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(vecExpected, observer.Reports());
    EXPECT_EQ(0, Core().DORIVE_LastError());
    // The observer is a local that dies before the fixture's engine, so it must be unregistered
    // before the test returns.
    Core().CallbackManager().SetObserver(nullptr);
}
// Power of one frequency in a signal (Goertzel), per sample squared.
double ToneLevel(const std::vector<short>& vec, double dHz, int nFs)
{
    const double dCoeff = 2 * cos(2 * M_PI * dHz / nFs);
    double s1 = 0;
    double s2 = 0;
    for (short s : vec)
    {
        const double s0 = s + dCoeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = static_cast<double>(vec.size());
    // For a sine of peak A the result is close to A * A / 4, whatever the length: a peak of 6000
    // gives 9,000,000. An empty signal would divide by zero, so callers need samples first.
    return (s1 * s1 + s2 * s2 - dCoeff * s1 * s2) / (n * n);
}

// Channel 0 is muted in a conference with channel 1: the far end of channel 0 hears channel 1's
// party (1400 Hz), but neither itself (600 Hz) nor the microphone (1000 Hz).
TEST_F(CaptureAndMixer, AMutedConferencePartySendsTheMixLessItselfAndTheMicrophone)
{
    const int a = Channel(false);
    const int b = Channel(false);
    Core().PlayoutMixer()->AddChannel(a, true);
    Core().PlayoutMixer()->AddChannel(b, true);
    Core().CaptureSide()->SetMuteState(a, true);
    // Both channels share one transport, but a alone starts sending, so every packet recorded
    // there is one that a's far end would hear.
    ASSERT_EQ(0, Core().DORIVE_StartSend(a));
    const std::vector<short> vecOwn = ve_test::Sine(8000, 8000 * 2, 600.0, 6000.0);
    const std::vector<short> vecOther = ve_test::Sine(8000, 8000 * 2, 1400.0, 6000.0);
    const std::vector<short> vecMic = ve_test::Sine(16000, 16000 * 2, 1000.0, 6000.0);
    for (int block = 0; block < 200; ++block)
    {
        if (block % 2 == 0)
        {
            // A packet lasts two blocks: block 6 feeds packet 3, which starts at sample 480 of
            // each 8 kHz tone.
            const int n = block / 2;
            std::vector<uint8_t> vecPayload(160);
            G711_DAVU_encodeM(&vecOwn[static_cast<size_t>(n) * 160], 160, vecPayload.data());
            Feed(a, 0, n, vecPayload, 160);
            G711_DAVU_encodeM(&vecOther[static_cast<size_t>(n) * 160], 160, vecPayload.data());
            Feed(b, 0, n, vecPayload, 160);
        }
        // Play is not called in this test. Capturing a block is what draws the other party's audio
        // into the packets sent.
        Capture(std::vector<short>(vecMic.begin() + block * 160, vecMic.begin() + block * 160 + 160), 16000);
        m_clock.AdvanceMs(10);
    }
    std::vector<short> vecSent;
    const auto vecPackets = m_transport.Sent();
    ASSERT_GT(vecPackets.size(), 60u);
    // The first half is skipped so that start-up does not blur the tones. With more than 60
    // packets, at least 31 are left to measure.
    for (size_t u = vecPackets.size() / 2; u < vecPackets.size(); ++u)
    {
        // The 12 bytes are the fixed RTP header, and PCMU has one byte per sample, so the rest of
        // the packet's length is the sample count.
        std::vector<short> vecDecoded(vecPackets[u].size() - 12);
        G711_DAVU_decodeM(vecPackets[u].data() + 12, vecDecoded.data(), static_cast<int16_t>(vecDecoded.size()));
        vecSent.insert(vecSent.end(), vecDecoded.begin(), vecDecoded.end());
    }
    const double dOther = ToneLevel(vecSent, 1400.0, 8000);
    // By the A * A / 4 rule this asks for a peak above 2000 from an input of 6000. The unwanted
    // tones must lie 30 dB below whatever level was found.
    EXPECT_GT(dOther, 1000.0 * 1000.0);
    EXPECT_LT(ToneLevel(vecSent, 600.0, 8000), dOther / 1000);
    EXPECT_LT(ToneLevel(vecSent, 1000.0, 8000), dOther / 1000);
}
}  // namespace
