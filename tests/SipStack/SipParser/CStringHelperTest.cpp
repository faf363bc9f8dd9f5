#include <gtest/gtest.h>

#include <string>

#include "Framework/Cap/CBlob.h"
#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
struct SLwsCase
{
    std::string strText;
    unsigned int uLws;
    bool bLineTerminator;
};

TEST(CStringHelper, LinearWhiteSpaceIncludesOneFoldOnly)
{
    const SLwsCase aCases[] = {
        {" \r\n x", 4, false},
        {" \r\nx", 1, false},
        {"\r\nx", 0, true},
        {"\r\n\t", 3, false},
        {"\r\n", 0, true},
        {"\t \t", 3, false},
        {"x", 0, false},
        {"", 0, false},
        {"  \r\n  \r\n x", 6, false},
        {"\r", 0, false},
    };
    for (const SLwsCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.strText);
        EXPECT_EQ(rCase.uLws, CStringHelper::IsLWS(rCase.strText.c_str()));
        EXPECT_EQ(rCase.bLineTerminator, CStringHelper::IsLineTerminator(rCase.strText.c_str()));
        const char* pc = rCase.strText.c_str();
        const QvResult res = CStringHelper::SkipLWS(pc);
        EXPECT_EQ(rCase.uLws, static_cast<unsigned int>(pc - rCase.strText.c_str()));
        EXPECT_EQ(*pc == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS, res);
    }
}

TEST(CStringHelper, SkipToDataStepsOverTheExpectedCharacter)
{
    const char* pc = ", x";
    EXPECT_EQ(resS_SIPPARSER_DATA_FOLLOWS, CStringHelper::SkipToData(pc, ','));
    EXPECT_EQ('x', *pc);
    const char* pcStart = "x";
    pc = pcStart;
    EXPECT_EQ(resFE_SIPPARSER_EXPECTED_CHAR_MISSING, CStringHelper::SkipToData(pc, ','));
    EXPECT_EQ(pcStart, pc);
    pc = ":  ";
    EXPECT_EQ(resS_OK, CStringHelper::SkipToData(pc, ':'));
}

TEST(CStringHelper, NumberChecks)
{
    struct SCase
    {
        const char* pszText;
        bool bDigit;
        bool bHex;
        bool bFloat;
        bool bNumeric;
    };
    const SCase aCases[] = {
        {"123", true, true, false, true},     {"", false, false, false, false},   {"12.5", false, false, true, true},
        {".5", false, false, true, true},     {"12.", false, false, false, false}, {"-12", false, false, false, true},
        {"+.5", false, false, false, true},   {"aF09", false, true, false, false}, {"1e5", false, true, false, false},
        {"1.2.3", false, false, false, false}, {"-", false, false, false, false},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszText);
        EXPECT_EQ(rCase.bDigit, CStringHelper::IsDigit(rCase.pszText));
        EXPECT_EQ(rCase.bHex, CStringHelper::IsHexadecimal(rCase.pszText));
        EXPECT_EQ(rCase.bFloat, CStringHelper::IsFloat(rCase.pszText));
        EXPECT_EQ(rCase.bNumeric, CStringHelper::IsNumeric(rCase.pszText));
    }
}

TEST(CStringHelper, EscapesAreLowerCaseAndDecodeEitherCase)
{
    char szBuffer[4];
    CStringHelper::EscapeChar('\xE9', szBuffer);
    EXPECT_STREQ("%e9", szBuffer);
    CStringHelper::EscapeChar('\0', szBuffer);
    EXPECT_STREQ("%00", szBuffer);
    const char* pc = "%4a%4A";
    ASSERT_TRUE(QvStringHelperIsEscaped(pc));
    EXPECT_EQ('J', CStringHelper::GetEscaped(pc));
    EXPECT_EQ('J', CStringHelper::GetEscaped(pc));
    EXPECT_EQ('\0', *pc);
    EXPECT_FALSE(QvStringHelperIsEscaped("%4"));
    EXPECT_FALSE(QvStringHelperIsEscaped("%g1"));
    EXPECT_FALSE(QvStringHelperIsEscaped("%"));
}

TEST(CStringHelper, QuotedTextUnits)
{
    EXPECT_EQ(1u, CStringHelper::IsQdText("a"));
    EXPECT_EQ(1u, CStringHelper::IsQdText("\xC3"));
    EXPECT_EQ(0u, CStringHelper::IsQdText("\""));
    EXPECT_EQ(0u, CStringHelper::IsQdText("\\"));
    EXPECT_EQ(0u, CStringHelper::IsQdText("\x01"));
    EXPECT_EQ(4u, CStringHelper::IsQdText(" \r\n x"));
    EXPECT_TRUE(CStringHelper::IsQuotedPair("\\\""));
    EXPECT_TRUE(CStringHelper::IsQuotedPair("\\\x01"));
    EXPECT_FALSE(CStringHelper::IsQuotedPair("\\\r"));
    EXPECT_FALSE(CStringHelper::IsQuotedPair("\\"));
    EXPECT_FALSE(CStringHelper::IsQuotedPair("\\\xC3"));
    EXPECT_TRUE(CStringHelper::IsStringQdTextOrQuotedPair(CString("Bob  Smith \\\"x")));
    EXPECT_FALSE(CStringHelper::IsStringQdTextOrQuotedPair(CString("\"Bob\"")));
    EXPECT_FALSE(CStringHelper::IsStringQdTextOrQuotedPair(CString("a\\")));
}

TEST(CStringHelper, QuotedStringToStringResolvesQuotedPairs)
{
    struct SCase
    {
        std::string strIn;
        QvResult resExpected;
        std::string strOut;
    };
    const SCase aCases[] = {
        {"\"a\\\"b\"", resS_OK, "a\"b"},
        {"\"a b\" rest", resS_OK, "a b"},
        {"\"\"", resS_OK, ""},
        {"\"a\r\n b\"", resS_OK, "a\r\n b"},
        {"\"a", resFE_INVALID_ARGUMENT, "\"a"},
        {"\"a\\\"", resFE_INVALID_ARGUMENT, "\"a\\\""},
        {"a\"", resFE_INVALID_ARGUMENT, "a\""},
        {"\"a\r\nb\"", resFE_INVALID_ARGUMENT, "\"a\r\nb\""},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.strIn);
        CString str(rCase.strIn.c_str());
        EXPECT_EQ(rCase.resExpected, CStringHelper::QuotedStringToString(str));
        EXPECT_EQ(rCase.strOut, Text(str));
    }
}

TEST(CStringHelper, DisplayAndSeparatorCleanUp)
{
    CString str("a\x01" "b\xC3\t\r\n");
    CStringHelper::AdaptForDisplay(str);
    EXPECT_EQ("a.b.\t\r\n", Text(str));
    CString strNumber("+1 (212) 555-0100.");
    CStringHelper::RemoveVisualSeparators(strNumber);
    EXPECT_EQ("+1 212 5550100", Text(strNumber));
}

TEST(CStringHelper, ConvertFromHexAscii)
{
    CBlob blob;
    ASSERT_EQ(resS_OK, CStringHelper::ConvertFromHexAscii(CString("0aFF"), blob));
    EXPECT_EQ(std::string("\x0a\xff", 2), BlobText(blob));
    EXPECT_EQ(resFE_FAIL, CStringHelper::ConvertFromHexAscii(CString("abc"), blob));
    EXPECT_EQ(resFE_FAIL, CStringHelper::ConvertFromHexAscii(CString("zz"), blob));
    EXPECT_EQ(resFE_FAIL, CStringHelper::ConvertFromHexAscii(CString(""), blob));
    CString strNul;
    CStringHelper::AssignText(strNul, "ab\0c", 4);
    EXPECT_EQ(resFE_FAIL, CStringHelper::ConvertFromHexAscii(strNul, blob));
}
}  // namespace
