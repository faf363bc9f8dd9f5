#include "voice_engine/core/DORIVEVolumeControlImpl.h"

#include "voice_engine/core/DORIVEErrors.h"
#include "voice_engine/core/Tx_Demux.h"

DORIVEVolumeControlImpl::DORIVEVolumeControlImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEVolumeControlImpl::DORIVEVolumeControlImpl() - ctor");
}

DORIVEVolumeControlImpl::~DORIVEVolumeControlImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEVolumeControlImpl::~DORIVEVolumeControlImpl() - dtor");
}

int DORIVEVolumeControlImpl::NotSupported()
{
    SetLastError(kVeNotSupported);
    Trace(DAVU::kTraceError, "API call not supported");
    return -1;
}

int DORIVEVolumeControlImpl::DORIVE_SetInputMute(int channel, bool enable)
{
    Trace(DAVU::kTraceApiCall, "SetInputMute(channel=%d, enable=%d)", channel, enable);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    CaptureSide()->SetMuteState(channel, enable);
    return 0;
}

int DORIVEVolumeControlImpl::DORIVE_GetInputMute(int channel, bool& enabled)
{
    Trace(DAVU::kTraceApiCall, "GetInputMute(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    enabled = CaptureSide()->GetMuteState(channel);
    Trace(DAVU::kTraceStateInfo, "  Output: enabled = %d", enabled);
    return 0;
}

int DORIVEVolumeControlImpl::DORIVE_SetSpeakerVolume(unsigned int volume)
{
    Trace(DAVU::kTraceApiCall, "SetSpeakerVolume(volume=%u)", volume);
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_SetMicVolume(unsigned int volume)
{
    Trace(DAVU::kTraceApiCall, "SetMicVolume(volume=%u)", volume);
    return NotSupported();
}
