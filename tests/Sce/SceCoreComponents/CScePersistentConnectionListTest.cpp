// Users' persistent TLS connections over a recording stand-in of the stack's persistent
// connection list: sharing by Route host and port, the peer name a numeric Route must prove,
// what observers are told and when, the stack ending a connection on its own, and the user
// configuration freed when the application lets go while its connection is enabled.
#include <string>
#include <vector>

#include "Framework/Network/CSocketAddr.h"
#include "Sce/SceCoreComponents/CScePersistentConnectionList.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserSecurityConfig.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "support/SceEngineHarness.h"

namespace
{
using sce_test::CSceEngineHarness;

// Tests how users share persistent connections, without opening a socket. The list asks CStack to
// open and end connections; CStack only records the request and hands out a number, and the test
// itself plays the stack's later events through the manager the list passed in. CObserver records
// what the list tells each user's observer. Both write to this one log, so a test can compare the
// order of stack requests and observer calls. The log has no lock, as the tests call the list and
// the manager directly.
std::vector<std::string> g_vecLog;

// Opens every connection at once but reports nothing by itself: established, error and terminated
// events come only when a test sends them.
class CStack : public CScePersistentConnectionList::IStack
{
public:
    QvResult Establish(const CSocketAddr& rPeer, const CString* pstrPeerHostName, ISipPersistentConnectionMgr* pMgr,
                       void*& ropqConnection) override
    {
        g_vecLog.push_back("establish " + std::string(rPeer.GetAddress(false).CStr()) + ":" +
                           std::to_string(rPeer.GetPort()) + " as " +
                           (pstrPeerHostName != nullptr ? pstrPeerHostName->CStr() : "<none>"));
        return Open(pMgr, ropqConnection);
    }
    // The overload for a host name. Its entry has no "as" part, so the log also shows which
    // overload the list chose.
    QvResult Establish(const CString& rstrHost, uint16_t uPort, ISipPersistentConnectionMgr* pMgr,
                       void*& ropqConnection) override
    {
        g_vecLog.push_back("establish " + std::string(rstrHost.CStr()) + ":" + std::to_string(uPort));
        return Open(pMgr, ropqConnection);
    }
    // Only notes the request. The confirmation waits for ConfirmTerminations, so the list is not
    // called back from inside its own call.
    QvResult Terminate(void* opqConnection) override
    {
        g_vecLog.push_back("terminate " + std::to_string(reinterpret_cast<uintptr_t>(opqConnection)));
        m_vecpEnded.push_back(opqConnection);
        return resS_OK;
    }
    // The stack confirms every connection it was asked to end.
    void ConfirmTerminations()
    {
        std::vector<void*> vec;
        // The queue is emptied before the callbacks run, so a Terminate made during one is kept
        // for the next call and does not change the vector being walked.
        vec.swap(m_vecpEnded);
        for (void* opq : vec)
        {
            m_pMgr->EvConnectionTerminated(opq);
        }
    }
    // The manager from the latest Establish, null before the first. ConfirmTerminations does not
    // touch it while nothing has been ended.
    ISipPersistentConnectionMgr* m_pMgr = nullptr;
    std::vector<void*> m_vecpEnded;
    // Handles count up from 1 in each test, so they are never null and a test can name them: the
    // first connection is 1, a reconnection after it is 2.
    uintptr_t m_uNext = 1;

private:
    QvResult Open(ISipPersistentConnectionMgr* pMgr, void*& ropqConnection)
    {
        m_pMgr = pMgr;
        ropqConnection = reinterpret_cast<void*>(m_uNext++);
        return resS_OK;
    }
};

// One named observer; the name starts each of its entries, so two observers can be told apart in
// the shared log.
class CObserver : public IScePersistentConnectionObserver
{
public:
    explicit CObserver(const char* pszName) : m_strName(pszName) {}
    void EvConnectionEstablished(ISceUserConfig* p) override { Log("established", p); }
    void EvErrorOnConnection(ISceUserConfig* p) override { Log("error", p); }
    void EvConnectionTerminated(ISceUserConfig* p) override { Log("terminated", p); }
    std::string m_strName;

private:
    // Looks up the user's local address at the moment of the event, so an entry such as "a
    // established with local address" proves that the address was stored before the observer was
    // called.
    void Log(const char* pszEvent, ISceUserConfig* pUser)
    {
        ISceUserSecurityConfig* pSecurity = nullptr;
        pUser->QueryIf(&IID_ISceUserSecurityConfig, reinterpret_cast<void**>(&pSecurity));
        const bool bLocal = pSecurity != nullptr && pSecurity->GetPersistentConnectionLocalAddress() != nullptr;
        // QueryIf gave a reference; keeping it would hold the user configuration alive and upset
        // the instance count in TearDown.
        if (pSecurity != nullptr)
        {
            pSecurity->ReleaseIfRef();
        }
        g_vecLog.push_back(m_strName + " " + pszEvent + (bLocal ? " with local address" : ""));
    }
};

class CScePersistentConnectionListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The log is global and would otherwise still hold the previous test's entries.
        g_vecLog.clear();
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
        // Installed before the list is created, so no connection can reach the real stack. The
        // setting is static, so TearDown has to take it back.
        CScePersistentConnectionList::SetStackForTest(&m_stack);
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CScePersistentConnectionList, nullptr,
                                              &IID_IScePersistentConnectionList, reinterpret_cast<void**>(&m_pList)));
    }
    void TearDown() override
    {
        m_pList->ReleaseIfRef();
        // Tests may leave terminations unconfirmed. They are confirmed here, before the count of
        // connections is expected to be zero.
        m_stack.ConfirmTerminations();
        EXPECT_EQ(0u, CScePersistentConnectionList::GetConnectionCount());
        CScePersistentConnectionList::SetStackForTest(nullptr);
        m_engine.TearDown();
        // Counted after the engine is down, when no user configuration may be left; a test that
        // forgets to release a user fails here.
        EXPECT_EQ(0u, CSceUserConfig::GetInstanceCount());
    }
    // A user of the domain whose pre-loaded Route is the given URI.
    ISceUserConfig* NewUser(const char* pszRoute, const char* pszDomain = "example.com")
    {
        // The caller owns the returned reference and must release it before the test ends.
        ISceUserConfig* p = nullptr;
        EXPECT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig,
                                              reinterpret_cast<void**>(&p)));
        CNameAddr address;
        // This domain is the name a peer must prove when the Route is numeric.
        address.SetSipUri(CString(pszDomain), 0, CString("alice"), CSipUri::eUNSECURE, CString());
        p->SetUserAddress(address);
        IUri* pUri = nullptr;
        // A separate pointer for the parser, so that pszRoute still holds the full text for the
        // failure message.
        const char* pc = pszRoute;
        EXPECT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri))) << pszRoute;
        // Neither the URI nor the header is freed here: the URI is handed to the header, and the
        // header to the configuration.
        CSipHeader* pRoute = new CSipHeader(eHDR_ROUTE);
        pRoute->GetInternalNameAddr().SetUri(pUri, CString());
        EXPECT_EQ(resS_OK, p->SetPreLoadedRoute(pRoute));
        return p;
    }
    // Null until a connection has been opened, so a test must enable a user before it plays an
    // event.
    ISipPersistentConnectionMgr* Mgr() { return m_stack.m_pMgr; }

    CSceEngineHarness m_engine;
    CStack m_stack;
    IScePersistentConnectionList* m_pList = nullptr;
};

TEST_F(CScePersistentConnectionListTest, UsersOfOneHostAndPortShareOneConnection)
{
    // The two Routes differ in their transport parameter, which does not keep the users from
    // sharing.
    ISceUserConfig* pA = NewUser("sip:proxy.example.com:5061;transport=tcp");
    ISceUserConfig* pB = NewUser("sip:proxy.example.com:5061");
    CObserver a("a");
    CObserver b("b");
    ASSERT_EQ(resS_OK, m_pList->RegisterObserver(pA, &a));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pList->RegisterObserver(pA, &a)) << "once per user";
    ASSERT_EQ(resS_OK, m_pList->RegisterObserver(pB, &b));
    ASSERT_EQ(resS_OK, m_pList->EnablePersistentConnection(pA));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pList->EnablePersistentConnection(pA)) << "already connected";
    ASSERT_EQ(resS_OK, m_pList->EnablePersistentConnection(pB));
    // Registering for a user without a connection reports "terminated" straight away. Enabling
    // reports "error" until the stack says the connection is up. The second user joins the first
    // one's connection, so there is a single "establish".
    EXPECT_EQ((std::vector<std::string>{"a terminated", "b terminated", "establish proxy.example.com:5061", "a error",
                                        "b error"}),
              g_vecLog);
    EXPECT_EQ(1u, CScePersistentConnectionList::GetConnectionCount());

    g_vecLog.clear();
    // Handle 1 is the first one CStack gave out. One event from the stack reaches the observers of
    // both users.
    Mgr()->EvConnectionEstablished(reinterpret_cast<void*>(1), CSocketAddr("127.0.0.1", 40001),
                                   CSocketAddr("127.0.0.1", 5061));
    Mgr()->EvErrorOnConnection(reinterpret_cast<void*>(1), -1);
    EXPECT_EQ((std::vector<std::string>{"a established with local address", "b established with local address",
                                        "a error", "b error"}),
              g_vecLog)
        << "the local address is set before the observers hear, and cleared on error";

    g_vecLog.clear();
    ASSERT_EQ(resS_OK, m_pList->DisablePersistentConnection(pA));
    EXPECT_EQ(std::vector<std::string>{"a terminated"}, g_vecLog) << "the connection stays for the other user";
    g_vecLog.clear();
    // The last user to leave makes the list end the connection. The observer hears of it at once,
    // without waiting for the stack to confirm.
    ASSERT_EQ(resS_OK, m_pList->DisablePersistentConnection(pB));
    EXPECT_EQ((std::vector<std::string>{"terminate 1", "b terminated"}), g_vecLog);
    // A user whose connection is already disabled is refused.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pList->DisablePersistentConnection(pB));
    // The observers are local objects, so they must be unregistered before the test returns. A
    // second attempt for the same pair is refused.
    EXPECT_EQ(resS_OK, m_pList->UnregisterObserver(pA, &a));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pList->UnregisterObserver(pA, &a));
    EXPECT_EQ(resS_OK, m_pList->UnregisterObserver(pB, &b));
    pA->ReleaseIfRef();
    pB->ReleaseIfRef();
}

TEST_F(CScePersistentConnectionListTest, ANumericRouteMustProveTheAccountsDomainAndOtherUrisAreRefused)
{
    ISceUserConfig* pNumeric = NewUser("sip:127.0.0.1:5061");
    // A tel URI names no host to connect to, so enabling this user is refused below, just as a
    // null user is.
    ISceUserConfig* pTel = NewUser("tel:+15551234");
    ASSERT_EQ(resS_OK, m_pList->EnablePersistentConnection(pNumeric));
    // No observer is registered in this test, so the log holds nothing but the stack's entries.
    EXPECT_EQ(std::vector<std::string>{"establish 127.0.0.1:5061 as example.com"}, g_vecLog);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pList->EnablePersistentConnection(pTel));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pList->EnablePersistentConnection(nullptr));
    ASSERT_EQ(resS_OK, m_pList->DisablePersistentConnection(pNumeric));
    pNumeric->ReleaseIfRef();
    pTel->ReleaseIfRef();
}

// A connection is shared only by users whose TLS peer must prove the same name: the Route's host
// (letter case aside), or for a numeric Route each account's own domain.
TEST_F(CScePersistentConnectionListTest, SharedOnlyByUsersWhosePeerMustProveTheSameName)
{
    // Each row enables two users in turn. In the first row the domains differ only in letter case
    // and one connection serves both; in the second, example.com and example.org need two
    // connections to the same address.
    const struct
    {
        const char* pszRouteA;
        const char* pszDomainA;
        const char* pszRouteB;
        const char* pszDomainB;
        const char* pszFirst;   // the connections opened, in order
        const char* pszSecond;  // null: the second user shares the first connection
    } aCases[] = {
        {"sip:127.0.0.1:5061", "example.com", "sip:127.0.0.1:5061", "EXAMPLE.com",
         "establish 127.0.0.1:5061 as example.com", nullptr},
        {"sip:127.0.0.1:5061", "example.com", "sip:127.0.0.1:5061", "example.org",
         "establish 127.0.0.1:5061 as example.com", "establish 127.0.0.1:5061 as example.org"},
        {"sip:proxy.example.com:5061", "example.com", "sip:PROXY.example.com:5061", "example.org",
         "establish proxy.example.com:5061", nullptr},
        {"sip:proxy.example.com:5061", "example.com", "sip:proxy.example.org:5061", "example.com",
         "establish proxy.example.com:5061", "establish proxy.example.org:5061"},
    };
    for (const auto& r : aCases)
    {
        // Names the row in any failure message.
        SCOPED_TRACE(std::string(r.pszRouteB) + " " + r.pszDomainB);
        ISceUserConfig* pA = NewUser(r.pszRouteA, r.pszDomainA);
        ISceUserConfig* pB = NewUser(r.pszRouteB, r.pszDomainB);
        // Drops the "terminate" entries left by the previous row.
        g_vecLog.clear();
        ASSERT_EQ(resS_OK, m_pList->EnablePersistentConnection(pA));
        ASSERT_EQ(resS_OK, m_pList->EnablePersistentConnection(pB));
        // Also gives the expected count: one entry if the users share, two if they do not.
        std::vector<std::string> vecExpected = {r.pszFirst};
        if (r.pszSecond != nullptr)
        {
            vecExpected.push_back(r.pszSecond);
        }
        EXPECT_EQ(vecExpected, g_vecLog);
        EXPECT_EQ(vecExpected.size(), CScePersistentConnectionList::GetConnectionCount());
        ASSERT_EQ(resS_OK, m_pList->DisablePersistentConnection(pA));
        ASSERT_EQ(resS_OK, m_pList->DisablePersistentConnection(pB));
        // Confirmed in each round, so that the next row starts counting connections from zero.
        m_stack.ConfirmTerminations();
        pA->ReleaseIfRef();
        pB->ReleaseIfRef();
    }
}

TEST_F(CScePersistentConnectionListTest, AConnectionTheStackEndsIsReportedAndALaterEnableReconnects)
{
    ISceUserConfig* pUser = NewUser("sip:proxy.example.com:5061");
    CObserver observer("o");
    ASSERT_EQ(resS_OK, m_pList->RegisterObserver(pUser, &observer));
    ISceUserSecurityConfig* pSecurity = nullptr;
    ASSERT_EQ(resS_OK, pUser->QueryIf(&IID_ISceUserSecurityConfig, reinterpret_cast<void**>(&pSecurity)));
    // Enabled through the user's security part this time, not by calling the list; the "establish"
    // entry further down shows that the request still reaches the list.
    pSecurity->EnablePersistentTlsConnection(true);
    ASSERT_TRUE(pSecurity->IsPersistentTlsConnectionEnabled());
    Mgr()->EvConnectionEstablished(reinterpret_cast<void*>(1), CSocketAddr("127.0.0.1", 40001),
                                   CSocketAddr("127.0.0.1", 5061));
    g_vecLog.clear();
    // No Terminate came before this, so the stack is ending the connection on its own. The list
    // drops it without further confirmation.
    Mgr()->EvConnectionTerminated(reinterpret_cast<void*>(1));
    EXPECT_EQ(std::vector<std::string>{"o terminated"}, g_vecLog);
    EXPECT_EQ(0u, CScePersistentConnectionList::GetConnectionCount());
    // The user's own switch falls back to off, so enabling it again below opens a new connection.
    EXPECT_FALSE(pSecurity->IsPersistentTlsConnectionEnabled());

    g_vecLog.clear();
    pSecurity->EnablePersistentTlsConnection(true);
    // The reconnection gets handle 2, and the observer hears "error" because it is not up yet.
    EXPECT_EQ((std::vector<std::string>{"establish proxy.example.com:5061", "o error"}), g_vecLog);
    // This reference would keep the configuration alive past the release below, and the disabling
    // to be tested would not happen.
    pSecurity->ReleaseIfRef();
    EXPECT_EQ(resS_OK, m_pList->UnregisterObserver(pUser, &observer));
    // The application lets go with the connection enabled: the security part disables it and
    // the configuration goes (LSan and the instance count in TearDown).
    g_vecLog.clear();
    pUser->ReleaseIfRef();
    // Handle 2 is the reconnection. No observer entry follows, as the observer was unregistered
    // before; TearDown confirms the termination.
    EXPECT_EQ(std::vector<std::string>{"terminate 2"}, g_vecLog);
}
}  // namespace
