#include "ZevEngine/ZevEngine/ZevEventPosting.h"

#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ServicingThread/CEventDriven.h"

void ZevPostUint32Values(const CEventDriven& rTarget, bool bWait, unsigned uMessage, const uint32_t* puValues,
                         unsigned uCount)
{
    CMarshaler* pParameters = nullptr;
    if (uCount != 0)
    {
        pParameters = CPool<CMarshaler>::New();
        if (pParameters == nullptr)
        {
            return;
        }
        for (unsigned i = 0; i < uCount; ++i)
        {
            pParameters->Insert(&puValues[i], sizeof(uint32_t));
        }
    }
    if (QV_FAILED(rTarget.PostMessage(bWait, uMessage, pParameters)) && pParameters != nullptr)
    {
        CPool<CMarshaler>::Delete(pParameters);
    }
}
