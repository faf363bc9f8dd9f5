// The trace line's layout, the level filter, the queue when nothing or nobody takes its lines,
// the encrypted file against the committed decoder, and the life of the trace object.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "PlatformTestSupport.h"
#include "ThreadState.h"
#include "voice_engine/platform/DAVUTrace.h"

using ve_test::CEngineTestClock;
using ve_test::CScopedTrace;
using ve_test::CTempDir;
using ve_test::CTraceRecorder;

namespace
{
// Builds the column for the calling thread, so the expected line must be put together on the same
// thread that called Add. An id of 4321 gives six spaces, "4321" and "; ".
std::string ThreadColumn()
{
    char szColumn[16];
    snprintf(szColumn, sizeof(szColumn), "%10lu; ", static_cast<unsigned long>(ve_test::CurrentTid()));
    return szColumn;
}

// The text of each line, once the trace has written and closed everything.
std::vector<std::string> LinesWith(const std::vector<std::string>& vecLines, const std::string& strPart)
{
    // Matches keep their order and duplicates stay, so callers can check for a size of 1 to prove
    // that a line came exactly once. No match gives an empty vector.
    std::vector<std::string> vecFound;
    for (const std::string& strLine : vecLines)
    {
        if (strLine.find(strPart) != std::string::npos)
        {
            vecFound.push_back(strLine);
        }
    }
    return vecFound;
}

// A process list that does not show the threads' names cannot show the writer gone.
bool HasTraceWriter()
{
    const std::set<std::string> setNames = ve_test::ThreadNamesOfProcess();
    // An empty list or a nameless thread counts as "still there". The caller expects false, so a
    // system that hides the names makes that check fail rather than pass without proof.
    return setNames.empty() || setNames.count("") != 0 || setNames.count("ve-trace") != 0;
}

// One trace call and the columns it has to produce. An empty szModuleColumn means that the column
// is left out altogether, not filled with spaces.
struct SLayoutCase
{
    // It becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* szName;
    DAVU::TraceLevel level;
    DAVU::TraceModule module;
    long lId;
    size_t uTextChars;  // the text: that many 'x'
    const char* szLevelColumn;
    const char* szModuleColumn;
    // Equals uTextChars unless the text is longer than a line can take: of 300 characters 182 are
    // kept.
    size_t uKeptChars;
};

class TraceLineLayout : public ::testing::TestWithParam<SLayoutCase>
{};

TEST_P(TraceLineLayout, IsByteExact)
{
    const SLayoutCase& rCase = GetParam();
    // 01:02:03 on the simulated clock, which the time column then shows.
    CEngineTestClock clock(3723000);
    // Without the simulated clock the time column would show the real time and no fixed text could
    // match it.
    ASSERT_TRUE(clock.IsInstalled());
    CTraceRecorder recorder;
    CScopedTrace trace;
    ASSERT_EQ(0, DAVUTrace::SetTraceCallback(&recorder));
    const std::string strText(rCase.uTextChars, 'x');
    DAVUTrace::Add(rCase.level, rCase.module, rCase.lId, "%s", strText.c_str());
    // The line goes through the queue to the writer, so the recorder is read only after the
    // release has brought everything out.
    trace.Release();
    // The writer's own start line may be recorded as well. Each case has at least three 'x', so
    // this search picks out the test's line alone.
    const std::vector<std::string> vecLines = LinesWith(recorder.Lines(), "xxx");
    ASSERT_EQ(1u, vecLines.size()) << ::testing::PrintToString(recorder.Lines());
    // The columns are 12 characters for the level, 22 for the time, 25 for the module if present
    // and 12 for the thread. The clock never moves in this test, so the seconds after the bar are
    // 0.
    const std::string strExpected = std::string(rCase.szLevelColumn) + "( 1: 2: 3:  0 |    0) " + rCase.szModuleColumn +
                                    ThreadColumn() + std::string(rCase.uKeptChars, 'x');
    EXPECT_EQ(strExpected, vecLines[0]);
    const std::vector<int> vecLengths = recorder.Lengths();
    const std::vector<std::string> vecAll = recorder.Lines();
    // Lengths and lines are matched by index, which works because both lists are read after the
    // release, when no further line can be added between the two calls.
    for (size_t i = 0; i < vecAll.size(); ++i)
    {
        if (vecAll[i] == vecLines[0])
        {
            // The length passed to Print counts the terminating zero. The cut line has 71 + 182 =
            // 253 characters and is reported as 254, while the three-character line without a
            // module column is reported as 12 + 22 + 12 + 3 + 1 = 50.
            EXPECT_EQ(static_cast<int>(strExpected.size() + 1), vecLengths[i]) << "length with the terminator";
        }
    }
}

// The modules 12 and -3 lie outside the named ones on either side. The smallest identifier fills
// its column to the last character, and it is written as a subtraction because 2147483648 does not
// fit an int.
INSTANTIATE_TEST_SUITE_P(Cases, TraceLineLayout,
                         ::testing::Values(
                             // 71 bytes of columns and the text: 72 bytes and the terminator.
                             SLayoutCase{"StateInfoVoice", DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, 3,
                                         "STATEINFO ; ", "       VOICE:0          ;", 3},
                             SLayoutCase{"UnnamedModuleDropsTheColumn", DAVU::kTraceStateInfo,
                                         static_cast<DAVU::TraceModule>(12), 7, 3, "STATEINFO ; ", "", 3},
                             SLayoutCase{"LongTextCutTo182", DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, -1, 300,
                                         "WARNING   ; ", "    RTP/RTCP:-1         ;", 182},
                             SLayoutCase{"NegativeModuleDropsTheColumn", DAVU::kTraceApiCall,
                                         static_cast<DAVU::TraceModule>(-3), 1, 3, "APICALL   ; ", "", 3},
                             SLayoutCase{"WidestIdentifier", DAVU::kTraceMemory, DAVU::kTraceAudioDevice,
                                         -2147483647 - 1, 3, "MEMORY    ; ", "AUDIO DEVICE:-2147483648;", 3}),
                         [](const ::testing::TestParamInfo<SLayoutCase>& rInfo) { return rInfo.param.szName; });

TEST(DAVUTrace, TimeColumnCountsSecondsSinceThePreviousLineOfItsClass)
{
    CEngineTestClock clock(10000);
    CTraceRecorder recorder;
    CScopedTrace trace;
    ASSERT_EQ(0, DAVUTrace::SetTraceCallback(&recorder));
    // The writer thread announces itself with a line of the same class whenever it gets to run:
    // once it has, no line but the test's own moves the count. The line below wakes the writer.
    DAVUTrace::Add(DAVU::kTraceApiCall, DAVU::kTraceVoice, 0, "wake");
    // If the start line came later, after the clock had moved, "second" would count from it and
    // show 0 instead of 1.
    ASSERT_TRUE(recorder.WaitForLine("Thread with name:DAVUTrace started"));
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "first");
    // The clock moves only here and before "third", so the expected seconds are exact however
    // slowly the test runs.
    clock.AdvanceMs(1000);
    DAVUTrace::Add(DAVU::kTraceApiCall, DAVU::kTraceVoice, 0, "api");
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "second");
    clock.AdvanceMs(2000);
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "third");
    trace.Release();
    const std::vector<std::string> vecLines = recorder.Lines();
    // Skips the 12 characters of the level column and returns the 22 of the time column. If the
    // text is not found exactly once, the result is "missing", so the comparison fails with a
    // readable value.
    auto Column = [&](const std::string& strText) {
        const std::vector<std::string> vecFound = LinesWith(vecLines, strText);
        return vecFound.size() == 1 ? vecFound[0].substr(12, 22) : std::string("missing");
    };
    EXPECT_EQ("( 0: 0:10:  0 |    0) ", Column("first"));
    // The 1 counts from the "wake" line, which had the same level and was added at second 10.
    EXPECT_EQ("( 0: 0:11:  0 |    1) ", Column("api"));
    // "api" was added at the same second just before, yet this line shows 1 and not 0: it counts
    // from "first", so the two levels keep separate times.
    EXPECT_EQ("( 0: 0:11:  0 |    1) ", Column("second"));
    EXPECT_EQ("( 0: 0:13:  0 |    2) ", Column("third"));
}

TEST(DAVUTrace, LevelFilterDecidesWhichLinesAreProduced)
{
    CTempDir dir;
    CTraceRecorder recorder;
    // The filter is narrowed for this test. With the default of CScopedTrace, debug and stream
    // lines are produced, as the test of the encrypted file shows.
    CScopedTrace trace(31);
    ASSERT_EQ(0, DAVUTrace::SetTraceCallback(&recorder));
    ASSERT_EQ(0, DAVUTrace::SetEncryptedTraceFile(dir.Path("enc.txt").c_str()));
    DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceVoice, 0, "filtered debug");
    DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceVoice, 0, "filtered stream");
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "kept stateinfo");
    trace.Release();
    EXPECT_EQ(0u, recorder.CountContaining("filtered"));
    EXPECT_EQ(1u, recorder.CountContaining("kept stateinfo"));
    // The callback alone proves nothing for the debug line, because debug lines go only to the
    // encrypted file even when the filter lets them through. So the decoded file is searched too.
    const std::string strDecoded = ve_test::RunDecoder(dir.Path("enc.txt"));
    EXPECT_EQ(std::string::npos, strDecoded.find("filtered"));
    EXPECT_NE(std::string::npos, strDecoded.find("kept stateinfo"));
}

TEST(DAVUTrace, EncryptedFileHoldsEveryLineInAFormTheDecoderReverses)
{
    CTempDir dir;
    CTraceRecorder recorder;
    CScopedTrace trace;
    ASSERT_EQ(0, DAVUTrace::SetTraceCallback(&recorder));
    ASSERT_EQ(0, DAVUTrace::SetTraceFile(dir.Path("clear.txt").c_str()));
    ASSERT_EQ(0, DAVUTrace::SetEncryptedTraceFile(dir.Path("enc.txt").c_str()));
    std::string strAllBytes;
    // Every byte a line can hold but the row separator.
    for (int c = 1; c < 256; ++c)
    {
        if (c != '\n')
        {
            strAllBytes += static_cast<char>(c);
        }
    }
    // The 254 bytes do not fit one line, so they are split over two. From index 100 on, 154
    // characters remain, the values 102 to 255. With "every byte " in front that makes 165, below
    // the 182 a line keeps.
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 3, "every byte %s", strAllBytes.c_str() + 100);
    // The precision stops after the first 99 characters, the values 1 to 100 without the newline,
    // so the bytes already in the line above are not sent again.
    DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, 3, "low bytes %.99s", strAllBytes.c_str());
    DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceVoice, 3, "debug only in the encrypted file");
    DAVUTrace::Add(static_cast<DAVU::TraceLevel>(64), DAVU::kTraceVoice, 3, "unnamed level");
    for (int i = 0; i < 40; ++i)
    {
        // The cipher runs on from line to line, so one wrong step in writer or decoder would
        // garble the lines after it and not only the one it happened in.
        DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceSrtp, i, "line %d carries the cipher position on", i);
    }
    trace.Release();

    const std::string strEncrypted = ve_test::ReadWholeFile(dir.Path("enc.txt"));
    // The loop variable is unsigned because a plain char may be signed, and bytes from 0x80 up
    // would then be negative and fail the comparison with 32.
    for (unsigned char c : strEncrypted)
    {
        EXPECT_TRUE(c >= 32 || c == 0x01 || c == 0x02 || c == '\n') << "byte " << static_cast<int>(c);
    }
    std::vector<std::string> vecDecoded = ve_test::SplitLines(ve_test::RunDecoder(dir.Path("enc.txt")));
    // Guards the three indexed checks and the erase below, which need at least three rows.
    ASSERT_GE(vecDecoded.size(), 3u);
    EXPECT_EQ(0u, vecDecoded[0].find("Local Date: "));
    EXPECT_EQ("Build info: Jun 22 2010 15:57:03 r", vecDecoded[1]);
    EXPECT_EQ("", vecDecoded[2]);
    // The header is written to the file alone. The callback never gets it, so it has to go before
    // the two lists are compared.
    vecDecoded.erase(vecDecoded.begin(), vecDecoded.begin() + 3);
    // The encrypted file holds the callback's lines and, in their places, the others.
    // The writer's own start line may leave before every output is set.
    auto IsOurs = [](const std::string& strLine) { return strLine.find("Thread with name:") == std::string::npos; };
    std::vector<std::string> vecOrdinary;
    for (const std::string& strLine : vecDecoded)
    {
        // Also leaves out the two lines that the callback does not get. What remains must equal
        // the callback's lines in text and order.
        if (IsOurs(strLine) && strLine.find("debug only") == std::string::npos &&
            strLine.find("unnamed level") == std::string::npos)
        {
            vecOrdinary.push_back(strLine);
        }
    }
    std::vector<std::string> vecPrinted;
    for (const std::string& strLine : recorder.Lines())
    {
        if (IsOurs(strLine))
        {
            vecPrinted.push_back(strLine);
        }
    }
    // The two lines with the byte values and the 40 stream lines.
    EXPECT_EQ(42u, vecPrinted.size());
    EXPECT_EQ(vecPrinted, vecOrdinary);
    EXPECT_EQ(1u, LinesWith(vecDecoded, "DEBUG     ; ").size());
    const std::vector<std::string> vecUnnamed = LinesWith(vecDecoded, "unnamed level");
    ASSERT_EQ(1u, vecUnnamed.size());
    // "(hh:mm:ss:ms |  ms)" then the module column at once: no level label between them.
    const std::string& rstrUnnamed = vecUnnamed[0];
    // This line has no level column, so the opening bracket of the time must be its very first
    // character.
    const size_t uTimeEnd = rstrUnnamed.find(')');
    ASSERT_EQ(0u, rstrUnnamed.find('(')) << rstrUnnamed;
    ASSERT_NE(std::string::npos, uTimeEnd) << rstrUnnamed;
    // The module name is padded on the left, so the spaces after the bracket are skipped before
    // the comparison.
    const size_t uColumn = rstrUnnamed.find_first_not_of(' ', uTimeEnd + 1);
    EXPECT_EQ(uColumn, rstrUnnamed.find("VOICE:")) << "no level column: " << rstrUnnamed;

    const std::string strClear = ve_test::ReadWholeFile(dir.Path("clear.txt"));
    // The clear file leaves out the same two lines as the callback.
    EXPECT_EQ(std::string::npos, strClear.find("debug only"));
    EXPECT_EQ(std::string::npos, strClear.find("unnamed level"));
    EXPECT_NE(std::string::npos, strClear.find("line 39 carries"));
}

TEST(DAVUTrace, CharacterThatEnciphersToDeleteIsWrittenBehindItsMarker)
{
    CTempDir dir;
    CScopedTrace trace;
    unsigned char aucKey[DAVUTrace::kKEY_BYTES];
    for (int i = 0; i < DAVUTrace::kKEY_BYTES; ++i)
    {
        // Neighbouring positions get different values, so a key byte used out of turn would spoil
        // the decoded text.
        aucKey[i] = static_cast<unsigned char>(0x81 + i);
    }
    // 'S' of "STATEINFO" XOR 0x2C is 0x7F.
    aucKey[0] = 0x2C;
    // The key has to be set before the encrypted file is opened. With the file open the same call
    // is refused, as checked two lines below.
    ASSERT_EQ(0, DAVUTrace::SetEncryptionKey(aucKey));
    ASSERT_EQ(0, DAVUTrace::SetEncryptedTraceFile(dir.Path("enc.txt").c_str()));
    EXPECT_EQ(-1, DAVUTrace::SetEncryptionKey(aucKey)) << "not while the file is open";
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "marked");
    trace.Release();
    const std::string strEncrypted = ve_test::ReadWholeFile(dir.Path("enc.txt"));
    const std::vector<std::string> vecRows = ve_test::SplitLines(strEncrypted);
    // The writer's own start line comes first.
    ASSERT_GE(vecRows.size(), 4u);
    // Row 3 is the first behind the header and starts with the first key byte. The marker 0x02 is
    // followed by the character itself, not by its enciphered form.
    EXPECT_EQ(std::string("\x02S"), vecRows[3].substr(0, 2));
    std::string strKeyHex;
    for (unsigned char c : aucKey)
    {
        // Two hex digits and the terminator. The first key byte becomes "2c".
        char szHex[3];
        snprintf(szHex, sizeof(szHex), "%02x", c);
        strKeyHex += szHex;
    }
    const std::vector<std::string> vecDecoded =
        ve_test::SplitLines(ve_test::RunDecoder(dir.Path("enc.txt"), strKeyHex));
    const std::vector<std::string> vecMarked = LinesWith(vecDecoded, "marked");
    ASSERT_EQ(1u, vecMarked.size());
    EXPECT_EQ(0u, vecMarked[0].find("STATEINFO ; "));
}

TEST(DAVUTrace, KeyBytesThatWouldLeaveControlCharactersAreRefused)
{
    CScopedTrace trace;
    unsigned char aucKey[DAVUTrace::kKEY_BYTES] = {};
    for (unsigned char& rc : aucKey)
    {
        rc = 0x41;
    }
    // One bad byte is enough to refuse the whole key, and it sits far from the start so that a
    // check of the first bytes alone would miss it. 0x60 is refused and 0x5F just below it
    // accepted.
    aucKey[30] = 0x60;
    EXPECT_EQ(-1, DAVUTrace::SetEncryptionKey(aucKey));
    aucKey[30] = 0x5F;
    EXPECT_EQ(0, DAVUTrace::SetEncryptionKey(aucKey));
    EXPECT_EQ(0, DAVUTrace::SetEncryptionKey(nullptr)) << "the built-in key again";
}

TEST(DAVUTrace, LinesReportedBeforeAnyOutputKeepTheNewest)
{
    CTempDir dir;
    CScopedTrace trace;
    // More lines than the queue holds, and no output is set that could take them, so some must be
    // dropped.
    for (int i = 1; i <= 2100; ++i)
    {
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "early %d.", i);
    }
    ASSERT_EQ(0, DAVUTrace::SetTraceFile(dir.Path("t.txt").c_str()));
    trace.Release();
    const std::vector<std::string> vecLines = ve_test::SplitLines(ve_test::ReadWholeFile(dir.Path("t.txt")));
    std::vector<int> vecNumbers;
    for (const std::string& strLine : vecLines)
    {
        const size_t uAt = strLine.find("early ");
        if (uAt != std::string::npos)
        {
            // "early " has six characters, and atoi stops at the full stop behind the number.
            vecNumbers.push_back(atoi(strLine.c_str() + uAt + 6));
        }
    }
    // How many old lines go is not fixed by the test: between 500 and 2000 may be left. At least
    // 100 of the 2100 must therefore be gone, and the last one must be there.
    ASSERT_GE(vecNumbers.size(), 500u);
    EXPECT_LE(vecNumbers.size(), 2000u);
    EXPECT_EQ(2100, vecNumbers.back());
    for (size_t i = 1; i < vecNumbers.size(); ++i)
    {
        EXPECT_EQ(vecNumbers[i - 1] + 1, vecNumbers[i]) << "the newest lines, in order";
    }
    // The gap is announced once, not once per dropped line.
    EXPECT_EQ(1u, LinesWith(vecLines, "WARNING MISSING TRACE MESSAGES").size());
}

// Blocks the writer in the callback on the line holding a text.
class CStallingRecorder : public CTraceRecorder
{
public:
    void Print(DAVU::TraceLevel level, const char* szMessage, int nLength) override
    {
        // The line is recorded before the writer is held, so it is in the list even while the gate
        // is closed.
        CTraceRecorder::Print(level, szMessage, nLength);
        if (strstr(szMessage, "stall here") != nullptr)
        {
            // Print runs on the writer's thread, so waiting here keeps it from taking anything
            // more from the queue until the test opens the gate.
            m_gate.Pass();
        }
    }
    ve_test::CGate m_gate;
};

TEST(DAVUTrace, StalledWriterQueueEndsWithTheWarningAndDropsFurtherLines)
{
    CTempDir dir;
    CStallingRecorder recorder;
    CScopedTrace trace;
    ASSERT_EQ(0, DAVUTrace::SetTraceCallback(&recorder));
    // Queued lines leave with the next signal.
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "output set");
    ASSERT_TRUE(recorder.WaitForLine("output set"));
    ASSERT_EQ(0, DAVUTrace::SetTraceFile(dir.Path("t.txt").c_str()));
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "stall here");
    // The writer must already be held when the loop starts. Otherwise it could take some of the
    // 2100 lines and the exact count below would vary.
    ASSERT_TRUE(recorder.m_gate.WaitForWaiter());
    for (int i = 1; i <= 2100; ++i)
    {
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "queued %d.", i);
    }
    // This has to come before the release: the writer is still inside the callback, and the queued
    // lines reach the file only when it goes on.
    recorder.m_gate.Open();
    trace.Release();
    const std::vector<std::string> vecLines = ve_test::SplitLines(ve_test::ReadWholeFile(dir.Path("t.txt")));
    const std::vector<std::string> vecQueued = LinesWith(vecLines, "queued ");
    // With an output set, the oldest lines stay and the later ones are dropped, the reverse of the
    // test without an output. 1999 lines and the warning make 2000 entries.
    ASSERT_EQ(1999u, vecQueued.size());
    EXPECT_NE(std::string::npos, vecQueued.back().find("queued 1999."));
    size_t uLast = 0;
    for (size_t i = 0; i < vecLines.size(); ++i)
    {
        if (vecLines[i].find("queued 1999.") != std::string::npos)
        {
            uLast = i;
        }
    }
    // Makes sure that a row follows before it is read.
    ASSERT_LT(uLast + 1, vecLines.size());
    // Compared as a whole row: the warning carries no level, time or thread column.
    EXPECT_EQ("WARNING MISSING TRACE MESSAGES", vecLines[uLast + 1]);
}

TEST(DAVUTrace, ZeroFilterBeforeTheLastReleaseStillEndsTheObject)
{
    CTempDir dir;
    unsigned long ulOldFilter = 0;
    DAVUTrace::LevelFilter(ulOldFilter);
    DAVUTrace::SetLevelFilter(DAVU::kTraceAll);
    // No CScopedTrace here, because the test itself must give back the last reference while the
    // filter is 0.
    ASSERT_NE(nullptr, DAVUTrace::CreateDAVUTrace());
    ASSERT_EQ(0, DAVUTrace::SetTraceFile(dir.Path("t.txt").c_str()));
    DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceVoice, 0, "before the filter");
    // With filter 0 no line is produced any more, but the release below must still find the
    // object, write what is queued and stop the writer.
    DAVUTrace::SetLevelFilter(0);
    EXPECT_EQ(nullptr, DAVUTrace::ReturnDAVUTrace());
    EXPECT_FALSE(HasTraceWriter()) << "the writer must have stopped";
    EXPECT_EQ(-1, DAVUTrace::SetTraceFile(dir.Path("u.txt").c_str())) << "no object left";
    EXPECT_NE(std::string::npos, ve_test::ReadWholeFile(dir.Path("t.txt")).find("before the filter"));
    // The count ignores the filter both ways.
    ASSERT_NE(nullptr, DAVUTrace::CreateDAVUTrace());
    EXPECT_EQ(nullptr, DAVUTrace::ReturnDAVUTrace());
    // The filter is kept apart from the object and outlasts it, so later tests would otherwise run
    // with 0.
    DAVUTrace::SetLevelFilter(ulOldFilter);
}

TEST(DAVUTrace, ReferencesAreCountedAndSettersNeedAnObject)
{
    CTraceRecorder recorder;
    // Holds only if no earlier test has left a reference open.
    EXPECT_EQ(-1, DAVUTrace::SetTraceCallback(&recorder));
    EXPECT_EQ(-1, DAVUTrace::SetEncryptedTraceFile("/tmp/never"));
    DAVUTrace* pFirst = DAVUTrace::CreateDAVUTrace();
    DAVUTrace* pSecond = DAVUTrace::CreateDAVUTrace();
    ASSERT_NE(nullptr, pFirst);
    EXPECT_EQ(pFirst, pSecond);
    // One of two references is left, so the object lives on and its pointer is returned. The last
    // release returns null.
    EXPECT_EQ(pFirst, DAVUTrace::ReturnDAVUTrace());
    EXPECT_EQ(0, DAVUTrace::SetTraceCallback(nullptr));
    EXPECT_EQ(nullptr, DAVUTrace::ReturnDAVUTrace());
    EXPECT_EQ(nullptr, DAVUTrace::ReturnDAVUTrace()) << "an extra release changes nothing";
    EXPECT_EQ(-1, DAVUTrace::SetTraceCallback(&recorder));
}

TEST(DAVUTrace, OldStyleLinesUseTheEngineModule)
{
    CTraceRecorder recorder;
    CScopedTrace trace;
    ASSERT_EQ(0, DAVUTrace::SetTraceCallback(&recorder));
    // The cast works because both enumerations use the same number for a warning, as the level
    // column below confirms.
    DAVUTrace::AddOldStyle(static_cast<DAVU_TraceFilter>(DAVU::kTraceWarning), "old %d", 5);
    trace.Release();
    const std::vector<std::string> vecLines = LinesWith(recorder.Lines(), "old 5");
    ASSERT_EQ(1u, vecLines.size());
    EXPECT_EQ(0u, vecLines[0].find("WARNING   ; "));
    // The old call passes neither module nor identifier; the line gets ENGINE and -1 in their
    // place.
    EXPECT_NE(std::string::npos, vecLines[0].find("      ENGINE:-1         ;"));
}

TEST(DAVUTrace, ReportsFromManyThreadsAllArrive)
{
    CTraceRecorder recorder;
    CScopedTrace trace;
    ASSERT_EQ(0, DAVUTrace::SetTraceCallback(&recorder));
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < 4; ++t)
    {
        // The number is captured by value, since the loop changes its own t while the thread may
        // still be starting.
        vecThreads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
            {
                DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceVoice, t, "from %d: %d", t, i);
            }
        });
    }
    for (std::thread& rThread : vecThreads)
    {
        // All threads must have finished adding before the release, or late lines would find no
        // trace to take them.
        rThread.join();
    }
    trace.Release();
    // 4 threads with 200 lines each. 800 lines fit the queue even if the writer does not run until
    // the end, so none may be missing.
    EXPECT_EQ(800u, recorder.CountContaining("from "));
}
}  // namespace
