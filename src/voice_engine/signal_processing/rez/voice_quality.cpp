// The front end: creation and life cycle, the capture and render blocks, the mode operations and
// the version text.
#include "voice_engine/signal_processing/rez/voice_quality.h"

#include <cstring>
#include <new>

#include "voice_engine/signal_processing/rez/vqe_instance.h"

namespace
{
// Stores the code for VEROVAV_GetLastError and gives the -1 that callers return at once. The
// instance must not be null. A later successful call leaves the code in place; VEROVAV_Init sets
// it back to 0.
int32_t Fail(VEROVAV_inst* pInst, int32_t iCode)
{
    pInst->iLastError = iCode;
    return -1;
}

// The VAD would also take 32000, but the front end stops at 16000, so a 10 ms block is either 80
// or 160 samples.
bool CaptureRateOk(int32_t iRate)
{
    return iRate == 8000 || iRate == 16000;
}

bool SoundCardRateOk(int32_t iRate)
{
    return iRate >= 1 && iRate <= 96000;
}

// Derives both directions from one rate that the caller has already checked: 16000 gives 16
// samples per ms and blocks of 160, 8000 gives 8 and 80. The process functions compare their
// sample count with these blocks.
void StoreRates(VEROVAV_inst* pInst, int32_t iRate, int32_t iSoundCardRate)
{
    pInst->iSampleRate = iRate;
    pInst->iRenderRate = iRate;
    pInst->iSoundCardRate = iSoundCardRate;
    pInst->sCaptureSamplesPerMs = (int16_t)(iRate / 1000);
    pInst->uCaptureBlock = (uint16_t)(10 * iRate / 1000);
    pInst->sRenderSamplesPerMs = (int16_t)(iRate / 1000);
    pInst->sRenderBlock = (int16_t)(10 * iRate / 1000);
}

// Also cleans up after a partial CreateComponents: the pointers of components not reached are
// still null and are skipped. The echo part is freed without a test, even when its own creation
// was the step that failed.
void FreeComponents(VEROVAV_inst* pInst)
{
    VqeEchoFree(&pInst->echo);
    if (pInst->pNs != nullptr)
    {
        NSFIX_DAVU_free(pInst->pNs);
        pInst->pNs = nullptr;
    }
    if (pInst->pAgc != nullptr)
    {
        AGCFIX_DAVU_free(pInst->pAgc);
        pInst->pAgc = nullptr;
    }
    if (pInst->pVad != nullptr)
    {
        VADFIX_DAVU_free(pInst->pVad);
        pInst->pVad = nullptr;
    }
}

// Stops at the first failure and leaves what was already made for the caller to release with
// FreeComponents. A component that was not asked for keeps its null pointer, which the other
// functions read as absent.
bool CreateComponents(VEROVAV_inst* pInst, int32_t iFlags)
{
    if (VqeEchoCreate(&pInst->echo, iFlags) != 0)
    {
        return false;
    }
    if ((iFlags & VEROVAV_COMPONENT_NS) != 0 && NSFIX_DAVU_create(&pInst->pNs) != 0)
    {
        return false;
    }
    // The flag is tested first, so the assignment runs just when gain control is wanted. Its
    // create function returns the pointer itself, not a status.
    if ((iFlags & VEROVAV_COMPONENT_AGC) != 0 && (pInst->pAgc = AGCFIX_DAVU_create()) == nullptr)
    {
        return false;
    }
    return (iFlags & VEROVAV_COMPONENT_VAD) == 0 || VADFIX_DAVU_create(&pInst->pVad) == 0;
}

// The VAD restarts with its counters cleared and the last decision up.
bool InitVad(VEROVAV_inst* pInst, int16_t sMode)
{
    // An absent VAD counts as success, so Init and Reset carry on without it.
    if (pInst->pVad == nullptr)
    {
        return true;
    }
    pInst->uVadBlockMs = 30;
    pInst->uVadGatheredMs = 0;
    pInst->uLastVad = 1;
    // Init has to come first: setmode refuses an uninitialised instance, and init puts the mode
    // back to 0. Setmode accepts 0 to 3.
    return VADFIX_DAVU_init(pInst->pVad) == 0 && VADFIX_DAVU_setmode(pInst->pVad, sMode) == 0;
}

// Shared by Init, Reset and VEROVAV_SetAgcMode, so choosing a gain control mode runs the
// component's init again, with the microphone level range fixed at creation. Absent gain control
// is a success.
bool InitGainControl(VEROVAV_inst* pInst, int32_t iMode)
{
    return pInst->pAgc == nullptr ||
           AGCFIX_DAVU_init(pInst->pAgc, pInst->sMicLevelMin, pInst->sMicLevelMax, (int16_t)iMode) == 0;
}

bool InitNoiseSuppression(VEROVAV_inst* pInst, int32_t iNsMode)
{
    if (pInst->pNs == nullptr)
    {
        return true;
    }
    // Mode numbers are one above the suppressor's policies, so mode 2 becomes policy 1. The policy
    // is applied after the init, and just if that succeeded.
    return NSFIX_DAVU_init(pInst->pNs, pInst->iSampleRate) == 0 &&
           (iNsMode == VEROVAV_NC_KEEP || NSFIX_DAVU_setpolicy(pInst->pNs, iNsMode - 1, 0) == 0);
}

// The first check of every operation on an initialised instance.
bool Ready(VEROVAV_inst* pInst)
{
    // The instance is read without a null test, so callers must make that test before they come
    // here.
    if (pInst->iInitialised != kVQE_INITIALISED)
    {
        Fail(pInst, VEROVAV_ERR_NOT_INIT);
        return false;
    }
    return true;
}

// Adds the whole piece or leaves the buffer as it was. The buffer must already be terminated and
// sLength must be positive, since a negative length would turn huge in the cast to size_t.
bool Appended(char* pszBuffer, int16_t sLength, const char* pszPiece)
{
    const size_t uUsed = strlen(pszBuffer);
    const size_t uPiece = strlen(pszPiece);
    // Equality is refused to leave room for the terminator: a piece of 17 characters fits an empty
    // buffer of 18, not one of 17.
    if (uUsed + uPiece >= (size_t)sLength)
    {
        return false;
    }
    // The extra byte is the terminator, which the next call's strlen needs to find the end.
    memcpy(pszBuffer + uUsed, pszPiece, uPiece + 1);
    return true;
}

// The near-end stages after the high-pass filter and the gain control's microphone input:
// echo control and noise suppression on the work signal, each leaving its result in both.
bool RunEchoAndNoise(VEROVAV_inst* pInst, int16_t* psWork, int16_t* psOut, int16_t sN, int16_t sDelayMs)
{
    if (pInst->iEcEnable != 0)
    {
        // A negative result fails the block. A positive one means psOut holds new samples, which
        // are copied back so that noise suppression works on the echo-controlled signal. Zero
        // leaves psWork as it is.
        const int nRan = VqeEchoCapture(&pInst->echo, pInst->iEcMode, psWork, psOut, sN, pInst->iSampleRate, sDelayMs);
        if (nRan < 0)
        {
            return false;
        }
        if (nRan > 0)
        {
            memcpy(psWork, psOut, sN * sizeof(int16_t));
        }
    }
    if (pInst->iNsEnable != 0 && pInst->pNs != nullptr)
    {
        // No length or rate is passed; the suppressor was given the rate at its init, so a change
        // of rate has to go through Init or Reset.
        if (NSFIX_DAVU(pInst->pNs, psWork, psOut) != 0)
        {
            return false;
        }
        // Gain control reads the work signal, so without this copy it would miss the noise
        // suppression.
        memcpy(psWork, psOut, sN * sizeof(int16_t));
    }
    return true;
}

// Common path of the noise suppression and gain control setters. Mode 0 keeps the current mode and
// changes just the enable flag, so a component can be switched off and on without being set up
// again. Neither field is written until every check and applyMode have succeeded.
int32_t SetMode(VEROVAV_inst* pInst, uint32_t uEnable, int32_t iMode, bool bHasComponent, int32_t* piEnable,
                int32_t* piMode, bool (*applyMode)(VEROVAV_inst*, int32_t))
{
    if (!Ready(pInst))
    {
        return -1;
    }
    if (!bHasComponent)
    {
        return Fail(pInst, VEROVAV_ERR_NO_COMPONENT);
    }
    if (uEnable > 1 || iMode < 0 || iMode > 4)
    {
        return Fail(pInst, VEROVAV_ERR_RANGE);
    }
    if (iMode != 0)
    {
        // Runs even when uEnable is 0, so a component can be given its mode while it is off.
        if (!applyMode(pInst, iMode))
        {
            return Fail(pInst, VEROVAV_ERR_COMPONENT);
        }
        *piMode = iMode;
    }
    *piEnable = (int32_t)uEnable;
    return 0;
}

// The caller passes in the current values, and the outputs are written after all the checks, so on
// failure neither is touched.
int32_t GetMode(VEROVAV_inst* pInst, bool bHasComponent, int32_t iEnable, int32_t iMode, int32_t* piEnable,
                int32_t* piMode)
{
    if (!Ready(pInst))
    {
        return -1;
    }
    if (!bHasComponent)
    {
        return Fail(pInst, VEROVAV_ERR_NO_COMPONENT);
    }
    if (piEnable == nullptr || piMode == nullptr)
    {
        return Fail(pInst, VEROVAV_ERR_NULL);
    }
    *piEnable = iEnable;
    *piMode = iMode;
    return 0;
}
}  // namespace

extern "C"
{
    // Checks the arguments, allocates the instance and creates the components named by the flags.
    // VEROVAV_Init must follow before any processing or mode call. On failure *ppInst is null and
    // the result is a bare -1, as there is no instance to hold an error code.
    int32_t VEROVAV_Create(VEROVAV_inst** ppInst, int32_t iSampleRate, uint32_t uEchoDelay, uint32_t uMicLevelRange,
                           int32_t iComponentFlags, int32_t iRecord)
    {
        if (ppInst == nullptr)
        {
            return -1;
        }
        *ppInst = nullptr;
        // Two delays share one argument, the initial one in the low 16 bits and the upper one in
        // the high 16: 13107240 is 200 * 65536 + 40, so initial 40 and upper 200.
        const int32_t iInitialDelay = (int32_t)(uEchoDelay & 0xffff);
        const int32_t iUpperDelay = (int32_t)(uEchoDelay >> 16);
        // Packed the same way, minimum low and maximum high: 16711680 is 255 * 65536, a range of 0
        // to 255. The halves are read as signed, so one above 32767 becomes negative.
        const int16_t sLevelMin = (int16_t)(uMicLevelRange & 0xffff);
        const int16_t sLevelMax = (int16_t)(uMicLevelRange >> 16);
        if (!CaptureRateOk(iSampleRate) || iInitialDelay < 10 || iInitialDelay > 100 || iUpperDelay < 10 ||
            iUpperDelay > 600 || iUpperDelay < iInitialDelay || sLevelMax < sLevelMin || (iRecord != 0 && iRecord != 1))
        {
            return -1;
        }
        // The non-throwing form turns lack of memory into -1 instead of an exception crossing the
        // C interface. The braces start the component pointers at null, which FreeComponents
        // relies on.
        VEROVAV_inst* pInst = new (std::nothrow) VEROVAV_inst_{};
        if (pInst == nullptr)
        {
            return -1;
        }
        pInst->iSampleRate = iSampleRate;
        pInst->iRenderRate = iSampleRate;
        pInst->sMicLevelMax = sLevelMax;
        pInst->sMicLevelMin = sLevelMin;
        pInst->sEchoDelayUpper = (int16_t)iUpperDelay;
        pInst->sEchoDelayInitial = (int16_t)iInitialDelay;
        pInst->iRecord = iRecord;
        pInst->iComponentFlags = iComponentFlags;
        // The recording is opened last, so no later step can fail while it is open and the cleanup
        // has just the components to release.
        if (!CreateComponents(pInst, iComponentFlags) || (iRecord == 1 && !VqeRecordingOpen(&pInst->rec)))
        {
            FreeComponents(pInst);
            delete pInst;
            return -1;
        }
        *ppInst = pInst;
        return 0;
    }

    // Puts the instance in its starting state: default modes, echo control, noise suppression,
    // gain control and VAD disabled, high-pass on. It may be called again, and then drops the
    // modes and suppressor settings chosen since.
    int32_t VEROVAV_Init(VEROVAV_inst* pInst, int32_t iSampleRate, int32_t iSoundCardRate)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        // Recorded before the rates are checked, so a recording also holds calls that are then
        // rejected.
        if (pInst->iRecord != 0 && (!VqeRecordEvent(&pInst->rec, eVQE_EVENT_INIT) ||
                                    !VqeRecordRates(&pInst->rec, iSampleRate, iSoundCardRate)))
        {
            return Fail(pInst, VEROVAV_ERR_RECORD);
        }
        // Checked before any setting changes, so a rejected rate leaves the earlier configuration
        // standing.
        if (!CaptureRateOk(iSampleRate) || !SoundCardRateOk(iSoundCardRate))
        {
            return Fail(pInst, VEROVAV_ERR_RANGE);
        }
        StoreRates(pInst, iSampleRate, iSoundCardRate);
        // The modes set below are still remembered while everything is off: a setter called with
        // enable 1 and mode 0 switches its component on in that default mode.
        pInst->iEcEnable = pInst->iNsEnable = pInst->iAgcEnable = pInst->iVadEnable = 0;
        memset(pInst->auNotifications, 0, sizeof(pInst->auNotifications));
        pInst->iHpEnable = 1;
        pInst->iEcMode = VEROVAV_EC_AES;
        pInst->iNsMode = VEROVAV_NC_MEDIUM;
        pInst->iAgcMode = VEROVAV_AGC_ANALOG_AND_DIGITAL;
        pInst->iVadMode = 3;
        // Cleared before the components are initialised, so that a failure there stays readable.
        pInst->iLastError = 0;
        pInst->iInitialised = kVQE_INITIALISED;

        VQEFIX_DAVU_hp_init(&pInst->hp, iSampleRate);
        // The suppressor defaults go in before its init below. They lie within the ranges
        // VEROVAV_SetAesConfig accepts, and a later call there can replace them.
        pInst->echo.uEchoMode = 0;
        pInst->echo.uTransitionMode = 0;
        pInst->echo.uMaxAttenuate = 28;
        // The suppressor is made ready for a later SetEcMode; noise suppression starts at policy 0.
        if (VqeEchoInitMobile(&pInst->echo, pInst->iRenderRate, iSoundCardRate) != 0 ||
            VqeEchoInitSuppressor(&pInst->echo, pInst->sEchoDelayInitial, false) != 0 ||
            (pInst->pNs != nullptr && NSFIX_DAVU_init(pInst->pNs, iSampleRate) != 0) ||
            !InitVad(pInst, (int16_t)pInst->iVadMode) || !InitGainControl(pInst, pInst->iAgcMode))
        {
            return Fail(pInst, VEROVAV_ERR_COMPONENT);
        }
        return 0;
    }

    // Restarts the signal state, possibly at new rates, on an instance that has been through Init.
    // Unlike Init it keeps the enable flags, the chosen modes and the suppressor settings. A new
    // rate changes the block length both process functions demand, for example from 80 to 160.
    int32_t VEROVAV_Reset(VEROVAV_inst* pInst, int32_t iSampleRate, int32_t iSoundCardRate)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        // Comes ahead of the Ready test, so a reset of an uninitialised instance is recorded too.
        if (pInst->iRecord != 0 && (!VqeRecordEvent(&pInst->rec, eVQE_EVENT_RESET) ||
                                    !VqeRecordRates(&pInst->rec, iSampleRate, iSoundCardRate)))
        {
            return Fail(pInst, VEROVAV_ERR_RECORD);
        }
        if (!Ready(pInst))
        {
            return -1;
        }
        if (!CaptureRateOk(iSampleRate) || !SoundCardRateOk(iSoundCardRate))
        {
            return Fail(pInst, VEROVAV_ERR_RANGE);
        }
        StoreRates(pInst, iSampleRate, iSoundCardRate);
        VQEFIX_DAVU_hp_init(&pInst->hp, iSampleRate);
        if (VqeEchoInitMobile(&pInst->echo, pInst->iRenderRate, iSoundCardRate) != 0 ||
            VqeEchoInitSuppressor(&pInst->echo, pInst->sEchoDelayInitial, true) != 0 ||
            !InitNoiseSuppression(pInst, pInst->iNsMode) || !InitVad(pInst, (int16_t)(pInst->iVadMode - 1)) ||
            !InitGainControl(pInst, pInst->iAgcMode))
        {
            return Fail(pInst, VEROVAV_ERR_COMPONENT);
        }
        pInst->auNotifications[2] = 0;
        return 0;
    }

    // Asks for no prior Init, so an instance can be released straight after Create. The caller's
    // pointer is passed by value and still holds the old address afterwards.
    int32_t VEROVAV_Free(VEROVAV_inst* pInst)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        if (pInst->iRecord != 0)
        {
            VqeRecordingClose(&pInst->rec);
        }
        FreeComponents(pInst);
        delete pInst;
        return 0;
    }

    // Handles one 10 ms microphone block in place: high-pass, gain control's microphone input,
    // echo control, noise suppression, gain control. The stages work on local copies, and
    // psSamples is written near the end, so a stage that fails leaves the caller's samples as they
    // were.
    int32_t VEROVAV_ProcessCapture(VEROVAV_inst* pInst, int16_t* psSamples, uint16_t uSampleCount, uint16_t uDelayMs,
                                   int32_t iTag, uint16_t* puMicLevel, uint8_t* puVadFlag)
    {
        if (pInst == nullptr || !Ready(pInst))
        {
            return -1;
        }
        if (psSamples == nullptr || puMicLevel == nullptr || puVadFlag == nullptr)
        {
            return Fail(pInst, VEROVAV_ERR_NULL);
        }
        if (uSampleCount != pInst->uCaptureBlock)
        {
            return Fail(pInst, VEROVAV_ERR_BLOCK);
        }
        // A delay that is too long does not stop the block. It is processed with the limit, yet
        // the call returns -1 at the end with VEROVAV_ERR_DELAY_CLAMPED as last error, so callers
        // must read the code to tell this from a lost block. A later failure in the same call
        // replaces the code.
        const bool bClamped = uDelayMs > kVQE_MAX_DELAY_MS;
        if (bClamped)
        {
            uDelayMs = kVQE_MAX_DELAY_MS;
            pInst->iLastError = VEROVAV_ERR_DELAY_CLAMPED;
        }
        // Taken after the clamp, so the recording holds the delay really used, and before
        // psSamples and the level are overwritten.
        if (pInst->iRecord != 0 &&
            (!VqeRecordEvent(&pInst->rec, eVQE_EVENT_CAPTURE) ||
             !VqeRecordCaptureIn(&pInst->rec, psSamples, uSampleCount, uDelayMs, iTag, *puMicLevel, *puVadFlag)))
        {
            return Fail(pInst, VEROVAV_ERR_RECORD);
        }
        const int16_t sN = (int16_t)uSampleCount;
        int16_t asWork[kVQE_MAX_BLOCK], asOut[kVQE_MAX_BLOCK];
        // The gain control's upper band: one block of zeros (no 32 kHz mode here).
        int16_t asUpperIn[kVQE_MAX_BLOCK] = {}, asUpperOut[kVQE_MAX_BLOCK];
        // asWork feeds the stages and asOut is what goes back to the caller. Both start as the
        // input, so with echo control, noise suppression and gain control all off the samples
        // return unchanged; the high-pass result reaches the output through a stage that reads
        // asWork.
        memcpy(asWork, psSamples, sN * sizeof(int16_t));
        memcpy(asOut, psSamples, sN * sizeof(int16_t));

        if (pInst->iHpEnable == 1)
        {
            VQEFIX_DAVU_hpInputOutput(&pInst->hp, asWork, sN);
        }
        const bool bAgc = pInst->iAgcEnable != 0 && pInst->pAgc != nullptr;
        // Just the two modes with an analog part take the microphone signal, and they take it
        // before echo control and noise suppression alter it. The rate is at most 16000, so the
        // cast to 16 bits loses nothing.
        if (bAgc &&
            (pInst->iAgcMode == VEROVAV_AGC_ADAPTIVE_ANALOG || pInst->iAgcMode == VEROVAV_AGC_ANALOG_AND_DIGITAL) &&
            AGCFIX_DAVU_addMic(pInst->pAgc, asWork, asUpperIn, sN, (int16_t)pInst->iSampleRate) != 0)
        {
            return Fail(pInst, VEROVAV_ERR_COMPONENT);
        }
        pInst->auNotifications[1] = 0;
        pInst->auNotifications[3] = 0;
        if (!RunEchoAndNoise(pInst, asWork, asOut, sN, (int16_t)uDelayMs))
        {
            return Fail(pInst, VEROVAV_ERR_COMPONENT);
        }
        // The engine runs its own VAD for DTX; the front end's decision stays 0.
        *puVadFlag = 0;
        // Entry 0 is cleared before gain control is given its address, so with gain control off it
        // reads 0 and not the value of an earlier block.
        pInst->auNotifications[0] = 0;
        pInst->auNotifications[2] = 0;
        if (bAgc)
        {
            // Starts from the current level in a wider type, so the level stays the same if gain
            // control writes none.
            int32_t iLevel = *puMicLevel;
            if (AGCFIX_DAVU_process(pInst->pAgc, asWork, asUpperIn, sN, asOut, asUpperOut, *puMicLevel, &iLevel,
                                    (int16_t)pInst->iSampleRate, pInst->auNotifications[1],
                                    &pInst->auNotifications[0]) != 0)
            {
                return Fail(pInst, VEROVAV_ERR_COMPONENT);
            }
            *puMicLevel = (uint16_t)iLevel;
        }
        memcpy(psSamples, asOut, sN * sizeof(int16_t));
        if (pInst->iRecord != 0 && !VqeRecordCaptureOut(&pInst->rec, psSamples, uSampleCount, *puMicLevel, *puVadFlag))
        {
            return Fail(pInst, VEROVAV_ERR_RECORD);
        }
        return bClamped ? -1 : 0;
    }

    // Shows the far-end block to echo control and gain control without altering it: they get a
    // local copy, and nothing is written back. With both off the block is just checked and, if
    // wanted, recorded.
    int32_t VEROVAV_ProcessRender(VEROVAV_inst* pInst, const int16_t* psSamples, uint16_t uSampleCount)
    {
        if (pInst == nullptr || !Ready(pInst))
        {
            return -1;
        }
        if (psSamples == nullptr)
        {
            return Fail(pInst, VEROVAV_ERR_NULL);
        }
        if (uSampleCount != (uint16_t)pInst->sRenderBlock)
        {
            return Fail(pInst, VEROVAV_ERR_BLOCK);
        }
        if (pInst->iRecord != 0 &&
            (!VqeRecordEvent(&pInst->rec, eVQE_EVENT_RENDER) || !VqeRecordRender(&pInst->rec, psSamples, uSampleCount)))
        {
            return Fail(pInst, VEROVAV_ERR_RECORD);
        }
        const int16_t sN = (int16_t)uSampleCount;
        int16_t asFar[kVQE_MAX_BLOCK];
        memcpy(asFar, psSamples, sN * sizeof(int16_t));
        // While echo control is off it receives no far-end signal, so it holds none from that time
        // when it is switched on again.
        if (pInst->iEcEnable != 0 && VqeEchoRender(&pInst->echo, pInst->iEcMode, asFar, sN, pInst->iRenderRate) != 0)
        {
            return Fail(pInst, VEROVAV_ERR_COMPONENT);
        }
        // Gain control gets the far end in all its modes, unlike the microphone input in
        // VEROVAV_ProcessCapture.
        if (pInst->iAgcEnable != 0 && pInst->pAgc != nullptr &&
            AGCFIX_DAVU_addFarend(pInst->pAgc, asFar, sN, (int16_t)pInst->iRenderRate) != 0)
        {
            return Fail(pInst, VEROVAV_ERR_COMPONENT);
        }
        return 0;
    }

    // Does not share SetMode because the modes belong to two different echo engines, each with its
    // own presence test and init. Choosing a mode initialises its engine again, even with uEnable
    // 0.
    int32_t VEROVAV_SetEcMode(VEROVAV_inst* pInst, uint32_t uEnable, int32_t iMode)
    {
        if (pInst == nullptr || !Ready(pInst))
        {
            return -1;
        }
        if (uEnable > 1 || iMode < 0 || iMode > VEROVAV_EC_AECMOB)
        {
            return Fail(pInst, VEROVAV_ERR_RANGE);
        }
        switch (iMode)
        {
        // Neither engine is touched, so just the enable flag changes and the echo state lives on.
        case VEROVAV_EC_KEEP: break;
        // Within the range check but refused with a code of its own; the mode and enable flag stay
        // as they were.
        case VEROVAV_EC_UNSUPPORTED: return Fail(pInst, VEROVAV_ERR_EC_MODE);
        case VEROVAV_EC_AES:
            if (!VqeEchoHasSuppressor(&pInst->echo))
            {
                return Fail(pInst, VEROVAV_ERR_NO_COMPONENT);
            }
            if (VqeEchoInitSuppressor(&pInst->echo, pInst->sEchoDelayInitial, true) != 0)
            {
                return Fail(pInst, VEROVAV_ERR_COMPONENT);
            }
            pInst->iEcMode = iMode;
            break;
        // Every other mode that passed the range check runs on the mobile engine.
        default:
            if (!VqeEchoHasMobile(&pInst->echo))
            {
                return Fail(pInst, VEROVAV_ERR_NO_COMPONENT);
            }
            if (VqeEchoInitMobile(&pInst->echo, pInst->iSampleRate, pInst->iSoundCardRate) != 0)
            {
                return Fail(pInst, VEROVAV_ERR_COMPONENT);
            }
            pInst->iEcMode = iMode;
            break;
        }
        // Failures have returned by now, so a refused mode cannot switch echo control on or off.
        pInst->iEcEnable = (int32_t)uEnable;
        return 0;
    }

    // Passes true for the component test, so the stored mode is reported even if no echo engine
    // was created.
    int32_t VEROVAV_GetEcMode(VEROVAV_inst* pInst, int32_t* piEnable, int32_t* piMode)
    {
        return pInst == nullptr ? -1 : GetMode(pInst, true, pInst->iEcEnable, pInst->iEcMode, piEnable, piMode);
    }

    // The settings are packed by byte from the lowest up: echo mode, transition mode, maximum
    // attenuation. 1835009 is 28 * 65536 + 1, so echo mode 1, transition 0, attenuation 28. The
    // top byte is ignored.
    int32_t VEROVAV_SetAesConfig(VEROVAV_inst* pInst, uint32_t uConfig)
    {
        if (pInst == nullptr || !Ready(pInst))
        {
            return -1;
        }
        if (!VqeEchoHasSuppressor(&pInst->echo))
        {
            return Fail(pInst, VEROVAV_ERR_NO_COMPONENT);
        }
        const uint16_t uEchoMode = uConfig & 0xff;
        const uint16_t uTransition = (uConfig >> 8) & 0xff;
        const uint16_t uMaxAttenuate = (uConfig >> 16) & 0xff;
        if (uEchoMode > 2 || uTransition > 1 || uMaxAttenuate < 1 || uMaxAttenuate > 31)
        {
            return Fail(pInst, VEROVAV_ERR_RANGE);
        }
        // Stored first because the init takes no settings as arguments, just the echo structure
        // that holds them.
        pInst->echo.uEchoMode = uEchoMode;
        pInst->echo.uTransitionMode = uTransition;
        pInst->echo.uMaxAttenuate = uMaxAttenuate;
        if (VqeEchoInitSuppressor(&pInst->echo, pInst->sEchoDelayInitial, true) != 0)
        {
            return Fail(pInst, VEROVAV_ERR_COMPONENT);
        }
        return 0;
    }

    // Gives the three bytes in the order VEROVAV_SetAesConfig packs them, lowest first; after Init
    // they are 0, 0, 28.
    int32_t VEROVAV_GetAesConfig(VEROVAV_inst* pInst, uint8_t auConfig[3])
    {
        if (pInst == nullptr || !Ready(pInst))
        {
            return -1;
        }
        if (!VqeEchoHasSuppressor(&pInst->echo))
        {
            return Fail(pInst, VEROVAV_ERR_NO_COMPONENT);
        }
        if (auConfig == nullptr)
        {
            return Fail(pInst, VEROVAV_ERR_NULL);
        }
        auConfig[0] = (uint8_t)pInst->echo.uEchoMode;
        auConfig[1] = (uint8_t)pInst->echo.uTransitionMode;
        auConfig[2] = (uint8_t)pInst->echo.uMaxAttenuate;
        return 0;
    }

    int32_t VEROVAV_SetNcMode(VEROVAV_inst* pInst, uint32_t uEnable, int32_t iMode)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        // The null test above cannot be left to SetMode, as these arguments already read the
        // instance. The minus one is the same step from mode to policy as in InitNoiseSuppression,
        // and the two must stay in line.
        return SetMode(
            pInst, uEnable, iMode, pInst->pNs != nullptr, &pInst->iNsEnable, &pInst->iNsMode,
            [](VEROVAV_inst* p, int32_t iNewMode) { return NSFIX_DAVU_setpolicy(p->pNs, iNewMode - 1, 0) == 0; });
    }

    int32_t VEROVAV_GetNcMode(VEROVAV_inst* pInst, int32_t* piEnable, int32_t* piMode)
    {
        return pInst == nullptr
                   ? -1
                   : GetMode(pInst, pInst->pNs != nullptr, pInst->iNsEnable, pInst->iNsMode, piEnable, piMode);
    }

    int32_t VEROVAV_SetAgcMode(VEROVAV_inst* pInst, uint32_t uEnable, int32_t iMode)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        // A mode other than 0 runs gain control's init again; mode 0 switches it on or off without
        // that.
        return SetMode(pInst, uEnable, iMode, pInst->pAgc != nullptr, &pInst->iAgcEnable, &pInst->iAgcMode,
                       [](VEROVAV_inst* p, int32_t iNewMode) { return InitGainControl(p, iNewMode); });
    }

    int32_t VEROVAV_GetAgcMode(VEROVAV_inst* pInst, int32_t* piEnable, int32_t* piMode)
    {
        return pInst == nullptr
                   ? -1
                   : GetMode(pInst, pInst->pAgc != nullptr, pInst->iAgcEnable, pInst->iAgcMode, piEnable, piMode);
    }

    // Entries 1 and 2 change places on the way out: stored 1, 0, 1, 0 is returned as 1, 1, 0, 0.
    // Reading does not clear them.
    int32_t VEROVAV_GetNotifications(VEROVAV_inst* pInst, uint8_t auOut[4])
    {
        if (pInst == nullptr || !Ready(pInst))
        {
            return -1;
        }
        if (auOut == nullptr)
        {
            return Fail(pInst, VEROVAV_ERR_NULL);
        }
        auOut[0] = pInst->auNotifications[0];
        auOut[1] = pInst->auNotifications[2];
        auOut[2] = pInst->auNotifications[1];
        auOut[3] = pInst->auNotifications[3];
        return 0;
    }

    // Needs no prior Init, so it can explain why Init failed. Reading keeps the code, but a null
    // piCode replaces it with VEROVAV_ERR_NULL.
    int32_t VEROVAV_GetLastError(VEROVAV_inst* pInst, int32_t* piCode)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        if (piCode == nullptr)
        {
            return Fail(pInst, VEROVAV_ERR_NULL);
        }
        *piCode = pInst->iLastError;
        return 0;
    }

    // Joins the components' version texts, one per line, and needs no instance.
    int32_t VEROVAV_GetVersion(char* pszBuffer, int16_t sLength)
    {
        if (pszBuffer == nullptr)
        {
            return -1;
        }
        if (sLength > 0)
        {
            // Gives Appended the terminated empty string it starts from; it is also what a caller
            // with too short a buffer finds.
            memset(pszBuffer, 0, (size_t)sLength);
        }
        // The first piece has 17 characters, so 18 bytes is the least that can hold even that with
        // its terminator.
        if (sLength <= 17)
        {
            return -1;
        }
        // The noise suppression and VAD calls are not told the buffer size, so these arrays must
        // be large enough by themselves; the VAD writes 10 bytes.
        char szAgc[8] = {}, szNs[16] = {}, szVad[16] = {};
        if (AGCFIX_DAVU_version(szAgc, sizeof(szAgc)) != 0 || NSFIX_DAVU_version(szNs) != 0 ||
            VADFIX_DAVU_version(szVad) != 0)
        {
            return -1;
        }
        const char* apszPieces[] = {"REZ Mobile 1.2.1\n",
                                    VqeEchoSuppressorVersion(),
                                    "\nAECMOB\t",
                                    VqeEchoMobileVersion(),
                                    "\nAGC\t",
                                    szAgc,
                                    "\n",
                                    szNs,
                                    "\n",
                                    szVad};
        for (const char* pszPiece : apszPieces)
        {
            // Pieces go in whole or not at all. If one does not fit, the buffer keeps the earlier
            // ones, terminated, and the call still returns -1.
            if (!Appended(pszBuffer, sLength, pszPiece))
            {
                return -1;
            }
        }
        return 0;
    }
}
