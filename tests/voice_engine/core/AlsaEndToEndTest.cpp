// The engine on ALSA without sound hardware (a file PCM over a null PCM, see
// support/AlsaTestConfig.h), on the platform's own clock: the microphone reads a raw file with a
// 1 kHz tone, channel 0 sends it to channel 1 of the same engine through the host's transport, and
// what channel 1 plays lands in the played file.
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

TEST(EngineOnAlsa, TheToneReadFromTheCaptureFileIsPlayedIntoThePlayedFile)
{
    CAlsaTestConfig& rConfig = CAlsaTestConfig::Get();
    rConfig.WriteCapture(ve_test::Sine(16000, 16000 * 5, 1000.0, 8000.0));
    platform::CAudioComponent::Install(nullptr);
    platform::CAudioComponent::SetAlsaPcmName(CAlsaTestConfig::kPCM);
    {
        ZAVUVodizUveriz* pHandle = ZAVUVodizUveriz::Create();
        DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(pHandle);
        pBase->DORIVE_Release();
        DORIVEBaseImpl& rCore = *static_cast<DORIVEBaseImpl*>(pBase);
        // Packets are handed back on the test's thread, as a host's receiving thread would.
        ve_test::CLinkTransport toOne(rCore, 1);
        ve_test::CLinkTransport toZero(rCore, 0);
        ASSERT_EQ(0, rCore.DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault));
        ASSERT_EQ(0, rCore.DORIVE_CreateChannel());
        ASSERT_EQ(1, rCore.DORIVE_CreateChannel());
        ASSERT_EQ(0, rCore.SetExternalTransport(0, &toOne));
        ASSERT_EQ(0, rCore.SetExternalTransport(1, &toZero));
        ASSERT_EQ(0, rCore.DORIVE_StartListen(1));
        ASSERT_EQ(0, rCore.DORIVE_StartPlayout(1));
        ASSERT_EQ(0, rCore.DORIVE_StartSend(0));
        // Two seconds played.
        EXPECT_TRUE(test_support::WaitUntil(
            [&] {
                toOne.Deliver();
                return FileSamples(rConfig.OutPath()) >= 32000;
            },
            20));
        ZAVUVodizUveriz::Delete(pHandle, true);
    }
    platform::CAudioComponent::SetAlsaPcmName(nullptr);
    const std::vector<int16_t> vecPlayed = rConfig.ReadPlayed();
    rConfig.WriteCapture({});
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
