// Single-line elements: each row is the text after the line prefix or attribute name, whether it
// parses, whether it validates, and what is written back ("=" for the line as given).
#include <gtest/gtest.h>

#include <string>

#include "Sdp/SdpParser/CSdpFieldAttributeCrypto.h"
#include "Sdp/SdpParser/CSdpFieldAttributeFmtp.h"
#include "Sdp/SdpParser/CSdpFieldAttributeGroup.h"
#include "Sdp/SdpParser/CSdpFieldAttributeKeyMgmt.h"
#include "Sdp/SdpParser/CSdpFieldAttributeMid.h"
#include "Sdp/SdpParser/CSdpFieldAttributePreCond.h"
#include "Sdp/SdpParser/CSdpFieldAttributePtime.h"
#include "Sdp/SdpParser/CSdpFieldAttributeRtcp.h"
#include "Sdp/SdpParser/CSdpFieldAttributeRtpmap.h"
#include "Sdp/SdpParser/CSdpFieldConnectionData.h"
#include "Sdp/SdpParser/CSdpFieldMediaAnnouncement.h"
#include "Sdp/SdpParser/CSdpFieldOrigin.h"
#include "Sdp/SdpParser/CSdpFieldProtocolVersion.h"
#include "Sdp/SdpParser/CSdpFieldSessionName.h"
#include "Sdp/SdpParser/CSdpFieldTime.h"
#include "Sdp/SdpParser/CSdpFmtpIlbc.h"
#include "Sdp/SdpParser/CSdpFmtpRedundancy.h"
#include "Sdp/SdpParser/CSdpFmtpTelEvent.h"
#include "Sdp/SdpParser/CSdpFmtpZudi.h"
#include "support/SdpTestSupport.h"

namespace
{
using sdp_test::nINVALID;

struct SRow
{
    const char* pszText;  // without the line end
    bool bParses;
    bool bValid;
    const char* pszWritten;  // "=": prefix + text; otherwise the exact line
};

template <class T>
void CheckRows(const char* pszPrefix, const SRow* pstRows, size_t uCount, T (*pfnMake)() = nullptr)
{
    for (size_t u = 0; u < uCount; ++u)
    {
        const SRow& rst = pstRows[u];
        T element = pfnMake != nullptr ? pfnMake() : T();
        const sdp_test::SParsed st = sdp_test::Parse(element, std::string(rst.pszText) + "\r\n");
        EXPECT_EQ(rst.bParses, st.nResult >= 0) << pszPrefix << rst.pszText;
        if (!rst.bParses)
        {
            EXPECT_EQ(nINVALID, st.nResult) << pszPrefix << rst.pszText;
            continue;
        }
        EXPECT_EQ(rst.bValid, st.bValid) << pszPrefix << rst.pszText;
        if (rst.bValid)
        {
            const std::string strExpected =
                std::string(rst.pszWritten) == "=" ? std::string(pszPrefix) + rst.pszText : rst.pszWritten;
            EXPECT_EQ(strExpected + (strExpected.empty() ? "" : "\r\n"), st.strWritten) << pszPrefix << rst.pszText;
        }
    }
}

TEST(CSdpSessionFields, VersionOriginAndSessionName)
{
    const SRow astVersion[] = {{"0", true, true, "="}, {"1", false, false, ""}, {"0 0", false, false, ""}};
    CheckRows<CSdpFieldProtocolVersion>("v=", astVersion, std::size(astVersion));
    const SRow astOrigin[] = {
        {"jdoe 2890844526 2890842807 IN IP4 10.47.16.5", true, true, "="},
        {"- 1x 0 IN IP4 a", false, false, ""},
        {"- 1 0 IN IP4 a b", false, false, ""},
        {"- 1 0 XX IP9 a", true, true, "="},
        {"- 1 0 IN IP4", false, false, ""},
    };
    CheckRows<CSdpFieldOrigin>("o=", astOrigin, std::size(astOrigin));
    const SRow astName[] = {{"", true, true, "s="}, {"Talk about it", true, true, "="}};
    CheckRows<CSdpFieldSessionName>("s=", astName, std::size(astName));
}

TEST(CSdpSessionFields, ConnectionDataKeepsTtlAndAddressCountApart)
{
    const SRow astRows[] = {
        {"IN IP4 224.2.1.1/127/3", true, true, "="},
        {"IN IP4 224.2.1.1/127/1", true, true, "c=IN IP4 224.2.1.1/127"},
        {"IN IP4 224.2.1.1/127", true, true, "="},
        {"IN IP4 224.2.1.1/256", true, false, ""},
        {"IN IP4 224.2.1.1//127", true, true, "c=IN IP4 224.2.1.1/127"},
        {"IN IP6 ::1", true, true, "="},
        {"IN IP4 /127", false, false, ""},
        {"IN IP4 1.2.3.4 x", false, false, ""},
        // A TTL that a 16-bit field would wrap to 255 stays out of range.
        {"IN IP4 224.2.1.1/65791", true, false, ""},
        {"IN IP4 224.2.1.1/99999999999", false, false, ""},
    };
    CheckRows<CSdpFieldConnectionData>("c=", astRows, std::size(astRows));
}

TEST(CSdpSessionFields, MediaAnnouncementPortsAndFormats)
{
    const SRow astRows[] = {
        {"audio 49170 RTP/AVP 0 8 97", true, true, "="},
        {"audio 0 RTP/AVP", true, true, "="},
        {"video 49170/2 RTP/AVP 31", true, true, "="},
        {"audio 70000 udp 0", false, false, ""},
        {"audio 70000 tcp 0", true, true, "="},
        {"audio 4000RTP/AVP 0", false, false, ""},
        {"audio 4000", false, false, ""},
        // Beyond 32 bits: refused rather than wrapped to port 1.
        {"audio 4294967297 tcp 0", false, false, ""},
        {"au dio 4000 RTP/AVP 0", false, false, ""},
    };
    CheckRows<CSdpFieldMediaAnnouncement>("m=", astRows, std::size(astRows));
    unsigned uFormat = 7;
    EXPECT_EQ(4, CSdpFieldMediaAnnouncement::ParseMediaFormat(" +96", uFormat));
    EXPECT_EQ(96u, uFormat);
    EXPECT_EQ(0, CSdpFieldMediaAnnouncement::ParseMediaFormat("96\r", uFormat));
    EXPECT_EQ(0, CSdpFieldMediaAnnouncement::ParseMediaFormat("2147483647", uFormat));
    EXPECT_EQ(0, CSdpFieldMediaAnnouncement::ParseMediaFormat("-1", uFormat));
    EXPECT_EQ(96u, uFormat);
}

TEST(CSdpSessionFields, TimeTakesItsRepeatAndZoneLines)
{
    CSdpFieldTime time;
    const std::string strText = "0 0\r\nr=604800 3600 0\r\nr=1 2 3\r\nz=2882844526 -1h\r\nr=9 9 9\r\n";
    const sdp_test::SParsed st = sdp_test::Parse(time, strText);
    EXPECT_EQ(0, st.nResult);
    ASSERT_EQ(2u, time.GetRepeatTimes().GetSize());
    EXPECT_STREQ("2882844526 -1h", time.GetTimeZones().CStr());
    // The last "r=" line is left for the caller.
    EXPECT_EQ("r=9 9 9\r\n", strText.substr(st.uConsumed));
    EXPECT_EQ("t=0 0\r\nr=604800 3600 0\r\nr=1 2 3\r\nz=2882844526 -1h\r\n", st.strWritten);

    CSdpFieldTime last;
    const sdp_test::SParsed stEnd = sdp_test::Parse(last, std::string("0 0"));
    EXPECT_EQ(0, stEnd.nResult);
    EXPECT_EQ(4, stEnd.nStatus);
}

TEST(CSdpAttributes, Rtpmap)
{
    const SRow astRows[] = {
        {"0 PCMU/8000", true, true, "="},
        {"8 PCMA", true, true, "a=rtpmap:8 PCMA/8000"},
        {"18 G.729/8000", true, true, "a=rtpmap:18 G729/8000"},
        {"18 G729a/8000", true, true, "a=rtpmap:18 G729/8000"},
        // Only a spelling that names a known codec is corrected.
        {"97 iLa.example.com/8000", true, true, "="},
        {"97 iLBC/8000/1", true, true, "="},
        {"97 iLBC/8000/1/2", false, false, ""},
        {"96", false, false, ""},
        {"x PCMU/8000", false, false, ""},
        {"0 PCMU/8000 extra", false, false, ""},
        // Payload types are 7 bits; clock rates and channels fit in 31 bits.
        {"300 PCMU/8000", false, false, ""},
        {"127 PCMU/8000", true, true, "="},
        {"96 X/4294967296", false, false, ""},
    };
    CheckRows<CSdpFieldAttributeRtpmap>("a=rtpmap:", astRows, std::size(astRows));
    CSdpFieldAttributeRtpmap rtpmap;
    sdp_test::Parse(rtpmap, std::string("18 G.729A/8000\r\n"));
    EXPECT_STREQ("G729", rtpmap.GetEncodingName().CStr());
    EXPECT_EQ(CSdpParser::eG729, rtpmap.GetCodec());
}

TEST(CSdpAttributes, PlainAndTypedFmtps)
{
    const SRow astPlain[] = {{"18 annexb=no", true, true, "="}, {"101", true, false, ""}};
    CheckRows<CSdpFieldAttributeFmtp>("a=fmtp:", astPlain, std::size(astPlain));

    const SRow astTelEvent[] = {
        {"101 0-15", true, true, "="},
        {"101", true, true, "a=fmtp:101 0-15"},
        {"101 0-15,32", true, true, "="},
        {"101 0-15,16", true, true, "a=fmtp:101 0-16"},
        {"101 3,1,2", true, true, "a=fmtp:101 1-3"},
        {"101 0-", true, true, "a=fmtp:101 0"},
        {"101 16-15", false, false, ""},
        {"101 300", false, false, ""},
        {"101 10-256", false, false, ""},
        {"101 5-", false, false, ""},
        // Would be event 0 if the number wrapped at 32 bits.
        {"101 4294967296", false, false, ""},
    };
    CheckRows<CSdpFmtpTelEvent>("a=fmtp:", astTelEvent, std::size(astTelEvent));

    const SRow astRed[] = {
        {"100 0/0", true, true, "="},  {"100 0//8", true, true, "a=fmtp:100 0/8"},
        {"100 /0", false, false, ""},  {"100 0/", false, false, ""},
        {"100 0 x", false, false, ""}, {"100", false, false, ""},
    };
    CheckRows<CSdpFmtpRedundancy>("a=fmtp:", astRed, std::size(astRed));

    struct SIlbc
    {
        const char* pszValue;
        int nStatusNonZero;
        unsigned uMode;
    };
    const SIlbc astIlbc[] = {{"mode=20", 1, 20},       {"mode 20", 1, 20}, {"mode=25", 0, 30}, {"foo=1;mode=20", 1, 20},
                             {"mode=20;foo=1", 0, 30}, {"=20", 0, 30},     {"mode= 20", 0, 30}};
    for (const SIlbc& rst : astIlbc)
    {
        CSdpFmtpIlbc ilbc(CSdpFieldAttributeFmtp::eFMTP_ILBC);
        const sdp_test::SParsed st = sdp_test::Parse(ilbc, std::string("97 ") + rst.pszValue + "\r\n");
        EXPECT_EQ(rst.nStatusNonZero, st.nStatus != 0 ? 1 : 0) << rst.pszValue;
        EXPECT_EQ(rst.uMode, ilbc.GetMode()) << rst.pszValue;
        EXPECT_EQ(0, st.nResult) << rst.pszValue;
    }
    CSdpFmtpZudi zudi(CSdpFieldAttributeFmtp::eFMTP_ZUDI);
    EXPECT_EQ("a=fmtp:115 ibitrate=32000;maxrate=64000\r\n",
              sdp_test::Parse(zudi, std::string("115 ibitrate=32000;maxrate=64000\r\n")).strWritten);
    CSdpFmtpZudi zero(CSdpFieldAttributeFmtp::eFMTP_ZUDI);
    EXPECT_FALSE(sdp_test::Parse(zero, std::string("115 IBITRATE=0\r\n")).bValid);
}

TEST(CSdpAttributes, TelephoneEventMergeKeepsTheCommonEvents)
{
    CSdpFmtpTelEvent local;
    CSdpFmtpTelEvent remote;
    sdp_test::Parse(local, std::string("101 0-16\r\n"));
    sdp_test::Parse(remote, std::string("101 0-15\r\n"));
    CSdpFmtpTelEvent merged;
    merged.SetMediaFormat(101);
    EXPECT_TRUE(merged.MergeTelEventFmtp(local, remote));
    EXPECT_STREQ("0-15", merged.GetValue());
    CSdpFmtpTelEvent invalid;
    EXPECT_FALSE(merged.MergeTelEventFmtp(local, invalid));
    EXPECT_FALSE(merged.IsAnyTelephoneEventSupported());
}

TEST(CSdpAttributes, CryptoKeyParameters)
{
    const SRow astRows[] = {
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc+/=", true, true, "="},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|2^20", true, true, "="},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|1024", true, true, "="},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|2^10", true, true, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc|1024"},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|16384", true, true,
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc|2^14"},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|1", true, true, "="},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|2^64", true, true, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc"},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|2^", false, false, ""},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|0", false, false, ""},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|1:4", true, true, "="},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|2^20|1:4", true, true, "="},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|1:0", false, false, ""},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|1:129", false, false, ""},
        // An MKI value that does not fit in its length.
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|300:1", false, false, ""},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|255:1", true, true, "="},
        // After an MKI the key ends: the rest is read as a session parameter.
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc|1:4|2^20", true, true,
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc|1:4 |2^20"},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc;inline:def|2^20", true, true, "="},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc KDR=1 UNENCRYPTED_SRTP", true, true, "="},
        // Every "=" after a name separates it from the value: a value that starts with "=" is set off.
        {"1 AES_CM_128_HMAC_SHA1_80 inline:abc X== =", true, true,
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc X= ="},
        {"1234567890 AES_CM_128_HMAC_SHA1_80 inline:abc", true, false, ""},
        {"a1 AES_CM_128_HMAC_SHA1_80 inline:abc", true, false, ""},
        {"1 AES_CM_128_HMAC_SHA1_80", false, false, ""},
        {"1 AES_CM_128_HMAC_SHA1_80 inline", false, false, ""},
    };
    CheckRows<CSdpFieldAttributeCrypto>("a=crypto:", astRows, std::size(astRows));

    CSdpFieldAttributeCrypto crypto;
    sdp_test::Parse(crypto, std::string("1 AES_CM_128_HMAC_SHA1_80 inline:abc|1:4\r\n"));
    unsigned char auMki[4] = {9, 9, 9, 9};
    crypto.GetKeyParams()[0]->GetMkiValue(auMki, 4);
    EXPECT_EQ(0, auMki[0] | auMki[1] | auMki[2]);
    EXPECT_EQ(1, auMki[3]);
}

TEST(CSdpAttributes, CryptoWrittenReadsBackAsTheSameAttribute)
{
    const char* const apszLines[] = {
        "1 AES_CM_128_HMAC_SHA1_80 inline:abc|2^20|1:4;inline:def|3:2 KDR=1 UNENCRYPTED_SRTP",
        "1 AES_CM_128_HMAC_SHA1_80 inline:abc|1:4|2^20",
        "1 AES_CM_128_HMAC_SHA1_80 inline:abc FOO=a=b",
        // Values that start with "=".
        "1 AES_CM_128_HMAC_SHA1_80 inline:abc KDR=1 X== =",
        "1 AES_CM_128_HMAC_SHA1_80 inline:abc X= =a",
        "1 AES_CM_128_HMAC_SHA1_80 inline:abc KDR=1 UNENC:mikey AQAF=============== ===================",
    };
    for (const char* psz : apszLines)
    {
        CSdpFieldAttributeCrypto crypto;
        const sdp_test::SParsed stFirst = sdp_test::Parse(crypto, std::string(psz) + "\r\n");
        ASSERT_TRUE(stFirst.bValid) << psz;
        CSdpFieldAttributeCrypto again;
        const std::string strAgain = stFirst.strWritten.substr(std::string("a=crypto:").size());
        const sdp_test::SParsed stAgain = sdp_test::Parse(again, strAgain);
        EXPECT_TRUE(stAgain.bValid) << psz;
        EXPECT_TRUE(again == crypto) << psz << "\nwritten " << stFirst.strWritten;
        EXPECT_EQ(stFirst.strWritten, stAgain.strWritten) << psz;
    }
}

TEST(CSdpAttributes, CryptoLinesOfTheSecurityDescriptionsExamples)
{
    const std::string strLines = sdp_test::ReadFile("rfc4568-crypto-lines.txt");
    ASSERT_FALSE(strLines.empty());
    size_t uStart = 0;
    while (uStart < strLines.size())
    {
        const size_t uEnd = strLines.find('\n', uStart);
        const std::string strLine = strLines.substr(uStart, uEnd - uStart);
        uStart = uEnd == std::string::npos ? strLines.size() : uEnd + 1;
        CSdpFieldAttributeCrypto crypto;
        const sdp_test::SParsed st = sdp_test::Parse(crypto, strLine + "\r\n");
        EXPECT_EQ(0, st.nResult) << strLine;
        EXPECT_EQ("a=crypto:" + strLine + "\r\n", st.strWritten);
        EXPECT_EQ(strLine.find("UNENCRYPTED") != std::string::npos, crypto.SwitchesProtectionOff());
    }
}

TEST(CSdpAttributes, ProtectionSwitchedOffIsSeen)
{
    const char* const apszUnsafe[] = {"UNENCRYPTED_SRTP", "UNENCRYPTED_SRTCP", "UNAUTHENTICATED_SRTP",
                                      "unencrypted_srtp"};
    for (const char* psz : apszUnsafe)
    {
        CSdpFieldAttributeCrypto crypto;
        sdp_test::Parse(crypto, std::string("1 AES_CM_128_HMAC_SHA1_80 inline:abc KDR=1 ") + psz + "\r\n");
        EXPECT_TRUE(crypto.SwitchesProtectionOff()) << psz;
    }
    CSdpFieldAttributeCrypto safe;
    sdp_test::Parse(safe, std::string("1 AES_CM_128_HMAC_SHA1_80 inline:abc KDR=1 FEC_ORDER=FEC_SRTP\r\n"));
    EXPECT_FALSE(safe.SwitchesProtectionOff());
}

TEST(CSdpAttributes, GroupMidKeyMgmtPtimeRtcpPreconditions)
{
    const SRow astGroup[] = {{"FID 1 2", true, true, "="}, {"LS", true, true, "="}, {"FID 1 a:b", false, false, ""}};
    CheckRows<CSdpFieldAttributeGroup>("a=group:", astGroup, std::size(astGroup));
    CSdpFieldAttributeGroup group;
    sdp_test::Parse(group, std::string("FID 1 2\r\n"));
    EXPECT_TRUE(group.IsMember(CString("2")));
    EXPECT_FALSE(group.IsMember(CString("3")));

    const SRow astMid[] = {{"audio1", true, true, "="}, {"audio 1", false, false, ""}};
    CheckRows<CSdpFieldAttributeMid>("a=mid:", astMid, std::size(astMid));

    const SRow astKeyMgmt[] = {{"mikey AQAFgM0XflABAAAAAAAAAAAAAAsAyONQ6gAAAAAJAAAQbWlrZXk=", true, true, "="}};
    CheckRows<CSdpFieldAttributeKeyMgmt>("a=key-mgmt:", astKeyMgmt, std::size(astKeyMgmt));

    CSdpFieldAttributeKeyMgmt noData;
    noData.SetProtocolId("mikey");
    noData.SetRole(CSdpFieldAttributeKeyMgmt::eROLE_2);
    ASSERT_TRUE(noData.Validate());
    CBlob nothing;
    noData.Serialize(nothing);
    EXPECT_EQ(0u, nothing.GetSize());

    const SRow astPtime[] = {{"20", true, true, "="},
                             {"30 x", true, true, "a=ptime:20"},
                             {"abc", true, true, "a=ptime:20"},
                             {"0", true, false, ""},
                             {"", false, false, ""}};
    CheckRows<CSdpFieldAttributePtime>("a=ptime:", astPtime, std::size(astPtime));

    const SRow astRtcp[] = {
        {"53020", true, true, "="},           {"53020 IN IP4 192.0.2.4", true, true, "="}, {"0", false, false, ""},
        {"53020 IN IP5 x", false, false, ""}, {"53020 in IP4 x", false, false, ""},        {"65536", false, false, ""}};
    CheckRows<CSdpFieldAttributeRtcp>("a=rtcp:", astRtcp, std::size(astRtcp));

    const SRow astDes[] = {{"qos mandatory e2e sendrecv", true, true, "="}, {"qos e2e sendrecv", false, false, ""}};
    CheckRows<CSdpFieldAttributePreCondDes>("a=des:", astDes, std::size(astDes));
    const SRow astCurr[] = {{"qos e2e send", true, true, "="}, {"qos mandatory e2e send", false, false, ""}};
    CheckRows<CSdpFieldAttributePreCondCurr>("a=curr:", astCurr, std::size(astCurr));
}
}  // namespace
