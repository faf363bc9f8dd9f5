// Requests that no dialog and no user takes, through the engine's user list: 20 registered users
// (each checks the Request-URI against its own user and, for the worst case, scores its contact's
// feature set against the request's caller preferences), then the request handlers, where the
// last one takes the request. One core; the request is parsed once outside the loop.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

#include "Framework/Cap/CMarshaler.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Sce/SceCore/CSceRequestDispatcher.h"
#include "Sce/SceCore/CSceUserList.h"
#include "Sce/SceCore/ISceRequestHandler.h"
#include "Sce/SceCore/ISceUser.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipUri.h"
#include "support/SipReceivedText.h"

namespace
{
const char gs_szREQUEST[] = "INVITE sip:nobody@example.com SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP pc.example.com;branch=z9hG4bK776asdhds\r\n"
                            "From: <sip:alice@example.com>;tag=1928301774\r\n"
                            "To: <sip:nobody@example.com>\r\n"
                            "Call-ID: a84b4c76e66710@pc.example.com\r\n"
                            "CSeq: 1 INVITE\r\n"
                            "Reject-Contact: *;actor=\"msg-taker\";video\r\n"
                            "Accept-Contact: *;audio;require\r\n"
                            "Accept-Contact: *;video;explicit\r\n"
                            "Accept-Contact: *;methods=\"BYE\";class=\"business\";q=1.0\r\n"
                            "\r\n";

const char gs_szCONTACT[] = "REGISTER sip:example.com SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP pc.example.com;branch=z9hG4bK776asdhds\r\n"
                            "From: <sip:u@example.com>;tag=1\r\nTo: <sip:u@example.com>\r\n"
                            "Call-ID: r@pc.example.com\r\nCSeq: 1 REGISTER\r\n"
                            "Contact: <sip:u@h.example.com>;audio;video;methods=\"INVITE,BYE\";q=0.2\r\n\r\n";

// A registration: claims requests to its own user; in the worst case it also scores its
// contact's features against the request's caller preferences before saying no.
class CUser : public ISceUser
{
public:
    CUser(unsigned uIndex, const CSceSipFeatureSet& rFeatures, bool bScore)
        : m_strUser(("user" + std::to_string(uIndex)).c_str()), m_rFeatures(rFeatures), m_bScore(bScore)
    {
    }
    QvResult CanHandleRequest(const CSipPacket& rRequest, uint16_t&, IEComUnknown*&) override
    {
        const IUri* pUri = rRequest.GetRequestLine()->GetRequestUri();
        if (pUri != nullptr && pUri->GetUriType() == IUri::eSIP &&
            strcmp(static_cast<const CSipUri*>(pUri)->GetUser().CStr(), m_strUser.CStr()) == 0)
        {
            return resS_OK;
        }
        if (m_bScore)
        {
            CSceCallerPreferences prefs;
            prefs.ImportPreferences(rRequest);
            unsigned uScore = 0;
            for (unsigned u = 0; u < prefs.m_vecpAcceptContacts.GetSize(); ++u)
            {
                uScore += m_rFeatures.Match(*prefs.m_vecpAcceptContacts[u]);
            }
            benchmark::DoNotOptimize(uScore);
        }
        return resFE_FAIL;
    }

private:
    CString m_strUser;
    const CSceSipFeatureSet& m_rFeatures;
    bool m_bScore;
};

class CTakingHandler : public CEComUnknown, public ISceRequestHandler
{
public:
    CTakingHandler() : CEComUnknown(nullptr) {}
    ECOM_OWN_UNKNOWN_METHODS
    QvResult HandleRequest(const CSipPacket&, IEComUnknown*) override
    {
        ++m_uAsked;
        return m_res;
    }
    unsigned m_uAsked = 0;
    QvResult m_res = resS_OK;
};

void RunDispatch(benchmark::State& rState, bool bScore)
{
    static bool s_bInitialized = false;
    if (!s_bInitialized)
    {
        InitializeCMarshaler();
        InitializeCHeaderDefinition();
        QvSetDefaultHeaderOrder();
        CSipPacket::InitializeCSipPacket();
        InitializeSipFeatureTags();
        s_bInitialized = true;
    }
    CSipPacket* pRequest = sip_test::ReceiveHeaderBlock(gs_szREQUEST);
    CSipPacket* pRegister = sip_test::ReceiveHeaderBlock(gs_szCONTACT);
    CSceSipFeatureSet features;
    QvResult res = resS_OK;
    features.ImportFeatureTags(*pRegister->GetHeaderList().Get(eHDR_CONTACT, &res, 0)->InternalGetParamList(nullptr));

    CSceRequestDispatcher dispatcher;
    CTakingHandler* pDefault = new CTakingHandler();
    CTakingHandler* pOther = new CTakingHandler();
    dispatcher.RegisterRequestHandler(pDefault);
    pOther->m_res = 0x80000004;                 // not its request
    dispatcher.RegisterRequestHandler(pOther);  // asked first
    CSceUserList list;
    list.SetDispatcher(&dispatcher);
    std::vector<CUser*> vecUsers;
    for (unsigned u = 0; u < 20; ++u)
    {
        vecUsers.push_back(new CUser(u, features, bScore));
        list.RegisterUser(vecUsers.back());
    }
    for (auto _ : rState)
    {
        list.EvOnPacketReceived(*pRequest);
    }
    rState.SetItemsProcessed(rState.iterations());
    if (pDefault->m_uAsked != rState.iterations())
    {
        rState.SkipWithError("the default handler did not take every request");
    }
    for (CUser* p : vecUsers)
    {
        list.UnregisterUser(p);
        delete p;
    }
    dispatcher.ReleaseRequestHandlers();
    pDefault->ReleaseIfRef();
    pOther->ReleaseIfRef();
    pRequest->Release();
    pRegister->Release();
}

void BM_UnmatchedRequestThroughTwentyUsers(benchmark::State& rState)
{
    RunDispatch(rState, false);
}
BENCHMARK(BM_UnmatchedRequestThroughTwentyUsers);

void BM_UnmatchedRequestThroughTwentyUsersEachScoringCallerPrefs(benchmark::State& rState)
{
    RunDispatch(rState, true);
}
BENCHMARK(BM_UnmatchedRequestThroughTwentyUsersEachScoringCallerPrefs);
}  // namespace
