/*
 * Checks how name servers are read from a resolv.conf file and from plain text. Each case points
 * the reader at a test data file, reads into an array of socket addresses and compares them as
 * text. The path is shared by the whole class, so ReadFile sets it back after each read.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <string>
#include <vector>

#include "platform/dnsservers/CDnsServers.h"

namespace
{
// Numeric flags keep getnameinfo from asking any name server. The port follows the slash and is 0
// in all the expected results.
std::string ToText(const platform::SDnsServer& rServer)
{
    char szHost[NI_MAXHOST];
    char szPort[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&rServer.m_stAddr), rServer.m_uAddrLength, szHost, sizeof(szHost),
                    szPort, sizeof(szPort), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    {
        return "?";
    }
    return std::string(szHost) + "/" + szPort;
}

std::vector<std::string> ReadFile(const char* pszName)
{
    platform::CDnsServers::SetPath((std::string(KV_TEST_DATA) + "/dnsservers/" + pszName).c_str());
    // Room for eight, so a result of three servers is the reader's own limit and not that of this
    // array.
    platform::SDnsServer astServers[8];
    const unsigned uCount = platform::CDnsServers::Read(astServers, 8);
    platform::CDnsServers::SetPath(nullptr);
    std::vector<std::string> vResult;
    for (unsigned i = 0; i < uCount; ++i)
    {
        vResult.push_back(ToText(astServers[i]));
    }
    return vResult;
}
}  // namespace

TEST(CDnsServers, ReadsTheNameServersOfResolvConf)
{
    const struct
    {
        const char* pszFile;
        std::vector<std::string> vExpected;
    } astCases[] = {
        {"two_servers.conf", {"192.0.2.53/0", "2001:db8::35/0"}},
        {"four_servers.conf", {"10.0.0.1/0", "10.0.0.2/0", "10.0.0.3/0"}},
        {"odd_lines.conf", {"198.51.100.7/0"}},
        {"no_servers.conf", {"127.0.0.1/0"}},
        {"missing.conf", {"127.0.0.1/0"}},
    };
    for (const auto& c : astCases)
    {
        SCOPED_TRACE(c.pszFile);
        EXPECT_EQ(c.vExpected, ReadFile(c.pszFile));
    }
}

TEST(CDnsServers, PathFallsBackToTheSystemFile)
{
    platform::CDnsServers::SetPath("/tmp/x.conf");
    EXPECT_STREQ("/tmp/x.conf", platform::CDnsServers::GetPath());
    platform::CDnsServers::SetPath("");
    EXPECT_STREQ("/etc/resolv.conf", platform::CDnsServers::GetPath());
}

TEST(CDnsServers, ParsesOnlyWithinTheGivenText)
{
    // The text stops in the middle of the address: what lies beyond is not read.
    const char szText[] = "nameserver 10.1.2.3nameserver 10.9.9.9\n";
    platform::SDnsServer astServers[3];
    ASSERT_EQ(1u, platform::CDnsServers::Parse(szText, 19, astServers, 3));
    EXPECT_EQ("10.1.2.3/0", ToText(astServers[0]));
    EXPECT_EQ(0u, platform::CDnsServers::Parse(szText, 19, astServers, 0));
}
