// The registration watching itself through the "reg" event package: its subscriber, and what
// the registrar's reg-info documents say about this device's contact.
#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserEventControl.h"
#include "Sce/SceUaSsp/CUaSspRegistration.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspMwiHelpers.h"
#include "Sce/SceUaSsp/UaSspRegInfo.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/SipStatusCode.h"

namespace
{
bool SameText(const CString& rstr, const char* psz)
{
    return QvStringCaseCompare(rstr.CStr(), psz) == 0;
}
}  // namespace

QvResult CUaSspRegistration::CreateSubscriber(ISceUserConfig* pUserConfig)
{
    QvAssert(pUserConfig != nullptr && m_pSubscriber == nullptr);
    void* pThis = static_cast<void*>(this);
    ISceSubscriber* pSubscriber = nullptr;
    CreateEComInstance(&CLSID_CSceSubscriber, nullptr, &IID_ISceSubscriber, reinterpret_cast<void**>(&pSubscriber));
    if (pSubscriber == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::CreateSubscriber- failed to create subscriber component.", pThis);
        return resFE_FAIL;
    }
    pSubscriber->OverrideTracingNodes(g_stSceUaSspRegistrationRegEvent, g_stSceUaSspRegistrationEcom);
    QvResult res = pSubscriber->SetManager(this);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::CreateSubscriber- SetManager failed (%x).", pThis, res);
    }
    else
    {
        res = pSubscriber->SetConfiguration(pUserConfig);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                     "CUaSspRegistration(%p)::CreateSubscriber- SetConfiguration(%p) failed (%x).", pThis,
                     static_cast<void*>(pUserConfig), res);
        }
    }
    if (QV_FAILED(res))
    {
        pSubscriber->Abort();
        pSubscriber->ReleaseIfRef();
        return res;
    }
    m_pSubscriber = pSubscriber;
    if (m_pMgr != nullptr)
    {
        QvTrace4(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::CreateSubscriber- reporting "
                 "IUaSspRegistrationMgr::EvInternalSubscriberCreated(%p, %p)",
                 pThis, static_cast<void*>(static_cast<IUaSspRegistration*>(this)), static_cast<void*>(pSubscriber));
        m_pMgr->EvInternalSubscriberCreated(this, pSubscriber);
    }
    return resS_OK;
}

void CUaSspRegistration::Subscribe()
{
    void* pThis = static_cast<void*>(this);
    QvTrace4(0, &g_stSceUaSspRegistrationRegEvent, "CUaSspRegistration(%p)::Subscribe-Subscription state = %i", pThis,
             static_cast<int>(m_uRegEventStatus));
    QvAssert(IsInInternalState(eSUBSCRIPTION_ACTIVE) == false);
    if (IsInInternalState(eSUBSCRIPTION_ACTIVE))
    {
        return;
    }
    if (m_pSubscriber == nullptr)
    {
        if (m_pUserConfig == nullptr)
        {
            QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                     "CUaSspRegistration(%p)::Subscribe- failed to get ISceUserConfig.", pThis);
            return;
        }
        if (QV_FAILED(CreateSubscriber(m_pUserConfig)))
        {
            QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                     "CUaSspRegistration(%p)::Subscribe- failed to create new ISceSubscriber.", pThis);
            return;
        }
        m_uRegEventStatus = eSUBSCRIPTION_WAITING_RETRY;
    }
    if (m_uRegEventStatus != eSUBSCRIPTION_WAITING_RETRY || m_pUserConfig == nullptr)
    {
        return;
    }
    CNameAddr* pAor = new (std::nothrow) CNameAddr(m_pUserConfig->GetUserAddress());
    if (pAor == nullptr)
    {
        return;
    }
    const QvResult res = m_pSubscriber->Subscribe(pAor, nullptr, eSIPEVENTTYPE_REG,
                                                  m_pRegistrationConfig->GetRegistrationStateSubscriptionDuration(),
                                                  nullptr, nullptr, nullptr);
    if (QV_SUCCEEDED(res))
    {
        // The subscription keeps the component alive until it ends.
        AddIfRef();
        SetInternalState(eSUBSCRIPTION_ACTIVE);
    }
}

void CUaSspRegistration::Unsubscribe()
{
    if (m_pSubscriber == nullptr)
    {
        return;
    }
    // The subscriber may report its end, and be released, from inside the call.
    ISceSubscriber* pSubscriber = m_pSubscriber;
    pSubscriber->AddIfRef();
    if (QV_FAILED(pSubscriber->Unsubscribe()))
    {
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::EvSubscriptionStatus- %p failed to unsubscribe; ignoring error.",
                 static_cast<void*>(this), static_cast<void*>(pSubscriber));
    }
    pSubscriber->ReleaseIfRef();
}

void CUaSspRegistration::AbortSubscriber()
{
    if (m_pSubscriber == nullptr)
    {
        return;
    }
    ISceSubscriber* pSubscriber = m_pSubscriber;
    pSubscriber->AddIfRef();
    pSubscriber->Abort();
    pSubscriber->ReleaseIfRef();
}

void CUaSspRegistration::ReleaseSubscriber()
{
    if (m_pSubscriber != nullptr)
    {
        m_pSubscriber->ReleaseIfRef();
        m_pSubscriber = nullptr;
    }
}

// ---- ISceSubscriberMgr ----

void CUaSspRegistration::EvSubscriptionStatus(ISceSubscriber*, ESubscriptionStatus eStatus)
{
    m_uRegEventStatus = static_cast<uint32_t>(eStatus);
    bool bEnded = false;
    switch (eStatus)
    {
    case eSUBSCRIPTION_WAITING_RETRY:
    {
        // A registration that is not up is not watched.
        const IUaSspRegistrationMgr::EStatus eEntry = GetCurrentEntryStatus();
        if (eEntry != IUaSspRegistrationMgr::eREG_REGISTERED && eEntry != IUaSspRegistrationMgr::eREG_REFRESHING)
        {
            Unsubscribe();
        }
        return;
    }
    case eSUBSCRIPTION_FAILED:
    case eSUBSCRIPTION_TERMINATED:
        ReleaseSubscriber();
        m_uRegEventStatus = eSUBSCRIPTION_WAITING_RETRY;
        bEnded = true;
        break;
    case eSUBSCRIPTION_TERMINATED_BY_USER_EVENT:
        // The registration was rejected: the component ends with it.
        ReleaseSubscriber();
        SetInternalState(eCOMPONENT_TERMINATED);
        bEnded = true;
        break;
    default: return;
    }
    if (bEnded && TakeInternalState(eSUBSCRIPTION_ACTIVE))
    {
        ReleaseIfRef();
    }
}

void CUaSspRegistration::EvResourceStateUpdate(ISceSubscriber*, ISipServerEventControl* pCtrl,
                                               const CSipMessageBody& rBody)
{
    void* pThis = static_cast<void*>(this);
    // Held for the reports below, which may drop the application's reference.
    AddIfRef();
    unsigned int uCode = 200;
    const CBlob* pPayload = nullptr;
    if (rBody.GetExternalMimeHeaders() != nullptr && rBody.GetContentType() != nullptr)
    {
        CVector<SSearchedBody> vecSearched;
        vecSearched.Append(SSearchedBody{"application", "reginfo+xml", nullptr, &pPayload});
        if (QV_FAILED(GetBodies(rBody, g_stSceUaSspRegistrationRegEvent, vecSearched)))
        {
            QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                     "CUaSspRegistration(%p)::EvResourceStateUpdate- mandatory payload not supported.", pThis);
            uCode = 415;
            pPayload = nullptr;
        }
        else if (pPayload == nullptr)
        {
            QvTrace4(0, &g_stSceUaSspRegistrationRegEvent,
                     "CUaSspRegistration(%p)::EvResourceStateUpdate- no payload found; ignoring payload.", pThis);
        }
    }
    else
    {
        pPayload = rBody.GetContent();
    }
    // Answered first: what the document says may end this component.
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    if (pHeaders != nullptr)
    {
        if (uCode == 415)
        {
            UaSspAddAcceptEncodingIdentity(*pHeaders);
        }
        m_capabilities.GetCapabilitiesHeaders(0xF, *pHeaders);
    }
    if (pCtrl == nullptr || QV_FAILED(pCtrl->SendResponse(uCode, QvGetDefaultReasonPhrase(uCode), pHeaders, nullptr)))
    {
        if (pCtrl == nullptr)
        {
            delete pHeaders;
        }
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::EvResourceStateUpdate- failed to send response; ignoring error.", pThis);
    }
    if (pPayload != nullptr && pPayload->GetData() != nullptr)
    {
        ReginfoEventHelper(pPayload->GetData(), pPayload->GetSize());
    }
    ReleaseIfRef();
}

void CUaSspRegistration::ReginfoEventHelper(const unsigned char* puData, unsigned int uSize)
{
    void* pThis = static_cast<void*>(this);
    CReginfo document;
    const IUri* pContactUri = m_pContactList != nullptr ? m_pContactList->GetInternalNameAddr().GetUri() : nullptr;
    const IUri* pAor = m_pUserConfig != nullptr ? m_pUserConfig->GetUserAddress().GetUri() : nullptr;
    SUaSspRegContact stFound;
    if (QV_FAILED(document.Parse(uSize, puData)) || pContactUri == nullptr || pAor == nullptr ||
        !UaSspFindRegisteredContact(document, *pAor, *pContactUri, stFound))
    {
        QvTrace4(0, &g_stSceUaSspRegistrationRegEvent,
                 "CUaSspRegistration(%p)::ReginfoEventHelper-No valid registered contact found.", pThis);
        return;
    }
    HandleContact(stFound, stFound.m_bRegistrationTerminated);
}

void CUaSspRegistration::ReRegisterAfterLoss(bool bTrace)
{
    if (bTrace)
    {
        QvTrace2(0, &g_stSceUaSspRegistrationRegEvent, "CUaSspRegistration(%p)::HandleContact-Registration expired",
                 static_cast<void*>(this));
    }
    EvExpired(nullptr, nullptr);
}

void CUaSspRegistration::HandleContact(const SUaSspRegContact& rstFound, bool bRegistrationTerminated)
{
    void* pThis = static_cast<void*>(this);
    const CReginfo::SContact& rstContact = *rstFound.m_pContact;
    QvTrace4(0, &g_stSceUaSspRegistrationRegEvent,
             "CUaSspRegistration(%p)::HandleContact-State = \"%s\", Event = \"%s\" (reg=%i).", pThis,
             rstContact.m_strState.CStr(), rstContact.m_strEvent.CStr(), static_cast<int>(bRegistrationTerminated));
    if (!bRegistrationTerminated && !SameText(rstContact.m_strState, "terminated"))
    {
        if (!SameText(rstContact.m_strEvent, "shortened"))
        {
            QvTrace4(0, &g_stSceUaSspRegistrationRegEvent,
                     "CUaSspRegistration(%p)::HandleContact- nothing to do for event \"%s\" in state = \"%s\".", pThis,
                     rstContact.m_strEvent.CStr(), rstContact.m_strState.CStr());
            return;
        }
        ISipRegistrationSvc* pSvc = GetRegistrationSvc();
        CSipHeader* pContacts = CopyContactList(false);
        if (pSvc != nullptr && pContacts != nullptr && rstContact.m_uExpires != CReginfo::uABSENT)
        {
            pSvc->UpdateContact(pContacts, rstContact.m_uExpires);
            pContacts = nullptr;
        }
        delete pContacts;
        if (pSvc != nullptr)
        {
            pSvc->ReleaseIfRef();
        }
        return;
    }
    const CString& rstrEvent = rstContact.m_strEvent;
    if (SameText(rstrEvent, "expired"))
    {
        ReRegisterAfterLoss(true);
    }
    else if (SameText(rstrEvent, "probation"))
    {
        InvalidateGruus();
        SetCurrentEntryStatus(IUaSspRegistrationMgr::eREG_PROBATION);
        if (rstContact.m_uRetryAfter != 0 && rstContact.m_uRetryAfter != CReginfo::uABSENT)
        {
            Report("HandleContact", RegistrationFailureHelper());
        }
        else
        {
            Refresh();
        }
    }
    else if (SameText(rstrEvent, "unregistered"))
    {
        if (GetCurrentEntryStatus() == IUaSspRegistrationMgr::eREG_TERMINATED)
        {
            InvalidateGruus();
        }
        else
        {
            ReRegisterAfterLoss(false);
        }
    }
    else if (SameText(rstrEvent, "rejected"))
    {
        SetCurrentEntryStatus(IUaSspRegistrationMgr::eREG_REJECTED);
        ISceUserEventControl* pEvents = nullptr;
        if (m_pUserConfig == nullptr)
        {
            QvTrace2(
                0, &g_stSceUaSspRegistrationRegEvent,
                "CUaSspRegistration(%p)::HandleContact-Unable to get ISceUserConfig, cannot publish user event %i.",
                pThis, static_cast<int>(ISceUserEventMgr::eREGISTRATION_REJECTED));
        }
        else if (QV_FAILED(m_pUserConfig->QueryIf(&IID_ISceUserEventControl, reinterpret_cast<void**>(&pEvents))) ||
                 pEvents == nullptr)
        {
            QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                     "CUaSspRegistration(%p)::HandleContact-Unable to get ISceUserEventControl, cannot publish user "
                     "event %i.",
                     pThis, static_cast<int>(ISceUserEventMgr::eREGISTRATION_REJECTED));
        }
        else
        {
            pEvents->PublishUserEvent(ISceUserEventMgr::eREGISTRATION_REJECTED, m_pUserConfig, nullptr);
            pEvents->ReleaseIfRef();
        }
        Report("HandleContact", IUaSspRegistrationMgr::eREG_REJECTED);
    }
    else
    {
        if (!SameText(rstrEvent, "deactivated"))
        {
            QvTrace2(0, &g_stSceUaSspRegistrationRegEvent,
                     "CUaSspRegistration(%p)::HandleContact- received invalid event \"%s\" for \"terminated\" state "
                     "(%i) ; processing as \"deactivated\".",
                     pThis, rstrEvent.CStr(), static_cast<int>(bRegistrationTerminated));
        }
        ReRegisterAfterLoss(false);
    }
}

// ---- Reports the reg-event subscription does not use ----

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
