// The registration's watch over itself: a subscription to the "reg" event package and what the
// registrar's reg-info documents say about this device's contact.
#include <strings.h>

#include <cstdint>
#include <new>
#include <utility>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserEventControl.h"
#include "Sce/SceUaSsp/CUaSspRegistration.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspMwiHelpers.h"
#include "Sce/SceUaSsp/UaSspReginfoHelpers.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"

// Builds the subscriber in a local pointer and stores it in m_spSubscriber only when both the
// manager and the configuration have been accepted. The member is therefore either null or ready
// for use, and a failed attempt can simply be repeated by the next Subscribe.
QvResult CUaSspRegistration::CreateSubscriber(ISceUserConfig* pUserConfig)
{
    QvAssert(pUserConfig != nullptr);
    QvAssert(m_spSubscriber == nullptr);
    // The asserted conditions are tested again so that a wrong call also gets an error result.
    // Going on with a subscriber already in place would replace it while its subscription might
    // still be running.
    if (pUserConfig == nullptr || m_spSubscriber != nullptr)
    {
        return resFE_INVALID_STATE;
    }
    CSharedPtr<ISceSubscriber> spSubscriber;
    if (QV_FAILED(CreateEComInstance(&CLSID_CSceSubscriber, nullptr, &IID_ISceSubscriber, spSubscriber.Receive())) ||
        !spSubscriber)
    {
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::CreateSubscriber- failed to create subscriber component.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    spSubscriber->OverrideTracingNodes(g_stSceUaSspRegistrationRegEvent, g_stSceUaSspRegistrationEcom);
    QvResult res = spSubscriber->SetManager(this);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::CreateSubscriber- SetManager failed (%x).", static_cast<void*>(this), res);
    }
    else
    {
        res = spSubscriber->SetConfiguration(pUserConfig);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                     "CUaSspRegistration(%p)::CreateSubscriber- SetConfiguration(%p) failed (%x).",
                     static_cast<void*>(this), static_cast<void*>(pUserConfig), res);
        }
    }
    // Failures of SetManager and SetConfiguration meet here, so the half-prepared subscriber is
    // aborted whichever of them went wrong.
    if (QV_FAILED(res))
    {
        // Not kept: its status report is ignored (it is not m_spSubscriber).
        spSubscriber->Abort();
        return res;
    }
    // Stored before the manager is told, so that a manager calling back into this object finds the
    // subscriber in place. When the call comes from Subscribe, the manager hears of the subscriber
    // before any subscription is requested from it.
    m_spSubscriber = std::move(spSubscriber);
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvInternalSubscriberCreated(this, m_spSubscriber.Get());
    }
    return resS_OK;
}

// Starts the watch on the registration, creating a subscriber first if there is none. It returns
// nothing: failures are traced or silently end the call, without eSUBSCRIPTION_ACTIVE being left
// set, so a later call can try again.
void CUaSspRegistration::Subscribe()
{
    QvTrace4(0, &g_stSceUaSspRegistrationRegEvent, "CUaSspRegistration(%p)::Subscribe-Subscription state = %i",
             static_cast<void*>(this), static_cast<int>(m_uRegEventStatus));
    QvAssert(!IsInInternalState(eSUBSCRIPTION_ACTIVE));
    if (IsInInternalState(eSUBSCRIPTION_ACTIVE))
    {
        return;
    }
    if (m_spSubscriber == nullptr)
    {
        if (m_spUserConfig == nullptr)
        {
            QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                     "CUaSspRegistration(%p)::Subscribe- failed to get ISceUserConfig.", static_cast<void*>(this));
            return;
        }
        if (QV_FAILED(CreateSubscriber(m_spUserConfig.Get())))
        {
            QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                     "CUaSspRegistration(%p)::Subscribe- failed to create new ISceSubscriber.",
                     static_cast<void*>(this));
            return;
        }
        // A new subscriber has reported nothing yet, so m_uRegEventStatus may still hold the state
        // of an earlier one. Setting it to waiting lets the call pass the test below.
        m_uRegEventStatus = ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY;
    }
    // An existing subscriber may only be used again while it waits for a retry; in another state
    // it is still busy. The configuration is tested again because the check above runs only when a
    // subscriber had to be created.
    if (m_uRegEventStatus != ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY || m_spUserConfig == nullptr)
    {
        return;
    }
    CNameAddr* pAor = new (std::nothrow) CNameAddr(m_spUserConfig->GetUserAddress());
    if (pAor == nullptr)
    {
        return;
    }
    // The subscriber may report (and so reach ReleaseSubscriber) before Subscribe returns.
    const CSharedPtr<IUaSspRegistration> spKeepAlive(this);
    const CSharedPtr<ISceSubscriber> spSubscriber = m_spSubscriber;
    // The component holds a reference to itself while the subscription is active, so it outlives
    // the application's reference until the final report arrives. The hold and
    // eSUBSCRIPTION_ACTIVE are set before the call because a report arriving during it must find
    // both in place for ReleaseSubscriber to undo.
    m_spSubscriptionHold.Reset(this);
    SetInternalState(eSUBSCRIPTION_ACTIVE);
    const QvResult res = spSubscriber->Subscribe(pAor, nullptr, eSIPEVENTTYPE_REG,
                                                 m_spRegistrationConfig->GetRegistrationStateSubscriptionDuration(),
                                                 nullptr, nullptr, nullptr);
    // The flag is tested as well as the result: if a report during the call already led to
    // ReleaseSubscriber, the flag and the hold are gone and there is nothing left to undo.
    if (QV_FAILED(res) && IsInInternalState(eSUBSCRIPTION_ACTIVE))
    {
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent, "CUaSspRegistration(%p)::Subscribe- Subscribe failed (%x).",
                 static_cast<void*>(this), res);
        ClearInternalState(eSUBSCRIPTION_ACTIVE);
        m_spSubscriptionHold.Reset(nullptr);
    }
}

// Common path for the parameterless subscriber calls, chosen through a member function pointer.
// Having no subscriber counts as success, so Unsubscribe and AbortSubscriber may be called at any
// time.
QvResult CUaSspRegistration::CallSubscriber(QvResult (ISceSubscriber::*pfnCall)())
{
    if (m_spSubscriber == nullptr)
    {
        return resS_OK;
    }
    // The subscriber may report (and so reach ReleaseSubscriber) before the call returns.
    const CSharedPtr<IUaSspRegistration> spKeepAlive(this);
    // The local reference keeps the subscriber alive while its own method runs, even if a report
    // resets m_spSubscriber in the meantime.
    const CSharedPtr<ISceSubscriber> spSubscriber = m_spSubscriber;
    return (spSubscriber.Get()->*pfnCall)();
}

void CUaSspRegistration::Unsubscribe()
{
    // Taken before the call because m_spSubscriber may be null afterwards. The pointer is only
    // printed, never dereferenced, as the subscriber may be gone by then.
    const ISceSubscriber* pSubscriber = m_spSubscriber.Get();
    if (QV_FAILED(CallSubscriber(&ISceSubscriber::Unsubscribe)))
    {
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::EvSubscriptionStatus- %p failed to unsubscribe; ignoring error.",
                 static_cast<void*>(this), static_cast<const void*>(pSubscriber));
    }
}

void CUaSspRegistration::AbortSubscriber()
{
    CallSubscriber(&ISceSubscriber::Abort);
}

// Lets go of the subscriber and, if a subscription was active, of the component's reference to
// itself. This object may be destroyed by the time the method returns, so a caller without a
// reference of its own must not touch members afterwards.
void CUaSspRegistration::ReleaseSubscriber()
{
    // With the member cleared, late reports from the old subscriber fail the identity test in
    // EvSubscriptionStatus and are ignored.
    m_spSubscriber.Reset(nullptr);
    if (IsInInternalState(eSUBSCRIPTION_ACTIVE))
    {
        ClearInternalState(eSUBSCRIPTION_ACTIVE);
        // Last: the application may have released its own reference already.
        m_spSubscriptionHold.Reset(nullptr);
    }
}

// ---- ISceSubscriberMgr ----

void CUaSspRegistration::EvSubscriptionStatus(ISceSubscriber* pSubscriber, ESubscriptionStatus eStatus)
{
    QvTrace6(0, &g_stSceUaSspRegistrationRegEvent, "CUaSspRegistration(%p)::EvSubscriptionStatus(%p, %i)",
             static_cast<void*>(this), static_cast<void*>(pSubscriber), eStatus);
    // Only the current subscriber may change the state. A report from one that was released, or
    // aborted while CreateSubscriber was still preparing it, would otherwise overwrite the status
    // of its successor.
    if (pSubscriber != m_spSubscriber.Get())
    {
        return;
    }
    m_uRegEventStatus = eStatus;
    switch (eStatus)
    {
    // Without the reset, a new dialog would be judged by the old count: after version 7 the next
    // expected is 8, and a fresh document with version 0 would be dropped as stale.
    case ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING:
        // A new dialog: its notifier counts versions from the start.
        m_uReginfoNextVersion = 0;
        break;
    // The subscription is waiting to be retried. That is only worth doing while the registration
    // is up or being refreshed; otherwise it is ended here.
    case ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY:
    {
        // A registration that is not up is not watched.
        const IUaSspRegistrationMgr::EStatus eEntry = GetCurrentEntryStatus();
        if (eEntry != IUaSspRegistrationMgr::eREG_REGISTERED && eEntry != IUaSspRegistrationMgr::eREG_REFRESHING)
        {
            Unsubscribe();
        }
        break;
    }
    // Both ends are treated alike: the subscriber is dropped and the status goes back to waiting,
    // so a later Subscribe starts with a new one. The status is written first because
    // ReleaseSubscriber may destroy this object.
    case ISceSubscriberMgr::eSUBSCRIPTION_FAILED:
    case ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED:
        m_uRegEventStatus = ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY;
        ReleaseSubscriber();
        break;
    // Setting eCOMPONENT_TERMINATED also limits HandleContact from now on: it may still drop GRUUs
    // but takes no other action.
    case ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED_BY_USER_EVENT:
    {
        // The registrar rejected the contact: this component is done. The reference of the
        // subscription may be the last one, so the work on this component comes first.
        SetInternalState(eCOMPONENT_TERMINATED);
        ClearInternalState(eREGISTRATION_STARTED);
        StopAllTimers();
        ReleaseInternalSipContext();
        ReleaseSubscriber();
        break;
    }
    default: break;
    }
}

void CUaSspRegistration::EvResourceStateUpdate(ISceSubscriber*, ISipServerEventControl* pCtrl,
                                               const CSipMessageBody& rBody)
{
    QvTrace6(0, &g_stSceUaSspRegistrationRegEvent, "CUaSspRegistration(%p)::EvResourceStateUpdate(%p)",
             static_cast<void*>(this), static_cast<void*>(pCtrl));
    // Reports below may lead the manager to release this component.
    const CSharedPtr<IUaSspRegistration> spKeepAlive(this);
    // The answer stays 200 unless the body search fails. A NOTIFY without a usable document is
    // still accepted; it just has no effect on the registration.
    unsigned int uCode = 200;
    const CBlob* pDocument = nullptr;
    // With MIME headers and a content type, the body is searched for an application/reginfo+xml
    // part, which also finds it inside a multipart body. Without them, the whole content is taken
    // as the document.
    if (rBody.GetExternalMimeHeaders() != nullptr && rBody.GetContentType() != nullptr)
    {
        CVector<CSceBaseComponent::SSearchedBody> vecSearched;
        vecSearched.Append(CSceBaseComponent::SSearchedBody{"application", "reginfo+xml", nullptr, &pDocument});
        // A failed search means a required part cannot be handled. The pointer is cleared so that
        // nothing found before the failure is parsed, and 415 tells the notifier that the media
        // type is unsupported.
        if (QV_FAILED(CSceBaseComponent::GetBodies(rBody, g_stSceUaSspRegistrationRegEvent, vecSearched)))
        {
            QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                     "CUaSspRegistration(%p)::EvResourceStateUpdate- mandatory payload not supported.",
                     static_cast<void*>(this));
            pDocument = nullptr;
            uCode = 415;
        }
        else if (pDocument == nullptr)
        {
            QvTrace4(0, &g_stSceUaSspRegistrationRegEvent,
                     "CUaSspRegistration(%p)::EvResourceStateUpdate- no payload found; ignoring payload.",
                     static_cast<void*>(this));
        }
    }
    else
    {
        pDocument = rBody.GetContent();
    }
    // Read now, acted on once answered: what the document leads to (an un-SUBSCRIBE, a REGISTER)
    // must not overtake the answer to the NOTIFY that brought it.
    CReginfo reginfo;
    // The order of the tests matters: AcceptReginfoVersion moves the expected version forward, so
    // it must run only for a document that parsed. A broken one leaves the count as it was.
    const bool bReginfo = pDocument != nullptr && ParseReginfo(*pDocument, reginfo) && AcceptReginfoVersion(reginfo);
    CHeaderList* pHeaders = NewCapabilitiesHeaders();
    if (pHeaders != nullptr && uCode == 415)
    {
        UaSspAddAcceptEncodingIdentity(*pHeaders);
    }
    // A failed answer is only traced; the document, if accepted, is still acted on below.
    if (pCtrl == nullptr || QV_FAILED(pCtrl->SendResponse(uCode, nullptr, pHeaders, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::EvResourceStateUpdate- failed to send response; ignoring error.",
                 static_cast<void*>(this));
    }
    if (bReginfo)
    {
        ReginfoEventHelper(reginfo);
    }
    // Acting on the document may have released the subscriber, hence the new test here. The flag
    // is cleared before Refresh so that a report arriving during that call does not find the old
    // request still set.
    if (m_bReginfoRefetch && m_spSubscriber != nullptr)
    {
        // A partial update was missed: a refresh brings the full state.
        m_bReginfoRefetch = false;
        const CSharedPtr<ISceSubscriber> spSubscriber = m_spSubscriber;
        if (QV_FAILED(spSubscriber->Refresh(nullptr, nullptr)))
        {
            QvTrace2(
                0, &g_stSceUaSspRegistrationRegEvent,
                "CUaSspRegistration(%p)::EvResourceStateUpdate- refresh for the full state failed; ignoring error.",
                static_cast<void*>(this));
        }
    }
    // Also clears a request that could not be served for lack of a subscriber, so it does not
    // trigger a refresh on a later, unrelated NOTIFY.
    m_bReginfoRefetch = false;
}

void CUaSspRegistration::EvWatcherInfo(ISceSubscriber*, const SWatcherInfo&, bool)
{
    QvTrace2(0, &g_stSceUaSspRegistrationRegEvent, "CUaSspRegistration(%p):EvWatcherInfo- Method not implemented",
             static_cast<void*>(this));
}

void CUaSspRegistration::EvWatcherInfoUpdateDone()
{
    QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
             "CUaSspRegistration(%p):EvWatcherInfoUpdateDone- Method not implemented", static_cast<void*>(this));
}

void CUaSspRegistration::EvResourceListUpdate(const char*, CVector<CXmlElement*>&, bool)
{
    QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
             "CUaSspRegistration(%p):EvResourceListUpdate- Method not implemented", static_cast<void*>(this));
}

void CUaSspRegistration::EvResourceListUpdateDone()
{
    QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
             "CUaSspRegistration(%p):EvResourceListUpdateDone- Method not implemented", static_cast<void*>(this));
}

void CUaSspRegistration::EvResourceListItemUpdate(ISceSubscriber*, const SResourceListResourceInfo*)
{
    QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
             "CUaSspRegistration(%p):EvResourceListItemUpdate- Method not implemented", static_cast<void*>(this));
}

// ---- Reg-info documents ----

bool CUaSspRegistration::ParseReginfo(const CBlob& rDocument, CReginfo& rReginfo) const
{
    // An empty document is refused before the parser sees it. Returning false neither changes the
    // response code nor touches the version count.
    if (rDocument.GetSize() == 0 || QV_FAILED(rReginfo.Parse(rDocument.GetSize(), rDocument.GetData())))
    {
        QvTrace4(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::ReginfoEventHelper-No valid registered contact found.",
                 static_cast<const void*>(this));
        return false;
    }
    return true;
}

// Decides whether a document is news and records the version expected next. With 5 expected:
// version 4 is stale and refused; 5 is accepted and 6 comes next; a partial 8 is accepted, sets
// m_bReginfoRefetch because 5 to 7 are missing, and 9 comes next; a full 8 is accepted without a
// refetch.
bool CUaSspRegistration::AcceptReginfoVersion(const CReginfo& rReginfo)
{
    const uint32_t uVersion = rReginfo.GetVersion();
    if (uVersion < m_uReginfoNextVersion)
    {
        // Reordered or repeated: what it says is already out of date.
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::EvResourceStateUpdate- stale reg-info version %u (expected %u); ignoring "
                 "payload.",
                 static_cast<void*>(this), uVersion, m_uReginfoNextVersion);
        return false;
    }
    // A gap matters only for a partial document, which describes changes to a state this side
    // never received. A full one stands on its own.
    if (uVersion > m_uReginfoNextVersion && strcasecmp(rReginfo.GetState().CStr(), "partial") == 0)
    {
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::EvResourceStateUpdate- reg-info version %u after %u missed; asking for the "
                 "full state.",
                 static_cast<void*>(this), uVersion, m_uReginfoNextVersion);
        m_bReginfoRefetch = true;
    }
    // Stops at the largest value instead of wrapping. Adding one to UINT32_MAX would give 0, and
    // from then on no version would count as stale.
    m_uReginfoNextVersion = uVersion < UINT32_MAX ? uVersion + 1 : UINT32_MAX;
    return true;
}

// Looks up this device's contact under the user's address in the document and passes it on. If
// either URI is unavailable or the contact is not listed, nothing happens, even when the
// registration as a whole is marked terminated.
void CUaSspRegistration::ReginfoEventHelper(const CReginfo& rReginfo)
{
    const IUri* pContactUri = m_pContactList != nullptr ? m_pContactList->GetInternalNameAddr().GetUri() : nullptr;
    const IUri* pAor = m_spUserConfig != nullptr ? m_spUserConfig->GetUserAddress().GetUri() : nullptr;
    if (pContactUri == nullptr || pAor == nullptr)
    {
        return;
    }
    bool bRegistrationTerminated = false;
    const CReginfo::SContact* pstContact = UaSspFindOwnContact(rReginfo, *pAor, *pContactUri, bRegistrationTerminated);
    if (pstContact != nullptr)
    {
        HandleContact(*pstContact, bRegistrationTerminated);
    }
}

// Turns what the registrar says about the contact into an action on the registration. Some
// branches report to the manager, which may release this component; EvResourceStateUpdate holds a
// reference across the call for that reason.
void CUaSspRegistration::HandleContact(const CReginfo::SContact& rContact, bool bRegistrationTerminated)
{
    QvTrace4(0, &g_stSceUaSspRegistrationRegEvent,
             "CUaSspRegistration(%p)::HandleContact-State = \"%s\", Event = \"%s\" (reg=%i).", static_cast<void*>(this),
             rContact.m_strState.CStr(), rContact.m_strEvent.CStr(), bRegistrationTerminated ? 1 : 0);
    const EUaSspRegContactAction eAction = UaSspClassifyContact(rContact, bRegistrationTerminated);
    if (IsInInternalState(eCOMPONENT_TERMINATED))
    {
        // Nothing is sent any more; GRUUs learned before can still be dropped.
        if (eAction == eREGCONTACT_UNREGISTERED)
        {
            InvalidateGruus();
        }
        return;
    }
    switch (eAction)
    {
    case eREGCONTACT_NOTHING:
        QvTrace4(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::HandleContact- nothing to do for event \"%s\" in state = \"%s\".",
                 static_cast<void*>(this), rContact.m_strEvent.CStr(), rContact.m_strState.CStr());
        break;
    // The registration stays up and its status is not touched; only the new expiry from the
    // document is passed to the registration service, if there is one.
    case eREGCONTACT_SHORTENED:
    {
        if (const CSharedPtr<ISipRegistrationSvc> spSvc = GetRegistrationSvc())
        {
            spSvc->UpdateContact(CopyContactList(false), rContact.m_uExpires);
        }
        break;
    }
    case eREGCONTACT_EXPIRED:
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent, "CUaSspRegistration(%p)::HandleContact-Registration expired",
                 static_cast<void*>(this));
        ExpiredHelper();
        break;
    // The registrar has dropped the contact but invites another attempt. A retry-after such as 30
    // takes the failure path, and the status RegistrationFailureHelper returns is reported; a
    // value of 0 or an absent one leads to a refresh at once.
    case eREGCONTACT_PROBATION:
        InvalidateGruus();
        SetCurrentEntryStatus(IUaSspRegistrationMgr::eREG_PROBATION);
        if (rContact.m_uRetryAfter != 0 && rContact.m_uRetryAfter != CReginfo::uABSENT)
        {
            Report("HandleContact", RegistrationFailureHelper());
        }
        else
        {
            Refresh();
        }
        break;
    // If the registration has already ended on this side, only the GRUUs are left to drop.
    // Otherwise the removal comes as a surprise and is handled like an expiry.
    case eREGCONTACT_UNREGISTERED:
        if (GetCurrentEntryStatus() == IUaSspRegistrationMgr::eREG_TERMINATED)
        {
            InvalidateGruus();
        }
        else
        {
            ExpiredHelper();
        }
        break;
    // The status is changed before anyone is told, so code reacting to the user event or the
    // report already sees the rejection. The report comes last because it may lead to the release
    // of this component.
    case eREGCONTACT_REJECTED:
        SetCurrentEntryStatus(IUaSspRegistrationMgr::eREG_REJECTED);
        PublishRejectedEvent();
        Report("HandleContact", IUaSspRegistrationMgr::eREG_REJECTED);
        break;
    // An unrecognised event in a terminated contact still means the binding is gone, so it takes
    // the same path as eREGCONTACT_DEACTIVATED, with a trace to show the odd value.
    case eREGCONTACT_UNKNOWN_EVENT:
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::HandleContact- received invalid event \"%s\" for \"terminated\" state (%i) ; "
                 "processing as \"deactivated\".",
                 static_cast<void*>(this), rContact.m_strEvent.CStr(), bRegistrationTerminated ? 1 : 0);
        ExpiredHelper();
        break;
    case eREGCONTACT_DEACTIVATED: ExpiredHelper(); break;
    }
}

// Tells the rest of the user's components about the rejection through the user configuration. It
// is best effort: without a configuration or an event control it only traces, and HandleContact
// still reports to the manager.
void CUaSspRegistration::PublishRejectedEvent()
{
    if (m_spUserConfig == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::HandleContact-Unable to get ISceUserConfig, cannot publish user event %i.",
                 static_cast<void*>(this), ISceUserEventMgr::eREGISTRATION_REJECTED);
        return;
    }
    CSharedPtr<ISceUserEventControl> spControl;
    if (QV_FAILED(m_spUserConfig->QueryIf(&IID_ISceUserEventControl, spControl.Receive())) || !spControl)
    {
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::HandleContact-Unable to get ISceUserEventControl, cannot publish user event "
                 "%i.",
                 static_cast<void*>(this), ISceUserEventMgr::eREGISTRATION_REJECTED);
        return;
    }
    spControl->PublishUserEvent(ISceUserEventMgr::eREGISTRATION_REJECTED, m_spUserConfig.Get(), nullptr);
}
