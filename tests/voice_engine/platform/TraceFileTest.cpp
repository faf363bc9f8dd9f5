// Trace file names (numbered or not), the row limit with its two wrap modes, and file modes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "PlatformTestSupport.h"
#include "voice_engine/platform/DAVUTrace.h"

using ve_test::CScopedTrace;
using ve_test::CTempDir;

namespace
{
// Counts the lines the writer has handed out, to pace a test against the queue's size.
class CLineCounter : public DAVUTraceCallback
{
public:
    // The writer calls this while the test thread polls Lines(), so the count is atomic and needs
    // no lock. Level, text and length are ignored, since the pacing depends on the number of lines
    // alone.
    void Print(DAVU::TraceLevel, const char*, int) override { ++m_uLines; }
    size_t Lines() const { return m_uLines.load(); }

private:
    std::atomic<size_t> m_uLines{0};
};

// Writes rows "row 1" ... in batches the queue can hold, waiting for each to be written.
void WriteRows(CLineCounter& rCounter, int nFirst, int nLast)
{
    // It has to stay below the number of lines the queue keeps while the writer is behind. The
    // stalled-writer test gets 1999 of its lines through, so 1500 fit even if the writer takes
    // none during the loop.
    constexpr int kBATCH = 1500;
    for (int nStart = nFirst; nStart <= nLast; nStart += kBATCH)
    {
        // The last batch is cut at nLast. For rows 1 to 99999 the last batch starts at 99001, and
        // 99001 + 1499 would pass the end, so it covers 99001 to 99999, 999 rows.
        const int nEnd = nStart + kBATCH - 1 < nLast ? nStart + kBATCH - 1 : nLast;
        // The count is read before the first Add because the writer may hand out lines of this
        // batch while the loop still runs. No earlier line may be outstanding here, or the wait
        // below would end too soon.
        const size_t uBefore = rCounter.Lines();
        for (int i = nStart; i <= nEnd; ++i)
        {
            DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "row %d", i);
        }
        const size_t uExpected = uBefore + static_cast<size_t>(nEnd - nStart + 1);
        // The next batch starts only when this one has gone out, so batches never add up in the
        // queue. ASSERT_TRUE returns from the function it stands in, which is why WriteRows
        // returns void.
        ASSERT_TRUE(test_support::WaitUntil([&] { return rCounter.Lines() >= uExpected; }, 60));
    }
}

// Sets the counter as callback once the lines queued so far (the writer's own) have gone out.
bool CountFromNowOn(CLineCounter& rCounter)
{
    if (DAVUTrace::SetTraceCallback(&rCounter) != 0)
    {
        return false;
    }
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "callback set");
    // The two lines are the writer's start line and the one just added. When both are out, a file
    // set afterwards holds only its header and the test's own rows, which the exact row counts
    // below need.
    return test_support::WaitUntil([&] { return rCounter.Lines() >= 2; });
}

TEST(DAVUTraceFile, NumberedFileContinuesInTheNextNumberAfterItsRowLimit)
{
    CTempDir dir;
    CLineCounter counter;
    CScopedTrace trace;
    ASSERT_TRUE(CountFromNowOn(counter));
    ASSERT_EQ(0, DAVUTrace::SetTraceFile(dir.Path("t.log").c_str(), true));
    // A numbered trace puts its first number into the name at once, so the plain name is not
    // created.
    EXPECT_FALSE(ve_test::FileExists(dir.Path("t.log")));
    // Three header rows and 99998 lines: 100001 rows.
    WriteRows(counter, 1, 99999);
    trace.Release();
    const std::vector<std::string> vecFirst = ve_test::SplitLines(ve_test::ReadWholeFile(dir.Path("t_1.log")));
    // Row 99998 is the last to fit: 3 + 99998 = 100001. Row 99999 is written only to make the
    // trace change files.
    ASSERT_EQ(100001u, vecFirst.size());
    EXPECT_EQ(0u, vecFirst[0].find("Local Date: "));
    EXPECT_EQ("Build info: Jun 22 2010 15:57:03 r", vecFirst[1]);
    EXPECT_EQ("", vecFirst[2]);
    EXPECT_NE(std::string::npos, vecFirst.back().find("; row 99998"));
    const std::vector<std::string> vecSecond = ve_test::SplitLines(ve_test::ReadWholeFile(dir.Path("t_2.log")));
    // The next file starts with its own three header rows, and row 99999 follows as the fourth, so
    // no row is lost or doubled at the change.
    ASSERT_EQ(4u, vecSecond.size());
    EXPECT_EQ(0u, vecSecond[0].find("Local Date: "));
    EXPECT_EQ("Build info: Jun 22 2010 15:57:03 r", vecSecond[1]);
    EXPECT_EQ("", vecSecond[2]);
    EXPECT_NE(std::string::npos, vecSecond[3].find("; row 99999"));
}

TEST(DAVUTraceFile, UnnumberedFileIsRewrittenFromItsStartAfterItsRowLimit)
{
    CTempDir dir;
    CLineCounter counter;
    CScopedTrace trace;
    ASSERT_TRUE(CountFromNowOn(counter));
    ASSERT_EQ(0, DAVUTrace::SetTraceFile(dir.Path("t.log").c_str(), false));
    WriteRows(counter, 1, 99998);
    // The rows before this one fill the file to its limit, so this line is the first to be written
    // from the start again.
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "flush");
    // Two lines from CountFromNowOn, 99998 rows and the flush line make 100001. That this equals
    // the file's row count is chance, as the callback's count includes no header rows.
    ASSERT_TRUE(test_support::WaitUntil([&] { return counter.Lines() >= 100001u; }));
    trace.Release();
    const std::string strAll = ve_test::ReadWholeFile(dir.Path("t.log"));
    const std::vector<std::string> vecRows = ve_test::SplitLines(strAll);
    EXPECT_FALSE(ve_test::FileExists(dir.Path("t_1.log")));
    // The checks below index up to row 3, so a short file has to end the test here.
    ASSERT_GT(vecRows.size(), 5u);
    EXPECT_EQ(0u, vecRows[0].find("Local Date: "));
    EXPECT_EQ("Build info: Jun 22 2010 15:57:03 r", vecRows[1]);
    EXPECT_EQ("", vecRows[2]);
    EXPECT_NE(std::string::npos, vecRows[3].find("; flush"));
    // The old rows stay behind the new write position.
    EXPECT_NE(std::string::npos, vecRows.back().find("; row 99998"));
    // "flush" has as many characters as "row 1", so the new line covers the old fourth row exactly
    // and the number of rows stays the same. A text of another length could leave a piece of the
    // old row behind.
    EXPECT_EQ(100001u, vecRows.size());
}

struct SNameCase
{
    const char* szName;  // within the test's folder
    bool bNumbered;
    const char* szCreated;
};

class TraceFileName : public ::testing::TestWithParam<SNameCase>
{};

TEST_P(TraceFileName, IsNumberedInItsLastComponent)
{
    CTempDir dir;
    // The folder's name holds a dot on purpose. Searching the whole path for the last dot would
    // turn "dir.d/trace" into "dir_1.d/trace" instead of "dir.d/trace_1".
    ASSERT_EQ(0, mkdir(dir.Path("dir.d").c_str(), 0700));
    CScopedTrace trace;
    ASSERT_EQ(0, DAVUTrace::SetTraceFile(dir.Path(GetParam().szName).c_str(), GetParam().bNumbered));
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "named");
    trace.Release();
    const std::string strPath = dir.Path(GetParam().szCreated);
    EXPECT_NE(std::string::npos, ve_test::ReadWholeFile(strPath).find("named")) << strPath;
    struct stat st;
    ASSERT_EQ(0, stat(strPath.c_str(), &st));
    // The mask removes the file type bits from st_mode. 0600 leaves reading and writing to the
    // owner and nothing to group or others.
    EXPECT_EQ(0600u, st.st_mode & 0777u) << "trace files are private";
}

// The number goes before the last dot of the file name, so "my_trace.x.txt" becomes
// "my_trace.x_1.txt". A dot that opens the name starts no extension: ".log" gets the number at its
// end, just as "trace" does.
INSTANTIATE_TEST_SUITE_P(Names, TraceFileName,
                         ::testing::Values(SNameCase{"t.log", true, "t_1.log"}, SNameCase{"trace", true, "trace_1"},
                                           SNameCase{".log", true, ".log_1"},
                                           SNameCase{"dir.d/trace", true, "dir.d/trace_1"},
                                           SNameCase{"dir.d/.hidden", true, "dir.d/.hidden_1"},
                                           SNameCase{"my_trace.x.txt", true, "my_trace.x_1.txt"},
                                           SNameCase{"t.log", false, "t.log"}));

TEST(DAVUTraceFile, NullNameClosesTheFile)
{
    CTempDir dir;
    CScopedTrace trace;
    // Without the second argument the name is used unnumbered, so the file is read back below as
    // "t.log".
    ASSERT_EQ(0, DAVUTrace::SetTraceFile(dir.Path("t.log").c_str()));
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "kept");
    EXPECT_EQ(0, DAVUTrace::SetTraceFile(nullptr));
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "after closing");
    trace.Release();
    const std::string strText = ve_test::ReadWholeFile(dir.Path("t.log"));
    EXPECT_EQ(std::string::npos, strText.find("after closing"));
}

TEST(DAVUTraceFile, NamesThatCannotBeOpenedAreRefused)
{
    CTempDir dir;
    CScopedTrace trace;
    // The folder in the path does not exist and is not created for the caller.
    EXPECT_EQ(-1, DAVUTrace::SetTraceFile(dir.Path("missing/t.log").c_str()));
    EXPECT_EQ(-1, DAVUTrace::SetTraceFile(""));
    EXPECT_EQ(-1, DAVUTrace::SetEncryptedTraceFile("", true));
    // 1022 characters fit; numbered they no longer do.
    const std::string strLong = dir.Root() + "/" + std::string(1021 - dir.Root().size(), 'n');
    // With a root of 20 characters the name gets 1001 times 'n': 20 + 1 + 1001 = 1022. The suffix
    // "_1" brings it to 1024, and the call fails instead of cutting the name.
    EXPECT_EQ(-1, DAVUTrace::SetTraceFile(strLong.c_str(), true));
    EXPECT_FALSE(ve_test::FileExists(strLong + "_1"));
}
}  // namespace
