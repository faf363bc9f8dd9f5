// Value types shared by the media engine and the media session proxy that drives it: encodings,
// content kinds, transport modes, SRTP directions and suites.
#pragma once

#include <stdint.h>

enum EMediaEncoding : uint32_t
{
    eME_PCMU = 0,
    eME_PCMA = 1,
    eME_G722 = 2,
    eME_G723 = 3,
    eME_G726_40 = 4,
    eME_G726_32 = 5,
    eME_G726_24 = 6,
    eME_G726_16 = 7,
    eME_G728 = 8,
    eME_G729 = 9,
    eME_G729D = 10,
    eME_G729E = 11,
    eME_ILBC = 12,
    eME_AMR = 13,
    eME_AMR_WB = 14,
    eME_VO711U = 15,
    eME_VO711A = 16,
    eME_ZUDI = 17,
    eME_H263 = 18,
    eME_VIDEO2 = 19,
    eME_TELEPHONE_EVENT = 20,
    eME_CN = 21,
    eME_T38 = 22,
    eME_UNSUPPORTED = 26
};

// Highest audio encoding.
constexpr uint32_t uMAX_AUDIO_ENCODING = eME_ZUDI;

enum EMediaContent : uint32_t
{
    eMC_AUDIO = 0,
    eMC_VIDEO = 1
};

enum EMediaTransportMode : uint32_t
{
    eMTM_NONE = 0,
    eMTM_INACTIVE = 1,
    eMTM_RECVONLY = 2,
    eMTM_SENDONLY = 3,
    eMTM_SENDRECV = 4
};

// Outgoing is protected with the local attribute's keys; incoming with the peer's.
enum EMediaDirection : uint32_t
{
    eMD_INCOMING = 0,
    eMD_OUTGOING = 1
};

enum ESrtpAuthenticationAlgorithm : uint32_t
{
    eSRTP_AUTH_HMAC_SHA1 = 0
};

enum ESrtpEncryptionAlgorithm : uint32_t
{
    eSRTP_ENC_AES_CM = 0,
    eSRTP_ENC_AES_F8 = 3
};

enum ESrtpPrfAlgorithm : uint32_t
{
    eSRTP_PRF_AES_CM = 0
};

struct SSrtpCryptographicSuite
{
    uint32_t m_eAuthentication;
    uint32_t m_eEncryption;
    uint32_t m_ePrf;
};
