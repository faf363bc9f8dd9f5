#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Sdp/SdpParser/CSdpFmtpTelEvent.h"
#include "Sdp/SdpParser/CSdpPacket.h"
#include "support/SdpTestSupport.h"

namespace
{
using sdp_test::nINVALID;

struct SBody
{
    int nResult;
    int nStatus;
    bool bValid;
    std::string strWritten;
    size_t uConsumed;
};

SBody ParseBody(CSdpPacket& rPacket, const std::string& rstrText)
{
    const sdp_test::SParsed st = sdp_test::Parse(rPacket, rstrText);
    return SBody{st.nResult, st.nStatus, rPacket.IsValid(), st.strWritten, st.uConsumed};
}

SBody ParseBody(const std::string& rstrText)
{
    CSdpPacket packet;
    return ParseBody(packet, rstrText);
}

using sdp_test::Crlf;

const std::string g_strHead = "v=0\no=- 1 1 IN IP4 192.0.2.1\ns=x\nc=IN IP4 192.0.2.1\nt=0 0\n";

TEST(CSdpPacket, PublishedBodiesAreWrittenBackByteForByte)
{
    const char* const apszFiles[] = {"rfc4566-example.sdp",     "rfc3264-10.1-offer1.sdp",  "rfc3264-10.1-answer1.sdp",
                                     "rfc3264-10.1-offer2.sdp", "rfc3264-10.1-answer2.sdp", "rfc4317-2.1-offer.sdp",
                                     "rfc4317-2.1-answer.sdp",  "rfc4568-offer.sdp"};
    for (const char* pszFile : apszFiles)
    {
        const std::string strBody = sdp_test::ReadFile(pszFile);
        ASSERT_FALSE(strBody.empty()) << pszFile;
        const SBody st = ParseBody(strBody);
        EXPECT_EQ(0, st.nResult) << pszFile;
        EXPECT_TRUE(st.bValid) << pszFile;
        EXPECT_EQ(strBody, st.strWritten) << pszFile;
    }
}

TEST(CSdpPacket, ExampleBodyFieldsAreRead)
{
    CSdpPacket packet;
    ParseBody(packet, sdp_test::ReadFile("rfc4566-example.sdp"));
    const CSdpLevelSession& rSession = packet.GetSessionLevel();
    EXPECT_EQ(CSdpParser::eRECVONLY, rSession.GetDirection());
    EXPECT_EQ(127, rSession.GetConnectionData().GetTtl());
    ASSERT_EQ(2u, rSession.GetMedias().GetSize());
    const CSdpLevelMedia& rVideo = rSession.GetMedias()[1];
    EXPECT_TRUE(rVideo.IsRecvOnly());
    EXPECT_STREQ("224.2.17.12", rVideo.GetConnectionData(0).GetConnectionAddress().CStr());
    CString strEncoding;
    rVideo.GetEncodingNameFromPayloadType(99, strEncoding);
    EXPECT_STREQ("h263-1998", strEncoding.CStr());
}

TEST(CSdpPacket, FailedParseKeepsTheValidFlag)
{
    CSdpPacket packet;
    ASSERT_TRUE(ParseBody(packet, sdp_test::ReadFile("rfc4317-2.1-offer.sdp")).bValid);
    const SBody st = ParseBody(packet, Crlf(g_strHead + "m=audio 4000 RTP/AVP 0\na=rtpmap:300 PCMU/8000\n"));
    EXPECT_EQ(nINVALID, st.nResult);
    EXPECT_TRUE(packet.IsValid());

    CSdpPacket fresh;
    EXPECT_EQ(nINVALID, ParseBody(fresh, "o=- 1 1 IN IP4 a\r\n").nResult);
    EXPECT_FALSE(fresh.IsValid());
}

struct SBodyRow
{
    const char* pszName;
    std::string strText;  // LF line ends, turned into CR LF
    int nResult;
    bool bValid;
};

TEST(CSdpPacket, SessionAndMediaLevelRules)
{
    const SBodyRow astRows[] = {
        {"empty body", "", 0, false},
        {"starts with o=", "o=- 1 1 IN IP4 a\n", nINVALID, false},
        {"starts with a blank", " v=0\n", nINVALID, false},
        {"only v=", "v=0\n", 0, true},
        {"two i= at session level", "v=0\ni=a\ni=b\n", nINVALID, false},
        {"rtpmap at session level", "v=0\na=rtpmap:0 PCMU/8000\n", nINVALID, false},
        {"session c= with 2 addresses", "v=0\nc=IN IP4 224.2.1.1/127/2\n", 0, false},
        {"media c= with 2 addresses", "v=0\nm=audio 4000 RTP/AVP 0\nc=IN IP4 224.2.1.1/127/2\n", 0, true},
        {"active media without c=", "v=0\nm=audio 4000 RTP/AVP 0\n", 0, false},
        {"rejected media without c=", "v=0\nm=audio 0 RTP/AVP 0\n", 0, true},
        {"two ports, c= with 3 addresses", "v=0\nm=audio 4000/2 RTP/AVP 0\nc=IN IP4 224.2.1.1/127/3\n", 0, false},
        {"two ports, c= with 1 address", "v=0\nm=audio 4000/2 RTP/AVP 0\nc=IN IP4 224.2.1.1/127\n", 0, true},
        {"sendrecv with a value", g_strHead + "m=audio 4000 RTP/AVP 0\na=sendrecv:x\n", nINVALID, false},
        {"rtpmap without colon", g_strHead + "m=audio 4000 RTP/AVP 0\na=rtpmap\n", nINVALID, false},
        {"unknown name with colon and nothing", g_strHead + "m=audio 4000 RTP/AVP 0\na=x-foo:\n", nINVALID, false},
        {"media port past 32 bits", g_strHead + "m=audio 4294967297 RTP/AVP 0\n", nINVALID, false},
        {"rtpmap payload type 300", g_strHead + "m=audio 4000 RTP/AVP 0\na=rtpmap:300 PCMU/8000\n", nINVALID, false},
        {"TTL 65791", "v=0\nc=IN IP4 224.2.1.1/65791\nm=audio 4000 RTP/AVP 0\n", 0, false},
        {"telephone event 4294967296",
         g_strHead + "m=audio 4000 RTP/AVP 101\na=rtpmap:101 telephone-event/8000\na=fmtp:101 4294967296\n", nINVALID,
         false},
        {"fmtp without colon before m=", g_strHead + "m=audio 4000 RTP/AVP 0\na=fmtp\nm=audio 0 RTP/AVP 0\n", nINVALID,
         false},
        {"crypto without colon", g_strHead + "m=audio 4000 RTP/SAVP 0\na=crypto\na=x:1 y\n", nINVALID, false},
        {"mid without colon", g_strHead + "m=audio 4000 RTP/AVP 0\na=mid\na=x\n", nINVALID, false},
        {"des without colon", g_strHead + "m=audio 4000 RTP/AVP 0\na=des\nm=audio 0 RTP/AVP 0\n", nINVALID, false},
        {"mptime without colon", g_strHead + "m=audio 4000 RTP/AVP 0\na=mptime\nm=audio 0 RTP/AVP 0\n", nINVALID,
         false},
        {"group without colon", "v=0\na=group\na=x\n", nINVALID, false},
        {"key-mgmt without colon", "v=0\na=key-mgmt\na=x\n", nINVALID, false},
        {"MKI too large", g_strHead + "m=audio 4000 RTP/SAVP 0\na=crypto:1 S inline:abc|300:1\n", nINVALID, false},
        {"rtcp port 65536", g_strHead + "m=audio 4000 RTP/AVP 0\na=rtcp:65536\n", nINVALID, false},
    };
    for (const SBodyRow& rst : astRows)
    {
        const SBody st = ParseBody(Crlf(rst.strText));
        EXPECT_EQ(rst.nResult, st.nResult) << rst.pszName;
        EXPECT_EQ(rst.bValid, st.bValid) << rst.pszName;
    }
}

TEST(CSdpPacket, BodyWithoutOriginIsWrittenWithEmptySessionName)
{
    EXPECT_EQ("v=0\r\ns=\r\n", ParseBody("v=0\r\n").strWritten);
}

TEST(CSdpPacket, SecondDescriptionIsLeftUnread)
{
    const std::string strText = Crlf("v=0\ns=a\nv=0\ns=b\n");
    const SBody st = ParseBody(strText);
    EXPECT_EQ(0, st.nResult);
    EXPECT_EQ(1, st.nStatus);
    EXPECT_TRUE(st.bValid);
    EXPECT_EQ("v=0\r\ns=b\r\n", strText.substr(st.uConsumed));
}

TEST(CSdpPacket, LinesAfterAMediaLevelOutOfItsOrderGoToTheSession)
{
    CSdpPacket packet;
    const SBody st =
        ParseBody(packet, Crlf("v=0\nm=audio 4000 RTP/AVP 0\nc=IN IP4 1.2.3.4\ni=late\nb=AS:64\nc=IN IP4 5.6.7.8\n"));
    EXPECT_EQ(0, st.nResult);
    EXPECT_STREQ("late", packet.GetSessionLevel().GetInformation().CStr());
    EXPECT_STREQ("5.6.7.8", packet.GetSessionLevel().GetConnectionData().GetConnectionAddress().CStr());
}

TEST(CSdpPacket, DirectionAtTheVeryEndIsMediaOnly)
{
    EXPECT_EQ(0, ParseBody(g_strHead + "m=audio 4000 RTP/AVP 0\r\na=sendonly").nResult);
    EXPECT_EQ(nINVALID, ParseBody(g_strHead + "a=sendonly").nResult);
}

TEST(CSdpPacket, UnknownAttributesAreKeptAndWrittenBack)
{
    const std::string strBody =
        Crlf(g_strHead + "a=recvonly\na=tool:x y\nm=audio 4000 RTP/AVP 0\na=x-foo:bar baz\na=x-flag\nA=odd\n");
    const SBody st = ParseBody(strBody);
    EXPECT_EQ(0, st.nResult);
    // An upper-case line kind is dropped; everything else comes back.
    EXPECT_EQ(Crlf(g_strHead + "a=recvonly\na=tool:x y\nm=audio 4000 RTP/AVP 0\na=x-foo:bar baz\na=x-flag\n"),
              st.strWritten);
}

TEST(CSdpPacket, FmtpsBecomeTypedWhateverTheOrder)
{
    CSdpPacket packet;
    ParseBody(packet, Crlf(g_strHead + "m=audio 4000 RTP/AVP 101 97\na=fmtp:101 0-15\na=fmtp:97 mode=20\n"
                                       "a=rtpmap:101 telephone-event/8000\na=rtpmap:97 iLBC/8000\n"));
    const CSdpLevelMedia& rMedia = packet.GetSessionLevel().GetMedias()[0];
    ASSERT_EQ(2u, rMedia.GetNbFmtps());
    EXPECT_EQ(CSdpFieldAttributeFmtp::eFMTP_TEL_EVENT, rMedia.GetFmtp(0)->GetFmtpType());
    EXPECT_EQ(CSdpFieldAttributeFmtp::eFMTP_GENERIC, rMedia.GetFmtp(1)->GetFmtpType());

    CSdpPacket ordered;
    ParseBody(ordered, Crlf(g_strHead + "m=audio 4000 RTP/AVP 97\na=rtpmap:97 iLBC/8000\na=fmtp:97 mode=20\n"));
    EXPECT_EQ(CSdpFieldAttributeFmtp::eFMTP_ILBC, ordered.GetSessionLevel().GetMedias()[0].GetFmtp(0)->GetFmtpType());

    // Parameters the iLBC fmtp refuses stay as plain text, so the body reads back the same.
    const std::string strRefused =
        Crlf(g_strHead + "m=audio 4000 RTP/AVP 97\na=rtpmap:97 iLBC/8000\na=fmtp:97 mode=25\n");
    CSdpPacket refused;
    EXPECT_EQ(strRefused, ParseBody(refused, strRefused).strWritten);
    EXPECT_EQ(CSdpFieldAttributeFmtp::eFMTP_GENERIC,
              refused.GetSessionLevel().GetMedias()[0].GetFmtp(0)->GetFmtpType());
}

TEST(CSdpPacket, FieldsThatStartWithTheAttributeSeparatorReadBackWhole)
{
    // The reader takes every ":" after an attribute name as the separator; a blank after it lets
    // a field that starts with ":" through.
    const std::string strMedia = "m=audio 4000 RTP/AVP 0\n";
    const std::string astrBodies[] = {
        Crlf(g_strHead + strMedia + "a=fmtp: :0 e\n"),
        Crlf(g_strHead + strMedia + "a=fmtp: ::97 mode=20\n"),
        Crlf(g_strHead + strMedia + "a=key-mgmt: :mikey AQAF\n"),
        Crlf(g_strHead + "a=key-mgmt: :mikey AQAF\n" + strMedia),
    };
    for (const std::string& rstrBody : astrBodies)
    {
        const SBody stFirst = ParseBody(rstrBody);
        ASSERT_EQ(0, stFirst.nResult) << rstrBody;
        ASSERT_TRUE(stFirst.bValid) << rstrBody;
        EXPECT_EQ(rstrBody, stFirst.strWritten);
        const SBody stAgain = ParseBody(stFirst.strWritten);
        EXPECT_TRUE(stAgain.bValid) << stFirst.strWritten;
        EXPECT_EQ(stFirst.strWritten, stAgain.strWritten);
    }
}

TEST(CSdpPacket, MediaIdentificationIsWrittenAmongTheAttributes)
{
    // Written before "b=" the bandwidth would move to the session when read again.
    const std::string strBody =
        Crlf(g_strHead + "m=audio 4000 RTP/AVP 0\nb=AS:64\nk=prompt\na=mid:1\na=rtpmap:0 PCMU/8000\n");
    EXPECT_EQ(strBody, ParseBody(strBody).strWritten);
}

TEST(CSdpPacket, MptimeValues)
{
    const std::string strBody = Crlf(g_strHead + "m=audio 4000 RTP/AVP 0 8 18\na=mptime:20 - 30\n");
    EXPECT_EQ(strBody, ParseBody(strBody).strWritten);
    CSdpPacket packet;
    ParseBody(packet, Crlf(g_strHead + "m=audio 4000 RTP/AVP 0 8\na=mptime:20 x\na=ptime:30\n"));
    const CSdpLevelMedia& rMedia = packet.GetSessionLevel().GetMedias()[0];
    EXPECT_TRUE(rMedia.GetMptimes().IsEmpty());
    EXPECT_EQ(30, rMedia.GetPtime().GetPacketTime());
}

TEST(CSdpPacket, ReceivedBytesAreReadWithinTheirLength)
{
    // No terminating NUL after the bytes: the sanitizers see any read past the end.
    const std::string strBody = sdp_test::ReadFile("rfc4317-2.1-answer.sdp");
    std::unique_ptr<unsigned char[]> puExact(new unsigned char[strBody.size()]);
    memcpy(puExact.get(), strBody.data(), strBody.size());
    CSdpPacket packet;
    int nResult = -1;
    size_t uConsumed = 0;
    packet.Parse(puExact.get(), strBody.size(), nResult, &uConsumed);
    EXPECT_EQ(0, nResult);
    EXPECT_TRUE(packet.IsValid());
    EXPECT_EQ(strBody.size(), uConsumed);

    // A cut in the middle of a prefix.
    for (size_t uCut = 0; uCut < strBody.size(); ++uCut)
    {
        std::unique_ptr<unsigned char[]> puCut(new unsigned char[uCut + 1]);
        memcpy(puCut.get(), strBody.data(), uCut);
        CSdpPacket cut;
        cut.Parse(puCut.get(), uCut, nResult);
    }

    // An embedded NUL ends the text.
    const std::string strWithNul = Crlf(g_strHead) + std::string(1, '\0') + "m=audio 4000 RTP/AVP 0\r\n";
    CSdpPacket truncated;
    truncated.Parse(reinterpret_cast<const unsigned char*>(strWithNul.data()), strWithNul.size(), nResult, &uConsumed);
    EXPECT_EQ(0, nResult);
    EXPECT_TRUE(truncated.GetSessionLevel().GetMedias().IsEmpty());
    EXPECT_EQ(Crlf(g_strHead).size(), uConsumed);
}

TEST(CSdpPacket, GroupingKeepsOnlyAnatGroupsOfKnownMids)
{
    struct SCase
    {
        const char* pszName;
        std::string strBody;
        unsigned uGroupsLeft;
    };
    const std::string strMedias = "m=audio 4000 RTP/AVP 0\na=mid:1\nm=audio 0 RTP/AVP 0\na=mid:2\n";
    const SCase astCases[] = {
        {"ANAT of both mids", "v=0\nc=IN IP4 1.2.3.4\na=group:ANAT 1 2\n" + strMedias, 1},
        {"other semantics", "v=0\nc=IN IP4 1.2.3.4\na=group:FID 1 2\n" + strMedias, 0},
        {"unknown mid", "v=0\nc=IN IP4 1.2.3.4\na=group:anat 1 3\n" + strMedias, 0},
        {"media without mid",
         "v=0\nc=IN IP4 1.2.3.4\na=group:ANAT 1\nm=audio 4000 RTP/AVP 0\na=mid:1\nm=audio 0 RTP/AVP 0\n", 0},
    };
    for (const SCase& rst : astCases)
    {
        CSdpPacket packet;
        ParseBody(packet, Crlf(rst.strBody));
        packet.GetSessionLevel().ValidateGrouping();
        EXPECT_EQ(rst.uGroupsLeft, packet.GetSessionLevel().GetGroups().GetSize()) << rst.pszName;
    }
    CSdpPacket packet;
    ParseBody(packet, Crlf(astCases[0].strBody));
    packet.GetSessionLevel().UpdateGroupsIds();
    EXPECT_EQ(1u, packet.GetSessionLevel().GetGroups()[0].GetIdentificationTags().GetSize());
}

TEST(CSdpPacket, SessionDirectionIsWrittenForMediaThatHaveTheirOwn)
{
    CSdpPacket packet;
    ParseBody(packet, Crlf(g_strHead + "m=audio 4000 RTP/AVP 0\na=inactive\nm=audio 4002 RTP/AVP 0\n"));
    CSdpLevelSession& rSession = packet.GetSessionLevel();
    rSession.SetDirection(CSdpParser::eUNKNOWN_ATTRIBUTE_TYPE);
    rSession.SetSendDirection(true);
    CBlob blob;
    packet.Validate();
    packet.Serialize(blob);
    EXPECT_EQ(Crlf(g_strHead + "m=audio 4000 RTP/AVP 0\na=inactive\nm=audio 4002 RTP/AVP 0\n"), sdp_test::Text(blob));
    rSession.SetDirection(CSdpParser::eRECVONLY);
    CBlob recvonly;
    packet.Serialize(recvonly);
    EXPECT_EQ(Crlf(g_strHead + "a=recvonly\nm=audio 4000 RTP/AVP 0\na=inactive\nm=audio 4002 RTP/AVP 0\n"),
              sdp_test::Text(recvonly));
    EXPECT_TRUE(rSession.GetMedias()[1].IsRecvOnly());
}
}  // namespace
