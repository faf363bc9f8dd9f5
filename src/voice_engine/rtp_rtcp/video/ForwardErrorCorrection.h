// Parity FEC in the packet format of RFC 5109 (ULPFEC, one protection level). GenerateFEC turns
// the RTP packets of one frame into XOR parity payloads; DecodeFEC keeps received parity
// payloads, matches them with the received media packets and rebuilds one missing media packet
// per parity payload. RED and the parity packets' own RTP headers belong to the caller.
#pragma once

#include <stdint.h>

#include "voice_engine/platform/DAVUList.h"

class ForwardErrorCorrection
{
public:
    static constexpr uint16_t kMaxPacketLength = 1500;
    static constexpr uint16_t kMaxMediaPackets = 16;
    static constexpr uint16_t kRtpHeaderLength = 12;
    static constexpr uint16_t kFecHeaderLength = 10;
    static constexpr uint16_t kUlpHeaderLengthShortMask = 4;
    static constexpr uint16_t kUlpHeaderLengthLongMask = 8;

    // A media packet (the whole RTP packet), a parity payload or a rebuilt packet.
    struct Packet
    {
        uint16_t length;
        uint8_t data[kMaxPacketLength];
    };
    // Handed to DecodeFEC, which takes ownership of the record and its packet.
    struct ReceivedPacket
    {
        uint16_t seqNum;
        uint32_t ssrc;  // of a parity packet: what a rebuilt packet carries
        bool isFec;
        bool lastMediaPktInFrame;
        Packet* pkt;
    };
    // A media packet of the frame being collected, received or rebuilt; owns its packet.
    struct RecoveredPacket
    {
        bool wasRecovered;
        uint16_t seqNum;
        Packet* pkt;
    };

    explicit ForwardErrorCorrection(int32_t id);
    ~ForwardErrorCorrection();

    // mediaPackets: Packet* of one frame with consecutive sequence numbers; protectionFactor:
    // the wanted share of parity packets in 1/256. Appends Packet* parity payloads, owned here
    // until the next call. 0 / -1.
    int32_t GenerateFEC(const DAVUList& mediaPackets, DAVUList& fecPackets, uint8_t protectionFactor);
    // receivedPackets (ReceivedPacket*) is emptied; recoveredPackets (RecoveredPacket*) holds
    // the frame's media packets in ascending order. frameFlag asks for a reset on entry and tells
    // whether the frame is complete on return. 0 / -1.
    int32_t DecodeFEC(DAVUList& receivedPackets, DAVUList& recoveredPackets, bool& frameFlag);
    static uint16_t PacketOverhead() { return kFecHeaderLength + kUlpHeaderLengthShortMask; }

    // The masks for k media packets and f parity packets, first media packet in the top bit.
    static void PacketMasks(uint16_t k, uint16_t f, uint16_t* masks);

    ForwardErrorCorrection(const ForwardErrorCorrection&) = delete;
    ForwardErrorCorrection& operator=(const ForwardErrorCorrection&) = delete;

private:
    static constexpr uint16_t kMaxProtected = 48;

    struct FecPacket
    {
        uint16_t seqNum;
        uint32_t ssrc;
        Packet* pkt;
        uint16_t protectedCount;
        uint16_t protectedSeq[kMaxProtected];
    };

    void ResetDecoder(DAVUList& recoveredPackets);
    void InsertMediaPacket(ReceivedPacket* pReceived, DAVUList& recoveredPackets);
    void InsertFecPacket(ReceivedPacket* pReceived);
    // Rebuilds at most one packet and drops the parity payloads that have nothing left to do.
    // True when something was rebuilt (the scan starts again).
    bool AttemptRecovery(DAVUList& recoveredPackets);
    Packet* Rebuild(const FecPacket& rFec, uint16_t missingSeq, DAVUList& recoveredPackets);
    static RecoveredPacket* FindRecovered(const DAVUList& recoveredPackets, uint16_t seqNum);
    void InsertRecovered(RecoveredPacket* pRecovered, DAVUList& recoveredPackets);
    void FreeFecPackets();
    bool FrameComplete(const DAVUList& recoveredPackets) const;

    int32_t _id;
    Packet* _generatedFecPackets;
    DAVUList _fecPacketList;  // FecPacket*
    uint16_t _seqNumLastInFrame;
    uint16_t _frameBaseSeqNum;
};
