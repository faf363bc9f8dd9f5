#include "ZevEngine/Startup/CQ7KZevClientInitializer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "Framework/Kernel/CMutex.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "Rtp/MteiDavu/CMteiDavu.h"
#include "Sce/Startup/CMspInitializer.h"
#include "Sce/Startup/CSceUaSspInitializer.h"
#include "Sdp/Startup/CSdpParserInitializer.h"
#include "ZevEngine/ZevEngine/CKeepAliveAsyncSocket.h"
#include "Framework/Kernel/CMutex.h"
#include "ZevEngine/Config/ZevConfigTrace.h"
#include "ZevEngine/ZevEngine/ZevEngineTrace.h"

namespace
{
// Trace nodes of the engine's tree not declared by its packages.
STraceNode gs_stInitializer;
STraceNode gs_stZevAccessPoint;
STraceNode gs_stCWiFiSignalStrengthObserver;
STraceNode gs_stSsidList;
STraceNode gs_stZevNetwork;
STraceNode gs_stZevSipEngine;
STraceNode gs_astZevSipEngineChildren[11];
STraceNode gs_stStartup;
STraceNode gs_stClasses;
STraceNode gs_stBattery;
const char* const gs_apszZEV_SIP_ENGINE_CHILDREN[11] = {"CZevSipEngine",
                                                        "CZezuzBuddy",
                                                        "CZezuzDataFileStorage",
                                                        "CZezuzPresencePublisher",
                                                        "CZezuzPresenceSubscriber",
                                                        "CZezuzPresenceWinfoSubscriber",
                                                        "CZezuzXcapBaseList",
                                                        "CZezuzXcapBuddyList",
                                                        "CZezuzXcapPresenceAuthorizationList",
                                                        "CZezuzPresenceEngine",
                                                        "CZezuzSipCall"};

CMutex gs_mutexTraces;
int gs_nTraceFile = -1;
uint32_t gs_uTraceFilePosition = 0;
uint32_t gs_uTraceRingSize = 0;
unsigned gs_uTraceKey = 0;
char gs_szPlatformParameter[32];
const char* gs_apszParameters[1] = {gs_szPlatformParameter};

void Rotate(const char* pszCurrent, const char* pszBack)
{
    if (pszCurrent[0] == '\0')
    {
        return;
    }
    unlink(pszBack);
    rename(pszCurrent, pszBack);
}

void WriteAll(int nFd, const char* pData, size_t uSize)
{
    while (uSize > 0)
    {
        ssize_t n = write(nFd, pData, uSize);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return;
        }
        pData += n;
        uSize -= static_cast<size_t>(n);
    }
}

QvResult InitializeFramework()
{
    return CFrameworkInitializer::Initialize();
}

void FinalizeFramework()
{
    CFrameworkInitializer::Finalize();
}
}  // namespace

const CQ7KZevClientInitializer::SModule CQ7KZevClientInitializer::ms_astMODULES[] = {
    {&InitializeFramework, &FinalizeFramework, "Framework"},
    {&CKeepAliveAsyncSocket::InitializeCKeepAliveAsyncSocket, &CKeepAliveAsyncSocket::FinalizeCKeepAliveAsyncSocket,
     "CKeepAliveAsyncUdpSocket"},
    {&CSdpParserInitializer::Initialize, &CSdpParserInitializer::Finalize, "SdpParser"},
    {&CSceUaSspInitializer::Initialize, &CSceUaSspInitializer::Finalize, "UaSsp"},
    {&CMspInitializer::Initialize, &CMspInitializer::Finalize, "Msp"},
    {&CMteiInitializer::Initialize, &CMteiInitializer::Finalize, "Mtei"},
};
const unsigned CQ7KZevClientInitializer::ms_uMODULE_COUNT = sizeof(ms_astMODULES) / sizeof(ms_astMODULES[0]);
unsigned CQ7KZevClientInitializer::ms_uInitCount = 0;
unsigned CQ7KZevClientInitializer::ms_uModulesInitCount = 0;
bool CQ7KZevClientInitializer::ms_bTracingInitialized = false;

void SetTracePath(const char* pszDirectory)
{
    const char* pszDir = pszDirectory != nullptr ? pszDirectory : "";
    snprintf(g_szAPPLICATION_TRACE_FILENAME, sizeof(g_szAPPLICATION_TRACE_FILENAME), "%s/Kavelo-vumo_Traces.txt",
             pszDir);
    snprintf(g_szAPPLICATION_BACK_TRACE_FILENAME, sizeof(g_szAPPLICATION_BACK_TRACE_FILENAME),
             "%s/Kavelo-vumo_Traces.bak", pszDir);
    snprintf(g_szAPPLICATION_SIP_TRACE_FILENAME, sizeof(g_szAPPLICATION_SIP_TRACE_FILENAME),
             "%s/Kavelo-vumo_SipTraces.txt", pszDir);
    snprintf(g_szAPPLICATION_BACK_SIP_TRACE_FILENAME, sizeof(g_szAPPLICATION_BACK_SIP_TRACE_FILENAME),
             "%s/Kavelo-vumo_SipTraces.bak", pszDir);
}

const char* GetVersions()
{
    return "\n\t- Build date/time: " __DATE__ " " __TIME__ "\n\t- Zurezade/2.0.12.29/[]"
           "\n\t- SCE/0/[]\n\t- SipStack/0/[]\n\t- SdpParser/0/[]\n\t- Mtei/0/[]\n\t- Rtp/0/[]"
           "\n\t- Framework/0/[]\n\t- Srtp /0/[]";
}

void FileHandleKeyDeletion(void* /*pFile*/)
{
    // The trace file is one descriptor for the process; nothing is kept per thread.
}

void ZevTraceHandler(EQvTraceLevel /*eLevel*/, unsigned /*uId*/, const char* pszLine, int nLength)
{
    CScopedLock lock(gs_mutexTraces);
    if (gs_nTraceFile < 0 && g_szAPPLICATION_TRACE_FILENAME[0] != '\0')
    {
        gs_nTraceFile = open(g_szAPPLICATION_TRACE_FILENAME, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        gs_uTraceFilePosition = 0;
    }
    if (gs_nTraceFile < 0 || nLength <= 0 || pszLine == nullptr)
    {
        return;
    }
    uint32_t n = static_cast<uint32_t>(nLength - 1);
    uint32_t L = gs_uTraceRingSize;
    if (L != 0 && gs_uTraceFilePosition + n >= L)
    {
        if (gs_uTraceFilePosition < L)
        {
            char s_acBLANKS[256];
            memset(s_acBLANKS, ' ', sizeof(s_acBLANKS));
            uint32_t uPad = L - gs_uTraceFilePosition;
            lseek(gs_nTraceFile, gs_uTraceFilePosition, SEEK_SET);
            while (uPad > 0)
            {
                uint32_t uChunk = uPad < sizeof(s_acBLANKS) ? uPad : sizeof(s_acBLANKS);
                WriteAll(gs_nTraceFile, s_acBLANKS, uChunk);
                uPad -= uChunk;
            }
        }
        gs_uTraceFilePosition = 0;
    }
    lseek(gs_nTraceFile, gs_uTraceFilePosition, SEEK_SET);
    gs_uTraceFilePosition += n;
    WriteAll(gs_nTraceFile, pszLine, n);
}

void CQ7KZevClientInitializer::SetTraceRingSize(uint32_t uBytes)
{
    CScopedLock lock(gs_mutexTraces);
    gs_uTraceRingSize = uBytes;
}

uint32_t CQ7KZevClientInitializer::GetTraceFilePosition()
{
    CScopedLock lock(gs_mutexTraces);
    return gs_uTraceFilePosition;
}

void CQ7KZevClientInitializer::SetTraceFilePositionForTest(uint32_t uPosition)
{
    CScopedLock lock(gs_mutexTraces);
    gs_uTraceFilePosition = uPosition;
}

void CQ7KZevClientInitializer::CloseTraceFileForTest()
{
    CScopedLock lock(gs_mutexTraces);
    if (gs_nTraceFile >= 0)
    {
        close(gs_nTraceFile);
        gs_nTraceFile = -1;
    }
    gs_uTraceFilePosition = 0;
}

void CQ7KZevClientInitializer::RegisterTracingNodes()
{
    if (ms_bTracingInitialized)
    {
        return;
    }
    QvTraceRegisterNode(&g_stTraceRoot, &g_stZevClient, "Q7KZevClient");
    QvTraceRegisterNode(&g_stZevClient, &gs_stInitializer, "Initializer");
    QvTraceRegisterNode(&g_stZevClient, &gs_stZevAccessPoint, "ZevAccessPoint");
    QvTraceRegisterNode(&gs_stZevAccessPoint, &g_stZevAccessPointCAccessPointManager, "CAccessPointManager");
    QvTraceRegisterNode(&gs_stZevAccessPoint, &gs_stCWiFiSignalStrengthObserver, "CWiFiSignalStrengthObserver");
    QvTraceRegisterNode(&gs_stCWiFiSignalStrengthObserver, &gs_stSsidList, "SsidList");
    QvTraceRegisterNode(&g_stZevClient, &g_stZevCall, "ZevCall");
    QvTraceRegisterNode(&g_stZevClient, &g_stZevEngine, "ZevEngine");
    QvTraceRegisterNode(&g_stZevEngine, &g_stZevEngineCZevClientManager, "CZevClientManager");
    QvTraceRegisterNode(&g_stZevEngine, &g_stZevEngineCZezuzSettings, "CZezuzSettings");
    QvTraceRegisterNode(&g_stZevEngineCZezuzSettings, &g_stZevEngineCZezuzSettingsValues, "Values");
    QvTraceRegisterNode(&g_stZevEngine, &g_stZevEngineCZezuzSettingsHelper, "CZezuzSettingsHelper");
    QvTraceRegisterNode(&g_stZevEngine, &g_stZevEngineCZezuzAccountSettings, "CZezuzAccountSettings");
    QvTraceRegisterNode(&g_stZevEngine, &g_stZevEngineCZezuzSceController, "CZezuzSceController");
    QvTraceRegisterNode(&g_stZevEngine, &g_stZevEngineCZezuzSceBase, "CZezuzSceBase");
    QvTraceRegisterNode(&g_stZevClient, &gs_stZevNetwork, "ZevNetwork");
    QvTraceRegisterNode(&gs_stZevNetwork, &g_stZevNetworkCSipNetworkController, "CSipNetworkController");
    QvTraceRegisterNode(&gs_stZevNetwork, &g_stZevNetworkCKeepAlive, "CKeepAlive");
    QvTraceRegisterNode(&g_stZevClient, &gs_stZevSipEngine, "ZevSipEngine");
    for (unsigned i = 0; i < 11; ++i)
    {
        QvTraceRegisterNode(&gs_stZevSipEngine,
                            i == 0    ? &g_stZevSipEngineCZevSipEngine
                            : i == 10 ? &g_stZevSipEngineCZezuzSipCall
                                      : &gs_astZevSipEngineChildren[i],
                            gs_apszZEV_SIP_ENGINE_CHILDREN[i]);
    }
    QvTraceRegisterNode(&g_stZevClient, &gs_stStartup, "Startup");
    QvTraceRegisterNode(&g_stZevClient, &gs_stClasses, "Classes");
    QvTraceRegisterNode(&g_stZevClient, &gs_stBattery, "Battery");

    QvTraceEnableNode("/Q7KZevClient", false);
    QvTrace4(0, &g_stZevClient, "CQ7KZevClientInitializer::Initialize()-Initialization Succesfull!");
    QvTraceDisableNode("/", true);
    QvTraceEnableNode("/Assert", true);
    QvTraceEnableNode("/Framework", false);
    QvTraceEnableNode("/Q7KZevClient/ZevEngine", false);
    QvTraceEnableNode("/Q7KZevClient/ZevEngine/CZezuzSettings/Values", false);
    QvTraceEnableNode("/Q7KZevClient", false);
    ms_bTracingInitialized = true;
}

void CQ7KZevClientInitializer::UnregisterTracingNodes()
{
    if (!ms_bTracingInitialized)
    {
        return;
    }
    QvTraceUnregisterNode(&g_stTraceRoot, &g_stZevClient);
    ms_bTracingInitialized = false;
}

QvResult CQ7KZevClientInitializer::Initialize(int nPlatformVersion)
{
    Rotate(g_szAPPLICATION_TRACE_FILENAME, g_szAPPLICATION_BACK_TRACE_FILENAME);
    Rotate(g_szAPPLICATION_SIP_TRACE_FILENAME, g_szAPPLICATION_BACK_SIP_TRACE_FILENAME);
    QvResult res = resS_OK;
    if (ms_uInitCount++ == 0)
    {
        do
        {
            if (ms_uModulesInitCount == 0)
            {
                res = ms_astMODULES[0].pfnInitialize();
                if (QV_FAILED(res))
                {
                    Finalize();
                    break;
                }
                ms_uModulesInitCount = 1;
            }
            res = CThread::CreateKey(&FileHandleKeyDeletion, gs_uTraceKey);
            if (QV_FAILED(res))
            {
                break;
            }
            QvTraceSetNewOutputHandler(&ZevTraceHandler);
            RegisterTracingNodes();
            while (QV_SUCCEEDED(res) && ms_uModulesInitCount < ms_uMODULE_COUNT)
            {
                const SModule& rst = ms_astMODULES[ms_uModulesInitCount];
                QvTrace4(0, &gs_stInitializer, "CGenericInitializer(static)::Initialize-Initializing module: \"%s\"",
                         rst.pszName);
                res = rst.pfnInitialize();
                if (QV_FAILED(res))
                {
                    QvTrace2(0, &gs_stInitializer,
                             "CQ7KZevClientInitializer(static)::Initialize-ERROR: Failed to initialize module: \"%s\"",
                             rst.pszName);
                    Finalize();
                    break;
                }
                ++ms_uModulesInitCount;
            }
        } while (false);
    }
    snprintf(gs_szPlatformParameter, sizeof(gs_szPlatformParameter), "iOSVersion=%d", nPlatformVersion);
    if (CFrameworkInitializer::GetInitializationCount() != 0)
    {
        // Counted like any other start: the matching finish is in Finalize.
        CFrameworkInitializer::Initialize(gs_apszParameters, 1);
        CFrameworkInitializer::Finalize();
    }
    return res;
}

void CQ7KZevClientInitializer::Finalize()
{
    if (ms_uInitCount == 0)
    {
        return;
    }
    if (--ms_uInitCount != 0)
    {
        return;
    }
    for (unsigned i = ms_uModulesInitCount; i > 0; --i)
    {
        const SModule& rst = ms_astMODULES[i - 1];
        QvTrace4(0, &gs_stInitializer, "CQ7KZevClientInitializer(static)::Finalize-Finalizing module: \"%s\"",
                 rst.pszName);
        if (i - 1 == 1 || (i - 1 == 0 && ms_bTracingInitialized))
        {
            UnregisterTracingNodes();
        }
        if (i - 1 == 0)
        {
            QvTraceSetNewOutputHandler(nullptr);
        }
        rst.pfnFinalize();
    }
    ms_uModulesInitCount = 0;
}
