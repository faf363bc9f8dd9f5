// Cost of locating a numeric next hop (answered at once, no DNS) and of the blacklist filter
// over a target list of 100 addresses. The core and resolver servicing threads run in threads
// of their own, as in the stack.
#include <benchmark/benchmark.h>

#include <string>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCoreSvc/CServerLocator.h"
#include "SipStack/SipCoreSvc/CSipConnectionBlacklist.h"
#include "SipStack/SipCoreSvc/CSipConnectionBlacklistSvc.h"
#include "SipStack/SipCoreSvc/CSipReqCtxServerLocationSvc.h"
#include "SipStack/SipCoreSvc/CSipServerLocationSvc.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "../../support/FrameworkModules.h"

namespace
{
class CQuietContext : public ISipRequestContext
{
public:
    QvResult QueryIf(const SEComGuid*, void**) override { return resFE_FAIL; }
    unsigned AddIfRef() override { return 2; }
    unsigned ReleaseIfRef() override { return 1; }
    QvResult Initialize(IEComUnknown*) override { return resS_OK; }
    QvResult UpdatePacket(CSipPacket&) override { return resFE_FAIL; }
    void OnPacketUpdated(int, CSipPacket&) override {}
    QvResult EnableForkedDialogGrouper(ISipForkedDialogGrouperMgr&, IPrivateSipContext&, const CToken*) override
    {
        return resFE_FAIL;
    }
    QvResult SendPacketThroughTransaction(CSipPacket&) override { return resFE_FAIL; }
    QvResult SendPacketThroughTransport(CSipPacket&) override { return resFE_FAIL; }
    QvResult SendRetransmissionThroughTransport(CSipPacket&) override { return resFE_FAIL; }
    void ProcessEvents(const CSipPacket&) override {}
    QvResult CreateServerTransaction(ISipTransactionMgr::ETransactionRole, const CSipPacket&) override
    {
        return resFE_FAIL;
    }
    void SetOwner(ISipReqCtxCoreSvc*) override {}
    void StoreReIssueData(ISipClientSvc&, const CToken&, CHeaderList*, CSipMessageBody*, void*) override {}
    std::vector<ISipReqCtxCoreSvc*>& GetCoreSvcVector() override { return m_vecpCore; }
    std::vector<ISipReqCtxConnectionSvc*>& GetConnectionSvcVector() override { return m_vecpConnection; }
    void ClearEvents() override {}
    void MuteIncomingCancel(bool) override {}
    void* GetOpaque() override { return nullptr; }
    void SetOpaque(void*) override {}
    void SetTransactionStatistics(ISipTransactionStatistics*) override {}
    QvResult Terminate() override { return resS_OK; }
    const CSipPacket* GetLastPacketSent() override { return nullptr; }
    void GetLastPacketReceived(const CSipPacket*& rpPacket) override { rpPacket = nullptr; }

private:
    std::vector<ISipReqCtxCoreSvc*> m_vecpCore;
    std::vector<ISipReqCtxConnectionSvc*> m_vecpConnection;
};

IEComUnknown* StartThread(const char* pszName)
{
    IEComUnknown* pThread = nullptr;
    CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown, reinterpret_cast<void**>(&pThread));
    IActivationService* pActivation = nullptr;
    pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation));
    pActivation->Activate(pszName, 0, CThread::eNORMAL);
    pActivation->ReleaseIfRef();
    return pThread;
}

// The stack's modules and threads, started once for the whole program.
void StartOnce()
{
    static bool s_bStarted = false;
    if (s_bStarted)
    {
        return;
    }
    s_bStarted = true;
    bench_framework::InitializeBaseModules();
    InitializeCServicingThread();
    InitializeCHeaderDefinition();
    CSipPacket::InitializeCSipPacket();
    CSipContext::InitializeCSipContext();
    CSipServerLocationSvc::InitializeCSipServerLocationSvc();
    CSipConnectionBlacklistSvc::InitializeCSipConnectionBlacklistSvc();
    CServerLocator::InitializeCServerLocator();
    g_pCoreThread = StartThread("BenchCore");
    g_pResolverThread = StartThread("BenchResolver");
    // Fails only when memory runs out, as the set-up calls above.
    static_cast<void>(CSipConnectionBlacklist::CreateStackInstance());
}

IUri* ParseUri(const char* psz)
{
    IUri* pUri = nullptr;
    const char* pc = psz;
    CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri);
    return pUri;
}

// One request's part of server location made and its numeric next hop located. The release,
// which the stack runs on the core thread without waiting, is left out: from this thread it
// waits for the core thread.
void BM_LocateNumericNextHop(benchmark::State& state)
{
    StartOnce();
    IPrivateSipContext* pContext = nullptr;
    CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext, reinterpret_cast<void**>(&pContext));
    pContext->AttachService(&CLSID_CSipServerLocationSvc);
    ISipServerLocationSvc* pSvc = nullptr;
    pContext->QueryIf(&IID_ISipServerLocationSvc, reinterpret_cast<void**>(&pSvc));
    ISipConnectionSvc* pConnection = nullptr;
    pContext->QueryIf(&IID_ISipConnectionSvc, reinterpret_cast<void**>(&pConnection));
    CSipPacket* pPacket = new CSipPacket(CString("OPTIONS"), nullptr, nullptr);
    IUri* pHop = ParseUri("sip:192.0.2.10:5070");
    pPacket->SetTargetUri(*static_cast<CSipUri*>(pHop));
    delete pHop;
    CQuietContext requestContext;
    std::vector<ISipReqCtxConnectionSvc*> vecParts;
    for (auto _ : state)
    {
        vecParts.clear();
        pContext->GetReqCtxConnectionSvc(*pPacket, ISipConnectionSvc::eTO_SEND, vecParts);
        const QvResult res = vecParts[0]->UpdatePacket(requestContext, *pPacket);
        state.PauseTiming();
        vecParts[0]->ReleaseReqCtxConnectionSvcInstance();
        state.ResumeTiming();
        if (res != resS_OK)
        {
            state.SkipWithError("not located at once");
            break;
        }
    }
    pPacket->Release();
    pSvc->ReleaseIfRef();
    pContext->ReleaseIfRef();
}
BENCHMARK(BM_LocateNumericNextHop);

class CNoAnswerMgr : public IServerLocatorMgr
{
public:
    void OnAllTargetsResolved(CList<SNaptrRecord>*, void*) override {}
    void OnTargetResolved(CList<SNaptrRecord>*, void*) override {}
    void OnTargetResolved(CList<SSrvRecord>*, void*) override {}
    void OnTargetResolved(CList<CSocketAddr>*, void*) override {}
};

// The locator's own answer for a numeric host, without the per-request part around it.
void BM_ResolveUriNumeric(benchmark::State& state)
{
    StartOnce();
    CServerLocator* pLocator = new CServerLocator(nullptr);
    IUri* pHop = ParseUri("sip:192.0.2.10:5070");
    CList<SNaptrRecord> lst;
    CNoAnswerMgr mgr;
    for (auto _ : state)
    {
        CList<SNaptrRecord>* plstAtOnce = nullptr;
        if (pLocator->ResolveUri(pHop->GenerateCopy(), &lst, &mgr, nullptr, true, plstAtOnce) != resS_OK)
        {
            state.SkipWithError("not answered at once");
            break;
        }
        benchmark::DoNotOptimize(lst.GetSize());
    }
    delete pHop;
    pLocator->FinalizeAndReleaseA();
}
BENCHMARK(BM_ResolveUriNumeric);

// The filter over a list of 100 addresses (10 SRV records of 10) with 100 blacklisted entries,
// half of them in the list.
void BM_BlacklistFilter100(benchmark::State& state)
{
    StartOnce();
    IPrivateSipContext* pContext = nullptr;
    CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext, reinterpret_cast<void**>(&pContext));
    pContext->AttachService(&CLSID_CSipServerLocationSvc);
    pContext->AttachService(&CLSID_CSipConnectionBlacklistSvc);
    ISipConnectionBlacklistSvc* pSvc = nullptr;
    pContext->QueryIf(&IID_ISipConnectionBlacklistSvc, reinterpret_cast<void**>(&pSvc));
    CSipConnectionBlacklist* pBlacklist = CSipConnectionBlacklist::GetStackInstance();
    CList<SNaptrRecord> lstModel;
    SNaptrRecord naptr;
    naptr.strServices = "SIP+D2T";
    for (unsigned uSrv = 0; uSrv < 10; ++uSrv)
    {
        SSrvRecord srv;
        srv.uPort = static_cast<uint16_t>(5060 + uSrv);
        for (unsigned uAddress = 0; uAddress < 10; ++uAddress)
        {
            const std::string str = "10.0." + std::to_string(uSrv) + "." + std::to_string(uAddress);
            srv.lstSocketAddr.Append(CSocketAddr(str.c_str(), 0));
            // Every other address blacklisted, and as many entries that match nothing here.
            if (uAddress % 2 == 0)
            {
                pBlacklist->AddToBlacklist(CSocketAddr(str.c_str(), static_cast<uint16_t>(5060 + uSrv)), eTCP);
                pBlacklist->AddToBlacklist(CSocketAddr(str.c_str(), static_cast<uint16_t>(6060 + uSrv)), eTCP);
            }
        }
        naptr.lstSrvRecord.Append(srv);
    }
    lstModel.Append(naptr);
    CList<SNaptrRecord> lst;
    for (auto _ : state)
    {
        state.PauseTiming();
        lst = lstModel;
        state.ResumeTiming();
        CSipConnectionBlacklistSvc::LocationListFilter(CHostPort(), lst,
                                                       static_cast<CSipConnectionBlacklistSvc*>(pSvc));
        benchmark::DoNotOptimize(lst.GetSize());
    }
    state.counters["entries"] = pBlacklist->GetSize();
    pSvc->ReleaseIfRef();
    pContext->ReleaseIfRef();
}
BENCHMARK(BM_BlacklistFilter100);
}  // namespace
