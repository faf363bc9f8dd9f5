// The registration part of a user configuration: its defaults, the registrar list it owns, and
// that it is reached through the user configuration and reaches the user's other parts.
#include <gtest/gtest.h>

#include "support/AssertRecorder.h"
#include "Framework/ECom/EComFactory.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceGruuConfig.h"
#include "Sce/SceUaSsp/IUaSspRegistrationConfig.h"
#include "Sce/Startup/CSceUaSspInitializer.h"
#include "SipStack/SipParser/CHostPort.h"

namespace
{
// Creates a whole user configuration by its class ID but asks for its registration interface, so
// each test works on the part as it sits inside the complete object.
class CUaSspRegistrationConfigTest : public ::testing::Test
{
protected:
    test_support::CAssertWatch m_assertWatch;
    void SetUp() override
    {
        ASSERT_EQ(resS_OK, CSceUaSspInitializer::Initialize());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_IUaSspRegistrationConfig,
                                              reinterpret_cast<void**>(&m_pConfig)));
        m_assertWatch.Start();
    }
    void TearDown() override
    {
        // googletest runs TearDown even after a fatal failure in SetUp, so the pointer can still
        // be null here.
        if (m_pConfig != nullptr)
        {
            // The configuration is released while the component is still up, and Check comes last
            // so that assertions raised by the release or by Finalize are seen.
            m_pConfig->ReleaseIfRef();
        }
        CSceUaSspInitializer::Finalize();
        m_assertWatch.Check();
    }

    // Builds the list and its entries on the heap because SetRegistrarList takes ownership of
    // both; the caller must not delete them afterwards.
    static CVector<CHostPort*>* NewList(std::initializer_list<const char*> hosts)
    {
        auto* pvec = new CVector<CHostPort*>();
        for (const char* psz : hosts)
        {
            pvec->Append(new CHostPort(CString(psz), 5060));
        }
        return pvec;
    }
    // Fetches the list anew on each call, since SetRegistrarList may have replaced it. A missing
    // list gives an empty vector, and a null entry shows up as "(null)" so that it still counts.
    // Ports are not compared.
    std::vector<std::string> Hosts()
    {
        std::vector<std::string> vec;
        CVector<CHostPort*>* pvec = m_pConfig->GetRegistrarList();
        for (unsigned u = 0; pvec != nullptr && u < pvec->GetSize(); ++u)
        {
            vec.push_back((*pvec)[u] != nullptr ? (*pvec)[u]->GetHost().CStr() : "(null)");
        }
        return vec;
    }

    IUaSspRegistrationConfig* m_pConfig = nullptr;
};

TEST_F(CUaSspRegistrationConfigTest, AFreshConfigurationHasTheDocumentedDefaults)
{
    EXPECT_EQ(60u, m_pConfig->GetRegistrationRetryDelay());
    EXPECT_EQ(3600u, m_pConfig->GetRegistrationExpirationTime());
    EXPECT_EQ(600u, m_pConfig->GetRegistrationExpiringThreshold());
    EXPECT_EQ(IUaSspRegistrationConfig::eMONITORING_REG_EVENT, m_pConfig->GetRegistrationStateMonitoringMode());
    EXPECT_EQ(3761u, m_pConfig->GetRegistrationStateSubscriptionDuration());
    EXPECT_EQ(IUaSspRegistrationConfig::eKEEP_SUBSCRIPTION_ON_ERROR, m_pConfig->GetSubscriptionBehaviorOnError());
    // Without registrars the getter returns null rather than an empty list, so callers have to
    // test the pointer before using it.
    EXPECT_EQ(nullptr, m_pConfig->GetRegistrarList());
}

TEST_F(CUaSspRegistrationConfigTest, SettersStoreWhatTheyAreGiven)
{
    m_pConfig->SetRegistrationRetryDelay(0);
    m_pConfig->SetRegistrationExpirationTime(0);
    // The threshold of 30 is now above the expiration time of 0, and both are read back unchanged:
    // the setters neither clamp values nor check them against each other.
    m_pConfig->SetRegistrationExpiringThreshold(30);
    m_pConfig->SetRegistrationStateMonitoringMode(IUaSspRegistrationConfig::eMONITORING_OFF);
    m_pConfig->SetRegistrationStateSubscriptionDuration(120);
    m_pConfig->SetSubscriptionBehaviorOnError(IUaSspRegistrationConfig::eABORT_SUBSCRIPTION_ON_ERROR);
    EXPECT_EQ(0u, m_pConfig->GetRegistrationRetryDelay());
    EXPECT_EQ(0u, m_pConfig->GetRegistrationExpirationTime());
    EXPECT_EQ(30u, m_pConfig->GetRegistrationExpiringThreshold());
    EXPECT_EQ(IUaSspRegistrationConfig::eMONITORING_OFF, m_pConfig->GetRegistrationStateMonitoringMode());
    EXPECT_EQ(120u, m_pConfig->GetRegistrationStateSubscriptionDuration());
    EXPECT_EQ(IUaSspRegistrationConfig::eABORT_SUBSCRIPTION_ON_ERROR, m_pConfig->GetSubscriptionBehaviorOnError());
}

TEST_F(CUaSspRegistrationConfigTest, RegistrarListKeepsOrderAndOwnsItsEntries)
{
    m_pConfig->SetRegistrarList(NewList({"a.example"}));
    // AddRegistrar appends at the end and takes over the new entry, so the hosts come back in the
    // order they were added.
    EXPECT_EQ(resS_OK, m_pConfig->AddRegistrar(new CHostPort(CString("b.example"), 5070)));
    EXPECT_EQ(resS_OK, m_pConfig->AddRegistrar(new CHostPort(CString("c.example"), 0)));
    EXPECT_EQ((std::vector<std::string>{"a.example", "b.example", "c.example"}), Hosts());

    // A new list replaces (and frees) the old one; ASan checks the frees.
    m_pConfig->SetRegistrarList(NewList({"d.example", "e.example"}));
    EXPECT_EQ((std::vector<std::string>{"d.example", "e.example"}), Hosts());

    // An empty list is handed over like any other, but the getter then reports null, just as in a
    // fresh configuration.
    m_pConfig->SetRegistrarList(new CVector<CHostPort*>());
    EXPECT_EQ(nullptr, m_pConfig->GetRegistrarList()) << "an empty list leaves none";

    // No list exists at this point, so AddRegistrar has to create one before it appends. The null
    // entry makes a list of size one, which means that code walking the list must expect null
    // elements.
    EXPECT_EQ(resS_OK, m_pConfig->AddRegistrar(nullptr));
    EXPECT_EQ((std::vector<std::string>{"(null)"}), Hosts()) << "a null registrar is appended too";
    m_pConfig->SetRegistrarList(nullptr);
    EXPECT_EQ(nullptr, m_pConfig->GetRegistrarList());

    m_pConfig->AddRegistrar(new CHostPort(CString("left.example"), 1));  // freed with the configuration
}

TEST_F(CUaSspRegistrationConfigTest, IsAPartOfTheUserConfigurationAndReachesItsSiblings)
{
    ISceUserConfig* pUser = nullptr;
    // This must be fatal because pUser is dereferenced below. The GRUU query only uses EXPECT,
    // hence the null check before its release.
    ASSERT_EQ(resS_OK, m_pConfig->QueryIf(&IID_ISceUserConfig, reinterpret_cast<void**>(&pUser)));
    ISceGruuConfig* pGruu = nullptr;
    EXPECT_EQ(resS_OK, m_pConfig->QueryIf(&IID_ISceGruuConfig, reinterpret_cast<void**>(&pGruu)));
    IUaSspRegistrationConfig* pAgain = nullptr;
    ASSERT_EQ(resS_OK, pUser->QueryIf(&IID_IUaSspRegistrationConfig, reinterpret_cast<void**>(&pAgain)));
    // Going to the user configuration and back must give the very same pointer, which shows that
    // the query reaches the existing part and does not create another.
    EXPECT_EQ(m_pConfig, pAgain);
    // Each successful QueryIf added a reference, so each pointer obtained here is released once;
    // the fixture's own reference is released in TearDown.
    pAgain->ReleaseIfRef();
    if (pGruu != nullptr)
    {
        pGruu->ReleaseIfRef();
    }
    pUser->ReleaseIfRef();
}
}  // namespace
