// The operations of a media stream that only its proxy session uses.
#pragma once

#include "Framework/Network/CSocketAddr.h"
#include "Sce/SceMsp/IMspMedia.h"
#include "Sdp/SdpMgmt/CSdpCapabilitiesMgr.h"

class IPrivateMspMedia : public IMspMedia
{
public:
    enum EMediaOfferStatus
    {
        eOFFER_UNDECIDED = 0,
        eOFFER_ACCEPTED = 1,
        eOFFER_REJECTED = 2
    };

    [[nodiscard]] virtual QvResult SetMediaDirection(CSdpParser::EAttributeType eDirection) = 0;
    virtual CSdpParser::EAttributeType GetMediaDirection() = 0;
    virtual void SetMediaStatusEvent(EMspMediaStatusEvent eStatus) = 0;
    virtual void SetRemoteMediaConfiguration(unsigned uStream, const CSdpCapabilitiesMgr& rPeer) = 0;
    virtual bool IsMediaValid() const = 0;
    virtual bool IsMediaNegotiationValid(const CSdpLevelMedia& rMedia) const = 0;
    [[nodiscard]] virtual QvResult SetMode(EMediaTransportMode eMode, EMediaEncoding eEncoding) = 0;
    virtual QvResult GetMode(EMediaTransportMode& reMode, EMediaEncoding& reEncoding) const = 0;
    virtual QvResult Remove() = 0;
    virtual bool IsRemoved() const = 0;
    virtual QvResult Bind(const CSocketAddr& rLocal) = 0;
    virtual QvResult Unbind() = 0;
    virtual bool IsBound() const = 0;
    // Binds the bound stream's RTP again on another local address (the engine session goes
    // inactive meanwhile); the last exchange must then be applied again (UpdateMediaStatus).
    virtual QvResult MoveTo(const CSocketAddr& rLocal) = 0;
    virtual void InitCapsMgrStream(const CSocketAddr& rLocal, const CSdpCapabilitiesMgr& rPeer,
                                   CSdpCapabilitiesMgr& rOut, bool bOffer, bool& rbAdded) = 0;
    virtual unsigned GetMediaOfferStatus() const = 0;
    virtual QvResult UpdateMediaStatus(const CSdpCapabilitiesMgr& rNegotiated, const CSdpCapabilitiesMgr& rPeer,
                                       unsigned uStream) = 0;
    virtual void CancelOffer() = 0;
    // The peer's host as its signalling shows it, for the media's source learning (applied with
    // the next UpdateMediaStatus; an invalid address: unknown).
    virtual void SetPeerSignallingHost(const CSocketAddr& /*rHost*/) {}
};

inline constexpr SEComGuid IID_IPrivateMspMedia = MakeEComGuid("IPrivateMspMedia");
