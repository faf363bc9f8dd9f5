// The voice-quality and volume interfaces: echo settings kept and read back, noise suppression and
// gain control modes through the front end, and a muted channel sending silence while another
// channel carries the microphone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "EngineTestSupport.h"
#include "support/WaitUntil.h"
#include "voice_engine/core/interfaces/DORIVECodec.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/interfaces/DORIVEHardware.h"
#include "voice_engine/core/interfaces/DORIVEVQE.h"
#include "voice_engine/core/interfaces/DORIVEVolumeControl.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/platform/DAVUCriticalSection.h"

using ve_test::CCountingTransport;
using ve_test::CEngineTestClock;
using ve_test::CLinkTransport;
using ve_test::CSteppedEngine;
using ve_test::CTraceRecorder;
using ve_test::Sine;

namespace
{
class VqeApi : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0, m_engine.Init()); }
    DORIVEVQE& Vqe() { return m_engine.Api<DORIVEVQE>(); }
    int LastError() { return m_engine.Core().DORIVE_LastError(); }

    CSteppedEngine m_engine;
};

TEST(VqeApiBeforeInit, StatusOperationsNeedAnInitialisedEngine)
{
    CSteppedEngine engine;
    bool bEnabled = false;
    DAVU_NSmodes eMode = kNsUnchanged;
    EXPECT_EQ(-1, engine.Api<DORIVEVQE>().DORIVE_GetNSStatus(bEnabled, eMode));
    EXPECT_EQ(kVeNotInitialized, engine.Core().DORIVE_LastError());
    EXPECT_EQ(-1, engine.Api<DORIVEVQE>().DORIVE_SetECStatus(true, kEcAes, static_cast<DAVU_AESmodes>(3), 20));
    EXPECT_EQ(kVeNotInitialized, engine.Core().DORIVE_LastError());
}

TEST_F(VqeApi, EchoSettingsAreKeptAndReadBack)
{
    const auto aes = [](int n) { return static_cast<DAVU_AESmodes>(n); };
    EXPECT_EQ(-1, Vqe().DORIVE_SetECStatus(true, kEcAes, aes(3), 0));
    EXPECT_EQ(kVeInvalidArgument, LastError());
    // The AES mode is checked even for the mobile echo control, which does not use it.
    EXPECT_EQ(-1, Vqe().DORIVE_SetECStatus(true, kEcAecm, aes(9), 0));
    EXPECT_EQ(kVeInvalidArgument, LastError());
    EXPECT_EQ(-1, Vqe().DORIVE_SetECStatus(true, kEcConference, aes(1), 0));
    ASSERT_EQ(0, Vqe().DORIVE_SetECStatus(true, kEcAes, aes(3), 20));
    bool bEnabled = false;
    DAVU_ECmodes eMode = kEcUnchanged;
    DAVU_AESmodes eAes = kAesDefault;
    int nAttn = 0;
    ASSERT_EQ(0, Vqe().DORIVE_GetECStatus(bEnabled, eMode, eAes, nAttn));
    EXPECT_TRUE(bEnabled);
    EXPECT_EQ(kEcAes, eMode);
    EXPECT_EQ(3, eAes);
    EXPECT_EQ(20, nAttn);
    // Off keeps the mode; on with mode 0 comes back in it.
    ASSERT_EQ(0, Vqe().DORIVE_SetECStatus(false, kEcUnchanged, aes(0), 0));
    ASSERT_EQ(0, Vqe().DORIVE_GetECStatus(bEnabled, eMode, eAes, nAttn));
    EXPECT_FALSE(bEnabled);
    EXPECT_EQ(kEcAes, eMode);
    ASSERT_EQ(0, Vqe().DORIVE_SetECStatus(true, kEcAecm, aes(0), 0));
    ASSERT_EQ(0, Vqe().DORIVE_GetECStatus(bEnabled, eMode, eAes, nAttn));
    EXPECT_EQ(kEcAecm, eMode);
}

TEST_F(VqeApi, NoiseSuppressionAndGainControlModesReadBackTranslated)
{
    ASSERT_EQ(0, Vqe().DORIVE_SetNSStatus(true, kNsDefault));
    bool bEnabled = false;
    DAVU_NSmodes eNs = kNsUnchanged;
    ASSERT_EQ(0, Vqe().DORIVE_GetNSStatus(bEnabled, eNs));
    EXPECT_TRUE(bEnabled);
    EXPECT_EQ(kNsModerateSuppression, eNs);
    EXPECT_EQ(-1, Vqe().DORIVE_SetNSStatus(true, static_cast<DAVU_NSmodes>(7)));
    EXPECT_EQ(kVeInvalidArgument, LastError());

    CTraceRecorder recorder;
    DAVUTrace::SetTraceCallback(&recorder);
    EXPECT_EQ(-1, Vqe().DORIVE_SetAGCStatus(true, kAgcAdaptiveDigital));
    EXPECT_EQ(kVeInvalidArgument, LastError());
    EXPECT_TRUE(recorder.WaitForLine("AGC mode 2 is not supported => _lastError = 8005"));
    DAVUTrace::SetTraceCallback(nullptr);
    ASSERT_EQ(0, Vqe().DORIVE_SetAGCStatus(true, kAgcDefault));
    DAVU_AGCmodes eAgc = kAgcUnchanged;
    ASSERT_EQ(0, Vqe().DORIVE_GetAGCStatus(bEnabled, eAgc));
    EXPECT_TRUE(bEnabled);
    EXPECT_EQ(kAgcStandaloneDigital, eAgc);
}

TEST_F(VqeApi, MetricsAndTheOtherHardwareOperationsAreNotOffered)
{
    EXPECT_EQ(-1, Vqe().DORIVE_SetMetricsStatus(true));
    EXPECT_EQ(kVeNotSupported, LastError());
    int nLoad = 0;
    EXPECT_EQ(-1, m_engine.Api<DORIVEHardware>().DORIVE_GetCPULoad(nLoad));
    EXPECT_EQ(kVeNotSupported, LastError());
    // This card cannot rebuild its device.
    EXPECT_EQ(-1, m_engine.Api<DORIVEHardware>().DORIVE_ResetSoundDevice());
    EXPECT_EQ(kVeSoundDeviceFailed, LastError());
}

// A call on the stepped engine: one channel that sends to the transport and plays out.
class VqeApiDuringACall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, m_engine.Init());
        m_nChannel = m_engine.Core().DORIVE_CreateChannel();
        ASSERT_EQ(0, m_engine.Core().SetExternalTransport(m_nChannel, &m_transport));
        ASSERT_EQ(0, m_engine.Core().DORIVE_StartPlayout(m_nChannel));
        ASSERT_EQ(0, m_engine.Core().DORIVE_StartSend(m_nChannel));
    }

    CEngineTestClock m_clock{1000};
    // The engine sends its last RTCP as it ends: the transport outlives it.
    CCountingTransport m_transport;
    CSteppedEngine m_engine;
    int m_nChannel = -1;
};

// The card's thread captures and plays a call while the host toggles every front-end stage and
// reads it back: each change re-initialises its stage, so it must wait for the block being
// processed (ThreadSanitizer sees a change made beside the capture or playout work).
TEST_F(VqeApiDuringACall, FrontEndStagesToggledWhileTheCardRunsWaitForTheBlock)
{
    const std::vector<short> vecMic = Sine(16000, 160, 500.0, 8000.0);
    std::atomic<bool> bStop{false};
    // A second of call at least, however fast the toggling ends.
    std::thread card([&] {
        for (int nBlocks = 0; !bStop.load() || nBlocks < 100; ++nBlocks)
        {
            m_engine.Card()->Step(vecMic.data());
        }
    });
    DORIVEVQE& rVqe = m_engine.Api<DORIVEVQE>();
    DORIVECodec& rCodec = m_engine.Api<DORIVECodec>();
    for (int i = 0; i < 60; ++i)
    {
        const bool bOn = i % 2 == 0;
        EXPECT_EQ(0, rVqe.DORIVE_SetNSStatus(bOn, bOn ? kNsHighSuppression : kNsUnchanged));
        EXPECT_EQ(0, rVqe.DORIVE_SetAGCStatus(bOn, bOn ? kAgcDefault : kAgcUnchanged));
        EXPECT_EQ(0, rVqe.DORIVE_SetECStatus(!bOn, bOn ? kEcAes : kEcAecm, kAesAttenuate, 20));
        EXPECT_EQ(0, rCodec.DORIVE_SetVADStatus(m_nChannel, bOn, kVadAggressiveHigh, false));
        bool bEnabled = false;
        DAVU_NSmodes eNs = kNsUnchanged;
        EXPECT_EQ(0, rVqe.DORIVE_GetNSStatus(bEnabled, eNs));
        EXPECT_EQ(bOn, bEnabled);
        DAVU_AGCmodes eAgc = kAgcUnchanged;
        EXPECT_EQ(0, rVqe.DORIVE_GetAGCStatus(bEnabled, eAgc));
        DAVU_ECmodes eEc = kEcUnchanged;
        DAVU_AESmodes eAes = kAesDefault;
        int nAttn = 0;
        EXPECT_EQ(0, rVqe.DORIVE_GetECStatus(bEnabled, eEc, eAes, nAttn));
        EXPECT_GE(rVqe.DORIVE_VoiceActivityIndicator(m_nChannel), 0);
    }
    bStop.store(true);
    card.join();
    EXPECT_GT(m_transport.m_nRtp.load(), 0);
}

// The front end runs under its own lock, not the stream lock the playout callback takes: its
// settings go through while another thread holds the stream lock, and the playout (which queues
// the far end for the echo control) goes through while the front end is busy.
TEST_F(VqeApiDuringACall, FrontEndSettingsAndThePlayoutNeverWaitForEachOther)
{
    DORIVEVQE& rVqe = m_engine.Api<DORIVEVQE>();
    ASSERT_EQ(0, rVqe.DORIVE_SetECStatus(true, kEcAecm, kAesDefault, 0));
    const std::vector<short> vecMic = Sine(16000, 160, 500.0, 8000.0);
    m_engine.Card()->Step(vecMic.data());

    std::atomic<bool> bSet{false};
    m_engine.Core().SoundCard()->Lock();
    std::thread setter([&] {
        EXPECT_EQ(0, rVqe.DORIVE_SetNSStatus(true, kNsHighSuppression));
        bSet.store(true);
    });
    EXPECT_TRUE(test_support::WaitUntil([&] { return bSet.load(); }));
    m_engine.Core().SoundCard()->UnLock();
    setter.join();

    std::atomic<bool> bPlayed{false};
    DAVUCriticalSection& rFrontEnd = m_engine.Core().CaptureSide()->FrontEndLock();
    rFrontEnd.Enter();
    std::thread playout([&] {
        EXPECT_EQ(0, m_engine.Card()->Step(nullptr));
        bPlayed.store(true);
    });
    EXPECT_TRUE(test_support::WaitUntil([&] { return bPlayed.load(); }));
    rFrontEnd.Leave();
    playout.join();
    m_engine.Card()->Step(vecMic.data());
}

// Two channels send the same microphone: the muted one sends µ-law silence (0xFF), the other the tone.
TEST(VolumeApi, AMutedChannelSendsSilenceWhileAnotherCarriesTheTone)
{
    CEngineTestClock clock{1000};
    CSteppedEngine engine;
    ASSERT_EQ(0, engine.Init());
    const int nMuted = engine.Core().DORIVE_CreateChannel();
    const int nOpen = engine.Core().DORIVE_CreateChannel();
    struct CKeep : public DAVU_transport
    {
        int SendPacket(int nChannel, const void* pData, int nLength) override
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const uint8_t* p = static_cast<const uint8_t*>(pData);
            m_vecPayloads[nChannel].emplace_back(p + 12, p + nLength);
            return nLength;
        }
        int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }
        std::mutex m_mutex;
        std::map<int, std::vector<std::vector<uint8_t>>> m_vecPayloads;
    } keep;
    ASSERT_EQ(0, engine.Core().SetExternalTransport(nMuted, &keep));
    ASSERT_EQ(0, engine.Core().SetExternalTransport(nOpen, &keep));
    DORIVEVolumeControl& rVolume = engine.Api<DORIVEVolumeControl>();
    ASSERT_EQ(0, rVolume.DORIVE_SetInputMute(nMuted, true));
    bool bMuted = false;
    ASSERT_EQ(0, rVolume.DORIVE_GetInputMute(nMuted, bMuted));
    EXPECT_TRUE(bMuted);
    EXPECT_EQ(-1, rVolume.DORIVE_SetInputMute(5, true));
    EXPECT_EQ(kVeChannelNotValid, engine.Core().DORIVE_LastError());
    ASSERT_EQ(0, engine.Core().DORIVE_StartSend(nMuted));
    ASSERT_EQ(0, engine.Core().DORIVE_StartSend(nOpen));
    const std::vector<short> vecMic = Sine(16000, 16000, 1000.0, 8000.0);
    for (size_t u = 0; u + 160 <= vecMic.size(); u += 160)
    {
        engine.Card()->Step(&vecMic[u]);
        clock.AdvanceMs(10);
    }
    engine.Core().DORIVE_Terminate();
    ASSERT_GT(keep.m_vecPayloads[nMuted].size(), 40u);
    ASSERT_GT(keep.m_vecPayloads[nOpen].size(), 40u);
    for (const std::vector<uint8_t>& vec : keep.m_vecPayloads[nMuted])
    {
        EXPECT_EQ(std::vector<uint8_t>(vec.size(), 0xFF), vec);
    }
    size_t uLoud = 0;
    for (const std::vector<uint8_t>& vec : keep.m_vecPayloads[nOpen])
    {
        uLoud += std::count_if(vec.begin(), vec.end(), [](uint8_t b) { return (b & 0x7f) < 0x40; });
    }
    EXPECT_GT(uLoud, 1000u);
}
}  // namespace
