// The engine's audio device: one stream with a playout and a capture direction, exchanging 10 ms
// blocks of 16-bit mono samples with its observer (the engine). Operations that this device does
// not offer answer -1.
#pragma once

class SndCardObject;

// What the stream calls on the engine.
class DAVUSndCardStreamObserver
{
public:
    // One 10 ms playout block into audio and its sample count into *samples; 0 or -1.
    virtual int NeedMorePlayData(short* audio, int* samples, int fs, bool stereo, int encoding) = 0;
    // One captured 10 ms block with the current delay in ms; the engine may write a new
    // microphone level. 0 or -1.
    virtual int RecordedDataIsAvailable(short* audio, unsigned int* newMicLevel, int samples, int delayMs,
                                        unsigned int micLevel, int fs, int decoding, int* encodingDone) = 0;
    // 1 capture cannot start, 2 playout cannot start, 3 playout lost, 4 capture lost.
    virtual int ProblemIsReported(int problem) = 0;
    virtual int InitializationIsComplete(int) { return -1; }

protected:
    virtual ~DAVUSndCardStreamObserver() {}
};

class DAVUSndCardStream
{
public:
    // A stream bound to the observer; null for a null observer. The two integers are not used.
    static DAVUSndCardStream* CreateSndCardStream(DAVUSndCardStreamObserver* observer, int hardwareId, int audiolib);

    virtual ~DAVUSndCardStream() {}

    virtual int Lock() = 0;
    virtual int UnLock() = 0;
    virtual int Initialize() = 0;
    virtual int ShutDown() = 0;
    virtual int InitSpeaker() = 0;
    virtual int InitMicrophone(bool) = 0;
    virtual int InitRecording() = 0;
    virtual int InitPlayback() = 0;
    virtual int StartRecording() = 0;
    virtual int StartPlayback() = 0;
    virtual int StopRecording() = 0;
    virtual int StopPlayback() = 0;
    virtual int RecordingIsInitialized() = 0;
    virtual int PlaybackIsInitialized() = 0;
    virtual int IsPlaying() = 0;
    virtual int IsRecording() = 0;
    virtual int GetMicLevel() = 0;
    virtual int SetMicLevel(unsigned int) = 0;
    virtual int GetSpeakerLevel() = 0;
    virtual int SetSpeakerLevel(unsigned int) = 0;
    virtual int GetWaveOutLevel() = 0;
    virtual int SetWaveOutLevel(unsigned int) = 0;
    virtual int GetRecordingDelay() = 0;
    virtual int GetPlaybackDelay() = 0;
    virtual int GetPlaybackBufferSize() = 0;
    virtual int SetDevices(unsigned int, unsigned int) = 0;
    virtual int GetDevices(unsigned int*, unsigned int*) = 0;
    virtual int RecordingIsAvailable() = 0;
    virtual int PlaybackIsAvailable() = 0;
    virtual int SetStereo(bool) = 0;
    virtual int GetStereo() = 0;
    virtual int SetRecChannel(int) { return -1; }
    virtual int SetAGC(bool) = 0;
    virtual int GetAGC() = 0;
    virtual int GetCPULoad() = 0;
    virtual int SetEC(bool) { return -1; }
    virtual int ResetAudioDevice() { return -1; }
    virtual int SetDevices(char const*, char const*) { return -1; }
    virtual int GetSampleFreq() { return -1; }
    virtual int SetSampleFreq(unsigned int) { return -1; }
    virtual int SetSoundCardObject(SndCardObject*) { return -1; }
    virtual int SetRecordingDelay(int) { return -1; }
    virtual int SetPlaybackDelay(int) { return -1; }
    virtual int SoundDeviceControl(unsigned int, unsigned int, unsigned int) { return -1; }
    virtual int ActivateLoudspeaker(bool) { return -1; }
    virtual int SetAndroidObjects(void*, void*) { return -1; }
    virtual int SetPlayoutSpeaker(bool) { return -1; }
    virtual int GetNumDevsRecording() { return -1; }
    virtual int GetNumDevsPlayout() { return -1; }
    virtual int GetRecordingDevName(int, char*, int, char*, int) { return -1; }
    virtual int GetPlayoutDevName(int, char*, int, char*, int) { return -1; }

protected:
    DAVUSndCardStream() {}
};
