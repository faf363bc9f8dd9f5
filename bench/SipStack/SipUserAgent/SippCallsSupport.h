// Shared by the user-agent benchmarks against SIPp or Kamailio: the stack on one pumped servicing
// thread, SIPp's set-up time figures and the clearing of the calls a manager saw end.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "SipStack/SipTransport/ISipTransportObserver.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipUserAgent/CSipSessionSvc.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "SipStack/SipUserAgent/ISipSessionSvc.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

#include "../SipTransactionBenchSupport.h"

namespace sipp_bench
{
// A new INVITE's call context: the user agent and session services, then the extra services in
// order, a Contact on the stack's port and the session's manager. The caller configures the
// extras and hands the INVITE over; the context's creation reference goes when the call has ended.
inline IPrivateSipContext* NewCallContext(uint16_t uPort, ISipSessionMgr* pMgr,
                                          std::initializer_list<const SEComGuid*> extraServices = {})
{
    IPrivateSipContext* pContext = nullptr;
    CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext, reinterpret_cast<void**>(&pContext));
    pContext->AttachService(&CLSID_CSipUserAgentSvc);
    pContext->AttachService(&CLSID_CSipSessionSvc);
    for (const SEComGuid* pClass : extraServices)
    {
        pContext->AttachService(pClass);
    }
    IPrivateSipUserAgentSvc* pUa = nullptr;
    pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa));
    CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
    pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), uPort, CString("bench"), CSipUri::eUNSECURE,
                                              CString());
    pUa->AddLocalContact(pContact);
    pUa->ReleaseIfRef();
    ISipSessionSvc* pSession = nullptr;
    pContext->QueryIf(&IID_ISipSessionSvc, reinterpret_cast<void**>(&pSession));
    pSession->SetManager(pMgr);
    pSession->ReleaseIfRef();
    return pContext;
}

// The transport, transactions and request contexts on one servicing thread that the benchmark's
// thread pumps, listening for UDP on a free loopback port, with 127.0.0.1 as the local address.
// The caller points the default dialog matcher list at its own and clears it through Stop().
struct SUaStack
{
    void Start()
    {
        CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown, reinterpret_cast<void**>(&pThread));
        Pump(pThread);
        g_pTransportThread = pThread;
        g_pTransactionThread = pThread;
        g_pCoreThread = pThread;
        g_pPrincipalBuffer = new CBlob(65536, nullptr);
        pTransport = new CSipTransportMgr();
        pTransport->Initialize();
        pMgr = new CSipTransactionMgr();
        pMgr->Initialize(*pTransport);
        pTransport->AddObserverA(pMgr, ISipTransportObserver::eHIGH_PRIORITY);
        CSipRequestContext::Initialize(*pMgr, *pTransport);
        uPort = ListenUdpOnFreePort(*pTransport, pThread);
        pInterfaces = new CSipNetworkInterfaceList(*pTransport, nullptr);
        void* opqHandle = nullptr;
        pInterfaces->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqHandle);
        CSipCoreConfig::ms_pNetworkInterfaceList = pInterfaces;
    }
    void Stop()
    {
        ShutdownTransactionsAndTransport(pThread, pMgr, pTransport);
        CSipDialogMatcherList::ms_pDefaultDialogMatcherList = nullptr;
        CSipCoreConfig::ms_pNetworkInterfaceList = nullptr;
        delete pInterfaces;
        delete g_pPrincipalBuffer;
        g_pPrincipalBuffer = nullptr;
        g_pTransportThread = nullptr;
        g_pTransactionThread = nullptr;
        g_pCoreThread = nullptr;
        pThread->ReleaseIfRef();
    }

    IEComUnknown* pThread = nullptr;
    CSipTransportMgr* pTransport = nullptr;
    CSipTransactionMgr* pMgr = nullptr;
    CSipNetworkInterfaceList* pInterfaces = nullptr;
    uint16_t uPort = 0;
};

// A percentile of the response times of SIPp's -trace_rtt file (milliseconds), or -1.
inline double PercentileFromRttFile(const std::string& rstrDir, double dFraction)
{
    const std::string strList = rstrDir + "/rtt.list";
    system(("ls " + rstrDir + "/*_rtt.csv > " + strList + " 2>/dev/null").c_str());
    std::ifstream list(strList);
    std::string strFile;
    std::getline(list, strFile);
    std::ifstream file(strFile);
    std::vector<double> vecMs;
    for (std::string strLine; std::getline(file, strLine);)
    {
        // date_ms;response_time_ms;rtd_no
        std::istringstream fields(strLine);
        std::string strDate, strTime;
        if (std::getline(fields, strDate, ';') && std::getline(fields, strTime, ';'))
        {
            char* pEnd = nullptr;
            const double d = strtod(strTime.c_str(), &pEnd);
            if (pEnd != strTime.c_str())
            {
                vecMs.push_back(d);
            }
        }
    }
    if (vecMs.empty())
    {
        return -1;
    }
    std::sort(vecMs.begin(), vecMs.end());
    return vecMs[std::min(vecMs.size() - 1, static_cast<size_t>(static_cast<double>(vecMs.size()) * dFraction))];
}

// Clears and releases the contexts of the sessions rMgr saw end (each once): their creation
// reference and the one just taken.
template <class TMgr, class TEntity>
void EndCalls(TMgr& rMgr, TEntity& rEntity)
{
    std::vector<ISipSessionSvc*> vecp;
    vecp.swap(rMgr.m_vecpEnded);
    std::sort(vecp.begin(), vecp.end());
    vecp.erase(std::unique(vecp.begin(), vecp.end()), vecp.end());
    for (ISipSessionSvc* pSession : vecp)
    {
        IPrivateSipContext* pContext = nullptr;
        pSession->QueryIf(&IID_IPrivateSipContext, reinterpret_cast<void**>(&pContext));
        pContext->Clear();
        pContext->ReleaseIfRef();
        pContext->ReleaseIfRef();
        --rEntity.m_uLive;
    }
}
}  // namespace sipp_bench
