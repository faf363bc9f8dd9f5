// Owns the list of calls of the phone engine: takes the facade's call commands (posted to its
// own servicing thread, the "SCE Core Thread"), creates a call for every outgoing placement and
// every incoming INVITE the client engine announces, decides whether an incoming call may ring,
// drives the ring and call-waiting tones and reports every call event to the facade. Follows
// the SIP network controller's reports of the network. The call handle the facade holds is the
// call's own handle (never reused); commands look it up in the list and ignore unknown handles.
#pragma once

#include <stdint.h>

#include <atomic>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Sce/SceUaSsp/IUaSspNewCallMgr.h"
#include "ZevEngine/ZevCall/IGsmMgr.h"
#include "ZevEngine/ZevCall/ISipNetworkControllerMgr.h"
#include "ZevEngine/ZevCall/IZezuzDualModeCallManager.h"
#include "ZevEngine/ZevCall/IZezuzDualModeCallManagerMgr.h"
#include "ZevEngine/ZevCall/IZezuzDualModeCallManagerNetworkControllerMgr.h"
#include "ZevEngine/ZevCall/IZezuzDualModeCallMgr.h"

class CSessionLog;
class CZezuzDualModeCall;
class CZezuzSettings;
class ICallAudioControl;
class IActivationService;
class ISceUserConfig;
class IUaSspCallHandler;

class CZezuzDualModeCallManager : public IZezuzDualModeCallMgr,
                                  public IGsmMgr,
                                  public ISipNetworkControllerCallMgr,
                                  public IGsmSignalStrengthObserverMgr,
                                  public IGsmNetworkRegistrationStateObserverMgr,
                                  public IZezuzDualModeCallManager,
                                  public IUaSspNewCallMgr,
                                  public CEventDriven
{
public:
    enum EMessage : unsigned
    {
        eMSG_MAKE_CALL = 0,
        eMSG_MAKE_CONTROL_CALL = 1,
        eMSG_END_CALL = 2,
        eMSG_ANSWER_CALL = 3,
        eMSG_NEW_GSM_INCOMING_CALL = 4,
        eMSG_NEW_GSM_OUTGOING_CALL = 5,
        eMSG_GSM_CALL_TERMINATION = 6,
        eMSG_SIGNAL_STRENGTH = 7,
        eMSG_GSM_REGISTRATION_STATUS = 8,
        eMSG_SEND_DTMF = 9,
        eMSG_HOLD = 10,
        eMSG_RESUME = 11,
        eMSG_TRANSFER = 12
    };
    // Timer 0 delays a placement while a network attempt runs.
    static const unsigned uTIMER_POSTPONED_CALL = 0;
    static const uint64_t uPOSTPONE_MS = 5000;
    // At most this many calls are listed; a placement beyond fails.
    static const unsigned uMAX_CALLS = 2;

    CZezuzDualModeCallManager();

    // 0x80000003 when any argument is null.
    QvResult Initialize(ISceUserConfig* pUserConfig, IEComUnknown* pServicingThread, IZezuzDualModeCallManagerMgr* pMgr,
                        IZezuzDualModeCallManagerNetworkControllerMgr* pNetworkControllerMgr,
                        ICallAudioControl* pAudioControl, CSessionLog* pSessionLog, CZezuzSettings* pSettings);

    // Commands of the facade, from any thread; each posts and returns at once. MakeCallA creates
    // the call object first and hands its handle back through rpCall (null when refused; the
    // refusal is reported through EvFailed).
    void MakeCallA(const CString& rstrNumber, const CString& rstrName, void*& rpCall, bool bReserved, bool bLog,
                   bool bRequestServerCallback);
    void EndCallA(void* pCall, ECallTerminatedReason eReason);
    void AnswerCallA(void* pCall);
    void SendDtmfA(void* pCall, const CString& rstrDigits);
    void HoldA(void* pCall);
    void ResumeA(void* pCall);
    void TransferA(void* pCall, const CString& rstrTarget);
    void TransferA(void* pCall, void* pTargetCall);

    // IZezuzDualModeCallMgr
    void EvCalledA(CZezuzDualModeCall* pCall, const char* pszPeer, const char* pszDisplayName) override;
    void EvRemotePartyUpdateA(CZezuzDualModeCall* pCall, const char* pszPeer) override;
    void EvProgressA(CZezuzDualModeCall* pCall, const char* pszPeer, bool bEarlyMedia) override;
    void EvAnsweredA(CZezuzDualModeCall* pCall, const char* pszPeer) override;
    void EvFailedA(CZezuzDualModeCall* pCall, const char* pszPeer, int nCode, const char* pszReasonPhrase) override;
    void EvTerminatedA(CZezuzDualModeCall* pCall, const char* pszPeer, ECallTerminatedReason eReason) override;
    void EvCallEstablishedA(CZezuzDualModeCall* pCall, const char* pszPeer, bool bReport) override;
    void EvReplaces(CZezuzDualModeCall* pNewCall, IUaSspCall* pReplaced, const CNameAddr& rFrom,
                    const CNameAddr& rTo) override;
    void EvConnectionDtmfsSent() override;
    void EvInviteFinalResponseReceived(const CSipPacket* pResponse) override;
    void EvTransfereeTransferResult(CZezuzDualModeCall* pCall, ETransferResult eResult) override;
    void EvTransferorTransferResult(CZezuzDualModeCall* pCall, ETransferResult eResult, uint16_t uStatusCode) override;
    void EvCallGoneA(CZezuzDualModeCall* pCall) override;

    // IGsmMgr
    void EvNewGsmIncomingCall(const IGsmCall::SGsmCallInfo& rInfo, IGsmCallMgr*& rpCallMgr) override;
    void EvNewGsmOutgoingCall(const CString& rstrNumber, bool& rbHandled) override;
    void EvGsmNetworkStateChange(ENetworkState eState) override;
    void EvGsmCallTermination() override;

    // ISipNetworkControllerCallMgr
    void EvSipNetworkFound(EAPType eType, EAPBehaviour eBehaviour) override;
    void EvSipNetworkLost(bool bSignalLost) override;
    void EvSipNetworkStopped() override;
    void EvSipNetworkAttempt() override;

    void EvUpdatedSignalStrength(int nStrength) override;
    void EvRegistrationStatusChange(EGsmRegistrationStatus eStatus) override;

    // IZezuzDualModeCallManager
    bool IsGsmNetworkAvailable() override;
    bool IsGsmRoaming() override;
    EAPType GetConnectedApType() override;
    unsigned GetCurrentCallCount() const override;

    // IUaSspNewCallMgr
    void EvNewCallObject(IUaSspCall* pCall, ISceUserConfig* pUserConfig, const CSipPacket& rRequest) override;
    // The call is refused as one with no audio format in common (488) and listed missed with that
    // reason: the active account has no audio format switched on.
    void RefuseWithoutAudioFormat(IUaSspCall* pCall, const CSipPacket& rRequest);

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    // The call type the user interface shows for a call.
    ECallType GetCallType(const CZezuzDualModeCall* pCall) const;
    // Test access: whether a network attempt currently postpones placements.
    bool IsSipNetworkAttempt() const { return m_bSipNetworkAttempt; }
    // A SIP network is found: a call placed now is not refused for want of one. Any thread.
    bool IsSipNetworkUp() const { return m_eNetworkState.load() != 0; }

protected:
    ~CZezuzDualModeCallManager() override;
    void ReleasionFirstStep() override;

private:
    void InternalMakeCallA(CZezuzDualModeCall* pCall, const CString& rstrNumber, const CString& rstrName,
                           bool bReserved, bool bLog, bool bRequestServerCallback);
    void InternalMakeControlCallA(const CString& rstrTarget, ECallType eType);
    void InternalEndCallA(CZezuzDualModeCall* pCall, ECallTerminatedReason eReason);
    void InternalAnswerCallA(CZezuzDualModeCall* pCall);
    void InternalSendDtmfA(CZezuzDualModeCall* pCall, const CString& rstrDigits);
    void InternalHoldA(CZezuzDualModeCall* pCall);
    void InternalResumeA(CZezuzDualModeCall* pCall);
    void InternalTransferA(CMarshaler* pParameters);
    void InternalEvNewGsmIncomingCall(const IGsmCall::SGsmCallInfo* pInfo, IGsmCallMgr** ppCallMgr);
    void InternalEvNewGsmOutgoingCall(const CString& rstrNumber);
    void InternalEvGsmCallTermination();

    // How the SIP network's calls end when it goes.
    enum class ESipNetworkEnd
    {
        eLOST,         // each call terminated
        eSIGNAL_LOST,  // each call fails as lost with the network
        eSTOPPED,      // each call hung up at once: the account or the engine stops
    };
    void EndSipNetwork(ESipNetworkEnd eEnd);
    void StopRingTone(CZezuzDualModeCall* pCall);
    void RemoveCall(CZezuzDualModeCall* pCall);
    // The index of pCall, or the list size when it is not listed.
    unsigned FindCall(const CZezuzDualModeCall* pCall) const;
    bool IsListed(const CZezuzDualModeCall* pCall) const;
    // The listed call of a facade handle, or null.
    CZezuzDualModeCall* FindListed(const void* pvHandle) const;
    static void EndSipCallNow(CZezuzDualModeCall& rCall);
    // Both listed calls at index 0 and 1 idle: a call ending then is only removed.
    bool BothFirstCallsIdle() const;
    void ReportPlacementFailure(void* pvHandle, const CString& rstrNumber);
    CSharedPtr<IUaSspCallHandler> GetCallHandler();
    void SetCallsNetworkMode(int32_t eMode);
    void NotifyCallCount();

    CSharedPtr<ISceUserConfig> m_spUserConfig;
    CSharedPtr<IActivationService> m_spActivation;
    CVector<CZezuzDualModeCall*> m_vpCalls;
    // Calls no longer listed whose SIP side still ends; each is told to report its going here.
    CVector<CZezuzDualModeCall*> m_vpEndingCalls;
    IZezuzDualModeCallManagerMgr* m_pMgr;
    IZezuzDualModeCallManagerNetworkControllerMgr* m_pNetworkControllerMgr;
    ICallAudioControl* m_pAudioControl;
    CSessionLog* m_pSessionLog;
    // Refusals for want of an audio format are listed at most once in this time, so that a flood
    // of INVITEs neither pushes the user's calls out of the log nor floods the desktop with notices.
    static constexpr uint64_t ms_uREFUSAL_LISTING_GAP_MS = 30000;
    uint64_t m_uRefusalListedMs = 0;
    bool m_bRefusalListed = false;
    CZezuzSettings* m_pSettings;
    int32_t m_nSignalStrength;
    int32_t m_nNetworkPreference;
    bool m_bSipNetworkAttempt;
    // Read by the keep-alive sockets from the transport thread.
    std::atomic<EAPType> m_eConnectedApType;
    bool m_bRingTonePlaying;
    bool m_bCallWaitingTonePlaying;
    bool m_bRequestServerCallback;
    int32_t m_nGsmRegistrationStatus;
    std::atomic<int32_t> m_eNetworkState;
    int32_t m_eCallsNetworkMode;
    bool m_bTransferToCallInProgress;
    bool m_bTransferRetried;
};
