// kavelo-vumo: the soft-phone program, without screens for now. It starts the engine from the
// settings in its private folder, registers the active account, follows the reachability of
// the account's server host and reports it to the engine, drains the engine's events on the
// main loop and, on SIGINT or SIGTERM, unregisters and stops.
#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Basic/Result.h"
#include "Framework/Cap/CMarshaler.h"
#include "SipStack/SipParser/CHostPort.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/Startup/CQ7KZevClientInitializer.h"
#include "ZevEngine/ZevCall/ZezuzNetworkTypes.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "platform/mainloop/CMainLoop.h"
#include "platform/reachability/CNetlinkReachability.h"
#include "platform/reachability/CReachability.h"

#ifndef KV_APP_VERSION
#define KV_APP_VERSION "1.0.0"
#endif

namespace
{
// Beyond the engine's 4.5 s stop guard, the rest of the 5 s a stop may take.
const uint64_t uLATE_ENGINE_END_MS = 300;

CZevClientManager* gs_pFacade = nullptr;
std::atomic<bool> gs_bStopAsked(false);
bool gs_bStopping = false;
bool gs_bFinalized = false;
int gs_nNetworkStatus = 0;
platform::CReachability* gs_pReachability = nullptr;

STraceNode* ClassesNode()
{
    static STraceNode* s_pNode = QvTraceFindNode("/Q7KZevClient/Classes");
    return s_pNode;
}

// Errors and warnings also go to standard error; everything goes to the engine's trace file.
void TraceToFileAndStderr(EQvTraceLevel eLevel, unsigned uId, const char* pszLine, int nLength)
{
    ZevTraceHandler(eLevel, uId, pszLine, nLength);
    if ((eLevel & (eTRACE_LEVEL1 | eTRACE_LEVEL2)) != 0 && pszLine != nullptr)
    {
        fprintf(stderr, "kavelo-vumo: %s\n", pszLine);
    }
}

// The engine's report for a change of the server host's reachability (0 none, 1 Wi-Fi or
// wired, 2 cellular data).
void UpdateNetworkStatus()
{
    if (gs_pReachability == nullptr || gs_pFacade == nullptr)
    {
        return;
    }
    const int nNew = static_cast<int>(gs_pReachability->GetStatus());
    const int nOld = gs_nNetworkStatus >= 0 && gs_nNetworkStatus <= 2 ? gs_nNetworkStatus : 0;
    IIPhoneReachabilityMgr* pMgr = gs_pFacade->GetIIPhoneReachabilityMgr();
    if (pMgr == nullptr)
    {
        gs_nNetworkStatus = nNew;
        return;
    }
    QvTrace4(0, ClassesNode(), "iKaveloVumoAppDelegate::updateNetworkStatus Old State: %i New State: %i", nOld, nNew);
    CZezuzSettings* pSettings = gs_pFacade->GetSettings();
    auto PacketData = [&] { return pSettings != nullptr && pSettings->GetGprsConnectionPreference() == 1; };
    int nState = -1;
    int nType = 0;
    int nStored = nNew;
    if (nOld == 2)
    {
        nType = 2;
        if (nNew == 2)
        {
            nState = PacketData() ? 0 : 2;
            nStored = nState == 0 ? 2 : 0;
        }
        else
        {
            nState = nNew == 1 ? 1 : 2;
        }
    }
    else if (nOld == 1)
    {
        nType = 1;
        nState = nNew == 1 ? 0 : 2;
    }
    else if (nNew == 2)
    {
        if (PacketData())
        {
            nState = 0;
            nType = 2;
        }
    }
    else if (nNew == 1)
    {
        nState = 0;
        nType = 1;
    }
    if (nState >= 0)
    {
        pMgr->EvUpdateConnectionStateA(nState, nType);
    }
    gs_nNetworkStatus = nStored;
}

void PerformReachability(void*)
{
    // The stop serves the main loop while it waits: an engine going away hears of no network.
    if (gs_bStopping)
    {
        return;
    }
    QvTrace4(0, ClassesNode(), "iKaveloVumoAppDelegate::reachabilityChanged");
    UpdateNetworkStatus();
}
platform::CMainLoopSource gs_reachabilitySource(&PerformReachability, nullptr);

class CHostObserver : public platform::IReachabilityObserver
{
public:
    void EvReachabilityChanged(const char*, platform::EReachabilityStatus) override
    {
        platform::CMainLoop::Main().SignalSource(gs_reachabilitySource);
    }
};

// Without screens, a failed registration is told on standard error.
void ReportRegistrationFailure(uint32_t uStatus)
{
    static const char* const s_apszFAILURES[] = {
        "the registrar refused the credentials",
        "the registrar forbids the account",
        "the account's address or settings cannot register",
        "the registrar refused the registration interval",
        "the registrar did not answer",
        "the registrar is out of service",
        "the registration could not be set up",
        "the network interface could not be set up",
        "the connection to the registrar was refused",
    };
    if (uStatus >= eREGISTRATION_REJECTED_AUTH && uStatus <= eREGISTRATION_CONNECTION_REFUSED)
    {
        fprintf(stderr, "kavelo-vumo: registration failed (%u): %s\n", uStatus,
                s_apszFAILURES[uStatus - eREGISTRATION_REJECTED_AUTH]);
    }
}

void PerformDrain(void*)
{
    if (gs_pFacade == nullptr)
    {
        return;
    }
    for (CMarshaler* pRecord = gs_pFacade->GetNextEvent(); pRecord != nullptr; pRecord = gs_pFacade->GetNextEvent())
    {
        uint32_t uNumber = 0;
        const uint32_t uId = CZevClientManager::DiscardRecord(pRecord, &uNumber);
        QvTrace4(0, ClassesNode(), "iKaveloVumoAppDelegate::InternalEvApplicationEvent-Event=%s",
                 CZevClientManager::GetSignalEventName(static_cast<CZevClientManager::ESignalID>(uId)));
        if (uId == CZevClientManager::eREGISTRATION_STATUS)
        {
            ReportRegistrationFailure(uNumber);
        }
        if (uId == CZevClientManager::eZUREZADE_ENGINE_FINALIZED)
        {
            gs_bFinalized = true;
        }
    }
    if (gs_bFinalized)
    {
        platform::CMainLoop::Main().Stop();
    }
}
platform::CMainLoopSource gs_drainSource(&PerformDrain, nullptr);

class CUiEvent : public IUiEvent
{
public:
    void EvApplicationSpecificEvent() override { platform::CMainLoop::Main().SignalSource(gs_drainSource); }
};

void PerformStop(void*)
{
    if (gs_bStopping || gs_pFacade == nullptr)
    {
        return;
    }
    gs_bStopping = true;
    gs_pFacade->StopEngineA();
}
platform::CMainLoopSource gs_stopSource(&PerformStop, nullptr);

void MakeFolder(const std::string& rstrPath)
{
    for (size_t u = 1; u <= rstrPath.size(); ++u)
    {
        if (u == rstrPath.size() || rstrPath[u] == '/')
        {
            mkdir(rstrPath.substr(0, u).c_str(), 0700);
        }
    }
}

int SystemMajorVersion()
{
    struct utsname stName;
    return uname(&stName) == 0 ? atoi(stName.release) : 0;
}
}  // namespace

int main()
{
    // A large received message (hundreds of list values) frees more than the allocator's default
    // 128 KB at the top of the heap; handing it back to the system and faulting it in again for
    // the next one costs far more than the parse. Keep up to 4 MB of it.
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    // Only the signal thread takes SIGINT and SIGTERM: every thread started later inherits the mask.
    sigset_t stSignals;
    sigemptyset(&stSignals);
    sigaddset(&stSignals, SIGINT);
    sigaddset(&stSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stSignals, nullptr);

    std::string strFolder = CSettingsFiles::DefaultDirectory(nullptr).CStr();
    while (strFolder.size() > 1 && strFolder.back() == '/')
    {
        strFolder.pop_back();
    }
    MakeFolder(strFolder);
    SetTracePath(strFolder.c_str());

    platform::CMainLoop& rLoop = platform::CMainLoop::Main();
    rLoop.AttachCurrentThread();
    rLoop.AddSource(gs_drainSource);
    rLoop.AddSource(gs_reachabilitySource);
    rLoop.AddSource(gs_stopSource);
    CDarwinCoreAudioSessionHandler::Instance()->Initialize();

    QvResult res = CQ7KZevClientInitializer::Initialize(SystemMajorVersion());
    if (QV_FAILED(res))
    {
        fprintf(stderr, "kavelo-vumo: the engine did not start (0x%08X)\n", res);
        return 1;
    }
    QvTraceSetNewOutputHandler(&TraceToFileAndStderr);
    // What the settings store finds wrong with the stored documents and the account is told on
    // standard error.
    QvTraceEnableNode("/Q7KZevClient/ZevEngine/CZezuzSettings", false);
    QvTraceEnableNode("/Q7KZevClient/ZevEngine/CZezuzAccountSettings", false);

    CUiEvent uiEvent;
    gs_pFacade = new CZevClientManager();
    const std::string strUserAgent = std::string("Kavelo-vumo/") + KV_APP_VERSION;
    res = gs_pFacade->Initialize(strUserAgent.c_str(), false, strFolder.c_str(), &uiEvent);
    int nExit = 0;
    CZezuzSettings* pSettings = gs_pFacade->GetSettings();
    CZezuzAccountSettings* pAccount = pSettings != nullptr ? pSettings->GetActiveAccount() : nullptr;
    if (QV_FAILED(res))
    {
        fprintf(stderr, "kavelo-vumo: the settings in %s/ could not be used (0x%08X)\n", strFolder.c_str(), res);
        nExit = 1;
    }
    else if (pAccount == nullptr || !pAccount->IsEnabled() || pAccount->GetUsername().GetSize() == 0 ||
             pAccount->GetRegistrarAddress().GetSize() == 0)
    {
        fprintf(stderr, "kavelo-vumo: no enabled account with a user name and a registrar in %s/ZurezadeSettings.xml\n",
                strFolder.c_str());
        nExit = 2;
    }
    else if (QV_SUCCEEDED(res = gs_pFacade->StartEngine(nullptr)))
    {
        // The stack's trace nodes exist once the engine runs: the trace settings reach them too.
        gs_pFacade->SynchronizeNodeSettings();
    }
    else
    {
        fprintf(stderr, "kavelo-vumo: the engine could not start (0x%08X \"%s\")\n", res, QvResultGetMsgStr(res));
        gs_bStopping = true;
        gs_pFacade->StopEngineA();
        nExit = 1;
    }
    if (nExit != 0 && !gs_bStopping)
    {
        gs_pFacade->Finalize();
        gs_pFacade = nullptr;
        QvTraceSetNewOutputHandler(&ZevTraceHandler);
        CQ7KZevClientInitializer::Finalize();
        return nExit;
    }

    platform::CNetlinkReachability judge;
    CHostObserver observer;
    std::thread signalThread;
    if (nExit == 0)
    {
        judge.Start();
        // The proxy's host when one is used, else the registrar's; only the host is watched.
        CString strServer = pAccount->IsProxyEnabled() && pAccount->GetProxyAddress().GetSize() != 0
                                ? pAccount->GetProxyAddress()
                                : pAccount->GetRegistrarAddress();
        CHostPort hostPort;
        const char* pcPos = strServer.CStr();
        std::string strHost = QV_SUCCEEDED(hostPort.Parse(CStringHelper::eLWS_NOT_ALLOWED, pcPos))
                                  ? hostPort.GetHost().CStr()
                                  : strServer.CStr();
        gs_pReachability = new platform::CReachability(judge, strHost.c_str(), &observer);
        gs_pReachability->Start();

        signalThread = std::thread([stSignals] {
            int nSignal = 0;
            while (sigwait(&stSignals, &nSignal) == 0)
            {
                if (nSignal == SIGINT || nSignal == SIGTERM)
                {
                    gs_bStopAsked = true;
                    platform::CMainLoop::Main().SignalSource(gs_stopSource);
                    return;
                }
            }
        });
    }
    rLoop.Run();
    // Nothing serves the main loop any more: an audio-session operation still to come (the media
    // of a call that outlived the engine) runs on its caller's thread.
    CDarwinCoreAudioSessionHandler::Instance()->Finalize();

    if (gs_pReachability != nullptr)
    {
        gs_pReachability->Stop();
        delete gs_pReachability;
        gs_pReachability = nullptr;
    }
    judge.Stop();
    if (signalThread.joinable())
    {
        if (!gs_bStopAsked)
        {
            pthread_kill(signalThread.native_handle(), SIGTERM);
        }
        signalThread.join();
    }
    // A stop the engine's guard cut short may still be ending on the engine's threads: nothing
    // may be freed under them. What is left of the time a stop may take is given to it, then the
    // process leaves as it is.
    if (!gs_pFacade->WaitForEngineEnd(uLATE_ENGINE_END_MS))
    {
        fprintf(stderr, "kavelo-vumo: the engine did not end in time; leaving without cleaning up\n");
        fflush(nullptr);
        _exit(nExit);
    }
    gs_pFacade->Finalize();
    gs_pFacade = nullptr;
    QvTraceSetNewOutputHandler(&ZevTraceHandler);
    CQ7KZevClientInitializer::Finalize();
    return nExit;
}
