// Shared set-up of the user-agent tests: the framework, parser and crypto modules, a SIP context
// class, a local interface for request building, and recording stand-ins for the request
// context (created by class name like the real one), for a core service that owns what reaches
// its context, and for parsing packets from text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSecureSeedTarvoFw.h"
#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipParserTrace.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"
#include "support/SipSinkCoreSvc.h"
#include "support/AssertRecorder.h"
#include "support/FrameworkModules.h"
#include "support/SipPacketText.h"
#include "support/TraceLines.h"

namespace ua_test
{
inline constexpr auto& Text = sip_test::PacketText;
inline constexpr auto& Header = sip_test::FirstHeaderText;

// Cuts the serialized packet at the first CR LF. If there is none, find gives npos and substr
// returns the whole text.
inline std::string StartLine(const CSipPacket& rPacket)
{
    const std::string str = Text(rPacket);
    return str.substr(0, str.find("\r\n"));
}

// Copies by size rather than up to a terminating zero, so the result has exactly GetSize()
// characters.
inline std::string Str(const CString& rstr)
{
    return std::string(rstr.CStr(), rstr.GetSize());
}

// A result as the traces print it ("8002C403").
inline std::string Hex(QvResult n)
{
    // Eight hex digits and the terminating zero need 9 of the 16 bytes. The cast to unsigned
    // matches %08X, and small values are padded: 10 prints as "0000000A".
    char sz[16];
    snprintf(sz, sizeof(sz), "%08X", static_cast<unsigned>(n));
    return sz;
}

// The tag parameter of a From or To header's value, or "".
inline std::string TagOf(const std::string& rstrHeader)
{
    const size_t u = rstrHeader.find("tag=");
    return u == std::string::npos ? std::string() : rstrHeader.substr(u + 4);
}

// How many of the lines start with rstrStart.
inline size_t CountStarting(const std::vector<std::string>& rvec, const std::string& rstrStart)
{
    return static_cast<size_t>(
        std::count_if(rvec.begin(), rvec.end(), [&](const std::string& r) { return r.rfind(rstrStart, 0) == 0; }));
}

// Every value of a header type as written, joined by ", "; "<none>" when absent.
inline std::string AllValues(const CSipPacket& rPacket, ESipHeaderType eType)
{
    QvResult res = resS_OK;
    const CSipHeader* pHeader = rPacket.GetHeaderList().Get(eType, &res, 0xFFFF);
    if (pHeader == nullptr)
    {
        return "<none>";
    }
    std::string str;
    // Values of one header type hang together as a chain, so each link is written separately to
    // put a separator of our own between them.
    for (const CSipHeader* p = pHeader; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        // Works on a copy because the packet is const and the chain must stay whole for the next
        // step of the loop. Detaching and deleting the copy's followers leaves one value to
        // serialize; otherwise the later values would appear again with each link.
        CSipHeader copy(*p);
        delete copy.DetachNextHeaders();
        CBlob blob;
        copy.Serialize(blob);
        if (!str.empty())
        {
            str += ", ";
        }
        // The blob carries a size and is not treated as zero-terminated, so the length is passed
        // explicitly.
        str += std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
    }
    return str;
}

// A whole message given as text (each "\n" becomes CR LF), with its addresses and transport.
inline CSipPacket* Parse(std::string strText, const char* pszLocal = "127.0.0.1", ESipTransport eTransport = eUDP)
{
    std::string strCrLf;
    for (char c : strText)
    {
        if (c == '\n')
        {
            strCrLf += "\r\n";
        }
        else
        {
            strCrLf += c;
        }
    }
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = strCrLf.c_str();
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->AppendRawData(pc, strCrLf.c_str() + strCrLf.size()))) << strText;
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->CommitRawDataList(nullptr))) << strText;
    // Text carries no transport data, so the addresses are set by hand. Peer port 5070 and local
    // port 5060 agree with the ports that RequestText and ResponseText write into Via and Contact.
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", 5070));
    pPacket->SetLocalAddr(CSocketAddr(pszLocal, 5060));
    pPacket->SetTransport(eTransport);
    return pPacket;
}

// A received request of the peer (From tag "rt"), optionally inside the dialog (To tag given).
struct SRequest
{
    std::string strMethod = "INFO";
    std::string strCallId = "cid-1";
    std::string strFromTag = "rt";
    // Left empty, the To header gets no tag and the request counts as outside a dialog.
    std::string strToTag;
    unsigned uCSeq = 1;
    // Placed directly before Content-Length, so a missing final "\n" would join the two lines.
    std::string strExtra;  // more header lines, each ending in "\n"
};

// The branch is built from CSeq and method, so the defaults give "z9hG4bK-1INFO". An INVITE and an
// ACK with the same CSeq number therefore differ in branch, while two requests equal in both share
// one, even with different Call-IDs. The body is always empty.
inline std::string RequestText(const SRequest& r)
{
    return r.strMethod + " sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-" +
           std::to_string(r.uCSeq) + r.strMethod + "\nMax-Forwards: 70\nFrom: <sip:bob@127.0.0.1>;tag=" + r.strFromTag +
           "\nTo: <sip:alice@127.0.0.1>" + (r.strToTag.empty() ? "" : ";tag=" + r.strToTag) +
           "\nCall-ID: " + r.strCallId + "\nCSeq: " + std::to_string(r.uCSeq) + " " + r.strMethod +
           "\nContact: <sip:bob@127.0.0.1:5070>\n" + r.strExtra + "Content-Length: 0\n\n";
}

// A received response to one of our requests (From tag ours, To tag theirs).
inline std::string ResponseText(unsigned uStatus, const std::string& rstrCallId, const std::string& rstrLocalTag,
                                const std::string& rstrRemoteTag, const std::string& rstrCSeq,
                                const std::string& rstrExtra = "")
{
    return "SIP/2.0 " + std::to_string(uStatus) +
           " Reason\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-ours\nFrom: <sip:alice@127.0.0.1>;tag=" +
           rstrLocalTag + "\nTo: <sip:bob@127.0.0.1>" + (rstrRemoteTag.empty() ? "" : ";tag=" + rstrRemoteTag) +
           "\nCall-ID: " + rstrCallId + "\nCSeq: " + rstrCSeq + "\nContact: <sip:bob@127.0.0.1:5070>\n" + rstrExtra +
           "Content-Length: 0\n\n";
}

// Fills the transport parameter of the network interface list without opening a socket. Calls that
// return nothing are dropped and never report back to their user, so a test must not wait for a
// transport event. Listening and asking for a local port fail.
class CNullTransportMgr : public ISipTransportMgr
{
public:
    QvResult Initialize() override { return resS_OK; }
    void AddObserverA(ISipTransportObserver*, ISipTransportObserver::EInsertObserverPriority) override {}
    void RemoveObserverA(ISipTransportObserver*) override {}
    void ConnectA(const CSocketAddr&, const CSocketAddr&, ESipTransport, const CString&, ISipTransportUser*, void*,
                  unsigned int) override
    {
    }
    void DisconnectA(const CSocketAddr&, const CSocketAddr&, ESipTransport, ISipTransportUser*, void*,
                     unsigned int) override
    {
    }
    QvResult GetLocalPortS(CSocketAddr&, const CSocketAddr&, ESipTransport, unsigned int) override
    {
        return resFE_FAIL;
    }
    QvResult ListenA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override { return resFE_FAIL; }
    void StopListeningA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override {}
    void SendA(const CSipPacket&, ISipTransportUser*, void*) override {}
    void ShutdownA(ISipTransportUser&, void*) override {}
    void ReHandleEvPacketReceivedA(const CSipPacket&) override {}
    void AddListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}
    void RemoveListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}
};

// What the recording request contexts did, in order, across all of them.
struct SRecord
{
    // Entries are "update", "send" or "server transaction" followed by a start line, or the fixed
    // texts "owner set", "owner cleared" and "clear client events".
    std::vector<std::string> vecLog;
    std::vector<CSipPacket*> vecSent;  // one packet reference each
    // Set by a test to make the next server transactions fail; the attempt is logged either way.
    QvResult resCreateServerTransaction = resS_OK;
    // Handed back by UpdatePacket after the core services have run, so a failure set here does not
    // keep them from changing the packet.
    QvResult resUpdate = resS_OK;
    // Raised by the constructor and lowered by the destructor. The fixture expects 0 at the end of
    // a test, which reveals a context whose reference was not given back.
    unsigned uLive = 0;
    // Holds no reference. The destructor clears it only if it still points to the object being
    // destroyed, so it becomes null rather than falling back to an older context that is still
    // alive.
    class CFakeReqCtx* pLast = nullptr;  // the request context made last

    // Gives back the packet references and restores the results to success. The live count and the
    // last context are left alone, because contexts may still exist when this runs.
    void Reset()
    {
        for (CSipPacket* p : vecSent)
        {
            p->Release();
        }
        vecSent.clear();
        vecLog.clear();
        resCreateServerTransaction = resS_OK;
        resUpdate = resS_OK;
    }
};
inline SRecord g_record;

inline constexpr SEComGuid IID_IFakeReqCtx = MakeEComGuid("IFakeReqCtx");

// A request context that records what its owner sends and dispatches events on request; it may
// be aggregated, as the generic service's per-request component does.
class CFakeReqCtx : public CEComDelegatingUnknown,
                    public ISipRequestContext,
                    public ISipServerEventControl,
                    public ISipClientEventControl,
                    public ISipClientTransaction
{
public:
    // A null pOuter makes a standalone object; otherwise it becomes part of the outer object.
    explicit CFakeReqCtx(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter)
    {
        ++g_record.uLive;
        g_record.pLast = this;
    }
    // Releases one reference for each service in the two lists, so whoever adds a service there
    // hands its reference over. The owner needs no release here: while one is set the context
    // holds a reference to itself, so destruction comes after the owner was cleared.
    ~CFakeReqCtx() override
    {
        for (ISipReqCtxCoreSvc* p : m_vecpCore)
        {
            p->ReleaseRcsRef();
        }
        for (ISipReqCtxConnectionSvc* p : m_vecpConnection)
        {
            p->ReleaseReqCtxConnectionSvcInstance();
        }
        if (m_pLastReceived != nullptr)
        {
            m_pLastReceived->Release();
        }
        --g_record.uLive;
        if (g_record.pLast == this)
        {
            g_record.pLast = nullptr;
        }
    }
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
    {
        *ppCreated = new CFakeReqCtx(pOuter);
        return resS_OK;
    }
    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (IsEqualSEComGuid(pIid, &IID_ISipRequestContext))
        {
            *ppInterface = static_cast<ISipRequestContext*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_ISipServerEventControl))
        {
            *ppInterface = static_cast<ISipServerEventControl*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_ISipClientEventControl))
        {
            *ppInterface = static_cast<ISipClientEventControl*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_ISipClientTransaction))
        {
            *ppInterface = static_cast<ISipClientTransaction*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_IFakeReqCtx))
        {
            *ppInterface = this;
        }
        else
        {
            return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
        }
        // Each interface handed out above carries a reference that the caller must release.
        // Unknown ids go to the base class, which does its own counting.
        AddIfRef();
        return resS_OK;
    }

    // ISipRequestContext
    QvResult Initialize(IEComUnknown*) override { return resS_OK; }
    // The start line is logged before the services see the packet, and they are called in list
    // order. The owner takes no part here.
    QvResult UpdatePacket(CSipPacket& rPacket) override
    {
        g_record.vecLog.push_back("update " + StartLine(rPacket));
        for (ISipReqCtxCoreSvc* p : m_vecpCore)
        {
            p->UpdatePacket(*this, rPacket);
        }
        return g_record.resUpdate;
    }
    void OnPacketUpdated(int, CSipPacket& rPacket) override
    {
        if (m_pOwner != nullptr)
        {
            m_pOwner->OnPacketUpdated(*this, rPacket);
        }
    }
    QvResult EnableForkedDialogGrouper(ISipForkedDialogGrouperMgr&, IPrivateSipContext&, const CToken*) override
    {
        return resFE_FAIL;
    }
    // The owner gets its chance to change the packet first, so the logged start line is the final
    // one. The packet is kept by reference and not copied: changes made to it after sending also
    // show in vecSent.
    QvResult SendPacketThroughTransaction(CSipPacket& rPacket) override
    {
        if (m_pOwner != nullptr)
        {
            m_pOwner->OnPacketReadyToSend(*this, rPacket);
        }
        g_record.vecLog.push_back("send " + StartLine(rPacket));
        rPacket.AddRef();
        g_record.vecSent.push_back(&rPacket);
        return resS_OK;
    }
    // Both transport paths share the transaction path, so the log shows the same "send" entry for
    // all three.
    QvResult SendPacketThroughTransport(CSipPacket& rPacket) override { return SendPacketThroughTransaction(rPacket); }
    QvResult SendRetransmissionThroughTransport(CSipPacket& rPacket) override
    {
        return SendPacketThroughTransaction(rPacket);
    }
    // Every event of the packet in a row, as for a received request.
    void ProcessEvents(const CSipPacket& rPacket) override
    {
        // An event handler may clear the owner and with it the context's reference to itself. This
        // extra reference keeps the object alive until the last line.
        AddIfRef();
        // Taken before the old packet is released, so processing the same packet twice in a row
        // cannot destroy it in between.
        rPacket.AddRef();
        if (m_pLastReceived != nullptr)
        {
            m_pLastReceived->Release();
        }
        m_pLastReceived = &rPacket;
        CSipCoreEventList events;
        events.Initialize(*this, rPacket);
        // Attached services add their events before the owner does.
        for (ISipReqCtxCoreSvc* p : m_vecpCore)
        {
            p->OnPacketReceived(*this, rPacket, events);
        }
        // Remembered locally with its own reference, because a handler may call SetOwner and
        // change m_pOwner. The owner that received the packet must outlive its queued events, and
        // the release below must reach the same object.
        ISipReqCtxCoreSvc* pOwner = m_pOwner;
        if (pOwner != nullptr)
        {
            pOwner->AddRcsRef();
            pOwner->OnPacketReceived(*this, rPacket, events);
        }
        // Runs the queued events until CallNextEvent reports failure, which ends the loop.
        while (QV_SUCCEEDED(events.CallNextEvent()))
        {
        }
        events.Finalize();
        if (pOwner != nullptr)
        {
            pOwner->ReleaseRcsRef();
        }
        ReleaseIfRef();
    }
    QvResult CreateServerTransaction(ISipTransactionMgr::ETransactionRole, const CSipPacket& rRequest) override
    {
        g_record.vecLog.push_back("server transaction " + StartLine(rRequest));
        return g_record.resCreateServerTransaction;
    }
    // Like the real context, it keeps itself alive while it has an owner.
    void SetOwner(ISipReqCtxCoreSvc* pOwner) override
    {
        g_record.vecLog.push_back(pOwner != nullptr ? "owner set" : "owner cleared");
        // The new owner is referenced before the old one is released further down, so setting the
        // same owner again never lets its count fall to zero.
        if (pOwner != nullptr)
        {
            pOwner->AddRcsRef();
        }
        ISipReqCtxCoreSvc* pOld = m_pOwner;
        m_pOwner = pOwner;
        // Both decisions are made before m_bSelf changes, and all members are updated before any
        // release, since a release can run foreign code that calls back into this object.
        const bool bTakeSelf = pOwner != nullptr && !m_bSelf;
        const bool bDropSelf = pOwner == nullptr && m_bSelf;
        m_bSelf = pOwner != nullptr;
        if (bTakeSelf)
        {
            AddIfRef();
        }
        if (pOld != nullptr)
        {
            pOld->ReleaseRcsRef();
        }
        // May destroy this object: nothing follows.
        if (bDropSelf)
        {
            ReleaseIfRef();
        }
    }
    void StoreReIssueData(ISipClientSvc&, const CToken&, CHeaderList* pHeaders, CSipMessageBody* pBody, void*) override
    {
        // The real context keeps copies: the originals stay the caller's.
        (void)pHeaders;
        (void)pBody;
    }
    // Returned by reference so that callers can add services in place; the destructor releases
    // what they put in.
    std::vector<ISipReqCtxCoreSvc*>& GetCoreSvcVector() override { return m_vecpCore; }
    std::vector<ISipReqCtxConnectionSvc*>& GetConnectionSvcVector() override { return m_vecpConnection; }
    void ClearEvents() override {}
    void MuteIncomingCancel(bool) override {}
    void* GetOpaque() override { return m_opq; }
    void SetOpaque(void* opq) override { m_opq = opq; }
    void SetTransactionStatistics(ISipTransactionStatistics*) override {}
    QvResult Terminate() override { return resS_OK; }
    const CSipPacket* GetLastPacketSent() override { return nullptr; }
    // The caller receives a reference of its own and must release it. The pointer is null until
    // ProcessEvents has run once.
    void GetLastPacketReceived(const CSipPacket*& rpPacket) override
    {
        rpPacket = m_pLastReceived;
        if (rpPacket != nullptr)
        {
            rpPacket->AddRef();
        }
    }

    // ISipServerEventControl
    QvResult SendResponse(unsigned int uCode, const char* pszReason, CHeaderList* pHeaders,
                          CSipMessageBody* pBody) override
    {
        // Without an owner or a received request there is nothing to answer. The headers and body
        // were already handed over by the caller, so they are deleted here.
        if (m_pOwner == nullptr || m_pLastReceived == nullptr)
        {
            delete pHeaders;
            delete pBody;
            return resFE_INVALID_STATE;
        }
        // Answering can end the call and clear the owner, so the context, the request and the
        // owner are each held for the duration of the call. The context's own reference goes last,
        // because members are still in use until then.
        AddIfRef();
        const CSipPacket* pRequest = m_pLastReceived;
        pRequest->AddRef();
        ISipReqCtxCoreSvc* pOwner = m_pOwner;
        pOwner->AddRcsRef();
        // The response is built by the owner for the request received last; the headers and body
        // pass on to it.
        const QvResult res = pOwner->SendResponse(*this, *pRequest, uCode, pszReason, pHeaders, pBody);
        pOwner->ReleaseRcsRef();
        pRequest->Release();
        ReleaseIfRef();
        return res;
    }

    // ISipClientEventControl
    QvResult CallNextClientEvent() override { return resFE_FAIL; }
    QvResult ReIssueRequest(void*, ISipClientTransaction*& rpTransaction) override
    {
        rpTransaction = nullptr;
        return resFE_FAIL;
    }
    QvResult ClearClientEvents() override
    {
        g_record.vecLog.push_back("clear client events");
        return resS_OK;
    }

    // ISipClientTransaction
    QvResult CancelRequest(CHeaderList* pHeaders, CSipMessageBody* pBody) override
    {
        delete pHeaders;
        delete pBody;
        return resFE_FAIL;
    }

    // Adds no reference; the pointer is good only while the owner stays set.
    ISipReqCtxCoreSvc* Owner() const { return m_pOwner; }

private:
    std::vector<ISipReqCtxCoreSvc*> m_vecpCore;
    std::vector<ISipReqCtxConnectionSvc*> m_vecpConnection;
    ISipReqCtxCoreSvc* m_pOwner = nullptr;
    const CSipPacket* m_pLastReceived = nullptr;
    void* m_opq = nullptr;
    // True exactly while the context holds the reference to itself, which is as long as m_pOwner
    // is not null.
    bool m_bSelf = false;
};

// A core service that owns (level 2) every packet its context is given and records it.
inline constexpr SEComGuid CLSID_CRecordingSvc = MakeEComGuid("CRecordingSvc");
// Start lines in order of arrival, across all instances of the service.
inline std::vector<std::string> g_vecHandled;

class CRecordingCoreSvc : public test_support::CSipSinkCoreSvc
{
public:
    explicit CRecordingCoreSvc(IEComUnknown* pOuter) : CSipSinkCoreSvc(pOuter, eUNEXPECTED) {}
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
    {
        *ppCreated = new CRecordingCoreSvc(pOuter);
        return resS_OK;
    }

protected:
    void OnPacket(const CSipPacket& rPacket) override { g_vecHandled.push_back(StartLine(rPacket)); }
};

// The modules, classes and local interface every user-agent test needs.
class CUaFixture : public ::testing::Test
{
protected:
    // Lower layers come up first: base modules, traces, crypto, parser, then context and user
    // agent. A failed ASSERT leaves SetUp at once and the test body is skipped, but GoogleTest
    // still calls TearDown.
    void SetUp() override
    {
        // A fatal failure inside a helper only returns from that helper; the wrapper makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        // Sends trace output to the line recorder, which is then emptied so that a test does not
        // count lines of the one before.
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        test_support::CTraceLines::Instance().Clear();
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipCoreTraceNodes());
        ASSERT_TRUE(RegisterSipUserAgentTraceNodes());
        ASSERT_TRUE(QvTraceEnableNode("/SipStack/SipUserAgent", true));
        ASSERT_EQ(resS_OK, InitializeCUuidGeneratorTarvoFw());
        ASSERT_EQ(resS_OK, InitializeCCrypto());
        ASSERT_EQ(resS_OK, InitializeCSecurePrngTarvoFw());
        ASSERT_EQ(resS_OK, InitializeCSecureSeedTarvoFw());
        InitializeCHeaderDefinition();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        ASSERT_EQ(resS_OK, CSipContext::InitializeCSipContext());
        ASSERT_EQ(resS_OK, CSipUserAgentSvc::InitializeCSipUserAgentSvc());
        ASSERT_EQ(resS_OK, RegisterECom(&CLSID_CSipRequestContext, &CFakeReqCtx::CreateInstance));
        ASSERT_EQ(resS_OK, RegisterECom(&CLSID_CRecordingSvc, &CRecordingCoreSvc::CreateInstance));
        g_record.Reset();
        // Starts from zero so that a context leaked by one test does not also fail the next.
        g_record.uLive = 0;
        g_vecHandled.clear();
        m_pInterfaces = new CSipNetworkInterfaceList(m_transport, nullptr);
        void* opqHandle = nullptr;
        CVector<CString>* pvecNames = new CVector<CString>();
        pvecNames->Append(CString("alice.example.com"));
        ASSERT_EQ(resS_OK, m_pInterfaces->AddLocalAddress(CSocketAddr("127.0.0.1", 0), pvecNames, nullptr, opqHandle));
        // The stack finds the interface list and the dialog matchers through static pointers. Both
        // refer to objects of this fixture, so TearDown must reset them before those objects go.
        CSipCoreConfig::ms_pNetworkInterfaceList = m_pInterfaces;
        CSipDialogMatcherList::ms_pDefaultDialogMatcherList = &m_matchers;
    }

    void TearDown() override
    {
        // Sent packets must be released while the packet class is still initialized. The live
        // check follows, so a test has to release its SIP contexts before it returns. It is an
        // EXPECT, so the clean-up below runs even when it fails.
        g_record.Reset();
        EXPECT_EQ(0u, g_record.uLive) << "request contexts left";
        CSipDialogMatcherList::ms_pDefaultDialogMatcherList = nullptr;
        CSipCoreConfig::ms_pNetworkInterfaceList = nullptr;
        // Deleted only after the static pointer is cleared, and while m_transport, which the list
        // was built with, still exists. The modules are then taken down in roughly the reverse
        // order of SetUp.
        delete m_pInterfaces;
        UnregisterECom(&CLSID_CRecordingSvc);
        UnregisterECom(&CLSID_CSipRequestContext);
        CSipUserAgentSvc::FinalizeCSipUserAgentSvc();
        CSipContext::FinalizeCSipContext();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        FinalizeCSecureSeedTarvoFw();
        FinalizeCSecurePrngTarvoFw();
        FinalizeCCrypto();
        FinalizeCUuidGeneratorTarvoFw();
        UnregisterSipUserAgentTraceNodes();
        UnregisterSipCoreTraceNodes();
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
    }

    // A context with the given services attached in order; the caller releases it.
    IPrivateSipContext* NewContext(const std::vector<const SEComGuid*>& rvecClasses)
    {
        IPrivateSipContext* pContext = nullptr;
        EXPECT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&pContext)));
        for (const SEComGuid* pClass : rvecClasses)
        {
            EXPECT_EQ(resS_OK, pContext->AttachService(pClass));
        }
        return pContext;
    }

    template <typename I>
    static I* Query(IEComUnknown* pUnknown, const SEComGuid& rIid)
    {
        I* p = nullptr;
        pUnknown->QueryIf(&rIid, reinterpret_cast<void**>(&p));
        return p;
    }

    CNullTransportMgr m_transport;
    CSipNetworkInterfaceList* m_pInterfaces = nullptr;
    CSipDialogMatcherList m_matchers;
};
}  // namespace ua_test
