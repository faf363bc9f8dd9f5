/*
 * Checks how the per-context connection service steers outgoing packets onto persistent
 * connections and how this shows in the Via header. Connections are opened in the shared list
 * first; packets then pass through a context that holds the connection service and Via management.
 * The connection service puts the connection's addresses into the packet, and Via management
 * builds its header from the result, so the order of the two matters. The list is reached through
 * a static pointer, which one test clears to show that packets then pass untouched.
 */
#include "SipStack/SipCoreSvc/CSipPersistentConnectionSvc.h"

#include "ConnectionSvcTestSupport.h"
#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"

using namespace connection_svc_test;

namespace
{
// Fixture with one list and one context per test. The service interface is queried once and kept,
// so tests can set a connection handle on it directly.
class PersistentConnectionSvcTest : public ConnectionSvcTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ConnectionSvcTest::SetUp());
        NewList();
        Pump();
        // Persistent connection before Via management, as the client engine attaches them.
        m_pContext = NewContext({&CLSID_CSipPersistentConnectionSvc, &CLSID_CSipViaManagementSvc});
        ASSERT_EQ(resS_OK, m_pContext->QueryIf(&IID_ISipPersistentConnectionSvc, reinterpret_cast<void**>(&m_pSvc)));
    }
    void TearDown() override
    {
        // The service and its context are let go before the base fixture takes down what they rely
        // on.
        m_pSvc->ReleaseIfRef();
        m_pContext->ReleaseIfRef();
        ConnectionSvcTest::TearDown();
    }

    // Brings a TCP connection all the way to open and discards the "established" event, so that
    // tests see just the events they cause. The local port is chosen by the caller and identifies
    // the connection in later checks.
    void* Open(const char* pszPeer, uint16_t uPeerPort, uint16_t uLocalPort)
    {
        void* opq = nullptr;
        EXPECT_EQ(resS_OK, m_pList->Establish(eTCP, nullptr, 0, CSocketAddr(pszPeer, uPeerPort), &m_mgr, opq, nullptr,
                                              CSipPersistentConnectionList::eRETRY_DEFAULT, 0));
        CFakeTransportMgr::SCommand st = m_transport.Take();
        m_pList->EvConnectionEstablished(CSocketAddr("127.0.0.1", uLocalPort), st.peer, st.eTransport);
        st.pUser->EvCommandResult(0, st.pOpaque);
        Pump();
        m_mgr.Drain();
        return opq;
    }

    // The caller owns the returned packet and has to release it.
    CSipPacket* Request(const char* pszPeer, uint16_t uPort, ESipTransport eTransport)
    {
        CSipPacket* pPacket = new CSipPacket(CString("OPTIONS"), nullptr, nullptr);
        pPacket->SetTransport(eTransport);
        pPacket->SetPeerAddr(CSocketAddr(pszPeer, uPort));
        return pPacket;
    }

    // Gives the Via as text. Without a Via header nothing is serialized, so the prefix checks in
    // the tests fail instead of crashing on a null header.
    static std::string TopVia(CSipPacket& rPacket)
    {
        const CSipHeader* pVia = rPacket.GetHeaderList().Get(eHDR_VIA, nullptr, 1);
        CBlob blob;
        if (pVia != nullptr)
        {
            pVia->Serialize(blob);
        }
        return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
    }

    IPrivateSipContext* m_pContext = nullptr;
    ISipPersistentConnectionSvc* m_pSvc = nullptr;
    CRecordingConnectionMgr m_mgr;
};
}  // namespace

TEST_F(PersistentConnectionSvcTest, MatchingConnectionCarriesThePacketAndGivesTheViaItsAddress)
{
    Open("127.0.0.5", 5071, 40011);
    // A packet to the connection's peer and port leaves from the connection's own socket.
    CSipPacket* pPacket = Request("127.0.0.5", 5071, eTCP);
    EXPECT_EQ(resS_OK, Update(*m_pContext, *pPacket));
    EXPECT_EQ("127.0.0.1:40011", Text(pPacket->GetLocalAddr()));
    EXPECT_FALSE(pPacket->GetNewConnectionAllowed());
    // Compares the beginning alone, because the rest of the branch is different for each request.
    // The sent-by shows the connection's port 40011, which proves that the Via was made after the
    // packet was updated.
    EXPECT_EQ(0u, TopVia(*pPacket).find("SIP/2.0/TCP 127.0.0.1:40011;branch=z9hG4bK")) << TopVia(*pPacket);
    pPacket->Release();

    // Without a match the packet goes on unchanged; the Via is the interface's.
    pPacket = Request("127.0.0.6", 5071, eTCP);
    EXPECT_EQ(resS_OK, Update(*m_pContext, *pPacket));
    EXPECT_TRUE(pPacket->GetNewConnectionAllowed());
    EXPECT_EQ("127.0.0.1:0", Text(pPacket->GetLocalAddr()));
    // The packet's local address still has port 0, so 5062 in the Via comes from the interface and
    // not from the packet.
    EXPECT_EQ(0u, TopVia(*pPacket).find("SIP/2.0/TCP 127.0.0.1:5062;branch=")) << TopVia(*pPacket);
    pPacket->Release();

    // A forced visible address stays in the sent-by; the transport still comes from the connection.
    ASSERT_EQ(resS_OK,
              m_pInterfaces->ForceVisibleLocalAddress(m_opqLoopback, new CHostPort(CString("nat.example.com"), 5999)));
    pPacket = Request("127.0.0.5", 5071, eTCP);
    EXPECT_EQ(resS_OK, Update(*m_pContext, *pPacket));
    EXPECT_EQ(0u, TopVia(*pPacket).find("SIP/2.0/TCP nat.example.com:5999;branch=")) << TopVia(*pPacket);
    pPacket->Release();
}

TEST_F(PersistentConnectionSvcTest, NamedConnectionWinsAndAGoneOneLeavesThePacketAlone)
{
    Open("127.0.0.5", 5071, 40011);
    void* opqNamed = Open("127.0.0.6", 5072, 40012);
    // Names the second connection, while the packet below has the peer of the first. The handle
    // must win over the address match.
    m_pSvc->SetConnectionOpaque(opqNamed);
    EXPECT_EQ(opqNamed, m_pSvc->GetConnectionOpaque());
    CSipPacket* pPacket = Request("127.0.0.5", 5071, eTCP);
    EXPECT_EQ(resS_OK, Update(*m_pContext, *pPacket));
    EXPECT_EQ("127.0.0.6:5072", Text(pPacket->GetPeerAddr()));
    EXPECT_EQ("127.0.0.1:40012", Text(pPacket->GetLocalAddr()));
    pPacket->Release();

    // The connection is open, so Terminate reports a wait; the disconnect's result and the close
    // are played by hand before the handle is really gone.
    EXPECT_EQ(0x40024401u, static_cast<unsigned>(m_pList->Terminate(opqNamed)));
    CFakeTransportMgr::SCommand st = m_transport.Take();
    st.pUser->EvCommandResult(0, st.pOpaque);
    m_pList->EvConnectionClosed(st.local, st.peer, st.eTransport, ISipTransportObserver::eCLOSED_LOCALLY);
    Pump();
    EXPECT_EQ(std::vector<std::string>{"terminated"}, m_mgr.Drain());
    // Empties the collected trace so that the message looked for below can come just from the
    // packet sent after this point.
    test_support::CTraceLines::Instance().Clear();
    ASSERT_TRUE(QvTraceEnableNode("/SipStack/SipCore/CSipPersistentConnectionList", true));
    pPacket = Request("127.0.0.7", 5071, eTCP);
    // The service still holds the handle of the removed connection. Update must succeed all the
    // same and leave peer and connection permission as they were.
    EXPECT_EQ(resS_OK, Update(*m_pContext, *pPacket));
    EXPECT_EQ("127.0.0.7:5071", Text(pPacket->GetPeerAddr()));
    EXPECT_TRUE(pPacket->GetNewConnectionAllowed());
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("Could not find connection, skipping packet update"));
    pPacket->Release();
}

TEST_F(PersistentConnectionSvcTest, FailedSendIsReportedToTheManagerOfTheMatchingConnection)
{
    Open("127.0.0.5", 5071, 40011);
    CSipPacket* pPacket = Request("127.0.0.5", 5071, eTCP);
    // The failure is reported as "sip error", separate from the "error" events of the connection
    // itself. The manager is found through the packet's peer.
    EXPECT_EQ(resS_OK, Fail(*m_pContext, *pPacket, static_cast<int>(0x80008406u)));
    EXPECT_EQ(std::vector<std::string>{"sip error 80008406"}, m_mgr.m_vecEvents);
    EXPECT_EQ(nullptr, m_mgr.m_vecHandles[0]) << "the service's handle, none set";
    pPacket->Release();
}

TEST_F(PersistentConnectionSvcTest, WithoutTheListPacketsPassUnchanged)
{
    // Stands for a stack in which no list exists. Both the update and the failure path have to
    // cope with the null pointer.
    CSipPersistentConnectionSvc::ms_pPersistentConnectionList = nullptr;
    CSipPacket* pPacket = Request("127.0.0.5", 5071, eTCP);
    EXPECT_EQ(resS_OK, Update(*m_pContext, *pPacket));
    EXPECT_EQ(resS_OK, Fail(*m_pContext, *pPacket, -1));
    EXPECT_TRUE(pPacket->GetNewConnectionAllowed());
    EXPECT_EQ("127.0.0.5:5071", Text(pPacket->GetPeerAddr()));
    pPacket->Release();
    // Puts the list back so that teardown starts from the same state as in the other tests.
    CSipPersistentConnectionSvc::Initialize(*m_pList);
}
