#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "MspStreamTestSupport.h"
#include "Sce/SceCommon/SceCoreThread.h"
#include "Sce/SceMsp/CMspMediaAudio.h"
#include "Sce/SceMsp/CMspUserConfig.h"
#include "support/MspEngineStandIn.h"

namespace
{
using msp_test::Caps;
using msp_test::Text;
using test_support::CEngineSessionStandIn;

// Both manager interfaces write to one list, so the order between their events can be checked too.
// The stream pointer passed to the audio events is ignored.
class CMediaMgr : public IMspMediaMgr, public IMspMediaAudioMgr
{
public:
    void EvMediaUpdated() override { Add("EvMediaUpdated"); }
    void EvTerminalFailure() override { Add("EvTerminalFailure"); }
    void EvMediaHoldDetected(IMspMediaAudio*) override { Add("EvMediaHoldDetected"); }
    void EvMediaResumeDetected(IMspMediaAudio*) override { Add("EvMediaResumeDetected"); }
    void EvMediaOperationSucceeded(IMspMediaAudio*) override { Add("EvMediaOperationSucceeded"); }
    void EvMediaOperationFailed(IMspMediaAudio*) override { Add("EvMediaOperationFailed"); }
    // The thread is stored with each event so that a test can prove where a callback ran.
    void Add(const std::string& rstr)
    {
        m_vecEvents.push_back(rstr);
        m_vecThreads.push_back(std::this_thread::get_id());
    }
    // Only the events are emptied. The thread list keeps growing, and its last entry still belongs
    // to the latest event after a take.
    std::vector<std::string> Take()
    {
        std::vector<std::string> vec;
        vec.swap(m_vecEvents);
        return vec;
    }
    std::vector<std::string> m_vecEvents;
    std::vector<std::thread::id> m_vecThreads;
};

// A peer's description answering or offering audio from 127.0.0.1:50000 with its own key.
std::string PeerBody(const char* pszDirection, const char* pszAddress = "127.0.0.1")
{
    // The key comes from the same class that handles SDES keys in the product code. It is
    // generated into a scratch media level, and the first crypto attribute is then written out as
    // text for the end of the body.
    CMspSdesKeys keys;
    test_support::CSrtpCfgStandIn cfg;
    CSdpLevelMedia media;
    keys.GenerateLocalCryptoAttributes(media, &cfg);
    CSdpFieldAttributeCrypto crypto = media.GetCryptos()[0];
    crypto.Validate();
    CBlob blob;
    crypto.Serialize(blob);
    std::string str = std::string("v=0\r\no=- 7 7 IN IP4 ") + pszAddress + "\r\ns=-\r\nc=IN IP4 " + pszAddress +
                      "\r\nt=0 0\r\nm=audio 50000 RTP/SAVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";
    // With a null direction no attribute is written, which SDP reads as sendrecv.
    if (pszDirection != nullptr)
    {
        str += std::string("a=") + pszDirection + "\r\n";
    }
    // The text is built from pointer and size, so it does not depend on the blob ending in a zero.
    return str + std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

class CMspMediaAudioTest : public msp_test::CCoreThreadTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartCoreThread());
        ASSERT_EQ(resS_OK, CMspMediaAudio::InitializeCMspMediaAudio());
        IPrivateMspMedia* pMedia = nullptr;
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CMspMediaAudio, nullptr, &IID_IPrivateMspMedia,
                                              reinterpret_cast<void**>(&pMedia)));
        // Creation and the query below each give a reference, and ReleaseStream gives back both.
        m_pMedia = pMedia;
        void* pv = nullptr;
        ASSERT_EQ(resS_OK, m_pMedia->QueryIf(&IID_IMspMediaAudio, &pv));
        m_pAudio = static_cast<IMspMediaAudio*>(pv);
        m_pMedia->SetMediaManager(&m_mgr);
        m_pAudio->SetMediaAudioManager(&m_mgr);
        // The RTP/SAVP profile and the crypto lines expected in the offers depend on this.
        m_pMedia->SetEnableSdesNegotiation(true);
    }
    // The stream goes first, then the pump lets messages still queued for it run while the class
    // and the core thread exist. Finalizing or stopping earlier would leave those messages nowhere
    // to run.
    void TearDown() override
    {
        ReleaseStream();
        Pump(4);
        CMspMediaAudio::FinalizeCMspMediaAudio();
        StopCoreThread();
    }
    // Some tests call this themselves and TearDown calls it again, so a second call must find
    // nothing left to release.
    void ReleaseStream()
    {
        ReleaseRef(m_pAudio);
        ReleaseRef(m_pMedia);
    }
    // Writes this stream's offer, and the peer's answer to it.
    std::string Offer(CSdpCapabilitiesMgr& rOffer)
    {
        // An empty peer description together with true asks for an offer. The reset matters
        // because tests write several offers into the same object, and an old stream in it would
        // remain beside the new one.
        CSdpCapabilitiesMgr empty;
        bool bAdded = false;
        rOffer.Reset();
        m_pMedia->InitCapsMgrStream(m_local, empty, rOffer, true, bAdded);
        EXPECT_TRUE(bAdded);
        return Text(rOffer);
    }
    CSdpCapabilitiesMgr Answer(const CSdpCapabilitiesMgr& rOffer, const char* pszDirection)
    {
        CSdpCapabilitiesMgr answer;
        // Starting at -1 makes the check fail if the result is never written.
        int nResult = -1;
        answer.GenerateAnswer(rOffer, Caps(PeerBody(pszDirection)), &nResult);
        EXPECT_EQ(0, nResult);
        return answer;
    }
    // The remote description and the status event must be set before UpdateMediaStatus, which acts
    // on them. The answer serves as both the negotiated and the peer's description, and 0 is the
    // index of its single stream.
    void ApplyAnswer(const CSdpCapabilitiesMgr& rAnswer)
    {
        m_pMedia->SetRemoteMediaConfiguration(0, rAnswer);
        m_pMedia->SetMediaStatusEvent(IMspMedia::eSTATUS_CHANGED_BY_ANSWER);
        ASSERT_EQ(resS_OK, m_pMedia->UpdateMediaStatus(rAnswer, rAnswer, 0));
    }

    IPrivateMspMedia* m_pMedia = nullptr;
    IMspMediaAudio* m_pAudio = nullptr;
    CMediaMgr m_mgr;
    CEngineSessionStandIn m_engine;
    // Port 0 is only what the bind asks for. Offers carry 40000, so the port written into SDP does
    // not come from this address.
    CSocketAddr m_local{"127.0.0.1", 0};
};

TEST_F(CMspMediaAudioTest, EngineCallsFollowTheContractOrderOverAStreamsLife)
{
    // Attaching a session makes the stream its manager before the capabilities are read, then asks
    // for the SRTP interface.
    m_pMedia->SetMediaEngineSession(&m_engine);
    EXPECT_EQ((std::vector<std::string>{"SetManager(stream)", "GetMediaCapabilities", "QueryIf(SrtpCfg)"}),
              m_engine.TakeCalls());

    ASSERT_EQ(resS_OK, m_pMedia->Bind(m_local));
    // The logged numbers are mode and encoding: SetMode(2,0) is receive only with PCMU, in the
    // numbering the conversion helpers use.
    EXPECT_EQ((std::vector<std::string>{"BindToMediaEngine", "BindRtp", "SetMode(2,0)"}), m_engine.TakeCalls());
    EXPECT_EQ(resFE_INVALID_STATE, m_pMedia->Bind(m_local));
    EXPECT_TRUE(m_engine.TakeCalls().empty()) << "a second bind reaches no engine";

    CSdpCapabilitiesMgr offer;
    const std::string strOffer = Offer(offer);
    EXPECT_NE(std::string::npos, strOffer.find("m=audio 40000 RTP/SAVP 0 8 101\r\n")) << strOffer;
    EXPECT_NE(std::string::npos, strOffer.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:")) << strOffer;
    // SRTP is switched on before its capabilities are asked for, and both happen while the offer
    // is being written, not at bind.
    EXPECT_EQ((std::vector<std::string>{"EnableSrtp(true)", "GetSrtpCapabilities"}), m_engine.TakeCalls());

    ApplyAnswer(Answer(offer, nullptr));
    // The stream goes inactive (1) before addresses, formats and keys change, and reaches sendrecv
    // (4) only when they are all in place. Each SRTP configuration precedes its key. Moving the
    // last SetMode up would let media flow with the old or no keys.
    EXPECT_EQ((std::vector<std::string>{"SetMode(1,0)", "SetRtpRemoteAddress", "SetRtcpRemoteAddress",
                                        "SetMediaConfiguration", "SetSrtpConfiguration(1)", "AddKey(1)",
                                        "SetSrtpConfiguration(0)", "AddKey(0)", "SetRekeyingManager", "SetMode(4,0)"}),
              m_engine.TakeCalls());
    EXPECT_EQ(eMTM_SENDRECV, m_engine.m_eMode);
    EXPECT_EQ(0u, m_engine.m_uConfigurationsWhileSending);
    EXPECT_EQ(CSocketAddr("127.0.0.1", 50000), m_engine.m_rtpRemote);
    // The peer's body gives no RTCP port, so RTCP goes to the RTP port plus one: 50000 gives
    // 50001.
    EXPECT_EQ(CSocketAddr("127.0.0.1", 50001), m_engine.m_rtcpRemote);
    for (const auto& rKey : m_engine.m_srtp.m_vecKeys)
    {
        EXPECT_TRUE(rKey.bAccepted);
    }
    bool bEvents = false;
    for (const auto& rConfig : m_engine.m_vecConfig)
    {
        if (rConfig.m_eEncoding == eME_TELEPHONE_EVENT)
        {
            bEvents = true;
            // The peer's body has no fmtp line for format 101, yet the engine must still receive
            // the full list of sixteen events.
            EXPECT_EQ(16u, rConfig.m_stNte.m_uNbEvents) << "events 0 to 15";
            EXPECT_EQ(15u, rConfig.m_stNte.m_auEvents[15]);
        }
    }
    EXPECT_TRUE(bEvents);

    // A second application while sending sets inactive before configuring.
    ApplyAnswer(Answer(offer, nullptr));
    EXPECT_EQ(0u, m_engine.m_uConfigurationsWhileSending);
    m_engine.TakeCalls();

    // The expected list covers all three steps: removal, the removed status and the update.
    // Sending stops before the engine is unbound.
    ASSERT_EQ(resS_OK, m_pMedia->Remove());
    m_pMedia->SetMediaStatusEvent(IMspMedia::eSTATUS_REMOVED);
    EXPECT_EQ(resS_OK, m_pMedia->UpdateMediaStatus(offer, offer, 0));
    EXPECT_EQ((std::vector<std::string>{"SetMode(1,0)", "SetRtcpRemoteAddress", "UnbindFromMediaEngine"}),
              m_engine.TakeCalls());

    ReleaseStream();
    // Callbacks are detached before the engine reference is dropped, so the engine cannot call a
    // stream that is gone. The one reference left is the engine's own.
    EXPECT_EQ((std::vector<std::string>{"SetRekeyingManager(null)", "SetManager(null)"}), m_engine.TakeCalls());
    EXPECT_EQ(1u, m_engine.m_uRefs.load()) << "the stream holds no reference on the engine";
}

TEST_F(CMspMediaAudioTest, EngineCallbacksRunOnTheCoreThreadAndNoneReachesAReleasedStream)
{
    m_pMedia->SetMediaEngineSession(&m_engine);
    ASSERT_EQ(resS_OK, m_pMedia->Bind(m_local));
    CSdpCapabilitiesMgr offer;
    const std::string strFirst = Offer(offer);
    ApplyAnswer(Answer(offer, nullptr));
    // Bound streams start receiving only: the first answer reads as the peer's resume.
    EXPECT_EQ(std::vector<std::string>{"EvMediaResumeDetected"}, m_mgr.Take());

    // A rekeying request from an engine thread is acted on only on the core thread.
    m_engine.ReportFromEngineThread(2);
    // Nothing is recorded yet because the report has only been queued; the pump below delivers it.
    EXPECT_TRUE(m_mgr.m_vecEvents.empty());
    Pump(1);
    EXPECT_EQ(std::vector<std::string>{"EvMediaUpdated"}, m_mgr.Take());
    EXPECT_EQ(std::this_thread::get_id(), m_mgr.m_vecThreads.back());
    const std::string strSecond = Offer(offer);
    // In a crypto attribute the closing |3:1 is key identifier 3, one byte long. Identifiers 3 and
    // 4 show that the offer after the rekeying request numbers its keys anew.
    EXPECT_NE(std::string::npos, strSecond.find("|3:1\r\n")) << strSecond;
    EXPECT_NE(std::string::npos, strSecond.find("|4:1\r\n")) << strSecond;

    // A terminal failure lets the session go once, after stopping its callbacks.
    m_engine.TakeCalls();
    // Two failures are queued before either is handled. The first lets the session go, so the
    // second must pass without another event or another round of detaching calls.
    m_engine.ReportFromEngineThread(0);
    m_engine.ReportFromEngineThread(0);
    Pump(2);
    EXPECT_EQ(std::vector<std::string>{"EvTerminalFailure"}, m_mgr.Take());
    EXPECT_EQ((std::vector<std::string>{"SetRekeyingManager(null)", "SetManager(null)"}), m_engine.TakeCalls());
    // With the session gone there is no engine to set a mode on, so the call must return an error
    // and not reach for a null session.
    EXPECT_EQ(resFE_INVALID_STATE, m_pMedia->SetMode(eMTM_SENDRECV, eME_PCMU));
    const unsigned uReports = m_engine.m_uReports;
    m_engine.ReportFromEngineThread(1);
    EXPECT_EQ(uReports, m_engine.m_uReports.load()) << "the engine has no manager left to call";

    // Reports queued for a stream being released find it alive and without a session.
    CEngineSessionStandIn other;
    // A stream that lost its session to a failure accepts a new one. This engine is local to the
    // test, so the stream has to be released before the test returns.
    m_pMedia->SetMediaEngineSession(&other);
    other.ReportFromEngineThread(1);
    // Two reports are waiting when the stream is released, and a third is made afterwards. The
    // pump then runs whatever was queued, and the managers must hear of none of it.
    other.ReportFromEngineThread(0);
    ReleaseStream();
    other.ReportFromEngineThread(0);
    Pump(4);
    EXPECT_TRUE(m_mgr.m_vecEvents.empty());
}

TEST_F(CMspMediaAudioTest, HoldWritesSendonlyAndSucceedsWhenTheAnswerIsApplied)
{
    m_pMedia->SetMediaEngineSession(&m_engine);
    ASSERT_EQ(resS_OK, m_pMedia->Bind(m_local));
    CSdpCapabilitiesMgr offer;
    Offer(offer);
    ApplyAnswer(Answer(offer, nullptr));
    m_engine.TakeCalls();
    m_mgr.Take();

    ASSERT_EQ(resS_OK, m_pAudio->HoldMedia(true));
    EXPECT_EQ(std::vector<std::string>{"EvMediaUpdated"}, m_mgr.Take());
    // The engine is unbound as soon as the hold is asked for, before any new offer is written.
    // EvMediaUpdated is the request to send that offer.
    EXPECT_EQ(std::vector<std::string>{"UnbindFromMediaEngine"}, m_engine.TakeCalls());
    // A second hold while the first is pending is refused and must not disturb it.
    EXPECT_EQ(resFE_INVALID_STATE, m_pAudio->HoldMedia(true));
    const std::string strHold = Offer(offer);
    EXPECT_NE(std::string::npos, strHold.find("a=sendonly\r\n")) << strHold;
    m_engine.TakeCalls();

    // While held the engine gets the addresses only.
    ApplyAnswer(Answer(offer, nullptr));
    // Success is reported when the answer is applied, not when the hold is requested. No
    // EvMediaHoldDetected appears, as that event is for holds by the peer.
    EXPECT_EQ(std::vector<std::string>{"EvMediaOperationSucceeded"}, m_mgr.Take());
    EXPECT_EQ((std::vector<std::string>{"SetRtpRemoteAddress", "SetRtcpRemoteAddress"}), m_engine.TakeCalls());

    ASSERT_EQ(resS_OK, m_pAudio->ResumeMedia(true));
    EXPECT_EQ(std::vector<std::string>{"EvMediaUpdated"}, m_mgr.Take());
    const std::string strResume = Offer(offer);
    // Only the absence of sendonly is checked here; the engine mode at the end shows that media
    // flows both ways again.
    EXPECT_EQ(std::string::npos, strResume.find("a=sendonly")) << strResume;
    ApplyAnswer(Answer(offer, nullptr));
    EXPECT_EQ(std::vector<std::string>{"EvMediaOperationSucceeded"}, m_mgr.Take());
    EXPECT_EQ(eMTM_SENDRECV, m_engine.m_eMode);
}

TEST_F(CMspMediaAudioTest, APeerHoldIsDetectedByDirectionOrByTheAnyAddress)
{
    m_pMedia->SetMediaEngineSession(&m_engine);
    ASSERT_EQ(resS_OK, m_pMedia->Bind(m_local));
    CSdpCapabilitiesMgr offer;
    Offer(offer);
    ApplyAnswer(Answer(offer, nullptr));
    m_mgr.Take();

    struct SCase
    {
        const char* pszDirection;
        const char* pszAddress;
        std::vector<std::string> vecEvents;
        EMediaTransportMode eMode;
    };
    const SCase astCases[] = {
        {"sendonly", "127.0.0.1", {"EvMediaHoldDetected"}, eMTM_RECVONLY},
        {nullptr, "127.0.0.1", {"EvMediaResumeDetected"}, eMTM_SENDRECV},
        {nullptr, "0.0.0.0", {"EvMediaHoldDetected"}, eMTM_SENDRECV},
        {"inactive", "127.0.0.1", {"EvMediaHoldDetected"}, eMTM_INACTIVE},
        {"sendonly", "127.0.0.1", {"EvMediaResumeDetected"}, eMTM_RECVONLY},
    };
    for (const SCase& rCase : astCases)
    {
        // The peer's re-offer, answered from this stream's description.
        const CSdpCapabilitiesMgr peerOffer = Caps(PeerBody(rCase.pszDirection, rCase.pszAddress));
        // The peer's offer is recorded first because the local description is written against it;
        // false below asks for an answer, not an offer.
        m_pMedia->SetRemoteMediaConfiguration(0, peerOffer);
        m_pMedia->SetMediaStatusEvent(IMspMedia::eSTATUS_NEW_OR_CHANGED_BY_OFFER);
        CSdpCapabilitiesMgr local;
        bool bAdded = false;
        m_pMedia->InitCapsMgrStream(m_local, peerOffer, local, false, bAdded);
        ASSERT_TRUE(bAdded);
        CSdpCapabilitiesMgr answer;
        int nResult = -1;
        // The roles are swapped compared with Answer(): the peer's description is the offer here,
        // and this stream's capabilities answer it.
        answer.GenerateAnswer(peerOffer, local, &nResult);
        ASSERT_EQ(0, nResult);
        m_engine.TakeCalls();
        EXPECT_EQ(resS_OK, m_pMedia->UpdateMediaStatus(answer, peerOffer, 0));
        EXPECT_EQ(rCase.vecEvents, m_mgr.Take()) << (rCase.pszDirection ? rCase.pszDirection : "") << rCase.pszAddress;
        EXPECT_EQ(rCase.eMode, m_engine.m_eMode) << (rCase.pszDirection ? rCase.pszDirection : "") << rCase.pszAddress;
        const std::vector<std::string> vecCalls = m_engine.TakeCalls();
        const bool bRemoteSet =
            std::find(vecCalls.begin(), vecCalls.end(), std::string("SetRtpRemoteAddress")) != vecCalls.end();
        // The any address is no place to send to, so it must not reach the engine; the other rows
        // do set the remote address.
        EXPECT_EQ(std::string(rCase.pszAddress) != "0.0.0.0", bRemoteSet);
    }
}

class CMspMediaAudioResumeTest : public CMspMediaAudioTest
{
protected:
    // Holds, has the peer answer inactive, resumes, and returns the text of the resume offer. The
    // configuration is set before the session and the exchange, so the option is in effect for all
    // of it.
    std::string HoldAnsweredInactiveThenResume(bool bForced)
    {
        CEComUnknown* pCreated = nullptr;
        EXPECT_EQ(resS_OK, CMspUserConfig::CreateInstance(nullptr, &pCreated));
        IEComUnknown* pConfiguration = pCreated->GetNonDelegatingIEComUnknown();
        IMspUserConfig* pUserConfig = nullptr;
        EXPECT_EQ(resS_OK, pConfiguration->QueryIf(&IID_IMspUserConfig, reinterpret_cast<void**>(&pUserConfig)));
        pUserConfig->ForceSendrecvOnLocalResume(bForced);
        pUserConfig->ReleaseIfRef();
        m_pMedia->SetConfiguration(pConfiguration);
        // The test gives up its own references here, and the option must still work later through
        // the one the stream holds.
        pConfiguration->ReleaseIfRef();

        m_pMedia->SetMediaEngineSession(&m_engine);
        EXPECT_EQ(resS_OK, m_pMedia->Bind(m_local));
        CSdpCapabilitiesMgr offer;
        Offer(offer);
        ApplyAnswer(Answer(offer, nullptr));
        m_mgr.Take();

        EXPECT_EQ(resS_OK, m_pAudio->HoldMedia(true));
        const std::string strHold = Offer(offer);
        EXPECT_NE(std::string::npos, strHold.find("a=sendonly\r\n")) << strHold;
        ApplyAnswer(Answer(offer, "inactive"));
        // The hold was offered as sendonly, but the mode kept is inactive because of the peer's
        // answer. The resume direction follows from this.
        EXPECT_EQ(eMTM_INACTIVE, static_cast<CMspMediaAudio*>(m_pAudio)->GetHoldMode());
        const std::vector<std::string> vecEvents = m_mgr.Take();
        // EvMediaUpdated from the hold request is still in the list, so only the last event is
        // compared.
        EXPECT_EQ("EvMediaOperationSucceeded", vecEvents.back());

        EXPECT_EQ(resS_OK, m_pAudio->ResumeMedia(true));
        return Offer(offer);
    }
};

// A peer that answers sendonly with inactive is not willing to receive, so the resume asks only
// for the receiving half.
TEST_F(CMspMediaAudioResumeTest, APeerAnsweringAHoldWithInactiveMakesTheResumeRecvonly)
{
    const std::string strResume = HoldAnsweredInactiveThenResume(false);
    EXPECT_NE(std::string::npos, strResume.find("a=recvonly\r\n")) << strResume;
}

// Sendrecv may be left unwritten in SDP, so the test checks that none of the three other
// directions appears.
TEST_F(CMspMediaAudioResumeTest, TheForcedOptionMakesThatResumeSendrecv)
{
    const std::string strResume = HoldAnsweredInactiveThenResume(true);
    EXPECT_EQ(std::string::npos, strResume.find("a=recvonly")) << strResume;
    EXPECT_EQ(std::string::npos, strResume.find("a=inactive")) << strResume;
    EXPECT_EQ(std::string::npos, strResume.find("a=sendonly")) << strResume;
}
}  // namespace
