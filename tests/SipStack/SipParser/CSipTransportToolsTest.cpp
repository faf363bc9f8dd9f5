#include <gtest/gtest.h>

#include <string>

#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CSipTransportTools.h"

namespace
{
TEST(CSipTransportTools, ConvertsTransportNames)
{
    EXPECT_EQ(eUDP, CSipTransportTools::ConvertTransportId(CString("udp")));
    EXPECT_EQ(eTCP, CSipTransportTools::ConvertTransportId(CString("Tcp")));
    EXPECT_EQ(eTLS, CSipTransportTools::ConvertTransportId(CString("tls")));
    const char* const apszOther[] = {"", "sctp", "ud", "udpx", "TLS ", " TCP"};
    for (const char* pszName : apszOther)
    {
        EXPECT_EQ(0u, static_cast<uint32_t>(CSipTransportTools::ConvertTransportId(CString(pszName)))) << pszName;
    }
    CString strNul("UDPx");
    strNul.SetAt(3, '\0');
    EXPECT_EQ(0u, static_cast<uint32_t>(CSipTransportTools::ConvertTransportId(strNul)));
    EXPECT_STREQ("UDP", CSipTransportTools::ConvertTransportId(eUDP));
    EXPECT_STREQ("TCP", CSipTransportTools::ConvertTransportId(eTCP));
    EXPECT_STREQ("TLS", CSipTransportTools::ConvertTransportId(eTLS));
    EXPECT_EQ(nullptr, CSipTransportTools::ConvertTransportId(static_cast<ESipTransport>(0)));
    EXPECT_EQ(nullptr, CSipTransportTools::ConvertTransportId(static_cast<ESipTransport>(3)));
    EXPECT_EQ(nullptr, CSipTransportTools::ConvertTransportId(static_cast<ESipTransport>(8)));
}

TEST(CSipTransportTools, HashReadsBytesAsSignedChars)
{
    EXPECT_EQ(3014u, CSipTransportTools::Hash("abc"));
    EXPECT_EQ(3014u, CSipTransportTools::Hash("abcdef", 3));
    EXPECT_EQ(0u, CSipTransportTools::Hash(""));
    EXPECT_EQ(0u, CSipTransportTools::Hash("x", 0));
    EXPECT_EQ(static_cast<uint32_t>(-23), CSipTransportTools::Hash("\xE9"));
    EXPECT_EQ(static_cast<uint32_t>(97 * 5 - 23), CSipTransportTools::Hash("a\xE9"));
    // The hash covers NUL bytes when a size is given.
    EXPECT_EQ(97u * 5u, CSipTransportTools::Hash("a\0", 2));
    // Wraps modulo 2^32.
    const std::string strLong(64, '\x7f');
    uint32_t uExpected = 0;
    for (char c : strLong)
    {
        uExpected = uExpected * 5u + static_cast<uint32_t>(static_cast<signed char>(c));
    }
    EXPECT_EQ(uExpected, CSipTransportTools::Hash(strLong.c_str()));
}

TEST(CSipTransportTools, TransportTravelsAsFourBytes)
{
    CMarshaler marshaler;
    marshaler << eTLS << eUDP;
    EXPECT_EQ(8u, marshaler.GetRemainingSize());
    ESipTransport eFirst = eTCP;
    ESipTransport eSecond = eTCP;
    marshaler >> eFirst >> eSecond;
    EXPECT_EQ(eTLS, eFirst);
    EXPECT_EQ(eUDP, eSecond);
    EXPECT_TRUE(marshaler.IsEmpty());
}
}  // namespace
