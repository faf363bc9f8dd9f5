// Records, identifiers, modes and error codes shared by the jitter buffer's control unit, its
// signal unit and the voice engine that registers decoders with it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    // Codec ids (codecId of ZOVOR_DAVU_CodecDef_t). Every id from 1 to 48 but 16 is a valid key of
    // the buffer-sizing table; iLBC (6) keeps its sizing row but never gets a decoder.
    enum ZOVOR_CodecId
    {
        ZOVOR_CODEC_PCMU = 1,
        ZOVOR_CODEC_PCMA = 2,
        ZOVOR_CODEC_VO711U = 3,
        ZOVOR_CODEC_VO711A = 4,
        ZOVOR_CODEC_ZPCMWB = 5,
        ZOVOR_CODEC_ILBC = 6,
        ZOVOR_CODEC_ZUDI = 7,
        ZOVOR_CODEC_G729 = 8,
        ZOVOR_CODEC_G722 = 18,
        ZOVOR_CODEC_AMR = 25,
        ZOVOR_CODEC_RED = 38,
        ZOVOR_CODEC_AVT = 39,  // RFC 2833 telephone events
        ZOVOR_CODEC_CNG = 40,  // RFC 3389 comfort noise
        ZOVOR_CODEC_ZUDILC = 43,
        ZOVOR_CODEC_MAX_ID = 48
    };

    enum ZOVOR_PlayoutMode
    {
        ZOVOR_DEFAULT = 0,          // adaptive delay with time-scale modification
        ZOVOR_NO_TIME_SCALING = 1,  // gaps concealed by the decoder's own concealment
        ZOVOR_FAX = 2,              // gaps filled by repeating the last 10 ms; nothing is skipped
        ZOVOR_STREAMING = 3         // adaptive, with the streaming delay estimate
    };

    enum ZOVOR_BGNMode
    {
        DAVU_BGN_ON = 0,
        DAVU_BGN_FADE = 1,
        ZOVOR_BGN_OFF = 2
    };

    enum ZOVOR_OutputType
    {
        ZOVOR_OUTPUT_NORMAL = 0,
        ZOVOR_OUTPUT_CONCEALMENT = 1,
        ZOVOR_OUTPUT_COMFORT_NOISE = 2,
        ZOVOR_OUTPUT_BACKGROUND_NOISE = 3,
        ZOVOR_OUTPUT_VAD_PASSIVE = 4
    };

    // Decoder entry points; the state is the decoderState of the registration. Lengths in bytes.
    typedef int16_t (*ZOVOR_FuncDecode)(void* pState, const uint8_t* puPayload, int16_t sLength, int16_t* psOut,
                                        int16_t* psSpeechType);
    typedef int16_t (*ZOVOR_FuncDecodeConceal)(void* pState, int16_t* psOut, int16_t sFrames);
    typedef int16_t (*ZOVOR_FuncDecoderInit)(void* pState);
    typedef int16_t (*ZOVOR_FuncAddLatePacket)(void* pState, const uint8_t* puPayload, int16_t sLength);
    typedef int16_t (*ZOVOR_FuncDataInMemory)(void* pState);
    typedef int16_t (*ZOVOR_FuncGetPitch)(void* pState, int16_t* psPitch);
    typedef int16_t (*ZOVOR_FuncUpdateBandwidthEstimate)(void* pState, const uint8_t* puPayload, int32_t iLength,
                                                         uint16_t uSequenceNumber, uint32_t uTimeStamp,
                                                         uint32_t uArrivalTime);
    typedef int16_t (*ZOVOR_FuncGetErrorCode)(void* pState);

    // One decoder to register (filled by the caller; optional entry points may be null).
    typedef struct ZOVOR_DAVU_CodecDef_t_
    {
        int32_t codecId;
        int16_t payloadType;
        ZOVOR_FuncDecode decode;
        ZOVOR_FuncDecode decodeRedundant;  // null: decode serves redundant payloads too
        ZOVOR_FuncDecodeConceal decodeConceal;
        ZOVOR_FuncDecoderInit decoderInit;
        ZOVOR_FuncAddLatePacket addLatePacket;
        ZOVOR_FuncDataInMemory dataInMemory;
        ZOVOR_FuncGetPitch getPitch;  // registered, never called
        ZOVOR_FuncUpdateBandwidthEstimate updateBandwidthEstimate;
        ZOVOR_FuncGetErrorCode getErrorCode;
        void* decoderState;
        uint16_t sampleRateHz;  // 8000, 16000 or 32000
    } ZOVOR_DAVU_CodecDef_t;

    // The nine entry points of one registered decoder, as the codec database keeps them.
    typedef struct ZOVOR_DecoderFuncs_t_
    {
        ZOVOR_FuncDecode decode;
        ZOVOR_FuncDecode decodeRedundant;
        ZOVOR_FuncDecodeConceal decodeConceal;
        ZOVOR_FuncDecoderInit decoderInit;
        ZOVOR_FuncAddLatePacket addLatePacket;
        ZOVOR_FuncDataInMemory dataInMemory;
        ZOVOR_FuncGetPitch getPitch;
        ZOVOR_FuncUpdateBandwidthEstimate updateBandwidthEstimate;
        ZOVOR_FuncGetErrorCode getErrorCode;
    } ZOVOR_DecoderFuncs_t;

    // A decoder as the signal unit installs it when a codec starts.
    typedef struct ZOVOR_DecoderRecord_t_
    {
        ZOVOR_DecoderFuncs_t funcs;
        void* decoderState;
        uint16_t sampleRateHz;
        uint16_t uPad;
        uint32_t timeStamp;  // the time stamp the codec starts at
    } ZOVOR_DecoderRecord_t;

    // Header fields of one received payload, for the intake without an RTP parse.
    typedef struct ZOVOR_DAVU_RTPInfo_
    {
        uint8_t payloadType;
        uint8_t uPad;
        uint16_t sequenceNumber;
        uint32_t timeStamp;  // in the payload's RTP clock
        uint32_t SSRC;
    } ZOVOR_DAVU_RTPInfo;

    // Shared by the two instances of a stereo pair; the caller owns it (24 bytes).
    typedef struct ZOVOR_MasterSlaveInfo_t_
    {
        uint32_t role;           // 0 single, 1 master, 2 slave
        uint32_t extraState;     // 1 declined accelerate, 2 declined pre-emptive expand, 3 event with frame,
                                 // 4 event tone generated
        int16_t instruction;     // upper four bits of the master's instruction word
        int16_t bestLag;         // the master's expand lag of least distortion
        int16_t correlationLag;  // the master's expand correlation lag
        int16_t timeScaleLag;    // samples, for the slave's accelerate and pre-emptive expand
        uint32_t endTimestamp;   // the master's time stamp of the last played sample
        uint16_t samplesLeft;    // samples left in the master's speech history
        uint16_t uPad;
    } ZOVOR_MasterSlaveInfo_t;

    // Error codes kept by an instance (the control unit's functions return them negated).
    enum ZOVOR_ErrorCode
    {
        ZOVOR_ERR_INIT_FAILED = 1000,
        ZOVOR_ERR_NO_MASTER_SLAVE_RECORD = -1000,
        ZOVOR_ERR_UNKNOWN_INSTRUCTION = 1001,
        ZOVOR_ERR_NETWORK_TYPE = 1002,
        ZOVOR_ERR_EXTRA_DELAY = 1003,
        ZOVOR_ERR_PLAYOUT_MODE = 1004,
        ZOVOR_ERR_NOT_INITIALISED = -1005,
        ZOVOR_ERR_REINITIALISED_IN_DECODER = 1005,
        ZOVOR_ERR_MASTER_SLAVE_ROLE = -1006,
        ZOVOR_ERR_NULL_MASTER_SLAVE = 1007,
        ZOVOR_ERR_DECISION = 2001,
        ZOVOR_ERR_DECODER_NO_ERROR_CODE = 2002,
        ZOVOR_ERR_NO_FRAME = 2003,
        ZOVOR_ERR_DECODED_TOO_LONG = 2004,
        ZOVOR_ERR_CNG_INSERT = 3001,
        ZOVOR_ERR_BUFFER_INIT = 4001,
        ZOVOR_ERR_SPLIT_SAMPLE_LOOP = 4002,
        ZOVOR_ERR_SPLIT_SAMPLE_LAST = 4003,
        ZOVOR_ERR_SPLIT_FRAME_LOOP = 4004,
        ZOVOR_ERR_SPLIT_FRAME_LAST = 4005,
        ZOVOR_ERR_INSERT_WHOLE = 4006,
        ZOVOR_ERR_FRAME_TYPE = 4007,
        ZOVOR_ERR_EXTRACT_EMPTY = 4008,
        ZOVOR_ERR_BUFFER_NO_MEMORY = 4009,
        ZOVOR_ERR_ILBC_LENGTH = 4010,
        ZOVOR_ERR_DB_FULL = 5001,
        ZOVOR_ERR_DB_NOT_REGISTERED = 5002,
        ZOVOR_ERR_DB_CODEC_UNKNOWN = 5003,
        ZOVOR_ERR_DB_PAYLOAD_UNKNOWN = 5004,
        ZOVOR_ERR_DB_REMOVE_UNKNOWN = 5005,
        ZOVOR_ERR_DB_NO_SIZING = 5006,
        ZOVOR_ERR_DB_PAYLOAD_IN_USE = 5007,
        ZOVOR_ERR_DB_CODEC_ID = 5008,
        ZOVOR_ERR_DB_SAMPLE_RATE = 5009,
        ZOVOR_ERR_DTMF_INIT = 6001,
        ZOVOR_ERR_DTMF_PAYLOAD = 6002,
        ZOVOR_ERR_DTMF_RATE = 6003,
        ZOVOR_ERR_RED = 7002,
        ZOVOR_ERR_RTP_SHORT = 7003,
        ZOVOR_ERR_RTP_MALFORMED = 7004
    };

#ifdef __cplusplus
}
#endif
