/*
 * Sends REGISTER requests for a set of contacts and tracks how long the registrar keeps them. One
 * request runs at a time: the contacts sent are saved as a copy, the final response is checked
 * against that copy, and the result goes to the manager as an event. Accepted contacts live in
 * groups that share one expiry time and one timer. A 2xx response first adds or removes contacts,
 * then adjusts expiries from the response, then merges groups and starts timers. A manager must be
 * set before a request can be made, and it is also told when a group is about to expire or has
 * expired.
 */
#include "SipStack/SipUserAgent/CSipRegistrationSvc.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CTimer.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipUserAgent/SipServiceRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipRegistrationSvc)

// Bit mask read by MatchContact: 0x1 compares whole URIs, 0x2 host and port, 0x4 the user, and 0x8
// fills in default ports. The value 6 is 0x2 + 0x4, so user, host and port must agree.
unsigned int CSipRegistrationSvc::ms_uDefaultContactMatchingType = 6;

namespace
{
constexpr uint64_t ullDEFAULT_GRANT_S = 3600;
// Groups whose expiries lie closer than this are reported together.
constexpr uint64_t ullMERGE_WINDOW_MS = 1000;

// At least one of the three comparing bits must be set. A mask of 8 is refused because 0x8 merely
// modifies the others; alone it would make MatchContact accept two arbitrary SIP URIs as equal.
bool IsValidMask(unsigned int uMask)
{
    return (uMask & 0x7u) != 0;
}

// The decimal value of a token as seconds; false when it is not a 32-bit number.
bool ReadSeconds(const CToken& rtok, uint64_t& rullSeconds)
{
    // The output is written on success alone, but callers still put their default back on failure,
    // so an unreadable expiry falls back to the default grant.
    unsigned int uValue = 0;
    if (!rtok.IsUint32() || QV_FAILED(rtok.GetUint32(uValue)))
    {
        return false;
    }
    rullSeconds = uValue;
    return true;
}

// The result is null when the contact's URI is not a SIP URI, so callers must test it.
const CSipUri* SipUriOf(const CSipHeader& rHeader)
{
    return rHeader.GetInternalNameAddr().InternalGetSipUri();
}

uint16_t DefaultPort(const CSipUri& rUri)
{
    return rUri.IsSecure() ? 5061 : 5060;
}

void SetExpiresParamToZero(CSipHeader& rContact)
{
    QvResult res = resS_OK;
    CGenParamList* pList = rContact.InternalGetParamList(&res);
    if (pList != nullptr)
    {
        // An existing value is removed first so that the contact does not end up with two expires
        // parameters.
        pList->Remove(CString("expires"));
    }
    if (QV_FAILED(rContact.SetParam("expires", CString("0"))))
    {
        QvTrace2(0, TRACE_NODE, "CSipRegistrationSvc(static)::SetExpiresParamToZero-expires=0 not set.");
    }
}

}  // namespace

// Changes the default for services constructed later. Existing ones copied the old value in their
// constructor and keep it until SetContactMatchingType is called on them.
QvResult CSipRegistrationSvc::SetDefaultContactMatchingType(unsigned int uMask)
{
    if (!IsValidMask(uMask))
    {
        QvTrace2(0, TRACE_NODE, "CSipRegistrationSvc(static)::SetDefaultContactMatchingType-Invalid argument.");
        return resFE_INVALID_ARGUMENT;
    }
    ms_uDefaultContactMatchingType = uMask;
    return resS_OK;
}

QvResult CSipRegistrationSvc::InitializeCSipRegistrationSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipRegistrationSvc, &CSipRegistrationSvc::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE, "CSipRegistrationSvc::InitializeCSipRegistrationSvc-unable to register to ECOM");
        return resFE_FAIL;
    }
    // The setter is published through a function pointer, and only once the class is registered;
    // FinalizeCSipRegistrationSvc takes it back before unregistering.
    CSipCoreConfig::ms_pfnSetDefaultContactMatchingType = &CSipRegistrationSvc::SetDefaultContactMatchingType;
    return resS_OK;
}

void CSipRegistrationSvc::FinalizeCSipRegistrationSvc()
{
    CSipCoreConfig::ms_pfnSetDefaultContactMatchingType = nullptr;
    UnregisterECom(&CLSID_CSipRegistrationSvc);
}

QvResult CSipRegistrationSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipRegistrationSvc>(pOuter, ppCreated, TRACE_NODE, "CSipRegistrationSvc");
}

CSipRegistrationSvc::CSipRegistrationSvc(IEComUnknown* pOuter)
    : CSipClientSvc(pOuter),
      m_pMgr(nullptr),
      m_ullExpiringThresholdMs(60000),
      m_eThresholdType(eTHRESHOLD_AS_SET),
      m_bRemoving(false),
      m_eContactManagement(0),
      m_uNextTimerId(1),
      m_uContactMatchingType(ms_uDefaultContactMatchingType),
      m_uRegId(0),
      m_eCurrentType(eADD)
{
    // The core thread must exist before a service is created, since timers and release work are
    // bound to it here.
    QvAssert(g_pCoreThread != nullptr);
    const QvResult res = CEventDriven::Activate(g_pCoreThread);
    QvAssert(QV_SUCCEEDED(res));
    (void)res;
    // Dropped by the last step of the release, on the core thread.
    NonDelegatingAddIfRef();
}

CSipRegistrationSvc::~CSipRegistrationSvc()
{
    // Groups are held by raw pointers, so the destructor frees none of them. They must have been
    // deleted by the cleanup passed in NonDelegatingReleaseIfRef, and the request must have ended.
    QvAssert(m_spCurrentRequestContext == nullptr);
    QvAssert(m_vecpstRegisteredContacts.empty());
}

// Passes the remaining reference count to the release helper together with the cleanup that
// deletes the groups and stops their timers. The reference taken in the constructor keeps the
// object alive until ReleaseInstance gives it up.
unsigned CSipRegistrationSvc::NonDelegatingReleaseIfRef()
{
    return m_release.OnReleaseIfRef(CSipClientSvc::NonDelegatingReleaseIfRef(), *this,
                                    [this] { DeleteAllRegistrations(); });
}

void CSipRegistrationSvc::ReleaseInstance()
{
    m_release.OnFinalStep(false, [this] { return CSipClientSvc::NonDelegatingReleaseIfRef(); });
}

QvResult CSipRegistrationSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Detach leaves the reference with the caller, who has to release it.
    if (IsEqualSEComGuid(pIid, &IID_ISipRegistrationSvc))
    {
        *ppInterface = CSharedPtr<ISipRegistrationSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreSvc>(this).Detach();
    }
    else
    {
        return CSipClientSvc::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

// A null manager is refused here; ClearCoreSvc is the way to detach it.
QvResult CSipRegistrationSvc::SetManager(ISipRegistrationMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

// Sets how long before expiry the manager is warned; zero turns the warning off. A group stores
// its own threshold, so timers already running are not changed by this call.
QvResult CSipRegistrationSvc::SetExpiringThreshold(unsigned int uThresholdS, EThresholdType eType)
{
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // The cast comes before the multiplication because 32 bits would overflow from 4294968 seconds
    // upward.
    m_ullExpiringThresholdMs = static_cast<uint64_t>(uThresholdS) * 1000u;
    m_eThresholdType = eType;
    return resS_OK;
}

QvResult CSipRegistrationSvc::Add(CSipHeader* pContacts, void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                  ISipClientTransaction*& rpTransaction)
{
    rpTransaction = nullptr;
    // Add uses mode 1 and AddLocalRegistration mode 2. Whichever is called first fixes the mode,
    // even when its request then fails, and the other is refused from then on.
    if (m_eContactManagement == 2)
    {
        return resFE_INVALID_STATE;
    }
    m_eContactManagement = 1;
    return RegisterContacts(eADD, COwned<CSipHeader>(pContacts), opq, COwned<CHeaderList>(pExtraHeaders),
                            COwned<CSipMessageBody>(pBody), rpTransaction);
}

QvResult CSipRegistrationSvc::AddLocalRegistration(CSipHeader* pContacts, void* opq, CHeaderList* pExtraHeaders,
                                                   CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction)
{
    rpTransaction = nullptr;
    if (m_eContactManagement == 1)
    {
        return resFE_INVALID_STATE;
    }
    // Mode 2 makes OnPacketReadyToSend write the local address into the contacts of outgoing
    // requests, including those sent later by Remove.
    m_eContactManagement = 2;
    return RegisterContacts(eADD, COwned<CSipHeader>(pContacts), opq, COwned<CHeaderList>(pExtraHeaders),
                            COwned<CSipMessageBody>(pBody), rpTransaction);
}

// Works through RegisterContacts, which puts expires=0 on each contact. Local groups stay
// untouched until a 2xx response confirms the removal.
QvResult CSipRegistrationSvc::Remove(CSipHeader* pContacts, void* opq, CHeaderList* pExtraHeaders,
                                     CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction)
{
    return RegisterContacts(eREMOVE, COwned<CSipHeader>(pContacts), opq, COwned<CHeaderList>(pExtraHeaders),
                            COwned<CSipMessageBody>(pBody), rpTransaction);
}

QvResult CSipRegistrationSvc::Clear(void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                    ISipClientTransaction*& rpTransaction)
{
    // Ownership is taken before anything can fail, so the early returns below free both objects.
    COwned<CHeaderList> pOwnedHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    COwned<CSipHeader> pWildcard(new (std::nothrow) CSipHeader(eHDR_CONTACT));
    COwned<CSipHeader> pExpires(new (std::nothrow) CSipHeader(eHDR_EXPIRES));
    if (pOwnedHeaders == nullptr)
    {
        pOwnedHeaders.reset(new (std::nothrow) CHeaderList());
    }
    if (pWildcard == nullptr || pExpires == nullptr || pOwnedHeaders == nullptr)
    {
        return resFE_FAIL;
    }
    // A wildcard contact with an Expires header of 0 asks the registrar to drop all bindings of
    // the address. The zero has to be in the header here, because RegisterContacts adds the
    // expires parameter for Remove alone.
    pWildcard->SetWildcard(true);
    pExpires->GetTokenForm().m_tok1 = "0";
    // The list takes the header whatever the result.
    if (QV_FAILED(pOwnedHeaders->Insert(pExpires.release(), CHeaderList::eINSERT_AFTER, false)))
    {
        return resFE_FAIL;
    }
    return RegisterContacts(eCLEAR, std::move(pWildcard), opq, std::move(pOwnedHeaders), std::move(pOwnedBody),
                            rpTransaction);
}

// A REGISTER without a contact is a query. No copy of sent contacts is kept, so the response check
// passes and the response just refreshes the expiries of contacts already known here.
QvResult CSipRegistrationSvc::GetList(void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                      ISipClientTransaction*& rpTransaction)
{
    return RegisterContacts(eGET_LIST, COwned<CSipHeader>(), opq, COwned<CHeaderList>(pExtraHeaders),
                            COwned<CSipMessageBody>(pBody), rpTransaction);
}

// Common path of the five request methods. It owns the headers and body from the start, so a
// refused call frees them. A null contact is accepted for Add and GetList but not for Remove or
// Clear.
QvResult CSipRegistrationSvc::RegisterContacts(ETypeOfRequest eType, COwned<CSipHeader> pContacts, void* opq,
                                               COwned<CHeaderList> pExtraHeaders, COwned<CSipMessageBody> pBody,
                                               ISipClientTransaction*& rpTransaction)
{
    rpTransaction = nullptr;
    QvResult res = resS_OK;
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipRegistrationSvc(%p)::RegisterContacts-manager is NULL.", static_cast<void*>(this));
        res = resFE_INVALID_STATE;
    }
    else if (m_spCurrentRequestContext != nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipRegistrationSvc(%p)::RegisterContacts-cannot create REGISTER request when there is another "
                 "active request.",
                 static_cast<void*>(this));
        res = resFE_INVALID_STATE;
    }
    else if (pContacts == nullptr && (eType == eREMOVE || eType == eCLEAR))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipRegistrationSvc(%p)::RegisterContacts-the contact must not be NULL in Remove or Clear.",
                 static_cast<void*>(this));
        res = resFE_INVALID_ARGUMENT;
    }
    else if (pContacts != nullptr && pContacts->GetHeaderType() != eHDR_CONTACT)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    // Stored only after the checks have passed: OnPacketReceived reads this flag to interpret the
    // response, and a refused call must not change it while another request is pending.
    m_bRemoving = eType == eREMOVE || eType == eCLEAR;
    m_eCurrentType = eType;
    if (pExtraHeaders == nullptr)
    {
        pExtraHeaders.reset(new (std::nothrow) CHeaderList());
        if (pExtraHeaders == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
    }
    if (pContacts != nullptr)
    {
        for (CSipHeader* p = pContacts.get(); p != nullptr; p = p->InternalGetNextHeader(0))
        {
            // Clearing the received text cannot fail.
            static_cast<void>(p->SetRawHeader(nullptr));
            // The parameter is set on each contact of the chain, so contacts with differing
            // earlier expiries are all removed by the same request.
            if (eType == eREMOVE)
            {
                SetExpiresParamToZero(*p);
            }
        }
        // The list takes the contacts whatever the result.
        if (QV_FAILED(pExtraHeaders->Insert(pContacts.release(), CHeaderList::eINSERT_AFTER, false)))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipRegistrationSvc(%p)::RegisterContacts-Appending contact headers to the list "
                     "failed.",
                     static_cast<void*>(this));
            return resFE_FAIL;
        }
    }
    return SendRequest(opq, CToken(CToken::eCS_SIP_HEADER, CString("REGISTER")), pExtraHeaders.release(),
                       pBody.release(), nullptr, rpTransaction, nullptr, nullptr, nullptr);
}

// Saves a copy of the outgoing contacts, then lets the base class send. The copy is what
// VerifyResponseContacts compares with the response and what later becomes the registered group.
QvResult CSipRegistrationSvc::SendRequest(void* opqApplication, const CToken& rMethod, CHeaderList* pExtraHeaders,
                                          CSipMessageBody* pMessageBody, void* opqService,
                                          ISipClientTransaction*& rpClientTransaction, CSipPacket** ppPacket,
                                          ISipForkedDialogGrouperMgr* pGrouperMgr, const CToken* pGrouperMethod)
{
    QvAssert(pGrouperMgr == nullptr && pGrouperMethod == nullptr);
    // Cleared first so that a request without contacts is not checked against those of an earlier
    // one.
    m_pLastContacts.reset();
    if (pExtraHeaders != nullptr)
    {
        QvResult res = resS_OK;
        const CSipHeader* pContacts = pExtraHeaders->Get(eHDR_CONTACT, &res, 0xFFFF);
        if (pContacts != nullptr)
        {
            // Copied before the list is handed to the base class, after which it no longer belongs
            // to this method.
            m_pLastContacts.reset(new (std::nothrow) CSipHeader(*pContacts));
        }
    }
    return CSipClientSvc::SendRequest(opqApplication, rMethod, pExtraHeaders, pMessageBody, opqService,
                                      rpClientTransaction, ppPacket, nullptr, nullptr);
}

// Creates the context of a REGISTER and keeps it in m_spCurrentRequestContext. It yields null for
// another method or while a context is held, which together with the test in RegisterContacts
// limits the service to one request at a time.
void CSipRegistrationSvc::GetRequestContext(void* opqApplication, const CToken& rMethod,
                                            ISipRequestContext*& rpRequestContext)
{
    rpRequestContext = nullptr;
    if (m_spCurrentRequestContext != nullptr || !(rMethod == "REGISTER"))
    {
        return;
    }
    rpRequestContext = QvKeepNewServiceRequestContext(m_spCurrentRequestContext,
                                                      static_cast<ISipRegistrationSvc*>(this), this, opqApplication);
}

// Ends the current request by dropping the saved contacts and the context. RegisterContacts
// accepts a new request from this point on.
void CSipRegistrationSvc::EndRequest()
{
    m_pLastContacts.reset();
    QvEndServiceRequestContext(m_spCurrentRequestContext);
}

void CSipRegistrationSvc::RequestContextInError(ISipRequestContext& rRequestContext)
{
    // The comparison keeps an error from an older context from ending a request that was started
    // since.
    if (&rRequestContext == m_spCurrentRequestContext.Get())
    {
        EndRequest();
    }
}

ISipReqCtxCoreSvc* CSipRegistrationSvc::GetReqCtxCoreSvcInstance(const CSipPacket&, EDirection)
{
    return nullptr;
}

ISipCoreSvc::EOwnerConfidenceLevel CSipRegistrationSvc::GetOwnerConfidenceLevel(const CSipPacket&)
{
    // The service sends requests but does not take ownership of incoming packets, which is why
    // GetOwnerInstance asserts if it is reached.
    return eCANNOT_HANDLE;
}

void CSipRegistrationSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    QvAssert(false);
    rpOwner = nullptr;
}

// Detaches the manager and ends the request. Registered groups and their timers stay; with no
// manager, a group that expires is simply deleted and pending events are cleared in CallEvent.
QvResult CSipRegistrationSvc::ClearCoreSvc()
{
    m_pMgr = nullptr;
    EndRequest();
    return resS_OK;
}

QvResult CSipRegistrationSvc::UpdatePacket(ISipRequestContext&, CSipPacket&)
{
    return resS_OK;
}

QvResult CSipRegistrationSvc::OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    return QV_FAILED(rContext.SendPacketThroughTransaction(rPacket)) ? resFE_FAIL : resS_OK;
}

void CSipRegistrationSvc::OnPacketReadyToSend(ISipRequestContext&, CSipPacket& rPacket)
{
    // Responses are left alone, and so are contacts given through Add, whose addresses belong to
    // the caller.
    if (m_eContactManagement == 2 && rPacket.IsRequest())
    {
        ApplyLocalAddress(rPacket);
    }
}

// Replaces host and port in the contacts with those of the interface the packet leaves from. The
// user part and the rest of an existing SIP URI are kept.
void CSipRegistrationSvc::ApplyLocalAddress(CSipPacket& rPacket)
{
    const CSocketAddr& rLocal = rPacket.GetLocalAddr();
    CHostPort hostPort;
    const CSipNetworkInterfaceList* pInterfaces = CSipCoreConfig::ms_pNetworkInterfaceList;
    const CVector<CString>* pvecNames = pInterfaces != nullptr ? pInterfaces->GetFqdnVector(rLocal) : nullptr;
    // The first domain name known for the local address is preferred; without one the address
    // itself is used.
    hostPort.SetHost(pvecNames != nullptr && pvecNames->GetSize() != 0 ? (*pvecNames)[0] : rLocal.GetAddress(false));
    uint16_t uPort = rLocal.GetPort();
    // A port of 0 says that the packet's address carries none, so a listening port is looked up
    // for the same address and transport.
    if (uPort == 0 && pInterfaces != nullptr)
    {
        uPort = pInterfaces->FindFirstListeningPort(rLocal, rPacket.GetTransport());
    }
    hostPort.SetPort(uPort);
    QvResult res = resS_OK;
    // Both the packet's contacts and the saved copy are rewritten. If the copy kept the old
    // address, the contacts returned by the registrar would not match it and a successful
    // registration would be reported as a failure.
    CSipHeader* apChains[] = {rPacket.GetHeaderList().Get(eHDR_CONTACT, &res, 0xFFFF), m_pLastContacts.get()};
    for (CSipHeader* pChain : apChains)
    {
        for (CSipHeader* p = pChain; p != nullptr; p = p->InternalGetNextHeader(0))
        {
            // Clearing the received text cannot fail.
            static_cast<void>(p->SetRawHeader(nullptr));
            // A wildcard has no address to fill in.
            if (p->IsWildcard())
            {
                continue;
            }
            CSipUri* pUri = p->GetInternalNameAddr().InternalGetSipUri();
            if (pUri != nullptr)
            {
                pUri->GetHostPort() = hostPort;
            }
            else
            {
                p->GetInternalNameAddr().SetSipUri(hostPort.GetHost(), hostPort.GetPort(), CString(),
                                                   CSipUri::eUNSECURE, CString());
            }
        }
    }
}

// Turns a response into one event for the manager. A 1xx leaves the request open, while other
// codes end it. A 2xx counts as success only if its contacts also agree with the request;
// otherwise the registered groups stay as they were.
void CSipRegistrationSvc::OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket,
                                           CSipCoreEventList& rEvents)
{
    if (!rPacket.IsResponse())
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipRegistrationSvc(%p)::OnPacketReceived-we should not receive a request from the "
                 "registrar",
                 static_cast<void*>(this));
        return;
    }
    if (&rContext != m_spCurrentRequestContext.Get())
    {
        return;
    }
    const unsigned int uCode = rPacket.GetStatusLine()->GetStatusCode();
    EEvent eEvent = eFAILURE_RESPONSE_RECEIVED;
    if (uCode >= 100 && uCode < 200)
    {
        eEvent = eEV_PROGRESS;
    }
    else if (uCode >= 200 && uCode < 300)
    {
        // The time is read once and used for both adding and updating. A contact without its own
        // expires parameter then gets exactly the expiry of the group just created and stays in
        // it.
        const uint64_t ullNowMs = CTimer::GetSystemUpTimeMs();
        // The grant is taken from the Expires header if it is readable, otherwise 3600 seconds. A
        // contact's own expires parameter can still override it in UpdateContacts.
        uint64_t ullGrantedS = ullDEFAULT_GRANT_S;
        QvResult res = resS_OK;
        const CSipHeader* pExpires = rPacket.GetHeaderList().Get(eHDR_EXPIRES, &res, 0xFFFF);
        if (pExpires != nullptr)
        {
            if (pExpires->GetNbNextHeaders() != 0)
            {
                QvTrace4(0, TRACE_NODE, "CSipRegistrationSvc(%p)::OnPacketReceived-several Expires; the first is used",
                         static_cast<void*>(this));
            }
            if (!ReadSeconds(pExpires->GetTokenForm().m_tok1, ullGrantedS))
            {
                ullGrantedS = ullDEFAULT_GRANT_S;
            }
        }
        if (QV_SUCCEEDED(VerifyResponseContacts(rPacket, m_pLastContacts.get())))
        {
            if (m_bRemoving)
            {
                ContactsRemovedFromRegistrar(m_pLastContacts.get());
            }
            else
            {
                // The saved copy is moved into the new group, so this must come after the check
                // that reads it. The group has no timer yet; UpdateContacts starts it through
                // MergeAndArm.
                ContactsAddedIntoRegistrar(ullGrantedS, ullNowMs, std::move(m_pLastContacts));
            }
            eEvent = QV_SUCCEEDED(UpdateContacts(rPacket.GetHeaderList(), ullGrantedS, ullNowMs))
                         ? eEV_SUCCESS
                         : eFAILURE_RESPONSE_RECEIVED;
        }
    }
    if (eEvent != eEV_PROGRESS)
    {
        // The request ends before the event is added, so the manager can send the next request
        // while it handles this one.
        EndRequest();
    }
    // The event number travels as an opaque pointer value and is converted back in CallEvent; it
    // must not be dereferenced.
    rEvents.AddEvent(reinterpret_cast<void*>(eEvent), this, false);
}

void CSipRegistrationSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    CSharedPtr<ISipClientEventControl> spCtrl;
    rContext.QueryIf(&IID_ISipClientEventControl, spCtrl.Receive());
    ISipClientEventControl* const pCtrl = spCtrl.Get();
    if (pCtrl == nullptr)
    {
        return;
    }
    if (m_pMgr == nullptr)
    {
        // With no manager left to answer the event, the client's events are cleared instead.
        pCtrl->ClearClientEvents();
    }
    else
    {
        switch (static_cast<EEvent>(reinterpret_cast<uintptr_t>(opqEvent)))
        {
        case eEV_PROGRESS: m_pMgr->EvProgress(this, pCtrl, rPacket); break;
        case eEV_SUCCESS: m_pMgr->EvSuccess(this, pCtrl, rPacket); break;
        default: m_pMgr->EvFailure(this, pCtrl, rPacket); break;
        }
    }
}

void CSipRegistrationSvc::ClearEvent(ISipRequestContext&, void*)
{
}

// Decides whether two contacts count as the same. With 0x1 the whole URI decides and 0x2 and 0x4
// are not read. Without it both must be SIP URIs and each selected part must agree; the scheme is
// not compared. With mask 14, sip:anna@host and sip:anna@host:5060 match, because the absent port
// is taken as 5060.
bool CSipRegistrationSvc::MatchContact(const CSipHeader& rToMatch, const CSipHeader& rToBeMatched, unsigned int uMask)
{
    const IUri* pA = rToMatch.GetInternalNameAddr().GetUri();
    const IUri* pB = rToBeMatched.GetInternalNameAddr().GetUri();
    if (pA == nullptr || pB == nullptr)
    {
        return false;
    }
    const CSipUri* pSipA = SipUriOf(rToMatch);
    const CSipUri* pSipB = SipUriOf(rToBeMatched);
    if ((uMask & 0x1u) != 0)
    {
        if ((uMask & 0x8u) == 0 || pSipA == nullptr || pSipB == nullptr)
        {
            return pA->IsEquivalent(*pB);
        }
        // An absent port stands for its scheme's default: compare copies with the port filled in.
        CSipUri a(*pSipA);
        CSipUri b(*pSipB);
        if (a.GetHostPort().GetPort() == 0)
        {
            a.GetHostPort().SetPort(DefaultPort(a));
        }
        if (b.GetHostPort().GetPort() == 0)
        {
            b.GetHostPort().SetPort(DefaultPort(b));
        }
        return a.IsEquivalent(b);
    }
    if (pSipA == nullptr || pSipB == nullptr)
    {
        return false;
    }
    if ((uMask & 0x2u) != 0)
    {
        const CHostPort& rA = pSipA->GetHostPort();
        const CHostPort& rB = pSipB->GetHostPort();
        if ((uMask & 0x8u) != 0)
        {
            if (!(rA.GetHost() == rB.GetHost()))
            {
                return false;
            }
            // The default depends on each URI's own scheme: a secure URI without a port counts as
            // 5061, so it differs from a plain one without a port, which counts as 5060.
            const uint16_t uA = rA.GetPort() != 0 ? rA.GetPort() : DefaultPort(*pSipA);
            const uint16_t uB = rB.GetPort() != 0 ? rB.GetPort() : DefaultPort(*pSipB);
            if (uA != uB)
            {
                return false;
            }
        }
        else if (!(rA == rB))
        {
            return false;
        }
    }
    if ((uMask & 0x4u) != 0 && !(pSipA->GetUser() == pSipB->GetUser()))
    {
        return false;
    }
    return true;
}

// Checks that the registrar did what was asked. After a removal none of the sent contacts may
// still be listed; after an addition each must be. Extra contacts in the response are accepted in
// both cases, except after a wildcard removal. With nothing sent there is nothing to check.
QvResult CSipRegistrationSvc::VerifyResponseContacts(const CSipPacket& rResponse, const CSipHeader* pSent) const
{
    if (pSent == nullptr)
    {
        return resS_OK;
    }
    QvResult res = resS_OK;
    const CSipHeader* pReceived = rResponse.GetHeaderList().Get(eHDR_CONTACT, &res, 0xFFFF);
    if (m_bRemoving)
    {
        if (pSent->IsWildcard())
        {
            // After a wildcard removal the registrar must list no contact at all.
            return pReceived == nullptr ? resS_OK : resFE_FAIL;
        }
        for (const CSipHeader* pR = pReceived; pR != nullptr; pR = pR->InternalGetNextHeader(0))
        {
            for (const CSipHeader* pS = pSent; pS != nullptr; pS = pS->InternalGetNextHeader(0))
            {
                if (MatchContact(*pS, *pR, m_uContactMatchingType))
                {
                    return resFE_FAIL;
                }
            }
        }
        return resS_OK;
    }
    if (pReceived == nullptr)
    {
        return resFE_FAIL;
    }
    for (const CSipHeader* pS = pSent; pS != nullptr; pS = pS->InternalGetNextHeader(0))
    {
        bool bFound = false;
        for (const CSipHeader* pR = pReceived; pR != nullptr && !bFound; pR = pR->InternalGetNextHeader(0))
        {
            bFound = MatchContact(*pS, *pR, m_uContactMatchingType);
        }
        if (!bFound)
        {
            return resFE_FAIL;
        }
    }
    return resS_OK;
}

// Finds a registered contact, searching the newest group first. The position is -1 for the head of
// the chain and counts from 0 after it: in a chain A, B, C a match on C gives 1. UnlinkContact
// expects the same numbering. The outputs are not written when nothing matches.
bool CSipRegistrationSvc::GetRegistrationIndex(const CSipHeader& rContact, unsigned int& ruIndex, int& rnPosition) const
{
    for (size_t i = m_vecpstRegisteredContacts.size(); i-- > 0;)
    {
        int nPosition = -1;
        for (const CSipHeader* p = m_vecpstRegisteredContacts[i]->m_pContact; p != nullptr;
             p = p->InternalGetNextHeader(0), ++nPosition)
        {
            if (MatchContact(rContact, *p, m_uContactMatchingType))
            {
                ruIndex = static_cast<unsigned int>(i);
                rnPosition = nPosition;
                return true;
            }
        }
    }
    return false;
}

// Takes one contact out of its group and gives it to the caller, who must delete it or put it in
// another group. If it was the last one, the group is deleted and its timer stopped, so group
// indexes and pointers obtained earlier may no longer be valid.
CSipHeader* CSipRegistrationSvc::UnlinkContact(unsigned int uIndex, int nPosition)
{
    SRegistration* pstGroup = m_vecpstRegisteredContacts[uIndex];
    if (nPosition >= 0)
    {
        return pstGroup->m_pContact->UnlinkNextHeader(static_cast<unsigned int>(nPosition));
    }
    CSipHeader* pHead = pstGroup->m_pContact;
    CSipHeader* pRest = pHead->DetachNextHeaders();
    if (pRest == nullptr)
    {
        // The group is empty: its chain is the header handed out.
        pstGroup->m_pContact = nullptr;
        m_vecpstRegisteredContacts.erase(m_vecpstRegisteredContacts.begin() + uIndex);
        if (pstGroup->m_bTimerRunning)
        {
            StopTimer(pstGroup->m_uTimerId);
        }
        delete pstGroup;
        return pHead;
    }
    // Removing the head leaves the expiry and the running timer unchanged for the remaining
    // contacts.
    pstGroup->m_pContact = pRest;
    return pHead;
}

void CSipRegistrationSvc::DeleteContacts(const CSipHeader* pChain)
{
    for (const CSipHeader* p = pChain; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        unsigned int uIndex = 0;
        int nPosition = -1;
        // The lookup is repeated for each contact because the previous removal may have erased a
        // group and shifted the indexes.
        if (GetRegistrationIndex(*p, uIndex, nPosition))
        {
            delete UnlinkContact(uIndex, nPosition);
        }
    }
}

void CSipRegistrationSvc::DeleteRegistration(unsigned int uIndex)
{
    SRegistration* pstGroup = m_vecpstRegisteredContacts[uIndex];
    // Once erased, the group can no longer be found by EvTimerServiceMgrAwaken, so a late timer
    // call cannot reach the memory freed below.
    m_vecpstRegisteredContacts.erase(m_vecpstRegisteredContacts.begin() + uIndex);
    if (pstGroup->m_bTimerRunning && QV_FAILED(StopTimer(pstGroup->m_uTimerId)))
    {
        QvTrace4(0, TRACE_NODE, "CSipRegistrationSvc(%p)::DeleteRegistration-a timer was not found.",
                 static_cast<void*>(this));
    }
    delete pstGroup->m_pContact;
    delete pstGroup;
}

void CSipRegistrationSvc::DeleteAllRegistrations()
{
    while (!m_vecpstRegisteredContacts.empty())
    {
        // Deleting from the end means that no remaining entry has to be moved.
        DeleteRegistration(static_cast<unsigned int>(m_vecpstRegisteredContacts.size() - 1));
    }
}

void CSipRegistrationSvc::ContactsRemovedFromRegistrar(const CSipHeader* pContacts)
{
    if (pContacts == nullptr)
    {
        return;
    }
    if (pContacts->IsWildcard())
    {
        DeleteAllRegistrations();
        return;
    }
    DeleteContacts(pContacts);
}

// Puts the confirmed contacts into one new group that expires after the granted time. The group
// takes ownership of the chain.
QvResult CSipRegistrationSvc::ContactsAddedIntoRegistrar(uint64_t ullGrantedS, uint64_t ullNowMs,
                                                         COwned<CSipHeader> pContacts)
{
    if (pContacts == nullptr)
    {
        return resS_OK;
    }
    // Earlier entries for the same contacts are dropped first; otherwise their old timers would
    // report an expiry for contacts that were just renewed.
    DeleteContacts(pContacts.get());
    uint64_t ullThreshold = m_ullExpiringThresholdMs;
    // In this mode the warning comes no earlier than halfway through the grant. With a threshold
    // of 60000 ms, a grant of 60 s gives 30000, while a grant of 3600 s keeps 60000.
    if (m_eThresholdType == eTHRESHOLD_HALF_GRANT && ullGrantedS * 1000u / 2u < ullThreshold)
    {
        ullThreshold = ullGrantedS * 1000u / 2u;
    }
    SRegistration* pstGroup = new (std::nothrow) SRegistration();
    if (pstGroup == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    pstGroup->m_uTimerId = m_uNextTimerId++;
    pstGroup->m_pContact = pContacts.release();
    // 64-bit: a long grant never wraps into a short one.
    pstGroup->m_ullExpirationMs = ullNowMs + ullGrantedS * 1000u;
    pstGroup->m_ullExpiringThresholdMs = ullThreshold;
    m_vecpstRegisteredContacts.push_back(pstGroup);
    return resS_OK;
}

// Applies the expiries in the headers to contacts already registered here. A contact whose expiry
// differs from its group's moves to a new group. For example, if the group was granted 3600 s and
// one contact says expires=600, that contact leaves and expires 600 s from now.
QvResult CSipRegistrationSvc::UpdateContacts(const CHeaderList& rHeaders, uint64_t ullDefaultS, uint64_t ullNowMs)
{
    QvResult res = resS_OK;
    const CSipHeader* pChain = rHeaders.Get(eHDR_CONTACT, &res, 0xFFFF);
    if (pChain == nullptr)
    {
        // A missing Contact header is not an error; there is simply nothing to update.
        return res == resFE_SIPPARSER_HEADER_ABSENT || res == resS_OK ? resS_OK : resFE_FAIL;
    }
    res = resS_OK;
    for (const CSipHeader* pC = pChain; pC != nullptr && QV_SUCCEEDED(res); pC = pC->InternalGetNextHeader(0))
    {
        unsigned int uIndex = 0;
        int nPosition = -1;
        // The registrar may list contacts that this service did not register; they are skipped and
        // get no group.
        if (pC->IsWildcard() || !GetRegistrationIndex(*pC, uIndex, nPosition))
        {
            continue;
        }
        uint64_t ullGrantedS = ullDefaultS;
        QvResult resParam = resS_OK;
        const CToken* pExpires = pC->GetParam("expires", &resParam);
        if (pExpires != nullptr && !ReadSeconds(*pExpires, ullGrantedS))
        {
            ullGrantedS = ullDefaultS;
        }
        const uint64_t ullNew = ullNowMs + ullGrantedS * 1000u;
        SRegistration* pstOld = m_vecpstRegisteredContacts[uIndex];
        const uint64_t ullOld = pstOld->m_ullExpirationMs;
        // A new expiry up to 999 ms later than the old one is treated as unchanged, which avoids
        // restarting timers over small delays. An earlier one is never ignored, since the contact
        // would then be kept longer than granted.
        if (ullOld <= ullNew && ullNew < ullOld + ullMERGE_WINDOW_MS)
        {
            continue;
        }
        SRegistration* pstGroup = new (std::nothrow) SRegistration();
        if (pstGroup == nullptr)
        {
            res = resFE_OUT_OF_MEMORY;
            break;
        }
        pstGroup->m_uTimerId = m_uNextTimerId++;
        // The old group's values are read before UnlinkContact, which deletes that group if this
        // was its last contact.
        pstGroup->m_ullExpiringThresholdMs = pstOld->m_ullExpiringThresholdMs;
        const bool bTakeNew = nPosition != -1 || ullNew < ullOld;
        pstGroup->m_ullExpirationMs = bTakeNew ? ullNew : ullOld;
        if (bTakeNew && m_eThresholdType == eTHRESHOLD_HALF_GRANT &&
            ullGrantedS * 1000u / 2u < m_ullExpiringThresholdMs)
        {
            pstGroup->m_ullExpiringThresholdMs = ullGrantedS * 1000u / 2u;
        }
        pstGroup->m_pContact = UnlinkContact(uIndex, nPosition);
        // Removes a further registered match of the same contact. The new group is not in the
        // vector yet, so it cannot find itself.
        DeleteContacts(pstGroup->m_pContact);
        m_vecpstRegisteredContacts.push_back(pstGroup);
    }
    if (QV_SUCCEEDED(res))
    {
        MergeAndArm(ullNowMs);
    }
    return QV_SUCCEEDED(res) || res == resFE_OUT_OF_MEMORY ? res : resFE_FAIL;
}

// Joins groups that expire close together, then starts the timers that are not running. The
// manager thus gets one call for several contacts rather than a burst of them.
void CSipRegistrationSvc::MergeAndArm(uint64_t ullNowMs)
{
    for (size_t i = 0; i < m_vecpstRegisteredContacts.size(); ++i)
    {
        SRegistration* pstGroup = m_vecpstRegisteredContacts[i];
        // Going backwards keeps the indexes still to be visited valid when group j is deleted, and
        // i is unaffected because j is larger.
        for (size_t j = m_vecpstRegisteredContacts.size(); j-- > i + 1;)
        {
            SRegistration* pstOther = m_vecpstRegisteredContacts[j];
            // A group is merged only if it expires 0 to 999 ms after this one. Its contacts take
            // this group's earlier time, so none is kept past its grant.
            if (pstOther->m_ullExpirationMs >= pstGroup->m_ullExpirationMs &&
                pstOther->m_ullExpirationMs < pstGroup->m_ullExpirationMs + ullMERGE_WINDOW_MS)
            {
                CSipHeader* pChain = pstOther->m_pContact;
                // The chain is detached from the old group so that DeleteRegistration does not
                // free the contacts that have just moved.
                pstOther->m_pContact = nullptr;
                if (QV_FAILED(pstGroup->m_pContact->AppendNextHeader(pChain, false)))
                {
                    QvTrace2(0, TRACE_NODE, "CSipRegistrationSvc(%p)::MergeAndArm-merging failed",
                             static_cast<void*>(this));
                }
                DeleteRegistration(static_cast<unsigned int>(j));
            }
        }
        if (!pstGroup->m_bTimerRunning)
        {
            uint64_t ullRemaining = pstGroup->m_ullExpirationMs > ullNowMs ? pstGroup->m_ullExpirationMs - ullNowMs : 0;
            pstGroup->m_bExpiringPhase = false;
            // With 3600000 ms left and a threshold of 60000, the first timer runs 3540000 ms and
            // leads to the warning. If no more than the threshold is left, the warning is skipped
            // and the timer runs straight to the expiry.
            if (pstGroup->m_ullExpiringThresholdMs != 0 && ullRemaining > pstGroup->m_ullExpiringThresholdMs)
            {
                pstGroup->m_bExpiringPhase = true;
                ullRemaining -= pstGroup->m_ullExpiringThresholdMs;
            }
            StartGroupTimer(*pstGroup, ullRemaining);
        }
    }
}

void CSipRegistrationSvc::StartGroupTimer(SRegistration& rstGroup, uint64_t ullDelayMs)
{
    if (QV_SUCCEEDED(StartTimer(rstGroup.m_uTimerId, ullDelayMs, &rstGroup, ITimerService::ePERIODICITY_ONCE)))
    {
        // The flag is set only when the timer really started, so the next MergeAndArm tries again
        // for a group left without one.
        rstGroup.m_bTimerRunning = true;
    }
    else
    {
        QvTrace2(0, TRACE_NODE, "CSipRegistrationSvc(%p)::StartGroupTimer-starting a timer failed (ID=%u).",
                 static_cast<void*>(this), rstGroup.m_uTimerId);
    }
}

// Handles both timer stages. The first restarts the timer for the remaining time and warns the
// manager; the second removes the group and reports its contacts as expired.
void CSipRegistrationSvc::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    if (bStopped)
    {
        return;
    }
    size_t uIndex = m_vecpstRegisteredContacts.size();
    for (size_t i = m_vecpstRegisteredContacts.size(); i-- > 0;)
    {
        // The opaque pointer is compared but not dereferenced, as its group may have been deleted.
        // The timer ID is checked too, because a new group could have been allocated at the same
        // address.
        if (m_vecpstRegisteredContacts[i] == pOpaque && m_vecpstRegisteredContacts[i]->m_uTimerId == uTimerId)
        {
            uIndex = i;
            break;
        }
    }
    if (uIndex == m_vecpstRegisteredContacts.size())
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipRegistrationSvc(%p)::EvTimerServiceMgrAwaken-We received feedback from a timer that we don't "
                 "manage.",
                 static_cast<void*>(this));
        return;
    }
    SRegistration* pstGroup = m_vecpstRegisteredContacts[uIndex];
    pstGroup->m_bTimerRunning = false;
    if (pstGroup->m_bExpiringPhase)
    {
        pstGroup->m_bExpiringPhase = false;
        const uint64_t ullNow = CTimer::GetSystemUpTimeMs();
        // The remaining time is computed from the stored expiry, so a late first timer does not
        // postpone it: with a threshold of 60000 ms and a delay of 200 ms, the second timer runs
        // 59800 ms.
        StartGroupTimer(*pstGroup, pstGroup->m_ullExpirationMs > ullNow ? pstGroup->m_ullExpirationMs - ullNow : 0);
        if (m_pMgr != nullptr)
        {
            CSipHeader* pCopy = new (std::nothrow) CSipHeader(*pstGroup->m_pContact);
            if (pCopy != nullptr)
            {
                // The manager receives a copy, as the group keeps its contacts until they expire.
                // The call comes last because the manager may change the registrations from within
                // it, after which the group pointer could be stale.
                m_pMgr->EvExpiring(this, pCopy);
            }
        }
        return;
    }
    CSipHeader* pChain = pstGroup->m_pContact;
    // The chain is taken out before the group is deleted and then passes to the manager, which
    // becomes its owner. The group is already gone when the manager is called, so it can register
    // the same contacts again.
    pstGroup->m_pContact = nullptr;
    DeleteRegistration(static_cast<unsigned int>(uIndex));
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvExpired(this, pChain);
    }
    else
    {
        delete pChain;
    }
}

// Changes the expiry of a registered contact without sending a request. It takes ownership of the
// contact in all cases. A contact that is not registered here is skipped and still gives success.
QvResult CSipRegistrationSvc::UpdateContact(CSipHeader* pContact, unsigned int uExpiresS)
{
    COwned<CSipHeader> pOwnedContact(pContact);
    if (pContact == nullptr || pContact->GetHeaderType() != eHDR_CONTACT)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (SipUriOf(*pContact) == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipRegistrationSvc(%p)::UpdateContact-Provided CONTACT uses an unsupported scheme.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    QvResult res = resS_OK;
    CGenParamList* pList = pContact->InternalGetParamList(&res);
    if (pList != nullptr)
    {
        // UpdateContacts prefers a contact's own expires parameter, so it is removed to let
        // uExpiresS take effect.
        pList->Remove(CString("expires"));
    }
    CHeaderList list;
    if (QV_FAILED(list.Insert(pOwnedContact.release(), CHeaderList::eINSERT_AFTER, false)))
    {
        return resFE_FAIL;
    }
    // Zero seconds selects the default of 3600 rather than an immediate expiry.
    res = UpdateContacts(list, uExpiresS != 0 ? uExpiresS : ullDEFAULT_GRANT_S, CTimer::GetSystemUpTimeMs());
    return QV_FAILED(res) ? resFE_FAIL : resS_OK;
}

QvResult CSipRegistrationSvc::SetContactMatchingType(unsigned int uMask)
{
    if (!IsValidMask(uMask))
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Applies to comparisons made from now on, including the check of a response still awaited;
    // existing groups are not rearranged.
    m_uContactMatchingType = uMask;
    return resS_OK;
}
