// The jitter buffer's control unit: packet intake (RTP parse, RED, events, time-stamp scaling,
// splitting into frames), the playout decision and the exchange with the signal unit, which once
// per 10 ms writes its status into a scratch buffer and reads back an instruction message.
#pragma once

#include <stdint.h>

#include "voice_engine/signal_processing/zovor/zovor_automode.h"
#include "voice_engine/signal_processing/zovor/zovor_codec_db.h"
#include "voice_engine/signal_processing/zovor/zovor_dtmf_queue.h"
#include "voice_engine/signal_processing/zovor/zovor_packet_buffer.h"
#include "voice_engine/signal_processing/zovor/zovor_types.h"

#ifdef __cplusplus
extern "C"
{
#endif

    // What the signal unit reports before each step (the first 12 bytes of the scratch buffer).
    typedef struct ZOVOR_DspStatus_t_
    {
        uint32_t playedOutTS;         // the time stamp the next packet should carry
        uint16_t samplesLeft;         // decoded samples not yet played
        int16_t dataInDecoderMemory;  // 1 when the decoder holds samples of late packets
        uint16_t lastMode;            // last play mode plus ZOVOR_STATUS_* flags
        int16_t frameLen;             // samples of the last decode
    } ZOVOR_DspStatus_t;

    enum
    {
        ZOVOR_STATUS_NO_DECODER = 0x100,
        ZOVOR_STATUS_MASTER_EVENT = 0x400,  // a slave's master played an event with its frame
        ZOVOR_STATUS_STEREO = 0x800,
        ZOVOR_STATUS_MODE_MASK = 0xFF
    };

    // Play modes the signal unit reports.
    enum ZOVOR_PlayMode
    {
        ZOVOR_MODE_NORMAL = 0,
        ZOVOR_MODE_EXPAND = 1,
        ZOVOR_MODE_MERGE = 2,
        ZOVOR_MODE_ACCELERATE = 3,
        ZOVOR_MODE_ACCELERATE_DECLINED = 4,
        ZOVOR_MODE_CNG_SID = 5,
        ZOVOR_MODE_ACCELERATE_LOW_ENERGY = 6,
        ZOVOR_MODE_TONE = 7,
        ZOVOR_MODE_DECODER_MEMORY = 8,
        ZOVOR_MODE_CNG_DECODER = 9,
        ZOVOR_MODE_PREEMPTIVE = 10,
        ZOVOR_MODE_PREEMPTIVE_DECLINED = 11,
        ZOVOR_MODE_PREEMPTIVE_LOW_ENERGY = 12,
        ZOVOR_MODE_EXPAND_AFTER_ERROR = 13,
        ZOVOR_MODE_ERROR = 16
    };

    // Instruction word: operation in bits 15-12, codec handling in 11-8, telephone event in bit 4.
    enum
    {
        ZOVOR_OP_MASK = 0xF000,
        ZOVOR_OP_NORMAL = 0x1000,
        ZOVOR_OP_MERGE = 0x2000,
        ZOVOR_OP_EXPAND = 0x3000,
        ZOVOR_OP_ACCELERATE = 0x4000,
        ZOVOR_OP_CNG_SID = 0x5000,
        ZOVOR_OP_TONE = 0x6000,
        ZOVOR_OP_DECODER_MEMORY = 0x7000,
        ZOVOR_OP_CNG_DECODER = 0x8000,
        ZOVOR_OP_PREEMPTIVE = 0x9000,
        ZOVOR_OP_CONCEAL_KEEP = 0xB000,
        ZOVOR_OP_CONCEAL_ADVANCE = 0xC000,
        ZOVOR_OP_REPEAT_KEEP = 0xD000,
        ZOVOR_OP_REPEAT_ADVANCE = 0xE000,
        ZOVOR_OP_ERROR = 0xF000,
        ZOVOR_CODEC_MASK = 0x0F00,
        ZOVOR_CODEC_NEW = 0x0200,
        ZOVOR_CODEC_LATE_PACKET = 0x0300,
        ZOVOR_CODEC_RESET = 0x0400,
        ZOVOR_EVENT_BIT = 0x0010
    };

    // The message: word 0 instruction, words 1-2 time-stamp advance (high, low), then an event
    // block (4, event, volume) with ZOVOR_EVENT_BIT; for a new codec a 48-byte decoder block and a
    // 4-byte comfort-noise block, each after its length word; a late-packet block with
    // ZOVOR_CODEC_LATE_PACKET; payload blocks (length word, bit 15 for a redundant payload, then the
    // payload padded to even); a zero length word.
    //
    // The decoder block carries no entry points: the signal unit takes them from the codec
    // database by codec id, which keeps the block at 48 bytes whatever the pointer size.
    typedef struct ZOVOR_DecoderBlock_t_
    {
        int16_t codecId;  // 0 when only comfort noise has arrived
        int16_t payloadType;
        uint16_t sampleRateHz;
        int16_t dbRow;  // the codec's database row, -1 for none
        int16_t asReserved[18];
        uint32_t timeStamp;  // the time stamp the codec starts at
    } ZOVOR_DecoderBlock_t;

    enum
    {
        ZOVOR_DECODER_BLOCK_BYTES = 48,
        ZOVOR_CNG_BLOCK_BYTES = 4,  // the comfort-noise row of the codec database (int32, -1 for none)
        ZOVOR_PAYLOAD_REDUNDANT = 0x8000,
        // A scratch buffer of this many words carries any message whose payloads fit the buffer's
        // slots of the usual codecs; a payload that does not fit the given capacity is dropped.
        ZOVOR_MESSAGE_W16 = 2048
    };

    typedef struct ZOVOR_MCU_t_
    {
        // The exchange with the signal unit: both point at one scratch buffer.
        const int16_t* pw16_readAddress;
        int16_t* pw16_writeAddress;
        int32_t writeCapacityW16;
        void* main_inst;  // back pointer to the instance

        int16_t current_Codec;    // -1 before the first speech packet
        int16_t current_Payload;  // -1 likewise
        uint32_t timeStamp;       // the current playout time stamp
        int16_t millisecondsPerCall;
        int16_t timestampsPerCall;  // samples per 10 ms at fs
        uint16_t fs;
        uint32_t ssrc;
        int16_t new_codec;            // 1 after a new stream, codec change or flush, until playout starts it
        int16_t first_packet;         // 1 until the first packet after the instance was set up
        ZOVOR_SplitInfo_t splitInfo;  // of the current codec

        ZOVOR_CodecDB_t codecDB;
        ZOVOR_PacketBuffer_t packetBuffer;
        ZOVOR_AutoMode_t autoMode;
        ZOVOR_DtmfQueue_t dtmf;

        // Playout decision state.
        int16_t cngState;           // 0 none, 1 comfort noise from SID, 2 from the decoder
        uint32_t cngPlayedSamples;  // played since the last decoded packet, time stamp not advanced
        int16_t lastNotExpand;
        int32_t consecutiveExpands;
        int16_t mdDecodeCount;
        int16_t stereoFlag;
        int16_t stereoSeen;  // the instance has run in a stereo pair before
        int16_t avtPlayout;
        int32_t playoutMode;

        // Time-stamp scaling of codecs whose RTP clock differs from their sample rate.
        int32_t scalingMode;  // 0 none, 1 x2, 2 x2/3, 3 x4/3
        int16_t scalingActive;
        uint32_t lastExternalTS;
        uint32_t lastInternalTS;
    } ZOVOR_MCU_t;

    // Everything to the state after assignment: no codec, 10 ms and 80 samples at 8000 Hz, the
    // database emptied, the buffer (when assigned) flushed, the DTMF queue at 8000 Hz.
    int ZOVORMCU_DAVU_reset(ZOVOR_MCU_t* pMcu);
    // 8000, 16000 or 32000 Hz (else -5009): samples per call, the DTMF queue for the rate.
    int ZOVORMCU_DAVU_fs_init(ZOVOR_MCU_t* pMcu, uint16_t uFs);
    // The control unit's part of instance initialisation: buffer flushed, no codec, the next packet
    // starts a stream, modes and extra delay cleared, the rate set, the delay estimate reset.
    int ZOVORMCU_DAVU_init(ZOVOR_MCU_t* pMcu, uint16_t uFs);

    // Parses an RTP packet into the record (its payload pointing into the packet): -7003 for fewer
    // than 12 bytes; -7004 for a version other than 2, CSRCs, an extension or padding that do not
    // fit, or a payload outside 1 to 15999 bytes.
    int ZOVORMCU_RTP_PayloadInfo(const uint8_t* puPacket, int32_t iLength, ZOVOR_Packet_t* pPacket,
                                 int32_t* piExtensionLength);
    // Splits a RED payload into the primary (record 0) and at most one redundant block (record 1);
    // further records get payload type -1. The count, or -7002 when the payload cannot hold the
    // blocks its headers announce.
    int ZOVORMCU_RTP_RedundancySplit(ZOVOR_Packet_t* pPackets, int iCapacity, int* piCount);
    // Stores the frames of one payload; the flushed outputs of all insertions are combined.
    int ZovOrMCU_split_and_insert(const ZOVOR_Packet_t* pPacket, ZOVOR_PacketBuffer_t* pBuffer,
                                  const ZOVOR_SplitInfo_t* pSplit, int16_t* psFlushed);
    // The intake of one payload; the arrival time is in samples of the output rate.
    int ZOVORFIX_DAVU_RecIn(ZOVOR_MCU_t* pMcu, const ZOVOR_Packet_t* pPacket, uint32_t uArrivalTime);
    // ZOVORMCU_RTP_PayloadInfo followed by the intake.
    int ZOVORMCU_DAVU_RecInPacket(ZOVOR_MCU_t* pMcu, const uint8_t* puPacket, int32_t iLength, uint32_t uArrivalTime);
    uint32_t ZOVORMCU_DAVU_scaleTimestampInternalToExternal(const ZOVOR_MCU_t* pMcu, uint32_t uInternal);

    // One control step: reads the status and writes the message through the shared pointers.
    int ZOVORMCU_DAVU_SignalMCU(ZOVOR_MCU_t* pMcu);
    // Points both shared pointers at psShared (the status already written there) and runs a step.
    int ZOVORMCU_DSP_dsp2mcu_interrupt(ZOVOR_MCU_t* pMcu, int16_t* psShared, int32_t iCapacityW16);

    // The decision inputs, for the step and its tests.
    typedef struct ZOVOR_DecisionInput_t_
    {
        int32_t currentSize;  // samples at 8 kHz: buffered plus samplesLeft, over fsMult
        uint32_t playedOutTS;
        uint32_t availableTS;
        int noPacket;
        int availableIsCng;
        uint16_t lastMode;  // without the flag bits
        int16_t fsMult;
        int playEvent;
    } ZOVOR_DecisionInput_t;
    // The playout decision, 0 to 14 (see the step for their meaning).
    int ZOVORMCU_bufstats_decision(ZOVOR_MCU_t* pMcu, const ZOVOR_DecisionInput_t* pIn);

    // Reading a message back (the signal unit's side). Parse checks the header blocks against
    // iWords; -1 when a block does not fit or has an unexpected length.
    typedef struct ZOVOR_Message_t_
    {
        uint16_t instruction;
        uint32_t advance;
        int hasEvent;
        int16_t event;
        int16_t volume;
        int hasNewCodec;
        ZOVOR_DecoderBlock_t decoder;
        int32_t cngRow;
        int hasLatePacket;
        const uint8_t* puLatePayload;
        int16_t lateLength;
        int32_t payloadPos;  // word index of the first payload block
    } ZOVOR_Message_t;
    int ZOVORMCU_MessageParse(const int16_t* psMessage, int32_t iWords, ZOVOR_Message_t* pMessage);
    // The payload block at *piPos: 1 with it (and *piPos moved on), 0 at the end word, -1 when the
    // block runs past iWords.
    int ZOVORMCU_MessageNextPayload(const int16_t* psMessage, int32_t iWords, int32_t* piPos,
                                    const uint8_t** ppuPayload, int16_t* psLength, int* piRedundant);

#ifdef __cplusplus
}
#endif
