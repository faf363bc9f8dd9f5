#include "SipStack/SipCore/CSipRequestContext.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipForkedDialogGrouper.h"
#include "SipStack/SipCore/ISipClientSvc.h"
#include "SipStack/SipCore/ISipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/ISipReqCtxCoreSvc.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCore/SipCoreSvcHooks.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipTransaction/ISipTransactionStatistics.h"
#include "SipStack/SipTransaction/SipTransactionResult.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"

#define TRACE_NODE (&g_stSipCoreCSipRequestContext)

ISipTransactionMgr* CSipRequestContext::ms_pTransactionMgr = nullptr;
ISipTransportMgr* CSipRequestContext::ms_pTransportMgr = nullptr;
unsigned int CSipRequestContext::ms_uReqCtxCount = 0;

namespace
{
// 0 provisional ... 5 global failure, 6 for any code outside 100-699 (a final failure).
unsigned int StatusClassOf(const CSipPacket& rResponse)
{
    const CSipStatusLine* pStatus = rResponse.GetStatusLine();
    return pStatus != nullptr ? static_cast<unsigned int>(pStatus->GetClass())
                              : static_cast<unsigned int>(eSIP_STATUS_CLASS_INVALID);
}

unsigned int StatusCodeOf(const CSipPacket& rResponse)
{
    const CSipStatusLine* pStatus = rResponse.GetStatusLine();
    return pStatus != nullptr ? pStatus->GetStatusCode() : 0;
}

// A copy of the first header of a type with the chain after it dropped (or kept), or null.
CSipHeader* CopyHeader(const CSipPacket& rPacket, ESipHeaderType eType, bool bWholeChain)
{
    QvResult res = resS_OK;
    const CSipHeader* pHeader = rPacket.GetHeaderList().Get(eType, &res, bWholeChain ? 0 : 1);
    if (pHeader == nullptr || QV_FAILED(res))
    {
        return nullptr;
    }
    CSipHeader* pCopy = new (std::nothrow) CSipHeader(*pHeader);
    if (pCopy != nullptr && !bWholeChain)
    {
        delete pCopy->DetachNextHeaders();
    }
    return pCopy;
}

// The CSeq method of a packet, for traces.
const char* CSeqMethodOf(const CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    const CSipHeader* pCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
    if (pCSeq == nullptr || QV_FAILED(res) || !pCSeq->IsParsedDataAvailable())
    {
        return "";
    }
    return pCSeq->GetTokenForm().m_tok2.CStr();
}
}  // namespace

// ---- Class ----

void CSipRequestContext::Initialize(ISipTransactionMgr& rTransactionMgr, ISipTransportMgr& rTransportMgr)
{
    ms_pTransactionMgr = &rTransactionMgr;
    ms_pTransportMgr = &rTransportMgr;
}

QvResult CSipRequestContext::InitializeCSipRequestContext()
{
    ms_pTransactionMgr = nullptr;
    ms_pTransportMgr = nullptr;
    if (QV_FAILED(RegisterECom(&CLSID_CSipRequestContext, &CSipRequestContext::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipRequestContext(static)::InitializeCSipRequestContext-unable to register to ECOM "
                 "mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipRequestContext::FinalizeCSipRequestContext()
{
    UnregisterECom(&CLSID_CSipRequestContext);
}

QvResult CSipRequestContext::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CSipRequestContext* pContext = new (std::nothrow) CSipRequestContext(pOuterIEComUnknown);
    if (pContext == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    *ppCreated = pContext;
    return resS_OK;
}

CSipRequestContext::CSipRequestContext(IEComUnknown* pOuterIEComUnknown)
    : CEComDelegatingUnknown(pOuterIEComUnknown),
      m_uNextSvcIndex(0),
      m_pOwner(nullptr),
      m_pGrouper(nullptr),
      m_pLastPacketSent(nullptr),
      m_pLastPacketReceived(nullptr),
      m_pFailoverResponse(nullptr),
      m_opqTransaction(uINVALID_TRANSACTION_HANDLE),
      m_opqCancelTransaction(uINVALID_TRANSACTION_HANDLE),
      m_pClientSvc(nullptr),
      m_pMethod(nullptr),
      m_pExtraHeaders(nullptr),
      m_pMessageBody(nullptr),
      m_opqService(nullptr),
      m_pCancelExtraHeaders(nullptr),
      m_pCancelMessageBody(nullptr),
      m_bsState(0),
      m_opq(nullptr),
      m_bMuteIncomingCancel(false),
      m_bReplayPosted(false),
      m_uPendingSendCount(0),
      m_pTransactionStatistics(nullptr),
      m_pTransactionsTimers(nullptr)
{
    QvAssert(g_pCoreThread != nullptr);
    const QvResult res = CEventDriven::Activate(g_pCoreThread);
    QvAssert(QV_SUCCEEDED(res));
    (void)res;
    // The self reference, dropped by the last step of the release.
    AddSelfRef();
    ++ms_uReqCtxCount;
}

CSipRequestContext::~CSipRequestContext()
{
    m_eventList.Finalize();
    if (m_pGrouper != nullptr)
    {
        m_pGrouper->ReleaseRef();
    }
    if (m_pTransactionStatistics != nullptr)
    {
        m_pTransactionStatistics->ReleaseIfRef();
    }
    if (m_pLastPacketSent != nullptr)
    {
        m_pLastPacketSent->Release();
    }
    if (m_pLastPacketReceived != nullptr)
    {
        m_pLastPacketReceived->Release();
    }
    KeepFailoverResponse(nullptr);
    ClearReIssueData();
    for (ISipReqCtxCoreSvc* pSvc : m_vecpCoreSvc)
    {
        pSvc->ReleaseRcsRef();
    }
    for (ISipReqCtxConnectionSvc* pSvc : m_vecpConnectionSvc)
    {
        pSvc->ReleaseReqCtxConnectionSvcInstance();
    }
    FreeCancelData();
    if (m_pOwner != nullptr)
    {
        m_pOwner->ReleaseRcsRef();
    }
    QvAssert(m_vecpBufferedResponsesToSend.empty());
    for (CSipPacket* pPacket : m_vecpBufferedResponsesToSend)
    {
        pPacket->Release();
    }
    DropBufferedEvents();
    --ms_uReqCtxCount;
}

QvResult CSipRequestContext::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr)
    {
        if (IsEqualSEComGuid(pIid, &IID_ISipClientEventControl))
        {
            ISipClientEventControl* const p = this;
            *ppInterface = p;
            p->AddIfRef();
            return resS_OK;
        }
        if (IsEqualSEComGuid(pIid, &IID_ISipClientTransaction))
        {
            ISipClientTransaction* const p = this;
            *ppInterface = p;
            p->AddIfRef();
            return resS_OK;
        }
        if (IsEqualSEComGuid(pIid, &IID_ISipRequestContext))
        {
            ISipRequestContext* const p = this;
            *ppInterface = p;
            p->AddIfRef();
            return resS_OK;
        }
        if (IsEqualSEComGuid(pIid, &IID_ISipServerEventControl))
        {
            ISipServerEventControl* const p = this;
            *ppInterface = p;
            p->AddIfRef();
            return resS_OK;
        }
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

unsigned CSipRequestContext::NonDelegatingReleaseIfRef()
{
    // Only the self reference is left: destroyed on the core thread after the work
    // already queued for it.
    return m_release.OnReleaseIfRef(CEComDelegatingUnknown::NonDelegatingReleaseIfRef(), *this);
}

void CSipRequestContext::ReleaseInstance()
{
    m_release.OnFinalStep(false, [this] { return CEComDelegatingUnknown::NonDelegatingReleaseIfRef(); });
}

QvResult CSipRequestContext::Initialize(IEComUnknown*)
{
    return resS_OK;
}

// ---- Sending pipeline ----

QvResult CSipRequestContext::UpdatePacket(CSipPacket& rPacket)
{
    return UpdatePacketHelper(false, rPacket);
}

QvResult CSipRequestContext::UpdatePacketHelper(bool bSend, CSipPacket& rPacket)
{
    // A queued response may run after the owner left: it then fails locally without the owner.
    QvAssert(m_pOwner != nullptr || bSend);
    const bool bResponse = rPacket.IsResponse();
    if (bResponse)
    {
        if ((m_bsState & eCLIENT_CONTEXT) != 0)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipRequestContext(%p)::UpdatePacketHelper-Attempting to update a response (%p) with a client "
                     "request context",
                     static_cast<void*>(this), static_cast<void*>(&rPacket));
            return resFE_INVALID_STATE;
        }
    }
    else if (rPacket.IsRequest())
    {
        if ((m_bsState & eSERVER_CONTEXT) != 0)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipRequestContext(%p)::UpdatePacketHelper-Attempting to update a request (%p) with a server "
                     "request context",
                     static_cast<void*>(this), static_cast<void*>(&rPacket));
            return resFE_INVALID_STATE;
        }
    }
    else
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::UpdatePacketHelper-invalid packet (%p)",
                 static_cast<void*>(this), static_cast<void*>(&rPacket));
        return resFE_INVALID_STATE;
    }
    m_bsState |= bResponse ? eSERVER_CONTEXT : eCLIENT_CONTEXT;

    auto fnClassify = [&] {
        const unsigned int uClass = StatusClassOf(rPacket);
        if (uClass == eSIP_STATUS_CLASS_SUCCESS)
        {
            m_bsState |= eSUCCESS_RESPONSE_SENT;
        }
        else if (uClass >= eSIP_STATUS_CLASS_REDIRECTION)
        {
            m_bsState |= eFAILURE_RESPONSE_SENT;
        }
    };

    if ((m_bsState & (eUPDATING_WITH_CORE_SVC | eUPDATING_WITH_CX_SVC | eSENDING)) != 0)
    {
        if (!bResponse)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipRequestContext(%p)::UpdatePacketHelper-Already asynchronously updating a request",
                     static_cast<void*>(this));
            return resFE_INVALID_STATE;
        }
        fnClassify();
        rPacket.AddRef();
        m_vecpBufferedResponsesToSend.push_back(&rPacket);
        return resSW_SIPCORE_WAIT_ASYNC_RESPONSE;
    }
    if (!bResponse && m_pLastPacketSent != nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::UpdatePacketHelper-Request already sent",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (bResponse)
    {
        fnClassify();
    }
    m_uNextSvcIndex = 0;
    m_bsState |= eSENDING | eUPDATING_WITH_CORE_SVC;
    AddSelfRef();
    QvResult res = UpdatePacketWithCoreSvc(bSend, rPacket);
    // A first update only waits, succeeds or is refused.
    QvAssert(bSend || res == resS_OK || res == resSW_SIPCORE_WAIT_ASYNC_RESPONSE || res == resFE_INVALID_STATE);
    if (QV_FAILED(res) && !bSend)
    {
        // The packet never entered the pipeline: the context is free for the next one.
        m_bsState &= ~eSENDING;
    }
    if (QV_SUCCEEDED(res) && bResponse && m_eventList.IsProcessingEvents())
    {
        // Once a response is on its way the remaining events of the request are dropped.
        FinalizeEvents();
    }
    ReleaseSelfRef();
    return res;
}

QvResult CSipRequestContext::UpdatePacketWithCoreSvc(bool bSend, CSipPacket& rPacket)
{
    QvAssert((m_bsState & eUPDATING_WITH_CORE_SVC) != 0);
    QvAssert(ms_pTransactionMgr != nullptr && ms_pTransportMgr != nullptr);
    QvResult res = resS_OK;
    while (m_uNextSvcIndex < m_vecpCoreSvc.size())
    {
        ISipReqCtxCoreSvc* pSvc = m_vecpCoreSvc[m_uNextSvcIndex++];
        res = pSvc->UpdatePacket(*this, rPacket);
        if (res != resS_OK)
        {
            break;
        }
    }
    if (res != resSW_SIPCORE_WAIT_ASYNC_RESPONSE)
    {
        m_bsState &= ~eUPDATING_WITH_CORE_SVC;
    }
    if (!bSend || res == resSW_SIPCORE_WAIT_ASYNC_RESPONSE)
    {
        return res;
    }
    if (res == resS_OK)
    {
        if (m_pOwner == nullptr)
        {
            // The owner left while a service was working: nobody will send the packet.
            QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::UpdatePacketWithCoreSvc-No owner to send packet %p",
                     static_cast<void*>(this), static_cast<void*>(&rPacket));
            res = resFE_INVALID_STATE;
        }
        else
        {
            res = m_pOwner->OnPacketUpdated(*this, rPacket);
        }
    }
    if (QV_FAILED(res))
    {
        const QvResult resFailure = SendPacketFailureHelper(rPacket, 503, "Service Unavailable");
        return QV_SUCCEEDED(resFailure) ? resFailure : res;
    }
    return res;
}

void CSipRequestContext::OnPacketUpdated(int nResult, CSipPacket& rPacket)
{
    const bool bCore = (m_bsState & eUPDATING_WITH_CORE_SVC) != 0;
    const bool bConnection = (m_bsState & eUPDATING_WITH_CX_SVC) != 0;
    QvAssert(ms_pTransactionMgr != nullptr && ms_pTransportMgr != nullptr);
    QvAssert(bCore != bConnection);
    AddSelfRef();
    m_bsState |= eOUTCOME_PENDING;
    if (QV_FAILED(static_cast<QvResult>(nResult)) || (m_bsState & eCANCEL_PENDING) != 0)
    {
        m_bsState &= ~(eUPDATING_WITH_CORE_SVC | eUPDATING_WITH_CX_SVC);
        // This is the report of the failure; a report that fails has nobody left to tell.
        if ((m_bsState & eCANCEL_PENDING) != 0)
        {
            static_cast<void>(SendPacketFailureHelper(rPacket, 487, "Request Terminated"));
        }
        else
        {
            static_cast<void>(SendPacketFailureHelper(rPacket, 503, "Service Unavailable"));
        }
    }
    else if (bCore)
    {
        UpdatePacketWithCoreSvc(true, rPacket);
    }
    else
    {
        UpdatePacketWithConnectionSvc(rPacket);
    }
    ReleaseSelfRef();
}

QvResult CSipRequestContext::SendPacketThroughTransaction(CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    if (m_pGrouper != nullptr)
    {
        QvAssert(rPacket.IsRequest());
        if (!m_pGrouper->IsActiveFor(rPacket) && QV_FAILED(m_pGrouper->Activate(rPacket)))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipRequestContext(%p)::SendPacketThroughTransaction-failed to activate dialog grouper %p with "
                     "packet %p",
                     static_cast<void*>(this), static_cast<void*>(m_pGrouper), static_cast<void*>(&rPacket));
            res = resFE_FAIL;
        }
    }
    if (QV_SUCCEEDED(res))
    {
        res = SendPacketHelper(rPacket, eSEND_WITH_TRANSACTION, false);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::SendPacketThroughTransaction-failed to send packet %p.",
                 static_cast<void*>(this), static_cast<void*>(&rPacket));
        if (m_pGrouper != nullptr)
        {
            CSipForkedDialogGrouper* pGrouper = m_pGrouper;
            m_pGrouper = nullptr;
            pGrouper->Abort();
            pGrouper->ReleaseRef();
        }
    }
    return res;
}

QvResult CSipRequestContext::SendPacketThroughTransport(CSipPacket& rPacket)
{
    return SendPacketHelper(rPacket, eSEND_WITH_TRANSPORT, false);
}

QvResult CSipRequestContext::SendRetransmissionThroughTransport(CSipPacket& rPacket)
{
    return SendPacketHelper(rPacket, eSEND_WITH_TRANSPORT, true);
}

QvResult CSipRequestContext::SendPacketHelper(CSipPacket& rPacket, uint16_t uRoute, bool bDirect)
{
    QvAssert(uRoute == eSEND_WITH_TRANSPORT || uRoute == eSEND_WITH_TRANSACTION);
    rPacket.AddRef();
    if (m_pLastPacketSent != nullptr)
    {
        m_pLastPacketSent->Release();
    }
    m_pLastPacketSent = &rPacket;
    if ((m_bsState & (eUPDATING_WITH_CORE_SVC | eUPDATING_WITH_CX_SVC)) != 0)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipRequestContext(%p)::SendPacketHelper-Called when already updating a packet with Core or "
                 "Connection services",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    m_bsState = static_cast<uint16_t>((m_bsState & ~(eSEND_WITH_TRANSPORT | eSEND_WITH_TRANSACTION)) | uRoute);
    if (bDirect)
    {
        return DoSendPacket(rPacket);
    }
    m_bsState |= eUPDATING_WITH_CX_SVC;
    m_uNextSvcIndex = 0;
    return UpdatePacketWithConnectionSvc(rPacket);
}

QvResult CSipRequestContext::UpdatePacketWithConnectionSvc(CSipPacket& rPacket)
{
    QvAssert((m_bsState & eUPDATING_WITH_CX_SVC) != 0);
    QvAssert(ms_pTransactionMgr != nullptr && ms_pTransportMgr != nullptr);
    QvResult res = resS_OK;
    while (m_uNextSvcIndex < m_vecpConnectionSvc.size())
    {
        ISipReqCtxConnectionSvc* pSvc = m_vecpConnectionSvc[m_uNextSvcIndex++];
        res = pSvc->UpdatePacket(*this, rPacket);
        if (res != resS_OK)
        {
            break;
        }
    }
    if (res == resSW_SIPCORE_WAIT_ASYNC_RESPONSE)
    {
        return res;
    }
    m_bsState &= ~eUPDATING_WITH_CX_SVC;
    if (res == resS_OK)
    {
        AddSelfRef();
        // The joined services see the packet with its destination set (credentials follow it).
        for (ISipReqCtxCoreSvc* pSvc : m_vecpCoreSvc)
        {
            if (pSvc != m_pOwner)
            {
                pSvc->OnPacketReadyToSend(*this, rPacket);
            }
        }
        if (m_pOwner != nullptr)
        {
            m_pOwner->OnPacketReadyToSend(*this, rPacket);
        }
        res = DoSendPacket(rPacket);
        ReleaseSelfRef();
    }
    if (QV_FAILED(res))
    {
        const QvResult resFailure = SendPacketFailureHelper(rPacket, 503, "Service Unavailable");
        return QV_SUCCEEDED(resFailure) ? resFailure : res;
    }
    return res;
}

QvResult CSipRequestContext::DoSendPacket(CSipPacket& rPacket)
{
    rPacket.GetHeaderList().Sort();
    // Taken before the hand-over, so that an outcome reported at once finds it.
    HoldPendingSend();
    m_bsState |= eOUTCOME_PENDING;
    QvResult res = resS_OK;
    if ((m_bsState & eSEND_WITH_TRANSPORT) != 0)
    {
        ms_pTransportMgr->SendA(rPacket, this, nullptr);
        return resS_OK;
    }
    QvAssert((m_bsState & eSEND_WITH_TRANSACTION) != 0);
    if (m_opqTransaction != uINVALID_TRANSACTION_HANDLE)
    {
        QvAssert(rPacket.IsResponse());
        if (QV_FAILED(ms_pTransactionMgr->SendResponse(rPacket, m_opqTransaction)))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipRequestContext(%p)::DoSendPacket-Unable to send response %p through transaction %p",
                     static_cast<void*>(this), static_cast<void*>(&rPacket), m_opqTransaction);
            res = resFE_FAIL;
        }
    }
    else if (rPacket.IsResponse())
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipRequestContext(%p)::DoSendPacket-Attempting to send a response through an invalid transaction",
                 static_cast<void*>(this));
        res = resFE_INVALID_ARGUMENT;
    }
    else if (QV_FAILED(ms_pTransactionMgr->CreateTransaction(ISipTransactionMgr::eCLIENT, rPacket, this,
                                                             m_pTransactionStatistics, m_opqTransaction,
                                                             m_pTransactionsTimers)))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipRequestContext(%p)::DoSendPacket-Unable to create the transaction to send the request %p",
                 static_cast<void*>(this), static_cast<void*>(&rPacket));
        m_opqTransaction = uINVALID_TRANSACTION_HANDLE;
        res = resFE_FAIL;
    }
    if (QV_FAILED(res))
    {
        m_bsState &= ~eOUTCOME_PENDING;
        DropPendingSend();
    }
    return res;
}

void CSipRequestContext::EvCommandResult(int nResult, void*)
{
    if (QV_FAILED(EventDrivenPosting::Post(*this, false, eMSG_COMMAND_RESULT, nResult)))
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::EvCommandResult-Unable to post the result (%x)",
                 static_cast<void*>(this), static_cast<unsigned>(nResult));
    }
}

void CSipRequestContext::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_COMMAND_RESULT:
    {
        QvAssert(pParameters != nullptr);
        if (pParameters == nullptr)
        {
            return;
        }
        int nResult = 0;
        EventDrivenPosting::Extract(pParameters, nResult);
        InternalEvCommandResult(nResult);
        break;
    }
    case eMSG_REPLAY_HELD_EVENT:
        m_bReplayPosted = false;
        if (!m_eventList.IsProcessingEvents())
        {
            ReplayOneBufferedEvent();
        }
        ReleaseSelfRef();
        break;
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

void CSipRequestContext::InternalEvCommandResult(int nResult)
{
    QvAssert(m_pLastPacketSent != nullptr);
    AddSelfRef();
    if (m_pLastPacketSent != nullptr)
    {
        if (QV_SUCCEEDED(static_cast<QvResult>(nResult)))
        {
            NotifySendSuccess(*m_pLastPacketSent);
            m_bsState &= ~(eSENDING | eOUTCOME_PENDING);
            SendBufferedPacketHelper();
        }
        else if (NotifySendFailure(*m_pLastPacketSent, nResult))
        {
            CSipPacket* pPacket = m_pLastPacketSent;
            pPacket->AddRef();
            SendPacketThroughTransport(*pPacket);
            pPacket->Release();
        }
        else
        {
            m_bsState &= ~(eSENDING | eOUTCOME_PENDING);
            SendBufferedPacketHelper();
        }
    }
    DropPendingSend();
    ReleaseSelfRef();
}

QvResult CSipRequestContext::SendPacketFailureHelper(CSipPacket& rPacket, unsigned int uCode, const char* pszReason)
{
    // Held as a pending send: given back where the outcome is handled.
    HoldPendingSend();
    QvResult res = resFE_FAIL;
    if ((m_bsState & eSEND_WITH_TRANSPORT) != 0)
    {
        InternalEvCommandResult(static_cast<int>(resFE_FAIL));
    }
    else if (rPacket.IsRequest())
    {
        CSipPacket* pResponse = CreateLocalResponse(rPacket, uCode, pszReason);
        if (pResponse != nullptr)
        {
            res = RequestFailedHelper(*pResponse, m_opqTransaction, static_cast<int>(resFE_TIMEOUT));
            pResponse->Release();
        }
        else
        {
            DropPendingSend();
        }
    }
    else
    {
        res = ResponseFailedHelper(m_opqTransaction, static_cast<int>(resFE_FAIL));
    }
    return res;
}

CSipPacket* CSipRequestContext::CreateLocalResponse(const CSipPacket& rRequest, unsigned int uCode,
                                                    const char* pszReason)
{
    CSipPacket* pResponse = new (std::nothrow)
        CSipPacket(rRequest, uCode, pszReason, CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false);
    if (pResponse != nullptr)
    {
        pResponse->SetGeneratedLocally(true);
        pResponse->GetHeaderList().Sort();
    }
    return pResponse;
}

QvResult CSipRequestContext::FailoverHelper(const CSipPacket& rResponse, int nResult, bool& rbResent)
{
    rbResent = false;
    m_bsState &= ~eSEND_WITH_TRANSACTION;
    m_opqTransaction = uINVALID_TRANSACTION_HANDLE;
    if (m_pLastPacketSent == nullptr || m_pLastPacketReceived != nullptr)
    {
        return resFE_FAIL;
    }
    const QvResult res = static_cast<QvResult>(nResult);
    bool bAgain = false;
    if (res == resFE_SIPCORE_SHUTTING_DOWN || res == resFE_TIMEOUT || res == resFE_SIPCORE_PACKET_TOO_LARGE)
    {
        const bool bCancelling = (m_bsState & (eCANCEL_PENDING | eCANCEL_SENT)) != 0;
        bAgain = NotifySendFailure(*m_pLastPacketSent,
                                   bCancelling ? static_cast<int>(resFE_SIPCORE_REQUEST_CANCELLED) : nResult);
        bAgain = bAgain && !bCancelling && res != resFE_SIPCORE_SHUTTING_DOWN;
    }
    else if (StatusCodeOf(rResponse) == 503)
    {
        bAgain = NotifySendFailure(*m_pLastPacketSent, nResult);
        if (bAgain && !rResponse.IsGeneratedLocally())
        {
            // Kept before the resend, which may fail at once.
            KeepFailoverResponse(&rResponse);
        }
    }
    else
    {
        // The request did reach a server.
        NotifySendSuccess(*m_pLastPacketSent);
    }
    if (!bAgain)
    {
        return resFE_FAIL;
    }
    rbResent = true;
    CSipPacket* pPacket = m_pLastPacketSent;
    pPacket->AddRef();
    const QvResult resSend = SendPacketThroughTransaction(*pPacket);
    pPacket->Release();
    return resSend;
}

void CSipRequestContext::KeepFailoverResponse(const CSipPacket* pResponse)
{
    if (pResponse != nullptr)
    {
        pResponse->AddRef();
    }
    if (m_pFailoverResponse != nullptr)
    {
        m_pFailoverResponse->Release();
    }
    m_pFailoverResponse = pResponse;
}

QvResult CSipRequestContext::ResponseFailedHelper(void*, int nResult)
{
    if (m_pLastPacketSent == nullptr)
    {
        return resFE_FAIL;
    }
    AddSelfRef();
    QvResult res = resFE_FAIL;
    const bool bAgain = NotifySendFailure(*m_pLastPacketSent, nResult);
    bool bResent = false;
    if (static_cast<QvResult>(nResult) != resFE_SIPCORE_SHUTTING_DOWN && bAgain)
    {
        CSipPacket* pPacket = m_pLastPacketSent;
        pPacket->AddRef();
        const QvResult resSend = SendPacketThroughTransaction(*pPacket);
        pPacket->Release();
        if (QV_SUCCEEDED(resSend))
        {
            bResent = true;
            res = resSend;
        }
    }
    if (!bResent)
    {
        if (StatusClassOf(*m_pLastPacketSent) != eSIP_STATUS_CLASS_PROVISIONAL)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipRequestContext(%p)::ResponseFailedHelper-Giving up on sending %u response to %s.(Res = %x, "
                     "Trans = %p, Packet = %p)",
                     static_cast<void*>(this), StatusCodeOf(*m_pLastPacketSent), CSeqMethodOf(*m_pLastPacketSent),
                     static_cast<unsigned>(nResult), m_opqTransaction, static_cast<void*>(m_pLastPacketSent));
            ms_pTransactionMgr->AbandonLastResponse(m_opqTransaction);
        }
        m_bsState &= ~(eSENDING | eOUTCOME_PENDING);
        if (static_cast<QvResult>(nResult) == resFE_SIPCORE_SHUTTING_DOWN)
        {
            for (CSipPacket* pPacket : m_vecpBufferedResponsesToSend)
            {
                pPacket->Release();
            }
            m_vecpBufferedResponsesToSend.clear();
        }
        else
        {
            SendBufferedPacketHelper();
        }
    }
    DropPendingSend();
    ReleaseSelfRef();
    return res;
}

void CSipRequestContext::EvResponseSuccess(void*)
{
    AddSelfRef();
    m_bsState &= ~(eSENDING | eOUTCOME_PENDING);
    QvAssert(m_pLastPacketSent != nullptr && m_pLastPacketSent->IsResponse());
    if (m_pLastPacketSent != nullptr)
    {
        NotifySendSuccess(*m_pLastPacketSent);
    }
    SendBufferedPacketHelper();
    DropPendingSend();
    ReleaseSelfRef();
}

void CSipRequestContext::EvResponseFailed(void* pTransaction, int nResult)
{
    ResponseFailedHelper(pTransaction, nResult);
}

void CSipRequestContext::SendBufferedPacketHelper()
{
    if (m_vecpBufferedResponsesToSend.empty())
    {
        return;
    }
    CSipPacket* pPacket = m_vecpBufferedResponsesToSend.front();
    m_vecpBufferedResponsesToSend.erase(m_vecpBufferedResponsesToSend.begin());
    UpdatePacketHelper(true, *pPacket);
    pPacket->Release();
}

QvResult CSipRequestContext::EnableForkedDialogGrouper(ISipForkedDialogGrouperMgr& rMgr, IPrivateSipContext& rContext,
                                                       const CToken* pMethod)
{
    if (m_pGrouper != nullptr || m_pLastPacketSent != nullptr || m_pLastPacketReceived != nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::EnableForkedDialogGrouper-Invalid state (%p, %p, %p)",
                 static_cast<void*>(this), static_cast<void*>(m_pGrouper), static_cast<void*>(m_pLastPacketSent),
                 static_cast<const void*>(m_pLastPacketReceived));
        return resFE_INVALID_STATE;
    }
    m_pGrouper = new (std::nothrow) CSipForkedDialogGrouper(rMgr, rContext, pMethod);
    return m_pGrouper != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

void CSipRequestContext::SetOwner(ISipReqCtxCoreSvc* pOwner)
{
    if (pOwner == m_pOwner)
    {
        return;
    }
    AddSelfRef();
    if (m_pOwner != nullptr)
    {
        m_pOwner->ReleaseRcsRef();
    }
    m_pOwner = pOwner;
    if (pOwner != nullptr)
    {
        pOwner->AddRcsRef();
    }
    const bool bClient = (m_bsState & eCLIENT_CONTEXT) != 0;
    const bool bServer = (m_bsState & eSERVER_CONTEXT) != 0;
    if (pOwner == nullptr && (bClient || (bServer && !IsFinalResponseStarted())))
    {
        const bool bNothingSent = m_pLastPacketSent == nullptr;
        if (((m_bsState & eSEND_WITH_TRANSACTION) != 0 || bNothingSent) &&
            m_opqTransaction != uINVALID_TRANSACTION_HANDLE)
        {
            if (bServer)
            {
                void* const opqTransaction = m_opqTransaction;
                ms_pTransactionMgr->AbandonLastResponse(opqTransaction);
                if ((m_bsState & (eSEND_WITH_TRANSACTION | eSENDING)) == (eSEND_WITH_TRANSACTION | eSENDING) &&
                    (m_bsState & (eUPDATING_WITH_CORE_SVC | eUPDATING_WITH_CX_SVC)) == 0)
                {
                    ResponseFailedHelper(opqTransaction, static_cast<int>(resFE_SIPCORE_SHUTTING_DOWN));
                }
            }
            else
            {
                // The transaction ends without reporting here: its pending send is given up.
                ms_pTransactionMgr->ForceTransactionTimeout(m_opqTransaction);
                m_opqTransaction = uINVALID_TRANSACTION_HANDLE;
                if (m_opqCancelTransaction != uINVALID_TRANSACTION_HANDLE)
                {
                    ms_pTransactionMgr->ForceTransactionTimeout(m_opqCancelTransaction);
                    m_opqCancelTransaction = uINVALID_TRANSACTION_HANDLE;
                }
                DropPendingSend();
            }
        }
        if (bNothingSent && m_eventList.IsProcessingEvents())
        {
            FinalizeEvents();
        }
    }
    ReleaseSelfRef();
}

QvResult CSipRequestContext::Terminate()
{
    if (m_opqTransaction == uINVALID_TRANSACTION_HANDLE)
    {
        return resS_OK;
    }
    if ((m_bsState & eCLIENT_CONTEXT) != 0)
    {
        QvAssert(m_pLastPacketSent != nullptr && m_pLastPacketSent->IsRequest());
        if (m_pLastPacketSent == nullptr || !m_pLastPacketSent->IsRequest())
        {
            return resFE_FAIL;
        }
        if (m_pLastPacketSent->GetRequestLine()->GetMethod() == eSIP_METHOD_INVITE)
        {
            if ((m_bsState & eCANCEL_SENT) != 0)
            {
                return resS_OK;
            }
            return CancelRequest(nullptr, nullptr);
        }
        return TimeoutLastRequestSent();
    }
    return SendResponse(487, nullptr, nullptr, nullptr);
}

void CSipRequestContext::SetTransactionStatistics(ISipTransactionStatistics* pStatistics)
{
    if (m_pTransactionStatistics != nullptr)
    {
        m_pTransactionStatistics->ReleaseIfRef();
    }
    m_pTransactionStatistics = pStatistics;
    if (pStatistics != nullptr)
    {
        pStatistics->AddIfRef();
    }
    if (m_opqTransaction != uINVALID_TRANSACTION_HANDLE)
    {
        ms_pTransactionMgr->SetTransactionStatistics(m_opqTransaction, pStatistics);
    }
}

const CSipPacket* CSipRequestContext::GetLastPacketSent()
{
    if (m_pLastPacketSent != nullptr)
    {
        m_pLastPacketSent->AddRef();
    }
    return m_pLastPacketSent;
}

void CSipRequestContext::GetLastPacketReceived(const CSipPacket*& rpPacket)
{
    rpPacket = m_pLastPacketReceived;
    if (rpPacket != nullptr)
    {
        rpPacket->AddRef();
    }
}

void CSipRequestContext::NotifySendSuccess(const CSipPacket& rSent)
{
    // The services may drop the last packet sent: keep it for the pass.
    rSent.AddRef();
    for (size_t u = 0; u < m_vecpConnectionSvc.size(); ++u)
    {
        m_vecpConnectionSvc[u]->OnSendSuccess(*this, rSent);
    }
    rSent.Release();
}

bool CSipRequestContext::NotifySendFailure(const CSipPacket& rSent, int nResult)
{
    rSent.AddRef();
    bool bAlreadyHandled = false;
    bool bAgain = false;
    for (size_t u = m_vecpConnectionSvc.size(); u > 0; --u)
    {
        if (m_vecpConnectionSvc[u - 1]->OnSendFailure(*this, rSent, nResult, bAlreadyHandled) ==
            resSW_SIPCORE_SEND_AGAIN)
        {
            bAgain = true;
        }
    }
    rSent.Release();
    return bAgain;
}

// A pending send holds the context through its delegating side, so that an aggregating object
// outlives every send of its context: the services handling the outcome (a failover resend that
// locates the next hop, say) take and drop references through that side, even after the owner
// let go.
void CSipRequestContext::HoldPendingSend()
{
    ++m_uPendingSendCount;
    GetOuterIEComUnknown()->AddIfRef();
}

void CSipRequestContext::DropPendingSend()
{
    if (m_uPendingSendCount != 0)
    {
        --m_uPendingSendCount;
        GetOuterIEComUnknown()->ReleaseIfRef();
    }
}

// ---- Receiving and events ----

void CSipRequestContext::QueueBufferedEvent(EBufferedEventKind eKind, const CSipPacket& rPacket, void* pTransaction,
                                            int nResult)
{
    rPacket.AddRef();
    m_vecstBufferedEventsQueue.push_back({eKind, &rPacket, pTransaction, nResult});
}

void CSipRequestContext::DropBufferedEvents()
{
    for (SBufferedEvent& rEvent : m_vecstBufferedEventsQueue)
    {
        rEvent.pPacket->Release();
    }
    m_vecstBufferedEventsQueue.clear();
}

void CSipRequestContext::ReplayOneBufferedEvent()
{
    if (m_vecstBufferedEventsQueue.empty())
    {
        return;
    }
    const SBufferedEvent stEvent = m_vecstBufferedEventsQueue.front();
    m_vecstBufferedEventsQueue.erase(m_vecstBufferedEventsQueue.begin());
    AddSelfRef();
    switch (stEvent.eKind)
    {
    case eEVENT_PROGRESS: EvRequestProgress(*stEvent.pPacket, stEvent.pTransaction); break;
    case eEVENT_SUCCESS: EvRequestSuccess(*stEvent.pPacket, stEvent.pTransaction); break;
    case eEVENT_FAILURE: RequestFailedHelper(*stEvent.pPacket, stEvent.pTransaction, stEvent.nResult); break;
    case eEVENT_RECEIVED_PACKET:
        if (m_pOwner != nullptr)
        {
            ProcessEvents(*stEvent.pPacket);
        }
        else
        {
            QvTrace4(0, TRACE_NODE, "CSipRequestContext(%p)::ReplayOneBufferedEvent-No owner for held packet %p",
                     static_cast<void*>(this), static_cast<const void*>(stEvent.pPacket));
        }
        break;
    }
    stEvent.pPacket->Release();
    ReleaseSelfRef();
}

void CSipRequestContext::FinalizeEvents()
{
    m_eventList.Finalize();
    if (!m_vecstBufferedEventsQueue.empty() && !m_bReplayPosted)
    {
        // Posted, so that the request being answered is finished before the next one starts.
        AddSelfRef();
        if (QV_SUCCEEDED(EventDrivenPosting::PackAndPost(
                [&](CMarshaler* pParameters) { return PostMessage(false, eMSG_REPLAY_HELD_EVENT, pParameters); })))
        {
            m_bReplayPosted = true;
        }
        else
        {
            ReleaseSelfRef();
        }
    }
}

void CSipRequestContext::EvRequestProgress(const CSipPacket& rResponse, void* pTransaction)
{
    if (m_eventList.IsProcessingEvents())
    {
        QueueBufferedEvent(eEVENT_PROGRESS, rResponse, pTransaction, 0);
        return;
    }
    AddSelfRef();
    OnResponseReceivedHelper(rResponse);
    if ((m_bsState & eCANCEL_PENDING) != 0)
    {
        m_bsState &= ~eCANCEL_PENDING;
        if (QV_FAILED(CancelRequestHelper()))
        {
            FreeCancelData();
        }
    }
    ReleaseSelfRef();
}

void CSipRequestContext::EvRequestSuccess(const CSipPacket& rResponse, void* pTransaction)
{
    if (m_eventList.IsProcessingEvents())
    {
        QueueBufferedEvent(eEVENT_SUCCESS, rResponse, pTransaction, 0);
        return;
    }
    AddSelfRef();
    m_bsState &= ~eSEND_WITH_TRANSACTION;
    m_opqTransaction = uINVALID_TRANSACTION_HANDLE;
    OnResponseReceivedHelper(rResponse);
    if ((m_bsState & eCANCEL_SENT) != 0)
    {
        StopTimer(eCANCELLED_REQUEST_TIMEOUT);
        m_bsState &= ~eCANCEL_SENT;
    }
    DropPendingSend();
    ReleaseSelfRef();
}

void CSipRequestContext::EvRequestFailed(const CSipPacket& rResponse, void* pTransaction, int nResult)
{
    RequestFailedHelper(rResponse, pTransaction, nResult);
}

QvResult CSipRequestContext::RequestFailedHelper(const CSipPacket& rResponse, void* pTransaction, int nResult)
{
    if (m_eventList.IsProcessingEvents())
    {
        QueueBufferedEvent(eEVENT_FAILURE, rResponse, pTransaction, nResult);
        return resFE_FAIL;
    }
    AddSelfRef();
    QvResult res = resFE_FAIL;
    if (m_pOwner != nullptr)
    {
        bool bResent = false;
        if ((m_bsState & eSEND_WITH_TRANSACTION) != 0)
        {
            const QvResult resFailover = FailoverHelper(rResponse, nResult, bResent);
            if (bResent)
            {
                res = resFailover;
            }
        }
        if (!bResent && (m_bsState & eOUTCOME_PENDING) != 0)
        {
            m_bsState &= ~eOUTCOME_PENDING;
            // No target left: a local 408 or 503 after a server's 503 gives way to that 503.
            const CSipPacket* pFinal = &rResponse;
            const unsigned uCode = StatusCodeOf(rResponse);
            if (m_pFailoverResponse != nullptr && rResponse.IsGeneratedLocally() && (uCode == 408 || uCode == 503))
            {
                pFinal = m_pFailoverResponse;
            }
            pFinal->AddRef();
            KeepFailoverResponse(nullptr);
            DispatchResponseToCoreSvcsHelper(*pFinal);
            pFinal->Release();
        }
    }
    if ((m_bsState & eCANCEL_SENT) != 0)
    {
        StopTimer(eCANCELLED_REQUEST_TIMEOUT);
        m_bsState &= ~eCANCEL_SENT;
    }
    DropPendingSend();
    ReleaseSelfRef();
    return res;
}

void CSipRequestContext::OnResponseReceivedHelper(const CSipPacket& rResponse)
{
    if (m_pOwner == nullptr)
    {
        return;
    }
    if (m_pLastPacketReceived == nullptr)
    {
        QvAssert(m_pLastPacketSent != nullptr);
        if (m_pLastPacketSent != nullptr)
        {
            NotifySendSuccess(*m_pLastPacketSent);
        }
    }
    // A later target answered: its answer is the one that counts.
    KeepFailoverResponse(nullptr);
    QvAssert(!m_eventList.IsProcessingEvents());
    DispatchResponseToCoreSvcsHelper(rResponse);
}

void CSipRequestContext::DispatchResponseToCoreSvcsHelper(const CSipPacket& rResponse)
{
    if (m_pGrouper != nullptr)
    {
        CSipForkedDialogGrouper* pGrouper = m_pGrouper;
        pGrouper->AddRef();
        const QvResult resGrouper = pGrouper->OnPacketReceived(rResponse);
        pGrouper->ReleaseRef();
        if (QV_SUCCEEDED(resGrouper))
        {
            QvTrace4(0, TRACE_NODE, "CSipRequestContext(%p)::DispatchResponseToCoreSvcsHelper-%p is handled by %p.",
                     static_cast<void*>(this), static_cast<const void*>(&rResponse), static_cast<void*>(pGrouper));
            return;
        }
    }
    rResponse.AddRef();
    if (m_pLastPacketReceived != nullptr)
    {
        m_pLastPacketReceived->Release();
    }
    m_pLastPacketReceived = &rResponse;
    m_eventList.Initialize(*this, rResponse);
    for (size_t u = 0; u < m_vecpCoreSvc.size(); ++u)
    {
        m_vecpCoreSvc[u]->OnPacketReceived(*this, rResponse, m_eventList);
    }
    if (m_pOwner != nullptr)
    {
        m_pOwner->OnPacketReceived(*this, rResponse, m_eventList);
    }
    if (m_eventList.CallNextEvent() == resFE_FAIL)
    {
        m_eventList.Finalize();
    }
}

QvResult CSipRequestContext::CallNextClientEvent()
{
    if (!m_eventList.IsProcessingEvents())
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::CallNextClientEvent-Called when not processing events.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    if (QV_FAILED(m_eventList.CallNextEvent()))
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::CallNextClientEvent-Failed on the event list",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    return resS_OK;
}

QvResult CSipRequestContext::ClearClientEvents()
{
    if (m_pLastPacketReceived == nullptr || !m_pLastPacketReceived->IsResponse())
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::ClearClientEvents-Called when no response was received",
                 static_cast<void*>(this));
        return resS_OK;
    }
    AddSelfRef();
    m_eventList.Finalize();
    ReplayOneBufferedEvent();
    ReleaseSelfRef();
    return resS_OK;
}

void CSipRequestContext::ClearEvents()
{
    AddSelfRef();
    FinalizeEvents();
    ReleaseSelfRef();
}

QvResult CSipRequestContext::CreateServerTransaction(ISipTransactionMgr::ETransactionRole eRole,
                                                     const CSipPacket& rRequest)
{
    QvAssert(m_opqTransaction == uINVALID_TRANSACTION_HANDLE);
    if ((m_bsState & eCLIENT_CONTEXT) != 0)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipRequestContext(%p)::CreateServerTransaction-Attempting to create a server transaction on a "
                 "client request context with packet %p",
                 static_cast<void*>(this), static_cast<const void*>(&rRequest));
        return resFE_FAIL;
    }
    const QvResult res = ms_pTransactionMgr->CreateTransaction(eRole, rRequest, this, m_pTransactionStatistics,
                                                               m_opqTransaction, m_pTransactionsTimers);
    m_bsState |= eSERVER_CONTEXT;
    if (QV_SUCCEEDED(res))
    {
        // Held until the transaction terminates.
        AddSelfRef();
        return resS_OK;
    }
    m_opqTransaction = uINVALID_TRANSACTION_HANDLE;
    if (res == resFE_DUPLICATE)
    {
        return res;
    }
    QvTrace2(0, TRACE_NODE,
             "CSipRequestContext(%p)::CreateServerTransaction-Failed to create the server transaction for packet %p",
             static_cast<void*>(this), static_cast<const void*>(&rRequest));
    return resFE_FAIL;
}

void CSipRequestContext::ProcessEvents(const CSipPacket& rPacket)
{
    if (m_eventList.IsProcessingEvents())
    {
        QueueBufferedEvent(eEVENT_RECEIVED_PACKET, rPacket, nullptr, 0);
        return;
    }
    AddSelfRef();
    rPacket.AddRef();
    if (m_pLastPacketReceived != nullptr)
    {
        m_pLastPacketReceived->Release();
    }
    m_pLastPacketReceived = &rPacket;
    m_eventList.Initialize(*this, rPacket);
    for (size_t u = 0; u < m_vecpCoreSvc.size(); ++u)
    {
        m_vecpCoreSvc[u]->OnPacketReceived(*this, rPacket, m_eventList);
    }
    QvAssert(m_pOwner != nullptr);
    if (m_pOwner != nullptr)
    {
        m_pOwner->OnPacketReceived(*this, rPacket, m_eventList);
    }
    unsigned int uNbEventsCalled = 0;
    if (rPacket.IsRequest())
    {
        // Each event may answer, which ends the processing.
        while (m_eventList.IsProcessingEvents() && m_eventList.GetEventCount() > 0 &&
               QV_SUCCEEDED(m_eventList.CallNextEvent()))
        {
            ++uNbEventsCalled;
        }
    }
    else if (QV_SUCCEEDED(m_eventList.CallNextEvent()))
    {
        ++uNbEventsCalled;
    }
    QvAssert(uNbEventsCalled >= 1);
    ReleaseSelfRef();
}

QvResult CSipRequestContext::SendResponse(unsigned int uCode, const char* pszReason, CHeaderList* pExtraHeaders,
                                          CSipMessageBody* pBody)
{
    if (m_pOwner == nullptr || IsFinalResponseStarted())
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipRequestContext(%p)::SendResponse-Cannot send response : owner is done with the context or final "
                 "response is already sent(m_pOwner=%p, m_bsState=%x).",
                 static_cast<void*>(this), static_cast<void*>(m_pOwner), static_cast<unsigned>(m_bsState));
        delete pExtraHeaders;
        delete pBody;
        return resFE_FAIL;
    }
    QvAssert(m_pLastPacketReceived != nullptr);
    if (m_pLastPacketReceived == nullptr)
    {
        delete pExtraHeaders;
        delete pBody;
        return resFE_FAIL;
    }
    AddSelfRef();
    const CSipPacket* pRequest = m_pLastPacketReceived;
    pRequest->AddRef();
    const QvResult res = m_pOwner->SendResponse(*this, *pRequest, uCode, pszReason, pExtraHeaders, pBody);
    pRequest->Release();
    ReleaseSelfRef();
    return res;
}

void CSipRequestContext::EvServerTransactionTerminated(void* pTransaction)
{
    if ((m_bsState & eSERVER_CONTEXT) != 0 && pTransaction == m_opqTransaction)
    {
        m_opqTransaction = uINVALID_TRANSACTION_HANDLE;
    }
    ReleaseSelfRef();
}

// ---- CANCEL ----

void CSipRequestContext::FreeCancelData()
{
    delete m_pCancelExtraHeaders;
    m_pCancelExtraHeaders = nullptr;
    delete m_pCancelMessageBody;
    m_pCancelMessageBody = nullptr;
}

QvResult CSipRequestContext::CancelRequest(CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    FreeCancelData();
    m_pCancelExtraHeaders = pExtraHeaders;
    m_pCancelMessageBody = pBody;
    if (m_pLastPacketSent == nullptr || !m_pLastPacketSent->IsRequest())
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::CancelRequest-Called when no request sent",
                 static_cast<void*>(this));
        FreeCancelData();
        return resFE_FAIL;
    }
    if (m_pLastPacketReceived == nullptr)
    {
        // Sent once the first provisional response is in.
        m_bsState |= eCANCEL_PENDING;
        return resS_OK;
    }
    m_bsState &= ~eCANCEL_PENDING;
    QvAssert(m_pLastPacketReceived->IsResponse());
    if (m_opqTransaction == uINVALID_TRANSACTION_HANDLE)
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::CancelRequest-Final response already received",
                 static_cast<void*>(this));
        FreeCancelData();
        return resFE_FAIL;
    }
    const QvResult res = CancelRequestHelper();
    QvAssert(res == resS_OK || res == resFE_FAIL);
    if (QV_FAILED(res))
    {
        FreeCancelData();
    }
    return res;
}

QvResult CSipRequestContext::CancelRequestHelper()
{
    if ((m_bsState & eCANCEL_SENT) != 0)
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::CancelRequestHelper-Called in invalid state",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    CSipPacket* pCancel = CreateCancelHelper();
    if (pCancel == nullptr)
    {
        return resFE_FAIL;
    }
    if (QV_FAILED(ms_pTransactionMgr->CreateTransaction(ISipTransactionMgr::eCLIENT, *pCancel, nullptr,
                                                        m_pTransactionStatistics, m_opqCancelTransaction,
                                                        m_pTransactionsTimers)))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipRequestContext(%p)::CancelRequestHelper-Unable to create a transaction to send the CANCEL",
                 static_cast<void*>(this));
        m_opqCancelTransaction = uINVALID_TRANSACTION_HANDLE;
        pCancel->Release();
        return resFE_FAIL;
    }
    if (m_pTransactionStatistics != nullptr)
    {
        m_pTransactionStatistics->NotifySentPacket(*pCancel, false);
    }
    pCancel->Release();
    m_bsState |= eCANCEL_SENT;
    const QvResult res = StartTimer(eCANCELLED_REQUEST_TIMEOUT, uCANCELLED_REQUEST_TIMEOUT_MS, nullptr,
                                    ITimerService::ePERIODICITY_ONCE);
    QvAssert(QV_SUCCEEDED(res));
    (void)res;
    return resS_OK;
}

CSipPacket* CSipRequestContext::CreateCancelHelper()
{
    QvAssert(m_pLastPacketSent != nullptr && m_pLastPacketSent->IsRequest());
    const CSipPacket& rRequest = *m_pLastPacketSent;
    CSipHeader* pVia = CopyHeader(rRequest, eHDR_VIA, false);
    CSipHeader* pCallId = CopyHeader(rRequest, eHDR_CALL_ID, false);
    CSipHeader* pTo = CopyHeader(rRequest, eHDR_TO, false);
    CSipHeader* pCSeq = CopyHeader(rRequest, eHDR_CSEQ, false);
    CSipHeader* pFrom = CopyHeader(rRequest, eHDR_FROM, false);
    QvAssert(pVia != nullptr && pCallId != nullptr && pTo != nullptr && pCSeq != nullptr && pFrom != nullptr);
    CSipPacket* pCancel = nullptr;
    if (pVia != nullptr && pCallId != nullptr && pTo != nullptr && pCSeq != nullptr && pFrom != nullptr)
    {
        // The stored headers and body pass to the CANCEL.
        pCancel = new (std::nothrow) CSipPacket(CString("CANCEL"), m_pCancelExtraHeaders, m_pCancelMessageBody);
    }
    if (pCancel == nullptr)
    {
        for (CSipHeader* p : {pVia, pCallId, pTo, pCSeq, pFrom})
        {
            delete p;
        }
        return nullptr;
    }
    m_pCancelExtraHeaders = nullptr;
    m_pCancelMessageBody = nullptr;
    if (rRequest.GetRequestLine()->GetRequestUri() != nullptr)
    {
        pCancel->GetRequestLine()->SetRequestUri(rRequest.GetRequestLine()->GetRequestUri()->GenerateCopy());
    }
    // Written again from the parsed values: one Via, and the CSeq with its new method.
    if (pVia->IsParsedDataAvailable())
    {
        // Clearing the received text cannot fail.
        static_cast<void>(pVia->SetRawHeader(nullptr));
    }
    pCSeq->GetTokenForm().m_tok2 = "CANCEL";
    // Clearing the received text cannot fail.
    static_cast<void>(pCSeq->SetRawHeader(nullptr));
    CHeaderList& rList = pCancel->GetHeaderList();
    for (CSipHeader* p : {pVia, pCallId, pTo, pCSeq, pFrom})
    {
        rList.Insert(p, CHeaderList::eINSERT_AFTER, false);
    }
    CSipHeader* pRoute = CopyHeader(rRequest, eHDR_ROUTE, true);
    if (pRoute != nullptr)
    {
        rList.Insert(pRoute, CHeaderList::eINSERT_AFTER, false);
    }
    pCancel->SetLocalAddr(rRequest.GetLocalAddr());
    pCancel->SetPeerAddr(rRequest.GetPeerAddr());
    pCancel->SetTransport(rRequest.GetTransport());
    // Over TLS the request's name picks its connection among those to the same address.
    pCancel->SetTargetUri(rRequest.GetTargetUri());
    pCancel->SetPeerHostName(rRequest.GetPeerHostName());
    rList.Sort();
    return pCancel;
}

void CSipRequestContext::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    (void)pOpaque;
    if (bStopped)
    {
        return;
    }
    QvAssert(uTimerId == eCANCELLED_REQUEST_TIMEOUT);
    if (uTimerId == eCANCELLED_REQUEST_TIMEOUT)
    {
        TimeoutLastRequestSent();
    }
}

QvResult CSipRequestContext::TimeoutLastRequestSent()
{
    QvResult res = ms_pTransactionMgr->ForceTransactionTimeout(m_opqTransaction);
    if (QV_FAILED(res) || m_pLastPacketSent == nullptr)
    {
        return res;
    }
    CSipPacket* pResponse = CreateLocalResponse(*m_pLastPacketSent, 408, "Request Timeout");
    if (pResponse == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    res = RequestFailedHelper(*pResponse, m_opqTransaction, static_cast<int>(resFE_TIMEOUT));
    pResponse->Release();
    return res;
}

void CSipRequestContext::EvRequestCancelled(const CSipPacket& rCancel, void*)
{
    if (m_pTransactionStatistics != nullptr)
    {
        m_pTransactionStatistics->NotifyReceivedPacket(rCancel, false);
    }
    void* opqCancelTransaction = uINVALID_TRANSACTION_HANDLE;
    if (QV_FAILED(ms_pTransactionMgr->CreateTransaction(ISipTransactionMgr::eSERVER_WITHOUT_MERGED_REQUEST_DETECTION,
                                                        rCancel, nullptr, m_pTransactionStatistics,
                                                        opqCancelTransaction, m_pTransactionsTimers)))
    {
        return;
    }
    AddSelfRef();
    CSipPacket* pOk =
        new (std::nothrow) CSipPacket(rCancel, 200, "OK", CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false);
    if (pOk != nullptr)
    {
        pOk->GetHeaderList().Sort();
        // Where its top Via says (received, rport, a multicast maddr), as the services route
        // every response; without them, where the CANCEL came from.
        const SSipCoreSvcHooks* pHooks = CSipCoreConfig::GetCoreSvcHooks();
        if (pHooks != nullptr)
        {
            pHooks->pfnSetResponsePeerAddress(*pOk);
        }
        ms_pTransactionMgr->SendResponse(*pOk, opqCancelTransaction);
        if (m_pTransactionStatistics != nullptr)
        {
            m_pTransactionStatistics->NotifySentPacket(*pOk, false);
        }
        pOk->Release();
    }
    if (m_pOwner != nullptr && !m_bMuteIncomingCancel)
    {
        m_pOwner->OnRequestCancelled(*this, rCancel);
    }
    ReleaseSelfRef();
}

// ---- Re-issue ----

void CSipRequestContext::StoreReIssueData(ISipClientSvc& rClientSvc, const CToken& rMethod, CHeaderList* pExtraHeaders,
                                          CSipMessageBody* pBody, void* opqService)
{
    QvAssert(m_pClientSvc == nullptr);
    QvAssert(m_pExtraHeaders == nullptr);
    QvAssert(m_pMessageBody == nullptr);
    QvAssert(m_opqService == nullptr);
    ClearReIssueData();
    m_pClientSvc = &rClientSvc;
    rClientSvc.AddIfRef();
    m_opqService = opqService;
    m_pMethod = new (std::nothrow) CToken(rMethod);
    if (pExtraHeaders != nullptr)
    {
        m_pExtraHeaders = new (std::nothrow) CHeaderList(*pExtraHeaders);
    }
    if (pBody != nullptr)
    {
        m_pMessageBody = new (std::nothrow) CSipMessageBody(*pBody);
    }
}

QvResult CSipRequestContext::ReIssueRequest(void* opqTransaction, ISipClientTransaction*& rpTransaction)
{
    rpTransaction = nullptr;
    if (m_pLastPacketReceived == nullptr || !m_pLastPacketReceived->IsResponse() ||
        StatusClassOf(*m_pLastPacketReceived) == eSIP_STATUS_CLASS_PROVISIONAL || m_pClientSvc == nullptr ||
        m_pMethod == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::ReIssueRequest-Called while in bad state",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    AddSelfRef();
    ClearClientEvents();
    // The headers, body and service value pass to the client service.
    CHeaderList* pExtraHeaders = m_pExtraHeaders;
    CSipMessageBody* pBody = m_pMessageBody;
    void* const opqService = m_opqService;
    m_pExtraHeaders = nullptr;
    m_pMessageBody = nullptr;
    m_opqService = nullptr;
    // The new request gets a grouper of the same kind as this one's.
    const QvResult res =
        m_pClientSvc->SendRequest(opqTransaction, *m_pMethod, pExtraHeaders, pBody, opqService, rpTransaction, nullptr,
                                  m_pGrouper != nullptr ? m_pGrouper->GetManager() : nullptr,
                                  m_pGrouper != nullptr ? m_pGrouper->GetRequestModeMethod() : nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::ReIssueRequest-SendRequest failed on the m_pClientSvc (%p)",
                 static_cast<void*>(this), static_cast<void*>(m_pClientSvc));
    }
    ReleaseSelfRef();
    return res;
}

void CSipRequestContext::ClearReIssueData()
{
    if (m_pClientSvc == nullptr)
    {
        return;
    }
    m_pClientSvc->ClearReIssueData(m_opqService);
    m_pClientSvc->ReleaseIfRef();
    m_pClientSvc = nullptr;
    delete m_pMethod;
    m_pMethod = nullptr;
    delete m_pExtraHeaders;
    m_pExtraHeaders = nullptr;
    delete m_pMessageBody;
    m_pMessageBody = nullptr;
    m_opqService = nullptr;
}
