// The receive side of LSVX FEC: protected LSVX version 3 packets (media packets with their length
// field, parity packets with the block's media count) are held in sequence order per layer until
// the layer's block is complete, or can be rebuilt with the packet erasure code, or must be given
// up; then its media packets leave in order through CallbackOfReceivedPayloadData. Records come
// from a fixed pool, so a hostile stream cannot grow memory: at most 4 layers x 32 packets are
// held, the oldest handed over first.
#pragma once

#include <stdint.h>

#include <memory>

#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/video/RTPPayloadParser.h"

struct Received_FEC_LSVX
{
    uint16_t sequenceNumber;
    DAVURTPHeader header;
    uint8_t layer;
    uint8_t packetCounter;
    bool firstPacket;
    bool lastPacket;
    bool parity;
    uint16_t mediaLength;  // a media packet's FEC field
    uint8_t mediaCount;    // a parity packet's FEC field: media packets of the block
    uint16_t dataLength;
    uint8_t data[1500];

    // The record of a received packet and its parsed LSVX header; false (nothing copied) for data
    // longer than a record holds.
    bool Fill(const DAVURTPHeader& rtpHeader, const ModuleRTPUtility::RTPPayloadLSVX& lsvx);
};

class LSVXReceiverFEC
{
public:
    static constexpr uint8_t kLayers = 4;
    static constexpr uint8_t kMaxBlock = 32;  // media and parity packets one block may use
    static constexpr uint16_t kMaxEntry = 1460;
    static constexpr uint32_t kPoolSize = kLayers * kMaxBlock;

    LSVXReceiverFEC();
    virtual ~LSVXReceiverFEC();
    virtual int32_t CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                                  const DAVURTPHeader& header) = 0;

    // Copies the packet in, in sequence order; a sequence number already held, or not newer than
    // the last one handed over (a late original of a rebuilt packet), is dropped. With
    // the pool full the oldest packet is handed over (media) or dropped (parity) first.
    void AddReceivedLSVX_FEC(const Received_FEC_LSVX& packet);
    // Per layer 0..3: a complete or rebuildable block is handed over; an incomplete one waits
    // (and holds back later layers) unless forced, when what arrived is handed over. 0; -1 empty.
    int32_t ProcessReceivedLSVX_FEC(bool force);
    uint32_t HeldPackets() const { return _count; }

    LSVXReceiverFEC(const LSVXReceiverFEC&) = delete;
    LSVXReceiverFEC& operator=(const LSVXReceiverFEC&) = delete;

private:
    struct SScan
    {
        bool present;
        bool firstSeen;
        bool lastSeen;
        uint16_t firstSequence;
        uint16_t lastSequence;
        uint8_t firstCounter;
        uint32_t n;
        uint32_t media;
        uint32_t parity;
        uint32_t largestParity;
    };

    SScan ScanFEC(uint8_t layer) const;
    int32_t FECDecoding(uint8_t layer, const SScan& scan);
    // After a decoded block of n entries has been handed over: drops the layer's entries the block
    // delivered and its parity, and hands over the layer's other media in order.
    void ReleaseDecodedBlock(uint8_t layer, uint32_t n);
    void CleanupFEC(uint8_t layer);
    // Removes list entry i, handing it over first when it is media.
    void HandOver(uint32_t i);
    void Remove(uint32_t i);
    void NoteHandedOver(uint16_t sequenceNumber);

    std::unique_ptr<Received_FEC_LSVX[]> _pool;
    Received_FEC_LSVX* _free[kPoolSize];
    uint32_t _freeCount;
    Received_FEC_LSVX* _list[kPoolSize];  // ascending sequence number
    uint32_t _count;
    bool _handedOver;  // _lastSequence is valid
    uint16_t _lastSequence;
    std::unique_ptr<uint8_t[]> _input;  // kMaxBlock entries of kMaxEntry bytes
    std::unique_ptr<uint8_t[]> _output;
    int32_t _indices[kMaxBlock];
    Received_FEC_LSVX* _block[256];  // media of the block being handed over, by index
};
