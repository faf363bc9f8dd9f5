// The media engine session that one media stream drives, and the callbacks it reports through.
#pragma once

#include <stdint.h>
#include <string.h>

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Framework/ECom/SEComGuid.h"
#include "Framework/Network/CSocketAddr.h"
#include "Rtp/MteiContract/MediaEngineTypes.h"

// Receives a session's events. It is not reference counted, so whoever passes it to SetManager has
// to keep it alive until another manager, or null, is set.
class IMspMediaEngineSessionMgr
{
public:
    // May be called on any thread; the receiver moves the work to its own thread.
    virtual void EvTerminalFailure() = 0;
    virtual void EvCapabilitiesUpdated() = 0;
    virtual ~IMspMediaEngineSessionMgr() {}
};

class IMspMediaEngineSession : public IEComUnknown
{
public:
    // A list of telephone events, one event number per entry. The count may come from the peer and
    // exceed the array, so CAudioSessionDavu limits it to 256 before reading.
    struct SNteAttributes
    {
        uint32_t m_uNbEvents;
        unsigned char m_auEvents[256];
    };

    // One encoding offered by the engine. The encoding decides which union member holds a value:
    // m_bVad for G.729, m_uIlbcMode for iLBC, m_stNte for telephone events.
    struct SMediaCaps
    {
        SMediaCaps() : SMediaCaps(eME_UNSUPPORTED, 0, false) {}
        SMediaCaps(EMediaEncoding eEncoding, unsigned char uPtime, bool bLocalConference)
        {
            // Clears the union as well, so that members not set for this encoding read as zero.
            memset(static_cast<void*>(this), 0, sizeof(*this));
            m_eEncoding = eEncoding;
            m_uPtime = uPtime;
            m_bLocalConference = bLocalConference;
        }

        EMediaEncoding m_eEncoding;
        unsigned char m_uPtime;
        bool m_bLocalConference;
        uint32_t m_uPayloadType;
        union
        {
            bool m_bVad;
            // Frame length in milliseconds, 20 or 30.
            uint32_t m_uIlbcMode;
            SNteAttributes m_stNte;
        };
    };

    // One negotiated encoding. The two directions have separate payload types, since each side may
    // choose its own number; CAudioSessionDavu uses 255 for none.
    struct SMediaConfig
    {
        SMediaConfig() : SMediaConfig(eME_UNSUPPORTED, 0, 0, 0) {}
        SMediaConfig(EMediaEncoding eEncoding, unsigned char uPtime, unsigned char uTxPayloadType,
                     unsigned char uRxPayloadType)
        {
            // CAudioSessionDavu compares configurations with memcmp, so padding and unused union
            // bytes must not hold leftovers.
            memset(static_cast<void*>(this), 0, sizeof(*this));
            m_eEncoding = eEncoding;
            m_uPtime = uPtime;
            m_uTxPayloadType = uTxPayloadType;
            m_uRxPayloadType = uRxPayloadType;
        }

        EMediaEncoding m_eEncoding;
        unsigned char m_uPtime;
        unsigned char m_uTxPayloadType;
        unsigned char m_uRxPayloadType;
        union
        {
            bool m_bVad;
            uint32_t m_uIlbcMode;
            // Grouped in a struct so that the two rates lie side by side; as direct union members
            // they would overwrite each other.
            struct
            {
                uint32_t m_uZudiInitialBitrate;
                uint32_t m_uZudiMaxRate;
            };
            SNteAttributes m_stNte;
        };
    };

    virtual void SetManager(IMspMediaEngineSessionMgr* pMgr) = 0;
    virtual QvResult SetMediaStats(IEComUnknown* pStats) = 0;
    virtual void GetMediaStats(IEComUnknown** ppStats) const = 0;
    virtual QvResult BindToMediaEngine(IEComUnknown* pConfiguration, bool bFlag) = 0;
    virtual QvResult UnbindFromMediaEngine() = 0;
    virtual QvResult SetMode(EMediaTransportMode eMode, EMediaEncoding eEncoding) = 0;
    virtual QvResult GetMediaCapabilities(CVector<SMediaCaps>* pvecCaps) const = 0;
    virtual QvResult SetMediaConfiguration(CVector<SMediaConfig>& rvecConfig) = 0;
    // Either result pointer may be null when the caller does not need that address.
    virtual QvResult BindRtp(const CSocketAddr& rLocal, CSocketAddr* pRtpLocal, CSocketAddr* pRtcpLocal) = 0;
    virtual QvResult GetRtpLocalAddress(CSocketAddr* pAddr) const = 0;
    virtual QvResult GetRtcpLocalAddress(CSocketAddr* pAddr) const = 0;
    virtual QvResult SetRtpRemoteAddress(const CSocketAddr& rAddr) = 0;
    virtual QvResult SetRtcpRemoteAddress(const CSocketAddr& rAddr) = 0;
    // The host the peer's signalling comes from (an invalid address: unknown): behind a private
    // announced address, its media is learnt from there before from another host.
    virtual void SetRtpSignallingHost(const CSocketAddr& /*rHost*/) {}
};

inline constexpr SEComGuid IID_IMspMediaEngineSession = MakeEComGuid("IMspMediaEngineSession");
