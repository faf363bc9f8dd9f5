#include "Framework/ECom/EComFactory.h"

#include <gtest/gtest.h>

#include "EComTestComponents.h"

namespace
{
class EComFactoryTest : public CEComTest
{};

QvResult CreateNothing(IEComUnknown*, CEComUnknown** ppCreated)
{
    *ppCreated = nullptr;
    return resS_OK;
}

TEST_F(EComFactoryTest, RegistryRefusesDuplicatesUnknownClassesAndNullArguments)
{
    const SEComGuid stCopy = MakeEComGuid("CTestComponent");
    const SEComGuid stNew = MakeEComGuid("CTestNew");
    struct SCase
    {
        const char* pszStep;
        QvResult resExpected;
        QvResult resActual;
    };
    const SCase astCases[] = {
        {"register an equal identifier at another address", resFE_DUPLICATE,
         RegisterECom(&stCopy, &CTestComponent::CreateInstance)},
        {"register a null identifier", resFE_INVALID_ARGUMENT, RegisterECom(nullptr, &CTestComponent::CreateInstance)},
        {"register a null function", resFE_INVALID_ARGUMENT, RegisterECom(&stNew, nullptr)},
        {"register a new class", resS_OK, RegisterECom(&stNew, &CTestComponent::CreateInstance)},
        {"unregister it by an equal identifier", resS_OK, UnregisterECom(&stNew)},
        {"unregister it again", resFE_INVALID_STATE, UnregisterECom(&stNew)},
        {"unregister null", resFE_INVALID_ARGUMENT, UnregisterECom(nullptr)},
        {"unregister by a copy of a registered identifier", resS_OK, UnregisterECom(&stCopy)},
    };
    for (const SCase& stCase : astCases)
    {
        EXPECT_EQ(stCase.resExpected, stCase.resActual) << stCase.pszStep;
    }
    void* pvOut = nullptr;
    EXPECT_EQ(resFE_TARVOFW_ECOM_CLASS_NOT_REGISTERED,
              CreateEComInstance(&CLSID_CTestComponent, nullptr, &IID_ITestPing, &pvOut));
}

TEST_F(EComFactoryTest, UnregisteredClassGivesNotRegisteredAndNullResult)
{
    const SEComGuid stUnknown = MakeEComGuid("CTestUnknown");
    int nSentinel = 0;
    void* pvOut = &nSentinel;
    EXPECT_EQ(resFE_TARVOFW_ECOM_CLASS_NOT_REGISTERED, CreateEComInstance(&stUnknown, nullptr, &IID_ITestPing, &pvOut));
    EXPECT_EQ(nullptr, pvOut);
    EXPECT_EQ(0, SLifeLog::Get().nCreated.load());
}

TEST_F(EComFactoryTest, AggregationAskingForAnotherInterfaceFailsBeforeTheLookup)
{
    ITestPing* pOuter = Create<ITestPing>(CLSID_CTestComponent, IID_ITestPing);
    ASSERT_NE(nullptr, pOuter);
    const int nCreatedBefore = SLifeLog::Get().nCreated.load();

    const SEComGuid stUnknown = MakeEComGuid("CTestUnknown");
    const SEComGuid* apClasses[] = {&CLSID_CTestInner, &stUnknown};
    for (const SEComGuid* pClsid : apClasses)
    {
        int nSentinel = 0;
        void* pvOut = &nSentinel;
        // An unregistered class would give 0x80008452 had it been looked up.
        EXPECT_EQ(resFE_TARVOFW_ECOM_NO_INTERFACE, CreateEComInstance(pClsid, pOuter, &IID_ITestPong, &pvOut))
            << pClsid->pszName;
        EXPECT_EQ(nullptr, pvOut);
    }
    EXPECT_EQ(nCreatedBefore, SLifeLog::Get().nCreated.load());
    pOuter->ReleaseIfRef();
}

TEST_F(EComFactoryTest, CreatedObjectIsHeldOnlyByTheCaller)
{
    ITestPong* pPong = Create<ITestPong>(CLSID_CTestComponent, IID_ITestPong);
    ASSERT_NE(nullptr, pPong);
    EXPECT_EQ(2, pPong->Pong());
    EXPECT_EQ(1u, static_cast<CTestComponent*>(pPong)->GetReferenceCount());
    EXPECT_EQ(0u, pPong->ReleaseIfRef());
    EXPECT_EQ(1, SLifeLog::Get().nDestroyed.load());
}

struct SFailedStepCase
{
    const char* pszName;
    QvResult resCreate;
    QvResult resInitialize;
    bool bAskMissingInterface;
    QvResult resExpected;
    int nUninitialized;
};

class EComFactoryFailedStepTest : public EComFactoryTest, public ::testing::WithParamInterface<SFailedStepCase>
{};

INSTANTIATE_TEST_SUITE_P(
    Steps, EComFactoryFailedStepTest,
    ::testing::Values(SFailedStepCase{"CreationFails", resFE_OUT_OF_MEMORY, resS_OK, false, resFE_OUT_OF_MEMORY, 0},
                      SFailedStepCase{"InitializeFails", resS_OK, resFE_FAIL, false, resFE_FAIL, 1},
                      SFailedStepCase{"InterfaceMissing", resS_OK, resS_OK, true, resFE_TARVOFW_ECOM_NO_INTERFACE, 1}),
    [](const ::testing::TestParamInfo<SFailedStepCase>& info) { return std::string(info.param.pszName); });

TEST_P(EComFactoryFailedStepTest, FailureLeavesNoObjectAndANullResult)
{
    const SFailedStepCase& stCase = GetParam();
    SLifeLog::Get().resCreate = stCase.resCreate;
    SLifeLog::Get().resInitialize = stCase.resInitialize;
    const SEComGuid stMissing = MakeEComGuid("ITestMissing");

    int nSentinel = 0;
    void* pvOut = &nSentinel;
    EXPECT_EQ(stCase.resExpected,
              CreateEComInstance(&CLSID_CTestComponent, nullptr,
                                 stCase.bAskMissingInterface ? &stMissing : &IID_ITestPing, &pvOut));
    EXPECT_EQ(nullptr, pvOut);
    EXPECT_EQ(stCase.nUninitialized, SLifeLog::Get().nUninitialized.load());
    EXPECT_EQ(SLifeLog::Get().nCreated.load(), SLifeLog::Get().nDestroyed.load());
}

TEST_F(EComFactoryTest, CreationFunctionReportingSuccessWithoutObjectIsAFailure)
{
    const SEComGuid stBroken = MakeEComGuid("CTestBroken");
    ASSERT_EQ(resS_OK, RegisterECom(&stBroken, &CreateNothing));
    void* pvOut = nullptr;
    EXPECT_TRUE(QV_FAILED(CreateEComInstance(&stBroken, nullptr, &IID_IEComUnknown, &pvOut)));
    EXPECT_EQ(nullptr, pvOut);
}

TEST_F(EComFactoryTest, NullArgumentsAreRefused)
{
    void* pvOut = nullptr;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CreateEComInstance(nullptr, nullptr, &IID_ITestPing, &pvOut));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CreateEComInstance(&CLSID_CTestComponent, nullptr, nullptr, &pvOut));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CreateEComInstance(&CLSID_CTestComponent, nullptr, &IID_ITestPing, nullptr));
    EXPECT_EQ(0, SLifeLog::Get().nCreated.load());
}

TEST_F(EComFactoryTest, AggregatedInstanceNeedsAnOuterObjectAndAStartThatSucceeds)
{
    ITestPing* pOuter = Create<ITestPing>(CLSID_CTestComponent, IID_ITestPing);
    ASSERT_NE(nullptr, pOuter);
    CEComUnknown* const pSentinel = static_cast<CTestComponent*>(pOuter);
    struct SCase
    {
        const char* pszName;
        bool bWithResultPlace;
        bool bWithOuter;
        QvResult resStart;
        QvResult resExpected;
        int nStarts;
    };
    const SCase astCases[] = {
        {"no place for the result", false, true, resS_OK, resFE_INVALID_ARGUMENT, 0},
        {"no outer object", true, false, resS_OK, resFE_INVALID_ARGUMENT, 0},
        {"start fails", true, true, resFE_INVALID_STATE, resFE_INVALID_STATE, 1},
        {"start succeeds", true, true, resS_OK, resS_OK, 1},
    };
    for (const SCase& stCase : astCases)
    {
        CEComUnknown* pCreated = pSentinel;
        CTestInner* pStarted = nullptr;
        int nStarts = 0;
        EXPECT_EQ(stCase.resExpected,
                  CreateAggregatedInstance<CTestInner>(stCase.bWithOuter ? pOuter : nullptr,
                                                       stCase.bWithResultPlace ? &pCreated : nullptr,
                                                       &g_stFrameworkECom, "CTestInner",
                                                       [&](CTestInner& rInner) {
                                                           ++nStarts;
                                                           pStarted = &rInner;
                                                           return stCase.resStart;
                                                       }))
            << stCase.pszName;
        EXPECT_EQ(stCase.nStarts, nStarts) << stCase.pszName;
        if (QV_SUCCEEDED(stCase.resExpected))
        {
            ASSERT_EQ(static_cast<CEComUnknown*>(pStarted), pCreated) << stCase.pszName;
            EXPECT_EQ(1u, pCreated->GetReferenceCount()) << stCase.pszName;
            pCreated->NonDelegatingReleaseIfRef();
        }
        else if (stCase.bWithResultPlace)
        {
            EXPECT_EQ(nullptr, pCreated) << stCase.pszName;
        }
        // The outer object and nothing else is left.
        EXPECT_EQ(SLifeLog::Get().nCreated.load() - 1, SLifeLog::Get().nDestroyed.load()) << stCase.pszName;
    }

    // Without a start step the constructed object is the result.
    CEComUnknown* pCreated = nullptr;
    EXPECT_EQ(resS_OK, CreateAggregatedInstance<CTestInner>(pOuter, &pCreated, &g_stFrameworkECom, "CTestInner"));
    ASSERT_NE(nullptr, pCreated);
    EXPECT_EQ(1u, pCreated->GetReferenceCount());
    pCreated->NonDelegatingReleaseIfRef();
    pOuter->ReleaseIfRef();
}

TEST_F(EComFactoryTest, RegistryIsUnusableOutsideItsLifetime)
{
    FinalizeECom();
    void* pvOut = nullptr;
    EXPECT_EQ(resFE_INVALID_STATE, RegisterECom(&CLSID_CTestComponent, &CTestComponent::CreateInstance));
    EXPECT_EQ(resFE_INVALID_STATE, UnregisterECom(&CLSID_CTestComponent));
    EXPECT_EQ(resFE_TARVOFW_ECOM_CLASS_NOT_REGISTERED,
              CreateEComInstance(&CLSID_CTestComponent, nullptr, &IID_ITestPing, &pvOut));

    // A new registry starts empty.
    ASSERT_EQ(resS_OK, InitializeECom());
    EXPECT_EQ(resFE_TARVOFW_ECOM_CLASS_NOT_REGISTERED,
              CreateEComInstance(&CLSID_CTestComponent, nullptr, &IID_ITestPing, &pvOut));
}
}  // namespace

namespace
{
std::vector<std::string>& TracedLines()
{
    static std::vector<std::string> s_vecLines;
    return s_vecLines;
}

void CaptureLine(EQvTraceLevel, unsigned, const char* pszLine, int)
{
    TracedLines().push_back(pszLine);
}

bool WasTraced(const std::string& strMessage)
{
    for (const std::string& strLine : TracedLines())
    {
        if (strLine.find(strMessage) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

// With the component-model nodes enabled at every level, failures leave their error lines.
TEST_F(EComFactoryTest, FailuresAreTracedOnTheEComNode)
{
    InitializeQvTrace();
    QvTraceRegisterNode(&g_stTraceRoot, &g_stFramework, "Framework");
    QvTraceRegisterNode(&g_stFramework, &g_stFrameworkECom, "ECom");
    QvTraceRegisterNode(&g_stFrameworkECom, &g_stFrameworkEComCEComUnknown, "CEComUnknown");
    QvTraceEnableNode("/Framework/ECom", true);
    TracedLines().clear();
    QvTraceSetNewOutputHandler(&CaptureLine);

    EXPECT_EQ(resFE_DUPLICATE, RegisterECom(&CLSID_CTestComponent, &CTestComponent::CreateInstance));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, UnregisterECom(nullptr));
    void* pvOut = nullptr;
    const SEComGuid stUnknown = MakeEComGuid("CTestUnknown");
    EXPECT_EQ(resFE_TARVOFW_ECOM_CLASS_NOT_REGISTERED, CreateEComInstance(&stUnknown, nullptr, &IID_ITestPing, &pvOut));
    ITestPing* pPing = Create<ITestPing>(CLSID_CTestComponent, IID_ITestPing);
    ASSERT_NE(nullptr, pPing);
    pPing->ReleaseIfRef();
    CEComUnknown* pCreated = nullptr;
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              CreateAggregatedInstance<CTestInner>(nullptr, &pCreated, &g_stFrameworkECom, "CTestInner"));

    QvTraceSetNewOutputHandler(nullptr);
    QvTraceUnregisterNode(&g_stTraceRoot, &g_stFramework);

    EXPECT_TRUE(WasTraced("EComFactory::RegisterECom-Duplicated ECom class registration."));
    EXPECT_TRUE(WasTraced("EComFactory::UnregisterECom-Invalid argument."));
    EXPECT_TRUE(WasTraced("EComFactory::CreateEComInstance-Error."));
    EXPECT_TRUE(WasTraced("::NonDelegatingReleaseIfRefExit(0)"));
    EXPECT_TRUE(WasTraced("CTestInner::CreateInstance-must be aggregated"));
    TracedLines().clear();
}
}  // namespace
