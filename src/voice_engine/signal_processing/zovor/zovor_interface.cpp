// The instance: signal unit, control unit, error code and stereo role in one caller-owned block.
#include "voice_engine/signal_processing/zovor/zovor_interface.h"

#include <string.h>

#include <new>

#include "voice_engine/signal_processing/zovor/zovor_dsp.h"
#include "voice_engine/signal_processing/zovor/zovor_mcu.h"

namespace
{
// Puts a C interface over a control unit, which takes packets in, and a signal unit, which
// produces the samples. A caller asks for the size, has Assign turn its memory into an instance,
// adds the packet buffer, and runs Init before packet or audio calls, since those test the back
// pointers Init sets. RecIn and RecInRTPStruct feed mcu; RecOut and RecOutMasterSlave hand dsp and
// mcu together to the signal unit. Results from the units pass through Store, so the caller sees 0
// or -1 and fetches the detail with GetErrorCode.
struct SInstance
{
    ZOVOR_DSP_t dsp;
    ZOVOR_MCU_t mcu;
    int16_t errorCode;
    int16_t roleLock;  // 0 never in a pair, 1 ran as master, 2 ran as slave
};

// Callers provide this record as untyped memory sized by GetMasterSlaveInfoSize, and
// RecOutMasterSlave casts it back, so a change of layout size stops the build here.
static_assert(sizeof(ZOVOR_MasterSlaveInfo_t) == 24, "the master/slave record is 24 bytes");

// Does no null check, so each entry point tests pInst before calling it. The cast is valid because
// Assign hands out the SInstance pointer itself as the opaque handle.
SInstance* Inst(ZOVOR_inst_t* p)
{
    return static_cast<SInstance*>(p);
}

// Assign leaves both back pointers null and Init sets them to the instance's own address. An
// initialised block copied elsewhere fails the test too, because its pointers still hold the old
// address.
bool Initialised(const SInstance* p)
{
    return p->dsp.main_inst == p && p->mcu.main_inst == p;
}

// Keeps a failure's code (negative results stored negated, a plain -1 as 1000); -1 on failure.
int16_t Store(SInstance* p, int iResult)
{
    // Success leaves errorCode alone, so the code of an earlier failure stays readable until
    // another failure or Init overwrites it.
    if (iResult >= 0)
    {
        return 0;
    }
    // For example, -5009 for an unsupported sample rate is stored as 5009; the magnitude has to
    // fit 16 bits.
    p->errorCode = (int16_t)(iResult == -1 ? ZOVOR_ERR_INIT_FAILED : -iResult);
    return -1;
}

// For checks that fail before a unit is called: sCode is already positive and is stored without
// Store's negation.
int16_t Fail(SInstance* p, int16_t sCode)
{
    p->errorCode = sCode;
    return -1;
}

// Lends pRecord to the signal unit for this one call. RecOut passes a record on its own stack, so
// the pointer is cleared on failure as well as success; otherwise it would dangle once RecOut
// returns.
int16_t Output(SInstance* p, int16_t* psOut, int16_t* psCount, ZOVOR_MasterSlaveInfo_t* pRecord)
{
    p->dsp.masterSlave = pRecord;
    const int iResult = ZOVORDSP_DAVU_RecOut(&p->dsp, &p->mcu, psOut, psCount);
    p->dsp.masterSlave = nullptr;
    return Store(p, iResult);
}
}  // namespace

extern "C"
{
    int16_t ZOVOR_DAVU_GetVersion(char* pszVersion)
    {
        static const char kVersion[] = "3.2.1";
        if (pszVersion == nullptr)
        {
            return -1;
        }
        // sizeof includes the terminator, so six bytes are written and pszVersion needs room for
        // them.
        memcpy(pszVersion, kVersion, sizeof kVersion);
        return 0;
    }

    int16_t ZOVOR_DAVU_GetErrorCode(ZOVOR_inst_t* pInst)
    {
        return pInst == nullptr ? -1 : Inst(pInst)->errorCode;
    }

    int16_t ZOVOR_DAVU_AssignSize(int* piSizeBytes)
    {
        if (piSizeBytes == nullptr)
        {
            return -1;
        }
        *piSizeBytes = (int)sizeof(SInstance);
        return 0;
    }

    int16_t ZOVOR_DAVU_Assign(ZOVOR_inst_t** ppInst, void* pMemory)
    {
        // With an alignment of 8, for instance, address 0x1004 leaves a remainder of 4 and is
        // refused.
        if (ppInst == nullptr || pMemory == nullptr || reinterpret_cast<uintptr_t>(pMemory) % alignof(SInstance) != 0)
        {
            return -1;
        }
        SInstance* p = new (pMemory) SInstance;
        // Has to come before the control unit's reset, which preserves the packetBuffer fields and
        // flushes them: uninitialised memory would be kept as a buffer description.
        memset(p, 0, sizeof *p);
        ZOVORMCU_DAVU_reset(&p->mcu);
        *ppInst = p;
        return 0;
    }

    int16_t ZOVOR_DAVU_GetRecommendedBufferSize(ZOVOR_inst_t* pInst, const enum ZOVOR_CodecId* pCodecs, int iCodecs,
                                                int iNetworkType, int* piMaxPackets, int* piBufferBytes)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        SInstance* p = Inst(pInst);
        // The upper limit on iCodecs keeps the copy below inside asIds. A count of 0 is let
        // through to the control unit.
        if (pCodecs == nullptr || piMaxPackets == nullptr || piBufferBytes == nullptr || iCodecs < 0 ||
            iCodecs > ZOVOR_CODECDB_MAX_ROWS)
        {
            return Fail(p, ZOVOR_ERR_DB_CODEC_ID);
        }
        int16_t asIds[ZOVOR_CODECDB_MAX_ROWS];
        for (int i = 0; i < iCodecs; ++i)
        {
            asIds[i] = (int16_t)pCodecs[i];
        }
        // The unit reports bytes first and packets second, the reverse of this function's
        // parameters. Both results are copied out even when the call fails.
        int32_t iBytes = 0;
        int32_t iPackets = 0;
        const int iResult =
            ZOVORMCU_packetBufferGetRecommendedSize(asIds, (int16_t)iCodecs, iNetworkType, &iBytes, &iPackets);
        *piBufferBytes = iBytes;
        *piMaxPackets = iPackets;
        return Store(p, iResult);
    }

    int16_t ZOVOR_DAVU_AssignBuffer(ZOVOR_inst_t* pInst, int iMaxPackets, int16_t* pBuffer, int iBufferBytes)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        SInstance* p = Inst(pInst);
        // The unit counts the buffer in 16-bit words, so an odd last byte is dropped: 4001 bytes
        // become 2000 words. Assign the buffer before Init, which passes its maxInsertPositions to
        // the delay estimate.
        return Store(p, ZOVORMCU_packetBufferInit(&p->mcu.packetBuffer, iMaxPackets, pBuffer, iBufferBytes / 2));
    }

    // May be repeated on a used instance: the control unit keeps its buffer memory and codec
    // database, but queued packets, playout modes and the extra delay are cleared.
    int16_t ZOVOR_DAVU_Init(ZOVOR_inst_t* pInst, uint16_t uFs)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        SInstance* p = Inst(pInst);
        p->dsp.main_inst = p;
        p->mcu.main_inst = p;
        p->mcu.pw16_readAddress = nullptr;
        p->mcu.pw16_writeAddress = nullptr;
        int iResult = ZOVORDSP_DAVU_init(&p->dsp, uFs);
        // The control unit is set up only if the signal unit accepted the rate. The noise mode is
        // written after that unit's init, so the init cannot overwrite it.
        if (iResult == 0)
        {
            p->dsp.bgn.mode = DAVU_BGN_ON;
            iResult = ZOVORMCU_DAVU_init(&p->mcu, uFs);
        }
        // Cleared before Store runs; the other way round, the code of a failed Init would be lost.
        p->errorCode = 0;
        p->roleLock = 0;
        return Store(p, iResult);
    }

    int16_t ZOVOR_DAVU_CodecDB_Reset(ZOVOR_inst_t* pInst)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        SInstance* p = Inst(pInst);
        // Drops the signal unit's own copy of the decoder entry points and its comfort-noise
        // decoder, so it does not go on using a codec whose database row is being removed.
        memset(&p->dsp.decoder.funcs, 0, sizeof p->dsp.decoder.funcs);
        p->dsp.hasDecoder = 0;
        p->dsp.cngDecoder = nullptr;
        return Store(p, ZovORMCU_Codec_DB_reset(&p->mcu.codecDB));
    }

    int16_t ZOVOR_DAVU_CodecDB_Add(ZOVOR_inst_t* pInst, ZOVOR_DAVU_CodecDef_t* pCodec)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        SInstance* p = Inst(pInst);
        if (pCodec == nullptr)
        {
            return Fail(p, ZOVOR_ERR_DB_CODEC_ID);
        }
        // Value-initialised, so an entry point not copied below stays null.
        ZOVOR_DecoderFuncs_t funcs{};
        funcs.decode = pCodec->decode;
        funcs.decodeRedundant = pCodec->decodeRedundant;
        funcs.decodeConceal = pCodec->decodeConceal;
        funcs.decoderInit = pCodec->decoderInit;
        funcs.addLatePacket = pCodec->addLatePacket;
        funcs.dataInMemory = pCodec->dataInMemory;
        funcs.getPitch = pCodec->getPitch;
        funcs.updateBandwidthEstimate = pCodec->updateBandwidthEstimate;
        funcs.getErrorCode = pCodec->getErrorCode;
        return Store(p, ZOVORMCU_CodecDB_Add(&p->mcu.codecDB, (int16_t)pCodec->codecId, pCodec->payloadType, &funcs,
                                             pCodec->decoderState, pCodec->sampleRateHz));
    }

    int16_t ZOVOR_DAVU_RecIn(ZOVOR_inst_t* pInst, const uint8_t* puPacket, int16_t sLengthBytes, uint32_t uArrival)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        SInstance* p = Inst(pInst);
        if (!Initialised(p))
        {
            return Fail(p, ZOVOR_ERR_NOT_INITIALISED);
        }
        if (puPacket == nullptr)
        {
            return Fail(p, ZOVOR_ERR_RTP_SHORT);
        }
        return Store(p, ZOVORMCU_DAVU_RecInPacket(&p->mcu, puPacket, sLengthBytes, uArrival));
    }

    int16_t ZOVOR_DAVU_RecInRTPStruct(ZOVOR_inst_t* pInst, ZOVOR_DAVU_RTPInfo* pInfo, const uint8_t* puPayload,
                                      int16_t sLengthBytes, uint32_t uArrival)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        SInstance* p = Inst(pInst);
        if (!Initialised(p))
        {
            return Fail(p, ZOVOR_ERR_NOT_INITIALISED);
        }
        // This path bypasses the RTP parser, so an empty or negative payload length has to be
        // refused here.
        if (pInfo == nullptr || puPayload == nullptr || sLengthBytes <= 0)
        {
            return Fail(p, ZOVOR_ERR_RTP_MALFORMED);
        }
        ZOVOR_Packet_t packet{};
        packet.sequenceNumber = pInfo->sequenceNumber;
        packet.timeStamp = pInfo->timeStamp;
        packet.ssrc = pInfo->SSRC;
        packet.payloadType = pInfo->payloadType;
        // Points at the caller's bytes; they must stay valid until the intake call returns.
        packet.payload = puPayload;
        packet.payloadLengthBytes = sLengthBytes;
        return Store(p, ZOVORFIX_DAVU_RecIn(&p->mcu, &packet, uArrival));
    }

    int16_t ZOVOR_DAVU_RecOut(ZOVOR_inst_t* pInst, int16_t* psOut, int16_t* psCount)
    {
        // A null output pointer gives -1 without storing a code, so GetErrorCode still shows the
        // previous failure.
        if (pInst == nullptr || psOut == nullptr || psCount == nullptr)
        {
            return -1;
        }
        SInstance* p = Inst(pInst);
        if (!Initialised(p))
        {
            return Fail(p, ZOVOR_ERR_NOT_INITIALISED);
        }
        // A zeroed record has role 0, neither master (1) nor slave (2), which marks an instance
        // playing alone.
        ZOVOR_MasterSlaveInfo_t single{};
        return Output(p, psOut, psCount, &single);
    }

    int16_t ZOVOR_DAVU_RecOutMasterSlave(ZOVOR_inst_t* pInst, int16_t* psOut, int16_t* psCount, void* pMasterSlave,
                                         int16_t sIsMaster)
    {
        if (pInst == nullptr || psOut == nullptr || psCount == nullptr)
        {
            return -1;
        }
        SInstance* p = Inst(pInst);
        if (!Initialised(p))
        {
            return Fail(p, ZOVOR_ERR_NOT_INITIALISED);
        }
        if (pMasterSlave == nullptr)
        {
            return Fail(p, ZOVOR_ERR_NO_MASTER_SLAVE_RECORD);
        }
        // Once locked, an instance cannot swap sides: after running as slave, a call with
        // sIsMaster set fails until Init clears roleLock.
        if ((p->roleLock == 1 && !sIsMaster) || (p->roleLock == 2 && sIsMaster))
        {
            return Fail(p, ZOVOR_ERR_MASTER_SLAVE_ROLE);
        }
        ZOVOR_MasterSlaveInfo_t* pRecord = static_cast<ZOVOR_MasterSlaveInfo_t*>(pMasterSlave);
        pRecord->role = sIsMaster ? 1 : 2;
        // A slave is locked before its output runs, even if that fails; a master is locked below
        // only after a successful call.
        if (!sIsMaster)
        {
            p->roleLock = 2;
        }
        const int16_t sResult = Output(p, psOut, psCount, pRecord);
        if (sIsMaster && sResult == 0)
        {
            p->roleLock = 1;
        }
        return sResult;
    }

    int ZOVOR_DAVU_GetMasterSlaveInfoSize(void)
    {
        return (int)sizeof(ZOVOR_MasterSlaveInfo_t);
    }

    int16_t ZOVOR_DAVU_GetSpeechOutputType(ZOVOR_inst_t* pInst, enum ZOVOR_OutputType* pType)
    {
        if (pInst == nullptr || pType == nullptr)
        {
            return -1;
        }
        const ZOVOR_DSP_t& rDsp = Inst(pInst)->dsp;
        // After Assign lastMode is 0, so an instance that has played nothing reports normal
        // output.
        switch (rDsp.lastMode)
        {
        case ZOVOR_MODE_CNG_SID:
        case ZOVOR_MODE_CNG_DECODER: *pType = ZOVOR_OUTPUT_COMFORT_NOISE; break;
        // A mute factor of 0 means the concealment signal has faded out entirely and only
        // background noise is left.
        case ZOVOR_MODE_EXPAND:
            *pType = rDsp.expand.expandMuteFactor == 0 ? ZOVOR_OUTPUT_BACKGROUND_NOISE : ZOVOR_OUTPUT_CONCEALMENT;
            break;
        default: *pType = ZOVOR_OUTPUT_NORMAL; break;
        }
        return 0;
    }

    // playedTimestamp counts in the internal clock; the control unit converts it back to the RTP
    // clock of the stream.
    int16_t ZOVOR_DAVU_GetSpeechTimeStamp(ZOVOR_inst_t* pInst, uint32_t* puTimeStamp)
    {
        if (pInst == nullptr || puTimeStamp == nullptr)
        {
            return -1;
        }
        SInstance* p = Inst(pInst);
        *puTimeStamp = ZOVORMCU_DAVU_scaleTimestampInternalToExternal(&p->mcu, p->dsp.playedTimestamp);
        return 0;
    }

    int16_t ZOVOR_DAVU_SetAVTPlayout(ZOVOR_inst_t* pInst, int iPlayout)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        // Comparing before the cast keeps a value such as 65536 true; cast directly to 16 bits it
        // would become 0.
        Inst(pInst)->mcu.avtPlayout = (int16_t)(iPlayout != 0);
        return 0;
    }

    int16_t ZOVOR_DAVU_SetBGNMode(ZOVOR_inst_t* pInst, enum ZOVOR_BGNMode mode)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        SInstance* p = Inst(pInst);
        // Init sets this mode to DAVU_BGN_ON, so a choice made earlier would be overwritten.
        if (!Initialised(p))
        {
            return Fail(p, ZOVOR_ERR_NOT_INITIALISED);
        }
        p->dsp.bgn.mode = mode;
        return 0;
    }

    int16_t ZOVOR_DAVU_SetExtraDelay(ZOVOR_inst_t* pInst, int iDelayMs)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        SInstance* p = Inst(pInst);
        // Both ends, 0 and 1000 ms, are accepted. Init clears the delay, so it has to be set after
        // Init.
        if (iDelayMs < 0 || iDelayMs > 1000)
        {
            return Fail(p, ZOVOR_ERR_EXTRA_DELAY);
        }
        p->mcu.autoMode.extraDelayMs = (int16_t)iDelayMs;
        return 0;
    }

    int16_t ZOVOR_DAVU_SetPlayoutMode(ZOVOR_inst_t* pInst, enum ZOVOR_PlayoutMode mode)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        SInstance* p = Inst(pInst);
        // A C caller can pass any integer as the enum, hence the range check. Init puts the mode
        // back to ZOVOR_DEFAULT.
        if ((int)mode < 0 || (int)mode > 3)
        {
            return Fail(p, ZOVOR_ERR_PLAYOUT_MODE);
        }
        p->mcu.playoutMode = mode;
        return 0;
    }
}
