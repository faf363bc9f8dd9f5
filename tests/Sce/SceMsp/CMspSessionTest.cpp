#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/Network/NetworkTools.h"
#include "Sce/SceCommon/CSceConfigStandIns.h"
#include "Sce/SceCommon/SceCoreThread.h"
#include "Sce/SceMsp/CMspMediaAudio.h"
#include "Sce/SceMsp/CMspMediaGeneric.h"
#include "Sce/SceMsp/CMspMediaVideo.h"
#include "Sce/SceMsp/CMspSession.h"
#include "Sce/SceMsp/MspTrace.h"
#include "support/MspEngineStandIn.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"
#include "support/MspSrtpPeer.h"
#include "support/SdpLargeBodies.h"
#include "support/TraceLines.h"

namespace
{
using test_support::CEngineSessionStandIn;

std::string Str(const CBlob& rBlob)
{
    return std::string(reinterpret_cast<const char*>(rBlob.GetData()), rBlob.GetSize());
}

CBlob Blob(const std::string& rstr)
{
    CBlob blob;
    blob.Append(reinterpret_cast<const unsigned char*>(rstr.data()), static_cast<unsigned>(rstr.size()));
    return blob;
}

// Splits at CRLF. A closing CRLF adds no empty last entry, so "v=0\r\ns=-\r\n" gives two lines,
// and a rest without CRLF is kept as the last line.
std::vector<std::string> Lines(const std::string& rstr)
{
    std::vector<std::string> vec;
    size_t uStart = 0;
    while (uStart < rstr.size())
    {
        const size_t uEnd = rstr.find("\r\n", uStart);
        if (uEnd == std::string::npos)
        {
            vec.push_back(rstr.substr(uStart));
            break;
        }
        vec.push_back(rstr.substr(uStart, uEnd - uStart));
        uStart = uEnd + 2;
    }
    return vec;
}

// One side of a call: the phone engine's call and the client engine's call object as the session's
// two managers, with its audio stream on an engine stand-in.
class CCallSide : public IMspSessionMgr, public IMspOfferAnswerSessionMgr
{
public:
    // A body the session asked to send, with the kind of message it should travel in.
    struct SBody
    {
        std::string strText;
        EMessageTypeForPayload eType;
    };

    // Builds a session that is ready to offer: local address, both managers, then an audio stream
    // with its engine and SDES switched on. The steps need the session and media classes
    // registered, which the fixture does before it makes a side.
    explicit CCallSide(uint16_t uRtpPort)
    {
        m_engine.m_uRtpPort = uRtpPort;
        IMspSession* pSession = nullptr;
        EXPECT_EQ(resS_OK, CreateEComInstance(&CLSID_CMspSession, nullptr, &IID_IMspSession,
                                              reinterpret_cast<void**>(&pSession)));
        m_pSession = pSession;
        // The same object as m_pSession, seen as its concrete class for GetState and
        // SetLocalAddress. It carries no reference of its own and is not released.
        m_pCMspSession = static_cast<CMspSession*>(pSession);
        m_pCMspSession->SetLocalAddress(CSocketAddr("127.0.0.1", 0));
        void* pv = nullptr;
        EXPECT_EQ(resS_OK, m_pSession->QueryIf(&IID_IMspOfferAnswerSession, &pv));
        m_pOfferAnswer = static_cast<IMspOfferAnswerSession*>(pv);
        m_pSession->SetMspSessionManager(this);
        m_pOfferAnswer->SetMspOfferAnswerSessionManager(this);
        EXPECT_EQ(resS_OK, m_pSession->AddMedia(IMspMedia::eMEDIA_TYPE_AUDIO, &m_pMedia));
        m_pMedia->SetMediaEngineSession(&m_engine);
        m_pMedia->SetMediaSecurityCfg(IMspMedia::eSECURITY_SDES_WHEN_ENABLED);
        m_pMedia->SetEnableSdesNegotiation(true);
    }
    // Vectors still held are given back first, while the session is there to take them. Then the
    // session is terminated, and the three references go, those of the stream and the offer/answer
    // interface before the one from creation.
    ~CCallSide() override
    {
        CompleteHeld();
        m_pOfferAnswer->PreTerminateSession();
        m_pOfferAnswer->TerminateSession();
        m_pMedia->ReleaseIfRef();
        m_pOfferAnswer->ReleaseIfRef();
        m_pSession->ReleaseIfRef();
    }

    // Plays the phone's decision about media. Audio that is new or changed by an offer is accepted
    // at once; other offered media go to m_fnOtherMedia, and with no function set they stay
    // unaccepted. The session goes on when the vector is passed back through
    // MediaStatusUpdateCompleted.
    void EvMediaStatusUpdate(IMspSession* pSession, CVector<IMspMedia*>* pvec) override
    {
        ++m_uStatusUpdates;
        for (unsigned u = 0; u < pvec->GetSize(); ++u)
        {
            IPrivateMspMedia* pMedia = static_cast<IPrivateMspMedia*>((*pvec)[u]);
            if (pMedia->GetMediaType() == IMspMedia::eMEDIA_TYPE_AUDIO &&
                pMedia->GetMediaStatusEvent() == IMspMedia::eSTATUS_NEW_OR_CHANGED_BY_OFFER)
            {
                pMedia->Accept();
            }
            else if (m_fnOtherMedia && pMedia->GetMediaStatusEvent() == IMspMedia::eSTATUS_NEW_OR_CHANGED_BY_OFFER)
            {
                m_fnOtherMedia(pMedia);
            }
        }
        // Keeping the vector leaves the exchange open, as when an application takes time to
        // decide. CompleteHeld finishes it later.
        if (m_bHoldCompletion)
        {
            m_vecHeld.push_back(pvec);
            return;
        }
        pSession->MediaStatusUpdateCompleted(pvec);
    }
    void EvAnswerReady(IMspSession*, CVector<IMspMedia*>*) override {}
    void EvMediaResourceReservationComplete(IMspSession*) override { ++m_uReservations; }

    // The session hands over the body, so the unique_ptr deletes it once its text is copied. A
    // null body is stored as an empty string and still counts as sent.
    QvResult EvNewSdpToSend(CBlob* pSession, CBlob*, EMessageTypeForPayload eType, unsigned int) override
    {
        std::unique_ptr<CBlob> blob(pSession);
        m_vecBodies.push_back(SBody{pSession != nullptr ? Str(*pSession) : std::string(), eType});
        return resS_OK;
    }
    // Stored as "reason/code", for example "7/488", so that a test can compare both numbers in one
    // string.
    void EvNegotiationFailure(ENegotiationFailureReason eReason, unsigned short uCode) override
    {
        m_vecFailures.push_back(std::to_string(eReason) + "/" + std::to_string(uCode));
    }
    void EvTerminalFailure() override { ++m_uTerminalFailures; }
    void EvMediaIncompatible() override { ++m_uIncompatible; }
    // The address is written in both cases; the result says whether the session may use it. It is
    // false until a test sets m_bSignalling.
    bool GetSignallingAddress(CSocketAddr& rLocal) override
    {
        rLocal = m_signalling;
        return m_bSignalling;
    }

    // Receives a body of the peer as the call object would pass it.
    void Receive(const std::string& rstr, IMspOfferAnswerSession::ESdpType eType)
    {
        // Hands one body to the session as the peer's SDP. The type tells in which kind of message
        // it came, which decides whether it can be refused or must be answered.
        const CBlob blob = Blob(rstr);
        m_pOfferAnswer->HandleSdp(&blob, nullptr, eType, eType);
    }
    // Needs at least one stored body. The reference points into m_vecBodies, so it may dangle once
    // this side stores another one.
    const std::string& LastBody() const { return m_vecBodies.back().strText; }
    void CompleteHeld()
    {
        std::vector<CVector<IMspMedia*>*> vec;
        // The list is emptied before the loop, because a completion can lead to a new status
        // update that is held again and appended to m_vecHeld.
        vec.swap(m_vecHeld);
        for (auto* pvec : vec)
        {
            m_pSession->MediaStatusUpdateCompleted(pvec);
        }
    }

    // The audio stream's engine. It keeps the last settings it was given and a log of its calls,
    // which TakeCalls returns and empties.
    CEngineSessionStandIn m_engine;
    IMspSession* m_pSession = nullptr;
    CMspSession* m_pCMspSession = nullptr;
    IMspOfferAnswerSession* m_pOfferAnswer = nullptr;
    IMspMedia* m_pMedia = nullptr;
    std::vector<SBody> m_vecBodies;
    std::vector<std::string> m_vecFailures;
    unsigned m_uTerminalFailures = 0;
    unsigned m_uIncompatible = 0;
    unsigned m_uStatusUpdates = 0;
    unsigned m_uReservations = 0;
    bool m_bHoldCompletion = false;
    std::vector<CVector<IMspMedia*>*> m_vecHeld;
    // Where the call object says its signalling leaves from, when it says so.
    bool m_bSignalling = false;
    CSocketAddr m_signalling;
    // What the phone engine does with an offered stream other than audio.
    std::function<void(IPrivateMspMedia*)> m_fnOtherMedia;
    // The engine session the phone engine gives a video stream.
    CEngineSessionStandIn m_videoEngine;
};

// Runs test steps on the core thread, as the call objects do, and waits for them.
class CCoreRunner : public CEventDriven
{
public:
    // The first argument makes the post wait until the message is handled. That is why the step
    // may capture locals of the test by reference, and why m_fn can be cleared right after.
    void Run(const std::function<void()>& rfn)
    {
        m_fn = rfn;
        PostMessage(true, 1, nullptr);
        m_fn = nullptr;
    }
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override
    {
        // Message 1 is the runner's own and carries no parameters. Other messages belong to the
        // base class and must be passed on.
        if (uMessage == 1)
        {
            m_fn();
            return;
        }
        CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
    }
    void Stop() { Release(); }

private:
    std::function<void()> m_fn;
};

class CMspSessionTest : public testing::Test
{
protected:
    // The order matters: the core thread has to run and be announced before the runner is
    // activated on it, and the classes must be registered before a side creates a session.
    void SetUp() override
    {
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IActivationService,
                                              reinterpret_cast<void**>(&m_pThread)));
        ASSERT_EQ(resS_OK, m_pThread->Activate("SCE Core Thread", 0, CThread::eNORMAL));
        SceSetCoreThread(m_pThread);
        m_pRunner = new CCoreRunner;
        ASSERT_EQ(resS_OK, m_pRunner->Activate(m_pThread));
        ASSERT_EQ(resS_OK, CMspMediaAudio::InitializeCMspMediaAudio());
        ASSERT_EQ(resS_OK, CMspSession::InitializeCMspSession());
        ASSERT_EQ(resS_OK, CMspMediaGeneric::InitializeCMspMediaGeneric());
        ASSERT_EQ(resS_OK, CMspMediaVideo::InitializeCMspMediaVideo());
        // Made on the core thread, like the later steps. The two sides announce different RTP
        // ports, so a mix-up of their addresses shows in the tests.
        Run([this] {
            m_pA.reset(new CCallSide(40000));
            m_pB.reset(new CCallSide(42000));
        });
    }
    void TearDown() override
    {
        // The sides go first and on the core thread, while their classes are still registered and
        // the runner still works. The rest is undone in the reverse order of SetUp, and the core
        // thread pointer is cleared before the thread is released.
        Run([this] {
            m_pA.reset();
            m_pB.reset();
        });
        m_pRunner->Stop();
        CMspMediaVideo::FinalizeCMspMediaVideo();
        CMspMediaGeneric::FinalizeCMspMediaGeneric();
        CMspSession::FinalizeCMspSession();
        CMspMediaAudio::FinalizeCMspMediaAudio();
        SceSetCoreThread(nullptr);
        m_pThread->ReleaseIfRef();
    }
    void Run(const std::function<void()>& rfn) { m_pRunner->Run(rfn); }
    // Waits (bounded) until the core thread has sent that many bodies on side A.
    bool WaitForBodies(size_t uCount)
    {
        // Needed where a body is sent by a timer and not by the step itself. The count is read on
        // the core thread, so it does not race with the session that adds to the vector, and the
        // 2000 rounds end the wait when nothing comes.
        for (int i = 0; i < 2000; ++i)
        {
            size_t uNow = 0;
            Run([&] { uNow = m_pA->m_vecBodies.size(); });
            if (uNow >= uCount)
            {
                return true;
            }
            std::this_thread::yield();
        }
        return false;
    }

    // A offers, B answers, A applies the answer.
    void Exchange()
    {
        // Counts are compared with their earlier values because the call may already have
        // exchanged bodies. Call this inside Run; a failed ASSERT ends just this method and the
        // caller goes on.
        const size_t uA = m_pA->m_vecBodies.size();
        const size_t uB = m_pB->m_vecBodies.size();
        m_pA->m_pOfferAnswer->PrepareOffer();
        ASSERT_EQ(uA + 1, m_pA->m_vecBodies.size());
        m_pB->Receive(m_pA->LastBody(), IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        ASSERT_EQ(uB + 1, m_pB->m_vecBodies.size());
        m_pA->Receive(m_pB->LastBody(), IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER);
        // State 0 means that no exchange is open. The tests also see 2 after an offer has gone out
        // and 4 while offered media wait for the application.
        EXPECT_EQ(0u, m_pA->m_pCMspSession->GetState());
        EXPECT_EQ(0u, m_pB->m_pCMspSession->GetState());
    }

    IActivationService* m_pThread = nullptr;
    CCoreRunner* m_pRunner = nullptr;
    std::unique_ptr<CCallSide> m_pA;
    std::unique_ptr<CCallSide> m_pB;
};

TEST_F(CMspSessionTest, FirstOfferCarriesTheCallsOriginCodecsAndTwoKeysAndVersionsGrowByOne)
{
    Run([&] {
        m_pA->m_pOfferAnswer->PrepareOffer();
        ASSERT_EQ(1u, m_pA->m_vecBodies.size());
        EXPECT_EQ(IMspOfferAnswerSessionMgr::eMSG_NEXT, m_pA->m_vecBodies[0].eType);
        EXPECT_EQ(2u, m_pA->m_pCMspSession->GetState());
        const std::vector<std::string> vecLines = Lines(m_pA->LastBody());
        ASSERT_GE(vecLines.size(), 8u) << m_pA->LastBody();
        EXPECT_EQ("v=0", vecLines[0]);
        unsigned long long uId = 0;
        unsigned long long uVersion = 0;
        char szRest[64] = {0};
        // The third field reads at most 63 characters, which leaves room for the terminating zero
        // in the 64-byte buffer.
        ASSERT_EQ(3, sscanf(vecLines[1].c_str(), "o=ReZOZ %llu %llu %63[^\n]", &uId, &uVersion, szRest)) << vecLines[1];
        // The first offer carries the session identifier plus one as its version. The next offer
        // of the call must show the identifier plus two.
        EXPECT_EQ(uId + 1, uVersion);
        EXPECT_EQ(std::string("IN IP4 127.0.0.1"), szRest);
        EXPECT_EQ("s=SIP Call", vecLines[2]);
        const std::string strBody = m_pA->LastBody();
        EXPECT_NE(std::string::npos, strBody.find("\r\nt=0 0\r\n")) << strBody;
        EXPECT_NE(std::string::npos, strBody.find("\r\nm=audio 40000 RTP/SAVP 0 8 101\r\n")) << strBody;
        const size_t u80 = strBody.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:");
        const size_t u32 = strBody.find("a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:");
        ASSERT_NE(std::string::npos, u80) << strBody;
        ASSERT_NE(std::string::npos, u32) << strBody;
        // The head up to and including "inline:" is 42 characters long and the key takes 40, so
        // the identifier starts at offset 82. The 6 characters are "|1:1" and CRLF.
        EXPECT_EQ("|1:1\r\n", strBody.substr(u80 + 42 + 40, 6));
        EXPECT_EQ("|2:1\r\n", strBody.substr(u32 + 42 + 40, 6));

        m_pB->Receive(m_pA->LastBody(), IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        ASSERT_EQ(1u, m_pB->m_vecBodies.size());
        m_pA->Receive(m_pB->LastBody(), IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER);
        EXPECT_EQ(0u, m_pA->m_pCMspSession->GetState());
        EXPECT_EQ(0u, m_pA->m_uTerminalFailures);

        // Each side sends with the key the other receives with.
        const auto* pAOut = m_pA->m_engine.m_srtp.LastKey(eMD_OUTGOING);
        const auto* pBIn = m_pB->m_engine.m_srtp.LastKey(eMD_INCOMING);
        const auto* pBOut = m_pB->m_engine.m_srtp.LastKey(eMD_OUTGOING);
        const auto* pAIn = m_pA->m_engine.m_srtp.LastKey(eMD_INCOMING);
        // The pointers are null when a side has no key for that direction, so this must hold
        // before they are used.
        ASSERT_TRUE(pAOut && pBIn && pBOut && pAIn);
        EXPECT_EQ(pAOut->vecKey, pBIn->vecKey);
        EXPECT_EQ(pAOut->vecSalt, pBIn->vecSalt);
        EXPECT_EQ(pBOut->vecKey, pAIn->vecKey);
        // The two directions must not share a key: each side sends with the one it generated
        // itself.
        EXPECT_NE(pAOut->vecKey, pBOut->vecKey);
        // libsrtp2 given those settings carries RTP both ways.
        ASSERT_EQ(srtp_err_status_ok, srtp_init());
        // Both sides offer the _80 suite first, so the tag length that libsrtp must find is 10
        // bytes.
        test_support::ExpectRtpFlows(m_pA->m_engine.m_srtp, m_pB->m_engine.m_srtp, 10);
        test_support::ExpectRtpFlows(m_pB->m_engine.m_srtp, m_pA->m_engine.m_srtp, 10);
        srtp_shutdown();
        EXPECT_EQ(eMTM_SENDRECV, m_pA->m_engine.m_eMode);
        EXPECT_EQ(eMTM_SENDRECV, m_pB->m_engine.m_eMode);
        EXPECT_EQ(CSocketAddr("127.0.0.1", 42000), m_pA->m_engine.m_rtpRemote);
        EXPECT_EQ(CSocketAddr("127.0.0.1", 40000), m_pB->m_engine.m_rtpRemote);

        // Sends a new offer on the settled call. Its origin keeps the identifier, and the version
        // grows by one more.
        m_pA->m_pSession->ForceSessionUpdate();
        ASSERT_EQ(2u, m_pA->m_vecBodies.size());
        const std::string strSecond = Lines(m_pA->LastBody())[1];
        EXPECT_EQ("o=ReZOZ " + std::to_string(uId) + " " + std::to_string(uId + 2) + " IN IP4 127.0.0.1", strSecond);
    });
}

// The offer names the address the call's signalling leaves from, not the host's default one. When
// the signalling later leaves from another address (another network), the re-offer names that one:
// the RTP is bound there anew and the last exchange applies to it again, so media flows from it.
TEST_F(CMspSessionTest, OffersNameTheSignallingAddressAndTheMediaFollowsIt)
{
    Run([&] {
        m_pA->m_pOfferAnswer->SetSignallingAddress(CSocketAddr("127.0.0.7", 0));
        // An address this host does not have (a public one a Contact may carry) is passed over.
        m_pA->m_pOfferAnswer->SetSignallingAddress(CSocketAddr("192.0.2.1", 0));
        m_pA->m_pOfferAnswer->PrepareOffer();
        const std::string strBody = m_pA->LastBody();
        // In the origin line the address is followed by the "s=" line, so this text cannot match
        // the connection line, which is checked on its own.
        EXPECT_NE(std::string::npos, strBody.find(" IN IP4 127.0.0.7\r\ns=")) << strBody;
        EXPECT_NE(std::string::npos, strBody.find("\r\nc=IN IP4 127.0.0.7\r\n")) << strBody;
        m_pB->Receive(strBody, IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        m_pA->Receive(m_pB->LastBody(), IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER);
        CEngineSessionStandIn& rEngine = m_pA->m_engine;
        EXPECT_EQ("127.0.0.7", std::string(rEngine.m_rtpLocal.GetAddress(false).CStr()));
        const CSocketAddr peerRtp = rEngine.m_rtpRemote;
        ASSERT_TRUE(peerRtp.IsValidAddress());
        // Reading the log also empties it, so the calls taken after the move belong to the move
        // alone. The last entry here is the one that set the direction.
        const std::vector<std::string> vecSettled = rEngine.TakeCalls();
        ASSERT_FALSE(vecSettled.empty());
        const std::string strSendingMode = vecSettled.back();

        // The session is settled at this point, and the RTP moves at once, without waiting for a
        // new offer.
        m_pA->m_pOfferAnswer->SetSignallingAddress(CSocketAddr("127.0.0.8", 0));
        const std::vector<std::string> vecMove = rEngine.TakeCalls();
        EXPECT_EQ("127.0.0.8", std::string(rEngine.m_rtpLocal.GetAddress(false).CStr()));
        // Inactive, bound again on the new address, then the peer, codecs and direction again.
        const auto Position = [&](const std::string& rstr) {
            return std::find(vecMove.begin(), vecMove.end(), rstr) - vecMove.begin();
        };
        // A call that is missing gets the position behind the end of the log. As the three
        // positions must rise and the last must lie inside the log, the comparisons together also
        // prove that all three calls were made.
        EXPECT_LT(Position("UnbindFromMediaEngine"), Position("BindRtp"));
        EXPECT_LT(Position("BindRtp"), Position("SetRtpRemoteAddress"));
        EXPECT_LT(Position("SetRtpRemoteAddress"), static_cast<long>(vecMove.size()));
        ASSERT_FALSE(vecMove.empty());
        // The direction must come last, with the value it had before, so that media starts again
        // only after the address is set.
        EXPECT_EQ(strSendingMode, vecMove.back());
        EXPECT_TRUE(rEngine.m_rtpRemote == peerRtp);

        m_pA->m_pOfferAnswer->PrepareOffer();
        const std::string strReOffer = m_pA->LastBody();
        EXPECT_NE(std::string::npos, strReOffer.find(" IN IP4 127.0.0.8\r\ns=")) << strReOffer;
        EXPECT_NE(std::string::npos, strReOffer.find("\r\nc=IN IP4 127.0.0.8\r\n")) << strReOffer;
        m_pB->Receive(strReOffer, IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        m_pA->Receive(m_pB->LastBody(), IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER);
        // The exchange that follows the re-offer must keep the new binding and the same peer
        // address, as nothing changed on the other side.
        EXPECT_EQ("127.0.0.8", std::string(rEngine.m_rtpLocal.GetAddress(false).CStr()));
        EXPECT_TRUE(rEngine.m_rtpRemote == peerRtp);
        // An address this host does not have moves nothing.
        m_pA->m_pOfferAnswer->SetSignallingAddress(CSocketAddr("192.0.2.1", 0));
        EXPECT_EQ("127.0.0.8", std::string(rEngine.m_rtpLocal.GetAddress(false).CStr()));
    });
}

// The audio stream's manager as the phone engine's call: the hold and resume results it hears.
class CAudioMgrRecorder : public IMspMediaAudioMgr
{
public:
    void EvMediaHoldDetected(IMspMediaAudio*) override { m_vecEvents.push_back("EvMediaHoldDetected"); }
    void EvMediaResumeDetected(IMspMediaAudio*) override { m_vecEvents.push_back("EvMediaResumeDetected"); }
    void EvMediaOperationSucceeded(IMspMediaAudio*) override { m_vecEvents.push_back("EvMediaOperationSucceeded"); }
    void EvMediaOperationFailed(IMspMediaAudio*) override { m_vecEvents.push_back("EvMediaOperationFailed"); }
    // Returns the events heard so far and leaves the list empty, so that a test can look at one
    // step at a time.
    std::vector<std::string> Take() { return std::exchange(m_vecEvents, {}); }

private:
    std::vector<std::string> m_vecEvents;
};

// Hold and resume offers ask the call where its signalling leaves from, as a refresh does: after a
// move the re-offer names the new address and the RTP is bound there, and the hold or resume
// succeeds only once the peer has answered it.
TEST_F(CMspSessionTest, HoldAndResumeOffersAfterTheSignallingMovedNameTheNewAddress)
{
    struct SCase
    {
        const char* pszStep;
        const char* pszAddress;
        bool bSendonly;
    };
    // The cases run in this order on one call: the resume starts from the held state that the
    // first case leaves, and each moves to a further address.
    const SCase astCases[] = {{"hold", "127.0.0.8", true}, {"resume", "127.0.0.9", false}};
    CAudioMgrRecorder audioMgr;
    IMspMediaAudio* pAudio = nullptr;
    Run([&] {
        void* pv = nullptr;
        // QueryIf adds a reference, which the last step of the test releases.
        ASSERT_EQ(resS_OK, m_pA->m_pMedia->QueryIf(&IID_IMspMediaAudio, &pv));
        pAudio = static_cast<IMspMediaAudio*>(pv);
        pAudio->SetMediaAudioManager(&audioMgr);
        // From here on the session can ask the side for its signalling address;
        // SetSignallingAddress is not called in this test.
        m_pA->m_bSignalling = true;
        m_pA->m_signalling = CSocketAddr("127.0.0.7", 0);
        m_pA->m_pOfferAnswer->PrepareOffer();
        EXPECT_NE(std::string::npos, m_pA->LastBody().find("\r\nc=IN IP4 127.0.0.7\r\n")) << m_pA->LastBody();
        m_pB->Receive(m_pA->LastBody(), IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        m_pA->Receive(m_pB->LastBody(), IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER);
        // Drops what the first exchange reported, so that later results belong to the hold or the
        // resume.
        audioMgr.Take();
    });
    // A failed ASSERT inside Run leaves only that step, so the pointer is checked again before the
    // loop uses it.
    ASSERT_NE(nullptr, pAudio);
    for (const SCase& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.pszStep);
        Run([&] {
            CEngineSessionStandIn& rEngine = m_pA->m_engine;
            const CSocketAddr peerRtp = rEngine.m_rtpRemote;
            const size_t uBodies = m_pA->m_vecBodies.size();
            m_pA->m_signalling = CSocketAddr(rstCase.pszAddress, 0);
            // The new address is in place before the operation starts, because the session asks
            // for it while it prepares the offer.
            ASSERT_EQ(resS_OK, rstCase.bSendonly ? pAudio->HoldMedia(true) : pAudio->ResumeMedia(true));
            ASSERT_EQ(uBodies + 1, m_pA->m_vecBodies.size());
            const std::string strOffer = m_pA->LastBody();
            const std::string strAddress = std::string("IN IP4 ") + rstCase.pszAddress + "\r\n";
            EXPECT_NE(std::string::npos, strOffer.find(" " + strAddress + "s=")) << strOffer;
            EXPECT_NE(std::string::npos, strOffer.find("\r\nc=" + strAddress)) << strOffer;
            // The hold offer must contain the sendonly line and the resume offer must not.
            EXPECT_EQ(rstCase.bSendonly, strOffer.find("a=sendonly\r\n") != std::string::npos) << strOffer;
            EXPECT_EQ(rstCase.pszAddress, std::string(rEngine.m_rtpLocal.GetAddress(false).CStr()));
            EXPECT_TRUE(rEngine.m_rtpRemote == peerRtp);
            // Binding anew applies the last exchange again; it is not the peer's answer.
            EXPECT_EQ(std::vector<std::string>{}, audioMgr.Take());
            m_pB->Receive(strOffer, IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
            m_pA->Receive(m_pB->LastBody(), IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER);
            // The success is reported here, after the answer has been applied, and just once.
            EXPECT_EQ(std::vector<std::string>{"EvMediaOperationSucceeded"}, audioMgr.Take());
            EXPECT_EQ(rstCase.pszAddress, std::string(rEngine.m_rtpLocal.GetAddress(false).CStr()));
            EXPECT_EQ(0u, m_pA->m_uTerminalFailures);
        });
    }
    Run([&] {
        // The recorder lives on the stack of the test, so it is taken off the stream before the
        // function ends; the session lives on until TearDown.
        pAudio->SetMediaAudioManager(nullptr);
        pAudio->ReleaseIfRef();
    });
}

TEST_F(CMspSessionTest, GlareOffersAgainWhenItsDelayHasPassed)
{
    // Replaces the running time with one that starts at 1000 ms and moves only when the test
    // advances it, so the delay is exact and costs no real waiting.
    CTestClock clock(1000);
    std::string strFirstOrigin;
    Run([&] {
        m_pA->m_pOfferAnswer->PrepareOffer();
        ASSERT_EQ(1u, m_pA->m_vecBodies.size());
        strFirstOrigin = Lines(m_pA->LastBody())[1];
        m_pA->m_pOfferAnswer->GlareError(3000);
        // The refused offer is dropped at once. The state is 0 during the delay, not 2 as after an
        // offer in flight.
        EXPECT_EQ(0u, m_pA->m_pCMspSession->GetState());
    });
    // The clock may move only once a thread waits on it; otherwise the step could pass before the
    // timer is being waited for.
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // One millisecond short of the 3000, so no second offer may be there yet. The next advance of
    // 1 ms completes the delay.
    clock.AdvanceMs(2999);
    Run([&] { EXPECT_EQ(1u, m_pA->m_vecBodies.size()); });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.AdvanceMs(1);
    // The timer runs on its own, so the offer may arrive a little after the clock has moved. Hence
    // the bounded wait.
    ASSERT_TRUE(WaitForBodies(2));
    Run([&] {
        ASSERT_EQ(2u, m_pA->m_vecBodies.size());
        EXPECT_EQ(2u, m_pA->m_pCMspSession->GetState());
        unsigned long long uId = 0;
        unsigned long long uVersion = 0;
        unsigned long long uId2 = 0;
        unsigned long long uVersion2 = 0;
        sscanf(strFirstOrigin.c_str(), "o=ReZOZ %llu %llu", &uId, &uVersion);
        sscanf(Lines(m_pA->LastBody())[1].c_str(), "o=ReZOZ %llu %llu", &uId2, &uVersion2);
        EXPECT_EQ(uId, uId2);
        // The repeated offer is a new body of the same session: same identifier, version one
        // higher.
        EXPECT_EQ(uVersion + 1, uVersion2);

        // A received body stops a running glare timer.
        m_pA->m_pOfferAnswer->GlareError(3000);
        m_pA->Receive("v=0\r\n", IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
    });
    // 5000 ms is well past the 3000 of the second glare, so a timer still running would have sent
    // a third body by now.
    clock.AdvanceMs(5000);
    Run([&] { EXPECT_EQ(2u, m_pA->m_vecBodies.size()); });
}

TEST_F(CMspSessionTest, MalformedSdpKeepsTheSessionAndAnUnparsableAnswerEndsTheCall)
{
    Run([&] {
        Exchange();
        const std::string strNegotiated = m_pB->m_vecBodies.back().strText;
        // Empties the log of the first exchange, so the check below sees only what the broken
        // offer causes.
        m_pB->m_engine.TakeCalls();
        m_pB->Receive("v=0\r\no=broken\r\nm=audio x\r\n", IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        // A broken offer is refused with 488. The session returns to state 0, and neither an
        // answer nor an engine call follows, so the running media is left alone.
        EXPECT_EQ(std::vector<std::string>{"1/488"}, m_pB->m_vecFailures);
        EXPECT_EQ(0u, m_pB->m_pCMspSession->GetState());
        EXPECT_TRUE(m_pB->m_engine.TakeCalls().empty()) << "engine settings unchanged";
        EXPECT_EQ(1u, m_pB->m_vecBodies.size());

        // The next valid re-offer is answered.
        m_pA->m_pSession->ForceSessionUpdate();
        // Shows that the refusal left the session able to negotiate: the valid offer gets the
        // second body of this side.
        m_pB->Receive(m_pA->LastBody(), IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        EXPECT_EQ(2u, m_pB->m_vecBodies.size());
        m_pA->Receive(m_pB->LastBody(), IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER);
        EXPECT_EQ(0u, m_pA->m_uTerminalFailures);

        m_pA->m_pSession->ForceSessionUpdate();
        // An answer cannot be refused, so one that cannot be parsed is reported as a terminal
        // failure instead of a failed negotiation.
        m_pA->Receive("garbage", IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER);
        EXPECT_EQ(1u, m_pA->m_uTerminalFailures);
    });
}

TEST_F(CMspSessionTest, AProvisionalBodyRepeatedInTheFinalResponseAppliesOnce)
{
    Run([&] {
        m_pA->m_pOfferAnswer->PrepareOffer();
        m_pB->Receive(m_pA->LastBody(), IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        // The answer in the unreliable provisional response is already applied: one status update,
        // and the exchange is closed with state 0.
        m_pA->Receive(m_pB->LastBody(), IMspOfferAnswerSession::eSDP_UNRELIABLE_PROVISIONAL);
        EXPECT_EQ(1u, m_pA->m_uStatusUpdates);
        EXPECT_EQ(0u, m_pA->m_pCMspSession->GetState());
        // Empties the log so that the repeated body has to show that it sets nothing.
        m_pA->m_engine.TakeCalls();
        // The same text arrives again as the final answer. It must not be taken as a new offer,
        // report media a second time or count as an unexpected body.
        m_pA->Receive(m_pB->LastBody(), IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER);
        EXPECT_EQ(1u, m_pA->m_uStatusUpdates);
        EXPECT_TRUE(m_pA->m_engine.TakeCalls().empty());
        EXPECT_TRUE(m_pA->m_vecFailures.empty());
    });
}

TEST_F(CMspSessionTest, ANewBodyDuringAnOpenExchangeIsRefusedWith491AndARepeatIsIgnored)
{
    Run([&] {
        Exchange();
        // From now on B keeps its status updates, so the next offer stays unanswered and its
        // exchange stays open in state 4.
        m_pB->m_bHoldCompletion = true;
        m_pA->m_pSession->ForceSessionUpdate();
        const std::string strOffer = m_pA->LastBody();
        m_pB->Receive(strOffer, IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        EXPECT_EQ(4u, m_pB->m_pCMspSession->GetState());
        // The text equals that of the offer being handled, so it is taken as a repeat and causes
        // no refusal.
        m_pB->Receive(strOffer, IMspOfferAnswerSession::eSDP_UNEXPECTED);
        EXPECT_TRUE(m_pB->m_vecFailures.empty());
        // A must drop its unanswered offer before it can make another one. The new body has a
        // higher version, so B cannot take it for a repeat.
        m_pA->m_pOfferAnswer->CancelOffer();
        m_pA->m_pSession->ForceSessionUpdate();
        m_pB->Receive(m_pA->LastBody(), IMspOfferAnswerSession::eSDP_UNEXPECTED);
        // A different body while the first exchange is open is refused with 491, request pending,
        // and the open exchange goes on.
        EXPECT_EQ(std::vector<std::string>{"10/491"}, m_pB->m_vecFailures);

        // A cancelled exchange ends with the application's completion.
        m_pB->m_pOfferAnswer->CancelOffer();
        // The count is taken after the cancelling, to show that the completion adds no body. The
        // held vector must still be given back, and after that the state is 0.
        const size_t uBodies = m_pB->m_vecBodies.size();
        m_pB->CompleteHeld();
        EXPECT_EQ(0u, m_pB->m_pCMspSession->GetState());
        EXPECT_EQ(uBodies, m_pB->m_vecBodies.size()) << "no answer to a cancelled offer";
    });
}

TEST_F(CMspSessionTest, MediaThisSideDoesNotServeAreRefusedWhileAudioIsAnswered)
{
    Run([&] {
        m_pA->m_pOfferAnswer->PrepareOffer();
        std::string strOffer = m_pA->LastBody();
        // The offer ends with the audio section, so the added lines open two more streams behind
        // it. No m_fnOtherMedia is set, so nothing accepts them.
        strOffer += "m=application 9000 UDP/BFCP *\r\nm=video 9002 RTP/AVP 34\r\n";
        m_pB->Receive(strOffer, IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        ASSERT_EQ(1u, m_pB->m_vecBodies.size()) << strOffer;
        const std::string strAnswer = m_pB->LastBody();
        EXPECT_NE(std::string::npos, strAnswer.find("m=audio 42000 RTP/SAVP 0")) << strAnswer;
        // An answer needs a line for each offered stream, in the same order. Streams that are not
        // wanted are therefore kept with port 0 and not left out.
        EXPECT_NE(std::string::npos, strAnswer.find("m=application 0 ")) << strAnswer;
        EXPECT_NE(std::string::npos, strAnswer.find("m=video 0 ")) << strAnswer;
        EXPECT_TRUE(m_pB->m_vecFailures.empty());
    });
}

// The peer's answer with the audio line's port set to 0 (RFC 3264 section 6: the stream is
// refused), its attribute lines kept or dropped.
std::string RefuseAudio(const std::string& rstrAnswer, bool bDropAttributes)
{
    // The text must contain an audio line. "m=audio " is 8 characters long, so the port lies
    // between that offset and the next space: "m=audio 42000 RTP/SAVP 0" becomes "m=audio 0
    // RTP/SAVP 0".
    std::string str = rstrAnswer;
    const size_t uLine = str.find("m=audio ");
    const size_t uPortEnd = str.find(' ', uLine + 8);
    str.replace(uLine + 8, uPortEnd - uLine - 8, "0");
    if (!bDropAttributes)
    {
        return str;
    }
    std::string strOut;
    for (const std::string& rLine : Lines(str))
    {
        // Drops attribute lines of the whole body, session ones included. Searching backwards from
        // position 0 matches only at the start of a line.
        if (!rLine.empty() && rLine.rfind("a=", 0) != 0)
        {
            // Lines removed the CRLF, so it is put back here.
            strOut += rLine + "\r\n";
        }
    }
    return strOut;
}

TEST_F(CMspSessionTest, AnAnswerRefusingAudioStopsAndUnbindsTheEngineSession)
{
    const struct
    {
        const char* pszName;
        bool bEstablished;
        bool bDropAttributes;
    } astCases[] = {
        {"first offer", false, false},
        {"first offer, bare refusal", false, true},
        {"re-offer of a running call", true, false},
        {"re-offer of a running call, bare refusal", true, true},
    };
    for (const auto& r : astCases)
    {
        SCOPED_TRACE(r.pszName);
        Run([&] {
            // With a running call the refusal has to stop media that already flows; without one it
            // meets an engine that was only bound for the offer.
            if (r.bEstablished)
            {
                Exchange();
                ASSERT_EQ(eMTM_SENDRECV, m_pA->m_engine.m_eMode);
            }
            m_pA->m_pOfferAnswer->PrepareOffer();
            // The engine session is bound as soon as an offer is prepared, before an answer is
            // known. This is why a refusal has something to unbind.
            ASSERT_TRUE(m_pA->m_engine.m_bBound);
            m_pB->Receive(m_pA->LastBody(), IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
            const std::string strRefusal = RefuseAudio(m_pB->LastBody(), r.bDropAttributes);
            ASSERT_NE(std::string::npos, strRefusal.find("m=audio 0 ")) << strRefusal;
            m_pA->Receive(strRefusal, IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER);
            EXPECT_EQ(0u, m_pA->m_uTerminalFailures);
            // Losing the only stream is reported as incompatible media and not as a terminal
            // failure.
            EXPECT_EQ(1u, m_pA->m_uIncompatible) << "a call left without media ends";
            EXPECT_EQ(eMTM_INACTIVE, m_pA->m_engine.m_eMode);
            EXPECT_FALSE(m_pA->m_engine.m_bBound) << "a refused stream lets its engine session go";
        });
        // Each case starts with new sides, as the counters and the engine state would carry over.
        // The last SetUp leaves a complete fixture for the TearDown that the framework calls.
        TearDown();
        SetUp();
    }
}

// A transport manager that does nothing: the interface list below only keeps addresses.
class CIdleTransportMgr : public ISipTransportMgr
{
public:
    QvResult Initialize() override { return resS_OK; }
    void AddObserverA(ISipTransportObserver*, ISipTransportObserver::EInsertObserverPriority) override {}
    void RemoveObserverA(ISipTransportObserver*) override {}
    void ConnectA(const CSocketAddr&, const CSocketAddr&, ESipTransport, const CString&, ISipTransportUser*, void*,
                  unsigned int) override
    {
    }
    void DisconnectA(const CSocketAddr&, const CSocketAddr&, ESipTransport, ISipTransportUser*, void*,
                     unsigned int) override
    {
    }
    QvResult GetLocalPortS(CSocketAddr&, const CSocketAddr&, ESipTransport, unsigned int) override { return resS_OK; }
    QvResult ListenA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override { return resS_OK; }
    void StopListeningA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override {}
    void SendA(const CSipPacket&, ISipTransportUser*, void*) override {}
    void ShutdownA(ISipTransportUser&, void*) override {}
    void ReHandleEvPacketReceivedA(const CSipPacket&) override {}
    void AddListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}
    void RemoveListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}
};

TEST_F(CMspSessionTest, TheOriginNamesTheLocalHostWhenTheEngineAnnouncesHostNames)
{
    // An address this host really has, since the interface list is filled with it and the host
    // name is looked up by the local address.
    const CSocketAddr local = GetLocalIPAddr(CSocketAddr("0.0.0.0", 0));
    const struct
    {
        const char* pszName;
        ISceGlobalConfig::ELocalAddressType eType;
        // Says whether the class of the SIP configuration is registered. Without it the session
        // cannot create the object that knows the interface list.
        bool bSipConfig;
        const char* pszHostName;  // null: the local address has no host name
        bool bNamed;              // else the origin stays the numeric address
        const char* pszTrace;
    } astCases[] = {
        {"host name configured", ISceGlobalConfig::eLOCAL_ADDRESS_FQDN, true, "phone.example.com", true, nullptr},
        {"no host name for the address", ISceGlobalConfig::eLOCAL_ADDRESS_FQDN, true, nullptr, false,
         "no FQDN found for persistent connection local address; using IP address."},
        {"no SIP stack configuration", ISceGlobalConfig::eLOCAL_ADDRESS_FQDN, false, "phone.example.com", false,
         "cannot create CSipCoreConfig to get FQDN; ignoring."},
        {"numeric addresses announced", ISceGlobalConfig::eLOCAL_ADDRESS_IP, true, "phone.example.com", false, nullptr},
    };
    CIdleTransportMgr transportMgr;
    for (const auto& r : astCases)
    {
        SCOPED_TRACE(r.pszName);
        // The global configuration is set up before the side is made, so that the new session
        // finds it. It is taken down again at the end of each case.
        ASSERT_EQ(resS_OK, CSceGlobalConfig::Initialize());
        ISceGlobalConfig* pGlobal = nullptr;
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceGlobalConfig, nullptr, &IID_ISceGlobalConfig,
                                              reinterpret_cast<void**>(&pGlobal)));
        pGlobal->SetLocalAddressType(r.eType);
        SceSetGlobalConfig(pGlobal);
        if (r.bSipConfig)
        {
            // Registered alone: the class's finalizer would also let go of the core thread.
            ASSERT_EQ(resS_OK, RegisterECom(&CLSID_CSipCoreConfig, &CSipCoreConfig::CreateInstance));
        }
        CSipNetworkInterfaceList list(transportMgr, nullptr);
        CVector<CString>* pvecstrHostNames = nullptr;
        if (r.pszHostName != nullptr)
        {
            pvecstrHostNames = new CVector<CString>;
            pvecstrHostNames->Append(CString(r.pszHostName));
        }
        void* pHandle = nullptr;
        ASSERT_EQ(resS_OK, list.AddLocalAddress(local, pvecstrHostNames, nullptr, pHandle));
        // A static pointer to a local object: it must be cleared before the list goes out of scope
        // at the end of the pass.
        CSipCoreConfig::ms_pNetworkInterfaceList = &list;
        test_support::CTraceLines::Instance().Clear();
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        ASSERT_TRUE(QvTraceEnableNode("/Sce/Msp/Session", false));
        g_stSceMspSession.uLevelMask = 0xFFFFFFFFu;
        std::string strOffer;
        Run([&] {
            // The fixture's own sides were made before this configuration existed, so a new one is
            // needed. It is destroyed on the core thread when the step ends, while the
            // configuration still stands.
            CCallSide side(44000);
            side.m_pOfferAnswer->PrepareOffer();
            strOffer = side.LastBody();
        });
        QvTraceSetNewOutputHandler(nullptr);
        QvTraceDisableNode("/Sce/Msp/Session", false);
        // The call side sets 127.0.0.1 as its local address, which replaces a numeric origin only.
        EXPECT_NE(std::string::npos,
                  strOffer.find(r.bNamed ? " IN IP4 phone.example.com\r\n" : " IN IP4 127.0.0.1\r\ns="))
            << strOffer;
        // Cases that fall back for a reason must name it in the trace. A null text means that
        // nothing is checked.
        if (r.pszTrace != nullptr)
        {
            EXPECT_TRUE(test_support::CTraceLines::Instance().Contains(r.pszTrace));
        }
        CSipCoreConfig::ms_pNetworkInterfaceList = nullptr;
        if (r.bSipConfig)
        {
            // Undone for each case, because the case without a SIP configuration depends on the
            // class not being registered.
            UnregisterECom(&CLSID_CSipCoreConfig);
        }
        // The shared pointer is cleared before the reference is released, so nobody finds an
        // object that is gone.
        SceSetGlobalConfig(nullptr);
        pGlobal->ReleaseIfRef();
        CSceGlobalConfig::Finalize();
    }
}

void MakeVideoEngineOnPort(CEngineSessionStandIn& rEngine, uint16_t uRtpPort)
{
    rEngine.m_vecCaps.clear();
    rEngine.m_vecCaps.push_back(IMspMediaEngineSession::SMediaCaps(eME_H263, 0, false));
    rEngine.m_uRtpPort = uRtpPort;
}

bool Contains(const std::vector<std::string>& rvec, const std::string& rstr)
{
    return std::find(rvec.begin(), rvec.end(), rstr) != rvec.end();
}

TEST_F(CMspSessionTest, AnAudioLineThisSideAnswersWithPort0LeavesItsEngineSessionStopped)
{
    Run([&] {
        // The first audio line offers only suites this side lacks; a usable copy follows it.
        m_pA->m_pOfferAnswer->PrepareOffer();
        std::string strOffer = m_pA->LastBody();
        // The audio section runs from here to the end of the offer. The new offer consists of the
        // session part, the section with changed suites and the section as it was.
        const size_t uAudio = strOffer.find("m=audio ");
        const std::string strSection = strOffer.substr(uAudio);
        std::string strUnusable = strSection;
        // Each search starts from the beginning and ends because the replacement no longer
        // matches. Both texts are 21 characters long, so the rest of the line stays in place.
        for (size_t u = 0; (u = strUnusable.find("AES_CM_128_HMAC_SHA1_")) != std::string::npos;)
        {
            strUnusable.replace(u, 21, "AES_XX_128_HMAC_SHA1_");
        }
        strOffer = strOffer.substr(0, uAudio) + strUnusable + strSection;
        m_pB->Receive(strOffer, IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        const std::string strAnswer = m_pB->LastBody();
        // The first line is refused on its own. The usable copy keeps the whole offer from being
        // refused, so no failure is reported.
        ASSERT_NE(std::string::npos, strAnswer.find("m=audio 0 RTP/SAVP")) << strAnswer;
        EXPECT_TRUE(m_pB->m_vecFailures.empty());
        // The local stream sits on the refused line: its session neither sends nor receives.
        EXPECT_EQ(eMTM_INACTIVE, m_pB->m_engine.m_eMode);
        EXPECT_FALSE(m_pB->m_engine.m_bBound);
        const std::vector<std::string> vecCalls = m_pB->m_engine.TakeCalls();
        EXPECT_FALSE(Contains(vecCalls, "SetMediaConfiguration")) << "nothing was negotiated for it";
    });
}

TEST_F(CMspSessionTest, AudioAndVideoOfferedAndAnsweredDriveBothEnginesWithKeys)
{
    Run([&] {
        MakeVideoEngineOnPort(m_pA->m_videoEngine, 40100);
        MakeVideoEngineOnPort(m_pB->m_videoEngine, 42100);
        IMspMedia* pVideo = nullptr;
        // The new stream gets the same security settings as the audio stream in the constructor,
        // but an engine of its own with another port.
        ASSERT_EQ(resS_OK, m_pA->m_pSession->AddMedia(IMspMedia::eMEDIA_TYPE_VIDEO, &pVideo));
        EXPECT_EQ(IMspMedia::eMEDIA_TYPE_VIDEO, pVideo->GetMediaType());
        pVideo->SetMediaEngineSession(&m_pA->m_videoEngine);
        pVideo->SetMediaSecurityCfg(IMspMedia::eSECURITY_SDES_WHEN_ENABLED);
        pVideo->SetEnableSdesNegotiation(true);
        // Only the caller's reference is given up. The session keeps the stream, as the offer
        // below shows.
        pVideo->ReleaseIfRef();
        // B does not add a video stream itself; the session makes one for the offered line and
        // reports it. Engine and security must be set before Accept, as the answer is made from
        // them.
        m_pB->m_fnOtherMedia = [this](IPrivateMspMedia* pMedia) {
            ASSERT_EQ(IMspMedia::eMEDIA_TYPE_VIDEO, pMedia->GetMediaType());
            pMedia->SetMediaEngineSession(&m_pB->m_videoEngine);
            pMedia->SetMediaSecurityCfg(IMspMedia::eSECURITY_SDES_WHEN_ENABLED);
            pMedia->SetEnableSdesNegotiation(true);
            pMedia->Accept();
        };
        IMspMedia* pOther = nullptr;
        // Adding a stream of the type OTHER is refused, and the output pointer stays null, so
        // there is nothing to release.
        EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pA->m_pSession->AddMedia(IMspMedia::eMEDIA_TYPE_OTHER, &pOther));
        EXPECT_EQ(nullptr, pOther);

        Exchange();
        const std::string strOffer = m_pA->m_vecBodies.back().strText;
        const std::string strAnswer = m_pB->LastBody();
        // The answer keeps the order of the offer, audio before video, and each line names the
        // port of its own engine.
        EXPECT_LT(strAnswer.find("m=audio 42000 RTP/SAVP"), strAnswer.find("m=video 42100 RTP/SAVP 34")) << strAnswer;
        EXPECT_NE(std::string::npos, strAnswer.find("m=video 42100 RTP/SAVP 34\r\n")) << strAnswer;
        EXPECT_TRUE(m_pB->m_vecFailures.empty());
        EXPECT_EQ(0u, m_pA->m_uTerminalFailures);
        for (CCallSide* pSide : {m_pA.get(), m_pB.get()})
        {
            CEngineSessionStandIn& rEngine = pSide->m_videoEngine;
            const std::vector<std::string> vecCalls = rEngine.TakeCalls();
            EXPECT_EQ(eMTM_SENDRECV, rEngine.m_eMode);
            EXPECT_EQ(eME_H263, rEngine.m_eEncoding);
            // Both directions of the video stream must be keyed, 0 for incoming and 1 for
            // outgoing, independently of the keys for audio.
            EXPECT_TRUE(Contains(vecCalls, "AddKey(0)") && Contains(vecCalls, "AddKey(1)"));
            EXPECT_EQ(eMTM_SENDRECV, pSide->m_engine.m_eMode) << "audio runs beside it";
        }
        // Each video engine must send to the peer's video port and not to the audio port, 42000 or
        // 40000.
        EXPECT_EQ(CSocketAddr("127.0.0.1", 42100), m_pA->m_videoEngine.m_rtpRemote);
        EXPECT_EQ(CSocketAddr("127.0.0.1", 40100), m_pB->m_videoEngine.m_rtpRemote);
    });
}

// How the answering side treats an offered video line beside audio.
struct SVideoRefusalCase
{
    const char* pszName;
    // What the phone gives the new video stream: no engine session, one that serves video, or one
    // that has only the audio formats.
    enum EEngine
    {
        eNONE,
        eVIDEO,
        eAUDIO_ONLY
    } eEngine;
    bool bAccept;
    const char* pszVideoLine;
    // Whether the answer keeps the stream with a real port; otherwise it must show port 0.
    bool bKept;
    // Has a default, so the rows that do not need it can leave it out.
    bool bInactive = false;
};

class CMspSessionVideoAnswer : public CMspSessionTest, public testing::WithParamInterface<SVideoRefusalCase>
{};

TEST_P(CMspSessionVideoAnswer, VideoIsAnsweredOnlyWhenTheEngineServesItAndThePhoneAcceptsIt)
{
    const SVideoRefusalCase& rCase = GetParam();
    Run([&] {
        MakeVideoEngineOnPort(m_pB->m_videoEngine, 42100);
        if (rCase.eEngine == SVideoRefusalCase::eAUDIO_ONLY)
        {
            m_pB->m_videoEngine.m_vecCaps = CEngineSessionStandIn().m_vecCaps;
        }
        m_pB->m_fnOtherMedia = [&](IPrivateMspMedia* pMedia) {
            if (rCase.eEngine != SVideoRefusalCase::eNONE)
            {
                pMedia->SetMediaEngineSession(&m_pB->m_videoEngine);
            }
            if (rCase.bInactive)
            {
                // The direction is set before the stream is accepted, so that the answer can carry
                // it.
                pMedia->SetMediaDirection(CSdpParser::eINACTIVE);
            }
            if (rCase.bAccept)
            {
                pMedia->Accept();
            }
            else
            {
                pMedia->Reject();
            }
        };
        m_pA->m_pOfferAnswer->PrepareOffer();
        // A offers audio alone; the video line is added as text. It asks for plain RTP/AVP, so no
        // keys are needed for it.
        const std::string strOffer = m_pA->LastBody() + rCase.pszVideoLine;
        m_pB->Receive(strOffer, IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        ASSERT_EQ(1u, m_pB->m_vecBodies.size()) << strOffer;
        const std::string strAnswer = m_pB->LastBody();
        EXPECT_NE(std::string::npos, strAnswer.find("m=audio 42000 RTP/SAVP")) << strAnswer;
        // This check and the next are opposites: the video line is either kept with port 42100 or
        // refused with port 0.
        EXPECT_EQ(rCase.bKept, strAnswer.find("m=video 42100 RTP/AVP 34\r\n") != std::string::npos) << strAnswer;
        EXPECT_EQ(!rCase.bKept, strAnswer.find("m=video 0 ") != std::string::npos) << strAnswer;
        EXPECT_TRUE(m_pB->m_vecFailures.empty());
        // A stream that is kept but inactive has a port in the answer, yet its engine must not
        // send and receive.
        EXPECT_EQ(rCase.bKept && !rCase.bInactive, m_pB->m_videoEngine.m_eMode == eMTM_SENDRECV);
        // Looks at the part from the video line on, so that an attribute of the audio section
        // cannot be mistaken for one of video. Kept or refused, the line is there.
        const std::string strVideo = strAnswer.substr(strAnswer.find("m=video"));
        EXPECT_EQ(rCase.bInactive, strVideo.find("a=inactive\r\n") != std::string::npos) << strVideo;
    });
}

// NoVideoFormat offers payload type 0, which is PCMU, on a video line, so an engine and an
// accepting phone are not enough. The last row is kept and carries the inactive direction.
const SVideoRefusalCase g_astVideoRefusalCases[] = {
    {"Served", SVideoRefusalCase::eVIDEO, true, "m=video 9002 RTP/AVP 34\r\n", true},
    {"NoEngine", SVideoRefusalCase::eNONE, true, "m=video 9002 RTP/AVP 34\r\n", false},
    {"EngineWithoutVideo", SVideoRefusalCase::eAUDIO_ONLY, true, "m=video 9002 RTP/AVP 34\r\n", false},
    {"RejectedByThePhone", SVideoRefusalCase::eVIDEO, false, "m=video 9002 RTP/AVP 34\r\n", false},
    {"NoVideoFormat", SVideoRefusalCase::eVIDEO, true, "m=video 9002 RTP/AVP 0\r\n", false},
    {"InactiveByThePhone", SVideoRefusalCase::eVIDEO, true, "m=video 9002 RTP/AVP 34\r\n", true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CMspSessionVideoAnswer, testing::ValuesIn(g_astVideoRefusalCases),
                         [](const testing::TestParamInfo<SVideoRefusalCase>& rInfo) { return rInfo.param.pszName; });

class CMspSessionLargeOffer : public CMspSessionTest, public testing::WithParamInterface<unsigned>
{};

// Thousands of offered payload types (their codecs by payload type modulo 8, see LargeBodyCodec):
// those the engine serves, PCMU, telephone-event and PCMA, are answered in the offer's order, and
// the engine is configured with each.
TEST_P(CMspSessionLargeOffer, EveryServedPayloadTypeIsAnsweredAndConfigured)
{
    // The parameter counts attribute lines, and a payload type takes two of them, an rtpmap and an
    // fmtp. 1000 lines therefore make 500 payload types.
    const unsigned uPairs = GetParam() / 2;
    std::string strExpected = "m=audio 42000 RTP/AVP";
    size_t uExpected = 0;
    for (unsigned u = 0; u < uPairs; ++u)
    {
        // Three of eight codecs are served. With 500 payload types that is 62 full groups with 186
        // entries and 2 more from the remaining four, so 188.
        if (u % 8 == 0 || u % 8 == 2 || u % 8 == 6)
        {
            // RTP payload types end at 127, so the numbers start again after 128 entries: u = 130
            // is offered as 2. As 128 is a multiple of 8, the codec stays the same for a repeated
            // number, and the repeats stay in the answer.
            strExpected += " " + std::to_string(u % 128);
            ++uExpected;
        }
    }
    strExpected += "\r\n";
    Run([&] {
        m_pB->Receive(sdp_test::LargeBody(sdp_test::ELargeBody::eRTPMAPS_AND_FMTPS, GetParam()),
                      IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        ASSERT_EQ(1u, m_pB->m_vecBodies.size());
        EXPECT_TRUE(m_pB->m_vecFailures.empty());
        const std::string strAnswer = m_pB->LastBody();
        // A failure prints just the first 400 characters, since the answer can hold thousands of
        // formats.
        EXPECT_NE(std::string::npos, strAnswer.find(strExpected)) << strAnswer.substr(0, 400);
        // One engine entry is expected per answered payload type, repeated numbers included.
        EXPECT_EQ(uExpected, m_pB->m_engine.m_vecConfig.size());
        EXPECT_EQ(eMTM_SENDRECV, m_pB->m_engine.m_eMode);
    });
}

// The largest case has 20000 payload types, of which 7500 are answered.
INSTANTIATE_TEST_SUITE_P(Lines, CMspSessionLargeOffer, testing::Values(1000u, 12000u, 40000u));

TEST_F(CMspSessionTest, AnOfferWithoutAudioIsRefusedWith488)
{
    Run([&] {
        // The video line is valid, but the session needs audio. The offer is therefore refused as
        // a whole, with no body and a return to state 0.
        m_pB->Receive("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=video 9002 RTP/AVP 34\r\n",
                      IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        EXPECT_TRUE(m_pB->m_vecBodies.empty());
        EXPECT_EQ(std::vector<std::string>{"7/488"}, m_pB->m_vecFailures);
        EXPECT_EQ(0u, m_pB->m_pCMspSession->GetState());
    });
}

// An offer with no codec in common: one in a request is refused 488; one in a response cannot be
// refused, so it gets an answer refusing every stream (port 0, the offered formats listed) and the
// call is told the media are incompatible. Nothing reaches the media engine either way.
TEST_F(CMspSessionTest, AnOfferWithNoCommonCodecIsRefusedInARequestAndAnsweredWithEveryStreamRefusedInAResponse)
{
    const std::string strOffer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                 "m=audio 9000 RTP/AVP 9\r\nm=video 9002 RTP/AVP 34\r\n";
    Run([&] {
        // Format 9 is not among those the engine serves, and no phone decision accepts the video.
        // The request can be refused, so there is a failure and no body.
        m_pB->Receive(strOffer, IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        EXPECT_EQ(std::vector<std::string>{"7/488"}, m_pB->m_vecFailures);
        EXPECT_TRUE(m_pB->m_vecBodies.empty());
        EXPECT_EQ(0u, m_pB->m_uIncompatible);

        m_pB->m_vecFailures.clear();
        // The same text, now as a body that did not come as an offer in an INVITE. The earlier
        // refusal left the session in state 0, so the side can be used again.
        m_pB->Receive(strOffer, IMspOfferAnswerSession::eSDP_UNEXPECTED);
        EXPECT_TRUE(m_pB->m_vecFailures.empty());
        ASSERT_EQ(1u, m_pB->m_vecBodies.size());
        const std::string strAnswer = m_pB->LastBody();
        EXPECT_NE(std::string::npos, strAnswer.find("\r\nc=IN IP4 127.0.0.1\r\n")) << strAnswer;
        // The refused lines repeat the offered protocol and format. Only the port changes, from
        // 9000 and 9002 to 0.
        EXPECT_NE(std::string::npos, strAnswer.find("\r\nm=audio 0 RTP/AVP 9\r\n")) << strAnswer;
        EXPECT_NE(std::string::npos, strAnswer.find("\r\nm=video 0 RTP/AVP 34\r\n")) << strAnswer;
        EXPECT_EQ(1u, m_pB->m_uIncompatible);
        EXPECT_EQ(0u, m_pB->m_uTerminalFailures);
        EXPECT_EQ(0u, m_pB->m_pCMspSession->GetState());
        EXPECT_FALSE(m_pB->m_engine.m_rtpRemote.IsValidAddress());
        EXPECT_NE(eMTM_SENDRECV, m_pB->m_engine.m_eMode);
    });
}

// An answer that keeps none of our codecs, or refuses every stream, is the peer's media being
// incompatible, not a failure of this program.
TEST_F(CMspSessionTest, AnAnswerWithNoCodecOfTheOfferIsReportedIncompatible)
{
    // The first answer keeps the port but names a format that was not offered; the second refuses
    // the stream with port 0. Both must end in the same report.
    const char* const apszAnswers[] = {
        "m=audio 9000 RTP/SAVP 9\r\n",
        "m=audio 0 RTP/AVP 0\r\n",
    };
    for (const char* pszAnswer : apszAnswers)
    {
        SCOPED_TRACE(pszAnswer);
        Run([&] {
            // A new side for each answer, because the counter and the engine's remote address last
            // as long as the side.
            m_pA.reset(new CCallSide(40000));
            m_pA->m_pOfferAnswer->PrepareOffer();
            m_pA->Receive(std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n") +
                              pszAnswer,
                          IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER);
            EXPECT_EQ(1u, m_pA->m_uIncompatible);
            EXPECT_EQ(0u, m_pA->m_uTerminalFailures);
            EXPECT_FALSE(m_pA->m_engine.m_rtpRemote.IsValidAddress());
        });
    }
}

// The peer's host as the call's signalling shows it reaches the media engine with the peer's
// media address, for the offer and every exchange after it.
TEST_F(CMspSessionTest, ThePeersSignallingHostReachesTheEngineWithItsMediaAddress)
{
    Run([&] {
        // Set before the offer arrives, so that it is known when the media address goes to the
        // engine.
        m_pB->m_pOfferAnswer->SetPeerSignallingHost(CSocketAddr("203.0.113.5", 0));
        m_pB->Receive("v=0\r\no=- 1 1 IN IP4 10.1.2.3\r\ns=-\r\nc=IN IP4 10.1.2.3\r\nt=0 0\r\n"
                      "m=audio 9000 RTP/AVP 0\r\n",
                      IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        ASSERT_EQ(1u, m_pB->m_vecBodies.size());
        EXPECT_EQ(CSocketAddr("10.1.2.3", 9000), m_pB->m_engine.m_rtpRemote);
        EXPECT_TRUE(m_pB->m_engine.m_rtpRemoteSignalling.IsEqualAddress(CSocketAddr("203.0.113.5", 0)));
    });
}

// Audio to a multicast group from a unicast call would hand the microphone to whoever joins it;
// an IPv6 address cannot be reached from the phone's IPv4 media; SRTP in suites nobody here knows
// cannot be keyed. Either way the stream is refused, and with no other audio the offer gets 488.
TEST_F(CMspSessionTest, AnOfferWhoseOnlyAudioIsUnusableIsRefusedWith488)
{
    // The connection address takes the place of the session's "c=" line and the media text follows
    // the "t=" line. The origin is the same throughout, so just the tested part differs.
    const struct
    {
        const char* pszConnection;
        const char* pszMedia;
    } astCases[] = {
        {"IN IP4 239.1.2.3/16", "m=audio 9000 RTP/AVP 0\r\n"},
        {"IN IP4 224.0.1.9", "m=audio 9000 RTP/AVP 0\r\n"},
        {"IN IP6 ::1", "m=audio 9000 RTP/AVP 0\r\n"},
        {"IN IP6 fd00::7", "m=audio 9000 RTP/AVP 0\r\n"},
        {"IN IP4 127.0.0.1", "m=audio 9000 RTP/SAVP 0\r\na=crypto:1 NO_SUCH_SUITE_80 "
                             "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"},
    };
    Run([&] {
        // One side takes all the offers in turn. This works because a refusal closes the exchange;
        // the failures are cleared, while the list of bodies must stay empty over the whole loop.
        for (const auto& rCase : astCases)
        {
            m_pB->m_vecFailures.clear();
            m_pB->Receive(std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=") + rCase.pszConnection +
                              "\r\nt=0 0\r\n" + rCase.pszMedia,
                          IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
            EXPECT_TRUE(m_pB->m_vecBodies.empty()) << rCase.pszConnection << " " << rCase.pszMedia;
            EXPECT_EQ(std::vector<std::string>{"7/488"}, m_pB->m_vecFailures)
                << rCase.pszConnection << " " << rCase.pszMedia;
            EXPECT_FALSE(m_pB->m_engine.m_rtpRemote.IsValidAddress()) << rCase.pszConnection;
        }
    });
}

TEST_F(CMspSessionTest, WithEveryTraceNodeOnNoKeyTextReachesTheTrace)
{
    test_support::CTraceLines::Instance().Clear();
    QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
    ASSERT_TRUE(QvTraceEnableNode("/", true));
    std::vector<STraceNode*> vecNodes;
    for (const char* pszPath : {"/", "/Sce", "/Sce/Msp", "/Sce/Msp/Media", "/Sce/Msp/Media/Base",
                                "/Sce/Msp/Media/Audio", "/Sce/Msp/Media/Video", "/Sce/Msp/Session", "/SdpParser"})
    {
        STraceNode* pstNode = QvTraceFindNode(pszPath);
        // A path may have no node in the tree, so the result is tested before its mask is set.
        if (pstNode != nullptr)
        {
            pstNode->uLevelMask = 0xFFFFFFFFu;
        }
    }
    std::vector<std::string> vecKeys;
    Run([&] {
        Exchange();
        m_pA->m_pSession->ForceSessionUpdate();
        // A broken line in front of a real offer sends text with keys through the error handling,
        // where a trace of the rejected body would show them.
        m_pB->Receive("v=0\r\nm=broken\r\n" + m_pA->LastBody(), IMspOfferAnswerSession::eSDP_UNEXPECTED);
        for (const auto* pSide : {m_pA.get(), m_pB.get()})
        {
            for (const auto& rBody : pSide->m_vecBodies)
            {
                size_t uPos = 0;
                // Gathers the keys of the bodies both sides sent, offers and answers alike.
                // "inline:" is 7 characters long and the key is the 40 after it; moving on by 7
                // keeps the search from finding the same place again.
                while ((uPos = rBody.strText.find("inline:", uPos)) != std::string::npos)
                {
                    vecKeys.push_back(rBody.strText.substr(uPos + 7, 40));
                    uPos += 7;
                }
            }
        }
    });
    QvTraceDisableNode("/", true);
    QvTraceSetNewOutputHandler(nullptr);
    // Without collected keys the loop at the end would check nothing. The expected trace line
    // below guards in the same way against a trace that was off.
    ASSERT_FALSE(vecKeys.empty());
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("new key: tag 1, suite AES_CM_128_HMAC_SHA1_80"))
        << "the trace was on";
    // Operations trace their entry with arguments and their exit with the result.
    test_support::CTraceLines& rLines = test_support::CTraceLines::Instance();
    EXPECT_TRUE(rLines.Contains("::PrepareOffer()"));
    EXPECT_TRUE(rLines.Contains("::SendOfferExit(0)"));
    EXPECT_TRUE(rLines.Contains("::HandleSdpExit()"));
    EXPECT_TRUE(rLines.Contains("::SetMode(4, 0)"));
    EXPECT_TRUE(rLines.Contains("::BindExit(0)"));
    for (const std::string& rstrKey : vecKeys)
    {
        // The first 16 characters are searched for, so a key that is cut short in the trace is
        // found as well.
        EXPECT_FALSE(test_support::CTraceLines::Instance().Contains(rstrKey.substr(0, 16))) << rstrKey;
    }
}

TEST_F(CMspSessionTest, AnIncomingCallAnswersAtOnceButStartsMediaOnlyWhenTheUserAccepts)
{
    Run([&] {
        // In this mode the exchange of bodies and the start of media are separate steps;
        // LocalUserAccepted joins them.
        m_pB->m_pOfferAnswer->SetUserAgentMode(IMspOfferAnswerSession::eMODE_INCOMING);
        m_pA->m_pOfferAnswer->PrepareOffer();
        m_pB->m_engine.TakeCalls();
        m_pB->Receive(m_pA->LastBody(), IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
        ASSERT_EQ(1u, m_pB->m_vecBodies.size());
        EXPECT_EQ(IMspOfferAnswerSessionMgr::eMSG_NEXT, m_pB->m_vecBodies[0].eType);
        // The session reports that its resources are ready although no media runs yet, so the
        // phone can begin to ring.
        EXPECT_EQ(1u, m_pB->m_uReservations);
        EXPECT_NE(eMTM_SENDRECV, m_pB->m_engine.m_eMode) << "media waits for the user";
        // The keys are negotiated in the bodies by now, but the engine must not have received
        // them.
        EXPECT_TRUE(m_pB->m_engine.m_srtp.m_vecKeys.empty());

        m_pB->m_pOfferAnswer->LocalUserAccepted();
        EXPECT_EQ(eMTM_SENDRECV, m_pB->m_engine.m_eMode);
        // One key for each direction, added when the user accepts and not before.
        EXPECT_EQ(2u, m_pB->m_engine.m_srtp.m_vecKeys.size());
    });
}

TEST_F(CMspSessionTest, AnOfferForAnIncomingInviteWithoutSdpWaitsForTheApplicationAndHonours100rel)
{
    struct SCase
    {
        // Whether the peer supports, and whether it requires, reliable provisional responses. A
        // peer that requires them gets the offer in the 180; support alone leaves it to the next
        // message.
        unsigned uSupported;
        unsigned uRequired;
        IMspOfferAnswerSessionMgr::EMessageTypeForPayload eType;
    };
    const SCase astCases[] = {{0, 1, IMspOfferAnswerSessionMgr::eMSG_180},
                              {1, 0, IMspOfferAnswerSessionMgr::eMSG_NEXT}};
    for (const SCase& rCase : astCases)
    {
        Run([&] {
            CCallSide side(44000);
            side.m_pOfferAnswer->SetUserAgentMode(IMspOfferAnswerSession::eMODE_INCOMING);
            // Has to be known before PrepareOffer, which picks the message type from it.
            side.m_pOfferAnswer->SetPeerSipCapabilities(rCase.uSupported, rCase.uRequired);
            side.m_pOfferAnswer->PrepareOffer();
            // The session first asks the application with a status update. The side completes it
            // at once, so the offer is there when PrepareOffer returns and the state is 2.
            EXPECT_EQ(1u, side.m_uStatusUpdates) << "an empty report first";
            ASSERT_EQ(1u, side.m_vecBodies.size());
            EXPECT_EQ(rCase.eType, side.m_vecBodies[0].eType);
            EXPECT_EQ(2u, side.m_pCMspSession->GetState());
        });
    }
}
}  // namespace
