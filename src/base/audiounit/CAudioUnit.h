// One voice I/O unit: a microphone side and a loudspeaker side on one device, 16-bit mono linear
// PCM at the device's rate. Its owner enables the sides, sets the formats and the two callbacks,
// initialises (opens the device), starts and stops it. While it runs, the device's audio thread
// calls the input callback when microphone frames arrive (the callback fetches them with Render)
// and the render callback when the loudspeaker needs frames, each with whatever frame count the
// device chooses. Properties and callbacks change only while the unit is stopped; Stop returns
// once no callback runs any more. A unit is used by one controlling thread at a time.
//
// What a callback must never do. It runs on the device's audio thread with a deadline of one
// cycle, so every call it makes must end in a bounded, short time whatever other threads do:
// - allocate or free memory (the allocator may take a lock or ask the kernel for pages): all
//   buffers are made before the unit starts, or handed over ready-made by another thread;
// - wait on a lock that another thread may hold while it does I/O, allocates, or waits for
//   something else: every holder of a lock a callback takes does bounded work under it and
//   nothing more (a few copies; the voice engine's stream lock covers one step of a 10 ms block,
//   the send thread's resampling or its files, recordings and mix, or the playout's decoding and
//   mixing; the front end runs outside it under a lock no callback takes, fed the far end through
//   a single-producer single-consumer queue; bench/voice_engine/core/AudioWorstCaseBench.cpp
//   measures the worst case from the callback);
// - touch a file, a socket or any other kernel object that can block (read, write, open,
//   close, flush): files are read whole before playing and written by a writer thread;
// - format a trace line that the level filter drops: the filter is asked before any formatting;
// - wait for the main loop, a timer or another thread's answer.
// Data crosses to other threads through single-producer single-consumer rings or a short critical
// section. CAudioCallbackScope marks the thread while a callback runs, so file calls (and, in the
// tests, allocations) made inside one are counted where they happen.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>

#include "base/audiounit/AudioUnitTypes.h"

namespace platform
{

class CAudioComponent;
class IAudioUnitIo;

class CAudioUnit
{
public:
    // Stops and uninitialises first.
    ~CAudioUnit();

    CAudioUnit(const CAudioUnit&) = delete;
    CAudioUnit& operator=(const CAudioUnit&) = delete;

    // Input scope of element 1 (microphone) or output scope of element 0 (loudspeaker); both are
    // off on a new unit. Only while uninitialised.
    int32_t SetEnableIO(EAudioScope eScope, uint32_t uElement, bool bEnable);
    // Output scope of element 1; kept, the unit always uses the caller's buffers.
    int32_t SetShouldAllocateBuffer(EAudioScope eScope, uint32_t uElement, bool bAllocate);
    // The hardware sides (output scope of element 0, input scope of element 1) give the device's
    // rate; the application sides (input scope of element 0, output scope of element 1) what was set.
    int32_t GetStreamFormat(EAudioScope eScope, uint32_t uElement, SAudioStreamFormat& rstFormat) const;
    // Application sides only; 16-bit signed mono linear PCM at the device's rate (or rate 0).
    int32_t SetStreamFormat(EAudioScope eScope, uint32_t uElement, const SAudioStreamFormat& rstFormat);
    // Global scope of element 1 (input) or 0 (render); null removes it. Only while stopped.
    int32_t SetInputCallback(EAudioScope eScope, uint32_t uElement, const SAudioUnitCallback& rstCallback);
    int32_t SetRenderCallback(EAudioScope eScope, uint32_t uElement, const SAudioUnitCallback& rstCallback);
    // Told when a running direction is lost. Only while stopped.
    int32_t SetProblemListener(PFNAudioProblemListener pfnListener, void* pContext);
    int32_t GetLatency(double& rdSeconds) const;

    // Opens the device at the session's preferred rate (or the device's own).
    int32_t Initialize();
    int32_t Uninitialize();
    int32_t Start();
    int32_t Stop();
    bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire); }
    // Whether a started unit carries audio in that direction (enabled, opened and not lost).
    bool IsDirectionRunning(EAudioDirection eDirection) const;
    // Whether an initialised unit opened without that direction because another stream held it.
    bool IsDirectionBusy(EAudioDirection eDirection) const;
    uint32_t Xruns() const;

    // Inside the input callback only: copies the cycle's microphone frames into the first buffer.
    int32_t Render(uint32_t* puActionFlags, const SAudioTimeStamp* pstTimeStamp, uint32_t uBusNumber,
                   uint32_t uNumberFrames, SAudioBufferList* pstData);

    // The device's side, on its audio thread: one cycle of microphone frames, one cycle of
    // loudspeaker frames (psOut is filled; zeros when no callback writes), a lost direction.
    void DeviceInput(const int16_t* psIn, uint32_t uFrames);
    void DeviceOutput(int16_t* psOut, uint32_t uFrames);
    void DeviceProblem(EAudioProblem eProblem);

private:
    friend class CAudioComponent;
    CAudioUnit(std::shared_ptr<CAudioComponent> pComponent, std::unique_ptr<IAudioUnitIo> pIo);

    static bool IsHardwareSide(EAudioScope eScope, uint32_t uElement);
    bool IsApplicationSide(EAudioScope eScope, uint32_t uElement) const;
    double DeviceRate() const;
    bool ChangesAllowed() const { return !m_bRunning.load(std::memory_order_acquire); }

    std::shared_ptr<CAudioComponent> m_pComponent;
    std::unique_ptr<IAudioUnitIo> m_pIo;
    bool m_bInputEnabled = false;
    bool m_bOutputEnabled = false;
    bool m_bAllocateBuffer = true;
    bool m_bInitialized = false;
    std::atomic<bool> m_bRunning{false};
    double m_dRate = 0.0;
    SAudioStreamFormat m_stOutputFormat{};  // what the application renders
    SAudioStreamFormat m_stInputFormat{};   // what the application takes
    SAudioUnitCallback m_stInputCallback{};
    SAudioUnitCallback m_stRenderCallback{};
    PFNAudioProblemListener m_pfnProblem = nullptr;
    void* m_pProblemContext = nullptr;
    // The cycle being handed to the input callback (audio thread only).
    const int16_t* m_psPendingInput = nullptr;
    uint32_t m_uPendingFrames = 0;
    double m_dInputSampleTime = 0.0;
    double m_dOutputSampleTime = 0.0;
};

// Marks the calling thread as running an audio callback for the scope (scopes nest). The unit
// sets it around its callbacks and the engine around its own audio entries; code that must never
// run there reports itself through NoteFileCall.
class CAudioCallbackScope
{
public:
    CAudioCallbackScope() { ++s_nDepth; }
    ~CAudioCallbackScope() { --s_nDepth; }
    CAudioCallbackScope(const CAudioCallbackScope&) = delete;
    CAudioCallbackScope& operator=(const CAudioCallbackScope&) = delete;

    static bool Inside() { return s_nDepth > 0; }
    // A file call made inside a callback; counted for the process.
    static void NoteFileCall() { s_uFileCalls.fetch_add(1, std::memory_order_relaxed); }
    static uint64_t FileCalls() { return s_uFileCalls.load(std::memory_order_relaxed); }

private:
    static inline thread_local int s_nDepth = 0;
    static inline std::atomic<uint64_t> s_uFileCalls{0};
};

}  // namespace platform
