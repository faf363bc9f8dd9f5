/*
 * Answers a host's sound-hardware calls for an engine that runs its own card. One call does real
 * work: the reset, which goes to the DAVUSndCardStream that SoundCard() returns. The others turn
 * the request down, either through NotSupported() or through Fail() with kVeNotSupported and a
 * trace text of their own. Every entry point first opens a CApiCall with kNoLock, so none of them
 * asks for the API lock, and none touches the reference count.
 */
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
    CApiCall api(*this, kNoLock, "ResetAudioDevice()");
    DAVUSndCardStream* pCard = SoundCard();
    // The null test has to stand first, as the || then skips the call when there is no card. A
    // missing card and a negative result from the card end in the same error, so the error code
    // does not tell a host which of the two it was. Zero and positive results count as success.
    if (pCard == nullptr || pCard->ResetAudioDevice() < 0)
    {
        return Fail(kVeSoundDeviceFailed, DAVU::kTraceError, "  Failed to reset sound device");
    }
    return 0;
}

// The engine runs its own sound-card stream on the platform's one voice device: nothing below is
// offered, and no output is written.

int DORIVEHardwareImpl::DORIVE_GetCPULoad(int&)
{
    // The output parameter has no name here, so the body cannot write it: the caller's variable
    // keeps its old value and must not be read as a load.
    CApiCall api(*this, kNoLock, "GetCPULoad()");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetSystemCPULoad(int&)
{
    CApiCall api(*this, kNoLock, "GetSystemCPULoad(loadPercent=?)");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetNumOfSoundDevices(int&, int&)
{
    CApiCall api(*this, kNoLock, "GetNumOfSoundDevices(playout=?, recording=?)");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetRecordingDeviceName(int index, char*, int nameLength, char*, int guidLength)
{
    // The two lengths are traced but neither buffer is looked at, so null buffers or zero lengths
    // make no difference to the result.
    CApiCall api(*this, kNoLock, "GetRecordingDeviceName(index=%d, nameLen=%d, guidLen=%d)", index, nameLength,
                 guidLength);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetPlayoutDeviceName(int index, char*, int nameLength, char*, int guidLength)
{
    CApiCall api(*this, kNoLock, "GetPlayoutDeviceName(index=%d, nameLen=%d, guidLen=%d)", index, nameLength,
                 guidLength);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_SetSoundDevices(int recordingIndex, int playoutIndex, bool disableMicBoost,
                                               DAVU_StereoChannel recordingChannel)
{
    CApiCall api(*this, kNoLock,
                 "SetSoundDevices(recordingIndex=%d, playoutIndex=%d, disableMicBoost=%d, recordingChannel=%d)",
                 recordingIndex, playoutIndex, disableMicBoost, recordingChannel);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_SetSoundDevices(const char* recordingDevice, const char* playoutDevice)
{
    // Handing a null pointer to %s is undefined, so a null name is traced as the text (null). The
    // names serve the trace and nothing else.
    CApiCall api(*this, kNoLock, "SetSoundDevices(recordingDevice=%s, playoutDevice=%s)",
                 recordingDevice != nullptr ? recordingDevice : "(null)",
                 playoutDevice != nullptr ? playoutDevice : "(null)");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetPlayoutDeviceStatus(bool&)
{
    CApiCall api(*this, kNoLock, "GetPlayoutDeviceStatus()");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetRecordingDeviceStatus(bool&)
{
    CApiCall api(*this, kNoLock, "GetRecordingDeviceStatus()");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_SoundDeviceControl(unsigned int param1, unsigned int param2, unsigned int param3)
{
    // %i expects a signed int, hence the casts. Large values turn negative in the trace:
    // 4294967295 shows up as -1.
    CApiCall api(*this, kNoLock, "SoundDeviceControl(%i, %i, %i)", static_cast<int>(param1), static_cast<int>(param2),
                 static_cast<int>(param3));
    return Fail(kVeNotSupported, DAVU::kTraceError, "  No support for controlling sound device");
}

int DORIVEHardwareImpl::DORIVE_SetSoundCardObject(SndCardObject&)
{
    // The host's object is neither stored nor called, so its lifetime does not depend on this
    // call.
    CApiCall api(*this, kNoLock, "SetSoundCardObject()");
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_NeedMorePlayData(short*, int samplingFreqHz, int currentDelayMs, int encoding, int&)
{
    // No samples are produced and the length output stays as it was. A host that plays the buffer
    // without looking at the result plays whatever the buffer already held.
    CApiCall api(*this, kNoLock, "NeedMorePlayData(samplingFreqHz=%d, currentDelayMs=%d, encoding=%d)", samplingFreqHz,
                 currentDelayMs, encoding);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_RecordedDataIsAvailable(short*, int samplingFreqHz, int currentDelayMs, int decoding,
                                                       int&)
{
    CApiCall api(*this, kNoLock, "DORIVE_RecordedDataIsAvailable(samplingFreqHz=%d, currentDelayMs=%d, decoding=%d)",
                 samplingFreqHz, currentDelayMs, decoding);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_GetDevice(char*, unsigned int length)
{
    CApiCall api(*this, kNoLock, "GetDevice(length=%u)", length);
    // The reason goes to the trace, while the device buffer stays as it was, without even a
    // terminating NUL.
    return Fail(kVeNotSupported, DAVU::kTraceError, "  _WIN32_WCE and __SYMBIAN32__ are undefined");
}

int DORIVEHardwareImpl::DORIVE_GetPlatform(char*, unsigned int length)
{
    CApiCall api(*this, kNoLock, "GetPlatform(%u)", length);
    return Fail(kVeNotSupported, DAVU::kTraceError, "  _WIN32_WCE is undefined");
}

int DORIVEHardwareImpl::DORIVE_GetOS(char*, unsigned int length)
{
    CApiCall api(*this, kNoLock, "GetOS(length=%u)", length);
    return Fail(kVeNotSupported, DAVU::kTraceError, "  _WIN32_WCE is undefined");
}

int DORIVEHardwareImpl::DORIVE_SetGrabPlayout(bool enable)
{
    CApiCall api(*this, kNoLock, "GrabPlayout(enable=%i)", enable);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_SetGrabRecording(bool enable)
{
    CApiCall api(*this, kNoLock, "SetGrabRecording(enable=%d)", enable);
    return NotSupported();
}

int DORIVEHardwareImpl::DORIVE_SetLoudspeakerStatus(bool enable)
{
    // Switching off is refused just like switching on.
    CApiCall api(*this, kNoLock, "SetLoudspeakerStatus(enable=%i)", enable);
    return Fail(kVeNotSupported, DAVU::kTraceError, "  _WIN32_WCE is undefined");
}

int DORIVEHardwareImpl::DORIVE_SetSamplingRate(int freqkHz)
{
    // The rate is traced but not judged, so a usual rate and a negative one give the same error.
    CApiCall api(*this, kNoLock, "SetSamplingRate(freqkHz=%d)", freqkHz);
    return Fail(kVeNotSupported, DAVU::kTraceError, "  No support for set sndcard sampling rate");
}

int DORIVEHardwareImpl::DORIVE_GetSamplingRate(int&)
{
    CApiCall api(*this, kNoLock, "GetSamplingRate()");
    return Fail(kVeNotSupported, DAVU::kTraceError, "  No support for get sndcard sampling rate");
}
