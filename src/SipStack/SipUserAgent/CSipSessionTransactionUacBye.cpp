/*
 * Sends the session's BYE and reports its outcome to the session manager. Bye hands the request to
 * SendRequest, GetRequestContext supplies the context that carries it, and OnPacketUpdated sends
 * it through the SIP transaction. OnPacketReceived queues each response's status code as an event,
 * which comes back through CallEvent or ClearEvent. Both run ProcessEvent, where the first final
 * response ends the transaction. Two bits, cleared and ended, keep the controller from being told
 * of the same end twice.
 */
#include "SipStack/SipUserAgent/CSipSessionTransactionUacBye.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/ISipSessionSvc.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipServiceRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipSessionTransaction)

QvResult CSipSessionTransactionUacBye::InitializeCSipSessionTransactionUacBye()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipSessionTransactionUacBye, &CSipSessionTransactionUacBye::CreateInstance)))
    {
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipSessionTransactionUacBye::FinalizeCSipSessionTransactionUacBye()
{
    UnregisterECom(&CLSID_CSipSessionTransactionUacBye);
}

QvResult CSipSessionTransactionUacBye::CreateInstance(IEComUnknown*, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUacBye::CreateInstance-ppCEComUnknown is NULL");
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSipSessionTransactionUacBye();
    // The non-throwing new gives null when memory runs out, which becomes a result code here
    // instead of an exception.
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

CSipSessionTransactionUacBye::CSipSessionTransactionUacBye() : CSipClientSvc(nullptr), m_bsState(0)
{
}

QvResult CSipSessionTransactionUacBye::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // This interface comes from the CSipSessionTransaction base, so it is answered here before the
    // CSipClientSvc base is asked for the others.
    if (IsEqualSEComGuid(pIid, &IID_ISipSessionTransaction))
    {
        *ppInterface = CSharedPtr<ISipSessionTransaction>(this).Detach();
        return resS_OK;
    }
    return CSipClientSvc::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CSipSessionTransactionUacBye::Bye(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                           ISipClientTransaction*& rpTransaction)
{
    rpTransaction = nullptr;
    QvAssert(m_spSessionTransactionController != nullptr);
    // The headers and body go along with the call; nothing here frees them afterwards, whether or
    // not it succeeds.
    const QvResult res = SendRequest(opqApplication, CToken(CToken::eCS_SIP_HEADER, "BYE"), pExtraHeaders, pBody,
                                     nullptr, rpTransaction, nullptr, nullptr, nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUacBye(%p)::Bye-Failed to send BYE (%x).",
                 static_cast<void*>(this), static_cast<unsigned>(res));
    }
    return res;
}

void CSipSessionTransactionUacBye::GetRequestContext(void* opqApplication, const CToken& rMethod,
                                                     ISipRequestContext*& rpRequestContext)
{
    rpRequestContext = nullptr;
    QvAssert(rMethod == "BYE");
    (void)rMethod;
    // No code resets the cleared bit, so a cleared transaction can never be issued again. The null
    // out parameter is the refusal.
    if ((m_bsState & eSTATE_CLEARED) != 0)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipSessionTransactionUacBye(%p)::GetRequestContext-This object was cleared; cannot reissue.",
                 static_cast<void*>(this));
        return;
    }
    // The ended bit means this BYE already had a final response and the controller was told so.
    // Sending it again, for example after a challenge, needs the controller's consent and a new
    // registration with the session.
    if ((m_bsState & eSTATE_ENDED) != 0)
    {
        ISipSessionTransactionController* pController = m_spSessionTransactionController.Get();
        if (pController == nullptr || !pController->AllowSendingRequest(this, eSIP_METHOD_BYE))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipSessionTransactionUacBye(%p)::GetRequestContext-Controller (%p) does not allow to reissue.",
                     static_cast<void*>(this), static_cast<void*>(pController));
            return;
        }
        // The controller is detached first because SetController ignores a call while one is held.
        // The local reference keeps it alive during the call and releases it on return. If the
        // member is still null afterwards, the session did not take the transaction back.
        const CSharedPtr<ISipSessionTransactionController> spSetAside = AdoptShared(DetachController());
        spSetAside->EvNewSessionTransaction(this);
        if (m_spSessionTransactionController == nullptr)
        {
            QvTrace2(
                0, TRACE_NODE,
                "CSipSessionTransactionUacBye(%p)::GetRequestContext-Controller %p did not configure new transaction!",
                static_cast<void*>(this), static_cast<void*>(spSetAside.Get()));
            return;
        }
    }
    // Reset only after the refusals above, so a refused re-issue leaves the transaction ended. On
    // a first send the bit is not set and this changes nothing.
    m_bsState &= ~eSTATE_ENDED;
    QvAssert(m_spSessionTransactionController != nullptr);
    rpRequestContext = QvCreateServiceRequestContext(m_spSessionTransactionController.Get(), this, opqApplication);
}

void CSipSessionTransactionUacBye::GetParentSipContext(IPrivateSipContext*& rpContext)
{
    rpContext = nullptr;
    QvAssert(m_spSessionTransactionController != nullptr);
    if (m_spSessionTransactionController != nullptr)
    {
        // The reference obtained here belongs to the caller.
        m_spSessionTransactionController->QueryIf(&IID_IPrivateSipContext, reinterpret_cast<void**>(&rpContext));
    }
    QvAssert(rpContext != nullptr);
}

QvResult CSipSessionTransactionUacBye::OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    if (QV_FAILED(rContext.SendPacketThroughTransaction(rPacket)))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUacBye(%p)::OnPacketUpdated-Failed to send BYE %p.",
                 static_cast<void*>(this), static_cast<void*>(&rPacket));
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipSessionTransactionUacBye::OnPacketReceived(ISipRequestContext&, const CSipPacket& rResponse,
                                                    CSipCoreEventList& rEvents)
{
    QvAssert(rResponse.IsResponse());
    if (!rResponse.IsResponse())
    {
        return;
    }
    const unsigned uCode = rResponse.GetStatusLine()->GetStatusCode();
    // The dialog ends on receipt, before the event is queued, so the manager hears of success when
    // the dialog is already gone. A 200 takes this branch; a 481 does not and only becomes an
    // event. A cleared transaction leaves the dialog alone.
    if (QvGetSipStatusClass(static_cast<uint16_t>(uCode)) == eSIP_STATUS_CLASS_SUCCESS &&
        m_spSessionTransactionController != nullptr && (m_bsState & eSTATE_CLEARED) == 0)
    {
        m_spSessionTransactionController->EvTerminateSessionDialog(
            this, ISipSessionTransactionController::eFINAL_TERMINATION);
    }
    // The status code itself travels as the opaque pointer, so there is nothing to allocate or
    // free. CallEvent and ClearEvent turn it back into a number: 200 gives the success class.
    rEvents.AddEvent(reinterpret_cast<void*>(static_cast<uintptr_t>(uCode)), this, false);
}

void CSipSessionTransactionUacBye::ProcessEvent(int nClass, ISipRequestContext& rContext)
{
    // A 1xx does not end the BYE, and once a final response has been processed later ones change
    // nothing.
    if (nClass == eSIP_STATUS_CLASS_PROVISIONAL || (m_bsState & eSTATE_ENDED) != 0)
    {
        return;
    }
    m_bsState |= eSTATE_ENDED;
    // The context lets go of this owner before the controller is told, since the controller may
    // then drop the transaction.
    rContext.SetOwner(nullptr);
    // Clear already reported the end when it found the transaction live, so a second report is
    // held back here.
    if ((m_bsState & eSTATE_CLEARED) != 0)
    {
        QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUacBye(%p)::ProcessEvent-cleared; cannot report the end.",
                 static_cast<void*>(this));
        return;
    }
    if (m_spSessionTransactionController != nullptr)
    {
        m_spSessionTransactionController->EvTransactionTerminated(this);
    }
}

void CSipSessionTransactionUacBye::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rResponse)
{
    // ProcessEvent may make the controller drop its reference to this object. The two holds keep
    // the transaction and its context alive until the manager's callback has returned.
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    const CSharedPtr<ISipRequestContext> spContext(&rContext);
    const int nClass =
        static_cast<int>(QvGetSipStatusClass(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(opqEvent))));
    // The session and manager are looked up before ProcessEvent, because the controller they come
    // from may be gone after it. A cleared transaction gets a null manager, so its events are
    // dropped without a callback.
    const CSharedPtr<ISipSessionSvc> spSession = AdoptShared(GetSessionSvc());
    ISipSessionSvc* const pSession = spSession.Get();
    ISipSessionMgr* pMgr = (m_bsState & eSTATE_CLEARED) == 0 ? GetSessionMgr() : nullptr;
    // Runs before the callback, so a manager that re-issues the BYE from inside it finds the ended
    // bit set and takes the re-issue path in GetRequestContext.
    ProcessEvent(nClass, rContext);
    CSharedPtr<ISipClientEventControl> spCtrl;
    rContext.QueryIf(&IID_ISipClientEventControl, spCtrl.Receive());
    ISipClientEventControl* const pCtrl = spCtrl.Get();
    QvAssert(pCtrl != nullptr);
    if (pCtrl != nullptr)
    {
        if (pMgr == nullptr || pSession == nullptr)
        {
            QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUacBye(%p)::CallEvent-no manager to call the event (%i) on.",
                     static_cast<void*>(this), nClass);
            pCtrl->ClearClientEvents();
        }
        else if (nClass == eSIP_STATUS_CLASS_PROVISIONAL)
        {
            pMgr->EvTerminationProgress(pSession, pCtrl, rResponse);
        }
        else if (nClass == eSIP_STATUS_CLASS_SUCCESS)
        {
            pMgr->EvTerminationSuccess(pSession, pCtrl, rResponse);
        }
        else
        {
            // Every class other than 1xx and 2xx counts as a failure, redirections and
            // authentication challenges included.
            pMgr->EvTerminationFailure(pSession, pCtrl, rResponse);
        }
    }
}

void CSipSessionTransactionUacBye::ClearEvent(ISipRequestContext& rContext, void* opqEvent)
{
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    // A dropped event still has to move the state: without this a final response nobody handles
    // would leave the session waiting for the BYE to end.
    ProcessEvent(static_cast<int>(QvGetSipStatusClass(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(opqEvent)))),
                 rContext);
}

void CSipSessionTransactionUacBye::Clear()
{
    // Worked out before the cleared bit is set, or it would always be false. State 0 reports the
    // end; with the ended bit ProcessEvent has reported it, and with the cleared bit an earlier
    // Clear has.
    const bool bLive = (m_bsState & (eSTATE_CLEARED | eSTATE_ENDED)) == 0;
    m_bsState |= eSTATE_CLEARED;
    if (bLive && m_spSessionTransactionController != nullptr)
    {
        const CRcsRefHold<CSipSessionTransaction> spSelf(this);
        m_spSessionTransactionController->EvTransactionTerminated(this);
    }
}

bool CSipSessionTransactionUacBye::AllowSendingRequest(ESipMethod)
{
    // With a BYE under way the session is closing, so the vote is no for every method.
    return false;
}

QvResult CSipSessionTransactionUacBye::AllowReceivingRequest(ESipMethod eMethod, const CSipPacket&,
                                                             unsigned short& ruStatus, CHeaderList** ppExtraHeaders)
{
    ruStatus = 0;
    if (ppExtraHeaders != nullptr)
    {
        *ppExtraHeaders = nullptr;
    }
    // The peer's own BYE may cross ours and is accepted, with status 0 meaning no rejection. Any
    // other request gets 500.
    if (eMethod == eSIP_METHOD_BYE)
    {
        return resS_OK;
    }
    ruStatus = 500;
    return resFE_SIPUA_REQUEST_PENDING;
}
