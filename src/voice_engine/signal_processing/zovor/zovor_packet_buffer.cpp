// The packet buffer over the caller's block. Slot tables are read and written with memcpy, so the
// block needs no more than 16-bit alignment.
#include "voice_engine/signal_processing/zovor/zovor_packet_buffer.h"

#include <string.h>

#include "voice_engine/signal_processing/zovor/zovor_types.h"

namespace
{
constexpr int32_t kMinMemoryW16 = 150;
constexpr int32_t kMinSlots = 2;
constexpr int32_t kMaxSlots = 600;
// Per slot that is two words each for time stamp and payload offset, and one each for sequence
// number, payload type, length and level. The table offsets below and the split in Init both
// depend on this sum.
constexpr int32_t kSlotWords = 8;  // 16 bytes of tables per slot
constexpr uint32_t kOldestDiscarded = 29999;
constexpr int16_t kEmpty = -1;
constexpr int kSlotOutOfRange = -1000;

// Word offsets of the slot tables for n slots.
inline uint16_t* TimeStamps(const ZOVOR_PacketBuffer_t* pBuffer)
{
    // Each table holds one kind of field for all slots, so its start scales with the slot count.
    // With 10 slots the tables start at words 0, 20, 40, 50, 60 and 70, and the payload area at
    // word 80.
    return pBuffer->puSlots;
}
inline uint16_t* Locations(const ZOVOR_PacketBuffer_t* pBuffer)
{
    return pBuffer->puSlots + 2 * pBuffer->maxInsertPositions;
}
inline uint16_t* Sequences(const ZOVOR_PacketBuffer_t* pBuffer)
{
    return pBuffer->puSlots + 4 * pBuffer->maxInsertPositions;
}
inline uint16_t* PayloadTypes(const ZOVOR_PacketBuffer_t* pBuffer)
{
    return pBuffer->puSlots + 5 * pBuffer->maxInsertPositions;
}
inline uint16_t* Lengths(const ZOVOR_PacketBuffer_t* pBuffer)
{
    return pBuffer->puSlots + 6 * pBuffer->maxInsertPositions;
}
inline uint16_t* Levels(const ZOVOR_PacketBuffer_t* pBuffer)
{
    return pBuffer->puSlots + 7 * pBuffer->maxInsertPositions;
}

// iSlot counts 32-bit entries while pu counts 16-bit words, hence the factor of 2. Store32 uses
// the same layout, so the two must change together.
inline uint32_t Load32(const uint16_t* pu, int32_t iSlot)
{
    uint32_t u;
    memcpy(&u, pu + 2 * iSlot, sizeof u);
    return u;
}
inline void Store32(uint16_t* pu, int32_t iSlot, uint32_t u)
{
    memcpy(pu + 2 * iSlot, &u, sizeof u);
}

// The table is unsigned, so -1 is stored as 65535. Without the cast back to int16_t the comparison
// with kEmpty would be true for every slot.
inline bool Occupied(const ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot)
{
    return (int16_t)PayloadTypes(pBuffer)[iSlot] != kEmpty;
}

// Only the type and length are reset, which is enough to make the slot free. Time stamp, offset,
// sequence number and level keep their old values, so they mean something only while Occupied
// holds.
void EmptySlot(ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot)
{
    PayloadTypes(pBuffer)[iSlot] = (uint16_t)kEmpty;
    Lengths(pBuffer)[iSlot] = 0;
}

void ClearSlot(ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot)
{
    EmptySlot(pBuffer, iSlot);
    Store32(TimeStamps(pBuffer), iSlot, 0);
    Store32(Locations(pBuffer), iSlot, 0);
    Sequences(pBuffer)[iSlot] = 0;
    Levels(pBuffer)[iSlot] = 0;
}

// Word offset of the payload that the ring holds next after iSlot (upward, then from slot 0), or
// -1 when no other slot is occupied.
int32_t NextStoredLocation(const ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot)
{
    const uint16_t* puTypes = PayloadTypes(pBuffer);
    const int32_t n = pBuffer->maxInsertPositions;
    for (int32_t i = iSlot + 1; i < n; ++i)
    {
        if ((int16_t)puTypes[i] != kEmpty)
        {
            return (int32_t)Load32(Locations(pBuffer), i);
        }
    }
    for (int32_t i = 0; i < iSlot; ++i)
    {
        if ((int16_t)puTypes[i] != kEmpty)
        {
            return (int32_t)Load32(Locations(pBuffer), i);
        }
    }
    return -1;
}

// Tells an insertion that restarts at word 0 which stored payload it would run into first. Offsets
// are never negative, so -1 serves both as "none found yet" and as the result when no slot is
// occupied.
int32_t LowestStoredLocation(const ZOVOR_PacketBuffer_t* pBuffer)
{
    int32_t iLowest = -1;
    for (int32_t i = 0; i < pBuffer->maxInsertPositions; ++i)
    {
        if (Occupied(pBuffer, i))
        {
            const int32_t iLocation = (int32_t)Load32(Locations(pBuffer), i);
            if (iLowest < 0 || iLocation < iLowest)
            {
                iLowest = iLocation;
            }
        }
    }
    return iLowest;
}

bool SlotInRange(const ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot)
{
    return iSlot >= 0 && iSlot < pBuffer->maxInsertPositions;
}

// Payload bytes and packet counts per codec id 0 to 48 (-1: no row).
const int16_t kSizingBytes[49] = {-1,   1680, 1680,  2730,  2730, 3940, 380,  960, 210, 160,  315,  840,  192,
                                  3360, 6720, 13440, 20160, 840,  1680, 420,  630, 840, 630,  840,  1260, 384,
                                  744,  340,  310,   400,   600,  800,  1000, 70,  80,  1250, 1250, 5760, 0,
                                  0,    0,    6720,  400,   1800, 220,  500,  625, 750, 1000};
// Indexed by the same codec id as kSizingBytes. Ids 38 to 40 hold 0 in both tables, so they are
// accepted but never raise a maximum.
const int16_t kSizingPackets[49] = {-1, 30, 30, 15, 15, 15, 10, 8,  20, 20, 20, 10, 8,  15, 15, 15, 15,
                                    15, 15, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
                                    10, 10, 10, 10, 0,  0,  0,  15, 20, 12, 10, 10, 10, 10, 10};
}  // namespace

extern "C"
{
    int ZOVORMCU_packetBufferInit(ZOVOR_PacketBuffer_t* pBuffer, int32_t iMaxNoOfPackets, int16_t* psMemory,
                                  int32_t iSizeW16)
    {
        // The slot tables must leave a payload area behind them.
        if (psMemory == nullptr || iSizeW16 < kMinMemoryW16 || iMaxNoOfPackets < kMinSlots ||
            iMaxNoOfPackets > kMaxSlots || iSizeW16 - kSlotWords * iMaxNoOfPackets < 1)
        {
            // Nothing in pBuffer or the memory has been changed at this point. For 150 words, 18
            // slots pass (144 table words, 6 left for payloads) and 19 fail, since they need 152.
            return -ZOVOR_ERR_BUFFER_INIT;
        }
        // The pointer and slot count have to be set before the ClearSlot loop, because the table
        // positions are computed from them. packSizeSamples is left as it was.
        pBuffer->puSlots = reinterpret_cast<uint16_t*>(psMemory);
        pBuffer->maxInsertPositions = iMaxNoOfPackets;
        pBuffer->puPayloadArea = pBuffer->puSlots + kSlotWords * iMaxNoOfPackets;
        pBuffer->memorySizeW16 = iSizeW16 - kSlotWords * iMaxNoOfPackets;
        pBuffer->currentMemoryPos = 0;
        pBuffer->numPacketsInBuffer = 0;
        pBuffer->insertPosition = 0;
        pBuffer->discardCount = 0;
        pBuffer->totalDiscarded = 0;
        pBuffer->totalFlushed = 0;
        // The caller's memory may hold anything, and any type other than -1 would read as an
        // occupied slot.
        for (int32_t i = 0; i < iMaxNoOfPackets; ++i)
        {
            ClearSlot(pBuffer, i);
        }
        return 0;
    }

    int ZOVORMCU_packetBufferFlush(ZOVOR_PacketBuffer_t* pBuffer)
    {
        if (pBuffer->puSlots == nullptr)
        {
            return 0;
        }
        // Counted before numPacketsInBuffer is reset below. The two discard counters are not
        // touched by a flush.
        pBuffer->totalFlushed += pBuffer->numPacketsInBuffer;
        for (int32_t i = 0; i < pBuffer->maxInsertPositions; ++i)
        {
            ClearSlot(pBuffer, i);
        }
        pBuffer->numPacketsInBuffer = 0;
        pBuffer->currentMemoryPos = 0;
        pBuffer->insertPosition = 0;
        return 0;
    }

    // Picks the next slot and a run of words in the payload area, flushes if either is still in
    // use, then writes payload and table entries. Slots and payloads advance in the same order,
    // which is what lets the overlap test look at a single neighbour.
    int ZOVORMCU_packetBufferInsert(ZOVOR_PacketBuffer_t* pBuffer, const ZOVOR_Packet_t* pPacket, int16_t* psFlushed)
    {
        *psFlushed = 0;
        const int32_t iLength = pPacket->payloadLengthBytes;
        // The upper limit ensures that an accepted payload fits into the empty area, so the store
        // after a flush cannot run past the end.
        if (pBuffer->puSlots == nullptr || iLength <= 0 || iLength > 2 * pBuffer->memorySizeW16)
        {
            return -1;
        }
        // Rounds up to whole words: 5 bytes take 3 words, 6 bytes also take 3.
        const int32_t iWords = (iLength + 1) >> 1;
        // Extract and Discard leave both positions where they were, so an emptied buffer is
        // restarted here, at slot 0 and word 0.
        if (pBuffer->numPacketsInBuffer == 0)
        {
            pBuffer->currentMemoryPos = 0;
            pBuffer->insertPosition = 0;
        }
        else
        {
            // insertPosition names the last used slot, so it moves on before the store and wraps
            // from the last slot to 0.
            pBuffer->insertPosition = (pBuffer->insertPosition + 1) % pBuffer->maxInsertPositions;
            int32_t iFollowing;
            // A payload is never split across the end of the area. If the rest is too short, those
            // words stay unused and writing resumes at word 0.
            if (pBuffer->currentMemoryPos + iWords <= pBuffer->memorySizeW16)
            {
                // The search begins after the new slot itself; whether that one is free is checked
                // separately by Occupied below.
                iFollowing = NextStoredLocation(pBuffer, pBuffer->insertPosition);
            }
            else
            {
                pBuffer->currentMemoryPos = 0;
                iFollowing = LowestStoredLocation(pBuffer);
                // Reached only when the packet count is above 0 but no slot is occupied. The flush
                // brings count and tables back in line, and the packet is not stored.
                if (iFollowing < 0)
                {
                    ZOVORMCU_packetBufferFlush(pBuffer);
                    *psFlushed = 1;
                    return -1;
                }
            }
            // With the write position at 100 and 40 words to store, a following payload at 120
            // overlaps, while one at 140 just clears it. A result of -1 lies below any write
            // position and so counts as no overlap.
            const bool bOverlaps =
                iFollowing >= pBuffer->currentMemoryPos && iFollowing < pBuffer->currentMemoryPos + iWords;
            if (bOverlaps || Occupied(pBuffer, pBuffer->insertPosition))
            {
                // Overflow: the whole buffer goes and this packet starts an empty one.
                ZOVORMCU_packetBufferFlush(pBuffer);
                *psFlushed = 1;
            }
        }
        // Read only now because a flush above sets currentMemoryPos and insertPosition back to 0.
        uint16_t* puTarget = pBuffer->puPayloadArea + pBuffer->currentMemoryPos;
        // Has to precede the copy: with an even length the copy overwrites this whole word, with
        // an odd one it leaves the last byte 0.
        puTarget[iWords - 1] = 0;  // the pad byte of an odd length
        memcpy(puTarget, pPacket->payload, (size_t)iLength);
        const int32_t iSlot = pBuffer->insertPosition;
        Store32(TimeStamps(pBuffer), iSlot, pPacket->timeStamp);
        Store32(Locations(pBuffer), iSlot, (uint32_t)pBuffer->currentMemoryPos);
        Sequences(pBuffer)[iSlot] = pPacket->sequenceNumber;
        PayloadTypes(pBuffer)[iSlot] = (uint16_t)(int16_t)pPacket->payloadType;
        Lengths(pBuffer)[iSlot] = (uint16_t)iLength;
        Levels(pBuffer)[iSlot] = (uint16_t)pPacket->redundancyLevel;
        ++pBuffer->numPacketsInBuffer;
        pBuffer->currentMemoryPos += iWords;
        return 0;
    }

    int ZOVORMCU_packetBufferExtract(ZOVOR_PacketBuffer_t* pBuffer, ZOVOR_Packet_t* pPacket, int32_t iSlot,
                                     uint8_t* puDest)
    {
        if (pBuffer->puSlots == nullptr)
        {
            return -ZOVOR_ERR_BUFFER_NO_MEMORY;
        }
        if (!SlotInRange(pBuffer, iSlot))
        {
            return kSlotOutOfRange;
        }
        if (!Occupied(pBuffer, iSlot))
        {
            return -ZOVOR_ERR_EXTRACT_EMPTY;
        }
        // The real length goes into the record, while the copy takes the rounded one: a 5-byte
        // payload writes 6 bytes to puDest, the last being the zero pad.
        const int16_t sLength = (int16_t)Lengths(pBuffer)[iSlot];
        const uint32_t uLocation = Load32(Locations(pBuffer), iSlot);
        memcpy(puDest, pBuffer->puPayloadArea + uLocation, (size_t)((sLength + 1) & ~1));
        pPacket->sequenceNumber = Sequences(pBuffer)[iSlot];
        pPacket->timeStamp = Load32(TimeStamps(pBuffer), iSlot);
        // The buffer keeps no ssrc, so the inserted value does not come back. startsOnOddByte is
        // likewise 0, as the data now begins at puDest.
        pPacket->ssrc = 0;
        pPacket->payloadType = (int16_t)PayloadTypes(pBuffer)[iSlot];
        pPacket->payload = puDest;
        pPacket->payloadLengthBytes = sLength;
        pPacket->startsOnOddByte = 0;
        pPacket->redundancyLevel = (int16_t)Levels(pBuffer)[iSlot];
        // Comes after the reads above, since it overwrites the type and length. The payload words
        // are not moved; the gap is reused when the write position comes round to it.
        EmptySlot(pBuffer, iSlot);
        --pBuffer->numPacketsInBuffer;
        return 0;
    }

    int ZOVORMCU_packetBufferDiscard(ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot)
    {
        if (pBuffer->puSlots == nullptr)
        {
            return -ZOVOR_ERR_BUFFER_NO_MEMORY;
        }
        if (!SlotInRange(pBuffer, iSlot))
        {
            return kSlotOutOfRange;
        }
        if (!Occupied(pBuffer, iSlot))
        {
            return -ZOVOR_ERR_EXTRACT_EMPTY;
        }
        // A packet removed this way is not added to discardCount or totalDiscarded, which count
        // only those dropped by the age test in the time stamp search.
        EmptySlot(pBuffer, iSlot);
        --pBuffer->numPacketsInBuffer;
        return 0;
    }

    int ZOVORMCU_packetBufferFindLowestTimestamp(ZOVOR_PacketBuffer_t* pBuffer, uint32_t uCurrent,
                                                 uint32_t* puTimeStamp, int32_t* piSlot, int iEraseOld,
                                                 int32_t* piPayloadType)
    {
        if (pBuffer->puSlots == nullptr)
        {
            return -ZOVOR_ERR_BUFFER_NO_MEMORY;
        }
        *puTimeStamp = 0;
        *piSlot = -1;
        *piPayloadType = -1;
        // Success with the slot still at -1, so callers must check *piSlot and not just the return
        // value.
        if (pBuffer->numPacketsInBuffer == 0)
        {
            return 0;
        }
        int32_t iBest = -1;
        int32_t iBestDistance = 0;
        uint16_t uBestLevel = 0;
        const uint16_t* puTypes = PayloadTypes(pBuffer);
        const uint16_t* puTimeStamps = TimeStamps(pBuffer);
        const uint16_t* puLevels = Levels(pBuffer);
        // Slots fill as a ring, so the stored packets lie just behind the last insertion: the scan
        // walks back from there and ends with the last occupied slot. The lower slot wins ties.
        const int32_t n = pBuffer->maxInsertPositions;
        // A copy of the count, because numPacketsInBuffer itself shrinks as old packets are
        // dropped during the scan.
        int32_t iUnseen = pBuffer->numPacketsInBuffer;
        // With 5 slots and the last insertion in slot 1, the order is 1, 0, 4, 3, 2.
        for (int32_t k = 0, i = pBuffer->insertPosition; k < n && iUnseen > 0; ++k, i = i > 0 ? i - 1 : n - 1)
        {
            if ((int16_t)puTypes[i] == kEmpty)
            {
                continue;
            }
            --iUnseen;
            const uint32_t uTimeStamp = Load32(puTimeStamps, i);
            // Unsigned subtraction keeps the age right across a time stamp wrap: current 100 and
            // stamp 4294967280 give 116. A stamp of 260 gives a value near 2^32, far above
            // kOldestDiscarded, so future packets are kept, as is one with age 0.
            const uint32_t uAge = uCurrent - uTimeStamp;
            if (iEraseOld && uAge >= 1 && uAge <= kOldestDiscarded)
            {
                EmptySlot(pBuffer, i);
                --pBuffer->numPacketsInBuffer;
                ++pBuffer->discardCount;
                ++pBuffer->totalDiscarded;
                continue;
            }
            // The signed view of the same difference: positive for later packets, negative for
            // earlier ones. The smallest value wins, so an earlier packet that was not discarded
            // ranks ahead of later ones.
            const int32_t iDistance = (int32_t)(uTimeStamp - uCurrent);
            const uint16_t uLevel = puLevels[i];
            // The slot comparison is needed because the walk wraps, so among equal packets the
            // lower slot is not necessarily met last.
            if (iBest < 0 || iDistance < iBestDistance ||
                (iDistance == iBestDistance && (uLevel < uBestLevel || (uLevel == uBestLevel && i < iBest))))
            {
                iBest = i;
                iBestDistance = iDistance;
                uBestLevel = uLevel;
            }
        }
        // If every stored packet was discarded as too old, the outputs keep the 0, -1, -1 set at
        // the start.
        if (iBest >= 0)
        {
            *piSlot = iBest;
            *puTimeStamp = Load32(TimeStamps(pBuffer), iBest);
            *piPayloadType = (int16_t)PayloadTypes(pBuffer)[iBest];
        }
        return 0;
    }

    int32_t ZOVORMCU_packetBufferGetSize(const ZOVOR_PacketBuffer_t* pBuffer)
    {
        // Five packets of 160 samples give 800. This is an estimate, as the same packet size is
        // assumed for all of them.
        const int32_t iSize = (int32_t)pBuffer->packSizeSamples * pBuffer->numPacketsInBuffer;
        return iSize > 0 ? iSize : 0;
    }

    uint32_t ZOVORMCU_packetBufferSlotTimeStamp(const ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot)
    {
        // An extracted or discarded slot still returns its old time stamp here; after a flush it
        // returns 0.
        return Load32(TimeStamps(pBuffer), iSlot);
    }

    uint16_t ZOVORMCU_packetBufferSlotSequence(const ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot)
    {
        return Sequences(pBuffer)[iSlot];
    }

    int16_t ZOVORMCU_packetBufferSlotPayloadType(const ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot)
    {
        // Gives -1 for an empty slot, so this is the accessor to ask before relying on the time
        // stamp or sequence number.
        return (int16_t)PayloadTypes(pBuffer)[iSlot];
    }

    int16_t ZOVORMCU_packetBufferSlotLength(const ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot)
    {
        return (int16_t)Lengths(pBuffer)[iSlot];
    }

    // The two maxima are taken separately and may come from different codecs. Ids 1 (1680 bytes,
    // 30 packets) and 5 (3940 bytes, 15 packets) give 30 packets and 3940 + 16 * 30 = 4420 bytes.
    // An empty list gives 0 for both.
    int ZOVORMCU_packetBufferGetDefaultCodecSettings(const int16_t* psCodecIds, int16_t sCount, int32_t* piBytes,
                                                     int32_t* piPackets)
    {
        int iResult = 0;
        int32_t iBytes = 0;
        int32_t iPackets = 0;
        for (int16_t i = 0; i < sCount; ++i)
        {
            const int16_t sId = psCodecIds[i];
            // Id 0 is excluded because its row holds -1. ZOVOR_CODEC_MAX_ID must not exceed 48,
            // the last index of both tables.
            if (sId < 1 || sId > ZOVOR_CODEC_MAX_ID)
            {
                // The error is remembered while the loop goes on; a later valid id does not clear
                // it.
                iResult = -ZOVOR_ERR_DB_NO_SIZING;
                continue;
            }
            if (kSizingBytes[sId] > iBytes)
            {
                iBytes = kSizingBytes[sId];
            }
            if (kSizingPackets[sId] > iPackets)
            {
                iPackets = kSizingPackets[sId];
            }
        }
        *piPackets = iPackets;
        *piBytes = iBytes + 16 * iPackets;
        return iResult;
    }

    int ZOVORMCU_packetBufferGetRecommendedSize(const int16_t* psCodecIds, int16_t sCount, int32_t iNetworkType,
                                                int32_t* piBytes, int32_t* piPackets)
    {
        // Indexed by network type. The largest packet figure, 30, times 20 gives 600, exactly
        // kMaxSlots, so raising either one would produce counts that Init refuses.
        static const int32_t kFactor[5] = {1, 4, 4, 8, 20};
        // Runs before the type check, so the unscaled figures are written even for an unknown
        // network type. That error then replaces any -5006 from this call.
        const int iResult = ZOVORMCU_packetBufferGetDefaultCodecSettings(psCodecIds, sCount, piBytes, piPackets);
        if (iNetworkType < 0 || iNetworkType > 4)
        {
            return -ZOVOR_ERR_NETWORK_TYPE;
        }
        *piBytes *= kFactor[iNetworkType];
        *piPackets *= kFactor[iNetworkType];
        // For 4420 bytes and 30 packets, type 3 yields 35360 bytes and 240 packets. The size is in
        // bytes, whereas Init expects 16-bit words.
        return iResult;
    }
}
