/*
 * Builds the parts of the phone engine, takes them down again and hands their events to the user
 * interface. StartEngine creates and connects the parts on the caller's thread, then posts the
 * last step to this object's own thread. The parts report through the Ev methods; each report is
 * packed into a record, posted to that thread, queued and announced, and the interface collects it
 * with GetNextEvent. A stop releases the parts first and then waits for the client engine to
 * report its end, with a timer as guard. The flags for a pending, forced or deferred end carry
 * that sequence from one handler to the next.
 */
#include "ZevEngine/ZevEngine/CZevClientManager.h"

#include <ctype.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>

#include <new>
#include <string>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Time/CTime.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "Framework/Kernel/CMutex.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/Config/ZevConfigTrace.h"
#include "ZevEngine/ZevEngine/ZevEngineTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CFile.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Pki/CCertificate.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Framework/Tls/CTlsContext.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "SipStack/SipCore/ISipCoreConfig.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransport/ISipTlsContextFactory.h"
#include "ZevEngine/ZevEngine/CAccessPointManager.h"
#include "ZevEngine/ZevEngine/CKeepAliveAsyncSocket.h"
#include "ZevEngine/ZevEngine/CSipNetworkController.h"
#include "ZevEngine/ZevEngine/CZevServerCommManager.h"
#include "ZevEngine/ZevEngine/CZevSipEngine.h"
#include "ZevEngine/ZevCall/CAudioControl.h"
#include "ZevEngine/ZevCall/CZezuzDualModeCall.h"
#include "ZevEngine/ZevCall/CZezuzDualModeCallManager.h"
#include "ZevEngine/ZevNetwork/CUAAsyncSocketFactoryConfigurationMgr.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"

// Set by the constructor and cleared by the destructor, which leaves it alone if another object
// has taken the place meanwhile.
std::atomic<CZevClientManager*> CZevClientManager::ms_pInstance(nullptr);
// Filled by Initialize and read by StartEngine and LoadTlsCertificate. File names are appended to
// it directly, so it has to end with a separator.
CString g_strSETTINGS_PATH;

namespace
{
// Indexed by ESignalID, so the order must follow the enumeration. The fixed size does not catch a
// forgotten name: the names after the gap shift and the last entry becomes a null pointer.
const char* const ms_aszSignalEvent[CZevClientManager::eSIGNAL_COUNT] = {"eNEW_ENTERPRISE_CALL",
                                                                         "eNEW_PRIVATE_GSM_CALL",
                                                                         "eCALL_ANSWERED",
                                                                         "eCALL_FAILED",
                                                                         "eCALL_PROGRESS",
                                                                         "eCALL_ESTABLISHED",
                                                                         "eCALL_TERMINATED",
                                                                         "eCONNECTION_DTMF_SENT",
                                                                         "eGSM_CALL_TERMINATED",
                                                                         "eREGISTRATION_STATUS",
                                                                         "eRINGTONE_START",
                                                                         "eRINGTONE_STOP",
                                                                         "eCALLWAITINGTONE_START",
                                                                         "eCALLWAITINGTONE_STOP",
                                                                         "eSIP_NETWORK_READY",
                                                                         "eSIP_NETWORK_NOT_READY",
                                                                         "eAP_CONNECTED",
                                                                         "eAP_DISCONNECTED",
                                                                         "eAP_GREYLISTED",
                                                                         "eAP_SCAN_STOPPED",
                                                                         "eAP_SIGNAL_STRENGTH_UPDATE",
                                                                         "eMWI_NOTIFY_RECEIVED",
                                                                         "eNEW_LOG_ENTRY",
                                                                         "eREMOTE_PARTY_UPDATE",
                                                                         "eZUREZADE_ENGINE_INITIALIZED",
                                                                         "eREGISTER_RESPONSE_RECEIVED",
                                                                         "eINVITE_FINAL_RESPONSE_RECEIVED",
                                                                         "eUPDATE_PRESENCE_STATEA_STATUS",
                                                                         "eSUBSCRIBED_PRESENCE_STATE_UPDATE",
                                                                         "eADD_BUDDY_RESULT",
                                                                         "eREMOVE_BUDDY_RESULT",
                                                                         "eUPDATE_BUDDY_RESULT",
                                                                         "eGET_LOCAL_BUDDY_LIST",
                                                                         "eADD_TO_WHITE_LIST_RESULT",
                                                                         "eREMOVE_FROM_WHITE_LIST_RESULT",
                                                                         "eADD_TO_BLACK_LIST_RESULT",
                                                                         "eREMOVE_FROM_BLACK_LIST_RESULT",
                                                                         "eGET_LOCAL_PRESENCE_AUTHORIZATION_LISTS",
                                                                         "eAUTHORIZATION_REQUIRED",
                                                                         "eBUDDY_LIST_FAILURE",
                                                                         "ePRESENCE_AUTHORIZATION_LISTS_FAILURE",
                                                                         "eVOLUME_CHANGED",
                                                                         "eAUDIO_ROUTING_CHANGED",
                                                                         "eACCESSORY_CONNECTED",
                                                                         "eACCESSORY_DISCONNECTED",
                                                                         "eMEDIA_ESTABLISHEMENT_IN_PROGRESS",
                                                                         "eALL_MEDIA_STREAMS_TERMINATED",
                                                                         "eNEW_OUTGOING_GSM_CALL",
                                                                         "eZUREZADE_ENGINE_FINALIZED",
                                                                         "eAUDIO_NO_INPUT_DEVICE_DETECTED",
                                                                         "eTRANSFEREE_TRANSFER_IN_PROGRESS",
                                                                         "eTRANSFEROR_TRANSFER_RESULT"};

// One-letter names keep the rows of the table below short enough to read as signatures.
typedef CZevClientManager::EParameter P;
const P H = CZevClientManager::ePARAM_HANDLE;
const P T = CZevClientManager::ePARAM_TEXT;
const P U = CZevClientManager::ePARAM_U32;
const P B = CZevClientManager::ePARAM_BOOL;
const P L = CZevClientManager::ePARAM_LOG;
const P S = CZevClientManager::ePARAM_SUMMARY;
const P K = CZevClientManager::ePARAM_PACKET;
const P E = CZevClientManager::ePARAM_END;

// The layout of the record of each signal, in the order of ESignalID. Raise writes a record by its
// row and DiscardRecord reads and frees it by the same row, so changing a row changes both sides
// at once, and the values passed by the matching Ev method must change with it. The first row, H T
// T U, is a call handle, two texts and a number. The extra column leaves room for the closing E.
const P g_aaeSIGNAL_PARAMETERS[CZevClientManager::eSIGNAL_COUNT][CZevClientManager::uMAX_PARAMETERS + 1] = {
    {H, T, T, U, E},
    {T, U, E},
    {H, T, E},
    {H, T, U, T, E},
    {H, T, U, B, E},  // 0-4
    {H, T, E},
    {H, T, U, E},
    {E},
    {E},
    {U, E},  // 5-9
    {E},
    {E},
    {E},
    {E},
    {U, U, U, E},  // 10-14
    {E},
    {U, E},
    {U, E},
    {U, U, E},
    {U, E},  // 15-19
    {U, E},
    {S, E},
    {L, E},
    {H, T, E},
    {E},  // 20-24
    {K, E},
    {K, E},
    {E},
    {E},
    {E},  // 25-29
    {E},
    {E},
    {E},
    {E},
    {E},  // 30-34
    {E},
    {E},
    {E},
    {E},
    {E},  // 35-39
    {E},
    {U, E},
    {U, E},
    {U, E},
    {U, E},  // 40-44
    {B, E},
    {E},
    {T, E},
    {B, E},
    {E},  // 45-49
    {H, U, E},
    {H, U, E},  // 50-51
};

// The pointer carries handles, texts, log handlers, summaries and packets alike; what it really
// points to is known from the signal's row alone, so the order of the values has to match that
// row.
CZevClientManager::SValue Pointer(const void* p)
{
    return CZevClientManager::SValue{p, 0, false};
}
}  // namespace

// Leaves the object without a thread or settings: Initialize has to come before StartEngine. Both
// semaphores start empty, so a wait on them lasts until an end is signalled.
CZevClientManager::CZevClientManager()
    : m_pSettings(nullptr),
      m_bShutdownPending(false),
      m_bStopForced(false),
      m_bEndingFailedStart(false),
      m_semFailedStartEnd(0, 1, true),
      m_bStartFailed(false),
      m_bFinalizeDeferred(false),
      m_bEngineEndAwaited(false),
      m_semEngineEnd(0, 1, true),
      m_uDateUpdateCount(0),
      m_bBackgroundExecution(false),
      m_pUiEvent(nullptr),
      m_pSocketConfigMgr(nullptr),
      m_pServerComm(nullptr),
      m_bNetworkControllerRunning(false),
      m_bAudioControlRunning(false),
      m_pSceController(nullptr)
{
    ms_pInstance = this;
    // New log entries come back to this object as EvNewLogEntry and leave it as eNEW_LOG_ENTRY
    // events.
    m_sessionLog.SetUpdateListener(this);
}

CZevClientManager::~CZevClientManager()
{
    // The exchange needs a variable that it can overwrite. It clears the instance pointer if that
    // still names this object, so a manager constructed later keeps its registration.
    CZevClientManager* pSelf = this;
    ms_pInstance.compare_exchange_strong(pSelf, nullptr);
    // Detached before the members go, so that the log cannot report to an object that is being
    // destroyed.
    m_sessionLog.SetUpdateListener(nullptr);
    m_spCoreConfig.Reset(nullptr);
    m_spUserConfig.Reset(nullptr);
    delete m_pSceController;
    delete m_pSocketConfigMgr;
    CScopedLock lock(m_queueMutex);
    // Records that nobody fetched still own texts, summaries, packet references and log entries.
    // They go through DiscardRecord, since freeing the blocks alone would leak what they point to.
    while (m_queue.GetSize() != 0)
    {
        CMarshaler* pRecord = *m_queue.GetFirst();
        m_queue.Erase(0, 1);
        DiscardRecord(pRecord);
    }
}

const char* CZevClientManager::GetSignalEventName(ESignalID eSignal)
{
    // Out-of-range values give an empty name, among them the eSIGNAL_COUNT that DiscardRecord
    // returns for an unreadable record.
    return eSignal < eSIGNAL_COUNT ? ms_aszSignalEvent[eSignal] : "";
}

const CZevClientManager::EParameter* CZevClientManager::GetSignalParameters(ESignalID eSignal)
{
    // The row ends with ePARAM_END, which is how a reader finds the number of values; an unknown
    // signal gives null, not an empty row.
    return eSignal < eSIGNAL_COUNT ? g_aaeSIGNAL_PARAMETERS[eSignal] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

QvResult CZevClientManager::Initialize(const char* pszUserAgent, bool bBackgroundExecution,
                                       const char* pszDataDirectory, IUiEvent* pUiEvent)
{
    // The system as its kernel names itself: "Running on Linux 6.1.0-18-amd64 (x86_64)".
    struct utsname stSystem = {};
    const bool bSystem = uname(&stSystem) == 0;
    QvTrace4(0, &g_stZevEngine, "CZevClientManager(%p)::Initialize-%s / Running on %s %s (%s)", this,
             pszUserAgent != nullptr ? pszUserAgent : "", bSystem ? stSystem.sysname : "an unnamed system",
             bSystem ? stSystem.release : "", bSystem ? stSystem.machine : "");
    // Stored before the thread is activated, because InternalSignalEvent reads it there.
    m_pUiEvent = pUiEvent;
    m_strUserAgent = pszUserAgent != nullptr ? pszUserAgent : "";
    m_bBackgroundExecution = bBackgroundExecution;
    // Starts this object's own thread, on which its messages and timers are handled. Without it
    // nothing could be posted, so a failure ends the initialisation before the settings are
    // touched.
    QvResult res = Activate(nullptr, "Zurezade Thread", 0, CThread::eNORMAL);
    if (QV_FAILED(res))
    {
        return res;
    }
    // A private folder of the user's configuration, never a shared temporary one.
    g_strSETTINGS_PATH = CSettingsFiles::DefaultDirectory(pszDataDirectory);
    const CString& rDir = g_strSETTINGS_PATH;
    // A repeated initialisation replaces the earlier settings object; on the first one the pointer
    // is null and the delete has no effect.
    delete m_pSettings;
    m_pSettings = new (std::nothrow) CZezuzSettings();
    if (m_pSettings == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    res = m_pSettings->InitializeSettings(rDir, rDir + "ZurezadeSettings.xml", rDir + "TraceSettings.xml",
                                          CString("kavelophone.enc"), rDir + "Application_Settings.enc", true);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stZevEngineCZevClientManager,
                 "CZevClientManager(%p)::Initialize-Settings in %s cannot be used (%x \"%s\")", this, rDir.CStr(), res,
                 QvResultGetMsgStr(res));
        return res;
    }
    QvResult resSync = SynchronizeNodeSettings();
    // A failure of the trace nodes wins; otherwise the result of the settings is passed on as it
    // is, so that a success code other than resS_OK is not lost.
    return QV_FAILED(resSync) ? resSync : res;
}

QvResult CZevClientManager::SynchronizeNodeSettings()
{
    // Without settings there are no nodes to apply, which counts as success.
    if (m_pSettings == nullptr)
    {
        return resS_OK;
    }
    CVector<CZezuzSettings::STraceNodeSetting> vecNodes;
    m_pSettings->GetTraceNodes(vecNodes);
    for (unsigned i = 0; i < vecNodes.GetSize(); ++i)
    {
        const CZezuzSettings::STraceNodeSetting& rst = vecNodes[i];
        // Either call tells whether the node exists. A path that is not found is traced and passed
        // over, so one stale entry in the settings does not stop the start.
        bool bFound = rst.bEnabled ? QvTraceEnableNode(rst.strPath.CStr(), rst.bApplyRecursively)
                                   : QvTraceDisableNode(rst.strPath.CStr(), rst.bApplyRecursively);
        if (!bFound)
        {
            QvTrace2(0, &g_stZevEngineCZevClientManager,
                     "CZevClientManager(%p)::SynchronizeNodeSettings-The trace node %s could not be found.", this,
                     rst.strPath.CStr());
        }
    }
    m_pSettings->SaveTracesSettings();
    return resS_OK;
}

// Brings the parts up in an order where each gets pointers to parts that already exist. The steps
// are chained through res: after a failure the later ones are skipped and the single exit at the
// end undoes what was made. Success means that the parts are initialised and the last step is
// posted; the interface learns of the running engine from eZUREZADE_ENGINE_INITIALIZED.
QvResult CZevClientManager::StartEngine(void* /*pGsmInfoReceiver*/)
{
    m_bStartFailed = false;
    // A copy for this run of the engine, which still ends with the separator, as the names
    // appended to it below need.
    m_strSettingsDirectory = g_strSETTINGS_PATH;
    QvResult res =
        CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IActivationService, m_spSceThread.Receive());
    if (QV_SUCCEEDED(res))
    {
        // The SCE thread has to be running before the parts below are given it to work on.
        res = m_spSceThread->Activate("SCE Core Thread", 0, CThread::eNORMAL);
    }
    CSharedPtr<IEComUnknown> spFacadeThread;
    if (QV_SUCCEEDED(res))
    {
        IEComUnknown* pFacadeThread = nullptr;
        res = GetServicingThread(&pFacadeThread);
        // GetServicingThread hands over a reference, so it is adopted without adding another.
        spFacadeThread = AdoptShared(pFacadeThread);
    }
    if (QV_SUCCEEDED(res))
    {
        // The parts are only allocated here and none is initialised yet, because several take
        // pointers to one another. The results are checked together afterwards, and a partial set
        // is released by EndFailedStart.
        m_pSocketConfigMgr = new (std::nothrow)
            CUAAsyncSocketFactoryConfigurationMgr(CUAAsyncSocketFactoryConfigurationMgr::eENABLE_TCP_KEEP_ALIVE);
        m_pAccessPointManager.reset(new (std::nothrow) CAccessPointManager());
        m_pServerComm = new (std::nothrow) CZevServerCommManager(m_spSceThread.Get());
        m_pNetworkController.reset(new (std::nothrow) CSipNetworkController(m_pSettings));
        m_pSipEngine.reset(new (std::nothrow) CZevSipEngine(m_pSettings));
        {
            // Allocated before the lock is taken, so that the mutex covers no more than the change
            // of the pointer, which GetConnectedApType reads under the same lock.
            CZezuzDualModeCallManager* pCallManager = new (std::nothrow) CZezuzDualModeCallManager();
            CScopedLock lock(m_callManagerMutex);
            m_pCallManager.reset(pCallManager);
        }
        m_pAudioControl.reset(new (std::nothrow) CAudioControl());
        if (m_pSocketConfigMgr == nullptr || m_pAccessPointManager == nullptr || m_pServerComm == nullptr ||
            m_pNetworkController == nullptr || m_pSipEngine == nullptr || m_pCallManager == nullptr ||
            m_pAudioControl == nullptr)
        {
            res = resFE_OUT_OF_MEMORY;
        }
    }
    if (QV_SUCCEEDED(res))
    {
        m_spUserConfig.Reset(nullptr);
        m_spCoreConfig.Reset(nullptr);
        res = CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig, m_spUserConfig.Receive());
    }
    if (QV_SUCCEEDED(res))
    {
        res = CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, m_spCoreConfig.Receive());
    }
    if (QV_SUCCEEDED(res))
    {
        m_pSceController = new (std::nothrow) CZezuzSceController();
        // This object is passed as the one to be told of the client engine's end, which arrives in
        // EvOnShutdownCompleted.
        res = m_pSceController != nullptr ? m_pSceController->Startup(this, m_spSceThread.Get(), m_strUserAgent)
                                          : resFE_OUT_OF_MEMORY;
    }
    if (QV_SUCCEEDED(res))
    {
        CSharedPtr<IActivationService> spFacadeActivation;
        // The audio control works on this object's own thread rather than on the SCE thread, so
        // the thread is asked for its activation interface.
        res = spFacadeThread->QueryIf(&IID_IActivationService, spFacadeActivation.Receive());
        if (QV_SUCCEEDED(res))
        {
            res = m_pAudioControl->Initialize(spFacadeActivation.Get(), this, m_pSettings, m_pCallManager.get());
            // Remembers whether the audio control really started: ReleaseEngineParts finalises it
            // in that case alone, while an allocated but unstarted one is just released.
            m_bAudioControlRunning = QV_SUCCEEDED(res);
        }
    }
    // The shared pointer keeps the account alive until this method returns, even if another
    // account becomes active meanwhile.
    CSharedPtr<CZezuzAccountSettings> spAccount =
        m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    // Checked whatever the steps before gave. From here on a successful res implies that pAccount
    // is not null, which the later steps rely on when they read its transport.
    if (pAccount == nullptr)
    {
        QvTrace2(0, &g_stZevEngineCZevClientManager, "CZevClientManager(%p)::StartEngine-No active account", this);
        res = resFE_FAIL;
    }
    // The TLS context has to be in place before the network controller opens its first connection.
    // The argument is false because no registration exists yet that would have to be reset.
    if (QV_SUCCEEDED(res) && pAccount->GetSipTransport() == CZezuzAccountSettings::eTLS)
    {
        ResetTrustedCertificates();
        LoadTlsCertificate(false);
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_pAccessPointManager->InitializeA(m_pSettings, m_pNetworkController.get(), spFacadeThread.Get());
    }
    if (QV_SUCCEEDED(res))
    {
        // Both listeners are added before the controller is initialised; added later, they could
        // miss its first network and registration reports.
        res = m_pNetworkController->AddNetworkControllerMgr(this);
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_pNetworkController->AddNetworkControllerMgr(m_pSipEngine.get());
    }
    if (QV_SUCCEEDED(res))
    {
        // The path of the root folder, a single "/", is left whole, since cutting it would leave
        // nothing. "/home/u/", 8 characters long, becomes the first 7, "/home/u".
        CString strDirectory = m_strSettingsDirectory;
        // The port file sits in the settings folder: drop the trailing separator.
        if (strDirectory.GetSize() > 1 && strDirectory.CStr()[strDirectory.GetSize() - 1] == '/')
        {
            std::string strTrimmed(strDirectory.CStr(), strDirectory.GetSize() - 1);
            strDirectory = strTrimmed.c_str();
        }
        // The cast requires the transport values of the account settings to be numbered like those
        // of ESipTransport. The controller gets this object as its manager and reports its own end
        // through EvTerminated.
        res = m_pNetworkController->Initialize(static_cast<ESipTransport>(pAccount->GetSipTransport()),
                                               m_spSceThread.Get(), m_spUserConfig.Get(), m_pAccessPointManager.get(),
                                               m_pCallManager.get(), this, strDirectory);
        // Decides who starts the shutdown of the client engine: a running controller does so when
        // it has ended, otherwise ReleaseEngineParts must.
        m_bNetworkControllerRunning = QV_SUCCEEDED(res);
    }
    if (QV_SUCCEEDED(res))
    {
        // The SIP engine and the call manager come after the controller because both are given a
        // pointer to it.
        res = m_pSipEngine->Initialize(m_spSceThread.Get(), m_spUserConfig.Get(), this, m_pNetworkController.get(),
                                       nullptr, m_strSettingsDirectory);
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_pCallManager->Initialize(m_spUserConfig.Get(), m_spSceThread.Get(), this, m_pNetworkController.get(),
                                         m_pAudioControl.get(), &m_sessionLog, m_pSettings);
    }
    // Dropped here and not at the return, so that the clean-up of a failed start below runs
    // without this extra reference to the thread.
    spFacadeThread.Reset(nullptr);
    if (QV_SUCCEEDED(res))
    {
        CString strPath = m_strSettingsDirectory + "Call.log";
        QvTrace4(0, &g_stZevEngineCZevClientManager, "CZevClientManager(%p)::StartEngine-CallLog path=%s", this,
                 strPath.CStr());
        m_sessionLog.Initialize(strPath.CStr());
        // Posted last, so the interface hears of the engine once everything is initialised. If the
        // message cannot be posted, the start counts as failed like any other step.
        res = PostMessage(false, uMSG_START_ENGINE, nullptr);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stZevEngineCZevClientManager,
                 "CZevClientManager(%p)::StartEngine-ERROR in initializer \"%s\" (%x)", this, QvResultGetMsgStr(res),
                 res);
        // Blocks until the parts are gone or the wait gives up. The caller still gets the code of
        // the step that failed, not a result of the clean-up.
        EndFailedStart();
    }
    return res;
}

// Undoes a partial start and waits for the client engine's end, so that the caller can start again
// or finalise. It must not run on this object's own thread: the completion message is handled
// there, and the wait would block the handler it waits for.
void CZevClientManager::EndFailedStart()
{
    // Tells a later StopEngineA that there may be no client engine left to report an end, so that
    // the stop completes by itself.
    m_bStartFailed = true;
    // A unit left by an end that came after its wait had given up is no one's now.
    static_cast<void>(m_semFailedStartEnd.Wait(0));
    // Raised before the parts are released, because the release can bring the client engine's
    // completion at once on the other thread. Without the flag, SceShutdownCompleted would not
    // recognise it as the end of a failed start.
    m_bEndingFailedStart.store(true);
    ReleaseEngineParts();
    // A client engine that never started tells no end, and one that ended at once may have told
    // it already with its report still on the way: whichever comes first finishes.
    if (!IsEngineEndDue())
    {
        static_cast<void>(FinishFailedStart());
    }
    // If FinishFailedStart has already run, the unit is there and this returns at once. After a
    // timeout m_bEndingFailedStart stays set, so a late completion still deletes the client
    // engine's controller.
    if (!m_semFailedStartEnd.Wait(uSHUTDOWN_GUARD_MS))
    {
        QvTrace2(0, &g_stZevEngineCZevClientManager,
                 "CZevClientManager(%p)::StartEngine-the client engine did not end in time", this);
    }
}

// The pointer is borrowed: it is null before StartEngine and after the parts are released, and
// must not be kept beyond a stop.
IIPhoneReachabilityMgr* CZevClientManager::GetIIPhoneReachabilityMgr()
{
    return m_pAccessPointManager.get();
}

void CZevClientManager::InternalStartEngine()
{
    // The date is set right away, because the timer set up next brings further updates rather than
    // this first one.
    UpdateDate();
    if (QV_FAILED(StartTimer(uTIMER_DATE, uDATE_PERIOD_MS, nullptr, ITimerService::ePERIODICITY_FROM_NOW)))
    {
        QvTrace2(0, &g_stZevEngineCZevClientManager,
                 "CZevClientManager(%p)::InternalStartEngine-Timer uTIMER_DATE not started.",
                 static_cast<const void*>(this));
    }
    // Queued before the account is checked, so that the interface hears of the started engine
    // before a possible refusal of its registration.
    Queue(eZUREZADE_ENGINE_INITIALIZED);
    // This runs from a posted message, and a stop may have released the controller since the
    // message was sent.
    if (m_pNetworkController != nullptr)
    {
        m_pNetworkController->CheckAccountA();
    }
    // No audio control yet: the audio-session handler tells whether there is an input.
    if (!CDarwinCoreAudioSessionHandler::Instance()->IsAudioInputAvailable())
    {
        Queue(eAUDIO_NO_INPUT_DEVICE_DETECTED);
    }
}

void CZevClientManager::UpdateDate()
{
    time_t now = time(nullptr);
    struct tm stLocal;
    localtime_r(&now, &stLocal);
    CTime current;
    // A struct tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 is January
    // 2024. Hence the two additions, here and for the log below.
    current.SetDateAndTime(
        static_cast<unsigned short>(stLocal.tm_year + 1900), static_cast<unsigned short>(stLocal.tm_mon + 1),
        static_cast<unsigned short>(stLocal.tm_mday), static_cast<unsigned short>(stLocal.tm_hour),
        static_cast<unsigned short>(stLocal.tm_min), static_cast<unsigned short>(stLocal.tm_sec), 0, false);
    CTime::SetSystemTime(current);
    // A date from localtime is always in range.
    static_cast<void>(m_sessionLog.SetCurrentDate(static_cast<unsigned short>(stLocal.tm_year + 1900),
                                                  static_cast<unsigned short>(stLocal.tm_mon + 1),
                                                  static_cast<unsigned short>(stLocal.tm_mday)));
    // Writes one trace in 60 updates. The count starts at 0, so the first update is traced, then
    // the 61st.
    if (m_uDateUpdateCount.load(std::memory_order_relaxed) % 60 == 0)
    {
        QvTrace4(0, &g_stZevEngineCZevClientManager,
                 "CZevClientManager(%p)::UpdateDate-Current Date/Time: %04i-%02i-%02i %02i:%02i:%02i", this,
                 stLocal.tm_year + 1900, stLocal.tm_mon + 1, stLocal.tm_mday, stLocal.tm_hour, stLocal.tm_min,
                 stLocal.tm_sec);
    }
    // Release: whoever sees the new count also sees this update's effects.
    m_uDateUpdateCount.fetch_add(1, std::memory_order_release);
}

// Ends the engine without waiting for it. The parts are released on the caller's thread, and the
// end is told later by eZUREZADE_ENGINE_FINALIZED, either when the client engine reports its
// completion or when the guard's time is up.
void CZevClientManager::StopEngineA()
{
    // Set before the guard's timer exists, so that its expiry sees it.
    m_bShutdownPending = true;
    if (QV_FAILED(StartTimer(uTIMER_SHUTDOWN_GUARD, uSHUTDOWN_GUARD_MS, nullptr, ITimerService::ePERIODICITY_ONCE)))
    {
        QvTrace2(0, &g_stZevEngineCZevClientManager,
                 "CZevClientManager(%p)::StopEngineA-Timer uTIMER_SHUTDOWN_GUARD not started.",
                 static_cast<const void*>(this));
    }
    ReleaseEngineParts();
    // A failed start ended what it started: nothing is left to end, and the stop completes at once,
    // on the facade's thread.
    if (m_bStartFailed && !IsEngineEndDue())
    {
        // The null value travels through SceShutdownCompleted. FinishFailedStart finds its flag
        // already cleared there and returns false, the pending stop is finished, and the event
        // goes out with its flag true, as for an ordinary stop.
        EventDrivenPosting::PostReport(*this, uMSG_SCE_SHUTDOWN_COMPLETED, nullptr);
    }
}

// Used by a stop and by a failed start. A failed start may have made just some of the parts, and a
// stop after it passes here a second time, so the parts are tested before they are used. The order
// matters: a part goes before the parts whose pointers it was given.
void CZevClientManager::ReleaseEngineParts()
{
    if (m_pNetworkController != nullptr)
    {
        // The final unregistration is asked for first, while the controller still has its
        // listeners and its access point manager.
        m_pNetworkController->UnregisterA(true);
        if (m_pSipEngine != nullptr)
        {
            // The controller keeps plain pointers to its listeners. The removal waits for the
            // controller's thread when it has to be posted there, so after it no report can reach
            // the SIP engine, which may then be finalised. The same holds for this object below.
            m_pNetworkController->RemoveNetworkControllerMgr(m_pSipEngine.get());
            m_pSipEngine->Finalize();
        }
        m_pNetworkController->RemoveNetworkControllerMgr(this);
        m_pNetworkController->Finalize();
    }
    if (m_pAccessPointManager != nullptr)
    {
        // Finalised now but released further down, after the network controller, which holds a
        // plain pointer to it.
        m_pAccessPointManager->Finalize();
    }
    if (m_pAudioControl != nullptr && m_bAudioControlRunning)
    {
        m_pAudioControl->Finalize();
    }
    // Cleared so that a second pass does not finalise the audio control again.
    m_bAudioControlRunning = false;
    m_spUserConfig.Reset(nullptr);
    {
        // Released outside the lock: the release waits for the manager's thread.
        COwnedByRelease<CZezuzDualModeCallManager> pCallManager;
        {
            CScopedLock lock(m_callManagerMutex);
            // From this moment GetConnectedApType finds no manager and answers 0 instead of
            // waiting for the release.
            pCallManager = std::move(m_pCallManager);
        }
    }
    // The SIP engine was given a pointer to the network controller, so it is released first.
    m_pSipEngine.reset();
    m_pNetworkController.reset();
    if (!m_bNetworkControllerRunning)
    {
        // No controller ever ran to report its end: the client engine is shut down at once.
        EvTerminated();
    }
    // The next start sets it again. Until then a repeated release takes the direct way to
    // EvTerminated, which does nothing once the client engine's controller is gone.
    m_bNetworkControllerRunning = false;
    if (m_pServerComm != nullptr)
    {
        // The pointer is just forgotten here, and the object goes through the release of its
        // singleton instead of a delete.
        m_pServerComm = nullptr;
        CZevServerCommManager::ReleaseSingletonInstance();
    }
    // Follows the network controller, which was initialised with a pointer to this manager.
    m_pAccessPointManager.reset();
    if (m_pSettings != nullptr)
    {
        m_pSettings->FinalizeSettings();
    }
    // Released after the call manager, which was initialised with a pointer to it.
    m_pAudioControl.reset();
    delete m_pSocketConfigMgr;
    m_pSocketConfigMgr = nullptr;
    StopTimer(uTIMER_DATE);
    m_spCoreConfig.Reset(nullptr);
}

// The last call on this object: the handler ends with Release, so the pointer must not be used
// afterwards. It waits for the handler; if the message cannot be posted, the work is done on the
// caller's thread.
void CZevClientManager::Finalize()
{
    // On the facade's thread, in turn with the guard and the client engine's end.
    if (QV_FAILED(PostMessage(true, uMSG_FINALIZE, nullptr)))
    {
        CompleteFinalize();
    }
}

void CZevClientManager::InternalFinalize()
{
    // While a stop is pending and the client engine has yet to end, the object must stay alive to
    // receive the completion. The request is noted, the caller's wait ends, and
    // SceShutdownCompleted carries it out.
    if (m_bShutdownPending && IsEngineEndDue())
    {
        m_bFinalizeDeferred = true;
        return;
    }
    CompleteFinalize();
}

void CZevClientManager::CompleteFinalize()
{
    // The settings go first because Release may destroy this object; no member may be touched
    // after it.
    delete m_pSettings;
    m_pSettings = nullptr;
    Release();
}

// Waits for a client engine that outlived a forced stop. True means that there is nothing left to
// wait for, which is also the immediate answer if the guard did not cut a stop short; false means
// that it still runs after uTimeoutMs.
bool CZevClientManager::WaitForEngineEnd(uint64_t uTimeoutMs)
{
    if (!m_bEngineEndAwaited.load(std::memory_order_acquire))
    {
        return true;
    }
    if (!m_semEngineEnd.Wait(uTimeoutMs))
    {
        // The end may have come just as the wait gave up, so the flag is read once more before the
        // answer is no.
        return !m_bEngineEndAwaited.load(std::memory_order_acquire);
    }
    // Kept for a later wait.
    m_semEngineEnd.Signal();
    return true;
}

// The lock is needed because this object's own thread can delete the controller while another
// thread asks. Without a controller no end is due.
bool CZevClientManager::IsEngineEndDue()
{
    CScopedLock lock(m_sceControllerMutex);
    return m_pSceController != nullptr && m_pSceController->IsEngineEndDue();
}

// Reached when the network controller has ended, or directly from ReleaseEngineParts if none was
// running. It starts the shutdown of the client engine, whose completion comes back through
// EvOnShutdownCompleted. The overload with three arguments reports the end of a call and has
// nothing to do with this one.
void CZevClientManager::EvTerminated()
{
    CScopedLock lock(m_sceControllerMutex);
    if (m_pSceController != nullptr)
    {
        m_pSceController->ShutdownA(nullptr);
    }
}

void CZevClientManager::EvOnShutdownCompleted(void* pOpaque)
{
    // Posted rather than handled here: the completion deletes the client engine's controller,
    // which must not happen inside a call that comes from it.
    EventDrivenPosting::PostReport(*this, uMSG_SCE_SHUTDOWN_COMPLETED, pOpaque);
}

// Finishes the end of a failed start and tells whether it did. EndFailedStart and the completion
// message may both get here; the exchange lets one of them through, and the other gets false.
bool CZevClientManager::FinishFailedStart()
{
    bool bEnding = true;
    if (!m_bEndingFailedStart.compare_exchange_strong(bEnding, false))
    {
        return false;
    }
    {
        CScopedLock lock(m_sceControllerMutex);
        delete m_pSceController;
        m_pSceController = nullptr;
    }
    // The thread is let go after the controller that was started on it has been deleted.
    m_spSceThread.Reset(nullptr);
    // Signalled last, because it lets EndFailedStart return and its caller may start again at
    // once.
    m_semFailedStartEnd.Signal();
    return true;
}

// Finishes a stop on this object's own thread. It is reached by the client engine's report, by the
// guard with the value 1, and by a stop that followed a failed start.
void CZevClientManager::SceShutdownCompleted(void* pOpaque)
{
    // The end of a failed start is not reported: the engine never ran.
    if (FinishFailedStart())
    {
        return;
    }
    // A second completion, or one after the guard ended a stop that nothing ran under any
    // more, finds nothing to finish.
    if (!m_bShutdownPending)
    {
        return;
    }
    {
        // The same lock as in IsEngineEndDue, EvTerminated and ClearSipTraces, which use the
        // controller from other threads.
        CScopedLock lock(m_sceControllerMutex);
        delete m_pSceController;
        m_pSceController = nullptr;
    }
    m_spSceThread.Reset(nullptr);
    // Cleared before anything is told, so that a second completion returns at the test above; the
    // guard's timer is no longer needed either.
    m_bShutdownPending = false;
    StopTimer(uTIMER_SHUTDOWN_GUARD);
    // The end was told at the guard when it cut the stop short.
    const bool bTold = m_bStopForced;
    if (bTold)
    {
        m_bStopForced = false;
        // The flag is cleared before the signal, so that a waiter whose time runs out at this very
        // moment still reads that the engine has ended.
        m_bEngineEndAwaited.store(false, std::memory_order_release);
        m_semEngineEnd.Signal();
    }
    if (m_bFinalizeDeferred)
    {
        m_bFinalizeDeferred = false;
        // May destroy this object, so the return must follow at once. No event is raised, since
        // the owner has already asked for the end of the object.
        CompleteFinalize();
        return;
    }
    // After a forced stop the interface already has its event, and an object on its way out raises
    // none.
    if (bTold || IsReleaseStarted())
    {
        return;
    }
    // The flag tells how the stop ended: true for a completed shutdown, false when the guard
    // passed the value 1.
    SValue stCompleted = {nullptr, 0, pOpaque != reinterpret_cast<void*>(1)};
    Raise("SceShutdownCompleted", eZUREZADE_ENGINE_FINALIZED, &stCompleted, 1);
}

// Called when the stop has lasted uSHUTDOWN_GUARD_MS. If no end is due any more, the stop is
// finished here; if the client engine still runs, the interface is told now and the clean-up waits
// for the real completion.
void CZevClientManager::ShutdownGuardExpired()
{
    QvTrace2(0, &g_stZevEngineCZevClientManager,
             "CZevClientManager(%p)::EvTimerServiceMgrAwaken-Shutdown is taking too long, forcing finalization", this);
    if (!m_bShutdownPending || !IsEngineEndDue())
    {
        SceShutdownCompleted(reinterpret_cast<void*>(1));
        return;
    }
    // The SIP stack still runs and calls its controller: the end is told now, and what the
    // stop still reaches is freed once the client engine has ended.
    m_bStopForced = true;
    // Set before the event is raised, so that an interface reacting to it with WaitForEngineEnd
    // really waits.
    m_bEngineEndAwaited.store(true, std::memory_order_release);
    if (!IsReleaseStarted())
    {
        SValue stForced = {nullptr, 0, false};
        // m_bShutdownPending stays true here. The late completion is therefore still processed,
        // finds m_bStopForced set and frees the rest without a second event.
        Raise("SceShutdownCompleted", eZUREZADE_ENGINE_FINALIZED, &stForced, 1);
    }
}

// Runs on this object's own thread, so the handlers for start, events, completion and finalisation
// take turns and need no lock against one another.
void CZevClientManager::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case uMSG_START_ENGINE: InternalStartEngine(); break;
    case uMSG_SIGNAL_EVENT: InternalSignalEvent(pParameters); break;
    case uMSG_ADD_TRUSTED_CERTIFICATE:
    case uMSG_RESET_TRUSTED_CERTIFICATES:
        QvTrace4(0, &g_stZevEngineCZevClientManager, "CZevClientManager(%p)::%s-no certificate store", this,
                 uMessage == uMSG_ADD_TRUSTED_CERTIFICATE ? "InternalAddTrustedCertificateA"
                                                          : "ResetTrustedCertificates");
        break;
    case uMSG_SCE_SHUTDOWN_COMPLETED:
    {
        // Starts as null, so that a report without a readable value counts as an ordinary
        // completion and not as the guard's 1.
        void* pOpaque = nullptr;
        EventDrivenPosting::Extract(pParameters, pOpaque);
        SceShutdownCompleted(pOpaque);
        break;
    }
    case uMSG_FINALIZE: InternalFinalize(); break;
    default:
        // The servicing thread frees the parameter block after every handler.
        CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
        break;
    }
}

void CZevClientManager::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    // A timer that was stopped also arrives here. Acting on it would make stopping the guard look
    // like its expiry.
    if (bStopped)
    {
        return;
    }
    if (uTimerId == uTIMER_DATE)
    {
        UpdateDate();
    }
    else if (uTimerId == uTIMER_SHUTDOWN_GUARD)
    {
        ShutdownGuardExpired();
    }
    else
    {
        CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
    }
}

// ---------------------------------------------------------------------------------------------
// Events

void CZevClientManager::Raise(const char* pszOperation, ESignalID eSignal, const SValue* pastValues, unsigned uCount)
{
    // The record starts with the signal's number, and the values follow in the order of the
    // signal's row. EvCalled, for example, gives the number, the call handle, two pointers to
    // copied texts and the call type. If no block can be had, the event is dropped.
    CMarshaler* pRecord = EventDrivenPosting::Pack(static_cast<uint32_t>(eSignal));
    if (pRecord == nullptr)
    {
        return;
    }
    const EParameter* paeParameters = g_aaeSIGNAL_PARAMETERS[eSignal];
    // Stops at the end of the row or of the values, whichever comes first. Surplus values are
    // ignored; missing ones make a shorter record, for which DiscardRecord falls back on its zero
    // and null defaults.
    for (unsigned i = 0; i < uCount && paeParameters[i] != ePARAM_END; ++i)
    {
        switch (paeParameters[i])
        {
        case ePARAM_TEXT:
        {
            const char* pszText = static_cast<const char*>(pastValues[i].pPointer);
            // The text is copied because the caller's buffer need not outlive the call, while the
            // record waits in a queue. A null text, or one that cannot be copied, travels as a
            // null pointer, so the reader has to test for it.
            CString* pText = pszText != nullptr ? new (std::nothrow) CString(pszText) : nullptr;
            // The record holds the pointer and not the characters; whoever takes the record owns
            // the string.
            pRecord->Insert(&pText, sizeof(pText));
            break;
        }
        // These pointers are stored as they come. A packet already carries a reference and a
        // summary is already a copy, both made by the Ev method that raised the signal; handles
        // and log handlers stay with their owners.
        case ePARAM_HANDLE:
        case ePARAM_LOG:
        case ePARAM_SUMMARY:
        case ePARAM_PACKET: pRecord->Insert(&pastValues[i].pPointer, sizeof(pastValues[i].pPointer)); break;
        case ePARAM_U32: pRecord->Insert(&pastValues[i].uValue, sizeof(uint32_t)); break;
        case ePARAM_BOOL:
        {
            // Written as one byte whatever the size of bool, to match the single byte that
            // DiscardRecord extracts.
            uint8_t uFlag = pastValues[i].bFlag ? 1 : 0;
            pRecord->Insert(&uFlag, sizeof(uFlag));
            break;
        }
        case ePARAM_END: break;
        }
    }
    // The strength is traced with the name. It is read from the first value, so this signal must
    // not be raised without one.
    if (eSignal == eAP_SIGNAL_STRENGTH_UPDATE)
    {
        QvTrace4(0, &g_stZevEngineCZevClientManager, "CZevClientManager(%p)::%s-Signaling event-%s SS=%u", this,
                 pszOperation, GetSignalEventName(eSignal), pastValues[0].uValue);
    }
    else
    {
        QvTrace4(0, &g_stZevEngineCZevClientManager, "CZevClientManager(%p)::%s-Signaling event-%s", this, pszOperation,
                 GetSignalEventName(eSignal));
    }
    // Ownership of the record goes with it: SignalEvent either posts it or discards it.
    SignalEvent(pRecord);
}

// For signals without values. The trace names InternalStartEngine as the source, so a call from
// elsewhere would be traced under the wrong operation.
void CZevClientManager::Queue(ESignalID eSignal)
{
    Raise("InternalStartEngine", eSignal, nullptr, 0);
}

void CZevClientManager::SignalEvent(CMarshaler* pRecord)
{
    // Once posted, the record belongs to the message. If the post fails, nobody else will free it
    // or what it owns.
    if (QV_FAILED(EventDrivenPosting::Post(*this, false, uMSG_SIGNAL_EVENT, pRecord)))
    {
        DiscardRecord(pRecord);
    }
}

// The carrier is the message's own block and holds nothing but the pointer to the record. The
// servicing thread frees the carrier; the record lives on in the queue.
void CZevClientManager::InternalSignalEvent(CMarshaler* pCarrier)
{
    CMarshaler* pRecord = nullptr;
    EventDrivenPosting::Extract(pCarrier, pRecord);
    // Without an interface nobody would fetch the record, and the queue would just grow.
    if (m_pUiEvent == nullptr)
    {
        QvTrace2(0, &g_stZevEngineCZevClientManager, "CZevClientManager(%p)::InternalSignalEvent()-m_pUiEvent is NULL.",
                 this);
        DiscardRecord(pRecord);
        return;
    }
    if (pRecord != nullptr)
    {
        // The lock ends with this block, before the interface is called, so the interface may call
        // GetNextEvent from within its callback.
        CScopedLock lock(m_queueMutex);
        if (QV_FAILED(m_queue.Append(pRecord)))
        {
            DiscardRecord(pRecord);
        }
    }
    // Announced even if the record was missing or could not be queued, so the interface must
    // accept that GetNextEvent returns null.
    m_pUiEvent->EvApplicationSpecificEvent();
}

// Hands out the oldest record, or null when the queue is empty. The caller becomes the owner and
// has to end it with DiscardRecord or free its contents by the signal's row.
CMarshaler* CZevClientManager::GetNextEvent()
{
    CScopedLock lock(m_queueMutex);
    if (m_queue.GetSize() == 0)
    {
        return nullptr;
    }
    CMarshaler* pRecord = *m_queue.GetFirst();
    m_queue.Erase(0, 1);
    return pRecord;
}

// Frees a record with everything it owns and returns its signal, or eSIGNAL_COUNT if there is no
// record or its number cannot be read. The record must be untouched: fields already extracted
// would shift the reading of the rest. If puFirstNumber is given, it receives the first number of
// the record and stays unchanged if there is none.
uint32_t CZevClientManager::DiscardRecord(CMarshaler* pRecord, uint32_t* puFirstNumber)
{
    if (pRecord == nullptr)
    {
        return eSIGNAL_COUNT;
    }
    uint32_t uId = eSIGNAL_COUNT;
    // The range is tested before the number is used as an index into the table.
    if (QV_SUCCEEDED(pRecord->Extract(&uId, sizeof(uId))) && uId < eSIGNAL_COUNT)
    {
        for (const EParameter* pe = g_aaeSIGNAL_PARAMETERS[uId]; *pe != ePARAM_END; ++pe)
        {
            if (*pe == ePARAM_U32)
            {
                uint32_t u = 0;
                if (QV_SUCCEEDED(pRecord->Extract(&u, sizeof(u))) && puFirstNumber != nullptr)
                {
                    *puFirstNumber = u;
                    // Cleared after the first hit so that later numbers do not overwrite it: of
                    // the three numbers of eSIP_NETWORK_READY the caller gets the type.
                    puFirstNumber = nullptr;
                }
            }
            else if (*pe == ePARAM_BOOL)
            {
                uint8_t u = 0;
                // The value is not used, but it has to be taken out, or the next field would be
                // read from the wrong place.
                pRecord->Extract(&u, sizeof(u));
            }
            else
            {
                // Stays null if nothing can be extracted, which the branches below tolerate. A
                // call handle matches none of them: it is read past and left to its owner.
                void* p = nullptr;
                pRecord->Extract(&p, sizeof(p));
                if (*pe == ePARAM_TEXT)
                {
                    delete static_cast<CString*>(p);
                }
                else if (*pe == ePARAM_LOG && p != nullptr)
                {
                    // The entry belongs to the log and is not deleted; its handler is told that
                    // the event is done with it.
                    static_cast<const ISessionLogEntryHandler*>(p)->UpdateComplete();
                }
                else if (*pe == ePARAM_PACKET)
                {
                    // The record's reference goes with the record.
                    const CReleaseRefHold<const CSipPacket> spPacket =
                        AdoptShared<SRefReleasePolicy>(static_cast<const CSipPacket*>(p));
                }
                else if (*pe == ePARAM_SUMMARY)
                {
                    // The copy that EvMailboxStatus made for this record.
                    delete static_cast<CMessageSummary*>(p);
                }
            }
        }
    }
    // The block belongs to the pool and goes back there; a plain delete would be wrong.
    CPool<CMarshaler>::Delete(pRecord);
    return uId;
}

// ---------------------------------------------------------------------------------------------
// Listener operations

#define KV_RAISE(name, signal, ...)                                                                                    \
    do                                                                                                                 \
    {                                                                                                                  \
        const SValue astValues[] = {__VA_ARGS__};                                                                      \
        Raise(name, signal, astValues, sizeof(astValues) / sizeof(astValues[0]));                                      \
    } while (false)

namespace
{
// Signed values are cast to unsigned by the callers: a status of -1 travels as 4294967295 and must
// be cast back by the reader.
CZevClientManager::SValue Number(uint32_t u)
{
    return CZevClientManager::SValue{nullptr, u, false};
}
CZevClientManager::SValue Flag(bool b)
{
    return CZevClientManager::SValue{nullptr, 0, b};
}
}  // namespace

void CZevClientManager::EvNewLogEntry(const ISessionLogEntryHandler* pHandler)
{
    KV_RAISE("EvNewLogEntry", eNEW_LOG_ENTRY, Pointer(pHandler));
}
// The texts need to last for this call alone, since Raise copies them. The call handle is passed
// on as a bare pointer and keeps nothing alive.
void CZevClientManager::EvCalled(void* pCall, const char* pszRemote, const char* pszDisplay, ECallType eCallType)
{
    KV_RAISE("EvCalled", eNEW_ENTERPRISE_CALL, Pointer(pCall), Pointer(pszRemote), Pointer(pszDisplay),
             Number(static_cast<uint32_t>(eCallType)));
}
void CZevClientManager::EvNewPrivateGsmCall(const char* pszNumber, unsigned uValue)
{
    KV_RAISE("EvNewPrivateGsmCall", eNEW_PRIVATE_GSM_CALL, Pointer(pszNumber), Number(uValue));
}
void CZevClientManager::EvAnswered(void* pCall, const char* pszPeer)
{
    KV_RAISE("EvAnswered", eCALL_ANSWERED, Pointer(pCall), Pointer(pszPeer));
}
// The status stands between the two texts, as in the row H T U T; swapping values here would make
// Raise read a number as a text pointer.
void CZevClientManager::EvFailed(void* pCall, const char* pszPeer, int nStatus, const char* pszReason)
{
    KV_RAISE("EvFailed", eCALL_FAILED, Pointer(pCall), Pointer(pszPeer), Number(static_cast<uint32_t>(nStatus)),
             Pointer(pszReason));
}
void CZevClientManager::EvProgress(void* pCall, const char* pszPeer, ECallType eCallType, bool bFlag)
{
    KV_RAISE("EvProgress", eCALL_PROGRESS, Pointer(pCall), Pointer(pszPeer), Number(static_cast<uint32_t>(eCallType)),
             Flag(bFlag));
}
void CZevClientManager::EvCallEstablished(void* pCall, const char* pszPeer)
{
    KV_RAISE("EvCallEstablished", eCALL_ESTABLISHED, Pointer(pCall), Pointer(pszPeer));
}
// Reports the end of one call to the interface. Do not confuse it with EvTerminated without
// arguments, which starts the shutdown of the client engine.
void CZevClientManager::EvTerminated(void* pCall, const char* pszPeer, ECallTerminatedReason eReason)
{
    KV_RAISE("EvTerminated", eCALL_TERMINATED, Pointer(pCall), Pointer(pszPeer),
             Number(static_cast<uint32_t>(eReason)));
}
void CZevClientManager::EvConnectionDtmfsSent()
{
    Raise("EvConnectionDtmfsSent", eCONNECTION_DTMF_SENT, nullptr, 0);
}
void CZevClientManager::EvGsmCallTermination()
{
    Raise("EvGsmCallTermination", eGSM_CALL_TERMINATED, nullptr, 0);
}
void CZevClientManager::EvInviteFinalResponseReceived(const CSipPacket* pResponse)
{
    // Without a packet no event is raised, so a reader of this signal does not meet a null packet
    // from here.
    if (pResponse == nullptr)
    {
        return;
    }
    // The record holds a reference of its own; whoever discards the record releases it.
    KV_RAISE("EvInviteFinalResponseReceived", eINVITE_FINAL_RESPONSE_RECEIVED,
             Pointer(CReleaseRefHold<const CSipPacket>(pResponse).Detach()));
}
void CZevClientManager::EvSipRegistrationStatus(int32_t eStatus)
{
    KV_RAISE("EvSipRegistrationStatus", eREGISTRATION_STATUS, Number(static_cast<uint32_t>(eStatus)));
}
// One callback with a flag becomes two separate signals without values, and so does the call
// waiting tone below.
void CZevClientManager::EvPlayRingTone(bool bStart)
{
    Raise("EvPlayRingTone", bStart ? eRINGTONE_START : eRINGTONE_STOP, nullptr, 0);
}
void CZevClientManager::EvPlayCallWaitingTone(bool bStart)
{
    Raise("EvPlayCallWaitingTone", bStart ? eCALLWAITINGTONE_START : eCALLWAITINGTONE_STOP, nullptr, 0);
}
// The three numbers must keep this order, since the reader tells them apart by position alone.
void CZevClientManager::EvSipNetworkReady(int32_t eType, int32_t eBehaviour, int32_t eValidation)
{
    KV_RAISE("EvSipNetworkReady", eSIP_NETWORK_READY, Number(static_cast<uint32_t>(eType)),
             Number(static_cast<uint32_t>(eBehaviour)), Number(static_cast<uint32_t>(eValidation)));
}
void CZevClientManager::EvSipNetworkNotReady()
{
    Raise("EvSipNetworkNotReady", eSIP_NETWORK_NOT_READY, nullptr, 0);
}
void CZevClientManager::EvAccessPointConnected(unsigned uValue)
{
    KV_RAISE("EvAccessPointConnected", eAP_CONNECTED, Number(uValue));
}
void CZevClientManager::EvAccessPointDisconnected(int32_t eReason)
{
    KV_RAISE("EvAccessPointDisconnected", eAP_DISCONNECTED, Number(static_cast<uint32_t>(eReason)));
}
void CZevClientManager::EvAPGreylisted(unsigned uValue, int32_t eReason)
{
    KV_RAISE("EvAPGreylisted", eAP_GREYLISTED, Number(uValue), Number(static_cast<uint32_t>(eReason)));
}
void CZevClientManager::EvAPScanningStopped(int32_t eReason)
{
    KV_RAISE("EvAPScanningStopped", eAP_SCAN_STOPPED, Number(static_cast<uint32_t>(eReason)));
}
void CZevClientManager::EvSignalStrengthUpdate(unsigned uStrength)
{
    KV_RAISE("EvSignalStrengthUpdate", eAP_SIGNAL_STRENGTH_UPDATE, Number(uStrength));
}
void CZevClientManager::EvRemotePartyUpdate(void* pCall, const char* pszPeer)
{
    KV_RAISE("EvRemotePartyUpdate", eREMOTE_PARTY_UPDATE, Pointer(pCall), Pointer(pszPeer));
}
void CZevClientManager::EvVolumeChanged(unsigned uVolume)
{
    KV_RAISE("EvVolumeChanged", eVOLUME_CHANGED, Number(uVolume));
}
void CZevClientManager::EvAudioRoutingChanged(EAudioRouting eRouting)
{
    KV_RAISE("EvAudioRoutingChanged", eAUDIO_ROUTING_CHANGED, Number(static_cast<uint32_t>(eRouting)));
}
void CZevClientManager::EvAudioAccessoryConnected(EAudioRouting eRouting)
{
    KV_RAISE("EvAudioAccessoryConnected", eACCESSORY_CONNECTED, Number(static_cast<uint32_t>(eRouting)));
}
void CZevClientManager::EvAudioAccessoryDisconnected(EAudioRouting eRouting)
{
    KV_RAISE("EvAudioAccessoryDisconnected", eACCESSORY_DISCONNECTED, Number(static_cast<uint32_t>(eRouting)));
}
void CZevClientManager::EvMediaEstablishmentInProgress(bool bInProgress)
{
    KV_RAISE("EvMediaEstablishmentInProgress", eMEDIA_ESTABLISHEMENT_IN_PROGRESS, Flag(bInProgress));
}
void CZevClientManager::EvAllMediaStreamsTerminated()
{
    Raise("EvAllMediaStreamsTerminated", eALL_MEDIA_STREAMS_TERMINATED, nullptr, 0);
}
void CZevClientManager::EvNoAudioInputDevice()
{
    Raise("EvNoAudioInputDevice", eAUDIO_NO_INPUT_DEVICE_DETECTED, nullptr, 0);
}
void CZevClientManager::EvNewOutgoingGsmCall(const char* pszNumber)
{
    KV_RAISE("EvNewOutgoingGsmCall", eNEW_OUTGOING_GSM_CALL, Pointer(pszNumber));
}
// The signal's name speaks of progress, but it is raised for whatever result arrives; the number
// in the record says which.
void CZevClientManager::EvTransfereeTransferResult(void* pCall, ETransferResult eResult)
{
    KV_RAISE("EvTransfereeTransferResult", eTRANSFEREE_TRANSFER_IN_PROGRESS, Pointer(pCall),
             Number(static_cast<uint32_t>(eResult)));
}
void CZevClientManager::EvTransferorTransferResult(void* pCall, ETransferResult eResult)
{
    KV_RAISE("EvTransferorTransferResult", eTRANSFEROR_TRANSFER_RESULT, Pointer(pCall),
             Number(static_cast<uint32_t>(eResult)));
}
// This overload and the three after it take the typed values, turn them into plain numbers and
// pass them to the overloads above, so that each event is raised in one place.
void CZevClientManager::EvSipRegistrationStatus(ERegistrationStatus eStatus)
{
    EvSipRegistrationStatus(static_cast<int32_t>(eStatus));
}
void CZevClientManager::EvAccessPointDisconnected(ETerminationReason eReason)
{
    EvAccessPointDisconnected(static_cast<int32_t>(eReason));
}
void CZevClientManager::EvAPGreylisted(unsigned uValue, ETerminationReason eReason)
{
    EvAPGreylisted(uValue, static_cast<int32_t>(eReason));
}
void CZevClientManager::EvAPScanningStopped(ETerminationReason eReason)
{
    EvAPScanningStopped(static_cast<int32_t>(eReason));
}
void CZevClientManager::EvRegisterResponseReceived(const CSipPacket* pResponse)
{
    if (pResponse == nullptr)
    {
        return;
    }
    // The record holds a reference of its own; whoever discards the record releases it.
    KV_RAISE("EvRegisterResponseReceived", eREGISTER_RESPONSE_RECEIVED,
             Pointer(CReleaseRefHold<const CSipPacket>(pResponse).Detach()));
}

// Acts on a failed subscription alone, which it ends; other states raise no event and change
// nothing.
void CZevClientManager::EvSubscriptionStatus(IUaSspMwi* pMwi, ISceSubscriberMgr::ESubscriptionStatus eStatus)
{
    if (eStatus == ISceSubscriberMgr::eSUBSCRIPTION_FAILED && pMwi != nullptr)
    {
        pMwi->Terminate();
    }
}

void CZevClientManager::EvMailboxStatus(IUaSspMwi* /*pMwi*/, const CMessageSummary& rSummary)
{
    // The record owns the copy; whoever discards the record deletes it.
    CMessageSummary* pSummary = new (std::nothrow) CMessageSummary(rSummary);
    // Out of memory, this notification is dropped without an event.
    if (pSummary == nullptr)
    {
        return;
    }
    KV_RAISE("EvMailboxStatus", eMWI_NOTIFY_RECEIVED, Pointer(pSummary));
}

// ---------------------------------------------------------------------------------------------
// Engine commands

void CZevClientManager::RefreshRegistration()
{
    // There is no controller before the start and after the release of the parts; the request is
    // then ignored without an error, unlike in Unregister.
    if (m_pNetworkController != nullptr)
    {
        m_pNetworkController->RefreshRegistrationA();
    }
}

// A success means that the request was passed on, not that the server has answered. The false
// marks an unregistration during operation, in contrast to the final one in ReleaseEngineParts.
QvResult CZevClientManager::Unregister()
{
    if (m_pNetworkController == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    m_pNetworkController->UnregisterA(false);
    return resS_OK;
}

// Looks for the network again and renews the registration. With TLS the reset is left to
// LoadTlsCertificate, which must install the new context first; with the other transports it is
// asked for directly.
QvResult CZevClientManager::ResetRegistration()
{
    CSharedPtr<CZezuzAccountSettings> spAccount =
        m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    // A registration refused for its settings gave up the network: it is looked for again.
    if (m_pAccessPointManager != nullptr)
    {
        m_pAccessPointManager->ScanForAccessPointsA(false);
    }
    if (pAccount != nullptr && pAccount->GetSipTransport() == CZezuzAccountSettings::eTLS)
    {
        ResetTrustedCertificates();
        LoadTlsCertificate(true);
        return resS_OK;
    }
    if (m_pNetworkController != nullptr)
    {
        m_pNetworkController->ResetRegistrationA();
    }
    return resS_OK;
}

void CZevClientManager::ClearSipTraces()
{
    // Keeps the controller from being deleted by a completing shutdown while its traces are
    // cleared.
    CScopedLock lock(m_sceControllerMutex);
    if (m_pSceController != nullptr)
    {
        m_pSceController->ClearSipTraces();
    }
}

// Builds a fresh client context from the account's settings and makes it the default of the SIP
// stack. With bResetRegistration the registration is renewed afterwards, so that the next
// connection is opened with the new context; StartEngine passes false because nothing is connected
// yet.
void CZevClientManager::LoadTlsCertificate(bool bResetRegistration)
{
    if (m_spCoreConfig == nullptr)
    {
        return;
    }
    ISipTlsContextFactory* pFactory = nullptr;
    if (QV_FAILED(m_spCoreConfig->GetTlsContextFactory(pFactory)) || pFactory == nullptr)
    {
        return;
    }
    // The factory comes with a reference, which is adopted here and given back before the
    // registration is reset.
    CSharedPtr<ISipTlsContextFactory> spFactory = AdoptShared(pFactory);
    // Peers stay verified (system roots, TLS 1.2 and later, the host name per connection); a
    // certificate named by the account is trusted as well.
    CTlsContext context;
    CSharedPtr<CZezuzAccountSettings> spAccount =
        m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    CString strLabel = pAccount != nullptr ? pAccount->GetTlsCertificateLabel() : CString();
    // The label has to name a file directly in the settings folder: "office.pem" is looked up
    // there, while "a/office.pem", "." and ".." are passed over like an empty label, and the
    // context keeps its defaults.
    if (strLabel.GetSize() != 0 && strchr(strLabel.CStr(), '/') == nullptr && strLabel != ".." && strLabel != ".")
    {
        CString strPath = g_strSETTINGS_PATH + strLabel;
        CFile file;
        CBlob pem;
        CCertificate certificate;
        // The three steps depend on one another and stop at the first failure. The file is then
        // named in a trace, and the context is still installed with its defaults.
        if (QV_SUCCEEDED(file.Open(strPath.CStr(), CFile::eREAD_ONLY, CFile::eMODE_OWNER_ALL)) &&
            QV_SUCCEEDED(file.Read(&pem, 65536)) && QV_SUCCEEDED(certificate.RestorePem(&pem)))
        {
            CVector<CCertificate> vecTrusted;
            vecTrusted.Append(certificate);
            context.SetTrustedCertificates(&vecTrusted);
            // Set along with the account's certificate, so that servers certified by the system's
            // roots are still accepted.
            context.SetSystemStoreTrusted(true);
        }
        else
        {
            QvTrace2(0, &g_stZevEngineCZevClientManager,
                     "CZevClientManager(%p)::LoadTlsCertificate-The certificate %s could not be read", this,
                     strLabel.CStr());
        }
    }
    const QvResult resSet = spFactory->SetDefaultTlsClientContextS(context);
    if (QV_FAILED(resSet))
    {
        QvTrace2(0, &g_stZevEngineCZevClientManager,
                 "CZevClientManager(%p)::LoadTlsCertificate-The client context could not be set (%x)", this, resSet);
    }
    spFactory.Reset(nullptr);
    if (bResetRegistration && m_pNetworkController != nullptr)
    {
        m_pNetworkController->ResetRegistrationA();
    }
}

// Nothing needs to be removed: LoadTlsCertificate starts from a new context each time, so a
// certificate loaded earlier is not carried over.
void CZevClientManager::ResetTrustedCertificates()
{
    QvTrace4(0, &g_stZevEngineCZevClientManager, "CZevClientManager(%p)::ResetTrustedCertificates-no certificate store",
             this);
}

namespace
{
// Calls one method on the sockets that offer the keep-alive interface. The others are recognised
// by the failed query and skipped.
void ForEachKeepAliveSocket(void (IKeepAliveAsyncSocket::*pfn)())
{
    CList<IAsyncSocket*> lstSockets;
    CAsyncSocketFactory::GetSocketList(&lstSockets);
    for (unsigned i = 0; i < lstSockets.GetSize(); ++i)
    {
        // The list hands over a reference on each socket.
        CSharedPtr<IAsyncSocket> spSocket = AdoptShared(lstSockets[i]);
        CSharedPtr<IKeepAliveAsyncSocket> spKeepAlive;
        if (spSocket != nullptr && QV_SUCCEEDED(spSocket->QueryIf(&IID_IKeepAliveAsyncSocket, spKeepAlive.Receive())) &&
            spKeepAlive.Get() != nullptr)
        {
            (spKeepAlive.Get()->*pfn)();
        }
    }
}
}  // namespace

// Reaches the sockets that exist at this moment; one created later is not affected. StopKeepAlive
// works the same way.
void CZevClientManager::ResetKeepAlive()
{
    ForEachKeepAliveSocket(&IKeepAliveAsyncSocket::ResetTimer);
}

void CZevClientManager::StopKeepAlive()
{
    ForEachKeepAliveSocket(&IKeepAliveAsyncSocket::StopTimer);
}

QvResult CZevClientManager::MakeCall(const CString& rstrNumber, const CString& rstrName, void*& rpCall, bool bReserved,
                                     bool bLog, bool bRequestServerCallback)
{
    // Cleared first, so that a refused call leaves the caller with null and not with an old
    // handle.
    rpCall = nullptr;
    QvTrace4(0, &g_stZevEngineCZevClientManager, "CZevClientManager(%p)::MakeCall calling %s %s", this, rstrName.CStr(),
             rstrNumber.CStr());
    // A missing engine and an empty number give the same code, so the caller cannot tell them
    // apart by the result.
    if (m_pCallManager == nullptr || rstrNumber.GetSize() == 0)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The handle is passed by reference for the call manager to fill in. The resS_OK after it says
    // that the request was handed over, not that the call succeeded.
    m_pCallManager->MakeCallA(rstrNumber, rstrName, rpCall, bReserved, bLog, bRequestServerCallback);
    return resS_OK;
}

// Like the call commands after it that return nothing, this is ignored without a report when no
// engine runs. The handle is the one that came with the call's events or from MakeCall.
void CZevClientManager::AnswerCall(void* pCall)
{
    if (m_pCallManager != nullptr)
    {
        m_pCallManager->AnswerCallA(pCall);
    }
}

void CZevClientManager::TerminateCall(void* pCall, ECallTerminatedReason eReason)
{
    if (m_pCallManager != nullptr)
    {
        m_pCallManager->EndCallA(pCall, eReason);
    }
}

void CZevClientManager::Hold(void* pCall)
{
    if (m_pCallManager != nullptr)
    {
        m_pCallManager->HoldA(pCall);
    }
}

void CZevClientManager::Resume(void* pCall)
{
    if (m_pCallManager != nullptr)
    {
        m_pCallManager->ResumeA(pCall);
    }
}

void CZevClientManager::SendDTMF(void* pCall, const CString& rstrDigits)
{
    if (m_pCallManager != nullptr)
    {
        m_pCallManager->SendDtmfA(pCall, rstrDigits);
    }
}

// Transfers to another existing call, while the overload below takes a number or address. In both
// the result says whether there was a call manager to ask; the outcome of the transfer is not
// known yet.
QvResult CZevClientManager::TransferCall(void* pCall, void* pTargetCall)
{
    if (m_pCallManager == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    m_pCallManager->TransferA(pCall, pTargetCall);
    return resS_OK;
}

QvResult CZevClientManager::TransferCall(void* pCall, const CString& rstrTarget)
{
    if (m_pCallManager == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    m_pCallManager->TransferA(pCall, rstrTarget);
    return resS_OK;
}

void CZevClientManager::MuteMicrophoneA(bool bMute)
{
    if (m_pAudioControl != nullptr)
    {
        m_pAudioControl->MuteMicrophoneA(bMute);
    }
}

// Passes on the audio control's own result, so a failure here may come from it as well as from a
// missing engine.
QvResult CZevClientManager::SetAudioRoutingA(ICallAudioControlMgr::EAudioRouting eRouting)
{
    if (m_pAudioControl == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return m_pAudioControl->SetAudioRoutingA(eRouting);
}

void CZevClientManager::UpdateMediaConfigurationA()
{
    if (m_pAudioControl != nullptr)
    {
        m_pAudioControl->UpdateMediaConfigurationA(0);
    }
}

EAPType CZevClientManager::GetConnectedApType()
{
    // Held during the whole query: ReleaseEngineParts takes the manager out under the same lock,
    // so it cannot be released while it is being asked. Without a manager the answer is 0.
    CScopedLock lock(m_callManagerMutex);
    return m_pCallManager != nullptr ? m_pCallManager->GetConnectedApType() : 0;
}

// The caller owns the returned string and must delete it; it is null when memory runs out. The
// account is held until the number has been transformed, since the dial rules are read from it.
CString* CZevClientManager::ValidateAndTransformPhoneNumber(const CString& rstrNumber, bool bApplyDialRules)
{
    CSharedPtr<CZezuzAccountSettings> spAccount =
        m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    // Dial rules need an account: without one the number is only filtered.
    return new (std::nothrow)
        CString(CZezuzDualModeCall::TransformPhoneNumber(rstrNumber, bApplyDialRules && pAccount != nullptr, pAccount));
}

bool CZevClientManager::IsSipUri(const CString& rstrText)
{
    return CZezuzDualModeCall::IsSipUri(rstrText);
}
