/*
 * Checks how quoted strings and RFC 1123 dates are read from text and how dates are written back.
 * Tables of inputs fix the result codes, the values and, for quoted strings, how far the cursor
 * moves. The closing-quote search is also compared with a plain byte-wise model, over short texts
 * built from four telling bytes and then over longer random ones. For dates, Python formats a
 * thousand instants and gmtime_r splits the same instants into fields; CDate has to agree with
 * both when it parses and when it writes. The generators have fixed seeds, so a failing input
 * comes back on the next run.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CDate.h"
#include "SipStack/SipParser/CQuotedString.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
TEST(CQuotedString, ReadsUpToTheClosingQuote)
{
    using namespace std::string_literals;
    struct SCase
    {
        std::string strInput;
        size_t uEnd;  // where the text ends; npos: its whole length
        QvResult resExpected;
        // Escapes stay as written: the outer quotes are dropped, but each backslash remains in
        // front of the byte it escapes.
        std::string strContent;
        size_t uConsumed;
    };
    const size_t npos = std::string::npos;
    // Success moves the cursor past the closing quote and the blanks behind it; failure leaves it
    // at the start, with empty content. In the first row the closing quote is the fifth byte and
    // the blank the sixth, so 6 bytes are consumed, and the "<" still waiting turns the result
    // from resS_OK into "data follows".
    const SCase aCases[] = {
        {"\"\\\"x\" <", npos, resS_SIPPARSER_DATA_FOLLOWS, "\\\"x", 6},
        {"\"a b\"", npos, resS_OK, "a b", 5},
        {"\"\"  ", npos, resS_OK, "", 4},
        // An escaped backslash does not hide the closing quote.
        {"\"a\\\\\" <sip:x>", npos, resS_SIPPARSER_DATA_FOLLOWS, "a\\\\", 6},
        {"\"abc", npos, resFE_UNEXPECTED, "", 0},
        {"\"abc\\\"", npos, resFE_UNEXPECTED, "", 0},
        {"\"abc\\", npos, resFE_UNEXPECTED, "", 0},
        {"abc\"", npos, resFE_UNEXPECTED, "", 0},
        {"", npos, resFE_UNEXPECTED, "", 0},
        // The text ends by its length, not at a NUL: a quoted NUL (and any byte) is content.
        {"\"NUL:\\\0 DEL:\\\x7f\" <"s, npos, resS_SIPPARSER_DATA_FOLLOWS, "NUL:\\\0 DEL:\\\x7f"s, 16},
        {"\"a\0b\""s, npos, resS_OK, "a\0b"s, 5},
        {"\"\\\0\""s, npos, resS_OK, "\\\0"s, 4},
        // Nothing at or beyond the end is read: a closing quote there does not count.
        {"\"abc\"", 4, resFE_UNEXPECTED, "", 0},
        {"\"ab\\\"", 4, resFE_UNEXPECTED, "", 0},
        {"\"a\"", 0, resFE_UNEXPECTED, "", 0},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(::testing::PrintToString(rCase.strInput));
        CQuotedString quoted;
        const char* pc = rCase.strInput.c_str();
        // A shortened end leaves the rest of the text in memory. With uEnd 4, the closing quote of
        // "abc" lies exactly at pcEnd, so a parser reading one byte too far would succeed and fail
        // the test.
        const char* const pcEnd = pc + (rCase.uEnd == npos ? rCase.strInput.size() : rCase.uEnd);
        EXPECT_EQ(rCase.resExpected, quoted.Parse(pc, pcEnd));
        EXPECT_EQ(rCase.strContent, Text(quoted.GetContent()));
        EXPECT_EQ(rCase.uConsumed, static_cast<size_t>(pc - rCase.strInput.c_str()));
    }
}

// Byte by byte, as the grammar reads it: the model the closing-quote search must agree with.
const char* ClosingQuoteByBytes(const char* pc, const char* pcEnd)
{
    // The range is tested before the byte is read, because an empty range has no byte at pc.
    if (pcEnd <= pc || *pc != '"')
    {
        return nullptr;
    }
    for (++pc; pc < pcEnd; ++pc)
    {
        if (*pc == '"')
        {
            return pc;
        }
        // The escaped byte is stepped over, so a quote behind a backslash does not end the string.
        // A backslash that is the last byte has nothing to escape; skipping there would carry pc
        // beyond pcEnd.
        if (*pc == '\\' && pcEnd - pc > 1)
        {
            ++pc;
        }
    }
    return nullptr;
}

TEST(CQuotedString, FindsTheClosingQuoteOfEveryLengthWithinItsText)
{
    // Quotes, backslashes and NUL bytes at every place around the 16-byte pieces the search reads
    // in, each text alone in a heap block of its exact size so that a read past its end is seen.
    const char acAlphabet[] = {'a', '"', '\\', '\0'};
    std::mt19937 rng(15);
    // The copy into a vector matters: a std::string keeps a NUL behind its text and may hold short
    // texts inside the object, where an overrun could go unnoticed.
    const auto check = [](const std::string& rstrText) {
        std::vector<char> vecText(rstrText.begin(), rstrText.end());
        const char* const pc = vecText.data();
        const char* const pcEnd = pc + vecText.size();
        // The pointers are compared, not the characters, so both searches must stop at the same
        // place; two null pointers mean that neither found a closing quote.
        EXPECT_EQ(ClosingQuoteByBytes(pc, pcEnd), CQuotedString::FindClosingQuote(pc, pcEnd))
            << ::testing::PrintToString(rstrText);
    };
    for (unsigned int uLength = 1; uLength <= 7; ++uLength)
    {
        // The first byte is the fixed opening quote, which leaves 4 to the power of uLength - 1
        // texts: 1 for length 1, 4096 for length 7.
        unsigned int uCount = 1;
        for (unsigned int i = 1; i < uLength; ++i)
        {
            uCount *= 4;
        }
        for (unsigned int uCode = 0; uCode < uCount; ++uCode)
        {
            std::string strText = "\"";
            // The digits of uCode in base 4, lowest first, pick the bytes. For length 3 and code 6
            // the digits are 2 and 1, a backslash and then a quote: the quote is escaped, so no
            // closing quote may be found.
            for (unsigned int u = uCode, i = 1; i < uLength; ++i, u /= 4)
            {
                strText += acAlphabet[u % 4];
            }
            check(strText);
        }
    }
    for (unsigned int uLength = 8; uLength <= 72; ++uLength)
    {
        for (unsigned int uRound = 0; uRound < 400; ++uRound)
        {
            // Mostly plain bytes, so that the closing quote often lies pieces away.
            std::string strText = "\"";
            for (unsigned int i = 1; i < uLength; ++i)
            {
                // Picks 0, 1 and 2 give a quote, a backslash and a NUL; the other 61 of 64 give a
                // plain 'a'.
                const unsigned int uPick = rng() % 64;
                strText += uPick < 3 ? acAlphabet[uPick + 1] : 'a';
            }
            check(strText);
        }
    }
}

// Weekdays count from 0 for Sunday and months from 0 for January, so November is 10. Rows that
// fail leave the fields out, which makes them all 0.
struct SDateCase
{
    std::string strInput;
    QvResult resExpected;
    unsigned int auFields[7];  // day of week, day, month, year, hour, minute, second
};

TEST(CDate, ParsesRfc1123DatesStrictly)
{
    // Strict is the form, not the meaning. Names must match in case and the day needs two digits,
    // yet 99:99:99 passes, and 6 November 1994 is accepted both as a Sunday and as a Saturday.
    // Blanks around the colons are allowed.
    const SDateCase aCases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", resS_OK, {0, 6, 10, 1994, 8, 49, 37}},
        {"Sat,06 Nov 1994 08 : 49 :37   GMT ;x", resS_SIPPARSER_DATA_FOLLOWS, {6, 6, 10, 1994, 8, 49, 37}},
        {"Mon, 01 Jan 2001 99:99:99 GMT", resS_OK, {1, 1, 0, 2001, 99, 99, 99}},
        {"Sun, 6 Nov 1994 08:49:37 GMT", resFE_INVALID_ARGUMENT, {}},
        {"sun, 06 Nov 1994 08:49:37 GMT", resFE_INVALID_ARGUMENT, {}},
        {"Sun, 06 nov 1994 08:49:37 GMT", resFE_INVALID_ARGUMENT, {}},
        {"Sun, 06 Nov 1994 08:49:37 UTC", resFE_INVALID_ARGUMENT, {}},
        {"Sun, 06 Nov 1994 08:49:37", resFE_SIPPARSER_EMPTY_TOKEN, {}},
        {"Sun 06 Nov 1994 08:49:37 GMT", resFE_SIPPARSER_EXPECTED_CHAR_MISSING, {}},
        {"", resFE_SIPPARSER_EMPTY_TOKEN, {}},
        {"Sun, 06 Nov 94 08:49:37 GMT", resFE_INVALID_ARGUMENT, {}},
        {"Sun, 06 Nov 1994 08.49:37 GMT", resFE_INVALID_ARGUMENT, {}},
        {"Sun, 06 Nov 1994 0849:37 GMT", resFE_INVALID_ARGUMENT, {}},
        {"Sun, 06", resFE_SIPPARSER_EMPTY_TOKEN, {}},
        {"Sun, 06 Nov", resFE_INVALID_ARGUMENT, {}},
    };
    for (const SDateCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.strInput);
        CDate date;
        // Every field starts out nonzero, so the zeros expected after a failed parse prove that
        // Parse cleared the old date.
        date.Set(1, 2, 3, 4, 5, 6, 7);
        const char* pc = rCase.strInput.c_str();
        EXPECT_EQ(rCase.resExpected, date.Parse(pc));
        const unsigned int auGot[7] = {date.GetDayOfWeek(), date.GetDayOfMonth(), date.GetMonth(), date.GetYear(),
                                       date.GetHour(),      date.GetMinute(),     date.GetSecond()};
        for (int i = 0; i < 7; ++i)
        {
            EXPECT_EQ(rCase.auFields[i], auGot[i]) << i;
        }
    }
}

TEST(CDate, SerializeRefusesOutOfRangeNames)
{
    // Valid indexes are 0 to 6 for the weekday and 0 to 11 for the month. One step beyond either,
    // 7 or 12, there is no name to write, and the output is empty, not a partial date. Such a date
    // can still be copied and compared.
    CDate date;
    date.Set(4, 1, 0, 2009, 0, 0, 0);
    EXPECT_EQ("Thu, 01 Jan 2009 00:00:00 GMT", Serialized(date));
    date.Set(7, 1, 0, 2009, 0, 0, 0);
    EXPECT_EQ("", Serialized(date));
    date.Set(0, 1, 12, 2009, 0, 0, 0);
    EXPECT_EQ("", Serialized(date));
    CDate copy(date);
    EXPECT_TRUE(copy == date);
    copy.Reset();
    EXPECT_FALSE(copy == date);
}

// Writes the instants to a file and has Python format each one as an RFC 1123 GMT date.
std::vector<std::string> FormatWithPython(const std::vector<long long>& rvecInstants)
{
    char szPath[] = "/tmp/kv_cdate_XXXXXX";
    // mkstemp replaces the X characters in szPath itself, so the same buffer later names the file
    // for Python and for unlink.
    const int nFd = mkstemp(szPath);
    if (nFd < 0)
    {
        return {};
    }
    FILE* pFile = fdopen(nFd, "w");
    for (long long nInstant : rvecInstants)
    {
        fprintf(pFile, "%lld\n", nInstant);
    }
    // Closing writes out the buffered lines and must come before Python starts, or it could read
    // an incomplete file.
    fclose(pFile);
    // The line break after the import is needed, as Python accepts no for statement behind a
    // semicolon. usegmt=True makes the text end in "GMT", which Parse insists on, in place of
    // "-0000".
    const std::string strCommand =
        std::string("/usr/bin/python3 -c 'import sys, email.utils\n"
                    "for line in open(sys.argv[1]): print(email.utils.formatdate(int(line), usegmt=True))' ") +
        szPath;
    std::vector<std::string> vecDates;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe != nullptr)
    {
        char szLine[128];
        while (fgets(szLine, sizeof(szLine), pPipe) != nullptr)
        {
            std::string strLine(szLine);
            while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r'))
            {
                strLine.pop_back();
            }
            vecDates.push_back(strLine);
        }
        pclose(pPipe);
    }
    // The file may go only now: Python opens it by name, and pclose has waited for it to finish.
    unlink(szPath);
    return vecDates;
}

TEST(CDate, RoundTripsPythonFormattedDatesByteForByte)
{
    std::mt19937_64 generator(20240601);
    std::vector<long long> vecInstants;
    for (int i = 0; i < 1000; ++i)
    {
        // From 1970 to the end of year 9999.
        vecInstants.push_back(static_cast<long long>(generator() % 253402300800ULL));
    }
    const std::vector<std::string> vecDates = FormatWithPython(vecInstants);
    // Dates pair with instants by index, so the counts must match before the loop. This is also
    // where a missing Python or temporary file shows up, since FormatWithPython then returns too
    // few dates.
    ASSERT_EQ(vecInstants.size(), vecDates.size());
    for (size_t i = 0; i < vecInstants.size(); ++i)
    {
        SCOPED_TRACE(vecDates[i]);
        const time_t tInstant = static_cast<time_t>(vecInstants[i]);
        struct tm stTime;
        ASSERT_NE(nullptr, gmtime_r(&tInstant, &stTime));
        CDate date;
        const char* pc = vecDates[i].c_str();
        ASSERT_EQ(resS_OK, date.Parse(pc));
        EXPECT_EQ(stTime.tm_wday, date.GetDayOfWeek());
        EXPECT_EQ(stTime.tm_mday, date.GetDayOfMonth());
        EXPECT_EQ(stTime.tm_mon, date.GetMonth());
        // Only the year needs shifting, because struct tm counts it from 1900; its weekday and
        // month start at 0 just as CDate's do.
        EXPECT_EQ(stTime.tm_year + 1900, date.GetYear());
        EXPECT_EQ(stTime.tm_hour, date.GetHour());
        EXPECT_EQ(stTime.tm_min, date.GetMinute());
        EXPECT_EQ(stTime.tm_sec, date.GetSecond());
        EXPECT_EQ(vecDates[i], Serialized(date));
        // Built from the instant's fields, the date writes Python's text too.
        CDate built;
        // The casts lose nothing: the year is at most 9999, which fits 16 bits, and the other
        // fields stay far below 256.
        built.Set(static_cast<uint8_t>(stTime.tm_wday), static_cast<uint8_t>(stTime.tm_mday),
                  static_cast<uint8_t>(stTime.tm_mon), static_cast<uint16_t>(stTime.tm_year + 1900),
                  static_cast<uint8_t>(stTime.tm_hour), static_cast<uint8_t>(stTime.tm_min),
                  static_cast<uint8_t>(stTime.tm_sec));
        EXPECT_EQ(vecDates[i], Serialized(built));
        EXPECT_TRUE(built == date);
    }
}
}  // namespace
