#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <iterator>
#include <random>
#include <vector>
#include <string>

#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
struct SHostPortCase
{
    std::string strInput;
    CStringHelper::EAllowLws eLws;
    QvResult resExpected;
    std::string strHost;
    uint16_t uPort;
    size_t uConsumed;
};

class CHostPortParse : public ::testing::TestWithParam<SHostPortCase>
{};

TEST_P(CHostPortParse, ParsesCompletelyOrNotAtAll)
{
    const SHostPortCase& rCase = GetParam();
    CHostPort hostPort(CString("previous"), 7);
    const char* pc = rCase.strInput.c_str();
    EXPECT_EQ(rCase.resExpected, hostPort.Parse(rCase.eLws, pc));
    EXPECT_EQ(rCase.strHost, Text(hostPort.GetHost()));
    EXPECT_EQ(rCase.uPort, hostPort.GetPort());
    EXPECT_EQ(rCase.uConsumed, static_cast<size_t>(pc - rCase.strInput.c_str()));
}

constexpr CStringHelper::EAllowLws kNoLws = CStringHelper::eLWS_NOT_ALLOWED;
constexpr CStringHelper::EAllowLws kLws = CStringHelper::eLWS_ALLOWED;
constexpr QvResult kBad = resFE_INVALID_ARGUMENT;

INSTANTIATE_TEST_SUITE_P(
    Cases, CHostPortParse,
    ::testing::Values(SHostPortCase{"example.com:5060", kNoLws, resS_OK, "example.com", 5060, 16},
                      SHostPortCase{"example.com;transport=tcp", kNoLws, kMore, "example.com", 0, 11},
                      SHostPortCase{"[2001:db8::1]:5061", kNoLws, resS_OK, "[2001:db8::1]", 5061, 18},
                      SHostPortCase{"[::ffff:192.0.2.1]>", kNoLws, kMore, "[::ffff:192.0.2.1]", 0, 18},
                      SHostPortCase{"192.0.2.1:5", kNoLws, resS_OK, "192.0.2.1", 5, 11},
                      SHostPortCase{"example.com:05060", kNoLws, resS_OK, "example.com", 5060, 17},
                      SHostPortCase{"example.com:5060>", kNoLws, kMore, "example.com", 5060, 16},
                      SHostPortCase{"host:0", kNoLws, resS_OK, "host", 0, 6},
                      SHostPortCase{"a.com.", kNoLws, resS_OK, "a.com.", 0, 6},
                      SHostPortCase{"example.com : 5060", kLws, resS_OK, "example.com", 5060, 18},
                      SHostPortCase{"example.com : 5060", kNoLws, kMore, "example.com", 0, 11},
                      SHostPortCase{"example.com \r\n :5060 x", kLws, kMore, "example.com", 5060, 21},
                      SHostPortCase{"example.com:", kNoLws, kBad, "", 0, 0},
                      SHostPortCase{"example.com:65536", kNoLws, kBad, "", 0, 0},
                      SHostPortCase{"example.com:065535", kNoLws, kBad, "", 0, 0},
                      SHostPortCase{"example.com:x", kNoLws, kBad, "", 0, 0},
                      SHostPortCase{"10.0.0.300", kNoLws, kBad, "", 0, 0},
                      SHostPortCase{"-a.com", kNoLws, kBad, "", 0, 0}, SHostPortCase{"[::1", kNoLws, kBad, "", 0, 0},
                      SHostPortCase{"[1:2:]", kNoLws, kBad, "", 0, 0}, SHostPortCase{"[g::1]", kNoLws, kBad, "", 0, 0},
                      SHostPortCase{"", kNoLws, kBad, "", 0, 0}, SHostPortCase{";x", kLws, kBad, "", 0, 0},
                      // Hyphens inside labels, after labels without any, and at the edges of a label.
                      SHostPortCase{"mail-1.example.com:5060", kNoLws, resS_OK, "mail-1.example.com", 5060, 23},
                      SHostPortCase{"a.b-c.d>", kNoLws, kMore, "a.b-c.d", 0, 7},
                      SHostPortCase{"a.b.c-d", kNoLws, resS_OK, "a.b.c-d", 0, 7},
                      SHostPortCase{"a-.com", kNoLws, kBad, "", 0, 0},
                      SHostPortCase{"a.-b.com", kNoLws, kBad, "", 0, 0}, SHostPortCase{"a.b-", kNoLws, kBad, "", 0, 0},
                      SHostPortCase{"a.1-b", kNoLws, kBad, "", 0, 0}, SHostPortCase{"sub-1.2", kNoLws, kBad, "", 0, 0},
                      SHostPortCase{"a.b-.c", kNoLws, kBad, "", 0, 0}));

TEST(CHostPort, SerializeOmitsPortZero)
{
    EXPECT_EQ("host", Serialized(CHostPort(CString("host"), 0)));
    EXPECT_EQ("[2001:db8::1]:5061", Serialized(CHostPort(CString("[2001:db8::1]"), 5061)));
    EXPECT_EQ("h:65535", Serialized(CHostPort(CString("h"), 65535)));
}

TEST(CHostPort, EqualityIgnoresHostCaseButNotPort)
{
    EXPECT_TRUE(CHostPort(CString("EXAMPLE.com"), 5060) == CHostPort(CString("example.COM"), 5060));
    EXPECT_FALSE(CHostPort(CString("example.com"), 0) == CHostPort(CString("example.com"), 5060));
    EXPECT_FALSE(CHostPort(CString("example.com"), 5060) == CHostPort(CString("example.org"), 5060));
    CHostPort hostPort(CString("x"), 1);
    hostPort = CString("y");
    EXPECT_EQ(0, hostPort.GetPort());
}

TEST(CHostPort, HostNameRules)
{
    const char* const apszValid[] = {"example.com", "example.com.", "a", "a.b-c.d", "x1.com", "a-1.b2c"};
    const char* const apszInvalid[] = {"",           "-a.com",      "a-.com", "a..com",  ".com",    "a.b_c.com",
                                       "10.0.0.300", "example.123", ".",      "a.com..", "a.-.com", "a b"};
    for (const char* psz : apszValid)
    {
        EXPECT_TRUE(CHostPort::IsHostName(CString(psz))) << psz;
    }
    for (const char* psz : apszInvalid)
    {
        EXPECT_FALSE(CHostPort::IsHostName(CString(psz))) << psz;
    }
}

TEST(CHostPort, SwitchLetsTheLastLabelBeginWithADigitButKeepsAddressesApart)
{
    EXPECT_FALSE(CHostPort::IsHostName(CString("host.123abc")));
    CHostPort::ms_bAllowLastLabelAlphanumFirstCharacter = true;
    EXPECT_TRUE(CHostPort::IsHostName(CString("host.123abc")));
    EXPECT_TRUE(CHostPort::IsIpv4Address(CString("10.0.0.1")));
    EXPECT_FALSE(CHostPort::IsHostName(CString("host.-1")));
    EXPECT_FALSE(CHostPort::IsHostName(CString("host.1-")));
    CHostPort::ms_bAllowLastLabelAlphanumFirstCharacter = false;
    EXPECT_FALSE(CHostPort::IsHostName(CString("host.123abc")));
}

TEST(CHostPort, ParseTakesExactlyTheHostsTheCheckersAccept)
{
    // Every text of up to eight bytes over letters, digits, hyphen and dot (dotted addresses
    // among them), under both settings of the top-label switch: parsing judges the received
    // bytes in its own pass and must agree with the checks of a whole string.
    const char acAlphabet[] = {'a', '1', '-', '.'};
    for (const bool bSwitch : {false, true})
    {
        CHostPort::ms_bAllowLastLabelAlphanumFirstCharacter = bSwitch;
        for (unsigned int uLength = 1; uLength <= 8; ++uLength)
        {
            unsigned int uCount = 1;
            for (unsigned int i = 0; i < uLength; ++i)
            {
                uCount *= 4;
            }
            for (unsigned int uCode = 0; uCode < uCount; ++uCode)
            {
                std::string strHost;
                for (unsigned int u = uCode, i = 0; i < uLength; ++i, u /= 4)
                {
                    strHost += acAlphabet[u % 4];
                }
                const CString strText(strHost.c_str());
                const bool bExpected = CHostPort::IsIpv4Address(strText) || CHostPort::IsHostName(strText);
                CHostPort hostPort;
                const char* pc = strHost.c_str();
                const QvResult res = hostPort.Parse(CStringHelper::eLWS_NOT_ALLOWED, pc);
                EXPECT_EQ(bExpected, QV_SUCCEEDED(res)) << strHost << " switch " << bSwitch;
                if (bExpected)
                {
                    EXPECT_EQ(strHost, Text(hostPort.GetHost()));
                }
            }
        }
    }
    CHostPort::ms_bAllowLastLabelAlphanumFirstCharacter = false;
}

TEST(CHostPort, ParseTakesExactlyTheLongHostsTheCheckersAccept)
{
    // Longer names than the exhaustive test above reaches, mostly letters so that most of them
    // are names of several labels, followed by what ends a host in a URI.
    std::mt19937 rng(7);
    const char acRare[] = {'1', '-', '.', '.', '.'};
    for (const bool bSwitch : {false, true})
    {
        CHostPort::ms_bAllowLastLabelAlphanumFirstCharacter = bSwitch;
        for (unsigned int uRound = 0; uRound < 20000; ++uRound)
        {
            const unsigned int uLength = 9 + rng() % 40;
            std::string strHost;
            for (unsigned int i = 0; i < uLength; ++i)
            {
                const unsigned int uPick = rng() % 16;
                strHost += uPick < 5 ? acRare[uPick] : static_cast<char>('a' + uPick);
            }
            const CString strText(strHost.c_str());
            const bool bExpected = CHostPort::IsIpv4Address(strText) || CHostPort::IsHostName(strText);
            const std::string strInput = strHost + ";lr>";
            CHostPort hostPort;
            const char* pc = strInput.c_str();
            const QvResult res = hostPort.Parse(CStringHelper::eLWS_NOT_ALLOWED, pc);
            ASSERT_EQ(bExpected, QV_SUCCEEDED(res)) << strHost << " switch " << bSwitch;
            EXPECT_EQ(bExpected ? strHost : std::string(), Text(hostPort.GetHost()));
            EXPECT_EQ(bExpected ? strHost.size() : 0u, static_cast<size_t>(pc - strInput.c_str()));
        }
    }
    CHostPort::ms_bAllowLastLabelAlphanumFirstCharacter = false;
}

TEST(CHostPort, HexSequenceLength)
{
    EXPECT_EQ(8u, CHostPort::GetHexSeqLength("2001:db8::1"));
    EXPECT_EQ(4u, CHostPort::GetHexSeqLength("12345"));
    EXPECT_EQ(0u, CHostPort::GetHexSeqLength(":1"));
    EXPECT_EQ(5u, CHostPort::GetHexSeqLength("ffff:192.0.2.1"));
    EXPECT_EQ(0u, CHostPort::GetHexSeqLength("192.0.2.1"));
    EXPECT_EQ(1u, CHostPort::GetHexSeqLength("1:]"));
}

TEST(CHostPort, Ipv6ReferenceToAddress)
{
    CString str("[::1]");
    EXPECT_EQ(resS_OK, CHostPort::Ipv6ReferenceToIpv6Address(str));
    EXPECT_EQ("::1", Text(str));
    CString strEmpty("[]");
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CHostPort::Ipv6ReferenceToIpv6Address(strEmpty));
    EXPECT_EQ("[]", Text(strEmpty));
    CString strBare("::1");
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CHostPort::Ipv6ReferenceToIpv6Address(strBare));
    EXPECT_EQ("::1", Text(strBare));
}

bool InetPton4(const std::string& strText)
{
    unsigned char auBytes[4];
    return inet_pton(AF_INET, strText.c_str(), auBytes) == 1;
}

bool InetPton6(const std::string& strText)
{
    unsigned char auBytes[16];
    return inet_pton(AF_INET6, strText.c_str(), auBytes) == 1;
}

// Dotted quads the system accepts beyond inet_pton: octets with leading zeros and one dot at the end.
bool IsLenientIpv4(const std::string& strText)
{
    std::string strCore = strText;
    if (!strCore.empty() && strCore.back() == '.')
    {
        strCore.pop_back();
    }
    std::string strStrict;
    size_t uStart = 0;
    while (true)
    {
        const size_t uDot = strCore.find('.', uStart);
        std::string strOctet = strCore.substr(uStart, uDot == std::string::npos ? std::string::npos : uDot - uStart);
        while (strOctet.size() > 1 && strOctet[0] == '0')
        {
            strOctet.erase(0, 1);
        }
        strStrict += strOctet;
        if (uDot == std::string::npos)
        {
            break;
        }
        strStrict += '.';
        uStart = uDot + 1;
    }
    return strStrict != strText && InetPton4(strStrict);
}

std::string Mutate(std::string strText, std::mt19937& rGenerator, const std::string& strAlphabet)
{
    const unsigned int uEdits = rGenerator() % 3;
    for (unsigned int i = 0; i < uEdits; ++i)
    {
        const size_t uPos = strText.empty() ? 0 : rGenerator() % (strText.size() + 1);
        const char c = strAlphabet[rGenerator() % strAlphabet.size()];
        switch (rGenerator() % 3)
        {
        case 0: strText.insert(uPos, 1, c); break;
        case 1:
            if (uPos < strText.size())
            {
                strText.erase(uPos, 1);
            }
            break;
        default:
            if (uPos < strText.size())
            {
                strText[uPos] = c;
            }
            break;
        }
    }
    return strText;
}

TEST(CHostPort, Ipv4ChecksAgreeWithInetPton)
{
    std::mt19937 generator(4242);
    const std::string strAlphabet = "0123456789.";
    const char* const apszTable[] = {"1.2.3.4", "255.255.255.255", "0.0.0.0",         "256.1.1.1",
                                     "1.2.3",   "1.2.3.4.5",       "001.002.003.004", "1.2.3.4.",
                                     "1..2.3",  "01.2.3.4",        "1.2.3.4 ",        ""};
    std::vector<std::string> vecCandidates(std::begin(apszTable), std::end(apszTable));
    for (int i = 0; i < 20000; ++i)
    {
        std::string strAddress;
        for (int nOctet = 0; nOctet < 4; ++nOctet)
        {
            strAddress += std::to_string(generator() % (generator() % 2 ? 256 : 1000));
            if (nOctet < 3)
            {
                strAddress += '.';
            }
        }
        vecCandidates.push_back(Mutate(strAddress, generator, strAlphabet));
    }
    for (const std::string& strText : vecCandidates)
    {
        const bool bOurs = CHostPort::IsIpv4Address(CString(strText.c_str()));
        const bool bPton = InetPton4(strText);
        if (bPton)
        {
            EXPECT_TRUE(bOurs) << strText;
        }
        else if (bOurs)
        {
            EXPECT_TRUE(IsLenientIpv4(strText)) << strText;
        }
    }
}

// Why an accepted reference may be one inet_pton refuses: the number of groups is not counted,
// and a dotted tail is read as leniently as a dotted quad.
bool IsExplainedIpv6Difference(const std::string& strText)
{
    std::string strHead = strText;
    int nTailGroups = 0;
    if (strText.find('.') != std::string::npos)
    {
        const size_t uColon = strText.rfind(':');
        const std::string strTail = strText.substr(uColon + 1);
        if (!InetPton4(strTail))
        {
            return IsLenientIpv4(strTail);
        }
        strHead = strText.substr(0, uColon + 1);
        nTailGroups = 2;
    }
    const bool bCompressed = strHead.find("::") != std::string::npos;
    int nGroups = nTailGroups;
    bool bInGroup = false;
    for (char c : strHead)
    {
        if (c != ':' && !bInGroup)
        {
            ++nGroups;
        }
        bInGroup = c != ':';
    }
    return bCompressed ? nGroups > 7 : nGroups != 8;
}

TEST(CHostPort, Ipv6ChecksAgreeWithInetPton)
{
    std::mt19937 generator(6);
    const std::string strAlphabet = "0123456789abcdefABCDEFg:.";
    const char* const apszTable[] = {
        "::1",     "2001:db8::7", "::ffff:192.0.2.1",    "1:2:3:4:5:6:7:8", "::",      ":1", "1:2:", "g::1",
        "1::2::3", "12345::1",    "1:2:3:4:5:6:1.2.3.4", "::1.2.3.4",       "1.2.3.4", "",   ":::"};
    std::vector<std::string> vecCandidates(std::begin(apszTable), std::end(apszTable));
    for (int i = 0; i < 20000; ++i)
    {
        const int nGroups = 1 + static_cast<int>(generator() % 8);
        std::string strAddress;
        const int nGap = static_cast<int>(generator() % (nGroups + 2)) - 1;
        for (int nGroup = 0; nGroup < nGroups; ++nGroup)
        {
            if (nGroup == nGap)
            {
                strAddress += "::";
            }
            else if (nGroup != 0 && nGroup - 1 != nGap)
            {
                strAddress += ':';
            }
            char szGroup[8];
            snprintf(szGroup, sizeof(szGroup), "%x", static_cast<unsigned int>(generator() % 0x10000));
            strAddress += szGroup;
        }
        if (generator() % 4 == 0)
        {
            strAddress += ":192.0.2." + std::to_string(generator() % 300);
        }
        vecCandidates.push_back(Mutate(strAddress, generator, strAlphabet));
    }
    for (const std::string& strText : vecCandidates)
    {
        const bool bOurs = CHostPort::IsIpv6Reference(CString(("[" + strText + "]").c_str()));
        const bool bPton = InetPton6(strText);
        if (bPton)
        {
            EXPECT_TRUE(bOurs) << strText;
        }
        else if (bOurs)
        {
            EXPECT_TRUE(IsExplainedIpv6Difference(strText)) << strText;
        }
    }
    EXPECT_FALSE(CHostPort::IsIpv6Reference(CString("[::1]x]")));
    // A dotted tail follows a colon: hexadecimal digits glued to it are no address.
    EXPECT_FALSE(CHostPort::IsIpv6Reference(CString("[f70e192.0.2.156]")));
    EXPECT_FALSE(CHostPort::IsIpv6Reference(CString("[2bf192.0.2.35]")));
    EXPECT_FALSE(CHostPort::IsIpv6Reference(CString("[::ffff192.0.2.1]")));
    EXPECT_TRUE(CHostPort::IsIpv6Reference(CString("[::192.0.2.1]")));
    EXPECT_FALSE(CHostPort::IsIpv6Reference(CString("::1")));
    EXPECT_FALSE(CHostPort::IsIpv6Reference(CString("[]")));
}
}  // namespace
