/*
 * Passes microphone mute for a channel to the capture side and answers the other volume, level,
 * scaling and panning requests with NotSupported. The mute calls check the channel before touching
 * the capture side, which holds the mute state; this class keeps no copy. The unsupported calls
 * trace their arguments and change nothing here. The CApiCall objects are made with kNoLock, so
 * these methods do not take the API lock.
 */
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
    CApiCall api(*this, kNoLock, "SetInputMute(channel=%d, enable=%d)", channel, enable);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // The channel number goes on as given, so the check above must stay ahead of this call.
    CaptureSide()->SetMuteState(channel, enable);
    return 0;
}

int DORIVEVolumeControlImpl::DORIVE_GetInputMute(int channel, bool& enabled)
{
    CApiCall api(*this, kNoLock, "GetInputMute(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // Written only after the channel check; for a refused channel the caller's variable keeps its
    // old value.
    enabled = CaptureSide()->GetMuteState(channel);
    Trace(DAVU::kTraceStateInfo, "  Output: enabled = %d", enabled);
    return 0;
}

int DORIVEVolumeControlImpl::DORIVE_SetSpeakerVolume(unsigned int volume)
{
    CApiCall api(*this, kNoLock, "SetSpeakerVolume(volume=%u)", volume);
    // The requested volume appears in the trace and is then dropped, so a later read cannot return
    // it.
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_SetMicVolume(unsigned int volume)
{
    CApiCall api(*this, kNoLock, "SetMicVolume(volume=%u)", volume);
    return NotSupported();
}

// Neither volumes, levels, scaling nor panning are offered here: no output is written.

int DORIVEVolumeControlImpl::DORIVE_GetSpeakerVolume(unsigned int&)
{
    CApiCall api(*this, kNoLock, "GetSpeakerVolume()");
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetMicVolume(unsigned int&)
{
    CApiCall api(*this, kNoLock, "GetMicVolume()");
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetSpeechInputLevel(unsigned int&)
{
    CApiCall api(*this, kNoLock, "GetSpeechInputLevel()");
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetSpeechOutputLevel(int channel, unsigned int&)
{
    CApiCall api(*this, kNoLock, "GetSpeechOutputLevel(channel=%d)", channel);
    // The channel is traced but not checked, so a number out of range gets the same answer as a
    // valid one.
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetSpeechInputLevelFullRange(unsigned int&)
{
    CApiCall api(*this, kNoLock, "GetSpeechInputLevelFullRange()");
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetSpeechOutputLevelFullRange(int channel, unsigned int&)
{
    CApiCall api(*this, kNoLock, "GetSpeechOutputLevelFullRange(channel=%d)", channel);
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_SetChannelOutputVolumeScaling(int channel, float scaling)
{
    // The %f format reads a double, so the cast spells out the promotion a float needs here.
    CApiCall api(*this, kNoLock, "SetChannelOutputVolumeScaling(channel=%d, scaling=%f)", channel,
                 static_cast<double>(scaling));
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetChannelOutputVolumeScaling(int channel, float&)
{
    CApiCall api(*this, kNoLock, "GetChannelOutputVolumeScaling(channel=%d)", channel);
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_SetWaveOutVolume(unsigned int volume)
{
    CApiCall api(*this, kNoLock, "SetWaveOutVolume(volume=%u)", volume);
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetWaveOutVolume(unsigned int&)
{
    CApiCall api(*this, kNoLock, "GetWaveOutVolume()");
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_SetOutputVolumePan(float left, float right)
{
    // Both sides are cast for %f, as with the scaling value above; neither is checked for range.
    CApiCall api(*this, kNoLock, "SetOutputVolumePan(left=%f, right=%f)", static_cast<double>(left),
                 static_cast<double>(right));
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetOutputVolumePan(float&, float&)
{
    CApiCall api(*this, kNoLock, "GetOutputVolumePan()");
    return NotSupported();
}

// Its call line goes out at ERROR, so a host tracing errors only still sees the attempt.
int DORIVEVolumeControlImpl::DORIVE_SetChannelOutputVolumePan(int channel, float left, float right)
{
    // Trace is called directly, with no CApiCall object, which is how this method picks its own
    // level for the line.
    Trace(DAVU::kTraceError, "SetChannelOutputVolumePan(channel=%d, left=%f, right=%f)", channel,
          static_cast<double>(left), static_cast<double>(right));
    return NotSupported();
}

int DORIVEVolumeControlImpl::DORIVE_GetChannelOutputVolumePan(int channel, float&, float&)
{
    // Unlike its setter, this getter goes through CApiCall, so its line does not go out at the
    // error level.
    CApiCall api(*this, kNoLock, "GetChannelOutputVolumePan(channel=%d)", channel);
    return NotSupported();
}
