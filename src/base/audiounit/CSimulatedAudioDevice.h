// A device without hardware for tests and benchmarks, installed with CAudioComponent::Install:
// it runs at a set rate with a set number of frames per callback cycle, either stepped by its
// user (Step runs the cycles that a number of frames of device time bring, on the caller's
// thread) or paced by a thread of its own on the platform clock (so a test clock paces it too).
// Each cycle hands the unit its microphone frames (silence, a tone, given samples or a WAV file)
// and takes its loudspeaker frames (dropped, kept in memory or written to a WAV file); a room may
// carry the loudspeaker back into the microphone as echo. Latencies
// are set, not measured; a direction can be made unavailable or lost. Like a desktop's shared
// device, it runs several units at once (up to kMAX_UNITS): each cycle hands every one the same
// microphone frames and the loudspeaker takes the sum of what they render. Units start and stop
// without waiting for any cycle but a stopping unit's own callback, so a unit may be started under
// a lock that another unit's callback takes.
// The cycles' callback times are kept for percentiles, and cycles run late (an underrun on real
// hardware) are counted.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/CSimulatedRoom.h"
#include "base/audiounit/CWavFile.h"

namespace platform
{

class CAudioUnit;

class CSimulatedAudioDevice : public CAudioComponent
{
public:
    enum EMode
    {
        eMODE_STEP,
        eMODE_PACED,
    };

    static constexpr size_t kMAX_UNITS = 4;

    static std::shared_ptr<CSimulatedAudioDevice> Create(double dRate = 16000.0, uint32_t uFramesPerCallback = 160,
                                                         EMode eMode = eMODE_STEP);
    ~CSimulatedAudioDevice() override;

    // The rate takes effect when a unit opens, the rest when it starts.
    void SetRate(double dHz);
    void SetFramesPerCallback(uint32_t uFrames);
    void SetMode(EMode eMode);

    void SetInputSilence();
    // A sine of that frequency and peak, its phase running on across cycles.
    void SetInputTone(double dHz, double dPeak);
    // Played once from the start, then silence; with bRepeat, over and over.
    void SetInputSamples(std::vector<int16_t> vecSamples, bool bRepeat = false);
    // 16-bit mono PCM; false (input unchanged) for a file that is not.
    bool SetInputWav(const std::string& strPath);

    // From the next cycle on, the microphone also hears the loudspeaker through a room (at the
    // device's rate when set); false when it cannot be made. The other takes the room away.
    bool SetRoomEcho(double dDelayMs, double dRt60Ms, double dGainDb);
    void SetNoRoomEcho();

    void SetOutputDiscard();
    void SetOutputBuffer();
    bool SetOutputWav(const std::string& strPath);
    // The loudspeaker frames kept since the last call.
    std::vector<int16_t> TakeOutput();

    void SetLatencies(float fOutputSeconds, float fInputSeconds, float fIoBufferSeconds, double dUnitSeconds);
    // Directions that fail to open from now on.
    void SetUnavailable(bool bInput, bool bOutput);
    // Like a sound card without a mixer: while one unit is open, opening another fails as busy.
    void SetSingleOpen(bool bSingle);
    // Like a card without a mixer whose directions open apart (ALSA's hw device): each direction
    // serves one unit at a time, and a unit finds a held one busy and opens with the others.
    void SetDirectionsHeldApart(bool bApart);
    // The running direction is lost at the next cycle, for every unit running it.
    void LoseInput() { m_bLoseInput.store(true, std::memory_order_release); }
    void LoseOutput() { m_bLoseOutput.store(true, std::memory_order_release); }

    // Step mode: device time moves on by uFrames; every whole cycle that completes runs now.
    // The number of cycles run (0 without a running unit, whose time does not move).
    uint32_t Step(uint32_t uFrames);

    uint64_t InputCallbacks() const { return m_uInputCallbacks.load(std::memory_order_relaxed); }
    uint64_t RenderCallbacks() const { return m_uRenderCallbacks.load(std::memory_order_relaxed); }
    uint64_t LateCycles() const { return m_uLateCycles.load(std::memory_order_relaxed); }
    unsigned UnitsMade() const { return m_uUnitsMade.load(std::memory_order_relaxed); }
    unsigned UnitsOpen() const { return m_uUnitsOpen.load(std::memory_order_relaxed); }
    // A unit runs.
    bool Running() const;
    // A unit is being stopped: it waits for its callback under way, or for the pacing thread to end.
    bool Stopping() const;
    // Microseconds within which the fraction dFraction of the cycles' callbacks ran, and the longest.
    double CallbackPercentileUs(double dFraction) const;
    double LongestCallbackUs() const;
    uint64_t TimedCycles() const;
    void ResetCallbackTimes();

    int32_t CurrentSampleRate(double& rdHz) const override;
    int32_t CurrentOutputLatency(float& rfSeconds) const override;
    int32_t CurrentInputLatency(float& rfSeconds) const override;
    int32_t CurrentIOBufferDuration(float& rfSeconds) const override;
    double UnitLatency() const { return m_dUnitLatency.load(std::memory_order_relaxed); }

protected:
    CSimulatedAudioDevice(double dRate, uint32_t uFramesPerCallback, EMode eMode);
    std::unique_ptr<IAudioUnitIo> NewUnitIo() override;

private:
    friend class CSimulatedUnitIo;
    enum EInput
    {
        eINPUT_SILENCE,
        eINPUT_TONE,
        eINPUT_SAMPLES,
    };
    enum EOutput
    {
        eOUTPUT_DISCARD,
        eOUTPUT_BUFFER,
        eOUTPUT_WAV,
    };
    static constexpr size_t kHISTOGRAM_US = 20000;

    // For the unit's device side.
    struct SSides
    {
        bool bInputOpen = false;
        bool bOutputOpen = false;
        // Asked for but held by another unit.
        bool bInputBusy = false;
        bool bOutputBusy = false;
    };
    int32_t Open(bool bInput, bool bOutput, SSides& rstSides, double& rdRate);
    void Close(const SSides& rstSides);
    // The unit's number on the device, 0 when refused.
    uint64_t Attach(CAudioUnit& rUnit, std::atomic<bool>* pbInputOpen, std::atomic<bool>* pbOutputOpen,
                    int32_t& rnStatus);
    void Detach(uint64_t uId);

    struct SPacer;
    // Runs one cycle for the units running now; m_cycleMutex held, no other lock while a unit is
    // called back. A pacing thread passes its own, which ends its cycles once it is no longer the
    // device's. False when no unit ran.
    bool RunCycle(uint32_t uFrames, const SPacer* pPacer);
    void MakeInput(int16_t* psOut, uint32_t uFrames);
    void KeepOutput(const int16_t* psOut, uint32_t uFrames);
    // The room's time moves on with the cycle even while a direction does not run.
    void RoomCycle(bool bInputMade, bool bOutputKept, uint32_t uFrames);
    static void* PacerMain(void* pObj);
    void Pace(SPacer& rPacer);
    static void WakePacer(void* pObj);

    // Configuration, input and output; taken under a unit's callers' locks, so never held while
    // calling a unit back.
    mutable std::mutex m_configMutex;
    std::atomic<double> m_dRate;
    uint32_t m_uFramesPerCallback;
    EMode m_eMode;
    EInput m_eInput = eINPUT_SILENCE;
    double m_dToneHz = 0.0;
    double m_dTonePeak = 0.0;
    double m_dTonePhase = 0.0;
    std::vector<int16_t> m_vecInput;
    size_t m_uInputAt = 0;
    bool m_bInputRepeat = false;
    EOutput m_eOutput = eOUTPUT_DISCARD;
    std::vector<int16_t> m_vecOutput;
    CWavWriter m_wavOut;
    std::unique_ptr<CSimulatedRoom> m_pRoom;
    bool m_bInputUnavailable = false;
    bool m_bOutputUnavailable = false;
    bool m_bSingleOpen = false;
    bool m_bDirectionsApart = false;
    // Units holding each direction open.
    unsigned m_uInputHolders = 0;
    unsigned m_uOutputHolders = 0;

    // The running units and the pacing thread's handle: held briefly, never while calling a unit
    // back, so starting and stopping never wait for a cycle under way.
    mutable std::mutex m_unitsMutex;
    // A stopping unit waits on it for its own callback under way to end.
    std::condition_variable m_unitsCond;
    struct SAttached
    {
        uint64_t uId = 0;
        CAudioUnit* pUnit = nullptr;
        std::atomic<bool>* pbInputOpen = nullptr;
        std::atomic<bool>* pbOutputOpen = nullptr;
    };
    SAttached m_astUnits[kMAX_UNITS];
    std::atomic<size_t> m_uUnits{0};
    uint64_t m_uNextId = 1;
    // The unit whose callback runs now (0: none).
    uint64_t m_uBusyId = 0;
    unsigned m_uStopsWaiting = 0;
    // Set when the first unit starts.
    uint32_t m_uCycleFrames = 0;
    bool m_bCyclesPaced = false;
    uint64_t m_uRunNumber = 0;

    // Held while a cycle runs: cycles never overlap.
    mutable std::mutex m_cycleMutex;
    uint64_t m_uStepRun = 0;
    uint64_t m_uStepDebt = 0;
    std::vector<int16_t> m_vecCycleIn;
    std::vector<int16_t> m_vecCycleOut;
    std::vector<int32_t> m_vecCycleMix;

    std::atomic<bool> m_bLoseInput{false};
    std::atomic<bool> m_bLoseOutput{false};
    std::atomic<unsigned> m_uUnitsMade{0};
    std::atomic<unsigned> m_uUnitsOpen{0};
    std::atomic<float> m_fOutputLatency{0.0f};
    std::atomic<float> m_fInputLatency{0.0f};
    std::atomic<float> m_fIoBuffer{0.0f};
    std::atomic<double> m_dUnitLatency{0.0};
    std::atomic<uint64_t> m_uInputCallbacks{0};
    std::atomic<uint64_t> m_uRenderCallbacks{0};
    std::atomic<uint64_t> m_uLateCycles{0};
    // Cycles per whole microsecond of callback time; the last bucket holds the longer ones.
    std::vector<uint64_t> m_vecHistogram;
    double m_dLongestUs = 0.0;

    // The pacing thread (paced mode, while a unit runs); m_unitsMutex. Each thread has its own
    // number: a stopped one ends without calling any unit back, even when a new one already runs.
    pthread_t m_pacer{};
    bool m_bPacer = false;
    std::atomic<uint64_t> m_uPacerNumber{0};
    mutable std::mutex m_pacerMutex;
    std::condition_variable m_pacerCond;
    uint64_t m_uPacerStartMs = 0;
};

}  // namespace platform
