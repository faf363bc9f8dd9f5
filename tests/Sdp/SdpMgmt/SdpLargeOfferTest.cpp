// Offers of thousands of payload types, crypto lines and grouped streams are answered and verified
// with every item matched to its partner. Their cost per line is shown by bench/Sdp/SdpMgmt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SdpMgmtTestSupport.h"
#include "support/SdpLargeBodies.h"

namespace
{
using sdp_mgmt_test::Caps;
using sdp_test::ELargeBody;

const char g_szLOCAL[] =
    "v=0\r\nc=IN IP4 192.0.2.2\r\na=group:ANAT 1 2\r\n"
    "m=audio 5004 RTP/AVP 0 8 18 97 101 115 100\r\na=mid:1\r\n"
    "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\na=rtpmap:97 iLBC/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=rtpmap:115 ZUDI/16000\r\na=rtpmap:100 red/8000\r\n"
    "a=fmtp:97 mode=20\r\na=fmtp:101 0-16\r\na=fmtp:115 ibitrate=20000;maxrate=24000\r\n"
    "m=audio 5008 RTP/SAVP 0 8\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:4\r\n";

unsigned CountFmtps(const CSdpLevelMedia& rStream, CSdpFieldAttributeFmtp::EFmtpType eType)
{
    unsigned uCount = 0;
    for (unsigned u = 0; u < rStream.GetNbFmtps(); ++u)
    {
        uCount += rStream.GetFmtp(static_cast<unsigned short>(u))->GetFmtpType() == eType ? 1 : 0;
    }
    return uCount;
}

class SdpLargeOffer : public testing::TestWithParam<unsigned>
{};

// Codecs of the payload types by payload type modulo 8 (see LargeBodyCodec): all but the eighth,
// an unknown name, are among the local ones.
TEST_P(SdpLargeOffer, EveryKnownPayloadTypeIsAnsweredWithItsFmtp)
{
    const unsigned uPairs = GetParam() / 2;
    const CSdpCapabilitiesMgr offer = Caps(sdp_test::LargeBody(ELargeBody::eRTPMAPS_AND_FMTPS, GetParam()));
    CSdpCapabilitiesMgr answer;
    answer.GenerateAnswer(offer, Caps(g_szLOCAL), nullptr);
    ASSERT_EQ(1u, answer.GetNbStreams());
    const CSdpLevelMedia& rStream = answer.GetStream(0);
    EXPECT_EQ(5004u, rStream.GetMediaAnnouncement().GetPort());

    std::vector<std::string> vecExpected;
    unsigned auCodecs[8] = {};
    for (unsigned u = 0; u < uPairs; ++u)
    {
        ++auCodecs[u % 8];
        if (u % 8 != 7)
        {
            vecExpected.push_back(std::to_string(u % 128));
        }
    }
    const CVector<CString>& rFormats = rStream.GetMediaAnnouncement().GetMediaFormats();
    ASSERT_EQ(vecExpected.size(), rFormats.GetSize());
    ASSERT_EQ(vecExpected.size(), rStream.GetRtpmaps().GetSize());
    for (unsigned u = 0; u < rFormats.GetSize(); ++u)
    {
        ASSERT_EQ(vecExpected[u], rFormats[u].CStr()) << u;
        ASSERT_EQ(vecExpected[u], std::to_string(rStream.GetRtpmaps()[u].GetPayloadType())) << u;
    }
    EXPECT_EQ(auCodecs[2], CountFmtps(rStream, CSdpFieldAttributeFmtp::eFMTP_TEL_EVENT));
    EXPECT_EQ(auCodecs[3], CountFmtps(rStream, CSdpFieldAttributeFmtp::eFMTP_ILBC));
    EXPECT_EQ(auCodecs[5], CountFmtps(rStream, CSdpFieldAttributeFmtp::eFMTP_ZUDI));

    // The answer agrees with the offer and keeps every payload; so does the offer itself.
    CSdpCapabilitiesMgr verified(answer);
    int nResult = -1;
    EXPECT_TRUE(CSdpCapabilitiesMgr(offer).VerifyAnswer(verified, &nResult));
    EXPECT_EQ(0, nResult);
    EXPECT_EQ(vecExpected.size(), verified.GetStream(0).GetMediaAnnouncement().GetMediaFormats().GetSize());
    CSdpCapabilitiesMgr self(offer);
    EXPECT_TRUE(CSdpCapabilitiesMgr(offer).VerifyAnswer(self, &nResult));
    EXPECT_EQ(uPairs, self.GetStream(0).GetMediaAnnouncement().GetMediaFormats().GetSize());
}

// One stream of each ANAT pair is taken: the second finds its group already selected.
TEST_P(SdpLargeOffer, OneStreamOfEachGroupIsAccepted)
{
    const unsigned uGroups = GetParam() / 5;
    CSdpCapabilitiesMgr answer;
    answer.GenerateAnswer(Caps(sdp_test::LargeBody(ELargeBody::eGROUPED_MEDIA, GetParam())), Caps(g_szLOCAL), nullptr);
    ASSERT_EQ(2 * uGroups, answer.GetNbStreams());
    for (unsigned u = 0; u < answer.GetNbStreams(); ++u)
    {
        ASSERT_EQ(u % 2 == 0 ? 5004u : 0u, answer.GetStream(u).GetMediaAnnouncement().GetPort()) << u;
    }
    EXPECT_EQ(uGroups, answer.GetSelectedGroups().GetSize());
    const CVector<CSdpFieldAttributeGroup>& rGroups = answer.GetLevelSession().GetGroups();
    ASSERT_EQ(uGroups, rGroups.GetSize());
    for (unsigned u = 0; u < uGroups; ++u)
    {
        const CList<CString>& rTags = rGroups[u].GetIdentificationTags();
        ASSERT_EQ(1u, rTags.GetSize()) << u;
        ASSERT_EQ("m" + std::to_string(2 * u), rTags.GetFirst()->CStr()) << u;
    }
}

// Only the last crypto line offers a suite both sides know.
TEST_P(SdpLargeOffer, TheOneUsableCryptoLineIsFoundAmongThousands)
{
    const unsigned uLines = GetParam();
    std::string strOffer = "v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 4000 RTP/SAVP 0 8\r\n";
    for (unsigned u = 1; u < uLines; ++u)
    {
        strOffer += "a=crypto:" + std::to_string(u) +
                    (u % 2 == 0 ? " AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR "
                                  "UNENCRYPTED_SRTP\r\n"
                                : " F8_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\r\n");
    }
    strOffer += "a=crypto:" + std::to_string(uLines) +
                " aes_cm_128_hmac_sha1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\r\n";
    CSdpCapabilitiesMgr answer;
    answer.GenerateAnswer(Caps(strOffer), Caps(g_szLOCAL), nullptr);
    ASSERT_EQ(1u, answer.GetNbStreams());
    EXPECT_EQ(5008u, answer.GetStream(0).GetMediaAnnouncement().GetPort());
    ASSERT_EQ(1u, answer.GetStream(0).GetCryptos().GetSize());
    EXPECT_EQ(std::to_string(uLines), answer.GetStream(0).GetCryptos()[0].GetTag().CStr());
}

INSTANTIATE_TEST_SUITE_P(Lines, SdpLargeOffer, testing::Values(1000u, 12000u, 40000u));
}  // namespace
