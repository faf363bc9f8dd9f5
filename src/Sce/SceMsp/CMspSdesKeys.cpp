/*
 * Makes, checks and applies the SDES master keys of one stream. GenerateLocalCryptoAttributes
 * fills the local list and the SDP being built, SetRemoteCryptoAttributes stores the peer's list,
 * and ConfigureSrtp later picks one line from each list by the negotiated suite and tag. Both
 * lines pass through BuildSrtpConfig, which doubles as the usability test, before the engine gets
 * anything. The lists therefore have to be filled before ConfigureSrtp runs, and key bytes held in
 * local buffers are wiped as soon as they have been used.
 */
#include "Sce/SceMsp/CMspSdesKeys.h"

#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>

#include "Framework/Crypto/CBase64.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Sce/SceMsp/MspTrace.h"

// Written into each generated key and required of each received one; BuildSrtpConfig refuses an
// attribute that has a key with another method.
const char* const CMspSdesKeys::gs_pszSDES_SUPPORTED_KEY_METHOD = "inline";

namespace
{
// These names are compared as whole strings with what the SDP carries. The last number is the
// length of the authentication tag in bits: 80 becomes 10 bytes and 32 becomes 4 bytes in
// BuildSrtpConfig.
const char* const gs_pszAES_CM_80 = "AES_CM_128_HMAC_SHA1_80";
const char* const gs_pszAES_CM_32 = "AES_CM_128_HMAC_SHA1_32";
const char* const gs_pszF8_80 = "F8_128_HMAC_SHA1_80";

// Has to run before BuildSrtpConfig picks its values, because that method treats whatever is
// neither F8 nor the 32-bit suite as AES_CM with the 80-bit tag.
bool IsKnownSuite(const CString& rstrSuite)
{
    return rstrSuite == gs_pszAES_CM_80 || rstrSuite == gs_pszAES_CM_32 || rstrSuite == gs_pszF8_80;
}

// Wipes a key buffer in a way the compiler keeps.
void Wipe(void* pBuffer, size_t uSize)
{
    OPENSSL_cleanse(pBuffer, uSize);
}

// KDR value: one or two decimal digits, 0 to 24 (a power of two exponent).
bool ParseKdr(const CString& rstrValue, unsigned& ruExponent)
{
    const char* psz = rstrValue.CStr();
    const size_t uLength = strlen(psz);
    // The limit of two digits also keeps the sum below at 99 or less, so it cannot overflow
    // however long the received text is.
    if (uLength == 0 || uLength > 2)
    {
        return false;
    }
    unsigned uValue = 0;
    for (size_t u = 0; u < uLength; ++u)
    {
        if (psz[u] < '0' || psz[u] > '9')
        {
            return false;
        }
        uValue = uValue * 10 + static_cast<unsigned>(psz[u] - '0');
    }
    // Two digits reach up to 99, so the range needs its own test: "24" passes, "25" is refused,
    // and "05" counts as 5.
    if (uValue > CMspSdesKeys::uMAX_KDR_EXPONENT)
    {
        return false;
    }
    ruExponent = uValue;
    return true;
}

// Returns the index of the first match, or the size of the vector when there is none; callers have
// to compare the result with GetSize() before they index with it.
unsigned FindByTag(const CVector<CSdpFieldAttributeCrypto>& rvec, const CString& rstrTag)
{
    for (unsigned u = 0; u < rvec.GetSize(); ++u)
    {
        if (rvec[u].GetTag() == rstrTag)
        {
            return u;
        }
    }
    return rvec.GetSize();
}

// Same convention as FindByTag: the first match wins, and the size of the vector means not found.
unsigned FindBySuite(const CVector<CSdpFieldAttributeCrypto>& rvec, const CString& rstrSuite)
{
    for (unsigned u = 0; u < rvec.GetSize(); ++u)
    {
        if (rvec[u].GetCryptoSuite() == rstrSuite)
        {
            return u;
        }
    }
    return rvec.GetSize();
}
}  // namespace

// The flag starts set, so the first SDP gets fresh keys without a call to RequestNewKeys. Key
// identifiers count from 1.
CMspSdesKeys::CMspSdesKeys() : m_bNewKeysNeeded(true), m_uNextMki(1)
{
}

void CMspSdesKeys::SetRemoteCryptoAttributes(const CVector<CSdpFieldAttributeCrypto>& rvecCryptos)
{
    // Replaces the former list as a whole; ConfigureSrtp searches it by tag and suite.
    m_vecRemoteCryptoAttributes = rvecCryptos;
}

void CMspSdesKeys::GenerateLocalCryptoAttributes(CSdpLevelMedia& rMedia, IMspMediaEngineSessionSrtpCfg* pSrtpCfg)
{
    QvTrace8(0, &g_stSceMspMediaBase, "CMspSdesKeys(%p)::GenerateLocalCryptoAttributes()-Enter", this);
    // Repeating the same keys lets an offer for hold or refresh go out without changing the keys
    // in use. This path does not need the engine, so a null pSrtpCfg does no harm here.
    if (!m_bNewKeysNeeded)
    {
        rMedia.GetCryptos().EraseAll();
        for (unsigned u = 0; u < m_vecLocalCryptoAttributes.GetSize(); ++u)
        {
            rMedia.AddCrypto(m_vecLocalCryptoAttributes[u]);
        }
        return;
    }
    // Leaves before anything is erased and with the flag still set, so a later call with an engine
    // configuration generates the keys.
    if (pSrtpCfg == nullptr)
    {
        return;
    }
    // Both lists are emptied before the engine is asked. If it reports no capabilities, the media
    // carries no crypto line, and the flag stays set for another try.
    m_vecLocalCryptoAttributes.EraseAll();
    rMedia.GetCryptos().EraseAll();

    IMspMediaEngineSessionSrtpCfg::SSrtpCaps stCaps;
    if (QV_FAILED(pSrtpCfg->GetSrtpCapabilities(&stCaps)))
    {
        QvTrace2(0, &g_stSceMspMediaBase, "CMspSdesKeys(%p)::GenerateLocalCryptoAttributes-no SRTP capabilities", this);
        return;
    }
    CVector<const char*> vecSuites;
    for (unsigned u = 0; u < stCaps.m_vecSuites.GetSize(); ++u)
    {
        const SSrtpCryptographicSuite& rSuite = stCaps.m_vecSuites[u];
        if (rSuite.m_eAuthentication != eSRTP_AUTH_HMAC_SHA1)
        {
            continue;
        }
        // One AES_CM capability gives two suites, the longer tag first. An engine that lists
        // AES_CM and then AES_F8, both with HMAC_SHA1, thus yields three lines in that order.
        if (rSuite.m_eEncryption == eSRTP_ENC_AES_CM)
        {
            vecSuites.Append(gs_pszAES_CM_80);
            vecSuites.Append(gs_pszAES_CM_32);
        }
        else if (rSuite.m_eEncryption == eSRTP_ENC_AES_F8)
        {
            vecSuites.Append(gs_pszF8_80);
        }
    }

    for (unsigned u = 0; u < vecSuites.GetSize(); ++u)
    {
        CSdpFieldAttributeCrypto crypto;
        char szTag[16];
        // Tags count from 1 in the order of preference, so they are unique within the media: three
        // suites get the tags 1, 2 and 3.
        snprintf(szTag, sizeof(szTag), "%u", u + 1);
        crypto.SetTag(szTag);
        crypto.SetCryptoSuite(vecSuites[u]);

        uint8_t auKey[uKEY_AND_SALT_LENGTH];
        uint8_t auText[64];
        unsigned uTextLength = 0;
        bool bEncoded = false;
        if (QV_SUCCEEDED(CSecurePrngTarvoFw::Generate(uKEY_AND_SALT_LENGTH, auKey)))
        {
            CBase64 base64;
            unsigned uEnd = 0;
            // Encoding takes two passes: Update without an output buffer tells the length, and the
            // second call writes once the length is known to fit. The 30 bytes of key and salt
            // make 40 Base64 characters without padding.
            bEncoded = QV_SUCCEEDED(base64.Begin(CCipher::eENCRYPT, CCipher::eECB, nullptr, 0, nullptr, 0)) &&
                       QV_SUCCEEDED(base64.Update(auKey, uKEY_AND_SALT_LENGTH, nullptr, &uTextLength)) &&
                       uTextLength < sizeof(auText) &&
                       QV_SUCCEEDED(base64.Update(auKey, uKEY_AND_SALT_LENGTH, auText, &uTextLength));
            if (bEncoded)
            {
                // End may still write a remainder. The sum has to stay below the buffer's size,
                // because the terminating zero goes behind it.
                bEncoded = QV_SUCCEEDED(base64.End(auText + uTextLength, &uEnd)) && uTextLength + uEnd < sizeof(auText);
                uTextLength += uEnd;
            }
        }
        // Runs whether or not the encoding worked, so the raw key does not stay on the stack.
        Wipe(auKey, sizeof(auKey));
        if (bEncoded)
        {
            auText[uTextLength] = 0;
            CCryptoKeyParam* pKey = new (std::nothrow) CCryptoKeyParam;
            if (pKey != nullptr)
            {
                pKey->SetKeyMethod(gs_pszSDES_SUPPORTED_KEY_METHOD);
                pKey->SetKeyInfo(reinterpret_cast<const char*>(auText));
                unsigned uMki = 0;
                if (stCaps.m_bMkiSupported)
                {
                    // Each key takes the next value, so a new generation differs from the one
                    // still in use: three suites use 1 to 3, and after RequestNewKeys the next
                    // three use 4 to 6.
                    const unsigned char uValue = m_uNextMki++;
                    pKey->SetMki(&uValue, 1);
                    uMki = uValue;
                }
                crypto.GetKeyParams().Append(pKey);
                // The key itself stays out of the trace.
                QvTrace4(0, &g_stSceMspMediaBase,
                         "CMspSdesKeys(%p)::GenerateLocalCryptoAttributes-new key: tag %s, suite %s, MKI %u", this,
                         crypto.GetTag().CStr(), crypto.GetCryptoSuite().CStr(), uMki);
            }
        }
        // The text form is as secret as the raw key, so it is wiped too once the key parameter has
        // been given it.
        Wipe(auText, sizeof(auText));
        // Only a line that validates goes into both the stored list and the media, which keeps
        // what is offered equal to what ConfigureSrtp searches later.
        if (crypto.Validate())
        {
            m_vecLocalCryptoAttributes.Append(crypto);
            rMedia.AddCrypto(crypto);
        }
    }
    // From here on the stored lines are repeated until RequestNewKeys sets the flag again.
    m_bNewKeysNeeded = false;
}

bool CMspSdesKeys::DecodeKeyAndSalt(const CString& rstrKeyInfo, uint8_t (&rauOut)[uKEY_AND_SALT_LENGTH])
{
    const uint8_t* puText = reinterpret_cast<const uint8_t*>(rstrKeyInfo.CStr());
    const unsigned uTextLength = static_cast<unsigned>(strlen(rstrKeyInfo.CStr()));
    CBase64 base64;
    unsigned uSize = 0;
    // The first Update only asks for the size, so a text that is too long is refused before a byte
    // is written: 44 characters without padding would give 33 bytes, more than the 30 allowed.
    if (QV_FAILED(base64.Begin(CCipher::eDECRYPT, CCipher::eECB, nullptr, 0, nullptr, 0)) ||
        QV_FAILED(base64.Update(puText, uTextLength, nullptr, &uSize)) || uSize > uKEY_AND_SALT_LENGTH)
    {
        return false;
    }
    uint8_t auBuffer[uKEY_AND_SALT_LENGTH + 4];
    unsigned uWritten = 0;
    unsigned uEnd = 0;
    bool bOk = QV_SUCCEEDED(base64.Update(puText, uTextLength, auBuffer, &uWritten)) && uWritten <= uSize;
    if (bOk)
    {
        // A complete text leaves nothing for End; anything left means a truncated group.
        bOk = QV_SUCCEEDED(base64.End(nullptr, &uEnd)) && uEnd == 0 && uWritten == uKEY_AND_SALT_LENGTH;
    }
    // The caller's array is written only on success; after a false result its content is whatever
    // it was before.
    if (bOk)
    {
        memcpy(rauOut, auBuffer, uKEY_AND_SALT_LENGTH);
    }
    Wipe(auBuffer, sizeof(auBuffer));
    return bOk;
}

bool CMspSdesKeys::IsUsable(const CSdpFieldAttributeCrypto& rCrypto)
{
    // A dry run: the configuration is built by the same code that later serves the engine and is
    // then thrown away, so the test and the use cannot disagree.
    IMspMediaEngineSessionSrtpCfg::SSrtpConfig stConfig;
    return BuildSrtpConfig(rCrypto, stConfig);
}

bool CMspSdesKeys::BuildSrtpConfig(const CSdpFieldAttributeCrypto& rCrypto,
                                   IMspMediaEngineSessionSrtpCfg::SSrtpConfig& rstConfig)
{
    // Clears what the caller's structure held, so no value of an earlier attribute survives into
    // this one.
    rstConfig = IMspMediaEngineSessionSrtpCfg::SSrtpConfig();
    if (!IsKnownSuite(rCrypto.GetCryptoSuite()) || rCrypto.SwitchesProtectionOff())
    {
        return false;
    }
    const CCryptoSessionParamList& rSessionParams = rCrypto.GetSessionParams();
    for (unsigned u = 0; u < rSessionParams.GetSize(); ++u)
    {
        if (rSessionParams[u]->GetName() == "KDR")
        {
            unsigned uExponent = 0;
            if (!ParseKdr(rSessionParams[u]->GetValue(), uExponent))
            {
                return false;
            }
            // The parameter holds an exponent: "10" gives a rate of 1024, and the highest, 24,
            // gives 16777216, which fits the shift. Without a KDR parameter the structure's
            // initial value stays.
            rstConfig.m_uKeyDerivationRate = 1u << uExponent;
        }
    }
    // These values fit the AES_CM suite with the 80-bit tag. Each of the other two suites then
    // changes a single field: F8 the encryption, the 32-bit suite the tag length.
    rstConfig.m_stCryptoSuite = SSrtpCryptographicSuite{eSRTP_AUTH_HMAC_SHA1, eSRTP_ENC_AES_CM, eSRTP_PRF_AES_CM};
    rstConfig.m_uAuthTagLength = 10;
    if (rCrypto.GetCryptoSuite() == gs_pszF8_80)
    {
        rstConfig.m_stCryptoSuite.m_eEncryption = eSRTP_ENC_AES_F8;
    }
    else if (rCrypto.GetCryptoSuite() == gs_pszAES_CM_32)
    {
        rstConfig.m_uAuthTagLength = 4;
    }

    const CCryptoKeyParamList& rKeys = rCrypto.GetKeyParams();
    // An attribute without keys must fail here, since the code below, and ConfigureSrtp too, reads
    // the key at index 0 without a further test.
    if (rKeys.GetSize() == 0)
    {
        return false;
    }
    for (unsigned u = 0; u < rKeys.GetSize(); ++u)
    {
        uint8_t auKey[uKEY_AND_SALT_LENGTH];
        // The key is decoded only to see whether it can be, and is wiped at once. A single bad key
        // refuses the whole attribute.
        const bool bDecoded = rKeys[u]->GetKeyMethod() == gs_pszSDES_SUPPORTED_KEY_METHOD &&
                              DecodeKeyAndSalt(rKeys[u]->GetKeyInfo(), auKey);
        Wipe(auKey, sizeof(auKey));
        if (!bDecoded)
        {
            return false;
        }
    }
    // The configuration has room for one identifier length, and the first key sets it; 0 means
    // that packets carry no identifier.
    rstConfig.m_uMkiLength = rKeys[0]->GetMkiLength();
    return true;
}

QvResult CMspSdesKeys::ConfigureMediaEngineSessionSecurity(const CSdpFieldAttributeCrypto& rCrypto,
                                                           EMediaDirection eDirection,
                                                           IMspMediaEngineSessionSrtpCfg* pSrtpCfg)
{
    IMspMediaEngineSessionSrtpCfg::SSrtpConfig stConfig;
    // Building the configuration again repeats the checks, so a caller that skipped IsUsable gets
    // a failure before the engine is touched.
    if (pSrtpCfg == nullptr || !BuildSrtpConfig(rCrypto, stConfig))
    {
        return resFE_FAIL;
    }
    pSrtpCfg->SetSrtpConfiguration(eDirection, stConfig);

    const CCryptoKeyParamList& rKeys = rCrypto.GetKeyParams();
    for (unsigned u = 0; u < rKeys.GetSize(); ++u)
    {
        // stKey is given pointers into these two buffers. They last for one pass of the loop, and
        // the key is wiped right after AddKey, so the pointers are valid during that call alone.
        uint8_t auKey[uKEY_AND_SALT_LENGTH];
        unsigned char auMki[CCryptoKeyParam::uMAX_MKI_LENGTH];
        IMspMediaEngineSessionSrtpCfg::SSrtpKey stKey;
        if (DecodeKeyAndSalt(rKeys[u]->GetKeyInfo(), auKey))
        {
            // The decoded 30 bytes are split in place: bytes 0 to 15 are the master key, bytes 16
            // to 29 the master salt.
            stKey.m_puMasterKey = auKey;
            stKey.m_uMasterKeyLength = uMASTER_KEY_LENGTH;
            stKey.m_puMasterSalt = auKey + uMASTER_KEY_LENGTH;
            stKey.m_uMasterSaltLength = uMASTER_SALT_LENGTH;
        }
        const unsigned uMkiLength = rKeys[u]->GetMkiLength();
        if (uMkiLength != 0)
        {
            rKeys[u]->GetMkiValue(auMki, uMkiLength);
            stKey.m_puMki = auMki;
            stKey.m_uMkiLength = uMkiLength;
        }
        pSrtpCfg->AddKey(eDirection, stKey);
        Wipe(auKey, sizeof(auKey));
    }
    return resS_OK;
}

QvResult CMspSdesKeys::ConfigureSrtp(const CSdpFieldAttributeCrypto* pNegotiated,
                                     IMspMediaEngineSessionSrtpCfg* pSrtpCfg,
                                     IMspMediaEngineSessionSrtpRekeyingMgr* pRekeyingMgr)
{
    QvTrace8(0, &g_stSceMspMediaBase, "CMspSdesKeys(%p)::ConfigureSrtp(%p)-Enter", this, pNegotiated);
    if (pSrtpCfg == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    if (pNegotiated != nullptr)
    {
        // The local attribute of the pair is the one with the negotiated suite; it takes the
        // negotiated tag (exchanging tag and place with the local attribute that had it).
        const unsigned uSuite = FindBySuite(m_vecLocalCryptoAttributes, pNegotiated->GetCryptoSuite());
        if (uSuite >= m_vecLocalCryptoAttributes.GetSize())
        {
            QvTrace2(0, &g_stSceMspMediaBase, "CMspSdesKeys(%p)::ConfigureSrtp-no local attribute with suite %s", this,
                     pNegotiated->GetCryptoSuite().CStr());
            return resFE_FAIL;
        }
        const unsigned uTag = FindByTag(m_vecLocalCryptoAttributes, pNegotiated->GetTag());
        // Example: the local lines are 1 with the 80-bit suite and 2 with the 32-bit suite, and
        // tag 1 was negotiated with the 32-bit suite. Then uTag is 0 and uSuite is 1; afterwards
        // index 0 holds tag 1 with the 32-bit suite and index 1 holds tag 2 with the 80-bit one.
        if (uTag < m_vecLocalCryptoAttributes.GetSize() && uTag != uSuite)
        {
            CSdpFieldAttributeCrypto first = m_vecLocalCryptoAttributes[uTag];
            CSdpFieldAttributeCrypto second = m_vecLocalCryptoAttributes[uSuite];
            // Kept aside because the next line overwrites the tag of first.
            const CString strTag = first.GetTag();
            first.SetTag(second.GetTag().CStr());
            second.SetTag(strTag.CStr());
            m_vecLocalCryptoAttributes[uTag] = second;
            m_vecLocalCryptoAttributes[uSuite] = first;
        }
        else if (uTag >= m_vecLocalCryptoAttributes.GetSize())
        {
            // No local line has the negotiated tag, so the line takes it without moving and no
            // other line has to change.
            m_vecLocalCryptoAttributes[uSuite].SetTag(pNegotiated->GetTag().CStr());
        }
        // After an exchange the wanted line stands at uTag. If the tag was not found, it stayed at
        // uSuite and was only renamed.
        const unsigned uLocal = uTag < m_vecLocalCryptoAttributes.GetSize() ? uTag : uSuite;

        // Without a stored list from the peer, the negotiated attribute itself serves as the
        // peer's line, and the search below finds it.
        if (m_vecRemoteCryptoAttributes.GetSize() == 0)
        {
            m_vecRemoteCryptoAttributes.Append(*pNegotiated);
        }
        const unsigned uRemote = FindByTag(m_vecRemoteCryptoAttributes, pNegotiated->GetTag());
        // The tag alone is not enough: the same tag with another suite would give the two
        // directions different ciphers.
        if (uRemote >= m_vecRemoteCryptoAttributes.GetSize() ||
            m_vecRemoteCryptoAttributes[uRemote].GetCryptoSuite() != pNegotiated->GetCryptoSuite())
        {
            QvTrace2(0, &g_stSceMspMediaBase, "CMspSdesKeys(%p)::ConfigureSrtp-no remote attribute with tag %s", this,
                     pNegotiated->GetTag().CStr());
            return resFE_FAIL;
        }

        CSdpFieldAttributeCrypto local = m_vecLocalCryptoAttributes[uLocal];
        CSdpFieldAttributeCrypto remote = m_vecRemoteCryptoAttributes[uRemote];
        // Both lines are checked before either direction is configured, so a bad remote line
        // cannot leave the session with only its outgoing half set up.
        if (!IsUsable(local) || !IsUsable(remote))
        {
            QvTrace2(0, &g_stSceMspMediaBase, "CMspSdesKeys(%p)::ConfigureSrtp-crypto attribute not usable", this);
            return resFE_FAIL;
        }
        // Identifiers only when both sides use them.
        if (local.GetKeyParams()[0]->GetMkiLength() == 0 || remote.GetKeyParams()[0]->GetMkiLength() == 0)
        {
            local.GetKeyParams()[0]->SetMki(nullptr, 0);
            remote.GetKeyParams()[0]->SetMki(nullptr, 0);
        }
        // In SDES each side's line describes the keys that side sends with, so the local line
        // protects outgoing packets and the peer's line opens incoming ones.
        ConfigureMediaEngineSessionSecurity(local, eMD_OUTGOING, pSrtpCfg);
        ConfigureMediaEngineSessionSecurity(remote, eMD_INCOMING, pSrtpCfg);
    }
    // Also reached without a negotiated attribute; in that case the manager is all the engine gets
    // from this call.
    pSrtpCfg->SetRekeyingManager(pRekeyingMgr);
    return resS_OK;
}
