// Two engines on ALSA without sound hardware (file PCMs over a null PCM, see
// support/AlsaTestConfig.h), on the platform's own clock: the near engine's microphone reads a raw
// file with a 1 kHz tone, its channel sends it to the far engine's channel through the host's
// transport, and what the far engine plays lands in its own played file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "EngineTestSupport.h"
#include "platform/audiounit/CAudioComponent.h"
#include "support/AlsaTestConfig.h"
#include "support/ToneAnalysis.h"
#include "support/WaitUntil.h"

using test_support::CAlsaTestConfig;

namespace
{
long FileSamples(const std::string& strPath)
{
    struct stat st = {};
    return stat(strPath.c_str(), &st) == 0 ? static_cast<long>(st.st_size / 2) : 0;
}

// An engine object and its core.
class CAlsaEngine
{
public:
    CAlsaEngine() : m_pHandle(ZAVUVodizUveriz::Create())
    {
        DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(m_pHandle);
        pBase->DORIVE_Release();
        m_pCore = static_cast<DORIVEBaseImpl*>(pBase);
    }
    ~CAlsaEngine() { ZAVUVodizUveriz::Delete(m_pHandle, true); }
    CAlsaEngine(const CAlsaEngine&) = delete;
    CAlsaEngine& operator=(const CAlsaEngine&) = delete;
    DORIVEBaseImpl& Core() { return *m_pCore; }

private:
    ZAVUVodizUveriz* m_pHandle;
    DORIVEBaseImpl* m_pCore;
};

// Each engine opens its own PCM: the name in force when an engine's first direction starts is the
// one its device keeps.
TEST(EngineOnAlsa, TheToneTheNearEngineCapturesFromItsFileIsPlayedIntoTheFarEnginesFile)
{
    CAlsaTestConfig& rConfig = CAlsaTestConfig::Get();
    rConfig.WriteCapture(ve_test::Sine(16000, 16000 * 5, 1000.0, 8000.0));
    rConfig.WriteFarCapture(std::vector<int16_t>(16000 * 5, 0));
    platform::CAudioComponent::Install(nullptr);
    {
        CAlsaEngine nearEngine;
        CAlsaEngine farEngine;
        // Packets are handed over on the test's thread, as a host's receiving thread would.
        ve_test::CLinkTransport toFar(farEngine.Core(), 0);
        ve_test::CLinkTransport toNear(nearEngine.Core(), 0);
        ASSERT_EQ(0, nearEngine.Core().DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault));
        ASSERT_EQ(0, farEngine.Core().DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault));
        ASSERT_EQ(0, nearEngine.Core().DORIVE_CreateChannel());
        ASSERT_EQ(0, farEngine.Core().DORIVE_CreateChannel());
        ASSERT_EQ(0, nearEngine.Core().SetExternalTransport(0, &toFar));
        ASSERT_EQ(0, farEngine.Core().SetExternalTransport(0, &toNear));
        platform::CAudioComponent::SetAlsaPcmName(CAlsaTestConfig::kPCM);
        ASSERT_EQ(0, nearEngine.Core().DORIVE_StartSend(0));
        platform::CAudioComponent::SetAlsaPcmName(CAlsaTestConfig::kFAR_PCM);
        ASSERT_EQ(0, farEngine.Core().DORIVE_StartListen(0));
        ASSERT_EQ(0, farEngine.Core().DORIVE_StartPlayout(0));
        // Two seconds played.
        EXPECT_TRUE(test_support::WaitUntil(
            [&] {
                toFar.Deliver();
                return FileSamples(rConfig.FarOutPath()) >= 32000;
            },
            20));
        // Before the transports go.
        nearEngine.Core().DORIVE_Terminate();
        farEngine.Core().DORIVE_Terminate();
    }
    platform::CAudioComponent::SetAlsaPcmName(nullptr);
    const std::vector<int16_t> vecPlayed = rConfig.ReadFarPlayed();
    rConfig.WriteCapture({});
    rConfig.WriteFarCapture({});
    ASSERT_GE(vecPlayed.size(), 32000u);
    // The last second: the call has settled by then. The capture and playout directions run on
    // the wall clock here, so the jitter buffer may stretch or shorten the tone now and then: its
    // spectrum and level are checked, its phase is not.
    const test_support::SToneMeasure tone =
        test_support::MeasureTone(std::vector<int16_t>(vecPlayed.end() - 16000, vecPlayed.end()), 16000);
    EXPECT_NEAR(1000.0, tone.dPeakHz, 2.0);
    EXPECT_GT(tone.dRms, 4000.0);
}
}  // namespace
