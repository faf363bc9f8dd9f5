// SDES keys of one media stream: this side's crypto attributes with freshly generated master keys,
// the peer's attributes, the choice of the pair that governs an exchange, and the SRTP
// configuration and keys that pair gives each direction of the engine session.
//
// A crypto line is used only when every key decodes to the suite's 30 bytes, its suite is known,
// its KDR (if any) is within 0..24 and it switches no protection off; otherwise the exchange fails
// rather than running with keys the peer did not mean or with protection turned off.
#pragma once

#include <stdint.h>

#include "Framework/Cap/CVector.h"
#include "Rtp/MteiContract/IMspMediaEngineSessionSrtpCfg.h"
#include "Sdp/SdpParser/CSdpFieldAttributeCrypto.h"
#include "Sdp/SdpParser/CSdpLevelMedia.h"

class CMspSdesKeys
{
public:
    static const char* const gs_pszSDES_SUPPORTED_KEY_METHOD;
    static constexpr unsigned uMASTER_KEY_LENGTH = 16;
    static constexpr unsigned uMASTER_SALT_LENGTH = 14;
    static constexpr unsigned uKEY_AND_SALT_LENGTH = uMASTER_KEY_LENGTH + uMASTER_SALT_LENGTH;
    static constexpr unsigned uMAX_KDR_EXPONENT = 24;

    CMspSdesKeys();

    // Puts this stream's crypto attributes into the media being built: the previous ones again
    // unless new keys are needed; new ones from the engine's suites otherwise.
    void GenerateLocalCryptoAttributes(CSdpLevelMedia& rMedia, IMspMediaEngineSessionSrtpCfg* pSrtpCfg);

    // The engine asked for new keys: the next SDP carries new attributes with the next MKI values.
    void RequestNewKeys() { m_bNewKeysNeeded = true; }
    bool AreNewKeysNeeded() const { return m_bNewKeysNeeded; }

    void SetRemoteCryptoAttributes(const CVector<CSdpFieldAttributeCrypto>& rvecCryptos);
    const CVector<CSdpFieldAttributeCrypto>& GetLocalCryptoAttributes() const { return m_vecLocalCryptoAttributes; }
    const CVector<CSdpFieldAttributeCrypto>& GetRemoteCryptoAttributes() const { return m_vecRemoteCryptoAttributes; }

    // Configures both directions from the negotiated attribute (null: none was negotiated, plain
    // RTP) and then hands the engine the rekeying manager. resFE_FAIL when no usable local or
    // remote attribute fits the negotiated one; the engine then got no configuration or key.
    QvResult ConfigureSrtp(const CSdpFieldAttributeCrypto* pNegotiated, IMspMediaEngineSessionSrtpCfg* pSrtpCfg,
                           IMspMediaEngineSessionSrtpRekeyingMgr* pRekeyingMgr);

    // Configures one direction of the engine session from one usable attribute.
    static QvResult ConfigureMediaEngineSessionSecurity(const CSdpFieldAttributeCrypto& rCrypto,
                                                        EMediaDirection eDirection,
                                                        IMspMediaEngineSessionSrtpCfg* pSrtpCfg);

    // Builds a direction's configuration; false when the attribute is not usable.
    static bool BuildSrtpConfig(const CSdpFieldAttributeCrypto& rCrypto,
                                IMspMediaEngineSessionSrtpCfg::SSrtpConfig& rstConfig);
    static bool IsUsable(const CSdpFieldAttributeCrypto& rCrypto);
    // Decodes a key parameter's Base64 key info into exactly 30 bytes of key and salt.
    static bool DecodeKeyAndSalt(const CString& rstrKeyInfo, uint8_t (&rauOut)[uKEY_AND_SALT_LENGTH]);

private:
    CVector<CSdpFieldAttributeCrypto> m_vecLocalCryptoAttributes;
    CVector<CSdpFieldAttributeCrypto> m_vecRemoteCryptoAttributes;
    bool m_bNewKeysNeeded;
    unsigned char m_uNextMki;
};
