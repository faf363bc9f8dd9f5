// Test support: a pass-through jitter buffer behind the engine's ZOVOR_DAVU_* entry points. It
// keeps the codec database, queues payloads in arrival order and decodes them in that order with
// their registered entries, handing out 10 ms at the decoder's rate (silence when nothing is
// queued). No delay estimate, reordering or concealment. The entry points are defined where
// ZOVOR_PASS_THROUGH_DEFINE is set: in exactly one file of a test program.
#pragma once

#include <stdint.h>
#include <string.h>

#include <new>

#include "voice_engine/core/ZovorServices.h"

namespace zovor_pass_through
{
constexpr int kINSTANCE_BYTES = 7688;
constexpr int kMAX_CODECS = 12;
constexpr int kMAX_PACKETS = 16;
constexpr int kMAX_PAYLOAD = 1612;
constexpr int kFIFO_SAMPLES = 4000;
constexpr int kMASTER_SLAVE_BYTES = 24;
constexpr int16_t kERR_NOT_READY = 1001;
constexpr int16_t kERR_NETWORK_TYPE = 1002;
constexpr int16_t kERR_DELAY = 1003;
constexpr int16_t kERR_MODE = 1004;
constexpr int16_t kERR_FULL = 1010;
constexpr int16_t kERR_BAD_PACKET = 1011;
constexpr int16_t kERR_NO_RECORD = -1000;

// What tests look at: instances assigned so far and the arrival time of the last insertion.
inline int g_assigned = 0;
inline uint32_t g_lastArrival = 0;

struct SPacket
{
    int16_t payloadType;
    int16_t length;
    uint32_t timeStamp;
    uint8_t bytes[kMAX_PAYLOAD];
};

// The packet buffer: the decoded samples waiting to be played, then the packet ring.
struct SBuffer
{
    int16_t fifo[kFIFO_SAMPLES];
    SPacket packets[kMAX_PACKETS];
};

struct SInstance
{
    int16_t error;
    bool ready;
    int playoutMode;
    int codecs;
    ZOVOR_DAVU_CodecDef_t codec[kMAX_CODECS];
    int current;
    SBuffer* buffer;
    int head;
    int queued;
    int fifoSamples;
    uint16_t fs;
    uint32_t timeStamp;
    int outputType;
};
static_assert(sizeof(SInstance) <= kINSTANCE_BYTES, "the instance lives in the engine's memory");

inline SInstance* Inst(ZOVOR_inst_t* p)
{
    return static_cast<SInstance*>(p);
}

inline int16_t Fail(SInstance* p, int16_t error)
{
    if (p != nullptr)
    {
        p->error = error;
    }
    return -1;
}

inline int16_t Queue(SInstance* p, uint8_t payloadType, uint32_t timeStamp, const uint8_t* pu, int n)
{
    if (p == nullptr || !p->ready || p->buffer == nullptr)
    {
        return Fail(p, kERR_NOT_READY);
    }
    if (pu == nullptr || n < 0 || n > kMAX_PAYLOAD)
    {
        return Fail(p, kERR_BAD_PACKET);
    }
    if (p->queued == kMAX_PACKETS)
    {
        return Fail(p, kERR_FULL);
    }
    SPacket& packet = p->buffer->packets[(p->head + p->queued) % kMAX_PACKETS];
    packet.payloadType = payloadType;
    packet.length = static_cast<int16_t>(n);
    packet.timeStamp = timeStamp;
    memcpy(packet.bytes, pu, n);
    ++p->queued;
    return 0;
}

inline int Find(const SInstance* p, int payloadType)
{
    for (int i = 0; i < p->codecs; ++i)
    {
        if (p->codec[i].payloadType == payloadType)
        {
            return i;
        }
    }
    return -1;
}

// Decodes the next queued payload that has a decoder into the fifo.
inline void DecodeNext(SInstance* p)
{
    while (p->queued > 0)
    {
        SPacket& packet = p->buffer->packets[p->head];
        p->head = (p->head + 1) % kMAX_PACKETS;
        --p->queued;
        const int index = Find(p, packet.payloadType);
        if (index < 0 || p->codec[index].decode == nullptr)
        {
            continue;
        }
        ZOVOR_DAVU_CodecDef_t& codec = p->codec[index];
        if (index != p->current)
        {
            p->current = index;
            p->fs = codec.sampleRateHz;
            p->fifoSamples = 0;
            if (codec.decoderInit != nullptr)
            {
                codec.decoderInit(codec.decoderState);
            }
        }
        int16_t decoded[2 * kMAX_PAYLOAD + 480];
        int16_t speechType = 0;
        const int n = codec.decode(codec.decoderState, packet.bytes, packet.length, decoded, &speechType);
        if (n > 0)
        {
            const int room = kFIFO_SAMPLES - p->fifoSamples;
            const int take = n < room ? n : room;
            memcpy(p->buffer->fifo + p->fifoSamples, decoded, take * sizeof(int16_t));
            p->fifoSamples += take;
            p->timeStamp = packet.timeStamp;
            return;
        }
    }
}
}  // namespace zovor_pass_through

#ifdef ZOVOR_PASS_THROUGH_DEFINE
extern "C"
{
    int16_t ZOVOR_DAVU_AssignSize(int* piSizeBytes)
    {
        *piSizeBytes = zovor_pass_through::kINSTANCE_BYTES;
        return 0;
    }

    int16_t ZOVOR_DAVU_Assign(ZOVOR_inst_t** ppInst, void* pMemory)
    {
        if (ppInst == nullptr || pMemory == nullptr)
        {
            return -1;
        }
        memset(pMemory, 0, zovor_pass_through::kINSTANCE_BYTES);
        *ppInst = new (pMemory) zovor_pass_through::SInstance();
        ++zovor_pass_through::g_assigned;
        zovor_pass_through::Inst(*ppInst)->current = -1;
        return 0;
    }

    int16_t ZOVOR_DAVU_GetRecommendedBufferSize(ZOVOR_inst_t* pInst, const enum ZOVOR_CodecId*, int, int iNetworkType,
                                                int* piMaxPackets, int* piBufferBytes)
    {
        if (iNetworkType < 0 || iNetworkType > 4)
        {
            return zovor_pass_through::Fail(zovor_pass_through::Inst(pInst), zovor_pass_through::kERR_NETWORK_TYPE);
        }
        *piMaxPackets = zovor_pass_through::kMAX_PACKETS;
        *piBufferBytes = static_cast<int>(sizeof(zovor_pass_through::SBuffer));
        return 0;
    }

    int16_t ZOVOR_DAVU_AssignBuffer(ZOVOR_inst_t* pInst, int, int16_t* pBuffer, int iBufferBytes)
    {
        zovor_pass_through::SInstance* p = zovor_pass_through::Inst(pInst);
        if (p == nullptr || pBuffer == nullptr || iBufferBytes < static_cast<int>(sizeof(zovor_pass_through::SBuffer)))
        {
            return zovor_pass_through::Fail(p, zovor_pass_through::kERR_NOT_READY);
        }
        p->buffer = reinterpret_cast<zovor_pass_through::SBuffer*>(pBuffer);
        return 0;
    }

    int16_t ZOVOR_DAVU_Init(ZOVOR_inst_t* pInst, uint16_t uFs)
    {
        zovor_pass_through::SInstance* p = zovor_pass_through::Inst(pInst);
        if (p == nullptr || p->buffer == nullptr)
        {
            return zovor_pass_through::Fail(p, zovor_pass_through::kERR_NOT_READY);
        }
        p->ready = true;
        p->fs = uFs;
        p->head = p->queued = p->fifoSamples = 0;
        p->current = -1;
        return 0;
    }

    int16_t ZOVOR_DAVU_CodecDB_Reset(ZOVOR_inst_t* pInst)
    {
        zovor_pass_through::SInstance* p = zovor_pass_through::Inst(pInst);
        if (p == nullptr)
        {
            return -1;
        }
        p->codecs = 0;
        p->current = -1;
        return 0;
    }

    int16_t ZOVOR_DAVU_CodecDB_Add(ZOVOR_inst_t* pInst, ZOVOR_DAVU_CodecDef_t* pCodec)
    {
        zovor_pass_through::SInstance* p = zovor_pass_through::Inst(pInst);
        if (p == nullptr || pCodec == nullptr)
        {
            return -1;
        }
        int index = zovor_pass_through::Find(p, pCodec->payloadType);
        if (index < 0)
        {
            if (p->codecs == zovor_pass_through::kMAX_CODECS)
            {
                return zovor_pass_through::Fail(p, zovor_pass_through::kERR_FULL);
            }
            index = p->codecs++;
        }
        p->codec[index] = *pCodec;
        if (index == p->current)
        {
            p->current = -1;
        }
        return 0;
    }

    int16_t ZOVOR_DAVU_RecIn(ZOVOR_inst_t* pInst, const uint8_t* puPacket, int16_t sLengthBytes, uint32_t uArrival)
    {
        zovor_pass_through::g_lastArrival = uArrival;
        zovor_pass_through::SInstance* p = zovor_pass_through::Inst(pInst);
        if (puPacket == nullptr || sLengthBytes < 12)
        {
            return zovor_pass_through::Fail(p, zovor_pass_through::kERR_BAD_PACKET);
        }
        const int header = 12 + 4 * (puPacket[0] & 0x0F);
        if (header > sLengthBytes)
        {
            return zovor_pass_through::Fail(p, zovor_pass_through::kERR_BAD_PACKET);
        }
        const uint32_t timeStamp =
            static_cast<uint32_t>(puPacket[4]) << 24 | puPacket[5] << 16 | puPacket[6] << 8 | puPacket[7];
        return zovor_pass_through::Queue(p, puPacket[1] & 0x7F, timeStamp, puPacket + header, sLengthBytes - header);
    }

    int16_t ZOVOR_DAVU_RecInRTPStruct(ZOVOR_inst_t* pInst, ZOVOR_DAVU_RTPInfo* pInfo, const uint8_t* puPayload,
                                      int16_t sLengthBytes, uint32_t uArrival)
    {
        zovor_pass_through::g_lastArrival = uArrival;
        if (pInst == nullptr || pInfo == nullptr)
        {
            return -1;
        }
        return zovor_pass_through::Queue(zovor_pass_through::Inst(pInst), pInfo->payloadType, pInfo->timeStamp,
                                         puPayload, sLengthBytes);
    }

    int16_t ZOVOR_DAVU_RecOut(ZOVOR_inst_t* pInst, int16_t* psOut, int16_t* psCount)
    {
        zovor_pass_through::SInstance* p = zovor_pass_through::Inst(pInst);
        if (p == nullptr || !p->ready || psOut == nullptr || psCount == nullptr)
        {
            return zovor_pass_through::Fail(p, zovor_pass_through::kERR_NOT_READY);
        }
        while (p->fifoSamples < p->fs / 100 && p->queued > 0)
        {
            zovor_pass_through::DecodeNext(p);
        }
        const int need10 = p->fs / 100;
        const int take = p->fifoSamples < need10 ? p->fifoSamples : need10;
        memcpy(psOut, p->buffer->fifo, take * sizeof(int16_t));
        memset(psOut + take, 0, (need10 - take) * sizeof(int16_t));
        p->fifoSamples -= take;
        memmove(p->buffer->fifo, p->buffer->fifo + take, p->fifoSamples * sizeof(int16_t));
        p->outputType = take == need10 ? ZOVOR_OUTPUT_NORMAL : ZOVOR_OUTPUT_CONCEALMENT;
        *psCount = static_cast<int16_t>(need10);
        return 0;
    }

    int16_t ZOVOR_DAVU_RecOutMasterSlave(ZOVOR_inst_t* pInst, int16_t* psOut, int16_t* psCount, void* pMasterSlave,
                                         int16_t)
    {
        if (pMasterSlave == nullptr)
        {
            return zovor_pass_through::Fail(zovor_pass_through::Inst(pInst), zovor_pass_through::kERR_NO_RECORD);
        }
        return ZOVOR_DAVU_RecOut(pInst, psOut, psCount);
    }

    int ZOVOR_DAVU_GetMasterSlaveInfoSize(void)
    {
        return zovor_pass_through::kMASTER_SLAVE_BYTES;
    }

    int16_t ZOVOR_DAVU_GetSpeechOutputType(ZOVOR_inst_t* pInst, enum ZOVOR_OutputType* pType)
    {
        if (pInst == nullptr || pType == nullptr)
        {
            return -1;
        }
        *pType = static_cast<ZOVOR_OutputType>(zovor_pass_through::Inst(pInst)->outputType);
        return 0;
    }

    int16_t ZOVOR_DAVU_GetSpeechTimeStamp(ZOVOR_inst_t* pInst, uint32_t* puTimeStamp)
    {
        if (pInst == nullptr || puTimeStamp == nullptr)
        {
            return -1;
        }
        *puTimeStamp = zovor_pass_through::Inst(pInst)->timeStamp;
        return 0;
    }

    int16_t ZOVOR_DAVU_SetAVTPlayout(ZOVOR_inst_t* pInst, int)
    {
        return pInst != nullptr ? 0 : -1;
    }

    int16_t ZOVOR_DAVU_SetBGNMode(ZOVOR_inst_t* pInst, enum ZOVOR_BGNMode mode)
    {
        if (pInst == nullptr || mode < DAVU_BGN_ON || mode > ZOVOR_BGN_OFF)
        {
            return zovor_pass_through::Fail(zovor_pass_through::Inst(pInst), zovor_pass_through::kERR_MODE);
        }
        return 0;
    }

    int16_t ZOVOR_DAVU_SetExtraDelay(ZOVOR_inst_t* pInst, int iDelayMs)
    {
        if (pInst == nullptr || iDelayMs < 0 || iDelayMs > 1000)
        {
            return zovor_pass_through::Fail(zovor_pass_through::Inst(pInst), zovor_pass_through::kERR_DELAY);
        }
        return 0;
    }

    int16_t ZOVOR_DAVU_SetPlayoutMode(ZOVOR_inst_t* pInst, enum ZOVOR_PlayoutMode mode)
    {
        if (pInst == nullptr || mode < ZOVOR_DEFAULT || mode > ZOVOR_STREAMING)
        {
            return zovor_pass_through::Fail(zovor_pass_through::Inst(pInst), zovor_pass_through::kERR_MODE);
        }
        zovor_pass_through::Inst(pInst)->playoutMode = mode;
        return 0;
    }

    int16_t ZOVOR_DAVU_GetErrorCode(ZOVOR_inst_t* pInst)
    {
        return pInst != nullptr ? zovor_pass_through::Inst(pInst)->error : -1;
    }

    int16_t ZOVOR_DAVU_GetVersion(char* pszVersion)
    {
        strcpy(pszVersion, "pass-through 1.0");
        return 0;
    }
}
#endif
