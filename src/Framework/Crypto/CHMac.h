// Streaming keyed-hash interface, implemented by CSha1Mac.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"

class CBlob;

class CHMac
{
public:
    enum EAlgorithm : uint32_t
    {
        eOWN_ALGORITHM = 0,  // accepted by Begin: the object's own algorithm
        eHMAC_SHA1 = 2
    };

    virtual ~CHMac() {}

    virtual QvResult Begin(const uint8_t* puKey, unsigned uKeyLen, EAlgorithm eAlgorithm) = 0;
    virtual QvResult Update(const uint8_t* puData, unsigned uSize) = 0;
    virtual QvResult End(uint8_t* puMac) = 0;
    virtual QvResult Begin(const CBlob* pKey, EAlgorithm eAlgorithm) = 0;
    virtual QvResult Update(const CBlob* pData) = 0;
    virtual QvResult End(CBlob* pMac) = 0;
    virtual EAlgorithm GetAlgorithm() const = 0;
    virtual unsigned GetSizeInBits() const = 0;
    virtual unsigned GetSizeInBytes() const = 0;
    // Keyed state cannot be copied: never succeeds.
    virtual QvResult SetState(const CHMac* pOther) = 0;
};
