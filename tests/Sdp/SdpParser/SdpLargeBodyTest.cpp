// Bodies of 1,000 to 40,000 attribute lines of each shape: every line is read, the body validates
// and is written back the same. Their cost per line is shown by bench/Sdp/SdpParser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sdp/SdpParser/CSdpPacket.h"
#include "support/SdpLargeBodies.h"
#include "support/SdpTestSupport.h"

namespace
{
using sdp_test::ELargeBody;

struct SLargeCase
{
    sdp_test::SLargeBodyShape stShape;
    unsigned uLines;
};

std::string CaseName(const testing::TestParamInfo<SLargeCase>& rInfo)
{
    return std::string(rInfo.param.stShape.pszName) + std::to_string(rInfo.param.uLines);
}

class SdpLargeBody : public testing::TestWithParam<SLargeCase>
{};

// The fmtp class each payload type of the rtpmap shape must get from its rtpmap.
CSdpFieldAttributeFmtp::EFmtpType ExpectedFmtpType(unsigned uPayloadType)
{
    const std::string strRtpmap = sdp_test::LargeBodyCodec(uPayloadType).pszRtpmap;
    if (strRtpmap.rfind("telephone-event/", 0) == 0)
    {
        return CSdpFieldAttributeFmtp::eFMTP_TEL_EVENT;
    }
    if (strRtpmap.rfind("red/", 0) == 0)
    {
        return CSdpFieldAttributeFmtp::eFMTP_REDUNDANCY;
    }
    if (strRtpmap.rfind("iLBC/", 0) == 0)
    {
        return CSdpFieldAttributeFmtp::eFMTP_ILBC;
    }
    if (strRtpmap.rfind("ZUDI/", 0) == 0)
    {
        return CSdpFieldAttributeFmtp::eFMTP_ZUDI;
    }
    return CSdpFieldAttributeFmtp::eFMTP_GENERIC;
}

void ExpectEveryLineRead(const CSdpLevelSession& rSession, ELargeBody eShape, unsigned uLines)
{
    const CVector<CSdpLevelMedia>& rMedias = rSession.GetMedias();
    switch (eShape)
    {
    case ELargeBody::eSESSION_ATTRIBUTES:
        ASSERT_EQ(uLines, rSession.GetOtherAttributes().GetSize());
        EXPECT_STREQ("x-line-0", rSession.GetOtherAttributes()[0].GetName().CStr());
        break;
    case ELargeBody::eMEDIA_ATTRIBUTES:
        ASSERT_EQ(1u, rMedias.GetSize());
        EXPECT_EQ(uLines, rMedias[0].GetOtherAttributes().GetSize());
        break;
    case ELargeBody::eRTPMAPS_AND_FMTPS:
    {
        ASSERT_EQ(1u, rMedias.GetSize());
        const CSdpLevelMedia& rMedia = rMedias[0];
        EXPECT_EQ(uLines / 2, rMedia.GetMediaAnnouncement().GetMediaFormats().GetSize());
        EXPECT_EQ(uLines / 2, rMedia.GetRtpmaps().GetSize());
        ASSERT_EQ(uLines - uLines / 2, rMedia.GetNbFmtps());
        for (unsigned u = 0; u < rMedia.GetNbFmtps(); ++u)
        {
            ASSERT_EQ(ExpectedFmtpType(u % 128), rMedia.GetFmtp(static_cast<unsigned short>(u))->GetFmtpType()) << u;
        }
        break;
    }
    case ELargeBody::eCRYPTOS:
        ASSERT_EQ(1u, rMedias.GetSize());
        ASSERT_EQ(uLines, rMedias[0].GetCryptos().GetSize());
        EXPECT_EQ(std::to_string(uLines), rMedias[0].GetCryptos()[uLines - 1].GetTag().CStr());
        break;
    case ELargeBody::eGROUPED_MEDIA:
        EXPECT_EQ(uLines / 5, rSession.GetGroups().GetSize());
        ASSERT_EQ(2 * (uLines / 5), rMedias.GetSize());
        EXPECT_EQ(1u, rMedias[0].GetRtpmaps().GetSize());
        EXPECT_EQ("m" + std::to_string(rMedias.GetSize() - 1),
                  rMedias[rMedias.GetSize() - 1].GetMid().GetIdentificationTag().CStr());
        break;
    }
}

TEST_P(SdpLargeBody, EveryLineIsReadAndTheBodyIsWrittenBackTheSame)
{
    const SLargeCase& rCase = GetParam();
    const std::string strBody = sdp_test::LargeBody(rCase.stShape.eShape, rCase.uLines);
    CSdpPacket packet;
    const sdp_test::SParsed stFirst = sdp_test::Parse(packet, strBody);
    ASSERT_EQ(0, stFirst.nResult);
    EXPECT_EQ(4, stFirst.nStatus);
    EXPECT_EQ(strBody.size(), stFirst.uConsumed);
    ASSERT_TRUE(stFirst.bValid);
    ExpectEveryLineRead(packet.GetSessionLevel(), rCase.stShape.eShape, rCase.uLines);

    // Typed fmtps may write their values in their own form; written once, the body is stable.
    if (rCase.stShape.eShape != ELargeBody::eRTPMAPS_AND_FMTPS)
    {
        EXPECT_TRUE(strBody == stFirst.strWritten);
    }
    CSdpPacket again;
    const sdp_test::SParsed stAgain = sdp_test::Parse(again, stFirst.strWritten);
    ASSERT_TRUE(stAgain.bValid);
    EXPECT_TRUE(stFirst.strWritten == stAgain.strWritten);
    ExpectEveryLineRead(again.GetSessionLevel(), rCase.stShape.eShape, rCase.uLines);
}

std::vector<SLargeCase> Cases()
{
    std::vector<SLargeCase> vec;
    for (const sdp_test::SLargeBodyShape& rShape : sdp_test::g_astLARGE_BODY_SHAPES)
    {
        for (unsigned uLines : {1000u, 10000u, 40000u})
        {
            vec.push_back(SLargeCase{rShape, uLines});
        }
    }
    // 6,000 rtpmaps and 6,000 fmtps.
    vec.push_back(SLargeCase{{ELargeBody::eRTPMAPS_AND_FMTPS, "RtpmapsAndFmtps"}, 12000u});
    return vec;
}

INSTANTIATE_TEST_SUITE_P(Shapes, SdpLargeBody, testing::ValuesIn(Cases()), CaseName);
}  // namespace
