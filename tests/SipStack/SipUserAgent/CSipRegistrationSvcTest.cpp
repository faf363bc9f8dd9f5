/*
 * Runs the registration service, together with the digest client service, against a recorded wire
 * and a clock that moves only when a test moves it. A test issues a REGISTER, Answer() builds a
 * response from the headers of the last one sent and feeds it to the request context, and the
 * manager logs the callbacks, which Take() returns and clears. Expiry events are delivered only
 * while the servicing thread is pumped, so a change of time has to be followed by Pump() or made
 * through RunUntil(). Times are absolute milliseconds counted from a start of 1000.
 */
#include "SipStack/SipUserAgent/CSipRegistrationSvc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipUserAgent/CSipDigestClientAuthSvc.h"
#include "PolicyTestSupport.h"

using namespace policy_test;

namespace
{
// The Contact chain of a header line's value ("<sip:a@h>;expires=5, <sip:b@h>").
CSipHeader* Contacts(const std::string& rstrValue)
{
    // The headers are parsed as part of a whole packet and then detached from it, so the chain
    // outlives the release of the packet. The caller owns the result and either deletes it or
    // passes it on to the service.
    CSipPacket* p = Parse("OPTIONS sip:x@h SIP/2.0\nContact: " + rstrValue + "\nContent-Length: 0\n\n");
    CSipHeader* pChain = nullptr;
    p->GetHeaderList().RemoveHeaderType(eHDR_CONTACT, &pChain);
    p->Release();
    pChain->Parse(0);
    return pChain;
}

std::string ChainText(const CSipHeader* pChain)
{
    std::string str;
    for (const CSipHeader* p = pChain; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        // Each header is copied and the copy is cut off from its successors, because otherwise the
        // serialized text would hold the rest of the chain as well. The original chain is left
        // unchanged. A null chain gives an empty string.
        CSipHeader copy(*p);
        delete copy.DetachNextHeaders();
        EXPECT_EQ(resS_OK, copy.SetRawHeader(nullptr));
        CBlob blob;
        copy.Serialize(blob);
        str += (str.empty() ? "" : ", ") + std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
    }
    return str;
}

// One object acts as manager for both services, so registration and authentication events land in
// a single log and their relative order can be checked.
class CRegMgr : public ISipRegistrationMgr, public ISipDigestClientAuthMgr
{
public:
    void EvProgress(ISipRegistrationSvc*, ISipClientEventControl*, const CSipPacket&) override
    {
        vec.push_back("progress");
    }
    void EvSuccess(ISipRegistrationSvc*, ISipClientEventControl*, const CSipPacket&) override
    {
        vec.push_back("success");
    }
    void EvFailure(ISipRegistrationSvc*, ISipClientEventControl*, const CSipPacket& r) override
    {
        vec.push_back("failure " + std::to_string(r.GetStatusLine()->GetStatusCode()));
    }
    void EvExpiring(ISipRegistrationSvc*, CSipHeader* pContacts) override
    {
        // The chain is given to the manager for good, so it is deleted once its text has been
        // taken. EvExpired() has the same duty.
        vec.push_back("expiring " + ChainText(pContacts));
        delete pContacts;
    }
    void EvExpired(ISipRegistrationSvc*, CSipHeader* pContacts) override
    {
        vec.push_back("expired " + ChainText(pContacts));
        delete pContacts;
    }
    void EvCredentialsRequired(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        vec.push_back("credentials required");
        // The credentials must be in place before the request is issued again, so that the new
        // REGISTER can carry an Authorization header. All of this happens inside the callback:
        // when Answer() returns from a 401, the second request is already on the wire.
        EXPECT_EQ(resS_OK, pSvc->Authenticate("kavelo.test", "alice", "f6a3d3cbe20bd1a67fbb7729f12c135d"));
        ISipClientTransaction* pTx = nullptr;
        EXPECT_EQ(resS_OK, pCtrl->ReIssueRequest(pCtrl->GetOpaque(), pTx));
        if (pTx != nullptr)
        {
            pTx->ReleaseIfRef();
        }
    }
    void EvCredentialsExist(ISipDigestClientAuthSvc*, ISipClientEventControl*, const CSipPacket&) override
    {
        vec.push_back("credentials exist");
    }
    void EvInvalidCredentials(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, const CString&,
                              const CSipPacket&) override
    {
        vec.push_back("invalid credentials");
        // Hands the event on to the next client event handler instead of issuing the request
        // again.
        pCtrl->CallNextClientEvent();
    }
    void EvAuthLoop(ISipDigestClientAuthSvc*, ISipClientEventControl*, const CSipPacket&) override
    {
        vec.push_back("loop");
    }
    void EvInvalidResponseCredentials(ISipDigestClientAuthSvc*, ISipClientEventControl*, CList<int>&,
                                      const CSipPacket&) override
    {
    }
    // Joins the events with " | " and empties the log, so each call shows only what happened since
    // the one before. An empty string means that nothing was reported.
    std::string Take()
    {
        std::string str;
        for (const std::string& s : vec)
        {
            str += (str.empty() ? "" : " | ") + s;
        }
        vec.clear();
        return str;
    }
    std::vector<std::string> vec;
};
}  // namespace

class RegistrationTest : public CPolicyFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CPolicyFixture::SetUp());
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        // The start value of 1000 is the base of the sums in the tests: a grant of 3600 s made at
        // once ends at 1000 + 3600000.
        m_pClock = new CTestClock(1000);
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pThread)));
        Pump();
        // The global must point to the thread before the services are created and used. TearDown()
        // sets it back to null before it releases the thread.
        g_pCoreThread = m_pThread;
        ASSERT_EQ(resS_OK, CSipRegistrationSvc::InitializeCSipRegistrationSvc());
        ASSERT_EQ(resS_OK, CSipDigestClientAuthSvc::InitializeCSipDigestClientAuthSvc());
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipRegistrationSvc, &CLSID_CSipDigestClientAuthSvc});
        m_pUa = Query<IPrivateSipUserAgentSvc>(m_pContext, IID_IPrivateSipUserAgentSvc);
        m_pReg = Query<ISipRegistrationSvc>(m_pContext, IID_ISipRegistrationSvc);
        m_pAuth = Query<ISipDigestClientAuthSvc>(m_pContext, IID_ISipDigestClientAuthSvc);
        ASSERT_NE(nullptr, m_pReg);
        ASSERT_EQ(resS_OK, m_pReg->SetManager(&m_mgr));
        ASSERT_EQ(resS_OK, m_pAuth->SetManager(&m_mgr));
        IUri* pUri = nullptr;
        const char* pc = "sip:kavelo.test";
        ASSERT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
        // The target becomes the request URI of each REGISTER in these tests. The URI object stays
        // with the caller, which deletes it after the call.
        ASSERT_EQ(resS_OK, m_pUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS));
        delete pUri;
    }
    void TearDown() override
    {
        m_pAuth->ReleaseIfRef();
        m_pReg->ReleaseIfRef();
        m_pUa->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        // Work still queued after the context is cleared gets a chance to run here. Only then is
        // the number of live request contexts meaningful, and it has to be 0.
        Pump();
        EXPECT_EQ(0u, g_wire.uLive) << "request contexts left";
        CSipDigestClientAuthSvc::FinalizeCSipDigestClientAuthSvc();
        CSipRegistrationSvc::FinalizeCSipRegistrationSvc();
        g_pCoreThread = nullptr;
        m_pThread->ReleaseIfRef();
        delete m_pClock;
        FinalizeCServicingThread();
        CPolicyFixture::TearDown();
    }
    void Pump()
    {
        IActivationService* pActivation = nullptr;
        ASSERT_EQ(resS_OK, m_pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
        // Several rounds are run so that work queued by one round can be handled in the next. Time
        // does not move here, so only what is already due is run.
        for (int i = 0; i < 4; ++i)
        {
            bool bLast = false;
            pActivation->Activate(static_cast<uint64_t>(0), &bLast);
        }
        pActivation->ReleaseIfRef();
    }
    // Moves the clock to an absolute time (ms), running what falls due on the way.
    void RunUntil(uint64_t ullMs)
    {
        // Runs what is due at the current time, even if the clock does not have to move.
        // RunUntil(1000) on a fresh clock consists of this step alone.
        Pump();
        while (m_pClock->GetMs() < ullMs)
        {
            // Steps of at most 500 ms keep a callback close to its due time, where one large jump
            // would run them all at the end. The last step is cut short to land exactly on the
            // target.
            const uint64_t ullStep = std::min<uint64_t>(ullMs - m_pClock->GetMs(), 500);
            m_pClock->AdvanceMs(ullStep);
            Pump();
        }
    }
    // A REGISTER to the last request context, answered with the given status and extra lines.
    void Answer(unsigned uCode, const std::string& rstrExtra)
    {
        ASSERT_NE(nullptr, g_wire.pLast);
        const CSipPacket& rSent = g_wire.Last();
        QvResult res = resS_OK;
        // Call-ID and CSeq number are copied from the request that was sent, so the response
        // matches it even after a re-issue has changed the number.
        const CSipHeader* pCSeq = rSent.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
        const CSipHeader* pCallId = rSent.GetHeaderList().Get(eHDR_CALL_ID, &res, 1);
        const std::string strCSeq = Str(pCSeq->GetTokenForm().m_tok1) + " REGISTER";
        CSipPacket* p = Response(
            "SIP/2.0 " + std::to_string(uCode) +
            " X\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-x\nFrom: <sip:a@kavelo.test>;tag=l\n"
            "To: <sip:a@kavelo.test>;tag=r\nCall-ID: " +
            Str(pCallId->GetTokenForm().m_tok1) + "\nCSeq: " + strCSeq + "\n" + rstrExtra + "Content-Length: 0\n\n");
        // A callback may send a new request while the response is processed, which replaces
        // g_wire.pLast and may drop the old context. The local pointer and the extra reference
        // keep this one valid until the call returns.
        CPolicyReqCtx* pCtx = g_wire.pLast;
        pCtx->AddIfRef();
        pCtx->ProcessEvents(*p);
        pCtx->ReleaseIfRef();
        p->Release();
    }
    QvResult Add(const std::string& rstrContacts)
    {
        ISipClientTransaction* pTx = nullptr;
        // The service takes over the contact chain. The transaction is released at once, since the
        // answer is delivered through the request context and not through it.
        const QvResult res = m_pReg->Add(Contacts(rstrContacts), nullptr, nullptr, nullptr, pTx);
        if (pTx != nullptr)
        {
            pTx->ReleaseIfRef();
        }
        return res;
    }
    // The cast holds because the context was created with the class id of this service. It gives
    // tests access to the list of registrations, which the interface pointer is not used for.
    CSipRegistrationSvc& Impl() { return *static_cast<CSipRegistrationSvc*>(m_pReg); }

    CTestClock* m_pClock = nullptr;
    IEComUnknown* m_pThread = nullptr;
    IPrivateSipContext* m_pContext = nullptr;
    IPrivateSipUserAgentSvc* m_pUa = nullptr;
    ISipRegistrationSvc* m_pReg = nullptr;
    ISipDigestClientAuthSvc* m_pAuth = nullptr;
    CRegMgr m_mgr;
};

TEST_F(RegistrationTest, ChallengeAuthenticateReIssueThenSuccessAndExpiryOnTime)
{
    ASSERT_EQ(resS_OK, Add("<sip:alice@127.0.0.1:5060>"));
    ASSERT_EQ(1u, g_wire.vecSent.size());
    const std::string strFirst = Text(g_wire.Last());
    EXPECT_EQ("REGISTER sip:kavelo.test SIP/2.0", StartLine(g_wire.Last()));
    EXPECT_EQ("<sip:alice@127.0.0.1:5060>", AllValues(g_wire.Last(), eHDR_CONTACT));
    // A second REGISTER while one is out is refused.
    EXPECT_EQ(resFE_INVALID_STATE, Add("<sip:other@127.0.0.1>"));

    // The challenge must lead to a second REGISTER with the same Call-ID, a new CSeq and the same
    // contacts. The manager hears only of the credentials, not of a failure.
    Answer(401, "WWW-Authenticate: Digest realm=\"kavelo.test\", nonce=\"n1\", qop=\"auth\"\n");
    EXPECT_EQ("credentials required", m_mgr.Take());
    ASSERT_EQ(2u, g_wire.vecSent.size());
    const CSipPacket& rSecond = g_wire.Last();
    EXPECT_EQ("alice", Param(rSecond, eHDR_AUTHORIZATION, "username"));
    EXPECT_EQ(Header(*g_wire.vecSent[0], eHDR_CALL_ID), Header(rSecond, eHDR_CALL_ID));
    EXPECT_NE(Header(*g_wire.vecSent[0], eHDR_CSEQ), Header(rSecond, eHDR_CSEQ));
    EXPECT_EQ("<sip:alice@127.0.0.1:5060>", AllValues(rSecond, eHDR_CONTACT));

    Answer(200, "Contact: <sip:alice@127.0.0.1:5060>;expires=3600\n");
    EXPECT_EQ("success", m_mgr.Take());
    ASSERT_EQ(1u, Impl().GetRegistrations().size());
    // The grant of 3600 s ends at 3601000. With the default threshold the warning comes 60 s
    // earlier, at 3541000, so the log must still be empty one step of 500 ms before that.
    EXPECT_EQ(1000u + 3600000u, Impl().GetRegistrations()[0]->m_ullExpirationMs);
    RunUntil(1000 + 3540000 - 500);
    EXPECT_EQ("", m_mgr.Take());
    RunUntil(1000 + 3540000);
    EXPECT_EQ("expiring <sip:alice@127.0.0.1:5060>", m_mgr.Take());
    RunUntil(1000 + 3600000);
    EXPECT_EQ("expired <sip:alice@127.0.0.1:5060>", m_mgr.Take());
    EXPECT_TRUE(Impl().GetRegistrations().empty());
}

TEST_F(RegistrationTest, LongGrantsKeepTheirLengthInSixtyFourBits)
{
    ASSERT_EQ(resS_OK, Add("<sip:alice@127.0.0.1>"));
    // The Contact has no expires parameter, so the Expires header sets the grant. 4294968 s is
    // 4294968000 ms, which is 704 more than 2 to the power of 32; cut to 32 bits it would end
    // after 704 ms. Running to 5000, 4 s after the grant, would expose that.
    Answer(200, "Expires: 4294968\nContact: <sip:alice@127.0.0.1>\n");
    EXPECT_EQ("success", m_mgr.Take());
    ASSERT_EQ(1u, Impl().GetRegistrations().size());
    EXPECT_EQ(1000u + 4294968000ull, Impl().GetRegistrations()[0]->m_ullExpirationMs);
    RunUntil(5000);
    EXPECT_EQ("", m_mgr.Take()) << "4294968 s is not 704 ms";
}

TEST_F(RegistrationTest, ShortGrantWithHalfThresholdAndZeroExpiresEndsAtOnce)
{
    // A grant of 30 s is shorter than the threshold of 60 s, so a warning 60 s ahead is
    // impossible. In this mode it comes at half the grant instead, 15 s after the start.
    ASSERT_EQ(resS_OK, m_pReg->SetExpiringThreshold(60, ISipRegistrationSvc::eTHRESHOLD_HALF_GRANT));
    ASSERT_EQ(resS_OK, Add("<sip:a@127.0.0.1>, <sip:b@127.0.0.1>"));
    Answer(200, "Contact: <sip:a@127.0.0.1>;expires=30, <sip:b@127.0.0.1>;expires=0\n");
    EXPECT_EQ("success", m_mgr.Take());
    // The contact granted 0 s is reported as expired with no warning first. It takes a pump to
    // arrive, which is why the log held only the success before this call.
    RunUntil(1000);
    EXPECT_EQ("expired <sip:b@127.0.0.1>", m_mgr.Take());
    RunUntil(1000 + 15000);
    EXPECT_EQ("expiring <sip:a@127.0.0.1>", m_mgr.Take());
    RunUntil(1000 + 30000);
    EXPECT_EQ("expired <sip:a@127.0.0.1>", m_mgr.Take());
}

TEST_F(RegistrationTest, SuccessThatDoesNotConfirmTheContactsIsAFailure)
{
    struct SRow
    {
        const char* pszWhat;
        int nOperation;  // 0 add, 1 remove, 2 clear
        const char* pszResponseContacts;
        const char* pszExpected;
    };
    // The rows run in order on one service, so each starts from the bindings the earlier ones
    // left. An add needs all its contacts in the response, in whatever order. A remove needs its
    // contact to be gone, and a clear needs an empty list. Otherwise a 200 is reported as "failure
    // 200", and the next request can still be sent.
    const SRow astRows[] = {
        {"add omits one", 0, "Contact: <sip:a@127.0.0.1>\n", "failure 200"},
        {"add confirms both", 0, "Contact: <sip:b@127.0.0.1>, <sip:a@127.0.0.1>\n", "success"},
        {"remove still lists it", 1, "Contact: <sip:a@127.0.0.1>\n", "failure 200"},
        {"remove confirmed", 1, "Contact: <sip:b@127.0.0.1>\n", "success"},
        {"clear lists one", 2, "Contact: <sip:b@127.0.0.1>\n", "failure 200"},
        {"clear confirmed", 2, "", "success"},
    };
    for (const SRow& r : astRows)
    {
        ISipClientTransaction* pTx = nullptr;
        QvResult res = resS_OK;
        if (r.nOperation == 0)
        {
            res = m_pReg->Add(Contacts("<sip:a@127.0.0.1>, <sip:b@127.0.0.1>"), nullptr, nullptr, nullptr, pTx);
        }
        else if (r.nOperation == 1)
        {
            res = m_pReg->Remove(Contacts("<sip:a@127.0.0.1>"), nullptr, nullptr, nullptr, pTx);
            // A removal is a REGISTER for the same contact with a lifetime of 0, whereas a clear
            // sends the wildcard contact with an Expires header of 0.
            EXPECT_EQ("<sip:a@127.0.0.1>;expires=0", AllValues(g_wire.Last(), eHDR_CONTACT));
        }
        else
        {
            res = m_pReg->Clear(nullptr, nullptr, nullptr, pTx);
            EXPECT_EQ("*", AllValues(g_wire.Last(), eHDR_CONTACT));
            EXPECT_EQ("0", Header(g_wire.Last(), eHDR_EXPIRES));
        }
        ASSERT_EQ(resS_OK, res) << r.pszWhat;
        if (pTx != nullptr)
        {
            pTx->ReleaseIfRef();
        }
        Answer(200, r.pszResponseContacts);
        EXPECT_EQ(r.pszExpected, m_mgr.Take()) << r.pszWhat;
    }
    EXPECT_TRUE(Impl().GetRegistrations().empty()) << "clear removed every binding";
    // The lambda supplies the variable needed for the output argument. A removal without contacts
    // is refused.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, [&] {
        ISipClientTransaction* pTx = nullptr;
        return m_pReg->Remove(nullptr, nullptr, nullptr, nullptr, pTx);
    }());
}

TEST_F(RegistrationTest, LaterGroupsExpiringWithinASecondAreReportedTogether)
{
    ASSERT_EQ(resS_OK, Add("<sip:a@127.0.0.1>"));
    Answer(200, "Contact: <sip:a@127.0.0.1>;expires=100\n");
    // The second grant is made at 1400 and would end at 101400 on its own, 400 ms after the first
    // group's 101000. That is within a second, so both contacts share one group.
    m_pClock->AdvanceMs(400);
    ASSERT_EQ(resS_OK, Add("<sip:b@127.0.0.1>"));
    Answer(200, "Contact: <sip:b@127.0.0.1>;expires=100, <sip:a@127.0.0.1>;expires=100\n");
    EXPECT_EQ("success | success", m_mgr.Take());
    ASSERT_EQ(1u, Impl().GetRegistrations().size());
    // Running to 101000 is enough for both contacts to expire, so the merged group keeps the
    // earlier time. Contact a was granted twice but is listed once.
    RunUntil(1000 + 100000);
    EXPECT_EQ("expiring <sip:a@127.0.0.1>, <sip:b@127.0.0.1> | expired <sip:a@127.0.0.1>, <sip:b@127.0.0.1>",
              m_mgr.Take());
}

TEST_F(RegistrationTest, ContactMatchingMasks)
{
    struct SRow
    {
        unsigned uMask;
        const char* pszA;
        const char* pszB;
        bool bMatch;
    };
    // The rows show what the bits do. Mask 2 ignores the user, and adding 4 makes it count. Bit 8
    // makes a missing port equal to the default, 5060 for sip and 5061 for sips. Mask 1 compares
    // the whole URI, so a transport parameter matters, and it is the one that matches two equal
    // tel URIs, which mask 6 does not.
    const SRow astRows[] = {
        {0x2 | 0x8, "<sip:a@h>", "<sip:a@h:5060>", true},
        {0x2 | 0x8, "<sips:a@h>", "<sips:a@h:5061>", true},
        {0x2 | 0x8, "<sip:a@h:5070>", "<sip:a@h:5080>", false},
        {0x2 | 0x8, "<sip:a@H>", "<sip:a@h>", false},
        {6, "<sip:a@h>", "<sip:a@h:5060>", false},
        {6, "<sip:a@H:5060>", "<sip:a@h:5060>", true},
        {6, "<sip:a@h>", "<sip:b@h>", false},
        {2, "<sip:a@h>", "<sip:b@h>", true},
        {1, "<sip:a@h;transport=tcp>", "<sip:a@h>", false},
        {1 | 0x8, "<sip:a@h>", "<sip:a@h:5060>", true},
        {1, "<sip:a@h>", "<sip:a@h:5060>", false},
        {6, "<tel:+123>", "<tel:+123>", false},
        {1, "<tel:+123>", "<tel:+123>", true},
    };
    for (const SRow& r : astRows)
    {
        CSipHeader* pA = Contacts(r.pszA);
        CSipHeader* pB = Contacts(r.pszB);
        EXPECT_EQ(r.bMatch, CSipRegistrationSvc::MatchContact(*pA, *pB, r.uMask))
            << r.pszA << " " << r.pszB << " mask " << r.uMask;
        delete pA;
        delete pB;
    }
    // Bit 8 alone is refused, and the type stays at its default of 6. Turning off the ignoring of
    // contact parameters switches it to 1, the comparison of whole URIs.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pReg->SetContactMatchingType(8));
    EXPECT_EQ(6u, m_pReg->GetContactMatchingType());
    m_pReg->SetIgnoreContactParamInSuccessResponse(false);
    EXPECT_EQ(1u, m_pReg->GetContactMatchingType());
}

TEST_F(RegistrationTest, FailureAndProvisionalReachTheManager)
{
    ASSERT_EQ(resS_OK, Add("<sip:a@127.0.0.1>"));
    // A provisional response is reported but leaves the request open, so the 423 that follows is
    // still taken as the final answer to the same REGISTER.
    Answer(100, "");
    Answer(423, "Min-Expires: 60\n");
    EXPECT_EQ("progress | failure 423", m_mgr.Take());
    // The request is over: a new one can go.
    ASSERT_EQ(resS_OK, Add("<sip:a@127.0.0.1>"));
    Answer(200, "Contact: <sip:a@127.0.0.1>\n");
    EXPECT_EQ("success", m_mgr.Take());
}
