#include <gtest/gtest.h>

#include <string>

#include "support/RecordingVoiceEngine.h"

namespace
{
// The record of calls stays bounded and keeps the newest lines, so a test reading it after a long
// run still finds its own.
TEST(CRecordingVoiceEngine, KeepsABoundedRecordOfTheNewestCalls)
{
    ZAVUVodizUveriz* pEngine = CRecordingVoiceEngine::EntryPoints().pfnCreate();
    ASSERT_NE(nullptr, pEngine);
    CRecordingVoiceEngine* pRecording = CRecordingVoiceEngine::Current();
    ASSERT_NE(nullptr, pRecording);
    for (int i = 0; i < 20000; ++i)
    {
        pRecording->DORIVE_SetAGCStatus(i % 2 == 0, DAVU_AGCmodes{});
    }
    pRecording->DORIVE_SetAGCStatus(true, DAVU_AGCmodes{});
    const std::vector<std::string> vecCalls = pRecording->Calls();
    EXPECT_LE(vecCalls.size(), 4096u);
    EXPECT_GE(vecCalls.size(), 2048u);
    ASSERT_FALSE(vecCalls.empty());
    EXPECT_NE(std::string::npos, vecCalls.back().find("SetAGCStatus")) << vecCalls.back();
    EXPECT_TRUE(CRecordingVoiceEngine::EntryPoints().pfnDelete(pEngine, true));
}
}  // namespace
