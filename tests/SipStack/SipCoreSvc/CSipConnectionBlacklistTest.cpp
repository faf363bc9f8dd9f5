/*
 * Checks the SIP connection blacklist, which holds failed address, port and transport combinations
 * for a limited time, and the service that fills and consults it. The fixture creates the single
 * stack instance under a test clock, so expiry is reached by advancing the clock and then pumping.
 * Some tests drive the blacklist directly; others attach the service to a context, after the
 * server location service, and call its list filter or the send outcome methods of its request
 * part. Both routes act on the same stack instance, so entries added directly affect the filter,
 * and send failures show up through the fixture's pointer.
 */
#include "SipStack/SipCoreSvc/CSipConnectionBlacklist.h"

#include "SipCoreSvcTestSupport.h"
#include "SipStack/SipCoreSvc/CSipConnectionBlacklistSvc.h"
#include "SipStack/SipTransport/SipTransportResult.h"
#include "support/RestoreOnExit.h"
#include "support/TimerRefusingThread.h"

using namespace core_svc_test;

namespace
{
class BlacklistTest : public SipCoreSvcTest
{
protected:
    // Expiry is tested by moving m_pClock forward, so a duration of minutes costs no real waiting.
    // Advancing the clock is not enough alone: the timer's event still has to be pumped.
    bool UsesTestClock() const override { return true; }
    void SetUp() override
    {
        SipCoreSvcTest::SetUp();
        ASSERT_EQ(resS_OK, CSipConnectionBlacklist::CreateStackInstance());
        m_pBlacklist = CSipConnectionBlacklist::GetStackInstance();
    }
    // Borrowed from the stack singleton and not refreshed. A test that releases or replaces the
    // instance must stop using this pointer and ask GetStackInstance() again.
    CSipConnectionBlacklist* m_pBlacklist = nullptr;
};

// One NAPTR record per transport letter (U, T, S), its SRV records separated by "|", their
// addresses by ",", each "a.b.c.d:port" (port 0: the SRV record's port, 5060).
CList<SNaptrRecord> BuildList(const std::vector<std::pair<char, std::vector<std::vector<std::string>>>>& rvec)
{
    CList<SNaptrRecord> lst;
    for (const auto& rNaptr : rvec)
    {
        SNaptrRecord naptr;
        // Any letter other than U or T falls through to the SIPS service, so a mistyped letter
        // gives a TLS record and not an error.
        naptr.strServices = rNaptr.first == 'U' ? "SIP+D2U" : rNaptr.first == 'T' ? "SIP+D2T" : "SIPS+D2T";
        for (const std::vector<std::string>& rvecAddresses : rNaptr.second)
        {
            SSrvRecord srv;
            srv.uPort = 5060;
            for (const std::string& rstr : rvecAddresses)
            {
                const size_t uColon = rstr.find(':');
                srv.lstSocketAddr.Append(CSocketAddr(rstr.substr(0, uColon).c_str(),
                                                     static_cast<uint16_t>(std::stoi(rstr.substr(uColon + 1)))));
            }
            naptr.lstSrvRecord.Append(srv);
        }
        lst.Append(naptr);
    }
    return lst;
}

// Flattens the tree to one "service address:port" line per address, in list order, so that a
// single vector comparison checks both what was kept and its order. A record left without
// addresses adds no line.
std::vector<std::string> Addresses(const CList<SNaptrRecord>& rlst)
{
    std::vector<std::string> vec;
    for (const SNaptrRecord* p = rlst.GetFirst(); p != nullptr; p = rlst.GetNext(p))
    {
        for (const SSrvRecord* pSrv = p->lstSrvRecord.GetFirst(); pSrv != nullptr; pSrv = p->lstSrvRecord.GetNext(pSrv))
        {
            for (const CSocketAddr* pA = pSrv->lstSocketAddr.GetFirst(); pA != nullptr;
                 pA = pSrv->lstSocketAddr.GetNext(pA))
            {
                vec.push_back(std::string(p->strServices.CStr()) + " " + AddressText(*pA));
            }
        }
    }
    return vec;
}
}  // namespace

// An entry is keyed by address, port and transport together, and adding an existing key restarts
// its timer without creating a second entry.
TEST_F(BlacklistTest, EntriesLastFiveMinutesFromTheirLastFailure)
{
    const CSocketAddr address("192.0.2.1", 5060);
    EXPECT_EQ(resS_OK, m_pBlacklist->AddToBlacklist(address, eUDP));
    EXPECT_TRUE(m_pBlacklist->IsBlacklisted(address, eUDP));
    EXPECT_FALSE(m_pBlacklist->IsBlacklisted(address, eTCP)) << "the key holds the transport";
    EXPECT_FALSE(m_pBlacklist->IsBlacklisted(CSocketAddr("192.0.2.1", 5061), eUDP)) << "and the port";
    m_pClock->AdvanceMs(200000);
    Pump();
    // The repeat is reported by a success-class warning, not an error. It comes 200000 ms after
    // the first failure, and from here the whole duration has to run again.
    EXPECT_EQ(CSipConnectionBlacklist::resSW_ALREADY_BLACKLISTED, m_pBlacklist->AddToBlacklist(address, eUDP));
    EXPECT_EQ(1u, m_pBlacklist->GetSize());
    // The clock now stands 200000 + duration - 1 ms after the first failure, well past the first
    // deadline but 1 ms short of the restarted one. Pumping gives a timer still set for the old
    // deadline the chance to fire and be noticed.
    m_pClock->AdvanceMs(CSipConnectionBlacklist::ms_uBLACKLIST_DURATION_MS - 1);
    Pump(3);
    EXPECT_TRUE(m_pBlacklist->IsBlacklisted(address, eUDP)) << "the second failure restarted the duration";
    m_pClock->AdvanceMs(1);
    EXPECT_TRUE(PumpUntil([&] { return !m_pBlacklist->IsBlacklisted(address, eUDP); }));
    EXPECT_EQ(0u, m_pBlacklist->GetSize());
}

// Only the timer lifts an entry: one that could not get its timer would be kept for good.
TEST_F(BlacklistTest, AnEntryWhoseTimerCannotStartIsNotKept)
{
    // The fixture's instance has to go first, because CreateStackInstance() answers
    // resFE_INVALID_STATE while one is set. From here on m_pBlacklist is stale and the local
    // pBlacklist replaces it.
    CSipConnectionBlacklist::ReleaseStackInstance();
    Pump(20);
    test_support::CTimerRefusingThread* pThread =
        new test_support::CTimerRefusingThread(m_pCoreThread);  // created holding one reference
    const CSharedPtr<IActivationService> spThread = AdoptShared(static_cast<IActivationService*>(pThread));
    // Declared after spThread, so it is destroyed before it: the global gets the real core thread
    // back before the last local reference to the replacement is dropped. Swapping these two
    // declarations would leave g_pCoreThread pointing at a thread already given up.
    const test_support::CRestoreOnExit<IEComUnknown*> restoreCoreThread(g_pCoreThread, spThread.Get());
    ASSERT_EQ(resS_OK, CSipConnectionBlacklist::CreateStackInstance());
    CSipConnectionBlacklist* pBlacklist = CSipConnectionBlacklist::GetStackInstance();
    const CSocketAddr address("192.0.2.1", 5060);

    // Refusal starts only after the blacklist has been created, so that the failure hits the timer
    // of the new entry and not the setup.
    pThread->m_bRefuse = true;
    EXPECT_EQ(resFE_OUT_OF_MEMORY, pBlacklist->AddToBlacklist(address, eUDP));
    EXPECT_FALSE(pBlacklist->IsBlacklisted(address, eUDP));
    EXPECT_EQ(0u, pBlacklist->GetSize());
    pThread->m_bRefuse = false;
    // The same key is accepted as new, with resS_OK and not the already-blacklisted warning, which
    // shows that the failed attempt left nothing behind.
    EXPECT_EQ(resS_OK, pBlacklist->AddToBlacklist(address, eUDP));
    EXPECT_TRUE(pBlacklist->IsBlacklisted(address, eUDP));

    // Done while the replacement thread is still installed, and pumped so that work queued by the
    // release can run before the locals go out of scope.
    CSipConnectionBlacklist::ReleaseStackInstance();
    Pump(20);
}

TEST_F(BlacklistTest, RemovingFindsOnlyExistingEntries)
{
    const CSocketAddr address("192.0.2.1", 5060);
    EXPECT_EQ(resFE_FAIL, m_pBlacklist->RemoveFromBlacklist(address, eUDP));
    ASSERT_EQ(resS_OK, m_pBlacklist->AddToBlacklist(address, eUDP));
    ASSERT_EQ(resS_OK, m_pBlacklist->AddToBlacklist(address, eTCP));
    // GetBlacklisted() returns a position, not a flag. UDP was added first and holds 0, so TCP is
    // at 1; once UDP is removed, TCP moves down to 0. An index is therefore stale after any
    // removal.
    EXPECT_EQ(1u, m_pBlacklist->GetBlacklisted(address, eTCP));
    EXPECT_EQ(resS_OK, m_pBlacklist->RemoveFromBlacklist(address, eUDP));
    EXPECT_EQ(0u, m_pBlacklist->GetBlacklisted(address, eTCP));
    EXPECT_EQ(CSipConnectionBlacklist::ms_uINVALID_INDEX, m_pBlacklist->GetBlacklisted(address, eUDP));
    // The removed entry's timer no longer fires.
    m_pClock->AdvanceMs(CSipConnectionBlacklist::ms_uBLACKLIST_DURATION_MS);
    EXPECT_TRUE(PumpUntil([&] { return m_pBlacklist->GetSize() == 0; }));
}

// The filter drops blacklisted targets from the location list but must not empty it: when each
// target is blacklisted, the first one stays so that there is still something to try. Every case
// starts from the same four targets and an empty blacklist.
TEST_F(BlacklistTest, FilterKeepsOneTargetWhenEverythingIsBlacklisted)
{
    const struct
    {
        const char* pszName;
        std::vector<std::pair<const char*, ESipTransport>> vecBlacklisted;
        std::vector<std::string> vecLeft;
    } aCases[] = {
        {"nothing blacklisted",
         {},
         {"SIP+D2U 192.0.2.1:5060", "SIP+D2U 192.0.2.2:5070", "SIP+D2U 192.0.2.3:5060", "SIP+D2T 192.0.2.1:5060"}},
        {"everything blacklisted",
         {{"192.0.2.1:5060", eUDP}, {"192.0.2.2:5070", eUDP}, {"192.0.2.3:5060", eUDP}, {"192.0.2.1:5060", eTCP}},
         {"SIP+D2U 192.0.2.1:5060"}},
        {"one usable at the end",
         {{"192.0.2.1:5060", eUDP}, {"192.0.2.2:5070", eUDP}, {"192.0.2.3:5060", eUDP}},
         {"SIP+D2T 192.0.2.1:5060"}},
        {"same address over another transport",
         {{"192.0.2.1:5060", eTCP}},
         {"SIP+D2U 192.0.2.1:5060", "SIP+D2U 192.0.2.2:5070", "SIP+D2U 192.0.2.3:5060"}},
    };
    // The order matters: the blacklist service refuses to attach unless the server location
    // service is already there.
    CContextWithServices services({&CLSID_CSipServerLocationSvc, &CLSID_CSipConnectionBlacklistSvc});
    ASSERT_EQ((std::vector<QvResult>{resS_OK, resS_OK}), services.m_vecAttach);
    ISipConnectionBlacklistSvc* pSvc = services.Get<ISipConnectionBlacklistSvc>(IID_ISipConnectionBlacklistSvc);
    ASSERT_NE(nullptr, pSvc);
    for (const auto& rCase : aCases)
    {
        for (const auto& rEntry : rCase.vecBlacklisted)
        {
            const std::string str = rEntry.first;
            m_pBlacklist->AddToBlacklist(CSocketAddr(str.substr(0, str.find(':')).c_str(),
                                                     static_cast<uint16_t>(std::stoi(str.substr(str.find(':') + 1)))),
                                         rEntry.second);
        }
        // Port 0 stands for the SRV record's port, 5060.
        CList<SNaptrRecord> lst =
            BuildList({{'U', {{"192.0.2.1:0", "192.0.2.2:5070"}, {"192.0.2.3:0"}}}, {'T', {{"192.0.2.1:0"}}}});
        CSipConnectionBlacklistSvc::LocationListFilter(CHostPort(), lst,
                                                       static_cast<CSipConnectionBlacklistSvc*>(pSvc));
        EXPECT_EQ(rCase.vecLeft, Addresses(lst)) << rCase.pszName;
        // Empties the blacklist for the next case; removing an absent key just fails and is
        // ignored. The four calls cover the keys used in the table, so a case with a new address,
        // port or transport needs its own call here or this loop does not end.
        while (m_pBlacklist->GetSize() != 0)
        {
            m_pBlacklist->RemoveFromBlacklist(CSocketAddr("192.0.2.1", 5060), eUDP);
            m_pBlacklist->RemoveFromBlacklist(CSocketAddr("192.0.2.1", 5060), eTCP);
            m_pBlacklist->RemoveFromBlacklist(CSocketAddr("192.0.2.2", 5070), eUDP);
            m_pBlacklist->RemoveFromBlacklist(CSocketAddr("192.0.2.3", 5060), eUDP);
        }
    }
}

TEST_F(BlacklistTest, SendOutcomesFillAndEmptyTheList)
{
    CContextWithServices services({&CLSID_CSipServerLocationSvc, &CLSID_CSipConnectionBlacklistSvc});
    CRecordingContext context;
    CSipPacket* pPacket = NewRequest("sip:b@192.0.2.10");
    pPacket->SetPeerAddr(CSocketAddr("192.0.2.10", 5060));
    pPacket->SetTransport(eUDP);
    services.NewParts(*pPacket);
    ASSERT_EQ(2u, services.m_vecpParts.size());
    // Parts follow the attach order, so index 1 belongs to the blacklist service and index 0 to
    // server location.
    ISipReqCtxConnectionSvc* pPart = services.m_vecpParts[1];
    // Not each failure says something about the peer. A packet that is too large or a cancelled
    // request leaves the address usable, and a peer with port 0 is not listed even for a code that
    // lists it with port 5060.
    const struct
    {
        QvResult resFailure;
        uint16_t uPort;
        bool bBlacklisted;
    } aCases[] = {
        {resFE_SIPTRANSPORT_PACKET_TOO_LARGE, 5060, false}, {resFE_SIPCORE_REQUEST_CANCELLED, 5060, false},
        {static_cast<QvResult>(0x80008401u), 0, false},     {static_cast<QvResult>(0x80008401u), 5060, true},
        {static_cast<QvResult>(0x8000000Au), 5060, true},
    };
    for (const auto& rCase : aCases)
    {
        pPacket->SetPeerAddr(CSocketAddr("192.0.2.10", rCase.uPort));
        bool bHandled = false;
        EXPECT_EQ(resFE_FAIL, pPart->OnSendFailure(context, *pPacket, static_cast<int>(rCase.resFailure), bHandled));
        EXPECT_FALSE(bHandled) << "never takes the failure over";
        EXPECT_EQ(rCase.bBlacklisted, m_pBlacklist->IsBlacklisted(pPacket->GetPeerAddr(), eUDP))
            << std::hex << rCase.resFailure;
        // Gives each row an empty blacklist; for rows that added nothing the call fails
        // harmlessly.
        m_pBlacklist->RemoveFromBlacklist(pPacket->GetPeerAddr(), eUDP);
    }
    bool bHandled = false;
    pPart->OnSendFailure(context, *pPacket, static_cast<int>(0x80008401u), bHandled);
    ASSERT_EQ(1u, m_pBlacklist->GetSize());
    pPart->OnSendSuccess(context, *pPacket);
    EXPECT_EQ(0u, m_pBlacklist->GetSize());
    pPacket->Release();
}

TEST_F(BlacklistTest, AttachingWithoutServerLocationFails)
{
    // The first attach fails for lack of the location service, and the third succeeds on the same
    // context: a refused attach does not block a later one.
    CContextWithServices services(
        {&CLSID_CSipConnectionBlacklistSvc, &CLSID_CSipServerLocationSvc, &CLSID_CSipConnectionBlacklistSvc});
    EXPECT_EQ((std::vector<QvResult>{resFE_FAIL, resS_OK, resS_OK}), services.m_vecAttach);
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains(
        "the ISipServerLocationSvc must be attached before the ISipConnectionBlacklistSvc"));
}

TEST_F(BlacklistTest, FilterCallsTheModifierInstalledBefore)
{
    CContextWithServices services({&CLSID_CSipServerLocationSvc});
    ISipServerLocationSvc* pLocation = services.Get<ISipServerLocationSvc>(IID_ISipServerLocationSvc);
    // Static because the modifier is passed as a plain function pointer, which a capturing lambda
    // cannot convert to.
    static unsigned s_uCalls = 0;
    static void* s_pvOpaque = nullptr;
    PFNServerLocationListModifier pfnPrevious = nullptr;
    void* pvPrevious = nullptr;
    ASSERT_EQ(resS_OK, pLocation->SetServerLocationListModifier(
                           [](const CHostPort&, CList<SNaptrRecord>&, void* pv) {
                               ++s_uCalls;
                               s_pvOpaque = pv;
                           },
                           &s_uCalls, pfnPrevious, pvPrevious));
    // Attached after the modifier was set, so that the service finds it already installed and has
    // something to chain to.
    ASSERT_EQ(resS_OK, services.m_pContext->AttachService(&CLSID_CSipConnectionBlacklistSvc));
    CList<SNaptrRecord> lst = BuildList({{'T', {{"192.0.2.1:0"}}}});
    ISipConnectionBlacklistSvc* pSvc = services.Get<ISipConnectionBlacklistSvc>(IID_ISipConnectionBlacklistSvc);
    CSipConnectionBlacklistSvc::LocationListFilter(CHostPort(), lst, static_cast<CSipConnectionBlacklistSvc*>(pSvc));
    EXPECT_EQ(1u, s_uCalls);
    // The chained modifier gets the opaque pointer it was registered with, not the blacklist
    // service's own.
    EXPECT_EQ(&s_uCalls, s_pvOpaque);
    // Without a blacklist nothing is filtered and nothing chained.
    CSipConnectionBlacklist::ReleaseStackInstance();
    Pump(3);
    CSipConnectionBlacklistSvc::LocationListFilter(CHostPort(), lst, static_cast<CSipConnectionBlacklistSvc*>(pSvc));
    EXPECT_EQ(1u, s_uCalls);
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("Blacklist is NULL."));
}

// The old instance is replaced while it still holds an entry with a running timer.
// SetStackInstance() takes over pOther, which this test does not release itself, and setting null
// afterwards leaves no instance, with a warning in the trace.
TEST_F(BlacklistTest, ReplacingTheStackInstanceReleasesTheCurrentOne)
{
    ASSERT_EQ(resS_OK, m_pBlacklist->AddToBlacklist(CSocketAddr("192.0.2.1", 5060), eUDP));
    CSipConnectionBlacklist* pOther = new CSipConnectionBlacklist();
    CSipConnectionBlacklist::SetStackInstance(pOther);
    EXPECT_EQ(pOther, CSipConnectionBlacklist::GetStackInstance());
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("Blacklist already set, releasing current blacklist"));
    EXPECT_EQ(resFE_INVALID_STATE, CSipConnectionBlacklist::CreateStackInstance()) << "one at a time";
    CSipConnectionBlacklist::SetStackInstance(nullptr);
    EXPECT_EQ(nullptr, CSipConnectionBlacklist::GetStackInstance());
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("WARNING: Setting blacklist instance to NULL."));
    Pump(5);
}
