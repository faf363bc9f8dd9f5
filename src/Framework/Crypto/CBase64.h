// Base64 coding (RFC 4648 alphabet, "=" padding, no line breaks) driven like a cipher: Begin
// with action 1 (encode) or 0 (decode), any number of Update calls, End.
//
// Decoding is strict: characters outside the alphabet fail, and so does anything after a group
// that carries "=" (the padded group ends the text). Decoded sizes reported with an output
// buffer, and blob sizes, are the bytes actually written.
#pragma once

#include <stdint.h>

#include "Framework/Crypto/CCipher.h"

class CBase64 : public CCipher
{
public:
    CBase64();
    ~CBase64() override;

    // A key or IV is refused (0x80000003); the mode is ignored.
    QvResult Begin(EAction eAction, EMode eMode, const uint8_t* puKey, unsigned uKeyLen, const uint8_t* puIv,
                   unsigned uIvLen) override;
    // puOut may be null: then only the output size is reported and nothing changes.
    QvResult Update(const uint8_t* puIn, unsigned uInLen, uint8_t* puOut, unsigned* puOutLen) override;
    QvResult End(uint8_t* puOut, unsigned* puOutLen) override;
    // Ignores both blobs.
    QvResult Begin(EAction eAction, EMode eMode, const CBlob* pKey, const CBlob* pIv) override;
    QvResult Update(const CBlob* pIn, CBlob* pOut, bool bAppend) override;
    QvResult End(CBlob* pOut, bool bAppend) override;
    unsigned GetAlgorithm() const override { return 1; }
    unsigned GetBlockSizeInBits() const override { return 0; }
    unsigned GetBlockSizeInByte() const override { return 0; }
    const CVector<EMode>* GetSupportedModes() const override { return nullptr; }

private:
    unsigned EncodedSize(unsigned uInLen) const;
    unsigned DecodedSize(const uint8_t* puIn, unsigned uInLen) const;
    QvResult EncodeUpdate(const uint8_t* puIn, unsigned uInLen, uint8_t* puOut, unsigned* puOutLen);
    QvResult DecodeUpdate(const uint8_t* puIn, unsigned uInLen, uint8_t* puOut, unsigned* puOutLen);
    // Decodes whole groups; stops with a failure at a bad character or at input after padding.
    QvResult DecodeGroups(const uint8_t* puIn, unsigned uLen, uint8_t* puOut, unsigned* puWritten);
    QvResult DecodeGroup(const uint8_t* puGroup, uint8_t* puOut, unsigned* puWritten);
    int LookUp(uint8_t uChar) const;

    EAction m_eDefaultAction;
    EAction m_eAction;
    uint8_t m_auPending[4];
    unsigned m_uPendingCount;
    // A group with "=" was decoded: the text has ended.
    bool m_bPaddingSeen;
};
