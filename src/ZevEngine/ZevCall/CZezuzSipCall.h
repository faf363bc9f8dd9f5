// The SIP side of one call: owns the client engine's call, the media session proxy session with
// its audio stream and the voice engine's session, places and answers INVITEs, follows forks,
// holds and resumes, sends DTMF, transfers and takes over replaced dialogs. Runs on the SIP core
// thread only.
#pragma once

#include <cstdint>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/Cap/CVector.h"
#include "Rtp/MteiCommon/MteiCommonInterfaces.h"
#include "Rtp/MteiDavu/MteiDavuInterfaces.h"
#include "Sce/SceMsp/CMspMediaAudio.h"
#include "Sce/SceMsp/CMspSession.h"
#include "Sce/SceUaSsp/IUaSspCall.h"
#include "Sce/SceUaSsp/IUaSspCallConfig.h"
#include "Sce/SceUaSsp/IUaSspCallMgr.h"
#include "ZevEngine/ZevCall/CZezuzSceBase.h"
#include "ZevEngine/ZevCall/IZezuzSipCallMgr.h"

class CNameAddr;
class CSipPacket;
class CString;
class CZezuzSettings;
class IMspMedia;
class ISceUserConfig;

class CZezuzSipCall : public CZezuzSceBase, public IMspMediaAudioMgr, public IMspSessionMgr, public IUaSspCallMgr
{
public:
    enum ESrtpConfigOptions : uint32_t
    {
        eSRTP_NONE = 0,
        eSRTP_ENABLED = 1
    };

    enum EAudioMediaCommand : uint32_t
    {
        eAUDIO_HOLD = 0,
        eAUDIO_RESUME = 1
    };

    // Opaque markers on the client engine's calls.
    static void* const ms_opqFORKED_CALL;
    static void* const ms_opqANSWERED_CALL;

    // Duration written in every DTMF INFO body.
    static const unsigned uINFO_DTMF_DURATION_MS = 160;

    // Digit codes of the voice engine's DTMF.
    static const uint32_t uDTMF_STAR = 10;
    static const uint32_t uDTMF_POUND = 11;
    static const uint32_t uDTMF_PLUS = 12;

    // pMgr null: the object only lets the client engine answer an OPTIONS and deletes itself.
    // pCall null: an outgoing call, placed by Invite.
    CZezuzSipCall(IZezuzSipCallMgr* pMgr, ISceUserConfig* pUserConfig, ESrtpConfigOptions eSrtp, IUaSspCall* pCall,
                  CZezuzSettings* pSettings);
    ~CZezuzSipCall() override;

    CZezuzSipCall(const CZezuzSipCall&) = delete;
    CZezuzSipCall& operator=(const CZezuzSipCall&) = delete;

    QvResult Invite(CNameAddr& rTarget);
    QvResult Ring();
    QvResult Answer();
    QvResult Reject(uint16_t uStatusCode, const char* pszReasonPhrase);
    // An instance without a manager refuses its INVITE with this status (486 unless set).
    void RefuseWith(uint16_t uStatusCode, const char* pszReasonPhrase)
    {
        m_uRefusal = uStatusCode;
        m_pszRefusal = pszReasonPhrase;
    }
    QvResult Terminate();
    // Hangs up like Terminate without waiting for the far end's answer: the call and its media
    // end at once (the network is gone or the engine stops). This object may be gone on return.
    void EndNow();
    QvResult Hold();
    QvResult Resume();
    QvResult AudioMediaCommand(EAudioMediaCommand eCommand);
    // The last packet received on the dialog, referenced for the caller, or null.
    void GetCurrentEventPacket(const CSipPacket*& rpPacket) const;

    // Each key on its own: in-band or RTP event through the voice engine, or one SIP INFO.
    void SendDtmf(IEndpointAudioConfig::EEventTransport eMethod, const CString& rstrDigits);

    // Blind transfer (REFER to rTarget); ignored while a transfer runs.
    QvResult Transfer(CNameAddr& rTarget);
    // Attended transfer: REFER with Replaces naming pTarget's dialog.
    QvResult Transfer(CZezuzSipCall* pTarget);
    // Takes over pNewCall, the INVITE with Replaces naming this call's dialog.
    QvResult ReplaceCall(IUaSspCall* pNewCall, const CNameAddr& rFrom, const CNameAddr& rTo);
    void ReplaceInternalCallWithTransferTarget();

    // The client engine's call of the current dialog (not referenced), or null.
    IUaSspCall* GetUaSspCall() const { return m_spUaSspCall.Get(); }
    bool IsAnswered() const { return m_bAnswered; }
    // The call ended because the far end's media and ours have no codec in common.
    bool EndedForIncompatibleMedia() const { return m_bMediaIncompatible; }

    // IUaSspCallMgr
    void EvCalled(IUaSspCall* pCall, const CNameAddr& rFrom, const CNameAddr& rTo, IEComUnknown* pEventInfo) override;
    void EvProgress(IUaSspCall* pCall, uint16_t uStatus, const CString& rstrReason, const CNameAddr* pContact) override;
    void EvForkedCall(IUaSspCall* pCall, IUaSspCall* pNewCall) override;
    void EvAnswered(IUaSspCall* pCall) override;
    void EvFailed(IUaSspCall* pCall, uint16_t uStatus, const CString& rstrReason, unsigned int uRetryAfterSec) override;
    void EvTerminated(IUaSspCall* pCall, IUaSspCallMgr::ETerminationReason eReason) override;
    void EvTransfereeTransferRequested(IUaSspCall* pCall, const CNameAddr& rTarget) override;
    void EvTransfereeTransferResult(IUaSspCall* pCall, IUaSspCallMgr::ETransferReport eReport) override;
    void EvTransferorTransferResult(IUaSspCall* pCall, IUaSspCallMgr::ETransferReport eReport) override;

    // IMspSessionMgr
    void EvMediaStatusUpdate(IMspSession* pMspSession, CVector<IMspMedia*>* pvecMedia) override;
    void EvAnswerReady(IMspSession* pMspSession, CVector<IMspMedia*>* pvecMedia) override;
    void EvMediaResourceReservationComplete(IMspSession* pMspSession) override;

    // IMspMediaAudioMgr
    void EvMediaHoldDetected(IMspMediaAudio* pMedia) override;
    void EvMediaResumeDetected(IMspMediaAudio* pMedia) override;
    void EvMediaOperationSucceeded(IMspMediaAudio* pMedia) override;
    void EvMediaOperationFailed(IMspMediaAudio* pMedia) override;

    // Whether a far-end REFER to rTarget may be carried out: a sip or sips URI whose host is the
    // account's registrar or outbound-proxy domain.
    static bool IsTransferTargetAllowed(const CNameAddr& rTarget, CZezuzSettings* pSettings);
    // Whether an INVITE with Replaces (pRequest, From rFrom) speaks for rReplacedPeer, the peer of
    // the dialog it would take over: by From, by Referred-By, or by a P-Asserted-Identity when the
    // request came from the account's registrar or outbound proxy.
    static bool IsReplacementAllowed(const CSipPacket* pRequest, const CNameAddr& rFrom, const CNameAddr& rReplacedPeer,
                                     CZezuzSettings* pSettings);

private:
    [[nodiscard]] QvResult CreateMspSession(bool bAttach, bool bForTransferTarget);
    [[nodiscard]] QvResult CreateMspMediaEngineSession(bool bForTransferTarget);
    QvResult SetupMspOnIncomingCall(const CNameAddr& rFrom, const CNameAddr& rTo);
    QvResult ConfigureNewCall(IUaSspCall* pCall);
    void ReleaseForkedCalls();
    // A call this object ended still reports to it until its end: kept (referenced) till then.
    void KeepUntilEnded(IUaSspCall* pCall);
    bool TakeEndedCall(IUaSspCall* pCall);
    // Points a call that outlives this object at a manager that ignores its reports.
    static void DetachCall(IUaSspCall* pCall);
    void ReleaseTransferTarget();
    void ReleaseReplacedCall();
    void SendDtmfInfo(char cSignal);
    bool IsReplacementOfPeer(IUaSspCall* pReplacedCall, const CNameAddr& rFrom) const;
    // The voice engine's endpoint shared by the call audio control.
    static CSharedPtr<IEndpoint> AcquireEndpoint();

    IZezuzSipCallMgr* m_pMgr;
    CSharedPtr<IEndpoint> m_spEndpoint;
    CSharedPtr<IUaSspCallConfig> m_spCallConfig;
    ESrtpConfigOptions m_eSrtpOption;
    CSharedPtr<IUaSspCall> m_spUaSspCall;
    CSharedPtr<IMspSession> m_spMspSession;
    CSharedPtr<IMspMedia> m_spMspMedia;
    CSharedPtr<IAudioSessionControl> m_spAudioSessionControl;
    CNameAddr* m_pFromAddr;
    CNameAddr* m_pToAddr;
    // 0 nothing reported, 1 a provisional response, 2 a provisional response with a body.
    uint32_t m_uProgressLevel;
    bool m_bAnswered;
    bool m_bMediaIncompatible;
    CSharedPtr<IUaSspCall> m_spTransferTargetUasspCall;
    CSharedPtr<IMspSession> m_spTransferTargetMspSession;
    CSharedPtr<IMspMedia> m_spTransferTargetMspMedia;
    CSharedPtr<IAudioSessionControl> m_spTransferTargetAudioSessionControl;
    CNameAddr* m_pTransferTargetFromAddr;
    CSharedPtr<IUaSspCall> m_spReplacedUaSspCall;
    CSharedPtr<IMspSession> m_spReplacedMspSession;
    CSharedPtr<IMspMedia> m_spReplacedMspMedia;
    CVector<CSharedPtr<IUaSspCall>> m_vecForkedCalls;
    CVector<CSharedPtr<IUaSspCall>> m_vecEndingCalls;
    // The transfer target was made here (the transferee side), not borrowed from another call.
    bool m_bOwnTransferTarget;
    // The dialog went to the call that an INVITE with Replaces names.
    bool m_bHandedOver;
    uint16_t m_uRefusal = 486;
    const char* m_pszRefusal = "Busy Here";
};
