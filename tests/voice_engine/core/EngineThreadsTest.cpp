// The engine's threads as a process list shows them during a call on the simulated device: each
// under the name of its job, none under the name of the thread that made it, and none above the
// device's audio thread in real-time priority.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "OwnSocketsSupport.h"
#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "base/thread/PlatformThread.h"
#include "support/WaitUntil.h"
#include "voice_engine/core/interfaces/DORIVEFile.h"

namespace
{
TEST(EngineThreads, EachRunsUnderItsJobsNameAndBelowTheAudioThread)
{
    ve_test::CEngineTestClock clock(0);
    const std::map<pid_t, ve_test::SThreadSeen> mapBefore = ve_test::ThreadsOfProcess();
    const auto pDevice =
        platform::CSimulatedAudioDevice::Create(16000.0, 160, platform::CSimulatedAudioDevice::eMODE_PACED);
    platform::CAudioComponent::Install(pDevice);
    ZAVUVodizUveriz* pHandle = ZAVUVodizUveriz::Create();
    DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(pHandle);
    ASSERT_EQ(0, pBase->DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault));
    const int ch = pBase->DORIVE_CreateChannel();
    const uint16_t uPort = ve_test::FreePortPair();
    ASSERT_EQ(0, pBase->DORIVE_SetLocalReceiver(ch, uPort, -1, "127.0.0.1", nullptr));
    ASSERT_EQ(0, pBase->DORIVE_SetSendDestination(ch, uPort, "127.0.0.1", -1, -1));
    ASSERT_EQ(0, pBase->DORIVE_StartListen(ch));
    ASSERT_EQ(0, pBase->DORIVE_StartPlayout(ch));
    ASSERT_EQ(0, pBase->DORIVE_StartSend(ch));
    const std::string strRecording = ::testing::TempDir() + "/threads-playout.wav";
    DORIVEFile* pFile = DORIVEFile::GetInterface(pHandle);
    ASSERT_EQ(0, pFile->DORIVE_StartRecordingPlayout(ch, strRecording.c_str()));

    const std::vector<std::string> vecJobs = {"ve-trace",       "ve-monitor",      "ve-callbacks",  "ve-rtp-process",
                                              "ve-net-receive", "ve-capture-send", "ve-rec-writer", "audio-simulated"};
    // Each thread names itself as it starts. Those begun since the engine was made are its own
    // (the trace writer may be older).
    std::map<std::string, int> mapByName;
    const std::string strMain = mapBefore.at(getpid()).strName;
    bool bMakersName = false;
    test_support::WaitUntil([&] {
        mapByName.clear();
        bMakersName = false;
        for (const auto& [nTid, stSeen] : ve_test::ThreadsOfProcess())
        {
            bMakersName = bMakersName || (mapBefore.count(nTid) == 0 && stSeen.strName == strMain);
            mapByName[stSeen.strName] = stSeen.nRealtime;
        }
        return !bMakersName && std::all_of(vecJobs.begin(), vecJobs.end(),
                                           [&](const std::string& r) { return mapByName.count(r) != 0; });
    });
    EXPECT_FALSE(bMakersName) << "a thread bears its maker's name, " << strMain;
    for (const std::string& strJob : vecJobs)
    {
        EXPECT_EQ(1u, mapByName.count(strJob)) << strJob;
    }
    // Where the system grants real-time scheduling, the audio thread is the highest of ours and
    // stays below a sound server's; where it does not, every thread runs at 0.
    const int nAudio = mapByName["audio-simulated"];
    EXPECT_LE(nAudio, platform::kAUDIO_THREAD_PRIORITY);
    for (const auto& [strName, nRealtime] : mapByName)
    {
        EXPECT_TRUE(strName == "audio-simulated" || nRealtime == 0 || nRealtime < nAudio)
            << strName << " at " << nRealtime << " against the audio thread's " << nAudio;
    }

    EXPECT_EQ(0, pFile->DORIVE_StopRecordingPlayout(ch));
    pFile->Release();
    pBase->DORIVE_Release();
    ZAVUVodizUveriz::Delete(pHandle, true);
    platform::CAudioComponent::Install(nullptr);
    remove(strRecording.c_str());
}
}  // namespace
