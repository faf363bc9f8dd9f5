// The stored form of a string in a posted message: a 16-bit length in machine order, then the characters.
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"

CMarshaler& operator<<(CMarshaler& rMarshaler, const CString& rstrText)
{
    const uint16_t uLength = static_cast<uint16_t>(rstrText.GetSize());
    if (QV_SUCCEEDED(rMarshaler.Insert(&uLength, sizeof(uLength))))
    {
        rMarshaler.Insert(rstrText.CStr(), uLength);
    }
    return rMarshaler;
}

CMarshaler& operator>>(CMarshaler& rMarshaler, CString& rstrText)
{
    uint16_t uLength = 0;
    rstrText = "";
    if (QV_FAILED(rMarshaler.Extract(&uLength, sizeof(uLength))) || uLength == 0)
    {
        return rMarshaler;
    }
    if (QV_FAILED(rstrText.ReserveCapacity(uLength)))
    {
        // Consume the characters all the same so that the following values stay in step.
        char acSkip[64];
        for (unsigned uLeft = uLength; uLeft != 0;)
        {
            const unsigned uChunk = uLeft < sizeof(acSkip) ? uLeft : static_cast<unsigned>(sizeof(acSkip));
            rMarshaler.Extract(acSkip, uChunk);
            uLeft -= uChunk;
        }
        return rMarshaler;
    }
    char* pszBuffer = rstrText.GetBuffer();
    if (QV_SUCCEEDED(rMarshaler.Extract(pszBuffer, uLength)))
    {
        rstrText.Resize(uLength);
    }
    else
    {
        rstrText.Resize(0);
    }
    return rMarshaler;
}
