// The gain control's entry points: creation, modes, far-end and microphone input, and the block
// step that runs the mode's digital gain and the analogue controller per 10 ms piece.
#include <cstdlib>
#include <cstring>

#include "voice_engine/signal_processing/rez/agc_core.h"

namespace
{
// Samples per 10 ms piece at the rate, or 0 when the count is not 1 or 2 pieces.
int PieceLength(int16_t sRate, int16_t sCount)
{
    // The rate fixes the piece, and the count must be one or two of them: 320 samples at 16000 Hz
    // give 160, so callers loop twice. At 32000 Hz the count is per band, hence the same sizes as
    // at 16000 Hz.
    if (sRate == 8000)
    {
        return sCount == 80 || sCount == 160 ? 80 : 0;
    }
    if (sRate == 16000 || sRate == 32000)
    {
        return sCount == 160 || sCount == 320 ? 160 : 0;
    }
    return 0;
}
}  // namespace

extern "C"
{
    // Returns zeroed memory, or null when the allocation fails. Init has to run before use, since
    // it sets non-zero starting values such as the unity gains and the level limits.
    AGCFIX_DAVU_inst* AGCFIX_DAVU_create(void)
    {
        return static_cast<AGCFIX_DAVU_inst*>(calloc(1, sizeof(AGCFIX_DAVU_inst)));
    }

    void AGCFIX_DAVU_free(AGCFIX_DAVU_inst* pInst)
    {
        free(pInst);
    }

    int16_t AGCFIX_DAVU_init(AGCFIX_DAVU_inst* pInst, int16_t sMinLevel, int16_t sMaxLevel, int16_t sMode)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        // These two parts are reset before the mode is checked, so a rejected mode leaves them
        // fresh while the analogue part, which holds the mode, keeps its former state.
        AgcDigitalInit(&pInst->digital);
        AgcStandaloneInit(&pInst->standalone);
        if (sMode < 0 || sMode > 4)
        {
            return -1;
        }
        AgcVadInit(&pInst->analogVad);
        AgcAnalogInit(&pInst->analog, sMinLevel, sMaxLevel, sMode);
        return sMinLevel >= 0 && sMinLevel < sMaxLevel ? 0 : -1;
    }

    int16_t AGCFIX_DAVU_version(char* pszBuffer, int16_t sLength)
    {
        // Six bytes hold the five characters and the terminating zero.
        if (pszBuffer == nullptr || sLength < 6)
        {
            return -1;
        }
        memcpy(pszBuffer, "1.5.1", 6);
        return 0;
    }

    int16_t AGCFIX_DAVU_addFarend(AGCFIX_DAVU_inst* pInst, const int16_t* psFar, int16_t sCount, int16_t sRate)
    {
        const int iPiece = PieceLength(sRate, sCount);
        if (pInst == nullptr || psFar == nullptr || iPiece == 0)
        {
            return -1;
        }
        // The digital and standalone stages each correct their decay from their own far-end
        // detector, so the far end must feed the one that the current mode reads.
        AgcVad* pFar = pInst->analog.sMode == 4 ? &pInst->standalone.farVad : &pInst->digital.farVad;
        for (int i = 0; i < sCount; i += iPiece)
        {
            AgcVadProcess(pFar, psFar + i, iPiece);
        }
        return 0;
    }

    int16_t AGCFIX_DAVU_addMic(AGCFIX_DAVU_inst* pInst, int16_t* psLow, int16_t* psHigh, int16_t sCount, int16_t sRate)
    {
        // Call this before process for the same block: it stores the measures that the level
        // decision reads, and it may scale the samples in place.
        return pInst == nullptr ? -1 : AgcAnalogAddMic(pInst, psLow, psHigh, sCount, sRate);
    }

    int16_t AGCFIX_DAVU_process(AGCFIX_DAVU_inst* pInst, const int16_t* psLow, const int16_t* psHigh, int16_t sCount,
                                int16_t* psOutLow, int16_t* psOutHigh, int32_t iMicLevelIn, int32_t* piMicLevelOut,
                                int16_t sRate, uint8_t uEcho, uint8_t* puSaturationWarning)
    {
        const int iPiece = PieceLength(sRate, sCount);
        const bool bHigh = sRate == 32000;
        if (pInst == nullptr || psLow == nullptr || psOutLow == nullptr || piMicLevelOut == nullptr ||
            puSaturationWarning == nullptr || iPiece == 0 || (bHigh && (psHigh == nullptr || psOutHigh == nullptr)))
        {
            return -1;
        }
        const int16_t sMode = pInst->analog.sMode;
        // The limits are kept in the shifted domain. Modes 2 and 4 make no analogue decision, so
        // their level is not checked and comes back unchanged.
        const int32_t iShiftedLevel = iMicLevelIn >> pInst->analog.sShift;
        if (sMode != 2 && sMode != 4 &&
            (iMicLevelIn < 0 || iShiftedLevel < pInst->analog.iMinimum || iShiftedLevel > pInst->analog.iHardwareMax))
        {
            return -1;
        }
        *puSaturationWarning = 0;
        // One piece's recommendation is the next piece's input level, so the controller does not
        // take its own step for an outside change.
        int32_t iLevel = iMicLevelIn;
        for (int i = 0; i < sCount; i += iPiece)
        {
            const int16_t* psHighIn = bHigh ? psHigh + i : nullptr;
            int16_t* psHighOut = bHigh ? psOutHigh + i : nullptr;
            if (sMode == 4)
            {
                AgcStandaloneProcess(&pInst->standalone, psLow + i, psHighIn, iPiece, psOutLow + i, psHighOut);
            }
            else
            {
                AgcDigitalProcess(&pInst->digital, psLow + i, psHighIn, iPiece, psOutLow + i, psHighOut);
            }
            if (sMode == 0 || sMode == 1)
            {
                memmove(psOutLow + i, psLow + i, iPiece * sizeof(int16_t));
                if (bHigh)
                {
                    memmove(psHighOut, psHighIn, iPiece * sizeof(int16_t));
                }
            }
            if (sMode != 2 && sMode != 4)
            {
                uint8_t uSaturation = 0;
                if (AgcAnalogProcess(pInst, iLevel, &iLevel, uEcho, &uSaturation) != 0)
                {
                    return -1;
                }
                *puSaturationWarning |= uSaturation;
            }
            // The next piece's decision reads set 0, so a second pending set has to move down
            // before the loop continues.
            AgcAnalogShiftSets(&pInst->analog);
        }
        *piMicLevelOut = iLevel;
        return 0;
    }
}
