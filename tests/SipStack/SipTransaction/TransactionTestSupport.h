// Shared set-up of the transaction tests: the transaction thread is pumped by the test on the
// test clock, the transport is a recording stand-in that answers every send (or fails it on
// demand), and the user records what its transactions report, in order.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipParserTrace.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransaction/ISipTransactionStatistics.h"
#include "SipStack/SipTransaction/ISipTransactionUser.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "SipStack/SipTransaction/SipTransactionResult.h"
#include "SipStack/SipTransaction/SipTransactionTrace.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"
#include "SipStack/SipTransport/ISipTransportUser.h"
#include "support/AssertRecorder.h"
#include "support/FrameworkModules.h"
#include "support/SipPacketText.h"
#include "support/TraceLines.h"

namespace txn_test
{
// Gives the transaction tests their message texts, a fake transport, a recording user and a
// fixture that joins them around one manager. A test turns an SRequest into text, and the fixture
// parses it into a packet and hands it to the manager. What the manager sends ends up in
// CFakeTransport, and what it reports ends up in CRecordingTxnUser, both stamped with the time of
// the shared test clock. Nothing runs on its own: work on the transaction thread advances when
// Pump is called, and time moves when the test sets the clock. The clock must outlive the
// transport and the user, which keep references to it.
inline constexpr auto& Text = sip_test::PacketText;
inline constexpr auto& Header = sip_test::FirstHeaderText;

// Without a line break find gives npos, and substr then returns the whole text.
inline std::string StartLine(const CSipPacket& rPacket)
{
    const std::string str = Text(rPacket);
    return str.substr(0, str.find("\r\n"));
}

// A whole message given as text, with its addresses and transport.
inline CSipPacket* Parse(const std::string& rText, const char* pszPeer = "127.0.0.1", uint16_t uPeerPort = 5070,
                         ESipTransport eTransport = eUDP)
{
    // The caller owns the reference the new packet starts with and must release it, as Receive,
    // Create and Respond do.
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = rText.c_str();
    // EXPECT is used because a fatal ASSERT needs a function returning void. A text that does not
    // parse marks the test as failed, but the packet is still returned.
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->AppendRawData(pc, rText.c_str() + rText.size()))) << rText;
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->CommitRawDataList(nullptr))) << rText;
    // Peer port 5070 and local port 5060 agree with the sent-by and the request URI that SRequest
    // has by default.
    pPacket->SetPeerAddr(CSocketAddr(pszPeer, uPeerPort));
    pPacket->SetLocalAddr(CSocketAddr("127.0.0.1", 5060));
    // The transport comes from the argument, not from the Via line, which RequestText writes as
    // UDP in every case.
    pPacket->SetTransport(eTransport);
    pPacket->SetReceivedSize(static_cast<uint32_t>(rText.size()));
    return pPacket;
}

// The fields from which both a request and its response are written. Passing the same object to
// RequestText and ResponseText gives equal branch, Call-ID, From tag and CSeq, so a test changes a
// field between the two calls when it wants a message that does not match.
struct SRequest
{
    std::string strMethod = "INVITE";
    // The z9hG4bK prefix marks a branch as a unique transaction identifier under RFC 3261. An
    // empty string leaves the parameter out, which gives a request in the older style.
    std::string strBranch = "z9hG4bK-abc";
    std::string strSentBy = "127.0.0.1:5070";
    std::string strUri = "sip:bob@127.0.0.1:5060";
    std::string strFromTag = "ft1";
    std::string strToTag;  // empty: none
    std::string strCallId = "call-1@127.0.0.1";
    unsigned uCSeq = 1;
    std::string strCSeqMethod;  // empty: the method
    // A complete Via value without the header name. It is written below the sender's own Via, so
    // the topmost one stays that of strSentBy. Empty adds no line.
    std::string strExtraVia;
};

inline std::string RequestText(const SRequest& r)
{
    std::string str = r.strMethod + " " + r.strUri + " SIP/2.0\r\n";
    str += "Via: SIP/2.0/UDP " + r.strSentBy + (r.strBranch.empty() ? "" : ";branch=" + r.strBranch) + "\r\n";
    if (!r.strExtraVia.empty())
    {
        str += "Via: " + r.strExtraVia + "\r\n";
    }
    str += "Max-Forwards: 70\r\n";
    str += "From: <sip:alice@127.0.0.1>;tag=" + r.strFromTag + "\r\n";
    str += "To: <sip:bob@127.0.0.1>" + (r.strToTag.empty() ? std::string() : ";tag=" + r.strToTag) + "\r\n";
    str += "Call-ID: " + r.strCallId + "\r\n";
    // The method is normally repeated here; strCSeqMethod replaces it so that a test can make the
    // two differ.
    str +=
        "CSeq: " + std::to_string(r.uCSeq) + " " + (r.strCSeqMethod.empty() ? r.strMethod : r.strCSeqMethod) + "\r\n";
    str += "Contact: <sip:alice@127.0.0.1:5070>\r\nContent-Length: 0\r\n\r\n";
    return str;
}

// A response to a request in text form.
inline std::string ResponseText(const SRequest& r, unsigned uStatus, const std::string& rstrToTag = "tt1")
{
    // Status 180 gives "SIP/2.0 180 Reason". The reason phrase is fixed, so tests tell responses
    // apart by their number.
    std::string str = "SIP/2.0 " + std::to_string(uStatus) + " Reason\r\n";
    // Just the top Via is written; strExtraVia is not copied into the response.
    str += "Via: SIP/2.0/UDP " + r.strSentBy + (r.strBranch.empty() ? "" : ";branch=" + r.strBranch) + "\r\n";
    str += "From: <sip:alice@127.0.0.1>;tag=" + r.strFromTag + "\r\n";
    // The To tag comes from the argument and r.strToTag is ignored, so one request can get
    // responses with different tags, as from several answering ends.
    str += "To: <sip:bob@127.0.0.1>" + (rstrToTag.empty() ? std::string() : ";tag=" + rstrToTag) + "\r\n";
    str += "Call-ID: " + r.strCallId + "\r\n";
    str +=
        "CSeq: " + std::to_string(r.uCSeq) + " " + (r.strCSeqMethod.empty() ? r.strMethod : r.strCSeqMethod) + "\r\n";
    str += "Content-Length: 0\r\n\r\n";
    return str;
}

// One call of SendA. The entry owns a reference to pPacket, given back in Clear, and bResultAsked
// tells whether the sender passed a user to be told the result.
struct SSent
{
    uint64_t uAtMs;
    CSipPacket* pPacket;
    bool bResultAsked;
};

// Stands in for the transport manager: keeps every packet sent, answers each send that asks for
// a result with m_nResult (posted to the transaction as the real transport does), or keeps the
// result back while m_bHoldResults is set.
class CFakeTransport : public ISipTransportMgr
{
public:
    explicit CFakeTransport(CTestClock& rClock) : m_rClock(rClock) {}
    ~CFakeTransport() override { Clear(); }
    void Clear()
    {
        // Gives back the references taken in SendA and ReHandleEvPacketReceivedA. The vectors are
        // emptied afterwards because the destructor calls Clear again, and a packet must not be
        // released twice. Held results are left alone.
        for (SSent& r : m_vecSent)
        {
            r.pPacket->Release();
        }
        m_vecSent.clear();
        for (CSipPacket* p : m_vecpReHandled)
        {
            p->Release();
        }
        m_vecpReHandled.clear();
    }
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
    QvResult GetLocalPortS(CSocketAddr&, const CSocketAddr&, ESipTransport, unsigned int) override { return resS_OK; }
    QvResult ListenA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override { return resS_OK; }
    void StopListeningA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override {}
    void SendA(const CSipPacket& rPacket, ISipTransportUser* pUser, void* pOpaque) override
    {
        // The list stores a bare pointer, so it needs its own reference to keep the packet after
        // the sender has released it.
        rPacket.AddRef();
        // The packet is recorded before the result is given. If the callback leads to another
        // send, that one comes later in the list, and the order stays that of the calls.
        m_vecSent.push_back({m_rClock.GetMs(), const_cast<CSipPacket*>(&rPacket), pUser != nullptr});
        if (pUser != nullptr)
        {
            if (m_bHoldResults)
            {
                m_vecHeld.push_back({pUser, pOpaque});
            }
            else
            {
                // The callback runs inside SendA, before it returns to the sender.
                pUser->EvCommandResult(m_nResult, pOpaque);
            }
        }
    }
    // Gives the held results, each with nResult.
    void ReleaseHeld(int nResult)
    {
        std::vector<std::pair<ISipTransportUser*, void*>> vec;
        // Swapping empties m_vecHeld before the first callback. A callback that sends again while
        // results are still held adds to the member, not to the vector being walked, and that new
        // result waits for the next ReleaseHeld.
        vec.swap(m_vecHeld);
        for (auto& r : vec)
        {
            r.first->EvCommandResult(nResult, r.second);
        }
    }
    // Success is reported at once, inside the call, even while send results are held back.
    void ShutdownA(ISipTransportUser& rUser, void* pOpaque) override { rUser.EvCommandResult(0, pOpaque); }
    void ReHandleEvPacketReceivedA(const CSipPacket& rPacket) override
    {
        // Packets handed back are just kept, with a reference, for the test to look at; they are
        // not offered to the manager again.
        rPacket.AddRef();
        m_vecpReHandled.push_back(const_cast<CSipPacket*>(&rPacket));
    }
    void AddListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}
    void RemoveListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}

    // Times of the sent packets whose start line begins with rstrStart.
    std::vector<uint64_t> TimesOf(const std::string& rstrStart) const
    {
        std::vector<uint64_t> vec;
        for (const SSent& r : m_vecSent)
        {
            // rfind with position 0 can match at the very start and nowhere else, so this is a
            // prefix test: "SIP/2.0 180" matches "SIP/2.0 180 Reason". A packet sent at 0 and
            // again at 500 ms gives {0, 500}.
            if (StartLine(*r.pPacket).rfind(rstrStart, 0) == 0)
            {
                vec.push_back(r.uAtMs);
            }
        }
        return vec;
    }
    std::vector<const CSipPacket*> PacketsOf(const std::string& rstrStart) const
    {
        // The pointers are borrowed from m_vecSent and may be used until Clear or the destructor
        // gives the references back.
        std::vector<const CSipPacket*> vec;
        for (const SSent& r : m_vecSent)
        {
            if (StartLine(*r.pPacket).rfind(rstrStart, 0) == 0)
            {
                vec.push_back(r.pPacket);
            }
        }
        return vec;
    }

    CTestClock& m_rClock;
    std::vector<SSent> m_vecSent;
    std::vector<CSipPacket*> m_vecpReHandled;
    // The user and opaque value of sends still waiting for a result. Setting m_bHoldResults back
    // to false does not answer them; ReleaseHeld does.
    std::vector<std::pair<ISipTransportUser*, void*>> m_vecHeld;
    // Given to sends that are answered at once. Held ones get the argument of ReleaseHeld instead.
    int m_nResult = 0;
    bool m_bHoldResults = false;
};

// One callback to the transaction user. uStatus stays 0 when no response packet came with it, and
// nResult is 0 except for the two failure events.
struct SEvent
{
    uint64_t uAtMs;
    std::string strName;  // "progress", "success", "failed", "cancelled", "responseSuccess", ...
    unsigned uStatus;     // of the packet, when there is one
    int nResult;
    void* pTransaction;
};

// Turns each callback into one SEvent in the order they arrive, so a test can compare the whole
// sequence through Names or look at times and results in m_vecEvents.
class CRecordingTxnUser : public ISipTransactionUser
{
public:
    explicit CRecordingTxnUser(CTestClock& rClock) : m_rClock(rClock) {}
    void EvRequestProgress(const CSipPacket& r, void* p) override { Add("progress", Status(r), 0, p); }
    void EvRequestSuccess(const CSipPacket& r, void* p) override { Add("success", Status(r), 0, p); }
    void EvRequestFailed(const CSipPacket& r, void* p, int n) override { Add("failed", Status(r), n, p); }
    void EvRequestCancelled(const CSipPacket&, void* p) override { Add("cancelled", 0, 0, p); }
    void EvResponseSuccess(void* p) override { Add("responseSuccess", 0, 0, p); }
    void EvResponseFailed(void* p, int n) override { Add("responseFailed", 0, n, p); }
    void EvServerTransactionTerminated(void* p) override { Add("terminated", 0, 0, p); }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> vec;
        for (const SEvent& r : m_vecEvents)
        {
            // A status of 408 on a failed request reads "failed 408", while an event without a
            // status is just its name, such as "terminated".
            vec.push_back(r.strName + (r.uStatus != 0 ? " " + std::to_string(r.uStatus) : std::string()));
        }
        return vec;
    }

    std::vector<SEvent> m_vecEvents;

private:
    static unsigned Status(const CSipPacket& r)
    {
        // A request has no status line, so it counts as status 0.
        return r.GetStatusLine() != nullptr ? r.GetStatusLine()->GetStatusCode() : 0;
    }
    void Add(const char* psz, unsigned uStatus, int n, void* p)
    {
        m_vecEvents.push_back({m_rClock.GetMs(), psz, uStatus, n, p});
    }
    CTestClock& m_rClock;
};

// Builds the modules, the clock, the thread and the manager for one test and takes them down
// again. The helpers below pump after their action, so its direct effects are recorded when they
// return.
class TransactionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT inside the helper leaves just the helper; this wrapper makes SetUp stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        test_support::CTraceLines::Instance().Clear();
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipTransactionTraceNodes());
        ASSERT_TRUE(QvTraceEnableNode("/SipStack/SipTransaction", true));
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        InitializeCHeaderDefinition();
        QvSetDefaultHeaderOrder();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        ASSERT_EQ(resS_OK, CSipTransaction::InitializeCSipTransaction());
        ASSERT_EQ(resS_OK, CSipServerInviteTransaction::InitializeCSipServerInviteTransaction());
        m_pAsserts = new test_support::CAssertRecorder();
        // The clock is installed before the thread is created, so the thread works on test time
        // from its beginning, which is 0.
        m_pClock = new CTestClock(0);
        ASSERT_TRUE(m_pClock->IsInstalled());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pThread)));
        Pump();
        // The global has to name the pumped thread before the manager is created and initialized
        // below.
        g_pTransactionThread = m_pThread;
        m_pTransport = new CFakeTransport(*m_pClock);
        m_pUser = new CRecordingTxnUser(*m_pClock);
        m_pMgr = new CSipTransactionMgr();
        ASSERT_EQ(resS_OK, m_pMgr->Initialize(*m_pTransport));
    }

    void TearDown() override
    {
        // This object lives on the stack, so the shutdown result must arrive while TearDown is
        // still running; the 40 turns give it room to do so.
        CShutdownUser user;
        m_pMgr->ShutdownA(user, nullptr);
        Pump(40);
        EXPECT_TRUE(user.m_bDone);
        // A test may end with results still held. They are given now so that transactions waiting
        // for them can finish before the count is checked for 0.
        m_pTransport->ReleaseHeld(0);
        Pump(40);
        EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
        m_pMgr->Release();
        // Lets work still queued on the thread run while the user and the transport exist.
        Pump(20);
        delete m_pUser;
        delete m_pTransport;
        g_pTransactionThread = nullptr;
        m_pThread->ReleaseIfRef();
        // The clock goes after the user and the transport, which refer to it, and after the
        // thread.
        delete m_pClock;
        CSipServerInviteTransaction::FinalizeCSipServerInviteTransaction();
        CSipTransaction::FinalizeCSipTransaction();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        FinalizeCServicingThread();
        // Read after the finalizers above, so that an assertion failing during the teardown also
        // fails the test.
        EXPECT_EQ(std::vector<std::string>(), m_pAsserts->Expressions()) << "no assertion check failed";
        delete m_pAsserts;
        UnregisterSipTransactionTraceNodes();
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
    }

    struct CShutdownUser : public ISipTransportUser
    {
        void EvCommandResult(int nResult, void*) override
        {
            m_bDone = true;
            m_nResult = nResult;
        }
        bool m_bDone = false;
        // -1 differs from the 0 that a successful shutdown gives, so an unset result can be told
        // apart.
        int m_nResult = -1;
    };

    // Runs the thread's loop on the calling thread for a fixed number of turns; bLast does not end
    // the loop early.
    void Pump(unsigned uTurns = 1)
    {
        IActivationService* pActivation = nullptr;
        ASSERT_EQ(resS_OK, m_pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
        for (unsigned i = 0; i < uTurns; ++i)
        {
            bool bLast = false;
            pActivation->Activate(static_cast<uint64_t>(0), &bLast);
        }
        // Gives back the reference that QueryIf handed out.
        pActivation->ReleaseIfRef();
    }

    // Moves the test clock to uMs in 50 ms steps, letting the loop run what becomes due at each.
    void RunUntil(uint64_t uMs)
    {
        // Runs what is already pending at the present time first, so that timers it starts count
        // from now and not from a later step.
        Pump(8);
        while (m_pClock->GetMs() < uMs)
        {
            // Goes to the next multiple of 50, but not past uMs. From 0 to 120 the clock shows 50,
            // 100 and 120; going on to 200 it shows 150 and 200. A uMs not after the present time
            // leaves the clock as it is.
            m_pClock->SetMs(std::min<uint64_t>(uMs, (m_pClock->GetMs() / 50 + 1) * 50));
            Pump(8);
        }
    }

    // A packet received from the network, offered to the manager as the transport would.
    int Receive(const std::string& rText, const char* pszPeer = "127.0.0.1", uint16_t uPort = 5070,
                ESipTransport eTransport = eUDP)
    {
        CSipPacket* pPacket = Parse(rText, pszPeer, uPort, eTransport);
        const int n = m_pMgr->EvPacketReceived(*pPacket, false);
        // Drops the reference from Parse; a packet that is needed longer must be held by the
        // manager's side.
        pPacket->Release();
        Pump(8);
        return n;
    }

    // Creates a transaction for a request given as text.
    QvResult Create(ISipTransactionMgr::ETransactionRole eRole, const std::string& rText, void*& rpHandle,
                    ESipTransport eTransport = eUDP, ISipTransactionUser* pUser = nullptr,
                    const char* pszPeer = "127.0.0.1")
    {
        CSipPacket* pPacket = Parse(rText, pszPeer, 5070, eTransport);
        // Without a user of its own the transaction reports to m_pUser. The handle returned in
        // rpHandle is what Respond takes.
        const QvResult res =
            m_pMgr->CreateTransaction(eRole, *pPacket, pUser != nullptr ? pUser : m_pUser, nullptr, rpHandle, nullptr);
        pPacket->Release();
        Pump(8);
        return res;
    }

    QvResult Respond(void* pHandle, const std::string& rRequestText, unsigned uStatus, ESipTransport eTransport = eUDP,
                     const char* pszPeer = "127.0.0.1")
    {
        CSipPacket* pRequest = Parse(rRequestText, pszPeer, 5070, eTransport);
        // The response is built from a freshly parsed copy of the request, so the text, transport
        // and peer must be those the transaction was created with.
        CSipPacket* pResponse =
            new CSipPacket(*pRequest, uStatus, "Reason", CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false);
        const QvResult res = m_pMgr->SendResponse(*pResponse, pHandle);
        pResponse->Release();
        pRequest->Release();
        Pump(8);
        return res;
    }

    // The fixture owns these through plain pointers. TearDown frees them in an order that keeps
    // each one alive while another still uses it.
    test_support::CAssertRecorder* m_pAsserts = nullptr;
    CTestClock* m_pClock = nullptr;
    IEComUnknown* m_pThread = nullptr;
    CFakeTransport* m_pTransport = nullptr;
    CRecordingTxnUser* m_pUser = nullptr;
    CSipTransactionMgr* m_pMgr = nullptr;
};
}  // namespace txn_test
