#include <gtest/gtest.h>

#include <string>

#include "Rtp/DavuStandIn/CStandInVoiceEngine.h"

namespace
{
// The program runs on the stand-in for hours: its record of calls stays bounded and keeps the
// newest lines, so a test reading it after a long run still finds its own.
TEST(CStandInVoiceEngine, KeepsABoundedRecordOfTheNewestCalls)
{
    ZAVUVodizUveriz* pEngine = ZAVUVodizUveriz::Create();
    ASSERT_NE(nullptr, pEngine);
    CStandInVoiceEngine* pStandIn = CStandInVoiceEngine::Current();
    ASSERT_NE(nullptr, pStandIn);
    for (int i = 0; i < 20000; ++i)
    {
        pStandIn->DORIVE_SetAGCStatus(i % 2 == 0, DAVU_AGCmodes{});
    }
    pStandIn->DORIVE_SetAGCStatus(true, DAVU_AGCmodes{});
    const std::vector<std::string> vecCalls = pStandIn->Calls();
    EXPECT_LE(vecCalls.size(), 4096u);
    EXPECT_GE(vecCalls.size(), 2048u);
    ASSERT_FALSE(vecCalls.empty());
    EXPECT_NE(std::string::npos, vecCalls.back().find("SetAGCStatus")) << vecCalls.back();
    EXPECT_TRUE(ZAVUVodizUveriz::Delete(pEngine, true));
}
}  // namespace
