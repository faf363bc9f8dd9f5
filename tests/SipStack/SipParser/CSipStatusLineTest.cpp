// Status lines: version, code and reason phrase parsed, refused and written.
#include <gtest/gtest.h>

#include "SipMessageTestUtil.h"
#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CSipStatusLine.h"

TEST(CSipStatusLine, ParsesCodeAndPhrase)
{
    struct SCase
    {
        const char* pszLine;
        QvResult resExpected;
        uint16_t uCode;
        const char* pszPhrase;
    } const aCases[] = {
        {"SIP/2.0 200 OK\r\n", resS_OK, 200, "OK"},
        {"SIP/2.0 200\r\n", resS_OK, 200, ""},
        {"SIP/2.0 100 \r\n", resS_OK, 100, ""},
        {"sip/2.0 486 Busy  Here \r\n", resS_OK, 486, "Busy  Here "},
        {"SIP/2.0 180 Ringing\r\nVia: x", resS_SIPPARSER_DATA_FOLLOWS, 180, "Ringing"},
        {"SIP/2.0 200 = 2**3 * 5**2 \xd0\xbd\xd0\xbe\r\n", resS_OK, 200, "= 2**3 * 5**2 \xd0\xbd\xd0\xbe"},
        {"SIP/2.0 099 Low\r\n", resFE_INVALID_ARGUMENT, 0, ""},
        {"SIP/2.0 700 High\r\n", resFE_INVALID_ARGUMENT, 0, ""},
        {"SIP/2.0 2x0 Odd\r\n", resFE_INVALID_ARGUMENT, 0, ""},
        {"SIP/2.0 4294967301 better not break the receiver\r\n", resFE_INVALID_ARGUMENT, 0, ""},
        {"SIP/2.0\r\n", resFE_INVALID_ARGUMENT, 0, ""},
        {"SIP/3.0 200 OK\r\n", resFE_SIPPARSER_VERSION_NOT_SUPPORTED, 0, ""},
        {"SIP/2.0 200 OK", resFE_UNEXPECTED, 0, ""},
    };
    for (const auto& rCase : aCases)
    {
        CSipStatusLine line;
        const char* pc = rCase.pszLine;
        EXPECT_EQ(rCase.resExpected, line.Parse(pc)) << rCase.pszLine;
        EXPECT_EQ(rCase.uCode, line.GetStatusCode()) << rCase.pszLine;
        EXPECT_EQ(rCase.pszPhrase, Text(line.GetReasonPhrase())) << rCase.pszLine;
    }
}

TEST(CSipStatusLine, SetTakesTheDefaultPhraseAndWritesWithoutEmptyPhrase)
{
    CSipStatusLine line;
    line.Set(486, CString());
    EXPECT_EQ("Busy Here", Text(line.GetReasonPhrase()));
    EXPECT_EQ(eSIP_STATUS_CLASS_CLIENT_ERROR, line.GetClass());
    EXPECT_EQ("SIP/2.0 486 Busy Here\r\n", Serialized(line));
    line.Set(299, CString());
    EXPECT_EQ("SIP/2.0 299\r\n", Serialized(line));
    line.Set(183, CString("Early"));
    CSipStatusLine copy(line);
    line.Reset();
    EXPECT_EQ("SIP/2.0 183 Early\r\n", Serialized(copy));
    EXPECT_EQ(0, line.GetStatusCode());
}
