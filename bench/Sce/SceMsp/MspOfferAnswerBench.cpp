// Full SDES-SRTP offer/answer between two proxy sessions whose audio streams drive engine
// stand-ins: offer with fresh keys, answer, both exchanges applied to the engines. And the cost per
// attribute line of answering a large received offer: equal "per_line" figures down a shape mean
// linear cost.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "Sce/SceCommon/SceCoreThread.h"
#include "Sce/SceMsp/CMspMediaAudio.h"
#include "Sce/SceMsp/CMspSession.h"
#include "support/MspEngineStandIn.h"
#include "support/MspOfferedMedia.h"
#include "support/SdpLargeBodies.h"

namespace
{
// Each benchmark body here runs on one shared core thread: World() builds the framework, the
// thread and the runner once, and Run posts a function to that thread as message 1 and waits for
// it. On that thread CSide objects trade SDP. A session hands a finished body to its side through
// EvNewSdpToSend, the side keeps it in m_last, and Exchange feeds it to the other side's
// HandleSdp. Failure events only raise a counter, which Exchange checks at the end of a round.
class CCoreRunner : public CEventDriven
{
public:
    void Run(const std::function<void()>& rfn)
    {
        // The message carries no parameters, so the function travels in this member. The poster
        // has to wait because the benchmark lambdas capture locals by reference, and those must
        // outlive the call.
        m_fn = rfn;
        PostMessage(true, 1, nullptr);
    }
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override
    {
        if (uMessage == 1)
        {
            m_fn();
            return;
        }
        CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
    }

private:
    std::function<void()> m_fn;
};

class CSide : public IMspSessionMgr, public IMspOfferAnswerSessionMgr
{
public:
    explicit CSide(uint16_t uPort)
    {
        m_engine.m_uRtpPort = uPort;
        CreateEComInstance(&CLSID_CMspSession, nullptr, &IID_IMspSession, reinterpret_cast<void**>(&m_pSession));
        static_cast<CMspSession*>(m_pSession)->SetLocalAddress(CSocketAddr("127.0.0.1", 0));
        m_pSession->QueryIf(&IID_IMspOfferAnswerSession, reinterpret_cast<void**>(&m_pOfferAnswer));
        // Both managers are set before media is added or an offer is made, so no event of the
        // exchange lacks a receiver.
        m_pSession->SetMspSessionManager(this);
        m_pOfferAnswer->SetMspOfferAnswerSessionManager(this);
        m_pSession->AddMedia(IMspMedia::eMEDIA_TYPE_AUDIO, &m_pMedia);
        // The media gets the address of a member. That holds because the destructor body releases
        // the media before the members are destroyed.
        m_pMedia->SetMediaEngineSession(&m_engine);
        m_pMedia->SetEnableSdesNegotiation(true);
    }
    ~CSide() override
    {
        // The session is shut down in two steps while all three interface pointers are still held.
        // Each pointer is then released once, the session last.
        m_pOfferAnswer->PreTerminateSession();
        m_pOfferAnswer->TerminateSession();
        m_pMedia->ReleaseIfRef();
        m_pOfferAnswer->ReleaseIfRef();
        m_pSession->ReleaseIfRef();
    }
    void EvMediaStatusUpdate(IMspSession* pSession, CVector<IMspMedia*>* pvec) override
    {
        test_support::AcceptOfferedMedia(pSession, pvec);
    }
    void EvAnswerReady(IMspSession*, CVector<IMspMedia*>*) override {}
    void EvMediaResourceReservationComplete(IMspSession*) override {}
    QvResult EvNewSdpToSend(CBlob* pBody, CBlob*, EMessageTypeForPayload, unsigned int) override
    {
        // The side takes ownership of the body and frees the previous one, so a pointer from
        // m_last.get() is good only until this side produces its next body.
        m_last.reset(pBody);
        return resS_OK;
    }
    // All three failure events share one counter that is never reset. After one failure, every
    // later Exchange with this side returns false.
    void EvNegotiationFailure(ENegotiationFailureReason, unsigned short) override { ++m_uFailures; }
    void EvTerminalFailure() override { ++m_uFailures; }
    void EvMediaIncompatible() override { ++m_uFailures; }

    test_support::CEngineSessionStandIn m_engine;
    IMspSession* m_pSession = nullptr;
    IMspOfferAnswerSession* m_pOfferAnswer = nullptr;
    IMspMedia* m_pMedia = nullptr;
    std::unique_ptr<CBlob> m_last;
    unsigned m_uFailures = 0;
};

// The framework comes first, then the thread, then the runner that is activated on it. The media
// and session classes are initialized before any CSide can be created.
struct SWorld
{
    SWorld()
    {
        CFrameworkInitializer::Initialize();
        QvTraceSetNewOutputHandler(nullptr);
        CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IActivationService,
                           reinterpret_cast<void**>(&pThread));
        pThread->Activate("SCE Core Thread", 0, CThread::eNORMAL);
        SceSetCoreThread(pThread);
        pRunner = new CCoreRunner;
        pRunner->Activate(pThread);
        CMspMediaAudio::InitializeCMspMediaAudio();
        CMspSession::InitializeCMspSession();
    }
    IActivationService* pThread = nullptr;
    CCoreRunner* pRunner = nullptr;
};

// The static is built on the first call and shared by all benchmarks. SWorld has no destructor, so
// the thread and the runner stay up until the process ends.
SWorld& World()
{
    static SWorld s_world;
    return s_world;
}

// One exchange: A offers, B answers, A applies the answer.
bool Exchange(CSide& rA, CSide& rB, bool bFirst)
{
    // The first round prepares an initial offer, later rounds force an update of the running
    // session. Either call must deliver its body to m_last before it returns, since the next
    // statement reads it.
    bFirst ? rA.m_pOfferAnswer->PrepareOffer() : static_cast<void>(rA.m_pSession->ForceSessionUpdate());
    rB.m_pOfferAnswer->HandleSdp(rA.m_last.get(), nullptr, IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE,
                                 IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
    rA.m_pOfferAnswer->HandleSdp(rB.m_last.get(), nullptr, IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER,
                                 IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER);
    return rA.m_uFailures == 0 && rB.m_uFailures == 0;
}

// Building and destroying both sides lies inside the loop, so the figure covers the whole life of
// a call and not only the exchange.
void BM_NewCallSrtpOfferAnswer(benchmark::State& state)
{
    SWorld& rWorld = World();
    rWorld.pRunner->Run([&] {
        for (auto _ : state)
        {
            CSide a(40000);
            CSide b(42000);
            if (!Exchange(a, b, true))
            {
                state.SkipWithError("exchange failed");
                break;
            }
            benchmark::DoNotOptimize(b.m_engine.m_srtp.m_vecKeys.size());
        }
    });
}
BENCHMARK(BM_NewCallSrtpOfferAnswer)->UseRealTime();

// Both sides are built once, outside the timing. The result of the first exchange is not looked at
// here, but its failures stay in the counters and make the first timed exchange return false.
void BM_RekeyedReofferOnACall(benchmark::State& state)
{
    SWorld& rWorld = World();
    rWorld.pRunner->Run([&] {
        CSide a(40000);
        CSide b(42000);
        Exchange(a, b, true);
        for (auto _ : state)
        {
            // New keys each time, as after the engine's rekeying request.
            static_cast<CMspMediaBase*>(a.m_pMedia)->GetSdesKeys().RequestNewKeys();
            if (!Exchange(a, b, false))
            {
                state.SkipWithError("exchange failed");
                break;
            }
        }
    });
}
BENCHMARK(BM_RekeyedReofferOnACall)->UseRealTime();

void BM_AnswerLargeOffer(benchmark::State& state)
{
    const sdp_test::SLargeBodyShape& rShape = sdp_test::g_astLARGE_BODY_SHAPES[state.range(0)];
    const unsigned uLines = static_cast<unsigned>(state.range(1));
    state.SetLabel(rShape.pszName);
    // The text is generated before the loop, so only answering is timed, and it outlives the blob
    // built from its data.
    const std::string strOffer = sdp_test::LargeBody(rShape.eShape, uLines);
    const CBlob offer(reinterpret_cast<const unsigned char*>(strOffer.data()), static_cast<unsigned>(strOffer.size()),
                      0, nullptr);
    SWorld& rWorld = World();
    rWorld.pRunner->Run([&] {
        for (auto _ : state)
        {
            // A new side for each iteration means that every answer is a first answer, and that a
            // null m_last afterwards shows that this very offer got none.
            CSide b(42000);
            b.m_pOfferAnswer->HandleSdp(&offer, nullptr, IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE,
                                        IMspOfferAnswerSession::eSDP_OFFER_IN_INVITE);
            if (b.m_last == nullptr)
            {
                state.SkipWithError("no answer");
                break;
            }
        }
    });
    // An inverted rate is time divided by count, here seconds per line. Ten iterations of 1000
    // lines in 0.02 s give 0.02 / 10000, or 2 microseconds.
    state.counters["per_line"] = benchmark::Counter(static_cast<double>(state.iterations()) * uLines,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The range is inclusive, hence the size minus one. Each shape runs with all three line counts.
BENCHMARK(BM_AnswerLargeOffer)
    ->ArgNames({"shape", "lines"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(sdp_test::g_astLARGE_BODY_SHAPES) - 1, 1),
                   {1000, 10000, 40000}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
}  // namespace
