// A user configuration with its registered parts: defaults, the route and contact headers it
// takes, the order in which parts answer, the identity and security parts, and the breaking of
// reference cycles when only objects it keeps alive still hold it.
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceGruuConfig.h"
#include "Sce/SceCoreComponents/ISceUaCapabilitiesConfig.h"
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "SipStack/SipParser/CSipUri.h"
#include "Sce/SceCoreComponents/ISceUserConfigTermination.h"
#include "Sce/SceCoreComponents/ISceUserIdentityConfig.h"
#include "Sce/SceCoreComponents/ISceUserSecurityConfig.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "support/SceEngineHarness.h"

namespace
{
using sce_test::CSceEngineHarness;

inline constexpr SEComGuid IID_ITestPart = MakeEComGuid("ITestPart");

// The interface exists only in this file, so a successful query for it must have been answered by
// one of the two test parts.
class ITestPart : public IEComUnknown
{
public:
    virtual const char* Name() const = 0;
};

// A per-user part offering ITestPart under its class's name.
template <int N>
class CTestPart : public CEComDelegatingUnknown, public ITestPart
{
public:
    explicit CTestPart(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter) {}
    ECOM_DELEGATING_UNKNOWN_METHODS
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
    {
        *ppCreated = new CTestPart(pOuter);
        return resS_OK;
    }
    // The part answers for its own interface and leaves other identifiers to the base class.
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (IsEqualSEComGuid(pIid, &IID_ITestPart))
        {
            *ppInterface = static_cast<ITestPart*>(this);
            // This reference belongs to the caller, who has to balance it with ReleaseIfRef, as
            // the registration order test does.
            AddIfRef();
            return resS_OK;
        }
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    // Both instantiations offer the same interface, so the name is the only way to tell which part
    // answered.
    const char* Name() const override { return N == 1 ? "first" : "second"; }
};
inline constexpr SEComGuid CLSID_CTestPart1 = MakeEComGuid("CTestPart1");
inline constexpr SEComGuid CLSID_CTestPart2 = MakeEComGuid("CTestPart2");

// Serializes a single header without those chained behind it. For the two service routes below,
// the first yields just "<sip:p1.example.com>;lr=1".
std::string Text(const CSipHeader& rHeader)
{
    CSipHeader copy(rHeader);
    // Detaching passes the copied chain to the caller, so it is deleted here. It is done on a copy
    // because the argument is const and its chain must stay intact.
    delete copy.DetachNextHeaders();
    CBlob blob;
    copy.Serialize(blob);
    // The length is passed explicitly, so the text does not depend on a terminating zero in the
    // blob.
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// The caller owns the returned address until it passes it on. A parse failure is recorded but does
// not stop the function, so a CNameAddr is returned in that case too.
CNameAddr* NewAddress(const char* pszUri)
{
    IUri* pUri = nullptr;
    // The parser gets its own pointer, which leaves pszUri as the full text for the failure
    // message.
    const char* pc = pszUri;
    EXPECT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri))) << pszUri;
    CNameAddr* pAddress = new CNameAddr();
    pAddress->SetUri(pUri, CString());
    return pAddress;
}

// The parameter always gets the value "1", so "lr" appears as ";lr=1" in the serialized text. The
// caller owns the header until a setter takes it.
CSipHeader* NewRouteLike(ESipHeaderType eType, const char* pszHost, const char* pszParam)
{
    CSipHeader* pHeader = new CSipHeader(eType);
    pHeader->GetInternalNameAddr().SetSipUri(CString(pszHost), 0, CString(), CSipUri::eUNSECURE, CString());
    EXPECT_EQ(resS_OK, pHeader->SetParam(pszParam, CString("1")));
    return pHeader;
}

class CSceUserConfigTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(m_engine.SetUp()); }
    void TearDown() override
    {
        m_engine.TearDown();
        // A reference left unreleased by a test, or a cycle that was not broken, keeps a
        // configuration alive and shows up here. Each test must therefore release the interfaces
        // it queried.
        EXPECT_EQ(0u, CSceUserConfig::GetInstanceCount());
    }
    // The caller owns the returned reference. A failed creation is only recorded here, so callers
    // check for null before they use the result.
    ISceUserConfig* NewUserConfig()
    {
        ISceUserConfig* p = nullptr;
        EXPECT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig,
                                              reinterpret_cast<void**>(&p)));
        return p;
    }
    CSceEngineHarness m_engine;
};

TEST_F(CSceUserConfigTest, AFreshConfigurationHasTheInvalidDefaults)
{
    ISceUserConfig* p = NewUserConfig();
    ASSERT_NE(nullptr, p);
    const CNameAddr& rAddress = p->GetUserAddress();
    ASSERT_NE(nullptr, rAddress.GetUri());
    // Text() takes a header, so the address is put into a To header merely to get it serialized.
    CSipHeader header(eHDR_TO);
    header.GetInternalNameAddr() = rAddress;
    EXPECT_EQ("Invalid User <sip:user@host.invalid>", Text(header));
    EXPECT_EQ(CString("InvalidUser"), p->GetLocalContactIdentity());
    EXPECT_EQ(ISceUserConfig::eTELURI_DONTRESOLVE, p->GetTelUriBehavior());
    EXPECT_EQ(ISceUserConfig::eSERVICE_ROUTE_DEFAULT, p->GetServiceRouteTreatment());
    EXPECT_EQ(nullptr, p->GetPreLoadedRoute());
    EXPECT_EQ(nullptr, p->GetServiceRoute());
    EXPECT_EQ(nullptr, p->GetForcedContact());
    EXPECT_TRUE(p->GetInstanceId().IsEmpty());
    p->ReleaseIfRef();
}

TEST_F(CSceUserConfigTest, TakesOnlyHeadersOfTheirTypeAndStoresServiceRoutesAsRoutes)
{
    ISceUserConfig* p = NewUserConfig();
    ASSERT_NE(nullptr, p);
    CSipHeader* pRoute = NewRouteLike(eHDR_ROUTE, "proxy.example.com", "lr");
    EXPECT_EQ(resS_OK, p->SetPreLoadedRoute(pRoute));
    CSipHeader* pContact = NewRouteLike(eHDR_CONTACT, "device.example.com", "ob");
    // On refusal SetPreLoadedRoute leaves the header with the caller, which is why the same
    // pContact can be passed to SetForcedContact two lines later.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, p->SetPreLoadedRoute(pContact));
    EXPECT_EQ(pRoute, p->GetPreLoadedRoute()) << "the old route stays";
    EXPECT_EQ(resS_OK, p->SetForcedContact(pContact));
    // A Route as forced contact is refused and deleted (ASan sees a leak otherwise).
    EXPECT_EQ(resFE_INVALID_ARGUMENT, p->SetForcedContact(NewRouteLike(eHDR_ROUTE, "x.example.com", "lr")));
    EXPECT_EQ(pContact, p->GetForcedContact());

    CSipHeader* pServiceRoute = NewRouteLike(eHDR_SERVICE_ROUTE, "p1.example.com", "lr");
    // The second route carries "x" instead of "lr", so the checks below can tell the two apart and
    // see that the order is kept.
    ASSERT_EQ(resS_OK, pServiceRoute->AppendNextHeader(NewRouteLike(eHDR_SERVICE_ROUTE, "p2.example.com", "x"), false));
    ASSERT_EQ(resS_OK, p->SetServiceRoute(pServiceRoute));
    const CSipHeader* pStored = p->GetServiceRoute();
    ASSERT_NE(nullptr, pStored);
    // The type changes from Service-Route to Route, and the check on the next header shows that
    // this holds for the chained header too, not just for the first.
    EXPECT_EQ(eHDR_ROUTE, pStored->GetHeaderType());
    EXPECT_EQ("<sip:p1.example.com>;lr=1", Text(*pStored));
    ASSERT_NE(nullptr, pStored->InternalGetNextHeader(0));
    EXPECT_EQ(eHDR_ROUTE, pStored->InternalGetNextHeader(0)->GetHeaderType());
    EXPECT_EQ("<sip:p2.example.com>;x=1", Text(*pStored->InternalGetNextHeader(0)));
    // Index 0 is the header after the first, so null at index 1 means that the stored chain has
    // exactly two headers.
    EXPECT_EQ(nullptr, pStored->InternalGetNextHeader(1));
    CSipHeader* pTo = new CSipHeader(eHDR_TO);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, p->SetServiceRoute(pTo));
    // SetServiceRoute does not take a header it refuses, so the test deletes it. This differs from
    // SetForcedContact, which deletes what it refuses.
    delete pTo;
    EXPECT_EQ(pStored, p->GetServiceRoute());
    p->ReleaseIfRef();
}

TEST_F(CSceUserConfigTest, PartsAnswerInRegistrationOrderAndTerminationIsNotOffered)
{
    ASSERT_EQ(resS_OK, RegisterECom(&CLSID_CTestPart1, &CTestPart<1>::CreateInstance));
    ASSERT_EQ(resS_OK, RegisterECom(&CLSID_CTestPart2, &CTestPart<2>::CreateInstance));
    m_engine.Run([&] {
        // Both parts are registered before the configuration is created, so the new one holds
        // both. The order of these two calls decides which part answers for ITestPart.
        EXPECT_EQ(resS_OK, m_engine.m_pConfig->RegisterUserConfigObject(&CLSID_CTestPart1));
        EXPECT_EQ(resS_OK, m_engine.m_pConfig->RegisterUserConfigObject(&CLSID_CTestPart2));
    });
    ISceUserConfig* p = NewUserConfig();
    ASSERT_NE(nullptr, p);
    ITestPart* pPart = nullptr;
    ASSERT_EQ(resS_OK, p->QueryIf(&IID_ITestPart, reinterpret_cast<void**>(&pPart)));
    // Both parts could answer this query; the one registered first wins.
    EXPECT_STREQ("first", pPart->Name());
    // A part reaches its siblings and the configuration through it.
    ISceUserSecurityConfig* pSecurity = nullptr;
    ASSERT_EQ(resS_OK, pPart->QueryIf(&IID_ISceUserSecurityConfig, reinterpret_cast<void**>(&pSecurity)));
    EXPECT_EQ(ISceUserSecurityConfig::eSIGSEC_NONE, pSecurity->GetSignalingSecurityPolicy());
    pSecurity->ReleaseIfRef();
    pPart->ReleaseIfRef();
    // The pointer starts as null and must still be null afterwards, so a refusal that nevertheless
    // wrote an interface would be noticed.
    void* pTermination = nullptr;
    EXPECT_EQ(0x80000004u, p->QueryIf(&IID_ISceUserConfigTermination, &pTermination));
    EXPECT_EQ(nullptr, pTermination);
    p->ReleaseIfRef();
    // The classes are unregistered only after the configuration that holds their parts has been
    // released.
    UnregisterECom(&CLSID_CTestPart2);
    UnregisterECom(&CLSID_CTestPart1);
}

TEST_F(CSceUserConfigTest, PreferredIdentitiesMustHaveTheirUriTypes)
{
    ISceUserConfig* p = NewUserConfig();
    ASSERT_NE(nullptr, p);
    ISceUserIdentityConfig* pIdentity = nullptr;
    ASSERT_EQ(resS_OK, p->QueryIf(&IID_ISceUserIdentityConfig, reinterpret_cast<void**>(&pIdentity)));
    EXPECT_EQ(ISceUserIdentityConfig::ePRIVACY_DISABLED, pIdentity->GetPrivacyMode());
    // The first argument is the SIP identity and the second the tel identity. Either may be null,
    // which leaves that identity unset.
    ASSERT_EQ(resS_OK, pIdentity->SetPreferredIdentity(NewAddress("sip:alice@example.com"), nullptr));
    const CNameAddr* pSip = nullptr;
    const CNameAddr* pTel = nullptr;
    pIdentity->GetPreferredIdentity(pSip, pTel);
    ASSERT_NE(nullptr, pSip);
    EXPECT_EQ(nullptr, pTel);

    // Refused: both given objects are deleted (ASan), the stored ones stay.
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              pIdentity->SetPreferredIdentity(NewAddress("tel:+15551234"), NewAddress("tel:+15551234")));
    // The first address would be valid by itself, but the second is not a tel URI. The pair is
    // taken or refused as a whole, so bob must not replace alice.
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              pIdentity->SetPreferredIdentity(NewAddress("sip:bob@example.com"), NewAddress("sip:bob@example.com")));
    const CNameAddr* pSipAfter = nullptr;
    pIdentity->GetPreferredIdentity(pSipAfter, pTel);
    // Comparing pointers shows that the stored object itself survived both refusals, not merely an
    // equal address.
    EXPECT_EQ(pSip, pSipAfter);

    // A successful call replaces both identities together: alice goes although only a tel identity
    // is given.
    ASSERT_EQ(resS_OK, pIdentity->SetPreferredIdentity(nullptr, NewAddress("tel:+15551234")));
    pIdentity->GetPreferredIdentity(pSip, pTel);
    EXPECT_EQ(nullptr, pSip) << "a null SIP identity clears it";
    EXPECT_NE(nullptr, pTel);
    pIdentity->ReleaseIfRef();
    p->ReleaseIfRef();
}

// The number becomes part of the host, so 2 gives "t2.example.com" and the test can follow single
// entries through the queue. The caller owns the result until it is handed over.
CSipUri* NewGruu(unsigned uNumber)
{
    CSipUri* pUri = new CSipUri();
    pUri->GetHostPort() = CHostPort(CString(("t" + std::to_string(uNumber) + ".example.com").c_str()), 0);
    return pUri;
}

std::string Host(const CSipUri* pUri)
{
    return pUri == nullptr ? "<none>" : pUri->GetHostPort().GetHost().CStr();
}

TEST_F(CSceUserConfigTest, TemporaryGruusQueueUpToTheirRoomAndAreHandedOutOldestFirst)
{
    ISceUserConfig* p = NewUserConfig();
    ASSERT_NE(nullptr, p);
    ISceGruuConfig* pGruu = nullptr;
    ASSERT_EQ(resS_OK, p->QueryIf(&IID_ISceGruuConfig, reinterpret_cast<void**>(&pGruu)));
    EXPECT_EQ(nullptr, pGruu->GetTempGruu());
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pGruu->AddTempGruu(nullptr));
    // The queue has room for ten by default. The eleventh call still succeeds, but it pushes out
    // t1 and leaves t2 to t11.
    for (unsigned u = 1; u <= 11; ++u)
    {
        ASSERT_EQ(resS_OK, pGruu->AddTempGruu(NewGruu(u)));
    }
    // This call also takes t2 out of the queue, so the nine entries t3 to t11 remain for the next
    // step.
    EXPECT_EQ("t2.example.com", Host(pGruu->GetTempGruu())) << "the first of eleven was dropped";
    // Lowering the room to two trims the queue at once: t3 to t9 are dropped, while t10 and t11
    // stay.
    pGruu->ConfigureTempGruus(2);  // nine queued: the seven oldest go
    EXPECT_EQ("t10.example.com", Host(pGruu->GetTempGruu()));
    EXPECT_EQ("t11.example.com", Host(pGruu->GetTempGruu()));
    // The call before took the last queued entry. It is handed out again until a new one is queued
    // or everything is invalidated.
    EXPECT_EQ("t11.example.com", Host(pGruu->GetTempGruu())) << "an empty queue keeps the last one";
    pGruu->SetPublicGruu(NewGruu(99));
    EXPECT_EQ("t99.example.com", Host(pGruu->GetPublicGruu()));
    // With t12 queued and t11 as the last one handed out, the null result below shows that
    // InvalidateAllGruus clears both.
    pGruu->AddTempGruu(NewGruu(12));
    pGruu->InvalidateAllGruus();
    EXPECT_EQ(nullptr, pGruu->GetTempGruu());
    EXPECT_EQ(nullptr, pGruu->GetPublicGruu());
    pGruu->AddTempGruu(NewGruu(13));  // still held when the user goes (LSan)
    pGruu->ReleaseIfRef();

    ISceUaCapabilitiesConfig* pCapabilities = nullptr;
    ASSERT_EQ(resS_OK, p->QueryIf(&IID_ISceUaCapabilitiesConfig, reinterpret_cast<void**>(&pCapabilities)));
    EXPECT_EQ(nullptr, pCapabilities->GetUaCapabilities());
    EXPECT_EQ(resS_OK, pCapabilities->SetUaCapabilities(new CSceSipFeatureSet()));
    // The configuration owns the feature set it is given. Replacing it deletes the earlier object,
    // and the test must not delete either one.
    EXPECT_EQ(resS_OK, pCapabilities->SetUaCapabilities(new CSceSipFeatureSet()));  // the first is deleted
    EXPECT_NE(nullptr, pCapabilities->GetUaCapabilities());
    pCapabilities->ReleaseIfRef();
    p->ReleaseIfRef();
}
}  // namespace
