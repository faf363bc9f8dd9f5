#include <gtest/gtest.h>

#include <string>

#include "SdpMgmtTestSupport.h"

namespace
{
using namespace sdp_mgmt_test;

const std::string g_strOfferHead = "v=0\no=alice 1 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n";
const std::string g_strLocalHead = "v=0\nc=IN IP4 192.0.2.2\n";

std::string DirectionLine(const char* pszDirection)
{
    return *pszDirection == '\0' ? std::string() : std::string("a=") + pszDirection + "\n";
}

TEST(CSdpAnswer, DirectionFollowsTheFixedTable)
{
    const char* const apszDirections[] = {"sendrecv", "sendonly", "recvonly", "inactive"};
    // Rows: offer; columns: local.
    const char* const apszExpected[4][4] = {{"sendrecv", "sendonly", "sendrecv", "sendonly"},
                                            {"recvonly", "inactive", "recvonly", "inactive"},
                                            {"sendonly", "sendonly", "inactive", "sendonly"},
                                            {"inactive", "inactive", "inactive", "inactive"}};
    for (unsigned uOffer = 0; uOffer < 4; ++uOffer)
    {
        for (unsigned uLocal = 0; uLocal < 4; ++uLocal)
        {
            const std::string strAnswer =
                Answer(g_strOfferHead + "m=audio 4000 RTP/AVP 0\n" + DirectionLine(apszDirections[uOffer]),
                       g_strLocalHead + "m=audio 5004 RTP/AVP 0\n" + DirectionLine(apszDirections[uLocal]));
            EXPECT_EQ(AnswerHead() + "m=audio 5004 RTP/AVP 0\r\na=" + apszExpected[uOffer][uLocal] + "\r\n", strAnswer)
                << apszDirections[uOffer] << " offered, " << apszDirections[uLocal] << " local";
        }
    }
    EXPECT_EQ(AnswerHead() + "m=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n",
              Answer(g_strOfferHead + "m=audio 4000 RTP/AVP 0\n", g_strLocalHead + "m=audio 5004 RTP/AVP 0\n"));
}

struct SAnswerCase
{
    const char* pszName;
    std::string strOffer;
    std::string strLocal;
    std::string strAnswer;  // after the five lines every answer starts with
};

TEST(CSdpAnswer, GeneratedAnswers)
{
    const std::string strEventsOffer = "m=audio 4000 RTP/AVP 0 8 101\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\n"
                                       "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-16\n";
    const std::string strEventsLocal =
        "m=audio 5004 RTP/AVP 8 101\na=rtpmap:8 PCMA/8000\na=rtpmap:101 telephone-event/8000\n";
    const std::string strSavpOffer =
        "m=audio 4000 RTP/SAVP 0\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\n"
        "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj\n";
    const std::string strAnatOffer = "v=0\no=alice 1 1 IN IP4 192.0.2.1\ns=-\nt=0 0\na=group:ANAT 1 2\n"
                                     "m=audio 4000 RTP/AVP 0\nc=IN IP4 192.0.2.1\na=rtpmap:0 PCMU/8000\na=mid:1\n"
                                     "m=audio 4002 RTP/AVP 0\nc=IN IP6 2001:db8::1\na=rtpmap:0 PCMU/8000\na=mid:2\n";
    const std::string strAnatLocal = "v=0\na=group:ANAT 1 2\nm=audio 5004 RTP/AVP 0\nc=IN IP4 192.0.2.2\n"
                                     "m=audio 5006 RTP/AVP 0\nc=IN IP6 2001:db8::2\n";
    const SAnswerCase astCases[] = {
        {"only PCMA and the common events", g_strOfferHead + strEventsOffer, g_strLocalHead + strEventsLocal,
         "m=audio 5004 RTP/AVP 8 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
         "a=fmtp:101 0-15\r\na=sendrecv\r\n"},
        {"the offer's event payload type",
         g_strOfferHead + "m=audio 4000 RTP/AVP 0 8 97\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\n"
                          "a=rtpmap:97 telephone-event/8000\na=fmtp:97 0-16\n",
         g_strLocalHead + strEventsLocal,
         "m=audio 5004 RTP/AVP 8 97\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:97 telephone-event/8000\r\n"
         "a=fmtp:97 0-15\r\na=sendrecv\r\n"},
        {"local crypto line with the offer's tag", g_strOfferHead + strSavpOffer,
         g_strLocalHead + "m=audio 5004 RTP/SAVP 0\n"
                          "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj\n",
         "m=audio 5004 RTP/SAVP 0\r\na=crypto:2 AES_CM_128_HMAC_SHA1_32 "
         "inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj\r\na=sendrecv\r\n"},
        {"no common crypto suite", g_strOfferHead + strSavpOffer,
         g_strLocalHead + "m=audio 5004 RTP/SAVP 0\na=crypto:1 F8_128_HMAC_SHA1_80 inline:abc\n",
         "m=audio 0 RTP/SAVP 0\r\n"},
        {"offered line that switches encryption off is passed over",
         g_strOfferHead + "m=audio 4000 RTP/SAVP 0\n"
                          "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR "
                          "UNENCRYPTED_SRTP\n"
                          "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj\n",
         g_strLocalHead + "m=audio 5004 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\n",
         "m=audio 5004 RTP/SAVP 0\r\na=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:abc\r\na=sendrecv\r\n"},
        {"only lines without protection are refused",
         g_strOfferHead + "m=audio 4000 RTP/SAVP 0\n"
                          "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc UNAUTHENTICATED_SRTP\n"
                          "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:abc UNENCRYPTED_SRTCP\n",
         g_strLocalHead + "m=audio 5004 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\n",
         "m=audio 0 RTP/SAVP 0\r\n"},
        {"video without local video", g_strOfferHead + "m=audio 4000 RTP/AVP 0\nm=video 4002 RTP/AVP 31 32\n",
         g_strLocalHead + "m=audio 5004 RTP/AVP 0\n",
         "m=audio 5004 RTP/AVP 0\r\na=sendrecv\r\nm=video 0 RTP/AVP 31 32\r\n"},
        {"session-level recvonly", "v=0\nc=IN IP4 192.0.2.1\na=recvonly\nm=audio 4000 RTP/AVP 0\n",
         g_strLocalHead + "m=audio 5004 RTP/AVP 0\n", "a=sendonly\r\nm=audio 5004 RTP/AVP 0\r\n"},
        {"static payload without rtpmap", g_strOfferHead + "m=audio 4000 RTP/AVP 0\n",
         g_strLocalHead + "m=audio 5004 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n", "m=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n"},
        {"static payload with rtpmap against a bare local format",
         g_strOfferHead + "m=audio 4000 RTP/AVP 8\na=rtpmap:8 PCMA/8000\n", g_strLocalHead + "m=audio 5004 RTP/AVP 8\n",
         "m=audio 5004 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=sendrecv\r\n"},
        {"only the offer's types: its unmapped dynamic numbers are none of ours",
         g_strOfferHead + "m=audio 4000 RTP/AVP 0 1 113 114 115 125 300 499\na=rtpmap:0 PCMU/8000\n",
         g_strLocalHead + "m=audio 5004 RTP/AVP 0 113 114 125\na=rtpmap:0 PCMU/8000\na=rtpmap:113 iLBC/8000\n"
                          "a=rtpmap:114 iLBC/8000\na=rtpmap:125 telephone-event/8000\n",
         "m=audio 5004 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n"},
        {"a static codec under the offer's dynamic number",
         g_strOfferHead + "m=audio 4000 RTP/AVP 96\na=rtpmap:96 PCMU/8000\n",
         g_strLocalHead + "m=audio 5004 RTP/AVP 0 96\na=rtpmap:0 PCMU/8000\na=rtpmap:96 iLBC/8000\n",
         "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 PCMU/8000\r\na=sendrecv\r\n"},
        {"ANAT: one stream of the group", strAnatOffer, strAnatLocal,
         "a=group:ANAT 1\r\nm=audio 5004 RTP/AVP 0\r\nc=IN IP4 192.0.2.2\r\na=mid:1\r\na=rtpmap:0 "
         "PCMU/8000\r\na=sendrecv\r\n"
         "m=audio 0 RTP/AVP 0\r\na=mid:2\r\n"},
        {"no group: both streams",
         "v=0\no=alice 1 1 IN IP4 192.0.2.1\ns=-\nt=0 0\n"
         "m=audio 4000 RTP/AVP 0\nc=IN IP4 192.0.2.1\na=mid:1\nm=audio 4002 RTP/AVP 0\nc=IN IP6 2001:db8::1\na=mid:2\n",
         strAnatLocal,
         "m=audio 5004 RTP/AVP 0\r\nc=IN IP4 192.0.2.2\r\na=mid:1\r\na=sendrecv\r\n"
         "m=audio 5006 RTP/AVP 0\r\nc=IN IP6 2001:db8::2\r\na=mid:2\r\na=sendrecv\r\n"},
    };
    for (const SAnswerCase& rst : astCases)
    {
        std::string strHead = AnswerHead();
        if (rst.strLocal.find("c=IN IP4 192.0.2.2") == std::string::npos ||
            rst.strLocal.find("m=") < rst.strLocal.find("c=IN IP4 192.0.2.2"))
        {
            // Local capabilities without a session "c=" line: the answer has none either.
            strHead = "v=0\r\no=ReZOZ 0 0 IN IP4 0.0.0.0\r\ns=SIP Call\r\nt=0 0\r\n";
        }
        EXPECT_EQ(strHead + rst.strAnswer, Answer(rst.strOffer, rst.strLocal)) << rst.pszName;
    }
}

TEST(CSdpAnswer, SecondAnswerToAnAnatOfferAcceptsTheGroupAgain)
{
    const CSdpCapabilitiesMgr offer =
        Caps("v=0\ns=-\na=group:ANAT 1 2\nm=audio 4000 RTP/AVP 0\nc=IN IP4 192.0.2.1\na=rtpmap:0 PCMU/8000\na=mid:1\n"
             "m=audio 4002 RTP/AVP 0\nc=IN IP6 2001:db8::1\na=rtpmap:0 PCMU/8000\na=mid:2\n");
    const CSdpCapabilitiesMgr local = Caps("v=0\na=group:ANAT 1 2\nm=audio 5004 RTP/AVP 0\nc=IN IP4 192.0.2.2\n"
                                           "m=audio 5006 RTP/AVP 0\nc=IN IP6 2001:db8::2\n");
    CSdpCapabilitiesMgr answer;
    answer.GenerateAnswer(offer, local, nullptr);
    const std::string strFirst = Text(answer);
    EXPECT_EQ(5004u, answer.GetStream(0).GetMediaAnnouncement().GetPort());
    EXPECT_EQ(0u, answer.GetStream(1).GetMediaAnnouncement().GetPort());
    answer.GenerateAnswer(offer, local, nullptr);
    EXPECT_EQ(strFirst, Text(answer));
    EXPECT_EQ(1u, answer.GetSelectedGroups().GetSize());
}

TEST(CSdpAnswer, VadParametersOnceNegotiationIsOn)
{
    CSdpCapabilitiesMgr::ms_bEnableVadNegotiation = true;
    const std::string strLocal = g_strLocalHead + "m=audio 5004 RTP/AVP 18\na=rtpmap:18 G729/8000\n";
    const std::string strNo =
        Answer(g_strOfferHead + "m=audio 4000 RTP/AVP 18\na=rtpmap:18 G729/8000\na=fmtp:18 annexb=no\n", strLocal);
    const std::string strYes = Answer(g_strOfferHead + "m=audio 4000 RTP/AVP 18\na=rtpmap:18 G729/8000\n", strLocal);
    CSdpCapabilitiesMgr::ms_bEnableVadNegotiation = false;
    EXPECT_EQ(AnswerHead() +
                  "m=audio 5004 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\na=sendrecv\r\n",
              strNo);
    EXPECT_EQ(AnswerHead() +
                  "m=audio 5004 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=yes\r\na=sendrecv\r\n",
              strYes);
}

struct SVerifyCase
{
    const char* pszName;
    std::string strOffer;
    std::string strAnswer;
    bool bAccepted;
    const char* pszFormatsAfter;  // formats of the first answer stream after verification, or null
};

TEST(CSdpAnswer, VerifiedAnswers)
{
    const std::string strHead = "v=0\nc=IN IP4 192.0.2.2\n";
    const SVerifyCase astCases[] = {
        {"keeps the offered formats it lists",
         g_strOfferHead + "m=audio 4000 RTP/AVP 0 18 101\na=rtpmap:101 telephone-event/8000\n",
         strHead + "m=audio 5004 RTP/AVP 18\n", true, "18"},
        {"renumbered dynamic payload", g_strOfferHead + "m=audio 4000 RTP/AVP 97\na=rtpmap:97 iLBC/8000\n",
         strHead + "m=audio 5004 RTP/AVP 99\na=rtpmap:99 iLBC/8000\n", true, "97"},
        {"sendonly to sendonly", g_strOfferHead + "m=audio 4000 RTP/AVP 0\na=sendonly\n",
         strHead + "m=audio 5004 RTP/AVP 0\na=sendonly\n", false, nullptr},
        {"sendrecv to sendonly", g_strOfferHead + "m=audio 4000 RTP/AVP 0\na=sendonly\n",
         strHead + "m=audio 5004 RTP/AVP 0\n", true, "0"},
        {"no stream", g_strOfferHead + "m=audio 4000 RTP/AVP 0\n", strHead, false, nullptr},
        {"more streams than offered", g_strOfferHead + "m=audio 4000 RTP/AVP 0\n",
         strHead + "m=audio 5004 RTP/AVP 0\nm=audio 5006 RTP/AVP 0\n", false, nullptr},
        {"9 is not 96", g_strOfferHead + "m=audio 4000 RTP/AVP 9\n", strHead + "m=audio 5004 RTP/AVP 96\n", false,
         nullptr},
        {"96 is not 9", g_strOfferHead + "m=audio 4000 RTP/AVP 96\na=rtpmap:96 iLBC/8000\n",
         strHead + "m=audio 5004 RTP/AVP 9\n", false, nullptr},
        {"PCMU under a number the offer did not use",
         g_strOfferHead + "m=audio 4000 RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n",
         strHead + "m=audio 5004 RTP/AVP 97 101\na=rtpmap:97 PCMU/8000\na=rtpmap:101 telephone-event/8000\n", true,
         "0 101"},
        {"only events left: a codec the offer did not name",
         g_strOfferHead + "m=audio 4000 RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n",
         strHead + "m=audio 5004 RTP/AVP 97 101\na=rtpmap:97 opus/48000/2\na=rtpmap:101 telephone-event/8000\n", false,
         nullptr},
        {"only comfort noise left", g_strOfferHead + "m=audio 4000 RTP/AVP 0 13\n",
         strHead + "m=audio 5004 RTP/AVP 13\n", false, nullptr},
        {"rejected stream is not examined", g_strOfferHead + "m=audio 4000 RTP/AVP 0\nm=video 4002 RTP/AVP 31\n",
         strHead + "m=audio 5004 RTP/AVP 0\nm=video 0 RTP/AVP 31\n", true, "0"},
        {"other media type", g_strOfferHead + "m=audio 4000 RTP/AVP 0\n", strHead + "m=video 5004 RTP/AVP 0\n", false,
         nullptr},
        {"incompatible clock rate", g_strOfferHead + "m=audio 4000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n",
         strHead + "m=audio 5004 RTP/AVP 0\na=rtpmap:0 PCMU/16000\n", false, nullptr},
        {"answer crypto switching encryption off",
         g_strOfferHead + "m=audio 4000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\n",
         strHead + "m=audio 5004 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:def UNENCRYPTED_SRTP\n", false,
         nullptr},
    };
    for (const SVerifyCase& rst : astCases)
    {
        CSdpCapabilitiesMgr offer = Caps(rst.strOffer);
        CSdpCapabilitiesMgr answer = Caps(rst.strAnswer);
        int nResult = 0;
        EXPECT_EQ(rst.bAccepted, offer.VerifyAnswer(answer, &nResult)) << rst.pszName;
        EXPECT_EQ(rst.bAccepted ? 0 : static_cast<int>(0x80000001u), nResult) << rst.pszName;
        if (rst.pszFormatsAfter != nullptr)
        {
            std::string strFormats;
            const CVector<CString>& rFormats = answer.GetStream(0).GetMediaAnnouncement().GetMediaFormats();
            for (unsigned u = 0; u < rFormats.GetSize(); ++u)
            {
                strFormats += (u != 0 ? " " : "") + std::string(rFormats[u].CStr());
            }
            EXPECT_EQ(rst.pszFormatsAfter, strFormats) << rst.pszName;
        }
    }
}

TEST(CSdpAnswer, AnswerOnTheNullAddressMakesItsStreamsInactive)
{
    CSdpCapabilitiesMgr offer = Caps(g_strOfferHead + "m=audio 4000 RTP/AVP 0\n");
    CSdpCapabilitiesMgr answer = Caps("v=0\nc=IN IP4 0.0.0.0\nm=audio 5004 RTP/AVP 0\na=sendrecv\n");
    EXPECT_TRUE(offer.VerifyAnswer(answer, nullptr));
    EXPECT_EQ(CSdpParser::eINACTIVE, answer.GetStream(0).GetDirection());
}

// A verified answer lists each dynamic encoding under the number the offer gave it, and its rtpmap
// and fmtp follow, so each format still finds its encoding; two encodings trading numbers stay
// apart. What the answerer receives with is read from the answer as it came.
TEST(CSdpAnswer, VerifiedAnswerNamesEachKeptEncodingUnderTheOfferedNumber)
{
    const struct
    {
        const char* pszOffer;
        const char* pszAnswer;
        const char* pszExpected;  // "number encoding/fmtp number" per rtpmap
    } astCases[] = {
        {"m=audio 4000 RTP/AVP 0 125\na=rtpmap:125 telephone-event/8000\na=fmtp:125 0-15\n",
         "m=audio 5004 RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-11\n",
         "125 telephone-event/125 "},
        {"m=audio 4000 RTP/AVP 96 97\na=rtpmap:96 iLBC/8000\na=fmtp:96 mode=20\na=rtpmap:97 telephone-event/8000\n"
         "a=fmtp:97 0-15\n",
         "m=audio 5004 RTP/AVP 97 96\na=rtpmap:97 iLBC/8000\na=fmtp:97 mode=20\na=rtpmap:96 telephone-event/8000\n"
         "a=fmtp:96 0-15\n",
         "96 iLBC/96 97 telephone-event/97 "},
    };
    for (const auto& rst : astCases)
    {
        CSdpCapabilitiesMgr offer = Caps(g_strOfferHead + rst.pszOffer);
        CSdpCapabilitiesMgr answer = Caps(std::string("v=0\nc=IN IP4 192.0.2.2\n") + rst.pszAnswer);
        ASSERT_TRUE(offer.VerifyAnswer(answer, nullptr)) << rst.pszAnswer;
        const CSdpLevelMedia& rStream = answer.GetStream(0);
        std::string str;
        for (unsigned u = 0; u < rStream.GetRtpmaps().GetSize(); ++u)
        {
            const CSdpFieldAttributeRtpmap& rRtpmap = rStream.GetRtpmaps()[u];
            str += std::to_string(rRtpmap.GetPayloadType()) + " " + rRtpmap.GetEncodingName().CStr() + "/";
            for (unsigned f = 0; f < rStream.GetNbFmtps(); ++f)
            {
                const CSdpFieldAttributeFmtp* pFmtp = rStream.GetFmtps()[f];
                if (static_cast<int>(pFmtp->GetMediaFormat()) == rRtpmap.GetPayloadType())
                {
                    str += std::to_string(pFmtp->GetMediaFormat());
                }
            }
            str += " ";
        }
        EXPECT_EQ(rst.pszExpected, str) << rst.pszAnswer;
    }
}

// Published offer/answer pairs: the answer generated from the offer, with the published answer
// as local capabilities, has the published m= lines, rtpmaps, fmtps and directions; and the
// published answer verifies against the offer.
struct SPublishedPair
{
    const char* pszOffer;
    const char* pszAnswer;
    int nRejectedRtpmapsDiffer;  // a rejected stream of the published answer keeps its rtpmap; ours lists formats only
};

std::string StreamSummary(const CSdpLevelMedia& rStream, bool bWithRtpmaps)
{
    CSdpLevelMedia copy(rStream);
    CBlob blob;
    copy.GetMediaAnnouncement().Validate();
    copy.GetMediaAnnouncement().Serialize(blob);
    if (bWithRtpmaps)
    {
        for (unsigned u = 0; u < copy.GetRtpmaps().GetSize(); ++u)
        {
            copy.GetRtpmaps()[u].Validate();
            copy.GetRtpmaps()[u].Serialize(blob);
        }
        for (unsigned u = 0; u < copy.GetNbFmtps(); ++u)
        {
            copy.GetFmtp(static_cast<unsigned short>(u))->Validate();
            copy.GetFmtp(static_cast<unsigned short>(u))->Serialize(blob);
        }
    }
    const CSdpParser::EAttributeType eDirection = rStream.GetDirection();
    std::string str(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
    return str + "direction " +
           std::to_string(eDirection == CSdpParser::eUNKNOWN_ATTRIBUTE_TYPE ? CSdpParser::eSENDRECV : eDirection);
}

TEST(CSdpAnswer, PublishedOfferAnswerPairs)
{
    const SPublishedPair astPairs[] = {
        {"rfc4317-2.1-offer.sdp", "rfc4317-2.1-answer.sdp", -1},
        {"rfc3264-10.1-offer1.sdp", "rfc3264-10.1-answer1.sdp", -1},
        {"rfc3264-10.1-offer2.sdp", "rfc3264-10.1-answer2.sdp", 1},
    };
    for (const SPublishedPair& rst : astPairs)
    {
        const CSdpCapabilitiesMgr offer = Caps(ReadFile(rst.pszOffer));
        const CSdpCapabilitiesMgr published = Caps(ReadFile(rst.pszAnswer));
        CSdpCapabilitiesMgr answer;
        answer.GenerateAnswer(offer, published, nullptr);
        ASSERT_EQ(published.GetNbStreams(), answer.GetNbStreams()) << rst.pszOffer;
        for (unsigned u = 0; u < answer.GetNbStreams(); ++u)
        {
            const bool bRtpmaps = static_cast<int>(u) != rst.nRejectedRtpmapsDiffer;
            EXPECT_EQ(StreamSummary(published.GetStream(u), bRtpmaps), StreamSummary(answer.GetStream(u), bRtpmaps))
                << rst.pszOffer << " stream " << u;
        }
        CSdpCapabilitiesMgr offerCopy(offer);
        CSdpCapabilitiesMgr verified(published);
        int nResult = -1;
        EXPECT_TRUE(offerCopy.VerifyAnswer(verified, &nResult)) << rst.pszAnswer;
        EXPECT_EQ(0, nResult);
    }
}
}  // namespace
