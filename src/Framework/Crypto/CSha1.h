// SHA-1 behind the hash interface: the class the rest of the system names.
#pragma once

#include "Framework/Crypto/CSha1OpenSsl.h"
#include "Framework/Crypto/CHash.h"

class CSha1 : public CHash, public CSha1OpenSsl
{
public:
    CSha1() {}
    ~CSha1() override {}

    QvResult Begin(EAlgorithm eAlgorithm) override { return CSha1OpenSsl::Begin(eAlgorithm); }
    QvResult Update(const uint8_t* puData, unsigned uSize) override { return CSha1OpenSsl::Update(puData, uSize); }
    QvResult End(uint8_t* puDigest) override { return CSha1OpenSsl::End(puDigest); }
    QvResult Update(const CBlob* pData) override { return CSha1OpenSsl::Update(pData); }
    QvResult End(CBlob* pDigest) override { return CSha1OpenSsl::End(pDigest); }
    EAlgorithm GetAlgorithm() const override { return eSHA1; }
    unsigned GetSizeInBits() const override { return 160; }
    unsigned GetSizeInBytes() const override { return 20; }
    QvResult SetState(const CHash* pOther) override { return CopyStateFrom(pOther); }
};
