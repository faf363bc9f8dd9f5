#include "SipStack/SipUserAgent/CSipSubscriberSvc.h"

#include <limits>
#include <new>
#include <utility>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CTimer.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipSubscriptionResult.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipServiceRequestContext.h"
#include "SipStack/SipUserAgent/SipPacketLookup.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipSubscriberSvc)

namespace
{
void* const opqEV_PROVISIONAL = reinterpret_cast<void*>(static_cast<uintptr_t>(0));
void* const opqEV_FINAL = reinterpret_cast<void*>(static_cast<uintptr_t>(1));

using SipPacketLookup::FindHeader;
using SipPacketLookup::FindParam;
using SipPacketLookup::IsNotify;
using SipPacketLookup::StatusClass;

// The tag of a From or To header; empty when it has none.
CString TagOf(const CSipPacket& rPacket, ESipHeaderType eType)
{
    const CSipHeader* pHeader = FindHeader(rPacket.GetHeaderList(), eType);
    if (pHeader == nullptr)
    {
        return CString();
    }
    const CToken* pTag = FindParam(*pHeader, "tag");
    return pTag != nullptr ? CString(*pTag) : CString();
}

// Seconds in ms without wrapping: a value too large for 64 bits stays the largest.
uint64_t SecondsToMs(uint64_t uSeconds)
{
    const uint64_t uMax = std::numeric_limits<uint64_t>::max() / 1000;
    return uSeconds > uMax ? std::numeric_limits<uint64_t>::max() : uSeconds * 1000;
}

uint64_t AddMs(uint64_t uNow, uint64_t uDelta)
{
    return uDelta > std::numeric_limits<uint64_t>::max() - uNow ? std::numeric_limits<uint64_t>::max() : uNow + uDelta;
}

CSipHeader* NewExpiresHeader(unsigned int uSeconds)
{
    CSipHeader* pExpires = new (std::nothrow) CSipHeader(eHDR_EXPIRES);
    if (pExpires != nullptr)
    {
        pExpires->GetTokenForm().m_tok1 = uSeconds;
    }
    return pExpires;
}
}  // namespace

// ---- Class registration and life ----

QvResult CSipSubscriberSvc::InitializeCSipSubscriberSvc()
{
    return RegisterSvcClass(&CLSID_CSipSubscriberSvc, &CSipSubscriberSvc::CreateInstance, "CSipSubscriberSvc",
                            TRACE_NODE);
}

void CSipSubscriberSvc::FinalizeCSipSubscriberSvc()
{
    UnregisterECom(&CLSID_CSipSubscriberSvc);
}

QvResult CSipSubscriberSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateOnCoreThread<CSipSubscriberSvc>(pOuter, ppCreated, "CSipSubscriberSvc", TRACE_NODE);
}

CSipSubscriberSvc::CSipSubscriberSvc(IEComUnknown* pOuter)
    : CSipClientSvc(pOuter),
      CSipEventCoreSvc("CSipSubscriberSvc", TRACE_NODE),
      m_pMgr(nullptr),
      m_uNextTimerId(1),
      m_eThresholdType(eTHRESHOLD_AS_SET)
{
}

CSipSubscriberSvc::~CSipSubscriberSvc()
{
    StopAllTimers();
    DeleteSubscriptionsAndEvents(m_vecpstSubscriptions, m_mapEvents);
}

CSipSubscriberSvc::SSubscription::SSubscription(unsigned int uTimerId, const CToken& rtokEvent, const CString& rstrId,
                                                EType eType, uint64_t uThresholdMs, COwned<CGenParamList> pEventParams)
    : m_uTimerId(uTimerId),
      m_tokEvent(rtokEvent),
      m_strId(rstrId),
      m_eType(eType),
      m_ullExpiringThresholdMs(uThresholdMs),
      m_pEventParams(std::move(pEventParams))
{
}

CSipSubscriberSvc::SSubscription::~SSubscription()
{
    QvEndServiceRequestContext(m_spSubscribeReqCtx);
}

QvResult CSipSubscriberSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipSubscriberSvc))
    {
        *ppInterface = CSharedPtr<ISipSubscriberSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreSvc>(this).Detach();
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

// ---- Lookups ----

CSipSubscriberSvc::SSubscription* CSipSubscriberSvc::GetSubscription(const CToken& rtokEvent,
                                                                     const CString& rstrId) const
{
    return FindSubscription(m_vecpstSubscriptions, rtokEvent, rstrId);
}

CSipSubscriberSvc::SSubscription* CSipSubscriberSvc::GetSubscription(const ISipRequestContext& rContext) const
{
    return FindSubscription(m_vecpstSubscriptions, &SSubscription::m_spSubscribeReqCtx, rContext);
}

void CSipSubscriberSvc::ReadNotifyState(const CSipPacket& rNotify, SNotifyState& rState)
{
    rState = SNotifyState();
    const CHeaderList& rHeaders = rNotify.GetHeaderList();
    const CSipHeader* pEvent = FindHeader(rHeaders, eHDR_EVENT);
    if (pEvent != nullptr && !pEvent->GetTokenForm().m_tok1.IsEmpty())
    {
        rState.bHasEvent = true;
        rState.tokEvent = CToken(CToken::eCS_SIP_HEADER, pEvent->GetTokenForm().m_tok1);
        const CToken* pId = FindParam(*pEvent, "id");
        if (pId != nullptr)
        {
            rState.strId = *pId;
        }
    }
    const CSipHeader* pState = FindHeader(rHeaders, eHDR_SUBSCRIPTION_STATE);
    if (pState != nullptr && !pState->GetTokenForm().m_tok1.IsEmpty())
    {
        rState.bHasState = true;
        rState.bTerminated = CToken(CToken::eCS_SIP_HEADER, pState->GetTokenForm().m_tok1) == "terminated";
        const CToken* pExpires = FindParam(*pState, "expires");
        unsigned long long uExpires = 0;
        if (pExpires != nullptr && QV_SUCCEEDED(pExpires->GetUint64(uExpires)))
        {
            rState.bHasExpires = true;
            rState.uExpiresS = uExpires;
        }
    }
}

CSipSubscriberSvc::SSubscription* CSipSubscriberSvc::GetSubscription(const CHeaderList& rHeaders,
                                                                     QvResult* pnResult) const
{
    const CSipHeader* pEvent = FindHeader(rHeaders, eHDR_EVENT);
    if (pEvent == nullptr || pEvent->GetTokenForm().m_tok1.IsEmpty() ||
        GetEventInfo(CToken(CToken::eCS_SIP_HEADER, pEvent->GetTokenForm().m_tok1)) == nullptr)
    {
        if (pnResult != nullptr)
        {
            *pnResult = resFE_SIPUA_BAD_EVENT;
        }
        return nullptr;
    }
    const CToken* pId = FindParam(*pEvent, "id");
    SSubscription* pSubscription = GetSubscription(CToken(CToken::eCS_SIP_HEADER, pEvent->GetTokenForm().m_tok1),
                                                   pId != nullptr ? CString(*pId) : CString());
    if (pSubscription == nullptr && pnResult != nullptr)
    {
        *pnResult = resFE_SIPUA_NO_SUBSCRIPTION;
    }
    return pSubscription;
}

const CSipSubscriberSvc::SEventInfo* CSipSubscriberSvc::GetEventInfo(const CToken& rtokEvent) const
{
    return FindEventInfo(m_mapEvents, rtokEvent);
}

QvResult CSipSubscriberSvc::CheckUAConfiguration()
{
    const CSharedPtr<IPrivateSipUserAgentSvc> spUa = PrivateUserAgent();
    if (!spUa)
    {
        QvTrace2(0, TRACE_NODE, "CSipSubscriberSvc(%p)::CheckUAConfiguration-can't get UserAgentSvc from the context",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    return spUa->Validate();
}

// A NOTIFY is addressed to the From tag of our SUBSCRIBE (the dialog's local tag) and, once the
// dialog is confirmed, comes from its remote tag; anything else is someone else's.
bool CSipSubscriberSvc::NotifyFitsDialog(const SSubscription& rSubscription, const CSipPacket& rNotify)
{
    const CSharedPtr<ISipUserAgentSvc> spUa = UserAgent();
    if (!spUa)
    {
        return false;
    }
    bool bFits = TagOf(rNotify, eHDR_TO) == CString(spUa->GetLocalTag()) && !spUa->GetLocalTag().IsEmpty();
    if (bFits && rSubscription.m_eDialogState == eIN_DIALOG && !spUa->GetRemoteTag().IsEmpty())
    {
        bFits = TagOf(rNotify, eHDR_FROM) == CString(spUa->GetRemoteTag());
    }
    return bFits;
}

uint64_t CSipSubscriberSvc::GetExpirationMs(const CString& rstrEvent, const CString& rstrId) const
{
    const SSubscription* p = GetSubscription(CToken(CToken::eCS_SIP_HEADER, rstrEvent), rstrId);
    return p != nullptr ? p->m_ullExpirationMs : std::numeric_limits<uint64_t>::max();
}

int CSipSubscriberSvc::GetDialogState(const CString& rstrEvent, const CString& rstrId) const
{
    const SSubscription* p = GetSubscription(CToken(CToken::eCS_SIP_HEADER, rstrEvent), rstrId);
    return p != nullptr ? static_cast<int>(p->m_eDialogState) : -1;
}

// ---- Operations ----

QvResult CSipSubscriberSvc::AddEvent(const CString& rstrEvent, unsigned int uDefaultExpirationS)
{
    return AddEventInfo(m_mapEvents, rstrEvent, uDefaultExpirationS);
}

QvResult CSipSubscriberSvc::SetExpiringThreshold(const CString& rstrEvent, unsigned int uThresholdS,
                                                 EThresholdType eType)
{
    const auto it = m_mapEvents.find(CToken(CToken::eCS_SIP_HEADER, rstrEvent));
    if (it == m_mapEvents.end())
    {
        return resFE_INVALID_ARGUMENT;
    }
    const uint64_t uMs = SecondsToMs(uThresholdS);
    it->second->m_uExpiringThresholdMs = uMs > std::numeric_limits<unsigned int>::max()
                                             ? std::numeric_limits<unsigned int>::max()
                                             : static_cast<unsigned int>(uMs);
    m_eThresholdType = eType;
    return resS_OK;
}

QvResult CSipSubscriberSvc::AddSubscription(const CToken& rtokEvent, const CString& rstrId, unsigned int uExpiresS,
                                            EType eType, COwned<CGenParamList> pEventParams,
                                            SSubscription** ppSubscription)
{
    if (ppSubscription != nullptr)
    {
        *ppSubscription = nullptr;
    }
    CSharedPtr<ISipUserAgentSvc> spUa = UserAgent();
    if (!spUa)
    {
        QvTrace2(0, TRACE_NODE, "CSipSubscriberSvc(%p)::AddSubscription-missing User-Agent service",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    const SEventInfo* pInfo = GetEventInfo(rtokEvent);
    if (pInfo == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (uExpiresS == 0)
    {
        uExpiresS = pInfo->m_uDefaultExpirationS;
    }
    SSubscription* pSubscription = GetSubscription(rtokEvent, rstrId);
    if (pSubscription == nullptr)
    {
        pSubscription = new (std::nothrow) SSubscription(m_uNextTimerId++, rtokEvent, rstrId, eType,
                                                         pInfo->m_uExpiringThresholdMs, std::move(pEventParams));
        if (pSubscription == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        m_vecpstSubscriptions.push_back(pSubscription);
    }
    else
    {
        const bool bReusable = pSubscription->m_ullExpirationMs == 0 &&
                               pSubscription->m_eDialogState == eNOT_IN_DIALOG &&
                               (!pSubscription->m_bNotified || rstrId.IsEmpty());
        pEventParams.reset();
        if (!bReusable)
        {
            QvTrace2(0, TRACE_NODE, "CSipSubscriberSvc(%p)::AddSubscription-Unable to add subscription for id = %s",
                     static_cast<void*>(this), rstrId.CStr());
            return resFE_INVALID_ARGUMENT;
        }
        pSubscription->m_bTerminating = false;
    }
    const QvResult res = spUa->EstablishForSentRequest();
    spUa.Reset(nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipSubscriberSvc(%p)::AddSubscription-no dialog usage (%x)", static_cast<void*>(this),
                 static_cast<unsigned>(res));
        return res;
    }
    pSubscription->m_eDialogState = eDIALOG_PENDING;
    ResetExpiration(*pSubscription, SecondsToMs(uExpiresS), false);
    if (ppSubscription != nullptr)
    {
        *ppSubscription = pSubscription;
    }
    return resS_OK;
}

void CSipSubscriberSvc::ResetExpiration(SSubscription& rSubscription, uint64_t ullValueMs, bool bAbsolute)
{
    StopTimer(rSubscription.m_uTimerId);
    const uint64_t uNow = CTimer::GetSystemUpTimeMs();
    uint64_t uDelay = 0;
    if (bAbsolute)
    {
        rSubscription.m_ullExpirationMs = ullValueMs;
        uDelay = ullValueMs > uNow ? ullValueMs - uNow : 0;
    }
    else
    {
        rSubscription.m_ullExpirationMs = AddMs(uNow, ullValueMs);
        uDelay = ullValueMs;
    }
    if (rSubscription.m_ullExpirationMs == 0)
    {
        return;
    }
    rSubscription.m_bExpiringPhase = false;
    if (rSubscription.m_ullExpiringThresholdMs != 0 && uDelay > rSubscription.m_ullExpiringThresholdMs)
    {
        rSubscription.m_bExpiringPhase = true;
        uDelay -= rSubscription.m_ullExpiringThresholdMs;
    }
    if (QV_FAILED(StartTimer(rSubscription.m_uTimerId, uDelay, &rSubscription, ITimerService::ePERIODICITY_ONCE)))
    {
        QvTrace2(0, TRACE_NODE, "CSipSubscriberSvc(%p)::ResetExpiration-starting a timer failed (ID=%u).",
                 static_cast<void*>(this), rSubscription.m_uTimerId);
    }
}

void CSipSubscriberSvc::EndDialogUsage(SSubscription& rSubscription)
{
    if (rSubscription.m_eDialogState == eNOT_IN_DIALOG)
    {
        return;
    }
    if (const CSharedPtr<ISipUserAgentSvc> spUa = UserAgent())
    {
        spUa->TerminateUsage();
    }
    rSubscription.m_eDialogState = eNOT_IN_DIALOG;
}

void CSipSubscriberSvc::UndoSubscription(SSubscription& rSubscription)
{
    ResetExpiration(rSubscription, 0, true);
    EndDialogUsage(rSubscription);
    rSubscription.m_bTerminating = false;
}

void CSipSubscriberSvc::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    if (bStopped)
    {
        return;
    }
    SSubscription* pSubscription = nullptr;
    for (SSubscription* p : m_vecpstSubscriptions)
    {
        if (p == pOpaque && p->m_uTimerId == uTimerId)
        {
            pSubscription = p;
            break;
        }
    }
    if (pSubscription == nullptr || pSubscription->m_ullExpirationMs == 0)
    {
        return;
    }
    // The manager may release the context's last outside reference from its event.
    const CSharedPtr<CSipSubscriberSvc> spSelf(this);
    if (pSubscription->m_bExpiringPhase)
    {
        pSubscription->m_bExpiringPhase = false;
        const uint64_t uNow = CTimer::GetSystemUpTimeMs();
        const uint64_t uLeft = pSubscription->m_ullExpirationMs > uNow ? pSubscription->m_ullExpirationMs - uNow : 0;
        if (QV_FAILED(StartTimer(pSubscription->m_uTimerId, uLeft, pSubscription, ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipSubscriberSvc(%p)::EvTimerServiceMgrAwaken-starting a timer failed (ID=%u).",
                     static_cast<void*>(this), pSubscription->m_uTimerId);
        }
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvExpiring(this, pSubscription->m_tokEvent, pSubscription->m_strId);
        }
    }
    else
    {
        pSubscription->m_ullExpirationMs = 0;
        pSubscription->m_bTerminating = false;
        EndDialogUsage(*pSubscription);
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvExpired(this, pSubscription->m_tokEvent, pSubscription->m_strId);
        }
    }
}

QvResult CSipSubscriberSvc::CreateSubscription(const CString& rstrEvent, const CString& rstrId, unsigned int uExpiresS,
                                               EType eType, CGenParamList* pEventParams)
{
    COwned<CGenParamList> pOwnedParams(pEventParams);
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return AddSubscription(CToken(CToken::eCS_SIP_HEADER, rstrEvent), rstrId, uExpiresS, eType, std::move(pOwnedParams),
                           nullptr);
}

QvResult CSipSubscriberSvc::AbortSubscription(const CString& rstrEvent, const CString& rstrId)
{
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    SSubscription* pSubscription = GetSubscription(CToken(CToken::eCS_SIP_HEADER, rstrEvent), rstrId);
    if (pSubscription == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (pSubscription->m_ullExpirationMs == 0)
    {
        QvTrace4(0, TRACE_NODE, "CSipSubscriberSvc(%p)::AbortSubscription-subscription %s is already terminated",
                 static_cast<void*>(this), rstrId.CStr());
        return resFE_INVALID_STATE;
    }
    EndDialogUsage(*pSubscription);
    ResetExpiration(*pSubscription, 0, true);
    return resS_OK;
}

QvResult CSipSubscriberSvc::Subscribe(const CString& rstrEvent, const CString& rstrId, unsigned int uExpiresS,
                                      void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                      CGenParamList* pEventParams, ISipClientTransaction*& rpTransaction)
{
    COwned<CHeaderList> pOwnedHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    COwned<CGenParamList> pOwnedParams(pEventParams);
    rpTransaction = nullptr;
    const CToken tokEvent(CToken::eCS_SIP_HEADER, rstrEvent);
    QvResult res = CheckUAConfiguration();
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipSubscriberSvc(%p)::Subscribe-User agent incorrectly configured.",
                 static_cast<void*>(this));
    }
    else if (m_pMgr == nullptr)
    {
        res = resFE_INVALID_STATE;
    }
    else if (GetEventInfo(tokEvent) == nullptr)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    const COwned<CGenParamList> pCopy(pOwnedParams != nullptr ? new (std::nothrow) CGenParamList(*pOwnedParams)
                                                              : nullptr);
    SSubscription* pSubscription = nullptr;
    res = AddSubscription(tokEvent, rstrId, uExpiresS, eEXPLICIT, std::move(pOwnedParams), &pSubscription);
    if (QV_SUCCEEDED(res))
    {
        COwned<CSipHeader> pExpires(uExpiresS != 0 ? NewExpiresHeader(uExpiresS) : nullptr);
        pSubscription->m_uRequestedExpiresS =
            uExpiresS != 0 ? uExpiresS : GetEventInfo(tokEvent)->m_uDefaultExpirationS;
        res = SendSubscribeHelper(tokEvent, opq, rstrId, std::move(pExpires), std::move(pOwnedHeaders),
                                  std::move(pOwnedBody), pCopy.get(), rpTransaction);
        if (QV_FAILED(res))
        {
            // Nothing left: the subscription and its dialog usage go back to what they were.
            UndoSubscription(*pSubscription);
        }
    }
    return res;
}

QvResult CSipSubscriberSvc::Fetch(const CString& rstrEvent, const CString& rstrId, void* opq,
                                  CHeaderList* pExtraHeaders, CSipMessageBody* pBody, CGenParamList* pEventParams,
                                  ISipClientTransaction*& rpTransaction)
{
    COwned<CHeaderList> pOwnedHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    COwned<CGenParamList> pOwnedParams(pEventParams);
    rpTransaction = nullptr;
    const CToken tokEvent(CToken::eCS_SIP_HEADER, rstrEvent);
    QvResult res = CheckUAConfiguration();
    if (QV_SUCCEEDED(res) && m_pMgr == nullptr)
    {
        res = resFE_INVALID_STATE;
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    const COwned<CGenParamList> pCopy(pOwnedParams != nullptr ? new (std::nothrow) CGenParamList(*pOwnedParams)
                                                              : nullptr);
    SSubscription* pSubscription = nullptr;
    res = AddSubscription(tokEvent, rstrId, 0, eEXPLICIT, std::move(pOwnedParams), &pSubscription);
    if (QV_SUCCEEDED(res))
    {
        // Not active, but the timer runs on: it still ends the dialog usage if nothing answers.
        pSubscription->m_ullExpirationMs = 0;
        pSubscription->m_uRequestedExpiresS = 0;
        res = SendSubscribeHelper(tokEvent, opq, rstrId, COwned<CSipHeader>(NewExpiresHeader(0)),
                                  std::move(pOwnedHeaders), std::move(pOwnedBody), pCopy.get(), rpTransaction);
        if (QV_FAILED(res))
        {
            UndoSubscription(*pSubscription);
        }
    }
    return res;
}

QvResult CSipSubscriberSvc::Refresh(const CString& rstrEvent, const CString& rstrId, unsigned int uExpiresS, void* opq,
                                    CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                    ISipClientTransaction*& rpTransaction, CGenParamList* pEventParams)
{
    COwned<CHeaderList> pOwnedHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    COwned<CGenParamList> pOwnedParams(pEventParams);
    rpTransaction = nullptr;
    const CToken tokEvent(CToken::eCS_SIP_HEADER, rstrEvent);
    SSubscription* pSubscription = nullptr;
    QvResult res = resS_OK;
    if (m_pMgr == nullptr)
    {
        res = resFE_INVALID_STATE;
    }
    else
    {
        pSubscription = GetSubscription(tokEvent, rstrId);
        if (pSubscription == nullptr || pSubscription->m_ullExpirationMs == 0 || pSubscription->m_bTerminating)
        {
            res = resFE_INVALID_ARGUMENT;
        }
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    if (uExpiresS == 0)
    {
        const SEventInfo* pInfo = GetEventInfo(tokEvent);
        uExpiresS = pInfo != nullptr ? pInfo->m_uDefaultExpirationS : 0;
    }
    if (pSubscription->m_eType == eIMPLICIT)
    {
        ResetExpiration(*pSubscription, SecondsToMs(uExpiresS), false);
        return resS_OK;
    }
    COwned<CSipHeader> pExpires(uExpiresS != 0 ? NewExpiresHeader(uExpiresS) : nullptr);
    pSubscription->m_uRequestedExpiresS = uExpiresS;
    if (pOwnedParams != nullptr)
    {
        pSubscription->m_pEventParams.reset(!pOwnedParams->IsEmpty() ? pOwnedParams.release() : nullptr);
    }
    return SendSubscribeHelper(tokEvent, opq, rstrId, std::move(pExpires), std::move(pOwnedHeaders),
                               std::move(pOwnedBody), pSubscription->m_pEventParams.get(), rpTransaction);
}

QvResult CSipSubscriberSvc::Terminate(const CString& rstrEvent, const CString& rstrId, void* opq,
                                      CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                      ISipClientTransaction*& rpTransaction)
{
    COwned<CHeaderList> pOwnedHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    const CToken tokEvent(CToken::eCS_SIP_HEADER, rstrEvent);
    SSubscription* pSubscription = m_pMgr != nullptr ? GetSubscription(tokEvent, rstrId) : nullptr;
    if (m_pMgr == nullptr || pSubscription == nullptr || pSubscription->m_ullExpirationMs == 0)
    {
        return m_pMgr == nullptr ? resFE_INVALID_STATE : resFE_INVALID_ARGUMENT;
    }
    ResetExpiration(*pSubscription, 0, true);
    if (pSubscription->m_eType == eEXPLICIT)
    {
        pSubscription->m_uRequestedExpiresS = 0;
        return SendSubscribeHelper(tokEvent, opq, rstrId, COwned<CSipHeader>(NewExpiresHeader(0)),
                                   std::move(pOwnedHeaders), std::move(pOwnedBody), pSubscription->m_pEventParams.get(),
                                   rpTransaction);
    }
    EndDialogUsage(*pSubscription);
    return resS_OK;
}

QvResult CSipSubscriberSvc::SendSubscribeHelper(const CToken& rtokEvent, void* opq, const CString& rstrId,
                                                COwned<CSipHeader> pExpires, COwned<CHeaderList> pExtraHeaders,
                                                COwned<CSipMessageBody> pBody, const CGenParamList* pEventParams,
                                                ISipClientTransaction*& rpTransaction)
{
    rpTransaction = nullptr;
    if (!PrivateUserAgent())
    {
        return resFE_FAIL;
    }
    if (pExtraHeaders == nullptr)
    {
        pExtraHeaders.reset(new (std::nothrow) CHeaderList());
    }
    COwned<CSipHeader> pEvent(new (std::nothrow) CSipHeader(eHDR_EVENT));
    if (pExtraHeaders == nullptr || pEvent == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    pEvent->GetTokenForm().m_tok1 = rtokEvent;
    COwned<CGenParamList> pParams(pEventParams != nullptr ? new (std::nothrow) CGenParamList(*pEventParams) : nullptr);
    if (pParams != nullptr)
    {
        pParams->Remove(CString("id"));
    }
    if (!rstrId.IsEmpty())
    {
        if (pParams == nullptr)
        {
            pParams.reset(new (std::nothrow) CGenParamList());
        }
        if (pParams != nullptr)
        {
            pParams->Append(new (std::nothrow) CGenericParam(CGenericParam::eCS_SIP_HEADER, CString("id"), rstrId));
        }
    }
    if (pParams != nullptr && !pParams->IsEmpty())
    {
        // The header type takes parameters, so the list is always taken.
        static_cast<void>(pEvent->SetParamList(pParams.release()));
    }
    pExtraHeaders->ReplaceHeaderTypeWith(pEvent.release());
    if (pExpires != nullptr)
    {
        pExtraHeaders->ReplaceHeaderTypeWith(pExpires.release());
    }
    return SendBuiltRequest(*this, static_cast<void*>(this), "SendSubscribeHelper", "SUBSCRIBE", opq,
                            pExtraHeaders.release(), pBody.release(), rpTransaction);
}

QvResult CSipSubscriberSvc::SendRequest(void* opqApplication, const CToken& rMethod, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pMessageBody, void* opqService,
                                        ISipClientTransaction*& rpClientTransaction, CSipPacket** ppPacket,
                                        ISipForkedDialogGrouperMgr* pGrouperMgr, const CToken* pGrouperMethod)
{
    rpClientTransaction = nullptr;
    QvAssert(pExtraHeaders != nullptr && pGrouperMgr == nullptr && pGrouperMethod == nullptr);
    SSubscription* pSubscription = pExtraHeaders != nullptr ? GetSubscription(*pExtraHeaders, nullptr) : nullptr;
    return SendForSubscription(*this, static_cast<void*>(this), "SUBSCRIBE",
                               pSubscription != nullptr ? &pSubscription->m_spSubscribeReqCtx : nullptr, opqApplication,
                               rMethod, pExtraHeaders, pMessageBody, opqService, rpClientTransaction, ppPacket);
}

// ---- Request contexts ----

void CSipSubscriberSvc::GetRequestContext(void* opqApplication, const CToken&, ISipRequestContext*& rpRequestContext)
{
    rpRequestContext = QvCreateServiceRequestContext(static_cast<ISipSubscriberSvc*>(this), this, opqApplication);
}

ISipCoreSvc::EOwnerConfidenceLevel CSipSubscriberSvc::GetOwnerConfidenceLevel(const CSipPacket& rPacket)
{
    if (!IsNotify(rPacket))
    {
        return eCANNOT_HANDLE;
    }
    return GetSubscription(rPacket.GetHeaderList(), nullptr) != nullptr ? eEXPECTED : eUNEXPECTED;
}

QvResult CSipSubscriberSvc::ClearCoreSvc()
{
    m_pMgr = nullptr;
    for (SSubscription* p : m_vecpstSubscriptions)
    {
        StopTimer(p->m_uTimerId);
    }
    std::vector<SSubscription*> vecpOld;
    vecpOld.swap(m_vecpstSubscriptions);
    for (auto it = vecpOld.rbegin(); it != vecpOld.rend(); ++it)
    {
        delete *it;
    }
    return resS_OK;
}

QvResult CSipSubscriberSvc::HandlePacket(const CSipPacket& rPacket)
{
    return ServeOwnedRequest(*this, static_cast<ISipSubscriberSvc&>(*this), rPacket, eSIP_METHOD_NOTIFY, "NOTIFY");
}

void CSipSubscriberSvc::OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket,
                                         CSipCoreEventList& rEvents)
{
    if (rPacket.IsRequest())
    {
        if (IsNotify(rPacket))
        {
            rEvents.AddEvent(opqEV_FINAL, this, false);
        }
        return;
    }
    if (GetSubscription(rContext) == nullptr)
    {
        return;
    }
    rEvents.AddEvent(StatusClass(rPacket) == eSIP_STATUS_CLASS_PROVISIONAL ? opqEV_PROVISIONAL : opqEV_FINAL, this,
                     false);
}

void CSipSubscriberSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    ProcessEventHelper(rContext, opqEvent, &rPacket);
}

void CSipSubscriberSvc::ClearEvent(ISipRequestContext& rContext, void* opqEvent)
{
    ProcessEventHelper(rContext, opqEvent, nullptr);
}

void CSipSubscriberSvc::OnRequestCancelled(ISipRequestContext&, const CSipPacket&)
{
}

void CSipSubscriberSvc::ProcessEventHelper(ISipRequestContext& rContext, void* opqEvent, const CSipPacket* pPacket)
{
    const CSharedPtr<CSipSubscriberSvc> spSelf(this);
    SSubscription* pSubscription = GetSubscription(rContext);
    if (pSubscription != nullptr)
    {
        ProcessSubscribeResponse(rContext, *pSubscription, opqEvent, pPacket);
    }
    else if (pPacket != nullptr && IsNotify(*pPacket))
    {
        ProcessNotify(rContext, *pPacket);
    }
}

void CSipSubscriberSvc::ProcessSubscribeResponse(ISipRequestContext& rContext, SSubscription& rSubscription,
                                                 void* opqEvent, const CSipPacket* pResponse)
{
    CSharedPtr<ISipClientEventControl> spCtrl;
    rContext.QueryIf(&IID_ISipClientEventControl, spCtrl.Receive());
    ISipClientEventControl* const pCtrl = spCtrl.Get();
    if (opqEvent == opqEV_FINAL)
    {
        {
            const CSharedPtr<ISipRequestContext> spReqCtx = std::move(rSubscription.m_spSubscribeReqCtx);
            rContext.SetOwner(nullptr);
        }
        if (rSubscription.m_ullExpirationMs == 0 && rSubscription.m_eDialogState != eNOT_IN_DIALOG)
        {
            // An unsubscribe or a fetch: the final NOTIFY may still come. Once it has, the
            // subscription is over and free for a new SUBSCRIBE at once.
            ResetExpiration(rSubscription, CSipTransaction::ms_uTimeoutTimerMs, false);
            rSubscription.m_bTerminating = true;
        }
    }
    if (pResponse == nullptr || pCtrl == nullptr)
    {
        return;
    }
    const CSharedPtr<ISipUserAgentSvc> spUa = UserAgent();
    ISipUserAgentSvc* const pUa = spUa.Get();
    const ESipStatusClass eClass = StatusClass(*pResponse);
    if (eClass == eSIP_STATUS_CLASS_PROVISIONAL)
    {
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvProgress(this, pCtrl, rSubscription.m_tokEvent, rSubscription.m_strId, *pResponse);
        }
        else
        {
            pCtrl->ClearClientEvents();
        }
    }
    else if (eClass == eSIP_STATUS_CLASS_SUCCESS)
    {
        const CSipHeader* pExpires = FindHeader(pResponse->GetHeaderList(), eHDR_EXPIRES);
        unsigned long long uGranted = 0;
        if (rSubscription.m_ullExpirationMs != 0 && !rSubscription.m_bTerminating && pExpires != nullptr &&
            QV_SUCCEEDED(pExpires->GetTokenForm().m_tok1.GetUint64(uGranted)) && uGranted != 0)
        {
            if (uGranted > rSubscription.m_uRequestedExpiresS)
            {
                uGranted = rSubscription.m_uRequestedExpiresS;
            }
            const uint64_t uGrantedMs = SecondsToMs(uGranted);
            if (m_eThresholdType == eTHRESHOLD_HALF_OF_GRANTED &&
                uGrantedMs / 2 < rSubscription.m_ullExpiringThresholdMs)
            {
                rSubscription.m_ullExpiringThresholdMs = uGrantedMs / 2;
            }
            ResetExpiration(rSubscription, uGrantedMs, false);
        }
        const CSipHeader* pContact = FindHeader(pResponse->GetHeaderList(), eHDR_CONTACT);
        if (pUa != nullptr && pContact != nullptr && pContact->GetInternalNameAddr().GetUri() != nullptr)
        {
            pUa->SetCurrentTarget(pContact->GetInternalNameAddr().GetUri(), ISipUserAgentSvc::eREMOTE_CONTACT_TARGET);
        }
        if (rSubscription.m_eDialogState == eDIALOG_PENDING)
        {
            if (rSubscription.m_ullExpirationMs == 0 || rSubscription.m_bTerminating)
            {
                EndDialogUsage(rSubscription);
            }
            else
            {
                if (pUa != nullptr)
                {
                    pUa->CompleteDialogData(*pResponse);
                }
                rSubscription.m_eDialogState = eIN_DIALOG;
            }
        }
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvSuccess(this, pCtrl, rSubscription.m_tokEvent, rSubscription.m_strId, *pResponse);
        }
        else
        {
            pCtrl->ClearClientEvents();
        }
    }
    else
    {
        if (rSubscription.m_eDialogState == eDIALOG_PENDING)
        {
            EndDialogUsage(rSubscription);
        }
        if (m_pMgr == nullptr)
        {
            pCtrl->ClearClientEvents();
        }
        else
        {
            const CString strEvent(rSubscription.m_tokEvent);
            const CString strId(rSubscription.m_strId);
            if (rSubscription.m_eDialogState == eNOT_IN_DIALOG)
            {
                ResetExpiration(rSubscription, 0, true);
                rSubscription.m_bTerminating = false;
            }
            const CSipHeader* pMin = FindHeader(pResponse->GetHeaderList(), eHDR_MIN_EXPIRES);
            unsigned int uMin = 0;
            if (pResponse->GetStatusLine()->GetStatusCode() == 423 && pMin != nullptr &&
                QV_SUCCEEDED(pMin->GetTokenForm().m_tok1.GetUint32(uMin)))
            {
                m_pMgr->EvIntervalTooSmall(this, pCtrl, uMin, strEvent, strId, *pResponse);
            }
            else
            {
                m_pMgr->EvFailure(this, pCtrl, strEvent, strId, *pResponse);
            }
        }
    }
}

void CSipSubscriberSvc::ProcessNotify(ISipRequestContext& rContext, const CSipPacket& rNotify)
{
    const CSharedPtr<ISipServerEventControl> spCtrl = ServerControlOrRefusal(rContext, m_pMgr != nullptr);
    ISipServerEventControl* const pCtrl = spCtrl.Get();
    if (pCtrl == nullptr)
    {
        return;
    }
    QvResult nResult = resS_OK;
    SSubscription* pSubscription = GetSubscription(rNotify.GetHeaderList(), &nResult);
    if (pSubscription == nullptr)
    {
        if (nResult == resFE_SIPUA_BAD_EVENT)
        {
            pCtrl->SendResponse(489, "Bad Event", nullptr, nullptr);
        }
        else
        {
            pCtrl->SendResponse(481, "Subscription does not exist", nullptr, nullptr);
        }
        m_pMgr->EvInvalidNotify(this, pCtrl->GetOpaque(), rNotify, nResult);
        return;
    }
    if (!NotifyFitsDialog(*pSubscription, rNotify))
    {
        // Not of the dialog our SUBSCRIBE began: refused without touching the subscription.
        pCtrl->SendResponse(481, "Subscription does not exist", nullptr, nullptr);
        return;
    }
    if (pSubscription->m_eDialogState == eDIALOG_PENDING)
    {
        if (const CSharedPtr<ISipUserAgentSvc> spUa = UserAgent())
        {
            spUa->CompleteDialogData(rNotify);
        }
        pSubscription->m_eDialogState = eIN_DIALOG;
    }
    SNotifyState state;
    ReadNotifyState(rNotify, state);
    if (!state.bHasState)
    {
        pCtrl->SendResponse(400, "Missing Subscription-State Header", nullptr, nullptr);
        m_pMgr->EvInvalidNotify(this, pCtrl->GetOpaque(), rNotify, resFE_SIPUA_MISSING_HEADER);
    }
    else if (state.bTerminated)
    {
        m_pMgr->EvTerminated(this, pCtrl, pSubscription->m_tokEvent, pSubscription->m_strId, rNotify);
    }
    else if (pSubscription->m_ullExpirationMs == 0)
    {
        pCtrl->SendResponse(481, "Subscription does not exist", nullptr, nullptr);
        m_pMgr->EvInvalidNotify(this, pCtrl->GetOpaque(), rNotify, resFE_SIPUA_SUBSCRIPTION_INACTIVE);
    }
    else if (pSubscription->m_bTerminating)
    {
        pCtrl->SendResponse(481, nullptr, nullptr, nullptr);
    }
    else
    {
        m_pMgr->EvNotified(this, pCtrl, pSubscription->m_tokEvent, pSubscription->m_strId, rNotify);
    }
}

// ---- Responses to NOTIFY ----

QvResult CSipSubscriberSvc::SendResponse(ISipRequestContext& rContext, const CSipPacket& rNotify, unsigned int uCode,
                                         const char* pszReason, CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    COwned<CHeaderList> pOwnedHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    QvAssert(IsNotify(rNotify));
    QvResult res = CheckUAConfiguration();
    if (QV_FAILED(res))
    {
        return res;
    }
    CSipPacket* pResponse =
        NewResponse(rNotify, uCode, pszReason, nullptr, pOwnedHeaders.release(), pOwnedBody.release());
    if (pResponse == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    const auto spResponse = AdoptShared<SRefReleasePolicy>(pResponse);
    const ESipStatusClass eClass = QvGetSipStatusClass(static_cast<uint16_t>(uCode));
    const bool bFinal = eClass != eSIP_STATUS_CLASS_PROVISIONAL;
    bool bAsync = false;
    res = QvUpdateAndSendResponse(rContext, *pResponse, rNotify, bFinal, false, static_cast<ISipSubscriberSvc&>(*this),
                                  TRACE_NODE, "CSipSubscriberSvc", static_cast<void*>(this), bAsync);
    SSubscription* pSubscription = GetSubscription(rNotify.GetHeaderList(), nullptr);
    if (pSubscription != nullptr && NotifyFitsDialog(*pSubscription, rNotify))
    {
        bool bEndedHere = false;
        if (eClass == eSIP_STATUS_CLASS_SUCCESS)
        {
            const CSipHeader* pContact = FindHeader(rNotify.GetHeaderList(), eHDR_CONTACT);
            if (const CSharedPtr<ISipUserAgentSvc> spUa = UserAgent();
                spUa && pContact != nullptr && pContact->GetInternalNameAddr().GetUri() != nullptr)
            {
                spUa->SetCurrentTarget(pContact->GetInternalNameAddr().GetUri(),
                                       ISipUserAgentSvc::eREMOTE_CONTACT_TARGET);
            }
            SNotifyState state;
            ReadNotifyState(rNotify, state);
            if (state.bHasState)
            {
                pSubscription->m_bNotified = true;
                if (state.bTerminated)
                {
                    ResetExpiration(*pSubscription, 0, true);
                    bEndedHere = true;
                }
                else if (state.bHasExpires && pSubscription->m_ullExpirationMs != 0)
                {
                    // A NOTIFY may shorten a subscription, never lengthen it.
                    const uint64_t uMs = SecondsToMs(state.uExpiresS);
                    if (AddMs(CTimer::GetSystemUpTimeMs(), uMs) < pSubscription->m_ullExpirationMs)
                    {
                        ResetExpiration(*pSubscription, uMs, false);
                    }
                }
            }
        }
        if (pSubscription->m_eDialogState != eNOT_IN_DIALOG)
        {
            if (eClass == eSIP_STATUS_CLASS_PROVISIONAL || eClass == eSIP_STATUS_CLASS_SUCCESS ||
                pSubscription->m_spSubscribeReqCtx == nullptr)
            {
                // An un-SUBSCRIBE still awaiting its response keeps the dialog for the terminating
                // NOTIFY (or its timeout), even if this NOTIFY was taken after it left.
                if (pSubscription->m_ullExpirationMs == 0 &&
                    (bEndedHere || pSubscription->m_spSubscribeReqCtx == nullptr))
                {
                    EndDialogUsage(*pSubscription);
                }
            }
            else
            {
                pSubscription->m_eDialogState = eDIALOG_PENDING;
            }
        }
    }
    if (bFinal && !bAsync)
    {
        rContext.SetOwner(nullptr);
    }
    return res;
}

void CSipSubscriberSvc::OnPacketReadyToSend(ISipRequestContext&, CSipPacket& rPacket)
{
    UpdateContactOfSent(rPacket, eSIP_METHOD_SUBSCRIBE);
}
