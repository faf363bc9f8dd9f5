// The cellular call and its observer. This platform has no cellular side: the only
// implementation is a stub (CGsmCall) and nothing raises cellular events.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"

class IGsmCallMgr
{
public:
    enum ECallState : int32_t
    {
        eGSM_IDLE = 0,
        eGSM_INCOMING = 1,
        eGSM_ALERTING = 2,
        eGSM_FAILED = 3,
        eGSM_ACTIVE = 4,
        eGSM_ENDED = 5,
        eGSM_REJECTED = 6
    };

    virtual void EvCallStateChange(ECallState eState) = 0;
    virtual void EvSendDtmfCompleted(int nResult) = 0;
    virtual ~IGsmCallMgr() {}
};

class IGsmCall
{
public:
    struct SGsmCallInfo
    {
        CString strNumber;
        // The caller's name.
        CString strName;
        uint32_t uValue1 = 0;
        uint32_t uValue2 = 0;
        uint32_t uValue3 = 0;
        uint32_t uValue4 = 0;
        bool bFlag1 = false;
        // Set when the call is a connection already established (reported as established).
        bool bFlag2 = false;
    };

    virtual bool IsLineFree() = 0;
    [[nodiscard]] virtual QvResult SetObserver(IGsmCallMgr* pObserver) = 0;
    virtual QvResult Release() = 0;
    virtual QvResult MakeCall(const CString& rstrPhoneNumber, const CString& rstrRemotePhoneNumber) = 0;
    virtual QvResult Terminate() = 0;
    virtual QvResult AnswerIncomingCall() = 0;
    [[nodiscard]] virtual QvResult SendDTMFTones(const CString& rstrDTMFSequence) = 0;
    virtual int GetCallStatus() = 0;
    virtual QvResult RejectCall() = 0;
    virtual SGsmCallInfo GetCallInfo() = 0;
    virtual void SetEmergencyCall(bool bEmergency) = 0;
    virtual ~IGsmCall() {}
};
