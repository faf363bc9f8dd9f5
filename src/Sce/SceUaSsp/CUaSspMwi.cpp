/*
 * Runs a message-waiting subscription by steering an aggregated subscriber and turning its events
 * into calls on the application's manager. SetConfiguration has to succeed before Subscribe,
 * because the server address and the expiration are read from the stored configuration. Status
 * events pass straight through to the manager. A NOTIFY body goes through a search for the
 * summary, then parsing, then the manager, and the outcome picks the SIP response code. The
 * manager is a plain pointer shared by both event paths, and events that arrive before it is set
 * are not reported.
 */
#include "Sce/SceUaSsp/CUaSspMwi.h"

#include <new>
#include <string>

#include "Framework/Basic/COwned.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionControl.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "Sce/SceUaSsp/IUaSspMwiConfig.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "Sce/SceUaSsp/UaSspMwiHelpers.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipUri.h"

// A constructor cannot return an error, so a failed subscriber creation just leaves m_spSubscriber
// null. CreateInstance tests that member and discards the object.
CUaSspMwi::CUaSspMwi(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter), m_opqApplication(nullptr), m_pMgr(nullptr)
{
    // Passing the outer unknown makes this an aggregation: the subscriber shares this component's
    // identity and lifetime. Aggregation requires asking for IID_IEComUnknown here, which gives
    // the subscriber's own non-delegating unknown, the one pointer that can really hold and
    // release it.
    CreateEComInstance(&CLSID_CSceSubscriber, GetOuterIEComUnknown(), &IID_IEComUnknown, m_spSubscriber.Receive());
    if (ISceSubscriber* pSubscriber = GetSubscriber())
    {
        // The subscriber's traces then appear under the message-waiting nodes instead of its
        // general ones.
        pSubscriber->OverrideTracingNodes(g_stSceUaSspMwi, g_stSceUaSspMwiEcom);
        // Routes the ISceSubscriberMgr events back here. It is done during construction so that
        // the manager is in place before a configuration or a Subscribe can reach the subscriber.
        pSubscriber->SetManager(this);
    }
}

CUaSspMwi::~CUaSspMwi()
{
    // The configuration first, then the subscriber it configured.
    m_spMwiConfig.Reset(nullptr);
    m_spSubscriber.Reset(nullptr);
}

// Returns either a component with a working subscriber or null with resFE_FAIL. The same code
// covers a failed allocation and a missing subscriber, and *ppCreated is written in both cases.
QvResult CUaSspMwi::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CUaSspMwi* pMwi = new (std::nothrow) CUaSspMwi(pOuter);
    if (pMwi != nullptr && pMwi->m_spSubscriber == nullptr)
    {
        delete pMwi;
        pMwi = nullptr;
    }
    *ppCreated = pMwi;
    return pMwi != nullptr ? resS_OK : resFE_FAIL;
}

// Registers the class first, since nothing else matters if it cannot be created, and then
// announces the body types to the core configuration. The returned value is that of the class
// registration.
QvResult CUaSspMwi::InitializeCUaSspMwi()
{
    const QvResult res = RegisterECom(&CLSID_CUaSspMwi, &CUaSspMwi::CreateInstance);
    if (QV_FAILED(res))
    {
        return res;
    }
    const CSharedPtr<ISceCoreConfig> spConfig = CreateShared<ISceCoreConfig>(CLSID_CSceCoreConfig, IID_ISceCoreConfig);
    if (spConfig)
    {
        spConfig->RegisterSupportedPayload(eSIPMEDIATYPE_APPLICATION_SIMPLE_MESSAGE_SUMMARY);
        // A summary may be the whole body or one part of a multipart body, so the container type
        // is registered as well.
        spConfig->RegisterSupportedPayload(eSIPMEDIATYPE_MULTIPART_MIXED);
    }
    return res;
}

void CUaSspMwi::FinalizeCUaSspMwi()
{
    if (QV_FAILED(UnregisterECom(&CLSID_CUaSspMwi)))
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(static)::FinalizeCUaSspMwi-Unable to unregister ECOM.");
    }
}

// Resolves interfaces in three steps: the unknown from the base class, IUaSspMwi from this object,
// and anything else from the aggregated subscriber. A caller can therefore reach the subscriber's
// other interfaces, such as ISceBasicExtensionControl, as if this component implemented them.
QvResult CUaSspMwi::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid == nullptr || ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IEComUnknown))
    {
        // The base class answers for the unknown. Forwarding this request to the subscriber would
        // hand out the inner object's identity instead of this one's.
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    if (IsEqualSEComGuid(pIid, &IID_IUaSspMwi))
    {
        *ppInterface = CSharedPtr<IUaSspMwi>(this).Detach();
        return resS_OK;
    }
    // The application drives message waiting only through IUaSspMwi.
    if (IsEqualSEComGuid(pIid, &IID_ISceSubscriber) || m_spSubscriber == nullptr)
    {
        *ppInterface = nullptr;
        return resFE_TARVOFW_ECOM_NO_INTERFACE;
    }
    return m_spSubscriber->QueryIf(pIid, ppInterface);
}

ISceSubscriber* CUaSspMwi::GetSubscriber()
{
    // The query's reference went to this component (the subscriber's outer object): the holder
    // gives it back, and the subscriber lives as long as this component.
    return QueryShared<ISceSubscriber>(m_spSubscriber.Get(), IID_ISceSubscriber).Get();
}

QvResult CUaSspMwi::SetManager(IUaSspMwiMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::SetManager-Manager is NULL.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // No reference is taken, so the manager must stay alive for as long as events can arrive. Null
    // is refused above, which means a manager can be replaced but not removed.
    m_pMgr = pMgr;
    return resS_OK;
}

// Accepts one configuration for the component's lifetime. Everything is checked before anything is
// stored, so a failed call leaves the component unconfigured and may be repeated, while a call
// after a success gets resFE_INVALID_ARGUMENT.
QvResult CUaSspMwi::SetConfiguration(IEComUnknown* pUserConfig)
{
    if (pUserConfig == nullptr || m_spMwiConfig != nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::SetConfig-Config cannot be NULL or already set.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // Both interfaces come from the same object: the general user part is for the subscriber, and
    // the message-waiting part stays here for Subscribe.
    const CSharedPtr<ISceUserConfig> spUser = QueryShared<ISceUserConfig>(pUserConfig, IID_ISceUserConfig);
    const CSharedPtr<IUaSspMwiConfig> spMwiConfig = QueryShared<IUaSspMwiConfig>(pUserConfig, IID_IUaSspMwiConfig);
    QvResult res = resS_OK;
    if (!spUser || !spMwiConfig)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::SetConfig-Could not query User or MWI configurations interfaces.",
                 static_cast<void*>(this));
        res = resFE_FAIL;
    }
    else if (spMwiConfig->GetMwiServerAddress() == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::SetConfig-No Mwi Server address configured.",
                 static_cast<void*>(this));
        res = resFE_FAIL;
    }
    else
    {
        m_spMwiConfig = spMwiConfig;
        ISceSubscriber* pSubscriber = GetSubscriber();
        if (pSubscriber != nullptr)
        {
            pSubscriber->SetConfiguration(spUser.Get());
        }
    }
    return res;
}

void CUaSspMwi::GetConfiguration(ISceUserConfig*& rpConfig)
{
    // Cleared first so that the caller reads null, not an old value, when there is no subscriber.
    rpConfig = nullptr;
    ISceSubscriber* pSubscriber = GetSubscriber();
    if (pSubscriber != nullptr)
    {
        pSubscriber->GetConfiguration(rpConfig);
    }
}

// Builds the server's name-address and starts a message-summary subscription. Address and
// expiration are read from the configuration on each call, so values changed since
// SetConfiguration apply to the next Subscribe.
QvResult CUaSspMwi::Subscribe(CSceCallerPreferences* pCallerPrefs)
{
    // Takes ownership before any check, so the early returns below free the preferences and the
    // caller must not use them after the call, whatever the result.
    COwned<CSceCallerPreferences> pOwnedCallerPrefs(pCallerPrefs);
    QvTrace6(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::Subscribe(%p)", static_cast<void*>(this),
             static_cast<void*>(pOwnedCallerPrefs.get()));
    ISceSubscriber* pSubscriber = GetSubscriber();
    if (m_spMwiConfig == nullptr || pSubscriber == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::Subscribe- no configuration has been set.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    CNameAddr* pServer = new (std::nothrow) CNameAddr();
    if (pServer == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // The name-address gets its own copy of the URI because the configuration keeps and later
    // deletes the original.
    pServer->SetUri(m_spMwiConfig->GetMwiServerAddress()->GenerateCopy(), CString(""));
    // release() hands the preferences over to the subscriber, so the local holder no longer frees
    // them on return.
    return pSubscriber->Subscribe(pServer, nullptr, eSIPEVENTTYPE_MESSAGE_SUMMARY,
                                  m_spMwiConfig->GetSubscriptionExpirationTime(), pOwnedCallerPrefs.release(), nullptr,
                                  nullptr);
}

QvResult CUaSspMwi::Unsubscribe()
{
    ISceSubscriber* pSubscriber = GetSubscriber();
    return pSubscriber != nullptr ? pSubscriber->Unsubscribe() : resFE_INVALID_STATE;
}

void CUaSspMwi::Terminate()
{
    ISceSubscriber* pSubscriber = GetSubscriber();
    if (pSubscriber != nullptr)
    {
        pSubscriber->Abort();
    }
}

QvResult CUaSspMwi::HandleIncomingNotify(const CSipPacket&)
{
    return resFE_NOT_IMPLEMENTED;
}

// ---- ISceSubscriberMgr ----

void CUaSspMwi::EvSubscriptionStatus(ISceSubscriber*, ESubscriptionStatus eStatus)
{
    if (m_pMgr == nullptr)
    {
        return;
    }
    // The cast matters for the trace: with several base classes the IUaSspMwi pointer can differ
    // from this, and the manager receives the IUaSspMwi one.
    QvTrace4(0, &g_stSceUaSspMwi,
             "CUaSspMwi(%p)::EvSubscriptionStatus - reporting IUaSspMwiMgr::EvSubscriptionStatus(%p, %i)",
             static_cast<void*>(this), static_cast<void*>(static_cast<IUaSspMwi*>(this)), eStatus);
    m_pMgr->EvSubscriptionStatus(this, eStatus);
}

// Each path ends in one attempt to answer the NOTIFY. The code stays 200 without a manager, when
// no summary is found, or when the summary was reported; it becomes 415 when the search fails and
// 488 when the summary cannot be used. For example, a null pPayload gives 200, but a summary part
// of size 0 makes the helper return resFE_INVALID_ARGUMENT and gives 488.
void CUaSspMwi::EvResourceStateUpdate(ISceSubscriber*, ISipServerEventControl* pCtrl, const CSipMessageBody& rBody)
{
    unsigned int uCode = 200;
    const char* pszReason = nullptr;
    bool bAcceptEncoding = false;
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::EvResourceStateUpdate-No manager present, payload not processed.",
                 static_cast<void*>(this));
    }
    else
    {
        const CBlob* pPayload = nullptr;
        const EUaSspSummarySearch eSearch = UaSspFindMessageSummary(rBody, g_stSceUaSspMwi, pPayload);
        // A failed search is tested before the null payload: it means a mandatory part could not
        // be handled, whereas a null payload alone means there was nothing to report.
        if (eSearch == eSUMMARY_SEARCH_FAILED)
        {
            QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::EvResourceStateUpdate- mandatory payload not supported.",
                     static_cast<void*>(this));
            uCode = 415;
            // Remembered for later because the header list does not exist yet.
            bAcceptEncoding = true;
        }
        else if (pPayload == nullptr)
        {
            QvTrace4(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::EvResourceStateUpdate- no payload found; ignoring payload.",
                     static_cast<void*>(this));
        }
        else if (QV_FAILED(ReportEvMailboxStatusHelper(pPayload)))
        {
            QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::EvResourceStateUpdate- invalid payload; rejecting NOTIFY.",
                     static_cast<void*>(this));
            uCode = 488;
            pszReason = "Payload Parsing Error";
        }
    }
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    // Without memory for the list the response still goes out, just without extra headers.
    if (pHeaders != nullptr)
    {
        if (bAcceptEncoding)
        {
            UaSspAddAcceptEncodingIdentity(*pHeaders);
        }
        // The subscriber's own unknown is queried, as the capabilities belong to the user
        // configuration it was given.
        const CSharedPtr<ISceBasicExtensionControl> spExtensionControl =
            QueryShared<ISceBasicExtensionControl>(m_spSubscriber.Get(), IID_ISceBasicExtensionControl);
        QvAssert(spExtensionControl.Get() != nullptr);
        if (spExtensionControl)
        {
            spExtensionControl->GetSceSipCapabilities()->GetCapabilitiesHeaders(15, *pHeaders);
        }
    }
    // The event returns nothing, so a failed send can only be traced; a summary already reported
    // to the manager stays reported.
    if (QV_FAILED(pCtrl->SendResponse(uCode, pszReason, pHeaders, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::EvResourceStateUpdate- failed to send response; ignoring error.",
                 static_cast<void*>(this));
    }
}

// Parses the summary, lends it to the manager and frees it. A failure result makes
// EvResourceStateUpdate reject the NOTIFY, so it is reserved for an empty or unparsable payload.
QvResult CUaSspMwi::ReportEvMailboxStatusHelper(const CBlob* pPayload)
{
    if (pPayload == nullptr || pPayload->GetSize() == 0)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::ReportEvMailboxStatusHelper- no payload in NORIFY.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    CMessageSummary* pSummary = UaSspParseMessageSummary(*pPayload);
    if (pSummary == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::ReportEvMailboxStatusHelper- failed to parse NOTIFY payload.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    QvTrace4(0, &g_stSceUaSspMwi,
             "CUaSspMwi(%p)::ReportEvMailboxStatusHelper- reporting IUaSspMwiMgr::EvMailboxStatus(%p, %p)",
             static_cast<void*>(this), static_cast<void*>(static_cast<IUaSspMwi*>(this)), static_cast<void*>(pSummary));
    if (m_pMgr != nullptr)
    {
        // The summary is lent for the duration of the call and deleted right after it, so a
        // manager that needs the data later must copy it. The component must also survive the
        // callback, since the response is still to be sent.
        m_pMgr->EvMailboxStatus(this, *pSummary);
    }
    delete pSummary;
    return resS_OK;
}

// This and the following callbacks exist to satisfy ISceSubscriberMgr. Subscribe asks for
// message-summary alone, so watcher and resource-list data has no use here; the arguments are
// ignored and the call leaves a trace.
void CUaSspMwi::EvWatcherInfo(ISceSubscriber*, const SWatcherInfo&, bool)
{
    QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p):EvWatcherInfo- Method not implemented", static_cast<void*>(this));
}

void CUaSspMwi::EvWatcherInfoUpdateDone()
{
    QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p):EvWatcherInfoUpdateDone- Method not implemented",
             static_cast<void*>(this));
}

void CUaSspMwi::EvResourceListUpdate(const char*, CVector<CXmlElement*>&, bool)
{
    QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p):EvResourceListUpdate- Method not implemented",
             static_cast<void*>(this));
}

void CUaSspMwi::EvResourceListUpdateDone()
{
    QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p):EvResourceListUpdateDone- Method not implemented",
             static_cast<void*>(this));
}

void CUaSspMwi::EvResourceListItemUpdate(ISceSubscriber*, const SResourceListResourceInfo*)
{
    QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p):EvResourceListItemUpdate- Method not implemented",
             static_cast<void*>(this));
}
