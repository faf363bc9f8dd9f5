// A sound card the caller steps itself: every operation accepted, the engine's card lock a plain
// recursive mutex. Benchmarks and fuzz targets drive the engine's callbacks directly over it.
#pragma once

#include <mutex>

#include "voice_engine/platform/DAVUSndCardStream.h"

namespace test_support
{
// Holds no state but the lock and starts no thread, so nothing happens between the caller's own
// steps. The start, stop and init calls return 0, while the level setters and device selection
// return -1.
class CAcceptingSndCard : public DAVUSndCardStream
{
public:
    // Blocks until the mutex is free. The thread that holds it may lock again, but must call
    // UnLock once for each Lock, and from that same thread.
    int Lock() override
    {
        m_mutex.lock();
        return 0;
    }
    int UnLock() override
    {
        m_mutex.unlock();
        return 0;
    }
    int Initialize() override { return 0; }
    int ShutDown() override { return 0; }
    int InitSpeaker() override { return 0; }
    int InitMicrophone(bool) override { return 0; }
    int InitRecording() override { return 0; }
    int InitPlayback() override { return 0; }
    int StartRecording() override { return 0; }
    int StartPlayback() override { return 0; }
    int StopRecording() override { return 0; }
    int StopPlayback() override { return 0; }
    // The state queries give fixed answers: IsPlaying returns 0 even after StartPlayback.
    int RecordingIsInitialized() override { return 0; }
    int PlaybackIsInitialized() override { return 0; }
    int IsPlaying() override { return 0; }
    int IsRecording() override { return 0; }
    int GetMicLevel() override { return -1; }
    int SetMicLevel(unsigned int) override { return -1; }
    int GetSpeakerLevel() override { return -1; }
    int SetSpeakerLevel(unsigned int) override { return -1; }
    int GetWaveOutLevel() override { return -1; }
    int SetWaveOutLevel(unsigned int) override { return -1; }
    int GetRecordingDelay() override { return 0; }
    int GetPlaybackDelay() override { return 0; }
    int GetPlaybackBufferSize() override { return 0; }
    using DAVUSndCardStream::SetDevices;
    int SetDevices(unsigned int, unsigned int) override { return -1; }
    // Returns -1 and leaves both output values untouched, so a caller must not read them.
    int GetDevices(unsigned int*, unsigned int*) override { return -1; }
    int RecordingIsAvailable() override { return -1; }
    int PlaybackIsAvailable() override { return -1; }
    int SetStereo(bool) override { return -1; }
    int GetStereo() override { return 0; }
    int SetAGC(bool) override { return 0; }
    int GetAGC() override { return 0; }
    int GetCPULoad() override { return -1; }

private:
    // Recursive, so that a thread already inside the lock can take it again without deadlock.
    std::recursive_mutex m_mutex;
};
}  // namespace test_support
