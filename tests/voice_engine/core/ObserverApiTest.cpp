// The host's observer on the base interface: trace lines forwarded unless excluded, errors always,
// nothing once cleared; the line lost to a zero filter written again; and the trace files the base
// interface names.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "support/WaitUntil.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"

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

// Lines reach the named file and, deciphered, the encrypted one; a name that cannot be opened is
// refused with -1 while the engine and the other file go on.
TEST_F(ObserverApi, TraceFilesTakeTheLinesAndAnUnwritableNameLeavesTheEngineRunning)
{
    ve_test::CTempDir dir;
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetObserver(m_observer, false, false));
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetTraceFileName(dir.Path("ve.txt").c_str(), false));
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetDebugTraceFileName(dir.Path("ve.enc").c_str(), false));
    m_engine.Core().DORIVE_DeleteChannel(3);
    // The writer hands a line to the observer before the clear file: one more line shows that
    // the first has reached both files.
    m_engine.Core().DORIVE_DeleteChannel(5);
    ASSERT_TRUE(test_support::WaitUntil([&] { return m_observer.Containing("channel 5 has not been created") == 1; }));
    const int nLastError = m_engine.Core().DORIVE_LastError();
    EXPECT_EQ(-1, m_engine.Core().DORIVE_SetTraceFileName(dir.Path("missing/ve.txt").c_str(), true));
    EXPECT_EQ(nLastError, m_engine.Core().DORIVE_LastError());
    const int nChannel = m_engine.Core().DORIVE_CreateChannel();
    EXPECT_EQ(0, nChannel) << "the engine goes on";
    m_engine.Core().DORIVE_DeleteChannel(4);
    EXPECT_TRUE(test_support::WaitUntil([&] { return m_observer.Containing("channel 4 has not been created") == 1; }));
    // Closing flushes what the writer has handed over.
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetDebugTraceFileName(nullptr, false));
    ASSERT_EQ(0, m_engine.Core().DORIVE_SetObserver(m_observer, true, false));

    const std::string strClear = ve_test::ReadWholeFile(dir.Path("ve.txt"));
    EXPECT_NE(std::string::npos, strClear.find("channel 3 has not been created"));
    EXPECT_EQ(std::string::npos, strClear.find("channel 4 has not been created")) << "closed by the refused name";
    EXPECT_FALSE(ve_test::FileExists(dir.Path("missing")));
    const std::string strDecoded = ve_test::RunDecoder(dir.Path("ve.enc"));
    EXPECT_NE(std::string::npos, strDecoded.find("channel 3 has not been created"));
    EXPECT_NE(std::string::npos,
              strDecoded.find("SetTraceFileName(fileNameUTF8=" + dir.Path("missing/ve.txt") + ", newFileOnWrap=1)"));
    EXPECT_NE(std::string::npos, strDecoded.find("channel 4 has not been created"));
}
}  // namespace
