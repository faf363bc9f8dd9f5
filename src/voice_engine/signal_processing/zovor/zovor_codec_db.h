// The control unit's codec database: one row per registered decoder, mapping RTP payload types to
// codec ids and entry points, and the rule that splits a codec's payload into stored frames.
#pragma once

#include <stdint.h>

#include "voice_engine/signal_processing/zovor/zovor_types.h"

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        ZOVOR_CODECDB_MAX_ROWS = 47
    };

    typedef struct ZOVOR_CodecDB_t_
    {
        int16_t position[ZOVOR_CODEC_MAX_ID + 1];  // row of each codec id, or -1
        int16_t nrOfCodecs;
        int16_t payloadType[ZOVOR_CODECDB_MAX_ROWS];  // -1 for a free row
        int16_t codecId[ZOVOR_CODECDB_MAX_ROWS];
        ZOVOR_DecoderFuncs_t funcs[ZOVOR_CODECDB_MAX_ROWS];
        void* decoderState[ZOVOR_CODECDB_MAX_ROWS];
        int16_t sampleRate[ZOVOR_CODECDB_MAX_ROWS];
        int16_t cngPayloadType[3];  // comfort noise at 8000, 16000 and 32000 Hz, -1 when unset
    } ZOVOR_CodecDB_t;

    // Registers a decoder: -5008 for an id outside 1 to 48, 16 or iLBC (6), -5009 for a rate other
    // than 8000, 16000 or 32000, -5001 when full, -5007 when another row has the payload type (then
    // nothing changes). A codec registered again replaces its row. Comfort noise keeps one row (the
    // first registered); each of its rates records its own payload type.
    int ZOVORMCU_CodecDB_Add(ZOVOR_CodecDB_t* pDb, int16_t sCodecId, int16_t sPayloadType,
                             const ZOVOR_DecoderFuncs_t* pFuncs, void* pDecoderState, uint16_t uSampleRateHz);
    // Removes the codec's row, closing the gap: -5008 for a bad id, -5005 when not registered.
    int ZOVORMCU_CodecDB_Remove(ZOVOR_CodecDB_t* pDb, int16_t sCodecId);
    int ZovORMCU_Codec_DB_reset(ZOVOR_CodecDB_t* pDb);
    // The codec id of the payload type (40 for any comfort-noise payload type), or -5004.
    int ZovORMCU_Codec_DB_getCodec(const ZOVOR_CodecDB_t* pDb, int16_t sPayloadType);
    // The payload type of the codec, or -5003.
    int ZovORMCU_Codec_DB_getPayload(const ZOVOR_CodecDB_t* pDb, int16_t sCodecId);
    int ZovORMCU_Codec_DB_isCNGpayload(const ZOVOR_CodecDB_t* pDb, int16_t sPayloadType);
    // 8000, 16000 or 32000 for comfort-noise payload types (by their slot), the row's rate for other
    // registered types, 0 otherwise.
    int ZovORMCU_Codec_DB_getSampleRate(const ZOVOR_CodecDB_t* pDb, int16_t sPayloadType);
    // Fills the record from the codec's row (time stamp 0); -5002 and a zeroed record when the id is
    // outside 1 to 48 or not registered.
    int ZovORMCU_Codec_DB_get_ptrs(const ZOVOR_CodecDB_t* pDb, int16_t sCodecId, ZOVOR_DecoderRecord_t* pRecord);
    // The row of the codec id, or -1.
    int ZovORMCU_Codec_DB_getRow(const ZOVOR_CodecDB_t* pDb, int16_t sCodecId);
    // 1 for the codecs whose decoders keep data from late packets (3, 4 and 5).
    int ZovORMCU_Codec_DB_isMDCodec(int16_t sCodecId);

    // How a payload becomes stored pieces.
    enum
    {
        ZOVOR_SPLIT_NONE = -1,        // stored whole
        ZOVOR_SPLIT_FRAME_TYPE = -2,  // frames sized by the two low bits of their first byte
    };
    typedef struct ZOVOR_SplitInfo_t_
    {
        // Below -10: sample split of mode deltaBytes with shift deltaTime; positive: frames of
        // deltaBytes bytes and deltaTime samples; otherwise one of the modes above (deltaTime: the
        // samples of a frame-type frame).
        int16_t deltaBytes;
        int16_t deltaTime;
    } ZOVOR_SplitInfo_t;

    // The split rule of a codec id; -5006 when it has none (iLBC included).
    int ZovORMCU_Codec_DB_GetSplitInfo(ZOVOR_SplitInfo_t* pInfo, int16_t sCodecId, int16_t sPayloadLength);

#ifdef __cplusplus
}
#endif
