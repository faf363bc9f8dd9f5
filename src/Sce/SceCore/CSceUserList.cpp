/*
 * Takes the packets the SIP stack passes to its core user and tries the dialog matchers first,
 * then, for requests, the registered users, and last the request handlers. A user may ask for a
 * refusal instead: its code waits in m_uResponse while AnswerItself feeds the request to a private
 * context, whose generic service calls back EvRequest to send it. m_uResponse must be 0 again
 * before the next request. Startup and ShutdownA start and stop the stack, and the shutdown is
 * over only when EvShutdownCompleted runs. Users and the dispatcher are bare pointers, so they
 * must be taken out before they are destroyed.
 */
#include "Sce/SceCore/CSceUserList.h"

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCore/CSceRequestDispatcher.h"
#include "Sce/SceCore/ISceShutdownMgr.h"
#include "Sce/SceCore/ISceUser.h"
#include "Sce/SceCore/SceCoreTrace.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCoreSvc/ISipServerLocationSvc.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/CSipGenericSvc.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"

namespace
{
// A request that is not for this user: the next one is asked.
constexpr QvResult resNOT_FOR_THIS_USER = resFE_FAIL;

// The result is null when creation fails, so callers test it. Startup and ShutdownA each make an
// instance of their own and drop it, so nothing here may count on one instance lasting between the
// two calls.
CSharedPtr<ISipCoreConfig> NewStackConfig()
{
    CSharedPtr<ISipCoreConfig> spConfig;
    CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, spConfig.Receive());
    return spConfig;
}
}  // namespace

CSceUserList::CSceUserList()
    : m_pDispatcher(nullptr), m_bStarted(false), m_pShutdownMgr(nullptr), m_pShutdownOpaque(nullptr), m_uResponse(0)
{
}

CSceUserList::~CSceUserList()
{
    // The context's generic service has this object as its manager, so the context is cleared
    // before the reference is dropped, in the same order as in CreateContext.
    if (m_spContext)
    {
        m_spContext->Clear();
        m_spContext.Reset(nullptr);
    }
    // The list does not own its users: leftovers are only traced, not released.
    if (!m_vecpUsers.IsEmpty())
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceUserList(%p)::~CSceUserList-Some users are still registered",
                 static_cast<void*>(this));
    }
}

QvResult CSceUserList::Startup()
{
    if (m_bStarted)
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceUserList(%p)::Startup-Service already started", static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    CSharedPtr<ISipCoreConfig> spConfig = NewStackConfig();
    QvAssert(spConfig.Get() != nullptr);
    if (!spConfig)
    {
        return resFE_FAIL;
    }
    // The core user and the dialog matchers are set before the stack starts, so that packets have
    // a receiver from the outset.
    const QvResult resUser = spConfig->SetCoreUser(this);
    QvAssert(QV_SUCCEEDED(resUser));
    spConfig->SetDefaultDialogMatcherList(m_dialogMatchers);
    const QvResult res = spConfig->Startup();
    spConfig.Reset(nullptr);
    // Even a success code other than resS_OK counts as a failure here. The caller gets resFE_FAIL,
    // the real code goes to the trace, and m_bStarted stays false, so Startup may be called again.
    if (res != resS_OK)
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceUserList(%p)::Startup-Unable to start up Sip Stack. (%x)",
                 static_cast<void*>(this), res);
        return resFE_FAIL;
    }
    m_bStarted = true;
    return resS_OK;
}

// Asks the stack to stop; the end is reported through pMgr with pOpaque. A non-null m_pShutdownMgr
// is also the mark that a shutdown is underway, which is why a null manager is refused. IsStarted
// stays true until EvShutdownCompleted.
QvResult CSceUserList::ShutdownA(ISceShutdownMgr* pMgr, void* pOpaque)
{
    if (!m_bStarted)
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceUserList(%p)::ShutdownA-Service not started yet!",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (m_pShutdownMgr != nullptr)
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceUserList(%p)::ShutdownA-A shutdown is already underway. (%p, %p)",
                 static_cast<void*>(this), static_cast<void*>(m_pShutdownMgr), m_pShutdownOpaque);
        return resFE_INVALID_STATE;
    }
    QvAssert(pMgr != nullptr);
    if (pMgr == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Stored before the stack is told to stop, because EvShutdownCompleted reads both, even if it
    // were to come during that call.
    m_pShutdownMgr = pMgr;
    m_pShutdownOpaque = pOpaque;
    if (m_pDispatcher != nullptr)
    {
        // Handlers are dropped here but users stay registered, so after another Startup the
        // handlers have to be registered again.
        m_pDispatcher->ReleaseRequestHandlers();
    }
    if (const CSharedPtr<ISipCoreConfig> spConfig = NewStackConfig())
    {
        spConfig->ShutdownA();
    }
    return resS_OK;
}

QvResult CSceUserList::RegisterUser(ISceUser* pUser)
{
    // res carries the first failure through the method: a null user skips both the loop and the
    // append, and a duplicate ends the loop. Users are appended, so they are asked in the order
    // they registered.
    QvResult res = resS_OK;
    if (pUser == nullptr)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    for (unsigned u = 0; res == resS_OK && u < m_vecpUsers.GetSize(); ++u)
    {
        if (m_vecpUsers[u] == pUser)
        {
            res = resFE_DUPLICATE;
        }
    }
    if (res == resS_OK)
    {
        res = m_vecpUsers.Append(pUser);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceUserList(%p)::RegisterUser-FAILED:(%x)", static_cast<void*>(this), res);
    }
    return res;
}

QvResult CSceUserList::UnregisterUser(ISceUser* pUser)
{
    for (unsigned u = 0; pUser != nullptr && u < m_vecpUsers.GetSize(); ++u)
    {
        if (m_vecpUsers[u] == pUser)
        {
            m_vecpUsers.Erase(u, 1);
            return resS_OK;
        }
    }
    QvTrace2(0, &g_stSceCoreConfig, "CSceUserList(%p)::UnregisterUser-FAILED:(%x)", static_cast<void*>(this),
             resFE_INVALID_ARGUMENT);
    return resFE_INVALID_ARGUMENT;
}

void CSceUserList::EvOnPacketReceived(const CSipPacket& rPacket)
{
    const CSipStatusLine* pStatus = rPacket.GetStatusLine();
    if (rPacket.IsRequest())
    {
        QvTrace4(0, &g_stSceCoreConfig, "CSceUserList(%p)::EvOnPacketReceived- received %p (%s request)",
                 static_cast<void*>(this), static_cast<const void*>(&rPacket),
                 rPacket.GetRequestLine()->GetMethodToken().CStr());
    }
    else if (pStatus != nullptr)
    {
        const CSipHeader* pCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, nullptr, 1);
        QvTrace4(0, &g_stSceCoreConfig, "CSceUserList(%p)::EvOnPacketReceived- received %p (%u to %s)",
                 static_cast<void*>(this), static_cast<const void*>(&rPacket),
                 static_cast<unsigned>(pStatus->GetStatusCode()),
                 pCSeq != nullptr ? pCSeq->GetTokenForm().m_tok2.CStr() : "");
        // A 180 or a 486 ends here, while a 200 goes on: repeated 2xx responses to an INVITE pass
        // the transaction by and belong to a dialog.
        if (QvGetSipStatusClass(pStatus->GetStatusCode()) != eSIP_STATUS_CLASS_SUCCESS)
        {
            return;
        }
    }
    if (m_dialogMatchers.OnPacketReceived(rPacket) == resS_OK)
    {
        return;
    }
    // Without a dispatcher a request is dropped here too, before the users are asked.
    if (!rPacket.IsRequest() || m_pDispatcher == nullptr)
    {
        QvTrace2(0, &g_stSceCoreConfig,
                 "CSceUserList(%p)::EvOnPacketReceived-No matching dialog for a response packet or no dispatcher",
                 static_cast<void*>(this));
        return;
    }
    QvResult res = resNOT_FOR_THIS_USER;
    IEComUnknown* pUserConfig = nullptr;
    // Stops at the first user that returns anything but resNOT_FOR_THIS_USER or that sets a
    // refusal code. With no users the loop does not run and the request goes to the handlers with
    // a null configuration.
    for (unsigned u = 0; u < m_vecpUsers.GetSize() && res == resNOT_FOR_THIS_USER && m_uResponse == 0; ++u)
    {
        res = m_vecpUsers[u]->CanHandleRequest(rPacket, m_uResponse, pUserConfig);
    }
    // The code decides, not res: a user that ends the search and leaves the code at 0 sends the
    // request on to the handlers, whether its result was a success or another failure.
    if (m_uResponse != 0)
    {
        AnswerItself(rPacket);
    }
    else
    {
        m_pDispatcher->HandleUnmatchedRequest(rPacket, pUserConfig);
    }
    // Released only now because the handlers were given the bare pointer.
    AdoptShared(pUserConfig).Reset(nullptr);  // the reference CanHandleRequest handed over
}

// Builds the context that sends refusals. On failure it is cleared and m_spContext is null again,
// so the next refusal makes a new attempt.
QvResult CSceUserList::CreateContext()
{
    QvResult res = CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext, m_spContext.Receive());
    if (QV_FAILED(res))
    {
        return res;
    }
    for (const SEComGuid* pClass : {&CLSID_CSipUserAgentSvc, &CLSID_CSipGenericSvc, &CLSID_CSipServerLocationSvc})
    {
        const QvResult resTemp = m_spContext->AttachService(pClass);
        QvAssert(resTemp == resS_OK);
        if (QV_FAILED(resTemp))
        {
            // The remaining services are still attached after a failure, but the failure kept here
            // skips the query below and leads to the cleanup.
            res = resTemp;
        }
    }
    CSharedPtr<ISipGenericSvc> spGeneric;
    if (QV_SUCCEEDED(res))
    {
        res = m_spContext->QueryIf(&IID_ISipGenericSvc, spGeneric.Receive());
    }
    if (spGeneric)
    {
        // Without this object as manager the refusal would not be sent, as EvRequest is where that
        // happens.
        res = spGeneric->SetManager(this);
        spGeneric.Reset(nullptr);
    }
    if (QV_FAILED(res))
    {
        m_spContext->Clear();
        m_spContext.Reset(nullptr);
    }
    return res;
}

void CSceUserList::AnswerItself(const CSipPacket& rRequest)
{
    QvAssert(QvGetSipStatusClass(m_uResponse) > eSIP_STATUS_CLASS_SUCCESS);
    // The context is made for the first refusal and reused for later ones.
    QvResult res = m_spContext != nullptr ? resS_OK : CreateContext();
    if (QV_SUCCEEDED(res))
    {
        // EvRequest is called back from here and reads m_uResponse, so the code may be cleared
        // only after this call.
        res = m_spContext->OnPacketReceived(rRequest);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceCoreConfig,
                 "CSceUserList(%p)::EvOnPacketReceived- Failed to handle the request (%x \"%s\").",
                 static_cast<void*>(this), res, QvResultGetMsgStr(res));
    }
    // The next request starts without a refusal code, whether or not this one was answered.
    m_uResponse = 0;
}

void CSceUserList::EvShutdownCompleted()
{
    m_bStarted = false;
    // Both values are copied and cleared before the callback, so the manager may start the stack
    // or ask for a new shutdown from inside it. Nothing of this object is touched after the
    // callback.
    ISceShutdownMgr* pMgr = m_pShutdownMgr;
    void* pOpaque = m_pShutdownOpaque;
    m_pShutdownMgr = nullptr;
    m_pShutdownOpaque = nullptr;
    if (pMgr != nullptr)
    {
        QvTrace4(0, &g_stSceCoreConfig,
                 "CSceUserList(%p)::EvShutdownCompleted-ReportingEvOnShutdownCompleted. (%p, %p)",
                 static_cast<void*>(this), static_cast<void*>(pMgr), pOpaque);
        pMgr->EvOnShutdownCompleted(pOpaque);
    }
}

void CSceUserList::EvCommandResult(int /*nResult*/, void* /*pOpaque*/)
{
}

// Sends the code that the user chose in EvOnPacketReceived. With a code of 0 nothing is sent.
void CSceUserList::EvRequest(ISipGenericSvc* /*pSvc*/, ISipServerEventControl* pServerEventCtrl,
                             const CSipPacket& /*rRequest*/)
{
    if (m_uResponse != 0 && QV_FAILED(pServerEventCtrl->SendResponse(m_uResponse, nullptr, nullptr, nullptr)))
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceUserList(%p)::EvRequest-Unable to send %u response.",
                 static_cast<void*>(this), static_cast<unsigned>(m_uResponse));
    }
    m_uResponse = 0;
}

void CSceUserList::EvProgress(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket&)
{
    // The private context is only given requests to answer and sends none itself, so no client
    // event is expected here or in the two methods below.
    QvAssert(false);
}

void CSceUserList::EvSuccess(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket&)
{
    QvAssert(false);
}

void CSceUserList::EvFailure(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket&)
{
    QvAssert(false);
}
