// One voice I/O unit: a microphone side and a loudspeaker side on one device, 16-bit mono linear
// PCM at the device's rate. Its owner enables the sides, sets the formats and the two callbacks,
// initialises (opens the device), starts and stops it. While it runs, the device's audio thread
// calls the input callback when microphone frames arrive (the callback fetches them with Render)
// and the render callback when the loudspeaker needs frames, each with whatever frame count the
// device chooses. Properties and callbacks change only while the unit is stopped; Stop returns
// once no callback runs any more. A unit is used by one controlling thread at a time.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>

#include "platform/audiounit/AudioUnitTypes.h"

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

}  // namespace platform
