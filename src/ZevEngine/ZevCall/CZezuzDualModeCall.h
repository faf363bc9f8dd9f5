// One call of the phone engine as the call manager sees it: its network (SIP, or cellular
// through the stub), one state machine per network, the far end's display text and the call-log
// record. The SIP side is one CZezuzSipCall it owns. Its handle, unique in the process, is the
// facade's call handle.
// Runs on the call manager's servicing thread and releases itself once both state machines are
// idle; the destructor writes the call-log record.
#pragma once

#include <stdint.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "ZevEngine/ZevCall/IGsmCall.h"
#include "ZevEngine/ZevCall/ISessionLogEntryHandler.h"
#include "ZevEngine/ZevCall/IZezuzDualModeCallManagerMgr.h"
#include "ZevEngine/ZevCall/IZezuzSipCallMgr.h"

class CNameAddr;
class CSessionLog;
class CZezuzAccountSettings;
class CZezuzSettings;
class CZezuzSipCall;
class IActivationService;
class ICallAudioControl;
class ISceUserConfig;
class ISipComponentInstanceMgr;
class IUaSspCall;
class IZezuzDualModeCallManager;
class IZezuzDualModeCallMgr;

class CZezuzDualModeCall : public IZezuzSipCallMgr, public IGsmCallMgr, public CEventDriven
{
public:
    enum EInternalCallState : int32_t
    {
        eIDLE = 0,
        eRINGING = 1,
        eANSWERING = 2,
        eCALLING = 3,
        eACTIVE = 4,
        eTERMINATING = 5
    };
    static const char* const ms_aszCallState[6];

    enum ENetworkMode : int32_t
    {
        eUNKNOWN_NETWORK = 0,
        eSIP_NETWORK = 1,
        eGSM_NETWORK = 2
    };
    static const char* const ms_aszNetworkMode[3];

    enum EMessage : unsigned
    {
        eMSG_RING = 0,
        eMSG_GSM_CALL_STATE = 1,
        eMSG_GSM_DTMF_COMPLETED = 2,
        // Deletes a SIP call released during one of its own callbacks.
        eMSG_DELETE_SIP_CALL = 3
    };
    enum ETimer : unsigned
    {
        eRINGING_TIMEOUT_TIMER = 0,
        // An incoming SIP call left ringing for the settings' no-answer limit is refused 480.
        eNO_ANSWER_TIMER = 1
    };
    static const uint64_t uRINGING_TIMEOUT_MS = 60000;

    static const char* const ms_szUNKNOWN_URI;

    CZezuzDualModeCall(IZezuzDualModeCallManager* pCallManager, IZezuzDualModeCallMgr* pMgr,
                       ICallAudioControl* pAudioControl, ISceUserConfig* pUserConfig, IActivationService* pActivation,
                       CSessionLog* pSessionLog, ENetworkMode eNetworkMode, CZezuzSettings* pSettings);

    // Incoming SIP call; on failure the object has released itself.
    QvResult Initialize(IUaSspCall* pCall);
    // Outgoing call; a non-empty rstrRemote becomes the remote party.
    QvResult Initialize(bool bObserve, const CString& rstrRemote);
    [[nodiscard]] virtual QvResult CreateSipCall(IUaSspCall* pCall);

    static void SetSipComponentInstanceManager(ISipComponentInstanceMgr* pMgr);
    // Dial rules: a SIP URI is kept; otherwise only 0-9 # * + A-D are kept, and with the rules
    // the prefix to remove, the plus replacement and the prefix to prepend are applied.
    static CString TransformPhoneNumber(const CString& rstrNumber, bool bApplyDialRules,
                                        CZezuzAccountSettings* pAccountSettings);
    // The address a number or URI is sent to: parsed as it is, else with "sip:" in front when it
    // holds "@", else as a user at the first registrar with the account's scheme, port and
    // transport ("#" escaped). resFE_INVALID_ARGUMENT when no SIP URI results (no registrar).
    static QvResult BuildTargetAddress(const CString& rstrTarget, ISceUserConfig* pUserConfig,
                                       CZezuzAccountSettings* pAccount, CNameAddr& rAddress);
    // The far end's text: the user part alone for a party of the registrar's domain.
    static CString BuildRemotePartyText(const CNameAddr& rAddress, ISceUserConfig* pUserConfig);
    // The caller's name as a record or the screen shows it: unquoted, fit for display.
    static CString DisplayNameOf(const CNameAddr& rAddress);
    // The record's date and time: now.
    static void StampLogEvent(ISessionLogEntryHandler::SLogEvent& rEvent);
    // Dialled as a SIP URI rather than a number: holds "@" or a letter.
    static bool IsSipUri(const CString& rstrText);

    QvResult MakeCall(const CString& rstrNumber, const CString& rstrName, bool bReserved);
    QvResult MakeDirectGsmCall(const CString& rstrNumber);
    void Answer();
    QvResult Hold();
    QvResult Resume();
    void SendDtmf(const CString& rstrDigits);
    void Terminate(bool bDetach, ECallTerminatedReason eReason);
    void WiFiLost();
    // The account unregisters or the engine stops: a SIP call ends as a hang-up, at once.
    void HangUpForStop();
    void Transfer(const CString& rstrTarget);
    void Transfer(CZezuzDualModeCall* pTarget);

    bool IsActive() const;
    bool IsRinging() const;
    bool IsIdle() const;
    void Finalize();

    ENetworkMode GetNetworkMode() const { return m_eNetworkMode; }
    void SetNetworkMode(ENetworkMode eMode);
    EInternalCallState GetSipCallState() const { return m_eSipCallState; }
    EInternalCallState GetGsmCallState() const { return m_eGsmCallState; }
    const CString& GetRemoteParty() const { return m_strRemoteParty; }
    CZezuzSipCall* GetSipCall() const { return m_pSipCall; }
    // The facade's handle of this call: never the handle of another call of this process, even
    // one placed later at the same address, so an ended call's events and commands name no other.
    void* GetHandle() const { return m_pvHandle; }
    // Told when this call goes (null: nobody); the manager watches the calls it no longer lists
    // whose SIP side still ends.
    void SetEndWatcher(IZezuzDualModeCallMgr* pWatcher) { m_pEndWatcher = pWatcher; }
    // The manager stops being told of and asked about this call (it removed it from its list).
    void ClearManager()
    {
        m_pMgr = nullptr;
        m_pCallManager = nullptr;
    }
    // The manager goes away: nothing it handed over is used any more.
    void Detach()
    {
        ClearManager();
        m_pAudioControl = nullptr;
    }
    // Makes sure the cellular call instance is held and observed (cellular incoming call).
    void AttachGsmCall();

    // IZezuzSipCallMgr
    void EvCalled(CZezuzSipCall* pSipCall, const CNameAddr& rFrom, const CNameAddr& rTo) override;
    void EvReInvited(CZezuzSipCall* pSipCall) override;
    void EvProgress(CZezuzSipCall* pSipCall, uint16_t uStatusCode, bool bEarlyMedia) override;
    void EvAnswered(CZezuzSipCall* pSipCall) override;
    void EvFailed(CZezuzSipCall* pSipCall) override;
    void EvTerminated(CZezuzSipCall* pSipCall) override;
    void EvReplaces(IUaSspCall* pReplaced, const CNameAddr& rFrom, const CNameAddr& rTo) override;
    void EvMediaDirectionUpdate(CZezuzSipCall* pSipCall, EMediaTransportMode eMode) override;
    void EvRemotePartyUpdate(const CNameAddr& rAddress) override;
    void EvTransfereeTransferResult(ETransferResult eResult) override;
    void EvTransferorTransferResult(ETransferResult eResult, uint16_t uStatusCode) override;

    // IGsmCallMgr: posted to this object's thread.
    void EvCallStateChange(IGsmCallMgr::ECallState eState) override;
    void EvSendDtmfCompleted(int nResult) override;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

protected:
    ~CZezuzDualModeCall() override;
    virtual void InitCallLogEvent(unsigned uType);

private:
    void ChangeSipCallState(EInternalCallState eNew);
    void StartNoAnswerTimer();
    void EvNoAnswerLimitReached();
    void ChangeGsmCallState(EInternalCallState eNew);
    void ChangeNetworkMode(ENetworkMode eNew);
    // Leaves the SIP and GSM networks and starts the call object's release.
    void LeaveNetworksAndRelease();
    void ReportCallTermination(const char* pszPeer, ECallTerminatedReason eReason);
    void ReportEvSipComponentCreated();
    void ReportEvSipComponentReleased();
    void ReleaseSipCall();
    void InternalEvCallStateChange(IGsmCallMgr::ECallState eState, IGsmCall::SGsmCallInfo* pInfo);
    void InternalEvSendDtmfCompleted(int nResult);
    CSharedPtr<CZezuzAccountSettings> GetActiveAccount() const;

    CSharedPtr<ISceUserConfig> m_spUserConfig;
    CZezuzSettings* m_pSettings;
    CZezuzSipCall* m_pSipCall;
    // Released but not yet deleted: its callback may still be on the stack.
    CZezuzSipCall* m_pRetiredSipCall;
    EInternalCallState m_eSipCallState;
    IGsmCall* m_pGsmCall;
    EInternalCallState m_eGsmCallState;
    bool m_bConnectionDtmfPending;
    ENetworkMode m_eNetworkMode;
    IZezuzDualModeCallManager* m_pCallManager;
    IZezuzDualModeCallMgr* m_pMgr;
    ICallAudioControl* m_pAudioControl;
    CSessionLog* m_pSessionLog;
    ISessionLogEntryHandler::SLogEvent* m_pLogEvent;
    uint64_t m_uLogStartMs;
    CString m_strRemoteParty;
    uint32_t m_uActiveSipComponentsCount;
    bool m_bTerminationRequested;
    bool m_bEstablishmentPending;
    // Set by WiFiLost: the end is reported once, as failure 1005.
    bool m_bNetworkLost;
    bool m_bNetworkLossReported;

    void* const m_pvHandle;
    IZezuzDualModeCallMgr* m_pEndWatcher;

    static ISipComponentInstanceMgr* ms_pSipComponentMgr;
};
