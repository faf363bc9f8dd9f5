// The jitter buffer as the voice engine calls it: one instance per received stream in memory the
// caller owns; RecIn for every received packet, RecOut for every 10 ms of audio. Each call returns
// 0 (or -1 with an error code kept in the instance).
#pragma once

#include <stdint.h>

#include "voice_engine/signal_processing/zovor/zovor_types.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef void ZOVOR_inst_t;

    int16_t ZOVOR_DAVU_GetVersion(char* pszVersion);
    int16_t ZOVOR_DAVU_GetErrorCode(ZOVOR_inst_t* pInst);
    // The instance's size in bytes; callers allocate what this reports.
    int16_t ZOVOR_DAVU_AssignSize(int* piSizeBytes);
    // Takes memory as the instance (zeroed, control unit reset); -1 for memory that is null or not
    // aligned for the instance.
    int16_t ZOVOR_DAVU_Assign(ZOVOR_inst_t** ppInst, void* pMemory);
    int16_t ZOVOR_DAVU_GetRecommendedBufferSize(ZOVOR_inst_t* pInst, const enum ZOVOR_CodecId* pCodecs, int iCodecs,
                                                int iNetworkType, int* piMaxPackets, int* piBufferBytes);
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

#ifdef __cplusplus
}
#endif
