// The engine's sender of requests outside a dialog, for one user towards one peer, and its
// manager, which the application implements.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "Sce/SceSipTypes/SipTypes.h"

class CHeaderList;
class CNameAddr;
class CSceCallerPreferences;
class CSipMessageBody;
class CSipPacket;
class ISceUserConfig;

inline constexpr SEComGuid IID_ISceOodRequestSender = MakeEComGuid("ISceOodRequestSender");
inline constexpr SEComGuid CLSID_CSceOodRequestSender = MakeEComGuid("CSceOodRequestSender");

class ISceOodRequestSender;

class ISceOodRequestSenderMgr
{
public:
    // Every response (provisional ones too) with the opaque value given to SendOodRequest; the
    // response is valid during the call only.
    virtual void EvOodResponse(ISceOodRequestSender* pSender, ISceUserConfig* pUserConfig, void* opq,
                               const CSipPacket& rResponse) = 0;

protected:
    virtual ~ISceOodRequestSenderMgr() {}
};

class ISceOodRequestSender : public IEComUnknown
{
public:
    // Once; not referenced.
    [[nodiscard]] virtual QvResult SetOodRequestSenderManager(ISceOodRequestSenderMgr* pMgr) = 0;
    [[nodiscard]] virtual QvResult SetConfig(ISceUserConfig* pConfig) = 0;
    // With a reference added, or null.
    virtual QvResult GetConfig(ISceUserConfig*& rpConfig) = 0;
    virtual void SetOpaque(void* pOpaque) = 0;
    virtual void* GetOpaque() = 0;
    // Refused (0x80000002) while requests are outstanding or queued.
    [[nodiscard]] virtual QvResult SetPeerAddr(const CNameAddr& rPeer) = 0;
    // The headers, body and caller preferences belong to the sender from the call on.
    [[nodiscard]] virtual QvResult SendOodRequest(ESipMethodType eMethod, void* opq, CHeaderList* pExtraHeaders,
                                                  CSipMessageBody* pBody, CSceCallerPreferences* pCallerPrefs) = 0;
};
