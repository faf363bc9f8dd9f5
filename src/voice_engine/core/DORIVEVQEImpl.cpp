/*
 * Translates the API's noise, gain and echo settings to the capture side's own mode numbers and
 * back. A setter checks that the engine is initialized, then the arguments, maps the mode and
 * writes it to CaptureSide(); a getter reads, refuses a number outside the known range and only
 * then converts it. The two numberings differ by a fixed offset for noise, gain and echo
 * suppression, so tables and offsets have to be changed together. Failures set the last error and
 * return -1. The metrics calls and the receive-side VAD end in a "not supported" error.
 */
#include "voice_engine/core/DORIVEVQEImpl.h"

#include <stdint.h>

#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/SndCardLock.h"
#include "voice_engine/core/audio/Tx_Demux.h"

DORIVEVQEImpl::DORIVEVQEImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEVQEImpl::DORIVEVQEImpl() - ctor");
}

DORIVEVQEImpl::~DORIVEVQEImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEVQEImpl::~DORIVEVQEImpl() - dtor");
}

// Shared ending of the metrics calls: it sets the last error, traces and returns -1, so callers
// can return its result directly.
int DORIVEVQEImpl::NotSupported()
{
    SetLastError(kVeNotSupported);
    Trace(DAVU::kTraceError, "API call not supported");
    return -1;
}

namespace
{
constexpr const char* kNOT_INITIALIZED = "  VE has not been initialized yet";
}  // namespace

// The requested mode goes to the capture side even when enable is false, so turning suppression
// off also sets the mode.
int DORIVEVQEImpl::DORIVE_SetNSStatus(bool enable, DAVU_NSmodes mode)
{
    CApiCall api(*this, kApiAndFrontEndLock, "SetNSStatus(enable=%d, mode=%d)", enable, static_cast<int>(mode));
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, "%s", kNOT_INITIALIZED);
    }
    // Indexed by the API mode. Entries 3 to 6 hold 1 to 4, the inverse of the +2 in
    // DORIVE_GetNSStatus. Entries 1 and 2 are aliases: mode 1 is stored as 2 and reads back as 4.
    static const int kNC_MODES[] = {0, 2, 3, 1, 2, 3, 4};
    if (mode < 0 || mode > 6)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid NS mode (%d)", static_cast<int>(mode));
    }
    int ncMode = kNC_MODES[mode];
    // Keeps the mode in force by reading it back, in place of the table's value; 2 is used if the
    // read fails. The enable state read along with it is dropped, since the caller's flag decides.
    if (mode == kNsUnchanged)
    {
        int32_t nEnable = 0;
        int32_t nMode = 0;
        ncMode = VEROVAV_GetNcMode(CaptureSide()->REZ(), &nEnable, &nMode) == 0 ? nMode : 2;
    }
    if (CaptureSide()->SetNSStatus(enable, static_cast<VEROVAV_NcMode>(ncMode)) != 0)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  unable to set new NS status (enable=%d, mode=%d)",
                    enable, static_cast<int>(mode));
    }
    return 0;
}

int DORIVEVQEImpl::DORIVE_GetNSStatus(bool& enabled, DAVU_NSmodes& mode)
{
    CApiCall api(*this, kApiAndFrontEndLock, "GetNSStatus()");
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, "%s", kNOT_INITIALIZED);
    }
    int32_t nEnable = 0;
    int32_t nMode = 0;
    if (VEROVAV_GetNcMode(CaptureSide()->REZ(), &nEnable, &nMode) != 0)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  unable to get NS status");
    }
    // Checked before the outputs are written, so a failed call leaves enabled and mode as the
    // caller had them.
    if (nMode < 1 || nMode > 4)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  invalid NS mode (%d)", nMode);
    }
    enabled = nEnable != 0;
    // Capture modes 1 to 4 become API modes 3 to 6; a stored 3, for example, is reported as 5.
    mode = static_cast<DAVU_NSmodes>(nMode + 2);
    Trace(DAVU::kTraceStateInfo, "  Outputs: enabled=%i, mode=%i", enabled, static_cast<int>(mode));
    return 0;
}

int DORIVEVQEImpl::DORIVE_SetAGCStatus(bool enable, DAVU_AGCmodes mode)
{
    CApiCall api(*this, kApiAndFrontEndLock, "SetAGCStatus(enable=%d, mode=%d)", enable, static_cast<int>(mode));
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, "%s", kNOT_INITIALIZED);
    }
    // The mode used for every accepted request, except an unchanged one whose current mode can be
    // read. DORIVE_GetAGCStatus reports 4 as API mode 5.
    int agcMode = 4;
    // These modes lie inside the valid range and are refused on purpose, so this test has to come
    // ahead of the general range check, which would let them pass.
    if (mode >= kAgcAdaptiveAnalog && mode <= kAgcFixedDigital)
    {
        // Traced as the capture side's mode it stands for.
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  AGC mode %d is not supported",
                    static_cast<int>(mode) - 1);
    }
    if (mode < 0 || mode > 5)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  AGC mode %d is not supported", static_cast<int>(mode));
    }
    // Reads the current mode and writes it back, so that only the enable flag changes; bEnabled is
    // needed for the call and then ignored.
    if (mode == kAgcUnchanged)
    {
        bool bEnabled = false;
        VEROVAV_AgcMode current = static_cast<VEROVAV_AgcMode>(4);
        agcMode = CaptureSide()->GetAGCStatus(bEnabled, &current) == 0 ? static_cast<int>(current) : 4;
    }
    if (CaptureSide()->SetAGCStatus(enable, static_cast<VEROVAV_AgcMode>(agcMode)) != 0)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  unable to set new AGC mode (mode=%d)",
                    static_cast<int>(mode));
    }
    // The sound card's gain control follows the same flag, but only once the capture side has
    // taken the setting. Its result does not affect the return value.
    SoundCard()->SetAGC(enable);
    return 0;
}

int DORIVEVQEImpl::DORIVE_GetAGCStatus(bool& enabled, DAVU_AGCmodes& mode)
{
    CApiCall api(*this, kApiAndFrontEndLock, "GetAGCStatus()");
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, "%s", kNOT_INITIALIZED);
    }
    bool bEnabled = false;
    VEROVAV_AgcMode agcMode = static_cast<VEROVAV_AgcMode>(0);
    if (CaptureSide()->GetAGCStatus(bEnabled, &agcMode) != 0)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  unable to get AGC status");
    }
    const int nMode = static_cast<int>(agcMode);
    // The initial 0 lies outside this range, so a mode that was never filled in is refused as
    // well.
    if (nMode < 1 || nMode > 4)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  invalid AGC mode (%d)", nMode);
    }
    enabled = bEnabled;
    // One step up from the capture side's number: 1 to 4 become 2 to 5. The refusal trace in
    // DORIVE_SetAGCStatus takes the same step down.
    mode = static_cast<DAVU_AGCmodes>(nMode + 1);
    Trace(DAVU::kTraceStateInfo, "  Outputs: enabled=%i, mode=%i", enabled, static_cast<int>(mode));
    return 0;
}

namespace
{
// The capture side's echo mode for each API echo mode; -1 refused.
constexpr int kEC_MODES[] = {0, 2, -1, -1, 2, 3};
// The capture side's echo-suppressor mode for each API AES mode.
constexpr int kAES_MODES[] = {0, 0, 1, 2, 3, 4, 5};
// Must match the values in kEC_MODES: API modes 1 and 4 map to this one, and mode 5 to kEC_MOBILE.
constexpr int kEC_AES = 2;
constexpr int kEC_MOBILE = 3;
}  // namespace

// Both modes are checked before anything is written. The suppressor settings matter only when the
// echo mode maps to kEC_AES, yet AESmode must be in range for the other modes too: mode 5 with
// AESmode 7 is refused.
int DORIVEVQEImpl::DORIVE_SetECStatus(bool enable, DAVU_ECmodes mode, DAVU_AESmodes AESmode, int AESattn)
{
    CApiCall api(*this, kApiAndFrontEndLock, "SetECStatus(enable=%d, mode=%d, AESmode=%d, AESattn=%d)", enable,
                 static_cast<int>(mode), static_cast<int>(AESmode), AESattn);
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, "%s", kNOT_INITIALIZED);
    }
    const int nMode = static_cast<int>(mode);
    // The bounds are tested before the table is read, and an outside value becomes -1. Modes 2 and
    // 3 are inside the table but hold -1, so one test below refuses both kinds.
    const int nEcMode = nMode >= 0 && nMode <= 5 ? kEC_MODES[nMode] : -1;
    if (nEcMode < 0)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  EC mode %d is not supported", nMode);
    }
    const int nAesMode = static_cast<int>(AESmode);
    if (nAesMode < 0 || nAesMode > 6)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  AES mode %d is not supported", nAesMode);
    }
    if (nEcMode == kEC_AES)
    {
        // Only these two modes use AESattn, which must then be 1 to 31. For the others any value
        // is accepted and 0 is written in its place.
        const bool bNeedsAttn = nAesMode == kAesAttenuate || nAesMode == kAesAttenuateSoftTrans;
        if (bNeedsAttn && (AESattn < 1 || AESattn > 31))
        {
            return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid parameter AESattn (%d)", AESattn);
        }
        // Written even while echo control goes off, so that switching it on finds it.
        if (CaptureSide()->SetAESStatus(kAES_MODES[nAesMode], bNeedsAttn ? AESattn : 0) != 0)
        {
            return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  unable to set new AES mode (mode=%d)", nMode);
        }
    }
    // Comes after the suppressor settings, so those are in place by the time echo control is
    // switched on.
    if (CaptureSide()->SetECStatus(enable, static_cast<VEROVAV_EcMode>(nEcMode), 1) != 0)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  unable to set new EC mode (state=%d, mode=%d)", enable,
                    nMode);
    }
    return 0;
}

// AESmode and AESattn are filled only when the capture side is in its AES mode. In the other
// accepted modes they keep the caller's values, and the closing trace shows those.
int DORIVEVQEImpl::DORIVE_GetECStatus(bool& enabled, DAVU_ECmodes& mode, DAVU_AESmodes& AESmode, int& AESattn)
{
    CApiCall api(*this, kApiAndFrontEndLock, "GetECStatus()");
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, "%s", kNOT_INITIALIZED);
    }
    VEROVAV_EcMode eEcMode = VEROVAV_EC_KEEP;
    if (CaptureSide()->GetECStatus(enabled, &eEcMode, nullptr) != 0)
    {
        return FailShowing(kVeVqeSettingFailed, " _lastError = %d", DAVU::kTraceError, "  unable to get EC status");
    }
    if (eEcMode == kEC_AES)
    {
        if (ReadAesStatus(AESmode, AESattn) != 0)
        {
            return -1;
        }
        mode = kEcAes;
    }
    else if (eEcMode == kEC_MOBILE || eEcMode == VEROVAV_EC_UNSUPPORTED)
    {
        mode = eEcMode == kEC_MOBILE ? kEcAecm : kEcAec;
        Trace(DAVU::kTraceStateInfo, "  AESmode and AESattn are not set since AES mode is not enabled");
    }
    else
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  invalid EC mode (%d)", static_cast<int>(eEcMode));
    }
    Trace(DAVU::kTraceStateInfo, "  Outputs: enabled=%i, mode=%i, AESmode=%i, AESattn=%d", enabled,
          static_cast<int>(mode), static_cast<int>(AESmode), AESattn);
    return 0;
}

// Helper of DORIVE_GetECStatus, which has already made the API call entry and the initialized
// check. It sets the last error itself on failure, so the caller just passes -1 on.
int DORIVEVQEImpl::ReadAesStatus(DAVU_AESmodes& AESmode, int& AESattn)
{
    // Starts outside the valid range, so a value that was never filled in fails the check below.
    int nAesMode = -1;
    int nAttn = 0;
    if (CaptureSide()->GetAESStatus(nAesMode, &nAttn) != 0)
    {
        return FailShowing(kVeVqeSettingFailed, " _lastError = %d", DAVU::kTraceError, "  unable to get AES mode");
    }
    if (nAesMode < 0 || nAesMode > 5)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  invalid AES mode (%d)", nAesMode);
    }
    // Undoes kAES_MODES: 0 to 5 become 1 to 6. API modes 0 and 1 are both stored as 0, so a
    // request for mode 0 reads back as 1.
    AESmode = static_cast<DAVU_AESmodes>(nAesMode + 1);
    // Only the attenuating modes carry their attenuation.
    AESattn = nAesMode == 2 || nAesMode == 5 ? nAttn : 0;
    return 0;
}

// Works per channel, so it relies on CheckChannel where the other calls test Initialized(), and
// asks for the API lock alone. The capture side's answer is returned unchanged.
int DORIVEVQEImpl::DORIVE_VoiceActivityIndicator(int channel)
{
    CApiCall api(*this, kApiLock, "VoiceActivityIndicator(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    const int activity = CaptureSide()->GetVoiceActivity(channel);
    Trace(DAVU::kTraceStateInfo, "  Output: %d", activity);
    return activity;
}

// This and the other metrics calls touch no engine state beyond the last error, which is why they
// ask for no lock. Their output arguments are left unwritten.
int DORIVEVQEImpl::DORIVE_SetMetricsStatus(bool enable)
{
    CApiCall api(*this, kNoLock, "SetMetricsStatus(enable=%d)", enable);
    return NotSupported();
}

int DORIVEVQEImpl::DORIVE_GetMetricsStatus(bool&)
{
    CApiCall api(*this, kNoLock, "GetMetricsStatus()");
    return NotSupported();
}

int DORIVEVQEImpl::DORIVE_GetSpeechMetrics(int&, int&)
{
    CApiCall api(*this, kNoLock, "GetSpeechMetrics()");
    return NotSupported();
}

int DORIVEVQEImpl::DORIVE_GetNoiseMetrics(int&, int&)
{
    CApiCall api(*this, kNoLock, "GetNoiseMetrics()");
    return NotSupported();
}

int DORIVEVQEImpl::DORIVE_GetEchoMetrics(int&, int&, int&, int&)
{
    CApiCall api(*this, kNoLock, "GetEchoMetrics()");
    return NotSupported();
}

// The callback is neither stored nor called, so the caller keeps full control of its lifetime.
int DORIVEVQEImpl::DORIVE_InitRxVad(DORIVERxVadCallback*)
{
    return Fail(kVeNotSupported, DAVU::kTraceError, "  DORIVE_ECHO is undefined");
}
