// Conversions between the SDP model's enumerations and the media engine's.
#pragma once

#include "Framework/Network/CSocketAddr.h"
#include "Sce/SceMsp/IMspMedia.h"
#include "Rtp/MteiContract/MediaEngineTypes.h"
#include "Sdp/SdpParser/CSdpParser.h"

// Stateless: all members are static, and the deleted constructor keeps anyone from creating an
// object.
class CMspHelpers
{
public:
    static CSdpParser::EAttributeType GetEAttributeType(EMediaTransportMode eMode);
    // Falls back to eMTM_SENDRECV, whereas GetEAttributeType has an explicit unknown value.
    static EMediaTransportMode GetEMediaTransportMode(CSdpParser::EAttributeType eAttribute);
    static IMspMedia::EMspMediaType GetEMediaType(CSdpParser::EMediaType eMediaType);
    static CSdpParser::EAddressType GetEAddressType(CSocketAddr::EAddressFamily eFamily);
    static CSdpParser::ERtpCompressionAlgorithm GetERtpCompressionAlgorithm(EMediaEncoding eEncoding);
    // Gives eME_UNSUPPORTED for an algorithm the engine has no encoding for.
    static EMediaEncoding GetEMediaEncoding(CSdpParser::ERtpCompressionAlgorithm eAlgorithm);

    CMspHelpers() = delete;
};
