// The phone engine's facade: loads the settings, keeps the call log and turns every engine
// event into a record queued for the user interface. Runs on its own servicing thread
// "Zurezade Thread"; the user interface drains the queue with GetNextEvent on its own thread.
//
// Event record: a pooled CMarshaler holding the 32-bit signal id, then the parameters in order:
// 32 bits for integers and enumerations, pointer size for pointers, 8 bits for a bool. Texts
// are new CString objects (null for no text) that the receiver deletes; a log-entry handler is
// completed by the receiver with UpdateComplete.
#pragma once

#include <stdint.h>

#include <atomic>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/Cap/CList.h"
#include "Framework/Cap/CString.h"
#include "Framework/Kernel/CMutex.h"
#include "Framework/Kernel/CSemaphore.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Sce/SceUaSsp/IUaSspMwi.h"
#include "ZevEngine/ZevCall/CSessionLog.h"
#include "ZevEngine/ZevEngine/CZezuzSceController.h"
#include "ZevEngine/ZevCall/ISipNetworkControllerMgr.h"
#include "ZevEngine/ZevCall/ICallAudioControlMgr.h"
#include "ZevEngine/ZevCall/ISessionLogEntryHandler.h"
#include "ZevEngine/ZevCall/IZezuzDualModeCallManagerMgr.h"
#include "Framework/Basic/COwned.h"
#include "ZevEngine/ZevEngine/IUiEvent.h"

class CAccessPointManager;
class CMarshaler;
class CSipNetworkController;
class CUAAsyncSocketFactoryConfigurationMgr;
class CZevServerCommManager;
class CZevSipEngine;
class CAudioControl;
class CZezuzDualModeCallManager;
class CZezuzSettings;
class IActivationService;
class ISceUserConfig;
class ISipCoreConfig;

class CZevClientManager : public IZezuzDualModeCallManagerMgr,
                          public ISipNetworkControllerMgr,
                          public ICallAudioControlMgr,
                          public IUaSspMwiMgr,
                          public IZezuzNetworkControllerMgr,
                          public IZezuzSceControllerMgr,
                          public ISessionLogEntryUpdateMgr,
                          public CEventDriven
{
public:
    enum ESignalID : uint32_t
    {
        eNEW_ENTERPRISE_CALL = 0,
        eNEW_PRIVATE_GSM_CALL,
        eCALL_ANSWERED,
        eCALL_FAILED,
        eCALL_PROGRESS,
        eCALL_ESTABLISHED,
        eCALL_TERMINATED,
        eCONNECTION_DTMF_SENT,
        eGSM_CALL_TERMINATED,
        eREGISTRATION_STATUS,
        eRINGTONE_START,
        eRINGTONE_STOP,
        eCALLWAITINGTONE_START,
        eCALLWAITINGTONE_STOP,
        eSIP_NETWORK_READY,
        eSIP_NETWORK_NOT_READY,
        eAP_CONNECTED,
        eAP_DISCONNECTED,
        eAP_GREYLISTED,
        eAP_SCAN_STOPPED,
        eAP_SIGNAL_STRENGTH_UPDATE,
        eMWI_NOTIFY_RECEIVED,
        eNEW_LOG_ENTRY,
        eREMOTE_PARTY_UPDATE,
        eZUREZADE_ENGINE_INITIALIZED,
        eREGISTER_RESPONSE_RECEIVED,
        eINVITE_FINAL_RESPONSE_RECEIVED,
        eUPDATE_PRESENCE_STATEA_STATUS,
        eSUBSCRIBED_PRESENCE_STATE_UPDATE,
        eADD_BUDDY_RESULT,
        eREMOVE_BUDDY_RESULT,
        eUPDATE_BUDDY_RESULT,
        eGET_LOCAL_BUDDY_LIST,
        eADD_TO_WHITE_LIST_RESULT,
        eREMOVE_FROM_WHITE_LIST_RESULT,
        eADD_TO_BLACK_LIST_RESULT,
        eREMOVE_FROM_BLACK_LIST_RESULT,
        eGET_LOCAL_PRESENCE_AUTHORIZATION_LISTS,
        eAUTHORIZATION_REQUIRED,
        eBUDDY_LIST_FAILURE,
        ePRESENCE_AUTHORIZATION_LISTS_FAILURE,
        eVOLUME_CHANGED,
        eAUDIO_ROUTING_CHANGED,
        eACCESSORY_CONNECTED,
        eACCESSORY_DISCONNECTED,
        eMEDIA_ESTABLISHEMENT_IN_PROGRESS,
        eALL_MEDIA_STREAMS_TERMINATED,
        eNEW_OUTGOING_GSM_CALL,
        eZUREZADE_ENGINE_FINALIZED,
        eAUDIO_NO_INPUT_DEVICE_DETECTED,
        eTRANSFEREE_TRANSFER_IN_PROGRESS,
        eTRANSFEROR_TRANSFER_RESULT,
        eSIGNAL_COUNT
    };

    // Kinds of the parameters that follow a signal id, in order.
    enum EParameter : uint8_t
    {
        ePARAM_END = 0,
        ePARAM_HANDLE,  // pointer size, not owned
        ePARAM_TEXT,    // pointer size, CString* owned by the receiver
        ePARAM_U32,
        ePARAM_BOOL,     // 8 bits
        ePARAM_LOG,      // pointer size, ISessionLogEntryHandler* to complete
        ePARAM_SUMMARY,  // pointer size, owned message summary
        ePARAM_PACKET    // pointer size, SIP packet with one reference
    };
    static const unsigned uMAX_PARAMETERS = 4;
    static const EParameter* GetSignalParameters(ESignalID eSignal);
    // One raised value, taken by the kind its table entry names.
    struct SValue
    {
        const void* pPointer;
        uint32_t uValue;
        bool bFlag;
    };

    static const unsigned uTIMER_DATE = 0;
    static const unsigned uTIMER_SHUTDOWN_GUARD = 2;
    // Messages to the engine's own thread.
    static const unsigned uMSG_START_ENGINE = 0;
    static const unsigned uMSG_SIGNAL_EVENT = 1;
    static const unsigned uMSG_ADD_TRUSTED_CERTIFICATE = 2;
    static const unsigned uMSG_RESET_TRUSTED_CERTIFICATES = 3;
    static const unsigned uMSG_SCE_SHUTDOWN_COMPLETED = 4;
    static const unsigned uMSG_FINALIZE = 5;
    static const uint64_t uDATE_PERIOD_MS = 60000;
    static const uint64_t uSHUTDOWN_GUARD_MS = 4500;

    CZevClientManager();

    static CZevClientManager* Instance() { return ms_pInstance.load(); }
    static const char* GetSignalEventName(ESignalID eSignal);

    QvResult Initialize(const char* pszUserAgent, bool bBackgroundExecution, const char* pszDataDirectory,
                        IUiEvent* pUiEvent);
    QvResult StartEngine(void* pGsmInfoReceiver);
    void StopEngineA();
    // Frees the settings and the facade; after a stop the guard cut short, only once the client
    // engine has ended, since its threads still reach them.
    void Finalize();
    // After a stop the guard cut short, waits up to uTimeoutMs (framework clock) for the client
    // engine's own end: true once it came, or when no end is awaited.
    bool WaitForEngineEnd(uint64_t uTimeoutMs);

    virtual void UpdateDate();
    virtual void SignalEvent(CMarshaler* pRecord);
    CMarshaler* GetNextEvent();
    // Frees what a record owns (texts, summaries, packets; completes a log entry) and the record;
    // the record's signal id (eSIGNAL_COUNT when it has none). puFirstNumber, when given, gets the
    // record's first number (a registration's status), or stays as it is when it has none.
    static uint32_t DiscardRecord(CMarshaler* pRecord, uint32_t* puFirstNumber = nullptr);

    QvResult SynchronizeNodeSettings();
    CZezuzSettings* GetSettings() const { return m_pSettings; }
    IIPhoneReachabilityMgr* GetIIPhoneReachabilityMgr();
    CZezuzDualModeCallManager* GetCallManager() const { return m_pCallManager.get(); }
    CAudioControl* GetAudioControl() const { return m_pAudioControl.get(); }
    // The access-point type of the SIP network the calls use (0 without); from any thread.
    EAPType GetConnectedApType();
    CSipNetworkController* GetNetworkController() const { return m_pNetworkController.get(); }
    CZevSipEngine* GetSipEngine() const { return m_pSipEngine.get(); }

    // ---- Engine commands ----
    void RefreshRegistration();
    QvResult Unregister();
    QvResult ResetRegistration();
    void ClearSipTraces();
    void LoadTlsCertificate(bool bResetRegistration);
    void ResetTrustedCertificates();
    void ResetKeepAlive();
    void StopKeepAlive();
    // Call and audio commands, forwarded to the call manager and the audio control.
    QvResult MakeCall(const CString& rstrNumber, const CString& rstrName, void*& rpCall, bool bReserved, bool bLog,
                      bool bRequestServerCallback);
    void AnswerCall(void* pCall);
    void TerminateCall(void* pCall, ECallTerminatedReason eReason);
    void Hold(void* pCall);
    void Resume(void* pCall);
    void SendDTMF(void* pCall, const CString& rstrDigits);
    QvResult TransferCall(void* pCall, void* pTargetCall);
    QvResult TransferCall(void* pCall, const CString& rstrTarget);
    void MuteMicrophoneA(bool bMute);
    [[nodiscard]] QvResult SetAudioRoutingA(ICallAudioControlMgr::EAudioRouting eRouting);
    void UpdateMediaConfigurationA();
    CString* ValidateAndTransformPhoneNumber(const CString& rstrNumber, bool bApplyDialRules);
    static bool IsSipUri(const CString& rstrText);
    CSessionLog& GetCallLog() { return m_sessionLog; }
    unsigned GetDateUpdateCount() const { return m_uDateUpdateCount.load(std::memory_order_acquire); }

    // ---- Listener operations ----
    // The network controller has unregistered.
    void EvTerminated() override;
    // The client engine has shut down (SIP core thread).
    void EvOnShutdownCompleted(void* pOpaque) override;
    // ISipNetworkControllerMgr: each queues its event.
    void EvSipNetworkReady(EAPType eType, EAPBehaviour eBehaviour, EAPValidation eValidation) override;
    void EvSipNetworkNotReady() override;
    void EvSipRegistrationStatus(ERegistrationStatus eStatus) override;
    void EvAccessPointConnected(unsigned uValue) override;
    void EvAccessPointDisconnected(ETerminationReason eReason) override;
    void EvAPGreylisted(unsigned uValue, ETerminationReason eReason) override;
    void EvAPScanningStopped(ETerminationReason eReason) override;
    void EvSignalStrengthUpdate(unsigned uStrength) override;
    void EvRegisterResponseReceived(const CSipPacket* pResponse) override;
    void EvNewLogEntry(const ISessionLogEntryHandler* pHandler) override;
    // IZezuzDualModeCallManagerMgr (SIP core thread): each queues its event.
    void EvCalled(void* pCall, const char* pszRemoteAddress, const char* pszDisplayName, ECallType eCallType) override;
    void EvNewPrivateGsmCall(const char* pszNumber, unsigned uValue) override;
    void EvAnswered(void* pCall, const char* pszPeer) override;
    void EvFailed(void* pCall, const char* pszPeer, int nStatus, const char* pszReason) override;
    void EvProgress(void* pCall, const char* pszPeer, ECallType eCallType, bool bFlag) override;
    void EvCallEstablished(void* pCall, const char* pszPeer) override;
    void EvTerminated(void* pCall, const char* pszPeer, ECallTerminatedReason eReason) override;
    void EvConnectionDtmfsSent() override;
    void EvGsmCallTermination() override;
    void EvInviteFinalResponseReceived(const CSipPacket* pResponse) override;
    void EvSipRegistrationStatus(int32_t eStatus);
    void EvAccessPointDisconnected(int32_t eReason);
    void EvAPGreylisted(unsigned uValue, int32_t eReason);
    void EvAPScanningStopped(int32_t eReason);
    void EvPlayRingTone(bool bStart) override;
    void EvPlayCallWaitingTone(bool bStart) override;
    void EvRemotePartyUpdate(void* pCall, const char* pszPeer) override;
    // ICallAudioControlMgr (facade thread): each queues its event.
    void EvVolumeChanged(unsigned uVolume) override;
    void EvAudioRoutingChanged(EAudioRouting eRouting) override;
    void EvAudioAccessoryConnected(EAudioRouting eRouting) override;
    void EvAudioAccessoryDisconnected(EAudioRouting eRouting) override;
    void EvMediaEstablishmentInProgress(bool bInProgress) override;
    void EvAllMediaStreamsTerminated() override;
    void EvNoAudioInputDevice() override;
    void EvNewOutgoingGsmCall(const char* pszNumber) override;
    void EvTransfereeTransferResult(void* pCall, ETransferResult eResult) override;
    void EvTransferorTransferResult(void* pCall, ETransferResult eResult) override;
    void EvSipCallActive() override {}
    void EvSipCallTerminated() override {}
    void EvNumberOfActiveCallsChange(unsigned) override {}
    // IUaSspMwiMgr (SIP core thread): a subscription ended for good is terminated; each
    // mailbox summary is queued as a copy.
    void EvSubscriptionStatus(IUaSspMwi* pMwi, ISceSubscriberMgr::ESubscriptionStatus eStatus) override;
    void EvMailboxStatus(IUaSspMwi* pMwi, const CMessageSummary& rSummary) override;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

protected:
    ~CZevClientManager() override;

private:
    void Raise(const char* pszOperation, ESignalID eSignal, const SValue* pastValues, unsigned uCount);
    void Queue(ESignalID eSignal);
    void InternalStartEngine();
    void InternalSignalEvent(CMarshaler* pCarrier);
    void SceShutdownCompleted(void* pOpaque);
    void ShutdownGuardExpired();
    // The parts of the engine finalized and released, as a stop does; the client engine is then
    // asked to end unless the network controller, still running, tells when.
    void ReleaseEngineParts();
    // A start that failed part way ends what it started, without a report (the engine never ran):
    // the parts go and, once the client engine (if it started) has ended, the SIP core thread.
    // Waits for that end, at most the shutdown guard's time.
    void EndFailedStart();
    bool FinishFailedStart();
    bool IsEngineEndDue();
    void InternalFinalize();
    void CompleteFinalize();

    // A facade released on its own thread must not clear the pointer of a newer one.
    static std::atomic<CZevClientManager*> ms_pInstance;

    CString m_strUserAgent;
    CZezuzSettings* m_pSettings;
    // Stands for the SIP stack controller until it exists: set while a shutdown is awaited.
    bool m_bShutdownPending;
    // Facade thread: the guard told the end while the client engine still ran; what it reaches
    // (the SIP stack controller, the SIP core thread, the settings, the facade) is freed at its end.
    bool m_bStopForced;
    // Set by the main thread while a failed start ends; taken back once, by the main thread or by
    // the client engine's end on the facade thread (both may come), which signals
    // m_semFailedStartEnd.
    std::atomic<bool> m_bEndingFailedStart;
    CSemaphore m_semFailedStartEnd;
    // Main thread: the last start failed and ended what it started.
    bool m_bStartFailed;
    bool m_bFinalizeDeferred;
    // Any thread: the end of a stop the guard cut short is awaited, and its signal.
    std::atomic<bool> m_bEngineEndAwaited;
    CSemaphore m_semEngineEnd;
    CSessionLog m_sessionLog;
    CList<CMarshaler*> m_queue;
    CMutex m_queueMutex;
    std::atomic<uint32_t> m_uDateUpdateCount;  // written by the engine thread, read by observers
    bool m_bBackgroundExecution;
    IUiEvent* m_pUiEvent;
    CString m_strSettingsDirectory;
    CSharedPtr<IActivationService> m_spSceThread;
    CUAAsyncSocketFactoryConfigurationMgr* m_pSocketConfigMgr;
    COwnedByRelease<CAccessPointManager> m_pAccessPointManager;
    CZevServerCommManager* m_pServerComm;
    COwnedByRelease<CSipNetworkController> m_pNetworkController;
    COwnedByRelease<CZevSipEngine> m_pSipEngine;
    // Once running on its thread, the controller's release reports EvTerminated.
    bool m_bNetworkControllerRunning;
    COwnedByRelease<CZezuzDualModeCallManager> m_pCallManager;
    // Guards the call manager pointer for readers on other threads (the keep-alive sockets).
    CMutex m_callManagerMutex;
    COwnedByRelease<CAudioControl> m_pAudioControl;
    // Set once the audio control's Initialize succeeded: only then may it be finalized.
    bool m_bAudioControlRunning;
    CSharedPtr<ISceUserConfig> m_spUserConfig;
    CSharedPtr<ISipCoreConfig> m_spCoreConfig;
    // Deleted on the facade's thread; the shutdown request comes from the SIP core thread.
    CMutex m_sceControllerMutex;
    CZezuzSceController* m_pSceController;
};

extern CString g_strSETTINGS_PATH;
