// A media stream the phone can hold, resume and join to a local conference: the audio and video
// streams share these steps and tell their own manager through the hooks below.
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "Sce/SceMsp/CMspMediaBase.h"

// How a held stream shows the hold in its offers; both stream interfaces take these.
struct SMspHoldMethod
{
    enum EHoldMethod
    {
        eHOLD_CONNECTION_ADDRESS = 0,
        eHOLD_DIRECTION = 1,
        eHOLD_DIRECTION_AND_CONNECTION_ADDRESS = 2
    };
};

class CMspMediaHoldable : public CMspMediaBase, public SMspHoldMethod
{
public:
    // IPrivateMspMedia
    QvResult UpdateMediaStatus(const CSdpCapabilitiesMgr& rNegotiated, const CSdpCapabilitiesMgr& rPeer,
                               unsigned uStream) override;
    void CancelOffer() override;
    void SetPeerSignallingHost(const CSocketAddr& rHost) override { m_peerSignallingHost = rHost; }
    void PreTerminateMedia() override;
    QvResult MoveTo(const CSocketAddr& rLocal) override;

    bool IsHeld() const { return m_bHeld; }
    EMediaTransportMode GetHoldMode() const { return m_eHoldMode; }

protected:
    enum EStreamEvent
    {
        eEV_HOLD_DETECTED,
        eEV_RESUME_DETECTED,
        eEV_OPERATION_SUCCEEDED,
        eEV_OPERATION_FAILED
    };

    // pstNode and pszClass name the stream in its traces.
    CMspMediaHoldable(EMspMediaType eType, STraceNode* pstNode, const char* pszClass);

    // Starts the stream's description in rOut; false when it goes out refused (port 0).
    bool AddCapsMgrStream(CSdpParser::EMediaType eType, CSdpCapabilitiesMgr& rOut, bool& rbAdded, unsigned& ruStream);
    // The connection address (0.0.0.0 for a hold shown that way) and RTCP address where they differ from the defaults.
    void AddLocalAddresses(const CSocketAddr& rLocal, CSdpLevelMedia& rStream);
    // The SDES keys of the description; false when the stream had to be refused for want of keys.
    bool AddSdesKeys(CSdpLevelMedia& rStream, bool bOffer, bool& rbAdded);

    QvResult HoldMediaHelper(bool bNotify);
    QvResult ResumeMediaHelper(bool bJoin, bool bNotify);
    QvResult JoinLocalMediaConferenceHelper();
    void OperationDone(bool bSucceeded);

    // Whether the stream has a manager to tell, and telling it.
    virtual bool HasStreamManager() const = 0;
    virtual void NotifyStreamManager(EStreamEvent eEvent) = 0;
    // Whether the stream's status event lets a completed exchange apply.
    virtual bool DoesStatusApply() const = 0;
    // Whether the exchange refused the stream, which then carries no media.
    virtual bool IsRefusedByExchange(const CSdpCapabilitiesMgr&, unsigned) const { return false; }
    // Encoding the stream sends after an applied exchange.
    virtual EMediaEncoding SendingEncoding(const CSdpCapabilitiesMgr& rNegotiated, const CSdpCapabilitiesMgr& rPeer,
                                           unsigned uStream) const = 0;
    // Mode a local resume asks for; a stream may force another.
    virtual EMediaTransportMode ResumeMode(EMediaTransportMode eMode) { return eMode; }

    STraceNode* m_pstTraceNode;
    const char* m_pszTraceClass;
    EHoldMethod m_eHoldMethod;
    EMediaTransportMode m_eHoldMode;
    bool m_bOperationPending;
    // The stream moved: the next status update applies the last exchange again and finishes no
    // hold or resume still waiting for the peer's answer.
    bool m_bMoved;
    bool m_bHeld;
    bool m_bInLocalConference;
    CSocketAddr m_peerSignallingHost;
};
