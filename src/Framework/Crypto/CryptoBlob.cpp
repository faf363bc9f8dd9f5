#include "Framework/Crypto/CryptoBlob.h"

#include "Framework/Cap/CBlob.h"

bool QvCryptoBlobBytes(const CBlob* pBlob, const uint8_t** ppuData, unsigned* puSize)
{
    if (pBlob == nullptr || pBlob->GetData() == nullptr)
    {
        *ppuData = nullptr;
        *puSize = 0;
        return false;
    }
    *ppuData = pBlob->GetData();
    *puSize = pBlob->GetSize();
    return true;
}

QvResult QvCryptoBlobSetTail(CBlob* pBlob, unsigned uPosition, const uint8_t* puData, unsigned uCount)
{
    if (pBlob == nullptr || uPosition > pBlob->GetSize())
    {
        return resFE_INVALID_ARGUMENT;
    }
    pBlob->Erase(uPosition, pBlob->GetSize() - uPosition);
    if (uCount == 0)
    {
        return resS_OK;
    }
    return pBlob->Insert(uPosition, puData, uCount);
}
