/*
 * Carries an INVITE from sending through its responses to the ACK. Responses update the target and
 * the dialog in OnPacketReceived, then reach the session manager through CallEvent. A 2xx starts a
 * linger timer, and Ack replaces the INVITE's request context with a new one for the ACK. While
 * the linger runs, HandlePacket answers repeated 2xx responses that arrive outside the SIP
 * transaction. Failure, the linger's end, a late ACK and Clear all finish in Terminate. Much of
 * the logic reads the state from m_pRequestContext: a received packet there means the INVITE's
 * context, a sent ACK means the new one.
 */
#include "SipStack/SipUserAgent/CSipSessionTransactionUacInvite.h"

#include <new>
#include <utility>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/CSipForkedDialogGrouper.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipUserAgent/CSipUaRandom.h"
#include "SipStack/SipUserAgent/ISipSessionSvc.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipPacketLookup.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipSessionTransaction)

namespace
{
// Gives the first header of the type, or null both when it is absent and when the list reports an
// error, so callers have one case to test.
const CSipHeader* First(const CSipPacket& rPacket, ESipHeaderType eType)
{
    QvResult res = resS_OK;
    const CSipHeader* p = rPacket.GetHeaderList().Get(eType, &res, 1);
    return QV_SUCCEEDED(res) ? p : nullptr;
}

// A response carries back the top Via branch of its request, so equal branches tie a stray
// response to the INVITE it answers.
const CToken* TopBranch(const CSipPacket& rPacket)
{
    const CSipHeader* pVia = First(rPacket, eHDR_VIA);
    return pVia != nullptr ? pVia->GetParam("branch", nullptr) : nullptr;
}

int ClassOfCode(unsigned uCode)
{
    return static_cast<int>(QvGetSipStatusClass(static_cast<uint16_t>(uCode)));
}

// The packet must be a response, since the status line is used without a check.
unsigned CodeOf(const CSipPacket& rResponse)
{
    return rResponse.GetStatusLine()->GetStatusCode();
}

using SipPacketLookup::IsMethod;
}  // namespace

QvResult CSipSessionTransactionUacInvite::InitializeCSipSessionTransactionUacInvite()
{
    if (QV_FAILED(
            RegisterECom(&CLSID_CSipSessionTransactionUacInvite, &CSipSessionTransactionUacInvite::CreateInstance)))
    {
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipSessionTransactionUacInvite::FinalizeCSipSessionTransactionUacInvite()
{
    UnregisterECom(&CLSID_CSipSessionTransactionUacInvite);
}

QvResult CSipSessionTransactionUacInvite::CreateInstance(IEComUnknown*, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUacInvite::CreateInstance-ppCEComUnknown is NULL");
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSipSessionTransactionUacInvite();
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

CSipSessionTransactionUacInvite::CSipSessionTransactionUacInvite()
    : CSipClientSvc(nullptr),
      m_bsState(0),
      m_nIsSessionDialogNeededValue(m_nESESSIONDIALOGTERMINATIONTYPE_INVALID_VALUE),
      m_pstrInviteBranchValue(nullptr),
      m_pRequestContext(nullptr)
{
}

CSipSessionTransactionUacInvite::~CSipSessionTransactionUacInvite()
{
    // UninitializeInstance also frees the string and nulls the pointer, so this does nothing after
    // it. It covers an instance destroyed without that step.
    delete m_pstrInviteBranchValue;
}

QvResult CSipSessionTransactionUacInvite::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipSessionTransaction))
    {
        *ppInterface = CSharedPtr<ISipSessionTransaction>(this).Detach();
        return resS_OK;
    }
    return CSipClientSvc::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CSipSessionTransactionUacInvite::InitializeInstance()
{
    // The linger timer runs on the core thread, so the component cannot be initialized before that
    // thread exists.
    if (g_pCoreThread == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::InitializeInstance-No Core thread.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    return CEventDriven::Activate(g_pCoreThread);
}

void CSipSessionTransactionUacInvite::UninitializeInstance(bool* pbDeleteThis)
{
    CEComUnknown::UninitializeInstance(pbDeleteThis);
    m_release.OnUninitialize(pbDeleteThis, *this, [this] {
        // Terminate resets the pending dialog end and drops the context, so either one still set
        // here means the transaction went away without being ended.
        QvAssert(m_nIsSessionDialogNeededValue == m_nESESSIONDIALOGTERMINATIONTYPE_INVALID_VALUE);
        QvAssert(m_pRequestContext == nullptr);
        delete m_pstrInviteBranchValue;
        m_pstrInviteBranchValue = nullptr;
    });
}

void CSipSessionTransactionUacInvite::ReleaseInstance()
{
    NonDelegatingReleaseIfRef();
}

// Gives null without a context and also when the context has received nothing. The second case is
// how the ACK's new context is told from the INVITE's, which holds the 2xx.
CSipPacketHold CSipSessionTransactionUacInvite::LastReceived()
{
    const CSipPacket* p = nullptr;
    if (m_pRequestContext != nullptr)
    {
        m_pRequestContext->GetLastPacketReceived(p);
    }
    return AdoptShared<SRefReleasePolicy>(p);
}

CSipPacketHold CSipSessionTransactionUacInvite::LastSent()
{
    // Needs a request context; callers test m_pRequestContext first.
    return AdoptShared<SRefReleasePolicy>(m_pRequestContext->GetLastPacketSent());
}

// ---- Sending the INVITE ----

QvResult CSipSessionTransactionUacInvite::Invite(ISipForkedDialogGrouperMgr* pGrouperMgr, void* opqApplication,
                                                 CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                                 ISipClientTransaction*& rpTransaction)
{
    // Owned from the start so that each early return frees both. The release calls further down
    // pass them on to SendRequest.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    QvAssert(m_spSessionTransactionController != nullptr);
    {
        // The inner block gives the user agent service back before anything is sent.
        CSharedPtr<IPrivateSipUserAgentSvc> spUa;
        spUa = AdoptShared(GetUserAgentSvc());
        QvAssert(spUa.Get() != nullptr);
        if (!spUa || QV_FAILED(spUa->Validate()))
        {
            QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::Invite-ISipUserAgentSvc is in invalid state.",
                     static_cast<void*>(this));
            return resFE_INVALID_STATE;
        }
    }
    // SetSessionDialogState has already marked the dialog established when this is a re-INVITE, so
    // the creating bit is set just for an INVITE that opens a dialog. That bit later decides
    // whether a 2xx updates the route and whether a failure ends the dialog.
    if ((m_bsState & eSTATE_DIALOG_ESTABLISHED) == 0)
    {
        m_bsState |= eSTATE_CREATES_DIALOG;
    }
    // The Contact replacement below writes into the list, so a caller that passed none gets an
    // empty one.
    if (pOwnedExtraHeaders == nullptr)
    {
        pOwnedExtraHeaders.reset(new (std::nothrow) CHeaderList());
        if (pOwnedExtraHeaders == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
    }
    // OnPacketReadyToSend asks the user agent service to update the Contact when the INVITE is
    // about to leave.
    ReplaceContactWithDummy(*pOwnedExtraHeaders);
    const QvResult res =
        SendRequest(opqApplication, CToken(CToken::eCS_SIP_HEADER, "INVITE"), pOwnedExtraHeaders.release(),
                    pOwnedBody.release(), nullptr, rpTransaction, nullptr, pGrouperMgr, nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::Invite-failed to send INVITE.",
                 static_cast<void*>(this));
        return res;
    }
    return resS_OK;
}

void CSipSessionTransactionUacInvite::CreateRequestContext(void* opqApplication)
{
    // The member owns a reference though it is a raw pointer. Creating a context over an existing
    // one would lose that reference, so callers must have emptied the member.
    QvAssert(m_pRequestContext == nullptr);
    if (QV_FAILED(CreateEComInstance(&CLSID_CSipRequestContext, nullptr, &IID_ISipRequestContext,
                                     reinterpret_cast<void**>(&m_pRequestContext))))
    {
        // Callers recognize a failed creation by the null member, as nothing is returned.
        m_pRequestContext = nullptr;
        return;
    }
    const QvResult res = m_pRequestContext->Initialize(m_spSessionTransactionController.Get());
    QvAssert(QV_SUCCEEDED(res));
    (void)res;
    // As owner, this object receives the context's packets and events. DropContext has to undo
    // this before the reference is released.
    m_pRequestContext->SetOwner(this);
    m_pRequestContext->SetOpaque(opqApplication);
}

void CSipSessionTransactionUacInvite::GetRequestContext(void* opqApplication, const CToken& rMethod,
                                                        ISipRequestContext*& rpRequestContext)
{
    rpRequestContext = nullptr;
    QvAssert(rMethod == "INVITE");
    QvAssert(m_pRequestContext == nullptr);
    (void)rMethod;
    if ((m_bsState & eSTATE_TERMINATED) != 0)
    {
        // A re-issue (after a challenge, say): the session must take this transaction back.
        ISipSessionTransactionController* pController = m_spSessionTransactionController.Get();
        // The session let go of this transaction when it ended, so it must agree before the INVITE
        // goes out again.
        if (pController == nullptr || !pController->AllowSendingRequest(this, eSIP_METHOD_INVITE))
        {
            QvTrace2(
                0, TRACE_NODE,
                "CSipSessionTransactionUacInvite(%p)::GetRequestContext-Controller (%p) does not allow to reissue.",
                static_cast<void*>(this), static_cast<void*>(pController));
            return;
        }
        // Both bits are cleared before the controller is called, so that if it consults this
        // transaction during the call it sees a live one. The terminated bit is put back if the
        // session does not take it.
        m_bsState &= ~(eSTATE_DIALOG_RELEASED | eSTATE_TERMINATED);
        // SetController accepts a controller only while none is held, hence the detach. The local
        // reference keeps the controller alive through the call, and a null member afterwards
        // means the transaction was refused.
        const CSharedPtr<ISipSessionTransactionController> spSetAside = AdoptShared(DetachController());
        spSetAside->EvNewSessionTransaction(this);
        if (m_spSessionTransactionController == nullptr)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipSessionTransactionUacInvite(%p)::GetRequestContext-Controller %p did not configure new "
                     "transaction!",
                     static_cast<void*>(this), static_cast<void*>(spSetAside.Get()));
            m_bsState |= eSTATE_TERMINATED;
            return;
        }
    }
    CreateRequestContext(opqApplication);
    // If creation failed, the out parameter keeps the null set at the top.
    if (m_pRequestContext != nullptr)
    {
        // The caller receives a reference of its own through the out parameter.
        rpRequestContext = CSharedPtr<ISipRequestContext>(m_pRequestContext).Detach();
    }
}

void CSipSessionTransactionUacInvite::RequestContextInError(ISipRequestContext& rRequestContext)
{
    QvAssert(&rRequestContext == m_pRequestContext);
    if (&rRequestContext != m_pRequestContext)
    {
        return;
    }
    // The context is dropped without calling Terminate, so the controller is not told of an end
    // and the INVITE can still be sent. The member is emptied before the release, so code that
    // runs during it sees no context.
    DropContext(std::exchange(m_pRequestContext, nullptr));
}

void CSipSessionTransactionUacInvite::DropContext(ISipRequestContext* pContext)
{
    // m_pRequestContext's own reference: the context stops calling this owner before it goes.
    const auto spContext = AdoptShared(pContext);
    pContext->SetOwner(nullptr);
}

void CSipSessionTransactionUacInvite::GetParentSipContext(IPrivateSipContext*& rpContext)
{
    rpContext = nullptr;
    QvAssert(m_spSessionTransactionController != nullptr);
    if (m_spSessionTransactionController != nullptr)
    {
        m_spSessionTransactionController->QueryIf(&IID_IPrivateSipContext, reinterpret_cast<void**>(&rpContext));
    }
    QvAssert(rpContext != nullptr);
}

void CSipSessionTransactionUacInvite::OnPacketReadyToSend(ISipRequestContext&, CSipPacket& rPacket)
{
    // The Contact update applies to the INVITE alone. If it fails, that is traced and the packet
    // still goes on.
    if (IsMethod(rPacket, eSIP_METHOD_INVITE))
    {
        CSharedPtr<IPrivateSipUserAgentSvc> spUa;
        spUa = AdoptShared(GetUserAgentSvc());
        if (!spUa || QV_FAILED(spUa->UpdateCurrentContact(rPacket)))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipSessionTransactionUacInvite(%p)::OnPacketReadyToSend-failed to update current Contact.",
                     static_cast<void*>(this));
        }
        return;
    }
    QvAssert(IsMethod(rPacket, eSIP_METHOD_ACK));
}

QvResult CSipSessionTransactionUacInvite::OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    // The ACK of a 2xx is not part of the INVITE's SIP transaction and goes straight to the
    // transport, while the INVITE goes through the transaction. An ACK comes here when its update
    // did not finish at once in SendAckInNewContext.
    if (IsMethod(rPacket, eSIP_METHOD_ACK))
    {
        const QvResult res = SendUpdatedFirstAck(rPacket);
        if (QV_FAILED(res))
        {
            QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::OnPacketUpdated-Failed to send ACK %p (%x).",
                     static_cast<void*>(this), static_cast<void*>(&rPacket), static_cast<unsigned>(res));
        }
        return res;
    }
    const QvResult res = rContext.SendPacketThroughTransaction(rPacket);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::OnPacketUpdated-Failed to send INVITE %p (%x).",
                 static_cast<void*>(this), static_cast<void*>(&rPacket), static_cast<unsigned>(res));
    }
    return res;
}

// ---- Responses ----

void CSipSessionTransactionUacInvite::OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rResponse,
                                                       CSipCoreEventList& rEvents)
{
    QvAssert(&rContext == m_pRequestContext);
    QvAssert(rResponse.IsResponse());
    (void)rContext;
    if (!rResponse.IsResponse())
    {
        return;
    }
    const unsigned uCode = CodeOf(rResponse);
    const int nClass = ClassOfCode(uCode);
    // A 1xx or 2xx can set the remote target and create or confirm the dialog. Every other class
    // goes to the branch that may take an early dialog down.
    if (nClass == eSIP_STATUS_CLASS_PROVISIONAL || nClass == eSIP_STATUS_CLASS_SUCCESS)
    {
        CSharedPtr<IPrivateSipUserAgentSvc> spUa;
        spUa = AdoptShared(GetUserAgentSvc());
        QvAssert(spUa.Get() != nullptr);
        if (IPrivateSipUserAgentSvc* const pUa = spUa.Get())
        {
            QvResult res = resS_OK;
            const CSipHeader* pContact = rResponse.GetHeaderList().Get(eHDR_CONTACT, &res, 1);
            const IUri* pUri =
                pContact != nullptr && QV_SUCCEEDED(res) ? pContact->GetInternalNameAddr().GetUri() : nullptr;
            // A response without a usable Contact is still processed; the current target just
            // stays as it was.
            if (pUri == nullptr)
            {
                QvTrace4(
                    0, TRACE_NODE,
                    "CSipSessionTransactionUacInvite(%p)::OnPacketReceived-Contact (%p) is absent or invalid (%x).",
                    static_cast<void*>(this), static_cast<const void*>(pContact), static_cast<unsigned>(res));
            }
            else if (QV_FAILED(pUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREMOTE_CONTACT_TARGET)))
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipSessionTransactionUacInvite(%p)::OnPacketReceived-cannot be used for target",
                         static_cast<void*>(this));
            }
            // A 100 comes from the next hop and creates no dialog, so it touches no dialog state.
            if (uCode != 100)
            {
                // The first response other than 100 establishes the dialog. With 180, 183 and 200,
                // the 180 establishes it, the 183 changes nothing here and the 200 takes the
                // branch below. If the 200 comes first, it establishes the dialog itself.
                if ((m_bsState & eSTATE_DIALOG_ESTABLISHED) == 0)
                {
                    m_bsState |= eSTATE_DIALOG_ESTABLISHED;
                    m_spSessionTransactionController->EvEstablishSessionDialog(this, rResponse,
                                                                               ISipUserAgentSvc::eRECEIVED);
                }
                else if (nClass == eSIP_STATUS_CLASS_SUCCESS)
                {
                    // Only the answer that confirms the dialog sets its route set; a re-INVITE's
                    // 200 without Record-Route must not drop the proxies.
                    if ((m_bsState & eSTATE_CREATES_DIALOG) != 0 && QV_FAILED(pUa->UpdateRoute(rResponse)))
                    {
                        QvTrace2(0, TRACE_NODE,
                                 "CSipSessionTransactionUacInvite(%p)::OnPacketReceived-Failed to update Route.",
                                 static_cast<void*>(this));
                    }
                    // The dialog may have been established by a 1xx without a To tag. The tag is
                    // then taken from the 2xx, since later requests in the dialog need it; a tag
                    // already known is kept.
                    if (pUa->GetRemoteTag().IsEmpty())
                    {
                        const CSipHeader* pTo = First(rResponse, eHDR_TO);
                        QvAssert(pTo != nullptr);
                        const CToken* pTag = pTo != nullptr ? pTo->GetParam("tag", nullptr) : nullptr;
                        if (pTag == nullptr || pTag->IsEmpty())
                        {
                            QvTrace2(
                                0, TRACE_NODE,
                                "CSipSessionTransactionUacInvite(%p)::OnPacketReceived-No to-tag in the 2xx response.",
                                static_cast<void*>(this));
                        }
                        else
                        {
                            pUa->SetRemoteTag(*pTag);
                        }
                    }
                }
            }
        }
    }
    else if ((m_bsState & eSTATE_CREATES_DIALOG) != 0 && (m_bsState & eSTATE_DIALOG_ESTABLISHED) != 0)
    {
        // Reached when an INVITE that opened the dialog fails after a provisional response, as
        // with 180 then 486. A failed re-INVITE has no creating bit and leaves the dialog
        // standing.
        m_bsState &= ~eSTATE_DIALOG_ESTABLISHED;
        int nType = m_nIsSessionDialogNeededValue;
        // The stored type is taken and reset, so Terminate will not end the same dialog again. If
        // nobody asked for an end, the dialog ends as reusable.
        m_nIsSessionDialogNeededValue = m_nESESSIONDIALOGTERMINATIONTYPE_INVALID_VALUE;
        if (nType == m_nESESSIONDIALOGTERMINATIONTYPE_INVALID_VALUE)
        {
            nType = ISipSessionTransactionController::eREUSABLE_TERMINATION;
        }
        QvAssert(nType == 0 || nType == 1);
        // Set before the controller is called, so IsSessionDialogNeeded answers no from here on.
        m_bsState |= eSTATE_DIALOG_RELEASED;
        m_spSessionTransactionController->EvTerminateSessionDialog(
            this, static_cast<ISipSessionTransactionController::ESessionDialogTerminationType>(nType));
    }
    // Queued last, so the manager sees the dialog in the state this response left it. The status
    // code is passed as the pointer value, to be decoded in CallEvent or ClearEvent.
    rEvents.AddEvent(reinterpret_cast<void*>(static_cast<uintptr_t>(uCode)), this, false);
}

void CSipSessionTransactionUacInvite::ProcessEvent(int nClass)
{
    if (nClass == eSIP_STATUS_CLASS_SUCCESS)
    {
        if (m_pstrInviteBranchValue != nullptr)
        {
            // A second 2xx of the same INVITE (a fork): the linger already runs.
            return;
        }
        // The peer repeats its 2xx until the ACK arrives, and those copies no longer belong to the
        // SIP transaction. The linger keeps this object around to answer them.
        const QvResult res =
            StartTimer(uTIMER_LINGER, CSipTransaction::ms_uTimeoutTimerMs, nullptr, ITimerService::ePERIODICITY_ONCE);
        QvAssert(QV_SUCCEEDED(res));
        (void)res;
        const CSipPacketHold sp2xx = LastReceived();
        QvAssert(sp2xx != nullptr);
        // The branch is copied because Ack will drop the INVITE's context, and with it the access
        // to this 2xx. CanHandlePacket needs the value for the rest of the linger.
        const CToken* pBranch = sp2xx ? TopBranch(*sp2xx) : nullptr;
        // A non-null pointer also marks the linger as running, so a string is made even if the 2xx
        // has no branch.
        m_pstrInviteBranchValue = new (std::nothrow) CString(pBranch != nullptr ? pBranch->CStr() : "");
    }
    else if (nClass != eSIP_STATUS_CLASS_PROVISIONAL)
    {
        QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::ProcessEvent-Calling Terminate.",
                 static_cast<void*>(this));
        // A final response other than 2xx needs no ACK from this class, so nothing remains to wait
        // for. A 1xx does nothing here.
        Terminate();
    }
}

void CSipSessionTransactionUacInvite::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    // ProcessEvent may end the transaction and make the controller release it; this keeps the
    // object valid until the manager has returned.
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    const unsigned uCode = static_cast<unsigned>(reinterpret_cast<uintptr_t>(opqEvent));
    const int nClass = ClassOfCode(uCode);
    // The controller may go with the transaction's end: the session and its manager first.
    const CSharedPtr<ISipSessionSvc> spSession = AdoptShared(GetSessionSvc());
    ISipSessionSvc* pSession = spSession.Get();
    ISipSessionMgr* pMgr = GetSessionMgr();
    // The state moves before the manager is called. After a failure the transaction is already
    // terminated, so a re-issue from the callback takes the terminated branch of
    // GetRequestContext.
    ProcessEvent(nClass);
    CSharedPtr<ISipClientEventControl> spCtrl;
    rContext.QueryIf(&IID_ISipClientEventControl, spCtrl.Receive());
    ISipClientEventControl* pCtrl = spCtrl.Get();
    QvAssert(pCtrl != nullptr);
    if (pCtrl != nullptr)
    {
        if (pMgr == nullptr || pSession == nullptr)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipSessionTransactionUacInvite(%p)::CallEvent-no manager to call the event (%i) on.",
                     static_cast<void*>(this), nClass);
            pCtrl->ClearClientEvents();
        }
        else if (nClass == eSIP_STATUS_CLASS_PROVISIONAL)
        {
            pMgr->EvProgress(pSession, pCtrl, rPacket);
        }
        else if (nClass == eSIP_STATUS_CLASS_SUCCESS)
        {
            // The INVITE's context still holds the 2xx at this point, so the manager may call Ack
            // from inside the callback.
            pMgr->EvSuccess(pSession, pCtrl, rPacket);
        }
        else
        {
            pMgr->EvFailure(pSession, pCtrl, rPacket);
        }
    }
}

void CSipSessionTransactionUacInvite::ClearEvent(ISipRequestContext&, void* opqEvent)
{
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    // An event cleared without a callback has the same effect on the state: a 2xx still starts the
    // linger and a failure still terminates.
    ProcessEvent(ClassOfCode(static_cast<unsigned>(reinterpret_cast<uintptr_t>(opqEvent))));
}

// ---- The ACK ----

bool CSipSessionTransactionUacInvite::CanSendRequest(ESipMethod eMethod)
{
    QvAssert(eMethod == eSIP_METHOD_ACK);
    // An ACK needs an established dialog and a context whose last response is a 2xx. The tests
    // below look for that response.
    if (eMethod != eSIP_METHOD_ACK || m_spSessionTransactionController == nullptr ||
        (m_bsState & eSTATE_DIALOG_ESTABLISHED) == 0 || m_pRequestContext == nullptr)
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipSessionTransactionUacInvite(%p)::CanSendRequest-Invalid state to send ACK (%p, %i, %p)",
                 static_cast<void*>(this), static_cast<void*>(m_spSessionTransactionController.Get()),
                 static_cast<int>(m_bsState), static_cast<void*>(m_pRequestContext));
        return false;
    }
    const CSipPacketHold spLast = LastReceived();
    // Also true once an ACK has been sent, because its new context has received nothing. This is
    // what refuses a second ACK.
    if (spLast == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::CanSendRequest-Did not receive response yet.",
                 static_cast<void*>(this));
        return false;
    }
    // The packet type is tested first, because CodeOf needs a response.
    const bool b2xx = spLast->IsResponse() && ClassOfCode(CodeOf(*spLast)) == eSIP_STATUS_CLASS_SUCCESS;
    if (!b2xx)
    {
        QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::CanSendRequest-Did not receive 2xx (%u).",
                 static_cast<void*>(this), spLast->IsResponse() ? CodeOf(*spLast) : 0u);
    }
    return b2xx;
}

QvResult CSipSessionTransactionUacInvite::Ack(CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    // Owned before the state test, so a refused ACK frees its headers and body too.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    QvAssert(m_spSessionTransactionController != nullptr);
    QvAssert((m_bsState & eSTATE_TERMINATED) == 0);
    if (!CanSendRequest(eSIP_METHOD_ACK))
    {
        return resFE_INVALID_STATE;
    }
    // If the linger is over, sending the ACK terminates the transaction, and the controller may
    // then drop the last reference while this method is still running.
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    QvResult res = resS_OK;
    CSipPacket* pAck =
        new (std::nothrow) CSipPacket(CString("ACK"), pOwnedExtraHeaders.release(), pOwnedBody.release());
    const auto spAck = AdoptShared<SRefReleasePolicy>(pAck);
    {
        CSharedPtr<IPrivateSipUserAgentSvc> spUa;
        spUa = AdoptShared(GetUserAgentSvc());
        if (pAck == nullptr || !spUa || QV_FAILED(spUa->CreateBasicRequest(*pAck)))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipSessionTransactionUacInvite(%p)::Ack-ISipUserAgentSvc %p failed to create ACK.",
                     static_cast<void*>(this), static_cast<void*>(spUa.Get()));
            res = resFE_FAIL;
        }
    }
    if (QV_SUCCEEDED(res))
    {
        {
            const CSipPacketHold sp2xx = LastReceived();
            QvAssert(sp2xx != nullptr);
            const CSipHeader* pCSeq2xx = sp2xx ? First(*sp2xx, eHDR_CSEQ) : nullptr;
            CSipHeader* pCSeqAck = pAck->GetHeaderList().Get(eHDR_CSEQ, nullptr, 1);
            QvAssert(pCSeq2xx != nullptr && pCSeqAck != nullptr);
            if (pCSeq2xx != nullptr && pCSeqAck != nullptr)
            {
                // An ACK must carry the sequence number of the INVITE it acknowledges, not the
                // next one of the dialog. For a 2xx with CSeq 7 INVITE the ACK gets 7; the method
                // token is left as it is.
                pCSeqAck->GetTokenForm().m_tok1 = pCSeq2xx->GetTokenForm().m_tok1;
            }
        }
        // Holds the INVITE's context and its reference while the member is used for the ACK's.
        // That way a failed send can restore it, and a Terminate during the send cannot drop it.
        ISipRequestContext* pInviteContext = m_pRequestContext;
        res = SendAckInNewContext(*pAck);
        if (QV_FAILED(res))
        {
            // The INVITE's context comes back: the ACK may be tried again.
            if (m_pRequestContext != nullptr)
            {
                // The ACK's failed context goes first, as the member is about to be overwritten.
                // With the old context back, LastReceived gives the 2xx again and CanSendRequest
                // allows another try.
                DropContext(m_pRequestContext);
            }
            m_pRequestContext = pInviteContext;
        }
        else
        {
            // From here on the ACK's context is the only one. LastReceived gives null and the
            // INVITE can no longer be reached except through the saved branch.
            DropContext(pInviteContext);
            // Other success codes, such as the one for an asynchronous wait, are reported to the
            // caller as plain success.
            res = resS_OK;
        }
    }
    return res;
}

QvResult CSipSessionTransactionUacInvite::SendAckInNewContext(CSipPacket& rAck)
{
    IPrivateSipContext* pContext = nullptr;
    GetParentSipContext(pContext);
    const CSharedPtr<IPrivateSipContext> spContext = AdoptShared(pContext);
    // Emptied without a release, because Ack still holds the reference and will either drop or
    // restore it. CreateRequestContext expects an empty member.
    m_pRequestContext = nullptr;
    CreateRequestContext(nullptr);
    if (!spContext || m_pRequestContext == nullptr)
    {
        return resFE_FAIL;
    }
    // The core and connection services are attached before UpdatePacket, so they are in place when
    // the packet is updated.
    spContext->GetReqCtxCoreSvc(rAck, ISipCoreSvc::eTO_SEND, m_pRequestContext->GetCoreSvcVector());
    spContext->GetReqCtxConnectionSvc(rAck, ISipConnectionSvc::eTO_SEND, m_pRequestContext->GetConnectionSvcVector());
    QvResult res = m_pRequestContext->UpdatePacket(rAck);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::Ack-ACK update failed (%x).",
                 static_cast<void*>(this), static_cast<unsigned>(res));
    }
    else if (res == resS_OK)
    {
        // Only resS_OK means the update is complete. With another success code the ACK is not sent
        // here but later, from OnPacketUpdated.
        res = SendUpdatedFirstAck(rAck);
        if (QV_FAILED(res))
        {
            QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::Ack-Unable to send ACK (%x).",
                     static_cast<void*>(this), static_cast<unsigned>(res));
        }
    }
    return res;
}

QvResult CSipSessionTransactionUacInvite::SendUpdatedFirstAck(CSipPacket& rAck)
{
    QvAssert(m_pRequestContext != nullptr);
    if (m_pRequestContext == nullptr)
    {
        return resFE_FAIL;
    }
    const QvResult res = m_pRequestContext->SendPacketThroughTransport(rAck);
    if (QV_FAILED(res))
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipSessionTransactionUacInvite(%p)::SendUpdatedFirstAck-Unable to send ACK through the transport (%x).",
            static_cast<void*>(this), static_cast<unsigned>(res));
        return res;
    }
    // A linger that expired before the ACK left the ending to this point; one that still runs will
    // end the transaction itself. While the send waits for an asynchronous result the context is
    // still needed, so nothing is ended.
    if (res != resSW_SIPCORE_WAIT_ASYNC_RESPONSE && m_pstrInviteBranchValue == nullptr)
    {
        // The linger is already over.
        Terminate();
    }
    return res;
}

// ---- Packets outside the SIP transaction ----

bool CSipSessionTransactionUacInvite::CanHandlePacket(ESipMethod eMethod, const CSipPacket& rPacket)
{
    // Requests and responses to other methods are never for this transaction.
    if (eMethod != eSIP_METHOD_INVITE || rPacket.IsRequest())
    {
        return false;
    }
    if (m_pRequestContext == nullptr)
    {
        // Without a context this may be a new session about to take over a forked response, so any
        // INVITE response is accepted unless the transaction has ended.
        return (m_bsState & eSTATE_TERMINATED) == 0;
    }
    const CToken* pBranch = TopBranch(rPacket);
    const CSipPacketHold spLast = LastReceived();
    bool bMatch = false;
    if (pBranch != nullptr)
    {
        // Once a 2xx was processed, the saved branch is compared, as the context may by then be
        // the ACK's. Before that, the last response received supplies it. With neither available,
        // or no branch in the packet, there is no match.
        if (m_pstrInviteBranchValue != nullptr)
        {
            bMatch = *pBranch == *m_pstrInviteBranchValue;
        }
        else if (spLast)
        {
            const CToken* pLastBranch = TopBranch(*spLast);
            bMatch = pLastBranch != nullptr && *pBranch == static_cast<const CString&>(*pLastBranch);
        }
    }
    return bMatch;
}

QvResult CSipSessionTransactionUacInvite::HandlePacket(const CSipPacket& rResponse)
{
    QvAssert(m_spSessionTransactionController != nullptr);
    QvAssert(rResponse.IsResponse());
    QvAssert((m_bsState & eSTATE_TERMINATED) == 0);
    if (!rResponse.IsResponse())
    {
        return resFE_FAIL;
    }
    // Processing the response can end the transaction and release it, so the object holds itself
    // until the return.
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    QvResult res = resS_OK;
    if (m_pRequestContext == nullptr)
    {
        // A forked response taken over by this new session.
        IPrivateSipContext* pContext = nullptr;
        GetParentSipContext(pContext);
        const CSharedPtr<IPrivateSipContext> spContext = AdoptShared(pContext);
        CSipForkedDialogGrouper* pGrouper = nullptr;
        if (pContext != nullptr)
        {
            pContext->GetForkedDialogGrouper(pGrouper);
        }
        const auto spGrouper = AdoptShared<SRefPolicy>(pGrouper);
        QvAssert(pGrouper != nullptr);
        // The application's opaque value is taken from the original INVITE, so events on this fork
        // carry the same one.
        CreateRequestContext(pGrouper != nullptr ? pGrouper->GetContextCreatedOpaque() : nullptr);
        if (pContext == nullptr || m_pRequestContext == nullptr)
        {
            res = resFE_FAIL;
        }
        else
        {
            pContext->GetReqCtxCoreSvc(rResponse, ISipCoreSvc::eRECEIVED, m_pRequestContext->GetCoreSvcVector());
            pContext->GetReqCtxConnectionSvc(rResponse, ISipConnectionSvc::eRECEIVED,
                                             m_pRequestContext->GetConnectionSvcVector());
            CSharedPtr<IPrivateSipUserAgentSvc> spUa;
            spUa = AdoptShared(GetUserAgentSvc());
            const CSipHeader* pCSeq = First(rResponse, eHDR_CSEQ);
            unsigned int uSeq = 0;
            if (spUa && pCSeq != nullptr && QV_SUCCEEDED(pCSeq->GetTokenForm().m_tok1.GetUint32(uSeq)))
            {
                // This session did not send the INVITE itself, so its counter is moved past it: a
                // response with CSeq 5 sets 6 for the next local request.
                spUa->SetLocalSequenceNumber(uSeq + 1);
            }
            spUa.Reset(nullptr);
            // The forked response opens this session's dialog, so it is handled as for an INVITE
            // sent here: later responses can update the route, and a failure can end the dialog.
            m_bsState |= eSTATE_CREATES_DIALOG;
            // A final response can make Terminate drop the member's reference while ProcessEvents
            // is still running on the context, so a local one is held.
            const CSharedPtr<ISipRequestContext> spReqCtx(m_pRequestContext);
            spReqCtx->ProcessEvents(rResponse);
        }
        return res;
    }
    const CSipPacketHold spLastSent = LastSent();
    if (spLastSent && IsMethod(*spLastSent, eSIP_METHOD_ACK))
    {
        // Another 2xx after the ACK means the peer may not have received it. The stored ACK is
        // sent again as it was, and the manager is not called.
        if (ClassOfCode(CodeOf(rResponse)) == eSIP_STATUS_CLASS_SUCCESS)
        {
            if (QV_FAILED(m_pRequestContext->SendRetransmissionThroughTransport(const_cast<CSipPacket&>(*spLastSent))))
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipSessionTransactionUacInvite(%p)::HandlePacket-Failed to send ACK retransmission.",
                         static_cast<void*>(this));
                res = resFE_FAIL;
            }
        }
        else
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipSessionTransactionUacInvite(%p)::HandlePacket-ACK sent and %u received (%p); ignored.",
                     static_cast<void*>(this), CodeOf(rResponse), static_cast<const void*>(&rResponse));
            res = resFE_FAIL;
        }
    }
    else
    {
        const CSipPacketHold spLast = LastReceived();
        // The first response has to come through the SIP transaction; one arriving here before it
        // is refused.
        if (spLast == nullptr)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipSessionTransactionUacInvite(%p)::HandlePacket-First response (%u, %p) not received through "
                     "transaction.",
                     static_cast<void*>(this), CodeOf(rResponse), static_cast<const void*>(&rResponse));
            res = resFE_FAIL;
        }
        else
        {
            const int nLastClass = ClassOfCode(CodeOf(*spLast));
            // The same 2xx again while the application has not called Ack yet. The manager already
            // knows of it and there is no ACK to repeat, so it is dropped and reported as handled.
            if (nLastClass == eSIP_STATUS_CLASS_SUCCESS && CodeOf(*spLast) == CodeOf(rResponse))
            {
                QvTrace4(
                    0, TRACE_NODE,
                    "CSipSessionTransactionUacInvite(%p)::HandlePacket-No ACK sent yet; ignore this retransmission",
                    static_cast<void*>(this));
            }
            else if (nLastClass == eSIP_STATUS_CLASS_SUCCESS)
            {
                // Two different success codes, such as 200 then 202, cannot be copies of one
                // response, so the second is refused.
                QvTrace2(
                    0, TRACE_NODE,
                    "CSipSessionTransactionUacInvite(%p)::HandlePacket-Already received %u and now receives %u (%p)!",
                    static_cast<void*>(this), CodeOf(*spLast), CodeOf(rResponse), static_cast<const void*>(&rResponse));
                res = resFE_FAIL;
            }
            else if (nLastClass == eSIP_STATUS_CLASS_PROVISIONAL)
            {
                // Only provisional responses came before, as when a 200 follows a 180 outside the
                // SIP transaction. It is processed like a normal response, with a local reference
                // because a final one may drop the context.
                const CSharedPtr<ISipRequestContext> spReqCtx(m_pRequestContext);
                spReqCtx->ProcessEvents(rResponse);
            }
            else
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipSessionTransactionUacInvite(%p)::HandlePacket-This object should already be terminated!",
                         static_cast<void*>(this));
                res = resFE_FAIL;
            }
        }
    }
    return res;
}

// ---- Votes ----

bool CSipSessionTransactionUacInvite::AllowSendingRequest(ESipMethod eMethod)
{
    // No context means no INVITE is under way, so nothing stands against a new request.
    if (m_pRequestContext == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::AllowSendingRequest-no request context.",
                 static_cast<void*>(this));
        return true;
    }
    const CSipPacketHold spLastSent = LastSent();
    // The ACK completes the INVITE. The linger may still run, but it does not hold back new
    // requests.
    if (spLastSent && IsMethod(*spLastSent, eSIP_METHOD_ACK))
    {
        return true;
    }
    // A second INVITE must wait until the first has been acknowledged.
    if (eMethod == eSIP_METHOD_INVITE)
    {
        QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::AllowSendingRequest-ACK not sent; forbid INVITE.",
                 static_cast<void*>(this));
        return false;
    }
    // Other methods need the dialog: a BYE is refused before the first response other than 100 and
    // allowed after a 180.
    return (m_bsState & eSTATE_DIALOG_ESTABLISHED) != 0;
}

QvResult CSipSessionTransactionUacInvite::AllowReceivingRequest(ESipMethod eMethod, const CSipPacket&,
                                                                unsigned short& ruStatus, CHeaderList** ppExtraHeaders)
{
    ruStatus = 0;
    if (ppExtraHeaders != nullptr)
    {
        *ppExtraHeaders = nullptr;
    }
    // A BYE is accepted in any state, since the peer may end the session at any time.
    if (eMethod == eSIP_METHOD_BYE || m_pRequestContext == nullptr)
    {
        return resS_OK;
    }
    const CSipPacketHold spLastSent = LastSent();
    if (spLastSent && IsMethod(*spLastSent, eSIP_METHOD_ACK))
    {
        return resS_OK;
    }
    const CSipPacketHold spLast = LastReceived();
    // A final response has settled the INVITE, even if the application has not sent the ACK yet.
    if (spLast && spLast->IsResponse() && ClassOfCode(CodeOf(*spLast)) != eSIP_STATUS_CLASS_PROVISIONAL)
    {
        return resS_OK;
    }
    // Our INVITE is still unanswered, so the peer's request collides with it and gets 491, Request
    // Pending.
    ruStatus = 491;
    return resFE_SIPUA_REQUEST_PENDING;
}

bool CSipSessionTransactionUacInvite::IsSessionDialogNeeded(
    ISipSessionTransactionController::ESessionDialogTerminationType eType)
{
    // The dialog has already been given up through the controller, so this transaction no longer
    // keeps it.
    if ((m_bsState & eSTATE_DIALOG_RELEASED) != 0)
    {
        return false;
    }
    // The wish is stored and carried out later, on a failure or in Terminate. A final end outranks
    // a reusable one: reusable then final stores final, and final then reusable stays final.
    if (m_nIsSessionDialogNeededValue != ISipSessionTransactionController::eFINAL_TERMINATION)
    {
        m_nIsSessionDialogNeededValue = eType;
    }
    return true;
}

void CSipSessionTransactionUacInvite::SetSessionDialogState(ESessionDialogState eState)
{
    // The two bits are kept opposite. With no dialog the INVITE will create one; with an existing
    // dialog it is a re-INVITE, whose failure must not end that dialog.
    if (eState == eSESSION_DIALOG_NOT_ESTABLISHED)
    {
        m_bsState |= eSTATE_CREATES_DIALOG;
        m_bsState &= ~eSTATE_DIALOG_ESTABLISHED;
    }
    else
    {
        m_bsState &= ~eSTATE_CREATES_DIALOG;
        m_bsState |= eSTATE_DIALOG_ESTABLISHED;
    }
}

// ---- The end ----

void CSipSessionTransactionUacInvite::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    if (uTimerId != uTIMER_LINGER)
    {
        CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
        return;
    }
    // Freed on a stop as well as on expiry. From now on the null pointer tells SendUpdatedFirstAck
    // that the linger is over.
    delete m_pstrInviteBranchValue;
    m_pstrInviteBranchValue = nullptr;
    if (bStopped || (m_bsState & eSTATE_TERMINATED) != 0)
    {
        return;
    }
    QvAssert(m_pRequestContext != nullptr);
    // Nothing received means the current context is the ACK's, so the work is done. If the 2xx is
    // still waiting for its ACK, the transaction stays alive and SendUpdatedFirstAck ends it once
    // the ACK goes out.
    if (LastReceived() == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::EvTimerServiceMgrAwaken-Calling Terminate.",
                 static_cast<void*>(this));
        const CRcsRefHold<CSipSessionTransaction> spSelf(this);
        Terminate();
    }
}

void CSipSessionTransactionUacInvite::Terminate()
{
    // Makes repeated calls harmless, including one that comes back from the controller's callbacks
    // below.
    if ((m_bsState & eSTATE_TERMINATED) != 0)
    {
        return;
    }
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    StopTimer(uTIMER_LINGER);
    if (m_pRequestContext != nullptr)
    {
        // The member is emptied before the context is released, so code that runs during the
        // release finds none.
        DropContext(std::exchange(m_pRequestContext, nullptr));
    }
    // Set before the controller is called, so a Clear or Terminate from inside its callbacks
    // returns at once.
    m_bsState |= eSTATE_TERMINATED;
    // The callbacks may make this object lose its controller, so a local reference keeps it alive
    // for both calls.
    const CSharedPtr<ISipSessionTransactionController> spController(m_spSessionTransactionController.Get());
    if (spController)
    {
        // An end of the dialog that had to wait for this transaction is carried out now. The value
        // is reset and the released bit set before the call, so it happens once.
        if (m_nIsSessionDialogNeededValue != m_nESESSIONDIALOGTERMINATIONTYPE_INVALID_VALUE)
        {
            const int nType = m_nIsSessionDialogNeededValue;
            m_nIsSessionDialogNeededValue = m_nESESSIONDIALOGTERMINATIONTYPE_INVALID_VALUE;
            QvAssert(nType == 0 || nType == 1);
            m_bsState |= eSTATE_DIALOG_RELEASED;
            spController->EvTerminateSessionDialog(
                this, static_cast<ISipSessionTransactionController::ESessionDialogTerminationType>(nType));
        }
        // Comes last, because the controller may release this transaction here.
        spController->EvTransactionTerminated(this);
    }
}

void CSipSessionTransactionUacInvite::Clear()
{
    // Timers are stopped even if the transaction has already ended, so none fires after it was
    // cleared.
    StopAllTimers();
    QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUacInvite(%p)::Clear-Calling Terminate.", static_cast<void*>(this));
    if ((m_bsState & eSTATE_TERMINATED) != 0)
    {
        // Already out of the session (ended, waiting for a re-issue that will not come).
        return;
    }
    Terminate();
}
