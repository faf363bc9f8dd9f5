/*
 * Registers fake dialogs under Call-IDs in a CSipDialogMatcherList and checks who is offered a
 * packet, in which order, and with what answer. An offer goes from the test through the list to
 * the matchers of the packet's Call-ID, which write their names into a log shared by the whole
 * file. The tests also follow the reference counts: a registration holds one reference, and
 * TearDown expects each of the two standard matchers back at one. A test therefore has to
 * unregister what it registered, or delete the list that holds it, before it ends.
 */
#include "SipStack/SipCore/CSipDialogMatcherList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/ECom/CEComUnknown.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/ISipDialogMatcher.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipParserTrace.h"
#include "support/AssertRecorder.h"
#include "support/FrameworkModules.h"
#include "support/TraceLines.h"

namespace
{
// One log for all matchers, so it shows the order between them. It lives outside the matchers
// because one of them is deleted before its entry is checked.
std::vector<std::string> g_vecOffered;

// A dialog that takes a packet or not, and records each offer.
class CFakeMatcher : public CEComUnknown, public ISipDialogMatcher
{
public:
    CFakeMatcher(const char* pszName, bool bTakes) : CEComUnknown(nullptr), m_strName(pszName), m_bTakes(bTakes) {}
    ECOM_OWN_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (IsEqualSEComGuid(pIid, &IID_ISipDialogMatcher))
        {
            *ppInterface = static_cast<ISipDialogMatcher*>(this);
            // The caller receives a reference of its own with the interface and has to release it.
            AddIfRef();
            return resS_OK;
        }
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    QvResult OnPacketReceived(const CSipPacket&) override
    {
        g_vecOffered.push_back(m_strName);
        // A failure result means the packet was not taken, which lets the list go on to the next
        // matcher.
        return m_bTakes ? resS_OK : resFE_INVALID_STATE;
    }
    // Keeps a plain pointer to the list without owning it.
    void SetDialogMatcherList(CSipDialogMatcherList& rList) override { m_pList = &rList; }
    CSipDialogMatcherList* GetDialogMatcherList() override { return m_pList; }
    // Opens the base class's reference count to the tests.
    unsigned Count() { return GetReferenceCount(); }

private:
    std::string m_strName;
    bool m_bTakes;
    CSipDialogMatcherList* m_pList = nullptr;
};

// Builds the Call-ID token that the registration calls take.
CToken Id(const char* psz)
{
    return CToken(CToken::eCS_SIP_HEADER, psz);
}
}  // namespace

class DialogMatcherListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        // The recorder is a single instance shared by the tests, so lines left by an earlier one
        // could satisfy a later Contains.
        test_support::CTraceLines::Instance().Clear();
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipCoreTraceNodes());
        // The tests look for text traced by this node, so it has to be switched on.
        ASSERT_TRUE(QvTraceEnableNode("/SipStack/SipCore", true));
        InitializeCHeaderDefinition();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        g_vecOffered.clear();
        // Matcher a refuses what it is offered and b takes it. Both start with one reference,
        // owned by the fixture.
        m_pA = new CFakeMatcher("a", false);
        m_pB = new CFakeMatcher("b", true);
    }
    void TearDown() override
    {
        // Checked before the fixture lets go: a higher count means that a registration or a
        // returned vector kept a reference.
        EXPECT_EQ(1u, m_pA->Count());
        EXPECT_EQ(1u, m_pB->Count());
        m_pA->ReleaseIfRef();
        m_pB->ReleaseIfRef();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        UnregisterSipCoreTraceNodes();
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
    }
    // A request carrying the Call-ID, or none when null.
    static CSipPacket* Packet(const char* pszCallId)
    {
        CHeaderList* pHeaders = new CHeaderList();
        if (pszCallId != nullptr)
        {
            CSipHeader* pCallId = new CSipHeader(eHDR_CALL_ID);
            // Sets the parsed form directly, so no header text has to be built and parsed.
            pCallId->GetTokenForm().m_tok1 = pszCallId;
            pHeaders->Insert(pCallId, CHeaderList::eINSERT_AFTER, false);
        }
        return new CSipPacket(CString("BYE"), pHeaders, nullptr);
    }
    // Offers one packet and drops the test's reference to it before returning the list's answer.
    QvResult Offer(const char* pszCallId)
    {
        CSipPacket* p = Packet(pszCallId);
        const QvResult res = m_list.OnPacketReceived(*p);
        p->Release();
        return res;
    }

    // Destroyed after TearDown has run, so its registrations must be gone by then for the count
    // checks to hold.
    CSipDialogMatcherList m_list;
    CFakeMatcher* m_pA = nullptr;
    CFakeMatcher* m_pB = nullptr;
};

// Who is offered a packet, and the answer, for the matchers registered in order.
TEST_F(DialogMatcherListTest, OffersInRegistrationOrderUntilOneTakes)
{
    // With a and then b under c1, a refuses and b takes, so both are offered. With b first the
    // offer stops there and a is not asked. A lone a leaves the packet without a dialog. A packet
    // with C1 does not reach a matcher under c1, as Call-IDs are compared with regard to case.
    const struct
    {
        std::vector<std::pair<char, const char*>> vecRegistered;
        const char* pszPacketCallId;  // null: no Call-ID header
        std::vector<std::string> vecOffered;
        QvResult res;
    } aCases[] = {
        {{{'a', "c1"}, {'b', "c1"}}, "c1", {"a", "b"}, resS_OK},
        {{{'b', "c1"}, {'a', "c1"}}, "c1", {"b"}, resS_OK},
        {{{'a', "c1"}}, "c1", {"a"}, resSW_SIPCORE_NO_DIALOG},
        {{{'b', "c1"}}, "C1", {}, resSW_SIPCORE_NO_DIALOG},
        {{{'b', "c1"}}, "c2", {}, resSW_SIPCORE_NO_DIALOG},
        {{{'b', "c1"}}, nullptr, {}, resSW_SIPCORE_NO_DIALOG},
        {{{'b', ""}}, nullptr, {"b"}, resS_OK},
        {{}, "c1", {}, resSW_SIPCORE_NO_DIALOG},
    };
    for (const auto& c : aCases)
    {
        for (const auto& r : c.vecRegistered)
        {
            ASSERT_EQ(resS_OK, m_list.RegisterSipDialogMatcher(r.first == 'a' ? *m_pA : *m_pB, Id(r.second)));
        }
        // Emptied for each case, as the log would otherwise still hold the offers of the case
        // before.
        g_vecOffered.clear();
        EXPECT_EQ(c.res, Offer(c.pszPacketCallId)) << (c.pszPacketCallId ? c.pszPacketCallId : "(none)");
        EXPECT_EQ(c.vecOffered, g_vecOffered);
        // The same list and matchers serve all cases, so each case removes its own registrations.
        for (const auto& r : c.vecRegistered)
        {
            EXPECT_EQ(resS_OK, m_list.UnregisterSipDialogMatcher(r.first == 'a' ? *m_pA : *m_pB, Id(r.second)));
        }
        EXPECT_TRUE(m_list.IsEmpty());
    }
}

TEST_F(DialogMatcherListTest, RegistrationsHoldReferencesAndEmptyCallIdsGo)
{
    ASSERT_EQ(resS_OK, m_list.RegisterSipDialogMatcher(*m_pA, Id("c1")));
    ASSERT_EQ(resS_OK, m_list.RegisterSipDialogMatcher(*m_pA, Id("c1")));
    // The same pair registered twice counts twice: the fixture's reference plus one for each
    // registration makes 3.
    EXPECT_EQ(3u, m_pA->Count());
    // Removes one of the two equal registrations, so the list is not empty until the second call.
    EXPECT_EQ(resS_OK, m_list.UnregisterSipDialogMatcher(*m_pA, Id("c1")));
    EXPECT_FALSE(m_list.IsEmpty());
    EXPECT_EQ(resS_OK, m_list.UnregisterSipDialogMatcher(*m_pA, Id("c1")));
    EXPECT_TRUE(m_list.IsEmpty());
    EXPECT_EQ(1u, m_pA->Count());

    EXPECT_EQ(resFE_UNEXPECTED, m_list.UnregisterSipDialogMatcher(*m_pA, Id("c1")));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("because no dialog with Call-ID: c1 is registered"));
    // Puts b under c1 so that the Call-ID is known but a is not among its matchers, which is
    // refused with a different trace than an unknown Call-ID.
    ASSERT_EQ(resS_OK, m_list.RegisterSipDialogMatcher(*m_pB, Id("c1")));
    EXPECT_EQ(resFE_UNEXPECTED, m_list.UnregisterSipDialogMatcher(*m_pA, Id("c1")));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("this dialog was not found in the dialogs registered"));
    EXPECT_EQ(resFE_UNEXPECTED, m_list.UnregisterSipDialogMatcher(*m_pB, Id("C1")));
    // Succeeds only if the refused calls above left b's registration alone.
    EXPECT_EQ(resS_OK, m_list.UnregisterSipDialogMatcher(*m_pB, Id("c1")));
}

TEST_F(DialogMatcherListTest, MatchersOfACallIdComeFirstWithAReferenceEach)
{
    ASSERT_EQ(resS_OK, m_list.RegisterSipDialogMatcher(*m_pA, Id("c1")));
    ASSERT_EQ(resS_OK, m_list.RegisterSipDialogMatcher(*m_pB, Id("c1")));
    // This entry is a plain pointer without a reference of its own. It shows that found matchers
    // are put ahead of what the vector already holds.
    std::vector<ISipDialogMatcher*> vec = {m_pB};
    m_list.GetDialogMatchers(Id("c1"), vec);
    ASSERT_EQ(3u, vec.size());
    EXPECT_EQ(m_pA, vec[0]);
    EXPECT_EQ(m_pB, vec[1]);
    EXPECT_EQ(m_pB, vec[2]);
    // The fixture, the registration and the vector each hold one.
    EXPECT_EQ(3u, m_pA->Count());
    // A Call-ID without matchers leaves the vector as it was.
    m_list.GetDialogMatchers(Id("other"), vec);
    EXPECT_EQ(3u, vec.size());
    // Only the two entries the list added came with a reference. Releasing the third would take
    // away one that belongs to somebody else.
    vec[0]->ReleaseIfRef();
    vec[1]->ReleaseIfRef();
    EXPECT_EQ(resS_OK, m_list.UnregisterSipDialogMatcher(*m_pA, Id("c1")));
    EXPECT_EQ(resS_OK, m_list.UnregisterSipDialogMatcher(*m_pB, Id("c1")));
}

// A dialog that ends its usage while it looks at a packet unregisters during the offer.
TEST_F(DialogMatcherListTest, MatcherMayUnregisterWhileOffered)
{
    class CLeaving : public CFakeMatcher
    {
    public:
        CLeaving(CSipDialogMatcherList& rList) : CFakeMatcher("leaving", false), m_rList(rList) {}
        QvResult OnPacketReceived(const CSipPacket& rPacket) override
        {
            // This drops the registration's reference, the last one outside the offer itself. The
            // list has to hold another while it offers the packet, or the next line would run on a
            // deleted object.
            m_rList.UnregisterSipDialogMatcher(*this, Id("c1"));
            return CFakeMatcher::OnPacketReceived(rPacket);
        }

    private:
        CSipDialogMatcherList& m_rList;
    };
    CLeaving* pLeaving = new CLeaving(m_list);
    ASSERT_EQ(resS_OK, m_list.RegisterSipDialogMatcher(*pLeaving, Id("c1")));
    pLeaving->ReleaseIfRef();  // the list holds the last reference
    // The matcher was offered the packet but refused it, so no dialog took it.
    EXPECT_EQ(resSW_SIPCORE_NO_DIALOG, Offer("c1"));
    EXPECT_EQ(std::vector<std::string>{"leaving"}, g_vecOffered);
    EXPECT_TRUE(m_list.IsEmpty());
}

TEST_F(DialogMatcherListTest, DefaultListIsUnsetUntilConfigured)
{
    // Holds only as long as nothing earlier in the same process has set this static pointer.
    EXPECT_EQ(nullptr, CSipDialogMatcherList::ms_pDefaultDialogMatcherList);
}

TEST_F(DialogMatcherListTest, DeletingAListWithDialogsIsReportedAndDropsTheirReferences)
{
    test_support::CAssertRecorder asserts;
    // Allocated on the heap so that the test decides when the destructor runs, with a still
    // registered.
    CSipDialogMatcherList* pList = new CSipDialogMatcherList();
    ASSERT_EQ(resS_OK, pList->RegisterSipDialogMatcher(*m_pA, Id("c1")));
    // The count check in TearDown then proves that the destructor released its reference to a.
    delete pList;
    EXPECT_TRUE(asserts.Saw("m_mapDialogs.empty()"));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("Premature deletion of CSipDialogMatcherList"));
}
