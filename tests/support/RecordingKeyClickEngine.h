// A key-click engine for tests that only writes each call, with the up-time, as one line; file
// lengths are set by the test, and a file it does not know cannot be read (-1).
#pragma once

#include <stdint.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Framework/Kernel/CTimer.h"
#include "app/Shell/Sounds/CKeyClicks.h"

namespace test_support
{
class CRecordingKeyClickEngine : public IKeyClickEngine
{
public:
    std::map<std::string, int32_t> mapLengthMs;
    std::vector<std::string> vecCalls;

    int StopPlayingFileLocally(int nChannel) override { return Add("StopPlayingFileLocally", nChannel); }
    int GetFileDuration(const std::string& rstrPath, int32_t& rnMs, int) override
    {
        const auto it = mapLengthMs.find(rstrPath);
        rnMs = it == mapLengthMs.end() ? -1 : it->second;
        return it == mapLengthMs.end() ? -1 : 0;
    }
    int StartPlayout(int nChannel) override { return Add("StartPlayout", nChannel); }
    int StartPlayingFileLocally(int nChannel, const std::string& rstrPath, bool bLoop, int nFormat,
                                float fVolumeScaling, int, int) override
    {
        char sz[64];
        snprintf(sz, sizeof(sz), " loop=%d format=%d volume=%.3f", bLoop ? 1 : 0, nFormat, fVolumeScaling);
        return Add("StartPlayingFileLocally " + rstrPath + sz, nChannel);
    }
    int StopPlayout(int nChannel) override { return Add("StopPlayout", nChannel); }
    std::vector<std::string> Take()
    {
        std::vector<std::string> vec;
        vec.swap(vecCalls);
        return vec;
    }

private:
    int Add(const std::string& rstr, int nChannel)
    {
        vecCalls.push_back(std::to_string(CTimer::GetSystemUpTimeMs()) + " " + rstr + " ch" + std::to_string(nChannel));
        return 0;
    }
};
}  // namespace test_support
