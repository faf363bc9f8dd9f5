// The codec database and the split rules.
#include "voice_engine/signal_processing/zovor/zovor_codec_db.h"

#include <string.h>

namespace
{
// Keeps the registered decoders in a dense table and tells how each codec's payloads are split.
// Rows 0 to nrOfCodecs - 1 are in use, and position maps a codec id to its row or -1, so adding
// and removing must keep the two in step. Comfort noise has a single row but up to three payload
// types, one per sample rate, held in cngPayloadType; lookups by payload type therefore consult
// both places. ZovORMCU_Codec_DB_reset must come before any other use of a table. Split rules are
// constant and need no registration.
bool ValidId(int16_t sCodecId)
{
    return sCodecId >= 1 && sCodecId <= ZOVOR_CODEC_MAX_ID;
}

// Slot i stands for 8000 << i Hz, which ZovORMCU_Codec_DB_getSampleRate relies on to turn a slot
// back into a rate.
int RateSlot(uint16_t uSampleRateHz)
{
    switch (uSampleRateHz)
    {
    case 8000: return 0;
    case 16000: return 1;
    case 32000: return 2;
    default: return -1;
    }
}

void ClearRow(ZOVOR_CodecDB_t* pDb, int iRow)
{
    pDb->payloadType[iRow] = -1;
    pDb->codecId[iRow] = -1;
    memset(&pDb->funcs[iRow], 0, sizeof pDb->funcs[iRow]);
    pDb->decoderState[iRow] = nullptr;
    pDb->sampleRate[iRow] = 0;
}

// Copies the function table but keeps only the pointer to the decoder state, which stays the
// caller's to release. Setting position here keeps the id lookup in step with the row.
void FillRow(ZOVOR_CodecDB_t* pDb, int iRow, int16_t sCodecId, int16_t sPayloadType, const ZOVOR_DecoderFuncs_t* pFuncs,
             void* pDecoderState, uint16_t uSampleRateHz)
{
    pDb->payloadType[iRow] = sPayloadType;
    pDb->codecId[iRow] = sCodecId;
    pDb->funcs[iRow] = *pFuncs;
    pDb->decoderState[iRow] = pDecoderState;
    pDb->sampleRate[iRow] = (int16_t)uSampleRateHz;
    pDb->position[sCodecId] = (int16_t)iRow;
}

// Frames of a fixed size: bytes and samples per frame by codec id.
struct SFrameRule
{
    int16_t sCodecId;
    int16_t sBytes;
    int16_t sSamples;
};
const SFrameRule kFrameRules[] = {{8, 10, 80},   {9, 8, 80},    {10, 15, 80},  {42, 20, 80},  {27, 33, 160},
                                  {28, 31, 160}, {34, 8, 160},  {33, 7, 180},  {19, 40, 320}, {20, 60, 320},
                                  {21, 80, 320}, {22, 60, 640}, {23, 80, 640}, {24, 120, 640}};

// Sample splits: mode (the piece limit is 80 x 2^shift x (-10 - mode) bytes) and shift.
struct SSampleRule
{
    int16_t sCodecId;
    int16_t sMode;
    int16_t sShift;
};
// For example, mode -12 with shift 1 limits a piece to 80 x 2 x 2 = 320 bytes, and mode -18 with
// shift 2 to 80 x 4 x 8 = 2560.
const SSampleRule kSampleRules[] = {{1, -12, 1}, {2, -12, 1}, {13, -12, 2}, {14, -14, 2}, {15, -18, 2}, {18, -14, 0}};

// Codec ids whose payloads are never split. No id appears here and in another rule table as well,
// so the search order does not affect the result.
const int16_t kWholePayload[] = {3, 4, 5, 7, 11, 17, 25, 26, 29, 30, 31, 32, 35, 36, 37, 41, 43, 44, 45, 46, 47, 48};
}  // namespace

extern "C"
{
    int ZovORMCU_Codec_DB_reset(ZOVOR_CodecDB_t* pDb)
    {
        for (int i = 0; i <= ZOVOR_CODEC_MAX_ID; ++i)
        {
            // Index 0 is cleared too, though ValidId accepts ids from 1 only.
            pDb->position[i] = -1;
        }
        for (int i = 0; i < ZOVOR_CODECDB_MAX_ROWS; ++i)
        {
            ClearRow(pDb, i);
        }
        for (int i = 0; i < 3; ++i)
        {
            pDb->cngPayloadType[i] = -1;
        }
        pDb->nrOfCodecs = 0;
        return 0;
    }

    int ZOVORMCU_CodecDB_Add(ZOVOR_CodecDB_t* pDb, int16_t sCodecId, int16_t sPayloadType,
                             const ZOVOR_DecoderFuncs_t* pFuncs, void* pDecoderState, uint16_t uSampleRateHz)
    {
        // iLBC is left out: its payloads stay unregistered and are refused at intake.
        if (!ValidId(sCodecId) || sCodecId == 16 || sCodecId == ZOVOR_CODEC_ILBC)
        {
            return -ZOVOR_ERR_DB_CODEC_ID;
        }
        const int iRateSlot = RateSlot(uSampleRateHz);
        if (iRateSlot < 0)
        {
            return -ZOVOR_ERR_DB_SAMPLE_RATE;
        }
        const int iExisting = pDb->position[sCodecId];
        const bool bCng = sCodecId == ZOVOR_CODEC_CNG;
        // Comfort noise that already has a row only gains a payload type for the higher rate; the
        // row keeps its functions, state and rate, and the ones passed in are not used.
        if (bCng && iExisting >= 0 && iRateSlot > 0)
        {
            pDb->cngPayloadType[iRateSlot] = sPayloadType;
            return 0;
        }
        // Only a new id needs a free row; an id already present reuses or gives up its own, so it
        // can be replaced in a full table.
        if (iExisting < 0 && pDb->nrOfCodecs >= ZOVOR_CODECDB_MAX_ROWS)
        {
            return -ZOVOR_ERR_DB_FULL;
        }
        // Checked before anything is removed, so a refusal changes nothing.
        for (int i = 0; i < pDb->nrOfCodecs; ++i)
        {
            // The codec's own row is skipped, so it can be registered again under the same payload
            // type.
            if (i != iExisting && pDb->payloadType[i] == sPayloadType)
            {
                return -ZOVOR_ERR_DB_PAYLOAD_IN_USE;
            }
        }
        if (bCng)
        {
            pDb->cngPayloadType[iRateSlot] = sPayloadType;
            if (iExisting >= 0)
            {
                // Overwritten in place, because ZOVORMCU_CodecDB_Remove would clear the payload
                // types of all three rates, including the one just stored.
                FillRow(pDb, iExisting, sCodecId, sPayloadType, pFuncs, pDecoderState, uSampleRateHz);
                return 0;
            }
        }
        else if (iExisting >= 0)
        {
            // The codec is then appended as the last row, so its row number, and those of the rows
            // after it, can change. Row numbers must not be kept across an add or a remove.
            ZOVORMCU_CodecDB_Remove(pDb, sCodecId);
        }
        // nrOfCodecs is read after the removal above, which has lowered it by one.
        FillRow(pDb, pDb->nrOfCodecs, sCodecId, sPayloadType, pFuncs, pDecoderState, uSampleRateHz);
        ++pDb->nrOfCodecs;
        return 0;
    }

    int ZOVORMCU_CodecDB_Remove(ZOVOR_CodecDB_t* pDb, int16_t sCodecId)
    {
        if (!ValidId(sCodecId))
        {
            return -ZOVOR_ERR_DB_CODEC_ID;
        }
        const int iRow = pDb->position[sCodecId];
        if (iRow < 0)
        {
            return -ZOVOR_ERR_DB_REMOVE_UNKNOWN;
        }
        // Closes the gap so the rows stay dense. Removing row 1 of 4 moves rows 2 and 3 to 1 and 2
        // and clears row 3. The decoder state is dropped from the table, not freed.
        for (int i = iRow; i + 1 < pDb->nrOfCodecs; ++i)
        {
            pDb->payloadType[i] = pDb->payloadType[i + 1];
            pDb->codecId[i] = pDb->codecId[i + 1];
            pDb->funcs[i] = pDb->funcs[i + 1];
            pDb->decoderState[i] = pDb->decoderState[i + 1];
            pDb->sampleRate[i] = pDb->sampleRate[i + 1];
        }
        ClearRow(pDb, pDb->nrOfCodecs - 1);
        pDb->position[sCodecId] = -1;
        for (int i = 0; i <= ZOVOR_CODEC_MAX_ID; ++i)
        {
            // Ids whose rows moved up follow them; unregistered ids hold -1 and are never touched.
            if (pDb->position[i] > iRow)
            {
                --pDb->position[i];
            }
        }
        --pDb->nrOfCodecs;
        if (sCodecId == ZOVOR_CODEC_CNG)
        {
            // The types of the higher rates belong to the same codec and have no row of their own,
            // so they go with it.
            for (int i = 0; i < 3; ++i)
            {
                pDb->cngPayloadType[i] = -1;
            }
        }
        return 0;
    }

    int ZovORMCU_Codec_DB_isCNGpayload(const ZOVOR_CodecDB_t* pDb, int16_t sPayloadType)
    {
        for (int i = 0; i < 3; ++i)
        {
            // The test for -1 keeps an empty slot from matching a payload type of -1.
            if (pDb->cngPayloadType[i] != -1 && pDb->cngPayloadType[i] == sPayloadType)
            {
                return 1;
            }
        }
        return 0;
    }

    int ZovORMCU_Codec_DB_getCodec(const ZOVOR_CodecDB_t* pDb, int16_t sPayloadType)
    {
        for (int i = 0; i < pDb->nrOfCodecs; ++i)
        {
            if (pDb->payloadType[i] == sPayloadType)
            {
                return pDb->codecId[i];
            }
        }
        // Reached for comfort noise at a rate other than the row's, whose payload type is found
        // only in cngPayloadType.
        return ZovORMCU_Codec_DB_isCNGpayload(pDb, sPayloadType) ? ZOVOR_CODEC_CNG : -ZOVOR_ERR_DB_PAYLOAD_UNKNOWN;
    }

    int ZovORMCU_Codec_DB_getPayload(const ZOVOR_CodecDB_t* pDb, int16_t sCodecId)
    {
        const int iRow = ZovORMCU_Codec_DB_getRow(pDb, sCodecId);
        return iRow < 0 ? -ZOVOR_ERR_DB_CODEC_UNKNOWN : pDb->payloadType[iRow];
    }

    int ZovORMCU_Codec_DB_getSampleRate(const ZOVOR_CodecDB_t* pDb, int16_t sPayloadType)
    {
        if (pDb == nullptr)
        {
            return 0;
        }
        // Searched before the rows, since the slot itself gives the rate of a comfort noise type.
        // A type in slot 1 returns 8000 << 1 = 16000.
        for (int i = 0; i < 3; ++i)
        {
            if (pDb->cngPayloadType[i] != -1 && pDb->cngPayloadType[i] == sPayloadType)
            {
                return 8000 << i;
            }
        }
        for (int i = 0; i < pDb->nrOfCodecs; ++i)
        {
            if (pDb->payloadType[i] == sPayloadType)
            {
                return (uint16_t)pDb->sampleRate[i];
            }
        }
        return 0;
    }

    int ZovORMCU_Codec_DB_getRow(const ZOVOR_CodecDB_t* pDb, int16_t sCodecId)
    {
        // The id is checked before it is used as an index, so an id out of range gives -1, just
        // like an unregistered one.
        return ValidId(sCodecId) ? pDb->position[sCodecId] : -1;
    }

    int ZovORMCU_Codec_DB_get_ptrs(const ZOVOR_CodecDB_t* pDb, int16_t sCodecId, ZOVOR_DecoderRecord_t* pRecord)
    {
        // Cleared first, so after a failure the record holds no functions or state from an earlier
        // lookup.
        memset(pRecord, 0, sizeof *pRecord);
        const int iRow = ZovORMCU_Codec_DB_getRow(pDb, sCodecId);
        if (iRow < 0)
        {
            return -ZOVOR_ERR_DB_NOT_REGISTERED;
        }
        pRecord->funcs = pDb->funcs[iRow];
        pRecord->decoderState = pDb->decoderState[iRow];
        pRecord->sampleRateHz = (uint16_t)pDb->sampleRate[iRow];
        return 0;
    }

    int ZovORMCU_Codec_DB_isMDCodec(int16_t sCodecId)
    {
        // A range test: it depends on the ids between these two constants all belonging to such
        // codecs, so a new id must not be numbered among them unless it is one.
        return sCodecId >= ZOVOR_CODEC_VO711U && sCodecId <= ZOVOR_CODEC_ZPCMWB ? 1 : 0;
    }

    int ZovORMCU_Codec_DB_GetSplitInfo(ZOVOR_SplitInfo_t* pInfo, int16_t sCodecId, int16_t /*sPayloadLength*/)
    {
        for (int16_t sId : kWholePayload)
        {
            if (sId == sCodecId)
            {
                *pInfo = {ZOVOR_SPLIT_NONE, 0};
                return 0;
            }
        }
        for (const SSampleRule& rRule : kSampleRules)
        {
            if (rRule.sCodecId == sCodecId)
            {
                *pInfo = {rRule.sMode, rRule.sShift};
                return 0;
            }
        }
        for (const SFrameRule& rRule : kFrameRules)
        {
            if (rRule.sCodecId == sCodecId)
            {
                *pInfo = {rRule.sBytes, rRule.sSamples};
                return 0;
            }
        }
        if (sCodecId == 12)
        {
            *pInfo = {ZOVOR_SPLIT_FRAME_TYPE, 240};
            return 0;
        }
        // An id in none of the tables, such as 6, ends here with pInfo left as it was.
        return -ZOVOR_ERR_DB_NO_SIZING;
    }
}
