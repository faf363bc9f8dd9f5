// The call manager as its calls report to it, on the manager's thread.
#pragma once

#include <stdint.h>

#include "ZevEngine/ZevCall/IZezuzDualModeCallManagerMgr.h"

class CNameAddr;
class CSipPacket;
class CZezuzDualModeCall;
class IUaSspCall;

class IZezuzDualModeCallMgr
{
public:
    virtual void EvCalledA(CZezuzDualModeCall* pCall, const char* pszPeer, const char* pszDisplayName) = 0;
    virtual void EvRemotePartyUpdateA(CZezuzDualModeCall* pCall, const char* pszPeer) = 0;
    virtual void EvProgressA(CZezuzDualModeCall* pCall, const char* pszPeer, bool bEarlyMedia) = 0;
    virtual void EvAnsweredA(CZezuzDualModeCall* pCall, const char* pszPeer) = 0;
    virtual void EvFailedA(CZezuzDualModeCall* pCall, const char* pszPeer, int nCode, const char* pszReasonPhrase) = 0;
    virtual void EvTerminatedA(CZezuzDualModeCall* pCall, const char* pszPeer, ECallTerminatedReason eReason) = 0;
    // bReport is false while the call was still being placed (early media).
    virtual void EvCallEstablishedA(CZezuzDualModeCall* pCall, const char* pszPeer, bool bReport) = 0;
    virtual void EvReplaces(CZezuzDualModeCall* pNewCall, IUaSspCall* pReplaced, const CNameAddr& rFrom,
                            const CNameAddr& rTo) = 0;
    virtual void EvConnectionDtmfsSent() = 0;
    virtual void EvInviteFinalResponseReceived(const CSipPacket* pResponse) = 0;
    virtual void EvTransfereeTransferResult(CZezuzDualModeCall* pCall, ETransferResult eResult) = 0;
    virtual void EvTransferorTransferResult(CZezuzDualModeCall* pCall, ETransferResult eResult,
                                            uint16_t uStatusCode) = 0;
    // A call whose end the manager watches (SetEndWatcher) is being destroyed.
    virtual void EvCallGoneA(CZezuzDualModeCall* pCall) = 0;
    virtual ~IZezuzDualModeCallMgr() {}
};
