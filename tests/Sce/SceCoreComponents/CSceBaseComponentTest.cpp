// The component base in the started engine, without a peer: its service mask and the services
// its context gets, its one-time bindings, the Contacts it builds, generic requests it refuses,
// the Require check, challenges handed around, and the search for expected bodies.
#include <string>
#include <vector>

#include "Framework/Cap/CBlob.h"
#include "Sce/SceCoreComponents/ISceGruuConfig.h"
#include "Sce/SceCoreComponents/ISceUserSecurityConfig.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "SceComponentTestSupport.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCoreSvc/CSipStatisticsContainer.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipUserAgent/ISipDigestClientAuthSvc.h"
#include "SipStack/SipUserAgent/ISipPrivacySvc.h"
#include "support/SipReceivedText.h"

namespace
{
using namespace sce_component_test;

std::string HeaderChainText(const CSipHeader* pHeader)
{
    std::string str;
    for (; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0))
    {
        CBlob blob;
        pHeader->Serialize(blob);
        if (!str.empty())
        {
            str += " | ";
        }
        str.append(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
    }
    return str.empty() ? "<none>" : str;
}

// Tells whether a context offers an interface. A successful QueryIf adds a reference, which is
// dropped at once so that the check leaves the count as it was. A null context counts as having no
// service.
bool HasService(IEComUnknown* pContext, const SEComGuid& rIid)
{
    void* pv = nullptr;
    if (pContext == nullptr || QV_FAILED(pContext->QueryIf(&rIid, &pv)))
    {
        return false;
    }
    static_cast<IEComUnknown*>(pv)->ReleaseIfRef();
    return true;
}

// A server event control that records the answer sent through it.
class CFakeServerCtrl : public CEComUnknown, public ISipServerEventControl
{
public:
    CFakeServerCtrl() : CEComUnknown(nullptr) {}
    ECOM_OWN_UNKNOWN_METHODS
    QvResult SendResponse(unsigned int uCode, const char*, CHeaderList* pHeaders, CSipMessageBody* pBody) override
    {
        // Stays 0 until an answer is sent, which is how a test sees that the component did not
        // answer.
        m_uCode = uCode;
        m_strHeaders.clear();
        // The text is copied first, because the header list is deleted below. Each entry becomes a
        // line such as "Unsupported: foo" for the tests to search.
        for (unsigned u = 0; pHeaders != nullptr && u < pHeaders->GetSize(); ++u)
        {
            m_strHeaders += std::string(pHeaders->GetEntry(u)->GetLongHeaderName()) + ": " +
                            HeaderChainText(pHeaders->GetEntry(u)) + "\n";
        }
        // The headers and the body belong to the call once it is made, so the fake has to delete
        // them; either may be null.
        delete pHeaders;
        delete pBody;
        return resS_OK;
    }
    void* GetOpaque() override { return nullptr; }
    void SetOpaque(void*) override {}
    unsigned m_uCode = 0;
    std::string m_strHeaders;
};

// A client event control that counts how the component let the response go on.
class CFakeClientCtrl : public CEComUnknown, public ISipClientEventControl
{
public:
    CFakeClientCtrl() : CEComUnknown(nullptr) {}
    ECOM_OWN_UNKNOWN_METHODS
    QvResult CallNextClientEvent() override
    {
        ++m_uNext;
        return resS_OK;
    }
    QvResult ReIssueRequest(void* opq, ISipClientTransaction*& rpTransaction) override
    {
        // Keeps the opaque value for comparison and then fails without a transaction, which sends
        // the component down its error path, where it calls ClearClientEvents.
        m_opqReIssued = opq;
        ++m_uReIssued;
        rpTransaction = nullptr;
        return resFE_FAIL;
    }
    QvResult ClearClientEvents() override
    {
        ++m_uCleared;
        return resS_OK;
    }
    // A mark that is compared but never dereferenced; the test expects to find it again in
    // m_opqReIssued.
    void* GetOpaque() override { return reinterpret_cast<void*>(0x5a); }
    void SetOpaque(void*) override {}
    unsigned m_uNext = 0;
    unsigned m_uReIssued = 0;
    unsigned m_uCleared = 0;
    void* m_opqReIssued = nullptr;
};

// Stands in for the application: it keeps the opaque value of the last challenge, which the test
// gives back to AcceptChallenge or RejectChallenge.
class CChallengeMgr : public CEngineSide
{
public:
    void EvChallenged(ISceBasicExtensionControl*, const CSipPacket&, void* opq) override { m_opqChallenge = opq; }
    void* m_opqChallenge = nullptr;
};

// Each test gets a started, listening engine and one user without an instance ID. Users and
// components made through NewUser and NewComponent belong to the fixture, so tests must not
// release them.
class CSceBaseComponentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
        // Registered before Startup. The components draw on these: the 420 test finds INVITE in
        // Allow and application/sdp in Accept, accepts "replaces" but not "foo", and GRUU is
        // announced only for a user with an instance ID.
        m_engine.Run([&] {
            m_engine.m_pConfig->RegisterSupportedMethod(eSIPMETHODTYPE_INVITE);
            m_engine.m_pConfig->RegisterSupportedMethod(eSIPMETHODTYPE_OPTIONS);
            m_engine.m_pConfig->RegisterSupportedExtension(eSIPOPTIONTAG_GRUU);
            m_engine.m_pConfig->RegisterSupportedExtension(eSIPOPTIONTAG_REPLACES);
            m_engine.m_pConfig->RegisterSupportedPayload(eSIPMEDIATYPE_APPLICATION_SDP);
        });
        ASSERT_EQ(resS_OK, m_engine.Startup());
        m_uPort = m_engine.ListenUdp();
        ASSERT_NE(0u, m_uPort);
        m_pUserConfig = NewUser("");
    }
    void TearDown() override
    {
        // The objects are let go on the core thread while the engine still exists, the components
        // before the users they are bound to.
        m_engine.Run([&] {
            for (CTestComponent* p : m_vecpComponents)
            {
                p->Drop();
            }
            for (ISceUserConfig* p : m_vecpUsers)
            {
                p->ReleaseIfRef();
            }
        });
        m_engine.TearDown();
    }

    ISceUserConfig* NewUser(const char* pszInstanceId)
    {
        ISceUserConfig* pUser = nullptr;
        m_engine.Run([&] {
            CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig, reinterpret_cast<void**>(&pUser));
            // Inside a lambda the assertion only leaves the lambda; NewUser then returns null to
            // its caller.
            ASSERT_NE(nullptr, pUser);
            CNameAddr address;
            address.SetSipUri(CString("kavelo.test"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
            pUser->SetUserAddress(address);
            pUser->SetLocalContactIdentity(CString("0123456789abcdef"));
            pUser->SetInstanceId(CString(pszInstanceId));
            m_vecpUsers.push_back(pUser);
        });
        return pUser;
    }

    // Returns a component that is initialised but not configured, because some settings, such as
    // the statistics, are refused once Configure has created the context.
    CTestComponent* NewComponent()
    {
        CTestComponent* p = nullptr;
        m_engine.Run([&] {
            p = new CTestComponent();
            EXPECT_EQ(resS_OK, p->InitializeInstance());
            m_vecpComponents.push_back(p);
        });
        return p;
    }

    // The component's own privacy setting, through its identity interface.
    static void SetComponentPrivacy(CTestComponent* pComponent, ISceUserIdentityConfig::EPrivacyMode eMode)
    {
        // Changes only this component and leaves the user's configuration alone. The tests call it
        // from inside Run, on the core thread.
        ISceUserIdentityConfig* pId = nullptr;
        pComponent->QueryIf(&IID_ISceUserIdentityConfig, reinterpret_cast<void**>(&pId));
        ASSERT_NE(nullptr, pId);
        pId->SetPrivacyMode(eMode);
        pId->ReleaseIfRef();
    }

    // Builds a body the way a received one comes about: a Content-Type header from raw text, then
    // the payload split according to it. The caller deletes the result.
    static CSipMessageBody* Body(const std::string& rstrType, const std::string& rstrPayload)
    {
        CSipHeader* pType = new CSipHeader(eHDR_CONTENT_TYPE);
        CRawHeader* pRaw = new CRawHeader();
        pRaw->AppendText(rstrType.data(), static_cast<unsigned int>(rstrType.size()));
        EXPECT_EQ(resS_OK, pType->SetRawHeader(pRaw));
        // The type and the multipart boundary are taken from this header, so it has to be parsed
        // before ParseContent uses it.
        pType->Parse(0);
        CBlob payload;
        payload.Append(reinterpret_cast<const unsigned char*>(rstrPayload.data()),
                       static_cast<unsigned int>(rstrPayload.size()));
        CSipMessageBody* pBody = new CSipMessageBody();
        EXPECT_EQ(resS_OK, pBody->ParseContent(*pType, &payload)) << rstrType;
        // The body takes over the header here, so pType is not deleted. This comes after
        // ParseContent, which still needs the header.
        EXPECT_EQ(resS_OK, pBody->SetExternalMimeHeaders(pType, nullptr));
        return pBody;
    }

    CSceEngineHarness m_engine;
    uint16_t m_uPort = 0;
    ISceUserConfig* m_pUserConfig = nullptr;
    std::vector<ISceUserConfig*> m_vecpUsers;
    std::vector<CTestComponent*> m_vecpComponents;
};

TEST_F(CSceBaseComponentTest, AsksForTheStatisticsServiceOnlyWithStatisticsSetBeforeItsContext)
{
    CTestComponent* pPlain = NewComponent();
    CTestComponent* pLate = NewComponent();
    m_engine.Run([&] {
        // The mask with and without statistics differs in one bit: 0x1FBA00A3 less 0x0FBA00A3 is
        // 0x10000000.
        EXPECT_EQ(0x0FBA00A3u, pPlain->GetSupportedServicesBitset());
        IEComUnknown* pStats = nullptr;
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipStatisticsContainer, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&pStats)));
        EXPECT_EQ(resFE_INVALID_ARGUMENT, pPlain->SetTransactionStats(nullptr));
        EXPECT_EQ(resS_OK, pPlain->SetTransactionStats(pStats));
        EXPECT_EQ(0x1FBA00A3u, pPlain->GetSupportedServicesBitset());
        // The container can be set once; even the same one is refused a second time.
        EXPECT_EQ(resFE_INVALID_STATE, pPlain->SetTransactionStats(pStats));
        IEComUnknown* pGot = nullptr;
        pPlain->GetTransactionStats(&pGot);
        EXPECT_EQ(pStats, pGot);
        if (pGot != nullptr)
        {
            pGot->ReleaseIfRef();
        }

        // Once the context exists the statistics come too late.
        EXPECT_EQ(resS_OK, pLate->Configure(m_pUserConfig, "sip:bob@127.0.0.1:5999"));
        ISipContext* pContext = nullptr;
        pLate->GetSipContext(&pContext);
        EXPECT_EQ(resSW_ALREADY_EXISTS, pLate->CreateInternalSipContext());
        ISipContext* pAgain = nullptr;
        pLate->GetSipContext(&pAgain);
        EXPECT_EQ(pContext, pAgain);
        EXPECT_EQ(resFE_INVALID_STATE, pLate->SetTransactionStats(pStats));
        // The refused call must not have set the statistics bit either.
        EXPECT_EQ(0x0FBA00A3u, pLate->GetSupportedServicesBitset());
        // Each GetSipContext gave its own reference to the same context, so both pointers are
        // released.
        for (ISipContext* p : {pContext, pAgain})
        {
            if (p != nullptr)
            {
                p->ReleaseIfRef();
            }
        }
        pStats->ReleaseIfRef();
    });
}

TEST_F(CSceBaseComponentTest, BindsOneUserOnceAndAnnouncesGruuOnlyWithAnInstanceId)
{
    CTestComponent* pWithout = NewComponent();
    CTestComponent* pWith = NewComponent();
    ISceUserConfig* pInstanceUser = NewUser("<urn:uuid:00000000-0000-1000-8000-000000000001>");
    m_engine.Run([&] {
        EXPECT_EQ(resS_OK, pWithout->Configure(m_pUserConfig, "sip:bob@127.0.0.1:5999"));
        // A second user is refused even though it is a different one; the checks below still see
        // the first user, who has no instance ID.
        EXPECT_EQ(resFE_INVALID_STATE, pWithout->Configure(pInstanceUser, "sip:bob@127.0.0.1:5999"));
        EXPECT_EQ(0u, pWithout->GetSceSipCapabilities()->m_uExtensions & eSIPOPTIONTAG_GRUU);
        // Shows that the mask is filled and that GRUU alone was left out of it.
        EXPECT_NE(0u, pWithout->GetSceSipCapabilities()->m_uExtensions & eSIPOPTIONTAG_REPLACES);
        EXPECT_EQ(resS_OK, pWith->Configure(pInstanceUser, "sip:bob@127.0.0.1:5999"));
        EXPECT_NE(0u, pWith->GetSceSipCapabilities()->m_uExtensions & eSIPOPTIONTAG_GRUU);
    });
}

// Compares three components that differ in one respect each: default settings, a user with header
// privacy and a tel Route, and challenges answered by the application.
TEST_F(CSceBaseComponentTest, ItsContextCarriesTheServicesItsSettingsCallFor)
{
    ISceUserConfig* pPrivateUser = NewUser("");
    CTestComponent* pPlain = NewComponent();
    CTestComponent* pPrivate = NewComponent();
    CTestComponent* pAppAuth = NewComponent();
    m_engine.Run([&] {
        ISceUserIdentityConfig* pId = nullptr;
        pPrivateUser->QueryIf(&IID_ISceUserIdentityConfig, reinterpret_cast<void**>(&pId));
        ASSERT_NE(nullptr, pId);
        // Set on the user and before Configure, since the services are attached while the context
        // is being created.
        pId->SetPrivacyMode(ISceUserIdentityConfig::ePRIVACY_HEADER_ID);
        pId->ReleaseIfRef();
        CSipHeader* pRoute = new CSipHeader(eHDR_ROUTE);
        const char* pc = "tel:+15145550100";
        IUri* pUri = nullptr;
        // ParseUri allocates the URI and leaves it to the caller. The assignment below copies it
        // into the header, so it can be deleted right after.
        ASSERT_EQ(resS_OK, CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri));
        pRoute->GetInternalNameAddr() = *pUri;
        delete pUri;
        pPrivateUser->SetPreLoadedRoute(pRoute);

        // Has to come before Configure: it decides whether the context gets the digest service or
        // the generic authentication service, and the checks below expect exactly one of the two.
        pAppAuth->EnableAuthenticationCallback(true, 0x1);
        for (CTestComponent* p : {pPlain, pAppAuth})
        {
            EXPECT_EQ(resS_OK, p->Configure(m_pUserConfig, "sip:bob@127.0.0.1:5999"));
        }
        EXPECT_EQ(resS_OK, pPrivate->Configure(pPrivateUser, "sip:bob@127.0.0.1:5999"));

        EXPECT_TRUE(HasService(pPlain->m_spContext.Get(), IID_ISipPacketObserverSvc));
        EXPECT_TRUE(HasService(pPlain->m_spContext.Get(), IID_ISipDigestClientAuthSvc));
        EXPECT_FALSE(HasService(pPlain->m_spContext.Get(), IID_ISipGenericClientAuthenticationSvc));
        // Privacy mode 1 (the user's default) gets no privacy service.
        EXPECT_FALSE(HasService(pPlain->m_spContext.Get(), IID_ISipPrivacySvc));

        // Only the application answers challenges.
        EXPECT_TRUE(HasService(pAppAuth->m_spContext.Get(), IID_ISipGenericClientAuthenticationSvc));
        EXPECT_FALSE(HasService(pAppAuth->m_spContext.Get(), IID_ISipDigestClientAuthSvc));

        // A tel Route cannot be the privacy server: the service comes without a resolution.
        EXPECT_TRUE(HasService(pPrivate->m_spContext.Get(), IID_ISipPrivacySvc));
        // With a Route that had to be looked up the service could come later; here nothing may be
        // left pending.
        EXPECT_FALSE(pPrivate->m_bPrivacyResolutionPending);
    });
}

TEST_F(CSceBaseComponentTest, AttachesACallsServicesInTheirProcessingOrder)
{
    ISceUserConfig* pUser = NewUser("");
    CTestComponent* pCall = NewComponent();
    m_engine.Run([&] {
        ISceUserIdentityConfig* pId = nullptr;
        pUser->QueryIf(&IID_ISceUserIdentityConfig, reinterpret_cast<void**>(&pId));
        ASSERT_NE(nullptr, pId);
        // With the default privacy mode CSipPrivacySvc would be missing from the list, as the
        // previous test shows.
        pId->SetPrivacyMode(ISceUserIdentityConfig::ePRIVACY_HEADER_ID);
        pId->SetNetworkAssertedIdentityMode(ISceUserIdentityConfig::eNAI_ENABLED);
        pId->ReleaseIfRef();
        // Adds further service bits to the base set. The mask is read while Configure builds the
        // context, so it and the spy flag must be set before that call.
        pCall->m_uServices = uSCE_SVC_BASE_SET | 0x57804;
        pCall->m_bSpy = true;
        EXPECT_EQ(resS_OK, pCall->Configure(pUser, "sip:bob@127.0.0.1:5999"));
    });
    // The whole list is compared, so a missing, an additional or a swapped service makes the test
    // fail. Someone adding a service has to enter it here at its place in the order.
    EXPECT_EQ((std::vector<std::string>{"CSipPacketObserverSvc",
                                        "CSipUserAgentSvc",
                                        "CSipGenericSvc",
                                        "CSipSessionSvc",
                                        "CSipTransferSvc07",
                                        "CSipUpdateSvc",
                                        "CSipReliableProvisionalResponseSvc",
                                        "CSipUaAssertedIdentitySvc",
                                        "CSipReplacesSvc",
                                        "CSipGlareSvc",
                                        "CSipSessionTimerSvc",
                                        "CSipDigestClientAuthSvc",
                                        "CSipRedirectionSvc",
                                        "CSipPrivacySvc",
                                        "CSipDestinationSelectionSvc",
                                        "CSipServerLocationSvc",
                                        "CSipPersistentConnectionSvc",
                                        "CSipViaManagementSvc",
                                        "CSipSymmetricUdpSvc",
                                        "CSipCoreOutputControllingSvc",
                                        "CSipConnectionBlacklistSvc"}),
              pCall->Attached());
}

// The real connection cannot come up, so the test plays the connection events itself and can check
// the state after each one.
TEST_F(CSceBaseComponentTest, WaitsForTheUsersPersistentConnectionBeforeConfiguringItsUserAgent)
{
    ISceUserConfig* pUser = NewUser("");
    CTestComponent* pComponent = NewComponent();
    CEngineSide side;
    // The Route names a port where nothing listens: the connection is never established.
    const std::string strRoute = "sip:127.0.0.1:" + std::to_string(test_support::FreePort(SOCK_STREAM)) + ";lr";
    m_engine.Run([&] {
        IUri* pUri = nullptr;
        const char* pc = strRoute.c_str();
        ASSERT_EQ(resS_OK, CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri));
        CSipHeader* pRoute = new CSipHeader(eHDR_ROUTE);
        pRoute->GetInternalNameAddr() = *pUri;
        delete pUri;
        // The Route and the persistent connection setting both go to the user before Configure,
        // which decides on the strength of them whether it has to wait.
        pUser->SetPreLoadedRoute(pRoute);
        ISceUserSecurityConfig* pSecurity = nullptr;
        pUser->QueryIf(&IID_ISceUserSecurityConfig, reinterpret_cast<void**>(&pSecurity));
        ASSERT_NE(nullptr, pSecurity);
        pSecurity->EnablePersistentTlsConnection(true);
        pSecurity->ReleaseIfRef();
        pComponent->SetBasicExtensionManager(&side);
        // The waiting result is not yet a configured component: neither m_vecConfigured nor the
        // manager has heard anything at this point.
        EXPECT_EQ(resSW_SCE_WAITING_PERSISTENT_CONNECTION, pComponent->Configure(pUser, "sip:bob@127.0.0.1:5999"));
        EXPECT_TRUE(pComponent->m_vecConfigured.empty());
        EXPECT_EQ(0u, side.m_uContexts.load());
        // Errors and the end of the connection do not end the wait.
        pComponent->EvErrorOnConnection(pUser);
        pComponent->EvConnectionTerminated(pUser);
        EXPECT_TRUE(pComponent->m_vecConfigured.empty());
        // Only this event ends the wait. It completes the configuration exactly once: one entry in
        // m_vecConfigured and one context reported to the manager.
        pComponent->EvConnectionEstablished(pUser);
        EXPECT_EQ(std::vector<int>{0}, pComponent->m_vecConfigured);
        EXPECT_EQ(1u, side.m_uContexts.load());
        // Established again later: nothing is pending any more.
        pComponent->EvConnectionEstablished(pUser);
        EXPECT_EQ(std::vector<int>{0}, pComponent->m_vecConfigured);
        // The manager is a local of this test, while the component lives until TearDown, so the
        // link must be cut before the function returns.
        pComponent->SetBasicExtensionManager(nullptr);
    });
}

// Walks through the sources of a Contact one by one: listening address, public GRUU, temporary
// GRUU for an anonymous component, and forced Contact. Each header returned belongs to the caller
// and may be null, which delete accepts.
TEST_F(CSceBaseComponentTest, BuildsContactsFromTheListeningAddressForcedContactsAndGruus)
{
    CTestComponent* pComponent = NewComponent();
    ISceUserConfig* pForcedUser = NewUser("");
    CTestComponent* pForced = NewComponent();
    // What the listening address gives: the user's local contact identity, the loopback address
    // and the port that SetUp got from ListenUdp.
    const std::string strLocal = "<sip:0123456789abcdef@127.0.0.1:" + std::to_string(m_uPort) + ">";
    m_engine.Run([&] {
        EXPECT_EQ(resS_OK, pComponent->Configure(m_pUserConfig, "sip:bob@127.0.0.1:5999"));
        CSipHeader* pContact = pComponent->BuildContactHelper(CSceBaseComponent::eCONTACT_USER, IUri::eSIP);
        EXPECT_EQ(strLocal, HeaderChainText(pContact));
        delete pContact;
        // Nothing listens on TLS: no sips Contact.
        pContact = pComponent->BuildContactHelper(CSceBaseComponent::eCONTACT_DEVICE, IUri::eSIPS);
        EXPECT_EQ("<none>", HeaderChainText(pContact));
        delete pContact;

        ISceGruuConfig* pGruu = nullptr;
        m_pUserConfig->QueryIf(&IID_ISceGruuConfig, reinterpret_cast<void**>(&pGruu));
        ASSERT_NE(nullptr, pGruu);
        CSipUri* pPublic = new CSipUri();
        pPublic->Set(CString("kavelo.test"), 0, CString("alice"), CSipUri::eUNSECURE);
        // Creates the parameter without a value, so the URI is written with a bare ";gr".
        pPublic->GetParam("gr", CSipUri::eCREATE_IF_NOT_FOUND);
        // The user's configuration takes over this URI, and likewise the temporary one below, so
        // neither is deleted here.
        pGruu->SetPublicGruu(pPublic);
        CSipUri* pTemp = new CSipUri();
        pTemp->Set(CString("kavelo.test"), 0, CString("tgruu.7hs"), CSipUri::eUNSECURE);
        pGruu->AddTempGruu(pTemp);
        pGruu->ReleaseIfRef();
        // The GRUUs are picked up by a component configured before they were set. The user Contact
        // switches to the public one, while the device Contact keeps the listening address.
        pContact = pComponent->BuildContactHelper(CSceBaseComponent::eCONTACT_USER, IUri::eSIP);
        EXPECT_EQ("<sip:alice@kavelo.test;gr>", HeaderChainText(pContact));
        delete pContact;
        pContact = pComponent->BuildContactHelper(CSceBaseComponent::eCONTACT_DEVICE, IUri::eSIP);
        EXPECT_EQ(strLocal, HeaderChainText(pContact));
        delete pContact;
        // An anonymous component must not show alice's address, so the user Contact now takes the
        // temporary GRUU, although the public one is still set.
        SetComponentPrivacy(pComponent, ISceUserIdentityConfig::ePRIVACY_ANONYMOUS);
        pContact = pComponent->BuildContactHelper(CSceBaseComponent::eCONTACT_USER, IUri::eSIP);
        EXPECT_EQ("<sip:tgruu.7hs@kavelo.test>", HeaderChainText(pContact));
        delete pContact;

        // Forced Contacts of the scheme asked for, and no other source.
        CSipHeader* pForcedContact = new CSipHeader(eHDR_CONTACT);
        pForcedContact->GetInternalNameAddr().SetSipUri(CString("192.0.2.7"), 5070, CString("forced"),
                                                        CSipUri::eUNSECURE, CString());
        // The user takes over the header. It is set before the component is configured.
        pForcedUser->SetForcedContact(pForcedContact);
        EXPECT_EQ(resS_OK, pForced->Configure(pForcedUser, "sip:bob@127.0.0.1:5999"));
        pContact = pForced->BuildContactHelper(CSceBaseComponent::eCONTACT_USER, IUri::eSIP);
        EXPECT_EQ("<sip:forced@192.0.2.7:5070>", HeaderChainText(pContact));
        delete pContact;
        // The only forced Contact is a sip one. Asking for sips gives nothing, since a forced
        // Contact rules out falling back on the listening address.
        pContact = pForced->BuildContactHelper(CSceBaseComponent::eCONTACT_USER, IUri::eSIPS);
        EXPECT_EQ("<none>", HeaderChainText(pContact));
        delete pContact;
    });
}

TEST_F(CSceBaseComponentTest, PutsItsUaCapabilitiesOnContactsLeavingOutWhatItAnnouncesElsewhere)
{
    CTestComponent* pComponent = NewComponent();
    m_engine.Run([&] {
        EXPECT_EQ(resS_OK, pComponent->Configure(m_pUserConfig, "sip:bob@127.0.0.1:5999"));
        // Handed over to the component by SetUaCapabilities, so the test does not delete it.
        CSceSipFeatureSet* pCaps = new CSceSipFeatureSet();
        pCaps->AddFeatureTag(eSIPFEATURETAG_AUDIO, true);
        // SetUp registers INVITE but not MESSAGE. The user Contact therefore lists MESSAGE alone
        // in its methods, while the device Contact has to keep INVITE.
        pCaps->AddFeatureTag(eSIPFEATURETAG_METHODS, CToken(CToken::eCS_SIP_HEADER, "INVITE"), true);
        pCaps->AddFeatureTag(eSIPFEATURETAG_METHODS, CToken(CToken::eCS_SIP_HEADER, "MESSAGE"), true);
        EXPECT_EQ(resS_OK, pComponent->SetUaCapabilities(pCaps));
        CSipHeader* pUser = pComponent->BuildContactHelper(CSceBaseComponent::eCONTACT_USER, IUri::eSIP);
        CSipHeader* pDevice = pComponent->BuildContactHelper(CSceBaseComponent::eCONTACT_DEVICE, IUri::eSIP);
        const std::string strUser = HeaderChainText(pUser);
        const std::string strDevice = HeaderChainText(pDevice);
        // INVITE is in the component's Allow: its user Contact does not repeat it.
        EXPECT_NE(std::string::npos, strUser.find(";audio")) << strUser;
        EXPECT_NE(std::string::npos, strUser.find("MESSAGE")) << strUser;
        EXPECT_EQ(std::string::npos, strUser.find("INVITE")) << strUser;
        EXPECT_NE(std::string::npos, strDevice.find("INVITE")) << strDevice;
        delete pUser;
        delete pDevice;
    });
}

// SendRequest owns its headers, body and preferences whatever the result, so each call gets fresh
// objects and the test deletes none. A leak would show only under a leak checker.
TEST_F(CSceBaseComponentTest, RefusesSessionMethodsAndTakesOverWhatItIsGiven)
{
    CTestComponent* pComponent = NewComponent();
    m_engine.Run([&] {
        // Nothing may leak: the refusals delete the headers, the body and the preferences.
        EXPECT_EQ(resFE_INVALID_STATE, pComponent->SendRequest(eSIPMETHODTYPE_MESSAGE, nullptr, new CHeaderList(),
                                                               new CSipMessageBody(), new CSceCallerPreferences()));
        EXPECT_EQ(resS_OK, pComponent->Configure(m_pUserConfig, "sip:bob@127.0.0.1:5999"));
        // These methods are refused on a configured component too, now as a wrong argument.
        // MESSAGE above failed merely because there was no configuration yet.
        for (ESipMethodType e : {eSIPMETHODTYPE_INVITE, eSIPMETHODTYPE_ACK, eSIPMETHODTYPE_BYE, eSIPMETHODTYPE_CANCEL,
                                 eSIPMETHODTYPE_SUBSCRIBE, eSIPMETHODTYPE_UPDATE})
        {
            EXPECT_EQ(resFE_INVALID_ARGUMENT,
                      pComponent->SendRequest(e, nullptr, new CHeaderList(), new CSipMessageBody(),
                                              new CSceCallerPreferences()))
                << e;
        }
    });
}

TEST_F(CSceBaseComponentTest, AnswersARequireItCannotMeetWith420AndItsCapabilities)
{
    CTestComponent* pComponent = NewComponent();
    m_engine.Run([&] {
        EXPECT_EQ(resS_OK, pComponent->Configure(m_pUserConfig, "sip:bob@127.0.0.1:5999"));
        // The block holds just the headers the check needs. "replaces" is registered in SetUp, so
        // this request passes and no answer is sent.
        CSipPacket* pOk = sip_test::ReceiveHeaderBlock(
            "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nRequire: replaces\r\nCSeq: 1 OPTIONS\r\n\r\n");
        CSipPacket* pBad = sip_test::ReceiveHeaderBlock(
            "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nRequire: replaces, foo\r\nCSeq: 1 OPTIONS\r\n\r\n");
        CFakeServerCtrl* pCtrl = new CFakeServerCtrl();
        EXPECT_EQ(resS_OK, pComponent->VerifyServerRequest(*pOk, pCtrl));
        EXPECT_EQ(0u, pCtrl->m_uCode);
        // The component sends the 420 itself and also returns an error, so the request is already
        // answered when the caller sees the failure.
        EXPECT_EQ(resFE_SCE_UNSUPPORTED_EXTENSION, pComponent->VerifyServerRequest(*pBad, pCtrl));
        EXPECT_EQ(420u, pCtrl->m_uCode);
        EXPECT_NE(std::string::npos, pCtrl->m_strHeaders.find("Unsupported: foo")) << pCtrl->m_strHeaders;
        // Unsupported names only what is missing: of "replaces, foo" it may contain foo alone.
        EXPECT_EQ(std::string::npos, pCtrl->m_strHeaders.find("Unsupported: replaces")) << pCtrl->m_strHeaders;
        EXPECT_NE(std::string::npos, pCtrl->m_strHeaders.find("Allow: INVITE")) << pCtrl->m_strHeaders;
        // Other packages' bodies (the subscriber's) may come before or after it.
        EXPECT_NE(std::string::npos, pCtrl->m_strHeaders.find("application/sdp")) << pCtrl->m_strHeaders;
        EXPECT_NE(std::string::npos, pCtrl->m_strHeaders.find("Accept: ")) << pCtrl->m_strHeaders;
        EXPECT_NE(std::string::npos, pCtrl->m_strHeaders.find("Supported:")) << pCtrl->m_strHeaders;
        pCtrl->ReleaseIfRef();
        pOk->Release();
        pBad->Release();
    });
}

// Follows the reference count of the fake control, which starts at 1, rises to 2 while the
// application holds a challenge and falls back to 1 with the answer.
TEST_F(CSceBaseComponentTest, HandsChallengesToTheApplicationOnlyWhenAskedAndEachAnswerCountsOnce)
{
    CTestComponent* pComponent = NewComponent();
    CChallengeMgr mgr;
    m_engine.Run([&] {
        CSipPacket* p401 = sip_test::ReceiveHeaderBlock("SIP/2.0 401 Unauthorized\r\nCSeq: 1 MESSAGE\r\n\r\n");
        CFakeClientCtrl* pCtrl = new CFakeClientCtrl();

        // Callback off: the challenge goes on as it is.
        pComponent->EvChallenged(nullptr, pCtrl, *p401);
        EXPECT_EQ(1u, pCtrl->m_uNext);

        pComponent->SetBasicExtensionManager(&mgr);
        pComponent->EnableAuthenticationCallback(true, 0);
        pComponent->EvChallenged(nullptr, pCtrl, *p401);
        // The opaque value is the control's interface pointer. The inner cast matters because the
        // fake has two bases, and its own address may differ from that of the interface.
        EXPECT_EQ(static_cast<void*>(static_cast<ISipClientEventControl*>(pCtrl)), mgr.m_opqChallenge);
        EXPECT_EQ(2u, pCtrl->GetReferenceCount());
        // Accepting re-issues with the request's own opaque value; a failed re-issue ends it.
        pComponent->AcceptChallenge(mgr.m_opqChallenge);
        EXPECT_EQ(1u, pCtrl->m_uReIssued);
        EXPECT_EQ(reinterpret_cast<void*>(0x5a), pCtrl->m_opqReIssued);
        EXPECT_EQ(1u, pCtrl->m_uCleared);
        EXPECT_EQ(1u, pCtrl->GetReferenceCount());

        pComponent->EvChallenged(nullptr, pCtrl, *p401);
        // Rejecting lets the 401 go on as an ordinary response: m_uNext goes from 1 to 2, and the
        // reference is dropped.
        pComponent->RejectChallenge(mgr.m_opqChallenge);
        EXPECT_EQ(2u, pCtrl->m_uNext);
        EXPECT_EQ(1u, pCtrl->GetReferenceCount());

        // An answer for a challenge the component never handed out is ignored.
        pComponent->CancelAuthentication(CString("kavelo.test"), nullptr);
        // This control was handed out earlier, but its challenge has been answered. The value no
        // longer matches anything, so m_uNext stays at 2, and SetCredentials reports a wrong
        // argument.
        pComponent->CancelAuthentication(CString("kavelo.test"), pCtrl);
        EXPECT_EQ(resFE_INVALID_ARGUMENT,
                  pComponent->SetCredentials(CString("kavelo.test"), CString("alice"), CString("x"), pCtrl));
        EXPECT_EQ(2u, pCtrl->m_uNext);
        // The manager is on this function's stack and must be detached before it goes out of
        // scope.
        pComponent->SetBasicExtensionManager(nullptr);
        pCtrl->ReleaseIfRef();
        p401->Release();
    });
}

// Runs GetBodies over a table of bodies. Success and finding the SDP are checked apart, because a
// body can contain the SDP and still be refused for another part.
TEST_F(CSceBaseComponentTest, FindsExpectedBodiesInContainersUpToFourLevelsDeep)
{
    m_engine.Run([&] {
        const std::string strSdpPart = "Content-Type: application/sdp\r\n\r\nv=0\r\n";
        // Wraps one SDP part in the given number of multipart containers with the boundaries l1,
        // outermost, to l<n>. Nest(2) is an l1 container holding an l2 container holding the SDP.
        // The number must be at least 1, as uLevels - 1 would wrap round for 0.
        auto Nest = [&](unsigned uLevels) {
            std::string strBody =
                "--l" + std::to_string(uLevels) + "\r\n" + strSdpPart + "--l" + std::to_string(uLevels) + "--\r\n";
            // Goes from the inside out: each round encloses the text so far in a container whose
            // part header names the boundary of the next inner level.
            for (unsigned u = uLevels - 1; u >= 1; --u)
            {
                strBody = "--l" + std::to_string(u) + "\r\nContent-Type: multipart/mixed;boundary=l" +
                          std::to_string(u + 1) + "\r\n\r\n" + strBody + "\r\n--l" + std::to_string(u) + "--\r\n";
            }
            return strBody;
        };
        struct SCase
        {
            const char* m_pszName;
            std::string m_strType;
            std::string m_strPayload;
            // False as soon as a part that is not expected lacks handling=optional, even if the
            // SDP was found: the two text/html cases differ only in that header.
            bool m_bSuccess;
            bool m_bSdpFound;
        } astCases[] = {
            {"single sdp", "application/sdp", "v=0\r\n", true, true},
            {"sdp and an optional unknown part", "multipart/mixed;boundary=b",
             "--b\r\n" + strSdpPart +
                 "--b\r\nContent-Type: text/html\r\nContent-Disposition: render;handling=optional"
                 "\r\n\r\n<p/>\r\n--b--\r\n",
             true, true},
            {"sdp and a required unknown part", "multipart/mixed;boundary=b",
             "--b\r\n" + strSdpPart + "--b\r\nContent-Type: text/html\r\n\r\n<p/>\r\n--b--\r\n", false, true},
            {"alternative container", "multipart/alternative;boundary=b", "--b\r\n" + strSdpPart + "--b--\r\n", false,
             false},
            {"encoded sdp", "multipart/related;boundary=b",
             "--b\r\nContent-Type: application/sdp\r\nContent-Encoding: gzip\r\n\r\nv=0\r\n--b--\r\n", false, false},
            {"sdp of another disposition", "multipart/mixed;boundary=b",
             "--b\r\nContent-Type: application/sdp\r\nContent-Disposition: early-session\r\n\r\nv=0\r\n--b--\r\n",
             false, false},
            {"four levels", "multipart/mixed;boundary=l1", Nest(4), true, true},
            {"five levels", "multipart/mixed;boundary=l1", Nest(5), false, false},
        };
        for (const SCase& rstCase : astCases)
        {
            CSipMessageBody* pBody = Body(rstCase.m_strType, rstCase.m_strPayload);
            const CBlob* pSdp = nullptr;
            CVector<CSceBaseComponent::SSearchedBody> vecSearched;
            // Asks for application/sdp with the disposition "session" and says where to put the
            // result. The upper-case "SDP" still matches the lower-case type in the messages, and
            // a part without Content-Disposition counts as a session body.
            vecSearched.Append(CSceBaseComponent::SSearchedBody{"application", "SDP", "session", &pSdp});
            const QvResult res = CSceBaseComponent::GetBodies(*pBody, g_stSceXml, vecSearched);
            EXPECT_EQ(rstCase.m_bSuccess, QV_SUCCEEDED(res)) << rstCase.m_pszName;
            EXPECT_EQ(rstCase.m_bSdpFound, pSdp != nullptr) << rstCase.m_pszName;
            if (pSdp != nullptr)
            {
                // Compares three bytes only, so it does not matter whether the line end belongs to
                // the part. The blob is read before the body is deleted below.
                EXPECT_EQ("v=0", std::string(reinterpret_cast<const char*>(pSdp->GetData()), 3)) << rstCase.m_pszName;
                // A satisfied entry leaves the vector.
                EXPECT_EQ(0u, vecSearched.GetSize()) << rstCase.m_pszName;
            }
            delete pBody;
        }
    });
}
}  // namespace
