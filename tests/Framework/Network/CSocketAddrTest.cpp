/*
 * Checks an IPv4/IPv6 socket address class: parsing text, printing it, comparing, and converting
 * to bytes, to the operating system's form and through a marshaler. Parsed bytes are judged
 * against inet_aton and inet_pton, wrapped in two reference functions that add the places where
 * this parser differs on purpose, both on fixed tables and on random texts. Printed text goes
 * mostly through one small helper and is compared with literals or with snprintf. The fixture sets
 * up the marshaler pool and the shared addresses once for all the tests, then takes them down in
 * reverse order.
 */
#include "Framework/Network/CSocketAddr.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Cap/CString.h"

namespace
{
std::string Text(const CSocketAddr& rAddr, bool bWithScope = false)
{
    // Large enough for the longest text: 39 characters of IPv6, a percent sign, 10 scope digits
    // and the terminator make 51.
    char szText[64];
    if (QV_FAILED(rAddr.GetAddress(sizeof(szText), szText, bWithScope)))
    {
        return "<error>";
    }
    return szText;
}

// inet_aton's verdict, the reference for IPv4 texts. Our parser also takes one dot after a
// fourth part ("1.2.3.4."), which inet_aton refuses.
bool ReferenceIpV4(const std::string& rstrText, uint8_t* puOut)
{
    in_addr stAddr;
    if (inet_aton(rstrText.c_str(), &stAddr) != 0)
    {
        memcpy(puOut, &stAddr, 4);
        return true;
    }
    if (!rstrText.empty() && rstrText.back() == '.')
    {
        const std::string strStem = rstrText.substr(0, rstrText.size() - 1);
        if (std::count(strStem.begin(), strStem.end(), '.') == 3 && inet_aton(strStem.c_str(), &stAddr) != 0)
        {
            memcpy(puOut, &stAddr, 4);
            return true;
        }
    }
    return false;
}

// inet_pton's verdict, the reference for IPv6 texts, with our two deliberate differences: a
// group may carry leading zeros as long as its value fits (0000001::, ::01.2.3.4), and only a
// text that begins or ends with "::" may hold eight colons (1::2:3:4:5:6:7:8 is refused).
bool ReferenceIpV6(const std::string& rstrText, uint8_t* puOut)
{
    const bool bDoubleColonAtEnd =
        rstrText.rfind("::", 0) == 0 || (rstrText.size() >= 2 && rstrText.compare(rstrText.size() - 2, 2, "::") == 0);
    // "1:2:3:4:5:6:7::" has eight colons and passes because it ends in a pair; "1::2:3:4:5:6:7:8"
    // also has eight, but the pair is inside, so the limit is seven.
    if (std::count(rstrText.begin(), rstrText.end(), ':') > (bDoubleColonAtEnd ? 8 : 7))
    {
        return false;
    }
    std::string strNormal;
    size_t i = 0;
    while (i < rstrText.size())
    {
        // The cast matters because isxdigit is undefined for negative values other than EOF, which
        // a plain char can hold.
        if (isxdigit(static_cast<unsigned char>(rstrText[i])))
        {
            size_t j = i;
            while (j < rstrText.size() && isxdigit(static_cast<unsigned char>(rstrText[j])))
            {
                ++j;
            }
            size_t k = i;
            while (k + 1 < j && rstrText[k] == '0')
            {
                ++k;
            }
            strNormal.append(rstrText, k, j - k);
            i = j;
        }
        else
        {
            strNormal += rstrText[i++];
        }
    }
    return inet_pton(AF_INET6, strNormal.c_str(), puOut) == 1;
}

class CSocketAddrTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        CPool<CMarshaler>::InitializeCPool();
        CPool<CMarshaler>::Initialize(true, 0, false, nullptr);
        InitializeCSocketAddr();
    }
    static void TearDownTestSuite()
    {
        FinalizeCSocketAddr();
        CPool<CMarshaler>::Uninitialize();
    }
};

struct SIpV4Case
{
    const char* pszText;
    // 0 reads each part by its prefix: 0x means hexadecimal, a leading 0 octal, anything else
    // decimal. Kept as an int so that the table can also hold a base that is refused, such as 3.
    int nBase;
    // Refuses the short forms: "10.1" parses without it and fails with it.
    bool bFourParts;
    const char* pszExpected;  // null: the text does not parse
};

const SIpV4Case gs_astIpV4Cases[] = {
    {"0x7f.1", 0, false, "127.0.0.1"},
    {"010.0.0.1", 0, false, "8.0.0.1"},
    {"10.1", 0, false, "10.0.0.1"},
    {"10.1", 0, true, nullptr},
    {"1.2.3.4", 0, true, "1.2.3.4"},
    {"1.2.3.4.", 0, false, "1.2.3.4"},
    {"1.2.3.4.5", 0, false, nullptr},
    {"1..2.3", 0, false, nullptr},
    {"1.2.3.", 0, false, nullptr},
    {"256.1.1.1", 0, false, nullptr},
    {"1.2.3.4x", 0, false, nullptr},
    {"4294967295", 0, false, "255.255.255.255"},
    {"4294967296", 0, false, nullptr},
    {"1.16777215", 0, false, "1.255.255.255"},
    {"1.16777216", 0, false, nullptr},
    {"1.2.65535", 0, false, "1.2.255.255"},
    {"1.2.65536", 0, false, nullptr},
    {"0x", 0, false, nullptr},
    {"08", 0, false, nullptr},
    {"00", 0, false, "0.0.0.0"},
    {"99999999999999999999999", 0, false, nullptr},
    {"ff.1.2.3", 16, false, "255.1.2.3"},
    {"0xff.0x1.2.3", 16, false, "255.1.2.3"},
    {"11.1.10.0", 2, false, "3.1.2.0"},
    {"12.1.1.1", 8, false, "10.1.1.1"},
    {"010.1.1.1", 10, false, "10.1.1.1"},
    {"1.2.3.4", 3, false, nullptr},
    {"", 0, false, nullptr},
};

TEST_F(CSocketAddrTest, ParsesIpV4TextsInTheBaseAsked)
{
    for (const SIpV4Case& rCase : gs_astIpV4Cases)
    {
        SCOPED_TRACE(rCase.pszText);
        CSocketAddr addr;
        addr.SetAddress("9.9.9.9", 0);
        const QvResult res = addr.SetAddress(rCase.pszText, 5060, static_cast<EQvBase>(rCase.nBase), rCase.bFourParts);
        if (rCase.pszExpected == nullptr)
        {
            EXPECT_TRUE(QV_FAILED(res));
            EXPECT_EQ("9.9.9.9", Text(addr)) << "a failed parse keeps the bytes";
        }
        else
        {
            EXPECT_EQ(resS_OK, res);
            EXPECT_EQ(rCase.pszExpected, Text(addr));
            EXPECT_EQ(CSocketAddr::eINET, addr.GetFamily());
            EXPECT_EQ(5060, addr.GetPort());
        }
    }
}

TEST_F(CSocketAddrTest, IpV4ParsingAgreesWithInetAton)
{
    // Edges of the number formats: 0377 is 255 and fits a byte, 0400 is 256 and does not;
    // 037777777777 is 2^32 - 1 and fills all four bytes, 040000000000 is 2^32 and overflows.
    const char* apszTable[] = {"0",
                               "1",
                               "127.1",
                               "0x1.0x2.0x3.0x4",
                               "0X1F.0",
                               "01.02.03.04",
                               "0377.0377.0377.0377",
                               "0400.1.1.1",
                               "1.0x",
                               "0x.1",
                               "1.2.3.0x",
                               "1.2.3.09",
                               ".",
                               "1.",
                               "00x1",
                               "0xg",
                               "0xffffffff",
                               "037777777777",
                               "040000000000",
                               "1.0xffffff",
                               "1.2.0xffff",
                               "1.2.3.0xff",
                               "1.2.3.0x100",
                               "a.b.c.d",
                               "0.0.0.0",
                               "255.255.255.255"};
    for (const char* pszText : apszTable)
    {
        SCOPED_TRACE(pszText);
        uint8_t auExpected[4];
        const bool bExpected = ReferenceIpV4(pszText, auExpected);
        CSocketAddr addr;
        const QvResult res = addr.SetAddress(pszText, 0);
        ASSERT_EQ(bExpected, QV_SUCCEEDED(res));
        if (bExpected)
        {
            EXPECT_EQ(0, memcmp(addr.m_auAddress, auExpected, 4));
        }
    }

    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 rng(20240501);
    // Repeating the dot raises its share to 5 in 21, so more of the texts split into parts.
    const char acAlphabet[] = "0123456789xXaAfF.....";
    unsigned uAccepted = 0;
    for (unsigned uRound = 0; uRound < 20000; ++uRound)
    {
        std::string strText;
        const unsigned uLength = 1 + rng() % 14;
        for (unsigned i = 0; i < uLength; ++i)
        {
            strText += acAlphabet[rng() % (sizeof(acAlphabet) - 1)];
        }
        SCOPED_TRACE(strText);
        uint8_t auExpected[4];
        const bool bExpected = ReferenceIpV4(strText, auExpected);
        CSocketAddr addr;
        const QvResult res = addr.SetAddress(strText.c_str(), 0);
        ASSERT_EQ(bExpected, QV_SUCCEEDED(res));
        if (bExpected)
        {
            ++uAccepted;
            ASSERT_EQ(0, memcmp(addr.m_auAddress, auExpected, 4));
        }
    }
    EXPECT_GT(uAccepted, 1000u) << "the random texts must exercise the accepting paths too";
}

TEST_F(CSocketAddrTest, ParsesIpV6TextsLikeInetPton)
{
    struct SCase
    {
        const char* pszText;
        const char* pszPrinted;  // null: refused
    } astCases[] = {
        {"::ffff:1.2.3.4", "::FFFF:102:304"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"::1", "::1"},
        {"::", "::"},
        {"1::", "1::"},
        {"fe80:0:0:0:1:0:0:2", "FE80::1:0:0:2"},
        {"1:0:2:0:0:0:0:3", "1::2:0:0:0:0:3"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"0001:0002::", "1:2::"},
        {"00000001::", "1::"},
        {"::01.2.3.4", "::102:304"},
        {":::1", nullptr},
        {"1::2::3", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:", nullptr},
        {"12345::1", nullptr},
        {"1:2:3", nullptr},
        {":1:2:3:4:5:6:7", nullptr},
        {"1.2.3.4::", nullptr},
        {"1::1.2.3", nullptr},
        {"::1.2.3.256", nullptr},
        {"1:2:3.4::", nullptr},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7::"},
        {"::2:3:4:5:6:7:8", "::2:3:4:5:6:7:8"},
        {"0:2:3:2:6::", "::2:3:2:6:0:0:0"},
        {"1::2:3:4:5:6:7:8", nullptr},
        {"::1:2:3:4:5:6:7:8", nullptr},
        {"::g", nullptr},
    };
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.pszText);
        CSocketAddr addr;
        const QvResult res = addr.SetAddress(rCase.pszText, 0);
        // Each text here has a colon, and SetAddress leaves the family at eINET6 even when it
        // refuses the text.
        EXPECT_EQ(CSocketAddr::eINET6, addr.GetFamily());
        if (rCase.pszPrinted == nullptr)
        {
            EXPECT_EQ(resFE_FAIL, res);
            continue;
        }
        ASSERT_EQ(resS_OK, res);
        EXPECT_EQ(rCase.pszPrinted, Text(addr));
        uint8_t auExpected[16];
        ASSERT_TRUE(ReferenceIpV6(rCase.pszText, auExpected));
        EXPECT_EQ(0, memcmp(addr.m_auAddress, auExpected, 16));
    }
}

TEST_F(CSocketAddrTest, IpV6ParsingAgreesWithInetPtonOnRandomTexts)
{
    std::mt19937 rng(77);
    const char* apszPieces[] = {"0",       "1",         "ff",    "FFFF",      "abcd", "0000", "00001",   "10000",
                                "1.2.3.4", "255.0.0.1", "1.2.3", "300.1.1.1", "",     "g",    "01.2.3.4"};
    unsigned uAccepted = 0;
    for (unsigned uRound = 0; uRound < 20000; ++uRound)
    {
        std::string strText;
        const unsigned uGroups = 1 + rng() % 9;
        for (unsigned i = 0; i < uGroups; ++i)
        {
            if (i > 0)
            {
                strText += rng() % 6 == 0 ? "::" : ":";
            }
            strText += apszPieces[rng() % (sizeof(apszPieces) / sizeof(apszPieces[0]))];
        }
        if (rng() % 8 == 0)
        {
            strText = (rng() % 2 ? "::" : ":") + strText;
        }
        // A text without a colon would be parsed as IPv4, where the IPv6 reference gives no useful
        // verdict.
        if (strText.find(':') == std::string::npos)
        {
            continue;
        }
        SCOPED_TRACE(strText);
        uint8_t auExpected[16];
        const bool bExpected = ReferenceIpV6(strText, auExpected);
        CSocketAddr addr;
        const QvResult res = addr.SetAddress(strText.c_str(), 0);
        ASSERT_EQ(bExpected, QV_SUCCEEDED(res));
        if (bExpected)
        {
            ++uAccepted;
            ASSERT_EQ(0, memcmp(addr.m_auAddress, auExpected, 16));
            // What we print, inet_pton reads back to the same address.
            uint8_t auBack[16];
            ASSERT_EQ(1, inet_pton(AF_INET6, Text(addr).c_str(), auBack)) << Text(addr);
            ASSERT_EQ(0, memcmp(auBack, auExpected, 16));
            // And so do we.
            CSocketAddr again(Text(addr).c_str(), 0);
            ASSERT_TRUE(again.IsEqualAddress(addr)) << Text(addr);
        }
    }
    EXPECT_GT(uAccepted, 500u);
}

TEST_F(CSocketAddrTest, ScopeSuffixGivesTheScopeId)
{
    CSocketAddr addr("fe80::1%5", 0);
    EXPECT_EQ(5u, addr.GetScopeId());
    EXPECT_EQ("FE80::1%5", Text(addr, true));
    EXPECT_EQ("FE80::1", Text(addr, false));
    EXPECT_STREQ("FE80::1%5", addr.GetAddress(true).CStr());

    // A suffix that is not a number leaves the scope at 0, and the address in front of it is still
    // accepted.
    CSocketAddr named("fe80::1%eth0", 0);
    EXPECT_EQ(0u, named.GetScopeId());
    EXPECT_EQ("FE80::1", Text(named));

    // Only link-local and site-local addresses print their scope.
    CSocketAddr global("2001:db8::1%7", 0);
    EXPECT_EQ(7u, global.GetScopeId());
    EXPECT_EQ("2001:DB8::1", Text(global, true));
    CSocketAddr siteLocal("fec0::1%3", 0);
    EXPECT_EQ("FEC0::1%3", Text(siteLocal, true));

    CSocketAddr v4("1.2.3.4", 0);
    // Scopes belong to IPv6; an IPv4 address refuses one and stays at 0.
    EXPECT_EQ(resFE_INVALID_STATE, v4.SetScopeId(3));
    EXPECT_EQ(0u, v4.GetScopeId());
}

TEST_F(CSocketAddrTest, PrintsEveryByteAndGroupValueLikePrintf)
{
    char szExpected[64];
    for (unsigned u = 0; u < 256; ++u)
    {
        // The first two bytes run through all 256 values, one up and one down, while the others
        // vary the digit counts: u = 200 gives 200.55.66.0.
        const uint8_t auBytes[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(255 - u), static_cast<uint8_t>(u / 3),
                                    static_cast<uint8_t>(u % 10)};
        CSocketAddr addr(auBytes, 4, CSocketAddr::eINET, 0);
        snprintf(szExpected, sizeof(szExpected), "%u.%u.%u.%u", auBytes[0], auBytes[1], auBytes[2], auBytes[3]);
        ASSERT_EQ(szExpected, Text(addr));
    }
    // No zero group, so no "::" run: each group prints on its own.
    const unsigned auGroups[] = {0x1, 0x9, 0xA, 0xF, 0x10, 0xFF, 0x100, 0xABC, 0x1000, 0xF00F, 0xFFFF};
    for (const unsigned uGroup : auGroups)
    {
        uint8_t auBytes[16];
        for (unsigned i = 0; i < 8; ++i)
        {
            auBytes[2 * i] = static_cast<uint8_t>(uGroup >> 8);
            auBytes[2 * i + 1] = static_cast<uint8_t>(uGroup);
        }
        CSocketAddr addr(auBytes, 16, CSocketAddr::eINET6, 0);
        snprintf(szExpected, sizeof(szExpected), "%X:%X:%X:%X:%X:%X:%X:%X", uGroup, uGroup, uGroup, uGroup, uGroup,
                 uGroup, uGroup, uGroup);
        ASSERT_EQ(szExpected, Text(addr));
    }
}

TEST_F(CSocketAddrTest, LongestTextWithScopeIsNeverCut)
{
    CSocketAddr addr("fe80:ffff:ffff:ffff:ffff:ffff:ffff:ffff%4294967295", 0);
    EXPECT_EQ(4294967295u, addr.GetScopeId());
    EXPECT_STREQ("FE80:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF%4294967295", addr.GetAddress(true).CStr());
    CString strOut;
    EXPECT_EQ(resS_OK, addr.GetAddress(strOut, true));
    EXPECT_STREQ("FE80:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF%4294967295", strOut.CStr());
}

TEST_F(CSocketAddrTest, PrintingRespectsTheBufferSize)
{
    CSocketAddr broadcast(CSocketAddr::eINET_ADDR_BROADCAST, 0);
    char szText[16];
    // The text has 15 characters, so 15 bytes leave no room for the terminator and 16 are exactly
    // enough.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, broadcast.GetAddress(15, szText, false));
    EXPECT_EQ(resS_OK, broadcast.GetAddress(16, szText, false));
    EXPECT_STREQ("255.255.255.255", szText);

    CSocketAddr scoped("fe80::1%12", 0);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, scoped.GetAddress(10, szText, true));
    EXPECT_EQ(resS_OK, scoped.GetAddress(11, szText, true));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, scoped.GetAddress(0, nullptr, true));

    uint8_t auBytes[16];
    unsigned uLength = 0;
    // The raw form needs no terminator: 16 bytes for IPv6, 4 for IPv4, with the number written
    // returned in uLength.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, scoped.GetAddress(15, auBytes, &uLength));
    EXPECT_EQ(resS_OK, scoped.GetAddress(16, auBytes, &uLength));
    EXPECT_EQ(16u, uLength);
    EXPECT_EQ(resS_OK, broadcast.GetAddress(4, auBytes, &uLength));
    EXPECT_EQ(4u, uLength);
}

TEST_F(CSocketAddrTest, ValidityAndComparisons)
{
    // Valid means a usable address and a non-zero port: the two all-zero addresses, the broadcast
    // address and port 0 each rule it out.
    struct SCase
    {
        const char* pszText;
        uint16_t uPort;
        bool bValid;
    } astCases[] = {
        {"0.0.0.0", 5060, false}, {"255.255.255.255", 5060, false},
        {"::", 5060, false},      {"1.2.3.4", 0, false},
        {"1.2.3.4", 1, true},     {"::1", 5060, true},
    };
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.pszText);
        EXPECT_EQ(rCase.bValid, CSocketAddr(rCase.pszText, rCase.uPort).IsValid());
    }

    CSocketAddr a("fe80::1%1", 10);
    CSocketAddr b("fe80::1%2", 10);
    // IsEqualAddress ignores the scope, whereas == also needs the same scope and port; the setters
    // below change one at a time to show it.
    EXPECT_TRUE(a.IsEqualAddress(b));
    EXPECT_FALSE(a == b);
    b.SetScopeId(1);
    EXPECT_TRUE(a == b);
    b.SetPort(11);
    EXPECT_FALSE(a == b);

    EXPECT_TRUE(CSocketAddr("127.0.0.1", 0).IsInetAddressLoopback());
    EXPECT_FALSE(CSocketAddr("127.0.0.2", 0).IsInetAddressLoopback());
    EXPECT_FALSE(CSocketAddr(CSocketAddr::eINET6_ADDR_LOOPBACK, 0).IsInetAddressLoopback());
}

TEST_F(CSocketAddrTest, ConstructorsAndSettersFollowTheirRules)
{
    // Three parts are a valid short form: the last one fills two bytes, so 3 becomes 0.3.
    CSocketAddr bad("1.2.3", 77);
    EXPECT_EQ("1.2.0.3", Text(bad));
    CSocketAddr worse("1.2.3.x", 77);
    EXPECT_EQ("0.0.0.0", Text(worse));
    EXPECT_EQ(77, worse.GetPort());
    CSocketAddr badV6("1::2::3", 77);
    // Unlike SetAddress, the constructor goes back to IPv4 after a refused IPv6 text.
    EXPECT_EQ(CSocketAddr::eINET, badV6.GetFamily());
    EXPECT_EQ("0.0.0.0", Text(badV6));

    const uint8_t auBytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    CSocketAddr fromBytes(auBytes, 16, CSocketAddr::eINET6, 9);
    EXPECT_EQ("2001:DB8::1", Text(fromBytes));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, fromBytes.SetAddress(auBytes, 15, CSocketAddr::eINET6, 0));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, fromBytes.SetAddress(nullptr, 16, CSocketAddr::eINET6, 0));
    EXPECT_EQ(resS_OK, fromBytes.SetAddress(auBytes, 4, CSocketAddr::eINET, 0));
    // The first four bytes read as IPv4: 0x20, 0x01, 0x0d and 0xb8 are 32, 1, 13 and 184.
    EXPECT_EQ("32.1.13.184", Text(fromBytes));
    EXPECT_EQ(9, fromBytes.GetPort()) << "port 0 keeps the port";

    CSocketAddr standard;
    // An unknown standard address makes the setter fail, but the constructor further down falls
    // back to 0.0.0.0.
    EXPECT_EQ(resFE_FAIL, standard.SetSinAddress(static_cast<CSocketAddr::EStandardAddress>(6)));
    EXPECT_EQ(resS_OK, standard.SetAddress(CSocketAddr::eINET6_ADDR_LOOPBACK, 4));
    EXPECT_EQ("::1", Text(standard));
    EXPECT_EQ(4, standard.GetPort());
    EXPECT_EQ("0.0.0.0", Text(CSocketAddr(static_cast<CSocketAddr::EStandardAddress>(9), 3)));

    EXPECT_EQ(resFE_INVALID_ARGUMENT, standard.SetAddress(static_cast<const char*>(nullptr), 0));
    standard.Reset();
    EXPECT_EQ("0.0.0.0", Text(standard));
    EXPECT_EQ(0, standard.GetPort());
}

TEST_F(CSocketAddrTest, OsFormFollowsTheFields)
{
    CSocketAddr addr("10.20.30.40", 5060);
    // Port and address are in network byte order in the OS form, while GetPort works in host
    // order.
    const sockaddr_in* pstOs = reinterpret_cast<const sockaddr_in*>(static_cast<const sockaddr*>(addr));
    EXPECT_EQ(AF_INET, pstOs->sin_family);
    EXPECT_EQ(htons(5060), pstOs->sin_port);
    EXPECT_EQ(inet_addr("10.20.30.40"), pstOs->sin_addr.s_addr);

    addr.m_stOsAddress.sin_port = htons(7);
    addr.m_stOsAddress.sin_addr.s_addr = inet_addr("1.1.1.1");
    // Copies port and address from the OS form back into the fields, which is needed after the
    // direct writes above.
    addr.ConvertFromOsSpecific();
    EXPECT_EQ("1.1.1.1", Text(addr));
    EXPECT_EQ(7, addr.GetPort());

    CSocketAddr v6("::1", 5);
    // For IPv6 the whole structure is zero, even its family, so the sockaddr conversion is of use
    // for IPv4 alone.
    const uint8_t auZero[sizeof(sockaddr_in)] = {};
    EXPECT_EQ(0, memcmp(&v6.m_stOsAddress, auZero, sizeof(auZero))) << "IPv6 has no OS form here";
}

TEST_F(CSocketAddrTest, MarshaledAddressReadsBackEqual)
{
    const char* apszTexts[] = {"192.168.1.2", "fe80::abcd%42", "::"};
    for (const char* pszText : apszTexts)
    {
        SCOPED_TRACE(pszText);
        CSocketAddr original(pszText, 5061);
        CMarshaler* pMarshaler = CPool<CMarshaler>::New();
        ASSERT_NE(nullptr, pMarshaler);
        *pMarshaler << original;
        // The size is 26 bytes for all three texts, so an IPv4 address takes as much room as a
        // scoped IPv6 one.
        EXPECT_EQ(26u, pMarshaler->GetRemainingSize());
        CSocketAddr copy;
        *pMarshaler >> copy;
        EXPECT_TRUE(pMarshaler->IsEmpty());
        EXPECT_TRUE(copy == original);
        // The OS form must also match after reading: filled for IPv4, zero for IPv6 as in the test
        // above.
        EXPECT_EQ(0, memcmp(&copy.m_stOsAddress, &original.m_stOsAddress, sizeof(sockaddr_in)));
        CPool<CMarshaler>::Delete(pMarshaler);
    }
}

TEST_F(CSocketAddrTest, SharedInstancesLiveBetweenInitializeAndFinalize)
{
    // This holds because the fixture's setup has already run; code that uses these pointers has to
    // stay between setup and teardown.
    ASSERT_NE(nullptr, CSocketAddr::ms_pSockInetAnyAddress);
    EXPECT_EQ("0.0.0.0", Text(*CSocketAddr::ms_pSockInetAnyAddress));
    EXPECT_EQ("255.255.255.255", Text(*CSocketAddr::ms_pSockInetBroadcastAddress));
    EXPECT_EQ("::", Text(*CSocketAddr::ms_pSockInet6AnyAddress));
    EXPECT_EQ(CSocketAddr::eINET6, CSocketAddr::ms_pSockInet6AnyAddress->GetFamily());
}
}  // namespace
