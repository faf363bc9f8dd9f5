// The generic and user-agent services on the real request context, transaction manager and
// transport against SIPp on 127.0.0.1: INFO and MESSAGE sent to a SIPp server that answers 180,
// 200 and 486, and a dialog made by a SIPp caller whose INVITE carries Record-Route A, B.
// Server location and Via management are not part of this package: a small connection service
// of the test sends every request to SIPp's port with a Via of our listening port.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "WireTestSupport.h"

#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipUserAgent/CSipGenericReqCtxCoreSvc.h"
#include "SipStack/SipUserAgent/CSipGenericSvc.h"
#include "SipStack/SipUserAgent/ISipDialogServerEventCtrl.h"

namespace
{
using ua_wire::g_uLocalPort;
using ua_wire::g_uPeerPort;
using ua_wire::SippDir;

// The layer above: records the events and answers requests as told.
class CGenericWireMgr : public ISipGenericMgr
{
public:
    void EvRequest(ISipGenericSvc*, ISipServerEventControl* pCtrl, const CSipPacket& rRequest) override
    {
        m_vecEvents.push_back("request " + std::string(rRequest.GetRequestLine()->GetMethodToken().CStr()));
        if (rRequest.GetRequestLine()->GetMethod() != eSIP_METHOD_INVITE)
        {
            pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
            return;
        }
        // Where the peer is reached inside the dialog: its Contact, whose URI headers never apply.
        const CSipHeader* pContact = rRequest.GetHeaderList().Get(eHDR_CONTACT, nullptr, 1);
        if (pContact != nullptr && pContact->GetInternalNameAddr().GetUri() != nullptr)
        {
            m_pUa->SetCurrentTarget(pContact->GetInternalNameAddr().GetUri(), ISipUserAgentSvc::eREMOTE_CONTACT_TARGET);
        }
        ISipDialogServerEventCtrl* pDialogCtrl = nullptr;
        pCtrl->QueryIf(&IID_ISipDialogServerEventCtrl, reinterpret_cast<void**>(&pDialogCtrl));
        ASSERT_NE(nullptr, pDialogCtrl);
        m_resEstablish = pDialogCtrl->SendDialogEstablishingResponse(200, nullptr, nullptr, nullptr);
        pDialogCtrl->ReleaseIfRef();
    }
    void EvProgress(ISipGenericSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Record("progress", pCtrl, r);
    }
    void EvSuccess(ISipGenericSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Record("success", pCtrl, r);
    }
    void EvFailure(ISipGenericSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Record("failure", pCtrl, r);
    }

    std::vector<std::string> m_vecEvents;
    ISipUserAgentSvc* m_pUa = nullptr;
    QvResult m_resEstablish = resFE_FAIL;

private:
    void Record(const char* psz, ISipClientEventControl* pCtrl, const CSipPacket& r)
    {
        m_vecEvents.push_back(std::string(psz) + " " + std::to_string(r.GetStatusLine()->GetStatusCode()));
        // Done with this response: the next one may come.
        pCtrl->ClearClientEvents();
    }
};
}  // namespace

class SippGenericSvcTest : public ua_wire::CUaWireTest
{
protected:
    void InitializeServices() override
    {
        ASSERT_EQ(resS_OK, CSipGenericSvc::InitializeCSipGenericSvc());
        ASSERT_EQ(resS_OK, CSipGenericReqCtxCoreSvc::InitializeCSipGenericReqCtxCoreSvc());
    }
    void FinalizeServices() override
    {
        CSipGenericReqCtxCoreSvc::FinalizeCSipGenericReqCtxCoreSvc();
        CSipGenericSvc::FinalizeCSipGenericSvc();
    }
    std::vector<const SEComGuid*> Services() const override { return {&CLSID_CSipGenericSvc}; }
    void AttachManagers() override
    {
        m_pContext->QueryIf(&IID_ISipGenericSvc, reinterpret_cast<void**>(&m_pGeneric));
        ASSERT_NE(nullptr, m_pGeneric);
        m_mgr.m_pUa = m_pUa;
        ASSERT_EQ(resS_OK, m_pGeneric->SetManager(&m_mgr));
    }
    void ReleaseServices() override
    {
        if (m_pGeneric != nullptr)
        {
            m_pGeneric->ReleaseIfRef();
        }
    }
    void CheckServicesEnded() override { EXPECT_EQ(0u, CSipGenericReqCtxCoreSvc::GetInstanceCount()); }

    // Sends a request and pumps until its final response; the CSeq it went out with.
    std::string SendAndWait(const char* pszMethod, size_t uEventsAfter)
    {
        ISipClientTransaction* pTransaction = nullptr;
        EXPECT_EQ(resS_OK, m_pGeneric->SendRequest(pszMethod, nullptr, nullptr, nullptr, pTransaction));
        if (pTransaction == nullptr)
        {
            return "";
        }
        ISipRequestContext* pReqCtx = nullptr;
        pTransaction->QueryIf(&IID_ISipRequestContext, reinterpret_cast<void**>(&pReqCtx));
        std::string strCSeq;
        const CSipPacket* pSent = pReqCtx != nullptr ? pReqCtx->GetLastPacketSent() : nullptr;
        if (pSent != nullptr)
        {
            const CSipHeader* pCSeq = pSent->GetHeaderList().Get(eHDR_CSEQ, nullptr, 1);
            strCSeq = std::string(pCSeq->GetTokenForm().m_tok1.CStr()) + " " + pCSeq->GetTokenForm().m_tok2.CStr();
            pSent->Release();
        }
        if (pReqCtx != nullptr)
        {
            pReqCtx->ReleaseIfRef();
        }
        EXPECT_TRUE(PumpUntil([&] { return m_mgr.m_vecEvents.size() >= uEventsAfter; }, 20)) << pszMethod;
        pTransaction->ReleaseIfRef();
        return strCSeq;
    }

    ISipGenericSvc* m_pGeneric = nullptr;
    CGenericWireMgr m_mgr;
};

TEST_F(SippGenericSvcTest, InfoAndMessageReportProgressSuccessAndFailure)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    TargetBobAtSipp();
    CSipHeader* pRoute = new CSipHeader(eHDR_ROUTE);
    pRoute->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uPeerPort, CString(), CSipUri::eUNSECURE,
                                            CString());
    CGenParamList* pParams = new CGenParamList();
    pParams->Append(new CGenericParam(CGenericParam::eCS_SIPURI_PARAM, CString("lr"), CString()));
    pRoute->GetInternalNameAddr().InternalGetSipUri()->SetParamList(pParams);
    ASSERT_EQ(resS_OK, m_pUa->SetPreloadedRoute(pRoute));
    StartSipp("ua-uas-info-message", false);
    const unsigned uFirst = m_pUa->GetLocalSequenceNumber();
    EXPECT_EQ(std::to_string(uFirst) + " INFO", SendAndWait("INFO", 2));
    EXPECT_EQ(std::to_string(uFirst + 1) + " MESSAGE", SendAndWait("MESSAGE", 3));
    WaitForSipp();
    // A retransmitted INFO that SIPp answers again brings its 180 a second time, which a
    // transaction still proceeding passes on.
    std::vector<std::string> vecEvents = m_mgr.m_vecEvents;
    vecEvents.erase(std::unique(vecEvents.begin(), vecEvents.end()), vecEvents.end());
    EXPECT_EQ((std::vector<std::string>{"progress 180", "success 200", "failure 486"}), vecEvents);
    // The components end with their final responses.
    EXPECT_TRUE(PumpUntil([] { return CSipGenericReqCtxCoreSvc::GetInstanceCount() == 0; }, 5));
}

TEST_F(SippGenericSvcTest, DialogFromReceivedInviteKeepsRecordRouteOrder)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    StartSipp("ua-uac-invite-record-route", true);
    ASSERT_TRUE(PumpUntil([this] { return m_pUa->GetState() == ISipUserAgentSvc::eDIALOG_ESTABLISHED; }, 20));
    EXPECT_EQ(resS_OK, m_mgr.m_resEstablish);
    EXPECT_EQ("uacfrom1", std::string(m_pUa->GetRemoteTag().CStr()));
    // Give the ACK time to arrive before the in-dialog request.
    PumpUntil([] { return false; }, 1);
    const std::string strCSeq = SendAndWait("INFO", 2);
    EXPECT_EQ(std::to_string(m_pUa->GetLocalSequenceNumber() - 1) + " INFO", strCSeq);
    WaitForSipp();
    EXPECT_EQ((std::vector<std::string>{"request INVITE", "success 200"}), m_mgr.m_vecEvents);
    EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());
}

// A Python peer makes a dialog (remote CSeq 5) and sends requests with new, repeated and old
// CSeq numbers: only the new ones reach the manager.
TEST_F(SippGenericSvcTest, InDialogRequestsWithOldSequenceNumbersAreAnsweredBelowTheManager)
{
    const std::string strOut = SippDir("cseq") + "/injector.out";
    const int nStatus = RunWhilePumping(std::string("/usr/bin/python3 ") + KV_TEST_DATA + "/sip/ua/cseq_injector.py " +
                                            std::to_string(g_uLocalPort) + " > " + strOut + " 2>&1",
                                        30);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << strOut;
    const std::vector<std::string> vecLines = ua_wire::LinesOf(strOut);
    const std::vector<std::string> vecExpected = {
        "INVITE5 SIP/2.0 200 OK",
        "ACK5 none",
        "INFO6 SIP/2.0 200 OK",
        "INFO6again SIP/2.0 500 CSeq Number Out of order",
        "CANCEL6 SIP/2.0 481 Call Leg/Transaction Does Not Exist",
        "ACK5again none",
        "INFO7 SIP/2.0 200 OK",
    };
    EXPECT_EQ(vecExpected, vecLines);
    EXPECT_EQ((std::vector<std::string>{"request INVITE", "request INFO", "request INFO"}), m_mgr.m_vecEvents);
    EXPECT_EQ(7u, m_pUa->GetRemoteSequenceNumber());
    EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());
}
