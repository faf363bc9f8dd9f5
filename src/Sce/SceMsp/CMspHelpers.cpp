/*
 * Translates enumeration values between the SDP model and the media engine, with no state beyond a
 * constant table. Directions, media types and address families go through small switches or tests,
 * while codecs are searched in one table that is read from either side. A value without a
 * counterpart does not fail the call but yields a fallback, which differs from method to method,
 * so callers must know which one they get.
 */
#include "Sce/SceMsp/CMspHelpers.h"

#include "Framework/Basic/QvAssert.h"
#include "Sce/SceMsp/MspTrace.h"

namespace
{
// One codec as both sides name it. No value appears twice in either column of the table, so a
// search has at most one match and the order of the rows does not affect the result.
struct SEncodingPair
{
    EMediaEncoding eEncoding;
    CSdpParser::ERtpCompressionAlgorithm eAlgorithm;
};

// One table serves both directions so that they cannot drift apart.
const SEncodingPair gs_astENCODINGS[] = {
    {eME_PCMU, CSdpParser::ePCMU},       {eME_PCMA, CSdpParser::ePCMA},
    {eME_G722, CSdpParser::eG722},       {eME_G723, CSdpParser::eG723},
    {eME_G726_40, CSdpParser::eG726_40}, {eME_G726_32, CSdpParser::eG726_32},
    {eME_G726_24, CSdpParser::eG726_24}, {eME_G726_16, CSdpParser::eG726_16},
    {eME_G728, CSdpParser::eG728},       {eME_G729, CSdpParser::eG729},
    {eME_G729D, CSdpParser::eG729D},     {eME_G729E, CSdpParser::eG729E},
    {eME_ILBC, CSdpParser::eILBC},       {eME_AMR, CSdpParser::eAMR},
    {eME_AMR_WB, CSdpParser::eAMR_WB},   {eME_VO711U, CSdpParser::eVO711U},
    {eME_VO711A, CSdpParser::eVO711A},   {eME_ZUDI, CSdpParser::eZUDI},
    {eME_H263, CSdpParser::eH263},       {eME_TELEPHONE_EVENT, CSdpParser::eTELEPHONE_EVENT},
    {eME_CN, CSdpParser::eCN},
};
}  // namespace

// A mode outside the four known ones gives eUNKNOWN_ATTRIBUTE_TYPE. The way back does not restore
// it: GetEMediaTransportMode turns that value into eMTM_SENDRECV.
CSdpParser::EAttributeType CMspHelpers::GetEAttributeType(EMediaTransportMode eMode)
{
    QvTrace8(0, &g_stSceMspHelpers, "CMspHelpers(static)::GetEAttributeType(%i)-Enter", static_cast<int>(eMode));
    CSdpParser::EAttributeType eResult = CSdpParser::eUNKNOWN_ATTRIBUTE_TYPE;
    switch (eMode)
    {
    case eMTM_INACTIVE: eResult = CSdpParser::eINACTIVE; break;
    case eMTM_RECVONLY: eResult = CSdpParser::eRECVONLY; break;
    case eMTM_SENDONLY: eResult = CSdpParser::eSENDONLY; break;
    case eMTM_SENDRECV: eResult = CSdpParser::eSENDRECV; break;
    default: break;
    }
    QvTrace8(0, &g_stSceMspHelpers, "CMspHelpers(static)::GetEAttributeType-Exit(%i)", static_cast<int>(eResult));
    return eResult;
}

EMediaTransportMode CMspHelpers::GetEMediaTransportMode(CSdpParser::EAttributeType eAttribute)
{
    QvTrace8(0, &g_stSceMspHelpers, "CMspHelpers(static)::GetEMediaTransportMode(%i)-Enter",
             static_cast<int>(eAttribute));
    // SDP treats a stream without a direction attribute as sendrecv, so this is the starting
    // value. It also covers eSENDRECV, which has no case of its own, and attributes that are no
    // direction at all.
    EMediaTransportMode eResult = eMTM_SENDRECV;
    switch (eAttribute)
    {
    case CSdpParser::eRECVONLY: eResult = eMTM_RECVONLY; break;
    case CSdpParser::eINACTIVE: eResult = eMTM_INACTIVE; break;
    case CSdpParser::eSENDONLY: eResult = eMTM_SENDONLY; break;
    default: break;
    }
    QvTrace8(0, &g_stSceMspHelpers, "CMspHelpers(static)::GetEMediaTransportMode-Exit(%i)", static_cast<int>(eResult));
    return eResult;
}

IMspMedia::EMspMediaType CMspHelpers::GetEMediaType(CSdpParser::EMediaType eMediaType)
{
    QvTrace8(0, &g_stSceMspHelpers, "CMspHelpers(static)::GetEMediaType(%i)-Enter", static_cast<int>(eMediaType));
    // Anything but audio and video, including types added to the parser later, is reported as
    // eMEDIA_TYPE_OTHER.
    IMspMedia::EMspMediaType eResult = IMspMedia::eMEDIA_TYPE_OTHER;
    if (eMediaType == CSdpParser::eAUDIO)
    {
        eResult = IMspMedia::eMEDIA_TYPE_AUDIO;
    }
    else if (eMediaType == CSdpParser::eVIDEO)
    {
        eResult = IMspMedia::eMEDIA_TYPE_VIDEO;
    }
    QvTrace8(0, &g_stSceMspHelpers, "CMspHelpers(static)::GetEMediaType-Exit(%i)", static_cast<int>(eResult));
    return eResult;
}

// Only IPv4 and IPv6 can be expressed.
CSdpParser::EAddressType CMspHelpers::GetEAddressType(CSocketAddr::EAddressFamily eFamily)
{
    QvTrace8(0, &g_stSceMspHelpers, "CMspHelpers(static)::GetEAddressType(%i)-Enter", static_cast<int>(eFamily));
    CSdpParser::EAddressType eResult = CSdpParser::eUNKNOWN_ADDRESS_TYPE;
    switch (eFamily)
    {
    case CSocketAddr::eINET: eResult = CSdpParser::eIP4; break;
    case CSocketAddr::eINET6: eResult = CSdpParser::eIP6; break;
    // Callers are expected to pass one of the two families. Where the assertion lets execution go
    // on, the result is eUNKNOWN_ADDRESS_TYPE.
    default: QvAssert(false); break;
    }
    QvTrace8(0, &g_stSceMspHelpers, "CMspHelpers(static)::GetEAddressType-Exit(%i)", static_cast<int>(eResult));
    return eResult;
}

// Searches the table by engine encoding. For example eME_G729D is found in its row and gives
// eG729D, while eME_UNSUPPORTED is in no row and leaves the unknown algorithm set below.
CSdpParser::ERtpCompressionAlgorithm CMspHelpers::GetERtpCompressionAlgorithm(EMediaEncoding eEncoding)
{
    QvTrace8(0, &g_stSceMspHelpers, "CMspHelpers(static)::GetERtpCompressionAlgorithm(%i)-Enter",
             static_cast<int>(eEncoding));
    CSdpParser::ERtpCompressionAlgorithm eResult = CSdpParser::eUNKNOWN_RTP_COMPRESSION_ALGORITHM;
    for (const SEncodingPair& rPair : gs_astENCODINGS)
    {
        if (rPair.eEncoding == eEncoding)
        {
            eResult = rPair.eAlgorithm;
            break;
        }
    }
    QvTrace8(0, &g_stSceMspHelpers, "CMspHelpers(static)::GetERtpCompressionAlgorithm-Exit(%i)",
             static_cast<int>(eResult));
    return eResult;
}

// The reverse search over the same rows, so a codec added to the table works in both directions at
// once. An algorithm without a row gives eME_UNSUPPORTED; that is how
// CMspMediaAudio::EncodingOfFormat reports a format it cannot identify.
EMediaEncoding CMspHelpers::GetEMediaEncoding(CSdpParser::ERtpCompressionAlgorithm eAlgorithm)
{
    QvTrace8(0, &g_stSceMspHelpers, "CMspHelpers(static)::GetEMediaEncoding(%i)-Enter", static_cast<int>(eAlgorithm));
    EMediaEncoding eResult = eME_UNSUPPORTED;
    for (const SEncodingPair& rPair : gs_astENCODINGS)
    {
        if (rPair.eAlgorithm == eAlgorithm)
        {
            eResult = rPair.eEncoding;
            break;
        }
    }
    QvTrace8(0, &g_stSceMspHelpers, "CMspHelpers(static)::GetEMediaEncoding-Exit(%i)", static_cast<int>(eResult));
    return eResult;
}
