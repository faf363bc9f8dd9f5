/*
 * Connects the engine's observer to one voice I/O unit that serves loudspeaker and microphone
 * together. The unit's render callback pulls 10 ms blocks from the observer, and its input
 * callback sorts captured frames into a pool that a send thread empties towards the observer.
 * Stopping or resetting does not dispose of the unit on the caller's thread: the call raises
 * _shutdown, and the send thread then takes the unit down and replays the start wishes noted
 * meanwhile. The start and stop calls take _critSect, while the callbacks share state through
 * atomics. Initialize must come first, because without the send thread no recorded block is
 * delivered and no restart happens.
 */
#include "voice_engine/platform/DAVUIPhoneSndCardStream.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/CAudioUnit.h"
#include "base/clock/PlatformClock.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUEvent.h"
#include "voice_engine/platform/DAVUThread.h"
#include "voice_engine/platform/DAVUTrace.h"

using platform::CAudioUnit;

namespace
{
constexpr DAVU_TraceFilter kSTREAM = static_cast<DAVU_TraceFilter>(DAVU::kTraceStream);
constexpr DAVU_TraceFilter kDEBUG = static_cast<DAVU_TraceFilter>(DAVU::kTraceDebug);
constexpr DAVU_TraceFilter kDEBUGINFO = static_cast<DAVU_TraceFilter>(DAVU::kTraceDebugInfo);
constexpr DAVU_TraceFilter kWARNING = static_cast<DAVU_TraceFilter>(DAVU::kTraceWarning);
constexpr DAVU_TraceFilter kERROR = static_cast<DAVU_TraceFilter>(DAVU::kTraceError);
constexpr DAVU_TraceFilter kCRITICAL = static_cast<DAVU_TraceFilter>(DAVU::kTraceCritical);
constexpr DAVU_TraceFilter kMEMORY = static_cast<DAVU_TraceFilter>(DAVU::kTraceMemory);

constexpr unsigned long kSEND_THREAD_PAUSE_MS = 5;
// With no unit, no recording and nothing pending for this many passes (a second), or at once
// after the unit was disposed of, the send thread sleeps until the engine asks for the device
// again: an idle program takes no processor time.
constexpr int kIDLE_PASSES_BEFORE_SLEEP = 200;
constexpr unsigned long kWAIT_WITHOUT_LIMIT_MS = 0xFFFFFFFFul;
// The counters measure when they pass 99 and then restart at 0, so one block in 100 measures:
// about once a second with 10 ms blocks.
constexpr int kDELAY_MEASURE_EVERY = 99;
// Stored in a counter to make the very next block measure: 9999 + 1 is above 99.
constexpr int kDELAY_REARM = 9999;
constexpr unsigned int kMIC_LEVEL = 127;
// Asked of the audio session in Initialize, and used for silent blocks when the device rate is
// unknown.
constexpr double kPREFERRED_RATE = 16000.0;
// A device, or a side of it, held by another stream (a ringback still playing on a card that opens
// once, or opens each side for one stream) is tried again this often, so that a call does not lose
// its microphone or loudspeaker to a sound about to stop.
constexpr int kBUSY_TRIES = 10;
// Ten tries at least 100 ms apart give the other stream about a second to let go.
constexpr uint64_t kBUSY_RETRY_MS = 100;

// The device rates the engine's blocks fit, each accepted within 10 Hz.
int EngineRate(double dHardwareRate)
{
    // Returns the nominal rate, so that block sizes come out whole: a hardware rate of 15995 gives
    // 16000 and blocks of 160 samples. The bounds are exclusive, so 16010 matches nothing. A rate
    // such as 44100 falls through to 0, which the callers take as no usable block size.
    for (int nRate : {8000, 16000, 32000, 48000})
    {
        if (dHardwareRate > nRate - 10 && dHardwareRate < nRate + 10)
        {
            return nRate;
        }
    }
    return 0;
}

// Seconds to whole microseconds, truncated.
int Microseconds(double dSeconds)
{
    return static_cast<int>(dSeconds * 1000000.0);
}

// The stream whose send thread this is.
thread_local const DAVUIPhoneSndCardStream* t_pSendThreadOf = nullptr;

// Sequence numbers run on through wrap-around.
bool SeqBefore(uint32_t uA, uint32_t uB)
{
    // The subtraction wraps modulo 2^32 and the sign of the result gives the order: 0xFFFFFFFF
    // minus 1 is 0xFFFFFFFE, read as -2, so 0xFFFFFFFF comes before 1. This holds while the two
    // numbers are less than 2^31 apart.
    return static_cast<int32_t>(uA - uB) < 0;
}
}  // namespace

// An observer is required because the callbacks and the send thread use it without a null check.
// Null also comes back when there is no memory. The two integers have no effect.
DAVUSndCardStream* DAVUSndCardStream::CreateSndCardStream(DAVUSndCardStreamObserver* observer, int, int)
{
    if (observer == nullptr)
    {
        return nullptr;
    }
    return new (std::nothrow) DAVUIPhoneSndCardStream(observer);
}

// Creates neither thread nor unit: Initialize starts the thread and InitPlayOrRecord opens the
// unit. A _recFilling of -1 means that no pool block is partly filled.
DAVUIPhoneSndCardStream::DAVUIPhoneSndCardStream(DAVUSndCardStreamObserver* observer)
    : _observer(observer),
      _playoutBufferUsed(0),
      _recSeqCounter(0),
      _recFilling(-1),
      _critSect(DAVUCriticalSection::CreateCriticalSection()),
      _sendThread(nullptr),
      _sendThreadId(0),
      _sendEvent(DAVUEvent::CreateDavuEvent()),
      _busyTriesLeft(kBUSY_TRIES),
      _initPlayAfter(false),
      _startPlayAfter(false),
      _initRecAfter(false),
      _startRecAfter(false)
{
    memset(_playoutBuffer, 0, sizeof(_playoutBuffer));
    memset(_recBuffer, 0, sizeof(_recBuffer));
    memset(_recScratch, 0, sizeof(_recScratch));
    // A length of 0 marks a pool block as free. Relaxed stores are enough here, since no other
    // thread knows the object yet.
    for (int i = 0; i < kREC_BLOCKS; ++i)
    {
        _recLength[i].store(0, std::memory_order_relaxed);
        _recSeq[i].store(0, std::memory_order_relaxed);
    }
    DAVUTrace::AddOldStyle(kMEMORY, "DAVUIPhoneSndCardStream::DAVUIPhoneSndCardStream");
}

DAVUIPhoneSndCardStream::~DAVUIPhoneSndCardStream()
{
    DAVUTrace::AddOldStyle(kMEMORY, "DAVUIPhoneSndCardStream::~DAVUIPhoneSndCardStream");
    // The owner calls ShutDown first; a thread still running would be left with a deleted stream.
    StopSendThread();
    // The order matters: the thread is gone, so nothing can open another unit, and the unit must
    // stop before the event is deleted because its input callback may still signal it.
    DisposeUnit(_auRemoteIO.exchange(nullptr));
    delete _sendEvent;
    delete _critSect;
}

// Takes the same section as the start and stop calls, so a caller can group several of them. While
// it is held the send thread cannot carry out a restart, so each Lock needs a prompt UnLock.
int DAVUIPhoneSndCardStream::Lock()
{
    _critSect->Enter();
    return 0;
}

int DAVUIPhoneSndCardStream::UnLock()
{
    _critSect->Leave();
    return 0;
}

// Clears a leftover shutdown request and creates the send thread once; a second call keeps the
// existing one. The result is -1 only when the thread cannot be created, which includes having no
// event for it to wait on.
int DAVUIPhoneSndCardStream::Initialize()
{
    DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::Initialize()");
    {
        DAVUCriticalSectionScoped lock(*_critSect);
        _shutdown.store(false, std::memory_order_release);
    }
    if (_sendThread != nullptr)
    {
        DAVUTrace::AddOldStyle(kWARNING, "DAVUIPhoneSndCardStream::Initialize Thread already created");
    }
    else
    {
        _sendThread = _sendEvent != nullptr
                          ? DAVUThread::CreateThread(&DAVUIPhoneSndCardStream::Run, this, kRealtimePriority,
                                                     "DAVUSndCardSend", "ve-capture-send")
                          : nullptr;
        if (_sendThread == nullptr)
        {
            DAVUTrace::AddOldStyle(kCRITICAL, "DAVUIPhoneSndCardStream::Initialize CreateThread() error");
            return -1;
        }
        // Done before the start, so that a signal left by an earlier StopSendThread does not cut
        // short the new thread's first wait.
        _sendEvent->Reset();
        DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::initialize - Starting send thread");
        const bool bStarted = _sendThread->Start(_sendThreadId);
        DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::initialize - Send thread started (res=%d)", bStarted);
    }
    // Only a wish: a refusal is traced and ignored, because InitPlayOrRecord reads the rate the
    // unit really opened with.
    const int32_t nResult = platform::CAudioSession::SetPreferredSampleRate(kPREFERRED_RATE);
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kDEBUGINFO, "DAVUIPhoneSndCardStream::Initalize Could not set preferred sample rate (result=%d)", nResult);
    }
    return 0;
}

// Stops the thread before the unit. In the other order a restart on the thread could open a new
// unit after the old one had been disposed of.
int DAVUIPhoneSndCardStream::ShutDown()
{
    DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::ShutDown()");
    {
        DAVUCriticalSectionScoped lock(*_critSect);
        DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::ShutDown - Cancelling shutdown signal (if any)");
        // RestartPart tests this flag again each time it takes the lock, so clearing it keeps a
        // restart already under way from reopening anything.
        _shutdown.store(false, std::memory_order_release);
    }
    if (_sendThread != nullptr)
    {
        DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::ShutDown - Stopping send thread");
        const bool bStopped = StopSendThread();
        DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::ShutDown - Send thread stopped (res=%d)", bStopped);
    }
    ShutdownPlayOrRecord();
    return 0;
}

// Returns true when no thread is left. When called on the send thread itself, for instance from an
// observer call, it returns false and keeps the thread object, since the thread is still running
// in it.
bool DAVUIPhoneSndCardStream::StopSendThread()
{
    if (_sendThread == nullptr)
    {
        return true;
    }
    // Marked first, then woken. In the other order the thread could use up the signal and go back
    // to a wait without limit before it was told to end.
    _sendThread->SetNotAlive();
    _sendEvent->Set();
    if (t_pSendThreadOf == this)
    {
        // The thread cannot wait for itself: it ends after this pass.
        return false;
    }
    // The thread may be stopping a unit, which waits for a callback into this stream: the stream
    // and the thread object stay until it has ended, however long the clock says that takes.
    while (!_sendThread->Stop())
    {
        DAVUTrace::AddOldStyle(kWARNING, "DAVUIPhoneSndCardStream - Send thread still running, waiting for it");
    }
    delete _sendThread;
    _sendThread = nullptr;
    return true;
}

// Nothing to prepare here: the unit that InitPlayOrRecord opens covers both the loudspeaker and
// the microphone.
int DAVUIPhoneSndCardStream::InitSpeaker()
{
    DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::InitSpeaker");
    return 0;
}

int DAVUIPhoneSndCardStream::InitMicrophone(bool)
{
    DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::InitMicrophone");
    return 0;
}

int DAVUIPhoneSndCardStream::SetAGC(bool enable)
{
    _agc.store(enable, std::memory_order_relaxed);
    return 0;
}

// Thread entry, where one call is one pass. SendThread returns true on every path, so the thread
// ends through SetNotAlive and not through the result.
bool DAVUIPhoneSndCardStream::Run(void* obj)
{
    return static_cast<DAVUIPhoneSndCardStream*>(obj)->SendThread();
}

// One pass delivers recorded blocks, makes up silence if there is no microphone and retries a busy
// device. It then either waits or, with _shutdown raised, replaces the unit. The wait is for the
// next captured block while the microphone delivers, a 5 ms pause otherwise, and a sleep without
// limit after 200 idle passes in a row.
bool DAVUIPhoneSndCardStream::SendThread()
{
    t_pSendThreadOf = this;
    const bool bDelivered = DeliverRecordedBlocks();
    DeliverSilentBlocks();
    RetryBusyDevice();
    if (!_shutdown.load(std::memory_order_acquire))
    {
        _idlePasses = SendThreadIdle() ? _idlePasses + 1 : 0;
        // Blocks come from the microphone: the next one wakes the thread. A microphone gone
        // since leaves the pauses to time the silence. A wake that finds no block was set for a
        // block taken before that wait began: the microphone still delivers, and a pause now
        // would hold its next block until the pause ends. One more wait for it, then the pauses.
        if ((bDelivered || _captureWaitWoken) && !_silentCapture)
        {
            const bool bWoken = WaitForCapturedBlock();
            // Only a wake after a pass that delivered earns the extra wait. If the following pass
            // finds no block, the flag turns false whatever ends that wait, and the pass after it,
            // if empty too, goes back to the pauses.
            _captureWaitWoken = bDelivered && bWoken;
            return true;
        }
        _captureWaitWoken = false;
        if (_idlePasses < kIDLE_PASSES_BEFORE_SLEEP)
        {
            SendThreadPause();
            return true;
        }
        // The count starts again after the sleep, so a wake is followed by up to 200 more passes
        // before the thread sleeps again.
        SendThreadSleep();
        _idlePasses = 0;
        return true;
    }
    _captureWaitWoken = false;
    RestartPart();
    // The unit is gone and nothing was asked to open again: the thread sleeps at its next pass,
    // not after a second of passes, so that a short sound leaves nothing awake behind it.
    if (SendThreadIdle())
    {
        _idlePasses = kIDLE_PASSES_BEFORE_SLEEP;
    }
    return true;
}

// The sleep has no time limit, so each change that makes this false must be followed by
// WakeSendThread: storing a unit, starting to record, raising _shutdown and scheduling a busy
// retry all do so. A condition added here needs the same call where it changes.
bool DAVUIPhoneSndCardStream::SendThreadIdle() const
{
    return _auRemoteIO.load() == nullptr && !_recording.load() && !_shutdown.load() && !_busyRetryPending.load();
}

void DAVUIPhoneSndCardStream::SendThreadSleep()
{
    _sendThreadAsleep.store(true);
    // Pairs with the fence in WakeSendThread: either the waker sees the flag and sets the event, or
    // this check sees what the waker changed.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (SendThreadIdle())
    {
        _sendThreadWaits.fetch_add(1, std::memory_order_release);
        _sendEvent->Wait(kWAIT_WITHOUT_LIMIT_MS);
    }
    _sendThreadAsleep.store(false);
}

// The caller must store its change before calling. A thread that is not asleep gets no signal,
// because it sees the change on its next pass, at the latest when its timed wait ends.
void DAVUIPhoneSndCardStream::WakeSendThread()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (_sendThreadAsleep.load())
    {
        _sendEvent->Set();
    }
}

// The event can end the pause early, so StopSendThread does not have to wait it out. The result is
// false when that happened.
bool DAVUIPhoneSndCardStream::SendThreadPause()
{
    _sendThreadWaits.fetch_add(1, std::memory_order_release);
    return _sendEvent->Wait(kSEND_THREAD_PAUSE_MS) != kEventSignaled;
}

// True only when the event ended the wait; false when a full block was already pooled or the time
// ran out. The limit lets the passes go on when the microphone falls silent without notice.
bool DAVUIPhoneSndCardStream::WaitForCapturedBlock()
{
    _awaitingBlock.store(true);
    // Pairs with the fence in Record: either the callback sees the flag and sets the event, or
    // this check sees the block it completed. Both may happen: the event then stays set for the
    // next wait.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    bool bWoken = false;
    if (!BlockPooled())
    {
        _sendThreadWaits.fetch_add(1, std::memory_order_release);
        bWoken = _sendEvent->Wait(kCAPTURE_WAIT_MS) == kEventSignaled;
    }
    _awaitingBlock.store(false);
    return bWoken;
}

// Looks for any complete block, not necessarily the next in order. At 16000 Hz a block is 160
// samples. An unknown rate gives a size of 0, which every length would reach, so it counts as no
// block.
bool DAVUIPhoneSndCardStream::BlockPooled() const
{
    const uint32_t uBlock = uint32_t(_sampleFreq.load(std::memory_order_acquire) / 100);
    for (int i = 0; i < kREC_BLOCKS; ++i)
    {
        if (uBlock != 0 && _recLength[i].load(std::memory_order_acquire) >= uBlock)
        {
            return true;
        }
    }
    return false;
}

// Replaces the unit in stages: it pauses, takes the unit out under the lock, disposes of it
// without the lock, then takes the lock again to replay the wishes. Letting go of the lock in
// between spares API calls from waiting while a device stops.
void DAVUIPhoneSndCardStream::RestartPart()
{
    {
        DAVUCriticalSectionScoped lock(*_critSect);
        DAVUTrace::AddOldStyle(
            kDEBUG,
            "DAVUIPhoneSndCardStream::SendThread - Detected shutdown/restart (shutdown=%d, play=%d, "
            "rec=%d, init play after=%d, start play after=%d, init rec after=%d, start rec after=%d)",
            1, IsPlaying(), IsRecording(), _initPlayAfter, _startPlayAfter, _initRecAfter, _startRecAfter);
    }
    // Taken without the lock, so calls made during these 5 ms can still note or withdraw their
    // wishes, and ShutDown can cancel the request before the unit is touched.
    SendThreadPause();
    CAudioUnit* pUnit = nullptr;
    {
        DAVUCriticalSectionScoped lock(*_critSect);
        DAVUTrace::AddOldStyle(kDEBUG,
                               "DAVUIPhoneSndCardStream::SendThread - Entering shutdown/restart part (shutdown=%d, "
                               "play=%d, rec=%d, init play after=%d, start play after=%d, init rec after=%d, start rec "
                               "after=%d)",
                               _shutdown.load(), IsPlaying(), IsRecording(), _initPlayAfter, _startPlayAfter,
                               _initRecAfter, _startRecAfter);
        if (!_shutdown.load(std::memory_order_acquire))
        {
            DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::SendThread - Leaving shutdown/restart part");
            return;
        }
        DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::SendThread - Shutting down play/rec");
        DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::ShutdownPlayOrRecord()");
        // The exchange gives the pointer to one owner, so the unit cannot be disposed of twice.
        // From here on the input callback finds no unit and returns at once.
        pUnit = _auRemoteIO.exchange(nullptr);
    }
    // Still in the pending state, so API calls only note their wishes meanwhile.
    DisposeUnit(pUnit);
    DAVUCriticalSectionScoped lock(*_critSect);
    // ShutDown may have cancelled the request while the unit was being stopped.
    if (_shutdown.load(std::memory_order_acquire))
    {
        // Lowered before the replay: while it is raised, the four calls below would only note
        // their wishes again and open nothing. They take _critSect once more on this thread, so
        // the section must let its holder enter again.
        _shutdown.store(false, std::memory_order_release);
        // Each side is initialized before it is started, because the start needs the opened unit
        // and its rate. Once playback has opened and started the shared unit, recording finds that
        // done and joins it. The wishes may stay set afterwards, since whoever raises _shutdown
        // next rewrites all four.
        if (_initPlayAfter)
        {
            DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::SendThread - Init playback");
            InitPlayback();
        }
        if (_startPlayAfter)
        {
            DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::SendThread - Start playback");
            StartPlayback();
        }
        if (!_initPlayAfter && !_startPlayAfter)
        {
            DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::SendThread - Not restarting playback");
        }
        if (_initRecAfter)
        {
            DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::SendThread - Init recording");
            InitRecording();
        }
        if (_startRecAfter)
        {
            DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::SendThread - Start recording");
            StartRecording();
        }
        if (!_initRecAfter && !_startRecAfter)
        {
            DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::SendThread - Not restarting recording");
        }
    }
    DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::SendThread - Leaving shutdown/restart part");
}

// Opens and configures the one unit both directions share; the callers hold the lock. The result
// is -1 only when the component or the instance cannot be had. Later errors are traced and the
// unit is kept, and StartUnit then finds out whether it can run.
int DAVUIPhoneSndCardStream::InitPlayOrRecord()
{
    DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::InitPlayOrRecord()");
    if (_auRemoteIO.load() != nullptr)
    {
        DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::InitPlayOrRecord Already initialized");
        return 0;
    }
    const std::shared_ptr<platform::CAudioComponent> pComponent = platform::CAudioComponent::FindVoiceIo();
    if (!pComponent)
    {
        DAVUTrace::AddOldStyle(
            kERROR, "DAVUIPhoneSndCardStream::InitPlayOrRecord Could not find audio component for AU Remote IO");
        return -1;
    }
    CAudioUnit* pUnit = nullptr;
    int32_t nResult = pComponent->NewInstance(pUnit);
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kERROR, "DAVUIPhoneSndCardStream::InitPlayOrRecord Could not create AU Remote IO instance (result=%d)",
            nResult);
        return -1;
    }
    // Stored before the set-up, so that a unit whose set-up fails is still found and disposed of
    // in the usual way.
    _auRemoteIO = pUnit;
    WakeSendThread();
    // The input scope of the input element faces the microphone, and the output scope of the
    // output element faces the loudspeaker. The two opposite faces belong to the application and
    // get their format further down.
    nResult = pUnit->SetEnableIO(platform::eAUDIO_SCOPE_INPUT, platform::eAUDIO_ELEMENT_INPUT, true);
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kERROR, "DAVUIPhoneSndCardStream::InitPlayOrRecord Could not enable IO on input (result=%d)", nResult);
    }
    nResult = pUnit->SetEnableIO(platform::eAUDIO_SCOPE_OUTPUT, platform::eAUDIO_ELEMENT_OUTPUT, true);
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kERROR, "DAVUIPhoneSndCardStream::InitPlayOrRecord Could not enable IO on output (result=%d)", nResult);
    }
    // Record passes its own _recScratch to Render, so the unit needs no buffer of its own for
    // captured frames.
    nResult = pUnit->SetShouldAllocateBuffer(platform::eAUDIO_SCOPE_OUTPUT, platform::eAUDIO_ELEMENT_INPUT, false);
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kWARNING, "DAVUIPhoneSndCardStream::InitPlayOrRecord Could not disable AU buffer allocation (result=%d)",
            nResult);
    }
    pUnit->SetProblemListener(&DAVUIPhoneSndCardStream::ProblemListener, this);
    nResult = pUnit->Initialize();
    // Kept for the start calls, which retry a device held by another stream but treat other
    // failures as final.
    _deviceBusy = nResult == platform::eAUDIO_DEVICE_BUSY;
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kERROR, "DAVUIPhoneSndCardStream::InitPlayOrRecord Could not init AU Remote IO (result=%d)", nResult);
    }
    // Zeroed, so that if the call fails and leaves it alone, the rate reads as 0 and EngineRate
    // takes it as unknown.
    platform::SAudioStreamFormat stFormat{};
    nResult = pUnit->GetStreamFormat(platform::eAUDIO_SCOPE_OUTPUT, platform::eAUDIO_ELEMENT_OUTPUT, stFormat);
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kERROR,
            "DAVUIPhoneSndCardStream::InitPlayOrRecord Could not get stream format AU Remote IO out/0 (result=%d)",
            nResult);
    }
    DAVUTrace::AddOldStyle(kDEBUGINFO,
                           "DAVUIPhoneSndCardStream::InitPlayOrRecord AU Remote IO playout opened in sampling rate %f",
                           stFormat.dSampleRate);
    const int nSampleFreq = EngineRate(stFormat.dSampleRate);
    // The callbacks and the send thread derive their block size from this: 48000 gives 480 samples
    // for 10 ms. With 0 no blocks pass through the callbacks, and StartUnit refuses to start the
    // unit.
    _sampleFreq.store(nSampleFreq, std::memory_order_release);
    if (nSampleFreq == 0)
    {
        DAVUTrace::AddOldStyle(
            kERROR, "DAVUIPhoneSndCardStream::InitPlayOrRecord AU Remote IO out/0 opened in unknown sampling rate (%f)",
            stFormat.dSampleRate);
    }
    // What the application exchanges: 16-bit signed mono at the hardware's rate.
    auto mono16 = [](platform::SAudioStreamFormat& rst) {
        rst.uFormatFlags = platform::kAUDIO_FORMAT_FLAG_SIGNED_INTEGER | platform::kAUDIO_FORMAT_FLAG_PACKED |
                           platform::kAUDIO_FORMAT_FLAG_NON_INTERLEAVED;
        // One packet is one frame of one 2-byte sample. Playout depends on this when it halves the
        // byte size, and Record when it offers numberFrames * 2 bytes. The sample rate read from
        // the unit is left as it is.
        rst.uBytesPerPacket = 2;
        rst.uFramesPerPacket = 1;
        rst.uBytesPerFrame = 2;
        rst.uChannelsPerFrame = 1;
        rst.uBitsPerChannel = 16;
    };
    mono16(stFormat);
    nResult = pUnit->SetStreamFormat(platform::eAUDIO_SCOPE_INPUT, platform::eAUDIO_ELEMENT_OUTPUT, stFormat);
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kERROR,
            "DAVUIPhoneSndCardStream::InitPlayOrRecord Could not set stream format AU Remote IO in/0 (result=%d)",
            nResult);
    }
    // _sampleFreq, taken from the loudspeaker side, sets the block size in both directions; the
    // microphone's rate is only traced and kept in its own format.
    platform::SAudioStreamFormat stInput{};
    nResult = pUnit->GetStreamFormat(platform::eAUDIO_SCOPE_INPUT, platform::eAUDIO_ELEMENT_INPUT, stInput);
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kERROR,
            "DAVUIPhoneSndCardStream::InitPlayOrRecord Could not get stream format AU Remote IO in/1 (result=%d)",
            nResult);
    }
    DAVUTrace::AddOldStyle(
        kDEBUGINFO, "DAVUIPhoneSndCardStream::InitPlayOrRecord AU Remote IO recording opened in sampling rate %f",
        stInput.dSampleRate);
    mono16(stInput);
    nResult = pUnit->SetStreamFormat(platform::eAUDIO_SCOPE_OUTPUT, platform::eAUDIO_ELEMENT_INPUT, stInput);
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kERROR,
            "DAVUIPhoneSndCardStream::InitPlayOrRecord Could not set stream format AU Remote IO out/1 (result=%d)",
            nResult);
    }
    // This callback only announces that frames are ready: its buffer list is ignored and Record
    // fetches the frames with Render. The playout callback set next is handed the buffer it must
    // fill.
    nResult = pUnit->SetInputCallback(platform::eAUDIO_SCOPE_GLOBAL, platform::eAUDIO_ELEMENT_INPUT,
                                      {&DAVUIPhoneSndCardStream::RecordProcess, this});
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kERROR,
            "DAVUIPhoneSndCardStream::InitPlayOrRecord Could not set record callback for AU Remote IO (result=%d)",
            nResult);
    }
    nResult = pUnit->SetRenderCallback(platform::eAUDIO_SCOPE_GLOBAL, platform::eAUDIO_ELEMENT_OUTPUT,
                                       {&DAVUIPhoneSndCardStream::PlayoutProcess, this});
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kERROR,
            "DAVUIPhoneSndCardStream::InitPlayOrRecord Could not set play callback for AU Remote IO (result=%d)",
            nResult);
    }
    // Read for the trace only; the rate the engine works with is already settled.
    double dHardwareRate = 0.0;
    nResult = platform::CAudioSession::GetCurrentSampleRate(dHardwareRate);
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kDEBUG, "DAVUIPhoneSndCardStream::InitPlayOrRecord Could not get current HW sample rate (result=%d)",
            nResult);
    }
    DAVUTrace::AddOldStyle(
        kDEBUG, "DAVUIPhoneSndCardStream::InitPlayOrRecord Current HW sample rate is %f, VoE sample rate is %d",
        dHardwareRate, nSampleFreq);
    return 0;
}

// The pointer leaves the stream under the lock, so this call and RestartPart cannot both delete
// the unit. Disposal happens after the lock is released.
int DAVUIPhoneSndCardStream::ShutdownPlayOrRecord()
{
    DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::ShutdownPlayOrRecord()");
    CAudioUnit* pUnit = nullptr;
    {
        DAVUCriticalSectionScoped lock(*_critSect);
        pUnit = _auRemoteIO.exchange(nullptr);
    }
    DisposeUnit(pUnit);
    return 0;
}

// Takes over the unit and deletes it; null does nothing. Stopping comes first because callbacks go
// on until then, and a failed step is traced without keeping the unit alive. Since stopping waits
// for a running callback, do not call this from one of the unit's own callbacks.
void DAVUIPhoneSndCardStream::DisposeUnit(CAudioUnit* unit)
{
    if (unit == nullptr)
    {
        return;
    }
    int32_t nResult = unit->Stop();
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kWARNING, "DAVUIPhoneSndCardStream::~DAVUIPhoneSndCardStream Error stopping AU Remote IO (result=%d)",
            nResult);
    }
    nResult = unit->Uninitialize();
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(
            kWARNING, "DAVUIPhoneSndCardStream::~DAVUIPhoneSndCardStream Error uninitializing AU Remote IO (result=%d)",
            nResult);
    }
    delete unit;
}

// Opens the unit unless recording already has. It returns 0 even when the unit cannot be opened;
// that shows in StartPlayback, where StartUnit fails.
int DAVUIPhoneSndCardStream::InitPlayback()
{
    DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::InitPlayback()");
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_shutdown.load(std::memory_order_acquire))
    {
        // The present unit is about to be disposed of, so nothing is opened now; RestartPart makes
        // this call again once the old unit is gone.
        _initPlayAfter = true;
        DAVUTrace::AddOldStyle(
            kDEBUG, "DAVUIPhoneSndCardStream::InitPlayback - In shutdown state, setting init play after to true");
        return 0;
    }
    _playIsInitialized.store(true, std::memory_order_release);
    if (_recIsInitialized.load(std::memory_order_acquire))
    {
        DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::InitPlayback() _recIsInitialized already true");
    }
    else
    {
        InitPlayOrRecord();
    }
    return 0;
}

int DAVUIPhoneSndCardStream::InitRecording()
{
    DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::InitRecording()");
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_shutdown.load(std::memory_order_acquire))
    {
        _initRecAfter = true;
        DAVUTrace::AddOldStyle(
            kDEBUG, "DAVUIPhoneSndCardStream::InitRecording - In shutdown state, setting init rec after to true");
        return 0;
    }
    if (_recIsInitialized.load(std::memory_order_acquire))
    {
        DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::InitRecording() _recIsInitialized already true");
        return 0;
    }
    // Set before the test of the playback side. Both directions lead to the same unit, so the one
    // that comes second leaves the opening to the first.
    _recIsInitialized.store(true, std::memory_order_release);
    if (_playIsInitialized.load(std::memory_order_acquire))
    {
        DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::InitRecording() _playIsInitialized already true");
    }
    else
    {
        InitPlayOrRecord();
    }
    return 0;
}

// Starts the unit unless recording already did, then checks that the loudspeaker itself runs. It
// returns 0 when already playing, when the wish is only noted, and when a busy device will be
// tried again. Any other failure to start the unit reports problem 2, returns -1 and leaves
// _playing false.
int DAVUIPhoneSndCardStream::StartPlayback()
{
    DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::StartPlayback()");
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_shutdown.load(std::memory_order_acquire))
    {
        _startPlayAfter = true;
        DAVUTrace::AddOldStyle(
            kDEBUG, "DAVUIPhoneSndCardStream::StartPlayback - In shutdown state, setting start play after to true");
        return 0;
    }
    if (_playing.load(std::memory_order_acquire))
    {
        return 0;
    }
    // The render callback clears the remainder and re-arms the measurement before its next block.
    _playoutResetPending.store(true, std::memory_order_release);
    _playbackDelay.store(0, std::memory_order_relaxed);
    if (!_recording.load(std::memory_order_acquire))
    {
        DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::StartPlayback - Starting AU Remote IO");
        const int32_t nResult = StartUnit();
        // A busy device is restarted later: playing as far as the engine knows.
        if (nResult != platform::eAUDIO_OK && !RetryBusyDeviceLater(_deviceBusy))
        {
            DAVUTrace::AddOldStyle(
                kCRITICAL, "DAVUIPhoneSndCardStream::StartPlayback Error starting AU Remote IO (result=%d)", nResult);
            ReportProblem(2);
            return -1;
        }
    }
    // Until this is set, Playout hands out silence and does not ask the observer for data, even if
    // the unit already calls back.
    _playing.store(true, std::memory_order_release);
    // A loudspeaker another stream holds (a ringback on a card that opens each side for one
    // stream) is tried again like a busy device, so that the call is not left silent.
    if (!DirectionRuns(platform::eAUDIO_DIRECTION_OUTPUT) &&
        !RetryBusyDeviceLater(DirectionBusy(platform::eAUDIO_DIRECTION_OUTPUT)))
    {
        // The loudspeaker does not run and no retry is due, so the observer is told; the call
        // still succeeds and _playing stays set.
        ReportProblem(2);
    }
    return 0;
}

// Unlike StartPlayback it returns 0 even when the unit cannot start, because DeliverSilentBlocks
// then supplies the blocks.
int DAVUIPhoneSndCardStream::StartRecording()
{
    DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::StartRecording()");
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_shutdown.load(std::memory_order_acquire))
    {
        _startRecAfter = true;
        DAVUTrace::AddOldStyle(
            kDEBUG, "DAVUIPhoneSndCardStream::StartRecording - In shutdown state, setting start rec after to true");
        return 0;
    }
    if (_recording.load(std::memory_order_acquire))
    {
        return 0;
    }
    // The input callback drops what the pool held before its next frames; the send thread
    // delivers nothing until then.
    _recResetPending.store(true, std::memory_order_release);
    _recordingDelay.store(0, std::memory_order_relaxed);
    _recordingDelayHW.store(0, std::memory_order_relaxed);
    // Armed so that the first block delivered measures the device's latency, rather than the
    // hundredth.
    _recordingDelayUpdateCount.store(kDELAY_REARM, std::memory_order_relaxed);
    // When playback is on, the shared unit has been started already, with its input enabled at
    // opening.
    if (!_playing.load(std::memory_order_acquire))
    {
        DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::StartRecording - Starting AU Remote IO");
        const int32_t nResult = StartUnit();
        if (nResult != platform::eAUDIO_OK && !RetryBusyDeviceLater(_deviceBusy))
        {
            DAVUTrace::AddOldStyle(
                kCRITICAL, "DAVUIPhoneSndCardStream::StartRecording Error starting AU Remote IO (result=%d)", nResult);
        }
    }
    // Without the device's microphone the send thread captures silence, so that calls still send.
    _recording.store(true, std::memory_order_release);
    // Recording is part of the idle test. A send thread left asleep would deliver neither captured
    // blocks nor silence.
    WakeSendThread();
    if (!DirectionRuns(platform::eAUDIO_DIRECTION_INPUT) &&
        !RetryBusyDeviceLater(DirectionBusy(platform::eAUDIO_DIRECTION_INPUT)))
    {
        DAVUTrace::AddOldStyle(kWARNING, "DAVUIPhoneSndCardStream::StartRecording - No microphone, capturing silence");
        ReportProblem(1);
    }
    return 0;
}

// While recording goes on the unit keeps running, and Playout gives it silence because _playing is
// false. Once neither side is in use, the call raises _shutdown and returns without waiting for
// the device. During a pending restart it only withdraws the playback wishes.
int DAVUIPhoneSndCardStream::StopPlayback()
{
    DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::StopPlayback()");
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_shutdown.load(std::memory_order_acquire))
    {
        _initPlayAfter = false;
        _startPlayAfter = false;
        DAVUTrace::AddOldStyle(
            kDEBUG, "DAVUIPhoneSndCardStream::StopPlayback - In shutdown state, setting start play after to false");
    }
    else
    {
        _playing.store(false, std::memory_order_release);
        if (!_recording.load(std::memory_order_acquire))
        {
            DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::StopPlayback - Signaling shutdown");
            // Nothing is to be reopened after the last side stops, unless a start call arrives
            // before the send thread has finished the restart and sets its wish again.
            _initPlayAfter = _startPlayAfter = _initRecAfter = _startRecAfter = false;
            // Drops a retry for a device nobody wants any more and gives the next start its full
            // ten tries.
            ForgetBusyDevice();
            _shutdown.store(true, std::memory_order_release);
            WakeSendThread();
        }
    }
    _playIsInitialized.store(false, std::memory_order_release);
    return 0;
}

// The counterpart of StopPlayback. Blocks still in the pool are not delivered: the send thread's
// loop ends when _recording turns false, and the next start makes their sequence numbers stale.
int DAVUIPhoneSndCardStream::StopRecording()
{
    DAVUTrace::AddOldStyle(kDEBUGINFO, "DAVUIPhoneSndCardStream::StopRecording()");
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_shutdown.load(std::memory_order_acquire))
    {
        _initRecAfter = false;
        _startRecAfter = false;
        DAVUTrace::AddOldStyle(
            kDEBUG, "DAVUIPhoneSndCardStream::StopRecording - In shutdown state, setting start rec after to false");
    }
    else
    {
        _recording.store(false, std::memory_order_release);
        if (!_playing.load(std::memory_order_acquire))
        {
            DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::StopRecording - Signaling shutdown");
            _initPlayAfter = _startPlayAfter = _initRecAfter = _startRecAfter = false;
            ForgetBusyDevice();
            _shutdown.store(true, std::memory_order_release);
            WakeSendThread();
        }
    }
    _recIsInitialized.store(false, std::memory_order_release);
    return 0;
}

// Has the unit replaced without the engine stopping anything: what was initialized and running
// becomes the set of wishes that the send thread replays. It returns before that happens. A second
// call before the restart finds both sides off and leaves the noted wishes alone.
int DAVUIPhoneSndCardStream::ResetAudioDevice()
{
    if (!_playing.load(std::memory_order_acquire) && !_recording.load(std::memory_order_acquire))
    {
        DAVUTrace::AddOldStyle(kDEBUG,
                               "DAVUIPhoneSndCardStream::ResetAudioDevice - Not playing or recording, returning");
        return 0;
    }
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUTrace::AddOldStyle(kDEBUG, "DAVUIPhoneSndCardStream::ResetAudioDevice - Entering reset part");
    // Copied before the flags are cleared below. Clearing them is needed too, because the replayed
    // calls would otherwise find everything initialized and running and would open nothing.
    _initPlayAfter = _playIsInitialized.load(std::memory_order_acquire);
    _startPlayAfter = _playing.load(std::memory_order_acquire);
    _initRecAfter = _recIsInitialized.load(std::memory_order_acquire);
    _startRecAfter = _recording.load(std::memory_order_acquire);
    _recording.store(false, std::memory_order_release);
    _playing.store(false, std::memory_order_release);
    _playIsInitialized.store(false, std::memory_order_release);
    _recIsInitialized.store(false, std::memory_order_release);
    _shutdown.store(true, std::memory_order_release);
    WakeSendThread();
    DAVUTrace::AddOldStyle(kDEBUG,
                           "DAVUIPhoneSndCardStream::ResetAudioDevice - Leaving reset part (init play after=%d, start "
                           "play after=%d, init rec after=%d, start rec after=%d)",
                           _initPlayAfter, _startPlayAfter, _initRecAfter, _startRecAfter);
    return 0;
}

// Called with the lock held. It fails when no unit could be opened or its rate is unknown. The
// tries are refilled only when neither side is held elsewhere; otherwise a unit that starts with
// one side missing would be restarted about every 100 ms without end.
int32_t DAVUIPhoneSndCardStream::StartUnit()
{
    CAudioUnit* pUnit = _auRemoteIO.load();
    if (pUnit == nullptr)
    {
        return platform::eAUDIO_PARAM;
    }
    // Without a block size nothing could be exchanged.
    const int32_t nResult = _sampleFreq.load() == 0 ? int32_t(platform::eAUDIO_FORMAT_NOT_SUPPORTED) : pUnit->Start();
    // A unit that runs without a side another stream holds still counts its tries.
    if (nResult == platform::eAUDIO_OK && !DirectionBusy(platform::eAUDIO_DIRECTION_INPUT) &&
        !DirectionBusy(platform::eAUDIO_DIRECTION_OUTPUT))
    {
        _busyTriesLeft = kBUSY_TRIES;
    }
    return nResult;
}

// True means that a retry is due and the caller may treat the failure as passing. A retry already
// pending answers for both directions, so one busy device costs one try and not two. Starting from
// ten, the tenth call that schedules a retry leaves 0, and the next one returns false.
bool DAVUIPhoneSndCardStream::RetryBusyDeviceLater(bool busy)
{
    if (_busyRetryPending.load(std::memory_order_acquire))
    {
        return true;
    }
    if (!busy || _busyTriesLeft <= 0)
    {
        return false;
    }
    --_busyTriesLeft;
    DAVUTrace::AddOldStyle(kWARNING, "DAVUIPhoneSndCardStream - Device busy, trying again in %d ms (%d tries left)",
                           int(kBUSY_RETRY_MS), _busyTriesLeft);
    // The time is stored before the flag is released, so the send thread that sees the flag also
    // sees its time.
    _busyRetryAtMs.store(platform::ClockNowMs() + kBUSY_RETRY_MS, std::memory_order_relaxed);
    _busyRetryPending.store(true, std::memory_order_release);
    WakeSendThread();
    return true;
}

void DAVUIPhoneSndCardStream::ForgetBusyDevice()
{
    _busyRetryPending.store(false, std::memory_order_release);
    _busyTriesLeft = kBUSY_TRIES;
}

void DAVUIPhoneSndCardStream::RetryBusyDevice()
{
    if (!_busyRetryPending.load(std::memory_order_acquire) ||
        platform::ClockNowMs() < _busyRetryAtMs.load(std::memory_order_relaxed))
    {
        return;
    }
    {
        DAVUCriticalSectionScoped lock(*_critSect);
        // Cleared before the reset, because the restart calls the start functions again. A flag
        // still set would make RetryBusyDeviceLater answer true without using up a try or setting
        // a new time.
        _busyRetryPending.store(false, std::memory_order_release);
    }
    // The unit that could not open is replaced and started as the engine asked.
    ResetAudioDevice();
}

// The lock must be held. A unit is taken out of _auRemoteIO under the same lock before it is
// disposed of, so it cannot be deleted between the load and the call.
bool DAVUIPhoneSndCardStream::DirectionRuns(platform::EAudioDirection direction)
{
    CAudioUnit* pUnit = _auRemoteIO.load();
    return pUnit != nullptr && pUnit->IsDirectionRunning(direction);
}

bool DAVUIPhoneSndCardStream::DirectionBusy(platform::EAudioDirection direction)
{
    CAudioUnit* pUnit = _auRemoteIO.load();
    return pUnit != nullptr && pUnit->IsDirectionBusy(direction);
}

// The codes are 1 for no microphone at the start, 2 for playback that cannot start, 3 for a
// loudspeaker lost while playing and 4 for a microphone lost while recording. The start calls
// report with the lock held, so the observer must not wait here for another thread that needs this
// stream.
void DAVUIPhoneSndCardStream::ReportProblem(int problem)
{
    _observer->ProblemIsReported(problem);
}

// Losing a side that is not in use is traced but not reported to the observer.
void DAVUIPhoneSndCardStream::ProblemListener(void* context, platform::EAudioProblem problem)
{
    DAVUIPhoneSndCardStream* pThis = static_cast<DAVUIPhoneSndCardStream*>(context);
    DAVUTrace::AddOldStyle(kERROR, "DAVUIPhoneSndCardStream::ProblemListener device problem %d", int(problem));
    if (problem == platform::eAUDIO_PROBLEM_OUTPUT_LOST && pThis->_playing.load(std::memory_order_acquire))
    {
        pThis->ReportProblem(3);
    }
    else if (problem == platform::eAUDIO_PROBLEM_INPUT_LOST && pThis->_recording.load(std::memory_order_acquire))
    {
        pThis->ReportProblem(4);
    }
}

// The context is the stream given along with the callback. The result is always 0, so trouble
// inside shows as silence and not as an error to the unit.
int32_t DAVUIPhoneSndCardStream::PlayoutProcess(void* context, uint32_t*, const platform::SAudioTimeStamp*, uint32_t,
                                                uint32_t numberFrames, platform::SAudioBufferList* data)
{
    static_cast<DAVUIPhoneSndCardStream*>(context)->Playout(numberFrames, data);
    return 0;
}

// Fills a device buffer of any size from 10 ms blocks and keeps what is left over. At 16000 Hz
// with a buffer of 256 samples, the first callback uses 160 + 96 and keeps 64. The next puts out
// those 64, a block of 160 and 32 of a third block, and keeps 128.
void DAVUIPhoneSndCardStream::Playout(uint32_t numberFrames, platform::SAudioBufferList* data)
{
    if (data == nullptr || data->uNumberBuffers < 1 || data->astBuffers[0].pData == nullptr)
    {
        return;
    }
    // The byte size, not numberFrames, limits what is written, so the output stays within the
    // buffer when the two differ.
    const uint32_t uSize = data->astBuffers[0].uDataByteSize / 2;
    if (uSize != numberFrames)
    {
        DAVUTrace::AddOldStyle(kWARNING, "DAVUIPhoneSndCardStream::audioIOProcess dataSize (%u) != inNumberFrames (%u)",
                               uSize, numberFrames);
    }
    int16_t* psOut = static_cast<int16_t*>(data->astBuffers[0].pData);
    // Cleared first, so that each early return below plays silence instead of whatever the buffer
    // held.
    memset(psOut, 0, size_t(uSize) * sizeof(int16_t));
    if (!_playing.load(std::memory_order_acquire))
    {
        return;
    }
    // StartPlayback only raises the flag, because the remainder belongs to this callback. Dropping
    // it here keeps the tail of an earlier playback from being heard at the new start.
    if (_playoutResetPending.exchange(false, std::memory_order_acq_rel))
    {
        _playoutBufferUsed = 0;
        _playbackDelayUpdateCount.store(kDELAY_REARM, std::memory_order_relaxed);
        _playbackDelay.store(0, std::memory_order_relaxed);
    }
    const int nFreq = _sampleFreq.load(std::memory_order_acquire);
    const uint32_t uBlock = uint32_t(nFreq / 100);
    if (uBlock == 0)
    {
        return;
    }
    // What the last callback could not take goes out first; the rest waits for the next one.
    uint32_t uPos = std::min(_playoutBufferUsed, uSize);
    // A buffer smaller than the remainder takes only its front: with 128 samples kept and 100
    // wanted, 28 move to the start for the next callback. The ranges can overlap, hence memmove.
    memcpy(psOut, _playoutBuffer, uPos * sizeof(int16_t));
    _playoutBufferUsed -= uPos;
    memmove(_playoutBuffer, _playoutBuffer + uPos, _playoutBufferUsed * sizeof(int16_t));
    // kMAX_BLOCK must hold the largest block, 480 samples at 48000 Hz.
    int16_t asBlock[kMAX_BLOCK];
    // Entered only when the remainder is used up, so the new remainder stored below overwrites
    // nothing still owed to the device.
    while (uPos < uSize)
    {
        UpdatePlaybackDelay();
        memset(asBlock, 0, uBlock * sizeof(int16_t));
        int nSamples = 0;
        if (_observer->NeedMorePlayData(asBlock, &nSamples, nFreq, false, 0) != 0)
        {
            // A failed block plays as silence.
            memset(asBlock, 0, uBlock * sizeof(int16_t));
        }
        else if (nSamples != int(uBlock))
        {
            // A different count is only traced: the whole block is still played, with zeros where
            // the observer wrote nothing.
            DAVUTrace::AddOldStyle(kWARNING,
                                   "DAVUIPhoneSndCardStream::audioIOProcess noSamp10ms (%u) != noSamplesOut (%d)",
                                   uBlock, nSamples);
        }
        const uint32_t uCopy = std::min(uBlock, uSize - uPos);
        memcpy(psOut + uPos, asBlock, uCopy * sizeof(int16_t));
        if (uCopy < uBlock)
        {
            memcpy(_playoutBuffer, asBlock + uCopy, (uBlock - uCopy) * sizeof(int16_t));
            _playoutBufferUsed = uBlock - uCopy;
        }
        // Advances by a full block even when only part was copied. That happens only when the
        // buffer is full, so the loop ends either way.
        uPos += uBlock;
    }
}

int32_t DAVUIPhoneSndCardStream::RecordProcess(void* context, uint32_t* actionFlags,
                                               const platform::SAudioTimeStamp* timeStamp, uint32_t busNumber,
                                               uint32_t numberFrames, platform::SAudioBufferList*)
{
    static_cast<DAVUIPhoneSndCardStream*>(context)->Record(actionFlags, timeStamp, busNumber, numberFrames);
    return 0;
}

void DAVUIPhoneSndCardStream::Record(uint32_t* actionFlags, const platform::SAudioTimeStamp* timeStamp,
                                     uint32_t busNumber, uint32_t numberFrames)
{
    // Called by the unit that runs: it exists until it has stopped calling.
    CAudioUnit* pUnit = _auRemoteIO.load(std::memory_order_acquire);
    if (pUnit == nullptr)
    {
        // The unit is being stopped.
        return;
    }
    // _recScratch must hold kMAX_INPUT_FRAMES samples. A larger delivery is dropped whole and
    // counted as an overflow.
    if (numberFrames > kMAX_INPUT_FRAMES)
    {
        DAVUTrace::AddOldStyle(kWARNING,
                               "DAVUIPhoneSndCardStream::AudioIOProcess Could not insert into recording buffer");
        _recOverflows.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    memset(_recScratch, 0, numberFrames * sizeof(int16_t));
    platform::SAudioBufferList stList;
    stList.uNumberBuffers = 1;
    stList.astBuffers[0] = {1, numberFrames * 2, _recScratch};
    const int32_t nResult = pUnit->Render(actionFlags, timeStamp, busNumber, numberFrames, &stList);
    if (nResult != platform::eAUDIO_OK)
    {
        DAVUTrace::AddOldStyle(kERROR, "DAVUIPhoneSndCardStream::audioIOProcess Error getting rec data, error = %d",
                               nResult);
        return;
    }
    // Tested after Render, so frames are still fetched from the unit, and then discarded, while
    // only playback runs.
    if (!_recording.load(std::memory_order_acquire) || numberFrames == 0)
    {
        return;
    }
    if (_recResetPending.load(std::memory_order_acquire))
    {
        // Drop the block being filled before the numbers move on, so that the send thread never
        // drops it too.
        if (_recFilling >= 0)
        {
            _recSamplesBuffered.fetch_sub(int32_t(_recLength[_recFilling].load(std::memory_order_relaxed)),
                                          std::memory_order_acq_rel);
            _recLength[_recFilling].store(0, std::memory_order_release);
            _recFilling = -1;
        }
        // With the counter at 42, blocks numbered up to 41 become stale and the next one gets 42;
        // the send thread frees the stale ones. The pending flag is cleared last, so a send thread
        // that sees it cleared also sees the new first number.
        _recFirstValidSeq.store(_recSeqCounter, std::memory_order_release);
        _recResetPending.store(false, std::memory_order_release);
    }
    const int nBlock = _sampleFreq.load(std::memory_order_acquire) / 100;
    if (nBlock > 0 && PutIntoPool(_recScratch, numberFrames, nBlock))
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // Exchanged rather than just read, so that one wait gets one signal from here even if more
        // blocks complete before it ends.
        if (_awaitingBlock.exchange(false))
        {
            // A short hold of the event's own lock, which its waiter lets go as it wakes.
            _sendEvent->Set();
        }
    }
}

// Cuts the samples into blocks and carries an unfinished one over in _recFilling. With blocks of
// 160, a first call of 256 samples completes one block and leaves 96 in a second. The next 256 add
// 64 to finish that, fill a third and leave 32 in a fourth. The result tells whether a block was
// completed.
bool DAVUIPhoneSndCardStream::PutIntoPool(const int16_t* samples, uint32_t count, int blockSize)
{
    const uint32_t uBlock = uint32_t(blockSize);
    uint32_t uDone = 0;
    bool bCompleted = false;
    while (uDone < count)
    {
        int nIndex = _recFilling;
        if (nIndex < 0)
        {
            for (int i = 0; i < kREC_BLOCKS && nIndex < 0; ++i)
            {
                // The acquire pairs with the release that frees a block, so the send thread has
                // finished with the samples before they are overwritten.
                if (_recLength[i].load(std::memory_order_acquire) == 0)
                {
                    nIndex = i;
                }
            }
        }
        if (nIndex < 0)
        {
            DAVUTrace::AddOldStyle(kWARNING,
                                   "DAVUIPhoneSndCardStream::AudioIOProcess Could not insert into recording buffer");
            // With no free block the rest of the samples is lost, but what was stored earlier in
            // this call stays valid.
            _recOverflows.fetch_add(1, std::memory_order_relaxed);
            return bCompleted;
        }
        const uint32_t uLength = _recLength[nIndex].load(std::memory_order_relaxed);
        const uint32_t uCopy = std::min(uBlock - uLength, count - uDone);
        memcpy(&_recBuffer[nIndex][uLength], samples + uDone, uCopy * sizeof(int16_t));
        if (uLength == 0)
        {
            // Numbered when its first samples go in, so an overflow leaves no gap in the numbers.
            // DeliverRecordedBlocks waits for exactly the next number, and a skipped one would
            // hold up all later blocks.
            _recSeq[nIndex].store(_recSeqCounter++, std::memory_order_relaxed);
        }
        // Counted before the length is published, so the send thread cannot subtract a block that
        // has not been added yet.
        _recSamplesBuffered.fetch_add(int32_t(uCopy), std::memory_order_acq_rel);
        // Publishes the samples and the sequence number with the length.
        _recLength[nIndex].store(uLength + uCopy, std::memory_order_release);
        _recFilling = uLength + uCopy < uBlock ? nIndex : -1;
        bCompleted = bCompleted || _recFilling < 0;
        uDone += uCopy;
    }
    return bCompleted;
}

// Runs on the send thread and hands over complete blocks in sequence order, wherever they lie in
// the pool. Each round scans the whole pool, frees stale blocks on the way and delivers at most
// one. The result helps SendThread choose its next wait.
bool DAVUIPhoneSndCardStream::DeliverRecordedBlocks()
{
    bool bDelivered = false;
    // Until the input callback has handled the reset, old blocks cannot be told from new ones by
    // number.
    if (_recResetPending.load(std::memory_order_acquire))
    {
        return bDelivered;
    }
    const uint32_t uFirstValid = _recFirstValidSeq.load(std::memory_order_acquire);
    if (SeqBefore(_recNextSeq, uFirstValid))
    {
        // What was numbered before the latest start is dropped, never delivered.
        _recNextSeq = uFirstValid;
    }
    while (_recording.load(std::memory_order_acquire))
    {
        const int nFreq = _sampleFreq.load(std::memory_order_acquire);
        const uint32_t uBlock = uint32_t(nFreq / 100);
        if (uBlock == 0)
        {
            return bDelivered;
        }
        int nNext = -1;
        for (int i = 0; i < kREC_BLOCKS; ++i)
        {
            const uint32_t uLength = _recLength[i].load(std::memory_order_acquire);
            if (uLength == 0)
            {
                continue;
            }
            const uint32_t uSeq = _recSeq[i].load(std::memory_order_relaxed);
            if (SeqBefore(uSeq, uFirstValid))
            {
                // Left from before the latest start.
                _recSeq[i].store(0, std::memory_order_relaxed);
                _recSamplesBuffered.fetch_sub(int32_t(uLength), std::memory_order_acq_rel);
                _recLength[i].store(0, std::memory_order_release);
            }
            else if (uLength >= uBlock && uSeq == _recNextSeq)
            {
                nNext = i;
            }
        }
        if (nNext < 0)
        {
            // The next block is still filling; those after it wait for it.
            return bDelivered;
        }
        UpdateRecordingDelay(int(uBlock));
        unsigned int uNewMicLevel = 0;
        // The observer works on the pool block itself, which stays taken until its length is
        // cleared. This stream's lock is not held here, so the observer may call the stop
        // functions. The delay passed is the sum of both directions in milliseconds.
        _observer->RecordedDataIsAvailable(_recBuffer[nNext], &uNewMicLevel, int(uBlock),
                                           GetPlaybackDelay() + GetRecordingDelay(), kMIC_LEVEL, nFreq, 0, nullptr);
        _recSeq[nNext].store(0, std::memory_order_relaxed);
        _recSamplesBuffered.fetch_sub(int32_t(uBlock), std::memory_order_acq_rel);
        // The length goes to 0 last, since that hands the block back to the input callback, which
        // may number and fill it at once.
        _recLength[nNext].store(0, std::memory_order_release);
        ++_recNextSeq;
        bDelivered = true;
    }
    return bDelivered;
}

// Keeps blocks coming while recording is on but no microphone runs, paced by the clock at one per
// 10 ms. After 37 ms uDue is 3, so with two sent one more goes out. Counting from the start time
// keeps the rate steady even though the thread's pauses vary in length.
void DAVUIPhoneSndCardStream::DeliverSilentBlocks()
{
    bool bSilent = false;
    if (_recording.load(std::memory_order_acquire))
    {
        // The unit starts and stops under the lock (or on this thread).
        DAVUCriticalSectionScoped lock(*_critSect);
        // Tested again under the lock, because a stop may have come in since the first test.
        bSilent = _recording.load(std::memory_order_acquire) && !DirectionRuns(platform::eAUDIO_DIRECTION_INPUT);
    }
    if (!bSilent)
    {
        _silentCapture = false;
        return;
    }
    const uint64_t uNow = platform::ClockNowMs();
    if (!_silentCapture)
    {
        // The first silent pass only notes the time; the first block is due 10 ms later.
        _silentCapture = true;
        _silentStartMs = uNow;
        _silentBlocks = 0;
        return;
    }
    const uint64_t uDue = (uNow - _silentStartMs) / 10;
    // A thread held up for long goes on from now rather than sending a burst.
    if (uDue - _silentBlocks > uint64_t(kREC_BLOCKS))
    {
        // Leaves exactly one block to send: with uDue at 500 the count becomes 499.
        _silentBlocks = uDue - 1;
    }
    const int nDeviceFreq = _sampleFreq.load(std::memory_order_acquire);
    // Without a usable device rate the silence goes out at 16000 Hz, in blocks of 160 samples.
    const int nFreq = nDeviceFreq != 0 ? nDeviceFreq : int(kPREFERRED_RATE);
    int16_t asSilence[kMAX_BLOCK];
    while (_silentBlocks < uDue && _recording.load(std::memory_order_acquire))
    {
        // The engine may work on the block in place.
        memset(asSilence, 0, sizeof(asSilence));
        unsigned int uNewMicLevel = 0;
        // Only the playback delay is passed, since no microphone adds one of its own.
        _observer->RecordedDataIsAvailable(asSilence, &uNewMicLevel, nFreq / 100, GetPlaybackDelay(), kMIC_LEVEL, nFreq,
                                           0, nullptr);
        ++_silentBlocks;
    }
}

// Called by Playout before each block it requests. Between measurements GetPlaybackDelay keeps
// giving the last stored value.
void DAVUIPhoneSndCardStream::UpdatePlaybackDelay()
{
    const int nCount = _playbackDelayUpdateCount.load(std::memory_order_relaxed) + 1;
    _playbackDelayUpdateCount.store(nCount, std::memory_order_relaxed);
    if (nCount <= kDELAY_MEASURE_EVERY)
    {
        return;
    }
    _playbackDelay.store(MeasureDelay(true), std::memory_order_relaxed);
    _playbackDelayUpdateCount.store(0, std::memory_order_relaxed);
}

// The device's share is measured rarely, but the wait in the pool is worked out anew for each
// block. At 16000 Hz there are 16 samples to a millisecond, so 480 buffered samples less the block
// of 160 add 320 / 16 = 20 ms. A rate of 0 adds nothing, which also avoids dividing by zero.
void DAVUIPhoneSndCardStream::UpdateRecordingDelay(int blockSize)
{
    const int nCount = _recordingDelayUpdateCount.load(std::memory_order_relaxed) + 1;
    _recordingDelayUpdateCount.store(nCount, std::memory_order_relaxed);
    if (nCount > kDELAY_MEASURE_EVERY)
    {
        _recordingDelayHW.store(MeasureDelay(false), std::memory_order_relaxed);
        _recordingDelayUpdateCount.store(0, std::memory_order_relaxed);
    }
    int nDelay = _recordingDelayHW.load(std::memory_order_relaxed);
    const int nBuffered = _recSamplesBuffered.load(std::memory_order_acquire);
    const int nPerMs = _sampleFreq.load(std::memory_order_acquire) / 1000;
    if (nBuffered > blockSize && nPerMs > 0)
    {
        // The block about to be delivered is still counted.
        nDelay += (nBuffered - blockSize) / nPerMs;
    }
    _recordingDelay.store(nDelay, std::memory_order_relaxed);
}

// Adds the hardware latency, the I/O buffer duration and the unit's own latency. For example,
// 12000 + 16000 + 2300 microseconds less 500 is 29800, which gives 29 ms. A figure that cannot be
// read is traced and counts as 0; if all three fail, -500 / 1000 truncates to 0 and not to a
// negative delay.
int DAVUIPhoneSndCardStream::MeasureDelay(bool output)
{
    CAudioUnit* pUnit = _auRemoteIO.load(std::memory_order_acquire);
    // 500 microseconds are taken off.
    int nMicroseconds = 0;
    float fSeconds = 0.0f;
    int32_t nResult = output ? platform::CAudioSession::GetCurrentOutputLatency(fSeconds)
                             : platform::CAudioSession::GetCurrentInputLatency(fSeconds);
    if (nResult == platform::eAUDIO_OK)
    {
        nMicroseconds += Microseconds(fSeconds);
    }
    else if (output)
    {
        DAVUTrace::AddOldStyle(kERROR, "DAVUIPhoneSndCardStream::GetPlaybackDelay error HW latency (result=%d)",
                               nResult);
    }
    else
    {
        DAVUTrace::AddOldStyle(kERROR, "DAVUIPhoneSndCardStream::GetRecordingDelay error HW latency (result=%d)",
                               nResult);
    }
    nResult = platform::CAudioSession::GetCurrentIOBufferDuration(fSeconds);
    if (nResult == platform::eAUDIO_OK)
    {
        nMicroseconds += Microseconds(fSeconds);
    }
    else
    {
        DAVUTrace::AddOldStyle(kERROR,
                               output
                                   ? "DAVUIPhoneSndCardStream::GetPlaybackDelay error HW buffer duration (result=%d)"
                                   : "DAVUIPhoneSndCardStream::GetRecordingDelay error HW buffer duration (result=%d)",
                               nResult);
    }
    double dUnitSeconds = 0.0;
    // The unit may have been taken out for a restart; its share is then left out and the other two
    // still count.
    nResult = pUnit != nullptr ? pUnit->GetLatency(dUnitSeconds) : int32_t(platform::eAUDIO_PARAM);
    if (nResult == platform::eAUDIO_OK)
    {
        nMicroseconds += Microseconds(dUnitSeconds);
    }
    else
    {
        DAVUTrace::AddOldStyle(kERROR,
                               output ? "DAVUIPhoneSndCardStream::GetPlaybackDelay error AU latency (result=%d)"
                                      : "DAVUIPhoneSndCardStream::GetRecordingDelay error AU latency (result=%d)",
                               nResult);
    }
    return (nMicroseconds - 500) / 1000;
}
