// The receive side of ULPFEC: unwraps RED packets (RFC 2198) of a protected stream into media
// and parity records for ForwardErrorCorrection, and hands each frame's media packets, received
// or rebuilt, in sequence order to ReceiveRecoveredPacketCallback once the frame is complete or
// its delivery is forced. Called by one receiver under its own lock.
#pragma once

#include <stdint.h>

#include "voice_engine/platform/DAVUList.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/video/ForwardErrorCorrection.h"

class ReceiverFEC
{
public:
    explicit ReceiverFEC(int32_t id);
    virtual ~ReceiverFEC();

    void SetPayloadTypeFEC(int8_t payloadType);
    // packet: the whole RTP packet; header: its parsed header; payloadLength: the RED payload
    // after the header, padding excluded. 0, or -1 when refused.
    int32_t AddReceivedFECPacket(const DAVURTPHeader* header, const uint8_t* packet, uint16_t payloadLength);
    // Decodes what was added and delivers the frame when it is complete or forced. 0 / -1.
    int32_t ProcessReceivedFEC(bool forceFrameDecode);

    ReceiverFEC(const ReceiverFEC&) = delete;
    ReceiverFEC& operator=(const ReceiverFEC&) = delete;

protected:
    // One media packet of the frame: its header and payload. 0 on success.
    virtual int32_t ReceiveRecoveredPacketCallback(DAVURTPHeader* header, const uint8_t* payload, uint16_t length) = 0;

private:
    // Queues one record; its packet holds prefixLength bytes of prefix then length bytes of block.
    int32_t AddRecord(bool isFec, uint16_t seqNum, uint32_t ssrc, bool lastInFrame, const uint8_t* prefix,
                      uint16_t prefixLength, const uint8_t* block, uint16_t length);
    void FreeReceived();

    ForwardErrorCorrection* _fec;
    DAVUList _receivedPacketList;  // ForwardErrorCorrection::ReceivedPacket*
    DAVUList _decodedPacketList;   // ForwardErrorCorrection::RecoveredPacket*
    int8_t _payloadTypeFEC;
    bool _frameComplete;
};
