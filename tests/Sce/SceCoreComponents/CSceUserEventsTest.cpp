// User events fanned out to a user's managers (some leaving, or going, from inside the fan-out),
// the information object of a reported request with its components, and the per-request data.
#include <memory>
#include <string>
#include <vector>

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCoreComponents/CSceServerEventData.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceGenericEventInfo.h"
#include "Sce/SceCoreComponents/ISceUserEventControl.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "support/SceEngineHarness.h"

namespace
{
using sce_test::CSceEngineHarness;

// The log is shared by the managers and sits outside them because some are deleted before the test
// reads what they recorded. SetUp empties it for each test.
std::vector<std::string> g_vecCalls;

// A manager that may, when called, leave the list, delete itself or delete another manager.
class CManager : public ISceUserEventMgr
{
public:
    CManager(const char* pszName, ISceUserEventControl* pControl) : m_strName(pszName), m_pControl(pControl) {}
    // Leaves the list whether or not this manager is still in it; the result is ignored, so one
    // already removed does no harm here. m_pControl has to outlive the manager.
    ~CManager() override { m_pControl->RemoveUserEventMgr(this); }
    void EvUserConfigEvent(EUserEvent eEvent, IEComUnknown*, void*) override
    {
        // Logs first, as m_strName is gone once the manager deletes itself. An entry is the name
        // and the event's number, such as "a 0".
        g_vecCalls.push_back(m_strName + " " + std::to_string(static_cast<int>(eEvent)));
        if (m_pVictim != nullptr)
        {
            delete m_pVictim;  // a sibling goes: it leaves the list as it is destroyed
            // Cleared so that a second event does not delete the same sibling again.
            m_pVictim = nullptr;
        }
        if (m_bDeleteSelf)
        {
            // Has to stay the last statement, since no member may be touched afterwards. A manager
            // with this flag must come from new.
            delete this;
        }
    }
    std::string m_strName;
    ISceUserEventControl* m_pControl;
    // A manager made with new, deleted by this one at its next event; null means there is none.
    CManager* m_pVictim = nullptr;
    bool m_bDeleteSelf = false;
};

inline constexpr SEComGuid IID_IInfoPart = MakeEComGuid("IInfoPart");
class IInfoPart : public IEComUnknown
{
public:
    virtual int Which() const = 0;
};
// A part aggregated into an outer object. N tells two otherwise equal parts apart, which lets the
// test see which of them answered a query.
template <int N>
class CInfoPart : public CEComDelegatingUnknown, public IInfoPart
{
public:
    explicit CInfoPart(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter) {}
    ECOM_DELEGATING_UNKNOWN_METHODS
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
    {
        *ppCreated = new CInfoPart(pOuter);
        return resS_OK;
    }
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        // The one interface the part adds itself; other identifiers go on to the base class.
        if (IsEqualSEComGuid(pIid, &IID_IInfoPart))
        {
            *ppInterface = static_cast<IInfoPart*>(this);
            // Counts the reference handed out, which the caller gives back with ReleaseIfRef.
            AddIfRef();
            return resS_OK;
        }
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    int Which() const override { return N; }
};
inline constexpr SEComGuid CLSID_CInfoPart1 = MakeEComGuid("CInfoPart1");
inline constexpr SEComGuid CLSID_CInfoPart2 = MakeEComGuid("CInfoPart2");

// Each test gets a fresh user. m_pUser and m_pControl are two interfaces of that same object, each
// with a reference of its own to release.
class CSceUserEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_vecCalls.clear();
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig,
                                              reinterpret_cast<void**>(&m_pUser)));
        ASSERT_EQ(resS_OK, m_pUser->QueryIf(&IID_ISceUserEventControl, reinterpret_cast<void**>(&m_pControl)));
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion ended SetUp early, so either pointer may still be
        // null.
        if (m_pControl != nullptr)
        {
            m_pControl->ReleaseIfRef();
        }
        if (m_pUser != nullptr)
        {
            m_pUser->ReleaseIfRef();
        }
        // Comes after the releases, so that the user goes while the engine is still up.
        m_engine.TearDown();
    }
    CSceEngineHarness m_engine;
    ISceUserConfig* m_pUser = nullptr;
    ISceUserEventControl* m_pControl = nullptr;
};

TEST_F(CSceUserEventsTest, ManagersAreCalledOnceInOrderAndDuplicatesRefused)
{
    // Both managers live on the stack and are destroyed when the test body ends, before TearDown
    // releases the control their destructors call.
    CManager a("a", m_pControl);
    CManager b("b", m_pControl);
    m_pControl->PublishUserEvent(ISceUserEventMgr::eREGISTRATION_REJECTED, m_pUser, nullptr);
    EXPECT_TRUE(g_vecCalls.empty()) << "no managers, nothing happens";
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pControl->AddUserEventMgr(nullptr));
    EXPECT_EQ(resS_OK, m_pControl->AddUserEventMgr(&a));
    EXPECT_EQ(resS_OK, m_pControl->AddUserEventMgr(&b));
    EXPECT_EQ(resFE_DUPLICATE, m_pControl->AddUserEventMgr(&a));
    m_pControl->PublishUserEvent(ISceUserEventMgr::eREGISTRATION_REJECTED, m_pUser, nullptr);
    // One "a 0" although a was offered twice: the refused duplicate left no second entry. The
    // order is that of adding.
    EXPECT_EQ((std::vector<std::string>{"a 0", "b 0"}), g_vecCalls);
    EXPECT_EQ(resS_OK, m_pControl->RemoveUserEventMgr(&a));
    // Removing a manager that is no longer listed is a plain failure, while a null pointer is
    // reported as an invalid argument.
    EXPECT_EQ(resFE_FAIL, m_pControl->RemoveUserEventMgr(&a));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pControl->RemoveUserEventMgr(nullptr));
}

TEST_F(CSceUserEventsTest, ManagersLeavingInsideTheFanOutAreEachCalledOnce)
{
    // a deletes itself, b deletes d (not yet called); c and e stay. ASan sees any call on a
    // manager that is gone.
    CManager* pA = new CManager("a", m_pControl);
    CManager* pB = new CManager("b", m_pControl);
    CManager* pC = new CManager("c", m_pControl);
    CManager* pD = new CManager("d", m_pControl);
    // On the stack because nobody deletes it during the event; its destructor takes it off the
    // list at the end of the test.
    CManager e("e", m_pControl);
    pA->m_bDeleteSelf = true;
    pB->m_pVictim = pD;
    for (CManager* p : {pA, pB, pC, pD, &e})
    {
        ASSERT_EQ(resS_OK, m_pControl->AddUserEventMgr(p));
    }
    // a logs and deletes itself, b logs and deletes d, then c and e log. The loss of a must not
    // make the walk skip b, and d must be passed over although it was listed when the walk began.
    m_pControl->PublishUserEvent(ISceUserEventMgr::eREGISTRATION_REJECTED, m_pUser, nullptr);
    EXPECT_EQ((std::vector<std::string>{"a 0", "b 0", "c 0", "e 0"}), g_vecCalls);
    g_vecCalls.clear();
    // The second round shows the list left behind. b has cleared its victim by now, so it deletes
    // nothing this time.
    m_pControl->PublishUserEvent(ISceUserEventMgr::eREGISTRATION_REJECTED, m_pUser, nullptr);
    EXPECT_EQ((std::vector<std::string>{"b 0", "c 0", "e 0"}), g_vecCalls);
    // a and d are gone already; b and c are the heap managers left to free, while the control
    // still exists.
    delete pB;
    delete pC;
}

TEST_F(CSceUserEventsTest, TheLastComponentAddedAnswersFirst)
{
    // The classes are registered first because AddComponent is given nothing but a class
    // identifier to create the part from.
    ASSERT_EQ(resS_OK, RegisterECom(&CLSID_CInfoPart1, &CInfoPart<1>::CreateInstance));
    ASSERT_EQ(resS_OK, RegisterECom(&CLSID_CInfoPart2, &CInfoPart<2>::CreateInstance));
    ISceGenericEventInfo* pInfo = nullptr;
    ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceGenericEventInfo, nullptr, &IID_ISceGenericEventInfo,
                                          reinterpret_cast<void**>(&pInfo)));
    void* pNone = nullptr;
    // Without parts the information object does not know the interface, so a later success has to
    // come from a part.
    EXPECT_TRUE(QV_FAILED(pInfo->QueryIf(&IID_IInfoPart, &pNone)));
    static const SEComGuid s_missing = MakeEComGuid("CMissingPart");
    // This class was never registered. The parts added after it must still work.
    pInfo->AddComponent(&s_missing);
    pInfo->AddComponent(&CLSID_CInfoPart1);
    pInfo->AddComponent(&CLSID_CInfoPart2);
    IInfoPart* pPart = nullptr;
    ASSERT_EQ(resS_OK, pInfo->QueryIf(&IID_IInfoPart, reinterpret_cast<void**>(&pPart)));
    // Both parts offer IInfoPart; the 2 shows that the later one was asked first.
    EXPECT_EQ(2, pPart->Which());
    ISceGenericEventInfo* pBack = nullptr;
    ASSERT_EQ(resS_OK, pPart->QueryIf(&IID_ISceGenericEventInfo, reinterpret_cast<void**>(&pBack)));
    EXPECT_EQ(pInfo, pBack) << "a component reaches the information object";
    pBack->ReleaseIfRef();
    pPart->ReleaseIfRef();

    CNameAddr* pSip = new CNameAddr();
    pSip->SetSipUri(CString("example.com"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
    // The identities are handed over for good, as the test does not delete them. The next call
    // replaces both at once, so its null clears the SIP identity.
    pInfo->SetNetworkAssertedIdentity(pSip, nullptr);
    pInfo->SetNetworkAssertedIdentity(nullptr, new CNameAddr());
    const CNameAddr* pGotSip = nullptr;
    const CNameAddr* pGotTel = nullptr;
    // The pointers are borrowed from pInfo and must not be deleted or used after its release.
    pInfo->GetNetworkAssertedIdentity(pGotSip, pGotTel);
    EXPECT_EQ(nullptr, pGotSip) << "the SIP identity held before is deleted";
    EXPECT_NE(nullptr, pGotTel);
    pInfo->ReleaseIfRef();
    // Takes the registrations back so that they do not reach into other tests.
    UnregisterECom(&CLSID_CInfoPart2);
    UnregisterECom(&CLSID_CInfoPart1);
}

TEST_F(CSceUserEventsTest, ServerEventDataHoldsTheReplacedCallAndHandsIdentitiesOverOnce)
{
    std::unique_ptr<CSceServerEventData> pData(new CSceServerEventData());
    IEComUnknown* pCall = nullptr;
    pData->GetEvReplacesReplacedCall(pCall);
    EXPECT_EQ(nullptr, pCall);
    pData->SetEvReplacesReplacedCall(m_pUser);  // any object stands for the call
    pData->GetEvReplacesReplacedCall(pCall);
    EXPECT_EQ(static_cast<IEComUnknown*>(m_pUser), pCall);
    // The getter hands out a reference of its own, separate from the one the data keeps.
    pCall->ReleaseIfRef();
    pData->StoreEvAssertedIdentityParam(new CNameAddr(), new CNameAddr());
    CNameAddr* pSip = nullptr;
    CNameAddr* pTel = nullptr;
    // Ownership moves to the caller here, which is why both are deleted below.
    pData->RetrieveEvAssertedIdentityParam(pSip, pTel);
    EXPECT_NE(nullptr, pSip);
    EXPECT_NE(nullptr, pTel);
    delete pSip;
    delete pTel;
    // Both variables still hold the deleted addresses, so the nulls expected next must have been
    // written by this call.
    pData->RetrieveEvAssertedIdentityParam(pSip, pTel);
    EXPECT_EQ(nullptr, pSip);
    EXPECT_EQ(nullptr, pTel);
    // Done here, while m_pUser and the engine still exist, because the data gives back its
    // reference to the user.
    pData.reset();  // releases the call it held (LSan otherwise)
}
}  // namespace
