/*
 * Holds the registration settings of one user configuration and makes the class available to the
 * framework. At start-up InitializeCUaSspRegistrationConfig registers CreateInstance as the ECOM
 * factory and then enters the class ID in the user configuration registry;
 * FinalizeCUaSspRegistrationConfig undoes both in reverse order. Between those two calls, objects
 * are created around an outer unknown and reached through IUaSspRegistrationConfig. The setters
 * store what they are given without range checks, and CUaSspRegistration reads the values when it
 * needs them. The registrar list is the one setting held on the heap, and the object owns both the
 * vector and its entries.
 */
#include "Sce/SceUaSsp/CUaSspRegistrationConfig.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "SipStack/SipParser/CHostPort.h"

namespace
{
// Values a new object starts with until a setter replaces them. The setters for expiration,
// threshold and subscription duration take seconds, so the default threshold of 600 lies well
// inside the default expiration of 3600. No setter compares the two: lowering the expiration to
// 300 leaves the threshold at 600 unless the caller changes it as well.
constexpr unsigned uDEFAULT_RETRY_DELAY = 60;
constexpr unsigned uDEFAULT_EXPIRATION = 3600;
constexpr unsigned uDEFAULT_THRESHOLD = 600;
constexpr unsigned uDEFAULT_SUBSCRIPTION_DURATION = 3761;
}  // namespace

// The registrar list starts as null, not as an empty vector, so users of GetRegistrarList must
// expect null until a registrar has been added or a list set.
CUaSspRegistrationConfig::CUaSspRegistrationConfig(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_pvecpRegistrar(nullptr),
      m_uRetryDelay(uDEFAULT_RETRY_DELAY),
      m_uExpirationTime(uDEFAULT_EXPIRATION),
      m_uExpiringThreshold(uDEFAULT_THRESHOLD),
      m_eMonitoringMode(eMONITORING_REG_EVENT),
      m_uSubscriptionDuration(uDEFAULT_SUBSCRIPTION_DURATION),
      m_eBehaviorOnError(eKEEP_SUBSCRIPTION_ON_ERROR)
{
}

CUaSspRegistrationConfig::~CUaSspRegistrationConfig()
{
    DeleteList(m_pvecpRegistrar);
}

// Frees a list together with the entries it points to. Null is accepted, so the destructor and
// SetRegistrarList can call it without a test.
void CUaSspRegistrationConfig::DeleteList(CVector<CHostPort*>* pvecpRegistrar)
{
    // Takes the vector first so that it is freed on scope exit, which comes after the loop below
    // has read and deleted its entries.
    const COwned<CVector<CHostPort*>> pOwnedList(pvecpRegistrar);
    if (pvecpRegistrar == nullptr)
    {
        return;
    }
    for (unsigned u = 0; u < pvecpRegistrar->GetSize(); ++u)
    {
        delete (*pvecpRegistrar)[u];
    }
}

// Factory given to RegisterECom. A null ppCreated is refused before anything is allocated; when
// memory runs out, *ppCreated is set to null and the error is returned.
QvResult CUaSspRegistrationConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CUaSspRegistrationConfig(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

// Registers with ECOM first, because the registry entry refers to the class by an ID that must
// already be creatable. The returned result is that of the ECOM step alone; the registry step is
// covered by the assert.
QvResult CUaSspRegistrationConfig::InitializeCUaSspRegistrationConfig()
{
    const QvResult res = RegisterECom(&CLSID_CUaSspRegistrationConfig, &CUaSspRegistrationConfig::CreateInstance);
    if (QV_FAILED(res))
    {
        return res;
    }
    CSharedPtr<ISceUserConfigRegistry> spRegistry;
    QvResult resRegister =
        CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceUserConfigRegistry, spRegistry.Receive());
    // When the registry cannot be created, resRegister keeps that error, so the single assert
    // below covers both creation and registration.
    if (QV_SUCCEEDED(resRegister))
    {
        resRegister = spRegistry->RegisterUserConfigObject(&CLSID_CUaSspRegistrationConfig);
    }
    QvAssert(((int32_t)resRegister >= 0));
    return res;
}

// The registry entry goes first, while the class can still be created; the other order would leave
// a moment in which the registry names a class ECOM no longer knows. If the registry is
// unavailable, ECOM is still unregistered.
void CUaSspRegistrationConfig::FinalizeCUaSspRegistrationConfig()
{
    // User configurations created after this no longer aggregate the class.
    if (const CSharedPtr<ISceUserConfigRegistry> spRegistry =
            CreateShared<ISceUserConfigRegistry>(CLSID_CSceCoreConfig, IID_ISceUserConfigRegistry))
    {
        spRegistry->UnregisterUserConfigObject(&CLSID_CUaSspRegistrationConfig);
    }
    if (QV_FAILED(UnregisterECom(&CLSID_CUaSspRegistrationConfig)))
    {
        QvTrace2(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistrationConfig(static)::FinalizeCUaSspRegistrationConfig-Unable to unregister ECOM");
    }
}

QvResult CUaSspRegistrationConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    // Only this class's own interface is answered here. Other IDs, and null arguments, go to the
    // base class. The temporary shared pointer takes a reference and Detach passes it to the
    // caller, who has to release it.
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IUaSspRegistrationConfig))
    {
        *ppInterface = CSharedPtr<IUaSspRegistrationConfig>(this).Detach();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

// Takes ownership of pRegistrar from the first line, on failure too, so the caller must not delete
// it whatever the result.
QvResult CUaSspRegistrationConfig::AddRegistrar(CHostPort* pRegistrar)
{
    COwned<CHostPort> pOwnedRegistrar(pRegistrar);
    if (m_pvecpRegistrar == nullptr)
    {
        m_pvecpRegistrar = new (std::nothrow) CVector<CHostPort*>();
        if (m_pvecpRegistrar == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
    }
    // Append gets the bare pointer while pOwnedRegistrar still owns it. Releasing before the
    // result is known would leak the registrar when Append fails.
    const QvResult res = m_pvecpRegistrar->Append(pOwnedRegistrar.get());
    if (QV_FAILED(res))
    {
        return res;
    }
    // The list owns it now.
    static_cast<void>(pOwnedRegistrar.release());
    return resS_OK;
}

// Takes over the vector and its entries and frees the list held before. Passing null drops the
// current list.
void CUaSspRegistrationConfig::SetRegistrarList(CVector<CHostPort*>* pvecpRegistrar)
{
    if (pvecpRegistrar != nullptr && pvecpRegistrar->IsEmpty())
    {
        QvTrace4(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistrationConfig(%p)::SetRegistrar-pvecpRegistrar is empty; using NULL.",
                 static_cast<void*>(this));
        delete pvecpRegistrar;
        pvecpRegistrar = nullptr;
    }
    // GetRegistrarList hands out the internal pointer, so a caller may edit the filled list and
    // pass the same one back. Deleting it then would leave the member pointing at freed memory.
    if (pvecpRegistrar != m_pvecpRegistrar)
    {
        DeleteList(m_pvecpRegistrar);
    }
    m_pvecpRegistrar = pvecpRegistrar;
}

// CUaSspRegistration::Subscribe reads this value at the moment it subscribes, so setting it does
// not by itself alter a subscription that is already running.
void CUaSspRegistrationConfig::SetRegistrationStateSubscriptionDuration(unsigned uSeconds)
{
    QvTrace6(0, &g_stSceUaSspRegistration, "CUaSspRegistrationConfig(%p)::SetRegistrationStateSubscriptionDuration(%u)",
             static_cast<void*>(this), uSeconds);
    m_uSubscriptionDuration = uSeconds;
    QvTrace7(0, &g_stSceUaSspRegistration,
             "CUaSspRegistrationConfig(%p)::SetRegistrationStateSubscriptionDurationExit()", static_cast<void*>(this));
}

unsigned CUaSspRegistrationConfig::GetRegistrationStateSubscriptionDuration() const
{
    QvTrace6(0, &g_stSceUaSspRegistration, "CUaSspRegistrationConfig(%p)::GetRegistrationStateSubscriptionDuration()",
             static_cast<const void*>(this));
    QvTrace7(0, &g_stSceUaSspRegistration,
             "CUaSspRegistrationConfig(%p)::GetRegistrationStateSubscriptionDurationExit(%u)",
             static_cast<const void*>(this), m_uSubscriptionDuration);
    return m_uSubscriptionDuration;
}

void CUaSspRegistrationConfig::SetSubscriptionBehaviorOnError(ESubscriptionBehaviorOnError eBehavior)
{
    QvTrace6(0, &g_stSceUaSspRegistration, "CUaSspRegistrationConfig(%p)::SetSubscriptionBehaviorOnError(%i)",
             static_cast<void*>(this), static_cast<int>(eBehavior));
    m_eBehaviorOnError = eBehavior;
    QvTrace7(0, &g_stSceUaSspRegistration, "CUaSspRegistrationConfig(%p)::SetSubscriptionBehaviorOnErrorExit()",
             static_cast<void*>(this));
}

IUaSspRegistrationConfig::ESubscriptionBehaviorOnError CUaSspRegistrationConfig::GetSubscriptionBehaviorOnError() const
{
    QvTrace6(0, &g_stSceUaSspRegistration, "CUaSspRegistrationConfig(%p)::GetSubscriptionBehaviorOnError()",
             static_cast<const void*>(this));
    QvTrace7(0, &g_stSceUaSspRegistration, "CUaSspRegistrationConfig(%p)::GetSubscriptionBehaviorOnErrorExit(%i)",
             static_cast<const void*>(this), static_cast<int>(m_eBehaviorOnError));
    return m_eBehaviorOnError;
}
