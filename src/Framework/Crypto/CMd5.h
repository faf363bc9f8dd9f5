// MD5 behind the hash interface: the class the rest of the system names.
#pragma once

#include "Framework/Crypto/CMd5OpenSsl.h"
#include "Framework/Crypto/CHash.h"

class CMd5 : public CHash, public CMd5OpenSsl
{
public:
    CMd5() {}
    ~CMd5() override {}

    QvResult Begin(EAlgorithm eAlgorithm) override { return CMd5OpenSsl::Begin(eAlgorithm); }
    QvResult Update(const uint8_t* puData, unsigned uSize) override { return CMd5OpenSsl::Update(puData, uSize); }
    QvResult End(uint8_t* puDigest) override { return CMd5OpenSsl::End(puDigest); }
    QvResult Update(const CBlob* pData) override { return CMd5OpenSsl::Update(pData); }
    QvResult End(CBlob* pDigest) override { return CMd5OpenSsl::End(pDigest); }
    EAlgorithm GetAlgorithm() const override { return eMD5; }
    unsigned GetSizeInBits() const override { return 128; }
    unsigned GetSizeInBytes() const override { return 16; }
    QvResult SetState(const CHash* pOther) override { return CopyStateFrom(pOther); }
};
