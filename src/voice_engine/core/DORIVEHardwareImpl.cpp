#include "voice_engine/core/DORIVEHardwareImpl.h"

#include "voice_engine/core/DORIVEErrors.h"
#include "voice_engine/platform/DAVUSndCardStream.h"

DORIVEHardwareImpl::DORIVEHardwareImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEHardwareImpl::DORIVEHardwareImpl() - ctor");
}

DORIVEHardwareImpl::~DORIVEHardwareImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEHardwareImpl::~DORIVEHardwareImpl() - dtor");
}

int DORIVEHardwareImpl::NotSupported()
{
    SetLastError(kVeNotSupported);
    Trace(DAVU::kTraceError, "API call not supported");
    return -1;
}

// The sound card serialises the reset under its own lock and carries it out on its own thread.
int DORIVEHardwareImpl::DORIVE_ResetSoundDevice()
{
    Trace(DAVU::kTraceApiCall, "ResetAudioDevice()");
    DAVUSndCardStream* pCard = SoundCard();
    if (pCard == nullptr || pCard->ResetAudioDevice() < 0)
    {
        return Fail(kVeSoundDeviceFailed, DAVU::kTraceError, "  Failed to reset sound device => _lastError = %d",
                    kVeSoundDeviceFailed);
    }
    return 0;
}

int DORIVEHardwareImpl::DORIVE_GetCPULoad(int&)
{
    Trace(DAVU::kTraceApiCall, "GetCPULoad()");
    return NotSupported();
}
