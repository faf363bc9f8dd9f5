// Key clicks on the real voice engine over a simulated sound device stepped block by block: the
// click reaches the speaker scaled, a press cuts the previous click, the bundle's clicks play, and
// the channel and the engine's interfaces go back so that the engine can end. With or without a
// sound device, the engine's sound path is shut and its send thread asleep once the clicks are
// over.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "ShellTestSupport.h"
#include "app/Shell/Sounds/CEngineKeyClickChannel.h"
#include "app/Shell/Sounds/CKeyClicks.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "platform/ui/CRunLoop.h"
#include "support/WaitUntil.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/core/audio/Mixer.h"
#include "voice_engine/core/interfaces/DORIVEBase.h"
#include "voice_engine/core/interfaces/DORIVEFile.h"
#include "voice_engine/core/interfaces/ZAVUVodizUveriz.h"
#include "voice_engine/platform/DAVUIPhoneSndCardStream.h"

namespace
{
const int nRATE = 16000;
const uint32_t uBLOCK = 160;

void Put(std::vector<uint8_t>& rvec, uint32_t u, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
    {
        rvec.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
}

// 16-bit mono WAV at 16 kHz.
void WriteWav(const std::string& rstrPath, const std::vector<int16_t>& rvecSamples)
{
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
    Put(v, static_cast<uint32_t>(36 + 2 * rvecSamples.size()), 4);
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(v, 16, 4);
    Put(v, 1, 2);
    Put(v, 1, 2);
    Put(v, nRATE, 4);
    Put(v, nRATE * 2, 4);
    Put(v, 2, 2);
    Put(v, 16, 2);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    Put(v, static_cast<uint32_t>(2 * rvecSamples.size()), 4);
    for (int16_t s : rvecSamples)
    {
        Put(v, static_cast<uint16_t>(s), 2);
    }
    FILE* pFile = fopen(rstrPath.c_str(), "wb");
    ASSERT_NE(nullptr, pFile);
    fwrite(v.data(), 1, v.size(), pFile);
    fclose(pFile);
}

// A decaying burst of loud pseudo-random samples, different for each seed.
std::vector<int16_t> Click(int nMs, unsigned uSeed)
{
    const int nSamples = nMs * nRATE / 1000;
    std::vector<int16_t> vec(static_cast<size_t>(nSamples));
    unsigned x = uSeed * 2654435761u + 1;
    for (int i = 0; i < nSamples; ++i)
    {
        x = x * 1103515245u + 12345u;
        const double dSample = (static_cast<double>((x >> 16) % 60001) - 30000.0) * exp(-3.0 * i / nSamples);
        vec[static_cast<size_t>(i)] = static_cast<int16_t>(dSample);
    }
    return vec;
}

class KeyClickChannel : public ::testing::Test
{
protected:
    KeyClickChannel() = default;
    // Without a device, ALSA is asked for a PCM that no machine has.
    explicit KeyClickChannel(bool bDevice) : m_bDevice(bDevice) {}
    void SetUp() override
    {
        if (m_bDevice)
        {
            m_pDevice = platform::CSimulatedAudioDevice::Create(nRATE, uBLOCK);
            m_pDevice->SetOutputBuffer();
        }
        m_pDeviceSwap = std::make_unique<shell_test::CSoundDeviceSwap>(m_pDevice);
        m_pEngine = ZAVUVodizUveriz::Create();
        ASSERT_NE(nullptr, m_pEngine);
        m_pBase = DORIVEBase::DORIVE_GetInterface(m_pEngine);
        ASSERT_EQ(0, m_pBase->DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault));
        m_pChannel = CEngineKeyClickChannel::Create(m_pEngine);
        ASSERT_NE(nullptr, m_pChannel);
        m_clicks.SetEngine(m_pChannel.get(), m_pChannel->Channel());
    }
    void TearDown() override
    {
        m_clicks.SetEngine(nullptr, -1);
        m_pChannel.reset();
        if (m_pBase != nullptr)
        {
            m_pBase->DORIVE_Terminate();
            m_pBase->DORIVE_Release();
        }
        // Refused while anyone still holds one of the engine's interfaces.
        EXPECT_TRUE(ZAVUVodizUveriz::Delete(m_pEngine, false));
        if (m_pEngine != nullptr)
        {
            ZAVUVodizUveriz::Delete(m_pEngine, true);
        }
        m_pDeviceSwap.reset();
    }
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> vec;
        for (const char* psz : CKeyClicks::s_apszSOUNDS)
        {
            vec.push_back(m_folder.Path() + "/" + psz + ".wav");
        }
        return vec;
    }
    // The speaker's samples of the next nBlocks blocks of 10 ms.
    std::vector<int16_t> Play(int nBlocks)
    {
        m_pDevice->Step(uBLOCK * static_cast<uint32_t>(nBlocks));
        return m_pDevice->TakeOutput();
    }
    void Advance(uint64_t uMs)
    {
        for (uint64_t u = 0; u < uMs; ++u)
        {
            m_clock.AdvanceMs(1);
            platform::ui::CRunLoop::Main().RunDue();
        }
    }
    // Each sample of the click at the key clicks' scaling, within one step of the 16-bit scale.
    static void ExpectScaled(const std::vector<int16_t>& rvecClick, const std::vector<int16_t>& rvecOut)
    {
        ASSERT_GE(rvecOut.size(), rvecClick.size());
        for (size_t i = 0; i < rvecClick.size(); ++i)
        {
            const int nExpected = static_cast<int>(static_cast<float>(rvecClick[i]) * CKeyClicks::fVOLUME);
            ASSERT_NEAR(nExpected, rvecOut[i], 1) << "sample " << i;
        }
        for (size_t i = rvecClick.size(); i < rvecOut.size(); ++i)
        {
            ASSERT_EQ(0, rvecOut[i]) << "after the click, sample " << i;
        }
    }

    // "3000" typed 80 ms a key, then the clicks' end.
    void TypeFourKeys()
    {
        WriteWav(Paths()[2], Click(60, 3));
        WriteWav(Paths()[10], Click(60, 4));
        for (int nIndex : {2, 10, 10, 10})
        {
            m_clicks.playSound(nIndex);
            if (m_bDevice)
            {
                Play(5);
            }
            Advance(80);
        }
        Advance(600);
        ASSERT_FALSE(m_clicks.IsPlaying());
    }
    // The engine's own state after the clicks: no channel plays, the device is neither played nor
    // recorded, and the send thread, once asleep, does not wake in the next second of the clock.
    void ExpectTheSoundPathAsleep()
    {
        DORIVEBaseImpl& rCore = *static_cast<DORIVEBaseImpl*>(m_pBase);
        EXPECT_FALSE(rCore.ChannelState(m_pChannel->Channel())->Playing());
        EXPECT_FALSE(rCore.PlayoutMixer()->IsActive(m_pChannel->Channel()));
        DAVUIPhoneSndCardStream* pStream = dynamic_cast<DAVUIPhoneSndCardStream*>(rCore.SoundCard());
        ASSERT_NE(nullptr, pStream);
        EXPECT_EQ(0, pStream->IsPlaying());
        EXPECT_EQ(0, pStream->IsRecording());
        // A thread just started passes every 5 ms for a second of the clock before it sleeps.
        ASSERT_TRUE(test_support::WaitUntil(
            [&] {
                m_clock.AdvanceMs(1);
                return pStream->SendThreadAsleep();
            },
            20))
            << "the send thread still passes every 5 ms";
        const uint32_t uWaits = pStream->SendThreadWaits();
        for (int i = 0; i < 200; ++i)
        {
            m_clock.AdvanceMs(5);
        }
        EXPECT_FALSE(test_support::WaitUntil([&] { return pStream->SendThreadWaits() != uWaits; }, 1))
            << "the send thread woke";
        EXPECT_TRUE(pStream->SendThreadAsleep());
    }

    const bool m_bDevice = true;
    CTestClock m_clock{1000};
    shell_test::CTempFolder m_folder;
    std::shared_ptr<platform::CSimulatedAudioDevice> m_pDevice;
    std::unique_ptr<shell_test::CSoundDeviceSwap> m_pDeviceSwap;
    ZAVUVodizUveriz* m_pEngine = nullptr;
    DORIVEBase* m_pBase = nullptr;
    std::unique_ptr<CEngineKeyClickChannel> m_pChannel;
    CKeyClicks m_clicks{Paths(), [] { return false; }};
};
}  // namespace

TEST_F(KeyClickChannel, TheClickReachesTheSpeakerScaledInItsFirstBlockAndThePlayoutEndsAfterIt)
{
    const std::vector<int16_t> vecClick = Click(45, 5);
    WriteWav(Paths()[4], vecClick);
    m_clicks.playSound(4);
    ExpectScaled(vecClick, Play(8));
    DORIVEFile* pFile = DORIVEFile::GetInterface(m_pEngine);
    EXPECT_EQ(0, pFile->DORIVE_IsPlayingFileLocally(m_pChannel->Channel()));
    pFile->Release();
    EXPECT_TRUE(m_clicks.IsPlaying());
    EXPECT_TRUE(m_pDevice->Running());
    Advance(545);
    EXPECT_FALSE(m_clicks.IsPlaying());
    // The device's unit stops on the stream's own thread, which waits on the clock.
    EXPECT_TRUE(test_support::WaitUntil(
        [this] {
            m_clock.AdvanceMs(1);
            return !m_pDevice->Running();
        },
        20));
}

class KeyClickChannelWithoutDevice : public KeyClickChannel
{
protected:
    KeyClickChannelWithoutDevice() : KeyClickChannel(false) {}
};

// A few keys and a moment of quiet leave nothing running, whether the device played the clicks
// or could not be opened for them.
TEST_F(KeyClickChannel, AfterTheClicksTheSoundPathSleeps)
{
    TypeFourKeys();
    ExpectTheSoundPathAsleep();
}

TEST_F(KeyClickChannelWithoutDevice, AfterTheClicksTheSoundPathSleeps)
{
    TypeFourKeys();
    ExpectTheSoundPathAsleep();
}

TEST_F(KeyClickChannel, APressCutsThePreviousClickAndOnlyTheNewOneIsHeard)
{
    const std::vector<int16_t> vecLong = Click(300, 1);
    const std::vector<int16_t> vecShort = Click(60, 2);
    WriteWav(Paths()[0], vecLong);
    WriteWav(Paths()[10], vecShort);
    m_clicks.playSound(0);
    Play(3);
    Advance(30);
    m_clicks.playSound(10);
    ExpectScaled(vecShort, Play(10));
}

// The bundle's own clicks are files the engine reads: each one's duration, and sound at the speaker.
TEST_F(KeyClickChannel, EveryBundledClickPlays)
{
    const std::string strBundle = KV_TEST_SOURCE_DIR "/../../../src/app/bundle/sounds/";
    std::vector<std::string> vecPaths;
    for (const char* psz : CKeyClicks::s_apszSOUNDS)
    {
        vecPaths.push_back(strBundle + psz + ".wav");
    }
    CKeyClicks clicks(vecPaths, [] { return false; });
    clicks.SetEngine(m_pChannel.get(), m_pChannel->Channel());
    for (int nIndex = 0; nIndex < CKeyClicks::nSOUNDS; ++nIndex)
    {
        int32_t nMs = 0;
        EXPECT_EQ(0, m_pChannel->GetFileDuration(vecPaths[static_cast<size_t>(nIndex)], nMs, CKeyClicks::nFILE_FORMAT));
        EXPECT_EQ(nIndex == 12 ? 20 : 60, nMs) << vecPaths[static_cast<size_t>(nIndex)];
        clicks.playSound(nIndex);
        int nPeak = 0;
        for (int16_t s : Play(8))
        {
            nPeak = std::max(nPeak, abs(s));
        }
        EXPECT_GT(nPeak, 100) << vecPaths[static_cast<size_t>(nIndex)];
    }
    clicks.stopDtmfPlayback();
}
