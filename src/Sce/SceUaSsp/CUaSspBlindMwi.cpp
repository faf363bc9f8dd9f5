/*
 * Answers unsolicited NOTIFY requests that carry a message summary and hands each parsed summary
 * to the manager. SetConfiguration does the whole setup: it checks the user, builds the SIP
 * context, becomes manager of the generic service and enters itself in the user's MWI
 * configuration. From then on HandleIncomingNotify feeds requests in, and EvRequest has
 * GetMessageSummaryHelper choose the response before anything is reported. Terminate leaves the
 * user and reports the end. User and component hold each other, so the circular count raised in
 * SetConfiguration must be lowered exactly once, which m_bRegistered tracks.
 */
#include "Sce/SceUaSsp/CUaSspBlindMwi.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "Sce/SceUaSsp/IUaSspMwiConfig.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "Sce/SceUaSsp/UaSspMwiHelpers.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipUserAgent/ISipGenericSvc.h"

namespace
{
// Digest client authentication and redirection: this component never sends a request.
constexpr unsigned int uSERVICES_REMOVED = uSCE_SVC_DIGEST_CLIENT_AUTH | uSCE_SVC_REDIRECTION;
// Accept only.
constexpr unsigned int uACCEPT_HEADER = 1;
}  // namespace

CUaSspBlindMwi::CUaSspBlindMwi(IEComUnknown* pOuter)
    : CSceBaseComponent(pOuter, g_stSceUaSspMwi, g_stSceUaSspMwiEcom),
      m_opqApplication(nullptr),
      m_pMgr(nullptr),
      m_bRegistered(false)
{
}

CUaSspBlindMwi::~CUaSspBlindMwi()
{
}

// The allocation does not throw: when memory runs out, *ppCreated is null and the result is
// resFE_OUT_OF_MEMORY.
QvResult CUaSspBlindMwi::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CUaSspBlindMwi(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

// Once the class is registered, NOTIFY and the message-summary payload are added to the core
// configuration's supported sets. The result is that of the class registration alone.
QvResult CUaSspBlindMwi::InitializeCUaSspBlindMwi()
{
    const QvResult res = RegisterECom(&CLSID_CUaSspBlindMwi, &CUaSspBlindMwi::CreateInstance);
    if (QV_FAILED(res))
    {
        return res;
    }
    const CSharedPtr<ISceCoreConfig> spConfig = CreateShared<ISceCoreConfig>(CLSID_CSceCoreConfig, IID_ISceCoreConfig);
    QvAssert(spConfig.Get() != nullptr);
    if (spConfig)
    {
        spConfig->RegisterSupportedMethod(eSIPMETHODTYPE_NOTIFY);
        spConfig->RegisterSupportedPayload(eSIPMEDIATYPE_APPLICATION_SIMPLE_MESSAGE_SUMMARY);
    }
    return res;
}

void CUaSspBlindMwi::FinalizeCUaSspBlindMwi()
{
    UnregisterECom(&CLSID_CUaSspBlindMwi);
}

// Detach passes the temporary pointer's reference on to the caller, who must release it. Other
// interface ids, and null arguments, go to the base class.
QvResult CUaSspBlindMwi::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IUaSspMwi))
    {
        *ppInterface = CSharedPtr<IUaSspMwi>(this).Detach();
        return resS_OK;
    }
    return CSceBaseComponent::NonDelegatingQueryIf(pIid, ppInterface);
}

// The manager is cleared before the context is released, so an event arriving during the release
// finds m_pMgr null and reports nothing.
void CUaSspBlindMwi::UninitializeInstance(bool* pbDeleteThis)
{
    m_pMgr = nullptr;
    ReleaseInternalSipContext();
    CSceBaseComponent::UninitializeInstance(pbDeleteThis);
}

// SetConfiguration passes this set to AttachServices, so a bit cleared here means the service is
// not put on the context.
unsigned int CUaSspBlindMwi::GetSupportedServicesBitset() const
{
    return CSceBaseComponent::GetSupportedServicesBitset() & ~uSERVICES_REMOVED;
}

QvResult CUaSspBlindMwi::SetManager(IUaSspMwiMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspBlindMwi(%p)::SetManager-Manager is NULL.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

QvResult CUaSspBlindMwi::SetConfiguration(IEComUnknown* pUserConfig)
{
    // Configuration is a one-time step: a second call is refused with resFE_INVALID_ARGUMENT once
    // a user or a context is held.
    if (pUserConfig == nullptr || m_spUserConfig != nullptr || m_spContext != nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspBlindMwi(%p)::SetConfig-Config cannot be NULL, invalid or already set.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    const CSharedPtr<ISceUserConfig> spUser = QueryShared<ISceUserConfig>(pUserConfig, IID_ISceUserConfig);
    const CSharedPtr<IUaSspMwiConfig> spMwiConfig = QueryShared<IUaSspMwiConfig>(pUserConfig, IID_IUaSspMwiConfig);
    QvResult res = resS_OK;
    // Both interfaces are checked before any member changes, so an unsuitable configuration object
    // leaves the component as it was.
    if (!spUser || !spMwiConfig)
    {
        QvTrace2(0, &g_stSceUaSspMwi,
                 "CUaSspBlindMwi(%p)::SetConfig-Could not query User or MWI configurations interfaces.",
                 static_cast<void*>(this));
        res = resFE_FAIL;
    }
    else if (UaSspMwiComponentOf(*spMwiConfig))
    {
        // The user's MWI configuration has one place for this component, and SetComponent would
        // overwrite the one already there.
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspBlindMwi(%p)::SetConfig-Unsolicited MWI component already exists.",
                 static_cast<void*>(this));
        res = resFE_FAIL;
    }
    else if (QV_FAILED(SetUserConfig(spUser.Get())) || QV_FAILED(CreateInternalSipContext()) ||
             QV_FAILED(AttachServices(GetSupportedServicesBitset())))
    {
        // The condition stops at the first step that fails, so this trace stands for three cases:
        // storing the user, creating the context or attaching the services. The order matters,
        // because the services are attached to the context created just before.
        QvTrace2(0, &g_stSceUaSspMwi,
                 "CUaSspBlindMwi(%p)::SetConfig-Could not correctly attach all the needed services to the context.",
                 static_cast<void*>(this));
        ReleaseInternalSipContext();
        res = resFE_FAIL;
    }
    else
    {
        const CSharedPtr<ISipGenericSvc> spGenericSvc =
            QueryShared<ISipGenericSvc>(m_spContext.Get(), IID_ISipGenericSvc);
        QvAssert(spGenericSvc.Get() != nullptr);
        if (spGenericSvc)
        {
            spGenericSvc->SetManager(this);
        }
        // The component is entered by its IEComUnknown identity, the pointer UnregisterFromUser
        // compares with later. With several base classes, a plain IUaSspMwi pointer to the same
        // object could have a different value.
        spMwiConfig->SetComponent(QueryShared<IEComUnknown>(static_cast<IUaSspMwi*>(this), IID_IEComUnknown).Get());
        // The user now holds this component, which holds the user in turn.
        m_spUserConfig->IncrementNumCircularReferences();
        // Records that one increment is outstanding, so that UnregisterFromUser makes the matching
        // decrement.
        m_bRegistered = true;
    }
    return res;
}

void CUaSspBlindMwi::GetConfiguration(ISceUserConfig*& rpConfig)
{
    // The caller's reference.
    rpConfig = CSharedPtr<ISceUserConfig>(m_spUserConfig).Detach();
}

// Ownership of the preferences passes in even though the call is refused: the local owner frees
// them on return, and the caller must not use them again.
QvResult CUaSspBlindMwi::Subscribe(CSceCallerPreferences* pCallerPrefs)
{
    COwned<CSceCallerPreferences> pOwnedCallerPrefs(pCallerPrefs);
    return resFE_NOT_IMPLEMENTED;
}

QvResult CUaSspBlindMwi::Unsubscribe()
{
    return resFE_NOT_IMPLEMENTED;
}

// Does nothing without a user or without the user's MWI interface. Otherwise it settles the
// circular count first and then empties the user's component entry.
void CUaSspBlindMwi::UnregisterFromUser()
{
    if (m_spUserConfig == nullptr)
    {
        return;
    }
    const CSharedPtr<IUaSspMwiConfig> spMwiConfig =
        QueryShared<IUaSspMwiConfig>(m_spUserConfig.Get(), IID_IUaSspMwiConfig);
    if (!spMwiConfig)
    {
        return;
    }
    // Only while the user still holds this component is its reference on the user circular.
    const bool bStillRegistered = m_bRegistered && [&] {
        const CSharedPtr<IEComUnknown> spRegistered = UaSspMwiComponentOf(*spMwiConfig);
        // Both sides were obtained through IID_IEComUnknown, so equal pointers mean the same
        // object.
        return spRegistered &&
               spRegistered.Get() == QueryShared<IEComUnknown>(static_cast<IUaSspMwi*>(this), IID_IEComUnknown).Get();
    }();
    if (bStillRegistered)
    {
        // Cleared before the decrement, so that a repeated or nested call cannot lower the count
        // twice.
        m_bRegistered = false;
        m_spUserConfig->DecrementNumCircularReferences();
    }
    spMwiConfig->SetComponent(nullptr);
}

// A component without a user has nothing to leave and reports nothing. Otherwise it leaves the
// user first, so the manager is told when the registration has already been undone.
void CUaSspBlindMwi::Terminate()
{
    QvTrace6(0, &g_stSceUaSspMwi, "CUaSspBlindMwi(%p)::Terminate()", static_cast<void*>(this));
    if (m_spUserConfig == nullptr)
    {
        return;
    }
    // Held for the report: leaving the user may release the last reference but this one.
    const CSharedPtr<IUaSspMwi> spKeepAlive(this);
    UnregisterFromUser();
    if (m_pMgr != nullptr)
    {
        QvTrace4(0, &g_stSceUaSspMwi,
                 "CUaSspBlindMwi(%p)::Terminate- reporting IUaSspMwiMgr::EvSubscriptionStatus(%p, %i)",
                 static_cast<void*>(this), static_cast<void*>(static_cast<IUaSspMwi*>(this)),
                 ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED);
        m_pMgr->EvSubscriptionStatus(this, ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED);
    }
}

QvResult CUaSspBlindMwi::HandleIncomingNotify(const CSipPacket& rRequest)
{
    // The method is compared by its token, and a response, which has no request line, is refused
    // as well. The context exists only after SetConfiguration has got that far.
    if (rRequest.GetRequestLine() == nullptr || !(rRequest.GetRequestLine()->GetMethodToken() == "NOTIFY") ||
        m_spContext == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi,
                 "CUaSspBlindMwi(%p)::HandleIncomingNotify-Packet is not a NOTIFY or context NULL.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    return HandleInitialServerRequest(rRequest);
}

void CUaSspBlindMwi::EvRequest(ISipGenericSvc*, ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest)
{
    // When HandleServerEventData fails, handling ends here with no response and no report from
    // this method.
    if (pServerEventCtrl == nullptr ||
        QV_FAILED(HandleServerEventData(pServerEventCtrl->GetOpaque(), pServerEventCtrl, nullptr)))
    {
        return;
    }
    // Unsolicited: whoever sent it, it can only change the waiting indicator.
    QvTrace4(0, &g_stSceUaSspMwi, "CUaSspBlindMwi(%p)::EvRequest- unsolicited NOTIFY from %s:%u",
             static_cast<void*>(this), rRequest.GetPeerAddr().GetAddress(false).CStr(),
             rRequest.GetPeerAddr().GetPort());
    CMessageSummary* pSummary = nullptr;
    GetMessageSummaryHelper(rRequest, pServerEventCtrl, pSummary);
    // The response has already been sent at this point. The summary is null both for an empty
    // NOTIFY and for a rejected one, so the manager hears only of a summary that was parsed.
    if (pSummary != nullptr && m_pMgr != nullptr)
    {
        QvTrace4(0, &g_stSceUaSspMwi, "CUaSspBlindMwi(%p)::EvRequest- reporting IUaSspMwiMgr::EvMailboxStatus(%p, %p)",
                 static_cast<void*>(this), static_cast<void*>(static_cast<IUaSspMwi*>(this)),
                 static_cast<void*>(pSummary));
        m_pMgr->EvMailboxStatus(this, *pSummary);
    }
    // The manager gets the summary by reference for the length of the call and must copy what it
    // wants to keep.
    delete pSummary;
}

// Chooses one response per NOTIFY: 415 when a declared body cannot be read or searched, 200 with
// no summary when the payload is empty, 400 when the text does not parse, and 200 with the summary
// otherwise. On return, rpSummary belongs to the caller.
QvResult CUaSspBlindMwi::GetMessageSummaryHelper(const CSipPacket& rRequest, ISipServerEventControl* pServerEventCtrl,
                                                 CMessageSummary*& rpSummary)
{
    rpSummary = nullptr;
    const CBlob* pPayload = rRequest.GetPayload();
    QvResult res = resS_OK;
    // Without a Content-Type header the search through the body is skipped and the raw payload is
    // parsed as the summary itself.
    if (rRequest.GetHeaderList().Get(eHDR_CONTENT_TYPE, &res, 0) != nullptr)
    {
        const CSipMessageBody* pBody = rRequest.CreateSipMessageBody();
        if (pBody == nullptr || UaSspFindMessageSummary(*pBody, g_stSceUaSspMwi, pPayload) == eSUMMARY_SEARCH_FAILED)
        {
            QvTrace2(
                0, &g_stSceUaSspMwi,
                "CUaSspBlindMwi(%p)::GetMessageSummaryHelper- there is a problem with the payload; rejecting NOTIFY.",
                static_cast<void*>(this));
            // The 415 tells the sender what would be accepted: the Accept types and the identity
            // encoding. If the list cannot be allocated, the response goes out without these
            // headers.
            CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
            if (pHeaders != nullptr)
            {
                m_capabilities.GetCapabilitiesHeaders(uACCEPT_HEADER, *pHeaders);
                UaSspAddAcceptEncodingIdentity(*pHeaders);
            }
            SendResponseHelper(pServerEventCtrl, 415, nullptr, pHeaders);
            return resFE_FAIL;
        }
    }
    // An empty NOTIFY is valid: it is acknowledged, but with rpSummary null the manager is not
    // called.
    if (pPayload == nullptr || pPayload->GetSize() == 0)
    {
        SendResponseHelper(pServerEventCtrl, 200, nullptr, nullptr);
        return resS_OK;
    }
    rpSummary = UaSspParseMessageSummary(*pPayload);
    if (rpSummary == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi,
                 "CUaSspBlindMwi(%p)::GetMessageSummaryHelper- unable to parse message-summary; rejecting NOTIFY.",
                 static_cast<void*>(this));
        SendResponseHelper(pServerEventCtrl, 400, "Missing or invalid message-summary", nullptr);
        return resFE_FAIL;
    }
    SendResponseHelper(pServerEventCtrl, 200, nullptr, nullptr);
    return resS_OK;
}

// A failed send is only traced and does not change the caller's result, so a parsed summary still
// reaches the manager when its 200 could not be sent.
void CUaSspBlindMwi::SendResponseHelper(ISipServerEventControl* pServerEventCtrl, unsigned int uCode,
                                        const char* pszReason, CHeaderList* pHeaders)
{
    if (QV_FAILED(pServerEventCtrl->SendResponse(uCode, pszReason, pHeaders, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspMwi,
                 "CUaSspBlindMwi(%p)::GetMessageSummaryHelper- failed to send response; ignoring error.",
                 static_cast<void*>(this));
    }
}

// Progress, success and failure report responses to requests sent by this component. It sends
// none, so reaching this or the next two methods is a programming error.
void CUaSspBlindMwi::EvProgress(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket&)
{
    QvAssert(false);
}

void CUaSspBlindMwi::EvSuccess(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket&)
{
    QvAssert(false);
}

void CUaSspBlindMwi::EvFailure(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket&)
{
    QvAssert(false);
}
