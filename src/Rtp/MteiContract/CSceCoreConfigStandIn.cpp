/*
 * Provides the process-wide list of per-user classes together with the single object through which
 * classes are added to it and removed. A class passed to RegisterUserConfigObject is appended to a
 * static list; CreateUserConfig then asks the component model for a CSceUserConfigStandIn, which
 * reads that list through the static getters while it initialises. Classes therefore have to be
 * registered before the user configuration is created. Initialize must come before any creation,
 * and Finalize empties the list again.
 */
#include "Rtp/MteiContract/CSceCoreConfigStandIn.h"

#include <new>

#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/CSceUserConfigStandIn.h"

namespace
{
// Set by the first CreateInstance and cleared by Finalize, which releases the reference it stands
// for.
CSceCoreConfigStandIn* gs_pCoreConfig = nullptr;
}

CVector<const SEComGuid*>& CSceCoreConfigStandIn::UserClasses()
{
    static CVector<const SEComGuid*> s_vecClasses;
    return s_vecClasses;
}

// Both classes are registered or neither: when the second registration fails, the first is
// withdrawn and the failure is returned.
QvResult CSceCoreConfigStandIn::Initialize()
{
    QvResult res = RegisterECom(&CLSID_CSceCoreConfig, &CSceCoreConfigStandIn::CreateInstance);
    if (QV_SUCCEEDED(res))
    {
        res = RegisterECom(&CLSID_CSceUserConfig, &CSceUserConfigStandIn::CreateInstance);
        if (QV_FAILED(res))
        {
            UnregisterECom(&CLSID_CSceCoreConfig);
        }
    }
    return res;
}

void CSceCoreConfigStandIn::Finalize()
{
    UnregisterECom(&CLSID_CSceUserConfig);
    UnregisterECom(&CLSID_CSceCoreConfig);
    if (gs_pCoreConfig != nullptr)
    {
        gs_pCoreConfig->NonDelegatingReleaseIfRef();
        gs_pCoreConfig = nullptr;
    }
    UserClasses().EraseAll();
}

// Aggregation is refused, since one shared object cannot belong to several outers.
QvResult CSceCoreConfigStandIn::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (pOuter != nullptr || ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (gs_pCoreConfig == nullptr)
    {
        gs_pCoreConfig = new (std::nothrow) CSceCoreConfigStandIn;
        if (gs_pCoreConfig == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
    }
    gs_pCoreConfig->NonDelegatingAddIfRef();
    *ppCreated = gs_pCoreConfig;
    return resS_OK;
}

QvResult CSceCoreConfigStandIn::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISceUserConfigRegistry))
    {
        *ppInterface = static_cast<ISceUserConfigRegistry*>(this);
        // The caller owns the reference taken here and must release it.
        NonDelegatingAddIfRef();
        return resS_OK;
    }
    return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CSceCoreConfigStandIn::RegisterUserConfigObject(const SEComGuid* pClsid)
{
    if (pClsid == nullptr)
    {
        QvTrace2(0, &g_stTraceRoot, "CSceCoreConfigStandIn(%p)::RegisterUserConfigObject-classId == NULL.", this);
        return resFE_INVALID_ARGUMENT;
    }
    for (unsigned u = 0; u < UserClasses().GetSize(); ++u)
    {
        if (IsEqualSEComGuid(UserClasses()[u], pClsid))
        {
            QvTrace2(0, &g_stTraceRoot, "CSceCoreConfigStandIn(%p)::RegisterUserConfigObject-Already registered.",
                     this);
            return resFE_DUPLICATE;
        }
    }
    // Appending keeps the order of registration, which is also the order in which
    // CSceUserConfigStandIn creates its parts and queries them.
    return UserClasses().Append(pClsid);
}

QvResult CSceCoreConfigStandIn::UnregisterUserConfigObject(const SEComGuid* pClsid)
{
    for (unsigned u = 0; pClsid != nullptr && u < UserClasses().GetSize(); ++u)
    {
        if (IsEqualSEComGuid(UserClasses()[u], pClsid))
        {
            // One removal is enough, because registration refuses duplicates.
            UserClasses().Erase(u, 1);
            return resS_OK;
        }
    }
    return resFE_INVALID_STATE;
}

QvResult CSceCoreConfigStandIn::CreateUserConfig(IEComUnknown** ppUserConfig)
{
    if (ppUserConfig == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppUserConfig = nullptr;
    // With a null outer the new object stands alone; the caller receives its reference.
    return CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_IEComUnknown,
                              reinterpret_cast<void**>(ppUserConfig));
}

unsigned CSceCoreConfigStandIn::GetUserConfigClassCount()
{
    return UserClasses().GetSize();
}

const SEComGuid* CSceCoreConfigStandIn::GetUserConfigClass(unsigned uIndex)
{
    return uIndex < UserClasses().GetSize() ? UserClasses()[uIndex] : nullptr;
}
