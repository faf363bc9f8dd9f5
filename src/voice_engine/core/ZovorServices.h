// The C interface of the jitter buffer and the comfort-noise codec as the engine calls them:
// plain functions on caller-held instances, 0 (or a count) on success and -1 with an error code
// kept in the instance on failure. The library that implements them is linked by the program.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
// C linkage keeps these names unmangled, so a library built as C and an engine built as C++ meet
// on the same symbols. It also rules out overloads: each function needs a name of its own.
extern "C"
{
#endif

    // The numbers are written out and have gaps (8 to 18, 25 to 38) because they cross a binary
    // interface. Renumbering one still compiles here but no longer matches a library built with
    // the old values.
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
        ZOVOR_CODEC_AVT = 39,
        ZOVOR_CODEC_CNG = 40,
        ZOVOR_CODEC_ZUDILC = 43,
    };

    enum ZOVOR_PlayoutMode
    {
        ZOVOR_DEFAULT = 0,
        ZOVOR_NO_TIME_SCALING = 1,
        ZOVOR_FAX = 2,
        ZOVOR_STREAMING = 3
    };

    // Zero means on here, so a zero-initialised mode does not switch the background noise off;
    // that takes ZOVOR_BGN_OFF explicitly.
    enum ZOVOR_BGNMode
    {
        DAVU_BGN_ON = 0,
        DAVU_BGN_FADE = 1,
        ZOVOR_BGN_OFF = 2
    };

    // Handed back through a pointer to the enum, so the caller must pass a variable of this very
    // type; a narrower integer behind a cast could be overrun.
    enum ZOVOR_OutputType
    {
        ZOVOR_OUTPUT_NORMAL = 0,
        ZOVOR_OUTPUT_CONCEALMENT = 1,
        ZOVOR_OUTPUT_COMFORT_NOISE = 2,
        ZOVOR_OUTPUT_BACKGROUND_NOISE = 3,
        ZOVOR_OUTPUT_VAD_PASSIVE = 4
    };

    // One signature serves both the plain and the redundant decode entry. No capacity for psOut is
    // passed, so a decoder cannot check the room it has: the buffer must already fit the longest
    // frame it can produce.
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

    // One decoder to register; entry points a codec lacks stay null.
    typedef struct ZOVOR_DAVU_CodecDef_t_
    {
        int32_t codecId;
        int16_t payloadType;
        ZOVOR_FuncDecode decode;
        ZOVOR_FuncDecode decodeRedundant;
        ZOVOR_FuncDecodeConceal decodeConceal;
        ZOVOR_FuncDecoderInit decoderInit;
        ZOVOR_FuncAddLatePacket addLatePacket;
        ZOVOR_FuncDataInMemory dataInMemory;
        ZOVOR_FuncGetPitch getPitch;
        ZOVOR_FuncUpdateBandwidthEstimate updateBandwidthEstimate;
        ZOVOR_FuncGetErrorCode getErrorCode;
        // Untyped, as is the pState of the entry points above: the compiler cannot catch a state
        // paired with another codec's functions.
        void* decoderState;
        // Sixteen unsigned bits: 48000 fits, nothing above 65535 does.
        uint16_t sampleRateHz;
    } ZOVOR_DAVU_CodecDef_t;

    typedef struct ZOVOR_DAVU_RTPInfo_
    {
        uint8_t payloadType;
        // Fills the byte that alignment would otherwise leave before the 16-bit sequence number: 1
        // + 1 + 2 + 4 + 4 gives 12 bytes with no hidden gaps.
        uint8_t uPad;
        uint16_t sequenceNumber;
        uint32_t timeStamp;
        uint32_t SSRC;
    } ZOVOR_DAVU_RTPInfo;

    // An alias of void, so any object pointer converts to it silently; passing the wrong object is
    // not a compile error.
    typedef void ZOVOR_inst_t;

    // The size is asked for first because Assign works on memory the caller supplies. Unlike the
    // comfort-noise codec below, the jitter buffer has no free function here, so releasing that
    // memory stays with the caller.
    int16_t ZOVOR_DAVU_AssignSize(int* piSizeBytes);
    int16_t ZOVOR_DAVU_Assign(ZOVOR_inst_t** ppInst, void* pMemory);
    int16_t ZOVOR_DAVU_GetRecommendedBufferSize(ZOVOR_inst_t* pInst, const enum ZOVOR_CodecId* pCodecs, int iCodecs,
                                                int iNetworkType, int* piMaxPackets, int* piBufferBytes);
    // The buffer is typed in 16-bit words but measured in bytes: an array of 1000 int16_t is
    // passed as 2000.
    int16_t ZOVOR_DAVU_AssignBuffer(ZOVOR_inst_t* pInst, int iMaxPackets, int16_t* pBuffer, int iBufferBytes);
    int16_t ZOVOR_DAVU_Init(ZOVOR_inst_t* pInst, uint16_t uFs);
    int16_t ZOVOR_DAVU_CodecDB_Reset(ZOVOR_inst_t* pInst);
    int16_t ZOVOR_DAVU_CodecDB_Add(ZOVOR_inst_t* pInst, ZOVOR_DAVU_CodecDef_t* pCodec);
    int16_t ZOVOR_DAVU_RecIn(ZOVOR_inst_t* pInst, const uint8_t* puPacket, int16_t sLengthBytes, uint32_t uArrival);
    int16_t ZOVOR_DAVU_RecInRTPStruct(ZOVOR_inst_t* pInst, ZOVOR_DAVU_RTPInfo* pInfo, const uint8_t* puPayload,
                                      int16_t sLengthBytes, uint32_t uArrival);
    int16_t ZOVOR_DAVU_RecOut(ZOVOR_inst_t* pInst, int16_t* psOut, int16_t* psCount);
    int16_t ZOVOR_DAVU_RecOutMasterSlave(ZOVOR_inst_t* pInst, int16_t* psOut, int16_t* psCount, void* pMasterSlave,
                                         int16_t sIsMaster);
    int ZOVOR_DAVU_GetMasterSlaveInfoSize(void);
    int16_t ZOVOR_DAVU_GetSpeechOutputType(ZOVOR_inst_t* pInst, enum ZOVOR_OutputType* pType);
    int16_t ZOVOR_DAVU_GetSpeechTimeStamp(ZOVOR_inst_t* pInst, uint32_t* puTimeStamp);
    int16_t ZOVOR_DAVU_SetAVTPlayout(ZOVOR_inst_t* pInst, int iPlayout);
    int16_t ZOVOR_DAVU_SetBGNMode(ZOVOR_inst_t* pInst, enum ZOVOR_BGNMode mode);
    int16_t ZOVOR_DAVU_SetExtraDelay(ZOVOR_inst_t* pInst, int iDelayMs);
    int16_t ZOVOR_DAVU_SetPlayoutMode(ZOVOR_inst_t* pInst, enum ZOVOR_PlayoutMode mode);
    int16_t ZOVOR_DAVU_GetErrorCode(ZOVOR_inst_t* pInst);
    int16_t ZOVOR_DAVU_GetVersion(char* pszVersion);

    // Incomplete types: the engine can hold pointers to them but cannot size, copy or allocate
    // one, so instances come from the create functions and go back through the matching free.
    typedef struct CNG_enc_inst_t_ CNG_enc_inst;
    typedef struct CNG_dec_inst_t_ CNG_dec_inst;

    int16_t DAVU_CNG_direct_10MS16B_create_enc(CNG_enc_inst** ppInst);
    int16_t DAVU_CNG_direct_10MS16B_create_dec(CNG_dec_inst** ppInst);
    int16_t CNG_DAVU_direct_10MS16B_free_enc(CNG_enc_inst* pInst);
    int16_t CNG_DAVU_direct_10MS16B_free_dec(CNG_dec_inst* pInst);
    int16_t CNG_DAVU_direct_10MS16B_init_enc(CNG_enc_inst* pInst, int16_t sFs, int16_t sIntervalMs, int16_t sOrder);
    int16_t CNG_DAVU_direct_10MS16B_encode(CNG_enc_inst* pInst, const int16_t* psSamples, int16_t sCount,
                                           uint8_t* puSid, int16_t* psSidLength, int16_t sForceSid);
    int16_t DAVU_CNG_direct_version(char* pszVersion, int16_t sLength);

#ifdef __cplusplus
}
#endif
