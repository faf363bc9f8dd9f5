// Streaming hash interface, implemented by CSha1 and CMd5.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"

class CBlob;

class CHash
{
public:
    enum EAlgorithm : uint32_t
    {
        eOWN_ALGORITHM = 0,  // accepted by Begin: the object's own algorithm
        eMD5 = 1,
        eSHA1 = 2
    };

    virtual ~CHash() {}

    virtual QvResult Begin(EAlgorithm eAlgorithm) = 0;
    virtual QvResult Update(const uint8_t* puData, unsigned uSize) = 0;
    virtual QvResult End(uint8_t* puDigest) = 0;
    virtual QvResult Update(const CBlob* pData) = 0;
    // The blob holds exactly the digest afterwards.
    virtual QvResult End(CBlob* pDigest) = 0;
    virtual EAlgorithm GetAlgorithm() const = 0;
    virtual unsigned GetSizeInBits() const = 0;
    virtual unsigned GetSizeInBytes() const = 0;
    // Continues from the running state of another object of the same algorithm.
    virtual QvResult SetState(const CHash* pOther) = 0;
};
