/*
 * Pins the conversions between the engine's media enums and the SDP parser's enums, mostly by
 * walking literal rows and converting each one in both directions. Values with no row are then fed
 * in to pin the fallback on each side. The helpers are called as static functions and no state
 * passes between the tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "Sce/SceMsp/CMspHelpers.h"

namespace
{
// The encoding is a plain int, so a row pins the engine's number itself; naming the enumerator
// would let a renumbering pass unnoticed.
struct SEncodingRow
{
    int nEncoding;
    CSdpParser::ERtpCompressionAlgorithm eAlgorithm;
};

// Engine encodings and SDP codecs, written out from the codec names so that a wrong row in the
// code does not hide behind the same wrong row here.
const SEncodingRow gs_astROWS[] = {
    {0, CSdpParser::ePCMU},    {1, CSdpParser::ePCMA},    {2, CSdpParser::eG722},    {3, CSdpParser::eG723},
    {4, CSdpParser::eG726_40}, {5, CSdpParser::eG726_32}, {6, CSdpParser::eG726_24}, {7, CSdpParser::eG726_16},
    {8, CSdpParser::eG728},    {9, CSdpParser::eG729},    {10, CSdpParser::eG729D},  {11, CSdpParser::eG729E},
    {12, CSdpParser::eILBC},   {13, CSdpParser::eAMR},    {14, CSdpParser::eAMR_WB}, {15, CSdpParser::eVO711U},
    {16, CSdpParser::eVO711A}, {17, CSdpParser::eZUDI},   {18, CSdpParser::eH263},   {20, CSdpParser::eTELEPHONE_EVENT},
    {21, CSdpParser::eCN},
};

// Using each row both ways requires the mapping to be one to one. For the row {12, eILBC}, 12 must
// give eILBC and eILBC must give 12 again.
TEST(CMspHelpers, EncodingsAndCodecsConvertBothWaysByTheTable)
{
    for (const SEncodingRow& rRow : gs_astROWS)
    {
        EXPECT_EQ(rRow.eAlgorithm,
                  CMspHelpers::GetERtpCompressionAlgorithm(static_cast<EMediaEncoding>(rRow.nEncoding)))
            << rRow.nEncoding;
        EXPECT_EQ(rRow.nEncoding, static_cast<int>(CMspHelpers::GetEMediaEncoding(rRow.eAlgorithm)))
            << CSdpParser::GetRtpCompressionAlgorithmStrFromId(rRow.eAlgorithm);
    }
    // iLBC is also pinned by number on the SDP side, 12 to 31 and back, which the rows above
    // cannot do because they name the codec.
    EXPECT_EQ(31, static_cast<int>(CMspHelpers::GetERtpCompressionAlgorithm(eME_ILBC)));
    EXPECT_EQ(12,
              static_cast<int>(CMspHelpers::GetEMediaEncoding(static_cast<CSdpParser::ERtpCompressionAlgorithm>(31))));
}

TEST(CMspHelpers, ValuesOutsideTheTableGiveUnknown)
{
    // 19 is the gap the table leaves between 18 and 20, and 22 is the first number after its last
    // row, 21.
    for (int nEncoding : {19, 22, 25, 26, 99})
    {
        EXPECT_EQ(CSdpParser::eUNKNOWN_RTP_COMPRESSION_ALGORITHM,
                  CMspHelpers::GetERtpCompressionAlgorithm(static_cast<EMediaEncoding>(nEncoding)))
            << nEncoding;
    }
    // The parser knows these codecs but the table has no row for them, so they must come out as
    // unsupported and not as a neighbouring encoding.
    for (CSdpParser::ERtpCompressionAlgorithm eAlgorithm :
         {CSdpParser::eGSM, CSdpParser::eDVI4_8000, CSdpParser::eLPC, CSdpParser::eL16_1CH, CSdpParser::eQCELP,
          CSdpParser::eMPA, CSdpParser::eL8, CSdpParser::eRED, CSdpParser::eVDVI, CSdpParser::eCLEARMODE,
          CSdpParser::eBV16, CSdpParser::eBV32, CSdpParser::eH224, CSdpParser::eUNKNOWN_RTP_COMPRESSION_ALGORITHM})
    {
        EXPECT_EQ(eME_UNSUPPORTED, CMspHelpers::GetEMediaEncoding(eAlgorithm)) << eAlgorithm;
    }
}

TEST(CMspHelpers, DirectionsAndModesConvertWithSendrecvForNone)
{
    struct SRow
    {
        int nMode;
        CSdpParser::EAttributeType eAttribute;
    };
    const SRow astRows[] = {
        {1, CSdpParser::eINACTIVE}, {2, CSdpParser::eRECVONLY}, {3, CSdpParser::eSENDONLY}, {4, CSdpParser::eSENDRECV}};
    for (const SRow& rRow : astRows)
    {
        EXPECT_EQ(rRow.eAttribute, CMspHelpers::GetEAttributeType(static_cast<EMediaTransportMode>(rRow.nMode)));
        EXPECT_EQ(rRow.nMode, static_cast<int>(CMspHelpers::GetEMediaTransportMode(rRow.eAttribute)));
    }
    // The fallback is not symmetric: no mode gives the unknown attribute, but the unknown
    // attribute gives sendrecv, which is what SDP means when no direction is written. An attribute
    // that is no direction at all, such as rtpmap, is read the same way.
    EXPECT_EQ(CSdpParser::eUNKNOWN_ATTRIBUTE_TYPE, CMspHelpers::GetEAttributeType(eMTM_NONE));
    EXPECT_EQ(eMTM_SENDRECV, CMspHelpers::GetEMediaTransportMode(CSdpParser::eUNKNOWN_ATTRIBUTE_TYPE));
    EXPECT_EQ(eMTM_SENDRECV, CMspHelpers::GetEMediaTransportMode(CSdpParser::eRTPMAP));
}

TEST(CMspHelpers, MediaTypesAndAddressFamilies)
{
    EXPECT_EQ(IMspMedia::eMEDIA_TYPE_AUDIO, CMspHelpers::GetEMediaType(CSdpParser::eAUDIO));
    EXPECT_EQ(IMspMedia::eMEDIA_TYPE_VIDEO, CMspHelpers::GetEMediaType(CSdpParser::eVIDEO));
    // Application and unknown media both become "other", so this conversion cannot be reversed.
    EXPECT_EQ(IMspMedia::eMEDIA_TYPE_OTHER, CMspHelpers::GetEMediaType(CSdpParser::eAPPLICATION));
    EXPECT_EQ(IMspMedia::eMEDIA_TYPE_OTHER, CMspHelpers::GetEMediaType(CSdpParser::eUNKNOWN_MEDIA_TYPE));
    EXPECT_EQ(CSdpParser::eIP4, CMspHelpers::GetEAddressType(CSocketAddr::eINET));
    EXPECT_EQ(CSdpParser::eIP6, CMspHelpers::GetEAddressType(CSocketAddr::eINET6));
}
}  // namespace
