// One voice channel: owns its RTP/RTCP module and its own UDP sockets and stands between them and
// the rest of the engine. Towards the module it is the send transport (each packet is optionally
// encrypted and handed to the host's transport, or else to the channel's sockets), towards the
// sockets the sink of what they receive, and the receiver of parsed payloads and events, which it
// puts into its jitter buffers under the sound-card stream's lock and turns into reports for the
// host. The transport, the ciphers and the flags are atomics: the packet paths read them while
// API threads change them.
#pragma once

#include <stdint.h>

#include <atomic>

#include "voice_engine/core/network/DAVUModuleSocketTransport.h"
#include "voice_engine/core/network/RtpModuleAudioSender.h"
#include "voice_engine/platform/DAVUTypes.h"
#include "voice_engine/platform/DAVU_transport.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"

class codecManager;
class DAVUModuleProcessThread;
class DAVUModuleRtpRtcp;
class DAVUSndCardStream;
class DAVU_encryption;
class DAVUModuleSRTP;
class DAVURtpDump;
class DORIVEBaseImpl;
class Tx_Demux;
class VECallbackManager;

class VEchannelState : public DAVU_transport,
                       public DAVURtpData,
                       public DAVUSocketTransportData,
                       public DAVURtpFeedback,
                       public DAVURtcpFeedback
{
public:
    // The cipher buffers: no packet on the wire is larger.
    static constexpr int kCIPHER_BUFFER = 1500;

    // engine hears of source changes and APP packets for the host's observers; may be null.
    VEchannelState(long instanceId, int channel, DORIVEBaseImpl* engine, codecManager* manager,
                   VECallbackManager* callbackManager, Tx_Demux* txDemux, DAVUSndCardStream* soundCard,
                   DAVUModuleProcessThread* processThread);
    ~VEchannelState() override;

    VEchannelState(const VEchannelState&) = delete;
    VEchannelState& operator=(const VEchannelState&) = delete;

    // False when the module is missing or one of its set-up steps failed.
    bool InitRtpRtcpModule();
    DAVUModuleRtpRtcp* RtpModule() const { return _rtpModule; }
    DAVURtpAudioSender* AudioSender() { return _audioSender; }
    int ChannelNumber() const { return _channel; }

    // The channel's own sockets become its transport; false without a socket transport module.
    bool InitSocketTransportModule();
    // Under the API lock, after the channel starts or stops sending or listening or changes its
    // keep-alive or dead-or-alive watch: the RTP/RTCP module is processed only while one of them
    // is on, so that a channel that only plays files costs the process thread no wake-ups.
    void UpdateRtpModuleSchedule();
    // Where the packets the channel's own sockets receive go in; set before they can arrive.
    void SetPacketIngress(DORIVEBaseImpl* ingress) { _ingress = ingress; }
    // Borrowed; null when the module could not be made.
    DAVUModuleSocketTransport* SocketTransport() const { return _socketTransport; }
    // Null goes back to the channel's own sockets.
    void SetSendTransport(DAVU_transport* transport);
    bool ExternalTransport() const { return _externalTransport.load(std::memory_order_acquire); }
    // An RTCP port of -1 is the RTP port + 1. 0, or -1 when the socket layer refused (its
    // LastError says why).
    int InitReceiveSockets(unsigned short rtpPort, const char* ipAddr, const char* multicastIpAddr, int rtcpPort);
    // Refused with an external transport.
    int InitSendSockets(const char* ipAddr, unsigned short rtpPort, int rtcpPort);
    bool ReceiveSocketsInitialized() const;
    // A packet of the host's own on the current transport, with no cipher: the transport's result.
    int SendPacketRaw(const void* data, int len, bool isRTCP);
    // With an external transport the listen flag, else whether the sockets receive.
    bool Receiving() const;
    void SetReceiving(bool receiving) { _receiving.store(receiving, std::memory_order_release); }
    bool Playing() const { return _playing.load(std::memory_order_acquire); }
    void SetPlaying(bool playing) { _playing.store(playing, std::memory_order_release); }
    void ClearOldStyleCN() { _oldStyleCN.store(false, std::memory_order_relaxed); }
    void ResetDroppedPackets() { _droppedPackets.store(0, std::memory_order_relaxed); }
    int DroppedPackets() const { return _droppedPackets.load(std::memory_order_relaxed); }
    int FailedSends() const { return _failedSends.load(std::memory_order_relaxed); }
    void SetPlayoutTimeStamp(uint32_t timestamp) { _playoutTimeStamp.store(timestamp, std::memory_order_relaxed); }
    uint32_t PlayoutTimeStamp() const { return _playoutTimeStamp.load(std::memory_order_relaxed); }

    // Each direction has its own cipher; a direction switched on without one fails closed.
    bool SetReceiveDecryption(DAVU_encryption* cipher, bool enable);
    bool SetSendEncryption(DAVU_encryption* cipher, bool enable);
    bool Decrypting() const { return _decrypt.load(std::memory_order_acquire); }
    // SRTP and SRTCP for one direction through the channel's own module: 0, or -1 when the
    // module refuses, which leaves the direction as it was. SRTP leaves a direction only when
    // it is disabled here; the host's cipher cannot displace it.
    int EnableSRTPEncrypt(int cipherType, int cipherKeyLen, int authType, int authKeyLen, int authTagLen, int level,
                          const unsigned char* key);
    int EnableSRTPDecrypt(int cipherType, int cipherKeyLen, int authType, int authKeyLen, int authTagLen, int level,
                          const unsigned char* key);
    int DisableSRTPEncrypt();
    int DisableSRTPDecrypt();
    // The host's cipher on both directions, or off with none; directions under SRTP keep it.
    void SetHostEncryption(DAVU_encryption* cipher, bool enable);
    // A received packet deciphered into the channel's own buffer, or null when it must be
    // dropped (no cipher, a packet larger than the buffer, or the cipher refused it).
    const uint8_t* Decrypt(const uint8_t* in, int inLen, int& outLen);
    const uint8_t* DecryptRTCP(const uint8_t* in, int inLen, int& outLen);

    // The recorders of received and sent packets, both in their wire form: what arrived before
    // any deciphering and what leaves after any ciphering, so no clear media of a protected
    // direction is ever written. Null when they could not be made.
    DAVURtpDump* IncomingDump() const { return _incomingDump; }
    DAVURtpDump* OutgoingDump() const { return _outgoingDump; }
    // The next RTP packet handed to the transport leaves with this payload type and marker.
    void SetExtraPacket(uint8_t payloadType, bool markerBit);
    void ClearExtraPacket() { _extraPacketByte.store(-1, std::memory_order_release); }

    // ms: the average receive delay and one packet, at most 1000.
    int GetAverageDelay() const;
    void ResetDeadOrAliveCounters();
    int DeadReports() const { return _deadReports.load(std::memory_order_relaxed); }
    int AliveReports() const { return _aliveReports.load(std::memory_order_relaxed); }
    int AverageReceiveDelay() const { return _averageDelay; }
    uint32_t PacketLengthEstimate() const { return _packetLengthMs; }

    // DAVU_transport, called by the RTP/RTCP module.
    int SendPacket(int channel, const void* data, int len) override;
    int SendRTCPPacket(int channel, const void* data, int len) override;

    // DAVUSocketTransportData, called by the socket transport's workers.
    void IncomingRTPPacket(const char* data, long length, const char* fromIP, unsigned short fromPort) override;
    void IncomingRTCPPacket(const char* data, long length, const char* fromIP, unsigned short fromPort) override;

    // DAVURtpData.
    int32_t OnReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                  const DAVURTPHeader* rtpHeader) override;

    // DAVURtpFeedback.
    int32_t OnInitializeDecoder(int32_t id, int8_t payloadType, const char* payloadName, uint32_t frequency,
                                uint8_t channels, uint32_t rate) override;
    void OnPacketTimeout(int32_t id) override;
    void OnReceivedPacket(int32_t id, DAVUPacketType packetType) override;
    void OnPeriodicDeadOrAlive(int32_t id, DAVURTPAliveType alive) override;
    void OnIncomingSSRCChanged(int32_t id, uint32_t ssrc) override;
    void OnIncomingCSRCChanged(int32_t id, uint32_t csrc, bool added) override;

    // DAVURtcpFeedback: APP packets go to the engine; nothing else needs an answer.
    void OnLipSyncUpdate(int32_t, int32_t) override {}
    void OnPacketLossStatisticsUpdate(int32_t, uint8_t, uint16_t) override {}
    void OnBandwidthEstimateUpdate(int32_t, uint32_t) override {}
    void OnApplicationDataReceived(int32_t id, uint8_t subType, uint32_t name, uint16_t length,
                                   const uint8_t* data) override;
    void OnXRVoIPMetricReceived(int32_t, const DAVURTCPVoIPMetric*, const char*) override {}
    void OnRateControlUpdate(int32_t, uint32_t, uint32_t, uint32_t) override {}
    void OnRTCPPacketTimeout(int32_t) override {}
    void OnSendReportReceived(int32_t) override {}
    void OnReceiveReportReceived(int32_t) override {}

private:
    // The packet enciphered into buffer, or null when it must not be sent.
    const uint8_t* Encrypt(const void* data, int len, bool rtcp, uint8_t* buffer, int& outLen);
    void UpdateDelayEstimates(const DAVURTPHeader& header, uint16_t rate);
    bool SendUnderSRTP() const;
    // The packet with the pending extra packet's second byte, or data itself when none is
    // pending.
    const void* ApplyExtraPacket(const void* data, int len);
    void Dump(const void* packet, int len, bool rtcp);
    bool ReceiveUnderSRTP() const;

    long _instanceId;
    int _channel;
    void Schedule(DAVUModule* pModule, bool& rbScheduled, bool bNeeded, const char* pszName, DAVU::TraceLevel eLevel);

    DORIVEBaseImpl* _engine;
    DAVURtpDump* _incomingDump;
    DAVURtpDump* _outgoingDump;
    DAVUModuleProcessThread* _processThread;
    DAVUModuleRtpRtcp* _rtpModule;
    RtpModuleAudioSender* _audioSender;
    codecManager* _codecManager;
    VECallbackManager* _callbackManager;
    Tx_Demux* _txDemux;
    DAVUSndCardStream* _soundCard;
    DAVUModuleSRTP* _srtp;
    DAVUModuleSocketTransport* _socketTransport;
    bool _socketTransportScheduled = false;
    bool _rtpModuleScheduled = false;
    DORIVEBaseImpl* _ingress = nullptr;
    std::atomic<DAVU_transport*> _transport{nullptr};
    std::atomic<DAVU_encryption*> _sendCipher{nullptr};
    std::atomic<DAVU_encryption*> _receiveCipher{nullptr};
    std::atomic<bool> _encrypt{false};
    std::atomic<bool> _decrypt{false};
    std::atomic<bool> _externalTransport{false};
    std::atomic<bool> _playing{false};
    std::atomic<bool> _receiving{false};
    std::atomic<bool> _oldStyleCN{false};
    std::atomic<bool> _timeoutReported{false};
    std::atomic<int> _deadReports{0};
    std::atomic<int> _aliveReports{0};
    std::atomic<int> _droppedPackets{0};
    std::atomic<int> _failedSends{0};
    std::atomic<uint32_t> _playoutTimeStamp{0};
    // Marker and payload type of the pending extra packet, or -1.
    std::atomic<int> _extraPacketByte{-1};
    // Receive-side estimates, under the sound-card stream's lock.
    int32_t _averageDelay;
    uint32_t _packetLengthMs;
    uint32_t _lastReceivedTimeStamp;
    int32_t _lastReceivedSeqNum;
    // One buffer per packet kind and direction: each is used by one thread at a time.
    uint8_t _rtpSendBuffer[kCIPHER_BUFFER];
    uint8_t _rtcpSendBuffer[kCIPHER_BUFFER];
    uint8_t _rtpReceiveBuffer[kCIPHER_BUFFER];
    uint8_t _rtcpReceiveBuffer[kCIPHER_BUFFER];
    // The extra packet with its own second byte, on the sending thread.
    uint8_t _extraPacketBuffer[kCIPHER_BUFFER];
};
