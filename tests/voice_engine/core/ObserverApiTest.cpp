// The host's observer on the base interface: trace lines forwarded unless excluded, errors always,
// nothing once cleared; and the line lost to a zero filter written again.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "support/WaitUntil.h"
#include "voice_engine/core/DORIVEErrors.h"

using ve_test::CSteppedEngine;

namespace
{
class CObserver : public ZAVUVodizUverizObserver
{
public:
    void CallbackOnError(int nCode, int nChannel) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecErrors.emplace_back(nCode, nChannel);
    }
    void CallbackOnTrace(DAVU::TraceLevel, const char* szMessage, int) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLines.emplace_back(szMessage);
    }
    size_t Containing(const std::string& strPart)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t u = 0;
        for (const std::string& str : m_vecLines)
        {
            u += str.find(strPart) != std::string::npos ? 1 : 0;
        }
        return u;
    }
    size_t Errors()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecErrors.size();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_vecLines;
    std::vector<std::pair<int, int>> m_vecErrors;
};

class ObserverApi : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0, m_engine.Init()); }
    void TearDown() override { DAVUTrace::SetLevelFilter(31); }
    // A sound-card problem, reported to the observer through the callback manager.
    void ReportProblem() { m_engine.Core().ProblemIsReported(1); }

    ve_test::CScopedTrace m_trace;
    CSteppedEngine m_engine;
    CObserver m_observer;
};

TEST_F(ObserverApi, GetsTraceLinesAndErrors)
{
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetObserver(m_observer, false, false));
    m_engine.Core().DORIVE_DeleteChannel(3);
    EXPECT_TRUE(test_support::WaitUntil([&] { return m_observer.Containing("channel 3 has not been created") == 1; }));
    ReportProblem();
    EXPECT_TRUE(test_support::WaitUntil([&] { return m_observer.Errors() == 1; }));
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetObserver(m_observer, true, false));
}

TEST_F(ObserverApi, ExcludedTraceLeavesOnlyErrors)
{
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetObserver(m_observer, false, true));
    m_engine.Core().DORIVE_DeleteChannel(3);
    ReportProblem();
    EXPECT_TRUE(test_support::WaitUntil([&] { return m_observer.Errors() == 1; }));
    EXPECT_EQ(0u, m_observer.Containing("channel 3 has not been created"));
}

TEST_F(ObserverApi, ClearedStopsBothKinds)
{
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetObserver(m_observer, false, false));
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetObserver(m_observer, true, false));
    m_engine.Core().DORIVE_DeleteChannel(3);
    ReportProblem();
    // A line written after those shows that the trace writer has passed them.
    CObserver later;
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetObserver(later, false, false));
    m_engine.Core().DORIVE_DeleteChannel(4);
    EXPECT_TRUE(test_support::WaitUntil([&] { return later.Containing("channel 4 has not been created") == 1; }));
    EXPECT_EQ(0u, m_observer.Containing("has not been created"));
    EXPECT_EQ(0u, m_observer.Errors());
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetObserver(later, true, false));
}

TEST_F(ObserverApi, AFilterRaisedFromZeroWritesItsLineOnce)
{
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetObserver(m_observer, false, false));
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetTraceFilter(0));
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetTraceFilter(0x1F));
    m_engine.Core().DORIVE_DeleteChannel(3);
    EXPECT_TRUE(test_support::WaitUntil([&] { return m_observer.Containing("channel 3 has not been created") == 1; }));
    EXPECT_EQ(1u, m_observer.Containing("SetTraceFilter(0x1f)"));
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetObserver(m_observer, true, false));
}
}  // namespace
