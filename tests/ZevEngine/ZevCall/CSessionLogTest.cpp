/*
 * Runs CSessionLog on real files: records go in through Add, the resulting bytes are compared with
 * literal text, and a second log object loads the same file to prove that it reads back. Record
 * builds the heap records for Add, while Line writes the file's layout by hand, so that loading
 * can be tested on input the log did not write. Initialize has to succeed before Add is accepted,
 * and ApplyFilter has to run before GetEvent, which indexes the filtered view and not the whole
 * log. Further tests cover expiry by date, the record limit, the listener that completes names,
 * and refused calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CallTestSupport.h"
#include "ZevEngine/ZevCall/CSessionLog.h"

namespace
{
using namespace call_test;
typedef ISessionLogEntryHandler::SLogEvent SLogEvent;

// The record is made with new because Add takes it over, even when it refuses it; a test must not
// delete it or use it after the call. The time 13:07:59 and the duration 125 are fixed, so
// expected lines can be written out as literals.
SLogEvent* Record(uint32_t uType, const char* pszNumber, const char* pszName, uint16_t uDay = 5, uint16_t uMonth = 3,
                  uint16_t uYear = 2026)
{
    SLogEvent* p = new SLogEvent;
    p->uType = uType;
    p->strNumber = pszNumber;
    p->strName = pszName;
    p->uYear = uYear;
    p->uMonth = uMonth;
    p->uDay = uDay;
    p->uHour = 13;
    p->uMinute = 7;
    p->uSecond = 59;
    p->uDuration = 125;
    // Above 2147483647, so a signed 32-bit conversion on writing or reading would change the text
    // and fail the byte comparison.
    p->uExtra = 4000000000u;
    return p;
}

// Gives one line of eleven fields: type, quoted number, year, month, day, hour, minute, second,
// duration, quoted name, extra. Each field ends with a tab, the last one too. The time is 10:11:12
// here but 13:07:59 in Record, so lines from the two helpers never match in full.
std::string Line(uint32_t uType, const char* pszNumber, unsigned uYear, unsigned uMonth, unsigned uDay,
                 const char* pszName)
{
    char sz[512];
    // Output is cut at 511 characters, which would lose the closing line feed and make the record
    // a torn one, so the texts passed in must stay short.
    snprintf(sz, sizeof(sz), "%u\t\"%s\"\t%u\t%u\t%u\t10\t11\t12\t30\t\"%s\"\t0\t\n", uType, pszNumber, uYear, uMonth,
             uDay, pszName);
    return sz;
}

class CCallLog : public ::testing::Test
{
protected:
    std::string Path() { return m_dir / "Call.log"; }
    // gtest builds a new fixture object for each test, so no test loads records left by another.
    CTempDir m_dir;
};

TEST_F(CCallLog, RecordsRoundTripByteExactlyAndReadBackWithCut)
{
    {
        CSessionLog log;
        ASSERT_EQ(resS_OK, log.Initialize(Path().c_str()));
        EXPECT_FALSE(FileExists(Path()));  // loading creates nothing
        ASSERT_EQ(resS_OK, log.Add(Record(0x21, "+41 44 123", "Alice")));
        ASSERT_EQ(resS_OK, log.Add(Record(0x22, "sip:bob@example.org", "Bob B\xc3\xa9")));
    }
    std::string strFile = ReadWhole(Path());
    // Types are written in decimal (0x21 is 33, 0x22 is 34), month and day without leading zeros,
    // and UTF-8 bytes unchanged.
    EXPECT_EQ("33\t\"+41 44 123\"\t2026\t3\t5\t13\t7\t59\t125\t\"Alice\"\t4000000000\t\n"
              "34\t\"sip:bob@example.org\"\t2026\t3\t5\t13\t7\t59\t125\t\"Bob B\xc3\xa9\"\t4000000000\t\n",
              strFile);
    // The file names the parties of calls, so only its owner may read or write it.
    EXPECT_EQ(0600u, ModeOf(Path()));
    // cut splits at single tabs, so this holds only while no stored text contains a tab.
    EXPECT_EQ("\"+41 44 123\"\n\"sip:bob@example.org\"\n", RunCommand("cut -f2 '" + Path() + "'"));
    EXPECT_EQ("\"Alice\"\t4000000000\n\"Bob B\xc3\xa9\"\t4000000000\n", RunCommand("cut -f10,11 '" + Path() + "'"));

    // Loaded and rewritten, the file is the same to the byte.
    CSessionLog log;
    ASSERT_EQ(resS_OK, log.Initialize(Path().c_str()));
    EXPECT_EQ(2u, log.GetRecordCount());
    ASSERT_EQ(resS_OK, log.SaveDatabase());
    EXPECT_EQ(strFile, ReadWhole(Path()));
    // Old and new contents are equal here, so this shows that the save leaves a copy beside the
    // file, but not which of the two states the copy holds.
    EXPECT_EQ(strFile, ReadWhole(Path() + ".back"));
}

TEST_F(CCallLog, DamagedLinesAreSkippedAndTheRestLoads)
{
    // Each entry breaks one rule, named in its text where it has one. The year 70000 does not fit
    // the 16-bit field, and the lone quote must not count as both the opening and the closing one.
    const std::string astrDamaged[] = {
        "33\t\"1\"\t2026\t3\t5\t10\t11\t12\t30\t\"ten fields\"\t\n",
        "33\t1\t2026\t3\t5\t10\t11\t12\t30\t\"unquoted number\"\t0\t\n",
        "33\t\"1\"\t2026\t3\tx\t10\t11\t12\t30\t\"letter in day\"\t0\t\n",
        "33\t\"1\"\t70000\t3\t5\t10\t11\t12\t30\t\"year too big\"\t0\t\n",
        "33\t\"1\"\t2026\t3\t5\t10\t11\t12\t30\t\"a\"\t0\textra\t\n",
        "33\t\"\t2026\t3\t5\t10\t11\t12\t30\t\"short quote\"\t0\t\n",
        "\n",
        "\t\t\t\n",
        "33\t\"1\"\"\t2026\t3\t5\t10\t11\t12\t30\t\"quote inside\"\t0\t\n",
    };
    // Good lines stand before and after the damaged ones, so a loader that stopped at the first
    // bad line would return one record and not three.
    std::string strFile = Line(0x21, "first", 2026, 3, 5, "A");
    for (const std::string& r : astrDamaged)
    {
        strFile += r;
    }
    strFile += Line(0x22, "", 2026, 3, 6, "");                                  // empty texts are fine
    strFile += "34\t\t\"two tabs\"\t2026\t3\t7\t10\t11\t12\t30\t\"x\"\t0\t\n";  // tabs in a row count as one
    strFile += "33\t\"torn";                                                    // no line feed: ignored
    WriteWhole(Path(), strFile);

    CSessionLog log;
    ASSERT_EQ(resS_OK, log.Initialize(Path().c_str()));
    ASSERT_EQ(3, log.ApplyFilter(0xFFFFFFFF));
    EXPECT_STREQ("first", log.GetEvent(0)->strNumber.CStr());
    EXPECT_STREQ("", log.GetEvent(1)->strNumber.CStr());
    EXPECT_STREQ("", log.GetEvent(1)->strName.CStr());
    EXPECT_STREQ("two tabs", log.GetEvent(2)->strNumber.CStr());
    // One past the end of the view gives null, so an index needs no check beforehand, but the
    // result does.
    EXPECT_EQ(nullptr, log.GetEvent(3));

    // An append after the torn line starts a line of its own, so both read back.
    ASSERT_EQ(resS_OK, log.Add(Record(0x21, "after", "Torn")));
    CSessionLog again;
    ASSERT_EQ(resS_OK, again.Initialize(Path().c_str()));
    // The three records loaded before plus the appended one; the torn text still yields none.
    ASSERT_EQ(4, again.ApplyFilter(0xFFFFFFFF));
    EXPECT_STREQ("after", again.GetEvent(3)->strNumber.CStr());
}

// Each forbidden character becomes one blank, so the length stays the same: carriage return and
// line feed in "12\r\n3" give two blanks. Stored as they are, a line feed would split the record
// and a quote would make the loader skip it.
TEST_F(CCallLog, TextsWithForbiddenCharactersAreStoredWithBlanks)
{
    CSessionLog log;
    ASSERT_EQ(resS_OK, log.Initialize(Path().c_str()));
    ASSERT_EQ(resS_OK, log.Add(Record(0x21, "12\r\n3", "The \"Boss\"\tHQ")));
    EXPECT_EQ("\"12  3\"\n", RunCommand("cut -f2 '" + Path() + "'"));
    EXPECT_EQ("\"The  Boss  HQ\"\n", RunCommand("cut -f10 '" + Path() + "'"));
    CSessionLog again;
    ASSERT_EQ(resS_OK, again.Initialize(Path().c_str()));
    ASSERT_EQ(1, again.ApplyFilter(0xFF));
    EXPECT_STREQ("The  Boss  HQ", again.GetEvent(0)->strName.CStr());
}

// In these cases a record passes when its type has no bit outside the mask. 0x04 lies within 0x24
// but not within 0x21, 0x20 lies within all four masks, and 0x12 never passes because none of them
// has the bit 0x10.
TEST_F(CCallLog, FiltersByTypeMask)
{
    CSessionLog log;
    ASSERT_EQ(resS_OK, log.Initialize(Path().c_str()));
    for (uint32_t uType : {0x21u, 0x22u, 0x24u, 0x04u, 0x20u, 0x12u})
    {
        ASSERT_EQ(resS_OK, log.Add(Record(uType, "1", "n")));
    }
    struct SCase
    {
        unsigned uMask;
        std::vector<uint32_t> vecTypes;
    };
    const SCase astCases[] = {
        {0x21, {0x21, 0x20}},
        {0x22, {0x22, 0x20}},
        {0x24, {0x24, 0x04, 0x20}},
        {0x27, {0x21, 0x22, 0x24, 0x04, 0x20}},
    };
    for (const SCase& rst : astCases)
    {
        // Asserted before the loop, as a view that is too short would make GetEvent return null
        // and the loop read through it.
        ASSERT_EQ(static_cast<int>(rst.vecTypes.size()), log.ApplyFilter(rst.uMask)) << rst.uMask;
        for (unsigned i = 0; i < rst.vecTypes.size(); ++i)
        {
            EXPECT_EQ(rst.vecTypes[i], log.GetEvent(i)->uType) << rst.uMask;
        }
    }
}

TEST_F(CCallLog, RecordsExpireAfterTenDaysInFileOrder)
{
    // Today is 2026-03-15.
    WriteWhole(Path(), Line(0x21, "d4", 2026, 3, 4, "a") + Line(0x21, "d5", 2026, 3, 5, "b") +
                           Line(0x21, "d1", 2026, 3, 1, "c"));
    CSessionLog log;
    ASSERT_EQ(resS_OK, log.Initialize(Path().c_str()));
    // An impossible month or day is refused, and the three records are still there for the valid
    // date that follows.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, log.SetCurrentDate(2026, 13, 1));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, log.SetCurrentDate(2026, 3, 0));
    ASSERT_EQ(resS_OK, log.SetCurrentDate(2026, 3, 15));
    // D+11 removed; D+10 kept, and the scan stops there (the later older record stays).
    ASSERT_EQ(2, log.ApplyFilter(0xFF));
    EXPECT_STREQ("d5", log.GetEvent(0)->strNumber.CStr());
    EXPECT_STREQ("d1", log.GetEvent(1)->strNumber.CStr());
    // Expiry also rewrites the file, so removed records do not come back at the next start.
    EXPECT_EQ(Line(0x21, "d5", 2026, 3, 5, "b") + Line(0x21, "d1", 2026, 3, 1, "c"), ReadWhole(Path()));
    // Across a month and a year end.
    ASSERT_EQ(resS_OK, log.SetCurrentDate(2026, 3, 16));
    EXPECT_EQ(0, log.ApplyFilter(0xFF));
    EXPECT_EQ(0u, log.GetRecordCount());
    ASSERT_EQ(resS_OK, log.Add(Record(0x21, "dec", "x", 25, 12, 2025)));
    // From 25 December to 4 January is 10 days, so the record stays; on 5 January it is 11 days
    // old and goes. The date may also move backwards, here from March to January.
    ASSERT_EQ(resS_OK, log.SetCurrentDate(2026, 1, 4));
    EXPECT_EQ(1u, log.GetRecordCount());
    ASSERT_EQ(resS_OK, log.SetCurrentDate(2026, 1, 5));
    EXPECT_EQ(0u, log.GetRecordCount());
}

// A flood of calls keeps the newest records only, in memory, in the view and, rewritten in
// batches, in the file; a longer file read at start is cut the same way.
TEST_F(CCallLog, TheNewestRecordsAreKeptAndTheOldestDropped)
{
    const unsigned uMax = CSessionLog::uMAX_RECORDS;
    // With a limit of 100 this would add 307 records numbered 0 to 306, of which 207 to 306
    // remain.
    const unsigned uAdded = 3 * uMax + 7;
    {
        CSessionLog log;
        ASSERT_EQ(resS_OK, log.Initialize(Path().c_str()));
        ASSERT_EQ(resS_OK, log.Add(Record(0x21, "0", "n")));
        // Puts record "0" into the view before the flood drops it; the view must let go of it too,
        // or it would point to a record that is gone.
        ASSERT_EQ(1, log.ApplyFilter(0xFF));
        for (unsigned u = 1; u < uAdded; ++u)
        {
            ASSERT_EQ(resS_OK, log.Add(Record(0x21, std::to_string(u).c_str(), "n")));
        }
        EXPECT_EQ(uMax, log.GetRecordCount());
        EXPECT_EQ(0u, log.GetViewSize()) << "the view held only a dropped record";
        ASSERT_EQ(static_cast<int>(uMax), log.ApplyFilter(0xFF));
        EXPECT_EQ(std::to_string(uAdded - uMax), log.GetEvent(0)->strNumber.CStr());
        EXPECT_EQ(std::to_string(uAdded - 1), log.GetEvent(uMax - 1)->strNumber.CStr());
    }
    const std::string strFile = ReadWhole(Path());
    const size_t uLines = static_cast<size_t>(std::count(strFile.begin(), strFile.end(), '\n'));
    EXPECT_GE(uLines, uMax);
    // Lines are appended and the surplus is cut only now and then, so the file may run over the
    // limit by less than a quarter: with a limit of 100, it has 100 to 124 lines.
    EXPECT_LT(uLines, uMax + uMax / 4);

    std::string strLong;
    for (unsigned u = 0; u < 2 * uMax; ++u)
    {
        strLong += Line(0x21, std::to_string(u).c_str(), 2026, 3, 5, "n");
    }
    WriteWhole(Path(), strLong);
    CSessionLog log;
    ASSERT_EQ(resS_OK, log.Initialize(Path().c_str()));
    ASSERT_EQ(static_cast<int>(uMax), log.ApplyFilter(0xFF));
    EXPECT_EQ(std::to_string(uMax), log.GetEvent(0)->strNumber.CStr());
    ASSERT_EQ(resS_OK, log.Add(Record(0x21, "new", "n")));
    const std::string strCut = ReadWhole(Path());
    // One Add after loading the overlong file leaves it at exactly the limit, the new record
    // included.
    EXPECT_EQ(static_cast<long>(uMax), std::count(strCut.begin(), strCut.end(), '\n'));
}

// Only collects the handlers, so the test decides when a record is completed. Each one still needs
// its UpdateComplete, which stores the record or, once the log is gone, frees it.
class CUpdateListener : public ISessionLogEntryUpdateMgr
{
public:
    void EvNewLogEntry(const ISessionLogEntryHandler* pHandler) override { m_vec.push_back(pHandler); }
    std::vector<const ISessionLogEntryHandler*> m_vec;
};

TEST_F(CCallLog, RecordsToCompleteGoToTheInterfaceFirst)
{
    CUpdateListener listener;
    CSessionLog log;
    log.SetUpdateListener(&listener);
    ASSERT_EQ(resS_OK, log.Initialize(Path().c_str()));
    struct SCase
    {
        uint32_t uType;
        const char* pszNumber;
        const char* pszName;
        bool bToInterface;
    };
    // Types 0x22 and 0x24 go to the listener even with a name. Type 0x21 goes there only if the
    // name is empty or merely repeats the number, as with "555".
    const SCase astCases[] = {
        {0x21, "1", "Named", false}, {0x22, "1", "Named", true}, {0x24, "1", "Named", true},
        {0x21, "1", "", true},       {0x21, "555", "555", true},
    };
    for (const SCase& rst : astCases)
    {
        listener.m_vec.clear();
        ASSERT_EQ(resS_OK, log.Add(Record(rst.uType, rst.pszNumber, rst.pszName)));
        EXPECT_EQ(rst.bToInterface ? 1u : 0u, listener.m_vec.size()) << rst.uType << rst.pszName;
        if (!listener.m_vec.empty())
        {
            // The tab shows that a name filled in by the listener is cleaned like one given to
            // Add.
            listener.m_vec[0]->GetLogEntry()->strName = "From\tbook";
            EXPECT_EQ(resS_OK, listener.m_vec[0]->UpdateComplete());
        }
    }
    EXPECT_EQ(5u, log.GetRecordCount());
    ASSERT_EQ(5, log.ApplyFilter(0xFF));
    EXPECT_STREQ("From book", log.GetEvent(1)->strName.CStr());

    // A handler still held when the log goes only frees its record when completed.
    listener.m_vec.clear();
    {
        CSessionLog other;
        other.SetUpdateListener(&listener);
        ASSERT_EQ(resS_OK, other.Initialize((m_dir / "Other.log").c_str()));
        ASSERT_EQ(resS_OK, other.Add(Record(0x22, "1", "x")));
    }
    ASSERT_EQ(1u, listener.m_vec.size());
    EXPECT_EQ(resFE_INVALID_STATE, listener.m_vec[0]->UpdateComplete());
}

TEST_F(CCallLog, RefusalsAndFileFaults)
{
    CSessionLog log;
    // Not initialised: the record is freed (LSan checks).
    EXPECT_EQ(resFE_INVALID_STATE, log.Add(Record(0x21, "1", "x")));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, log.Initialize(nullptr));
    ASSERT_EQ(resS_OK, log.Initialize(Path().c_str()));
    EXPECT_EQ(resFE_INVALID_STATE, log.Initialize(Path().c_str()));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, log.Add(nullptr));
    // Lives on the stack and was never added, so the log must refuse it before trying to free it.
    SLogEvent stStranger;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, log.EraseFromLogEventList(&stStranger, true));

    ASSERT_EQ(resS_OK, log.Add(Record(0x21, "1", "x")));
    ASSERT_EQ(resS_OK, log.Add(Record(0x22, "2", "y")));
    ASSERT_EQ(1, log.ApplyFilter(0x22));
    // Erases what the view shows, not the whole log: the filter 0x22 selected one record, and the
    // one of type 0x21 survives.
    ASSERT_EQ(resS_OK, log.EraseAll());
    EXPECT_EQ(1u, log.GetRecordCount());
    // Ten characters cover type, number and the start of the year; further on the lines differ, as
    // the helpers use different times.
    EXPECT_EQ(Line(0x21, "1", 2026, 3, 5, "x").substr(0, 10), ReadWhole(Path()).substr(0, 10));

    // A file that cannot be read fails the start and is left alone.
    std::string strDir = m_dir / "Dir.log";
    // A directory at the path makes reading fail without depending on file permissions, which
    // would not stop a test run as root.
    mkdir(strDir.c_str(), 0700);
    CSessionLog broken;
    EXPECT_EQ(resFE_FAIL, broken.Initialize(strDir.c_str()));
    // A failed Initialize leaves the log uninitialised, so Add refuses the record and frees it.
    EXPECT_EQ(resFE_INVALID_STATE, broken.Add(Record(0x21, "1", "x")));
}
}  // namespace
