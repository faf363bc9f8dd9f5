// The default request handler of the started engine, seen from the wire: requests that no user
// and no other handler took are rejected with the status that fits them, or handed to the
// phone engine's extension manager when one is set.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Sce/SceCoreComponents/CSceDefaultHandler.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionControl.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionMgr.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SceComponentTestSupport.h"

namespace
{
using sce_component_test::CUdpPeer;
using sce_test::CSceEngineHarness;

std::string StatusOf(const std::string& rstrResponse)
{
    return rstrResponse.size() >= 11 ? rstrResponse.substr(8, 3) : "<none>";
}

// The value of the first header of that name (case ignored), "<none>" when absent.
std::string HeaderOf(const std::string& rstrResponse, const std::string& rstrName)
{
    std::string strLower = rstrResponse;
    // The leading line break ties the match to the start of a header line and the colon ends the
    // name, so looking for "Allow" does not stop at "Allow-Events".
    std::string strName = "\r\n" + rstrName + ":";
    for (char& c : strLower)
    {
        // tolower is undefined for negative values other than EOF, hence the cast. Lowering keeps
        // the length, so an offset found in the copy is valid in the original too.
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    for (char& c : strName)
    {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    const size_t uAt = strLower.find(strName);
    if (uAt == std::string::npos)
    {
        return "<none>";
    }
    size_t uStart = uAt + strName.size();
    while (uStart < rstrResponse.size() && rstrResponse[uStart] == ' ')
    {
        ++uStart;
    }
    // The value is cut from the original text and keeps its case. If no line break follows, find
    // returns npos and the oversized count makes substr take the rest of the string.
    return rstrResponse.substr(uStart, rstrResponse.find("\r\n", uStart) - uStart);
}

// Answers each request with 202, a status that none of the rejections tested here uses, so the
// response alone shows who handled it. The log adds whether a user configuration came along.
class CExtensionMgr : public ISceBasicExtensionMgr
{
public:
    void EvUnhandledRequest(ISceBasicExtensionControl*, ISceUserConfig* pUserConfig,
                            ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest,
                            IEComUnknown*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Logged before the response is sent: once the test holds the 202, the entry is already
        // there.
        m_vecLog.push_back(std::string(rRequest.GetRequestLine()->GetMethodToken().CStr()) +
                           (pUserConfig != nullptr ? " with config" : ""));
        pServerEventCtrl->SendResponse(202, "Taken", nullptr, nullptr);
    }
    void EvResponse(ISceBasicExtensionControl*, ISceUserConfig*, void*, const CSipPacket&) override {}
    void EvChallenged(ISceBasicExtensionControl*, const CSipPacket&, void*) override {}
    void EvSipContextCreated(ISceBasicExtensionControl*, ISipContext*) override {}
    std::vector<std::string> Log()
    {
        // The test reads the log outside the engine's Run, so it takes a copy under the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecLog;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_vecLog;
};

class CSceDefaultHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
        // The rejections depend on what is registered here, before startup. MESSAGE is left out on
        // purpose of the 405 case, and message-summary is the one event package, so "presence" is
        // refused.
        m_engine.Run([&] {
            for (ESipMethodType e :
                 {eSIPMETHODTYPE_INVITE, eSIPMETHODTYPE_ACK, eSIPMETHODTYPE_BYE, eSIPMETHODTYPE_CANCEL,
                  eSIPMETHODTYPE_OPTIONS, eSIPMETHODTYPE_SUBSCRIBE, eSIPMETHODTYPE_NOTIFY})
            {
                m_engine.m_pConfig->RegisterSupportedMethod(e);
            }
            m_engine.m_pConfig->RegisterSupportedEvent(eSIPEVENTTYPE_MESSAGE_SUMMARY);
            m_engine.m_pConfig->RegisterSupportedPayload(eSIPMEDIATYPE_APPLICATION_SDP);
            m_engine.m_pConfig->RegisterSupportedExtension(eSIPOPTIONTAG_REPLACES);
        });
        ASSERT_EQ(resS_OK, m_engine.Startup());
        m_uPort = m_engine.ListenUdp();
        ASSERT_NE(0u, m_uPort);
        m_strUri = "sip:someone@127.0.0.1:" + std::to_string(m_uPort);
    }

    void TearDown() override
    {
        // The configuration exists only in tests that called AddClaimingUser. The user is
        // unregistered before the reference is released, and both happen while the engine can
        // still run them.
        if (m_pUserConfig != nullptr)
        {
            m_engine.Run([&] {
                m_engine.m_pConfig->UnregisterUser(&m_user);
                m_pUserConfig->ReleaseIfRef();
            });
        }
        m_engine.TearDown();
    }

    // A user that claims every request and hands its configuration over.
    void AddClaimingUser()
    {
        m_engine.Run([&] {
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_IEComUnknown,
                                                  reinterpret_cast<void**>(&m_pUserConfig)));
            // The scripted result and configuration are set before registration, so the engine
            // never meets a half-prepared user. If creation fails, the assertion leaves the lambda
            // and nothing is registered.
            m_user.m_res = resS_OK;
            m_user.m_pConfig = m_pUserConfig;
            EXPECT_EQ(resS_OK, m_engine.m_pConfig->RegisterUser(&m_user));
        });
    }

    CSceEngineHarness m_engine;
    sce_test::CScriptedUser m_user;
    IEComUnknown* m_pUserConfig = nullptr;
    CUdpPeer m_peer;
    uint16_t m_uPort = 0;
    std::string m_strUri;
};

TEST_F(CSceDefaultHandlerTest, RejectsRequestsNoUserClaimsByMethodSchemeAndUser)
{
    // FOO is no method the stack knows, which gives 501, with the registered methods listed in
    // Allow.
    const std::string strFoo = m_peer.Exchange(m_uPort, "FOO", m_strUri);
    EXPECT_EQ("501", StatusOf(strFoo)) << strFoo;
    EXPECT_NE(std::string::npos, HeaderOf(strFoo, "Allow").find("OPTIONS")) << strFoo;

    const std::string strTel = m_peer.Exchange(m_uPort, "OPTIONS", "tel:+15145550123");
    EXPECT_EQ("416", StatusOf(strTel)) << strTel;

    // The method is registered and the scheme is sip, so only the missing user is left to reject:
    // 404, without Allow.
    const std::string strNoUser = m_peer.Exchange(m_uPort, "OPTIONS", m_strUri);
    EXPECT_EQ("404", StatusOf(strNoUser)) << strNoUser;
    EXPECT_EQ("<none>", HeaderOf(strNoUser, "Allow")) << strNoUser;
}

TEST_F(CSceDefaultHandlerTest, RejectsClaimedRequestsItCannotServeWithTheFittingStatus)
{
    AddClaimingUser();
    const std::string strMultipart = "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b1\r\nContent-Type: "
                                     "text/html\r\n\r\n<p>hello</p>\r\n--b1--\r\n";
    // Each row fails for one reason. MESSAGE is known but not registered (405, where FOO gets
    // 501); NOTIFY names a registered event but belongs to no subscription (481); the multipart
    // type is not registered (415). SDP is registered, so the last row has nothing specific to
    // refuse and ends in 500.
    struct SCase
    {
        const char* m_pszMethod;
        const char* m_pszHeaders;
        std::string m_strBody;
        const char* m_pszStatus;
        const char* m_pszHeader;
        const char* m_pszValue;  // a part of that header's value ("<none>": absent)
    } astCases[] = {
        {"MESSAGE", "", "", "405", "Allow", "SUBSCRIBE"},
        {"SUBSCRIBE", "Event: presence\r\nExpires: 60\r\n", "", "489", "Allow-Events", "message-summary"},
        {"NOTIFY", "Event: message-summary\r\nSubscription-State: active\r\n", "", "481", "Allow", "<none>"},
        {"OPTIONS", "Require: foo\r\n", "", "420", "Unsupported", "foo"},
        {"OPTIONS", "Content-Type: multipart/alternative;boundary=b1\r\n", strMultipart, "415", "Accept-Encoding",
         "identity"},
        {"OPTIONS", "Content-Type: application/sdp\r\n", "v=0\r\n", "500", "Allow", "INVITE"},
    };
    for (const SCase& rstCase : astCases)
    {
        const std::string strResponse =
            m_peer.Exchange(m_uPort, rstCase.m_pszMethod, m_strUri, rstCase.m_pszHeaders, rstCase.m_strBody);
        EXPECT_EQ(rstCase.m_pszStatus, StatusOf(strResponse)) << rstCase.m_pszMethod << "\n" << strResponse;
        const std::string strValue = HeaderOf(strResponse, rstCase.m_pszHeader);
        // Absence is compared exactly; other values are searched for as a part, since a header
        // like Allow lists several entries.
        if (std::string(rstCase.m_pszValue) == "<none>")
        {
            EXPECT_EQ("<none>", strValue) << strResponse;
        }
        else
        {
            EXPECT_NE(std::string::npos, strValue.find(rstCase.m_pszValue)) << strResponse;
        }
    }
}

TEST_F(CSceDefaultHandlerTest, HandsUnhandledRequestsToTheExtensionManagerInsteadOfRejecting)
{
    // The user claims the requests so that the manager receives a configuration; without one the
    // log entries would lack " with config".
    AddClaimingUser();
    CExtensionMgr mgr;
    ISceBasicExtensionControl* pControl = nullptr;
    m_engine.Run([&] {
        m_engine.m_pConfig->GetHandlerInterface(&IID_ISceBasicExtensionControl, reinterpret_cast<void**>(&pControl));
        ASSERT_NE(nullptr, pControl);
        pControl->SetBasicExtensionManager(&mgr);
    });
    const std::string strMessage = m_peer.Exchange(m_uPort, "MESSAGE", m_strUri);
    const std::string strFoo = m_peer.Exchange(m_uPort, "FOO", m_strUri);
    EXPECT_EQ("202", StatusOf(strMessage)) << strMessage;
    EXPECT_EQ("202", StatusOf(strFoo)) << strFoo;
    // Each exchange returns its response before the next request is sent, which fixes the order of
    // the entries.
    EXPECT_EQ((std::vector<std::string>{"MESSAGE with config", "FOO with config"}), mgr.Log());
    m_engine.Run([&] {
        // The manager lives on this test's stack, so it is detached before it goes out of scope;
        // the engine runs on until TearDown. The control obtained from GetHandlerInterface is
        // released after its last use.
        pControl->SetBasicExtensionManager(nullptr);
        pControl->ReleaseIfRef();
    });
}
}  // namespace
