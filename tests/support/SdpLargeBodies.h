// Large SDP bodies made of one kind of attribute line repeated, for the tests and benchmarks that
// check that a body costs in proportion to its lines: the same shapes feed both.
#pragma once

#include <stdio.h>

#include <string>

namespace sdp_test
{
enum class ELargeBody
{
    eSESSION_ATTRIBUTES,  // "a=x-…" lines at session level
    eMEDIA_ATTRIBUTES,    // "a=x-…" lines in one audio stream
    eRTPMAPS_AND_FMTPS,   // half rtpmaps, half fmtps of the payload types an audio stream lists
    eCRYPTOS,             // crypto lines of one RTP/SAVP stream
    eGROUPED_MEDIA,       // ANAT groups of two streams each, every stream with its mid and an rtpmap
};

struct SLargeBodyShape
{
    ELargeBody eShape;
    const char* pszName;
};

inline constexpr SLargeBodyShape g_astLARGE_BODY_SHAPES[] = {
    {ELargeBody::eSESSION_ATTRIBUTES, "SessionAttributes"}, {ELargeBody::eMEDIA_ATTRIBUTES, "MediaAttributes"},
    {ELargeBody::eRTPMAPS_AND_FMTPS, "RtpmapsAndFmtps"},    {ELargeBody::eCRYPTOS, "Cryptos"},
    {ELargeBody::eGROUPED_MEDIA, "GroupedMedia"},
};

// Codec of each of the 128 payload types an rtpmap can carry, with an fmtp value it accepts: the
// typed fmtps (telephone-event, red, iLBC, zUDI) and the VAD parameter of G.729 all take part.
struct SLargeBodyCodec
{
    const char* pszRtpmap;
    const char* pszFmtp;
};

inline SLargeBodyCodec LargeBodyCodec(unsigned uPayloadType)
{
    static const SLargeBodyCodec s_astCodecs[] = {
        {"PCMU/8000", "x-level=1"},
        {"G729/8000", "annexb=no"},
        {"telephone-event/8000", "0-15,32"},
        {"iLBC/8000", "mode=20"},
        {"red/8000", "0/0"},
        {"ZUDI/16000", "ibitrate=20000;maxrate=32000"},
        {"PCMA/8000", "x-level=2"},
        {"x-unknown/90000", "profile=1"},
    };
    return s_astCodecs[uPayloadType % (sizeof(s_astCodecs) / sizeof(s_astCodecs[0]))];
}

inline void AppendLine(std::string& rstrBody, const char* pszFormat, unsigned uA, unsigned uB = 0)
{
    char szLine[160];
    const int n = snprintf(szLine, sizeof(szLine), pszFormat, uA, uB);
    rstrBody.append(szLine, static_cast<size_t>(n));
}

// A body of about uLines attribute lines (exactly uLines for every shape but eGROUPED_MEDIA, which
// rounds down to a multiple of 5); it parses and validates.
inline std::string LargeBody(ELargeBody eShape, unsigned uLines)
{
    std::string strBody = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n";
    strBody.reserve(static_cast<size_t>(uLines) * 48 + 4096);
    switch (eShape)
    {
    case ELargeBody::eSESSION_ATTRIBUTES:
        for (unsigned u = 0; u < uLines; ++u)
        {
            AppendLine(strBody, "a=x-line-%u:value %u\r\n", u, u * 7);
        }
        strBody += "m=audio 4000 RTP/AVP 0\r\n";
        break;
    case ELargeBody::eMEDIA_ATTRIBUTES:
        strBody += "m=audio 4000 RTP/AVP 0\r\n";
        for (unsigned u = 0; u < uLines; ++u)
        {
            AppendLine(strBody, "a=x-line-%u:value %u\r\n", u, u * 7);
        }
        break;
    case ELargeBody::eRTPMAPS_AND_FMTPS:
    {
        const unsigned uPairs = uLines / 2;
        strBody += "m=audio 4000 RTP/AVP";
        for (unsigned u = 0; u < uPairs; ++u)
        {
            AppendLine(strBody, " %u", u % 128);
        }
        strBody += "\r\n";
        for (unsigned u = 0; u < uPairs; ++u)
        {
            strBody += "a=rtpmap:" + std::to_string(u % 128) + " " + LargeBodyCodec(u % 128).pszRtpmap + "\r\n";
        }
        for (unsigned u = 0; u < uLines - uPairs; ++u)
        {
            strBody += "a=fmtp:" + std::to_string(u % 128) + " " + LargeBodyCodec(u % 128).pszFmtp + "\r\n";
        }
        break;
    }
    case ELargeBody::eCRYPTOS:
        strBody += "m=audio 4000 RTP/SAVP 0 8\r\n";
        for (unsigned u = 0; u < uLines; ++u)
        {
            AppendLine(strBody,
                       u % 2 == 0
                           ? "a=crypto:%u AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\r\n"
                           : "a=crypto:%u AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj\r\n",
                       u + 1);
        }
        break;
    case ELargeBody::eGROUPED_MEDIA:
    {
        const unsigned uGroups = uLines / 5;
        for (unsigned u = 0; u < uGroups; ++u)
        {
            AppendLine(strBody, "a=group:ANAT m%u m%u\r\n", 2 * u, 2 * u + 1);
        }
        for (unsigned u = 0; u < 2 * uGroups; ++u)
        {
            AppendLine(strBody, "m=audio %u RTP/AVP 0 8\r\n", 4000 + 2 * (u % 1000));
            AppendLine(strBody, "a=mid:m%u\r\n", u);
            strBody += "a=rtpmap:0 PCMU/8000\r\n";
        }
        break;
    }
    }
    return strBody;
}
}  // namespace sdp_test
