// A request context for the tests of the registration service and the request policies: it runs
// the joined services and the owner as the stack's context does (UpdatePacket in order, then
// OnPacketReadyToSend toward a set peer; received packets as events, the first dispatched), keeps
// what it must re-issue, and records every packet sent.
#pragma once

#include <string>
#include <vector>

#include "SipStack/SipCore/ISipClientSvc.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "UaTestSupport.h"

namespace policy_test
{
using namespace ua_test;

// The text must parse to a SIP URI, because the result is cast to CSipUri without a check.
inline CSipUri SipUri(const char* pszText)
{
    IUri* pUri = nullptr;
    const char* pc = pszText;
    EXPECT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
    // The parser hands back a heap object, so it is copied by value before the delete and the
    // caller has nothing to free.
    CSipUri uri(*static_cast<CSipUri*>(pUri));
    delete pUri;
    return uri;
}

// Shared between the test and the contexts: each send reads peer and eTransport from here and
// appends to vecSent, so a test changes them before the send they should affect.
struct SWire
{
    std::vector<CSipPacket*> vecSent;     // one reference each
    std::vector<std::string> vecAnswers;  // "code reason" of each answer a service gave
    CSocketAddr peer = CSocketAddr("127.0.0.1", 5070);
    ESipTransport eTransport = eUDP;
    // Raised by the context constructor and lowered by its destructor; Reset leaves it alone so
    // that TearDown can still read it.
    unsigned uLive = 0;
    // The context constructed last, held without a reference; null once that context is destroyed,
    // even if older ones still live.
    class CPolicyReqCtx* pLast = nullptr;

    void Reset()
    {
        for (CSipPacket* p : vecSent)
        {
            p->Release();
        }
        vecSent.clear();
        vecAnswers.clear();
        peer = CSocketAddr("127.0.0.1", 5070);
        eTransport = eUDP;
    }
    // Needs at least one recorded packet; the reference is good until Reset releases the packets.
    const CSipPacket& Last() const { return *vecSent.back(); }
};
inline SWire g_wire;

class CPolicyReqCtx : public CEComUnknown,
                      public ISipRequestContext,
                      public ISipClientEventControl,
                      public ISipServerEventControl,
                      public ISipClientTransaction
{
public:
    CPolicyReqCtx() : CEComUnknown(nullptr)
    {
        ++g_wire.uLive;
        g_wire.pLast = this;
    }
    // Each entry of the core service vector is released here, so whoever adds one through
    // GetCoreSvcVector must leave a reference with it. The owner needs no release: while one is
    // set the context holds a reference on itself, which SetOwner(nullptr) gives up.
    ~CPolicyReqCtx() override
    {
        for (ISipReqCtxCoreSvc* p : m_vecpCore)
        {
            p->ReleaseRcsRef();
        }
        if (m_pSent != nullptr)
        {
            m_pSent->Release();
        }
        if (m_pClientSvc != nullptr)
        {
            m_pClientSvc->ReleaseIfRef();
        }
        delete m_pHeaders;
        delete m_pBody;
        delete m_pEvents;
        --g_wire.uLive;
        // Cleared only if still this context, so that destroying an older one does not wipe the
        // pointer to a newer one.
        if (g_wire.pLast == this)
        {
            g_wire.pLast = nullptr;
        }
    }
    static QvResult CreateInstance(IEComUnknown*, CEComUnknown** ppCreated)
    {
        *ppCreated = new CPolicyReqCtx();
        return resS_OK;
    }
    QvResult QueryIf(const SEComGuid* pIid, void** pp) override { return NonDelegatingQueryIf(pIid, pp); }
    unsigned AddIfRef() override { return NonDelegatingAddIfRef(); }
    unsigned ReleaseIfRef() override { return NonDelegatingReleaseIfRef(); }
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** pp) override
    {
        // Each interface is a separate base at its own offset, so the void pointer must be made
        // from the matching base and not from this directly.
        if (IsEqualSEComGuid(pIid, &IID_ISipRequestContext))
        {
            *pp = static_cast<ISipRequestContext*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_ISipClientEventControl))
        {
            *pp = static_cast<ISipClientEventControl*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_ISipServerEventControl))
        {
            *pp = static_cast<ISipServerEventControl*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_ISipClientTransaction))
        {
            *pp = static_cast<ISipClientTransaction*>(this);
        }
        else
        {
            return CEComUnknown::NonDelegatingQueryIf(pIid, pp);
        }
        AddIfRef();
        return resS_OK;
    }

    // ISipRequestContext
    QvResult Initialize(IEComUnknown*) override { return resS_OK; }
    // Stops at the first service that returns anything but resS_OK and passes that result on
    // unchanged, so later services do not see the packet. The owner is not asked.
    QvResult UpdatePacket(CSipPacket& rPacket) override
    {
        for (ISipReqCtxCoreSvc* p : m_vecpCore)
        {
            const QvResult res = p->UpdatePacket(*this, rPacket);
            if (res != resS_OK)
            {
                return res;
            }
        }
        return resS_OK;
    }
    void OnPacketUpdated(int, CSipPacket&) override {}
    QvResult EnableForkedDialogGrouper(ISipForkedDialogGrouperMgr&, IPrivateSipContext&, const CToken*) override
    {
        return resFE_FAIL;
    }
    QvResult SendPacketThroughTransaction(CSipPacket& rPacket) override
    {
        // The addresses and transport are set before the loop because the services may read them
        // in OnPacketReadyToSend.
        rPacket.SetPeerAddr(g_wire.peer);
        rPacket.SetTransport(g_wire.eTransport);
        rPacket.SetLocalAddr(CSocketAddr("127.0.0.1", 5060));
        for (ISipReqCtxCoreSvc* p : m_vecpCore)
        {
            p->OnPacketReadyToSend(*this, rPacket);
        }
        if (m_pOwner != nullptr)
        {
            m_pOwner->OnPacketReadyToSend(*this, rPacket);
        }
        // The new reference is taken before the old one is released, so sending the same packet
        // twice in a row cannot destroy it in between.
        rPacket.AddRef();
        if (m_pSent != nullptr)
        {
            m_pSent->Release();
        }
        m_pSent = &rPacket;
        // A second reference, for vecSent: the record outlives this context and is released by
        // Reset.
        rPacket.AddRef();
        g_wire.vecSent.push_back(&rPacket);
        return resS_OK;
    }
    // Both transport sends take the transaction path, so a retransmission shows up as one more
    // entry in vecSent.
    QvResult SendPacketThroughTransport(CSipPacket& r) override { return SendPacketThroughTransaction(r); }
    QvResult SendRetransmissionThroughTransport(CSipPacket& r) override { return SendPacketThroughTransaction(r); }
    // The joined services, then the owner; the first event is called.
    void ProcessEvents(const CSipPacket& rPacket) override
    {
        // A handler may call SetOwner(nullptr) and drop the context's reference on itself; this
        // one keeps the members valid until the end of the method.
        AddIfRef();
        // The outer list and packet are saved because a handler may cause another packet to be
        // processed before this one is done; the inner call then works on its own list.
        CSipCoreEventList* pOld = m_pEvents;
        m_pEvents = new CSipCoreEventList();
        m_pEvents->Initialize(*this, rPacket);
        const CSipPacket* pOldReceiving = m_pReceiving;
        m_pReceiving = &rPacket;
        for (ISipReqCtxCoreSvc* p : m_vecpCore)
        {
            p->OnPacketReceived(*this, rPacket, *m_pEvents);
        }
        // A local copy with its own reference, because a handler may replace or clear m_pOwner;
        // the release below must reach the same object.
        ISipReqCtxCoreSvc* pOwner = m_pOwner;
        if (pOwner != nullptr)
        {
            pOwner->AddRcsRef();
            pOwner->OnPacketReceived(*this, rPacket, *m_pEvents);
        }
        // Later events run only when a service asks for them through CallNextClientEvent.
        m_pEvents->CallNextEvent();
        // The outer list is put back before Finalize, so a service called while events are dropped
        // cannot reach the list about to be deleted.
        CSipCoreEventList* pDone = m_pEvents;
        m_pEvents = pOld;
        m_pReceiving = pOldReceiving;
        pDone->Finalize();
        delete pDone;
        if (pOwner != nullptr)
        {
            pOwner->ReleaseRcsRef();
        }
        ReleaseIfRef();
    }
    QvResult CreateServerTransaction(ISipTransactionMgr::ETransactionRole, const CSipPacket&) override
    {
        return resS_OK;
    }
    // The context keeps itself alive while it has an owner. Going from none to A takes one
    // reference on itself, A to B changes nothing, and B to none gives it back.
    void SetOwner(ISipReqCtxCoreSvc* pOwner) override
    {
        if (pOwner != nullptr)
        {
            // Taken before the old owner is released, so setting the same owner again is harmless.
            pOwner->AddRcsRef();
        }
        ISipReqCtxCoreSvc* pOld = m_pOwner;
        m_pOwner = pOwner;
        const bool bTake = pOwner != nullptr && !m_bSelf;
        const bool bDrop = pOwner == nullptr && m_bSelf;
        m_bSelf = pOwner != nullptr;
        if (bTake)
        {
            AddIfRef();
        }
        if (pOld != nullptr)
        {
            pOld->ReleaseRcsRef();
        }
        // Must come last, since this release may destroy the context.
        if (bDrop)
        {
            ReleaseIfRef();
        }
    }
    // Keeps copies of the headers and body and leaves the caller's objects untouched; the opaque
    // pointer is stored as it is. A second call replaces everything from the first.
    void StoreReIssueData(ISipClientSvc& rSvc, const CToken& rMethod, CHeaderList* pHeaders, CSipMessageBody* pBody,
                          void* opqService) override
    {
        rSvc.AddIfRef();
        if (m_pClientSvc != nullptr)
        {
            m_pClientSvc->ReleaseIfRef();
        }
        m_pClientSvc = &rSvc;
        m_method = rMethod;
        delete m_pHeaders;
        delete m_pBody;
        m_pHeaders = pHeaders != nullptr ? new CHeaderList(*pHeaders) : nullptr;
        m_pBody = pBody != nullptr ? new CSipMessageBody(*pBody) : nullptr;
        m_opqService = opqService;
    }
    std::vector<ISipReqCtxCoreSvc*>& GetCoreSvcVector() override { return m_vecpCore; }
    std::vector<ISipReqCtxConnectionSvc*>& GetConnectionSvcVector() override { return m_vecpConnection; }
    void ClearEvents() override {}
    void MuteIncomingCancel(bool) override {}
    void* GetOpaque() override { return m_opq; }
    void SetOpaque(void* opq) override { m_opq = opq; }
    void SetTransactionStatistics(ISipTransactionStatistics*) override {}
    QvResult Terminate() override { return resS_OK; }
    // The caller gets its own reference to release, or null if nothing has been sent.
    const CSipPacket* GetLastPacketSent() override
    {
        if (m_pSent != nullptr)
        {
            m_pSent->AddRef();
        }
        return m_pSent;
    }
    void GetLastPacketReceived(const CSipPacket*& rp) override { rp = nullptr; }

    // ISipClientEventControl
    QvResult CallNextClientEvent() override { return m_pEvents != nullptr ? m_pEvents->CallNextEvent() : resFE_FAIL; }
    // Fails with a null transaction if StoreReIssueData was never called. Otherwise the service
    // sends again with the stored method and fresh copies of the headers and body, so the stored
    // ones remain for a further re-issue.
    QvResult ReIssueRequest(void* opq, ISipClientTransaction*& rpTransaction) override
    {
        rpTransaction = nullptr;
        if (m_pClientSvc == nullptr)
        {
            return resFE_FAIL;
        }
        // Events still waiting belong to the answer of the request being replaced, so they are
        // dropped before the new one goes out.
        ClearClientEvents();
        CHeaderList* pHeaders = m_pHeaders != nullptr ? new CHeaderList(*m_pHeaders) : nullptr;
        CSipMessageBody* pBody = m_pBody != nullptr ? new CSipMessageBody(*m_pBody) : nullptr;
        return m_pClientSvc->SendRequest(opq, m_method, pHeaders, pBody, m_opqService, rpTransaction, nullptr, nullptr,
                                         nullptr);
    }
    QvResult ClearClientEvents() override
    {
        if (m_pEvents != nullptr && m_pEvents->GetEventCount() != 0)
        {
            // Dropped events go to their services' ClearEvent; the list stays open for the packet.
            CSipCoreEventList* pEvents = m_pEvents;
            // Null while the events are dropped, so a ClearEvent that calls back into this context
            // finds no list to clear or advance.
            m_pEvents = nullptr;
            // Keeps the packet alive between Finalize and Initialize, whatever the list does with
            // its own hold on it.
            m_pReceiving->AddRef();
            pEvents->Finalize();
            pEvents->Initialize(*this, *m_pReceiving);
            m_pReceiving->Release();
            // The same list object goes back, because ProcessEvents is still using it and deletes
            // it at the end.
            m_pEvents = pEvents;
        }
        return resS_OK;
    }

    // ISipServerEventControl
    QvResult SendResponse(unsigned int uCode, const char* pszReason, CHeaderList* pHeaders,
                          CSipMessageBody* pBody) override
    {
        // Nothing is sent: code 403 with reason "Forbidden" is recorded as "403 Forbidden", and a
        // null reason leaves "403 " with the trailing space.
        g_wire.vecAnswers.push_back(std::to_string(uCode) + " " + (pszReason != nullptr ? pszReason : ""));
        delete pHeaders;
        delete pBody;
        return resS_OK;
    }

    // ISipClientTransaction
    QvResult CancelRequest(CHeaderList* pHeaders, CSipMessageBody* pBody) override
    {
        // The arguments are consumed even though the call fails, so the caller must not delete
        // them.
        delete pHeaders;
        delete pBody;
        return resFE_FAIL;
    }

private:
    std::vector<ISipReqCtxCoreSvc*> m_vecpCore;
    std::vector<ISipReqCtxConnectionSvc*> m_vecpConnection;
    ISipReqCtxCoreSvc* m_pOwner = nullptr;
    CSipPacket* m_pSent = nullptr;
    // Set together with m_pReceiving, and non-null only inside ProcessEvents.
    CSipCoreEventList* m_pEvents = nullptr;
    const CSipPacket* m_pReceiving = nullptr;
    ISipClientSvc* m_pClientSvc = nullptr;
    CToken m_method = CToken(CToken::eCS_SIP_HEADER, CString());
    CHeaderList* m_pHeaders = nullptr;
    CSipMessageBody* m_pBody = nullptr;
    void* m_opqService = nullptr;
    void* m_opq = nullptr;
    // True while the context holds the reference on itself that SetOwner manages.
    bool m_bSelf = false;
};

// A received response from the wire peer (or another address).
inline CSipPacket* Response(const std::string& rstrText, const CSocketAddr& rFrom = g_wire.peer,
                            ESipTransport eTransport = eUDP)
{
    CSipPacket* p = Parse(rstrText);
    // The default address is read from g_wire at each call, so it follows a changed peer; the
    // transport default stays eUDP whatever g_wire.eTransport says.
    p->SetPeerAddr(rFrom);
    p->SetTransport(eTransport);
    return p;
}

// A copy of a header's parameter value without quotation marks; "<none>" when absent.
inline std::string Param(const CSipPacket& rPacket, ESipHeaderType eType, const char* pszName)
{
    QvResult res = resS_OK;
    const CSipHeader* p = rPacket.GetHeaderList().Get(eType, &res, 0xFFFF);
    if (p == nullptr)
    {
        return "<none>";
    }
    const CToken* pValue = p->GetParam(pszName, &res);
    if (pValue == nullptr)
    {
        return "<none>";
    }
    std::string str(pValue->CStr(), pValue->GetSize());
    // The size check keeps a lone quotation mark from counting as both ends. A quoted value of 5
    // characters, "abc", gives substr(1, 3), which is abc; escapes inside are left as they are.
    if (str.size() >= 2 && str.front() == '"' && str.back() == '"')
    {
        str = str.substr(1, str.size() - 2);
    }
    return str;
}

// The user-agent fixture with this request context in place of the recording one.
class CPolicyFixture : public CUaFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CUaFixture::SetUp());
        // The base fixture has registered its own context under this class ID, so that entry is
        // removed before the new one is added.
        UnregisterECom(&CLSID_CSipRequestContext);
        ASSERT_EQ(resS_OK, RegisterECom(&CLSID_CSipRequestContext, &CPolicyReqCtx::CreateInstance));
        g_wire.Reset();
        // Starts from zero so that contexts left by one test are not counted against the next.
        g_wire.uLive = 0;
    }
    void TearDown() override
    {
        g_wire.Reset();
        // Checked before the base TearDown, so a test must have let go of its contexts by the end
        // of its body.
        EXPECT_EQ(0u, g_wire.uLive) << "request contexts left";
        CUaFixture::TearDown();
    }
};
}  // namespace policy_test
