#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
const char* const kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const char* const kDigits = "0123456789";

std::string MembersOf(CToken::ECharSet eSet)
{
    std::string members;
    for (int c = 0; c < 256; ++c)
    {
        if (CToken::IsInCharSet(static_cast<char>(c), eSet))
        {
            members += static_cast<char>(c);
        }
    }
    return members;
}

std::string Sorted(std::string s)
{
    std::sort(s.begin(), s.end());
    return s;
}

struct SCharSetCase
{
    CToken::ECharSet eSet;
    std::string strMembers;
    bool bCaseSensitive;
    bool bEscaped;
};

TEST(CToken, CharacterSetsHoldExactlyTheirMembers)
{
    const std::string strAlnum = std::string(kLetters) + kDigits;
    const std::string strHeader = strAlnum + "!%'*+-._~`";
    const SCharSetCase aCases[] = {
        {CToken::eCS_SIP_HEADER, strHeader, false, false},
        {CToken::eCS_SIPURI_USER, strAlnum + "!$&'()*+,-./;=?_~", true, true},
        {CToken::eCS_SIPURI_PASSWORD, strAlnum + "!$&'()*+,-.=_~", true, true},
        {CToken::eCS_SIPURI_PARAM, strAlnum + "!$&'()*+-./:[]_~", false, true},
        {CToken::eCS_SIPURI_HEADER, strAlnum + "!$'()*+-./:?[]_~", false, true},
        {CToken::eCS_TELURI_TELEPHONE_SUBSCRIBER, std::string(kDigits) + "ABCDEF#()*+-.", false, false},
        {CToken::eCS_TELURI_PARAM, strAlnum + "!$&'()*+-./:[]_~", false, true},
        {CToken::eCS_SIPHEADER_PARAM, strHeader + ":[]", false, false},
    };
    const size_t auExpectedCounts[] = {72, 79, 76, 78, 78, 23, 78, 75};
    for (size_t i = 0; i < std::size(aCases); ++i)
    {
        const SCharSetCase& rCase = aCases[i];
        SCOPED_TRACE(rCase.eSet);
        EXPECT_EQ(Sorted(rCase.strMembers), MembersOf(rCase.eSet));
        EXPECT_EQ(auExpectedCounts[i], MembersOf(rCase.eSet).size());
        EXPECT_EQ(rCase.bCaseSensitive, CToken::IsCaseSensitive(rCase.eSet));
        EXPECT_EQ(rCase.bEscaped, CToken::IsEscaped(rCase.eSet));
    }
}

struct STokenParseCase
{
    CToken::ECharSet eSet;
    std::string strInput;
    std::string strText;  // expected token text (bytes)
    QvResult resExpected;
    size_t uConsumed;
};

class CTokenParse : public ::testing::TestWithParam<STokenParseCase>
{};

TEST_P(CTokenParse, TakesTheRunOfItsSet)
{
    const STokenParseCase& rCase = GetParam();
    CToken token(rCase.eSet, "previous");
    const char* pc = rCase.strInput.c_str();
    EXPECT_EQ(rCase.resExpected, token.Parse(pc));
    EXPECT_EQ(rCase.strText, Text(token));
    EXPECT_EQ(rCase.uConsumed, static_cast<size_t>(pc - rCase.strInput.c_str()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CTokenParse,
    ::testing::Values(
        STokenParseCase{CToken::eCS_SIPURI_USER, "bob%20smith", "bob smith", resS_OK, 11},
        STokenParseCase{CToken::eCS_SIPURI_USER, "%41b@host", "Ab", resS_SIPPARSER_DATA_FOLLOWS, 4},
        // An escape decodes to any byte, even one outside the set.
        STokenParseCase{CToken::eCS_SIPURI_USER, "alice%00x@host", std::string("alice\0x", 7),
                        resS_SIPPARSER_DATA_FOLLOWS, 9},
        STokenParseCase{CToken::eCS_SIPURI_USER, "a%2", "a", resS_SIPPARSER_DATA_FOLLOWS, 1},
        STokenParseCase{CToken::eCS_SIPURI_USER, "a%zz", "a", resS_SIPPARSER_DATA_FOLLOWS, 1},
        // Header tokens take the white space after them (a line fold too), others do not.
        STokenParseCase{CToken::eCS_SIP_HEADER, "ab cd", "ab", resS_SIPPARSER_DATA_FOLLOWS, 3},
        STokenParseCase{CToken::eCS_SIPURI_PARAM, "ab cd", "ab", resS_SIPPARSER_DATA_FOLLOWS, 2},
        STokenParseCase{CToken::eCS_SIPHEADER_PARAM, "a:b \t\r\n c", "a:b", resS_SIPPARSER_DATA_FOLLOWS, 8},
        STokenParseCase{CToken::eCS_SIP_HEADER, "INVITE \r\nx", "INVITE", resS_SIPPARSER_DATA_FOLLOWS, 7},
        STokenParseCase{CToken::eCS_SIP_HEADER, "abc  ", "abc", resS_OK, 5},
        STokenParseCase{CToken::eCS_SIP_HEADER, "ab%41", "ab%41", resS_OK, 5},
        STokenParseCase{CToken::eCS_SIP_HEADER, ";x", "", resFE_SIPPARSER_EMPTY_TOKEN, 0},
        STokenParseCase{CToken::eCS_SIP_HEADER, "", "", resFE_SIPPARSER_EMPTY_TOKEN, 0},
        STokenParseCase{CToken::eCS_SIPURI_PARAM, "ab\xC3", "ab", resS_SIPPARSER_DATA_FOLLOWS, 2},
        STokenParseCase{CToken::eCS_TELURI_TELEPHONE_SUBSCRIBER, "+1-212-555-0100;x", "+1-212-555-0100",
                        resS_SIPPARSER_DATA_FOLLOWS, 15},
        STokenParseCase{CToken::eCS_TELURI_TELEPHONE_SUBSCRIBER, "12ab", "12", resS_SIPPARSER_DATA_FOLLOWS, 2},
        STokenParseCase{CToken::eCS_SIPURI_PASSWORD, "pa;ss", "pa", resS_SIPPARSER_DATA_FOLLOWS, 2}));

// Words seen in nearly every message and look-alikes of the same length, first and last byte:
// each parses to exactly its own text, and writing to one parsed token changes no other token
// nor what the next parse gives.
TEST(CToken, FrequentWordsAndTheirLookAlikesParseToTheirOwnText)
{
    const char* const aapszWords[][2] = {{"INVITE", "IxxxxE"},
                                         {"SIP", "SxP"},
                                         {"received", "rxxxxxxd"},
                                         {"required", "received"},
                                         {"0", "7"},
                                         {"q", "Q"},
                                         {"tag", "tAg"},
                                         {"+sip.instance", "+sip.instancf"},
                                         {"message-summary", "message-summarY"},
                                         {"transport", "tRansport"},
                                         {"branch", "bRanch"},
                                         {"3600", "3700"},
                                         {"UPDATE", "update"},
                                         {"xx", "xy"}};
    const CToken::ECharSet aeSets[] = {CToken::eCS_SIP_HEADER, CToken::eCS_SIPHEADER_PARAM, CToken::eCS_SIPURI_PARAM};
    const char* const apszAfter[] = {"", ";x", " ,", "=1", "\r\n"};
    for (CToken::ECharSet eSet : aeSets)
    {
        for (const auto& rapszPair : aapszWords)
        {
            for (const char* pszWord : rapszPair)
            {
                for (const char* pszAfter : apszAfter)
                {
                    const std::string strInput = std::string(pszWord) + pszAfter;
                    SCOPED_TRACE(eSet);
                    SCOPED_TRACE(strInput);
                    CToken first(eSet, "previous");
                    CToken second(eSet, "");
                    const char* pc = strInput.c_str();
                    ASSERT_TRUE(QV_SUCCEEDED(first.Parse(pc)));
                    EXPECT_EQ(pszWord, Text(first));
                    pc = strInput.c_str();
                    ASSERT_TRUE(QV_SUCCEEDED(second.Parse(pc)));
                    second.SetAt(0, '#');
                    second.ToLowerCase();
                    EXPECT_EQ(pszWord, Text(first));
                    CToken third(eSet, "");
                    pc = strInput.c_str();
                    ASSERT_TRUE(QV_SUCCEEDED(third.Parse(pc)));
                    EXPECT_EQ(pszWord, Text(third));
                    EXPECT_NE(Text(second), Text(third));
                }
            }
        }
    }
}

TEST(CToken, AByteFromC3IsInNoSet)
{
    for (int nSet = CToken::eCS_SIP_HEADER; nSet <= CToken::eCS_SIPHEADER_PARAM; ++nSet)
    {
        CToken token(static_cast<CToken::ECharSet>(nSet), "");
        const char* pc = "\xC3x";
        EXPECT_EQ(resFE_SIPPARSER_EMPTY_TOKEN, token.Parse(pc)) << nSet;
    }
}

struct SSerializeCase
{
    CToken::ECharSet eSet;
    std::string strText;
    std::string strWritten;
};

TEST(CToken, SerializeEscapesWhatTheSetLacks)
{
    const SSerializeCase aCases[] = {
        {CToken::eCS_SIPURI_USER, "bob smith", "bob%20smith"},
        {CToken::eCS_SIPURI_USER, "a;b?c", "a;b?c"},
        {CToken::eCS_SIPURI_USER, std::string("alice\0x", 7), "alice%00x"},
        {CToken::eCS_SIPURI_USER, "100%", "100%25"},
        {CToken::eCS_SIPURI_USER, "caf\xC3\xA9", "caf%c3%a9"},
        {CToken::eCS_SIPURI_PASSWORD, "a;b", "a%3bb"},
        {CToken::eCS_SIPURI_PARAM, "a b", "a%20b"},
        {CToken::eCS_SIPURI_HEADER, "a&b=c", "a%26b%3dc"},
        {CToken::eCS_SIP_HEADER, "a b%", "a b%"},
        {CToken::eCS_SIPHEADER_PARAM, "\"a b\"", "\"a b\""},
    };
    for (const SSerializeCase& rCase : aCases)
    {
        CToken token(rCase.eSet, rCase.strText.c_str(), static_cast<uint16_t>(rCase.strText.size()));
        EXPECT_EQ(rCase.strWritten, Serialized(token)) << rCase.strText;
    }
}

TEST(CToken, EscapedSetsRoundTripAnyBytes)
{
    std::mt19937 generator(1234);
    const CToken::ECharSet aeSets[] = {CToken::eCS_SIPURI_USER, CToken::eCS_SIPURI_PASSWORD, CToken::eCS_SIPURI_PARAM,
                                       CToken::eCS_SIPURI_HEADER};
    for (int nRound = 0; nRound < 400; ++nRound)
    {
        std::string strBytes(1 + generator() % 24, '\0');
        for (char& c : strBytes)
        {
            c = static_cast<char>(generator());
        }
        for (CToken::ECharSet eSet : aeSets)
        {
            CToken original(eSet, strBytes.c_str(), static_cast<uint16_t>(strBytes.size()));
            const std::string strWritten = Serialized(original);
            CToken reparsed(eSet, "");
            const char* pc = strWritten.c_str();
            ASSERT_EQ(resS_OK, reparsed.Parse(pc)) << strWritten;
            EXPECT_EQ(strBytes, Text(reparsed));
            EXPECT_TRUE(reparsed == original);
        }
    }
}

struct STokenCompareCase
{
    CToken::ECharSet eSetA;
    std::string strA;
    CToken::ECharSet eSetB;
    std::string strB;
    bool bEqual;
};

TEST(CToken, ComparesWholeTextsByTheSetsCaseRule)
{
    const std::string strNul("alice\0x", 7);
    const STokenCompareCase aCases[] = {
        {CToken::eCS_SIP_HEADER, "INVITE", CToken::eCS_SIP_HEADER, "invite", true},
        {CToken::eCS_SIPURI_USER, "Bob", CToken::eCS_SIPURI_USER, "bob", false},
        {CToken::eCS_SIPURI_USER, "bob", CToken::eCS_SIPURI_USER, "bob", true},
        {CToken::eCS_SIPURI_PARAM, "TCP", CToken::eCS_SIPURI_PARAM, "tcp", true},
        {CToken::eCS_SIPURI_PARAM, "tcp", CToken::eCS_TELURI_PARAM, "tcp", false},
        {CToken::eCS_SIPURI_USER, strNul, CToken::eCS_SIPURI_USER, "alice", false},
        {CToken::eCS_SIP_HEADER, strNul, CToken::eCS_SIP_HEADER, "ALICE", false},
        {CToken::eCS_SIPURI_USER, strNul, CToken::eCS_SIPURI_USER, strNul, true},
        {CToken::eCS_SIP_HEADER, "", CToken::eCS_SIP_HEADER, "", true},
    };
    for (const STokenCompareCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.strA + " / " + rCase.strB);
        const CToken a(rCase.eSetA, rCase.strA.c_str(), static_cast<uint16_t>(rCase.strA.size()));
        const CToken b(rCase.eSetB, rCase.strB.c_str(), static_cast<uint16_t>(rCase.strB.size()));
        EXPECT_EQ(rCase.bEqual, a == b);
        EXPECT_EQ(!rCase.bEqual, a != b);
        if (rCase.eSetA == rCase.eSetB)
        {
            // Neither orders before the other exactly when they are equal.
            EXPECT_EQ(rCase.bEqual, !(a < b) && !(b < a));
            EXPECT_EQ(rCase.bEqual, a == static_cast<const CString&>(b));
        }
        if (rCase.eSetA == rCase.eSetB && rCase.strB.find('\0') == std::string::npos)
        {
            EXPECT_EQ(rCase.bEqual, a == rCase.strB.c_str());
        }
    }
    const CToken token(CToken::eCS_SIP_HEADER, "x");
    EXPECT_FALSE(token == static_cast<const char*>(nullptr));
    EXPECT_TRUE(token == token);
}

TEST(CToken, OrdersBySetThenText)
{
    const CToken header(CToken::eCS_SIP_HEADER, "zzz");
    const CToken user(CToken::eCS_SIPURI_USER, "aaa");
    EXPECT_TRUE(header < user);
    EXPECT_FALSE(user < header);
    EXPECT_TRUE(CToken(CToken::eCS_SIP_HEADER, "abc") < CToken(CToken::eCS_SIP_HEADER, "ABD"));
    EXPECT_TRUE(CToken(CToken::eCS_SIPURI_USER, "B") < CToken(CToken::eCS_SIPURI_USER, "a"));
    EXPECT_TRUE(CToken(CToken::eCS_SIPURI_USER, "ab") < CToken(CToken::eCS_SIPURI_USER, "abc"));
}

TEST(CToken, AssignmentKeepsTheSet)
{
    CToken user(CToken::eCS_SIPURI_USER, "a");
    const CToken header(CToken::eCS_SIP_HEADER, "Bob");
    user = header;
    EXPECT_EQ(CToken::eCS_SIPURI_USER, user.GetCharSet());
    EXPECT_FALSE(user == "bob");
    user = 4294967295u;
    EXPECT_EQ("4294967295", Text(user));
    user = 18446744073709551615ull;
    EXPECT_EQ("18446744073709551615", Text(user));
    CToken copy(user);
    EXPECT_EQ(CToken::eCS_SIPURI_USER, copy.GetCharSet());
}

struct SUintCase
{
    std::string strText;
    bool bValid16;
    uint16_t uValue16;
    bool bValid32;
    bool bValid64;
};

TEST(CToken, IntegerReadersRefuseWhatDoesNotFit)
{
    const SUintCase aCases[] = {
        {"65535", true, 65535, true, true},
        {"0", true, 0, true, true},
        {"65536", false, 0, true, true},
        {"-1", false, 0, false, false},
        {"0065535", false, 0, true, true},
        {"", false, 0, false, false},
        {"12a", false, 0, false, false},
        {"4294967295", false, 0, true, true},
        {"4294967296", false, 0, false, true},
        {"18446744073709551615", false, 0, false, true},
        {"18446744073709551616", false, 0, false, false},
        {"000000000000000000001", false, 0, false, false},
        {std::string("12\0", 3), false, 0, false, false},
    };
    for (const SUintCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.strText);
        const CToken token(CToken::eCS_SIP_HEADER, rCase.strText.c_str(), static_cast<uint16_t>(rCase.strText.size()));
        uint16_t u16 = 7;
        EXPECT_EQ(rCase.bValid16 ? resS_OK : resFE_INVALID_ARGUMENT, token.GetUint16(u16));
        EXPECT_EQ(rCase.uValue16, u16);
        unsigned int u32 = 7;
        EXPECT_EQ(rCase.bValid32 ? resS_OK : resFE_INVALID_ARGUMENT, token.GetUint32(u32));
        unsigned long long u64 = 7;
        EXPECT_EQ(rCase.bValid64 ? resS_OK : resFE_INVALID_ARGUMENT, token.GetUint64(u64));
        EXPECT_EQ(rCase.bValid64, token.IsUint64());
        if (rCase.bValid64)
        {
            EXPECT_EQ(std::stoull(rCase.strText), u64);
        }
        else
        {
            EXPECT_EQ(0u, u64);
        }
    }
}

TEST(CToken, DecimalComparisonCountsDigitsFirst)
{
    EXPECT_TRUE(CToken(CToken::eCS_SIP_HEADER, "999").IsUnsignedIntegerSmallerOrEqual("1000"));
    EXPECT_TRUE(CToken(CToken::eCS_SIP_HEADER, "1000").IsUnsignedIntegerSmallerOrEqual("1000"));
    EXPECT_FALSE(CToken(CToken::eCS_SIP_HEADER, "1001").IsUnsignedIntegerSmallerOrEqual("1000"));
    EXPECT_FALSE(CToken(CToken::eCS_SIP_HEADER, "01000").IsUnsignedIntegerSmallerOrEqual("1000"));
    EXPECT_TRUE(CToken(CToken::eCS_SIP_HEADER, "-1000").IsSignedIntegerSmallerOrEqual("1000"));
    EXPECT_FALSE(CToken(CToken::eCS_SIP_HEADER, "+1001").IsSignedIntegerSmallerOrEqual("1000"));
}

struct SFloatCase
{
    std::string strText;
    QvResult resExpected;
    int nValue;
    unsigned int uDivisor;
};

TEST(CToken, GetFloatReadsBoundedFractions)
{
    const SFloatCase aCases[] = {
        {"0.50", resS_OK, 5, 10},
        {"-2.000", resS_OK, -2, 1},
        {"0.001", resS_OK, 1, 1000},
        {"1", resS_OK, 1, 1},
        {"+0.7", resS_OK, 7, 10},
        {".5", resS_OK, 5, 10},
        {"10", resS_OK, 10, 1},
        {"10.0", resS_OK, 10, 1},
        {"0.0", resS_OK, 0, 1},
        {"1.0000000000000000000000", resS_OK, 1, 1},
        {"2147483647", resS_OK, 2147483647, 1},
        {"214748364.7", resS_OK, 2147483647, 10},
        // Values and divisors beyond 32 signed bits fail instead of wrapping.
        {"2147483648", resFE_FAIL, 0, 1},
        {"99999999999999999999", resFE_FAIL, 0, 1},
        {"0.0000000001", resFE_FAIL, 0, 1},
        {"1.5x", resFE_FAIL, 0, 1},
        {"", resFE_FAIL, 0, 1},
        {"12.", resFE_FAIL, 0, 1},
        {"-", resFE_FAIL, 0, 1},
        {std::string("1\0", 2), resFE_FAIL, 0, 1},
    };
    for (const SFloatCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.strText);
        const CToken token(CToken::eCS_SIP_HEADER, rCase.strText.c_str(), static_cast<uint16_t>(rCase.strText.size()));
        int nValue = 99;
        unsigned int uDivisor = 99;
        EXPECT_EQ(rCase.resExpected, token.GetFloat(nValue, uDivisor));
        EXPECT_EQ(rCase.nValue, nValue);
        EXPECT_EQ(rCase.uDivisor, uDivisor);
    }
}

// Restores the flag it changes, whatever the test's outcome.
class CGrammarChange
{
public:
    CGrammarChange(unsigned int uCharacter, CToken::ECharSet eSet)
        : m_uCharacter(uCharacter), m_eSet(eSet), m_bWas(CToken::ms_astTokenData[eSet].pabCharSet[uCharacter])
    {
    }
    ~CGrammarChange() { EXPECT_EQ(resS_OK, CToken::SetParserGrammar(m_uCharacter, m_bWas, m_eSet)); }

private:
    unsigned int m_uCharacter;
    CToken::ECharSet m_eSet;
    bool m_bWas;
};

TEST(CToken, GrammarChangesApplyToTheSharedTable)
{
    CGrammarChange restore(' ', CToken::eCS_TELURI_PARAM);
    ASSERT_EQ(resS_OK, CToken::SetParserGrammar(' ', true, CToken::eCS_TELURI_PARAM));
    EXPECT_TRUE(CToken::IsInCharSet(' ', CToken::eCS_SIPURI_PARAM));
    CToken token(CToken::eCS_SIPURI_PARAM, "");
    const char* pc = "a b;c";
    EXPECT_EQ(resS_SIPPARSER_DATA_FOLLOWS, token.Parse(pc));
    EXPECT_EQ("a b", Text(token));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CToken::SetParserGrammar(128, true, CToken::eCS_SIP_HEADER));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CToken::SetParserGrammar('a', false, static_cast<CToken::ECharSet>(8)));
    EXPECT_TRUE(CToken::IsInCharSet('a', CToken::eCS_SIP_HEADER));
}

TEST(CToken, EscapesStillDecodeWhenTheSetTakesThePercentSign)
{
    // A plain scan would step over "%41" as three members of the set: every byte must still be
    // looked at for escapes, and a "%" that starts none is then an ordinary member.
    CGrammarChange restore('%', CToken::eCS_SIPURI_USER);
    ASSERT_EQ(resS_OK, CToken::SetParserGrammar('%', true, CToken::eCS_SIPURI_USER));
    CToken token(CToken::eCS_SIPURI_USER, "");
    const char* pc = "a%41%zz@host";
    EXPECT_EQ(resS_SIPPARSER_DATA_FOLLOWS, token.Parse(pc));
    EXPECT_EQ("aA%zz", Text(token));
    EXPECT_EQ('@', *pc);
}

TEST(CToken, TheTerminatingNulNeverJoinsAToken)
{
    CGrammarChange restore(0, CToken::eCS_SIP_HEADER);
    ASSERT_EQ(resS_OK, CToken::SetParserGrammar(0, true, CToken::eCS_SIP_HEADER));
    // A heap copy of exactly the text, so a read past its NUL is caught.
    std::string strText("ab");
    CToken token(CToken::eCS_SIP_HEADER, "");
    const char* pc = strText.c_str();
    EXPECT_EQ(resS_OK, token.Parse(pc));
    EXPECT_EQ("ab", Text(token));
    EXPECT_EQ(strText.c_str() + 2, token.FindTokenEnd(strText.c_str()));
}

TEST(CToken, TokensLongerThanAStringHoldAreRefused)
{
    const std::string strLong(70000, 'a');
    CToken token(CToken::eCS_SIP_HEADER, "");
    const char* pc = strLong.c_str();
    EXPECT_EQ(resFE_INVALID_ARGUMENT, token.Parse(pc));
    EXPECT_EQ(strLong.c_str(), pc);
    CToken user(CToken::eCS_SIPURI_USER, "");
    pc = strLong.c_str();
    EXPECT_EQ(resFE_INVALID_ARGUMENT, user.Parse(pc));
    const std::string strMax(65535, 'b');
    pc = strMax.c_str();
    EXPECT_EQ(resS_OK, user.Parse(pc));
    EXPECT_EQ(65535u, user.GetSize());
}
}  // namespace
