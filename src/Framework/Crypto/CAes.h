// AES behind the cipher interface: the class the rest of the system names.
#pragma once

#include "Framework/Crypto/CAesTarvoFw.h"
#include "Framework/Crypto/CCipher.h"

class CAes : public CCipher, public CAesTarvoFw
{
public:
    CAes() {}
    ~CAes() override {}

    QvResult Begin(EAction eAction, EMode eMode, const uint8_t* puKey, unsigned uKeyLen, const uint8_t* puIv,
                   unsigned uIvLen) override
    {
        return CAesTarvoFw::Begin(eAction, eMode, puKey, uKeyLen, puIv, uIvLen);
    }
    QvResult Update(const uint8_t* puIn, unsigned uInLen, uint8_t* puOut, unsigned* puOutLen) override
    {
        return CAesTarvoFw::Update(puIn, uInLen, puOut, puOutLen);
    }
    QvResult End(uint8_t* puOut, unsigned* puOutLen) override { return CAesTarvoFw::End(puOut, puOutLen); }
    QvResult Begin(EAction eAction, EMode eMode, const CBlob* pKey, const CBlob* pIv) override
    {
        return CAesTarvoFw::Begin(eAction, eMode, pKey, pIv);
    }
    QvResult Update(const CBlob* pIn, CBlob* pOut, bool bAppend) override
    {
        return CAesTarvoFw::Update(pIn, pOut, bAppend);
    }
    QvResult End(CBlob* pOut, bool bAppend) override { return CAesTarvoFw::End(pOut, bAppend); }
    unsigned GetAlgorithm() const override { return 0; }
    unsigned GetBlockSizeInBits() const override { return 128; }
    unsigned GetBlockSizeInByte() const override { return 16; }
    const CVector<EMode>* GetSupportedModes() const override { return ms_modes; }
};
