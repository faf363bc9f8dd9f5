/*
 * Ties one voice channel's RTP module to its transport, ciphers and decoders. Outgoing packets
 * come back from the RTP module through SendPacket and SendRTCPPacket, which encrypt when asked,
 * dump and then pass them to the current transport; datagrams from the socket module go straight
 * to the ingress object, and decoded payloads return through OnReceivedPayloadData. The transport
 * and cipher pointers are atomics that each packet loads afresh, so they can be switched while
 * packets flow. Construction can leave modules null: InitRtpRtcpModule and
 * InitSocketTransportModule must both have succeeded before the channel carries traffic.
 */
#include "voice_engine/core/VEchannelState.h"

#include <string.h>

#include <new>

#include "voice_engine/core/network/DAVUModuleSRTP.h"
#include "voice_engine/core/network/DAVURtpDump.h"
#include "voice_engine/core/network/DAVU_encryption.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/SndCardLock.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/DAVUModuleProcessThread.h"
#include "voice_engine/platform/DAVUSndCardStream.h"
#include "voice_engine/core/trace/VoiceTrace.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/platform/VECallbackManager.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

namespace
{
// Module ids are (instanceId - 1) * 256 + channel, so the callbacks recover the channel with id %
// 256: instance 2, channel 3 gives 259, and 259 % 256 is 3.
constexpr int kCHANNEL_IDS = 256;

// A time-stamp difference in ms at the decoder's rate.
int32_t SignedMs(int32_t d, uint16_t rate)
{
    if (rate == 8000)
    {
        return d >> 3;
    }
    if (rate == 16000)
    {
        return d >> 4;
    }
    // Other rates divide by whole ticks per millisecond and drop the fraction: 960 ticks at 48000
    // Hz give 960 / 48 = 20 ms.
    return d / (rate / 1000);
}

// The unsigned twin, for the distance between two packets' time stamps. That distance is taken
// modulo 2^32, so it survives a wrap: from 4294967216 to 80 is 160 ticks, 20 ms at 8000 Hz.
uint32_t UnsignedMs(uint32_t d, uint16_t rate)
{
    if (rate == 8000)
    {
        return d >> 3;
    }
    if (rate == 16000)
    {
        return d >> 4;
    }
    return d / (rate / 1000u);
}

}  // namespace

// Creates the channel's own modules but cannot report failure: a module that could not be created
// stays null, and the two Init methods return false for it later. The engine, codec manager,
// callback manager, capture side, sound card and process thread are borrowed and are not deleted
// by the destructor.
VEchannelState::VEchannelState(long instanceId, int channel, DORIVEBaseImpl* engine, codecManager* manager,
                               VECallbackManager* callbackManager, Tx_Demux* txDemux, DAVUSndCardStream* soundCard,
                               DAVUModuleProcessThread* processThread)
    : _instanceId(instanceId),
      _channel(channel),
      _engine(engine),
      _incomingDump(DAVURtpDump::CreateDAVURtpDump()),
      _outgoingDump(DAVURtpDump::CreateDAVURtpDump()),
      _processThread(processThread),
      _rtpModule(DAVUModuleRtpRtcp::CreateDAVUModuleRtpRtcp(
          static_cast<int32_t>((instanceId - 1) * kCHANNEL_IDS + channel), true)),
      _audioSender(nullptr),
      _codecManager(manager),
      _callbackManager(callbackManager),
      _txDemux(txDemux),
      _soundCard(soundCard),
      _srtp(nullptr),
      _socketTransport(nullptr),
      _averageDelay(0),
      _packetLengthMs(20),
      _lastReceivedTimeStamp(0),
      _lastReceivedSeqNum(0),
      _rtpSendBuffer(),
      _rtcpSendBuffer(),
      _rtpReceiveBuffer(),
      _rtcpReceiveBuffer(),
      _extraPacketBuffer()
{
    if (_rtpModule != nullptr)
    {
        // The sender wraps the RTP module by reference, so it exists only when the module does and
        // has to be deleted before it.
        _audioSender = new (std::nothrow) RtpModuleAudioSender(*_rtpModule);
        _srtp = DAVUModuleSRTP::CreateDAVUModuleSRTP(static_cast<long>((instanceId - 1) * kCHANNEL_IDS + channel));
    }
    VoiceTrace(_instanceId, DAVU::kTraceMemory, "  [ch=%d] VEchannelState::VEchannelState() - ctor", _channel);
    unsigned char uThreads = 1;
    _socketTransport = DAVUModuleSocketTransport::CreateDAVUModuleSocketTransport(
        static_cast<long>((instanceId - 1) * kCHANNEL_IDS + channel), uThreads, nullptr);
    if (_socketTransport == nullptr)
    {
        VoiceTrace(_instanceId, DAVU::kTraceCritical, "    failed to create the DAVU socket transport module");
    }
}

// Tears down in dependency order: the source of incoming datagrams goes first, then the modules
// leave the process thread, and only then are the objects they use destroyed. A failed removal is
// only traced and destruction carries on. Ciphers and external transports set by the host are left
// alone; they must outlive their use here.
VEchannelState::~VEchannelState()
{
    VoiceTrace(_instanceId, DAVU::kTraceMemory, "  [ch=%d] VEchannelState::~VEchannelState() - dtor", _channel);
    if (_socketTransport != nullptr)
    {
        // The module leaves the process thread before it is destroyed, or that thread could call
        // into freed memory.
        if (_socketTransportScheduled && _processThread->DeRegisterModule(_socketTransport) != 0)
        {
            VoiceTrace(_instanceId, DAVU::kTraceError,
                       "    failed to remove Socket Transport module from scheduling thread");
        }
        // Waits for a datagram being delivered to this channel.
        DAVUModuleSocketTransport::DestroyDAVUModuleSocketTransport(_socketTransport);
    }
    if (_rtpModuleScheduled && _processThread->DeRegisterModule(_rtpModule) != 0)
    {
        VoiceTrace(_instanceId, DAVU::kTraceCritical, "    failed to remove RTP/RTCP module from scheduling thread");
    }
    // Balances the ChannelWorkChanged(true) sent when the RTP module was scheduled, so the engine
    // does not go on counting a channel that is gone.
    if (_rtpModuleScheduled && _engine != nullptr)
    {
        _engine->ChannelWorkChanged(false);
    }
    delete _audioSender;
    DAVUModuleRtpRtcp::DestroyDAVUModuleRtpRtcp(_rtpModule);
    DAVUModuleSRTP::DestroyDAVUModuleSRTP(_srtp);
    DAVURtpDump::DestroyDAVURtpDump(_incomingDump);
    DAVURtpDump::DestroyDAVURtpDump(_outgoingDump);
}

// Checks what the constructor created, then initializes the RTP module and registers this channel
// as its callbacks and send transport. Dump only tests the outcome of a write and not the dump
// pointer, so a false return here means the channel must not be used for sending.
bool VEchannelState::InitRtpRtcpModule()
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  [ch=%d] VEchannelState::InitRtpRtcpModule()", _channel);
    if (_rtpModule == nullptr || _audioSender == nullptr)
    {
        return false;
    }
    if (_srtp == nullptr || _incomingDump == nullptr || _outgoingDump == nullptr)
    {
        return false;
    }
    // The chain stops at the first step that returns -1; steps already done are not undone.
    return _rtpModule->InitReceiver() != -1 && _rtpModule->SetTelephoneEventStatus(false, true, false) != -1 &&
           _rtpModule->InitSender() != -1 && _rtpModule->RegisterIncomingDataCallback(this) != -1 &&
           _rtpModule->RegisterSendTransport(this) != -1 && _rtpModule->RegisterIncomingRTPCallback(this) != -1 &&
           _rtpModule->RegisterIncomingRTCPCallback(this) != -1;
}

// Brings the process-thread registration in line with what the channel is doing now. It has to be
// called again after a change to sending, receiving, keepalive or dead-or-alive reporting, because
// it reads those states only at the moment of the call.
void VEchannelState::UpdateRtpModuleSchedule()
{
    if (_rtpModule == nullptr || _processThread == nullptr)
    {
        return;
    }
    bool bDeadOrAlive = false;
    uint8_t uSampleSeconds = 0;
    _rtpModule->PeriodicDeadOrAliveStatus(bDeadOrAlive, uSampleSeconds);
    const bool bNeeded = _rtpModule->Sending() || Receiving() || _rtpModule->RTPKeepalive() || bDeadOrAlive;
    // Compares with what is actually registered, not with the last request, so a registration that
    // failed is tried again on the next call while the need remains.
    if (bNeeded == _rtpModuleScheduled)
    {
        return;
    }
    Schedule(_rtpModule, _rtpModuleScheduled, bNeeded, "RTP/RTCP module", DAVU::kTraceCritical);
    // The socket transport has no periodic work of its own: asked only with the RTP module, an idle
    // channel leaves the process thread asleep.
    if (_socketTransport != nullptr)
    {
        Schedule(_socketTransport, _socketTransportScheduled, bNeeded, "Socket Transport module", DAVU::kTraceError);
    }
    // Tells the engine only about a change that took effect. After a failed registration the flag
    // is still false while the need is true, so nothing is reported and the destructor has nothing
    // to balance.
    if (_rtpModuleScheduled == bNeeded && _engine != nullptr)
    {
        _engine->ChannelWorkChanged(bNeeded);
    }
}

// Registers or removes one module and keeps its flag in step. A removal clears the flag even when
// the process thread reports failure; a registration sets it only on success. The trace level is
// the caller's, as the RTP module's failure is graded higher than the socket module's.
void VEchannelState::Schedule(DAVUModule* pModule, bool& rbScheduled, bool bNeeded, const char* pszName,
                              DAVU::TraceLevel eLevel)
{
    // The two modules' flags can differ after one registration fails; this keeps a retry from
    // registering the other module twice.
    if (bNeeded == rbScheduled)
    {
        return;
    }
    if (!bNeeded)
    {
        if (_processThread->DeRegisterModule(pModule) != 0)
        {
            VoiceTrace(_instanceId, eLevel, "    failed to remove %s from scheduling thread", pszName);
        }
        rbScheduled = false;
        return;
    }
    rbScheduled = _processThread->RegisterModule(pModule) == 0;
    if (!rbScheduled)
    {
        VoiceTrace(_instanceId, eLevel, "    failed to add %s to the scheduling thread", pszName);
    }
}

// Makes the socket module the send transport, without which SendPacket refuses every packet.
// Returns false when the module could not be created.
bool VEchannelState::InitSocketTransportModule()
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  [ch=%d] VEchannelState::InitSocketTransportModule()", _channel);
    if (_socketTransport == nullptr)
    {
        return false;
    }
    // A transport the host has already set through SetSendTransport stays in place.
    if (!ExternalTransport())
    {
        _transport.store(_socketTransport, std::memory_order_release);
    }
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo,
               "    DAVUSocketTransport implementation will be used as DAVU_transport");
    return true;
}

// Opens the local ports with this channel as the receiver of their datagrams, which then arrive in
// IncomingRTPPacket and IncomingRTCPPacket. An rtcpPort of -1 stands for the default and is handed
// to the socket module as 0. Returns 0, or -1 on failure.
int VEchannelState::InitReceiveSockets(unsigned short rtpPort, const char* ipAddr, const char* multicastIpAddr,
                                       int rtcpPort)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo,
               "  [ch=%d] VEchannelState::InitReceiveSockets(rtpPort=%u, rtcpPort=%d)", _channel, rtpPort, rtcpPort);
    if (rtcpPort != -1)
    {
        VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "    non default RTCP port %d will be utilized", rtcpPort);
    }
    if (_socketTransport == nullptr || _socketTransport->InitializeReceiveSockets(
                                           this, rtpPort, ipAddr, multicastIpAddr,
                                           static_cast<unsigned short>(rtcpPort == -1 ? 0 : rtcpPort), false) != 0)
    {
        VoiceTrace(_instanceId, DAVU::kTraceCritical, "    Failed to initialize the local receive sockets!");
        return -1;
    }
    return 0;
}

int VEchannelState::InitSendSockets(const char* ipAddr, unsigned short rtpPort, int rtcpPort)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo,
               "  [ch=%d] VEchannelState::InitSendSockets(ipAddr=%s, rtpPort=%u, rtcpPort=%d)", _channel,
               ipAddr != nullptr ? ipAddr : "", rtpPort, rtcpPort);
    // The destination belongs to the socket module, so it cannot be set while the host's own
    // transport carries the packets.
    if (ExternalTransport())
    {
        VoiceTrace(_instanceId, DAVU::kTraceError, "    external transport is utilized");
        return -1;
    }
    if (rtcpPort != -1)
    {
        VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "    non default RTCP port %d will be utilized", rtcpPort);
    }
    if (_socketTransport == nullptr ||
        _socketTransport->InitializeSendSockets(ipAddr, rtpPort,
                                                static_cast<unsigned short>(rtcpPort == -1 ? 0 : rtcpPort)) != 0)
    {
        VoiceTrace(_instanceId, DAVU::kTraceError, "    could not initialize send sockets");
        return -1;
    }
    return 0;
}

// False under an external transport even if the socket module has open sockets, because they are
// then not the channel's path.
bool VEchannelState::ReceiveSocketsInitialized() const
{
    return !ExternalTransport() && _socketTransport != nullptr && _socketTransport->ReceiveSocketsInitialized();
}

// The socket module knows its own state; with an external transport or without a socket module,
// the channel's flag is the only record.
bool VEchannelState::Receiving() const
{
    if (ExternalTransport() || _socketTransport == nullptr)
    {
        return _receiving.load(std::memory_order_acquire);
    }
    return _socketTransport->Receiving();
}

// Sends the bytes exactly as given: no encryption, no extra-packet change, no dump and no count of
// failures. The transport's result is returned unchanged, or -1 without a transport.
int VEchannelState::SendPacketRaw(const void* data, int len, bool isRTCP)
{
    DAVU_transport* pTransport = _transport.load(std::memory_order_acquire);
    if (pTransport == nullptr)
    {
        VoiceTrace(_instanceId, DAVU::kTraceError,
                   "  [ch=%d] unable to send RTP packet due to invalid transport object", _channel);
        return -1;
    }
    return isRTCP ? pTransport->SendRTCPPacket(_channel, data, len) : pTransport->SendPacket(_channel, data, len);
}

// Passes the datagram on still encrypted, under this channel's number; the sender's address and
// port are not used. Without an ingress object it is dropped silently.
void VEchannelState::IncomingRTPPacket(const char* data, long length, const char*, unsigned short)
{
    if (_ingress != nullptr)
    {
        _ingress->RTPProcess(_channel, data, static_cast<int>(length));
    }
}

void VEchannelState::IncomingRTCPPacket(const char* data, long length, const char*, unsigned short)
{
    if (_ingress != nullptr)
    {
        _ingress->RTCPProcess(_channel, data, static_cast<int>(length));
    }
}

// Null returns the channel to its socket module, which may itself be null. A send already under
// way keeps the pointer it loaded, so the old transport has to stay alive until that send is done.
void VEchannelState::SetSendTransport(DAVU_transport* transport)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  [ch=%d] VEchannelState::SetSendTransport()", _channel);
    _transport.store(transport != nullptr ? transport : _socketTransport, std::memory_order_release);
    _externalTransport.store(transport != nullptr, std::memory_order_release);
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo,
               transport != nullptr ? "    external DAVU_transport object will be utilized"
                                    : "    internal DAVU_transport object will be utilized");
}

// Installs the cipher for incoming packets. The pointer is stored before the flag, with release
// order, so a thread that sees decryption turned on also sees the cipher that goes with it.
bool VEchannelState::SetReceiveDecryption(DAVU_encryption* cipher, bool enable)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  [ch=%d] VEchannelState::SetReceiveDecryption(enable=%d)",
               _channel, enable);
    _receiveCipher.store(cipher, std::memory_order_release);
    _decrypt.store(enable, std::memory_order_release);
    return true;
}

// The same order on the sending side also matters when turning encryption off: a packet that falls
// between the two stores finds the flag on and a null cipher, and Encrypt refuses it instead of
// letting it go out in clear.
bool VEchannelState::SetSendEncryption(DAVU_encryption* cipher, bool enable)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  [ch=%d] VEchannelState::SetSendEncryption(enable=%d)", _channel,
               enable);
    _sendCipher.store(cipher, std::memory_order_release);
    _encrypt.store(enable, std::memory_order_release);
    return true;
}

// SRTP is on for sending when the installed cipher is the channel's own SRTP module; no separate
// flag is kept. The null test matters, since otherwise no cipher and no module would compare equal
// and read as SRTP.
bool VEchannelState::SendUnderSRTP() const
{
    return _srtp != nullptr && _sendCipher.load(std::memory_order_acquire) == _srtp;
}

bool VEchannelState::ReceiveUnderSRTP() const
{
    return _srtp != nullptr && _receiveCipher.load(std::memory_order_acquire) == _srtp;
}

// Configures the SRTP module first and installs it as the send cipher only on success, so a
// failure leaves the previous cipher setting in place. On success it replaces a host cipher, which
// is not remembered.
int VEchannelState::EnableSRTPEncrypt(int cipherType, int cipherKeyLen, int authType, int authKeyLen, int authTagLen,
                                      int level, const unsigned char* key)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  [ch=%d] VEchannelState::EnableSRTPEncrypt()", _channel);
    if (_srtp == nullptr ||
        _srtp->EnableSRTPEncrypt(false, static_cast<DAVUModuleSRTP::CipherTypes>(cipherType), cipherKeyLen,
                                 static_cast<DAVUModuleSRTP::AuthenticationTypes>(authType), authKeyLen, authTagLen,
                                 static_cast<DAVUModuleSRTP::SecurityLevels>(level), key) != 0)
    {
        return -1;
    }
    SetSendEncryption(_srtp, true);
    return 0;
}

// The receiving counterpart of EnableSRTPEncrypt. The directions are independent: each has its own
// key, cipher pointer and switch.
int VEchannelState::EnableSRTPDecrypt(int cipherType, int cipherKeyLen, int authType, int authKeyLen, int authTagLen,
                                      int level, const unsigned char* key)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  [ch=%d] VEchannelState::EnableSRTPDecrypt()", _channel);
    if (_srtp == nullptr ||
        _srtp->EnableSRTPDecrypt(false, static_cast<DAVUModuleSRTP::CipherTypes>(cipherType), cipherKeyLen,
                                 static_cast<DAVUModuleSRTP::AuthenticationTypes>(authType), authKeyLen, authTagLen,
                                 static_cast<DAVUModuleSRTP::SecurityLevels>(level), key) != 0)
    {
        return -1;
    }
    SetReceiveDecryption(_srtp, true);
    return 0;
}

int VEchannelState::DisableSRTPEncrypt()
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  [ch=%d] VEchannelState::DisableSRTPEncrypt()", _channel);
    if (_srtp == nullptr)
    {
        return 0;
    }
    // Detach the module before disabling it, so that later packets no longer reach it. A host
    // cipher installed in its place is left running.
    if (SendUnderSRTP())
    {
        SetSendEncryption(nullptr, false);
    }
    return _srtp->DisableSRTPEncrypt();
}

int VEchannelState::DisableSRTPDecrypt()
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  [ch=%d] VEchannelState::DisableSRTPDecrypt()", _channel);
    if (_srtp == nullptr)
    {
        return 0;
    }
    // As on the sending side, only the SRTP module is detached and a host cipher stays.
    if (ReceiveUnderSRTP())
    {
        SetReceiveDecryption(nullptr, false);
    }
    return _srtp->DisableSRTPDecrypt();
}

// SRTP takes precedence, judged for each direction alone: with SRTP on for sending only, the host
// cipher is installed for receiving only. A cipher passed over here is not kept for later, so
// after SRTP is disabled the host has to set it again.
void VEchannelState::SetHostEncryption(DAVU_encryption* cipher, bool enable)
{
    if (!SendUnderSRTP())
    {
        SetSendEncryption(cipher, enable);
    }
    if (!ReceiveUnderSRTP())
    {
        SetReceiveDecryption(cipher, enable);
    }
}

// Runs the send cipher from data into buffer and returns buffer, with the length in outLen, which
// may differ from len. Null means the packet must not be sent, and outLen is then untouched. RTP
// and RTCP callers bring separate buffers, so neither overwrites the other's output.
const uint8_t* VEchannelState::Encrypt(const void* data, int len, bool rtcp, uint8_t* buffer, int& outLen)
{
    DAVU_encryption* pCipher = _sendCipher.load(std::memory_order_acquire);
    if (pCipher == nullptr)
    {
        VoiceTrace(_instanceId, DAVU::kTraceError, "  [ch=%d] encryption is on without a cipher => packet not sent",
                   _channel);
        return nullptr;
    }
    int nOut = kCIPHER_BUFFER;
    unsigned char* pIn = static_cast<unsigned char*>(const_cast<void*>(data));
    if (rtcp)
    {
        pCipher->encrypt_rtcp(_channel, pIn, buffer, len, &nOut);
    }
    else
    {
        pCipher->encrypt(_channel, pIn, buffer, len, &nOut);
    }
    // The cipher methods' only result read here is the length, so less than one byte counts as
    // failure.
    if (nOut < 1)
    {
        VoiceTrace(_instanceId, DAVU::kTraceError,
                   rtcp ? "  RTCP encryption failed" : "RTP encryption failed for channel %d", _channel);
        return nullptr;
    }
    if (nOut > kCIPHER_BUFFER)
    {
        VoiceTrace(_instanceId, DAVU::kTraceCritical, "  %d bytes is allocated as %s output => output refused",
                   kCIPHER_BUFFER, rtcp ? "RTCP" : "RTP");
        return nullptr;
    }
    outLen = nOut;
    return buffer;
}

// Arms a one-time change of the next RTP packet's second byte, the marker bit above the 7-bit
// payload type: type 101 with the marker gives 0x80 | 0x65 = 0xE5. A second call before that
// packet replaces the first.
void VEchannelState::SetExtraPacket(uint8_t payloadType, bool markerBit)
{
    _extraPacketByte.store((markerBit ? 0x80 : 0) | (payloadType & 0x7F), std::memory_order_release);
}

// Returns the packet to send: the original, or a copy with its second byte replaced. The copy lies
// in a buffer of its own, so Encrypt can read it while writing to the send buffer.
const void* VEchannelState::ApplyExtraPacket(const void* data, int len)
{
    // A negative value means that nothing is waiting. This plain load spares ordinary packets the
    // atomic exchange.
    if (_extraPacketByte.load(std::memory_order_acquire) < 0)
    {
        return data;
    }
    // The exchange takes the request and clears it in one step, so it serves one packet only. It
    // is used up even when the length test below leaves the packet unchanged.
    const int nByte = _extraPacketByte.exchange(-1, std::memory_order_acq_rel);
    // The module's packet is its own: the changed one is a copy.
    if (nByte < 0 || len < 2 || len > kCIPHER_BUFFER)
    {
        return data;
    }
    memcpy(_extraPacketBuffer, data, static_cast<size_t>(len));
    _extraPacketBuffer[1] = static_cast<uint8_t>(nByte);
    return _extraPacketBuffer;
}

// Records an outgoing packet. A failed write is traced and does not stop the send.
void VEchannelState::Dump(const void* packet, int len, bool rtcp)
{
    if (_outgoingDump->DumpPacket(static_cast<const unsigned char*>(packet), static_cast<unsigned short>(len)) == -1)
    {
        VoiceTrace(_instanceId, DAVU::kTraceError,
                   rtcp ? "  RTCP dump to output file failed (length=%d)"
                        : "  RTP dump to output file failed (length=%d)",
                   len);
    }
}

// The RTP module's way out for RTP. The order is fixed: the extra-packet change comes before
// encryption, because the cipher must cover the header that is sent. Returns the transport's
// result, or -1. The channel argument serves only the trace; the packet goes out under _channel.
int VEchannelState::SendPacket(int channel, const void* data, int len)
{
    DAVU_transport* pTransport = _transport.load(std::memory_order_acquire);
    if (pTransport == nullptr)
    {
        VoiceTrace(_instanceId, DAVU::kTraceError,
                   "  failed to send RTP packet due to invalid transport object for channel %d", channel);
        return -1;
    }
    const void* pPacket = ApplyExtraPacket(data, len);
    int nLength = len;
    if (_encrypt.load(std::memory_order_acquire))
    {
        pPacket = Encrypt(pPacket, len, false, _rtpSendBuffer, nLength);
        if (pPacket == nullptr)
        {
            return -1;
        }
    }
    // Dumped after encryption, so the file holds the bytes handed to the transport.
    Dump(pPacket, nLength, false);
    const int nResult = pTransport->SendPacket(_channel, pPacket, nLength);
    if (nResult < 0)
    {
        VoiceTrace(_instanceId, DAVU::kTraceError, "transmission of the RTP packet failed (error code=%d)", nResult);
        // Counts only packets the transport refused; a missing transport or a failed cipher
        // returns earlier and is not counted.
        _failedSends.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    return nResult;
}

// Like SendPacket but without the extra-packet change and the failure count, and success is
// returned as 0, not as the transport's result.
int VEchannelState::SendRTCPPacket(int channel, const void* data, int len)
{
    DAVU_transport* pTransport = _transport.load(std::memory_order_acquire);
    if (pTransport == nullptr)
    {
        VoiceTrace(_instanceId, DAVU::kTraceDebugInfo,
                   "  failed to send RTCP packet due to invalid transport object for channel %d", channel);
        return -1;
    }
    const void* pPacket = data;
    int nLength = len;
    if (_encrypt.load(std::memory_order_acquire))
    {
        pPacket = Encrypt(data, len, true, _rtcpSendBuffer, nLength);
        if (pPacket == nullptr)
        {
            return -1;
        }
    }
    Dump(pPacket, nLength, true);
    const int nResult = pTransport->SendRTCPPacket(_channel, pPacket, nLength);
    if (nResult < 0)
    {
        VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  sending RTCP packet failed (error code = %i)", nResult);
        return -1;
    }
    return 0;
}

// Returns the decrypted packet in the channel's receive buffer, which the next call overwrites, or
// null when there is no cipher, the input does not fit the buffer size or the cipher yields no
// usable length. It does not look at the decryption switch; that is left to the caller.
const uint8_t* VEchannelState::Decrypt(const uint8_t* in, int inLen, int& outLen)
{
    DAVU_encryption* pCipher = _receiveCipher.load(std::memory_order_acquire);
    if (pCipher == nullptr || inLen < 1 || inLen > kCIPHER_BUFFER)
    {
        return nullptr;
    }
    int nOut = kCIPHER_BUFFER;
    pCipher->decrypt(_channel, const_cast<uint8_t*>(in), _rtpReceiveBuffer, inLen, &nOut);
    if (nOut < 1 || nOut > kCIPHER_BUFFER)
    {
        return nullptr;
    }
    outLen = nOut;
    return _rtpReceiveBuffer;
}

// Uses its own buffer, so a decrypted RTP packet still in use is not overwritten by an RTCP one.
const uint8_t* VEchannelState::DecryptRTCP(const uint8_t* in, int inLen, int& outLen)
{
    DAVU_encryption* pCipher = _receiveCipher.load(std::memory_order_acquire);
    if (pCipher == nullptr || inLen < 1 || inLen > kCIPHER_BUFFER)
    {
        return nullptr;
    }
    int nOut = kCIPHER_BUFFER;
    pCipher->decrypt_rtcp(_channel, const_cast<uint8_t*>(in), _rtcpReceiveBuffer, inLen, &nOut);
    if (nOut < 1 || nOut > kCIPHER_BUFFER)
    {
        return nullptr;
    }
    outLen = nOut;
    return _rtcpReceiveBuffer;
}

// Adds one packet's length to the smoothed buffering delay and caps the sum at a second: 60 + 20
// gives 80 ms, while 990 + 20 gives 1000.
int VEchannelState::GetAverageDelay() const
{
    const int nDelay = _averageDelay + static_cast<int>(_packetLengthMs);
    return nDelay > 1000 ? 1000 : nDelay;
}

void VEchannelState::ResetDeadOrAliveCounters()
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  [ch=%d] VEchannelState::ResetDeadOrAliveCounters()", _channel);
    _deadReports.store(0);
    _aliveReports.store(0);
}

// Updates, from one received packet, the two figures GetAverageDelay adds up: how far packets run
// ahead of playout and how much audio each holds. A rate of 0 leaves both figures alone.
void VEchannelState::UpdateDelayEstimates(const DAVURTPHeader& header, uint16_t rate)
{
    // The signed cast keeps the difference right across a time-stamp wrap and turns a packet
    // behind the playout point negative, so that it is not averaged in.
    const int32_t d = static_cast<int32_t>(header.timestamp - _playoutTimeStamp.load(std::memory_order_relaxed));
    if (d > 0 && rate != 0)
    {
        const int32_t nMs = SignedMs(d, rate);
        // Zero stands for no estimate yet, so the first value is taken whole and the average need
        // not climb from nothing.
        if (_averageDelay == 0)
        {
            _averageDelay = nMs;
        }
        else
        {
            // Seven eighths of the old average plus one eighth of the new value, each shifted
            // first: 80 with a new 100 gives 7 * 10 + 12 = 82. The dropped remainders make it
            // settle slightly low; a steady 100 ends at 7 * 12 + 12 = 96.
            _averageDelay = static_cast<int32_t>(7 * (static_cast<uint32_t>(_averageDelay) >> 3)) + (nMs >> 3);
        }
        // Only neighbouring packets show the packet length; across a loss the time-stamp step
        // would span several packets.
        if (header.sequenceNumber - _lastReceivedSeqNum == 1)
        {
            const uint32_t uMs = UnsignedMs(header.timestamp - _lastReceivedTimeStamp, rate);
            // At 8000 Hz a step of 160 ticks is 20 ms and is accepted. A longer jump, such as a
            // pause in sending, keeps the previous length.
            if (uMs >= 10 && uMs <= 60)
            {
                _packetLengthMs = uMs;
            }
        }
    }
    // Stored for late packets too, so the next comparison is with the packet received just before
    // it.
    _lastReceivedSeqNum = header.sequenceNumber;
    _lastReceivedTimeStamp = header.timestamp;
}

// Feeds a received payload to the channel's main decoder and, in a conference, to the extra one as
// well. It returns 0 even when the packet is dropped, so the RTP module sees no error.
int32_t VEchannelState::OnReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                              const DAVURTPHeader* rtpHeader)
{
    const bool bConference = _txDemux != nullptr && _txDemux->InConference(_channel);
    // A conference needs the audio even when the channel itself is not played out.
    if (!Playing() && !bConference)
    {
        VoiceTrace(_instanceId, DAVU::kTraceStream, "received packet, but we are not playing => packet is discared");
        _droppedPackets.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    ZOVOR_DAVU_RTPInfo info = {};
    info.payloadType = rtpHeader->payloadType;
    info.sequenceNumber = rtpHeader->sequenceNumber;
    info.timeStamp = rtpHeader->timestamp;
    info.SSRC = rtpHeader->ssrc;
    // A comfort-noise payload of exactly 13 bytes marks the old format, and the capture side is
    // switched to CNG type 1 to match. The flag makes this happen once and is not cleared here.
    if (rtpHeader->type.Audio.isCNG != 0 && payloadSize == 13 && !_oldStyleCN.load(std::memory_order_relaxed))
    {
        VoiceTrace(_instanceId, DAVU::kTraceWarning, "  Old style CN detected, prepare sender...");
        if (_txDemux != nullptr)
        {
            _txDemux->SetCNGType(_channel, 1);
        }
        _oldStyleCN.store(true, std::memory_order_relaxed);
    }
    // Held to the end of the method, covering both decoders and the delay figures.
    CSndCardLock lock(_soundCard);
    ZovOR* pMain = _codecManager->getZovOR(_channel);
    if (pMain == nullptr)
    {
        return 0;
    }
    pMain->RecInRTPStruct(&info, payloadData, static_cast<short>(payloadSize),
                          static_cast<char>(rtpHeader->type.Audio.channel));
    UpdateDelayEstimates(*rtpHeader, pMain->RtpClockRate(rtpHeader->payloadType));
    // The extra decoder gets the same packet but a fixed last argument of 1 in place of the
    // header's channel. As isRecordingCall returns false, conference membership is what decides
    // here.
    if (bConference || (_txDemux != nullptr && _txDemux->isRecordingCall() && _txDemux->Playing(_channel)))
    {
        ZovOR* pExtra = _codecManager->getExtraZovOR(_channel);
        if (pExtra != nullptr)
        {
            pExtra->RecInRTPStruct(&info, payloadData, static_cast<short>(payloadSize), 1);
        }
    }
    return 0;
}

// Attaches the decoder for a payload type to both the main and the extra instance, since
// OnReceivedPayloadData may feed either. Returns -1 if an instance is absent or refuses; a main
// decoder already attached stays attached when the extra one fails.
int32_t VEchannelState::OnInitializeDecoder(int32_t id, int8_t payloadType, const char* payloadName, uint32_t frequency,
                                            uint8_t channels, uint32_t rate)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo,
               "=> VEchannelState::OnInitializeDecoder(id=%d, payloadType=%d, payloadName=%s, channels=%u)", id,
               payloadType, payloadName, channels);
    const int nChannel = id % kCHANNEL_IDS;
    CSndCardLock lock(_soundCard);
    ZovOR* pMain = _codecManager->getZovOR(nChannel);
    if (pMain == nullptr)
    {
        return -1;
    }
    pMain->UpdateMasterSlaveInstances(channels);
    if (pMain->AttachDecoderToZovOR(static_cast<unsigned char>(payloadType), payloadName, frequency, rate) != 0)
    {
        VoiceTrace(_instanceId, DAVU::kTraceError, "  failed to attach the new codec (PT=%d) to main ZovOR",
                   payloadType);
        return -1;
    }
    ZovOR* pExtra = _codecManager->getExtraZovOR(nChannel);
    if (pExtra == nullptr)
    {
        return -1;
    }
    if (pExtra->AttachDecoderToZovOR(static_cast<unsigned char>(payloadType), payloadName, frequency, rate) != 0)
    {
        VoiceTrace(_instanceId, DAVU::kTraceError, "  failed to attach the new codec (PT=%d) to extra ZovOR",
                   payloadType);
        return -1;
    }
    return 0;
}

// Reports recovery once per timeout: the exchange clears the mark, so of many RTP packets only the
// first after a timeout triggers the callback. RTCP packets do not count as recovery.
void VEchannelState::OnReceivedPacket(int32_t id, DAVUPacketType packetType)
{
    if (packetType == kPacketRtp && _timeoutReported.exchange(false) && _callbackManager != nullptr)
    {
        _callbackManager->ReportError(id % kCHANNEL_IDS, kVePacketsArriveAgain);
    }
}

void VEchannelState::OnPacketTimeout(int32_t id)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "VEchannelState::OnPacketTimeout(id=%d)", id);
    if (_callbackManager == nullptr)
    {
        return;
    }
    // Silence matters only while packets are expected. An external transport always counts as
    // expecting them, whatever the receiving flag says.
    if (ExternalTransport() || (_socketTransport != nullptr && _socketTransport->Receiving()))
    {
        // Marked before the report, so a packet arriving during the callback already finds the
        // timeout to clear.
        _timeoutReported.store(true);
        _callbackManager->ReportError(id % kCHANNEL_IDS, kVePacketTimeout);
    }
}

// Turns the RTP module's periodic verdict into alive or dead, counts it and reports it if an
// observer is set. Without a callback manager nothing is counted either.
void VEchannelState::OnPeriodicDeadOrAlive(int32_t id, DAVURTPAliveType alive)
{
    if (_callbackManager == nullptr)
    {
        return;
    }
    bool bAlive = alive != kRtpDead;
    // With no RTP arriving the verdict is open, as the far end may just be silent. The decoder's
    // output then decides: background noise means dead, other output means alive, and if the type
    // cannot be read the channel stays alive.
    if (alive == kRtpNoRtp && Playing() && _codecManager->ZovOrIsValid(_channel))
    {
        ZOVOR_OutputType eType = ZOVOR_OUTPUT_NORMAL;
        CSndCardLock lock(_soundCard);
        if (_codecManager->getZovOR(_channel)->SpeechOutputType(eType) == 0)
        {
            VoiceTrace(_instanceId, DAVU::kTraceStream, "  ZOVOR_DAVU_GetSpeechOutputType() => %d",
                       static_cast<int>(eType));
            bAlive = eType != ZOVOR_OUTPUT_BACKGROUND_NOISE;
        }
    }
    (bAlive ? _aliveReports : _deadReports).fetch_add(1, std::memory_order_relaxed);
    // The sound card lock ended with the block above, so the host's callback runs without it.
    if (_callbackManager->PeriodicConnectionObserver() != nullptr)
    {
        _callbackManager->ReportConnectionDeadOrAlive(id % kCHANNEL_IDS, bAlive);
    }
}

void VEchannelState::OnIncomingSSRCChanged(int32_t id, uint32_t ssrc)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "=> VEchannelState::OnIncomingSSRCChanged(id=%d, SSRC=%u)", id,
               ssrc);
    if (_rtpModule != nullptr)
    {
        // The counters describe the previous source; reset before the engine is told, they start
        // afresh for the new one.
        _rtpModule->ResetReceiveDataCountersRTP();
    }
    if (_engine != nullptr)
    {
        _engine->OnIncomingSSRCChanged(id % kCHANNEL_IDS, ssrc);
    }
}

void VEchannelState::OnIncomingCSRCChanged(int32_t id, uint32_t csrc, bool added)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "=> VEchannelState::OnIncomingCSRCChanged(id=%d, CSRC=%u, added=%d)",
               id, csrc, added);
    if (_engine != nullptr)
    {
        _engine->OnIncomingCSRCChanged(id % kCHANNEL_IDS, csrc, added);
    }
}

// Forwards the RTCP application data to the engine, which takes the data pointer before the
// length, the reverse of the order here.
void VEchannelState::OnApplicationDataReceived(int32_t id, uint8_t subType, uint32_t name, uint16_t length,
                                               const uint8_t* data)
{
    if (_engine != nullptr)
    {
        _engine->OnApplicationDataReceived(id % kCHANNEL_IDS, subType, name, data, length);
    }
}
