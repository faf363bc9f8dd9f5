/*
 * Checks CString, whose copies share one record until one of them is changed, against fixed texts,
 * the C library and std::string. The fixture initializes the string system before each test and
 * finalizes it after, when the strings local to the test body are gone. Equal CStr() addresses
 * mean that two strings share a record, and many tests keep a second holder to show that an edit
 * leaves it alone. Table-driven suites derive from the fixture and take one row per run. Later
 * tests cover the limit of the reference count, replaceable record memory, permanent records,
 * random edits and threads.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Cap/CPoolTestSupport.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CStringRecordSource.h"

namespace
{
// Copies by the reported size and not up to the first NUL, so embedded NULs survive and a wrong
// size shows as a wrong text.
std::string Str(const CString& r)
{
    return std::string(r.CStr(), r.GetSize());
}

class CStringTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running on an uninitialized string system.
    void SetUp() override { ASSERT_EQ(resS_OK, InitializeCString()); }
    void TearDown() override { EXPECT_EQ(resS_OK, FinalizeCString()); }
};

TEST_F(CStringTest, EmptyStringsShareOneRecordAndReportNothing)
{
    CString strDefault;
    CString strEmptyText("");
    CString strNull(static_cast<const char*>(nullptr));
    CString strErased("ab");
    // Becomes empty by erasing both characters, unlike the other three, which are empty from the
    // start.
    strErased.Erase(0, 2);
    for (const CString* p : {&strDefault, &strEmptyText, &strNull, &strErased})
    {
        EXPECT_EQ(0u, p->GetSize());
        EXPECT_STREQ("", p->CStr());
        // A null text counts as equal to an empty string; the cast selects the comparison with a
        // text.
        EXPECT_TRUE(*p == static_cast<const char*>(nullptr));
        CString strCopy(*p);
        EXPECT_EQ(p->CStr(), strCopy.CStr());  // shares, allocates nothing
    }
    // Addresses are compared for the strings that began empty. The erased one is held only to the
    // checks in the loop.
    EXPECT_EQ(strDefault.CStr(), strNull.CStr());
    EXPECT_EQ(strDefault.CStr(), strEmptyText.CStr());
    EXPECT_EQ(0u, strDefault.GetCapacity());
    EXPECT_FALSE(CString("a") == static_cast<const char*>(nullptr));
}

struct SReserveCase
{
    unsigned uRequest;
    unsigned uCapacity;
};

class CStringReserveTest : public CStringTest, public ::testing::WithParamInterface<SReserveCase>
{};

// Capacities are multiples of 32, so 33 gives 64, and 65504 is 2047 times 32 and stays. 65505
// would round up to 65536, which a 16-bit size can't hold, so it is cut to 65535.
INSTANTIATE_TEST_SUITE_P(Cases, CStringReserveTest,
                         ::testing::Values(SReserveCase{1, 32}, SReserveCase{32, 32}, SReserveCase{33, 64},
                                           SReserveCase{65504, 65504}, SReserveCase{65505, 65535},
                                           SReserveCase{65535, 65535}));

TEST_P(CStringReserveTest, RoundsUpToStepsOf32WithinTheLimit)
{
    CString str;
    ASSERT_EQ(resS_OK, str.ReserveCapacity(static_cast<unsigned short>(GetParam().uRequest)));
    EXPECT_EQ(GetParam().uCapacity, str.GetCapacity());
    EXPECT_EQ(0u, str.GetSize());
}

TEST_F(CStringTest, ReservingNoMoreThanTheCapacityKeepsSharing)
{
    CString str("abc");
    CString strCopy(str);
    // Three characters already fit, so there is no reason to leave the shared record.
    ASSERT_EQ(resS_OK, strCopy.ReserveCapacity(3));
    EXPECT_EQ(str.CStr(), strCopy.CStr());
    // Growing needs another record. The copy moves to its own and takes the text along, while the
    // original keeps the old one.
    ASSERT_EQ(resS_OK, strCopy.ReserveCapacity(100));
    EXPECT_NE(str.CStr(), strCopy.CStr());
    EXPECT_EQ("abc", Str(strCopy));
    EXPECT_EQ("abc", Str(str));
}

TEST_F(CStringTest, ChangingACopyLeavesTheOriginal)
{
    CString str("hello");
    CString strCopy;
    strCopy = str;
    EXPECT_EQ(str.CStr(), strCopy.CStr());
    // The record has two holders here, so the write has to go to a private copy.
    strCopy.SetAt(0, 'j');
    EXPECT_EQ("hello", Str(str));
    EXPECT_EQ("jello", Str(strCopy));
    EXPECT_NE(str.CStr(), strCopy.CStr());
    // Index 5 is the length, where the terminator stands, and a write there is ignored.
    strCopy.SetAt(5, 'x');
    EXPECT_EQ("jello", Str(strCopy));
    // Assigning a string to itself must not drop the record before taking it again.
    strCopy = strCopy;
    EXPECT_EQ("jello", Str(strCopy));
}

// One call of Insert: uCount copies of the first uLength bytes of pszText go in before uPosition.
// A uLength of 0xFFFF means up to the terminator.
struct SStringInsertCase
{
    const char* pszStart;
    unsigned uPosition;
    unsigned uCount;
    const char* pszText;
    unsigned uLength;
    QvResult resExpected;
    const char* pszExpected;
};

class CStringInsertTest : public CStringTest, public ::testing::WithParamInterface<SStringInsertCase>
{};

// A position past the end is refused, as 3 is in "ab", but not when there is nothing to insert:
// position 9 with a count of 0 succeeds. A zero length or a null text also leaves the string as it
// was. With length 1, two copies of "xyz" put just "xx" into "ab", giving "axxb".
INSTANTIATE_TEST_SUITE_P(Cases, CStringInsertTest,
                         ::testing::Values(SStringInsertCase{"ab", 0, 3, "xy", 2, resS_OK, "xyxyxyab"},
                                           SStringInsertCase{"ab", 3, 1, "x", 1, resFE_INVALID_ARGUMENT, "ab"},
                                           SStringInsertCase{"ab", 2, 1, "xyz", 0xFFFF, resS_OK, "abxyz"},
                                           SStringInsertCase{"ab", 1, 2, "xyz", 1, resS_OK, "axxb"},
                                           SStringInsertCase{"ab", 1, 0, "xyz", 3, resS_OK, "ab"},
                                           SStringInsertCase{"ab", 1, 2, "xyz", 0, resS_OK, "ab"},
                                           SStringInsertCase{"ab", 1, 2, nullptr, 0xFFFF, resS_OK, "ab"},
                                           SStringInsertCase{"", 0, 1, "q", 1, resS_OK, "q"},
                                           SStringInsertCase{"ab", 9, 0, "x", 1, resS_OK, "ab"}));

TEST_P(CStringInsertTest, InsertsCopiesBeforePosition)
{
    const SStringInsertCase& rCase = GetParam();
    CString str(rCase.pszStart);
    // A second holder makes every row start from a shared record, and the last check shows that
    // its text stays.
    CString strShared(str);
    EXPECT_EQ(rCase.resExpected, str.Insert(rCase.uPosition, rCase.uCount, rCase.pszText, rCase.uLength));
    EXPECT_EQ(rCase.pszExpected, Str(str));
    EXPECT_EQ(rCase.pszStart, Str(strShared));
}

TEST_F(CStringTest, InsertBeyondTheLongestTextIsRefusedUnchanged)
{
    CString str;
    // 65535 copies of one byte make the longest text allowed; the single byte tried next is
    // refused.
    ASSERT_EQ(resS_OK, str.Insert(0, 65535, "a", 1));
    EXPECT_EQ(65535u, str.GetSize());
    EXPECT_EQ(resFE_INVALID_ARGUMENT, str.Insert(0, 1, "b", 1));
    EXPECT_EQ(65535u, str.GetSize());
    CString strHalf;
    strHalf.Insert(0, 32768, "a", 1);
    // 32768 and 32768 make 65536, one more than allowed. The text comes from the string itself, so
    // a refusal must also leave the source intact.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, strHalf.Insert(0, 1, strHalf.CStr(), strHalf.GetSize()));
    // The length alone is too large. Cut to 16 bits it would become 0 and pass as nothing to
    // insert.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, strHalf.Insert(0, 0x10000, "ab", 0x10000));
    EXPECT_EQ(32768u, strHalf.GetSize());
}

TEST_F(CStringTest, TextsTakenFromTheStringItselfSurviveGrowth)
{
    CString str("abcdefgh");
    // The source is the string being changed. "abcd", then the whole old text, then "efgh" is
    // right only if the old text is read as it was before the insertion.
    ASSERT_EQ(resS_OK, str.Insert(4, 1, str.CStr(), 0xFFFF));
    EXPECT_EQ("abcdabcdefghefgh", Str(str));
    // Index 12 of the 16 characters is where the last "efgh" starts, so the source is a part of
    // the own record that moves when three copies go in front.
    ASSERT_EQ(resS_OK, str.Insert(0, 3, str.GetAt(12), 4));
    EXPECT_EQ("efghefghefghabcdabcdefghefgh", Str(str));
    // The text is now 28 long and its last eight characters begin at 20. The assigned text lies in
    // the very record that the assignment replaces.
    str = str.GetAt(20);
    EXPECT_EQ("efghefgh", Str(str));
    CString strLong;
    strLong.Insert(0, 40, "xy", 2);
    // Appends while both arguments point at the own 80 characters. They must stay readable, and
    // end where they did, until the whole result of 241 characters is written.
    ASSERT_EQ(resS_OK, strLong.Format(strLong.GetSize(), "%s|%s", strLong.CStr(), strLong.CStr()));
    std::string expected;
    for (int n = 0; n < 40; ++n)
    {
        expected += "xy";
    }
    EXPECT_EQ(expected + expected + "|" + expected, Str(strLong));
    CString strQuoted("name");
    CString strShared(strQuoted);
    // Starting at 0, the output would overwrite its own argument: the opening quote lands on the
    // 'n' of "name" before it is read. Here the record is shared as well.
    ASSERT_EQ(resS_OK, strQuoted.Format(0, "\"%s\" <%s>", strQuoted.CStr(), strShared.CStr()));
    EXPECT_EQ("\"name\" <name>", Str(strQuoted));
    EXPECT_EQ("name", Str(strShared));
    CString strOwn("own");
    // Leaves an unshared record with ample room, so neither sharing nor growth calls for a new one
    // and the overlap itself has to be noticed.
    strOwn.ReserveCapacity(64);
    ASSERT_EQ(resS_OK, strOwn.Format(0, "\"%s\"", strOwn.CStr()));
    EXPECT_EQ("\"own\"", Str(strOwn));
}

struct SStringEraseCase
{
    unsigned uStart;
    unsigned uCount;
    const char* pszExpected;
};

class CStringEraseTest : public CStringTest, public ::testing::WithParamInterface<SStringEraseCase>
{};

// A range that reaches past the end is not shortened but ignored, as with 10 characters from 2. In
// the last row start and count add up to 0 in 32 bits, so a plain sum would pass as inside; it
// must be ignored too.
INSTANTIATE_TEST_SUITE_P(Cases, CStringEraseTest,
                         ::testing::Values(SStringEraseCase{2, 10, "abcdef"}, SStringEraseCase{2, 2, "abef"},
                                           SStringEraseCase{6, 1, "abcdef"}, SStringEraseCase{0, 6, ""},
                                           SStringEraseCase{5, 1, "abcde"}, SStringEraseCase{1, 0, "abcdef"},
                                           SStringEraseCase{1, 0xFFFFFFFFu, "abcdef"}));

TEST_P(CStringEraseTest, ErasesOnlyWholeRangesInside)
{
    CString str("abcdef");
    CString strShared(str);
    str.Erase(GetParam().uStart, GetParam().uCount);
    EXPECT_EQ(GetParam().pszExpected, Str(str));
    EXPECT_EQ("abcdef", Str(strShared));
}

struct STrimCase
{
    const char* pszText;
    char c;
    bool bRight;
    const char* pszExpected;
};

class CStringTrimTest : public CStringTest, public ::testing::WithParamInterface<STrimCase>
{};

// The run is taken from one side only: trimming "xxabxx" on the right leaves "xxab". A text made
// of nothing but the character ends up empty from either side.
INSTANTIATE_TEST_SUITE_P(Cases, CStringTrimTest,
                         ::testing::Values(STrimCase{"   ", ' ', true, ""}, STrimCase{"xxab", 'x', false, "ab"},
                                           STrimCase{"xxabxx", 'x', true, "xxab"}, STrimCase{"ab", 'x', false, "ab"},
                                           STrimCase{"aaa", 'a', false, ""}, STrimCase{"", 'a', true, ""}));

TEST_P(CStringTrimTest, RemovesTheRunOfTheCharacter)
{
    CString str(GetParam().pszText);
    CString strShared(str);
    if (GetParam().bRight)
    {
        str.TrimRightSide(GetParam().c);
    }
    else
    {
        str.TrimLeftSide(GetParam().c);
    }
    EXPECT_EQ(GetParam().pszExpected, Str(str));
    EXPECT_EQ(GetParam().pszText, Str(strShared));
}

struct SFindCase
{
    const char* pszText;
    unsigned uStart;
    const char* pszSearched;
    unsigned uExpected;
};

class CStringFindTest : public CStringTest, public ::testing::WithParamInterface<SFindCase>
{};

// Not found is reported as the length, which can't be mistaken for a match, since matches start
// below it. An empty or null searched text also gives the length, unlike std::string::find, which
// finds an empty text at the start. In "aab" the first 'a' begins a failed match of "ab", and the
// search must go on from the second.
INSTANTIATE_TEST_SUITE_P(Cases, CStringFindTest,
                         ::testing::Values(SFindCase{"abc", 0, "", 3}, SFindCase{"abca", 1, "a", 3},
                                           SFindCase{"abca", 5, "a", 4}, SFindCase{"abca", 0, "a", 0},
                                           SFindCase{"abcabc", 1, "bc", 1}, SFindCase{"abcabc", 2, "bc", 4},
                                           SFindCase{"abc", 0, nullptr, 3}, SFindCase{"", 0, "a", 0},
                                           SFindCase{"abc", 1, "abcd", 3}, SFindCase{"aab", 0, "ab", 1}));

TEST_P(CStringFindTest, GivesFirstOccurrenceOrTheLength)
{
    EXPECT_EQ(GetParam().uExpected,
              CString(GetParam().pszText).FindSubstring(GetParam().uStart, GetParam().pszSearched));
}

struct SCaseCase
{
    const char* pszA;
    const char* pszB;
    int nSign;
};

class CStringCaseInsTest : public CStringTest, public ::testing::WithParamInterface<SCaseCase>
{};

// "Z" against "a" gives 1 because letters are folded before comparing; as raw bytes 'Z' is below
// 'a'.
INSTANTIATE_TEST_SUITE_P(Cases, CStringCaseInsTest,
                         ::testing::Values(SCaseCase{"Via", "VIA", 0}, SCaseCase{"abc", "abd", -1},
                                           SCaseCase{"abc", "ab", 1}, SCaseCase{"", "a", -1}, SCaseCase{"", "", 0},
                                           SCaseCase{"Z", "a", 1}));

TEST_P(CStringCaseInsTest, MatchesTheCLibrary)
{
    const int nResult = CString(GetParam().pszA).CaseInsCmp(GetParam().pszB);
    // Reduced to -1, 0 or 1, since strcasecmp promises only the sign of its result and not its
    // size.
    EXPECT_EQ(GetParam().nSign, (nResult > 0) - (nResult < 0));
    const int nLibrary = strcasecmp(GetParam().pszA, GetParam().pszB);
    EXPECT_EQ((nLibrary > 0) - (nLibrary < 0), (nResult > 0) - (nResult < 0));
}

TEST_F(CStringTest, FormatReplacesFromStartOrAppends)
{
    CString str("previous");
    ASSERT_EQ(resS_OK, str.Format(0, "%d", 5));
    EXPECT_EQ("5", Str(str));
    ASSERT_EQ(resS_OK, str.Format(str.GetSize(), "-%s", "x"));
    EXPECT_EQ("5-x", Str(str));
    // The first argument is how many characters are kept: from "5-x" the "5" stays and the rest is
    // replaced.
    ASSERT_EQ(resS_OK, str.Format(1, "+%u", 7u));
    EXPECT_EQ("5+7", Str(str));
    // Position 4 lies beyond the three characters, so the call is refused and the text stays. A
    // position equal to the length, as used above, appends.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, str.Format(4, "%d", 1));
    EXPECT_EQ("5+7", Str(str));
    CString strEmpty;
    ASSERT_EQ(resS_OK, strEmpty.Format(0, "%d", 5));
    EXPECT_EQ("5", Str(strEmpty));
}

TEST_F(CStringTest, FormatDoublesTheCapacityUntilTheTextFits)
{
    CString str;
    str.ReserveCapacity(32);
    // The text needs 100 characters. Capacities of 32 and 64 are too small, and 128 is the first
    // doubling that holds it.
    ASSERT_EQ(resS_OK, str.Format(0, "%100s", "x"));
    EXPECT_EQ(100u, str.GetSize());
    EXPECT_EQ(128u, str.GetCapacity());
}

// Formats compared with the C library's own snprintf.
class CStringFormatTest : public CStringTest, public ::testing::WithParamInterface<int>
{};

// Widths lie just below, at and above 32 and 64, where a text stops fitting a capacity, with
// larger ones that need several steps.
INSTANTIATE_TEST_SUITE_P(Widths, CStringFormatTest, ::testing::Values(0, 1, 31, 32, 33, 63, 64, 65, 200, 1000));

TEST_P(CStringFormatTest, MatchesSnprintf)
{
    const int nWidth = GetParam();
    // Large enough for the widest row: at width 1000 the text is 1516 characters long.
    char acExpected[2048];
    snprintf(acExpected, sizeof(acExpected), "%*d|%-*s|%x|%.3f|%c|%%", nWidth, -42, nWidth / 2, "left", 0xBEEFu,
             3.14159, 'z');
    for (const char* pszStart : {"", "prefix:", "a longer prefix of more than thirty-two chars:"})
    {
        CString str(pszStart);
        // Shares each start text, so formatting has to move it to a private record before it
        // appends.
        CString strShared(str);
        ASSERT_EQ(resS_OK, str.Format(str.GetSize(), "%*d|%-*s|%x|%.3f|%c|%%", nWidth, -42, nWidth / 2, "left", 0xBEEFu,
                                      3.14159, 'z'));
        EXPECT_EQ(std::string(pszStart) + acExpected, Str(str));
        EXPECT_EQ(pszStart, Str(strShared));
    }
}

// uPrefix characters are put in first, then a field of uWidth is appended; uLength is the size
// expected afterwards.
struct SLongFormatCase
{
    unsigned uPrefix;
    unsigned uWidth;
    QvResult resExpected;
    unsigned uLength;
};

class CStringLongFormatTest : public CStringTest, public ::testing::WithParamInterface<SLongFormatCase>
{};

// Unlike Insert, a format that is too long still changes the string: it is cut at 65535 and the
// error is returned. 60000 and 5535 just fit, while 60000 and 10000 would need 70000 and are cut.
INSTANTIATE_TEST_SUITE_P(Cases, CStringLongFormatTest,
                         ::testing::Values(SLongFormatCase{0, 40000, resS_OK, 40000},
                                           SLongFormatCase{0, 32768, resS_OK, 32768},
                                           SLongFormatCase{0, 65535, resS_OK, 65535},
                                           SLongFormatCase{0, 65536, resFE_INVALID_ARGUMENT, 65535},
                                           SLongFormatCase{0, 100000, resFE_INVALID_ARGUMENT, 65535},
                                           SLongFormatCase{60000, 5535, resS_OK, 65535},
                                           SLongFormatCase{60000, 10000, resFE_INVALID_ARGUMENT, 65535}));

TEST_P(CStringLongFormatTest, EndsWithTheTextOrCutAtTheLimit)
{
    CString str;
    str.Insert(0, GetParam().uPrefix, "p", 1);
    EXPECT_EQ(GetParam().resExpected, str.Format(str.GetSize(), "%*s", static_cast<int>(GetParam().uWidth), "e"));
    ASSERT_EQ(GetParam().uLength, str.GetSize());
    // strlen agrees with the size only if the terminator stands right after the text, at the limit
    // too.
    EXPECT_EQ(GetParam().uLength, strlen(str.CStr()));
    EXPECT_LE(str.GetSize(), str.GetCapacity());
    if (GetParam().resExpected == resS_OK)
    {
        // The field is aligned to the right, so its 'e' comes last and is present only when
        // nothing was cut.
        EXPECT_EQ('e', str.CStr()[str.GetSize() - 1]);
    }
    EXPECT_EQ(GetParam().uPrefix == 0 ? ' ' : 'p', str.CStr()[0]);
}

TEST_F(CStringTest, PlusOperatorsMakeNewStrings)
{
    const CString str("ab");
    EXPECT_EQ("abc", Str(str + 'c'));
    // A NUL character is appended like any other and counts, so the result has three characters.
    EXPECT_EQ(std::string("ab\0", 3), Str(str + '\0'));
    EXPECT_EQ("abcd", Str(str + "cd"));
    EXPECT_EQ("ab", Str(str + static_cast<const char*>(nullptr)));
    EXPECT_EQ("abab", Str(str + str));
    EXPECT_EQ("xab", Str('x' + str));
    EXPECT_EQ("xyab", Str("xy" + str));
    EXPECT_EQ("ab", Str(str));
}

TEST_F(CStringTest, AssignmentOfTextsAndCharacters)
{
    // Takes over the fail handler, so that the refused assignment below is recorded and can be
    // compared.
    CAssertRecorder asserts;
    CString str("abc");
    str = 'q';
    EXPECT_EQ("q", Str(str));
    // Assigning a NUL character empties the string, whereas adding one with + makes it longer.
    str = '\0';
    EXPECT_EQ("", Str(str));
    std::string strTooLong(65536, 'a');
    str = "kept";
    // One character too many. Assignment has no result code to return, so the refusal shows as a
    // failed check and the old text stays.
    str = strTooLong.c_str();
    EXPECT_EQ("kept", Str(str));
    ASSERT_EQ(1u, asserts.Failures().size());
    EXPECT_EQ("uRhsLength <= uCSTRING_MAX_VALID_SIZE", asserts.Failures()[0]);
    // Skipping one character leaves 65535, the longest text that is accepted.
    str = strTooLong.c_str() + 1;
    EXPECT_EQ(65535u, str.GetSize());
}

TEST_F(CStringTest, AssignTakesCountedBytesAndNeverWritesASharedRecord)
{
    CString str("hello world");
    const CString strCopy(str);
    // A shared record is left to its other holder.
    ASSERT_EQ(resS_OK, str.Assign("ab\0c", 4));
    // Compared by size, since a comparison of C texts would stop at the NUL in the middle.
    EXPECT_EQ(std::string("ab\0c", 4), std::string(str.CStr(), str.GetSize()));
    EXPECT_EQ('\0', str.CStr()[4]);
    EXPECT_EQ("hello world", Str(strCopy));
    // An own record is reused when large enough, and holds exactly the new text.
    const unsigned uCapacity = str.GetCapacity();
    ASSERT_EQ(resS_OK, str.Assign("xyz", 3));
    EXPECT_EQ("xyz", Str(str));
    // Three characters fit the record this string holds alone, so its capacity is kept and not
    // shrunk to the text.
    EXPECT_EQ(uCapacity, str.GetCapacity());
    ASSERT_EQ(resS_OK, str.Assign("longer than before", 18));
    EXPECT_EQ("longer than before", Str(str));
    // Too long: refused, unchanged; nothing: the shared empty string.
    const std::string strTooLong(65536, 'a');
    // Here the refusal is a result code, where the assignment operator fails a check.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, str.Assign(strTooLong.data(), 65536));
    EXPECT_EQ("longer than before", Str(str));
    ASSERT_EQ(resS_OK, str.Assign(strTooLong.data(), 65535));
    EXPECT_EQ(65535u, str.GetSize());
    ASSERT_EQ(resS_OK, str.Assign("ignored", 0));
    // The same address as a new string means that the old record was let go and not merely given a
    // length of zero.
    EXPECT_EQ(CString().CStr(), str.CStr());
}

TEST_F(CStringTest, AssignCopiesEveryLengthExactlyIntoFreshOwnAndSharedRecords)
{
    // Every length up to past the widest copy without a library call, bytes that differ from
    // their neighbours (and a NUL among them), so that a misplaced or missing byte shows.
    std::string strSource;
    for (unsigned u = 0; u < 48; ++u)
    {
        // The letters rise by one per place, so a byte copied from the wrong place differs. Copies
        // start at index 1, which puts the NUL at index 4 of every text of five or more.
        strSource += static_cast<char>(u == 5 ? 0 : 'A' + u);
    }
    for (unsigned uLength = 1; uLength <= 40; ++uLength)
    {
        SCOPED_TRACE(uLength);
        const std::string strExpected = strSource.substr(1, uLength);
        CString strFresh;
        // Starting one byte into the buffer also gives the copy a source that isn't aligned with
        // it.
        ASSERT_EQ(resS_OK, strFresh.Assign(strSource.data() + 1, uLength));
        EXPECT_EQ(strExpected, std::string(strFresh.CStr(), strFresh.GetSize()));
        // Checked by itself, because a comparison by size doesn't look at the terminator.
        EXPECT_EQ('\0', strFresh.CStr()[uLength]);
        // Into its own record, longer before: the end moves in, nothing of the old text stays.
        CString strOwn(std::string(64, '#').c_str());
        ASSERT_EQ(resS_OK, strOwn.Assign(strSource.data() + 1, uLength));
        EXPECT_EQ(strExpected, std::string(strOwn.CStr(), strOwn.GetSize()));
        EXPECT_EQ('\0', strOwn.CStr()[uLength]);
        // A shared record stays as its other holder has it.
        CString strShared("shared text");
        const CString strOther(strShared);
        ASSERT_EQ(resS_OK, strShared.Assign(strSource.data() + 1, uLength));
        EXPECT_EQ(strExpected, std::string(strShared.CStr(), strShared.GetSize()));
        EXPECT_EQ("shared text", Str(strOther));
    }
}

TEST_F(CStringTest, ResizeGetBufferAndLowerCase)
{
    CString str("ABC");
    CString strShared(str);
    // Shortening writes a terminator into the text, so the shared record has to be left first.
    str.Resize(1);
    EXPECT_EQ("A", Str(str));
    EXPECT_EQ("ABC", Str(strShared));
    // A size above the capacity is ignored; Resize doesn't make room, which is what
    // ReserveCapacity is for.
    str.Resize(str.GetCapacity() + 1);
    EXPECT_EQ("A", Str(str));
    ASSERT_EQ(resS_OK, str.ReserveCapacity(10));
    char* pszBuffer = str.GetBuffer();
    memcpy(pszBuffer, "HeLLo", 5);
    // Bytes written through the buffer don't change the size. Resize makes these five count, and
    // must come before ToLowerCase for them to be converted.
    str.Resize(5);
    str.ToLowerCase();
    EXPECT_EQ("hello", Str(str));
    EXPECT_EQ("ABC", Str(strShared));
    CString strEmpty;
    // An empty string has no characters to change and must come through both calls still empty.
    strEmpty.Resize(0);
    strEmpty.ToLowerCase();
    EXPECT_EQ(0u, strEmpty.GetSize());
}

TEST_F(CStringTest, ComparisonsAreExactAndByteOrdered)
{
    EXPECT_TRUE(CString("abc") == "abc");
    EXPECT_FALSE(CString("abc") == "abcd");
    EXPECT_FALSE(CString("abc") == "ab");
    EXPECT_TRUE(CString("abc") != CString("abC"));
    EXPECT_TRUE(CString("ab") < CString("abc"));
    // Bytes are compared without regard to case: 'B' is 66 and 'a' is 97.
    EXPECT_TRUE(CString("B") < CString("a"));
    EXPECT_FALSE(CString("b") < CString("b"));
    EXPECT_EQ('c', *CString("abc").GetAt(2));
    // The index equal to the length is allowed and gives the terminator.
    EXPECT_EQ('\0', *CString("abc").GetAt(3));
}

// The 16-bit count never wraps: past 65535 holders, a copy gets a private record.
TEST_F(CStringTest, FullReferenceCountGivesPrivateCopies)
{
    const CString strOriginal("shared text");
    std::vector<CString> vecHolders;
    // Reserved up front, because a growing vector would copy its strings and add holders of its
    // own to the count.
    vecHolders.reserve(65536);
    // The original is the first holder and the loop adds 65534, which makes exactly 65535, the
    // largest 16-bit count.
    for (unsigned u = 1; u < 65535; ++u)
    {
        vecHolders.push_back(strOriginal);
    }
    for (const CString& r : vecHolders)
    {
        ASSERT_EQ(strOriginal.CStr(), r.CStr());
    }
    // The next holder would wrap the count to 0, and the record could then be freed while still in
    // use. The constructor makes a private copy instead.
    CString strConstructed(strOriginal);
    EXPECT_NE(strOriginal.CStr(), strConstructed.CStr());
    EXPECT_EQ("shared text", Str(strConstructed));
    CString strAssigned;
    // Assignment takes another path than construction and has to respect the full count too.
    strAssigned = vecHolders.back();
    EXPECT_NE(strOriginal.CStr(), strAssigned.CStr());
    EXPECT_EQ("shared text", Str(strAssigned));
    vecHolders.clear();
    CString strAfter(strOriginal);
    // With the other holders gone the count has room again, so a new copy shares once more.
    EXPECT_EQ(strOriginal.CStr(), strAfter.CStr());
    EXPECT_EQ("shared text", Str(strOriginal));
}

// A fixed area handing out records until it is full; counts what it takes and gets back.
class CAreaSource : public CStringRecordSource
{
public:
    // Rounds each request up to 16 bytes, 20 becoming 32, so that the next record starts aligned
    // too. Null means the area is full; the tests show the string then turning to the heap.
    void* TakeRecord(size_t uBytes) override
    {
        const size_t uRoom = (uBytes + 15) / 16 * 16;
        if (m_uUsed + uRoom > sizeof(m_auArea))
        {
            return nullptr;
        }
        void* p = m_auArea + m_uUsed;
        m_uUsed += uRoom;
        ++m_uTaken;
        return p;
    }
    // Counts the return but doesn't reuse the room, so a full area stays full. A record from
    // elsewhere, such as the heap, fails the test here.
    void GiveBackRecord(void* pRecord) override
    {
        EXPECT_TRUE(Holds(pRecord));
        ++m_uGivenBack;
    }
    bool Holds(const void* p) const
    {
        const unsigned char* pu = static_cast<const unsigned char*>(p);
        return pu >= m_auArea && pu < m_auArea + sizeof(m_auArea);
    }
    unsigned m_uTaken = 0;
    unsigned m_uGivenBack = 0;

private:
    // Aligned for the 16-byte steps of TakeRecord. With 256 bytes it holds at most 16 records, few
    // enough for a test to exhaust it.
    alignas(16) unsigned char m_auArea[256];
    size_t m_uUsed = 0;
};

TEST_F(CStringTest, RecordsComeFromTheThreadsSourceAndGoBackWithTheLastHolder)
{
    // Declared before the strings so that it is destroyed after them; their records lie inside it.
    CAreaSource source;
    CString strOutside;
    {
        CScopedStringRecordSource scope(&source);
        EXPECT_EQ(&source, CStringRecordSource::GetForThread());
        CString strShort("from the area");
        EXPECT_TRUE(source.Holds(strShort.CStr()));
        strOutside = strShort;  // shared, not copied
        // Larger than what is left: the heap takes over, nothing breaks.
        CString strLong(std::string(300, 'x').c_str());
        EXPECT_FALSE(source.Holds(strLong.CStr()));
        EXPECT_EQ(300u, strLong.GetSize());
        {
            // A nested scope may turn the source off and gives it back on leaving.
            CScopedStringRecordSource heap(nullptr);
            CString strHeap("heap");
            EXPECT_FALSE(source.Holds(strHeap.CStr()));
        }
        EXPECT_EQ(&source, CStringRecordSource::GetForThread());
    }
    EXPECT_EQ(nullptr, CStringRecordSource::GetForThread());
    // One record in all: the short string's. Sharing took none, the long text didn't fit, and the
    // nested scope had the source turned off.
    EXPECT_EQ(1u, source.m_uTaken);
    // The short string is gone, but strOutside still holds its record.
    EXPECT_EQ(0u, source.m_uGivenBack);
    // Outliving the scope as the one holder, the record is still written in place; it goes
    // back to the area with its last holder, whatever the thread's source is then.
    EXPECT_EQ("from the area", Str(strOutside));
    // The address staying in the area shows that a sole holder writes in place, though the thread
    // no longer has a source.
    strOutside.SetAt(0, 'F');
    EXPECT_TRUE(source.Holds(strOutside.CStr()));
    EXPECT_EQ("From the area", Str(strOutside));
    CString strGrown(strOutside);
    // The record now has two holders, so the insertion needs a new one. With no source set it
    // comes from the heap, and the area's record is left to strOutside.
    strGrown.Insert(strGrown.GetSize(), 1, "!", 1);
    EXPECT_FALSE(source.Holds(strGrown.CStr()));
    EXPECT_EQ(0u, source.m_uGivenBack);
    strOutside = "";
    EXPECT_EQ(1u, source.m_uGivenBack);
    EXPECT_EQ("From the area!", Str(strGrown));
}

TEST_F(CStringTest, AssignIntoEmptyStringsTakesTheSourceUntilFullThenTheHeap)
{
    CAreaSource source;
    // Declared after the source, because its strings may hold records that lie in it.
    std::vector<CString> vecTaken;
    {
        CScopedStringRecordSource scope(&source);
        // Lengths around each copy width; the area runs out on the way and the heap takes over.
        const std::string strText = "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
        for (unsigned uLength : {1u, 3u, 4u, 8u, 15u, 16u, 33u, 40u, 7u, 2u, 50u, 9u})
        {
            CString str;
            ASSERT_EQ(resS_OK, str.Assign(strText.data(), uLength));
            EXPECT_EQ(strText.substr(0, uLength), Str(str));
            // Assign into an empty string takes exactly the room for the text, without the steps
            // of 32 that ReserveCapacity uses.
            EXPECT_EQ(uLength, str.GetCapacity());
            // Keeps the record in use after str is gone, so that its origin can be looked up
            // below.
            vecTaken.push_back(str);
        }
    }
    unsigned uFromArea = 0;
    for (const CString& r : vecTaken)
    {
        uFromArea += source.Holds(r.CStr()) ? 1u : 0u;
    }
    // Every record taken from the area is still held by one of the strings, so the two counts must
    // agree.
    EXPECT_EQ(source.m_uTaken, uFromArea);
    EXPECT_LT(uFromArea, vecTaken.size()) << "the area must have run out";
    EXPECT_GT(uFromArea, 0u);
    // Each record goes back where it came from: area records to the area, heap ones are freed.
    vecTaken.clear();
    EXPECT_EQ(uFromArea, source.m_uGivenBack);
}

TEST_F(CStringTest, PermanentRecordsAreSharedUncountedAndNeverWritten)
{
    // Reachable to the end, as the tables that hold such records are.
    static CString* const s_pTable = new CString("permanent");
    CString strShared(*s_pTable);
    // Refused while strShared is a second holder. Emptying that one leaves the table's string
    // alone with the record, and the next try succeeds.
    EXPECT_FALSE(CStringRecordSource::MakePermanent(*s_pTable)) << "only the one holder may";
    strShared = "";
    ASSERT_TRUE(CStringRecordSource::MakePermanent(*s_pTable));
    EXPECT_FALSE(CStringRecordSource::MakePermanent(*s_pTable)) << "already";
    CString strEmpty;
    // The empty string is refused as well.
    EXPECT_FALSE(CStringRecordSource::MakePermanent(strEmpty));
    {
        // Far more copies than a count could hold: all share the one record.
        std::vector<CString> vecCopies(70000, *s_pTable);
        for (const CString& r : vecCopies)
        {
            // 70000 copies are more than a 16-bit count could hold, and yet none has been given a
            // private record.
            ASSERT_EQ(s_pTable->CStr(), r.CStr());
        }
        CString& rWritten = vecCopies.back();
        // A permanent record is never written, so the first change moves this copy to a record of
        // its own and the insertion then works on that.
        rWritten.SetAt(0, 'P');
        rWritten.Insert(rWritten.GetSize(), 1, "!", 1);
        EXPECT_NE(s_pTable->CStr(), rWritten.CStr());
        EXPECT_EQ("Permanent!", Str(rWritten));
        CString strAssigned(*s_pTable);
        EXPECT_EQ(resS_OK, strAssigned.Assign("other", 5));
        EXPECT_EQ("other", Str(strAssigned));
    }
    EXPECT_EQ("permanent", Str(*s_pTable));
}

// Random edits of strings that share records, checked against std::string.
TEST_F(CStringTest, RandomEditsOfSharedCopiesMatchStdString)
{
    // A fixed seed repeats the same edits in every run, so a failing step can be reached again.
    std::mt19937 rng(9);
    std::vector<CString> vecStrings(6);
    std::vector<std::string> vecModel(6);
    for (unsigned uStep = 0; uStep < 20000; ++uStep)
    {
        // Both indexes can be equal, which makes case 0 assign a string to itself now and then.
        const unsigned uA = rng() % vecStrings.size();
        const unsigned uB = rng() % vecStrings.size();
        CString& rStr = vecStrings[uA];
        std::string& rModel = vecModel[uA];
        const unsigned uSize = static_cast<unsigned>(rModel.size());
        // Just four letters, so that trims and searches often find something.
        const char c = static_cast<char>('a' + rng() % 4);
        switch (rng() % 9)
        {
        case 0:
            rStr = vecStrings[uB];
            rModel = vecModel[uB];
            break;
        case 1:
        {
            const unsigned uPosition = rng() % (uSize + 1);
            const unsigned uCount = rng() % 3;
            const char acText[3] = {c, static_cast<char>(c + 1), 0};
            // The model has no upper limit while Insert refuses beyond 65535, so such steps are
            // skipped on both sides.
            if (rModel.size() + uCount * 2 <= 65535)
            {
                ASSERT_EQ(resS_OK, rStr.Insert(uPosition, uCount, acText, 0xFFFF));
                for (unsigned u = 0; u < uCount; ++u)
                {
                    rModel.insert(uPosition, acText);
                }
            }
            break;
        }
        case 2:
        {
            const unsigned uStart = rng() % (uSize + 1);
            const unsigned uCount = rng() % 4;
            rStr.Erase(uStart, uCount);
            // Repeats the rule of Erase for the model: a range that passes the end is ignored.
            // std::string::erase would shorten it instead.
            if (uStart < uSize && uCount != 0 && uStart + uCount <= uSize)
            {
                rModel.erase(uStart, uCount);
            }
            break;
        }
        case 3:
            rStr.TrimRightSide(c);
            // If every character is c, the search gives npos, and adding 1 wraps it to 0, so the
            // whole text is erased.
            rModel.erase(rModel.find_last_not_of(c) + 1);
            break;
        case 4:
            rStr.TrimLeftSide(c);
            // If every character is c, the search gives npos, and the minimum turns that into the
            // full size.
            rModel.erase(0, std::min(rModel.size(), rModel.find_first_not_of(c)));
            break;
        case 5:
            if (uSize != 0)
            {
                const unsigned uIndex = rng() % uSize;
                // Subtracting 32 makes the letter upper case in ASCII, which gives ToLowerCase in
                // case 7 something to change.
                rStr.SetAt(uIndex, static_cast<char>(c - 32));
                rModel[uIndex] = static_cast<char>(c - 32);
            }
            break;
        case 6:
        {
            const unsigned uStart = rng() % (uSize + 1);
            const unsigned uValue = rng() % 100000;
            ASSERT_EQ(resS_OK, rStr.Format(uStart, "%u%c", uValue, c));
            // Keeps the characters before uStart and replaces everything after them, as Format
            // does.
            rModel = rModel.substr(0, uStart) + std::to_string(uValue) + c;
            break;
        }
        case 7:
        {
            rStr.ToLowerCase();
            for (char& r : rModel)
            {
                r = static_cast<char>(tolower(static_cast<unsigned char>(r)));
            }
            break;
        }
        default:
        {
            const char acText[2] = {c, 0};
            const unsigned uStart = rng() % (uSize + 1);
            const size_t uFound = rModel.find(acText, uStart);
            // The model reports a miss as npos and CString as the length, so the one is translated
            // into the other.
            EXPECT_EQ(uFound == std::string::npos ? uSize : uFound, rStr.FindSubstring(uStart, acText));
            break;
        }
        }
        // All six strings are compared after each step, not just the edited one, because a write
        // into a shared record would show in the others.
        for (unsigned u = 0; u < vecStrings.size(); ++u)
        {
            ASSERT_EQ(vecModel[u], Str(vecStrings[u])) << "step " << uStep;
            // No step puts a NUL into a text, so strlen has to agree with the size; a misplaced
            // terminator shows here.
            ASSERT_EQ(vecModel[u].size(), strlen(vecStrings[u].CStr()));
        }
    }
}

// Threads copy shared strings, change their copies, and hand strings to one another: every text
// stays what its owner made it, and the sanitizers see no race and no wrong free.
TEST_F(CStringTest, ThreadsShareAndChangeCopies)
{
    constexpr unsigned uTHREADS = 8;
    // 125000 per thread. A round counts as 8 operations, so each thread makes 15625 rounds.
    constexpr unsigned uOPERATIONS_PER_THREAD = 1000000 / uTHREADS;
    std::vector<CString> vecSources;
    for (unsigned u = 0; u < 16; ++u)
    {
        CString str;
        str.Format(0, "source-%u", u);
        vecSources.push_back(str);
    }
    std::mutex mutexSlots;
    // All 32 slots begin as holders of one record, so the threads also compete over its count.
    std::vector<CString> vecSlots(32, CString("slot"));
    std::vector<std::thread> vecThreads;
    // Each thread counts in its own element and the main thread reads after the join, so no lock
    // is needed.
    std::vector<unsigned> vecMismatches(uTHREADS, 0);
    for (unsigned uThread = 0; uThread < uTHREADS; ++uThread)
    {
        // The thread number is copied because the loop changes it. Everything else is used by
        // reference and outlives the threads, which are joined below.
        vecThreads.emplace_back([&, uThread]() {
            std::mt19937 rng(uThread + 1);
            CString strLocal;
            CString strOther;
            unsigned uOperations = 0;
            while (uOperations < uOPERATIONS_PER_THREAD)
            {
                // The source strings are read by all threads without a lock and never assigned.
                // What the threads change at the same time is the number of holders of their
                // records.
                const CString& rSource = vecSources[rng() % vecSources.size()];
                strLocal = rSource;  // shares the record
                strOther = strLocal;
                strLocal.SetAt(0, 'S');  // copy on write
                // strOther may still share with the source, so appending needs its own record.
                // From "source-3", thread 5 makes "source-3-5".
                strOther.Format(strOther.GetSize(), "-%u", uThread);
                // The 'S' may appear in the local copy alone. In the source or in strOther it
                // would mean a write into a shared record.
                if (strLocal.CStr()[0] != 'S' || rSource.CStr()[0] != 's' || strOther.CStr()[0] != 's')
                {
                    ++vecMismatches[uThread];
                }
                {
                    // Hand a string over: its record is later released by another thread.
                    std::lock_guard<std::mutex> lock(mutexSlots);
                    // The lock guards the slot strings themselves, which several threads assign.
                    // The records behind them are still shared with strings used outside the lock.
                    CString& rSlot = vecSlots[rng() % vecSlots.size()];
                    CString strTaken(rSlot);
                    rSlot = strOther;
                    strOther = strTaken;
                }
                // strOther now holds what came out of the slot, possibly shared with other slots,
                // so the 'x' has to go into a private copy. The next round assigns strOther anew.
                strOther.Insert(0, 1, "x", 1);
                uOperations += 8;
            }
        });
    }
    for (std::thread& r : vecThreads)
    {
        r.join();
    }
    for (unsigned u = 0; u < uTHREADS; ++u)
    {
        EXPECT_EQ(0u, vecMismatches[u]);
    }
    for (unsigned u = 0; u < vecSources.size(); ++u)
    {
        EXPECT_EQ("source-" + std::to_string(u), Str(vecSources[u]));
    }
    for (const CString& r : vecSlots)
    {
        // Texts enter a slot before the 'x' is put in front and never from strLocal. A slot thus
        // still has its first text or one that begins with "source-"; any other beginning means a
        // shared record was written.
        EXPECT_TRUE(r == "slot" || strncmp(r.CStr(), "source-", 7) == 0) << r.CStr();
    }
}
}  // namespace
