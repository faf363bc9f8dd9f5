// The playout decision and the control step that answers the signal unit once per 10 ms.
#include "voice_engine/signal_processing/zovor/zovor_mcu.h"

#include <string.h>

namespace
{
// The instruction word, then the high and low halves of the time-stamp advance; CMessage::Finish
// fills them last.
constexpr int32_t kHeaderWords = 3;
// A length word, the event and its volume.
constexpr int32_t kEventWords = 3;
// The decoder and comfort-noise blocks, each with a length word before it.
constexpr int32_t kCodecWords = 2 + (ZOVOR_DECODER_BLOCK_BYTES + ZOVOR_CNG_BLOCK_BYTES) / 2;
// A late packet waits here until the blocks before it are known.
constexpr int32_t kLateStage = kHeaderWords + kEventWords + kCodecWords;
// The fixed blocks plus a length word and the end word. ZOVORMCU_DAVU_SignalMCU refuses a smaller
// buffer, which is why the fixed blocks can be written without a check.
constexpr int32_t kMinMessageWords = kLateStage + 2;
// Counted in control steps, so at one step per 10 ms this is about one second.
constexpr int32_t kMaxExpandsBeforeReset = 100;
constexpr int16_t kMaxMdDecodes = 5;

// Decision codes.
enum
{
    kNormal = 0,
    kAccelerate = 1,
    kMerge = 2,
    kExpand = 3,
    // Instruct has no case for this code: McuStep starts the codec first and goes on with kNormal
    // or kCngSid.
    kRestart = 4,
    kCngSid = 5,
    kCngSidContinue = 6,
    kCngDecoder = 7,
    kPreemptive = 8,
    kResetDecoder = 9,
    kTone = 10,
    kConcealKeep = 11,
    kConcealAdvance = 12,
    kRepeatKeep = 13,
    kRepeatAdvance = 14
};

// The low-energy variants count as well: the operation was asked for even if the signal was too
// weak to need it.
inline bool IsTimeScaleMode(uint16_t uMode)
{
    return uMode == ZOVOR_MODE_ACCELERATE || uMode == ZOVOR_MODE_ACCELERATE_LOW_ENERGY ||
           uMode == ZOVOR_MODE_PREEMPTIVE || uMode == ZOVOR_MODE_PREEMPTIVE_LOW_ENERGY;
}

// Rounds up, so 161 bytes take 81 words.
inline int32_t Words(int32_t iBytes)
{
    return (iBytes + 1) >> 1;
}

// Writes the answer into the shared buffer from behind the header onwards. Put and PutBytes do not
// check the capacity; the fixed blocks are covered by kMinMessageWords and payloads must pass Fits
// first. Since the fixed blocks end at kLateStage at the latest, they cannot overwrite a late
// packet waiting there.
class CMessage
{
public:
    CMessage(int16_t* psMessage, int32_t iCapacity) : m_ps(psMessage), m_iCapacity(iCapacity) {}

    void Put(int16_t sWord) { m_ps[m_iPos++] = sWord; }
    void PutBytes(const void* p, int32_t iBytes)
    {
        memcpy(m_ps + m_iPos, p, (size_t)iBytes);
        m_iPos += Words(iBytes);
    }
    // Room for a payload block of iBytes and the end word behind it.
    bool Fits(int32_t iBytes) const { return m_iPos + 1 + Words(iBytes) + 1 <= m_iCapacity; }
    // Leaves one word free for the length, so a packet can be extracted straight into its final
    // place before CommitPayload accepts it.
    uint8_t* PayloadSlot() { return reinterpret_cast<uint8_t*>(m_ps + m_iPos + 1); }
    void CommitPayload(int16_t sLength, int16_t sLevel)
    {
        // The redundancy flag shares the word with the length; the position below therefore
        // advances by the plain length.
        m_ps[m_iPos] = (int16_t)(uint16_t)(sLength | (sLevel ? ZOVOR_PAYLOAD_REDUNDANT : 0));
        m_iPos += 1 + Words(sLength);
    }
    void MoveStagedBlock(int32_t iWords)
    {
        // Source and target can overlap when few or no fixed blocks were written, so memcpy would
        // not do.
        memmove(m_ps + m_iPos, m_ps + kLateStage, (size_t)iWords * sizeof(int16_t));
        m_iPos += iWords;
    }
    void Reset() { m_iPos = kHeaderWords; }
    // Called once the step is decided, since the instruction and the advance are known only then.
    // The advance goes high half first: 70000 becomes 1 and 4464. The zero word ends the list of
    // payloads.
    void Finish(uint16_t uInstruction, uint32_t uAdvance)
    {
        m_ps[0] = (int16_t)uInstruction;
        m_ps[1] = (int16_t)(uint16_t)(uAdvance >> 16);
        m_ps[2] = (int16_t)(uint16_t)uAdvance;
        m_ps[m_iPos] = 0;
    }

private:
    int16_t* m_ps;
    int32_t m_iCapacity;
    int32_t m_iPos = kHeaderWords;
};

// One control step's working state.
struct SMcuStep
{
    // Binding the writer writes nothing, so the status in the same buffer can still be read
    // afterwards.
    explicit SMcuStep(ZOVOR_MCU_t* p) : pMcu(p), message(p->pw16_writeAddress, p->writeCapacityW16) {}

    ZOVOR_MCU_t* pMcu;
    ZOVOR_DspStatus_t status{};
    uint16_t uMode = 0;  // lastMode without flags
    int16_t sFsMult = 1;
    int32_t iSamplesPerCall = 80;
    CMessage message;
    uint16_t uInstruction = 0;
    uint32_t uAdvance = 0;
    // Starts as the signal unit's position. StartCodec moves it to the first packet and Tone past
    // the elapsed gap; McuStep stores it for the next step.
    uint32_t uPlayedOut = 0;
    int32_t iLateWords = 0;  // a late packet staged for the decoder (MD codecs)
    bool bLateSent = false;
    uint32_t uAvailable = 0;
    int32_t iSlot = -1;
    int32_t iPayloadType = -1;
    int iPlayEvent = 0;
};

// Payload type -1 marks an empty slot, whose old time stamp must not match.
int32_t SlotWithTimeStamp(const ZOVOR_PacketBuffer_t* pBuffer, uint32_t uTimeStamp)
{
    for (int32_t i = 0; i < pBuffer->maxInsertPositions; ++i)
    {
        if (ZOVORMCU_packetBufferSlotPayloadType(pBuffer, i) != -1 &&
            ZOVORMCU_packetBufferSlotTimeStamp(pBuffer, i) == uTimeStamp)
        {
            return i;
        }
    }
    return -1;
}

// MD codecs: the stored packet the decoder was due to play is already late; its data still
// improves the decoder's memory.
void StageLatePacket(SMcuStep& rStep)
{
    ZOVOR_MCU_t* pMcu = rStep.pMcu;
    // pMcu->timeStamp still holds the position of the previous step. If the signal unit has moved
    // beyond it, a packet found with exactly that time stamp missed its turn. With a new codec
    // pending its data would belong to the wrong decoder.
    if (!ZovORMCU_Codec_DB_isMDCodec(pMcu->current_Codec) || pMcu->new_codec ||
        (int32_t)(pMcu->timeStamp - rStep.status.playedOutTS) >= 0)
    {
        return;
    }
    ZOVOR_PacketBuffer_t* pBuffer = &pMcu->packetBuffer;
    const int32_t iSlot = SlotWithTimeStamp(pBuffer, pMcu->timeStamp);
    if (iSlot < 0 || ZOVORMCU_packetBufferSlotPayloadType(pBuffer, iSlot) != pMcu->current_Payload)
    {
        return;
    }
    const int16_t sLength = ZOVORMCU_packetBufferSlotLength(pBuffer, iSlot);
    // Length word, data and end word must fit even if no other block is written. A packet too long
    // for that is dropped.
    if (kLateStage + 1 + Words(sLength) + 1 > pMcu->writeCapacityW16)
    {
        ZOVORMCU_packetBufferDiscard(pBuffer, iSlot);
        return;
    }
    int16_t* psStage = pMcu->pw16_writeAddress + kLateStage;
    ZOVOR_Packet_t late;
    ZOVORMCU_packetBufferExtract(pBuffer, &late, iSlot, reinterpret_cast<uint8_t*>(psStage + 1));
    // The length word is written without the redundancy flag; the data already lies behind it.
    psStage[0] = sLength;
    rStep.iLateWords = 1 + Words(sLength);
}

int FindAvailable(SMcuStep& rStep)
{
    ZOVOR_MCU_t* pMcu = rStep.pMcu;
    const uint32_t uPlayed = rStep.status.playedOutTS;
    // Each further pass has discarded one slot, so the loop ends at speech, at a SID still in the
    // future, at an empty buffer or on an error.
    for (;;)
    {
        const int iResult = ZOVORMCU_packetBufferFindLowestTimestamp(
            &pMcu->packetBuffer, uPlayed, &rStep.uAvailable, &rStep.iSlot, !pMcu->new_codec, &rStep.iPayloadType);
        // While comfort noise plays from SID packets, SIDs already due are superseded.
        if (iResult < 0 || pMcu->cngState != 1 || rStep.iSlot < 0 ||
            !ZovORMCU_Codec_DB_isCNGpayload(&pMcu->codecDB, (int16_t)rStep.iPayloadType) ||
            (int32_t)(rStep.uAvailable - uPlayed) > 0)
        {
            return iResult;
        }
        ZOVORMCU_packetBufferDiscard(&pMcu->packetBuffer, rStep.iSlot);
    }
}

// The decoder and comfort-noise blocks of a codec that starts at the available packet; the
// codec's rate.
uint16_t WriteNewCodec(SMcuStep& rStep)
{
    ZOVOR_MCU_t* pMcu = rStep.pMcu;
    ZOVOR_DecoderBlock_t block;
    // Fields left unset, and any padding, are sent as zeros because the block is copied byte by
    // byte.
    memset(&block, 0, sizeof block);
    ZOVOR_DecoderRecord_t record;
    if (ZovORMCU_Codec_DB_get_ptrs(&pMcu->codecDB, pMcu->current_Codec, &record) == 0)
    {
        block.codecId = pMcu->current_Codec;
        block.payloadType = pMcu->current_Payload;
        block.sampleRateHz = record.sampleRateHz;
        block.dbRow = (int16_t)ZovORMCU_Codec_DB_getRow(&pMcu->codecDB, pMcu->current_Codec);
    }
    else
    {
        // Only comfort noise so far: no decoder, the noise's rate.
        block.payloadType = (int16_t)rStep.iPayloadType;
        block.sampleRateHz = (uint16_t)ZovORMCU_Codec_DB_getSampleRate(&pMcu->codecDB, (int16_t)rStep.iPayloadType);
        block.dbRow = -1;
    }
    block.timeStamp = rStep.uAvailable;
    const int32_t iCngRow = ZovORMCU_Codec_DB_getRow(&pMcu->codecDB, ZOVOR_CODEC_CNG);
    rStep.message.Put(ZOVOR_DECODER_BLOCK_BYTES);
    rStep.message.PutBytes(&block, ZOVOR_DECODER_BLOCK_BYTES);
    rStep.message.Put(ZOVOR_CNG_BLOCK_BYTES);
    rStep.message.PutBytes(&iCngRow, ZOVOR_CNG_BLOCK_BYTES);
    return block.sampleRateHz;
}

// Playout starts the current codec at the available packet, at the codec's rate and with a fresh
// delay estimate. A late packet for the old decoder state is dropped.
int StartCodec(SMcuStep& rStep)
{
    ZOVOR_MCU_t* pMcu = rStep.pMcu;
    pMcu->timeStamp = rStep.uAvailable;
    // With the position set to the first packet, the Fetch that follows computes an advance of
    // zero.
    rStep.uPlayedOut = rStep.uAvailable;
    const uint16_t uRate = WriteNewCodec(rStep);
    pMcu->new_codec = 0;
    // A rate of zero means none is known, and the present one stays.
    if (uRate != 0 && uRate != pMcu->fs)
    {
        const int iResult = ZOVORMCU_DAVU_fs_init(pMcu, uRate);
        if (iResult < 0)
        {
            return iResult;
        }
    }
    // Read again, because a change of rate also changes the samples per call that the rest of this
    // step uses.
    rStep.iSamplesPerCall = pMcu->timestampsPerCall;
    rStep.sFsMult = (int16_t)(pMcu->fs / 8000);
    // A frame length of three calls is assumed, such as 240 samples for calls of 80, until the
    // signal unit reports the real one and ReadStatus takes it over.
    pMcu->packetBuffer.packSizeSamples = (int16_t)(3 * rStep.iSamplesPerCall);
    ZOVORMCU_resetAutomode(&pMcu->autoMode, pMcu->packetBuffer.maxInsertPositions);
    rStep.uInstruction |= ZOVOR_CODEC_NEW;
    rStep.iLateWords = 0;
    return 0;
}

// Packets in time-stamp order from the available one on, while they continue each other and
// until they cover iRequired samples.
int32_t FetchPackets(SMcuStep& rStep, int32_t iRequired)
{
    ZOVOR_MCU_t* pMcu = rStep.pMcu;
    ZOVOR_PacketBuffer_t* pBuffer = &pMcu->packetBuffer;
    const int32_t iPackSize = pBuffer->packSizeSamples;
    int32_t iFetched = 0;
    int32_t iSlot = rStep.iSlot;
    ZOVOR_Packet_t previous;
    bool bFirst = true;
    while (iSlot >= 0)
    {
        const int16_t sLength = ZOVORMCU_packetBufferSlotLength(pBuffer, iSlot);
        // A first packet that does not fit would block playout for good, so it is dropped. A later
        // one stays in the buffer for another step.
        if (!rStep.message.Fits(sLength))
        {
            // Longer than any message can carry: it could never be played.
            if (bFirst)
            {
                ZOVORMCU_packetBufferDiscard(pBuffer, iSlot);
                ++pBuffer->totalDiscarded;
            }
            break;
        }
        ZOVOR_Packet_t packet;
        if (ZOVORMCU_packetBufferExtract(pBuffer, &packet, iSlot, rStep.message.PayloadSlot()) != 0)
        {
            // Nothing was taken (no buffer, or the slot emptied): what is fetched so far is all.
            break;
        }
        rStep.message.CommitPayload(packet.payloadLengthBytes, packet.redundancyLevel);
        // Progress is counted in assumed frame lengths, not in what the packet really decodes to.
        iFetched += iPackSize;
        previous = packet;
        bFirst = false;
        // Without a known frame length the requirement cannot be measured; the loop then runs
        // until the packets stop continuing or the message is full.
        if (iPackSize > 0 && iFetched >= iRequired)
        {
            break;
        }
        iSlot = -1;
        for (;;)
        {
            uint32_t uNext;
            int32_t iNext;
            int32_t iNextType;
            // The search starts from the played-out position again. A change of payload type ends
            // the run, so one message carries a single type.
            if (ZOVORMCU_packetBufferFindLowestTimestamp(pBuffer, rStep.uPlayedOut, &uNext, &iNext, 0, &iNextType) !=
                    0 ||
                iNext < 0 || iNextType != previous.payloadType)
            {
                break;
            }
            // A copy of what was just taken (the redundant block of the next packet) adds nothing.
            if ((int32_t)(uNext - previous.timeStamp) <= 0)
            {
                ZOVORMCU_packetBufferDiscard(pBuffer, iNext);
                continue;
            }
            const uint16_t uSeq = ZOVORMCU_packetBufferSlotSequence(pBuffer, iNext);
            // Two packets continue each other if the sequence number follows on, or if they are
            // pieces of one split packet: the same number and a time stamp exactly one frame
            // later, such as 160 after 0 for 160-sample frames.
            if (uSeq == (uint16_t)(previous.sequenceNumber + 1) ||
                (uSeq == previous.sequenceNumber && uNext == previous.timeStamp + (uint32_t)iPackSize))
            {
                iSlot = iNext;
            }
            break;
        }
    }
    return iFetched;
}

// Fetches for a decision that plays packets: the advance to the first one, comfort noise ends
// (unless it is what starts).
int32_t Fetch(SMcuStep& rStep, int iDecision, int32_t iRequired)
{
    ZOVOR_MCU_t* pMcu = rStep.pMcu;
    // Without a packet the advance and the comfort-noise state stay as they are.
    if (rStep.iSlot < 0)
    {
        return 0;
    }
    // A position of 1000 and a packet at 1160 give an advance of 160.
    rStep.uAdvance = rStep.uAvailable - rStep.uPlayedOut;
    if (iDecision != kCngSid)
    {
        pMcu->cngState = 0;
    }
    // The advance now accounts for the time covered by noise or expansion, so that count starts
    // again.
    pMcu->cngPlayedSamples = 0;
    return FetchPackets(rStep, iRequired);
}

// sampleMemory keeps the samples on hand before the operation. The next McuStep subtracts what is
// left and what was played, which shows how many were removed or added.
void Stretch(SMcuStep& rStep, uint16_t uOperation, int32_t iSamples)
{
    rStep.pMcu->autoMode.sampleMemory = iSamples;
    rStep.pMcu->autoMode.timeStretched = 1;
    rStep.uInstruction |= uOperation;
}

// Accelerate or pre-emptive expand once packets were fetched: accelerate only with three calls'
// worth of samples, pre-emptive expand always.
void TimeScaleAfterFetch(SMcuStep& rStep, int iDecision, int32_t iFetched)
{
    // With calls of 80 samples, 160 fetched and 100 left make 260, which is enough to accelerate;
    // 60 left would make 220 and play normally.
    const int32_t iSum = iFetched + rStep.status.samplesLeft;
    if (iDecision == kPreemptive)
    {
        Stretch(rStep, ZOVOR_OP_PREEMPTIVE, iSum);
    }
    else if (iSum >= 3 * rStep.iSamplesPerCall)
    {
        Stretch(rStep, ZOVOR_OP_ACCELERATE, iSum);
    }
    else
    {
        rStep.uInstruction |= ZOVOR_OP_NORMAL;
    }
}

void Accelerate(SMcuStep& rStep)
{
    const int32_t iLeft = rStep.status.samplesLeft;
    const int32_t f = rStep.sFsMult;
    const int32_t S = rStep.iSamplesPerCall;
    const int32_t iPackSize = rStep.pMcu->packetBuffer.packSizeSamples;
    // The first case needs no packet: three calls' worth is already decoded. At sFsMult 1 that is
    // 240 samples.
    if (iLeft >= 240 * f)
    {
        Stretch(rStep, ZOVOR_OP_ACCELERATE, iLeft);
    }
    else if (iPackSize >= 240 * f)
    {
        // Long packets are fetched only when less than 80 * f samples are left. Between that and
        // the first case, speech plays on unchanged and nothing is fetched.
        if (iLeft < 80 * f)
        {
            TimeScaleAfterFetch(rStep, kAccelerate, Fetch(rStep, kAccelerate, S));
        }
        else
        {
            rStep.uInstruction |= ZOVOR_OP_NORMAL;
        }
    }
    else if (iLeft >= 160 * f)
    {
        // Short packets with at least 160 * f samples left: one more fetch normally reaches the
        // three calls that TimeScaleAfterFetch asks for.
        TimeScaleAfterFetch(rStep, kAccelerate, Fetch(rStep, kAccelerate, S));
    }
    else
    {
        // Too little is left to remove anything, so two calls' worth is fetched and played at
        // normal speed to build up samples.
        Fetch(rStep, kNormal, 2 * S);
        rStep.uInstruction |= ZOVOR_OP_NORMAL;
    }
}

void PreemptiveExpand(SMcuStep& rStep)
{
    const int32_t iLeft = rStep.status.samplesLeft;
    const int32_t f = rStep.sFsMult;
    const int32_t S = rStep.iSamplesPerCall;
    const int32_t iPackSize = rStep.pMcu->packetBuffer.packSizeSamples;
    // Enough decoded speech to lengthen without a fetch. Packets of 240 * f samples or more lower
    // the demand to 80 * f.
    if (iLeft >= 240 * f || (iLeft >= 80 * f && iPackSize >= 240 * f))
    {
        Stretch(rStep, ZOVOR_OP_PREEMPTIVE, iLeft);
        return;
    }
    // One call's worth is asked for when packets are long or 160 * f samples are left, otherwise
    // two. At sFsMult 1, 100 samples left and 160-sample packets ask for two calls.
    const bool bOneCall = (iLeft < 80 * f && iPackSize >= 240 * f) || iLeft >= 160 * f;
    TimeScaleAfterFetch(rStep, kPreemptive, Fetch(rStep, kPreemptive, bOneCall ? S : 2 * S));
}

// Concealment for a decision 3; MD codecs first play what their decoder still holds.
void Expand(SMcuStep& rStep)
{
    ZOVOR_MCU_t* pMcu = rStep.pMcu;
    if (ZovORMCU_Codec_DB_isMDCodec(pMcu->current_Codec) && (rStep.status.dataInDecoderMemory || rStep.bLateSent) &&
        pMcu->mdDecodeCount < kMaxMdDecodes)
    {
        rStep.uInstruction |= ZOVOR_OP_DECODER_MEMORY;
        ++pMcu->mdDecodeCount;
        // Takes back the increment McuStep made for this decision, because decoding stored data is
        // not an expansion. After five such steps in a row a real expansion follows and the count
        // starts over.
        --pMcu->consecutiveExpands;
    }
    else
    {
        rStep.uInstruction |= ZOVOR_OP_EXPAND;
        pMcu->mdDecodeCount = 0;
    }
}

void Tone(SMcuStep& rStep)
{
    ZOVOR_MCU_t* pMcu = rStep.pMcu;
    // On the first tone step the position jumps over the time that noise or expansion has covered.
    // While a tone goes on, the advance stays zero.
    if (rStep.uMode != ZOVOR_MODE_TONE)
    {
        rStep.uAdvance = pMcu->cngPlayedSamples;
    }
    rStep.uPlayedOut += rStep.uAdvance;
    pMcu->cngPlayedSamples = 0;
    pMcu->consecutiveExpands = 0;
    rStep.uInstruction |= ZOVOR_OP_TONE;
}

// The late packet goes behind the event and codec blocks, before any payload.
void PlaceLatePacket(SMcuStep& rStep)
{
    if (rStep.iLateWords > 0)
    {
        rStep.uInstruction |= ZOVOR_CODEC_LATE_PACKET;
        rStep.message.MoveStagedBlock(rStep.iLateWords);
        rStep.iLateWords = 0;
        rStep.bLateSent = true;
    }
}

// Carries out the decision; -2001 for a code without an instruction.
int Instruct(SMcuStep& rStep, int iDecision)
{
    ZOVOR_MCU_t* pMcu = rStep.pMcu;
    if (iDecision != kExpand)
    {
        pMcu->mdDecodeCount = 0;
    }
    if (iDecision == kResetDecoder)
    {
        // The late packet is meant for decoder memory that the reset clears. Dropping it must
        // precede PlaceLatePacket; afterwards the packet plays normally.
        rStep.iLateWords = 0;
        rStep.uInstruction |= ZOVOR_CODEC_RESET;
        iDecision = kNormal;
    }
    // Must precede the cases below, because Fetch appends payloads at the current position and
    // would overwrite the staged packet.
    PlaceLatePacket(rStep);
    const int32_t S = rStep.iSamplesPerCall;
    switch (iDecision)
    {
    case kExpand: Expand(rStep); return 0;
    case kMerge:
        // Data still inside the decoder can be merged, so no packet is taken.
        if (rStep.status.dataInDecoderMemory)
        {
            rStep.uInstruction |= ZOVOR_OP_DECODER_MEMORY;
            return 0;
        }
        Fetch(rStep, kMerge, S);
        rStep.uInstruction |= ZOVOR_OP_MERGE;
        return 0;
    case kCngSidContinue: rStep.uInstruction |= ZOVOR_OP_CNG_SID; return 0;
    case kCngDecoder: rStep.uInstruction |= ZOVOR_OP_CNG_DECODER; return 0;
    case kTone: Tone(rStep); return 0;
    case kAccelerate: Accelerate(rStep); return 0;
    case kPreemptive: PreemptiveExpand(rStep); return 0;
    case kNormal:
        Fetch(rStep, kNormal, S);
        rStep.uInstruction |= ZOVOR_OP_NORMAL;
        return 0;
    case kCngSid:
        Fetch(rStep, kCngSid, S);
        rStep.uInstruction |= ZOVOR_OP_CNG_SID;
        return 0;
    case kConcealKeep: rStep.uInstruction |= ZOVOR_OP_CONCEAL_KEEP; return 0;
    case kConcealAdvance: rStep.uInstruction |= ZOVOR_OP_CONCEAL_ADVANCE; return 0;
    case kRepeatKeep: rStep.uInstruction |= ZOVOR_OP_REPEAT_KEEP; return 0;
    case kRepeatAdvance: rStep.uInstruction |= ZOVOR_OP_REPEAT_ADVANCE; return 0;
    default: return -ZOVOR_ERR_DECISION;
    }
}

// Status flags: the signal unit lost its decoder, a master played an event, stereo operation.
void ReadStatus(SMcuStep& rStep)
{
    ZOVOR_MCU_t* pMcu = rStep.pMcu;
    const uint16_t uLastMode = rStep.status.lastMode;
    rStep.uMode = uLastMode & ZOVOR_STATUS_MODE_MASK;
    // Forgetting the codec makes the next speech block look like a change, and StoreSpeech then
    // sets everything up again. With new_codec set a start is already on its way.
    if ((uLastMode & ZOVOR_STATUS_NO_DECODER) && !pMcu->new_codec)
    {
        pMcu->current_Codec = -1;
    }
    rStep.iPlayEvent = (uLastMode & ZOVOR_STATUS_MASTER_EVENT) ? 1 : 0;
    if (uLastMode & ZOVOR_STATUS_STEREO)
    {
        // The arrival statistics are reset the first time stereo is reported, not each time it
        // comes back.
        if (!pMcu->stereoSeen)
        {
            ZOVORMCU_resetAutomode(&pMcu->autoMode, pMcu->packetBuffer.maxInsertPositions);
            pMcu->stereoSeen = 1;
        }
        pMcu->stereoFlag = 1;
    }
    else
    {
        pMcu->stereoFlag = 0;
    }
    // The last call produced noise or expansion instead of packet speech. Its samples add up here
    // until Fetch or Tone turns them into an advance.
    if (rStep.uMode == ZOVOR_MODE_EXPAND || rStep.uMode == ZOVOR_MODE_CNG_SID || rStep.uMode == ZOVOR_MODE_CNG_DECODER)
    {
        pMcu->cngPlayedSamples += (uint32_t)rStep.iSamplesPerCall;
    }
    if (rStep.uMode == ZOVOR_MODE_CNG_SID)
    {
        pMcu->cngState = 1;
    }
    else if (rStep.uMode == ZOVOR_MODE_CNG_DECODER)
    {
        pMcu->cngState = 2;
    }
    // Zero means that no frame length was reported, and the last known one stays.
    if (rStep.status.frameLen > 0)
    {
        pMcu->packetBuffer.packSizeSamples = rStep.status.frameLen;
    }
}

int McuStep(SMcuStep& rStep)
{
    ZOVOR_MCU_t* pMcu = rStep.pMcu;
    ReadStatus(rStep);
    StageLatePacket(rStep);
    const int iResult = FindAvailable(rStep);
    if (iResult < 0)
    {
        return iResult;
    }
    const int32_t S = rStep.iSamplesPerCall;
    const uint16_t uSamplesLeft = rStep.status.samplesLeft;
    // Stretch stored the samples on hand before the operation. If that was 320 and now 160 are
    // left after a call of 80, the result is 80 removed samples; a negative result means samples
    // were added.
    if (IsTimeScaleMode(rStep.uMode))
    {
        pMcu->autoMode.sampleMemory += -(int32_t)uSamplesLeft - S;
    }
    int16_t sEvent;
    int16_t sVolume;
    // A due event goes first behind the header. The length word counts bytes, 4 for the two words,
    // and the decision below learns that an event is to be played.
    if (ZOVORDTMFFIX_DAVU_decode(&pMcu->dtmf, &sEvent, &sVolume, rStep.status.playedOutTS) > 0)
    {
        rStep.uInstruction |= ZOVOR_EVENT_BIT;
        rStep.message.Put(4);
        rStep.message.Put(sEvent);
        rStep.message.Put(sVolume);
        rStep.iPlayEvent = 1;
    }

    ZOVOR_DecisionInput_t input;
    // Dividing by the multiple brings the level to one scale for all rates: 800 samples at sFsMult
    // 2 count as 400.
    input.currentSize = (ZOVORMCU_packetBufferGetSize(&pMcu->packetBuffer) + uSamplesLeft) / rStep.sFsMult;
    input.playedOutTS = rStep.status.playedOutTS;
    input.availableTS = rStep.uAvailable;
    input.noPacket = rStep.iSlot < 0;
    input.availableIsCng =
        rStep.iSlot >= 0 && ZovORMCU_Codec_DB_isCNGpayload(&pMcu->codecDB, (int16_t)rStep.iPayloadType);
    input.lastMode = rStep.uMode;
    input.fsMult = rStep.sFsMult;
    input.playEvent = rStep.iPlayEvent;
    int iDecision = ZOVORMCU_bufstats_decision(pMcu, &input);
    // The three excluded decisions work on decoded samples and must run regardless. Otherwise this
    // call is served from what is left, and a pending codec start, the expand count and
    // pMcu->timeStamp wait for a later step.
    if (iDecision != kAccelerate && iDecision != kMerge && iDecision != kPreemptive && uSamplesLeft >= S)
    {
        // Enough decoded speech is left for this call.
        PlaceLatePacket(rStep);
        rStep.uInstruction |= ZOVOR_OP_NORMAL;
        return 0;
    }
    // Expand may lower the count again when it uses decoder memory.
    pMcu->consecutiveExpands = iDecision == kExpand ? pMcu->consecutiveExpands + 1 : 0;
    // A codec can start only at a packet. An expansion goes on with the old codec until a later
    // step has something to play.
    if ((pMcu->new_codec || iDecision == kRestart) && iDecision != kExpand && rStep.iSlot >= 0)
    {
        const int iStart = StartCodec(rStep);
        if (iStart < 0)
        {
            return iStart;
        }
        // Behind a codec start only decisions that fetch make sense, so a continued comfort noise
        // becomes a new one and the rest become normal play.
        iDecision = iDecision == kCngSidContinue || iDecision == kCngSid ? kCngSid : kNormal;
    }
    const int iInstructed = Instruct(rStep, iDecision);
    // An advance computed by Fetch is not included. StageLatePacket and the arrival statistics
    // compare with this value.
    pMcu->timeStamp = rStep.uPlayedOut;
    return iInstructed;
}
}  // namespace

extern "C"
{
    // The tests run from special to general: fixed playout, errors, comfort noise, a missing
    // packet, a gap before the next packet, and last the buffer level. Later tests rely on the
    // earlier ones having returned; from the gap test on, a speech packet is known to be
    // available.
    int ZOVORMCU_bufstats_decision(ZOVOR_MCU_t* pMcu, const ZOVOR_DecisionInput_t* pIn)
    {
        ZOVOR_AutoMode_t* pAuto = &pMcu->autoMode;
        const int32_t S = pMcu->timestampsPerCall;
        const uint16_t m = pIn->lastMode;
        const uint32_t T = pIn->playedOutTS;
        const uint32_t A = pIn->availableTS;
        const int32_t iPackSize = pMcu->packetBuffer.packSizeSamples;
        const int32_t iSpeechLen = pAuto->packetSpeechLenSamp;
        if (!IsTimeScaleMode(m))
        {
            pAuto->timeStretched = 0;
        }
        // During comfort noise the buffer level says nothing about the network, so the filter
        // rests while the timers go on and the hold-off halves with each call.
        if (m == ZOVOR_MODE_CNG_SID || m == ZOVOR_MODE_CNG_DECODER)
        {
            pAuto->packetIatCountSamp += (uint32_t)S;
            pAuto->timeSinceLastPeak += (uint32_t)S;
            pAuto->holdOff >>= 1;
        }
        else
        {
            ZOVORMCU_bufferLevelFilter(pIn->currentSize, pAuto, (int16_t)S, pIn->fsMult);
        }
        // Due once the position plus the time already covered reaches the packet: T = 1000 with
        // 800 samples covered meets A = 1800, but not A = 1880.
        const bool bCngDue = (int32_t)(T + pMcu->cngPlayedSamples - A) >= 0;
        const int iCngContinue = pMcu->cngState == 1 ? kCngSidContinue : pMcu->cngState == 2 ? kCngDecoder : -1;

        // These modes follow time stamps alone and never change speed. Running noise takes
        // precedence over concealment, and fax repeats where the other mode conceals.
        if (pMcu->playoutMode == ZOVOR_NO_TIME_SCALING || pMcu->playoutMode == ZOVOR_FAX)
        {
            const bool bFax = pMcu->playoutMode == ZOVOR_FAX;
            if (pIn->availableIsCng)
            {
                return bCngDue ? kCngSid : kCngSidContinue;
            }
            if (pIn->noPacket)
            {
                return iCngContinue >= 0 ? iCngContinue : bFax ? kRepeatKeep : kConcealKeep;
            }
            if (A == T || bCngDue)
            {
                return kNormal;
            }
            return iCngContinue >= 0 ? iCngContinue : bFax ? kRepeatAdvance : kConcealAdvance;
        }

        if (m == ZOVOR_MODE_ERROR)
        {
            return pIn->noPacket ? kExpand : kRestart;
        }
        pMcu->lastNotExpand = (m == ZOVOR_MODE_EXPAND || m == ZOVOR_MODE_EXPAND_AFTER_ERROR) ? 0 : 1;
        if (pIn->availableIsCng)
        {
            // A SID starts at once, unless noise from an earlier SID is still filling the time
            // before it.
            return (m == ZOVOR_MODE_CNG_SID && !bCngDue) ? kCngSidContinue : kCngSid;
        }
        const int iKeepExpanding = pIn->playEvent ? kTone : kExpand;
        if (pIn->noPacket)
        {
            return iCngContinue >= 0 ? iCngContinue : iKeepExpanding;
        }
        // After so long a gap the decoder's memory no longer fits the signal, so the waiting
        // packet starts from a reset.
        if (pMcu->consecutiveExpands > kMaxExpandsBeforeReset)
        {
            return kResetDecoder;
        }
        // The extra delay in Q8 packets.
        const int32_t iExtra =
            pAuto->extraDelayMs > 0 && iSpeechLen > 0 ? (pIn->fsMult * 8 * pAuto->extraDelayMs * 256) / iSpeechLen : 0;
        // Levels compared from here on count 256 for one packet. At fsMult 1, 20 ms of extra delay
        // with 160-sample packets is 8 * 20 * 256 / 160 = 256.
        const int32_t iFiltered = pAuto->filteredLevel;
        const int32_t iOptimal = pAuto->optBufLevel;
        if (A != T)
        {
            if (T > A)
            {
                return kRestart;
            }
            const uint32_t uAhead = A - T;
            // Expansion goes on while it has not yet covered the gap and the buffer is not above
            // its target. With S = 80 and a packet 480 ahead, three expansions cover 240 and it
            // continues; at six, 480 is no longer more than 480 and a merge follows.
            if (m == ZOVOR_MODE_EXPAND && uAhead < (uint32_t)(100 * S) && pMcu->consecutiveExpands < 10 &&
                uAhead > (uint32_t)(S * pMcu->consecutiveExpands) && iOptimal + iExtra >= iFiltered)
            {
                return iKeepExpanding;
            }
            if (m == ZOVOR_MODE_CNG_SID || m == ZOVOR_MODE_CNG_DECODER)
            {
                // The shift by 6 instead of 8 makes this four times the target: 160 samples and a
                // level of 256 give 640. Noise ends early if more than that is waiting.
                if (bCngDue || ((iSpeechLen * (iExtra + iOptimal)) >> 6) < pIn->currentSize)
                {
                    return kNormal;
                }
                return m == ZOVOR_MODE_CNG_SID ? kCngSidContinue : kCngDecoder;
            }
            const int32_t iSize16 = pIn->currentSize > 2047 ? 32767 : 16 * pIn->currentSize;
            // After an expansion the packet is merged in across the gap. Otherwise only frames
            // shorter than a call with more than 160 samples buffered are merged; a first gap
            // starts expanding instead.
            if (pMcu->lastNotExpand == 0 || (iPackSize < S && iSize16 > 2560))
            {
                return kMerge;
            }
            return iKeepExpanding;
        }
        if (pMcu->lastNotExpand == 0 || pIn->playEvent)
        {
            return kNormal;
        }
        // Three quarters of the target form the lower limit: 1024 gives 512 + 256 = 768.
        const int32_t q = (iOptimal >> 1) + (iOptimal >> 2);
        const int32_t r = iSpeechLen > 0 ? (pIn->fsMult * 40960) / iSpeechLen : 0;
        // The upper limit is the target, but at least r above the lower one, so small targets do
        // not make playout swing between faster and slower. With r = 256, a target of 512 gives
        // 384 + 256 = 640.
        int32_t iHigh = iOptimal > q + r ? iOptimal : q + r;
        int32_t iLow = q;
        if (iExtra > 0)
        {
            iHigh += iExtra;
            iLow += iExtra;
        }
        // The hold-off blocks both directions of time scaling, except when the level reaches four
        // times the upper limit.
        if ((iFiltered >= iHigh && pAuto->holdOff == 0) || iFiltered >= 4 * iHigh)
        {
            return kAccelerate;
        }
        if (iFiltered >= iLow || pAuto->holdOff != 0)
        {
            return kNormal;
        }
        return kPreemptive;
    }

    int ZOVORMCU_DAVU_SignalMCU(ZOVOR_MCU_t* pMcu)
    {
        if (pMcu->pw16_readAddress == nullptr || pMcu->pw16_writeAddress == nullptr ||
            pMcu->writeCapacityW16 < kMinMessageWords)
        {
            return -1;
        }
        SMcuStep step(pMcu);
        // The status shares the buffer with the message: read it before anything is written.
        memcpy(&step.status, pMcu->pw16_readAddress, sizeof step.status);
        // At least 1, because the buffer level is divided by it.
        step.sFsMult = (int16_t)(pMcu->fs >= 8000 ? pMcu->fs / 8000 : 1);
        step.iSamplesPerCall = pMcu->timestampsPerCall;
        step.uPlayedOut = step.status.playedOutTS;
        const int iResult = McuStep(step);
        if (iResult < 0)
        {
            // Blocks already written are cut off by rewinding: the signal unit gets a zero
            // instruction, a zero advance and the end word right behind the header.
            step.message.Reset();
            step.message.Finish(0, 0);
            return iResult;
        }
        step.message.Finish(step.uInstruction, step.uAdvance);
        return 0;
    }

    // The status is read from and the answer written to the same memory. The pointers stay in pMcu
    // after the call, and the capacity counts 16-bit words.
    int ZOVORMCU_DSP_dsp2mcu_interrupt(ZOVOR_MCU_t* pMcu, int16_t* psShared, int32_t iCapacityW16)
    {
        pMcu->pw16_readAddress = psShared;
        pMcu->pw16_writeAddress = psShared;
        pMcu->writeCapacityW16 = iCapacityW16;
        return ZOVORMCU_DAVU_SignalMCU(pMcu);
    }
}
