#include "voice_engine/core/DORIVEVQEImpl.h"

#include <stdint.h>

#include "voice_engine/core/DORIVEErrors.h"
#include "voice_engine/core/SndCardLock.h"
#include "voice_engine/core/Tx_Demux.h"
#include "voice_engine/platform/DAVUCriticalSection.h"

DORIVEVQEImpl::DORIVEVQEImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEVQEImpl::DORIVEVQEImpl() - ctor");
}

DORIVEVQEImpl::~DORIVEVQEImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEVQEImpl::~DORIVEVQEImpl() - dtor");
}

int DORIVEVQEImpl::NotSupported()
{
    DAVUCriticalSectionScoped lock(ApiCritSect());
    SetLastError(kVeNotSupported);
    Trace(DAVU::kTraceError, "API call not supported");
    return -1;
}

namespace
{
constexpr const char* kNOT_INITIALIZED = "  VE has not been initialized yet => _lastError = %d";
}  // namespace

int DORIVEVQEImpl::DORIVE_SetNSStatus(bool enable, DAVU_NSmodes mode)
{
    Trace(DAVU::kTraceApiCall, "SetNSStatus(enable=%d, mode=%d)", enable, static_cast<int>(mode));
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, kNOT_INITIALIZED, kVeNotInitialized);
    }
    static const int kNC_MODES[] = {0, 2, 3, 1, 2, 3, 4};
    if (mode < 0 || mode > 6)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid NS mode (%d) => _lastError = %d",
                    static_cast<int>(mode), kVeInvalidArgument);
    }
    int ncMode = kNC_MODES[mode];
    if (mode == kNsUnchanged)
    {
        int32_t nEnable = 0;
        int32_t nMode = 0;
        ncMode = VEROVAV_GetNcMode(CaptureSide()->REZ(), &nEnable, &nMode) == 0 ? nMode : 2;
    }
    if (CaptureSide()->SetNSStatus(enable, static_cast<VEROVAV_NcMode>(ncMode)) != 0)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError,
                    "  unable to set new NS status (enable=%d, mode=%d) => _lastError = %d", enable,
                    static_cast<int>(mode), kVeVqeSettingFailed);
    }
    return 0;
}

int DORIVEVQEImpl::DORIVE_GetNSStatus(bool& enabled, DAVU_NSmodes& mode)
{
    Trace(DAVU::kTraceApiCall, "GetNSStatus()");
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, kNOT_INITIALIZED, kVeNotInitialized);
    }
    int32_t nEnable = 0;
    int32_t nMode = 0;
    if (VEROVAV_GetNcMode(CaptureSide()->REZ(), &nEnable, &nMode) != 0)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  unable to get NS status => _lastError = %d",
                    kVeVqeSettingFailed);
    }
    if (nMode < 1 || nMode > 4)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  invalid NS mode (%d) => _lastError = %d", nMode,
                    kVeVqeSettingFailed);
    }
    enabled = nEnable != 0;
    mode = static_cast<DAVU_NSmodes>(nMode + 2);
    Trace(DAVU::kTraceStateInfo, "  Outputs: enabled=%i, mode=%i", enabled, static_cast<int>(mode));
    return 0;
}

int DORIVEVQEImpl::DORIVE_SetAGCStatus(bool enable, DAVU_AGCmodes mode)
{
    Trace(DAVU::kTraceApiCall, "SetAGCStatus(enable=%d, mode=%d)", enable, static_cast<int>(mode));
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, kNOT_INITIALIZED, kVeNotInitialized);
    }
    int agcMode = 4;
    if (mode >= kAgcAdaptiveAnalog && mode <= kAgcFixedDigital)
    {
        // Traced as the capture side's mode it stands for.
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  AGC mode %d is not supported => _lastError = %d",
                    static_cast<int>(mode) - 1, kVeInvalidArgument);
    }
    if (mode < 0 || mode > 5)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  AGC mode %d is not supported => _lastError = %d",
                    static_cast<int>(mode), kVeInvalidArgument);
    }
    if (mode == kAgcUnchanged)
    {
        bool bEnabled = false;
        VEROVAV_AgcMode current = static_cast<VEROVAV_AgcMode>(4);
        agcMode = CaptureSide()->GetAGCStatus(bEnabled, &current) == 0 ? static_cast<int>(current) : 4;
    }
    CSndCardLock sndLock(SoundCard());
    if (CaptureSide()->SetAGCStatus(enable, static_cast<VEROVAV_AgcMode>(agcMode)) != 0)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  unable to set new AGC mode (mode=%d) => _lastError = %d",
                    static_cast<int>(mode), kVeVqeSettingFailed);
    }
    SoundCard()->SetAGC(enable);
    return 0;
}

int DORIVEVQEImpl::DORIVE_GetAGCStatus(bool& enabled, DAVU_AGCmodes& mode)
{
    Trace(DAVU::kTraceApiCall, "GetAGCStatus()");
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, kNOT_INITIALIZED, kVeNotInitialized);
    }
    bool bEnabled = false;
    VEROVAV_AgcMode agcMode = static_cast<VEROVAV_AgcMode>(0);
    if (CaptureSide()->GetAGCStatus(bEnabled, &agcMode) != 0)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  unable to get AGC status => _lastError = %d",
                    kVeVqeSettingFailed);
    }
    const int nMode = static_cast<int>(agcMode);
    if (nMode < 1 || nMode > 4)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  invalid AGC mode (%d) => _lastError = %d", nMode,
                    kVeVqeSettingFailed);
    }
    enabled = bEnabled;
    mode = static_cast<DAVU_AGCmodes>(nMode + 1);
    Trace(DAVU::kTraceStateInfo, "  Outputs: enabled=%i, mode=%i", enabled, static_cast<int>(mode));
    return 0;
}

int DORIVEVQEImpl::DORIVE_SetECStatus(bool enable, DAVU_ECmodes mode, DAVU_AESmodes AESmode, int AESattn)
{
    Trace(DAVU::kTraceApiCall, "SetECStatus(enable=%d, mode=%d, AESmode=%d, AESattn=%d)", enable,
          static_cast<int>(mode), static_cast<int>(AESmode), AESattn);
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, kNOT_INITIALIZED, kVeNotInitialized);
    }
    if (mode < 0 || mode > 5 || mode == kEcConference || mode == kEcAec)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  EC mode %d is not supported => _lastError = %d",
                    static_cast<int>(mode), kVeInvalidArgument);
    }
    const int nAesMode = static_cast<int>(AESmode);
    if (nAesMode < 0 || nAesMode > 6)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  AES mode %d is not supported => _lastError = %d",
                    nAesMode, kVeInvalidArgument);
    }
    DAVUCriticalSectionScoped lock(ApiCritSect());
    // Mode 0 keeps the mode; 1 and 4 are AES, 5 the mobile echo control.
    const int nEcMode = mode == kEcUnchanged ? _ecMode : (mode == kEcAecm ? 5 : 4);
    if (nEcMode == 4)
    {
        const bool bNeedsAttn = nAesMode == 3 || nAesMode == 6;
        if (bNeedsAttn && (AESattn < 1 || AESattn > 31))
        {
            return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid parameter AESattn (%d) => _lastError = %d",
                        AESattn, kVeInvalidArgument);
        }
        // The AES configuration is kept even while echo control is off.
        _aesMode = nAesMode == 0 ? 1 : nAesMode;
        _aesAttn = bNeedsAttn ? AESattn : 0;
    }
    _ecMode = nEcMode;
    _ecEnabled = enable;
    return 0;
}

int DORIVEVQEImpl::DORIVE_GetECStatus(bool& enabled, DAVU_ECmodes& mode, DAVU_AESmodes& AESmode, int& AESattn)
{
    Trace(DAVU::kTraceApiCall, "GetECStatus()");
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, kNOT_INITIALIZED, kVeNotInitialized);
    }
    DAVUCriticalSectionScoped lock(ApiCritSect());
    enabled = _ecEnabled;
    mode = static_cast<DAVU_ECmodes>(_ecMode);
    if (_ecMode == 4)
    {
        AESmode = static_cast<DAVU_AESmodes>(_aesMode);
        AESattn = _aesAttn;
    }
    else
    {
        Trace(DAVU::kTraceStateInfo, "  AESmode and AESattn are not set since AES mode is not enabled");
    }
    Trace(DAVU::kTraceStateInfo, "  Outputs: enabled=%i, mode=%i, AESmode=%i, AESattn=%d", enabled,
          static_cast<int>(mode), static_cast<int>(AESmode), AESattn);
    return 0;
}

int DORIVEVQEImpl::DORIVE_VoiceActivityIndicator(int channel)
{
    Trace(DAVU::kTraceApiCall, "VoiceActivityIndicator(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    const int activity = CaptureSide()->GetVoiceActivity(channel);
    Trace(DAVU::kTraceStateInfo, "  Output: %d", activity);
    return activity;
}

int DORIVEVQEImpl::DORIVE_SetMetricsStatus(bool enable)
{
    Trace(DAVU::kTraceApiCall, "SetMetricsStatus(enable=%d)", enable);
    return NotSupported();
}

int DORIVEVQEImpl::DORIVE_GetMetricsStatus(bool&)
{
    Trace(DAVU::kTraceApiCall, "GetMetricsStatus()");
    return NotSupported();
}
