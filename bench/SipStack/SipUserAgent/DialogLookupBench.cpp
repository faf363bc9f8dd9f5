// Cost of delivering a received in-dialog request to its dialog among many established ones:
// the dialog matcher list finds the Call-ID, the dialog checks its tags and CSeq and hands the
// request to its SIP context, whose owner takes it. Also the heap held by one idle dialog (a SIP
// context with its user-agent service and one owner service).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSecureSeedTarvoFw.h"
#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CSocketAddr.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "support/SipSinkCoreSvc.h"
#include "../../support/FrameworkModules.h"

namespace
{
// Owns every packet its context is given and does nothing with it.
inline constexpr SEComGuid CLSID_CSinkSvc = MakeEComGuid("CSinkSvc");

class CSinkSvc : public test_support::CSipSinkCoreSvc
{
public:
    explicit CSinkSvc(IEComUnknown* pOuter) : CSipSinkCoreSvc(pOuter, eEXPECTED) {}
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
    {
        *ppCreated = new CSinkSvc(pOuter);
        return resS_OK;
    }
};

CSipPacket* Parse(const std::string& rstrText)
{
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = rstrText.c_str();
    pPacket->AppendRawData(pc, rstrText.c_str() + rstrText.size());
    pPacket->CommitRawDataList(nullptr);
    return pPacket;
}

std::string Tag(const CToken& rtok)
{
    return std::string(rtok.CStr(), rtok.GetSize());
}

struct SDialogs
{
    CSipDialogMatcherList list;
    std::vector<IPrivateSipContext*> vecContexts;
    std::vector<CSipPacket*> vecRequests;  // one in-dialog INFO per dialog
};

void Start()
{
    bench_framework::InitializeBaseModules();
    InitializeCUuidGeneratorTarvoFw();
    InitializeCCrypto();
    InitializeCSecurePrngTarvoFw();
    InitializeCSecureSeedTarvoFw();
    InitializeCHeaderDefinition();
    CSipPacket::InitializeCSipPacket();
    CSipContext::InitializeCSipContext();
    CSipUserAgentSvc::InitializeCSipUserAgentSvc();
    RegisterECom(&CLSID_CSinkSvc, &CSinkSvc::CreateInstance);
}

void Stop()
{
    UnregisterECom(&CLSID_CSinkSvc);
    CSipUserAgentSvc::FinalizeCSipUserAgentSvc();
    CSipContext::FinalizeCSipContext();
    CSipPacket::FinalizeCSipPacket();
    FinalizeCHeaderDefinition();
    FinalizeCSecureSeedTarvoFw();
    FinalizeCSecurePrngTarvoFw();
    FinalizeCCrypto();
    FinalizeCUuidGeneratorTarvoFw();
    FinalizeCSocketAddr();
    FinalizeCMarshaler();
    FinalizeECom();
    FinalizeCTimer();
    FinalizeCString();
    FinalizeCThread();
    FinalizeQvTrace();
    FinalizeQvAssert();
}

// uCount established dialogs, each found again by its own in-dialog request.
void MakeDialogs(SDialogs& rDialogs, unsigned uCount, bool bWithRequests)
{
    CSipDialogMatcherList::ms_pDefaultDialogMatcherList = &rDialogs.list;
    for (unsigned u = 0; u < uCount; ++u)
    {
        IPrivateSipContext* pContext = nullptr;
        CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext, reinterpret_cast<void**>(&pContext));
        pContext->AttachService(&CLSID_CSipUserAgentSvc);
        pContext->AttachService(&CLSID_CSinkSvc);
        ISipUserAgentSvc* pUa = nullptr;
        pContext->QueryIf(&IID_ISipUserAgentSvc, reinterpret_cast<void**>(&pUa));
        const std::string strCallId = Tag(pUa->GetCallId().GetTokenForm().m_tok1);
        const std::string strLocalTag = Tag(pUa->GetLocalTag());
        CSipPacket* pOk = Parse("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-1\r\nFrom: "
                                "<sip:alice@127.0.0.1>;tag=" +
                                strLocalTag + "\r\nTo: <sip:bob@127.0.0.1>;tag=peer" + std::to_string(u) +
                                "\r\nCall-ID: " + strCallId + "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
        pUa->Establish(*pOk, ISipUserAgentSvc::eRECEIVED);
        pUa->AcceptOutOfOrderRemoteRequests(true);
        pOk->Release();
        if (bWithRequests)
        {
            rDialogs.vecRequests.push_back(
                Parse("INFO sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-2\r\nFrom: "
                      "<sip:bob@127.0.0.1>;tag=peer" +
                      std::to_string(u) + "\r\nTo: <sip:alice@127.0.0.1>;tag=" + strLocalTag +
                      "\r\nCall-ID: " + strCallId + "\r\nCSeq: 2 INFO\r\nContent-Length: 0\r\n\r\n"));
        }
        pUa->ReleaseIfRef();
        rDialogs.vecContexts.push_back(pContext);
    }
    CSipDialogMatcherList::ms_pDefaultDialogMatcherList = nullptr;
}

void DropDialogs(SDialogs& rDialogs)
{
    for (IPrivateSipContext* pContext : rDialogs.vecContexts)
    {
        pContext->Clear();
        pContext->ReleaseIfRef();
    }
    for (CSipPacket* p : rDialogs.vecRequests)
    {
        p->Release();
    }
    rDialogs.vecContexts.clear();
    rDialogs.vecRequests.clear();
}
}  // namespace

static void BM_InDialogRequestLookup(benchmark::State& state)
{
    Start();
    {
        SDialogs dialogs;
        const unsigned uCount = static_cast<unsigned>(state.range(0));
        MakeDialogs(dialogs, uCount, true);
        unsigned u = 0;
        unsigned uMissed = 0;
        for (auto _ : state)
        {
            if (dialogs.list.OnPacketReceived(*dialogs.vecRequests[u]) != resS_OK)
            {
                ++uMissed;
            }
            u = (u * 7 + 13) % uCount;  // not in registration order
        }
        if (uMissed != 0)
        {
            state.SkipWithError("a request missed its dialog");
        }
        DropDialogs(dialogs);
    }
    Stop();
}
BENCHMARK(BM_InDialogRequestLookup)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Heap bytes held per idle established dialog (context, user-agent service, owner service and
// the dialog's entry in the matcher list).
static void BM_IdleDialogMemory(benchmark::State& state)
{
    Start();
    const unsigned uCount = static_cast<unsigned>(state.range(0));
    double dBytesPerDialog = 0;
    for (auto _ : state)
    {
        SDialogs dialogs;
        const size_t uBefore = mallinfo2().uordblks;
        MakeDialogs(dialogs, uCount, false);
        const size_t uAfter = mallinfo2().uordblks;
        dBytesPerDialog = static_cast<double>(uAfter - uBefore) / uCount;
        DropDialogs(dialogs);
    }
    state.counters["bytes_per_dialog"] = dBytesPerDialog;
    Stop();
}
BENCHMARK(BM_IdleDialogMemory)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
