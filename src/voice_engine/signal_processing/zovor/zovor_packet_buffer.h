// The control unit's packet buffer: received payloads in a caller-owned block, one slot each,
// until the playout decision takes them out. Every operation is a linear pass over the slots.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    // The unit that is inserted and extracted. payload points at the first byte of the data itself;
    // startsOnOddByte only says that it came from an odd offset of its packet (RED blocks).
    typedef struct ZOVOR_Packet_t_
    {
        uint16_t sequenceNumber;
        uint32_t timeStamp;  // after any time-stamp scaling
        uint32_t ssrc;
        int32_t payloadType;  // -1 marks an empty record
        const uint8_t* payload;
        int16_t payloadLengthBytes;
        int16_t startsOnOddByte;
        int16_t redundancyLevel;  // 0 primary, 1 the redundant block of a RED packet
    } ZOVOR_Packet_t;

    // Laid over the caller's block of n slots: time stamps (4 bytes each), payload offsets (4 bytes,
    // in words from the payload area's start), sequence numbers, payload types, lengths and
    // redundancy levels (2 bytes each), then the payload area. Payloads are stored back to back,
    // each rounded up to whole 16-bit words. An empty slot has payload type -1 and length 0.
    typedef struct ZOVOR_PacketBuffer_t_
    {
        int16_t packSizeSamples;  // speech samples of one stored packet, as last estimated
        uint16_t* puSlots;        // the caller's block; null until a buffer is assigned
        uint16_t* puPayloadArea;
        int32_t memorySizeW16;       // payload area in 16-bit words
        int32_t currentMemoryPos;    // word offset where the next payload goes
        int32_t numPacketsInBuffer;  // occupied slots
        int32_t insertPosition;      // slot of the last insertion
        int32_t maxInsertPositions;  // slots
        uint16_t discardCount;       // packets dropped as too old
        int32_t totalDiscarded;
        int32_t totalFlushed;
    } ZOVOR_PacketBuffer_t;

    // Lays the buffer over memory of sizeW16 words: -4001 for null memory, fewer than 150 words, a
    // slot count outside 2 to 600, or slot tables that leave no payload area.
    int ZOVORMCU_packetBufferInit(ZOVOR_PacketBuffer_t* pBuffer, int32_t iMaxNoOfPackets, int16_t* psMemory,
                                  int32_t iSizeW16);
    // Empties every slot (counting the occupied ones in totalFlushed); nothing without memory.
    int ZOVORMCU_packetBufferFlush(ZOVOR_PacketBuffer_t* pBuffer);
    // 0 with the packet stored, or -1 (no memory, a length of 0 or less or above the payload area).
    // A full slot ring or payload area flushes the whole buffer first (*psFlushed = 1).
    int ZOVORMCU_packetBufferInsert(ZOVOR_PacketBuffer_t* pBuffer, const ZOVOR_Packet_t* pPacket, int16_t* psFlushed);
    // Copies the slot's payload (rounded up to even) to puDest, fills the record (its payload
    // pointing at puDest) and empties the slot: -4009 without memory, -1000 for a slot out of
    // range, -4008 for an empty slot. puDest must hold the rounded length.
    int ZOVORMCU_packetBufferExtract(ZOVOR_PacketBuffer_t* pBuffer, ZOVOR_Packet_t* pPacket, int32_t iSlot,
                                     uint8_t* puDest);
    // Empties one occupied slot without copying it out; -1000 or -4008 as Extract.
    int ZOVORMCU_packetBufferDiscard(ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot);
    // The stored packet nearest at or after uCurrent (signed distance); on ties the lower redundancy
    // level, then the lower slot. With iEraseOld, packets 1 to 29999 samples before uCurrent are
    // discarded on the way. Outputs 0, -1, -1 when nothing is stored; -4009 without memory.
    int ZOVORMCU_packetBufferFindLowestTimestamp(ZOVOR_PacketBuffer_t* pBuffer, uint32_t uCurrent,
                                                 uint32_t* puTimeStamp, int32_t* piSlot, int iEraseOld,
                                                 int32_t* piPayloadType);
    // packSizeSamples times the occupied slots, at least 0.
    int32_t ZOVORMCU_packetBufferGetSize(const ZOVOR_PacketBuffer_t* pBuffer);

    // Slot accessors for the control unit (no range check; the slot must be below the slot count).
    uint32_t ZOVORMCU_packetBufferSlotTimeStamp(const ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot);
    uint16_t ZOVORMCU_packetBufferSlotSequence(const ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot);
    int16_t ZOVORMCU_packetBufferSlotPayloadType(const ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot);
    int16_t ZOVORMCU_packetBufferSlotLength(const ZOVOR_PacketBuffer_t* pBuffer, int32_t iSlot);

    // Buffer sizing from the codecs in use: the largest packet count of the list and the largest
    // byte figure + 16 per packet. -5006 when an id has no sizing row (the others still count).
    int ZOVORMCU_packetBufferGetDefaultCodecSettings(const int16_t* psCodecIds, int16_t sCount, int32_t* piBytes,
                                                     int32_t* piPackets);
    // The same scaled by the network factor (type 0 x1, 1 and 2 x4, 3 x8, 4 x20); another type
    // gives -1002 with the unscaled figures written.
    int ZOVORMCU_packetBufferGetRecommendedSize(const int16_t* psCodecIds, int16_t sCount, int32_t iNetworkType,
                                                int32_t* piBytes, int32_t* piPackets);

#ifdef __cplusplus
}
#endif
