// One RTP session: local and remote transport addresses (through its transport), local SSRC and
// sequence numbering, clock rate, encoding configurations, its event dispatcher, and the two
// chains of steps that every received and every sent packet walks.
#pragma once

#include <atomic>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Rtp/RtpCore/RtpInterfaces.h"

class CRtpSession : public CEComUnknown,
                    public IPrivateRtpSession,
                    public IRtpSession,
                    public IRtpTransportSyncSocket,
                    public IRtpTransportAsyncSocket,
                    public IRtpPacketAllocator,
                    public IRtpEventDispatcher,
                    public IRtpEncodingCfgContainer,
                    public IPrivateRtpIncoming,
                    public IPrivateRtpMediaPathBinding,
                    public IRtpOutgoing,
                    public IRtpEventHandler
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCRtpSession();
    static QvResult FinalizeCRtpSession();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IPrivateRtpSession
    QvResult Initialize(IRtpStackMgr* pStackMgr, CRtpPacketPool* pPool, const SEComGuid* pTransportClassId) override;
    void Process() override;
    IPrivateRtpTransport* GetTransport() override;

    // IRtpSession
    QvResult AddService(const SEComGuid* pClassId) override;
    QvResult RemoveService(ECoreSvc eService) override;
    QvResult BindEndSystem(IRtpIncoming* pEndSystem) override;
    QvResult UnbindEndSystem() override;
    IRtpIncoming* GetEndSystem() override;
    IRtpStackMgr* GetStackMgr() override;
    QvResult Open(ETransportMode eMode) override;
    void Close() override;
    QvResult SetTransportMode(ETransportMode eMode) override;
    ETransportMode GetTransportMode() override { return m_eTransportMode; }
    QvResult ClearTransportAddresses() override;
    void Reset() override;
    QvResult GetLocalSsrc(unsigned* puSsrc) override;
    QvResult SetLocalSsrc(unsigned uSsrc) override;
    QvResult SetInitialSequenceNumber(uint16_t uSequence) override;
    unsigned GetTimestampClockRate() override;
    QvResult SetTimestampClockRate(unsigned uRateHz) override;
    unsigned GetSessionId() override { return m_uSessionId; }
    QvResult GetService(ECoreSvc eService, const SEComGuid* pIid, void** ppInterface) override;

    // IRtpTransportSyncSocket
    QvResult SetLocalAddresses(const CSocketAddr* pRtp, const CSocketAddr* pRtcp, uint16_t uValue) override;
    QvResult GetRtpLocalAddress(CSocketAddr* pOut) override;
    QvResult GetRtcpLocalAddress(CSocketAddr* pOut) override;
    QvResult SetRemoteAddresses(const CSocketAddr* pRtp, const CSocketAddr* pRtcp) override;
    QvResult GetRtpRemoteAddress(CSocketAddr* pOut) override;
    QvResult GetRtcpRemoteAddress(CSocketAddr* pOut) override;
    int GetRtpSocketHandle() override;
    int GetRtcpSocketHandle() override;

    // IRtpTransportAsyncSocket
    QvResult SetRtpSocket(IAsyncSocket* pSocket) override;
    QvResult SetRtcpSocket(IAsyncSocket* pSocket) override;

    // IRtpPacketAllocator
    CRtpPacket* CreateRtpPacket(uint16_t uFixHdrSize) override;
    CRtpPacket* CreateRtpPacket(const CRtpPacket& rSource) override;
    void ReleaseRtpPacket(CRtpPacket* pPacket) override;

    // IRtpEventDispatcher
    QvResult RegisterEventHandler(unsigned uEvent, IRtpEventHandler* pHandler) override;
    QvResult UnregisterEventHandler(unsigned uEvent, IRtpEventHandler* pHandler) override;

    // IRtpEncodingCfgContainer
    QvResult CopyContainerFrom(const IRtpEncodingCfgContainer* pSource) override;
    IRtpEncodingCfg* GetRtpEncodingCfg(IRtpEncodingCfg::ERtpEncoding eEncoding) const override;
    IRtpEncodingCfg::ERtpEncoding GetRtpEncoding(uint8_t uPayloadType,
                                                 IRtpEncodingCfg::EPayloadTypeDirection eDirection) const override;
    QvResult ResetContainer() override;

    // IPrivateRtpIncoming: the entry of received packets.
    QvResult ProcessIncomingRtpPacket(CRtpPacket* pPacket) override;

    // IPrivateRtpMediaPathBinding
    QvResult SendRtpPacket(CRtpPacket* pPacket) override;
    QvResult SetIncomingPacketHandler(IRtpIncoming* pHandler) override;
    IRtpIncoming* GetIncomingPacketHandler() override;
    IRtpSession* GetRtpSession() override;

    // IRtpOutgoing: the entry of sent packets.
    QvResult ProcessOutgoingRtpPacket(CRtpPacket* pPacket) override;

    // IRtpEventHandler
    QvResult HandleEvent(const CRtpEvent& rEvent) override;

private:
    CRtpSession();
    ~CRtpSession() override;

    QvResult InsertIncomingStep(IPrivateRtpIncomingStep* pStep);
    QvResult InsertOutgoingStep(IPrivateRtpOutgoingStep* pStep);
    void RemoveIncomingStep(IPrivateRtpIncomingStep* pStep);
    void RemoveOutgoingStep(IPrivateRtpOutgoingStep* pStep);
    QvResult AddStep(IPrivateRtpStep* pStep);
    void RemoveStep(IPrivateRtpStep* pStep);
    QvResult AddMultiplexer();
    void RemoveMultiplexer();
    QvResult AddSsrcCollisionMgr();
    void RemoveSsrcCollisionMgr();
    QvResult AddTransport(const SEComGuid* pClassId);
    void RemoveTransport();
    bool IsSessionClosedAndSettingServices();
    void RemoveServiceHelper(unsigned uService);

    QvResult ValidateNewTransportMode(ETransportMode eMode);
    void SetTransportModeHelper(ETransportMode eMode);
    void DefineSsrc(unsigned uSsrc);
    void InvalidateSsrc();
    void ReleaseAllAddresses();
    void Dispatch(uint32_t uEvent, void* pData);
    IRtpTransportSyncSocket* QuerySyncSocket();

    CSharedPtr<IRtpStackMgr> m_spStackMgr;
    CRtpPacketPool* m_pPacketPool;
    ETransportMode m_eTransportMode;
    unsigned m_uLocalSsrc;
    bool m_bSsrcValid;
    uint16_t m_uSequenceNumber;
    bool m_bSequenceNumberValid;
    unsigned m_uTimestampClockRate;
    bool m_bMediaPathIsLocked;
    CSharedPtr<IEComUnknown> m_spEventDispatcher;  // aggregated
    IPrivateRtpEventDispatcher* m_pPrivEventDispatcher;
    IRtpEventDispatcher* m_pPubEventDispatcher;
    CSharedPtr<IRtpEncodingCfgContainer> m_spEncodingCfgContainer;
    CSharedPtr<IPrivateRtpStep> m_spSsrcCollisionMgr;
    CSharedPtr<IPrivateRtpMultiplexer> m_spMultiplexer;
    CSharedPtr<IPrivateRtpTransport> m_spPrivateRtpTransport;
    CSharedPtr<IEComUnknown> m_aspServices[eSVC_LAST + 1];
    IRtpOutgoing* m_pFirstOutgoingStep;
    IPrivateRtpIncoming* m_pFirstIncomingStep;
    unsigned m_uSessionId;

    static std::atomic<unsigned> ms_atomicSessionIdCounter;
};
