// The sound-card stream over one voice I/O audio unit that carries both directions, mono 16-bit at
// the device's rate, with the engine working in blocks of N = rate / 100 samples. Accepted device
// rates are 8000, 16000, 32000 and 48000 Hz; at any other rate nothing starts and the observer
// hears of a device problem. The unit's render callback asks the engine for blocks and keeps what
// did not fit for the next callback; its input callback cuts the microphone frames into a pool of
// 20 blocks, which the send thread hands to the engine oldest first. The pool is a single-producer,
// single-consumer hand-off without locks: the input callback owns empty and filling blocks, the
// send thread full ones. While the microphone's blocks flow, the send thread waits for the next
// one, which wakes it as it fills, rather than looking every 5 ms. While recording runs without the
// device's microphone (none opens, the unit cannot start or the input is lost), the send thread
// hands the engine silence on the clock instead, so that a call still sends. The send thread also
// performs every shutdown and restart of the unit, so API calls never wait for it; it stops the
// unit outside the stream lock, since a callback being waited for may itself be waiting for that
// lock inside the engine.
#pragma once

#include <stdint.h>

#include <atomic>

#include "base/audiounit/AudioUnitTypes.h"
#include "voice_engine/platform/DAVUSndCardStream.h"

namespace platform
{
class CAudioUnit;
}
class DAVUCriticalSection;
class DAVUEvent;
class DAVUThread;

class DAVUIPhoneSndCardStream : public DAVUSndCardStream
{
public:
    // Blocks of 10 ms at up to 48000 Hz, and 200 ms of capture.
    static constexpr int kMAX_BLOCK = 480;
    static constexpr int kREC_BLOCKS = 20;
    // The largest input callback whose frames are rendered.
    static constexpr uint32_t kMAX_INPUT_FRAMES = 8192;

    explicit DAVUIPhoneSndCardStream(DAVUSndCardStreamObserver* observer);
    ~DAVUIPhoneSndCardStream() override;

    int Lock() override;
    int UnLock() override;
    int Initialize() override;
    int ShutDown() override;
    int InitSpeaker() override;
    int InitMicrophone(bool) override;
    int InitRecording() override;
    int InitPlayback() override;
    int StartRecording() override;
    int StartPlayback() override;
    int StopRecording() override;
    int StopPlayback() override;
    int RecordingIsInitialized() override { return _recIsInitialized.load(std::memory_order_acquire); }
    int PlaybackIsInitialized() override { return _playIsInitialized.load(std::memory_order_acquire); }
    int IsPlaying() override { return _playing.load(std::memory_order_acquire); }
    int IsRecording() override { return _recording.load(std::memory_order_acquire); }
    int GetMicLevel() override { return -1; }
    int SetMicLevel(unsigned int) override { return -1; }
    int GetSpeakerLevel() override { return -1; }
    int SetSpeakerLevel(unsigned int) override { return -1; }
    int GetWaveOutLevel() override { return -1; }
    int SetWaveOutLevel(unsigned int) override { return -1; }
    int GetRecordingDelay() override { return _recordingDelay.load(std::memory_order_relaxed); }
    int GetPlaybackDelay() override { return _playbackDelay.load(std::memory_order_relaxed); }
    int GetPlaybackBufferSize() override { return 0; }
    using DAVUSndCardStream::SetDevices;
    int SetDevices(unsigned int, unsigned int) override { return -1; }
    int GetDevices(unsigned int*, unsigned int*) override { return -1; }
    int RecordingIsAvailable() override { return -1; }
    int PlaybackIsAvailable() override { return -1; }
    int SetStereo(bool) override { return -1; }
    int GetStereo() override { return 0; }
    int SetAGC(bool enable) override;
    int GetAGC() override { return _agc.load(std::memory_order_relaxed); }
    int GetCPULoad() override { return -1; }
    int ResetAudioDevice() override;

    // The engine's block rate: 8000, 16000, 32000 or 48000, 0 while the device runs at another.
    int SampleFreq() const { return _sampleFreq.load(std::memory_order_acquire); }
    // Samples held in the capture pool.
    int RecSamplesBuffered() const { return _recSamplesBuffered.load(std::memory_order_acquire); }
    // Input callbacks that found the pool full.
    uint32_t RecordingOverflows() const { return _recOverflows.load(std::memory_order_relaxed); }
    // Pauses the send thread began (a test follows the thread on the simulated clock with it).
    uint32_t SendThreadWaits() const { return _sendThreadWaits.load(std::memory_order_acquire); }
    // The send thread waits without limit (or is about to): it has been idle for a while.
    bool SendThreadAsleep() const { return _sendThreadAsleep.load(); }
    // The send thread waits for the microphone's next block (or is about to), at most
    // kCAPTURE_WAIT_MS of the clock.
    bool SendThreadAwaitsBlock() const { return _awaitingBlock.load(); }
    static constexpr unsigned long kCAPTURE_WAIT_MS = 20;

    static bool Run(void* obj);
    static int32_t PlayoutProcess(void* context, uint32_t* actionFlags, const platform::SAudioTimeStamp* timeStamp,
                                  uint32_t busNumber, uint32_t numberFrames, platform::SAudioBufferList* data);
    static int32_t RecordProcess(void* context, uint32_t* actionFlags, const platform::SAudioTimeStamp* timeStamp,
                                 uint32_t busNumber, uint32_t numberFrames, platform::SAudioBufferList* data);

private:
    bool SendThread();
    // Ends the send thread and frees it; false, leaving it to end by itself, on that thread.
    bool StopSendThread();
    // The 5 ms pause of the send thread; false when ShutDown cut it short.
    bool SendThreadPause();
    // After a block was delivered: the wait until the input callback fills the next one, at most
    // kCAPTURE_WAIT_MS (the input may have stopped); none when one is full already. True when
    // the wait ended with the event set rather than at its limit.
    bool WaitForCapturedBlock();
    // A whole block waits in the pool.
    bool BlockPooled() const;
    // No unit, no recording and nothing pending: the send thread has nothing to do.
    bool SendThreadIdle() const;
    // The send thread waits without limit while it stays idle; WakeSendThread ends the wait.
    void SendThreadSleep();
    void WakeSendThread();
    // True when it delivered a block.
    bool DeliverRecordedBlocks();
    // While recording runs without the device's microphone: a block of silence for every 10 ms
    // of the clock.
    void DeliverSilentBlocks();
    void RestartPart();
    int InitPlayOrRecord();
    int ShutdownPlayOrRecord();
    // The stopping part of ShutdownPlayOrRecord for a unit already taken out of the stream.
    static void DisposeUnit(platform::CAudioUnit* unit);
    void Playout(uint32_t numberFrames, platform::SAudioBufferList* data);
    void Record(uint32_t* actionFlags, const platform::SAudioTimeStamp* timeStamp, uint32_t busNumber,
                uint32_t numberFrames);
    // True when a block was completed.
    bool PutIntoPool(const int16_t* samples, uint32_t count, int blockSize);
    void UpdatePlaybackDelay();
    void UpdateRecordingDelay(int blockSize);
    // Output + I/O buffer + unit latency, or the input side's, in whole ms less half a ms.
    int MeasureDelay(bool output);
    // Under the stream lock.
    int32_t StartUnit();
    // Under the stream lock, when a start failed or left a side silent: while tries are left and
    // another stream held the device (busy), a restart is set for later on the clock and true
    // returned (nothing to report).
    bool RetryBusyDeviceLater(bool busy);
    // Send thread: the restart set, once due.
    void RetryBusyDevice();
    // Under the stream lock, when the engine stops both directions.
    void ForgetBusyDevice();
    bool DirectionRuns(platform::EAudioDirection direction);
    // The unit opened without that side because another stream held it.
    bool DirectionBusy(platform::EAudioDirection direction);
    static void ProblemListener(void* context, platform::EAudioProblem problem);
    void ReportProblem(int problem);

    DAVUSndCardStreamObserver* _observer;
    // Render callback only.
    int16_t _playoutBuffer[kMAX_BLOCK];
    uint32_t _playoutBufferUsed;
    std::atomic<bool> _playoutResetPending{false};
    // The capture pool: lengths and sequence numbers are published with release/acquire.
    int16_t _recBuffer[kREC_BLOCKS][kMAX_BLOCK];
    std::atomic<uint32_t> _recLength[kREC_BLOCKS];
    std::atomic<uint32_t> _recSeq[kREC_BLOCKS];
    // Input callback only: the next sequence number, and the block being filled (-1: none).
    uint32_t _recSeqCounter;
    int _recFilling;
    // Blocks numbered below this are left from before the latest start: dropped, not delivered.
    std::atomic<uint32_t> _recFirstValidSeq{0};
    std::atomic<bool> _recResetPending{false};
    // Send thread only: the number of the block it delivers next. Blocks go out in this order
    // only: its scan of the pool is not one moment, and may find a later block already full
    // while the earlier one it passed was still filling.
    uint32_t _recNextSeq = 0;
    std::atomic<int32_t> _recSamplesBuffered{0};
    std::atomic<uint32_t> _recOverflows{0};
    int16_t _recScratch[kMAX_INPUT_FRAMES];
    std::atomic<int> _sampleFreq{0};
    // Send thread only: silent capture since that time, and its blocks delivered.
    bool _silentCapture = false;
    uint64_t _silentStartMs = 0;
    uint64_t _silentBlocks = 0;
    DAVUCriticalSection* _critSect;
    DAVUThread* _sendThread;
    unsigned int _sendThreadId;
    DAVUEvent* _sendEvent;
    std::atomic<uint32_t> _sendThreadWaits{0};
    std::atomic<bool> _sendThreadAsleep{false};
    // Set by the send thread before it waits for a block; the input callback that fills one takes
    // it and sets the event.
    std::atomic<bool> _awaitingBlock{false};
    // Send thread only: passes in a row that found it idle.
    int _idlePasses = 0;
    // Send thread only: its last wait for a block was ended by the event, not by its limit.
    bool _captureWaitWoken = false;
    // Written under the stream lock; the callbacks read it, the unit calling them being alive.
    std::atomic<platform::CAudioUnit*> _auRemoteIO{nullptr};
    std::atomic<bool> _playing{false};
    std::atomic<bool> _recording{false};
    std::atomic<bool> _recIsInitialized{false};
    std::atomic<bool> _playIsInitialized{false};
    std::atomic<bool> _agc{false};
    std::atomic<bool> _shutdown{false};
    // Under the stream lock: the device was busy when the unit opened, and the tries left.
    bool _deviceBusy = false;
    int _busyTriesLeft;
    // The restart set for a busy device, and when it is due.
    std::atomic<bool> _busyRetryPending{false};
    std::atomic<uint64_t> _busyRetryAtMs{0};
    // Under the stream lock.
    bool _initPlayAfter;
    bool _startPlayAfter;
    bool _initRecAfter;
    bool _startRecAfter;
    std::atomic<int> _playbackDelay{0};
    std::atomic<int> _playbackDelayUpdateCount{9999};
    std::atomic<int> _recordingDelay{0};
    std::atomic<int> _recordingDelayHW{0};
    std::atomic<int> _recordingDelayUpdateCount{9999};
};
