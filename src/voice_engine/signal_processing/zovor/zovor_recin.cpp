// Packet intake: one received payload becomes packet-buffer entries, telephone events or
// comfort-noise entries; arrivals feed the delay estimate.
#include "voice_engine/signal_processing/zovor/zovor_mcu.h"

#include "voice_engine/platform/DAVUTrace.h"

namespace
{
// Only the fixed part of the header; ZOVORMCU_RTP_PayloadInfo adds the contributing sources and
// the extension to it.
constexpr int32_t kRtpHeaderBytes = 12;
// Lies well inside int16_t, so the narrowing of an accepted payload length loses nothing.
constexpr int32_t kMaxPayloadBytes = 15999;
constexpr int32_t kRedHeaderBytes = 4;  // the redundant block's header; the primary's is one byte

// Network byte order is put together byte by byte, so neither the alignment of pu nor the host's
// own order matters.
inline uint16_t Read16(const uint8_t* pu)
{
    return (uint16_t)((pu[0] << 8) | pu[1]);
}
inline uint32_t Read32(const uint8_t* pu)
{
    return ((uint32_t)pu[0] << 24) | ((uint32_t)pu[1] << 16) | ((uint32_t)pu[2] << 8) | pu[3];
}

// A piece of a payload: the same record with its own data, length and time stamp.
ZOVOR_Packet_t Piece(const ZOVOR_Packet_t* pPacket, int32_t iOffset, int32_t iLength, uint32_t uTimeStamp)
{
    // The data is not copied: the piece points into the packet, whose bytes must outlive the
    // insert. Sequence number, payload type and redundancy level stay those of the packet, and
    // FetchPackets relies on the shared sequence number to recognise pieces of one packet.
    ZOVOR_Packet_t piece = *pPacket;
    piece.payload = pPacket->payload + iOffset;
    piece.payloadLengthBytes = (int16_t)iLength;
    // Parity follows the offset: a record starting on an odd byte, cut at offset 161, gives (1 +
    // 161) & 1 = 0, an even start.
    piece.startsOnOddByte = (int16_t)((pPacket->startsOnOddByte + iOffset) & 1);
    piece.timeStamp = uTimeStamp;
    return piece;
}

// Callers start with *psFlushed at zero. Each insert's flag is ORed in, so a flush caused by the
// first piece is still reported after the last one. The buffer's own error code gives way to
// iError, which tells at which stage of the split the insert failed.
int InsertPiece(ZOVOR_PacketBuffer_t* pBuffer, const ZOVOR_Packet_t& rPiece, int16_t* psFlushed, int iError)
{
    int16_t sFlushed = 0;
    const int iResult = ZOVORMCU_packetBufferInsert(pBuffer, &rPiece, &sFlushed);
    *psFlushed = (int16_t)(*psFlushed | sFlushed);
    return iResult < 0 ? -iError : 0;
}

// Halves the piece length until it is below 40 ms of signal.
int SampleSplit(const ZOVOR_Packet_t* pPacket, ZOVOR_PacketBuffer_t* pBuffer, const ZOVOR_SplitInfo_t* pSplit,
                int16_t* psFlushed)
{
    const int32_t iShift = pSplit->deltaTime;
    // For these codecs deltaTime is a shift and deltaBytes, below -10, codes a size factor. With
    // deltaTime 1 and deltaBytes -12 the limit is 160 * 2 = 320 bytes, and a 480-byte payload is
    // halved once to 240.
    const int32_t iLimit = (80 << iShift) * (-10 - pSplit->deltaBytes);
    const int32_t iLength = pPacket->payloadLengthBytes;
    int32_t iPiece = iLength;
    // The test against zero ends the loop even for a limit that is not positive.
    while (iPiece >= iLimit && iPiece > 0)
    {
        iPiece >>= 1;
    }
    // An even length keeps two-byte samples whole and lets each piece start on the same parity as
    // the payload. A length of 1 is left alone, since rounding would turn it into 0.
    if (iPiece > 1)
    {
        iPiece &= ~1;
    }
    int32_t iOffset = 0;
    uint32_t uTimeStamp = pPacket->timeStamp;
    // Two whole pieces must remain, so the last insert takes one piece plus any remainder instead
    // of leaving a tiny tail. For 330 bytes the piece is 165, rounded to 164; one is inserted here
    // and the last holds 166. A payload under the limit, or an empty one, skips the loop and is
    // stored as it is.
    while (iPiece > 0 && iLength - iOffset >= 2 * iPiece)
    {
        if (InsertPiece(pBuffer, Piece(pPacket, iOffset, iPiece, uTimeStamp), psFlushed, ZOVOR_ERR_SPLIT_SAMPLE_LOOP) <
            0)
        {
            return -ZOVOR_ERR_SPLIT_SAMPLE_LOOP;
        }
        iOffset += iPiece;
        // Shift 0 gives two time-stamp units per byte, shift 1 gives one, shift 2 one per two
        // bytes.
        uTimeStamp += (uint32_t)((2 * iPiece) >> iShift);
    }
    return InsertPiece(pBuffer, Piece(pPacket, iOffset, iLength - iOffset, uTimeStamp), psFlushed,
                       ZOVOR_ERR_SPLIT_SAMPLE_LAST);
}

// Here deltaBytes is the frame size and deltaTime its length in time-stamp units. The size must be
// positive or the loop would not advance; ZovOrMCU_split_and_insert sees to that. With 20-byte
// frames a 62-byte payload gives three pieces and a rest of 2 bytes stamped three frames later. An
// empty payload stores nothing and succeeds. Pieces inserted before a failure stay in the buffer.
int FrameSplit(const ZOVOR_Packet_t* pPacket, ZOVOR_PacketBuffer_t* pBuffer, const ZOVOR_SplitInfo_t* pSplit,
               int16_t* psFlushed)
{
    const int32_t iFrame = pSplit->deltaBytes;
    const int32_t iLength = pPacket->payloadLengthBytes;
    int32_t iOffset = 0;
    uint32_t uTimeStamp = pPacket->timeStamp;
    while (iLength - iOffset >= iFrame)
    {
        if (InsertPiece(pBuffer, Piece(pPacket, iOffset, iFrame, uTimeStamp), psFlushed, ZOVOR_ERR_SPLIT_FRAME_LOOP) <
            0)
        {
            return -ZOVOR_ERR_SPLIT_FRAME_LOOP;
        }
        iOffset += iFrame;
        uTimeStamp += (uint32_t)pSplit->deltaTime;
    }
    // A shorter rest (a SID after speech frames) is its own piece.
    if (iOffset < iLength)
    {
        return InsertPiece(pBuffer, Piece(pPacket, iOffset, iLength - iOffset, uTimeStamp), psFlushed,
                           ZOVOR_ERR_SPLIT_FRAME_LAST);
    }
    return 0;
}

// Frames whose first byte's two low bits give their size; none may run past the payload.
int FrameTypeSplit(const ZOVOR_Packet_t* pPacket, ZOVOR_PacketBuffer_t* pBuffer, const ZOVOR_SplitInfo_t* pSplit,
                   int16_t* psFlushed)
{
    // Indexed by the type bits 0, 1 and 2; type 3 has no size and is refused before the lookup.
    static const int32_t kFrameBytes[3] = {24, 20, 4};
    const int32_t iLength = pPacket->payloadLengthBytes;
    int32_t iOffset = 0;
    uint32_t uTimeStamp = pPacket->timeStamp;
    while (iOffset < iLength)
    {
        const int iType = pPacket->payload[iOffset] & 3;
        if (iType == 3)
        {
            return -ZOVOR_ERR_FRAME_TYPE;
        }
        const int32_t iFrame = kFrameBytes[iType];
        // The length is tested first, so no piece reaching past the payload is built. A 24-byte
        // frame, then a 4-byte one, in a payload of 30 leaves 2 bytes, too few for any type, and
        // the call fails with the first two already stored.
        if (iFrame > iLength - iOffset || InsertPiece(pBuffer, Piece(pPacket, iOffset, iFrame, uTimeStamp), psFlushed,
                                                      ZOVOR_ERR_SPLIT_FRAME_LOOP) < 0)
        {
            return -ZOVOR_ERR_SPLIT_FRAME_LOOP;
        }
        iOffset += iFrame;
        // The step is the same for each type, because the size of a frame says nothing about its
        // duration.
        uTimeStamp += (uint32_t)pSplit->deltaTime;
    }
    return 0;
}

// Comfort noise is looked up by payload type rather than by codec code. ZOVORFIX_DAVU_RecIn uses
// this to keep a redundant block of a different type when either block is not speech.
bool IsEventOrCng(const ZOVOR_CodecDB_t* pDb, int32_t iPayloadType)
{
    return ZovORMCU_Codec_DB_getCodec(pDb, (int16_t)iPayloadType) == ZOVOR_CODEC_AVT ||
           ZovORMCU_Codec_DB_isCNGpayload(pDb, (int16_t)iPayloadType);
}

// Rewrites the record's time stamp into the internal clock of codecs whose RTP clock differs from
// their sample rate; events and comfort noise follow the codec in use.
void ScaleTimeStamp(ZOVOR_MCU_t* pMcu, int iCodec, ZOVOR_Packet_t* pPacket)
{
    // Mode 1 doubles time-stamp steps, mode 2 takes two thirds of them and mode 3 four thirds.
    // Events and comfort noise leave the mode alone, so they are mapped like the speech around
    // them.
    switch (iCodec)
    {
    case 18: pMcu->scalingMode = 1; break;
    case 46: pMcu->scalingMode = 3; break;
    case 48: pMcu->scalingMode = 2; break;
    case ZOVOR_CODEC_AVT:
    case ZOVOR_CODEC_CNG: break;
    default: pMcu->scalingMode = 0; break;
    }
    if (pMcu->scalingMode == 0)
    {
        // An unscaled codec's time stamps are already internal ones; a scaled codec after it
        // starts a new mapping.
        pMcu->scalingActive = 0;
        return;
    }
    // The first scaled packet maps to itself, so its step is zero and later packets count from it.
    if (!pMcu->scalingActive)
    {
        pMcu->lastExternalTS = pPacket->timeStamp;
        pMcu->lastInternalTS = pPacket->timeStamp;
        pMcu->scalingActive = 1;
    }
    // The signed 32-bit difference survives wrap-around and reordering: from 0xFFFFFF60 to
    // 0x000000A0 the step is 320, which mode 1 turns into 640. Holding it in 64 bits keeps the
    // multiplications below from overflowing.
    const int64_t iStep = (int32_t)(pPacket->timeStamp - pMcu->lastExternalTS);
    int64_t iScaled;
    switch (pMcu->scalingMode)
    {
    case 1: iScaled = 2 * iStep; break;
    case 2: iScaled = 2 * iStep / 3; break;
    default: iScaled = 4 * iStep / 3; break;
    }
    const uint32_t uInternal = pMcu->lastInternalTS + (uint32_t)iScaled;
    // The reference moves with each packet, also backwards. A redundant block handled after its
    // primary gives a negative step, and the next packet is then measured from that block.
    pMcu->lastExternalTS = pPacket->timeStamp;
    pMcu->lastInternalTS = uInternal;
    pPacket->timeStamp = uInternal;
}

// A speech block: a new codec restarts the buffer, then the payload is split into frames.
int StoreSpeech(ZOVOR_MCU_t* pMcu, int iCodec, const ZOVOR_Packet_t* pBlock, int16_t* psFlushed)
{
    if (iCodec != pMcu->current_Codec)
    {
        // Looked up into a local first, so a codec without split information leaves the current
        // codec and the stored packets as they were.
        ZOVOR_SplitInfo_t split;
        const int iResult = ZovORMCU_Codec_DB_GetSplitInfo(&split, (int16_t)iCodec, pBlock->payloadLengthBytes);
        if (iResult < 0)
        {
            return iResult;
        }
        pMcu->current_Codec = (int16_t)iCodec;
        pMcu->current_Payload = (int16_t)pBlock->payloadType;
        pMcu->splitInfo = split;
        // The packets still waiting belong to the old codec and could not be decoded by the new
        // one. Setting new_codec makes the next control step send the decoder block.
        ZOVORMCU_packetBufferFlush(&pMcu->packetBuffer);
        pMcu->new_codec = 1;
    }
    // This call clears *psFlushed before inserting, so the deliberate flush above is not reported
    // through it; new_codec already covers that case.
    const int iResult = ZovOrMCU_split_and_insert(pBlock, &pMcu->packetBuffer, &pMcu->splitInfo, psFlushed);
    // A mark of 1 left by comfort noise or an event becomes -1, on which UpdateArrivalStatistics
    // takes a new reference. It is set even if the insert failed and then waits for the next
    // packet that is stored.
    if (pMcu->autoMode.lastPackCNGorDTMF != 0)
    {
        pMcu->autoMode.lastPackCNGorDTMF = -1;
    }
    return iResult;
}

// One block of the packet: an event is queued, comfort noise stored whole, speech split.
int StoreBlock(ZOVOR_MCU_t* pMcu, ZOVOR_Packet_t* pBlock)
{
    const int iCodec = ZovORMCU_Codec_DB_getCodec(&pMcu->codecDB, (int16_t)pBlock->payloadType);
    if (iCodec < 0)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, -1,
                       "ZovOR: payload type %d has no decoder, packet refused", (int)pBlock->payloadType);
        return iCodec;
    }
    // Must come before anything is stored, so that events, comfort noise and speech are compared
    // on one internal clock.
    ScaleTimeStamp(pMcu, iCodec, pBlock);
    int16_t sFlushed = 0;
    int iResult = 0;
    if (iCodec == ZOVOR_CODEC_AVT)
    {
        // With event playout off the event is not queued, yet the packet still counts as an event
        // for the arrival statistics.
        if (pMcu->avtPlayout)
        {
            iResult = ZOVORDTMFFIX_DAVU_insertEvent(&pMcu->dtmf, pBlock->payload, pBlock->payloadLengthBytes,
                                                    pBlock->timeStamp);
            // A result other than zero leaves before the mark is set, but the caller gives up only
            // on a negative one.
            if (iResult != 0)
            {
                return iResult;
            }
        }
        if (!pMcu->stereoFlag)
        {
            pMcu->autoMode.lastPackCNGorDTMF = 1;
        }
        return 0;
    }
    if (ZovORMCU_Codec_DB_isCNGpayload(&pMcu->codecDB, (int16_t)pBlock->payloadType))
    {
        if (ZOVORMCU_packetBufferInsert(&pMcu->packetBuffer, pBlock, &sFlushed) < 0)
        {
            iResult = -ZOVOR_ERR_CNG_INSERT;
        }
        pMcu->autoMode.lastPackCNGorDTMF = 1;
    }
    else
    {
        iResult = StoreSpeech(pMcu, iCodec, pBlock, &sFlushed);
    }
    // A flush during the insert broke the sequence of stored packets, so playout has to start
    // afresh at what is now in the buffer.
    if (sFlushed)
    {
        pMcu->new_codec = 1;
    }
    return iResult;
}

void UpdateBandwidthEstimate(ZOVOR_MCU_t* pMcu, const ZOVOR_Packet_t* pFirst, uint32_t uArrivalTime)
{
    // The primary block is reported with its time stamp already scaled by StoreBlock. Codecs
    // without a row or without an estimator function are passed over.
    const int iCodec = ZovORMCU_Codec_DB_getCodec(&pMcu->codecDB, (int16_t)pFirst->payloadType);
    const int iRow = iCodec < 0 ? -1 : ZovORMCU_Codec_DB_getRow(&pMcu->codecDB, (int16_t)iCodec);
    if (iRow >= 0 && pMcu->codecDB.funcs[iRow].updateBandwidthEstimate != nullptr)
    {
        pMcu->codecDB.funcs[iRow].updateBandwidthEstimate(pMcu->codecDB.decoderState[iRow], pFirst->payload,
                                                          pFirst->payloadLengthBytes, pFirst->sequenceNumber,
                                                          pFirst->timeStamp, uArrivalTime);
    }
}

void UpdateArrivalStatistics(ZOVOR_MCU_t* pMcu, const ZOVOR_Packet_t* pFirst, int32_t iSlotsBefore)
{
    ZOVOR_AutoMode_t* pAuto = &pMcu->autoMode;
    if (pAuto->lastPackCNGorDTMF == 0)
    {
        // New slots times samples per slot give the speech length of a packet: two new slots of
        // 160 samples make 320. A flush while storing can leave fewer slots than before, and the
        // test for a positive count skips that case.
        const int32_t iSamples =
            (pMcu->packetBuffer.numPacketsInBuffer - iSlotsBefore) * (int32_t)pMcu->packetBuffer.packSizeSamples;
        if (iSamples > 0 && iSamples != pAuto->packetSpeechLenSamp)
        {
            ZOVORMCU_setPacketSpeechLen(pAuto, (int16_t)(iSamples > 32767 ? 32767 : iSamples), pMcu->fs);
        }
        // Packets older than the last playout position would distort the inter-arrival figures.
        // While a new codec is pending that position is about to be replaced, so nothing is
        // measured.
        if ((int32_t)(pFirst->timeStamp - pMcu->timeStamp) >= 0 && !pMcu->new_codec)
        {
            ZOVORMCU_updateIatStatistics(pAuto, pMcu->packetBuffer.maxInsertPositions, pFirst->sequenceNumber,
                                         pFirst->timeStamp, pMcu->fs, ZovORMCU_Codec_DB_isMDCodec(pMcu->current_Codec),
                                         pMcu->playoutMode == ZOVOR_STREAMING);
        }
    }
    else if (pAuto->lastPackCNGorDTMF == -1)
    {
        // The first speech packet after a reset, comfort noise or an event is the one the next
        // packet's step is counted from, not whatever packet came before it.
        pAuto->lastPackCNGorDTMF = 0;
        pAuto->packetIatCountSamp = 0;
        pAuto->lastSeqNo = pFirst->sequenceNumber;
        pAuto->lastTimeStamp = pFirst->timeStamp;
    }
}
}  // namespace

extern "C"
{
    int ZOVORMCU_RTP_PayloadInfo(const uint8_t* puPacket, int32_t iLength, ZOVOR_Packet_t* pPacket,
                                 int32_t* piExtensionLength)
    {
        *piExtensionLength = 0;
        if (iLength < kRtpHeaderBytes)
        {
            return -ZOVOR_ERR_RTP_SHORT;
        }
        if ((puPacket[0] >> 6) != 2)
        {
            return -ZOVOR_ERR_RTP_MALFORMED;
        }
        // Every part is checked against the packet before it is read.
        int64_t iHeader = kRtpHeaderBytes + 4 * (puPacket[0] & 0x0F);
        if (iHeader > iLength)
        {
            return -ZOVOR_ERR_RTP_MALFORMED;
        }
        if (puPacket[0] & 0x10)
        {
            // The extension's own four-byte header must be there before its length field is read.
            if (iHeader + 4 > iLength)
            {
                return -ZOVOR_ERR_RTP_MALFORMED;
            }
            // The field counts 32-bit words behind that header: a value of 2 gives 4 + 8 = 12
            // bytes.
            const int32_t iExtension = 4 + 4 * Read16(puPacket + iHeader + 2);
            iHeader += iExtension;
            if (iHeader > iLength)
            {
                return -ZOVOR_ERR_RTP_MALFORMED;
            }
            *piExtensionLength = iExtension;
        }
        int32_t iPadding = 0;
        if (puPacket[0] & 0x20)
        {
            iPadding = puPacket[iLength - 1];
            // The last byte counts itself, hence the minimum of 1. In a 172-byte packet with a
            // plain header and a last byte of 4, the payload is 172 - 12 - 4 = 156 bytes.
            if (iPadding < 1 || iPadding > iLength - iHeader)
            {
                return -ZOVOR_ERR_RTP_MALFORMED;
            }
        }
        const int64_t iPayload = iLength - iHeader - iPadding;
        if (iPayload < 1 || iPayload > kMaxPayloadBytes)
        {
            return -ZOVOR_ERR_RTP_MALFORMED;
        }
        // The record is written only after the checks have passed; on failure it keeps whatever it
        // held. The mask removes the marker bit.
        pPacket->payloadType = puPacket[1] & 0x7F;
        pPacket->sequenceNumber = Read16(puPacket + 2);
        pPacket->timeStamp = Read32(puPacket + 4);
        pPacket->ssrc = Read32(puPacket + 8);
        // Points into puPacket, so the caller's buffer must stay valid while the record is in use.
        pPacket->payload = puPacket + iHeader;
        pPacket->payloadLengthBytes = (int16_t)iPayload;
        pPacket->startsOnOddByte = 0;
        pPacket->redundancyLevel = 0;
        return 0;
    }

    // Works in place: entry 0 holds the packet on entry and the primary block on return, entry 1
    // the redundant block if there is one. On an error the count is 0 and the entries are
    // unchanged.
    int ZOVORMCU_RTP_RedundancySplit(ZOVOR_Packet_t* pPackets, int iCapacity, int* piCount)
    {
        *piCount = 0;
        if (iCapacity < 2)
        {
            return -1;
        }
        // A copy is needed because entry 0 is overwritten while its old fields are still being
        // used.
        const ZOVOR_Packet_t red = pPackets[0];
        const uint8_t* pu = red.payload;
        const int32_t iTotal = red.payloadLengthBytes;
        // The primary must keep at least one byte of data behind its header.
        if (iTotal < 2)
        {
            return -ZOVOR_ERR_RED;
        }
        // A clear top bit means that a one-byte primary header comes first and no redundant block
        // is present. Skipping that one byte flips the parity.
        if (!(pu[0] & 0x80))
        {
            pPackets[0].payloadType = pu[0] & 0x7F;
            pPackets[0].payload = pu + 1;
            pPackets[0].payloadLengthBytes = (int16_t)(iTotal - 1);
            pPackets[0].startsOnOddByte = (int16_t)(red.startsOnOddByte ^ 1);
            pPackets[0].redundancyLevel = 0;
            *piCount = 1;
        }
        else
        {
            if (iTotal <= kRedHeaderBytes + 1)
            {
                return -ZOVOR_ERR_RED;
            }
            const int32_t iBlock = ((pu[2] & 0x03) << 8) | pu[3];
            // Equality is refused too, as it would leave the primary empty: with 100 bytes in
            // total, a block of 95 fails and one of 94 leaves a single byte.
            if (kRedHeaderBytes + 1 + iBlock >= iTotal)
            {
                return -ZOVOR_ERR_RED;
            }
            // The 14-bit offset and the 10-bit length share the third byte. Bytes 0x05, 0x00, 0xA0
            // behind the first give an offset of 5 << 6 = 320 and a length of 160.
            const uint32_t uOffset = ((uint32_t)pu[1] << 6) | (pu[2] >> 2);
            pPackets[1] = red;
            pPackets[1].payloadType = pu[0] & 0x7F;
            pPackets[1].timeStamp = red.timeStamp - uOffset;
            pPackets[1].payload = pu + kRedHeaderBytes + 1;
            pPackets[1].payloadLengthBytes = (int16_t)iBlock;
            pPackets[1].startsOnOddByte = (int16_t)(red.startsOnOddByte ^ 1);
            pPackets[1].redundancyLevel = 1;
            pPackets[0].payloadType = pu[kRedHeaderBytes] & 0x7F;
            pPackets[0].payload = pu + kRedHeaderBytes + 1 + iBlock;
            pPackets[0].payloadLengthBytes = (int16_t)(iTotal - kRedHeaderBytes - 1 - iBlock);
            pPackets[0].startsOnOddByte = (int16_t)((red.startsOnOddByte + kRedHeaderBytes + 1 + iBlock) & 1);
            pPackets[0].redundancyLevel = 0;
            *piCount = 2;
        }
        // Type -1 and length 0 mark the entries that hold no block.
        for (int i = *piCount; i < iCapacity; ++i)
        {
            pPackets[i].payloadType = -1;
            pPackets[i].payloadLengthBytes = 0;
        }
        return *piCount;
    }

    // The sign and size of deltaBytes choose the splitter. The whole-packet code is tested first,
    // before the ranges.
    int ZovOrMCU_split_and_insert(const ZOVOR_Packet_t* pPacket, ZOVOR_PacketBuffer_t* pBuffer,
                                  const ZOVOR_SplitInfo_t* pSplit, int16_t* psFlushed)
    {
        *psFlushed = 0;
        if (pSplit->deltaBytes == ZOVOR_SPLIT_NONE)
        {
            return InsertPiece(pBuffer, *pPacket, psFlushed, ZOVOR_ERR_INSERT_WHOLE);
        }
        if (pSplit->deltaBytes < -10)
        {
            return SampleSplit(pPacket, pBuffer, pSplit, psFlushed);
        }
        if (pSplit->deltaBytes > 0)
        {
            return FrameSplit(pPacket, pBuffer, pSplit, psFlushed);
        }
        if (pSplit->deltaBytes == ZOVOR_SPLIT_FRAME_TYPE)
        {
            return FrameTypeSplit(pPacket, pBuffer, pSplit, psFlushed);
        }
        return -ZOVOR_ERR_DB_NO_SIZING;
    }

    // The order matters: a stream change clears the state before anything is stored, and the
    // statistics come last because they need the slots the blocks added. A refused block ends the
    // call without statistics, while pieces already stored remain.
    int ZOVORFIX_DAVU_RecIn(ZOVOR_MCU_t* pMcu, const ZOVOR_Packet_t* pPacket, uint32_t uArrivalTime)
    {
        if (pPacket->payloadLengthBytes < 0)
        {
            return -ZOVOR_ERR_RTP_MALFORMED;
        }
        if (pPacket->ssrc != pMcu->ssrc || pMcu->first_packet)
        {
            // A new stream: what the old one left is dropped.
            ZOVORMCU_packetBufferFlush(&pMcu->packetBuffer);
            pMcu->ssrc = pPacket->ssrc;
            // The unscaled time stamp is right here: scaling starts over, so the first primary
            // block maps to itself.
            pMcu->timeStamp = pPacket->timeStamp;
            pMcu->current_Payload = (int16_t)pPacket->payloadType;
            pMcu->new_codec = 1;
            pMcu->scalingActive = 0;
            pMcu->first_packet = 0;
        }
        ZOVOR_Packet_t blocks[2] = {*pPacket, *pPacket};
        blocks[0].redundancyLevel = 0;
        int iCount = 1;
        if (ZovORMCU_Codec_DB_getCodec(&pMcu->codecDB, (int16_t)pPacket->payloadType) == ZOVOR_CODEC_RED)
        {
            const int iResult = ZOVORMCU_RTP_RedundancySplit(blocks, 2, &iCount);
            if (iResult < 0)
            {
                return iResult;
            }
            // The redundant copy is worth keeping only where playout can use it.
            if (iCount == 2 &&
                (blocks[1].payloadLengthBytes == 0 || (blocks[1].payloadType != blocks[0].payloadType &&
                                                       !IsEventOrCng(&pMcu->codecDB, blocks[0].payloadType) &&
                                                       !IsEventOrCng(&pMcu->codecDB, blocks[1].payloadType))))
            {
                // Two speech blocks of different types would harm each other: StoreSpeech would
                // flush the primary it has just stored to make room for the older block's codec.
                iCount = 1;
            }
        }
        const int32_t iSlotsBefore = pMcu->packetBuffer.numPacketsInBuffer;
        for (int i = 0; i < iCount; ++i)
        {
            const int iResult = StoreBlock(pMcu, &blocks[i]);
            if (iResult < 0)
            {
                return iResult;
            }
        }
        UpdateBandwidthEstimate(pMcu, &blocks[0], uArrivalTime);
        UpdateArrivalStatistics(pMcu, &blocks[0], iSlotsBefore);
        return 0;
    }

    // The payload is not copied here, so puPacket has to stay valid until the call returns.
    int ZOVORMCU_DAVU_RecInPacket(ZOVOR_MCU_t* pMcu, const uint8_t* puPacket, int32_t iLength, uint32_t uArrivalTime)
    {
        ZOVOR_Packet_t packet;
        int32_t iExtension;
        const int iResult = ZOVORMCU_RTP_PayloadInfo(puPacket, iLength, &packet, &iExtension);
        return iResult < 0 ? iResult : ZOVORFIX_DAVU_RecIn(pMcu, &packet, uArrivalTime);
    }

    // Inverse of ScaleTimeStamp, measured from the latest packet's pair of time stamps. Mode 1
    // halves the step, mode 2 turns 640 into 960 and mode 3 turns 640 into 480. The signed step
    // also serves positions before that packet.
    uint32_t ZOVORMCU_DAVU_scaleTimestampInternalToExternal(const ZOVOR_MCU_t* pMcu, uint32_t uInternal)
    {
        if (!pMcu->scalingActive)
        {
            return uInternal;
        }
        const int64_t iStep = (int32_t)(uInternal - pMcu->lastInternalTS);
        int64_t iUnscaled;
        switch (pMcu->scalingMode)
        {
        case 1: iUnscaled = iStep >> 1; break;
        case 2: iUnscaled = (3 * iStep) >> 1; break;
        default: iUnscaled = (3 * iStep) >> 2; break;
        }
        return pMcu->lastExternalTS + (uint32_t)iUnscaled;
    }
}
