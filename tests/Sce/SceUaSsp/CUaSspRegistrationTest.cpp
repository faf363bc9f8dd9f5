// The registration component without a registrar on the wire: what it refuses and when, the
// Contact it builds, and which out-of-dialog requests it claims as addressed to its contact.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "Framework/Cap/CBlob.h"
#include "RegistrationTestSupport.h"
#include "Sce/SceCore/ISceUser.h"
#include "Sce/SceCoreComponents/ISceUaCapabilitiesConfig.h"
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "Sce/SceUaSsp/CUaSspRegistration.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"

namespace
{
using namespace reg_test;

// Builds the request as text and runs it through the real parser, so the tests see a packet like
// one from the network. The caller owns the result and must Release() it. rstrExtra has to consist
// of whole header lines, each with its own CRLF, because it is placed directly before
// Content-Length. A parse error is recorded as a failure but the packet is returned all the same.
CSipPacket* NewInvite(const std::string& rstrUri, ESipTransport eTransport, const std::string& rstrExtra = "")
{
    const std::string strText = "INVITE " + rstrUri +
                                " SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK1234\r\n"
                                "From: <sip:bob@kavelo.test>;tag=1\r\nTo: <sip:alice@kavelo.test>\r\n"
                                "Call-ID: c1\r\nCSeq: 1 INVITE\r\n" +
                                rstrExtra + "Content-Length: 0\r\n\r\n";
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = strText.c_str();
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->AppendRawData(pc, strText.c_str() + strText.size()))) << strText;
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->CommitRawDataList(nullptr))) << strText;
    // No socket delivered this packet, so its origin is set by hand. The transport given here is
    // what the "another transport" case relies on; the Via line says UDP in each case.
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", 5999));
    pPacket->SetTransport(eTransport);
    return pPacket;
}

// Serializes the header the way it goes on the wire. The string is built from the blob's size, so
// it does not depend on a terminating zero.
std::string ContactText(const CSipHeader& rHeader)
{
    CBlob blob;
    rHeader.Serialize(blob);
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// Adds nothing to the common fixture; it gives the tests here a suite name of their own.
class CUaSspRegistrationTest : public CRegistrationTest
{};

// Goes through the refusals in two stages: first a bare component that never saw a configuration,
// then one whose configuration failed for want of registrars. No step sends a request or reports a
// status.
TEST_F(CUaSspRegistrationTest, RefusesCallsOutOfOrderAndWithoutRegistrars)
{
    m_engine.Run([&] {
        IUaSspRegistration* pRegistration = nullptr;
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CUaSspRegistration, nullptr, &IID_IUaSspRegistration,
                                              reinterpret_cast<void**>(&pRegistration)));
        EXPECT_EQ(static_cast<QvResult>(resFE_INVALID_ARGUMENT), pRegistration->SetManager(nullptr));
        EXPECT_EQ(static_cast<QvResult>(resFE_INVALID_STATE), pRegistration->Register()) << "no configuration";
        EXPECT_EQ(static_cast<QvResult>(resFE_INVALID_STATE), pRegistration->Unregister());
        EXPECT_EQ(static_cast<QvResult>(resFE_INVALID_ARGUMENT), pRegistration->SetConfiguration(nullptr));
        // The interface is judged before the state: ISceSubscriber is refused as an argument even
        // though no subscriber exists, while IID_IEComUnknown, which is allowed, gets as far as
        // resFE_INVALID_STATE.
        static constexpr SEComGuid s_iidSubscriber = MakeEComGuid("ISceSubscriber");
        void* pIf = nullptr;
        EXPECT_EQ(static_cast<QvResult>(resFE_INVALID_ARGUMENT),
                  pRegistration->QuerySubscriber(&s_iidSubscriber, &pIf));
        EXPECT_EQ(static_cast<QvResult>(resFE_INVALID_STATE), pRegistration->QuerySubscriber(&IID_IEComUnknown, &pIf));
        pRegistration->ReleaseIfRef();
    });
    // A user without registrars cannot be configured.
    EXPECT_EQ(static_cast<QvResult>(resFE_INVALID_STATE), NewAccount({}, 60));
    m_engine.Run([&] {
        // The failed configuration still used up the component's single chance: Register() is
        // refused, and so is a second SetConfiguration(). Another attempt needs a new component.
        EXPECT_EQ(static_cast<QvResult>(resFE_INVALID_STATE), m_pRegistration->Register());
        EXPECT_EQ(static_cast<QvResult>(resFE_INVALID_STATE), m_pRegistration->SetConfiguration(m_pUser))
            << "once only";
    });
    // Refusals are told by the return value alone; the manager hears nothing of them.
    EXPECT_EQ(0u, m_recorder.Count());
}

// Reads the Contact from the component itself and compares the whole text, so that a parameter
// added, dropped or moved shows up.
TEST_F(CUaSspRegistrationTest, ContactCarriesAGeneratedIdentityTheInstanceAndTheExpiration)
{
    ASSERT_EQ(resS_OK, NewAccount({5060}, 60));
    std::string strIdentity;
    std::string strContact;
    m_engine.Run([&] {
        strIdentity = m_pUser->GetLocalContactIdentity().CStr();
        // The contact list is reached through the class and not the interface, hence the cast. A
        // failed assertion leaves only the lambda; strContact then stays empty and the comparison
        // at the end fails too.
        auto* pComponent = dynamic_cast<CUaSspRegistration*>(m_pRegistration);
        ASSERT_NE(nullptr, pComponent);
        ASSERT_NE(nullptr, pComponent->GetContactList());
        strContact = ContactText(*pComponent->GetContactList());
        EXPECT_EQ(static_cast<QvResult>(resFE_INVALID_STATE), m_pRegistration->Unregister()) << "not registered yet";
    });
    // The generated user part is 16 lower-case hexadecimal digits. The claiming tests use this
    // when they build a user that cannot match.
    EXPECT_EQ(16u, strIdentity.size());
    EXPECT_EQ(std::string::npos, strIdentity.find_first_not_of("0123456789abcdef")) << strIdentity;
    EXPECT_EQ("<sip:" + strIdentity + "@127.0.0.1:" + std::to_string(m_uLocalPort) +
                  ">;+sip.instance=\"<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\";expires=3600",
              strContact);
}

// Starts from the contact's own URI and changes one part at a time, so a wrong answer points at
// the part that was not compared. CanHandleRequest() is called directly, without the engine's user
// list.
TEST_F(CUaSspRegistrationTest, ClaimsOnlyRequestsToItsOwnContact)
{
    ASSERT_EQ(resS_OK, NewAccount({5060}, 60));
    std::string strIdentity;
    m_engine.Run([&] { strIdentity = m_pUser->GetLocalContactIdentity().CStr(); });
    const std::string strPort = std::to_string(m_uLocalPort);
    struct SCase
    {
        const char* m_pszName;
        std::string m_strUri;
        ESipTransport m_eTransport;
        // The result expected from CanHandleRequest(). It also decides whether a configuration has
        // to be handed out.
        QvResult m_res;
    };
    // A URI without a port is still the contact's, but a port that is present must be equal.
    // m_uLocalPort ^ 1 flips the lowest bit, 5070 to 5071 or 5071 to 5070, so it differs for
    // certain and stays in range even at 65535. The X cannot occur in the identity, which holds
    // only digits and a to f.
    const std::vector<SCase> vecCases = {
        {"its contact", "sip:" + strIdentity + "@127.0.0.1:" + strPort, eUDP, resS_OK},
        {"its contact without port", "sip:" + strIdentity + "@127.0.0.1", eUDP, resS_OK},
        {"another user", "sip:0123456789abcdef@127.0.0.1:" + strPort, eUDP, resFE_FAIL},
        {"another port", "sip:" + strIdentity + "@127.0.0.1:" + std::to_string(m_uLocalPort ^ 1), eUDP, resFE_FAIL},
        {"another transport", "sip:" + strIdentity + "@127.0.0.1:" + strPort, eTCP, resFE_FAIL},
        {"another host", "sip:" + strIdentity + "@192.0.2.1:" + strPort, eUDP, resFE_FAIL},
        {"the user's case differs", "sip:" + std::string(strIdentity).replace(0, 1, "X") + "@127.0.0.1", eUDP,
         resFE_FAIL},
        {"a tel URI", "tel:+15551234", eUDP, resFE_FAIL},
    };
    for (const SCase& rCase : vecCases)
    {
        SCOPED_TRACE(rCase.m_pszName);
        CSipPacket* pInvite = NewInvite(rCase.m_strUri, rCase.m_eTransport);
        m_engine.Run([&] {
            ISceUser* pUser = dynamic_cast<ISceUser*>(m_pRegistration);
            ASSERT_NE(nullptr, pUser);
            // Starts at a value other than the expected 0, so the check below proves that the call
            // wrote it.
            uint16_t uResponse = 1;
            IEComUnknown* pConfig = nullptr;
            EXPECT_EQ(rCase.m_res, pUser->CanHandleRequest(*pInvite, uResponse, pConfig));
            EXPECT_EQ(0u, uResponse);
            // A configuration comes back exactly when the request is claimed; after a refusal the
            // pointer must still be null.
            EXPECT_EQ(rCase.m_res == resS_OK, pConfig != nullptr);
            if (pConfig != nullptr)
            {
                // pConfig is another interface of the account, so it is asked for ISceUserConfig
                // before the pointers are compared. That leaves two references to give back, one
                // from the query and one from the call itself.
                ISceUserConfig* pHanded = nullptr;
                pConfig->QueryIf(&IID_ISceUserConfig, reinterpret_cast<void**>(&pHanded));
                EXPECT_EQ(m_pUser, pHanded);
                pHanded->ReleaseIfRef();
                pConfig->ReleaseIfRef();
            }
        });
        pInvite->Release();
    }
}

// The caller's preferences decide: a device that only does audio cannot take a call that
// requires video, and the user list then answers 480.
TEST_F(CUaSspRegistrationTest, RequestForItsContactThatRequiresWhatItLacksGets480)
{
    ASSERT_EQ(resS_OK, NewAccount({5060}, 60, ISceUserConfig::eSERVICE_ROUTE_DEFAULT, [](ISceUserConfig* pUser) {
                  ISceUaCapabilitiesConfig* pCaps = nullptr;
                  ASSERT_EQ(resS_OK, pUser->QueryIf(&IID_ISceUaCapabilitiesConfig, reinterpret_cast<void**>(&pCaps)));
                  CSceSipFeatureSet* pSet = new CSceSipFeatureSet();
                  // Audio is the only feature declared, so a requirement for video cannot be met.
                  pSet->AddFeatureTag(eSIPFEATURETAG_AUDIO, true);
                  pCaps->SetUaCapabilities(pSet);
                  pCaps->ReleaseIfRef();
              }));
    std::string strIdentity;
    m_engine.Run([&] { strIdentity = m_pUser->GetLocalContactIdentity().CStr(); });
    // No preference, one that the device meets, and one that it does not. Just the last text
    // contains "video", and bRefused is derived from that.
    for (const char* pszPreference :
         {"", "Accept-Contact: *;audio\r\n", "Accept-Contact: *;video;require;explicit\r\n"})
    {
        SCOPED_TRACE(pszPreference);
        CSipPacket* pInvite = NewInvite("sip:" + strIdentity + "@127.0.0.1", eUDP, pszPreference);
        const bool bRefused = std::string(pszPreference).find("video") != std::string::npos;
        m_engine.Run([&] {
            uint16_t uResponse = 1;
            IEComUnknown* pConfig = nullptr;
            const QvResult res =
                dynamic_cast<ISceUser*>(m_pRegistration)->CanHandleRequest(*pInvite, uResponse, pConfig);
            EXPECT_EQ(bRefused ? static_cast<QvResult>(resFE_FAIL) : resS_OK, res);
            // Here the refusal carries a status of its own. A request for a foreign URI fails with
            // the same resFE_FAIL but leaves 0, which lets the caller tell "not mine" from "mine,
            // but not possible".
            EXPECT_EQ(bRefused ? 480u : 0u, uResponse);
            if (pConfig != nullptr)
            {
                pConfig->ReleaseIfRef();
            }
        });
        pInvite->Release();
    }
}
}  // namespace

namespace
{
// With a forced Contact the user part alone does not do: the request must name its host and port.
TEST_F(CUaSspRegistrationTest, WithAForcedContactClaimsOnlyItsUserAtItsHostAndPort)
{
    ASSERT_EQ(resS_OK, NewAccount({5060}, 60, ISceUserConfig::eSERVICE_ROUTE_DEFAULT, [](ISceUserConfig* pUser) {
                  CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
                  // The forced host is not the address the engine listens on, so a match can come
                  // only from the forced contact and not from the local one.
                  pContact->GetInternalNameAddr().SetSipUri(CString("192.0.2.7"), 5099, CString("alice-fc"),
                                                            CSipUri::eUNSECURE, CString());
                  ASSERT_EQ(resS_OK, pUser->SetForcedContact(pContact));
              }));
    // The first URI equals the forced contact; the others differ from it in the port, the host and
    // the user, one at a time. Each of them must be refused, though two carry the right user.
    for (const auto& rCase : std::vector<std::pair<std::string, QvResult>>{{"sip:alice-fc@192.0.2.7:5099", resS_OK},
                                                                           {"sip:alice-fc@192.0.2.7:5098", resFE_FAIL},
                                                                           {"sip:alice-fc@192.0.2.8:5099", resFE_FAIL},
                                                                           {"sip:alice@192.0.2.7:5099", resFE_FAIL}})
    {
        SCOPED_TRACE(rCase.first);
        CSipPacket* pInvite = NewInvite(rCase.first, eUDP);
        m_engine.Run([&] {
            uint16_t uResponse = 1;
            IEComUnknown* pConfig = nullptr;
            EXPECT_EQ(rCase.second,
                      dynamic_cast<ISceUser*>(m_pRegistration)->CanHandleRequest(*pInvite, uResponse, pConfig));
            if (pConfig != nullptr)
            {
                pConfig->ReleaseIfRef();
            }
        });
        pInvite->Release();
    }
}
}  // namespace

namespace
{
// Sends one request over UDP from a socket of its own and returns the first response's status.
std::string StatusFromTheWire(uint16_t uPort, const std::string& rstrMethod, const std::string& rstrUri)
{
    const int nFd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in stLocal{};
    stLocal.sin_family = AF_INET;
    stLocal.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one. getsockname() then tells which,
    // because the Via must name it for the answer to find its way back.
    bind(nFd, reinterpret_cast<sockaddr*>(&stLocal), sizeof(stLocal));
    socklen_t uLength = sizeof(stLocal);
    getsockname(nFd, reinterpret_cast<sockaddr*>(&stLocal), &uLength);
    // The limit of 5 s applies to each recv() and not to the whole exchange; a provisional answer
    // starts it anew.
    timeval stTimeout{5, 0};
    setsockopt(nFd, SOL_SOCKET, SO_RCVTIMEO, &stTimeout, sizeof(stTimeout));
    const std::string strVia = "127.0.0.1:" + std::to_string(ntohs(stLocal.sin_port));
    // The random numbers in the branch and the Call-ID keep requests apart. With equal ones, a
    // later request of the same method could be taken for a retransmission and be given the
    // earlier answer.
    const std::string strRequest =
        rstrMethod + " " + rstrUri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + strVia + ";branch=z9hG4bK-reg-" + rstrMethod +
        std::to_string(rand()) + "\r\nMax-Forwards: 70\r\nFrom: <sip:bob@kavelo.test>;tag=9\r\nTo: <" + rstrUri +
        ">\r\nCall-ID: reg-" + std::to_string(rand()) + "\r\nCSeq: 1 " + rstrMethod + "\r\nContent-Length: 0\r\n\r\n";
    sockaddr_in stPeer{};
    stPeer.sin_family = AF_INET;
    stPeer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stPeer.sin_port = htons(uPort);
    sendto(nFd, strRequest.data(), strRequest.size(), 0, reinterpret_cast<sockaddr*>(&stPeer), sizeof(stPeer));
    std::string strStatus = "<none>";
    for (;;)
    {
        char acBuffer[4096];
        const ssize_t nRead = recv(nFd, acBuffer, sizeof(acBuffer), 0);
        // Covers the timeout, where recv() returns -1, and datagrams too short to hold a status
        // line.
        if (nRead < 12)
        {
            break;
        }
        // "SIP/2.0 " takes 8 characters and the code is the 3 after it: "SIP/2.0 405 ..." gives
        // "405".
        strStatus = std::string(acBuffer + 8, 3);
        if (strStatus[0] != '1')
        {
            break;
        }
    }
    close(nFd);
    return strStatus;
}

// Through the engine's user list: a request to the account's contact is the account's (the
// default handler then refuses a MESSAGE 405, as for any claimed request it cannot serve);
// another user or port is nobody's: 404.
TEST_F(CUaSspRegistrationTest, TheUserListGivesRequestsToItsContactToTheAccount)
{
    ASSERT_EQ(resS_OK, NewAccount({5060}, 60));
    std::string strIdentity;
    m_engine.Run([&] { strIdentity = m_pUser->GetLocalContactIdentity().CStr(); });
    const std::string strPort = std::to_string(m_uLocalPort);
    // The 405 is the sign of success: the request found an owner, which does not serve the method.
    // Had nobody claimed it, the answer would be the 404 of the two requests below.
    EXPECT_EQ("405", StatusFromTheWire(m_uLocalPort, "MESSAGE", "sip:" + strIdentity + "@127.0.0.1:" + strPort));
    EXPECT_EQ("404", StatusFromTheWire(m_uLocalPort, "MESSAGE", "sip:nobody@127.0.0.1:" + strPort));
    EXPECT_EQ("404", StatusFromTheWire(m_uLocalPort, "MESSAGE",
                                       "sip:" + strIdentity + "@127.0.0.1:" + std::to_string(m_uLocalPort ^ 1)));
}
}  // namespace

namespace
{
TEST_F(CUaSspRegistrationTest, AsksForTheRegistrationServiceAndNeitherPrivacyNorAssertedIdentity)
{
    ASSERT_EQ(resS_OK, NewAccount({5060}, 60));
    m_engine.Run([&] {
        auto* pComponent = dynamic_cast<CUaSspRegistration*>(m_pRegistration);
        ASSERT_NE(nullptr, pComponent);
        // The set is compared as a whole, so a service added to the component or taken from it
        // makes this fail until the value is adapted on purpose.
        EXPECT_EQ(0x0FB80483u, pComponent->GetSupportedServicesBitset());
    });
}

// With a persistent connection the REGISTER waits for it; its loss is reported, its return sends.
TEST_F(CUaSspRegistrationTest, WaitsForThePersistentConnectionAndReportsItsLoss)
{
    test_support::CLoopbackPort silent;  // a registrar that never answers
    ASSERT_EQ(resS_OK, NewAccount({silent.GetPort()}, 60));
    m_engine.Run([&] {
        auto* pComponent = dynamic_cast<CUaSspRegistration*>(m_pRegistration);
        ASSERT_NE(nullptr, pComponent);
        // The first event, even one about an error, is what tells the component that a persistent
        // connection is in use.
        pComponent->EvErrorOnConnection(m_pUser);
        EXPECT_TRUE(pComponent->IsInInternalState(CUaSspRegistration::ePERSISTENT_CONNECTION_IN_USE));
        // Register() succeeds although nothing can go out: the request is remembered and sent once
        // the connection is up.
        EXPECT_EQ(resS_OK, m_pRegistration->Register());
        EXPECT_FALSE(pComponent->IsInInternalState(CUaSspRegistration::eCLIENT_TRANSACTION_UNDERWAY))
            << "nothing is sent while the connection is down";
    });
    // Neither the early error nor the held REGISTER is reported, as no registration has been
    // started on the wire yet.
    EXPECT_EQ(0u, m_recorder.Count());
    m_engine.Run([&] {
        auto* pComponent = dynamic_cast<CUaSspRegistration*>(m_pRegistration);
        // The return of the connection releases the held REGISTER without another call to
        // Register().
        pComponent->EvConnectionEstablished(m_pUser);
        EXPECT_TRUE(pComponent->IsInInternalState(CUaSspRegistration::eCLIENT_TRANSACTION_UNDERWAY));
        pComponent->EvConnectionTerminated(m_pUser);
        // A terminated connection is no longer in use, unlike one in error, which keeps the flag
        // set as seen above.
        EXPECT_FALSE(pComponent->IsInInternalState(CUaSspRegistration::ePERSISTENT_CONNECTION_IN_USE));
        pComponent->EvErrorOnConnection(m_pUser);
    });
    // eREG_REGISTERING belongs to the REGISTER that was sent when the connection came up. The two
    // eREG_UNREGISTERED come from the termination and the error after it, so a loss is reported
    // once something has been sent.
    EXPECT_EQ(Statuses({IUaSspRegistrationMgr::eREG_REGISTERING, IUaSspRegistrationMgr::eREG_UNREGISTERED,
                        IUaSspRegistrationMgr::eREG_UNREGISTERED}),
              m_recorder.Statuses());
}
}  // namespace
