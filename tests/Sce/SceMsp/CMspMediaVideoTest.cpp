#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "MspStreamTestSupport.h"
#include "Sce/SceCommon/SceCoreThread.h"
#include "Sce/SceMsp/CMspMediaAudio.h"
#include "Sce/SceMsp/CMspMediaGeneric.h"
#include "Sce/SceMsp/CMspMediaVideo.h"
#include "Sce/SceMsp/CMspUserConfig.h"
#include "support/MspEngineStandIn.h"

namespace
{
using msp_test::Caps;
using msp_test::Text;
using test_support::CEngineSessionStandIn;

// Both interfaces share one list, so events are compared in the order they were raised, whichever
// manager received them.
class CVideoMgr : public IMspMediaMgr, public IMspMediaVideoMgr
{
public:
    void EvMediaUpdated() override { m_vecEvents.push_back("EvMediaUpdated"); }
    void EvTerminalFailure() override { m_vecEvents.push_back("EvTerminalFailure"); }
    void EvMediaHoldDetected(IMspMediaVideo*) override { m_vecEvents.push_back("EvMediaHoldDetected"); }
    void EvMediaResumeDetected(IMspMediaVideo*) override { m_vecEvents.push_back("EvMediaResumeDetected"); }
    void EvMediaOperationSucceeded(IMspMediaVideo*) override { m_vecEvents.push_back("EvMediaOperationSucceeded"); }
    void EvMediaOperationFailed(IMspMediaVideo*) override { m_vecEvents.push_back("EvMediaOperationFailed"); }
    std::vector<std::string> Take()
    {
        std::vector<std::string> vec;
        vec.swap(m_vecEvents);
        return vec;
    }
    std::vector<std::string> m_vecEvents;
};

// Holds the session-level lines only. The connection address here applies to whatever media
// section a test appends.
const char* const g_pszPeerHead = "v=0\r\no=- 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";

// An engine session that serves H263 only.
void MakeVideoEngine(CEngineSessionStandIn& rEngine)
{
    rEngine.m_vecCaps.clear();
    rEngine.m_vecCaps.push_back(IMspMediaEngineSession::SMediaCaps(eME_H263, 0, false));
    rEngine.m_bWithSrtp = false;
}

class CMspMediaVideoTest : public msp_test::CCoreThreadTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartCoreThread());
        ASSERT_EQ(resS_OK, CMspMediaAudio::InitializeCMspMediaAudio());
        ASSERT_EQ(resS_OK, CMspMediaVideo::InitializeCMspMediaVideo());
        // All three classes are initialized because the tests create video, audio and generic
        // streams through the same fixture.
        ASSERT_EQ(resS_OK, CMspMediaGeneric::InitializeCMspMediaGeneric());
    }
    void TearDown() override
    {
        Release();
        Pump(4);
        // Finalized in the reverse order of SetUp, after the pump has run what was still queued
        // for the released stream.
        CMspMediaGeneric::FinalizeCMspMediaGeneric();
        CMspMediaVideo::FinalizeCMspMediaVideo();
        CMspMediaAudio::FinalizeCMspMediaAudio();
        StopCoreThread();
    }
    // Overwrites m_pMedia, so a test that creates several streams must call Release between them
    // or a reference is lost.
    void Create(const SEComGuid& rClsid)
    {
        ASSERT_EQ(resS_OK,
                  CreateEComInstance(&rClsid, nullptr, &IID_IPrivateMspMedia, reinterpret_cast<void**>(&m_pMedia)));
        m_pMedia->SetMediaManager(&m_mgr);
        // Gives the RTP/AVP profile that the peer sections in these tests use.
        m_pMedia->SetMediaSecurityCfg(IMspMedia::eSECURITY_RTP);
        void* pv = nullptr;
        // Audio and generic streams do not offer the video interface; for them the query fails and
        // m_pVideo stays null, which the generic test checks.
        if (QV_SUCCEEDED(m_pMedia->QueryIf(&IID_IMspMediaVideo, &pv)))
        {
            m_pVideo = static_cast<IMspMediaVideo*>(pv);
            m_pVideo->SetMediaVideoManager(&m_mgr);
        }
    }
    void Release()
    {
        ReleaseRef(m_pVideo);
        ReleaseRef(m_pMedia);
    }
    std::string Offer(CSdpCapabilitiesMgr& rOffer, bool bAdded = true)
    {
        CSdpCapabilitiesMgr empty;
        // Starts as the opposite of the expected value, so a call that never writes the flag fails
        // the check.
        bool bWasAdded = !bAdded;
        rOffer.Reset();
        m_pMedia->InitCapsMgrStream(m_local, empty, rOffer, true, bWasAdded);
        EXPECT_EQ(bAdded, bWasAdded);
        return Text(rOffer);
    }
    CSdpCapabilitiesMgr Answer(const CSdpCapabilitiesMgr& rOffer, const std::string& rstrPeerMedia)
    {
        CSdpCapabilitiesMgr answer;
        int nResult = -1;
        answer.GenerateAnswer(rOffer, Caps(g_pszPeerHead + rstrPeerMedia), &nResult);
        EXPECT_EQ(0, nResult);
        return answer;
    }
    // The status is a parameter because the same description can be applied as a new answer or as
    // an unchanged exchange. The result is returned so that the test itself can stop on an error,
    // which an assertion in here would not do.
    QvResult Apply(const CSdpCapabilitiesMgr& rNegotiated, const CSdpCapabilitiesMgr& rPeer,
                   IMspMedia::EMspMediaStatusEvent eStatus)
    {
        m_pMedia->SetRemoteMediaConfiguration(0, rPeer);
        m_pMedia->SetMediaStatusEvent(eStatus);
        return m_pMedia->UpdateMediaStatus(rNegotiated, rPeer, 0);
    }

    IPrivateMspMedia* m_pMedia = nullptr;
    IMspMediaVideo* m_pVideo = nullptr;
    CVideoMgr m_mgr;
    CEngineSessionStandIn m_engine;
    CSocketAddr m_local{"127.0.0.1", 0};
};

TEST_F(CMspMediaVideoTest, OffersTheEnginesVideoFormatsAndDrivesTheEngineAsAudioDoes)
{
    Create(CLSID_CMspMediaVideo);
    ASSERT_NE(nullptr, m_pVideo);
    EXPECT_EQ(IMspMedia::eMEDIA_TYPE_VIDEO, m_pMedia->GetMediaType());
    MakeVideoEngine(m_engine);
    m_pMedia->SetMediaEngineSession(&m_engine);
    EXPECT_TRUE(m_pMedia->IsMediaValid());
    m_engine.TakeCalls();

    ASSERT_EQ(resS_OK, m_pMedia->Bind(m_local));
    // Mode 2 is receive only and 18 is the engine's number for H263; an audio stream logs the same
    // three calls with 0 for PCMU.
    EXPECT_EQ((std::vector<std::string>{"BindToMediaEngine", "BindRtp", "SetMode(2,18)"}), m_engine.TakeCalls());

    CSdpCapabilitiesMgr offer;
    const std::string strOffer = Offer(offer);
    // H263 keeps its static number; no codec parameters are written.
    EXPECT_NE(std::string::npos, strOffer.find("m=video 40000 RTP/AVP 34\r\na=rtpmap:34 H263/90000\r\n")) << strOffer;
    EXPECT_EQ(std::string::npos, strOffer.find("a=fmtp")) << strOffer;

    // The peer answers with its own number for H263: sending uses the peer's first format.
    const CSdpCapabilitiesMgr answer = Answer(offer, "m=video 50000 RTP/AVP 97\r\na=rtpmap:97 H263/90000\r\n");
    ASSERT_EQ(resS_OK, Apply(answer, answer, IMspMedia::eSTATUS_CHANGED_BY_ANSWER));
    // The order is the audio one without the SRTP steps: inactive, addresses, formats, then
    // sendrecv with encoding 18.
    EXPECT_EQ((std::vector<std::string>{"SetMode(1,0)", "SetRtpRemoteAddress", "SetRtcpRemoteAddress",
                                        "SetMediaConfiguration", "SetMode(4,18)"}),
              m_engine.TakeCalls());
    EXPECT_EQ(CSocketAddr("127.0.0.1", 50000), m_engine.m_rtpRemote);
    ASSERT_EQ(1u, m_engine.m_vecConfig.size());
    // The format is recognised by its name in the rtpmap, so the peer's 97 still gives H263
    // although the offer said 34.
    EXPECT_EQ(eME_H263, m_engine.m_vecConfig[0].m_eEncoding);
    EXPECT_EQ(eMTM_SENDRECV, m_engine.m_eMode);
    EXPECT_EQ(std::vector<std::string>{"EvMediaResumeDetected"}, m_mgr.Take()) << "bound streams start receiving";

    // Hold writes sendonly and succeeds once the answer is applied.
    ASSERT_EQ(resS_OK, m_pVideo->HoldMedia(true));
    EXPECT_EQ(std::vector<std::string>{"EvMediaUpdated"}, m_mgr.Take());
    const std::string strHold = Offer(offer);
    EXPECT_NE(std::string::npos, strHold.find("a=sendonly")) << strHold;
    // The peer answers the sendonly offer with inactive, which is the case where the forced option
    // would matter on an audio stream.
    const CSdpCapabilitiesMgr held =
        Answer(offer, "m=video 50000 RTP/AVP 97\r\na=rtpmap:97 H263/90000\r\na=inactive\r\n");
    // Drops the calls made by the hold and by writing the offer, leaving only those made when the
    // answer is applied.
    m_engine.TakeCalls();
    ASSERT_EQ(resS_OK, Apply(held, held, IMspMedia::eSTATUS_CHANGED_BY_ANSWER));
    EXPECT_EQ("EvMediaOperationSucceeded", m_mgr.Take().back());
    EXPECT_EQ((std::vector<std::string>{"SetRtpRemoteAddress", "SetRtcpRemoteAddress"}), m_engine.TakeCalls())
        << "a held stream's engine gets the addresses only";

    // The account's forced sendrecv is an audio option: a hold answered inactive resumes recvonly.
    CEComUnknown* pCreated = nullptr;
    ASSERT_EQ(resS_OK, CMspUserConfig::CreateInstance(nullptr, &pCreated));
    IEComUnknown* pConfiguration = pCreated->GetNonDelegatingIEComUnknown();
    IMspUserConfig* pUserConfig = nullptr;
    ASSERT_EQ(resS_OK, pConfiguration->QueryIf(&IID_IMspUserConfig, reinterpret_cast<void**>(&pUserConfig)));
    // The option is switched on between hold and resume, so it is in place when the resume
    // direction is chosen and must still have no effect.
    pUserConfig->ForceSendrecvOnLocalResume(true);
    pUserConfig->ReleaseIfRef();
    m_pMedia->SetConfiguration(pConfiguration);
    pConfiguration->ReleaseIfRef();
    ASSERT_EQ(resS_OK, m_pVideo->ResumeMedia(true));
    EXPECT_EQ(std::vector<std::string>{"EvMediaUpdated"}, m_mgr.Take());
    const std::string strResume = Offer(offer);
    EXPECT_NE(std::string::npos, strResume.find("a=recvonly\r\n")) << strResume;
    // The peer's sendonly is the other side of this stream's recvonly, and the engine must end in
    // receive only.
    const CSdpCapabilitiesMgr resumed =
        Answer(offer, "m=video 50000 RTP/AVP 97\r\na=rtpmap:97 H263/90000\r\na=sendonly\r\n");
    ASSERT_EQ(resS_OK, Apply(resumed, resumed, IMspMedia::eSTATUS_CHANGED_BY_ANSWER));
    EXPECT_EQ(std::vector<std::string>{"EvMediaOperationSucceeded"}, m_mgr.Take());
    EXPECT_EQ(eMTM_RECVONLY, m_engine.m_eMode);
}

TEST_F(CMspMediaVideoTest, AnEngineWithoutVideoMakesTheStreamRefusedAndHoldFail)
{
    Create(CLSID_CMspMediaVideo);
    m_pMedia->SetMediaEngineSession(&m_engine);  // audio formats only
    EXPECT_FALSE(m_pMedia->IsMediaValid());
    CSdpCapabilitiesMgr offer;
    const std::string strOffer = Offer(offer, false);
    // With no common media type the stream is still written, but with port 0, the SDP form of a
    // refused stream. Keeping the line preserves the position of any other streams in the
    // description.
    EXPECT_NE(std::string::npos, strOffer.find("m=video 0 RTP/AVP")) << strOffer;
    // Hold and resume fail with a plain failure, not with the invalid state that a repeated hold
    // gives.
    EXPECT_EQ(resFE_FAIL, m_pVideo->HoldMedia(true));
    EXPECT_EQ(resFE_FAIL, m_pVideo->ResumeMedia(true));
}

// No engine is attached, so the verdict rests on the formats in the section. 34 counts without an
// rtpmap because it is static. H263-1998 is a different codec and does not count. In "0 97" the
// audio format comes first, yet H263 further on makes the stream valid; "0 8" holds nothing but
// audio formats.
TEST_F(CMspMediaVideoTest, OnlyVideoFormatsMakeAVideoNegotiationValid)
{
    Create(CLSID_CMspMediaVideo);
    struct SRow
    {
        const char* pszMedia;
        bool bValid;
    } const astRows[] = {
        {"m=video 9000 RTP/AVP 34\r\n", true},
        {"m=video 9000 RTP/AVP 0 98\r\na=rtpmap:98 H263-1998/90000\r\n", false},
        {"m=video 9000 RTP/AVP 0 97\r\na=rtpmap:97 H263/90000\r\n", true},
        {"m=video 9000 RTP/AVP 0 8\r\n", false},
    };
    for (const SRow& rRow : astRows)
    {
        const CSdpCapabilitiesMgr caps = Caps(std::string(g_pszPeerHead) + rRow.pszMedia);
        ASSERT_EQ(1u, caps.GetNbStreams());
        EXPECT_EQ(rRow.bValid, m_pMedia->IsMediaNegotiationValid(caps.GetStream(0))) << rRow.pszMedia;
    }
}

// An unchanged exchange is applied again to an accepted video stream only.
TEST_F(CMspMediaVideoTest, AnUnchangedExchangeIsAppliedAgainOnlyToAnAcceptedVideoStream)
{
    // The rows change one condition at a time from the first: the second drops the acceptance, the
    // third the video.
    struct SRow
    {
        bool bVideo;
        bool bAccept;
        bool bApplied;
    } const astRows[] = {
        {true, true, true},
        {true, false, false},
        {false, true, false},
    };
    for (const SRow& rRow : astRows)
    {
        SCOPED_TRACE(std::string(rRow.bVideo ? "video" : "audio") + (rRow.bAccept ? " accepted" : ""));
        // A new engine for each row keeps the calls of one stream out of the next one's log. It
        // dies at the end of the row, hence the Release before that.
        CEngineSessionStandIn engine;
        if (rRow.bVideo)
        {
            MakeVideoEngine(engine);
        }
        engine.m_bWithSrtp = false;
        Create(rRow.bVideo ? CLSID_CMspMediaVideo : CLSID_CMspMediaAudio);
        m_pMedia->SetMediaEngineSession(&engine);
        ASSERT_EQ(resS_OK, m_pMedia->Bind(m_local));
        CSdpCapabilitiesMgr offer;
        Offer(offer);
        const CSdpCapabilitiesMgr answer =
            Answer(offer, rRow.bVideo ? "m=video 50000 RTP/AVP 97\r\na=rtpmap:97 H263/90000\r\n"
                                      : "m=audio 50000 RTP/AVP 0\r\n");
        ASSERT_EQ(resS_OK, Apply(answer, answer, IMspMedia::eSTATUS_CHANGED_BY_ANSWER));
        if (rRow.bAccept)
        {
            // Accepting comes after the first answer has been applied, so the only thing that can
            // differ between the first two rows is the repeated exchange.
            ASSERT_EQ(resS_OK, m_pMedia->Accept());
        }
        engine.TakeCalls();
        // The very same description is applied again, marked as unchanged. The log was emptied
        // just before, so a configuration found in it belongs to this second application.
        ASSERT_EQ(resS_OK, Apply(answer, answer, IMspMedia::eSTATUS_UNCHANGED));
        const std::vector<std::string> vecCalls = engine.TakeCalls();
        bool bConfigured = false;
        for (const std::string& rstr : vecCalls)
        {
            // Only this call is looked for, as it shows that the formats were sent to the engine
            // again.
            bConfigured = bConfigured || rstr == "SetMediaConfiguration";
        }
        EXPECT_EQ(rRow.bApplied, bConfigured);
        Release();
        // Lets messages queued for the released stream run before its engine is destroyed.
        Pump(4);
    }
}

TEST_F(CMspMediaVideoTest, AGenericStreamBindsThenFailsAndAnswersWithARefusedStreamOfThePeersMedia)
{
    Create(CLSID_CMspMediaGeneric);
    EXPECT_EQ(nullptr, m_pVideo);
    m_pMedia->SetMediaEngineSession(&m_engine);
    m_engine.TakeCalls();
    // The bind reaches the engine and only then fails, so no SetMode follows and the stream stays
    // bound. A caller must not take the error to mean that nothing was acquired.
    EXPECT_EQ(resFE_FAIL, m_pMedia->Bind(m_local));
    EXPECT_EQ((std::vector<std::string>{"BindToMediaEngine", "BindRtp"}), m_engine.TakeCalls());
    EXPECT_TRUE(m_pMedia->IsBound());

    const CSdpCapabilitiesMgr peer = Caps(std::string(g_pszPeerHead) + "m=audio 9000 RTP/AVP 0\r\n");
    CSdpCapabilitiesMgr out;
    // Starts as true so that the stream has to clear it.
    bool bAdded = true;
    m_pMedia->InitCapsMgrStream(m_local, peer, out, false, bAdded);
    EXPECT_FALSE(bAdded);
    // A generic stream has no media type of its own to write. It repeats the peer's "audio" with
    // port 0, so the answer matches the offered section while refusing it.
    EXPECT_NE(std::string::npos, Text(out).find("m=audio 0 RTP/AVP")) << Text(out);
    // This is what undoes the binding left by the failed Bind.
    m_pMedia->PreTerminateMedia();
    EXPECT_FALSE(m_pMedia->IsBound());
}
}  // namespace
