/*
 * Unpacks RED packets into media and FEC records, has the decoder rebuild lost media packets, and
 * hands the results on through a callback. AddReceivedFECPacket queues one or two records per
 * packet, and ProcessReceivedFEC later passes the queue to the decoder and delivers the decoded
 * list once the frame is complete. The FEC payload type must be set before packets are added,
 * since it tells the two kinds of block apart. Records and their packets are heap objects owned
 * through the two lists.
 */
#include "voice_engine/rtp_rtcp/video/ReceiverFEC.h"

#include <string.h>

#include <new>

#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"

namespace
{
using Packet = ForwardErrorCorrection::Packet;
using ReceivedPacket = ForwardErrorCorrection::ReceivedPacket;
using RecoveredPacket = ForwardErrorCorrection::RecoveredPacket;

// A block header followed by another has a flag bit, 7 bits of payload type, 14 of timestamp
// offset and 10 of length. The last one is just the flag and the type, its block running to the
// packet's end.
constexpr uint16_t kREDFirstHeaderLength = 4;
constexpr uint16_t kREDLastHeaderLength = 1;
}  // namespace

// The payload type of -1 makes AddReceivedFECPacket refuse packets until one is set. A failed
// decoder allocation shows up later, as -1 from ProcessReceivedFEC.
ReceiverFEC::ReceiverFEC(int32_t id)
    : _fec(new (std::nothrow) ForwardErrorCorrection(id)), _payloadTypeFEC(-1), _frameComplete(true)
{
}

ReceiverFEC::~ReceiverFEC()
{
    // Queued records are freed first, so the decoder gets an empty received list and its call
    // serves only to reset, with the decoded list passed along.
    FreeReceived();
    if (_fec != nullptr)
    {
        bool bReset = true;
        _fec->DecodeFEC(_receivedPacketList, _decodedPacketList, bReset);
    }
    delete _fec;
}

void ReceiverFEC::FreeReceived()
{
    while (DAVUListItem* pItem = _receivedPacketList.First())
    {
        ReceivedPacket* pReceived = static_cast<ReceivedPacket*>(pItem->GetItem());
        delete pReceived->pkt;
        delete pReceived;
        _receivedPacketList.PopFront();
    }
}

void ReceiverFEC::SetPayloadTypeFEC(int8_t payloadType)
{
    _payloadTypeFEC = payloadType;
}

// Joins prefix and block into one new packet and queues it; the list owns the record from then on.
// On failure nothing is queued.
int32_t ReceiverFEC::AddRecord(bool isFec, uint16_t seqNum, uint32_t ssrc, bool lastInFrame, const uint8_t* prefix,
                               uint16_t prefixLength, const uint8_t* block, uint16_t length)
{
    // Refused before anything is copied: the record must fit its buffer.
    if (static_cast<uint32_t>(prefixLength) + length > ForwardErrorCorrection::kMaxPacketLength)
    {
        return -1;
    }
    Packet* pPacket = new (std::nothrow) Packet;
    ReceivedPacket* pReceived = new (std::nothrow) ReceivedPacket{seqNum, ssrc, isFec, lastInFrame, pPacket};
    // Either allocation can fail alone. Deleting a null pointer does nothing, so one branch covers
    // each case.
    if (pPacket == nullptr || pReceived == nullptr)
    {
        delete pPacket;
        delete pReceived;
        return -1;
    }
    // FEC blocks come with a null prefix, which must not reach memcpy even with length 0.
    if (prefixLength > 0)
    {
        memcpy(pPacket->data, prefix, prefixLength);
    }
    memcpy(pPacket->data + prefixLength, block, length);
    pPacket->length = static_cast<uint16_t>(prefixLength + length);
    _receivedPacketList.PushBack(pReceived);
    return 0;
}

int32_t ReceiverFEC::AddReceivedFECPacket(const DAVURTPHeader* header, const uint8_t* packet, uint16_t payloadLength)
{
    // The minimum header length makes the SSRC at bytes 8 to 11 readable, and the maximum keeps
    // the header copy within auHeader.
    if (_payloadTypeFEC < 0 || header == nullptr || packet == nullptr || payloadLength < kREDLastHeaderLength ||
        header->headerLength < ForwardErrorCorrection::kRtpHeaderLength ||
        header->headerLength > ForwardErrorCorrection::kMaxPacketLength)
    {
        return -1;
    }
    const uint8_t* pRed = packet + header->headerLength;
    const uint8_t uBlockType = pRed[0] & 0x7F;
    const uint32_t uSsrc = ModuleRTPUtility::BufferToUWord32(packet + 8);
    // The media packet's header carries the block's payload type and keeps its marker bit.
    uint8_t auHeader[ForwardErrorCorrection::kMaxPacketLength];
    memcpy(auHeader, packet, header->headerLength);
    auto Add = [&](uint8_t uType, bool bLast, const uint8_t* pBlock, uint16_t uLength) {
        // FEC blocks are stored bare, while media blocks get the RTP header back in front. Masking
        // with 0x80 also clears the type left by a previous block: type 96 with the marker set
        // gives 0xE0.
        const bool bFec = uType == static_cast<uint8_t>(_payloadTypeFEC);
        if (bFec)
        {
            return AddRecord(true, header->sequenceNumber, uSsrc, bLast, nullptr, 0, pBlock, uLength);
        }
        auHeader[1] = static_cast<uint8_t>((auHeader[1] & 0x80) | uType);
        return AddRecord(false, header->sequenceNumber, uSsrc, bLast, auHeader, header->headerLength, pBlock, uLength);
    };
    if ((pRed[0] & 0x80) == 0)
    {
        return Add(uBlockType, header->markerBit != 0, pRed + 1, static_cast<uint16_t>(payloadLength - 1));
    }
    // Two blocks: a primary with timestamp offset 0 behind it, and its length within the packet.
    if (payloadLength < kREDFirstHeaderLength + kREDLastHeaderLength)
    {
        return -1;
    }
    const uint16_t uOffset = static_cast<uint16_t>((pRed[1] << 6) | (pRed[2] >> 2));
    // Bytes 0x00, 0x02, 0x58 after the type give offset 0 and length 2 << 8 | 0x58, or 600.
    const uint16_t uFirstLength = static_cast<uint16_t>(((pRed[2] & 0x03) << 8) | pRed[3]);
    if (uOffset != 0 || (pRed[4] & 0x80) != 0 || uFirstLength > payloadLength - kREDFirstHeaderLength)
    {
        return -1;
    }
    const uint16_t uHeaders = kREDFirstHeaderLength + kREDLastHeaderLength;
    if (uFirstLength == 0)
    {
        return Add(pRed[4] & 0x7F, header->markerBit != 0, pRed + uHeaders,
                   static_cast<uint16_t>(payloadLength - uHeaders));
    }
    // The earlier test left out the second header's byte. Without this one, a first block of
    // payloadLength - 4 bytes would make the second length wrap.
    if (uFirstLength > payloadLength - uHeaders)
    {
        return -1;
    }
    // The marker counts for the packet's last block, so the first is never recorded as ending the
    // frame. Both records share one sequence number.
    if (Add(uBlockType, false, pRed + uHeaders, uFirstLength) != 0)
    {
        return -1;
    }
    return Add(pRed[4] & 0x7F, header->markerBit != 0, pRed + uHeaders + uFirstLength,
               static_cast<uint16_t>(payloadLength - uHeaders - uFirstLength));
}

int32_t ReceiverFEC::ProcessReceivedFEC(bool forceFrameDecode)
{
    if (_fec == nullptr)
    {
        return -1;
    }
    // With nothing queued the decoder is not called, and _frameComplete keeps the value from
    // before.
    if (!_receivedPacketList.Empty() && _fec->DecodeFEC(_receivedPacketList, _decodedPacketList, _frameComplete) != 0)
    {
        return -1;
    }
    if (forceFrameDecode)
    {
        _frameComplete = true;
    }
    // Not an error: decoded packets wait in their list until the frame is complete or the caller
    // forces it.
    if (!_frameComplete)
    {
        return 0;
    }
    while (DAVUListItem* pItem = _decodedPacketList.First())
    {
        RecoveredPacket* pRecovered = static_cast<RecoveredPacket*>(pItem->GetItem());
        const Packet* pPacket = pRecovered->pkt;
        DAVURTPHeader header;
        memset(&header, 0, sizeof(header));
        uint32_t uTfrc1 = 0;
        uint32_t uTfrc2 = 0;
        // The length test keeps the payload length passed to the callback from wrapping below
        // zero.
        if (!ModuleRTPUtility::RTPHeaderParser(pPacket->data, pPacket->length).Parse(header, uTfrc1, uTfrc2) ||
            header.headerLength > pPacket->length)
        {
            return -1;
        }
        // The callback gets a pointer into the packet, which is deleted right after it returns. If
        // it fails, the packet stays at the front of the list and the next delivery starts with it
        // again.
        if (ReceiveRecoveredPacketCallback(&header, pPacket->data + header.headerLength,
                                           static_cast<uint16_t>(pPacket->length - header.headerLength)) != 0)
        {
            return -1;
        }
        delete pRecovered->pkt;
        delete pRecovered;
        _decodedPacketList.PopFront();
    }
    return 0;
}
