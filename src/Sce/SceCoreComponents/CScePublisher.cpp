/*
 * Keeps one SIP publication alive on behalf of a manager, from the initial PUBLISH through
 * refreshes and modifications to its removal. The first Publish builds a SIP context and
 * configures it; OnUserAgentServiceConfigured then sends the request, and the stack's callbacks
 * move m_eState from there. Each request carries its type in the opaque value, which the response
 * handlers read back to choose the next state. Manager, event type, peer and user configuration
 * must be set before Publish. Shutdown may have to wait for a response in flight, and
 * ShutdownSecondStep then releases the context and gives the manager its final status.
 */
#include "Sce/SceCoreComponents/CScePublisher.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsHelpers.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CTelUri.h"

using SceCoreComponents::uCAPABILITY_HEADERS;

namespace
{
// Decimal digits only; a value above the cap reads as the cap, however long the text.
bool ParseDelay(const char* pc, unsigned int uSize, uint64_t uCap, uint64_t& ruValue)
{
    // Empty text is refused here, because the loop below would otherwise accept it as zero.
    if (pc == nullptr || uSize == 0)
    {
        return false;
    }
    uint64_t uValue = 0;
    for (const char* pcEnd = pc + uSize; pc < pcEnd; ++pc)
    {
        if (*pc < '0' || *pc > '9')
        {
            return false;
        }
        // Growth stops once the value passes the cap, so it never exceeds ten times the cap plus
        // nine and a long text cannot overflow it. With a cap of 100, "99999" goes 9, 99, 999,
        // stays there and is returned as 100. The later characters are still checked, so "99999x"
        // is refused.
        if (uValue <= uCap)
        {
            uValue = uValue * 10 + static_cast<uint64_t>(*pc - '0');
        }
    }
    ruValue = uValue < uCap ? uValue : uCap;
    return true;
}

bool IsIn(unsigned int uCode, std::initializer_list<unsigned int> lst)
{
    for (unsigned int u : lst)
    {
        if (u == uCode)
        {
            return true;
        }
    }
    return false;
}
}  // namespace

// The pair is used twice: m_stDataToPublish holds the first publication while the user agent
// service is being configured, and m_stPendingModification holds one that arrives during a
// refresh.
void CScePublisher::SDataToPublish::Empty()
{
    m_pHeaders.reset();
    m_pBody.reset();
}

// The publisher starts idle with an unknown event type, so Publish is refused until SetEventType
// has given it a real one.
CScePublisher::CScePublisher(IEComUnknown* pOuter)
    : CSceBaseComponent(pOuter, g_stScePublisher, g_stScePublisherEcom),
      m_pOpaque(nullptr),
      m_pMgr(nullptr),
      m_eState(eSTATE_IDLE),
      m_eEventType(eSIPEVENTTYPE_UNKNOWN),
      m_uRetryDelayS(uDEFAULT_RETRY_DELAY_S),
      m_uExpirationS(uDEFAULT_EXPIRATION_S),
      m_bModificationPending(false),
      m_bShuttingDown(false),
      m_bShutdownOnError(false),
      m_bAborted(false)
{
}

CScePublisher::~CScePublisher()
{
    m_stDataToPublish.Empty();
    m_stPendingModification.Empty();
}

// The allocation does not throw: when memory runs out, *ppCreated is null and the result is
// resFE_OUT_OF_MEMORY.
QvResult CScePublisher::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CScePublisher(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CScePublisher::InitializeCScePublisher()
{
    return RegisterECom(&CLSID_CScePublisher, &CScePublisher::CreateInstance);
}

void CScePublisher::FinalizeCScePublisher()
{
    if (QV_FAILED(UnregisterECom(&CLSID_CScePublisher)))
    {
        QvTrace2(0, &g_stScePublisherInitialization,
                 "CScePublisher(static)::FinalizeCScePublisher- unable to unregister ECOM");
    }
}

// Detach leaves the new reference with the caller, who must release it. A null argument or another
// interface id is left to the base class to answer.
QvResult CScePublisher::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IScePublisher))
    {
        *ppInterface = CSharedPtr<IScePublisher>(this).Detach();
        return resS_OK;
    }
    return CSceBaseComponent::NonDelegatingQueryIf(pIid, ppInterface);
}

// CreateContext attaches the services named by this bitset and then queries the context for
// ISipPublishSvc, so the publish bit has to be added to those of the base.
unsigned int CScePublisher::GetSupportedServicesBitset() const
{
    return CSceBaseComponent::GetSupportedServicesBitset() | uSCE_SVC_PUBLISH;
}

// Timers go first, because a waiting retry timer holds a reference on its event control. The
// manager is forgotten without a final status, unlike in ShutdownSecondStep, and the base class is
// torn down last.
void CScePublisher::UninitializeInstance(bool* pbDeleteThis)
{
    StopAllTimers();
    ReleaseInternalSipContext();
    m_pMgr = nullptr;
    CSceBaseComponent::UninitializeInstance(pbDeleteThis);
}

// ---- Configuration ----

QvResult CScePublisher::SetManager(IScePublisherMgr* pMgr)
{
    // A manager cannot be removed by passing null. ShutdownSecondStep and UninitializeInstance are
    // what clear it, and Publish is refused while there is none.
    if (pMgr == nullptr)
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::SetManager-pMgr cannot be NULL.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

QvResult CScePublisher::SetConfiguration(IEComUnknown* pConfig)
{
    if (pConfig == nullptr)
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::SetConfiguration- pConfig cannot be NULL.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // The configuration arrives as a general interface and is accepted only if it can be queried
    // for ISceUserConfig.
    const CSharedPtr<ISceUserConfig> spUserConfig = QueryShared<ISceUserConfig>(pConfig, IID_ISceUserConfig);
    if (!spUserConfig)
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::SetConfiguration- ISceUserConfig cannot be queried from %p.",
                 static_cast<void*>(this), static_cast<void*>(pConfig));
        return resFE_INVALID_ARGUMENT;
    }
    const QvResult res = SetUserConfig(spUserConfig.Get());
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stScePublisher,
                 "CScePublisher(%p)::SetConfiguration- failed to set configuration on base component.",
                 static_cast<void*>(this));
    }
    return res;
}

QvResult CScePublisher::GetConfiguration(ISceUserConfig*& rpConfig)
{
    GetUserConfigRef(rpConfig);
    return resS_OK;
}

QvResult CScePublisher::SetEventType(ESipEventType eEvent)
{
    // The event type is passed to the service with the initial PUBLISH alone, so a change after
    // that would have no effect on the publication under way.
    if (m_eState != eSTATE_IDLE)
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::SetEventType-Must be called before publishing.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    m_eEventType = eEvent;
    return resS_OK;
}

QvResult CScePublisher::SetPeerAddr(const CNameAddr& rPeer)
{
    // The peer is used once, when PrepareToSendPublish configures the user agent service, which is
    // why it is fixed as soon as the publisher leaves the idle state.
    if (m_eState != eSTATE_IDLE)
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::SetPeerAddr-Must be called before publishing.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    m_peer = rPeer;
    return resS_OK;
}

QvResult CScePublisher::GetPeerAddr(CNameAddr& rPeer)
{
    rPeer = m_peer;
    return resS_OK;
}

// ---- Publishing ----

QvResult CScePublisher::Publish(void*, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                CSceCallerPreferences* pCallerPrefs)
{
    // The three arguments are owned from here on, so they are freed on each refusal below too. The
    // caller must not use them again, whatever the result.
    COwned<CHeaderList> pOwnedHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    const COwned<CSceCallerPreferences> pOwnedPrefs(pCallerPrefs);
    void* pThis = static_cast<void*>(this);
    const char* pszRefusal = nullptr;
    if (m_pMgr == nullptr)
    {
        pszRefusal = "CScePublisher(%p)::Publish-cannot publish without a manager.";
    }
    else if (m_eEventType == eSIPEVENTTYPE_UNKNOWN)
    {
        pszRefusal = "CScePublisher(%p)::Publish-Event type must be set.";
    }
    else if (m_peer.GetUri() == nullptr)
    {
        pszRefusal = "CScePublisher(%p)::Publish-The resource to publish to hasn't been setup.";
    }
    else if (m_bShuttingDown || m_eState == eSTATE_TERMINATED)
    {
        pszRefusal = "CScePublisher(%p)::PublishPresenceState-The publisher is shutting down.";
    }
    // The checks above are in order and only the first one that fails is traced. All of them give
    // resFE_INVALID_STATE.
    if (pszRefusal != nullptr)
    {
        QvTrace2(0, &g_stScePublisher, pszRefusal, pThis);
        return resFE_INVALID_STATE;
    }
    // A list is needed even when the caller has no extra headers, since the capability headers are
    // added to it.
    if (pOwnedHeaders == nullptr)
    {
        pOwnedHeaders.reset(new (std::nothrow) CHeaderList());
        if (pOwnedHeaders == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
    }
    m_capabilities.GetCapabilitiesHeaders(uCAPABILITY_HEADERS, *pOwnedHeaders);
    if (pOwnedPrefs != nullptr)
    {
        // Caller preferences are a wish: the publication goes without them.
        AddCallerPrefs(pOwnedPrefs.get(), *pOwnedHeaders);
    }

    switch (m_eState)
    {
    case eSTATE_IDLE: return PrepareToSendPublish(std::move(pOwnedHeaders), std::move(pOwnedBody));
    // With the service still being configured or a request in flight, the new publication is
    // refused and not queued. The caller has to try again after the manager hears of the outcome.
    case eSTATE_CONFIGURING:
    case eSTATE_PUBLISHING:
        QvTrace4(0, &g_stScePublisher, "CScePublisher(%p)::PublishPresenceState-already publishing a presence state,",
                 pThis);
        break;
    // During a refresh one modification can wait. A second Publish replaces the first, so only the
    // latest headers and body are sent. resS_OK here means accepted, not sent:
    // SendPendingModification sends it when the refresh has been answered.
    case eSTATE_REFRESHING:
        QvTrace4(0, &g_stScePublisher,
                 "CScePublisher(%p)::PublishPresenceState-performing a refresh, the publication will be made later",
                 pThis);
        m_stPendingModification.m_pHeaders = std::move(pOwnedHeaders);
        m_stPendingModification.m_pBody = std::move(pOwnedBody);
        m_bModificationPending = true;
        return resS_OK;
    case eSTATE_PUBLISHED:
    {
        // If the send fails, the state stays eSTATE_PUBLISHED and the stored headers are
        // unchanged, so the earlier publication continues to be refreshed as before.
        const QvResult res = SendPublish(eTYPE_MODIFY, pOwnedHeaders.get(), std::move(pOwnedBody));
        if (QV_SUCCEEDED(res))
        {
            ReplaceStoredHeaders(std::move(pOwnedHeaders));
            m_eState = eSTATE_PUBLISHING;
        }
        return res;
    }
    default: break;
    }
    return resFE_INVALID_STATE;
}

QvResult CScePublisher::PrepareToSendPublish(COwned<CHeaderList> pHeaders, COwned<CSipMessageBody> pBody)
{
    void* pThis = static_cast<void*>(this);
    const char* pszRefusal = nullptr;
    // A publisher makes one context for its whole publication. Finding one in the idle state means
    // that an earlier set-up was not undone.
    if (m_spContext != nullptr)
    {
        pszRefusal = "CScePublisher(%p)::PrepareToSendPublish- Context already created.";
    }
    else if (m_spUserConfig == nullptr)
    {
        pszRefusal = "CScePublisher(%p)::PrepareToSendPublish- no ISceUserConfig set.";
    }
    if (pszRefusal != nullptr)
    {
        QvTrace2(0, &g_stScePublisher, pszRefusal, pThis);
        return resFE_INVALID_STATE;
    }
    QvResult res = CreateContext();
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::PrepareToSendPublish- failed to create context.", pThis);
        return res;
    }
    // Data and state are put in place before the configuration starts, because
    // OnUserAgentServiceConfigured takes its headers and body from m_stDataToPublish.
    m_stDataToPublish.m_pHeaders = std::move(pHeaders);
    m_stDataToPublish.m_pBody = std::move(pBody);
    m_eState = eSTATE_CONFIGURING;
    res = ConfigureUserAgentSvc(m_peer, m_peer.GetUri());
    // A success code whose top two bits are 01 means that the configuration will finish later. For
    // instance 0x40000001 masked with 0xC0000000 gives 0x40000000 and matches, while plain resS_OK
    // is ruled out before the mask. The caller gets resS_OK in both cases and learns of the real
    // outcome through its manager.
    if (QV_SUCCEEDED(res) && res != resS_OK && (static_cast<uint32_t>(res) & 0xC0000000u) == 0x40000000u)
    {
        QvTrace4(0, &g_stScePublisher,
                 "CScePublisher(%p)::PrepareToSendPublish- ISipUserAgentSvc configuration will be completed "
                 "asynchronously.",
                 pThis);
        return resS_OK;
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::PrepareToSendPublish- failed to configure ISipUserAgentSvc.",
                 pThis);
        // Everything set above is undone, so the publisher is idle again without a context and a
        // later Publish can start afresh.
        ReleaseInternalSipContext();
        m_stDataToPublish.Empty();
        m_eState = eSTATE_IDLE;
        return res;
    }
    return resS_OK;
}

// Creates the context, attaches the services and makes this object the manager of the publish
// service. A failure after the context exists releases it again, since PrepareToSendPublish
// refuses to run while m_spContext is set. The caller sees resFE_FAIL whichever step failed.
QvResult CScePublisher::CreateContext()
{
    void* pThis = static_cast<void*>(this);
    if (QV_FAILED(CreateInternalSipContext()) || m_spContext == nullptr)
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::CreateContext- could not create ISipContext instance.",
                 pThis);
        return resFE_FAIL;
    }
    if (QV_FAILED(AttachServices(GetSupportedServicesBitset())))
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::CreateContext- failed to attach services.", pThis);
        ReleaseInternalSipContext();
        return resFE_FAIL;
    }
    const CSharedPtr<ISipPublishSvc> spSvc = QueryShared<ISipPublishSvc>(m_spContext.Get(), IID_ISipPublishSvc);
    // A context without a publish service is handled as a failed configuration, which also keeps
    // spSvc from being used when null below.
    QvResult res = spSvc ? spSvc->SetManager(this) : resFE_FAIL;
    if (QV_SUCCEEDED(res))
    {
        res = spSvc->SetDefaultExpiration(m_uExpirationS);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::CreateContext- failed to configure services.", pThis);
        ReleaseInternalSipContext();
        return resFE_FAIL;
    }
    return resS_OK;
}

// Continues what PrepareToSendPublish began: on success the initial PUBLISH goes out, otherwise
// the publication ends. Both pointers are owned here and freed on return; the URI serves only for
// the traces, and the list is not read.
void CScePublisher::OnUserAgentServiceConfigured(int nResult, CTelUri* pTelUri, CList<CSipUri>* plstSipUris)
{
    COwned<CTelUri> pOwnedTelUri(pTelUri);
    COwned<CList<CSipUri>> plstOwnedSipUris(plstSipUris);
    void* pThis = static_cast<void*>(this);
    if (pOwnedTelUri != nullptr)
    {
        CBlob text;
        pOwnedTelUri->Serialize(text);
        // The serialized text is a blob without a terminator, and the traces print it with %s, so
        // a zero byte is appended.
        const unsigned char cEnd = 0;
        text.Append(&cEnd, 1);
        const char* pszTel = reinterpret_cast<const char*>(text.GetData());
        if (nResult >= 0)
        {
            QvTrace4(0, &g_stScePublisher,
                     "CScePublisher(%p)::OnUserAgentServiceConfigured- ENUM resolution for %s completed.", pThis,
                     pszTel);
        }
        else
        {
            QvTrace2(
                0, &g_stScePublisher,
                "CScePublisher(%p)::OnUserAgentServiceConfigured- Error performing ENUM resolution for %s. [%x \"%s\"]",
                pThis, pszTel, nResult, QvResultGetMsgStr(nResult));
        }
    }
    pOwnedTelUri.reset();
    plstOwnedSipUris.reset();

    // Shutdown does nothing but set its flags in eSTATE_CONFIGURING and relies on this callback to
    // finish. Nothing has been published yet, so there is nothing to remove and the second step
    // can follow directly.
    if (m_bShuttingDown)
    {
        m_stDataToPublish.Empty();
        ShutdownSecondStep();
        return;
    }
    if (nResult < 0)
    {
        // The publication cannot go anywhere: it ends rather than stay configuring for ever.
        m_stDataToPublish.Empty();
        m_eState = eSTATE_FAILED;
        Shutdown(true);
        return;
    }
    // The headers are kept apart from the body because SendPublish copies them. The originals are
    // stored on success, for later refreshes and the removal, while the body is given away.
    COwned<CHeaderList> pHeaders = std::move(m_stDataToPublish.m_pHeaders);
    const QvResult res = SendPublish(eTYPE_INITIAL, pHeaders.get(), std::move(m_stDataToPublish.m_pBody));
    if (QV_SUCCEEDED(res))
    {
        ReplaceStoredHeaders(std::move(pHeaders));
        m_eState = eSTATE_PUBLISHING;
        return;
    }
    pHeaders.reset();
    QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::OnUserAgentServiceConfigured- failed to send initial PUBLISH.",
             pThis);
    // eSTATE_FAILED makes Shutdown go straight to its second step, so the manager gets
    // eSTATUS_TERMINATED_ERROR and no remove PUBLISH is tried.
    m_eState = eSTATE_FAILED;
    Shutdown(true);
}

// Sends one request of the given type and reports it to the manager. It leaves m_eState alone: the
// caller sets the state that follows, on success and on failure. pHeaders stays with the caller,
// while pBody is consumed in either case.
QvResult CScePublisher::SendPublish(ETypeOfPublish eType, const CHeaderList* pHeaders, COwned<CSipMessageBody> pBody)
{
    CSharedPtr<ISipPublishSvc> spSvc = QueryShared<ISipPublishSvc>(m_spContext.Get(), IID_ISipPublishSvc);
    ISipPublishSvc* const pSvc = spSvc.Get();
    if (pSvc == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // The service is handed a list of its own through release(), so a copy is made and the caller
    // can still store the original.
    COwned<CHeaderList> pCopy(pHeaders != nullptr ? new (std::nothrow) CHeaderList(*pHeaders) : nullptr);
    // The type travels with the request as its opaque value. KindOf turns it back when the
    // response arrives, so no member has to remember which request is in flight.
    void* opq = reinterpret_cast<void*>(static_cast<uintptr_t>(eType));
    ISipClientTransaction* pTransaction = nullptr;
    QvResult res = resFE_FAIL;
    switch (eType)
    {
    case eTYPE_INITIAL:
        res = pSvc->Publish(opq, m_uExpirationS, ::GetEventType(m_eEventType), pCopy.release(), pBody.release(),
                            pTransaction);
        break;
    case eTYPE_REFRESH:
        // A refresh only prolongs what is already published and a remove ends it, so neither sends
        // a body.
        pBody.reset();
        res = pSvc->Refresh(opq, pCopy.release(), pTransaction);
        break;
    case eTYPE_MODIFY: res = pSvc->Modify(opq, pCopy.release(), pBody.release(), pTransaction); break;
    case eTYPE_REMOVE:
        pBody.reset();
        res = pSvc->Remove(opq, pCopy.release(), pTransaction);
        break;
    default:
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::SendPublish-Invalid type of publication",
                 static_cast<void*>(this));
        res = resFE_FAIL;
        break;
    }
    // The service and the transaction go before the outcome is acted on.
    spSvc.Reset(nullptr);
    AdoptShared(pTransaction).Reset(nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::SendPublish-Failed to send PUBLISH. Current state is: %i",
                 static_cast<void*>(this), static_cast<int>(m_eState));
        return res;
    }
    // Whatever was just sent supersedes the waiting modification. The flag is set again only by a
    // Publish that arrives during a refresh.
    m_bModificationPending = false;
    if (eType == eTYPE_INITIAL)
    {
        Report(IScePublisherMgr::eSTATUS_PUBLISHING);
    }
    else if (eType == eTYPE_REFRESH || eType == eTYPE_MODIFY)
    {
        Report(IScePublisherMgr::eSTATUS_UPDATING);
    }
    else if (!m_bShutdownOnError)
    {
        // A removal that follows an error is not announced: the next status the manager gets is
        // the final eSTATUS_TERMINATED_ERROR.
        Report(IScePublisherMgr::eSTATUS_REMOVING);
    }
    return res;
}

// The stored headers are those of the latest initial or modify PUBLISH that was sent. EvExpiring
// and Shutdown reuse them for the refresh and the remove.
void CScePublisher::ReplaceStoredHeaders(COwned<CHeaderList> pHeaders)
{
    m_pStoredHeaders = std::move(pHeaders);
}

// Sends the modification that waited for a refresh, whether that refresh succeeded or failed. If
// it cannot be sent, the whole publication ends in error, unlike a failed modify in Publish, which
// leaves the state as it was. pszWhere names the calling handler in the trace.
void CScePublisher::SendPendingModification(const char* pszWhere)
{
    COwned<CHeaderList> pHeaders = std::move(m_stPendingModification.m_pHeaders);
    if (QV_SUCCEEDED(SendPublish(eTYPE_MODIFY, pHeaders.get(), std::move(m_stPendingModification.m_pBody))))
    {
        ReplaceStoredHeaders(std::move(pHeaders));
        m_eState = eSTATE_PUBLISHING;
        return;
    }
    QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::%s- failed to send a modify PUBLISH.", static_cast<void*>(this),
             pszWhere);
    pHeaders.reset();
    m_eState = eSTATE_FAILED;
    Shutdown(true);
}

void CScePublisher::Report(IScePublisherMgr::EPublicationStatus eStatus)
{
    if (m_pMgr == nullptr)
    {
        return;
    }
    QvTrace4(0, &g_stScePublisher, "CScePublisher(%p)::Report- reporting IScePublisherMgr::EvPublicationStatus(%p, %i)",
             static_cast<void*>(this), static_cast<void*>(static_cast<IScePublisher*>(this)),
             static_cast<int>(eStatus));
    m_pMgr->EvPublicationStatus(this, eStatus);
}

// Reads back the type stored by SendPublish. It must be called before SetOpaque(nullptr), which
// wipes it.
CScePublisher::ETypeOfPublish CScePublisher::KindOf(ISipClientEventControl* pCtrl)
{
    return static_cast<ETypeOfPublish>(reinterpret_cast<uintptr_t>(pCtrl->GetOpaque()));
}

// ---- Responses ----

void CScePublisher::EvProgress(ISipPublishSvc*, ISipClientEventControl* pCtrl, const CSipPacket&)
{
    pCtrl->ClearClientEvents();
}

void CScePublisher::EvSuccess(ISipPublishSvc*, ISipClientEventControl* pCtrl, const CSipPacket&)
{
    const ETypeOfPublish eType = KindOf(pCtrl);
    pCtrl->ClearClientEvents();
    pCtrl->SetOpaque(nullptr);
    // The waiting modification goes out before the refresh is reported, so the manager hears
    // eSTATUS_UPDATING and not eSTATUS_PUBLISHED. During a shutdown it is left unsent, because the
    // publication is about to be removed.
    if (eType == eTYPE_REFRESH && m_bModificationPending && !m_bShuttingDown)
    {
        SendPendingModification("EvSuccess");
        return;
    }
    if (eType == eTYPE_INITIAL || eType == eTYPE_MODIFY || eType == eTYPE_REFRESH)
    {
        m_eState = eSTATE_PUBLISHED;
        Report(IScePublisherMgr::eSTATUS_PUBLISHED);
        // A shutdown asked for while the request was in flight was put off until now. With the
        // state at eSTATE_PUBLISHED, resuming it sends the remove PUBLISH, or skips that if the
        // publisher was aborted.
        if (m_bShuttingDown)
        {
            ResumeShutdown(m_bShutdownOnError);
        }
        return;
    }
    if (eType == eTYPE_REMOVE)
    {
        m_eState = eSTATE_REMOVED;
        ShutdownSecondStep();
        return;
    }
    // An opaque value that matches none of the types leaves the state of the publication unknown,
    // so it ends in error.
    m_eState = eSTATE_FAILED;
    Shutdown(true);
}

// Gives the seconds to wait before the failed request is sent again, or 0 for no retry. A
// Retry-After header allows more codes than its absence does: 404 with 120 gives 120, if the cap
// allows it, and 404 without one gives 0. 503 without the header gives m_uRetryDelayS, and a code
// outside the lists, such as 403, gives 0 even with the header.
uint64_t CScePublisher::GetRetryTime(const CSipPacket& rResponse) const
{
    const CSipStatusLine* pStatus = rResponse.GetStatusLine();
    // A response without a status line counts as code 0, which is in neither list, so it is not
    // retried.
    const unsigned int uCode = pStatus != nullptr ? pStatus->GetStatusCode() : 0;
    uint64_t uRetryAfter = 0;
    QvResult res = resS_OK;
    const CSipHeader* pRetryAfter = rResponse.GetHeaderList().Get(eHDR_RETRY_AFTER, &res, 0);
    if (pRetryAfter != nullptr)
    {
        const CToken& rtok = pRetryAfter->GetTokenForm().m_tok1;
        if (!ParseDelay(rtok.CStr(), rtok.GetSize(), uMAX_RETRY_AFTER_S, uRetryAfter))
        {
            QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::GetRetryTime-failed to parse Retry-After header.",
                     static_cast<const void*>(this));
            // A malformed value is handled like a missing header, or like a value of zero: the
            // default delay applies if the code allows it.
            uRetryAfter = 0;
        }
    }
    if (uRetryAfter != 0)
    {
        if (!IsIn(uCode, {404, 408, 412, 413, 480, 486, 500, 503, 504, 600, 603}))
        {
            return 0;
        }
        return uRetryAfter;
    }
    return IsIn(uCode, {408, 480, 486, 500, 503, 504}) ? m_uRetryDelayS : 0;
}

// Decides what follows a refused request: finish the shutdown, send the waiting modification
// instead, retry after a delay, or end in error. The order of the tests matters, since a failed
// remove must never be retried and a shutdown takes precedence over a retry.
void CScePublisher::EvFailure(ISipPublishSvc*, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    void* pThis = static_cast<void*>(this);
    const ETypeOfPublish eType = KindOf(pCtrl);
    if (eType < eTYPE_INITIAL || eType > eTYPE_REMOVE)
    {
        pCtrl->ClearClientEvents();
        m_eState = eSTATE_FAILED;
        Shutdown(true);
        return;
    }
    if (eType == eTYPE_REMOVE)
    {
        QvTrace2(0, &g_stScePublisher,
                 "CScePublisher(%p)::EvFailure-remove PUBLISH has failed; No request will sent again.", pThis);
        pCtrl->ClearClientEvents();
        ShutdownSecondStep();
        return;
    }
    // The newer modification takes the place of a retry, since repeating the old request would
    // only publish state that is already out of date.
    if ((eType == eTYPE_INITIAL || eType == eTYPE_REFRESH) && m_bModificationPending && !m_bShuttingDown)
    {
        pCtrl->ClearClientEvents();
        SendPendingModification("EvFailure");
        return;
    }
    const uint64_t uDelayS = GetRetryTime(rResponse);
    if (uDelayS == 0 || m_bShuttingDown)
    {
        pCtrl->ClearClientEvents();
        if (m_bShuttingDown)
        {
            // A failed initial PUBLISH left nothing on the server, so the shutdown resumes as if
            // idle and sends no removal. After a failed refresh or modify the earlier publication
            // may still stand, so the state becomes eSTATE_PUBLISHED and a remove PUBLISH is sent.
            m_eState = eType == eTYPE_INITIAL ? eSTATE_IDLE : eSTATE_PUBLISHED;
            ResumeShutdown(m_bShutdownOnError);
            return;
        }
        m_eState = eSTATE_FAILED;
        Shutdown(true);
        return;
    }
    QvTrace4(0, &g_stScePublisher, "CScePublisher(%p):EvFailure-retrying the request in %u seconds.", pThis,
             static_cast<unsigned int>(uDelayS));
    Report(IScePublisherMgr::eSTATUS_FAILURE_RETRYING);
    // The timer's opaque value carries a reference until EvTimerServiceMgrAwaken takes it back.
    CSharedPtr<ISipClientEventControl> spTimerHold(pCtrl);
    // While a refresh or modify waits for its retry, the state is eSTATE_PUBLISHED, so Publish
    // still accepts a modification. While the initial request waits, eSTATE_RETRYING_INITIAL makes
    // Publish refuse.
    m_eState = eType == eTYPE_INITIAL ? eSTATE_RETRYING_INITIAL : eSTATE_PUBLISHED;
    // The delay is in seconds and the timer takes milliseconds, so 30 becomes 30000.
    if (QV_SUCCEEDED(StartTimer(uRETRY_TIMER, uDelayS * 1000, pCtrl, ITimerService::ePERIODICITY_ONCE)))
    {
        // The timer now owns the reference, so it is detached here and not released. On the
        // failure path below, Reset drops it.
        spTimerHold.Detach();
        return;
    }
    QvTrace2(0, &g_stScePublisher, "CScePublisher(%p):EvFailure-failed to start timer.", pThis);
    pCtrl->ClearClientEvents();
    spTimerHold.Reset(nullptr);
    m_eState = eSTATE_FAILED;
    Shutdown(true);
}

void CScePublisher::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    // Other timer ids belong to the base class, and their opaque value must not be adopted as an
    // event control.
    if (uTimerId != uRETRY_TIMER)
    {
        CSceBaseComponent::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
        return;
    }
    // The reference EvFailure handed to the timer.
    const CSharedPtr<ISipClientEventControl> spCtrl = AdoptShared(static_cast<ISipClientEventControl*>(pOpaque));
    ISipClientEventControl* const pCtrl = spCtrl.Get();
    if (pCtrl == nullptr)
    {
        return;
    }
    void* pThis = static_cast<void*>(this);
    if (bStopped)
    {
        QvTrace4(0, &g_stScePublisher,
                 "CScePublisher(%p)::EvTimerServiceMgrAwaken- retry timer has been stopped; abandoning reissue.",
                 pThis);
        pCtrl->ClearClientEvents();
    }
    else
    {
        QvTrace4(0, &g_stScePublisher, "CScePublisher(%p)::EvTimerServiceMgrAwaken- reissuing PUBLISH.", pThis);
        if (QV_FAILED(ReIssuePublish(pCtrl)))
        {
            QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::EvTimerServiceMgrAwaken- failed to reissue PUBLISH.",
                     pThis);
            pCtrl->ClearClientEvents();
        }
    }
}

// Sends the same request again through its event control. It is used by the retry timer and,
// without a delay, by ProcessFailureToReissue; both need the state to be eSTATE_PUBLISHED or
// eSTATE_RETRYING_INITIAL beforehand.
QvResult CScePublisher::ReIssuePublish(ISipClientEventControl* pCtrl)
{
    if (m_bShuttingDown)
    {
        return resS_OK;
    }
    // While the retry timer was running, a Publish or EvExpiring may have sent a newer request and
    // moved the state on. The old request is then refused here and not sent after the newer one.
    if (m_eState != eSTATE_PUBLISHED && m_eState != eSTATE_RETRYING_INITIAL)
    {
        return resFE_INVALID_STATE;
    }
    ISipClientTransaction* pTransaction = nullptr;
    // The same opaque value is passed on, so KindOf still gives the right type when the new
    // response arrives.
    const QvResult res = pCtrl->ReIssueRequest(pCtrl->GetOpaque(), pTransaction);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::ReIssuePublish- failed to reissue PUBLISH request.",
                 static_cast<void*>(this));
        return res;
    }
    AdoptShared(pTransaction).Reset(nullptr);  // the reissued transaction is not followed
    // The old state is read before it is overwritten, because it tells a repeated initial request
    // from a repeated update. A reissued refresh also runs as eSTATE_PUBLISHING, so a Publish made
    // meanwhile is refused and not kept for later.
    const bool bWasPublished = m_eState == eSTATE_PUBLISHED;
    m_eState = eSTATE_PUBLISHING;
    Report(bWasPublished ? IScePublisherMgr::eSTATUS_UPDATING : IScePublisherMgr::eSTATUS_PUBLISHING);
    return res;
}

void CScePublisher::EvExpiresIntervalTooBrief(ISipPublishSvc*, ISipClientEventControl* pCtrl, unsigned int,
                                              const CSipPacket&)
{
    ProcessFailureToReissue(pCtrl);
}

void CScePublisher::EvConditionalRequestFailed(ISipPublishSvc*, ISipClientEventControl* pCtrl, unsigned int,
                                               const CSipPacket&)
{
    ProcessFailureToReissue(pCtrl);
}

// Shared by the two failures that are answered by sending the request again at once, with no retry
// timer. A remove is not repeated: the publication counts as removed and the shutdown completes.
void CScePublisher::ProcessFailureToReissue(ISipClientEventControl* pCtrl)
{
    const ETypeOfPublish eType = KindOf(pCtrl);
    if (eType == eTYPE_REMOVE)
    {
        QvTrace2(0, &g_stScePublisher,
                 "CScePublisher(%p)::ProcessFailureToReissue- remove PUBLISH failed. This error is ignored.",
                 static_cast<void*>(this));
        pCtrl->SetOpaque(nullptr);
        pCtrl->ClearClientEvents();
        m_eState = eSTATE_REMOVED;
        ShutdownSecondStep();
        return;
    }
    Report(IScePublisherMgr::eSTATUS_FAILURE_RETRYING);
    if (m_bShuttingDown)
    {
        m_bShutdownOnError = true;
        pCtrl->SetOpaque(nullptr);
        pCtrl->ClearClientEvents();
        // The choice is the same as in EvFailure: after an initial request there is nothing to
        // remove, otherwise a remove PUBLISH is still due. The shutdown now counts as one on
        // error, so the final status is eSTATUS_TERMINATED_ERROR.
        m_eState = eType == eTYPE_INITIAL ? eSTATE_IDLE : eSTATE_PUBLISHED;
        ResumeShutdown(true);
        return;
    }
    // ReIssuePublish accepts only these two states and picks the status it reports from them, so
    // the state must be set first.
    m_eState = eType == eTYPE_INITIAL ? eSTATE_RETRYING_INITIAL : eSTATE_PUBLISHED;
    if (QV_FAILED(ReIssuePublish(pCtrl)))
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::ProcessFailureToReissue- failed to reissue PUBLISH.",
                 static_cast<void*>(this));
        pCtrl->SetOpaque(nullptr);
        pCtrl->ClearClientEvents();
        m_eState = eSTATE_FAILED;
        Shutdown(true);
    }
}

// A success response that the service could not accept ends the publication. Because the state is
// eSTATE_FAILED before either shutdown call, both go directly to the second step, and no remove
// PUBLISH is sent as it would be after EvFailure.
void CScePublisher::EvProtocolError(ISipPublishSvc*, ISipClientEventControl* pCtrl, const CSipPacket&)
{
    const ETypeOfPublish eType = KindOf(pCtrl);
    QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::EvProtocolError-received erroneous 2xx for %i PUBLISH.",
             static_cast<void*>(this), static_cast<int>(eType));
    if (eType == eTYPE_REMOVE)
    {
        pCtrl->ClearClientEvents();
        ShutdownSecondStep();
        return;
    }
    m_eState = eSTATE_FAILED;
    if (eType == eTYPE_INITIAL || eType == eTYPE_REFRESH || eType == eTYPE_MODIFY)
    {
        pCtrl->SetOpaque(nullptr);
    }
    pCtrl->ClearClientEvents();
    if (m_bShuttingDown)
    {
        ResumeShutdown(true);
        return;
    }
    Shutdown(true);
}

void CScePublisher::EvExpiring(ISipPublishSvc*)
{
    // During a shutdown the publication is not prolonged, as its removal is already under way or
    // will follow.
    if (m_bShuttingDown)
    {
        return;
    }
    // A request is already in flight, and a refresh sent beside it would be a second one at the
    // same time.
    if (m_eState == eSTATE_PUBLISHING || m_eState == eSTATE_REFRESHING)
    {
        QvTrace4(0, &g_stScePublisher, "CScePublisher(%p)::EvExpiring-Currently publishing, event is ignored",
                 static_cast<void*>(this));
        return;
    }
    // The refresh repeats the headers of the last publication and has no body. Only when it has
    // been sent does the state become eSTATE_REFRESHING, in which Publish keeps a modification for
    // later.
    if (QV_SUCCEEDED(SendPublish(eTYPE_REFRESH, m_pStoredHeaders.get(), nullptr)))
    {
        m_eState = eSTATE_REFRESHING;
        return;
    }
    m_eState = eSTATE_FAILED;
    Shutdown(true);
}

void CScePublisher::EvExpired(ISipPublishSvc*)
{
    if (m_bShuttingDown)
    {
        return;
    }
    // The publication has already lapsed, so the state is set to failed to make Shutdown skip the
    // remove PUBLISH.
    m_eState = eSTATE_FAILED;
    Shutdown(true);
}

// ---- The end ----

QvResult CScePublisher::Terminate()
{
    if (m_bShuttingDown || m_eState == eSTATE_TERMINATED)
    {
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::Terminate- Already terminating (%i, %i)",
                 static_cast<void*>(this), static_cast<int>(m_bShuttingDown), static_cast<int>(m_eState));
        return resFE_INVALID_STATE;
    }
    Shutdown(false);
    return resS_OK;
}

QvResult CScePublisher::Abort()
{
    // Only a second Abort is refused, so it can also follow a Terminate. The flag is set before
    // Shutdown because Shutdown reads it to skip the remove PUBLISH, and a shutdown that is
    // already waiting reads it when it resumes.
    if (m_bAborted)
    {
        return resFE_INVALID_STATE;
    }
    m_bAborted = true;
    Shutdown(false);
    return resS_OK;
}

// Shutdown returns at once while m_bShuttingDown is set, so the flag is cleared to let it run
// again, this time with the state that the response has settled.
void CScePublisher::ResumeShutdown(bool bOnError)
{
    m_bShuttingDown = false;
    Shutdown(bOnError);
}

// First step of the end: depending on the state, it finishes at once, waits for an event or sends
// the remove PUBLISH. The flags are set before the state is looked at, so a handler that runs
// later knows that a shutdown is pending and whether an error caused it.
void CScePublisher::Shutdown(bool bOnError)
{
    if (m_bShuttingDown || m_eState == eSTATE_TERMINATED)
    {
        return;
    }
    m_bShuttingDown = true;
    m_bShutdownOnError = bOnError;
    void* pThis = static_cast<void*>(this);
    switch (m_eState)
    {
    case eSTATE_IDLE:
    case eSTATE_FAILED: ShutdownSecondStep(); return;
    // Nothing can be finished until the configuration reports back. OnUserAgentServiceConfigured
    // sees the flag and completes the shutdown, for an abort as well.
    case eSTATE_CONFIGURING: return;
    case eSTATE_RETRYING_INITIAL:
        // The initial request was never accepted, so stopping its retry is enough and no removal
        // is needed.
        StopTimer(uRETRY_TIMER);
        ShutdownSecondStep();
        return;
    case eSTATE_PUBLISHING:
    case eSTATE_REFRESHING:
        // Without an abort the response is awaited, since only then is it known whether there is a
        // publication to remove. The response handlers then call ResumeShutdown.
        if (m_bAborted)
        {
            QvTrace4(0, &g_stScePublisher, "CScePublisher(%p)::Shutdown- aborting; skipping publication removing.",
                     pThis);
            ShutdownSecondStep();
        }
        return;
    case eSTATE_PUBLISHED:
    {
        // A refresh or modify may be waiting for its retry, and it must not be sent again once the
        // publication is being removed.
        StopTimer(uRETRY_TIMER);
        if (m_bAborted)
        {
            QvTrace4(0, &g_stScePublisher, "CScePublisher(%p)::Shutdown- aborting; skipping publication removing.",
                     pThis);
            ShutdownSecondStep();
            return;
        }
        const QvResult res = SendPublish(eTYPE_REMOVE, m_pStoredHeaders.get(), nullptr);
        if (QV_SUCCEEDED(res))
        {
            // The remove is now in flight like any other request. m_bShuttingDown remains set,
            // which keeps Publish and EvExpiring from acting until its response leads to the
            // second step.
            m_eState = eSTATE_PUBLISHING;
            return;
        }
        QvTrace2(0, &g_stScePublisher, "CScePublisher(%p)::RemovePublication-failed to send remove PUBLISH (%x).",
                 pThis, res);
        m_eState = eSTATE_FAILED;
        QvTrace2(0, &g_stScePublisher,
                 "CScePublisher(%p)::Shutdown- failed to send remove PUBLISH; continuing shutdown.", pThis);
        ShutdownSecondStep();
        return;
    }
    default: QvAssert(false); return;
    }
}

// Last step of the end, reached on each path whether or not the removal worked. The context is
// released and the state set to eSTATE_TERMINATED before the manager is told, so Publish and
// Terminate are refused if it calls them from the callback.
void CScePublisher::ShutdownSecondStep()
{
    ReleaseInternalSipContext();
    const IScePublisherMgr::EPublicationStatus eStatus =
        m_bShutdownOnError ? IScePublisherMgr::eSTATUS_TERMINATED_ERROR : IScePublisherMgr::eSTATUS_TERMINATED;
    m_eState = eSTATE_TERMINATED;
    if (m_pMgr == nullptr)
    {
        QvTrace4(0, &g_stScePublisher,
                 "CScePublisher(%p)::Shutdown- Did not report IScePublisherMgr::EvPublicationStatus because no manager "
                 "was set.",
                 static_cast<void*>(this));
        return;
    }
    IScePublisherMgr* pMgr = m_pMgr;
    // The manager is forgotten before it is called, so the final status is the last one it gets,
    // and it is sent through the local copy.
    m_pMgr = nullptr;
    QvTrace4(
        0, &g_stScePublisher, "CScePublisher(%p):Shutdown- reporting IScePublisherMgr::EvPublicationStatus(%p, %i)",
        static_cast<void*>(this), static_cast<void*>(static_cast<IScePublisher*>(this)), static_cast<int>(eStatus));
    pMgr->EvPublicationStatus(this, eStatus);
}
