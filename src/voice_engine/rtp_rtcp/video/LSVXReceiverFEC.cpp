/*
 * Holds protected packets in one list in ascending sequence order and lets them go layer by layer.
 * AddReceivedLSVX_FEC copies a record made by Fill into the pool; ProcessReceivedLSVX_FEC then
 * scans a layer and decodes its block, waits, or gives it up. Payloads reach
 * CallbackOfReceivedPayloadData straight from a pool record or from the decoder's output, both of
 * which are reused later. The last sequence number that left decides which later packets are
 * refused.
 */
#include "voice_engine/rtp_rtcp/video/LSVXReceiverFEC.h"

#include <string.h>

#include "voice_engine/codecs/lsvx_fec/lsvx_fec.h"

namespace
{
// The largest block FECDecoding accepts needs 32 entries of 1460 bytes, 46720 in all; raising
// kMaxBlock or kMaxEntry means checking this size.
constexpr uint32_t kWorkBuffer = 48000;

// Counters run 1..255: the distance from first to counter, skipping 0.
uint32_t CounterOffset(uint8_t uFirst, uint8_t uCounter)
{
    // Adding 255 first keeps the unsigned difference from going below zero: from 250 to 3 is (3 +
    // 255 - 250) % 255 = 8 steps.
    return (static_cast<uint32_t>(uCounter) + 255u - uFirst) % 255u;
}

uint8_t CounterAdd(uint8_t uFirst, uint32_t uOffset)
{
    // Adding 1 after the modulo skips 0: 255 plus 1 gives (254 + 1) % 255 + 1 = 1.
    return static_cast<uint8_t>((uFirst - 1u + uOffset) % 255u + 1u);
}
}  // namespace

bool Received_FEC_LSVX::Fill(const DAVURTPHeader& rtpHeader, const ModuleRTPUtility::RTPPayloadLSVX& lsvx)
{
    if (lsvx.payloadLength < 0 || static_cast<size_t>(lsvx.payloadLength) > sizeof(data))
    {
        return false;
    }
    sequenceNumber = rtpHeader.sequenceNumber;
    header = rtpHeader;
    layer = lsvx.layer;
    packetCounter = lsvx.packetCounter;
    firstPacket = lsvx.firstPacket != 0;
    lastPacket = lsvx.lastPacket != 0;
    parity = lsvx.isFecPacket != 0;
    mediaLength = lsvx.fecMediaLength;
    mediaCount = lsvx.fecMediaPackets;
    dataLength = static_cast<uint16_t>(lsvx.payloadLength);
    memcpy(data, lsvx.payloadData, dataLength);
    return true;
}

LSVXReceiverFEC::LSVXReceiverFEC()
    : _pool(std::make_unique<Received_FEC_LSVX[]>(kPoolSize)),
      _free{},
      _freeCount(kPoolSize),
      _list{},
      _count(0),
      _handedOver(false),
      _lastSequence(0),
      _indices{},
      _block{}
{
    for (uint32_t u = 0; u < kPoolSize; ++u)
    {
        _free[u] = &_pool[u];
    }
}

LSVXReceiverFEC::~LSVXReceiverFEC() = default;

void LSVXReceiverFEC::AddReceivedLSVX_FEC(const Received_FEC_LSVX& packet)
{
    if (packet.layer >= kLayers)
    {
        return;  // no such layer: it would never be processed
    }
    // The distance is modulo 65536: after 100 has left, 101 gives 0 and stays, while 100 gives
    // 65535 and is dropped.
    if (_handedOver && static_cast<uint16_t>(packet.sequenceNumber - _lastSequence - 1) >= 0x8000)
    {
        return;  // its block has already left
    }
    uint32_t uAt = 0;
    while (uAt < _count && _list[uAt]->sequenceNumber < packet.sequenceNumber)
    {
        ++uAt;
    }
    if (uAt < _count && _list[uAt]->sequenceNumber == packet.sequenceNumber)
    {
        return;  // a duplicate
    }
    if (_freeCount == 0)
    {
        HandOver(0);  // the oldest goes first, so memory stays bounded
        if (uAt > 0)
        {
            // HandOver(0) moved the list down by one place, and the insertion point moves with it.
            --uAt;
        }
    }
    Received_FEC_LSVX* pRecord = _free[--_freeCount];
    *pRecord = packet;
    if (pRecord->dataLength > sizeof(pRecord->data))
    {
        pRecord->dataLength = sizeof(pRecord->data);
    }
    memmove(_list + uAt + 1, _list + uAt, (_count - uAt) * sizeof(_list[0]));
    _list[uAt] = pRecord;
    ++_count;
}

int32_t LSVXReceiverFEC::ProcessReceivedLSVX_FEC(bool force)
{
    if (_count == 0)
    {
        return -1;
    }
    for (uint8_t uLayer = 0; uLayer < kLayers; ++uLayer)
    {
        const SScan scan = ScanFEC(uLayer);
        if (!scan.present)
        {
            continue;
        }
        // The span must equal the media count, which shows there is no gap: 65534 to 1 is 4
        // numbers after the cast.
        const bool bAllMedia = scan.firstSeen && scan.lastSeen &&
                               static_cast<uint16_t>(scan.lastSequence - scan.firstSequence + 1) == scan.media;
        // A parity packet can stand in for any missing media packet: with n = 5, three media and
        // two parity packets are enough to try.
        const bool bEnough = scan.n > 0 && scan.media + scan.parity >= scan.n;
        if ((bAllMedia || bEnough) && FECDecoding(uLayer, scan) == 0)
        {
            continue;
        }
        // A failed decode ends up here too; its packets stay in the list for another attempt
        // unless forced.
        if (!force)
        {
            return 0;  // later layers wait for this one
        }
        CleanupFEC(uLayer);
    }
    return 0;
}

LSVXReceiverFEC::SScan LSVXReceiverFEC::ScanFEC(uint8_t layer) const
{
    SScan s{};
    for (uint32_t i = 0; i < _count; ++i)
    {
        const Received_FEC_LSVX& r = *_list[i];
        if (r.layer < layer)
        {
            continue;
        }
        // Relies on layers following one another in sequence order; CleanupFEC and
        // ReleaseDecodedBlock stop at the same place.
        if (r.layer > layer)
        {
            break;
        }
        s.present = true;
        if (r.parity)
        {
            s.n = r.mediaCount;
            s.largestParity = r.dataLength > s.largestParity ? r.dataLength : s.largestParity;
            ++s.parity;
            continue;
        }
        ++s.media;
        if (r.firstPacket)
        {
            s.firstSeen = true;
            s.firstCounter = r.packetCounter;
            s.firstSequence = r.sequenceNumber;
        }
        if (r.lastPacket)
        {
            s.lastSeen = true;
            s.lastSequence = r.sequenceNumber;
        }
    }
    return s;
}

int32_t LSVXReceiverFEC::FECDecoding(uint8_t layer, const SScan& scan)
{
    const bool bAllMedia = scan.firstSeen && scan.lastSeen &&
                           static_cast<uint16_t>(scan.lastSequence - scan.firstSequence + 1) == scan.media;
    if (bAllMedia)
    {
        CleanupFEC(layer);  // nothing to rebuild: the media leave as they are
        return 0;
    }
    // The block is placed by packet counters (media) and by sequence distance from the block's
    // first packet (parity, which carries no index of its own): one received media packet anchors it.
    const uint32_t n = scan.n;
    const uint32_t L = scan.largestParity;
    const uint32_t uParityUsed = n > scan.media ? n - scan.media : 0;
    // One parity packet is needed per missing media packet, and the total must fit kMaxBlock. L
    // below 2 could not hold the length prefix, and without media there is no anchor.
    if (n == 0 || n + uParityUsed > kMaxBlock || L < 2 || L > kMaxEntry || scan.media == 0)
    {
        return -1;  // refused before the work buffers are touched
    }
    const Received_FEC_LSVX* pAnchor = nullptr;
    for (uint32_t i = 0; i < _count && pAnchor == nullptr; ++i)
    {
        if (_list[i]->layer == layer && !_list[i]->parity)
        {
            pAnchor = _list[i];
        }
    }
    // a parity packet keeps the last media packet's counter: first = counter - n + 1 without it
    uint8_t uFirstCounter = scan.firstCounter;
    if (!scan.firstSeen)
    {
        for (uint32_t i = 0; i < _count; ++i)
        {
            if (_list[i]->layer == layer && _list[i]->parity)
            {
                // Steps back n - 1 counters by going forward 255 - (n - 1): counter 3 with n = 5
                // gives 254, the first of 254, 255, 1, 2, 3.
                uFirstCounter = CounterAdd(_list[i]->packetCounter, 255u - (n - 1) % 255u);
                break;
            }
        }
        if (!scan.parity)
        {
            return -1;
        }
    }
    const uint32_t uAnchorIndex = CounterOffset(uFirstCounter, pAnchor->packetCounter);
    if (uAnchorIndex >= n)
    {
        return -1;
    }
    // With first counter 254, an anchor with counter 1 has index 2, so its sequence number 500
    // puts entry 0 at 498.
    const uint16_t uBaseSequence = static_cast<uint16_t>(pAnchor->sequenceNumber - uAnchorIndex);
    if (!_input)
    {
        _input = std::make_unique<uint8_t[]>(kWorkBuffer);
        _output = std::make_unique<uint8_t[]>(kWorkBuffer);
        InitFECCodecLSVX();
    }
    // From here on a null entry means missing, also for ReleaseDecodedBlock, so the previous
    // block's pointers must go.
    memset(_block, 0, sizeof(_block));
    uint32_t uSlots = 0;
    for (uint32_t i = 0; i < _count && uSlots < n; ++i)
    {
        Received_FEC_LSVX& r = *_list[i];
        if (r.layer != layer)
        {
            continue;
        }
        uint32_t uIndex = 0;
        uint8_t* pSlot = _input.get() + uSlots * L;
        memset(pSlot, 0, L);
        if (r.parity)
        {
            const uint32_t uDistance = static_cast<uint16_t>(r.sequenceNumber - uBaseSequence);
            if (uDistance < n || uDistance >= n + kMaxBlock || r.dataLength == 0)
            {
                continue;
            }
            uIndex = uDistance;
            memcpy(pSlot, r.data, r.dataLength < L ? r.dataLength : L);
        }
        else
        {
            uIndex = CounterOffset(uFirstCounter, r.packetCounter);
            if (uIndex >= n || _block[uIndex] != nullptr || r.dataLength + 2u > L)
            {
                continue;
            }
            _block[uIndex] = &r;
            // A media entry starts with its length, high byte first (300 is 0x01 0x2C), so a
            // rebuilt entry tells its own length.
            pSlot[0] = static_cast<uint8_t>(r.dataLength >> 8);
            pSlot[1] = static_cast<uint8_t>(r.dataLength);
            memcpy(pSlot + 2, r.data, r.dataLength);
        }
        _indices[uSlots++] = static_cast<int32_t>(uIndex);
    }
    // Skipped packets can leave too few slots although the scan counted enough; the list is still
    // untouched, so the caller may wait.
    if (uSlots < n)
    {
        return -1;
    }
    memset(_output.get(), 0, n * L);
    if (FECDecodeLSVX(_input.get(), _output.get(), _indices, static_cast<int>(n), static_cast<int>(L)) != 0)
    {
        return -1;
    }
    // Rebuilt lengths are checked before the first callback, so a bad one cannot leave the block
    // half delivered.
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint8_t* pEntry = _output.get() + i * L;
        if (_block[i] == nullptr && (static_cast<uint32_t>(pEntry[0]) << 8 | pEntry[1]) + 2u > L)
        {
            return -1;  // a rebuilt length the block cannot hold
        }
    }
    // Hand-over in block order; rebuilt packets take the anchor's header with their own number.
    for (uint32_t i = 0; i < n; ++i)
    {
        if (_block[i] != nullptr)
        {
            CallbackOfReceivedPayloadData(_block[i]->data, _block[i]->dataLength, _block[i]->header);
            continue;
        }
        const uint8_t* pEntry = _output.get() + i * L;
        DAVURTPHeader header = pAnchor->header;
        header.sequenceNumber = static_cast<uint16_t>(uBaseSequence + i);
        header.markerBit = 0;
        // Remove does not see a rebuilt packet, so its number is noted here; a late original is
        // then dropped on arrival.
        NoteHandedOver(header.sequenceNumber);
        CallbackOfReceivedPayloadData(pEntry + 2, static_cast<uint16_t>(pEntry[0] << 8 | pEntry[1]), header);
    }
    ReleaseDecodedBlock(layer, n);
    return 0;
}

void LSVXReceiverFEC::ReleaseDecodedBlock(uint8_t layer, uint32_t n)
{
    // the block's entries are gone; media outside it still leave, in order
    for (uint32_t i = 0; i < _count;)
    {
        Received_FEC_LSVX* pRecord = _list[i];
        if (pRecord->layer < layer)
        {
            ++i;
            continue;
        }
        if (pRecord->layer > layer)
        {
            break;
        }
        bool bDelivered = false;
        for (uint32_t k = 0; k < n && !bDelivered; ++k)
        {
            bDelivered = _block[k] == pRecord;
        }
        if (bDelivered || pRecord->parity)
        {
            // The next packet slides into place i, so i does not advance.
            Remove(i);
        }
        else
        {
            HandOver(i);
        }
    }
}

void LSVXReceiverFEC::CleanupFEC(uint8_t layer)
{
    for (uint32_t i = 0; i < _count;)
    {
        if (_list[i]->layer < layer)
        {
            ++i;
            continue;
        }
        if (_list[i]->layer > layer)
        {
            break;
        }
        HandOver(i);
    }
}

void LSVXReceiverFEC::HandOver(uint32_t i)
{
    const Received_FEC_LSVX& r = *_list[i];
    if (!r.parity)
    {
        // The callback comes before Remove, which frees the record r refers to. A callback that
        // changed the list would make i name another packet.
        CallbackOfReceivedPayloadData(r.data, r.dataLength, r.header);
    }
    Remove(i);
}

void LSVXReceiverFEC::NoteHandedOver(uint16_t sequenceNumber)
{
    // The mark only moves forward: 2 after 65534 is 4 ahead and replaces it, while an older number
    // leaves it alone.
    if (!_handedOver || static_cast<uint16_t>(sequenceNumber - _lastSequence) < 0x8000)
    {
        _lastSequence = sequenceNumber;
    }
    _handedOver = true;
}

void LSVXReceiverFEC::Remove(uint32_t i)
{
    NoteHandedOver(_list[i]->sequenceNumber);
    _free[_freeCount++] = _list[i];
    memmove(_list + i, _list + i + 1, (_count - i - 1) * sizeof(_list[0]));
    --_count;
}
