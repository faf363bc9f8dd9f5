#include "voice_engine/core/DORIVEVolumeControlImpl.h"

#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/audio/Tx_Demux.h"

DORIVEVolumeControlImpl::DORIVEVolumeControlImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEVolumeControlImpl::DORIVEVolumeControlImpl() - ctor");
}

DORIVEVolumeControlImpl::~DORIVEVolumeControlImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEVolumeControlImpl::~DORIVEVolumeControlImpl() - dtor");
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

// Neither volumes, levels, scaling nor panning are offered here: no output is written.

int DORIVEVolumeControlImpl::DORIVE_GetSpeakerVolume(unsigned int&)
{
    Trace(DAVU::kTraceApiCall, "GetSpeakerVolume()");
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetMicVolume(unsigned int&)
{
    Trace(DAVU::kTraceApiCall, "GetMicVolume()");
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetSpeechInputLevel(unsigned int&)
{
    Trace(DAVU::kTraceApiCall, "GetSpeechInputLevel()");
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetSpeechOutputLevel(int channel, unsigned int&)
{
    Trace(DAVU::kTraceApiCall, "GetSpeechOutputLevel(channel=%d)", channel);
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetSpeechInputLevelFullRange(unsigned int&)
{
    Trace(DAVU::kTraceApiCall, "GetSpeechInputLevelFullRange()");
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetSpeechOutputLevelFullRange(int channel, unsigned int&)
{
    Trace(DAVU::kTraceApiCall, "GetSpeechOutputLevelFullRange(channel=%d)", channel);
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_SetChannelOutputVolumeScaling(int channel, float scaling)
{
    Trace(DAVU::kTraceApiCall, "SetChannelOutputVolumeScaling(channel=%d, scaling=%f)", channel,
          static_cast<double>(scaling));
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetChannelOutputVolumeScaling(int channel, float&)
{
    Trace(DAVU::kTraceApiCall, "GetChannelOutputVolumeScaling(channel=%d)", channel);
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_SetWaveOutVolume(unsigned int volume)
{
    Trace(DAVU::kTraceApiCall, "SetWaveOutVolume(volume=%u)", volume);
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetWaveOutVolume(unsigned int&)
{
    Trace(DAVU::kTraceApiCall, "GetWaveOutVolume()");
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_SetOutputVolumePan(float left, float right)
{
    Trace(DAVU::kTraceApiCall, "SetOutputVolumePan(left=%f, right=%f)", static_cast<double>(left),
          static_cast<double>(right));
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetOutputVolumePan(float&, float&)
{
    Trace(DAVU::kTraceApiCall, "GetOutputVolumePan()");
    return NotSupported();
}

// Its call line goes out at ERROR, so a host tracing errors only still sees the attempt.
int DORIVEVolumeControlImpl::DORIVE_SetChannelOutputVolumePan(int channel, float left, float right)
{
    Trace(DAVU::kTraceError, "SetChannelOutputVolumePan(channel=%d, left=%f, right=%f)", channel,
          static_cast<double>(left), static_cast<double>(right));
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetChannelOutputVolumePan(int channel, float&, float&)
{
    Trace(DAVU::kTraceApiCall, "GetChannelOutputVolumePan(channel=%d)", channel);
    return NotSupported();
}
