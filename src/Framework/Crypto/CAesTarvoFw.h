// AES in five modes (CBC, CFB-128, CTR-128, ECB, OFB-128) over OpenSSL, reached through CAes.
//
// Output comes in whole blocks: Update holds back up to 15 bytes until the next Update or End;
// in the stream modes End processes them as a short final piece, in CBC and ECB held bytes are
// an error (there is no padding). A default key set once with SetDefaultKey keeps its prepared
// schedule across operations, so per-packet users (SRTP) key once and only give an IV per packet.
#pragma once

#include <stdint.h>

#include <openssl/types.h>

#include "Framework/Basic/Result.h"
#include "Framework/Crypto/CCipher.h"

template <class T>
class CVector;

class CAesTarvoFw
{
public:
    CAesTarvoFw();
    virtual ~CAesTarvoFw();
    CAesTarvoFw(const CAesTarvoFw&) = delete;
    CAesTarvoFw& operator=(const CAesTarvoFw&) = delete;

    // Stores a default key of at most 32 bytes; a null key with length 0 clears it.
    QvResult SetDefaultKey(const uint8_t* puKey, unsigned uLen);

    QvResult Begin(CCipher::EAction eAction, CCipher::EMode eMode, const uint8_t* puKey, unsigned uKeyLen,
                   const uint8_t* puIv, unsigned uIvLen);
    QvResult Update(const uint8_t* puIn, unsigned uInLen, uint8_t* puOut, unsigned* puOutLen);
    QvResult End(uint8_t* puOut, unsigned* puOutLen);
    QvResult Begin(CCipher::EAction eAction, CCipher::EMode eMode, const CBlob* pKey, const CBlob* pIv);
    QvResult Update(const CBlob* pIn, CBlob* pOut, bool bAppend);
    QvResult End(CBlob* pOut, bool bAppend);

    // Built by InitializeCAesTarvoFw: CBC, CFB, ECB, OFB, CTR.
    static CVector<CCipher::EMode>* ms_modes;

    static const unsigned uAES_BLOCK_SIZE = 16;
    static const unsigned uAES_MAX_KEY_SIZE = 32;

private:
    QvResult PrepareSchedule(bool bDefaultKey, const uint8_t* puKey, unsigned uKeyLen);
    QvResult Process(const uint8_t* puIn, unsigned uLen, uint8_t* puOut);

    CCipher::EAction m_eDefaultAction;
    CCipher::EMode m_eDefaultMode;
    uint8_t m_auDefaultKey[uAES_MAX_KEY_SIZE];
    unsigned m_uDefaultKeyLength;

    // Which schedule the context holds when it was prepared from the default key.
    bool m_bCacheFromDefaultKey;
    CCipher::EMode m_eCacheMode;
    bool m_bCacheEncrypt;

    uint8_t m_auDefaultIv[uAES_BLOCK_SIZE];

    CCipher::EAction m_eAction;
    CCipher::EMode m_eMode;
    // Key schedule, chaining value, feedback register or counter block, stream position.
    EVP_CIPHER_CTX* m_pCtx;
    uint8_t m_auIv[uAES_BLOCK_SIZE];
    uint8_t m_auPartialBlock[uAES_BLOCK_SIZE];
    unsigned m_uPartialCount;
    // An operation is running: between a successful Begin and its End.
    bool m_bRunning;
};

QvResult InitializeCAesTarvoFw();
QvResult FinalizeCAesTarvoFw();
