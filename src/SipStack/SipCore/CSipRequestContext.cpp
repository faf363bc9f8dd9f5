#include "SipStack/SipCore/CSipRequestContext.h"

#include <new>

#include "Framework/Basic/COwned.h"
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
std::atomic<unsigned int> CSipRequestContext::ms_uReqCtxCount{0};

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

// Hands out the interface with a reference of its own.
template <class I>
QvResult HandOut(I* pInterface, void** ppInterface)
{
    *ppInterface = CSharedPtr<I>(pInterface).Detach();
    return resS_OK;
}

// A second hold on the same object, for the length of a call.
template <class I, class P>
CSharedPtr<I, P> CopyOf(const CSharedPtr<I, P>& rsp)
{
    return rsp;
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
      m_opqTransaction(uINVALID_TRANSACTION_HANDLE),
      m_opqCancelTransaction(uINVALID_TRANSACTION_HANDLE),
      m_pMethod(nullptr),
      m_pExtraHeaders(nullptr),
      m_pMessageBody(nullptr),
      m_opqService(nullptr),
      m_pCancelExtraHeaders(nullptr),
      m_pCancelMessageBody(nullptr),
      m_bsState(0),
      m_opq(nullptr),
      m_bMuteIncomingCancel(false),
      m_uPendingSendCount(0),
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
    m_spGrouper.Reset(nullptr);
    m_spTransactionStatistics.Reset(nullptr);
    m_spLastPacketSent.Reset(nullptr);
    m_spLastPacketReceived.Reset(nullptr);
    KeepFailoverResponse(nullptr);
    ClearReIssueData();
    // The list is the interface's: whoever joins a service adds its reference to it.
    for (ISipReqCtxCoreSvc* pSvc : m_vecpCoreSvc)
    {
        pSvc->ReleaseRcsRef();
    }
    for (ISipReqCtxConnectionSvc* pSvc : m_vecpConnectionSvc)
    {
        pSvc->ReleaseReqCtxConnectionSvcInstance();
    }
    FreeCancelData();
    m_spOwner.Reset(nullptr);
    QvAssert(m_vecspBufferedResponsesToSend.empty());
    m_vecspBufferedResponsesToSend.clear();
    DropBufferedEvents();
    --ms_uReqCtxCount;
}

QvResult CSipRequestContext::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr)
    {
        if (IsEqualSEComGuid(pIid, &IID_ISipClientEventControl))
        {
            return HandOut<ISipClientEventControl>(this, ppInterface);
        }
        if (IsEqualSEComGuid(pIid, &IID_ISipClientTransaction))
        {
            return HandOut<ISipClientTransaction>(this, ppInterface);
        }
        if (IsEqualSEComGuid(pIid, &IID_ISipRequestContext))
        {
            return HandOut<ISipRequestContext>(this, ppInterface);
        }
        if (IsEqualSEComGuid(pIid, &IID_ISipServerEventControl))
        {
            return HandOut<ISipServerEventControl>(this, ppInterface);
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
    QvAssert(m_spOwner || bSend);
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
        m_vecspBufferedResponsesToSend.emplace_back(&rPacket);
        return resSW_SIPCORE_WAIT_ASYNC_RESPONSE;
    }
    if (!bResponse && m_spLastPacketSent)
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
    const CSelfRefHold<CSipRequestContext> spSelf(this);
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
        if (!m_spOwner)
        {
            // The owner left while a service was working: nobody will send the packet.
            QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::UpdatePacketWithCoreSvc-No owner to send packet %p",
                     static_cast<void*>(this), static_cast<void*>(&rPacket));
            res = resFE_INVALID_STATE;
        }
        else
        {
            res = m_spOwner->OnPacketUpdated(*this, rPacket);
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
    const CSelfRefHold<CSipRequestContext> spSelf(this);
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
}

QvResult CSipRequestContext::SendPacketThroughTransaction(CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    if (m_spGrouper)
    {
        QvAssert(rPacket.IsRequest());
        if (!m_spGrouper->IsActiveFor(rPacket) && QV_FAILED(m_spGrouper->Activate(rPacket)))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipRequestContext(%p)::SendPacketThroughTransaction-failed to activate dialog grouper %p with "
                     "packet %p",
                     static_cast<void*>(this), static_cast<void*>(m_spGrouper.Get()), static_cast<void*>(&rPacket));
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
        if (m_spGrouper)
        {
            const auto spGrouper = std::move(m_spGrouper);
            spGrouper->Abort();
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
    m_spLastPacketSent.Reset(&rPacket);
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
        const CSelfRefHold<CSipRequestContext> spSelf(this);
        // The joined services see the packet with its destination set (credentials follow it).
        for (ISipReqCtxCoreSvc* pSvc : m_vecpCoreSvc)
        {
            if (pSvc != m_spOwner.Get())
            {
                pSvc->OnPacketReadyToSend(*this, rPacket);
            }
        }
        if (m_spOwner)
        {
            m_spOwner->OnPacketReadyToSend(*this, rPacket);
        }
        res = DoSendPacket(rPacket);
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
                                                             m_spTransactionStatistics.Get(), m_opqTransaction,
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
    {
        // The hold taken when this replay was posted ends with this message; a replay posted
        // while this one runs takes a hold of its own.
        const CSelfRefHold<CSipRequestContext> spHold(std::move(m_spReplayHold));
        if (!m_eventList.IsProcessingEvents())
        {
            ReplayOneBufferedEvent();
        }
        break;
    }
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

void CSipRequestContext::InternalEvCommandResult(int nResult)
{
    QvAssert(m_spLastPacketSent);
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    if (m_spLastPacketSent)
    {
        if (QV_SUCCEEDED(static_cast<QvResult>(nResult)))
        {
            NotifySendSuccess(*m_spLastPacketSent);
            m_bsState &= ~(eSENDING | eOUTCOME_PENDING);
            SendBufferedPacketHelper();
        }
        else if (NotifySendFailure(*m_spLastPacketSent, nResult))
        {
            const CReleaseRefHold<CSipPacket> spPacket = m_spLastPacketSent;
            SendPacketThroughTransport(*spPacket);
        }
        else
        {
            m_bsState &= ~(eSENDING | eOUTCOME_PENDING);
            SendBufferedPacketHelper();
        }
    }
    DropPendingSend();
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
        const CReleaseRefHold<CSipPacket> spResponse = CreateLocalResponse(rPacket, uCode, pszReason);
        if (spResponse)
        {
            res = RequestFailedHelper(*spResponse, m_opqTransaction, static_cast<int>(resFE_TIMEOUT));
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

CReleaseRefHold<CSipPacket> CSipRequestContext::CreateLocalResponse(const CSipPacket& rRequest, unsigned int uCode,
                                                                    const char* pszReason)
{
    auto spResponse = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(
        rRequest, uCode, pszReason, CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false));
    if (spResponse)
    {
        spResponse->SetGeneratedLocally(true);
        spResponse->GetHeaderList().Sort();
    }
    return spResponse;
}

QvResult CSipRequestContext::FailoverHelper(const CSipPacket& rResponse, int nResult, bool& rbResent)
{
    rbResent = false;
    m_bsState &= ~eSEND_WITH_TRANSACTION;
    m_opqTransaction = uINVALID_TRANSACTION_HANDLE;
    if (!m_spLastPacketSent || m_spLastPacketReceived)
    {
        return resFE_FAIL;
    }
    const QvResult res = static_cast<QvResult>(nResult);
    bool bAgain = false;
    if (res == resFE_SIPCORE_SHUTTING_DOWN || res == resFE_TIMEOUT || res == resFE_SIPCORE_PACKET_TOO_LARGE)
    {
        const bool bCancelling = (m_bsState & (eCANCEL_PENDING | eCANCEL_SENT)) != 0;
        bAgain = NotifySendFailure(*m_spLastPacketSent,
                                   bCancelling ? static_cast<int>(resFE_SIPCORE_REQUEST_CANCELLED) : nResult);
        bAgain = bAgain && !bCancelling && res != resFE_SIPCORE_SHUTTING_DOWN;
    }
    else if (StatusCodeOf(rResponse) == 503)
    {
        bAgain = NotifySendFailure(*m_spLastPacketSent, nResult);
        if (bAgain && !rResponse.IsGeneratedLocally())
        {
            // Kept before the resend, which may fail at once.
            KeepFailoverResponse(&rResponse);
        }
    }
    else
    {
        // The request did reach a server.
        NotifySendSuccess(*m_spLastPacketSent);
    }
    if (!bAgain)
    {
        return resFE_FAIL;
    }
    rbResent = true;
    const CReleaseRefHold<CSipPacket> spPacket = m_spLastPacketSent;
    return SendPacketThroughTransaction(*spPacket);
}

void CSipRequestContext::KeepFailoverResponse(const CSipPacket* pResponse)
{
    m_spFailoverResponse.Reset(pResponse);
}

QvResult CSipRequestContext::ResponseFailedHelper(void*, int nResult)
{
    if (!m_spLastPacketSent)
    {
        return resFE_FAIL;
    }
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    QvResult res = resFE_FAIL;
    const bool bAgain = NotifySendFailure(*m_spLastPacketSent, nResult);
    bool bResent = false;
    if (static_cast<QvResult>(nResult) != resFE_SIPCORE_SHUTTING_DOWN && bAgain)
    {
        const CReleaseRefHold<CSipPacket> spPacket = m_spLastPacketSent;
        const QvResult resSend = SendPacketThroughTransaction(*spPacket);
        if (QV_SUCCEEDED(resSend))
        {
            bResent = true;
            res = resSend;
        }
    }
    if (!bResent)
    {
        if (StatusClassOf(*m_spLastPacketSent) != eSIP_STATUS_CLASS_PROVISIONAL)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipRequestContext(%p)::ResponseFailedHelper-Giving up on sending %u response to %s.(Res = %x, "
                     "Trans = %p, Packet = %p)",
                     static_cast<void*>(this), StatusCodeOf(*m_spLastPacketSent), CSeqMethodOf(*m_spLastPacketSent),
                     static_cast<unsigned>(nResult), m_opqTransaction, static_cast<void*>(m_spLastPacketSent.Get()));
            ms_pTransactionMgr->AbandonLastResponse(m_opqTransaction);
        }
        m_bsState &= ~(eSENDING | eOUTCOME_PENDING);
        if (static_cast<QvResult>(nResult) == resFE_SIPCORE_SHUTTING_DOWN)
        {
            m_vecspBufferedResponsesToSend.clear();
        }
        else
        {
            SendBufferedPacketHelper();
        }
    }
    DropPendingSend();
    return res;
}

void CSipRequestContext::EvResponseSuccess(void*)
{
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    m_bsState &= ~(eSENDING | eOUTCOME_PENDING);
    QvAssert(m_spLastPacketSent && m_spLastPacketSent->IsResponse());
    if (m_spLastPacketSent)
    {
        NotifySendSuccess(*m_spLastPacketSent);
    }
    SendBufferedPacketHelper();
    DropPendingSend();
}

void CSipRequestContext::EvResponseFailed(void* pTransaction, int nResult)
{
    ResponseFailedHelper(pTransaction, nResult);
}

void CSipRequestContext::SendBufferedPacketHelper()
{
    if (m_vecspBufferedResponsesToSend.empty())
    {
        return;
    }
    const CReleaseRefHold<CSipPacket> spPacket = std::move(m_vecspBufferedResponsesToSend.front());
    m_vecspBufferedResponsesToSend.erase(m_vecspBufferedResponsesToSend.begin());
    UpdatePacketHelper(true, *spPacket);
}

QvResult CSipRequestContext::EnableForkedDialogGrouper(ISipForkedDialogGrouperMgr& rMgr, IPrivateSipContext& rContext,
                                                       const CToken* pMethod)
{
    if (m_spGrouper || m_spLastPacketSent || m_spLastPacketReceived)
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::EnableForkedDialogGrouper-Invalid state (%p, %p, %p)",
                 static_cast<void*>(this), static_cast<void*>(m_spGrouper.Get()),
                 static_cast<void*>(m_spLastPacketSent.Get()), static_cast<const void*>(m_spLastPacketReceived.Get()));
        return resFE_INVALID_STATE;
    }
    m_spGrouper = AdoptShared<SRefPolicy>(new (std::nothrow) CSipForkedDialogGrouper(rMgr, rContext, pMethod));
    return m_spGrouper ? resS_OK : resFE_OUT_OF_MEMORY;
}

void CSipRequestContext::SetOwner(ISipReqCtxCoreSvc* pOwner)
{
    if (pOwner == m_spOwner.Get())
    {
        return;
    }
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    m_spOwner.Reset(pOwner);
    const bool bClient = (m_bsState & eCLIENT_CONTEXT) != 0;
    const bool bServer = (m_bsState & eSERVER_CONTEXT) != 0;
    if (pOwner == nullptr && (bClient || (bServer && !IsFinalResponseStarted())))
    {
        const bool bNothingSent = !m_spLastPacketSent;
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
}

QvResult CSipRequestContext::Terminate()
{
    if (m_opqTransaction == uINVALID_TRANSACTION_HANDLE)
    {
        return resS_OK;
    }
    if ((m_bsState & eCLIENT_CONTEXT) != 0)
    {
        QvAssert(m_spLastPacketSent && m_spLastPacketSent->IsRequest());
        if (!m_spLastPacketSent || !m_spLastPacketSent->IsRequest())
        {
            return resFE_FAIL;
        }
        if (m_spLastPacketSent->GetRequestLine()->GetMethod() == eSIP_METHOD_INVITE)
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
    m_spTransactionStatistics.Reset(pStatistics);
    if (m_opqTransaction != uINVALID_TRANSACTION_HANDLE)
    {
        ms_pTransactionMgr->SetTransactionStatistics(m_opqTransaction, pStatistics);
    }
}

const CSipPacket* CSipRequestContext::GetLastPacketSent()
{
    return CReleaseRefHold<CSipPacket>(m_spLastPacketSent).Detach();
}

void CSipRequestContext::GetLastPacketReceived(const CSipPacket*& rpPacket)
{
    rpPacket = CSipPacketHold(m_spLastPacketReceived).Detach();
}

void CSipRequestContext::NotifySendSuccess(const CSipPacket& rSent)
{
    // The services may drop the last packet sent: keep it for the pass.
    const CSipPacketHold spKeep(&rSent);
    for (size_t u = 0; u < m_vecpConnectionSvc.size(); ++u)
    {
        m_vecpConnectionSvc[u]->OnSendSuccess(*this, rSent);
    }
}

bool CSipRequestContext::NotifySendFailure(const CSipPacket& rSent, int nResult)
{
    const CSipPacketHold spKeep(&rSent);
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
    return bAgain;
}

// A pending send holds the context through its delegating side, so that an aggregating object
// outlives every send of its context: the services handling the outcome (a failover resend that
// locates the next hop, say) take and drop references through that side, even after the owner
// let go.
void CSipRequestContext::HoldPendingSend()
{
    if (m_uPendingSendCount++ == 0)
    {
        m_spPendingSendHold.Reset(GetOuterIEComUnknown());
    }
}

void CSipRequestContext::DropPendingSend()
{
    if (m_uPendingSendCount != 0 && --m_uPendingSendCount == 0)
    {
        m_spPendingSendHold.Reset(nullptr);
    }
}

// ---- Receiving and events ----

void CSipRequestContext::QueueBufferedEvent(EBufferedEventKind eKind, const CSipPacket& rPacket, void* pTransaction,
                                            int nResult)
{
    m_vecstBufferedEventsQueue.push_back({eKind, CSipPacketHold(&rPacket), pTransaction, nResult});
}

void CSipRequestContext::DropBufferedEvents()
{
    m_vecstBufferedEventsQueue.clear();
}

void CSipRequestContext::ReplayOneBufferedEvent()
{
    if (m_vecstBufferedEventsQueue.empty())
    {
        return;
    }
    // The packet goes before the hold on this context.
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    const SBufferedEvent stEvent = std::move(m_vecstBufferedEventsQueue.front());
    m_vecstBufferedEventsQueue.erase(m_vecstBufferedEventsQueue.begin());
    const CSipPacket& rPacket = *stEvent.spPacket;
    switch (stEvent.eKind)
    {
    case eEVENT_PROGRESS: EvRequestProgress(rPacket, stEvent.pTransaction); break;
    case eEVENT_SUCCESS: EvRequestSuccess(rPacket, stEvent.pTransaction); break;
    case eEVENT_FAILURE: RequestFailedHelper(rPacket, stEvent.pTransaction, stEvent.nResult); break;
    case eEVENT_RECEIVED_PACKET:
        if (m_spOwner)
        {
            ProcessEvents(rPacket);
        }
        else
        {
            QvTrace4(0, TRACE_NODE, "CSipRequestContext(%p)::ReplayOneBufferedEvent-No owner for held packet %p",
                     static_cast<void*>(this), static_cast<const void*>(&rPacket));
        }
        break;
    }
}

void CSipRequestContext::FinalizeEvents()
{
    m_eventList.Finalize();
    if (!m_vecstBufferedEventsQueue.empty() && !m_spReplayHold)
    {
        // Posted, so that the request being answered is finished before the next one starts. The
        // context holds itself until the message comes, which takes the hold over; one replay at
        // a time is posted, so one hold serves.
        m_spReplayHold.Reset(this);
        if (QV_FAILED(EventDrivenPosting::PackAndPost(
                [&](CMarshaler* pParameters) { return PostMessage(false, eMSG_REPLAY_HELD_EVENT, pParameters); })))
        {
            m_spReplayHold.Reset(nullptr);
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
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    OnResponseReceivedHelper(rResponse);
    if ((m_bsState & eCANCEL_PENDING) != 0)
    {
        m_bsState &= ~eCANCEL_PENDING;
        if (QV_FAILED(CancelRequestHelper()))
        {
            FreeCancelData();
        }
    }
}

void CSipRequestContext::EvRequestSuccess(const CSipPacket& rResponse, void* pTransaction)
{
    if (m_eventList.IsProcessingEvents())
    {
        QueueBufferedEvent(eEVENT_SUCCESS, rResponse, pTransaction, 0);
        return;
    }
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    m_bsState &= ~eSEND_WITH_TRANSACTION;
    m_opqTransaction = uINVALID_TRANSACTION_HANDLE;
    OnResponseReceivedHelper(rResponse);
    if ((m_bsState & eCANCEL_SENT) != 0)
    {
        StopTimer(eCANCELLED_REQUEST_TIMEOUT);
        m_bsState &= ~eCANCEL_SENT;
    }
    DropPendingSend();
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
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    QvResult res = resFE_FAIL;
    if (m_spOwner)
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
            const unsigned uCode = StatusCodeOf(rResponse);
            const bool bFailover =
                m_spFailoverResponse && rResponse.IsGeneratedLocally() && (uCode == 408 || uCode == 503);
            const CSipPacketHold spFinal(bFailover ? m_spFailoverResponse.Get() : &rResponse);
            KeepFailoverResponse(nullptr);
            DispatchResponseToCoreSvcsHelper(*spFinal);
        }
    }
    if ((m_bsState & eCANCEL_SENT) != 0)
    {
        StopTimer(eCANCELLED_REQUEST_TIMEOUT);
        m_bsState &= ~eCANCEL_SENT;
    }
    DropPendingSend();
    return res;
}

void CSipRequestContext::OnResponseReceivedHelper(const CSipPacket& rResponse)
{
    if (!m_spOwner)
    {
        return;
    }
    if (!m_spLastPacketReceived)
    {
        QvAssert(m_spLastPacketSent);
        if (m_spLastPacketSent)
        {
            NotifySendSuccess(*m_spLastPacketSent);
        }
    }
    // A later target answered: its answer is the one that counts.
    KeepFailoverResponse(nullptr);
    QvAssert(!m_eventList.IsProcessingEvents());
    DispatchResponseToCoreSvcsHelper(rResponse);
}

void CSipRequestContext::DispatchResponseToCoreSvcsHelper(const CSipPacket& rResponse)
{
    if (m_spGrouper)
    {
        const void* const pvGrouper = m_spGrouper.Get();
        // Held for the call only: the grouper may drop this context's hold on it.
        const QvResult resGrouper = CopyOf(m_spGrouper)->OnPacketReceived(rResponse);
        if (QV_SUCCEEDED(resGrouper))
        {
            QvTrace4(0, TRACE_NODE, "CSipRequestContext(%p)::DispatchResponseToCoreSvcsHelper-%p is handled by %p.",
                     static_cast<void*>(this), static_cast<const void*>(&rResponse), pvGrouper);
            return;
        }
    }
    m_spLastPacketReceived.Reset(&rResponse);
    m_eventList.Initialize(*this, rResponse);
    for (size_t u = 0; u < m_vecpCoreSvc.size(); ++u)
    {
        m_vecpCoreSvc[u]->OnPacketReceived(*this, rResponse, m_eventList);
    }
    if (m_spOwner)
    {
        m_spOwner->OnPacketReceived(*this, rResponse, m_eventList);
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
    if (!m_spLastPacketReceived || !m_spLastPacketReceived->IsResponse())
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::ClearClientEvents-Called when no response was received",
                 static_cast<void*>(this));
        return resS_OK;
    }
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    m_eventList.Finalize();
    ReplayOneBufferedEvent();
    return resS_OK;
}

void CSipRequestContext::ClearEvents()
{
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    FinalizeEvents();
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
    const QvResult res = ms_pTransactionMgr->CreateTransaction(eRole, rRequest, this, m_spTransactionStatistics.Get(),
                                                               m_opqTransaction, m_pTransactionsTimers);
    m_bsState |= eSERVER_CONTEXT;
    if (QV_SUCCEEDED(res))
    {
        // Held until the transaction reports its end (EvServerTransactionTerminated), which may
        // come after every other holder let go.
        m_spServerTransactionHold.Reset(this);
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
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    m_spLastPacketReceived.Reset(&rPacket);
    m_eventList.Initialize(*this, rPacket);
    for (size_t u = 0; u < m_vecpCoreSvc.size(); ++u)
    {
        m_vecpCoreSvc[u]->OnPacketReceived(*this, rPacket, m_eventList);
    }
    QvAssert(m_spOwner);
    if (m_spOwner)
    {
        m_spOwner->OnPacketReceived(*this, rPacket, m_eventList);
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
}

QvResult CSipRequestContext::SendResponse(unsigned int uCode, const char* pszReason, CHeaderList* pExtraHeaders,
                                          CSipMessageBody* pBody)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    if (!m_spOwner || IsFinalResponseStarted())
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipRequestContext(%p)::SendResponse-Cannot send response : owner is done with the context or final "
                 "response is already sent(m_pOwner=%p, m_bsState=%x).",
                 static_cast<void*>(this), static_cast<void*>(m_spOwner.Get()), static_cast<unsigned>(m_bsState));
        return resFE_FAIL;
    }
    QvAssert(m_spLastPacketReceived);
    if (!m_spLastPacketReceived)
    {
        return resFE_FAIL;
    }
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    const CSipPacketHold spRequest = m_spLastPacketReceived;
    return m_spOwner->SendResponse(*this, *spRequest, uCode, pszReason, pOwnedExtraHeaders.release(),
                                   pOwnedBody.release());
}

void CSipRequestContext::EvServerTransactionTerminated(void* pTransaction)
{
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    if ((m_bsState & eSERVER_CONTEXT) != 0 && pTransaction == m_opqTransaction)
    {
        m_opqTransaction = uINVALID_TRANSACTION_HANDLE;
        // An ended transaction reports no outcome any more: a response the transport had not sent
        // yet when it ended (a transport thread lagging behind a flood) is given up, or its pending
        // send would hold the context, and the stack's shutdown with it, for ever.
        if ((m_bsState & (eSEND_WITH_TRANSACTION | eOUTCOME_PENDING)) == (eSEND_WITH_TRANSACTION | eOUTCOME_PENDING))
        {
            m_bsState &= ~(eSENDING | eOUTCOME_PENDING);
            m_vecspBufferedResponsesToSend.clear();
            DropPendingSend();
        }
    }
    // The hold taken when the transaction was created.
    m_spServerTransactionHold.Reset(nullptr);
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
    if (!m_spLastPacketSent || !m_spLastPacketSent->IsRequest())
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::CancelRequest-Called when no request sent",
                 static_cast<void*>(this));
        FreeCancelData();
        return resFE_FAIL;
    }
    if (!m_spLastPacketReceived)
    {
        // Sent once the first provisional response is in.
        m_bsState |= eCANCEL_PENDING;
        return resS_OK;
    }
    m_bsState &= ~eCANCEL_PENDING;
    QvAssert(m_spLastPacketReceived->IsResponse());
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
    const CReleaseRefHold<CSipPacket> spCancel = CreateCancelHelper();
    if (!spCancel)
    {
        return resFE_FAIL;
    }
    if (QV_FAILED(ms_pTransactionMgr->CreateTransaction(ISipTransactionMgr::eCLIENT, *spCancel, nullptr,
                                                        m_spTransactionStatistics.Get(), m_opqCancelTransaction,
                                                        m_pTransactionsTimers)))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipRequestContext(%p)::CancelRequestHelper-Unable to create a transaction to send the CANCEL",
                 static_cast<void*>(this));
        m_opqCancelTransaction = uINVALID_TRANSACTION_HANDLE;
        return resFE_FAIL;
    }
    if (m_spTransactionStatistics)
    {
        m_spTransactionStatistics->NotifySentPacket(*spCancel, false);
    }
    m_bsState |= eCANCEL_SENT;
    const QvResult res = StartTimer(eCANCELLED_REQUEST_TIMEOUT, uCANCELLED_REQUEST_TIMEOUT_MS, nullptr,
                                    ITimerService::ePERIODICITY_ONCE);
    QvAssert(QV_SUCCEEDED(res));
    (void)res;
    return resS_OK;
}

CReleaseRefHold<CSipPacket> CSipRequestContext::CreateCancelHelper()
{
    QvAssert(m_spLastPacketSent && m_spLastPacketSent->IsRequest());
    const CSipPacket& rRequest = *m_spLastPacketSent;
    CSipHeader* pVia = CopyHeader(rRequest, eHDR_VIA, false);
    CSipHeader* pCallId = CopyHeader(rRequest, eHDR_CALL_ID, false);
    CSipHeader* pTo = CopyHeader(rRequest, eHDR_TO, false);
    CSipHeader* pCSeq = CopyHeader(rRequest, eHDR_CSEQ, false);
    CSipHeader* pFrom = CopyHeader(rRequest, eHDR_FROM, false);
    QvAssert(pVia != nullptr && pCallId != nullptr && pTo != nullptr && pCSeq != nullptr && pFrom != nullptr);
    CReleaseRefHold<CSipPacket> spCancel;
    if (pVia != nullptr && pCallId != nullptr && pTo != nullptr && pCSeq != nullptr && pFrom != nullptr)
    {
        // The stored headers and body pass to the CANCEL.
        spCancel = AdoptShared<SRefReleasePolicy>(
            new (std::nothrow) CSipPacket(CString("CANCEL"), m_pCancelExtraHeaders, m_pCancelMessageBody));
    }
    if (!spCancel)
    {
        for (CSipHeader* p : {pVia, pCallId, pTo, pCSeq, pFrom})
        {
            delete p;
        }
        return spCancel;
    }
    m_pCancelExtraHeaders = nullptr;
    m_pCancelMessageBody = nullptr;
    if (rRequest.GetRequestLine()->GetRequestUri() != nullptr)
    {
        spCancel->GetRequestLine()->SetRequestUri(rRequest.GetRequestLine()->GetRequestUri()->GenerateCopy());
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
    CHeaderList& rList = spCancel->GetHeaderList();
    for (CSipHeader* p : {pVia, pCallId, pTo, pCSeq, pFrom})
    {
        rList.Insert(p, CHeaderList::eINSERT_AFTER, false);
    }
    CSipHeader* pRoute = CopyHeader(rRequest, eHDR_ROUTE, true);
    if (pRoute != nullptr)
    {
        rList.Insert(pRoute, CHeaderList::eINSERT_AFTER, false);
    }
    spCancel->SetLocalAddr(rRequest.GetLocalAddr());
    spCancel->SetPeerAddr(rRequest.GetPeerAddr());
    spCancel->SetTransport(rRequest.GetTransport());
    // Over TLS the request's name picks its connection among those to the same address.
    spCancel->SetTargetUri(rRequest.GetTargetUri());
    spCancel->SetPeerHostName(rRequest.GetPeerHostName());
    rList.Sort();
    return spCancel;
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
    const QvResult res = ms_pTransactionMgr->ForceTransactionTimeout(m_opqTransaction);
    if (QV_FAILED(res) || !m_spLastPacketSent)
    {
        return res;
    }
    const CReleaseRefHold<CSipPacket> spResponse = CreateLocalResponse(*m_spLastPacketSent, 408, "Request Timeout");
    if (!spResponse)
    {
        return resFE_OUT_OF_MEMORY;
    }
    return RequestFailedHelper(*spResponse, m_opqTransaction, static_cast<int>(resFE_TIMEOUT));
}

void CSipRequestContext::EvRequestCancelled(const CSipPacket& rCancel, void*)
{
    if (m_spTransactionStatistics)
    {
        m_spTransactionStatistics->NotifyReceivedPacket(rCancel, false);
    }
    void* opqCancelTransaction = uINVALID_TRANSACTION_HANDLE;
    if (QV_FAILED(ms_pTransactionMgr->CreateTransaction(ISipTransactionMgr::eSERVER_WITHOUT_MERGED_REQUEST_DETECTION,
                                                        rCancel, nullptr, m_spTransactionStatistics.Get(),
                                                        opqCancelTransaction, m_pTransactionsTimers)))
    {
        return;
    }
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    if (const auto spOk = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(
            rCancel, 200, "OK", CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false)))
    {
        CSipPacket* const pOk = spOk.Get();
        pOk->GetHeaderList().Sort();
        // Where its top Via says (received, rport, a multicast maddr), as the services route
        // every response; without them, where the CANCEL came from.
        const SSipCoreSvcHooks* pHooks = CSipCoreConfig::GetCoreSvcHooks();
        if (pHooks != nullptr)
        {
            pHooks->pfnSetResponsePeerAddress(*pOk);
        }
        ms_pTransactionMgr->SendResponse(*pOk, opqCancelTransaction);
        if (m_spTransactionStatistics)
        {
            m_spTransactionStatistics->NotifySentPacket(*pOk, false);
        }
    }
    if (m_spOwner && !m_bMuteIncomingCancel)
    {
        m_spOwner->OnRequestCancelled(*this, rCancel);
    }
}

// ---- Re-issue ----

void CSipRequestContext::StoreReIssueData(ISipClientSvc& rClientSvc, const CToken& rMethod, CHeaderList* pExtraHeaders,
                                          CSipMessageBody* pBody, void* opqService)
{
    QvAssert(!m_spClientSvc);
    QvAssert(m_pExtraHeaders == nullptr);
    QvAssert(m_pMessageBody == nullptr);
    QvAssert(m_opqService == nullptr);
    ClearReIssueData();
    m_spClientSvc.Reset(&rClientSvc);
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
    if (!m_spLastPacketReceived || !m_spLastPacketReceived->IsResponse() ||
        StatusClassOf(*m_spLastPacketReceived) == eSIP_STATUS_CLASS_PROVISIONAL || !m_spClientSvc ||
        m_pMethod == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::ReIssueRequest-Called while in bad state",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    const CSelfRefHold<CSipRequestContext> spSelf(this);
    ClearClientEvents();
    // The headers, body and service value pass to the client service.
    CHeaderList* pExtraHeaders = m_pExtraHeaders;
    CSipMessageBody* pBody = m_pMessageBody;
    void* const opqService = m_opqService;
    m_pExtraHeaders = nullptr;
    m_pMessageBody = nullptr;
    m_opqService = nullptr;
    // The new request gets a grouper of the same kind as this one's.
    const QvResult res = m_spClientSvc->SendRequest(
        opqTransaction, *m_pMethod, pExtraHeaders, pBody, opqService, rpTransaction, nullptr,
        m_spGrouper ? m_spGrouper->GetManager() : nullptr, m_spGrouper ? m_spGrouper->GetRequestModeMethod() : nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipRequestContext(%p)::ReIssueRequest-SendRequest failed on the m_pClientSvc (%p)",
                 static_cast<void*>(this), static_cast<void*>(m_spClientSvc.Get()));
    }
    return res;
}

void CSipRequestContext::ClearReIssueData()
{
    if (!m_spClientSvc)
    {
        return;
    }
    m_spClientSvc->ClearReIssueData(m_opqService);
    m_spClientSvc.Reset(nullptr);
    delete m_pMethod;
    m_pMethod = nullptr;
    delete m_pExtraHeaders;
    m_pExtraHeaders = nullptr;
    delete m_pMessageBody;
    m_pMessageBody = nullptr;
    m_opqService = nullptr;
}
