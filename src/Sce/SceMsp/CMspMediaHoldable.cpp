#include "Sce/SceMsp/CMspMediaHoldable.h"

#include <utility>

#include "Framework/Basic/QvAssert.h"
#include "Sce/SceMsp/CMspHelpers.h"
#include "Sce/SceMsp/MspTrace.h"

namespace
{
bool SameAddress(const CSocketAddr& rA, const CSocketAddr& rB)
{
    return rA.GetFamily() == rB.GetFamily() && rA.GetAddress(false) == rB.GetAddress(false);
}

CSocketAddr PeerRtpAddress(const CSdpLevelMedia& rPeer)
{
    CSocketAddr addr;
    if (QV_FAILED(addr.SetAddress(rPeer.GetConnectionData(0).GetConnectionAddress().CStr(),
                                  static_cast<uint16_t>(rPeer.GetMediaAnnouncement().GetPort()))))
    {
        addr.Reset();
    }
    return addr;
}

bool IsAnyAddressText(const CString& rstr)
{
    return rstr == "0.0.0.0";
}
}  // namespace

CMspMediaHoldable::CMspMediaHoldable(EMspMediaType eType, STraceNode* pstNode, const char* pszClass)
    : CMspMediaBase(eType),
      m_pstTraceNode(pstNode),
      m_pszTraceClass(pszClass),
      m_eHoldMethod(eHOLD_DIRECTION),
      m_eHoldMode(eMTM_NONE),
      m_bOperationPending(false),
      m_bMoved(false),
      m_bHeld(false),
      m_bInLocalConference(false)
{
}

bool CMspMediaHoldable::AddCapsMgrStream(CSdpParser::EMediaType eType, CSdpCapabilitiesMgr& rOut, bool& rbAdded,
                                         unsigned& ruStream)
{
    if (!IsMediaValid() || m_bRemoved || m_uMediaOfferStatus == eOFFER_REJECTED)
    {
        rbAdded = false;
        rOut.AddStream(eType,
                       m_eMediaSecurityCfg == eSECURITY_SDES_REQUIRED ? CSdpParser::eRTP_SAVP : CSdpParser::eRTP_AVP, 0,
                       ruStream);
        return false;
    }
    rbAdded = true;
    if (m_eMediaSecurityCfg == eSECURITY_RTP ||
        (m_eMediaSecurityCfg == eSECURITY_SDES_WHEN_ENABLED && !m_bEnableSdesNegotiation))
    {
        if (m_spSrtpCfg != nullptr)
        {
            m_spSrtpCfg->EnableSrtp(false);
        }
        m_eMediaSecurityCfg = eSECURITY_RTP;
    }
    else if (m_spSrtpCfg != nullptr)
    {
        m_spSrtpCfg->EnableSrtp(true);
    }
    rOut.AddStream(eType, m_eMediaSecurityCfg == eSECURITY_RTP ? CSdpParser::eRTP_AVP : CSdpParser::eRTP_SAVP,
                   m_localRtpAddress.GetPort(), ruStream);
    return true;
}

void CMspMediaHoldable::AddLocalAddresses(const CSocketAddr& rLocal, CSdpLevelMedia& rStream)
{
    if (m_bHeld &&
        (m_eHoldMethod == eHOLD_CONNECTION_ADDRESS || m_eHoldMethod == eHOLD_DIRECTION_AND_CONNECTION_ADDRESS))
    {
        CSdpFieldConnectionData connection;
        connection.SetNetworkTypeString("IN");
        connection.SetAddressTypeString("IP4");
        connection.SetConnectionAddress("0.0.0.0");
        rStream.AddConnectionData(connection);
    }
    else if (!SameAddress(m_localRtpAddress, rLocal))
    {
        CSdpFieldConnectionData connection;
        connection.SetNetworkTypeString("IN");
        connection.SetAddressTypeString(
            CSdpParser::GetAddressTypeStrFromId(CMspHelpers::GetEAddressType(m_localRtpAddress.GetFamily())));
        connection.SetConnectionAddress(m_localRtpAddress.GetAddress(true).CStr());
        rStream.AddConnectionData(connection);
    }
    if (!SameAddress(m_localRtcpAddress, m_localRtpAddress) ||
        m_localRtcpAddress.GetPort() != static_cast<uint16_t>(m_localRtpAddress.GetPort() + 1))
    {
        CSdpFieldAttributeRtcp& rRtcp = rStream.GetRtcp();
        rRtcp.UpdateNetworkTypeIdHelper(CSdpParser::eIN);
        rRtcp.UpdateAddressTypeIdHelper(CMspHelpers::GetEAddressType(m_localRtcpAddress.GetFamily()));
        rRtcp.SetConnectionAddress(m_localRtcpAddress.GetAddress(true).CStr());
        rRtcp.SetPort(m_localRtcpAddress.GetPort());
    }
}

bool CMspMediaHoldable::AddSdesKeys(CSdpLevelMedia& rStream, bool bOffer, bool& rbAdded)
{
    bool bKept = true;
    if (m_eMediaSecurityCfg != eSECURITY_RTP)
    {
        if (bOffer || !m_sdesKeys.GetRemoteCryptoAttributes().IsEmpty())
        {
            m_sdesKeys.GenerateLocalCryptoAttributes(rStream, m_spSrtpCfg.Get());
        }
        const unsigned uCryptos = rStream.GetCryptos().GetSize();
        if (uCryptos == 0 && bOffer && m_eMediaSecurityCfg == eSECURITY_SDES_WHEN_ENABLED)
        {
            if (m_spSrtpCfg != nullptr)
            {
                m_spSrtpCfg->EnableSrtp(false);
            }
            m_eMediaSecurityCfg = eSECURITY_RTP;
            rStream.GetMediaAnnouncement().SetTransportProtocol(CSdpParser::eRTP_AVP);
        }
        else if (uCryptos == 0)
        {
            rbAdded = false;
            bKept = false;
            CSdpFieldMediaAnnouncement announcement = rStream.GetMediaAnnouncement();
            rStream.Reset();
            announcement.SetPort(0);
            rStream.GetMediaAnnouncement() = announcement;
        }
        else if (m_eMediaSecurityCfg == eSECURITY_SDES_WHEN_ENABLED)
        {
            m_eMediaSecurityCfg = eSECURITY_SDES_REQUIRED;
        }
    }
    return bKept;
}

QvResult CMspMediaHoldable::UpdateMediaStatus(const CSdpCapabilitiesMgr& rNegotiated, const CSdpCapabilitiesMgr& rPeer,
                                              unsigned uStream)
{
    QvTrace6(0, m_pstTraceNode, "%s(%p)::UpdateMediaStatus(%p, %p, %u)", m_pszTraceClass,
             static_cast<const void*>(this), static_cast<const void*>(&rNegotiated), static_cast<const void*>(&rPeer),
             static_cast<unsigned>(uStream));
    CMspTraceExit oExitTrace(m_pstTraceNode, m_pszTraceClass, this, "UpdateMediaStatus");
    // After a move nothing new came from the peer: no hold or resume is detected, and a hold or
    // resume still waiting for its answer keeps the mode it set.
    const bool bOperationAnswered = !std::exchange(m_bMoved, false);
    const bool bKeepMode = !bOperationAnswered && m_bOperationPending;
    const EMediaTransportMode ePendingMode = m_eMode;
    QvResult res = resS_OK;
    const bool bRefused = IsRefusedByExchange(rNegotiated, uStream);
    if (!IsMediaValid() || bRefused || !DoesStatusApply() || uStream >= rNegotiated.GetNbStreams() ||
        uStream >= rPeer.GetNbStreams())
    {
        if (m_bRemoved || m_eMediaStatusEvent == eSTATUS_REMOVED || m_eMediaStatusEvent == eSTATUS_DISABLED || bRefused)
        {
            SetMode(eMTM_INACTIVE, eME_PCMU);
            if (m_bBound)
            {
                res = Unbind();
            }
        }
        if (bOperationAnswered)
        {
            OperationDone(true);
        }
        return oExitTrace.Return(res);
    }
    const CSdpLevelMedia& rNegotiatedStream = rNegotiated.GetStream(uStream);
    const CSdpLevelMedia& rPeerStream = rPeer.GetStream(uStream);
    const CSocketAddr peerRtp = PeerRtpAddress(rPeerStream);
    QvAssert(m_spMediaEngineSession != nullptr);
    if (m_spMediaEngineSession == nullptr)
    {
        return oExitTrace.Return(resFE_INVALID_STATE);
    }
    CSdpParser::EAttributeType ePeerDirection = rPeerStream.GetDirection();
    if (ePeerDirection != CSdpParser::eSENDONLY && ePeerDirection != CSdpParser::eRECVONLY &&
        ePeerDirection != CSdpParser::eINACTIVE)
    {
        ePeerDirection = CSdpParser::eSENDRECV;
    }
    if (!m_bBound)
    {
        res = m_spMediaEngineSession->BindToMediaEngine(m_spConfiguration.Get(), false);
        if (QV_SUCCEEDED(res))
        {
            m_bBound = true;
            m_bBoundToEngine = true;
        }
    }
    else
    {
        if (HasStreamManager() && bOperationAnswered)
        {
            const bool bSending = m_eMode == eMTM_SENDRECV || m_eMode == eMTM_SENDONLY;
            if (bSending && (ePeerDirection == CSdpParser::eSENDONLY || ePeerDirection == CSdpParser::eINACTIVE ||
                             IsAnyAddressText(rPeerStream.GetConnectionData(0).GetConnectionAddress())))
            {
                NotifyStreamManager(eEV_HOLD_DETECTED);
            }
            if (((m_eMode == eMTM_INACTIVE || m_eMode == eMTM_RECVONLY) && ePeerDirection == CSdpParser::eSENDRECV) ||
                (m_eMode == eMTM_INACTIVE && ePeerDirection == CSdpParser::eSENDONLY))
            {
                NotifyStreamManager(eEV_RESUME_DETECTED);
            }
        }
        SetMode(eMTM_INACTIVE, eME_PCMU);
        res = resS_OK;
    }
    if (peerRtp.IsValidAddress() && !IsAnyAddressText(rPeerStream.GetConnectionData(0).GetConnectionAddress()))
    {
        m_spMediaEngineSession->SetRtpSignallingHost(m_peerSignallingHost);
        m_spMediaEngineSession->SetRtpRemoteAddress(peerRtp);
    }
    CSocketAddr peerRtcp = peerRtp;
    const CSdpFieldAttributeRtcp& rRtcp = rPeerStream.GetRtcp();
    if (rRtcp.GetPort() > 0 && rRtcp.GetPort() <= 65535)
    {
        if (!rRtcp.GetConnectionAddress().IsEmpty())
        {
            peerRtcp.SetAddress(rRtcp.GetConnectionAddress().CStr(), static_cast<uint16_t>(rRtcp.GetPort()));
        }
        peerRtcp.SetPort(static_cast<uint16_t>(rRtcp.GetPort()));
    }
    else
    {
        peerRtcp.SetPort(static_cast<uint16_t>(peerRtp.GetPort() + 1));
    }
    m_spMediaEngineSession->SetRtcpRemoteAddress(peerRtcp);

    if (QV_FAILED(SetMediaConfigurations(rNegotiated, uStream, rPeer)))
    {
        // The negotiated keys cannot be used: no media flows rather than media without them.
        SetMode(eMTM_INACTIVE, eME_PCMU);
        if (m_pMediaManager != nullptr)
        {
            m_pMediaManager->EvTerminalFailure();
        }
        OperationDone(false);
        return oExitTrace.Return(resFE_FAIL);
    }

    const EMediaEncoding eSending = SendingEncoding(rNegotiated, rPeer, uStream);

    EMediaTransportMode eMode = CMspHelpers::GetEMediaTransportMode(rNegotiatedStream.GetDirection());
    if (m_eHoldMethod == eHOLD_CONNECTION_ADDRESS && eMode == eMTM_INACTIVE)
    {
        eMode = CMspHelpers::GetEMediaTransportMode(ePeerDirection);
    }
    if (m_bHeld && m_eHoldMethod != eHOLD_CONNECTION_ADDRESS)
    {
        if ((ePeerDirection == CSdpParser::eRECVONLY || ePeerDirection == CSdpParser::eSENDRECV) &&
            m_eHoldMode == eMTM_INACTIVE)
        {
            m_eHoldMode = eMTM_SENDONLY;
        }
        else if (ePeerDirection == CSdpParser::eINACTIVE && m_eHoldMode == eMTM_SENDONLY)
        {
            m_eHoldMode = eMTM_INACTIVE;
        }
        eMode = m_eHoldMode;
    }
    if (ePeerDirection == CSdpParser::eSENDONLY)
    {
        eMode = eMTM_RECVONLY;
    }
    else if (ePeerDirection == CSdpParser::eINACTIVE)
    {
        eMode = eMTM_INACTIVE;
    }
    else if (eMode == eMTM_SENDONLY && m_bHeld)
    {
        eMode = eMTM_SENDONLY;
    }
    SetMode(bKeepMode ? ePendingMode : eMode, eSending);
    if (bOperationAnswered)
    {
        OperationDone(true);
    }
    return oExitTrace.Return(res);
}

QvResult CMspMediaHoldable::MoveTo(const CSocketAddr& rLocal)
{
    const QvResult res = CMspMediaBase::MoveTo(rLocal);
    m_bMoved = m_bMoved || QV_SUCCEEDED(res);
    return res;
}

void CMspMediaHoldable::OperationDone(bool bSucceeded)
{
    if (m_bOperationPending && HasStreamManager())
    {
        m_bOperationPending = false;
        if (bSucceeded)
        {
            NotifyStreamManager(eEV_OPERATION_SUCCEEDED);
        }
        else
        {
            NotifyStreamManager(eEV_OPERATION_FAILED);
        }
    }
}

QvResult CMspMediaHoldable::HoldMediaHelper(bool bNotify)
{
    QvTrace6(0, m_pstTraceNode, "%s(%p)::HoldMedia(%i)", m_pszTraceClass, static_cast<const void*>(this),
             bNotify ? 1 : 0);
    CMspTraceExit oExitTrace(m_pstTraceNode, m_pszTraceClass, this, "HoldMedia");
    if (!IsMediaValid())
    {
        return oExitTrace.Return(resFE_FAIL);
    }
    if (m_bHeld || !m_bBound || !m_bBoundToEngine)
    {
        return oExitTrace.Return(resFE_INVALID_STATE);
    }
    m_bHeld = true;
    if (m_eHoldMethod != eHOLD_CONNECTION_ADDRESS)
    {
        if (m_eMode == eMTM_SENDRECV)
        {
            m_eHoldMode = eMTM_SENDONLY;
        }
        else if (m_eMode == eMTM_RECVONLY)
        {
            m_eHoldMode = eMTM_INACTIVE;
        }
        else if (m_eHoldMethod == eHOLD_DIRECTION)
        {
            if (m_eHoldMode == eMTM_NONE)
            {
                m_eHoldMode = eMTM_INACTIVE;
            }
            if (QV_SUCCEEDED(m_spMediaEngineSession->UnbindFromMediaEngine()))
            {
                m_bBoundToEngine = false;
            }
            if (HasStreamManager())
            {
                NotifyStreamManager(eEV_OPERATION_SUCCEEDED);
            }
            return oExitTrace.Return(resS_OK);
        }
        else
        {
            m_eHoldMode = eMTM_NONE;
        }
        m_eMediaDirection = CMspHelpers::GetEAttributeType(m_eHoldMode);
    }
    QvAssert(m_pMediaManager != nullptr);
    if (QV_SUCCEEDED(m_spMediaEngineSession->UnbindFromMediaEngine()))
    {
        m_bBoundToEngine = false;
    }
    m_bOperationPending = true;
    if (bNotify && m_pMediaManager != nullptr)
    {
        m_pMediaManager->EvMediaUpdated();
    }
    return oExitTrace.Return(resS_OK);
}

QvResult CMspMediaHoldable::ResumeMediaHelper(bool bJoin, bool bNotify)
{
    QvTrace6(0, m_pstTraceNode, "%s(%p)::ResumeMediaHelper(%i, %i)", m_pszTraceClass, static_cast<const void*>(this),
             bJoin ? 1 : 0, bNotify ? 1 : 0);
    CMspTraceExit oExitTrace(m_pstTraceNode, m_pszTraceClass, this, "ResumeMediaHelper");
    if (!IsMediaValid())
    {
        return oExitTrace.Return(resFE_FAIL);
    }
    if (!((m_bHeld && !m_bBoundToEngine) || m_bInLocalConference))
    {
        return oExitTrace.Return(resFE_INVALID_STATE);
    }
    m_bHeld = false;
    EMediaTransportMode eNewMode = m_eMode;
    if (m_eHoldMethod != eHOLD_CONNECTION_ADDRESS)
    {
        if (m_eMode == eMTM_SENDONLY)
        {
            eNewMode = eMTM_SENDRECV;
        }
        else if (m_eMode == eMTM_INACTIVE)
        {
            eNewMode = m_eHoldMode == eMTM_SENDONLY ? eMTM_SENDRECV : eMTM_RECVONLY;
        }
        else if (m_eMode == eMTM_NONE && m_eHoldMethod == eHOLD_DIRECTION && bJoin)
        {
            return oExitTrace.Return(resS_OK);
        }
        eNewMode = ResumeMode(eNewMode);
        m_eMediaDirection = CMspHelpers::GetEAttributeType(eNewMode);
    }
    if (!bJoin)
    {
        m_bInLocalConference = false;
    }
    QvAssert(m_pMediaManager != nullptr);
    if (!m_bBoundToEngine && m_spMediaEngineSession != nullptr &&
        QV_SUCCEEDED(m_spMediaEngineSession->BindToMediaEngine(m_spConfiguration.Get(), false)))
    {
        m_bBoundToEngine = true;
    }
    SetMode(eNewMode, m_eEncoding);
    m_bOperationPending = true;
    if (bNotify && m_pMediaManager != nullptr)
    {
        m_pMediaManager->EvMediaUpdated();
    }
    return oExitTrace.Return(resS_OK);
}

QvResult CMspMediaHoldable::JoinLocalMediaConferenceHelper()
{
    QvTrace6(0, m_pstTraceNode, "%s(%p)::JoinLocalMediaConference()", m_pszTraceClass, static_cast<const void*>(this));
    CMspTraceExit oExitTrace(m_pstTraceNode, m_pszTraceClass, this, "JoinLocalMediaConference");
    m_bInLocalConference = true;
    if (m_bHeld)
    {
        return oExitTrace.Return(QV_FAILED(ResumeMediaHelper(true, true)) ? resFE_FAIL : resS_OK);
    }
    m_bOperationPending = true;
    if (m_pMediaManager != nullptr)
    {
        m_pMediaManager->EvMediaUpdated();
    }
    return oExitTrace.Return(resS_OK);
}

void CMspMediaHoldable::CancelOffer()
{
    QvTrace6(0, m_pstTraceNode, "%s(%p)::CancelOffer()", m_pszTraceClass, static_cast<const void*>(this));
    CMspTraceExit oExitTrace(m_pstTraceNode, m_pszTraceClass, this, "CancelOffer");
    OperationDone(false);
}

void CMspMediaHoldable::PreTerminateMedia()
{
    QvTrace6(0, m_pstTraceNode, "%s(%p)::PreTerminateMedia()", m_pszTraceClass, static_cast<const void*>(this));
    CMspTraceExit oExitTrace(m_pstTraceNode, m_pszTraceClass, this, "PreTerminateMedia");
    OperationDone(false);
    CMspMediaBase::PreTerminateMedia();
}
