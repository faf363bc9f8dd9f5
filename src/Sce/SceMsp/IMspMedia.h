// One media stream of a media session proxy session as the phone engine sees it, and the
// session's callbacks that a stream calls.
#pragma once

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Rtp/MteiContract/IMspMediaEngineSession.h"

class IMspMediaMgr
{
public:
    // The stream changed and needs a new offer.
    virtual void EvMediaUpdated() = 0;
    // The stream's engine session failed.
    virtual void EvTerminalFailure() = 0;
    virtual ~IMspMediaMgr() {}
};

class IMspMedia : public IEComUnknown
{
public:
    enum EMspMediaType
    {
        eMEDIA_TYPE_OTHER = 0,
        eMEDIA_TYPE_AUDIO = 1,
        eMEDIA_TYPE_VIDEO = 2
    };

    enum EMspMediaStatusEvent
    {
        eSTATUS_NEW_OR_CHANGED_BY_OFFER = 1,
        eSTATUS_REMOVED = 2,
        eSTATUS_CHANGED_BY_ANSWER = 3,
        eSTATUS_UNCHANGED = 4,
        eSTATUS_DISABLED = 5
    };

    enum EMspMediaSecurityCfg
    {
        eSECURITY_RTP = 0,
        eSECURITY_SDES_WHEN_ENABLED = 1,
        eSECURITY_SDES_REQUIRED = 2
    };

    virtual void SetMediaEngineSession(IMspMediaEngineSession* pSession) = 0;
    virtual void SetMediaManager(IMspMediaMgr* pMgr) = 0;
    virtual void SetConfiguration(IEComUnknown* pConfiguration) = 0;
    virtual void GetConfiguration(IEComUnknown** ppConfiguration) = 0;
    virtual void SetOpaque(void* pvOpaque) = 0;
    virtual void* GetOpaque() = 0;
    virtual EMspMediaType GetMediaType() = 0;
    virtual EMspMediaStatusEvent GetMediaStatusEvent() = 0;
    virtual void PreTerminateMedia() = 0;
    virtual QvResult GetRemoteMediaConfiguration(CVector<IMspMediaEngineSession::SMediaConfig>* pvec) const = 0;
    virtual QvResult Accept() = 0;
    virtual void Reject() = 0;
    virtual bool IsAccepted() = 0;
    virtual void SetEnableSdesNegotiation(bool bEnable) = 0;
    virtual void SetMediaSecurityCfg(EMspMediaSecurityCfg eCfg) = 0;
    virtual EMspMediaSecurityCfg GetMediaSecurityCfg() = 0;
};

inline constexpr SEComGuid IID_IMspMedia = MakeEComGuid("IMspMedia");
