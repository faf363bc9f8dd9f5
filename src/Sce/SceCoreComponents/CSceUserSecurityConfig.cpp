/*
 * Switches an account's persistent TLS connection on and off, and keeps the local address and
 * signalling policy that go with the account. Each switch obtains the connection list and the
 * surrounding user configuration, then asks the list to act for that configuration.
 * m_bPersistentTls remembers the outcome, so a repeated request is only traced. Termination goes
 * through the same disabling path as an ordinary caller.
 */
#include "Sce/SceCoreComponents/CSceUserSecurityConfig.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/IScePersistentConnectionList.h"
#include "Sce/SceCoreComponents/SceCoreComponentsHelpers.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"

CSceUserSecurityConfig::CSceUserSecurityConfig(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter), m_pLocalAddress(nullptr), m_ePolicy(eSIGSEC_NONE), m_bPersistentTls(false)
{
}

CSceUserSecurityConfig::~CSceUserSecurityConfig()
{
    delete m_pLocalAddress;
}

QvResult CSceUserSecurityConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = nullptr;
    // Only a user configuration aggregates it.
    if (!QueryShared<ISceUserConfig>(pOuter, IID_ISceUserConfig))
    {
        // EnablePersistentTlsConnection later queries the outer object for ISceUserConfig and
        // hands it to the list, so an outer object that does not offer that interface is refused
        // at creation.
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceUserSecurityConfig(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CSceUserSecurityConfig::InitializeCSceUserSecurityConfig()
{
    QvResult res = RegisterECom(&CLSID_CSceUserSecurityConfig, &CSceUserSecurityConfig::CreateInstance);
    if (QV_SUCCEEDED(res))
    {
        res = CSceUserConfig::RegisterUserPart(&CLSID_CSceUserSecurityConfig);
    }
    return res;
}

void CSceUserSecurityConfig::FinalizeCSceUserSecurityConfig()
{
    UnregisterECom(&CLSID_CSceUserSecurityConfig);
}

QvResult CSceUserSecurityConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (pIid != nullptr && IsEqualSEComGuid(pIid, &IID_ISceUserSecurityConfig))
    {
        *ppInterface = CSharedPtr<ISceUserSecurityConfig>(this).Detach();
        return resS_OK;
    }
    // This second interface carries OnUserConfigTermination and is how the part can be reached
    // when the configuration ends.
    if (pIid != nullptr && IsEqualSEComGuid(pIid, &IID_ISceUserConfigTermination))
    {
        *ppInterface = CSharedPtr<ISceUserConfigTermination>(this).Detach();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

// Returns no result. After a request to enable, IsPersistentTlsConnectionEnabled tells whether it
// worked, since the flag stays false on failure.
void CSceUserSecurityConfig::EnablePersistentTlsConnection(bool bEnable)
{
    // Declared first, released last.
    CSharedPtr<ISceUserConfig> spUserConfig;
    const CSharedPtr<IScePersistentConnectionList> spList = CreateShared<IScePersistentConnectionList>(
        CLSID_CScePersistentConnectionList, IID_IScePersistentConnectionList);
    IScePersistentConnectionList* const pList = spList.Get();
    QueryIf(&IID_ISceUserConfig, spUserConfig.Receive());
    ISceUserConfig* const pUserConfig = spUserConfig.Get();
    QvAssert(pUserConfig != nullptr);
    if (bEnable && m_bPersistentTls)
    {
        QvTrace4(0, &g_stSceUserConfig,
                 "CSceUserSecurityConfig(%p)::EnablePersistentTlsConnection- persistent connections already enabled "
                 "for %p.",
                 static_cast<void*>(this), static_cast<void*>(pUserConfig));
    }
    else if (bEnable)
    {
        // The null tests come first so that the list is called only when both objects were
        // obtained. On failure the flag is untouched, and a later call can try again.
        if (pList == nullptr || pUserConfig == nullptr || QV_FAILED(pList->EnablePersistentConnection(pUserConfig)))
        {
            QvTrace2(0, &g_stSceUserConfig,
                     "CSceUserSecurityConfig(%p)::EnablePersistentTlsConnection- failed to enable persistent "
                     "connections for %p.",
                     static_cast<void*>(this), static_cast<void*>(pUserConfig));
        }
        else
        {
            // Set only after the list has accepted the configuration, because this flag decides
            // whether termination has anything to disable.
            m_bPersistentTls = true;
        }
    }
    else if (m_bPersistentTls)
    {
        // A failure here is traced and then passed over: the address and flag are cleared in
        // either case, so this object does not go on reporting an enabled connection.
        if (pList == nullptr || pUserConfig == nullptr || QV_FAILED(pList->DisablePersistentConnection(pUserConfig)))
        {
            QvTrace2(0, &g_stSceUserConfig,
                     "CSceUserSecurityConfig(%p)::EnablePersistentTlsConnection- failed to disable persistent "
                     "connections for %p; ignoring error.",
                     static_cast<void*>(this), static_cast<void*>(pUserConfig));
        }
        // The local address does not survive disabling. A caller that sets an address, disables
        // and enables again has to set it once more.
        SetPersistentConnectionLocalAddress(nullptr);
        m_bPersistentTls = false;
    }
    else
    {
        QvTrace4(0, &g_stSceUserConfig,
                 "CSceUserSecurityConfig(%p)::EnablePersistentTlsConnection- persistent connections already disabled "
                 "for %p.",
                 static_cast<void*>(this), static_cast<void*>(pUserConfig));
    }
}

void CSceUserSecurityConfig::SetPersistentConnectionLocalAddress(const CSocketAddr* pAddress)
{
    // The old copy goes first in both cases, so passing null is the way to clear the address.
    delete m_pLocalAddress;
    m_pLocalAddress = nullptr;
    if (pAddress != nullptr)
    {
        // Keeps its own copy, so the caller's address need not outlive the call. If the allocation
        // fails the member stays null, which reads the same as no address set.
        m_pLocalAddress = new (std::nothrow) CSocketAddr(*pAddress);
        QvTrace4(0, &g_stSceUserConfig,
                 "CSceUserSecurityConfig(%p)::SetPersistentConnectionLocalAddress-pLocalAddr = %p",
                 static_cast<void*>(this), static_cast<const void*>(pAddress));
    }
}

void CSceUserSecurityConfig::OnUserConfigTermination()
{
    // Spares the list and interface lookups when nothing is enabled. Disabling clears the flag, so
    // a second termination call does nothing.
    if (m_bPersistentTls)
    {
        EnablePersistentTlsConnection(false);
    }
}
