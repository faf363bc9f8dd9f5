/*
 * Keeps one user registered with one of a list of SIP registrars and decides whether an incoming
 * request is meant for that user. SetManager and SetConfiguration must come before Register. The
 * REGISTER that Register, Refresh or Unregister sends is answered in EvSuccess or EvFailure, and a
 * failure can move m_uRegistrarIndex on to the next registrar. The bits of m_uInternalState tie
 * these calls together: one REGISTER is under way at a time, and an Unregister or a waiting
 * Terminate that comes meanwhile is noted and handled when the answer arrives. Once
 * eCOMPONENT_TERMINATED is set, Register, Refresh and Unregister refuse to work.
 */
#include "Sce/SceUaSsp/CUaSspRegistration.h"

#include <strings.h>

#include <new>
#include <utility>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCore/CSceCoreConfig.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCoreComponents/ISceGruuConfig.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserSecurityConfig.h"
#include "Sce/SceSipTypes/CSceSipCallerPrefsSorter.h"
#include "Sce/SceSipTypes/CSceSipCapabilities.h"
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipCoreConfig.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

// Every REGISTER carries Accept, Allow, Allow-Events and Supported.
using UaSspCall::uCAPABILITY_HEADERS;

namespace
{
// Random bytes of a generated contact identity (16 hex digits).
constexpr unsigned uCONTACT_IDENTITY_BYTES = 8;

// Creation can fail, so each caller tests the result. They trace the failure and go on without the
// core configuration, because none of them depends on it to finish its own work.
CSharedPtr<ISceCoreConfig> NewCoreConfig()
{
    return CreateShared<ISceCoreConfig>(CLSID_CSceCoreConfig, IID_ISceCoreConfig);
}

// Gives null both for a header without a URI and for one whose URI is of another kind, such as
// tel:. Callers can therefore treat a non-null result as a SIP or SIPS URI without a further test.
const CSipUri* SipUriOf(const CSipHeader& rHeader)
{
    const IUri* pUri = rHeader.GetInternalNameAddr().GetUri();
    if (pUri == nullptr || (pUri->GetUriType() != IUri::eSIP && pUri->GetUriType() != IUri::eSIPS))
    {
        return nullptr;
    }
    // The downcast is valid only because the type test above let nothing but SIP and SIPS through.
    return static_cast<const CSipUri*>(pUri);
}

// Host names compare without regard to case.
bool SameHost(const CString& rstrA, const CString& rstrB)
{
    // Sizes are compared first, so strncasecmp looks at two texts of equal length. "Example.com"
    // matches "example.com", while "example.com" and "example.com.au" already differ by size and
    // are not taken for a common prefix.
    return rstrA.GetSize() == rstrB.GetSize() && strncasecmp(rstrA.CStr(), rstrB.CStr(), rstrA.GetSize()) == 0;
}
}  // namespace

// Acquires nothing: the context, the Contact and the registrar list come with SetConfiguration.
// The zero in m_uRegEventStatus matters, since it is one of the two values with which EvSuccess
// starts the reg-event subscription.
CUaSspRegistration::CUaSspRegistration(IEComUnknown* pOuter)
    : CSceBaseComponent(pOuter, g_stSceUaSspRegistration, g_stSceUaSspRegistrationEcom),
      m_pOpaque(nullptr),
      m_uInternalState(0),
      m_pMgr(nullptr),
      m_pContactList(nullptr),
      m_uRegistrarIndex(0),
      m_uRoundStartIndex(0),
      m_pExpirationToken(nullptr),
      m_pvecRegistrar(nullptr),
      m_uRegEventStatus(0),
      m_uReginfoNextVersion(0),
      m_bReginfoRefetch(false),
      m_uRetryBackoffMs(uFIRST_RETRY_BACKOFF_MS)
{
}

// The raw-pointer members are freed in UninitializeInstance, not here, so that method has to run
// before the object is destroyed.
CUaSspRegistration::~CUaSspRegistration() = default;

// The allocation does not throw. On failure *ppCreated is set to null and the result is
// resFE_OUT_OF_MEMORY, so the caller can go by either one.
QvResult CUaSspRegistration::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    QvTrace6(0, &g_stSceUaSspRegistrationEcom, "CUaSspRegistration(static)::CreateInstance(%p, %p)",
             static_cast<void*>(pOuter), static_cast<void*>(ppCreated));
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CUaSspRegistration(pOuter);
    const QvResult res = *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
    QvTrace7(0, &g_stSceUaSspRegistrationEcom, "CUaSspRegistration(static)::CreateInstanceExit(%x)", res);
    return res;
}

// The result is that of the ECom registration alone. If the core configuration cannot be created,
// the GRUU option tag and the reginfo payload are simply not announced as supported, and the
// caller is not told beyond the trace.
QvResult CUaSspRegistration::InitializeCUaSspRegistration()
{
    const QvResult res = RegisterECom(&CLSID_CUaSspRegistration, &CUaSspRegistration::CreateInstance);
    const CSharedPtr<ISceCoreConfig> spCore = NewCoreConfig();
    if (!spCore)
    {
        QvTrace2(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(static)::CUaSspRegistration-could not create CSceCoreConfig.");
        return res;
    }
    spCore->RegisterSupportedExtension(eSIPOPTIONTAG_GRUU);
    spCore->RegisterSupportedPayload(eSIPMEDIATYPE_APPLICATION_REGINFO_XML);
    return res;
}

void CUaSspRegistration::FinalizeCUaSspRegistration()
{
    if (QV_FAILED(UnregisterECom(&CLSID_CUaSspRegistration)))
    {
        QvTrace2(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(static)::FinalizeCUaSspRegistration-Unable to unregister ECOM.");
    }
}

QvResult CUaSspRegistration::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    // Detach hands out the reference that the temporary shared pointer took, so the caller owns
    // one and must release it. Null arguments and other interfaces are left to the base class.
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IUaSspRegistration))
    {
        *ppInterface = CSharedPtr<IUaSspRegistration>(this).Detach();
        return resS_OK;
    }
    return CSceBaseComponent::NonDelegatingQueryIf(pIid, ppInterface);
}

// Adds the component to the core configuration's users, which it joins as an ISceUser. This
// happens only after the base initialized, and a missing core configuration does not make the
// initialization fail.
QvResult CUaSspRegistration::InitializeInstance()
{
    QvTrace6(0, &g_stSceUaSspRegistrationEcom, "CUaSspRegistration(%p)::InitializeInstance()",
             static_cast<void*>(this));
    const QvResult res = CSceBaseComponent::InitializeInstance();
    if (QV_SUCCEEDED(res))
    {
        const CSharedPtr<ISceCoreConfig> spCore = NewCoreConfig();
        if (!spCore)
        {
            QvTrace2(0, &g_stSceUaSspRegistration,
                     "CUaSspRegistration(static)::InitializeInstance-Could not create CSceCoreConfig to register the "
                     "user.");
        }
        else
        {
            spCore->RegisterUser(static_cast<ISceUser*>(this));
        }
    }
    QvTrace7(0, &g_stSceUaSspRegistrationEcom, "CUaSspRegistration(%p)::InitializeInstanceExit(%x)",
             static_cast<void*>(this), res);
    return res;
}

void CUaSspRegistration::UninitializeInstance(bool* pbDeleteThis)
{
    QvTrace6(0, &g_stSceUaSspRegistrationEcom, "CUaSspRegistration(%p)::UninitializeInstance(%p)",
             static_cast<void*>(this), static_cast<void*>(pbDeleteThis));
    // The user is withdrawn first, before the configuration, Contact and context that
    // CanHandleRequest and the other methods rely on are taken apart below.
    const CSharedPtr<ISceCoreConfig> spCore = NewCoreConfig();
    if (!spCore)
    {
        QvTrace2(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(static)::UninitializeInstance-Could not create CSceCoreConfig to unregister the "
                 "user.");
    }
    else
    {
        spCore->UnregisterUser(static_cast<ISceUser*>(this));
    }
    StopAllTimers();
    // An active subscription has to be ended before the component is torn down. The abort that
    // follows is meant for one that is not active but has not reached its terminated state either.
    QvAssert(!IsInInternalState(eSUBSCRIPTION_ACTIVE));
    if (m_spSubscriber != nullptr &&
        m_spSubscriber->GetSubscriptionState() != ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED)
    {
        // Never subscribed, or waiting to: nothing may reach this component after it is gone.
        m_spSubscriber->Abort();
    }
    m_spSubscriber.Reset(nullptr);
    // Deleting a null pointer does nothing, so this also serves a component that was never
    // configured. The members are set to null afterwards so that nothing finds a stale pointer.
    delete m_pvecRegistrar;
    m_pvecRegistrar = nullptr;
    m_spRegistrationConfig.Reset(nullptr);
    delete m_pContactList;
    m_pContactList = nullptr;
    ReleaseInternalSipContext();
    delete m_pExpirationToken;
    m_pExpirationToken = nullptr;
    // The base goes last, after this class has let go of everything it holds.
    CSceBaseComponent::UninitializeInstance(pbDeleteThis);
    QvTrace7(0, &g_stSceUaSspRegistrationEcom, "CUaSspRegistration(%p)::UninitializeInstanceExit()",
             static_cast<void*>(this));
}

// Gives the base's services without privacy and asserted identity, and with registration whether
// or not the base has it. ApplyConfiguration attaches exactly this set to the context, and
// GetRegistrationSvc depends on the registration bit being in it.
unsigned int CUaSspRegistration::GetSupportedServicesBitset() const
{
    return (CSceBaseComponent::GetSupportedServicesBitset() &
            ~(uSCE_SVC_PRIVACY | uSCE_SVC_UA_ASSERTED_IDENTITY | uSCE_SVC_REGISTRATION)) |
           uSCE_SVC_REGISTRATION;
}

// Reads and clears in one step. EvSuccess and EvFailure use it for eUNREGISTERING and
// eUNREGISTER_PENDING, so that a request is acted on by one answer and cannot affect a later one.
bool CUaSspRegistration::TakeInternalState(uint32_t uFlags)
{
    const bool bWasSet = IsInInternalState(uFlags);
    ClearInternalState(uFlags);
    return bWasSet;
}

// ---- IUaSspRegistration ----

QvResult CUaSspRegistration::SetManager(IUaSspRegistrationMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::SetManager-Manager is NULL.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // The plain pointer is stored without taking a reference. The manager must therefore stay
    // alive until the final eREG_TERMINATED report, before which the component drops the pointer.
    m_pMgr = pMgr;
    return resS_OK;
}

void CUaSspRegistration::GetConfiguration(ISceUserConfig*& rpUserConfig)
{
    // The caller's reference.
    rpUserConfig = CSharedPtr<ISceUserConfig>(m_spUserConfig).Detach();
}

// One object has to provide both the user and the registration configuration. It can be set once:
// after it is accepted, a further call is refused, even when applying it failed and left the
// component terminated. A configuration refused for its interfaces or its registrar list leaves
// nothing behind, so a corrected one can still be given.
QvResult CUaSspRegistration::SetConfiguration(IEComUnknown* pConfig)
{
    QvTrace6(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::SetConfiguration(%p)", static_cast<void*>(this),
             static_cast<void*>(pConfig));
    if (pConfig == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::SetConfig- pConfig is NULL.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    if (m_spUserConfig != nullptr || m_spContext != nullptr)
    {
        QvTrace2(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::SetConfig- Invalid state (%p, %i).",
                 static_cast<void*>(this), static_cast<void*>(m_spUserConfig.Get()), m_spContext != nullptr ? 1 : 0);
        return resFE_INVALID_STATE;
    }
    const CSharedPtr<ISceUserConfig> spUserConfig = QueryShared<ISceUserConfig>(pConfig, IID_ISceUserConfig);
    CSharedPtr<IUaSspRegistrationConfig> spRegConfig =
        QueryShared<IUaSspRegistrationConfig>(pConfig, IID_IUaSspRegistrationConfig);
    CVector<CHostPort*>* pvecpRegistrars = spRegConfig ? spRegConfig->GetRegistrarList() : nullptr;
    QvResult res = CheckConfiguration(spUserConfig.Get(), spRegConfig.Get(), pvecpRegistrars);
    if (QV_SUCCEEDED(res))
    {
        // Checked above: the configuration has a user config and none is set yet.
        static_cast<void>(SetUserConfig(spUserConfig.Get()));
        // pvecpRegistrars came from this object and is read on the next line, so the object has to
        // stay held. Moving it into the member does that, and ApplyConfiguration reads its other
        // settings from the member.
        m_spRegistrationConfig = std::move(spRegConfig);
        res = ApplyConfiguration(*spUserConfig.Get(), *pvecpRegistrars);
    }
    QvTrace7(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::SetConfigurationExit(%x)", static_cast<void*>(this),
             res);
    return res;
}

// Tests everything that can be refused without a trace before it does the one thing that lasts,
// creating the context. A caller that gets a failure for the interfaces or the registrars has
// therefore no context to release.
QvResult CUaSspRegistration::CheckConfiguration(ISceUserConfig* pUserConfig, IUaSspRegistrationConfig* pRegConfig,
                                                const CVector<CHostPort*>* pvecpRegistrars)
{
    if (pUserConfig == nullptr || pRegConfig == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::SetConfig-Could not query User/Registration configurations interfaces.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    if (pvecpRegistrars == nullptr || pvecpRegistrars->IsEmpty())
    {
        QvTrace2(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::SetConfig- no registrar in the list (%p, %u).",
                 static_cast<const void*>(this), static_cast<const void*>(pvecpRegistrars),
                 pvecpRegistrars != nullptr ? pvecpRegistrars->GetSize() : 0u);
        return resFE_INVALID_STATE;
    }
    if (QV_FAILED(CreateInternalSipContext()))
    {
        QvTrace2(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::SetConfig- failed to create ISipContext.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    return resS_OK;
}

// The steps depend on one another. The registrar list and the Contact must exist, and eSECURE_URI
// must be settled, before SetContactIdentity uses them. Any failure releases the context and sets
// eCOMPONENT_TERMINATED, so a half-configured component cannot register.
QvResult CUaSspRegistration::ApplyConfiguration(ISceUserConfig& rUserConfig, const CVector<CHostPort*>& rvecpRegistrars)
{
    if (QV_FAILED(AttachServices(GetSupportedServicesBitset())))
    {
        QvTrace2(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::SetConfig-Could not correctly attach all the needed services to the "
                 "context.",
                 static_cast<void*>(this));
        ReleaseInternalSipContext();
        SetInternalState(eCOMPONENT_TERMINATED);
        return resFE_FAIL;
    }
    const CSharedPtr<ISipRegistrationSvc> spSvc = GetRegistrationSvc();
    QvAssert(spSvc.Get() != nullptr);
    if (spSvc)
    {
        // The answers and expiry events of the registration service come to this object from here
        // on, so this must be done before the first REGISTER.
        spSvc->SetManager(this);
        spSvc->SetExpiringThreshold(m_spRegistrationConfig->GetRegistrationExpiringThreshold(),
                                    ISipRegistrationSvc::eTHRESHOLD_HALF_GRANT);
    }
    // Must come before SetContactIdentity, which writes the token's value into the expires
    // parameter of the Contacts.
    SetExpirationTime(m_spRegistrationConfig->GetRegistrationExpirationTime());

    QvResult res = CopyRegistrars(rvecpRegistrars);
    if (QV_SUCCEEDED(res))
    {
        res = BuildContactList();
    }
    if (QV_SUCCEEDED(res))
    {
        res = SetContactIdentity(rUserConfig);
    }
    // A subscriber exists only when the configuration asks for reg-event monitoring. Otherwise
    // m_spSubscriber stays null, which the other methods allow for and QuerySubscriber answers
    // with a refusal.
    if (QV_SUCCEEDED(res) &&
        m_spRegistrationConfig->GetRegistrationStateMonitoringMode() == IUaSspRegistrationConfig::eMONITORING_REG_EVENT)
    {
        res = CreateSubscriber(&rUserConfig);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceUaSspRegistration,
                     "CUaSspRegistration(%p)::SetConfig- failed to create ISceSubscriber.", static_cast<void*>(this));
        }
    }
    // Shared exit for a failed registrar list, Contact, contact identity or subscriber. What was
    // built so far stays in the members and is freed by UninitializeInstance.
    if (QV_FAILED(res))
    {
        ReleaseInternalSipContext();
        SetInternalState(eCOMPONENT_TERMINATED);
        return res;
    }
    // Done last, when the context has its services, its addresses and its target.
    NotifyExtensionMgrOfCreatedSipContext();
    return resS_OK;
}

// Takes copies of the host and port, so the list in the configuration is not needed afterwards.
// Both indexes start at 0, which makes the first registrar the first target and the start of the
// first failover round.
QvResult CUaSspRegistration::CopyRegistrars(const CVector<CHostPort*>& rvecpRegistrars)
{
    m_pvecRegistrar = new (std::nothrow) CVector<SRegistrarInfo>();
    QvResult res = m_pvecRegistrar != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
    for (unsigned u = 0; QV_SUCCEEDED(res) && u < rvecpRegistrars.GetSize(); ++u)
    {
        SRegistrarInfo stInfo;
        // A null entry keeps its place as a default host and port, so indexes here and in the
        // configured list stay the same.
        if (rvecpRegistrars[u] != nullptr)
        {
            stInfo.m_hostPort = *rvecpRegistrars[u];
        }
        res = m_pvecRegistrar->Append(stInfo);
    }
    m_uRegistrarIndex = 0;
    m_uRoundStartIndex = 0;
    return res;
}

// The address of record, and +sip.instance and expires on the first Contact, then the same
// parameters on the others.
QvResult CUaSspRegistration::SetContactIdentity(ISceUserConfig& rUserConfig)
{
    CNameAddr aor(rUserConfig.GetUserAddress());
    CSipUri* pAorUri = aor.InternalGetSipUri();
    // The address of record takes the same scheme as the Contact, which is why BuildContactList
    // has to run first and settle eSECURE_URI. A user address that has no SIP URI is used as it
    // is.
    if (pAorUri != nullptr)
    {
        pAorUri->SetSecureFlag(IsInInternalState(eSECURE_URI));
    }
    UpdateUserAgent(aor);
    UpdateRegistrar();

    // pParams remains in use after it is handed to the Contact: the instance tag and expires go
    // into this same list, and the loop below copies it.
    CGenParamList* pParams = m_pContactList->InternalGetParamList(nullptr);
    if (pParams == nullptr)
    {
        pParams = new (std::nothrow) CGenParamList();
        if (pParams == nullptr || QV_FAILED(m_pContactList->SetParamList(pParams)))
        {
            return resFE_OUT_OF_MEMORY;
        }
    }
    // Without an instance identifier the Contact simply carries no +sip.instance parameter.
    if (!rUserConfig.GetInstanceId().IsEmpty())
    {
        CSceSipFeatureSet instance;
        instance.AddFeatureTag(eSIPFEATURETAG_SIP_INSTANCE, rUserConfig.GetInstanceId());
        instance.ExportFeatureTags(*pParams);
    }
    // There is no token when the configured expiration time is 0. The Contacts then carry no
    // expires and the registrar chooses the time.
    if (m_pExpirationToken != nullptr &&
        QV_FAILED(m_pContactList->SetParam("expires", CString(m_pExpirationToken->CStr()))))
    {
        return resFE_OUT_OF_MEMORY;
    }
    // Runs last, because each further Contact gets a copy of the parameters as they are now. The
    // headers need separate copies since each one holds its own list. GetNbNextHeaders leaves out
    // the first header, so with three Contacts u takes the values 0 and 1.
    for (unsigned u = 0; u < m_pContactList->GetNbNextHeaders(); ++u)
    {
        CSipHeader* pNext = m_pContactList->InternalGetNextHeader(u);
        CGenParamList* pCopy = new (std::nothrow) CGenParamList(*pParams);
        if (pCopy == nullptr || QV_FAILED(pNext->SetParamList(pCopy)))
        {
            return resFE_OUT_OF_MEMORY;
        }
    }
    return resS_OK;
}

QvResult CUaSspRegistration::GenerateContactIdentity(CString& rstrIdentity) const
{
    // Unguessable: the identity is what lets a caller reach this device directly.
    uint8_t auRandom[uCONTACT_IDENTITY_BYTES];
    const QvResult res = CSecurePrngTarvoFw::Generate(uCONTACT_IDENTITY_BYTES, auRandom);
    if (QV_FAILED(res))
    {
        return res;
    }
    static const char s_szHex[] = "0123456789abcdef";
    // Two hex digits per byte and the terminating zero: 2 * 8 + 1 = 17 characters.
    char szText[2 * uCONTACT_IDENTITY_BYTES + 1];
    for (unsigned u = 0; u < uCONTACT_IDENTITY_BYTES; ++u)
    {
        // The high half of the byte is written first, so the byte 0x3F becomes "3f".
        szText[2 * u] = s_szHex[auRandom[u] >> 4];
        szText[2 * u + 1] = s_szHex[auRandom[u] & 0xF];
    }
    szText[2 * uCONTACT_IDENTITY_BYTES] = '\0';
    rstrIdentity = szText;
    return resS_OK;
}

// A forced Contact from the configuration is copied whole; otherwise a Contact is built for this
// device. In both cases the method also decides eSECURE_URI, which later sets the scheme of the
// address of record and of the registrar's URI.
QvResult CUaSspRegistration::BuildContactList()
{
    const CSipHeader* pForced = m_spUserConfig->GetForcedContact();
    if (pForced != nullptr)
    {
        // The first Contact is the header itself and the others are its next headers, hence the
        // inclusive bound and the u - 1. With two Contacts GetNbNextHeaders is 1 and u runs over 0
        // and 1.
        for (unsigned u = 0; u <= pForced->GetNbNextHeaders(); ++u)
        {
            const CSipHeader* pHeader = u == 0 ? pForced : pForced->InternalGetNextHeader(u - 1);
            const CSipUri* pUri = SipUriOf(*pHeader);
            if (pUri == nullptr)
            {
                QvTrace2(0, &g_stSceUaSspRegistration,
                         "CUaSspRegistration(%p)::SetConfig- no URI in forced Contact %p.", static_cast<void*>(this),
                         static_cast<const void*>(pHeader));
                return resFE_FAIL;
            }
            // One secure Contact makes the whole registration secure, so the scan can stop here.
            if (pUri->IsSecure())
            {
                SetInternalState(eSECURE_URI);
                break;
            }
        }
        // The component needs its own copy, because SetContactIdentity and OnUaCapabilitiesChanged
        // change the list while the configuration's header must stay as it was given.
        m_pContactList = new (std::nothrow) CSipHeader(*pForced);
        return m_pContactList != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
    }

    const CSharedPtr<ISceUserSecurityConfig> spSecurity =
        QueryShared<ISceUserSecurityConfig>(m_spUserConfig.Get(), IID_ISceUserSecurityConfig);
    // Any signaling policy other than none asks for SIPS. A configuration without the security
    // interface leaves the registration on plain SIP.
    if (spSecurity && spSecurity->GetSignalingSecurityPolicy() != ISceUserSecurityConfig::eSIGSEC_NONE)
    {
        SetInternalState(eSECURE_URI);
    }
    // This text marks an identity that has not been chosen yet. Any other value is kept, so an
    // application can set a fixed identity of its own.
    if (m_spUserConfig->GetLocalContactIdentity() == "InvalidUser")
    {
        CString strIdentity;
        if (QV_FAILED(GenerateContactIdentity(strIdentity)))
        {
            QvTrace2(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::SetConfig- no Contact built.",
                     static_cast<void*>(this));
            return resFE_FAIL;
        }
        QvTrace4(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::SetConfig-Generated local contact identity (%s).", static_cast<void*>(this),
                 strIdentity.CStr());
        // The identity goes back into the user configuration because TryRequestMatch compares the
        // user part of incoming requests with it. It must be stored before the Contact is built
        // below.
        m_spUserConfig->SetLocalContactIdentity(strIdentity);
    }
    m_pContactList = BuildContactHelper(eCONTACT_DEVICE, IsInInternalState(eSECURE_URI) ? IUri::eSIPS : IUri::eSIP);
    if (m_pContactList == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::SetConfig- no Contact built.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    return resS_OK;
}

// The time is kept as text, ready for the expires parameter: 3600 becomes "3600". Zero removes the
// token, which means that no time is asked for, and a failed allocation ends the same way. Besides
// the configured time, EvFailure sets the larger one a registrar demands.
void CUaSspRegistration::SetExpirationTime(unsigned uSeconds)
{
    if (uSeconds == 0)
    {
        delete m_pExpirationToken;
        m_pExpirationToken = nullptr;
        return;
    }
    if (m_pExpirationToken == nullptr)
    {
        m_pExpirationToken = new (std::nothrow) CToken(CToken::eCS_SIP_HEADER, "");
        if (m_pExpirationToken == nullptr)
        {
            return;
        }
    }
    CString strValue;
    strValue.Format(0, "%u", uSeconds);
    *m_pExpirationToken = strValue;
    QvTrace4(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::SetExpirationTime-Expiration time (%s).",
             static_cast<void*>(this), m_pExpirationToken->CStr());
}

// A user's own REGISTER names the same address in From and To, so the local and the remote address
// are set alike.
void CUaSspRegistration::UpdateUserAgent(const CNameAddr& rAddress)
{
    const CSharedPtr<ISipUserAgentSvc> spUa = QueryShared<ISipUserAgentSvc>(m_spContext.Get(), IID_ISipUserAgentSvc);
    if (!spUa)
    {
        return;
    }
    spUa->SetLocalAddr(rAddress);
    spUa->SetRemoteAddr(rAddress);
}

// Makes the registrar at m_uRegistrarIndex the target of the next request. It has to be called
// after every change of that index, or the REGISTER would still go to the previous registrar.
void CUaSspRegistration::UpdateRegistrar()
{
    QvAssert(m_pvecRegistrar != nullptr && m_uRegistrarIndex < m_pvecRegistrar->GetSize());
    const CSharedPtr<ISipUserAgentSvc> spUa = QueryShared<ISipUserAgentSvc>(m_spContext.Get(), IID_ISipUserAgentSvc);
    if (!spUa || m_pvecRegistrar == nullptr || m_uRegistrarIndex >= m_pvecRegistrar->GetSize())
    {
        return;
    }
    const CHostPort& rRegistrar = (*m_pvecRegistrar)[m_uRegistrarIndex].m_hostPort;
    // The URI gets only a host, a port and a scheme: the Request-URI of a REGISTER names the
    // registrar's domain and has no user part.
    CSipUri uri;
    uri.GetHostPort() = rRegistrar;
    uri.SetSecureFlag(IsInInternalState(eSECURE_URI));
    spUa->SetCurrentTarget(&uri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS);
    UpdatePreLoadedRoute();
}

// Replaces the route the registrar gave for later requests; null removes it. The configuration
// gets a copy, since the header passed in belongs to the response packet. A copy that cannot be
// allocated has the effect of removing the route.
void CUaSspRegistration::UpdateServiceRoute(const CSipHeader* pServiceRoute)
{
    if (m_spUserConfig == nullptr)
    {
        return;
    }
    CSipHeader* pCopy = pServiceRoute != nullptr ? new (std::nothrow) CSipHeader(*pServiceRoute) : nullptr;
    m_spUserConfig->SetServiceRoute(pCopy);
    // The route set for the next request depends on the value just stored, so it is worked out
    // again after the change.
    UpdatePreLoadedRoute();
}

// Used wherever the bindings end or can no longer be relied on: Unregister, an immediate
// Terminate, expiry and the end of the persistent connection. A configuration without GRUU support
// is left alone.
void CUaSspRegistration::InvalidateGruus()
{
    if (const CSharedPtr<ISceGruuConfig> spGruu =
            QueryShared<ISceGruuConfig>(m_spRegistrationConfig.Get(), IID_ISceGruuConfig))
    {
        spGruu->InvalidateAllGruus();
    }
}

// Takes the device's globally routable URIs from the Contact of a successful answer into the
// configuration. Each of the two parameters is optional, and one that is missing or unreadable
// does not keep the other from being stored.
void CUaSspRegistration::StoreGruus(const CSipPacket& rResponse)
{
    const CSharedPtr<ISceGruuConfig> spGruu =
        QueryShared<ISceGruuConfig>(m_spRegistrationConfig.Get(), IID_ISceGruuConfig);
    if (!spGruu)
    {
        return;
    }
    QvResult resHeader = resS_OK;
    const CSipHeader* pContact = rResponse.GetHeaderList().Get(eHDR_CONTACT, &resHeader, 1);
    if (pContact != nullptr && QV_SUCCEEDED(resHeader) && pContact->InternalGetParamList(nullptr) != nullptr)
    {
        for (int nPass = 0; nPass < 2; ++nPass)
        {
            const CToken* pValue = pContact->GetParam(nPass == 0 ? "pub-gruu" : "temp-gruu", nullptr);
            if (pValue == nullptr)
            {
                continue;
            }
            CString strText(pValue->CStr());
            // The parameter value is a quoted string, so the quotes and escapes have to go before
            // the text can be parsed as a URI.
            CStringHelper::QuotedStringToString(strText);
            const char* pc = strText.CStr();
            IUri* pUri = nullptr;
            // ParseUri moves pc past what it read, so anything other than the end of the text
            // means that extra characters follow the URI, and the value is dropped. The null test
            // must stand before the type test, which uses the pointer.
            if (QV_FAILED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)) || pUri == nullptr ||
                *pc != '\0' || (pUri->GetUriType() != IUri::eSIP && pUri->GetUriType() != IUri::eSIPS))
            {
                delete pUri;
                continue;
            }
            if (nPass == 0)
            {
                // The URI passes to the configuration here and is not deleted, unlike on the
                // rejecting path above. The cast relies on the type test made there.
                spGruu->SetPublicGruu(static_cast<CSipUri*>(pUri));
            }
            else
            {
                spGruu->AddTempGruu(static_cast<CSipUri*>(pUri));
            }
        }
    }
}

CSharedPtr<ISipRegistrationSvc> CUaSspRegistration::GetRegistrationSvc() const
{
    return QueryShared<ISipRegistrationSvc>(m_spContext.Get(), IID_ISipRegistrationSvc);
}

// Built anew for each request from m_capabilities as they stand, so a change in them shows in the
// next REGISTER.
CHeaderList* CUaSspRegistration::NewCapabilitiesHeaders() const
{
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    if (pHeaders != nullptr)
    {
        m_capabilities.GetCapabilitiesHeaders(uCAPABILITY_HEADERS, *pHeaders);
    }
    return pHeaders;
}

// The service is given a list of its own each time and m_pContactList stays for the next request.
// With the time set to 600 and two Contacts, both copies get expires=600, whatever value the
// stored list had. The result is null when memory runs out, which Refresh and Unregister test.
CSipHeader* CUaSspRegistration::CopyContactList(bool bWithExpires) const
{
    CSipHeader* pCopy = new (std::nothrow) CSipHeader(*m_pContactList);
    if (pCopy == nullptr || !bWithExpires || m_pExpirationToken == nullptr)
    {
        return pCopy;
    }
    const CString strExpires(m_pExpirationToken->CStr());
    QvResult res = pCopy->SetParam("expires", strExpires);
    for (unsigned u = 0; u < pCopy->GetNbNextHeaders() && QV_SUCCEEDED(res); ++u)
    {
        res = pCopy->InternalGetNextHeader(u)->SetParam("expires", strExpires);
    }
    if (QV_FAILED(res))
    {
        // A list with only some contacts timed would register the others for the default time.
        delete pCopy;
        return nullptr;
    }
    return pCopy;
}

QvResult CUaSspRegistration::Register()
{
    QvTrace6(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::Register()", static_cast<void*>(this));
    // Holds a format with exactly one %p, which the common trace below fills with this. A new
    // refusal added here has to keep that form.
    const char* pszRefusal = nullptr;
    if (m_spRegistrationConfig == nullptr)
    {
        pszRefusal = "CUaSspRegistration(%p)::Register-Configuration is not set.";
    }
    else if (m_pContactList == nullptr)
    {
        pszRefusal = "CUaSspRegistration(%p)::Register-Contact header NULL";
    }
    else if (IsInInternalState(eCOMPONENT_TERMINATED))
    {
        pszRefusal =
            "CUaSspRegistration(%p)::Register-Component is terminated. A new component must be created to start anew.";
    }
    else if (m_pMgr == nullptr)
    {
        pszRefusal = "CUaSspRegistration(%p)::Register-No manager set.";
    }
    if (pszRefusal != nullptr)
    {
        QvTrace2(0, &g_stSceUaSspRegistration, pszRefusal, static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    // The manager's own attempt replaces a delayed retry.
    StopTimer(uRETRY_TIMER);
    // Starts again from the configured time. A larger one that a 423 answer imposed earlier is
    // thereby dropped, while plain refreshes keep using it.
    SetExpirationTime(m_spRegistrationConfig->GetRegistrationExpirationTime());
    // The user's persistent connection is in use but down, so nothing can be sent yet. The flag
    // records the wish to register, and OnEvConnectionEstablished sends the REGISTER when the
    // connection is up; the manager gets no report until then.
    if (IsInInternalState(ePERSISTENT_CONNECTION_IN_USE) && !m_bPersistentConnectionUp)
    {
        SetInternalState(eREGISTRATION_STARTED);
        return resS_OK;
    }
    const QvResult res = Refresh();
    if (QV_SUCCEEDED(res))
    {
        Report("Register", IUaSspRegistrationMgr::eREG_REGISTERING);
    }
    QvTrace7(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::RegisterExit(%x)", static_cast<void*>(this), res);
    return res;
}

// The one place that sends a REGISTER, for the first registration as well as for refreshes,
// failover, the 423 retry, the retry timer and a new connection. It reports nothing itself: the
// callers know which status fits.
QvResult CUaSspRegistration::Refresh()
{
    QvTrace6(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::Refresh()", static_cast<void*>(this));
    if (m_pContactList == nullptr || m_spContext == nullptr || IsInInternalState(eCOMPONENT_TERMINATED))
    {
        return resFE_INVALID_STATE;
    }
    const CSharedPtr<ISipRegistrationSvc> spSvc = GetRegistrationSvc();
    QvAssert(spSvc.Get() != nullptr);
    if (!spSvc)
    {
        return resFE_FAIL;
    }
    // SIP allows no new REGISTER before the previous one is answered. The call counts as
    // successful without sending anything, so a success here does not prove that a new request
    // went out.
    if (IsInInternalState(eCLIENT_TRANSACTION_UNDERWAY))
    {
        return resS_OK;
    }
    // A REGISTER sent now takes the place of the delayed one; if the timer kept running, it would
    // send another after it.
    StopTimer(uRETRY_TIMER);
    CSipHeader* pContacts = CopyContactList(true);
    ISipClientTransaction* pTransaction = nullptr;
    QvResult res = pContacts != nullptr
                       ? spSvc->Add(pContacts, nullptr, NewCapabilitiesHeaders(), nullptr, pTransaction)
                       : resFE_OUT_OF_MEMORY;
    // The registration keeps no hold on the REGISTER's transaction: its reference drops here.
    AdoptShared(pTransaction);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::Refresh-Unable to send REGISTER",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    // Set only once the request was accepted for sending. If the underway flag were set after a
    // failure, no answer would come to clear it and every later Refresh would return without
    // sending.
    SetInternalState(eCLIENT_TRANSACTION_UNDERWAY | eREGISTRATION_STARTED);
    return resS_OK;
}

QvResult CUaSspRegistration::Unregister()
{
    QvTrace6(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::Unregister()", static_cast<void*>(this));
    // Stopped even if the call is refused below, so that a delayed retry cannot register the user
    // again after the application asked to leave.
    StopTimer(uRETRY_TIMER);
    const char* pszRefusal = nullptr;
    if (m_spRegistrationConfig == nullptr)
    {
        pszRefusal = "CUaSspRegistration(%p)::Unregister-Configuration is not set.";
    }
    else if (m_pContactList == nullptr)
    {
        pszRefusal = "CUaSspRegistration(%p)::Unregister-Contact header NULL.";
    }
    else if (!IsInInternalState(eREGISTRATION_STARTED))
    {
        pszRefusal = "CUaSspRegistration(%p)::Unregister-Did not register yet.";
    }
    else if (IsInInternalState(eCOMPONENT_TERMINATED))
    {
        pszRefusal = "CUaSspRegistration(%p)::Register-Component is terminated.";
    }
    if (pszRefusal != nullptr)
    {
        QvTrace2(0, &g_stSceUaSspRegistration, pszRefusal, static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    // The un-REGISTER has to wait for the answer to the request under way. On success EvSuccess
    // calls this method again; on failure EvFailure ends the component without sending one.
    if (IsInInternalState(eCLIENT_TRANSACTION_UNDERWAY))
    {
        SetInternalState(eUNREGISTER_PENDING);
        return resS_OK;
    }
    InvalidateGruus();
    const CSharedPtr<ISipRegistrationSvc> spSvc = GetRegistrationSvc();
    QvAssert(spSvc.Get() != nullptr);
    if (!spSvc)
    {
        return resFE_FAIL;
    }
    SetExpirationTime(m_spRegistrationConfig->GetRegistrationExpirationTime());
    CSipHeader* pContacts = CopyContactList(false);
    ISipClientTransaction* pTransaction = nullptr;
    const QvResult res = pContacts != nullptr
                             ? spSvc->Remove(pContacts, nullptr, NewCapabilitiesHeaders(), nullptr, pTransaction)
                             : resFE_OUT_OF_MEMORY;
    // The registration keeps no hold on the un-REGISTER's transaction: its reference drops here.
    AdoptShared(pTransaction);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::Unregister-UnREGISTER could not be sent",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    // With the started flag gone a second Unregister is refused, and a new connection or a change
    // of capabilities sends no REGISTER. eUNREGISTERING tells EvSuccess and EvFailure that the
    // next answer ends the component.
    ClearInternalState(eREGISTRATION_STARTED);
    SetInternalState(eUNREGISTERING | eCLIENT_TRANSACTION_UNDERWAY);
    return resS_OK;
}

// Ends the component now, or after the answer under way when bWait is set. It sends no un-REGISTER
// itself, so an application that wants its bindings removed calls Unregister first.
void CUaSspRegistration::Terminate(bool bWait)
{
    QvTrace6(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::Terminate(%i)", static_cast<void*>(this),
             bWait ? 1 : 0);
    if (IsInInternalState(eTERMINATION_PENDING))
    {
        QvTrace4(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::Terminate-Already terminating; ignoring method call.",
                 static_cast<void*>(this));
        return;
    }
    if (IsInInternalState(eCOMPONENT_TERMINATED))
    {
        QvTrace4(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::Terminate-Already terminated; ignoring method call.",
                 static_cast<void*>(this));
        return;
    }
    StopAllTimers();
    if (IsInInternalState(eCLIENT_TRANSACTION_UNDERWAY) && bWait)
    {
        QvTrace4(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::Terminate-Waiting for client REGISTER to terminate.",
                 static_cast<void*>(this));
        // A reference to itself keeps the object alive until the answer comes, even if the
        // application releases its own. CompletePendingTermination takes this reference back.
        m_spTerminationHold.Reset(this);
        SetInternalState(eTERMINATION_PENDING);
    }
    else
    {
        InvalidateGruus();
        ClearInternalState(eREGISTRATION_STARTED);
        // Set before the context is released and the manager is told, so that a Register or
        // Refresh made during the rest of this call is refused.
        SetInternalState(eCOMPONENT_TERMINATED);
        ReleaseInternalSipContext();
        if (m_pvecRegistrar != nullptr && m_uRegistrarIndex < m_pvecRegistrar->GetSize())
        {
            (*m_pvecRegistrar)[m_uRegistrarIndex].m_eStatus = IUaSspRegistrationMgr::eREG_TERMINATED;
        }
    }
    // The subscription ends on both paths at once; only the registration itself waits for its
    // answer.
    AbortSubscriber();
    if (IsInInternalState(eCOMPONENT_TERMINATED) && m_pMgr != nullptr)
    {
        // The pointer is cleared before the call, so the manager hears nothing after
        // eREG_TERMINATED, even if it calls back into the component from its handler. On the
        // waiting path the terminated flag is not set yet and this report is skipped.
        IUaSspRegistrationMgr* pMgr = m_pMgr;
        m_pMgr = nullptr;
        QvTrace4(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::Terminate-Reporting EvRegistrationStatus(%u).",
                 static_cast<void*>(this), static_cast<unsigned>(IUaSspRegistrationMgr::eREG_TERMINATED));
        pMgr->EvRegistrationStatus(this, IUaSspRegistrationMgr::eREG_TERMINATED);
    }
}

void CUaSspRegistration::CompletePendingTermination()
{
    // Must be cleared first, since Terminate returns at once while it is set. Both callers have
    // cleared eCLIENT_TRANSACTION_UNDERWAY by now, so passing true below does not start another
    // wait.
    ClearInternalState(eTERMINATION_PENDING);
    // The reference of the wait is released last: the report may drop the application's own.
    const CSharedPtr<IUaSspRegistration> spWait = std::move(m_spTerminationHold);
    Terminate(true);
}

QvResult CUaSspRegistration::QuerySubscriber(const SEComGuid* pIid, void** ppInterface)
{
    // The subscriber's own control interface is refused, because this component starts and ends
    // the subscription. Other interfaces are passed on to the subscriber.
    if (pIid != nullptr && IsEqualSEComGuid(pIid, &IID_ISceSubscriber))
    {
        QvTrace2(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::QuerySubscriber-IID_ISceSubscriber was requested but cannot be queried "
                 "for.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    if (m_spSubscriber == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::QuerySubscriber-Subscriber component is not created yet or is not in use "
                 "in this configuration.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    return m_spSubscriber->QueryIf(pIid, ppInterface);
}

// ---- Failover ----

IUaSspRegistrationMgr::EStatus CUaSspRegistration::GetCurrentEntryStatus() const
{
    // Without a valid entry the answer is eREG_UNREGISTERED, so callers can report it without
    // testing the index.
    if (m_pvecRegistrar == nullptr || m_uRegistrarIndex >= m_pvecRegistrar->GetSize())
    {
        return IUaSspRegistrationMgr::eREG_UNREGISTERED;
    }
    return (*m_pvecRegistrar)[m_uRegistrarIndex].m_eStatus;
}

void CUaSspRegistration::SetCurrentEntryStatus(IUaSspRegistrationMgr::EStatus eStatus)
{
    QvAssert(m_pvecRegistrar != nullptr && m_uRegistrarIndex < m_pvecRegistrar->GetSize());
    // Repeats the assertion's condition as a real test: with no valid entry the status is dropped
    // instead of being written outside the vector.
    if (m_pvecRegistrar != nullptr && m_uRegistrarIndex < m_pvecRegistrar->GetSize())
    {
        (*m_pvecRegistrar)[m_uRegistrarIndex].m_eStatus = eStatus;
    }
}

// Moves to the next registrar that is not marked failed or rejected. rbWrapped tells that the
// search passed the start of the round, which means each registrar had its turn. False means that
// no usable one is left.
bool CUaSspRegistration::UpdateToNextRegistrarIndex(bool& rbWrapped)
{
    rbWrapped = false;
    const unsigned uSize = m_pvecRegistrar != nullptr ? m_pvecRegistrar->GetSize() : 0;
    if (uSize == 0)
    {
        return false;
    }
    for (;;)
    {
        // With three registrars and a round started at 1, failures move the index from 1 to 2,
        // then to 0, then back to 1, where rbWrapped becomes true. If entry 1 is still usable the
        // search ends there. If all three are marked failed it goes round once more and stops on
        // reaching 1 the second time, so the loop always ends.
        m_uRegistrarIndex = m_uRegistrarIndex + 1 < uSize ? m_uRegistrarIndex + 1 : 0;
        if (m_uRegistrarIndex == m_uRoundStartIndex)
        {
            if (rbWrapped)
            {
                return false;
            }
            rbWrapped = true;
        }
        const IUaSspRegistrationMgr::EStatus eStatus = (*m_pvecRegistrar)[m_uRegistrarIndex].m_eStatus;
        if (eStatus != IUaSspRegistrationMgr::eREG_FAILED && eStatus != IUaSspRegistrationMgr::eREG_REJECTED)
        {
            return true;
        }
    }
}

// Picks what follows a failed REGISTER and returns the status that EvFailure reports. The caller
// must already have marked the current entry, because the search below skips entries by their
// status.
IUaSspRegistrationMgr::EStatus CUaSspRegistration::RegistrationFailureHelper()
{
    bool bWrapped = false;
    if (!UpdateToNextRegistrarIndex(bWrapped))
    {
        QvTrace4(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::RegistrationFailureHelper-Failed to find another valid target.",
                 static_cast<void*>(this));
        Unsubscribe();
        return IUaSspRegistrationMgr::eREG_FAILED;
    }
    // The target follows the new index at once, so whichever REGISTER comes next, from here, from
    // the timer or from the manager, goes to the new registrar.
    UpdateRegistrar();
    // With a configured retry delay a finished round is not restarted here: the failure is
    // reported, and the next registrar is already set as the target.
    if (bWrapped && m_spRegistrationConfig->GetRegistrationRetryDelay() != 0)
    {
        return IUaSspRegistrationMgr::eREG_FAILED;
    }
    if (bWrapped)
    {
        // Every registrar of the round failed: wait, doubling, rather than loop on the wire.
        QvTrace4(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::RegistrationFailureHelper-No retry delay. Restarting registration in %u ms.",
                 static_cast<void*>(this), m_uRetryBackoffMs);
        if (QV_FAILED(StartTimer(uRETRY_TIMER, m_uRetryBackoffMs, nullptr, ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, &g_stSceUaSspRegistration,
                     "CUaSspRegistration(%p)::RegistrationFailureHelper-Timer uRETRY_TIMER not started.",
                     static_cast<const void*>(this));
        }
        // The wait just started used the old value; this prepares the next one. If the first were
        // 1000 ms and the limit 3000 ms, the waits would be 1000, 2000, 3000 and 3000 ms.
        // EvSuccess returns to the first value.
        m_uRetryBackoffMs =
            m_uRetryBackoffMs * 2 < uMAX_RETRY_BACKOFF_MS ? m_uRetryBackoffMs * 2 : uMAX_RETRY_BACKOFF_MS;
        return IUaSspRegistrationMgr::eREG_UNREGISTERED;
    }
    QvTrace4(0, &g_stSceUaSspRegistration,
             "CUaSspRegistration(%p)::RegistrationFailureHelper-No retry delay. Restarting registration.",
             static_cast<void*>(this));
    // There is another registrar in this round, so it is tried without delay. EvFailure cleared
    // eCLIENT_TRANSACTION_UNDERWAY beforehand, otherwise this call would send nothing.
    Refresh();
    return IUaSspRegistrationMgr::eREG_REGISTERING;
}

// Does nothing once the manager was let go, so callers need no test of their own.
void CUaSspRegistration::Report(const char* pszOperation, IUaSspRegistrationMgr::EStatus eStatus)
{
    if (m_pMgr == nullptr)
    {
        return;
    }
    QvTrace4(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::%s-Reporting EvRegistrationStatus(%u).",
             static_cast<void*>(this), pszOperation, static_cast<unsigned>(eStatus));
    m_pMgr->EvRegistrationStatus(this, eStatus);
}

void CUaSspRegistration::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    // This class handles only its own retry timer; the others belong to the base.
    if (uTimerId != uRETRY_TIMER)
    {
        CSceBaseComponent::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
        return;
    }
    // A timer that was stopped is also announced here. Acting on it would send the very REGISTER
    // that stopping it was meant to prevent.
    if (bStopped || IsInInternalState(eCOMPONENT_TERMINATED))
    {
        return;
    }
    if (QV_SUCCEEDED(Refresh()))
    {
        Report("EvTimerServiceMgrAwaken", IUaSspRegistrationMgr::eREG_REGISTERING);
    }
}

// ---- ISipRegistrationMgr ----

void CUaSspRegistration::EvProgress(ISipRegistrationSvc*, ISipClientEventControl* pCtrl, const CSipPacket&)
{
    // A provisional answer changes no state: the REGISTER stays under way until EvSuccess or
    // EvFailure. The event itself still has to be cleared, as the two final handlers also do.
    pCtrl->ClearClientEvents();
}

void CUaSspRegistration::EvSuccess(ISipRegistrationSvc*, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::EvSuccess(%p)", static_cast<void*>(this),
             static_cast<const void*>(&rResponse));
    // The reports below may end the application's hold on this object.
    const CSharedPtr<IUaSspRegistration> spKeepAlive(this);
    // The refresh before expiry has succeeded, so a later EvExpired will again start a new
    // registration instead of only reporting.
    ClearInternalState(eEXPIRING_REFRESH);
    QvAssert(IsInInternalState(eCLIENT_TRANSACTION_UNDERWAY));
    // Cleared before any branch below, because Unregister and Terminate would otherwise take the
    // request for still unanswered and wait again.
    ClearInternalState(eCLIENT_TRANSACTION_UNDERWAY);
    const bool bWasUnregistering = TakeInternalState(eUNREGISTERING);
    if (bWasUnregistering)
    {
        SetInternalState(eCOMPONENT_TERMINATED);
    }
    const bool bUnregisterPending = TakeInternalState(eUNREGISTER_PENDING);
    if (IsInInternalState(eTERMINATION_PENDING))
    {
        CompletePendingTermination();
    }
    else
    {
        // The registrar that just answered starts the next failover round. If it is number 1 of 0
        // to 2, later failures try 2 and 0 before the round counts as complete.
        m_uRoundStartIndex = m_uRegistrarIndex;
        m_uRetryBackoffMs = uFIRST_RETRY_BACKOFF_MS;
        // The limit on 423 retries covers one run of attempts at a registrar, so a success gives
        // it the full number again.
        if (m_pvecRegistrar != nullptr && m_uRegistrarIndex < m_pvecRegistrar->GetSize())
        {
            (*m_pvecRegistrar)[m_uRegistrarIndex].m_u423Retries = 0;
        }
        QvResult resHeader = resS_OK;
        const CSipHeader* pServiceRoute = rResponse.GetHeaderList().Get(eHDR_SERVICE_ROUTE, &resHeader, 0);
        // A Service-Route that does not parse is treated as absent, which removes the stored
        // route.
        if (QV_FAILED(resHeader))
        {
            pServiceRoute = nullptr;
        }
        IUaSspRegistrationMgr::EStatus eStatus = IUaSspRegistrationMgr::eREG_REGISTERED;
        if (bWasUnregistering)
        {
            UpdateServiceRoute(nullptr);
            Unsubscribe();
            eStatus = IUaSspRegistrationMgr::eREG_TERMINATED;
        }
        else if (bUnregisterPending)
        {
            // The route is stored first, since the un-REGISTER sent next has to follow it. The
            // status reported for this answer is still eREG_REGISTERED; the end is reported when
            // the un-REGISTER is answered.
            UpdateServiceRoute(pServiceRoute);
            Unregister();
        }
        else
        {
            UpdateServiceRoute(pServiceRoute);
            // Subscribing waits for a successful registration. It happens only when the
            // configuration asks for it and m_uRegEventStatus is 0, as the constructor left it, or
            // 8; with other values the subscription is left as it is.
            if (m_spRegistrationConfig != nullptr &&
                m_spRegistrationConfig->GetRegistrationStateMonitoringMode() ==
                    IUaSspRegistrationConfig::eMONITORING_REG_EVENT &&
                (m_uRegEventStatus == 0 || m_uRegEventStatus == 8))
            {
                Subscribe();
            }
            // Done only for a registration that is to last. In the branch above, Unregister has
            // just invalidated the GRUUs, and storing new ones would bring them back.
            StoreGruus(rResponse);
        }
        SetCurrentEntryStatus(eStatus);
        if (eStatus == IUaSspRegistrationMgr::eREG_TERMINATED)
        {
            // The un-REGISTER ends the component: its manager hears of it last.
            ReleaseInternalSipContext();
            IUaSspRegistrationMgr* pMgr = m_pMgr;
            m_pMgr = nullptr;
            if (pMgr != nullptr)
            {
                QvTrace4(0, &g_stSceUaSspRegistration,
                         "CUaSspRegistration(%p)::EvSuccess-Reporting EvRegistrationStatus(%u).",
                         static_cast<void*>(this), static_cast<unsigned>(eStatus));
                pMgr->EvRegistrationStatus(this, eStatus);
            }
        }
        else
        {
            Report("EvSuccess", eStatus);
        }
    }
    pCtrl->ClearClientEvents();
}

void CUaSspRegistration::EvFailure(ISipRegistrationSvc*, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    // An answer without a status line gives 0, which matches none of the codes below and is
    // handled as a general failure.
    const uint16_t uCode = rResponse.GetStatusLine() != nullptr ? rResponse.GetStatusLine()->GetStatusCode() : 0;
    QvTrace6(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::EvFailure(%u)", static_cast<void*>(this), uCode);
    // The reports below may end the application's hold on this object.
    const CSharedPtr<IUaSspRegistration> spKeepAlive(this);
    QvAssert(IsInInternalState(eCLIENT_TRANSACTION_UNDERWAY));
    ClearInternalState(eCLIENT_TRANSACTION_UNDERWAY);
    const bool bWasUnregistering = TakeInternalState(eUNREGISTERING);
    const bool bUnregisterPending = TakeInternalState(eUNREGISTER_PENDING);
    if (IsInInternalState(eTERMINATION_PENDING))
    {
        CompletePendingTermination();
        pCtrl->ClearClientEvents();
        return;
    }
    // The route came with a registration that no longer holds, so it must not steer the REGISTER
    // to the next registrar.
    UpdateServiceRoute(nullptr);
    IUaSspRegistrationMgr::EStatus eStatus = IUaSspRegistrationMgr::eREG_FAILED;
    // The user wanted to leave, so there is no failover and no retry. This covers both a failed
    // un-REGISTER and a failed REGISTER with an Unregister waiting behind it, and the manager gets
    // eREG_TERMINATED instead of a failure.
    if (bWasUnregistering || bUnregisterPending)
    {
        ClearInternalState(eREGISTRATION_STARTED);
        SetInternalState(eCOMPONENT_TERMINATED);
        AbortSubscriber();
        ReleaseInternalSipContext();
        SetCurrentEntryStatus(IUaSspRegistrationMgr::eREG_TERMINATED);
        IUaSspRegistrationMgr* pMgr = m_pMgr;
        m_pMgr = nullptr;
        if (pMgr != nullptr)
        {
            QvTrace4(0, &g_stSceUaSspRegistration,
                     "CUaSspRegistration(%p)::EvFailure-Reporting EvRegistrationStatus(%u).", static_cast<void*>(this),
                     static_cast<unsigned>(IUaSspRegistrationMgr::eREG_TERMINATED));
            pMgr->EvRegistrationStatus(this, IUaSspRegistrationMgr::eREG_TERMINATED);
        }
        pCtrl->ClearClientEvents();
        return;
    }
    // The subscription is given up only if the configuration asks for that, and only for these
    // three codes. After any other failure it outlives the registration attempt, unless
    // RegistrationFailureHelper finds no registrar left.
    if (m_spRegistrationConfig->GetSubscriptionBehaviorOnError() ==
            IUaSspRegistrationConfig::eABORT_SUBSCRIPTION_ON_ERROR &&
        m_spSubscriber != nullptr && (uCode == 408 || uCode == 500 || uCode == 504))
    {
        AbortSubscriber();
    }
    const CSipHeader* pMinExpires = nullptr;
    // 423 means that the asked time is too short, and Min-Expires names the least the registrar
    // accepts. A header that cannot be parsed counts as missing and leads to the plain 423 branch
    // below.
    if (uCode == 423)
    {
        QvResult resHeader = resS_OK;
        pMinExpires = rResponse.GetHeaderList().Get(eHDR_MIN_EXPIRES, &resHeader, 1);
        if (QV_FAILED(resHeader))
        {
            pMinExpires = nullptr;
        }
    }
    if (uCode == 408 || uCode == 480 || uCode == 504)
    {
        QvTrace4(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::EvFailure-Timeout or Service temporarily unavailable, trying another target "
                 "if possible.",
                 static_cast<void*>(this));
        // Marked unregistered, not failed: the trouble may pass, so the search for the next
        // registrar can come back to this entry in a later round. An entry marked eREG_FAILED
        // would be skipped.
        SetCurrentEntryStatus(IUaSspRegistrationMgr::eREG_UNREGISTERED);
        eStatus = RegistrationFailureHelper();
    }
    else if (pMinExpires != nullptr)
    {
        unsigned uMinExpires = 0;
        if (QV_FAILED(pMinExpires->GetTokenForm().m_tok1.GetUint32(uMinExpires)))
        {
            uMinExpires = 0;
        }
        // Stays 0 when no time was asked for, so any readable Min-Expires above 0 then allows a
        // retry.
        unsigned uCurrent = 0;
        if (m_pExpirationToken != nullptr && QV_FAILED(m_pExpirationToken->GetUint32(uCurrent)))
        {
            uCurrent = 0;
        }
        SRegistrarInfo* pEntry = m_pvecRegistrar != nullptr && m_uRegistrarIndex < m_pvecRegistrar->GetSize()
                                     ? m_pvecRegistrar->GetAt(m_uRegistrarIndex)
                                     : nullptr;
        // Only a larger expiration can satisfy the registrar, and only a few times: a value that
        // does not grow, or does not read as a number, ends as a plain failure.
        if (pEntry != nullptr && uMinExpires > uCurrent && pEntry->m_u423Retries < uMAX_423_RETRIES)
        {
            // With 600 seconds asked and a Min-Expires of 1800, the retry asks for 1800. If the
            // registrar again answers 1800, the value is no longer larger and the attempt ends as
            // a failure.
            ++pEntry->m_u423Retries;
            SetExpirationTime(uMinExpires);
            QvTrace4(0, &g_stSceUaSspRegistration,
                     "CUaSspRegistration(%p)::EvFailure-Min-Expires header found, retrying registration with new "
                     "expiration time. (%s)",
                     static_cast<void*>(this), pMinExpires->GetTokenForm().m_tok1.CStr());
            // The registrar index is unchanged, so this goes to the same registrar with the new
            // time.
            Refresh();
            SetCurrentEntryStatus(IUaSspRegistrationMgr::eREG_UNREGISTERED);
            eStatus = IUaSspRegistrationMgr::eREG_UNREGISTERED;
        }
        else
        {
            QvTrace2(0, &g_stSceUaSspRegistration,
                     "CUaSspRegistration(%p)::EvFailure-Min-Expires (%s) does not allow a retry.",
                     static_cast<void*>(this), pMinExpires->GetTokenForm().m_tok1.CStr());
            SetCurrentEntryStatus(IUaSspRegistrationMgr::eREG_FAILED);
            eStatus = RegistrationFailureHelper();
        }
    }
    else if (uCode == 423)
    {
        QvTrace2(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::EvFailure-No Min Expires header found.",
                 static_cast<void*>(this));
        SetCurrentEntryStatus(IUaSspRegistrationMgr::eREG_FAILED);
        eStatus = RegistrationFailureHelper();
    }
    else
    {
        // After these codes the registration no longer counts as started, so a new connection or a
        // change of capabilities does not send a REGISTER. If the failover below sends one,
        // Refresh sets the flag again.
        if (uCode == 500 || uCode == 503)
        {
            ClearInternalState(eREGISTRATION_STARTED);
        }
        QvTrace4(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::EvFailure-Failure response received. (%u)",
                 static_cast<void*>(this), uCode);
        SetCurrentEntryStatus(IUaSspRegistrationMgr::eREG_FAILED);
        eStatus = RegistrationFailureHelper();
    }
    // The status tells the manager what happens next: eREG_REGISTERING when another registrar is
    // being tried, eREG_UNREGISTERED when a retry is on its way or timed, and eREG_FAILED when
    // this component will not try again by itself.
    Report("EvFailure", eStatus);
    pCtrl->ClearClientEvents();
}

void CUaSspRegistration::EvExpiring(ISipRegistrationSvc*, CSipHeader* pContacts)
{
    // The list is handed over with the event and is only held to be freed here. The REGISTER is
    // built from m_pContactList, which covers all Contacts.
    COwned<CSipHeader> pOwnedContacts(pContacts);
    QvAssert(pOwnedContacts != nullptr);
    // Set before the request goes out, so that an expiry arriving ahead of the answer is known to
    // have a refresh behind it.
    SetInternalState(eEXPIRING_REFRESH);
    Refresh();
    SetCurrentEntryStatus(IUaSspRegistrationMgr::eREG_REFRESHING);
    Report("EvExpiring", IUaSspRegistrationMgr::eREG_REFRESHING);
}

void CUaSspRegistration::EvExpired(ISipRegistrationSvc*, CSipHeader* pContacts)
{
    COwned<CSipHeader> pOwnedContacts(pContacts);
    ExpiredHelper();
}

void CUaSspRegistration::ExpiredHelper()
{
    // The bindings are gone at the registrar, and the GRUUs given with them are no longer usable.
    InvalidateGruus();
    // A refresh was started by EvExpiring and has not succeeded yet, as only EvSuccess clears the
    // flag. Its answer, or the failover after it, goes on with the registration, so only the
    // current status is reported and no further REGISTER is sent.
    if (IsInInternalState(eEXPIRING_REFRESH))
    {
        Report("EvExpired", GetCurrentEntryStatus());
        return;
    }
    Refresh();
    SetCurrentEntryStatus(IUaSspRegistrationMgr::eREG_REGISTERING);
    Report("EvExpired", IUaSspRegistrationMgr::eREG_REGISTERING);
}

// ---- Persistent connection and capabilities ----

void CUaSspRegistration::OnEvConnectionEstablished(ISceUserConfig* pUserConfig)
{
    // From now on Register holds back its request whenever this connection is down.
    SetInternalState(ePERSISTENT_CONNECTION_IN_USE);
    // The application has not called Register, so the connection alone must not register the user.
    // The flag checked here is also set by a Register call that had to wait for the connection.
    if (!IsInInternalState(eREGISTRATION_STARTED))
    {
        QvTrace4(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::OnEvConnectionEstablished-User did not start registration, cannot register "
                 "yet.",
                 static_cast<void*>(this));
        return;
    }
    const CSharedPtr<ISceUserSecurityConfig> spSecurity =
        QueryShared<ISceUserSecurityConfig>(pUserConfig, IID_ISceUserSecurityConfig);
    QvAssert(spSecurity.Get() != nullptr);
    if (spSecurity)
    {
        const CSocketAddr* pLocal = spSecurity->GetPersistentConnectionLocalAddress();
        if (pLocal != nullptr)
        {
            CNameAddr address;
            address.SetSipUri(pLocal->GetAddress(false), pLocal->GetPort(), CString(),
                              IsInInternalState(eSECURE_URI) ? CSipUri::eSECURE : CSipUri::eUNSECURE, CString());
            UpdateUserAgent(address);
        }
    }
    if (QV_SUCCEEDED(Refresh()))
    {
        Report("OnEvConnectionEstablished", IUaSspRegistrationMgr::eREG_REGISTERING);
    }
    else
    {
        QvTrace2(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::OnEvConnectionEstablished-Refresh failed.",
                 static_cast<void*>(this));
    }
}

void CUaSspRegistration::OnEvErrorOnConnection(ISceUserConfig*)
{
    // Set although the connection failed: the user does work with a persistent connection, so
    // Register must wait for it instead of sending at once.
    SetInternalState(ePERSISTENT_CONNECTION_IN_USE);
    if (IsInInternalState(eREGISTRATION_STARTED))
    {
        Report("OnEvErrorOnConnection", IUaSspRegistrationMgr::eREG_UNREGISTERED);
    }
    else
    {
        QvTrace4(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::OnEvErrorOnConnection-User did not start registration, nothing to do.",
                 static_cast<void*>(this));
    }
}

void CUaSspRegistration::OnEvConnectionTerminated(ISceUserConfig*)
{
    // The connection is no longer in use, so a later Register sends right away.
    // eREGISTRATION_STARTED is kept, and a new connection therefore registers the user again
    // without a call from the application.
    ClearInternalState(ePERSISTENT_CONNECTION_IN_USE);
    if (IsInInternalState(eREGISTRATION_STARTED))
    {
        Report("OnEvConnectionTerminated", IUaSspRegistrationMgr::eREG_UNREGISTERED);
        InvalidateGruus();
    }
    else
    {
        QvTrace4(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::OnEvConnectionTerminated-User did not start registration, nothing to do.",
                 static_cast<void*>(this));
    }
}

void CUaSspRegistration::OnUaCapabilitiesChanged(const CSceSipFeatureSet* pCapabilities)
{
    if (m_pContactList == nullptr)
    {
        return;
    }
    // The Contact is brought up to date even before the user registers, so that the first REGISTER
    // already carries the new capabilities. Only a started registration is refreshed for it.
    UpdateUaCapabilitiesHelper(eCONTACT_DEVICE, pCapabilities, m_pContactList);
    if (IsInInternalState(eREGISTRATION_STARTED) && QV_FAILED(Refresh()))
    {
        QvTrace2(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::OnUaCapabilitiesChanged-Refresh failed.",
                 static_cast<void*>(this));
    }
}

// ---- ISceUser ----

QvResult CUaSspRegistration::CanHandleRequest(const CSipPacket& rRequest, uint16_t& ruResponse,
                                              IEComUnknown*& rpUserConfig)
{
    // The caller learns three things from the outputs. A failure with response 0 means that the
    // request is not for this user. A failure with 480 means that it is, but that no Contact could
    // be chosen for it. Success gives response 0 and the user configuration.
    ruResponse = 0;
    rpUserConfig = nullptr;
    // Held through the match: the answer hands it out.
    const CSharedPtr<ISceUserConfig> spUserConfig = m_spUserConfig;
    ISceUserConfig* pUserConfig = spUserConfig.Get();
    QvResult res = resFE_FAIL;
    const CRequestLine* pLine = rRequest.GetRequestLine();
    const IUri* pUri = pLine != nullptr ? pLine->GetRequestUri() : nullptr;
    if (pLine == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::CanHandleRequest-rRequest is not a request so it cannot be handled.",
                 static_cast<void*>(this));
    }
    else if (pUserConfig == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::CanHandleRequest-Cannot handle request, User Configuration is NULL.",
                 static_cast<void*>(this));
    }
    else if (pUri == nullptr || (pUri->GetUriType() != IUri::eSIP && pUri->GetUriType() != IUri::eSIPS))
    {
        QvTrace2(0, &g_stSceUaSspRegistration, "CUaSspRegistration(%p)::CanHandleRequest-Request URI is NULL.",
                 static_cast<void*>(this));
    }
    else if (!TryRequestMatch(rRequest.GetTransport(), *static_cast<const CSipUri*>(pUri), *pUserConfig))
    {
        QvTrace4(0, &g_stSceUaSspRegistration,
                 "CUaSspRegistration(%p)::CanHandleRequest-Request URI does not match the local contact identity or "
                 "the forced contact.",
                 static_cast<void*>(this));
    }
    else
    {
        // Set in advance, so that each failing step below leaves with 480; the last branch sets it
        // back to 0.
        ruResponse = 480;
        CSceSipCallerPrefsSorter sorter;
        CVector<CSipHeader*> vecpSorted;
        // The sorter gets a copy, because m_pContactList is still needed for the next REGISTER.
        CSipHeader* pContacts = m_pContactList != nullptr ? new (std::nothrow) CSipHeader(*m_pContactList) : nullptr;
        if (pContacts == nullptr || QV_FAILED(sorter.AddContacts(pContacts)))
        {
            QvTrace2(0, &g_stSceUaSspRegistration,
                     "CUaSspRegistration(%p)::CanHandleRequest-Cannot add the current contact to the Preference "
                     "Sorter.",
                     static_cast<void*>(this));
        }
        else if (QV_FAILED(sorter.SetCallerPrefsHeaders(rRequest)))
        {
            QvTrace2(0, &g_stSceUaSspRegistration,
                     "CUaSspRegistration(%p)::CanHandleRequest-Cannot set the caller preference headers.",
                     static_cast<void*>(this));
        }
        else if (QV_FAILED(sorter.SortContacts()))
        {
            QvTrace2(0, &g_stSceUaSspRegistration,
                     "CUaSspRegistration(%p)::CanHandleRequest-Error while trying to sort contacts.",
                     static_cast<void*>(this));
        }
        else if (QV_FAILED(sorter.GetSortedContacts(vecpSorted)))
        {
            QvTrace2(0, &g_stSceUaSspRegistration,
                     "CUaSspRegistration(%p)::CanHandleRequest-No contact matches the current caller preferences.",
                     static_cast<void*>(this));
        }
        else
        {
            // The caller's reference.
            rpUserConfig = CSharedPtr<ISceUserConfig>(spUserConfig).Detach();
            ruResponse = 0;
            res = resS_OK;
        }
        // Only the fact that a Contact is left matters, not which one. The sorted headers are
        // freed here after success and failure alike.
        for (unsigned u = 0; u < vecpSorted.GetSize(); ++u)
        {
            delete vecpSorted[u];
        }
    }
    return res;
}

// With a forced Contact the request must name the user, host and port of one of its entries, and
// the device's interfaces are not asked. Without one, the user part must be the local contact
// identity and the host one of this device's own.
bool CUaSspRegistration::TryRequestMatch(ESipTransport eTransport, const CSipUri& rRequestUri,
                                         ISceUserConfig& rUserConfig)
{
    const CSipHeader* pForced = rUserConfig.GetForcedContact();
    CSharedPtr<ISipCoreConfig> spStack;
    CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, spStack.Receive());
    CSipNetworkInterfaceList* pList = spStack ? spStack->GetNetworkInterfaceListInstance() : nullptr;

    // Does host:port name a listening point of this device for the request's transport?
    auto fnNamesThisDevice = [&](const CHostPort& rHostPort) -> bool {
        // Without the interface list the host cannot be checked, and the request is then refused
        // rather than accepted on its user part alone.
        if (pList == nullptr)
        {
            QvTrace4(0, &g_stSceUaSspRegistration,
                     "CUaSspRegistration(%p)::TryRequestMatch-Cannot validate the request URI host or port.",
                     static_cast<void*>(this));
            return false;
        }
        CVector<CSipNetworkInterfaceList::SNetworkIf> vecInterfaces;
        pList->GetNetworkInterfaceList(vecInterfaces);
        for (unsigned u = 0; u < vecInterfaces.GetSize(); ++u)
        {
            const CSocketAddr& rAddress = vecInterfaces[u].address;
            // The numeric address is tried first; the names known for the interface are looked up
            // only if it differs.
            bool bMatch = SameHost(rAddress.GetAddress(true), rHostPort.GetHost());
            const CVector<CString>* pvecNames = bMatch ? nullptr : pList->GetFqdnVector(rAddress);
            // Counts down from the size and reads n - 1, so a missing list, taken as size 0, ends
            // the loop at once and the unsigned counter never goes below zero.
            for (unsigned n = pvecNames != nullptr ? pvecNames->GetSize() : 0; !bMatch && n > 0; --n)
            {
                bMatch = SameHost((*pvecNames)[n - 1], rHostPort.GetHost());
            }
            if (!bMatch)
            {
                continue;
            }
            // A request URI without a port needs no listening check; the matching host is enough.
            if (rHostPort.GetPort() == 0)
            {
                return true;
            }
            // Any listening point of the interface with this transport, not only its first.
            return pList->HasListeningPort(rAddress, eTransport, rHostPort.GetPort());
        }
        return false;
    };

    bool bMatch = false;
    if (pForced != nullptr)
    {
        // Stops at the first entry that matches. As in BuildContactList, the header itself comes
        // first and next header u - 1 after it.
        for (unsigned u = 0; !bMatch && u <= pForced->GetNbNextHeaders(); ++u)
        {
            const CSipHeader* pHeader = u == 0 ? pForced : pForced->InternalGetNextHeader(u - 1);
            const CSipUri* pUri = SipUriOf(*pHeader);
            if (pUri == nullptr)
            {
                QvTrace2(0, &g_stSceUaSspRegistration,
                         "CUaSspRegistration(%p)::TryRequestMatch- ignoring non-SIP-URI %p.", static_cast<void*>(this),
                         static_cast<const void*>(pHeader));
                // An entry without a SIP URI cannot match, but the ones after it still can.
                continue;
            }
            // The forced Contact's own host and port must be addressed, not just its user.
            bMatch =
                static_cast<const CString&>(rRequestUri.GetUser()) == static_cast<const CString&>(pUri->GetUser()) &&
                SameHost(rRequestUri.GetHostPort().GetHost(), pUri->GetHostPort().GetHost()) &&
                rRequestUri.GetHostPort().GetPort() == pUri->GetHostPort().GetPort();
        }
    }
    else if (static_cast<const CString&>(rRequestUri.GetUser()) == rUserConfig.GetLocalContactIdentity())
    {
        // The user part alone is not enough: a request with the right identity but another host or
        // port is not for this device.
        bMatch = fnNamesThisDevice(rRequestUri.GetHostPort());
    }
    return bMatch;
}
