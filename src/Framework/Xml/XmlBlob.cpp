#include "Framework/Xml/XmlBlob.h"

#include "Framework/Cap/CBlob.h"

QvResult XmlAppendToBlob(CBlob& rBlob, const unsigned char* puData, unsigned uSize)
{
    const unsigned uOldSize = rBlob.GetSize();
    if (uSize > 0xFFFFFFFFu - uOldSize)
    {
        return resFE_INVALID_ARGUMENT;
    }
    const unsigned uNeeded = uOldSize + uSize;
    const unsigned uCapacity = rBlob.GetCapacity();
    if (uNeeded > uCapacity && rBlob.GetLockCapacity() == 0)
    {
        const unsigned uDoubled = uCapacity <= 0x7FFFFFFFu ? uCapacity * 2 : 0xFFFFFFFFu;
        // When the doubled storage cannot be had, the insertion below still tries the exact size.
        rBlob.ReserveCapacity(uDoubled > uNeeded ? uDoubled : uNeeded);
    }
    return rBlob.Insert(uOldSize, puData, uSize);
}
