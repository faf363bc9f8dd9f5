// The phone engine's side of a call: every event of a call object goes to the manager set with
// IUaSspCall::SetManager, on the engine core thread.
#pragma once

#include <cstdint>

#include "Framework/ECom/IEComUnknown.h"

class CNameAddr;
class CString;
class IUaSspCall;

class IUaSspCallMgr
{
public:
    // The numbers are compared by the phone engine.
    enum ETerminationReason
    {
        eREASON_ABORTED = 0,
        eREASON_LOCAL_TERMINATED = 1,
        eREASON_LOCAL_FORWARDED = 2,
        eREASON_LOCAL_REJECTED = 3,
        eREASON_OPTIONS_ANSWERED = 4,
        eREASON_REMOTE_TERMINATED = 1000,
        eREASON_REPLACED = 1001,
        eREASON_REMOTE_CANCELLED = 1002,
        eREASON_CALL_FAILED = 1003,
        eREASON_REGISTRATION_REJECTED = 2000,
        eREASON_NEGOTIATION_FAILURE = 3000,
        eREASON_UNSUPPORTED_EXTENSION = 3001,
        eREASON_INVALID_REPLACES = 3002,
        eREASON_SESSION_EXPIRED = 3003,
        eREASON_SESSION_INTERVAL_TOO_SHORT = 3004,
        eREASON_PROTOCOL_ERROR = 3005,
        eREASON_INCOMING_CALL_NOT_HANDLED = 3006,
        eREASON_MEDIA_FAILURE = 3007,
        eREASON_FORKED_RESPONSE_FAILURE = 3008,
        eREASON_INTERNAL_ERROR = 3009,
        eREASON_UNSPECIFIED = 3010
    };

    enum ETransferReport
    {
        eTRANSFER_REFER_PROGRESS = 0,
        eTRANSFER_REFER_ACCEPTED = 1,
        eTRANSFER_REFER_FAILED = 2,
        eTRANSFER_PROGRESSING = 3,
        eTRANSFER_OUTCOME_UNKNOWN = 4,
        eTRANSFER_SUCCEEDED = 5,
        eTRANSFER_FAILED = 6
    };

    // An incoming INVITE or out-of-dialog OPTIONS offered to the user; pEventInfo carries
    // IUaSspCallEventInfo when there is a replaced call, an OPTIONS or an Alert-Info.
    virtual void EvCalled(IUaSspCall* pCall, const CNameAddr& rFrom, const CNameAddr& rTo,
                          IEComUnknown* pEventInfo) = 0;
    // A provisional response to the INVITE (pContact null), or a 3xx with its first Contact.
    virtual void EvProgress(IUaSspCall* pCall, uint16_t uStatus, const CString& rstrReason,
                            const CNameAddr* pContact) = 0;
    // A 2xx from another fork created pNewCall; the manager adopts it and sets its manager here.
    virtual void EvForkedCall(IUaSspCall* pCall, IUaSspCall* pNewCall) = 0;
    virtual void EvAnswered(IUaSspCall* pCall) = 0;
    virtual void EvFailed(IUaSspCall* pCall, uint16_t uStatus, const CString& rstrReason,
                          unsigned int uRetryAfterSec) = 0;
    // The last event of every call.
    virtual void EvTerminated(IUaSspCall* pCall, ETerminationReason eReason) = 0;
    virtual void EvTransfereeTransferRequested(IUaSspCall* pCall, const CNameAddr& rTarget) = 0;
    virtual void EvTransfereeTransferResult(IUaSspCall* pCall, ETransferReport eReport) = 0;
    virtual void EvTransferorTransferResult(IUaSspCall* pCall, ETransferReport eReport) = 0;

    virtual ~IUaSspCallMgr() {}
};
