#include "Framework/ECom/EComUtils.h"

#include <stddef.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"

bool IsEqualSEComGuid(const SEComGuid* pGuid1, const SEComGuid* pGuid2)
{
    if (pGuid1 == pGuid2)
    {
        return true;
    }
    if (pGuid1 == nullptr || pGuid2 == nullptr || pGuid1->uLength != pGuid2->uLength)
    {
        return false;
    }
    if (pGuid1->pszName == pGuid2->pszName)
    {
        return true;
    }
    if (pGuid1->pszName == nullptr || pGuid2->pszName == nullptr)
    {
        return false;
    }
    // Both names end at a common NUL before the length runs out only when the length field
    // overstates them; nothing beyond that NUL belongs to either name, so the walk stops there.
    for (uint32_t i = 0; i < pGuid1->uLength; ++i)
    {
        if (pGuid1->pszName[i] != pGuid2->pszName[i])
        {
            return false;
        }
        if (pGuid1->pszName[i] == '\0')
        {
            break;
        }
    }
    return true;
}

bool IsEqualECom(IEComUnknown* pIEComIf1, IEComUnknown* pIEComIf2)
{
    if (pIEComIf1 == nullptr || pIEComIf2 == nullptr)
    {
        QvTrace2(0, &g_stFrameworkECom, "EComUtils::IsEqualECom-Invalid argument.");
        QvAssert(pIEComIf1 != NULL && pIEComIf2 != NULL);
        return false;
    }
    if (pIEComIf1 == pIEComIf2)
    {
        return true;
    }

    CSharedPtr<IEComUnknown> spIEComUnknown1;
    CSharedPtr<IEComUnknown> spIEComUnknown2;
    QvResult res = pIEComIf1->QueryIf(&IID_IEComUnknown, spIEComUnknown1.Receive());
    QvAssert(((int32_t)res >= 0));
    res = pIEComIf2->QueryIf(&IID_IEComUnknown, spIEComUnknown2.Receive());
    QvAssert(((int32_t)res >= 0));
    (void)res;
    QvAssert(spIEComUnknown1.Get() != NULL);
    QvAssert(spIEComUnknown2.Get() != NULL);
    return spIEComUnknown1 != nullptr && spIEComUnknown1.Get() == spIEComUnknown2.Get();
}
