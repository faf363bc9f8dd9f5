/*
 * Plays the part of a sound card: a pacing thread or a caller's Step runs cycles of frames, and a
 * cycle hands made microphone frames to the attached units, mixes what they render, and stores the
 * mix. Open claims the directions, Attach puts a unit in the table, Detach takes it out and waits
 * for its callback, and Close gives the directions back. m_cycleMutex is held for a whole cycle;
 * m_unitsMutex (table, busy unit) nests inside it, and m_configMutex (sources, sinks, holders) and
 * m_pacerMutex (sleep) nest inside that. Unit callbacks run without m_unitsMutex.
 */
#include "base/audiounit/CSimulatedAudioDevice.h"

#include <math.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "base/audiounit/AudioUnitTypes.h"
#include "base/audiounit/CAudioUnit.h"
#include "base/audiounit/IAudioUnitIo.h"
#include "base/clock/PlatformClock.h"
#include "base/thread/PlatformThread.h"

namespace platform
{
namespace
{
constexpr size_t kPACER_STACK = 256 * 1024;
constexpr double kTWO_PI = 6.283185307179586;
}  // namespace

// The device side of one unit on the simulated device.
class CSimulatedUnitIo : public IAudioUnitIo
{
public:
    explicit CSimulatedUnitIo(std::shared_ptr<CSimulatedAudioDevice> pDevice) : m_pDevice(std::move(pDevice)) {}
    // Stop must come first: while attached, the device holds the addresses of the two flags below
    // and reads and clears them from its cycles.
    ~CSimulatedUnitIo() override
    {
        Stop();
        Close();
    }

    // A second Open succeeds without touching rdRate, so only the first successful call reports
    // the rate.
    int32_t Open(bool bInput, bool bOutput, double& rdRate) override
    {
        if (m_bOpen)
        {
            return eAUDIO_OK;
        }
        const int32_t nStatus = m_pDevice->Open(bInput, bOutput, m_stSides, rdRate);
        if (nStatus == eAUDIO_OK)
        {
            m_bOpen = true;
            m_bInputOpen.store(m_stSides.bInputOpen, std::memory_order_release);
            m_bOutputOpen.store(m_stSides.bOutputOpen, std::memory_order_release);
        }
        return nStatus;
    }
    void Close() override
    {
        if (m_bOpen)
        {
            m_bOpen = false;
            m_bInputOpen.store(false, std::memory_order_release);
            m_bOutputOpen.store(false, std::memory_order_release);
            m_pDevice->Close(m_stSides);
        }
    }
    // Starting a running unit changes nothing. The flags are set in Open alone, so a direction
    // lost during a run stays lost over Stop and Start and comes back only with Close and Open.
    int32_t Start(CAudioUnit& rUnit) override
    {
        if (!m_bOpen)
        {
            return eAUDIO_UNINITIALIZED;
        }
        if (m_uAttachedId != 0)
        {
            return eAUDIO_OK;
        }
        int32_t nStatus = eAUDIO_OK;
        m_uAttachedId = m_pDevice->Attach(rUnit, &m_bInputOpen, &m_bOutputOpen, nStatus);
        return nStatus;
    }
    void Stop() override
    {
        if (m_uAttachedId != 0)
        {
            m_pDevice->Detach(m_uAttachedId);
            m_uAttachedId = 0;
        }
    }
    bool DirectionRunning(bool bInput) const override
    {
        return m_uAttachedId != 0 && (bInput ? m_bInputOpen : m_bOutputOpen).load(std::memory_order_acquire);
    }
    // Tells what Open found; a holder that leaves later does not change the answer until this unit
    // is closed and opened again.
    bool DirectionBusy(bool bInput) const override
    {
        return m_bOpen && (bInput ? m_stSides.bInputBusy : m_stSides.bOutputBusy);
    }
    double Latency() const override { return m_pDevice->UnitLatency(); }

private:
    // Keeps the device alive until the destructor's Stop and Close have used it.
    std::shared_ptr<CSimulatedAudioDevice> m_pDevice;
    // Stays true when a direction is lost, and m_stSides stays as it was, so that Close gives back
    // exactly the holds that Open counted.
    bool m_bOpen = false;
    // What the device opened and refused as held, while open.
    CSimulatedAudioDevice::SSides m_stSides;
    // The device's number for the unit while it runs.
    uint64_t m_uAttachedId = 0;
    // Open and not lost.
    std::atomic<bool> m_bInputOpen{false};
    std::atomic<bool> m_bOutputOpen{false};
};

// The device must live in a shared_ptr, because NewUnitIo calls shared_from_this. The local struct
// gives make_shared a public constructor to call while still reaching the device's own.
std::shared_ptr<CSimulatedAudioDevice> CSimulatedAudioDevice::Create(double dRate, uint32_t uFramesPerCallback,
                                                                     EMode eMode)
{
    struct SMade : CSimulatedAudioDevice
    {
        SMade(double d, uint32_t u, EMode e) : CSimulatedAudioDevice(d, u, e) {}
    };
    return std::make_shared<SMade>(dRate, uFramesPerCallback, eMode);
}

// A cycle has at least one frame: with zero, Pace would divide by zero and the loop in Step would
// never end. The histogram has one bucket more than kHISTOGRAM_US, for the cycles that took that
// long or longer.
CSimulatedAudioDevice::CSimulatedAudioDevice(double dRate, uint32_t uFramesPerCallback, EMode eMode)
    : m_dRate(dRate),
      m_uFramesPerCallback(std::max(1u, uFramesPerCallback)),
      m_eMode(eMode),
      m_vecHistogram(kHISTOGRAM_US + 1, 0)
{
}

// One pacing thread: its number and whether the clock woke it.
struct CSimulatedAudioDevice::SPacer
{
    // A plain pointer is enough, since the thread is joined before the device is gone.
    CSimulatedAudioDevice* pDevice;
    // The thread goes on while this equals the device's m_uPacerNumber. With the counter at 4, a
    // start makes it 5 and gives the thread 5; the stop makes it 6, and the next thread gets 7, so
    // an old thread never takes itself for the new one.
    uint64_t uNumber;
    bool bWoken = false;  // m_pacerMutex
};

CSimulatedAudioDevice::~CSimulatedAudioDevice()
{
    // Every running unit holds the device, so no pacing thread is left; one would end here.
    pthread_t pacer{};
    bool bJoin = false;
    {
        std::lock_guard<std::mutex> lock(m_unitsMutex);
        if (m_bPacer)
        {
            m_bPacer = false;
            m_uPacerNumber.fetch_add(1, std::memory_order_acq_rel);
            pacer = m_pacer;
            bJoin = true;
        }
    }
    // Joined without m_unitsMutex, which the thread takes in its cycles and would otherwise wait
    // for without end.
    if (bJoin)
    {
        {
            std::lock_guard<std::mutex> lock(m_pacerMutex);
            m_pacerCond.notify_all();
        }
        pthread_join(pacer, nullptr);
    }
}

std::unique_ptr<IAudioUnitIo> CSimulatedAudioDevice::NewUnitIo()
{
    std::shared_ptr<CSimulatedAudioDevice> pSelf = std::static_pointer_cast<CSimulatedAudioDevice>(shared_from_this());
    std::unique_ptr<IAudioUnitIo> pIo(new (std::nothrow) CSimulatedUnitIo(std::move(pSelf)));
    if (pIo)
    {
        m_uUnitsMade.fetch_add(1, std::memory_order_relaxed);
    }
    return pIo;
}

// Takes effect piece by piece: a later Open reports the new rate and the tone uses it from the
// next cycle, but a running pacing thread, an output file already opened and a room already made
// keep the rate they began with.
void CSimulatedAudioDevice::SetRate(double dHz)
{
    m_dRate.store(dHz, std::memory_order_relaxed);
}

// Read when a first unit attaches and no pacing thread is left, so a run under way keeps its cycle
// length. The same holds for the mode.
void CSimulatedAudioDevice::SetFramesPerCallback(uint32_t uFrames)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_uFramesPerCallback = std::max(1u, uFrames);
}

void CSimulatedAudioDevice::SetMode(EMode eMode)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_eMode = eMode;
}

void CSimulatedAudioDevice::SetInputSilence()
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_eInput = eINPUT_SILENCE;
}

void CSimulatedAudioDevice::SetInputTone(double dHz, double dPeak)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_eInput = eINPUT_TONE;
    m_dToneHz = dHz;
    m_dTonePeak = dPeak;
    m_dTonePhase = 0.0;
}

void CSimulatedAudioDevice::SetInputSamples(std::vector<int16_t> vecSamples, bool bRepeat)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_eInput = eINPUT_SAMPLES;
    m_vecInput = std::move(vecSamples);
    m_uInputAt = 0;
    // An empty vector is never repeated: the copy loop in MakeInput would take nothing per turn
    // and never finish. Without repeat it gives silence.
    m_bInputRepeat = bRepeat && !m_vecInput.empty();
}

// Only the samples are used, one per device frame, with no conversion to the device's rate. The
// file is read before any lock is taken, so a running cycle does not wait for it, and a failed
// read leaves the earlier input in place.
bool CSimulatedAudioDevice::SetInputWav(const std::string& strPath)
{
    SWavAudio stAudio;
    if (!CWavFile::Read(strPath, stAudio))
    {
        return false;
    }
    SetInputSamples(std::move(stAudio.vecSamples));
    return true;
}

void CSimulatedAudioDevice::SetOutputDiscard()
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_wavOut.Close();
    m_eOutput = eOUTPUT_DISCARD;
}

// Frames gathered earlier are not cleared here; they stay, with new ones added after them, until
// TakeOutput.
void CSimulatedAudioDevice::SetOutputBuffer()
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_wavOut.Close();
    m_eOutput = eOUTPUT_BUFFER;
}

bool CSimulatedAudioDevice::SetOutputWav(const std::string& strPath)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    if (!m_wavOut.Open(strPath, uint32_t(llround(m_dRate.load(std::memory_order_relaxed)))))
    {
        return false;
    }
    m_eOutput = eOUTPUT_WAV;
    return true;
}

// Swapping hands over the whole buffer without copying it under the lock and leaves an empty one,
// so two calls never return the same frames.
std::vector<int16_t> CSimulatedAudioDevice::TakeOutput()
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    std::vector<int16_t> vec;
    vec.swap(m_vecOutput);
    return vec;
}

void CSimulatedAudioDevice::SetLatencies(float fOutputSeconds, float fInputSeconds, float fIoBufferSeconds,
                                         double dUnitSeconds)
{
    m_fOutputLatency.store(fOutputSeconds, std::memory_order_relaxed);
    m_fInputLatency.store(fInputSeconds, std::memory_order_relaxed);
    m_fIoBuffer.store(fIoBufferSeconds, std::memory_order_relaxed);
    m_dUnitLatency.store(dUnitSeconds, std::memory_order_relaxed);
}

// This and the two settings below are looked at in Open only; units already open keep their
// directions.
void CSimulatedAudioDevice::SetUnavailable(bool bInput, bool bOutput)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_bInputUnavailable = bInput;
    m_bOutputUnavailable = bOutput;
}

void CSimulatedAudioDevice::SetSingleOpen(bool bSingle)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_bSingleOpen = bSingle;
}

void CSimulatedAudioDevice::SetDirectionsHeldApart(bool bApart)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_bDirectionsApart = bApart;
}

int32_t CSimulatedAudioDevice::CurrentSampleRate(double& rdHz) const
{
    rdHz = m_dRate.load(std::memory_order_relaxed);
    return eAUDIO_OK;
}

int32_t CSimulatedAudioDevice::CurrentOutputLatency(float& rfSeconds) const
{
    rfSeconds = m_fOutputLatency.load(std::memory_order_relaxed);
    return eAUDIO_OK;
}

int32_t CSimulatedAudioDevice::CurrentInputLatency(float& rfSeconds) const
{
    rfSeconds = m_fInputLatency.load(std::memory_order_relaxed);
    return eAUDIO_OK;
}

int32_t CSimulatedAudioDevice::CurrentIOBufferDuration(float& rfSeconds) const
{
    rfSeconds = m_fIoBuffer.load(std::memory_order_relaxed);
    return eAUDIO_OK;
}

// May open less than was asked and still succeed. With directions held apart and the microphone
// taken, a unit asking for both gets the loudspeaker, with bInputBusy set; one asking for the
// microphone alone gets eAUDIO_DEVICE_BUSY. Nothing is counted on failure, so Close belongs only
// to a successful Open.
int32_t CSimulatedAudioDevice::Open(bool bInput, bool bOutput, SSides& rstSides, double& rdRate)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    if (m_bSingleOpen && m_uUnitsOpen.load(std::memory_order_relaxed) != 0)
    {
        return eAUDIO_DEVICE_BUSY;
    }
    rstSides = SSides{};
    rstSides.bInputBusy = bInput && m_bDirectionsApart && m_uInputHolders != 0;
    rstSides.bOutputBusy = bOutput && m_bDirectionsApart && m_uOutputHolders != 0;
    rstSides.bInputOpen = bInput && !m_bInputUnavailable && !rstSides.bInputBusy;
    rstSides.bOutputOpen = bOutput && !m_bOutputUnavailable && !rstSides.bOutputBusy;
    if (!rstSides.bInputOpen && !rstSides.bOutputOpen)
    {
        // A held direction outweighs a missing one: if one side is busy and the other unavailable,
        // the caller hears busy, which may pass.
        return rstSides.bInputBusy || rstSides.bOutputBusy ? eAUDIO_DEVICE_BUSY : eAUDIO_NO_DEVICE;
    }
    // The hardware keeps its rate whatever is wished.
    rdRate = m_dRate.load(std::memory_order_relaxed);
    m_uUnitsOpen.fetch_add(1, std::memory_order_relaxed);
    m_uInputHolders += rstSides.bInputOpen ? 1 : 0;
    m_uOutputHolders += rstSides.bOutputOpen ? 1 : 0;
    return eAUDIO_OK;
}

// Needs the sides as Open filled them, not the current flags: a lost direction was still counted
// as held.
void CSimulatedAudioDevice::Close(const SSides& rstSides)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_uUnitsOpen.fetch_sub(1, std::memory_order_relaxed);
    m_uInputHolders -= rstSides.bInputOpen ? 1 : 0;
    m_uOutputHolders -= rstSides.bOutputOpen ? 1 : 0;
}

// Returns the unit's number, or 0 with rnStatus set on failure, in which case the table is
// unchanged. m_unitsMutex is held throughout, so a new pacing thread cannot begin a cycle before
// the unit is in the table.
uint64_t CSimulatedAudioDevice::Attach(CAudioUnit& rUnit, std::atomic<bool>* pbInputOpen,
                                       std::atomic<bool>* pbOutputOpen, int32_t& rnStatus)
{
    std::lock_guard<std::mutex> lock(m_unitsMutex);
    const size_t uUnits = m_uUnits.load(std::memory_order_relaxed);
    if (uUnits == kMAX_UNITS)
    {
        rnStatus = eAUDIO_CANNOT_DO_NOW;
        return 0;
    }
    // A pacing thread whose last unit is still stopping goes on for this one.
    if (uUnits == 0 && !m_bPacer)
    {
        {
            std::lock_guard<std::mutex> configLock(m_configMutex);
            m_uCycleFrames = m_uFramesPerCallback;
            m_bCyclesPaced = m_eMode == eMODE_PACED;
        }
        // Tells Step that a new run has begun, so frames left over from the run before are
        // dropped.
        ++m_uRunNumber;
        if (m_bCyclesPaced)
        {
            // A thread stopped earlier is joined by the unit that stopped it.
            SPacer* pPacer =
                new (std::nothrow) SPacer{this, m_uPacerNumber.fetch_add(1, std::memory_order_acq_rel) + 1};
            // Device time starts now, not when the thread first runs.
            const uint64_t uNowMs = ClockNowMs();
            {
                std::lock_guard<std::mutex> pacerLock(m_pacerMutex);
                m_uPacerStartMs = uNowMs;
            }
            SThreadStartInfo stInfo;
            // Once started, the thread owns pPacer and deletes it in PacerMain; it is deleted here
            // only when no thread was started.
            if (pPacer == nullptr ||
                StartPlatformThread(m_pacer, &CSimulatedAudioDevice::PacerMain, pPacer, eTHREAD_POLICY_ROUND_ROBIN,
                                    AudioThreadPriority(), kPACER_STACK, stInfo, "audio-simulated") != 0)
            {
                delete pPacer;
                rnStatus = eAUDIO_NO_DEVICE;
                return 0;
            }
            m_bPacer = true;
        }
    }
    const uint64_t uId = m_uNextId++;
    m_astUnits[uUnits] = SAttached{uId, &rUnit, pbInputOpen, pbOutputOpen};
    m_uUnits.store(uUnits + 1, std::memory_order_release);
    rnStatus = eAUDIO_OK;
    return uId;
}

// Once this returns, no callback of the unit runs or will run. It must not be called from that
// unit's own callback, which would wait for itself. An unknown number is ignored.
void CSimulatedAudioDevice::Detach(uint64_t uId)
{
    pthread_t pacer{};
    bool bJoin = false;
    {
        std::unique_lock<std::mutex> lock(m_unitsMutex);
        const size_t uUnits = m_uUnits.load(std::memory_order_relaxed);
        SAttached* pEnd = m_astUnits + uUnits;
        SAttached* pFound = std::find_if(m_astUnits, pEnd, [uId](const SAttached& r) { return r.uId == uId; });
        if (pFound == pEnd)
        {
            return;
        }
        // Closing the gap keeps the others in the order they attached, which is the order they are
        // called in. Positions shift, so RunCycle looks units up by number.
        std::move(pFound + 1, pEnd, pFound);
        m_astUnits[uUnits - 1] = SAttached();
        m_uUnits.store(uUnits - 1, std::memory_order_release);
        // Only this unit's own callback is waited for: the others' may take locks its stopper holds.
        ++m_uStopsWaiting;
        // The unit has already left the table, so RunCycle cannot mark it busy again and one wait
        // is enough.
        m_unitsCond.wait(lock, [&] { return m_uBusyId != uId; });
        // Looked at again because the wait lets go of the lock: a unit attached meanwhile keeps
        // the thread running, and of several stoppers only the one that finds m_bPacer set joins
        // it.
        if (m_uUnits.load(std::memory_order_relaxed) == 0 && m_bPacer)
        {
            // The last one: device time stops with it. The thread calls nobody back any more.
            m_bPacer = false;
            m_uPacerNumber.fetch_add(1, std::memory_order_acq_rel);
            pacer = m_pacer;
            bJoin = true;
        }
        else
        {
            --m_uStopsWaiting;
        }
    }
    if (bJoin)
    {
        {
            // The thread checks its number and goes to sleep under this mutex, so taking it here
            // means the wake-up cannot fall between the check and the sleep.
            std::lock_guard<std::mutex> lock(m_pacerMutex);
            m_pacerCond.notify_all();
        }
        pthread_join(pacer, nullptr);
        std::lock_guard<std::mutex> lock(m_unitsMutex);
        // Counted as waiting until the thread has ended, so Stopping stays true during the join as
        // well.
        --m_uStopsWaiting;
    }
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_wavOut.Finish();
}

bool CSimulatedAudioDevice::Running() const
{
    return m_uUnits.load(std::memory_order_acquire) != 0;
}

bool CSimulatedAudioDevice::Stopping() const
{
    std::lock_guard<std::mutex> lock(m_unitsMutex);
    return m_uStopsWaiting != 0;
}

// Runs the whole cycles that fit and carries the rest over. With 480-frame cycles, Step(300) runs
// none and a second Step(300) runs one, leaving 120. Returns 0 when no unit runs or a thread sets
// the pace. It holds m_cycleMutex, so a callback must not call it.
uint32_t CSimulatedAudioDevice::Step(uint32_t uFrames)
{
    std::lock_guard<std::mutex> lock(m_cycleMutex);
    uint32_t uCycleFrames = 0;
    {
        std::lock_guard<std::mutex> unitsLock(m_unitsMutex);
        if (m_uUnits.load(std::memory_order_relaxed) == 0 || m_bCyclesPaced)
        {
            return 0;
        }
        uCycleFrames = m_uCycleFrames;
        if (m_uStepRun != m_uRunNumber)
        {
            // Device time starts again with the first unit.
            m_uStepRun = m_uRunNumber;
            m_uStepDebt = 0;
        }
    }
    m_uStepDebt += uFrames;
    uint32_t uCycles = 0;
    while (m_uStepDebt >= uCycleFrames)
    {
        m_uStepDebt -= uCycleFrames;
        if (RunCycle(uCycleFrames, nullptr))
        {
            ++uCycles;
        }
    }
    return uCycles;
}

// The caller holds m_cycleMutex, which guards the cycle buffers and the times. Works from a copy
// of the table so that units can come and go during the callbacks: one attached now waits for the
// next cycle. Returns false, with nothing called, when no unit is attached or the pacing thread
// has been replaced or stopped.
bool CSimulatedAudioDevice::RunCycle(uint32_t uFrames, const SPacer* pPacer)
{
    SAttached astUnits[kMAX_UNITS];
    size_t uUnits = 0;
    bool abInput[kMAX_UNITS] = {};
    bool abOutput[kMAX_UNITS] = {};
    bool bAnyInput = false;
    bool bAnyOutput = false;
    {
        std::lock_guard<std::mutex> lock(m_unitsMutex);
        if (pPacer != nullptr && pPacer->uNumber != m_uPacerNumber.load(std::memory_order_acquire))
        {
            return false;
        }
        uUnits = m_uUnits.load(std::memory_order_relaxed);
        // The flags live with the units, read while they are attached.
        for (size_t u = 0; u < uUnits; ++u)
        {
            astUnits[u] = m_astUnits[u];
            abInput[u] = astUnits[u].pbInputOpen->load(std::memory_order_acquire);
            abOutput[u] = astUnits[u].pbOutputOpen->load(std::memory_order_acquire);
            bAnyInput = bAnyInput || abInput[u];
            bAnyOutput = bAnyOutput || abOutput[u];
        }
    }
    if (uUnits == 0)
    {
        return false;
    }
    if (m_vecCycleIn.size() < uFrames)
    {
        m_vecCycleIn.resize(uFrames);
        m_vecCycleOut.resize(uFrames);
        m_vecCycleMix.resize(uFrames);
    }
    // A loss waits for a unit running that direction, then takes it from every one.
    const bool bLoseInput = bAnyInput && m_bLoseInput.exchange(false, std::memory_order_acq_rel);
    const bool bLoseOutput = bAnyOutput && m_bLoseOutput.exchange(false, std::memory_order_acq_rel);
    // In the cycle that loses the input no frames are made, so the tone or the samples do not move
    // on.
    const bool bInputMade = bAnyInput && !bLoseInput;
    if (bInputMade)
    {
        MakeInput(m_vecCycleIn.data(), uFrames);
    }
    std::fill(m_vecCycleMix.begin(), m_vecCycleMix.begin() + uFrames, 0);
    bool bCalled = false;
    bool bMixed = false;
    double dUs = 0.0;
    for (size_t u = 0; u < uUnits; ++u)
    {
        {
            // A unit stopped since the cycle began is left out; one stopping now waits for this.
            std::lock_guard<std::mutex> lock(m_unitsMutex);
            SAttached* pEnd = m_astUnits + m_uUnits.load(std::memory_order_relaxed);
            const uint64_t uId = astUnits[u].uId;
            if (std::find_if(m_astUnits, pEnd, [uId](const SAttached& r) { return r.uId == uId; }) == pEnd)
            {
                continue;
            }
            // From here a Detach of this unit waits, so the unit and its flags stay valid through
            // the calls below, made without the lock. One number is enough, because m_cycleMutex
            // lets one cycle run at a time.
            m_uBusyId = uId;
        }
        CAudioUnit* pUnit = astUnits[u].pUnit;
        if (abInput[u] && bLoseInput)
        {
            astUnits[u].pbInputOpen->store(false, std::memory_order_release);
            abInput[u] = false;
            pUnit->DeviceProblem(eAUDIO_PROBLEM_INPUT_LOST);
        }
        if (abOutput[u] && bLoseOutput)
        {
            astUnits[u].pbOutputOpen->store(false, std::memory_order_release);
            abOutput[u] = false;
            pUnit->DeviceProblem(eAUDIO_PROBLEM_OUTPUT_LOST);
        }
        // The times of the units add up to one figure per cycle. Telling a unit of a loss is left
        // out; clearing and mixing its output are included.
        const auto tStart = std::chrono::steady_clock::now();
        if (abInput[u])
        {
            pUnit->DeviceInput(m_vecCycleIn.data(), uFrames);
            m_uInputCallbacks.fetch_add(1, std::memory_order_relaxed);
        }
        if (abOutput[u])
        {
            std::fill(m_vecCycleOut.begin(), m_vecCycleOut.begin() + uFrames, int16_t(0));
            pUnit->DeviceOutput(m_vecCycleOut.data(), uFrames);
            m_uRenderCallbacks.fetch_add(1, std::memory_order_relaxed);
            for (uint32_t i = 0; i < uFrames; ++i)
            {
                m_vecCycleMix[i] += m_vecCycleOut[i];
            }
            bMixed = true;
        }
        dUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - tStart).count();
        bCalled = bCalled || abInput[u] || abOutput[u];
        std::lock_guard<std::mutex> lock(m_unitsMutex);
        m_uBusyId = 0;
        if (m_uStopsWaiting != 0)
        {
            m_unitsCond.notify_all();
        }
    }
    if (bCalled)
    {
        // Whole microseconds pick the bucket: 12.7 goes to bucket 12. Anything from kHISTOGRAM_US
        // up shares the last one, while m_dLongestUs keeps the real figure.
        ++m_vecHistogram[std::min<size_t>(size_t(dUs), kHISTOGRAM_US)];
        m_dLongestUs = std::max(m_dLongestUs, dUs);
    }
    if (bMixed)
    {
        // The sum as a sound card's mixer gives it: clipped at full scale.
        for (uint32_t i = 0; i < uFrames; ++i)
        {
            // Two units giving 20000 each sum to 40000, which is kept as 32767.
            m_vecCycleOut[i] = int16_t(std::clamp<int32_t>(m_vecCycleMix[i], -32768, 32767));
        }
        KeepOutput(m_vecCycleOut.data(), uFrames);
    }
    RoomCycle(bInputMade, bMixed, uFrames);
    return true;
}

void CSimulatedAudioDevice::MakeInput(int16_t* psOut, uint32_t uFrames)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    switch (m_eInput)
    {
    case eINPUT_SILENCE: std::fill(psOut, psOut + uFrames, int16_t(0)); break;
    case eINPUT_TONE:
    {
        const double dStep = kTWO_PI * m_dToneHz / m_dRate.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < uFrames; ++i)
        {
            const double dValue = std::clamp(m_dTonePeak * sin(m_dTonePhase), -32768.0, 32767.0);
            psOut[i] = int16_t(lrint(dValue));
            // The phase carries over between cycles, so the tone has no jump at their edges, and
            // wrapping it keeps it small over long runs.
            m_dTonePhase = fmod(m_dTonePhase + dStep, kTWO_PI);
        }
        break;
    }
    case eINPUT_SAMPLES:
    {
        uint32_t uDone = 0;
        // Without repeat one turn is enough and the fill below adds silence. With repeat, 3
        // samples fill an 8-frame cycle as 3, 3 and 2, and the next cycle begins at the third
        // sample.
        do
        {
            if (m_bInputRepeat && m_uInputAt == m_vecInput.size())
            {
                m_uInputAt = 0;
            }
            const size_t uTake = std::min<size_t>(uFrames - uDone, m_vecInput.size() - m_uInputAt);
            std::copy(m_vecInput.begin() + ptrdiff_t(m_uInputAt), m_vecInput.begin() + ptrdiff_t(m_uInputAt + uTake),
                      psOut + uDone);
            m_uInputAt += uTake;
            uDone += uint32_t(uTake);
        } while (m_bInputRepeat && uDone < uFrames);
        std::fill(psOut + uDone, psOut + uFrames, int16_t(0));
        break;
    }
    }
    if (m_pRoom != nullptr)
    {
        m_pRoom->AddEcho(psOut, uFrames);
    }
}

// Keeps the room in step with device time: AddEcho and Play are both due once per cycle even when
// a direction is not running. AddEcho was already called in MakeInput if input was made. After a
// mix, m_vecCycleOut still holds the clipped sum, and that is what the room hears.
void CSimulatedAudioDevice::RoomCycle(bool bInputMade, bool bOutputKept, uint32_t uFrames)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    if (m_pRoom == nullptr)
    {
        return;
    }
    if (!bInputMade)
    {
        // Heard by nobody: the input buffer serves as scratch.
        m_pRoom->AddEcho(m_vecCycleIn.data(), uFrames);
    }
    if (!bOutputKept)
    {
        std::fill(m_vecCycleOut.begin(), m_vecCycleOut.begin() + uFrames, int16_t(0));
    }
    m_pRoom->Play(m_vecCycleOut.data(), uFrames);
}

// The room is built before the lock is taken, so a cycle does not wait for it. If there is no
// memory for it, the room in use stays.
bool CSimulatedAudioDevice::SetRoomEcho(double dDelayMs, double dRt60Ms, double dGainDb)
{
    std::unique_ptr<CSimulatedRoom> pRoom(
        new (std::nothrow) CSimulatedRoom(m_dRate.load(std::memory_order_relaxed), dDelayMs, dRt60Ms, dGainDb));
    if (pRoom == nullptr)
    {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_pRoom = std::move(pRoom);
    return true;
}

void CSimulatedAudioDevice::SetNoRoomEcho()
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_pRoom.reset();
}

void CSimulatedAudioDevice::KeepOutput(const int16_t* psOut, uint32_t uFrames)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    switch (m_eOutput)
    {
    case eOUTPUT_DISCARD: break;
    case eOUTPUT_BUFFER: m_vecOutput.insert(m_vecOutput.end(), psOut, psOut + uFrames); break;
    case eOUTPUT_WAV: m_wavOut.Append(psOut, uFrames); break;
    }
}

// Finds the first bucket by which the wanted share of cycles is reached: of ten cycles, 0.5 asks
// for the fifth shortest, and if that took 12.7 the answer is 13. Gives 0 when nothing was timed.
// It waits for a running cycle to end.
double CSimulatedAudioDevice::CallbackPercentileUs(double dFraction) const
{
    std::lock_guard<std::mutex> lock(m_cycleMutex);
    uint64_t uTotal = 0;
    for (uint64_t u : m_vecHistogram)
    {
        uTotal += u;
    }
    if (uTotal == 0)
    {
        return 0.0;
    }
    const uint64_t uWanted = uint64_t(ceil(dFraction * double(uTotal)));
    uint64_t uSeen = 0;
    for (size_t i = 0; i < m_vecHistogram.size(); ++i)
    {
        uSeen += m_vecHistogram[i];
        if (uSeen >= uWanted)
        {
            // The bucket's upper edge: the whole microsecond not yet reached.
            return double(i + 1);
        }
    }
    // Reached only with a fraction above 1, which asks for more cycles than were timed.
    return m_dLongestUs;
}

double CSimulatedAudioDevice::LongestCallbackUs() const
{
    std::lock_guard<std::mutex> lock(m_cycleMutex);
    return m_dLongestUs;
}

uint64_t CSimulatedAudioDevice::TimedCycles() const
{
    std::lock_guard<std::mutex> lock(m_cycleMutex);
    uint64_t uTotal = 0;
    for (uint64_t u : m_vecHistogram)
    {
        uTotal += u;
    }
    return uTotal;
}

void CSimulatedAudioDevice::ResetCallbackTimes()
{
    std::lock_guard<std::mutex> lock(m_cycleMutex);
    std::fill(m_vecHistogram.begin(), m_vecHistogram.end(), 0);
    m_dLongestUs = 0.0;
    m_uLateCycles.store(0, std::memory_order_relaxed);
}

void* CSimulatedAudioDevice::PacerMain(void* pObj)
{
    SPacer* pPacer = static_cast<SPacer*>(pObj);
    pPacer->pDevice->Pace(*pPacer);
    delete pPacer;
    return nullptr;
}

void CSimulatedAudioDevice::WakePacer(void* pObj)
{
    SPacer* pPacer = static_cast<SPacer*>(pObj);
    std::lock_guard<std::mutex> lock(pPacer->pDevice->m_pacerMutex);
    // Set under the mutex, so a wake-up that comes before the thread sleeps is seen by its check
    // and not lost.
    pPacer->bWoken = true;
    pPacer->pDevice->m_pacerCond.notify_all();
}

// Cycle k is due when k whole cycles of frames have passed since the start; whatever is due runs
// at once, so a late wake-up catches up instead of drifting.
void CSimulatedAudioDevice::Pace(SPacer& rPacer)
{
    auto Stopped = [&] { return rPacer.uNumber != m_uPacerNumber.load(std::memory_order_acquire); };
    uint64_t uStartMs;
    {
        std::lock_guard<std::mutex> lock(m_pacerMutex);
        uStartMs = m_uPacerStartMs;
    }
    uint64_t uDone = 0;
    uint64_t uRate;
    uint64_t uFrames;
    {
        std::lock_guard<std::mutex> lock(m_unitsMutex);
        // Rate and cycle length are read once, for the thread's whole life; counting from the
        // start with a changed rate would shift every due time already passed.
        uRate = std::max<uint64_t>(1, uint64_t(llround(m_dRate.load(std::memory_order_relaxed))));
        uFrames = m_uCycleFrames;
    }
    for (;;)
    {
        // Rounds down to whole cycles: at 48000 Hz and 480 frames, 25 ms after the start 2 are
        // due.
        const uint64_t uDue = (ClockNowMs() - uStartMs) * uRate / (1000 * uFrames);
        if (uDue > uDone)
        {
            std::lock_guard<std::mutex> lock(m_cycleMutex);
            if (uDue - uDone > 1)
            {
                // Of the cycles due together only the first counts as on time: three due at one
                // wake-up add two.
                m_uLateCycles.fetch_add(uDue - uDone - 1, std::memory_order_relaxed);
            }
            for (; uDone < uDue; ++uDone)
            {
                if (!RunCycle(uint32_t(uFrames), &rPacer))
                {
                    // No unit (the last is stopping): nothing is owed.
                    uDone = uDue;
                    break;
                }
            }
        }
        // Rounded up to the millisecond at which the cycle is really due. At 44100 Hz and 512
        // frames the first falls at 11.6 ms: waking at 11 would find nothing due and loop, while
        // at 12 one is.
        const uint64_t uNextMs = uStartMs + ((uDone + 1) * uFrames * 1000 + uRate - 1) / uRate;
        // Counted from the reading, so a clock moving meanwhile does not push the instant back.
        const SClockReading stNow = ReadClock();
        CClockDeadline deadline(uNextMs > stNow.uMs ? uNextMs - stNow.uMs : 0, &CSimulatedAudioDevice::WakePacer,
                                &rPacer, &stNow);
        // Declared after the deadline, so the mutex is released before the deadline goes away;
        // WakePacer takes the same mutex.
        std::unique_lock<std::mutex> lock(m_pacerMutex);
        while (!Stopped() && !rPacer.bWoken && !deadline.Expired())
        {
            if (deadline.IsSimulated())
            {
                // Simulated time gives no real instant to sleep until, so only WakePacer or a stop
                // ends this wait.
                m_pacerCond.wait(lock);
            }
            else
            {
                const struct timespec ts = deadline.MonotonicDeadline();
                m_pacerCond.wait_until(lock,
                                       std::chrono::steady_clock::time_point(std::chrono::seconds(ts.tv_sec) +
                                                                             std::chrono::nanoseconds(ts.tv_nsec)));
            }
        }
        rPacer.bWoken = false;
        if (Stopped())
        {
            return;
        }
    }
}

}  // namespace platform
