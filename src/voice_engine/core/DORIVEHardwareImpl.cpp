#include "voice_engine/core/DORIVEHardwareImpl.h"

#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/platform/DAVUSndCardStream.h"

DORIVEHardwareImpl::DORIVEHardwareImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEHardwareImpl::DORIVEHardwareImpl() - ctor");
}

DORIVEHardwareImpl::~DORIVEHardwareImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEHardwareImpl::~DORIVEHardwareImpl() - dtor");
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

// The engine runs its own sound-card stream on the platform's one voice device: nothing below is
// offered, and no output is written.

int DORIVEHardwareImpl::DORIVE_GetCPULoad(int&)
{
    Trace(DAVU::kTraceApiCall, "GetCPULoad()");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetSystemCPULoad(int&)
{
    Trace(DAVU::kTraceApiCall, "GetSystemCPULoad(loadPercent=?)");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetNumOfSoundDevices(int&, int&)
{
    Trace(DAVU::kTraceApiCall, "GetNumOfSoundDevices(playout=?, recording=?)");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetRecordingDeviceName(int index, char*, int nameLength, char*, int guidLength)
{
    Trace(DAVU::kTraceApiCall, "GetRecordingDeviceName(index=%d, nameLen=%d, guidLen=%d)", index, nameLength,
          guidLength);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetPlayoutDeviceName(int index, char*, int nameLength, char*, int guidLength)
{
    Trace(DAVU::kTraceApiCall, "GetPlayoutDeviceName(index=%d, nameLen=%d, guidLen=%d)", index, nameLength, guidLength);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_SetSoundDevices(int recordingIndex, int playoutIndex, bool disableMicBoost,
                                               DAVU_StereoChannel recordingChannel)
{
    Trace(DAVU::kTraceApiCall,
          "SetSoundDevices(recordingIndex=%d, playoutIndex=%d, disableMicBoost=%d, recordingChannel=%d)",
          recordingIndex, playoutIndex, disableMicBoost, recordingChannel);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_SetSoundDevices(const char* recordingDevice, const char* playoutDevice)
{
    Trace(DAVU::kTraceApiCall, "SetSoundDevices(recordingDevice=%s, playoutDevice=%s)",
          recordingDevice != nullptr ? recordingDevice : "(null)", playoutDevice != nullptr ? playoutDevice : "(null)");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetPlayoutDeviceStatus(bool&)
{
    Trace(DAVU::kTraceApiCall, "GetPlayoutDeviceStatus()");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetRecordingDeviceStatus(bool&)
{
    Trace(DAVU::kTraceApiCall, "GetRecordingDeviceStatus()");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_SoundDeviceControl(unsigned int param1, unsigned int param2, unsigned int param3)
{
    Trace(DAVU::kTraceApiCall, "SoundDeviceControl(%i, %i, %i)", static_cast<int>(param1), static_cast<int>(param2),
          static_cast<int>(param3));
    return Fail(kVeNotSupported, DAVU::kTraceError, "  No support for controlling sound device => _lastError = %d",
                kVeNotSupported);
}

int DORIVEHardwareImpl::DORIVE_SetSoundCardObject(SndCardObject&)
{
    Trace(DAVU::kTraceApiCall, "SetSoundCardObject()");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_NeedMorePlayData(short*, int samplingFreqHz, int currentDelayMs, int encoding, int&)
{
    Trace(DAVU::kTraceApiCall, "NeedMorePlayData(samplingFreqHz=%d, currentDelayMs=%d, encoding=%d)", samplingFreqHz,
          currentDelayMs, encoding);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_RecordedDataIsAvailable(short*, int samplingFreqHz, int currentDelayMs, int decoding,
                                                       int&)
{
    Trace(DAVU::kTraceApiCall, "DORIVE_RecordedDataIsAvailable(samplingFreqHz=%d, currentDelayMs=%d, decoding=%d)",
          samplingFreqHz, currentDelayMs, decoding);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetDevice(char*, unsigned int length)
{
    Trace(DAVU::kTraceApiCall, "GetDevice(length=%u)", length);
    return Fail(kVeNotSupported, DAVU::kTraceError, "  _WIN32_WCE and __SYMBIAN32__ are undefined => _lastError = %d",
                kVeNotSupported);
}

int DORIVEHardwareImpl::DORIVE_GetPlatform(char*, unsigned int length)
{
    Trace(DAVU::kTraceApiCall, "GetPlatform(%u)", length);
    return Fail(kVeNotSupported, DAVU::kTraceError, "  _WIN32_WCE is undefined => _lastError = %d", kVeNotSupported);
}

int DORIVEHardwareImpl::DORIVE_GetOS(char*, unsigned int length)
{
    Trace(DAVU::kTraceApiCall, "GetOS(length=%u)", length);
    return Fail(kVeNotSupported, DAVU::kTraceError, "  _WIN32_WCE is undefined => _lastError = %d", kVeNotSupported);
}

int DORIVEHardwareImpl::DORIVE_SetGrabPlayout(bool enable)
{
    Trace(DAVU::kTraceApiCall, "GrabPlayout(enable=%i)", enable);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_SetGrabRecording(bool enable)
{
    Trace(DAVU::kTraceApiCall, "SetGrabRecording(enable=%d)", enable);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_SetLoudspeakerStatus(bool enable)
{
    Trace(DAVU::kTraceApiCall, "SetLoudspeakerStatus(enable=%i)", enable);
    return Fail(kVeNotSupported, DAVU::kTraceError, "  _WIN32_WCE is undefined => _lastError = %d", kVeNotSupported);
}

int DORIVEHardwareImpl::DORIVE_SetSamplingRate(int freqkHz)
{
    Trace(DAVU::kTraceApiCall, "SetSamplingRate(freqkHz=%d)", freqkHz);
    return Fail(kVeNotSupported, DAVU::kTraceError, "  No support for set sndcard sampling rate => _lastError = %d",
                kVeNotSupported);
}

int DORIVEHardwareImpl::DORIVE_GetSamplingRate(int&)
{
    Trace(DAVU::kTraceApiCall, "GetSamplingRate()");
    return Fail(kVeNotSupported, DAVU::kTraceError, "  No support for get sndcard sampling rate => _lastError = %d",
                kVeNotSupported);
}
