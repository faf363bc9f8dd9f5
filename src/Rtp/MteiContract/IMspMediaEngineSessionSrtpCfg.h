// The SRTP side of a media engine session, and the callback through which it asks for new keys.
#pragma once

#include <stdint.h>

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Framework/ECom/SEComGuid.h"
#include "Rtp/MteiContract/MediaEngineTypes.h"

// Not reference counted: it must stay alive until SetRekeyingManager replaces it or sets null.
class IMspMediaEngineSessionSrtpRekeyingMgr
{
public:
    // May be called on any thread.
    virtual void EvRekeyingNeeded() = 0;
    virtual ~IMspMediaEngineSessionSrtpRekeyingMgr() {}
};

class IMspMediaEngineSessionSrtpCfg : public IEComUnknown
{
public:
    // Marks an index range as absent. CAudioSessionDavu::AddKey accepts a key with both indexes
    // set or with neither.
    static constexpr uint64_t uINDEX_NOT_SET = ~static_cast<uint64_t>(0);

    struct SSrtpConfig
    {
        SSrtpConfig()
            : m_stCryptoSuite{0, 0, 0},
              m_uAuthTagLength(20),
              m_uKeyDerivationRate(0),
              m_uMkiLength(2),
              m_bEncryptSrtcp(true),
              m_bAuthenticateSrtp(true),
              m_bEncryptSrtp(true)
        {
        }

        SSrtpCryptographicSuite m_stCryptoSuite;
        uint32_t m_uAuthTagLength;
        uint32_t m_uKeyDerivationRate;
        // Zero turns the MKI off. Otherwise a key that carries an MKI must have one of exactly
        // this length.
        uint32_t m_uMkiLength;
        bool m_bEncryptSrtcp;
        bool m_bAuthenticateSrtp;
        bool m_bEncryptSrtp;
    };

    // Borrowed buffers with their lengths: the struct frees nothing, so they remain the caller's.
    // Salt and MKI are optional, and are absent when the pointer is null and the length zero. A
    // lifetime or watermark of zero means that none is given.
    struct SSrtpKey
    {
        unsigned char* m_puMasterKey = nullptr;
        uint32_t m_uMasterKeyLength = 0;
        unsigned char* m_puMasterSalt = nullptr;
        uint32_t m_uMasterSaltLength = 0;
        unsigned char* m_puMki = nullptr;
        uint32_t m_uMkiLength = 0;
        uint64_t m_uFromIndex = uINDEX_NOT_SET;
        uint64_t m_uToIndex = uINDEX_NOT_SET;
        uint64_t m_uLifetime = 0;
        uint64_t m_uWatermark = 0;
    };

    struct SSrtpCaps
    {
        CVector<SSrtpCryptographicSuite> m_vecSuites;
        bool m_bFlag = false;
        bool m_bMkiSupported = false;
    };

    virtual QvResult EnableSrtp(bool bEnable) = 0;
    virtual QvResult SetRekeyingManager(IMspMediaEngineSessionSrtpRekeyingMgr* pMgr) = 0;
    virtual QvResult GetSrtpCapabilities(SSrtpCaps* pCaps) = 0;
    // Comes before AddKey, which checks key, salt and MKI lengths against the configuration stored
    // here.
    virtual QvResult SetSrtpConfiguration(EMediaDirection eDirection, SSrtpConfig& rConfig) = 0;
    virtual QvResult AddKey(EMediaDirection eDirection, SSrtpKey& rKey) = 0;
    virtual unsigned GetOutgoingRoc() = 0;
    virtual void SetIncomingRoc(unsigned uRoc) = 0;
    virtual unsigned GetOutgoingSsrc() = 0;
    virtual void SetIncomingSsrc(unsigned uSsrc) = 0;
};

inline constexpr SEComGuid IID_IMspMediaEngineSessionSrtpCfg = MakeEComGuid("IMspMediaEngineSessionSrtpCfg");
