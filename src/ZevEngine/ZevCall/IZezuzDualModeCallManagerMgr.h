// The call manager's listener (the facade): every call event, on the manager's thread. The
// call handle is the call's own handle (CZezuzDualModeCall::GetHandle), never reused for a later
// call; it names its call until the call's end (failure or termination) has been reported.
#pragma once

#include <stdint.h>

#include "ZevEngine/ZevCall/IZezuzSipCallMgr.h"

class CSipPacket;

// How a call is carried, as the user interface shows it.
enum ECallType : int32_t
{
    eSIP_CALL = 0,
    eGSM_CALL = 1,
    eSIP_TLS_CALL = 3,
    eUNKNOWN_CALL = 4
};

// Why a call ended. Reasons 2 and 3 are refusals of an incoming call by the manager and never
// reach the listener as terminations.
enum ECallTerminatedReason : int32_t
{
    eCALL_TERMINATED_NORMAL = 0,
    eCALL_TERMINATED_NO_AUDIO_INPUT = 2,
    eCALL_TERMINATED_CALL_IN_PROGRESS = 3,
    eCALL_TERMINATED_REPLACED = 5,
    eCALL_TERMINATED_BUSY = 6
};

class IZezuzDualModeCallManagerMgr
{
public:
    virtual void EvCalled(void* pCall, const char* pszPeer, const char* pszDisplayName, ECallType eType) = 0;
    virtual void EvRemotePartyUpdate(void* pCall, const char* pszPeer) = 0;
    virtual void EvNewPrivateGsmCall(const char* pszNumber, unsigned uCallCount) = 0;
    virtual void EvNewOutgoingGsmCall(const char* pszNumber) = 0;
    virtual void EvProgress(void* pCall, const char* pszPeer, ECallType eType, bool bEarlyMedia) = 0;
    virtual void EvAnswered(void* pCall, const char* pszPeer) = 0;
    virtual void EvCallEstablished(void* pCall, const char* pszPeer) = 0;
    // uCode: 1002 no network, 1003/1004 cellular or placement failure, 1005 network lost,
    // 1007 no audio input, else the final response's status code (0 without one).
    virtual void EvFailed(void* pCall, const char* pszPeer, int nCode, const char* pszReasonPhrase) = 0;
    virtual void EvTerminated(void* pCall, const char* pszPeer, ECallTerminatedReason eReason) = 0;
    virtual void EvPlayRingTone(bool bPlay) = 0;
    virtual void EvPlayCallWaitingTone(bool bPlay) = 0;
    virtual void EvConnectionDtmfsSent() = 0;
    virtual void EvGsmCallTermination() = 0;
    // The packet is valid during the call only.
    virtual void EvInviteFinalResponseReceived(const CSipPacket* pResponse) = 0;
    virtual void EvTransfereeTransferResult(void* pCall, ETransferResult eResult) = 0;
    virtual void EvTransferorTransferResult(void* pCall, ETransferResult eResult) = 0;
    virtual ~IZezuzDualModeCallManagerMgr() {}
};
