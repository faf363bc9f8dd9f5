// The socket transport behind DAVUModuleSocketTransport. Lock order: the relay map's lock may be
// held while a transport's locks are taken, never the other way round, so no relay map call is
// made under the socket lock.
#pragma once

#include <atomic>
#include <memory>

#include "base/rtpsource/CRtpSourceLearner.h"
#include "voice_engine/core/network/DAVUModuleSocketTransport.h"
#include "voice_engine/platform/DAVUCriticalSection.h"

class DAVUSocketManager;

class DAVUModuleSocketTransportImpl : public DAVUModuleSocketTransport
{
public:
    static constexpr size_t kADDRESS_TEXT = 64;

    DAVUModuleSocketTransportImpl(long id, unsigned char numSocketThreads, DAVUSocketTransportObserver* observer);
    ~DAVUModuleSocketTransportImpl() override;

    int Version(char* version, unsigned long& remaining, unsigned long& position) const override;
    int ChangeUniqueId(long id) override;
    int TimeUntilNextProcess() override { return 100; }
    int Process() override { return 0; }

    int InitializeSendSockets(const char* ipaddr, unsigned short rtpPort, unsigned short rtcpPort) override;
    int InitializeReceiveSockets(DAVUSocketTransportData* packetCallback, unsigned short rtpPort, const char* ipaddr,
                                 const char* multicastIpAddr, unsigned short rtcpPort, bool relay) override;
    int InitializeSourcePorts(unsigned short rtpPort, unsigned short rtcpPort) override;
    int SourcePorts(unsigned short& rtpPort, unsigned short& rtcpPort) const override;
    int ReceiveSocketInformation(char* ipaddr, unsigned short& rtpPort, unsigned short& rtcpPort, char* multicastIpAddr,
                                 bool& relay) const override;
    int SendSocketInformation(char* ipaddr, unsigned short& rtpPort, unsigned short& rtcpPort) const override;
    int RemoteSocketInformation(char* ipaddr, unsigned short& rtpPort, unsigned short& rtcpPort) const override;
    int SetQoS(bool enable, long serviceType, unsigned long maxBitrate, long overrideDSCP, bool audio) override;
    int QoS(bool& enabled, long& serviceType, long& overrideDSCP) const override;
    int SetToS(long DSCP, bool useSetSockopt) override;
    int ToS(long& DSCP, bool& useSetSockopt) const override;
    int EnableIpV6() override;
    bool IpV6Enabled() const override;
    int SetFilterIP(const char* ipaddr) override;
    int FilterIP(char* ipaddr) const override;
    int SetFilterPorts(unsigned short rtpFilterPort, unsigned short rtcpFilterPort) override;
    int FilterPorts(unsigned short& rtpFilterPort, unsigned short& rtcpFilterPort) const override;
    int StartReceiving(unsigned long numberOfSocketBuffers) override;
    int StopReceiving() override;
    bool Receiving() const override { return _receiving.load(std::memory_order_acquire); }
    bool SendSocketsInitialized() const override;
    bool SourcePortsInitialized() const override;
    bool ReceiveSocketsInitialized() const override;
    int SendRaw(const char* data, unsigned long length, long isRTCP, unsigned short portnr, const char* ip) override;
    int SendRTPPacketTo(const char* data, unsigned long length, const davu_sockaddr_storage& to) override;
    int SendRTCPPacketTo(const char* data, unsigned long length, const davu_sockaddr_storage& to) override;
    int SetSendIP(const char* ipaddr) override;
    int SetSendPorts(unsigned short rtpPort, unsigned short rtcpPort) override;
    int LastError() const override { return _lastError.load(std::memory_order_relaxed); }
    unsigned long DroppedBySourceFilter() const override { return _filterDrops.load(std::memory_order_relaxed); }
    int SetSignallingHost(const char* ipaddr) override;

    int SendPacket(int channel, const void* data, int length) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;

    // A datagram of the shared port handed on by the relay map: to the data callback while
    // receiving.
    void DeliverRelayed(bool bRtcp, const char* data, long length, const char* fromIP, unsigned short fromPort);
    // The socket used for the kind's sending, for the platform-level read-back of tests.
    DAVUSocket* Sender(bool bRtcp) const;

private:
    static void IncomingRTPCallback(void* owner, const char* data, long length, const davu_sockaddr_storage* from);
    static void IncomingRTCPCallback(void* owner, const char* data, long length, const davu_sockaddr_storage* from);
    void IncomingFunction(bool bRtcp, const char* data, long length, const davu_sockaddr_storage* from);
    // Under the socket lock: whether the source may reach the channel.
    bool SourceAllowed(bool bRtcp, const davu_sockaddr_storage& from, const char* data, long length);
    bool LatchedSourceAllowed(bool bRtcp, const davu_sockaddr_storage& from, const char* data, long length);
    bool RtcpSourceAllowed(const davu_sockaddr_storage& from, const SRtpSourceEndpoint& source);
    bool CompletesProbation(const davu_sockaddr_storage& from, const char* data);
    // pRtp: the RTP datagram the source is taken on (null: it names no stream).
    void TakeSource(const davu_sockaddr_storage& from, const SRtpSourceEndpoint& source, ERtpSourceRank eRank,
                    const char* pRtp);
    static SRtpSourceEndpoint EndpointOf(const davu_sockaddr_storage& rAddress);

    int SetUpReceiveSockets(DAVUSocketTransportData* packetCallback, unsigned short rtpPort, const char* ipaddr,
                            const char* multicastIpAddr, unsigned short rtcpPort, bool relay, bool relayOwner);
    int EnterRelay(DAVUSocketTransportData* packetCallback, unsigned short rtpPort, const char* ipaddr,
                   const char* multicastIpAddr, unsigned short rtcpPort);
    void LeaveRelay();
    // Under the socket lock.
    int BindLocal(bool bRtcp);
    void CloseReceiveSockets();
    void CloseSourceSockets();
    void BuildDestinations();
    int SetMulticastTtl();
    int SendOn(bool bRtcp, const char* data, long length);
    int SetUpSocketOnDemand(bool bRtcp);
    bool SocketValid(bool bRtcp) const;
    uint16_t AddressKey() const;

    std::atomic<long> _id;
    std::unique_ptr<DAVUCriticalSection> _socketLock;
    std::unique_ptr<DAVUCriticalSection> _callbackLock;
    DAVUSocketManager* _socketManager = nullptr;
    std::atomic<int> _lastError{0};
    uint16_t _destinationRtpPort = 0;
    uint16_t _destinationRtcpPort = 0;
    uint16_t _localRtpPort = 0;
    uint16_t _localRtcpPort = 0;
    uint16_t _sourceRtpPort = 0;
    uint16_t _sourceRtcpPort = 0;
    uint16_t _lastSourceRtpPort = 0;
    uint16_t _lastSourceRtcpPort = 0;
    char _lastSourceAddress[kADDRESS_TEXT] = "";
    char _destinationAddress[kADDRESS_TEXT] = "";
    char _localAddress[kADDRESS_TEXT] = "";
    char _multicastAddress[kADDRESS_TEXT] = "";
    DAVUSocket* _rtpReceive = nullptr;
    DAVUSocket* _rtcpReceive = nullptr;
    DAVUSocket* _rtpSource = nullptr;
    DAVUSocket* _rtcpSource = nullptr;
    davu_sockaddr_storage _destinationRtp{};
    davu_sockaddr_storage _destinationRtcp{};
    davu_sockaddr_storage _localRtpSource{};
    davu_sockaddr_storage _localRtcpSource{};
    long _tos = 0;
    std::atomic<bool> _relay{false};
    std::atomic<bool> _receiving{false};
    bool _tosThroughSockopt = false;
    bool _qosEnabled = false;
    mutable std::atomic<bool> _ipV6Frozen{false};
    std::atomic<bool> _ipV6{false};
    long _qosServiceType = 0;
    long _qosOverrideDSCP = 0;
    unsigned long _qosMaxBitrate = 0;
    davu_sockaddr_storage _filter{};
    // Without a filter, the source RTP and RTCP are taken from is learnt by rank against the
    // announced destination; a source other than the announced one is first on probation (RTP in
    // sequence of one SSRC), each of a few sources in a slot of its own. When another source is
    // taken the destinations name it.
    static constexpr unsigned kPROBATION = 4;
    static constexpr unsigned kCANDIDATES = 4;
    struct SCandidate
    {
        davu_sockaddr_storage from{};
        uint32_t uSsrc = 0;
        uint16_t uNextSeq = 0;
        unsigned uRun = 0;
        uint64_t uLastUse = 0;
    };
    davu_sockaddr_storage _announcedRtp{};
    davu_sockaddr_storage _announcedRtcp{};
    CRtpSourceLearner _learner;
    SCandidate _candidates[kCANDIDATES];
    uint64_t _candidateUses = 0;
    uint16_t _filterRtpPort = 0;
    uint16_t _filterRtcpPort = 0;
    DAVUSocketTransportData* _dataCallback = nullptr;
    std::atomic<unsigned long> _filterDrops{0};
};
