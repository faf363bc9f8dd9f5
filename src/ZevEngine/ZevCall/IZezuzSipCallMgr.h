// The owner of a SIP call (the dual-mode call): every event of the SIP call reaches it on the
// SIP core thread.
#pragma once

#include <cstdint>

#include "Rtp/MteiContract/MediaEngineTypes.h"

class CNameAddr;
class CZezuzSipCall;
class IUaSspCall;

// How a transfer ended, as the facade is told.
enum ETransferResult : uint32_t
{
    // A transfer asked for by the far end was accepted; the new call is being placed.
    eTRANSFER_RESULT_ACCEPTED = 0,
    eTRANSFER_RESULT_FAILED = 2,
    eTRANSFER_RESULT_SUCCEEDED = 3
};

class IZezuzSipCallMgr
{
public:
    // An incoming call is ready to ring.
    virtual void EvCalled(CZezuzSipCall* pSipCall, const CNameAddr& rFrom, const CNameAddr& rTo) = 0;
    // The peer held or resumed the media.
    virtual void EvReInvited(CZezuzSipCall* pSipCall) = 0;
    // At most one report without and one with early media per dialog.
    virtual void EvProgress(CZezuzSipCall* pSipCall, uint16_t uStatusCode, bool bEarlyMedia) = 0;
    virtual void EvAnswered(CZezuzSipCall* pSipCall) = 0;
    virtual void EvFailed(CZezuzSipCall* pSipCall) = 0;
    virtual void EvTerminated(CZezuzSipCall* pSipCall) = 0;
    // The new incoming call replaces pReplacedCall; the call manager finds its owner.
    virtual void EvReplaces(IUaSspCall* pReplacedCall, const CNameAddr& rFrom, const CNameAddr& rTo) = 0;
    virtual void EvMediaDirectionUpdate(CZezuzSipCall* pSipCall, EMediaTransportMode eMode) = 0;
    virtual void EvRemotePartyUpdate(const CNameAddr& rRemoteParty) = 0;
    virtual void EvTransfereeTransferResult(ETransferResult eResult) = 0;
    // uStatusCode: the final status the transfer target gave (0 when unknown).
    virtual void EvTransferorTransferResult(ETransferResult eResult, uint16_t uStatusCode) = 0;

    virtual ~IZezuzSipCallMgr() {}
};
