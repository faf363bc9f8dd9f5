/*
 * Keeps one core configuration object for the process, and beside it a static list of the class
 * ids that per-user configurations are built from. Initialize registers the two factories; the
 * component model then reaches CreateInstance, which makes the object once and hands the same one
 * out afterwards. Because the list does not live in the object, the static getters read it without
 * an instance. Finalize undoes all of this, after which Initialize can start again from an empty
 * list.
 */
#include "Rtp/MteiContract/CSceCoreConfig.h"

#include <new>

#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/CSceUserConfig.h"

namespace
{
CSceCoreConfig* gs_pCoreConfig = nullptr;
}

// Built on first use, so it exists even for a caller that runs during static initialisation. It
// holds the pointers it is given, not copies: an id must outlive its registration.
CVector<const SEComGuid*>& CSceCoreConfig::UserClasses()
{
    static CVector<const SEComGuid*> s_vecClasses;
    return s_vecClasses;
}

QvResult CSceCoreConfig::Initialize()
{
    QvResult res = RegisterECom(&CLSID_CSceCoreConfig, &CSceCoreConfig::CreateInstance);
    if (QV_SUCCEEDED(res))
    {
        res = RegisterECom(&CLSID_CSceUserConfig, &CSceUserConfig::CreateInstance);
        if (QV_FAILED(res))
        {
            // Taken back so that a failed Initialize leaves neither class registered.
            UnregisterECom(&CLSID_CSceCoreConfig);
        }
    }
    return res;
}

void CSceCoreConfig::Finalize()
{
    // The factories go first, so that CreateInstance can no longer be reached through them once
    // the object is dropped.
    UnregisterECom(&CLSID_CSceUserConfig);
    UnregisterECom(&CLSID_CSceCoreConfig);
    if (gs_pCoreConfig != nullptr)
    {
        gs_pCoreConfig->NonDelegatingReleaseIfRef();
        gs_pCoreConfig = nullptr;
    }
    UserClasses().EraseAll();
}

QvResult CSceCoreConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (pOuter != nullptr || ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (gs_pCoreConfig == nullptr)
    {
        gs_pCoreConfig = new (std::nothrow) CSceCoreConfig;
        if (gs_pCoreConfig == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
    }
    // The first caller gets a reference too, apart from the one that Finalize gives back.
    gs_pCoreConfig->NonDelegatingAddIfRef();
    *ppCreated = gs_pCoreConfig;
    return resS_OK;
}

QvResult CSceCoreConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISceCoreConfig))
    {
        *ppInterface = static_cast<ISceCoreConfig*>(this);
        NonDelegatingAddIfRef();
        return resS_OK;
    }
    return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CSceCoreConfig::RegisterUserConfigObject(const SEComGuid* pClsid)
{
    if (pClsid == nullptr)
    {
        QvTrace2(0, &g_stTraceRoot, "CSceCoreConfig(%p)::RegisterUserConfigObject-classId == NULL.", this);
        return resFE_INVALID_ARGUMENT;
    }
    for (unsigned u = 0; u < UserClasses().GetSize(); ++u)
    {
        if (IsEqualSEComGuid(UserClasses()[u], pClsid))
        {
            QvTrace2(0, &g_stTraceRoot, "CSceCoreConfig(%p)::RegisterUserConfigObject-Already registered.", this);
            return resFE_DUPLICATE;
        }
    }
    return UserClasses().Append(pClsid);
}

QvResult CSceCoreConfig::UnregisterUserConfigObject(const SEComGuid* pClsid)
{
    // A null id never enters the loop and gets the same answer as an unlisted one.
    for (unsigned u = 0; pClsid != nullptr && u < UserClasses().GetSize(); ++u)
    {
        if (IsEqualSEComGuid(UserClasses()[u], pClsid))
        {
            UserClasses().Erase(u, 1);
            return resS_OK;
        }
    }
    return resFE_INVALID_STATE;
}

QvResult CSceCoreConfig::CreateUserConfig(IEComUnknown** ppUserConfig)
{
    if (ppUserConfig == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppUserConfig = nullptr;
    return CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_IEComUnknown,
                              reinterpret_cast<void**>(ppUserConfig));
}

unsigned CSceCoreConfig::GetUserConfigClassCount()
{
    return UserClasses().GetSize();
}

const SEComGuid* CSceCoreConfig::GetUserConfigClass(unsigned uIndex)
{
    // An index past the end gives null instead of reading outside the list.
    return uIndex < UserClasses().GetSize() ? UserClasses()[uIndex] : nullptr;
}
