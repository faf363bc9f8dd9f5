/*
 * Moves mono 16-bit sound between ALSA and an audio unit in chunks of about 10 ms. The device
 * object makes the I/O object for a unit; Open configures the PCMs, Start prepares them and begins
 * one thread for both directions, and Stop must come before Close because that thread uses the
 * PCMs. The thread steps each running direction without blocking and sleeps in poll only when
 * neither made progress. A direction that cannot be recovered is dropped alone, and the other goes
 * on. Rate, latency and chunk length go back to the device object through atomics, which its
 * queries read while a unit is open.
 */
#include "base/audiounit/CAlsaAudioDevice.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "base/audiounit/AudioUnitTypes.h"
#include "base/audiounit/CAudioUnit.h"
#include "base/audiounit/IAudioUnitIo.h"
#include "base/clock/PlatformClock.h"
#include "base/thread/PlatformThread.h"

namespace platform
{
namespace
{
constexpr unsigned kPERIODS_PER_BUFFER = 4;
constexpr unsigned kFALLBACK_RATE = 48000;
constexpr unsigned kDEFAULT_PREFERRED_RATE = 16000;
// Descriptors accepted from one PCM. The poll array has 1 + 2 * 8 = 17 places, so the wake
// descriptor and both directions fit even at this limit.
constexpr int kMAX_POLL_FDS = 8;
// A device that should have woken us is asked again after this much real time.
constexpr int kDEVICE_POLL_MS = 100;
constexpr size_t kSTACK_SIZE = 256 * 1024;
// Recoveries without a period moved in between after which the direction counts as lost.
constexpr unsigned kMAX_RECOVERIES_IN_ROW = 8;

// ALSA's own messages would go to standard error; every failure reaches the caller as a status.
void SilentAlsaErrors(const char*, int, const char*, int, const char*, ...)
{
}

void SilenceAlsaOnce()
{
    // The handler is global to the process. A local static is initialised once even when two
    // threads arrive together, so later opens do not install it again.
    static const bool s_bDone = [] {
        snd_lib_error_set_handler(&SilentAlsaErrors);
        return true;
    }();
    (void)s_bDone;
}

class CAlsaUnitIo : public IAudioUnitIo
{
public:
    // Holding the device by shared pointer keeps it alive for the reports made from Close and from
    // the audio thread.
    explicit CAlsaUnitIo(std::shared_ptr<CAlsaAudioDevice> pDevice) : m_pDevice(std::move(pDevice)) {}
    ~CAlsaUnitIo() override
    {
        // The order matters: Stop joins the thread that uses the PCMs and writes to the wake
        // descriptor to do so, hence the PCMs close after it and the descriptor last.
        Stop();
        Close();
        if (m_nWakeFd >= 0)
        {
            close(m_nWakeFd);
        }
    }

    bool Construct()
    {
        // Nonblocking, so draining it cannot hang the audio thread. A wake sent before the thread
        // reaches poll stays counted in the descriptor and ends that poll at once.
        m_nWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        return m_nWakeFd >= 0;
    }

    int32_t Open(bool bInput, bool bOutput, double& rdRate) override;
    void Close() override;
    int32_t Start(CAudioUnit& rUnit) override;
    void Stop() override;
    bool DirectionRunning(bool bInput) const override
    {
        // The flag of a direction is atomic because the audio thread clears it on a loss while
        // others may ask.
        return m_bThread && (bInput ? m_capture : m_playback).bRunning.load(std::memory_order_acquire);
    }
    bool DirectionBusy(bool bInput) const override { return m_bOpen && (bInput ? m_capture : m_playback).bBusy; }
    uint32_t Xruns() const override { return m_uXruns.load(std::memory_order_relaxed); }

private:
    struct SDirection
    {
        snd_pcm_t* pPcm = nullptr;
        bool bCapture = false;
        // Refused with EBUSY at the last open.
        bool bBusy = false;
        std::vector<int16_t> vecBuffer;
        // Open and not lost.
        std::atomic<bool> bRunning{false};
        // Rendered frames not yet taken by the PCM.
        uint32_t uPendingAt = 0;
        // Frames left in vecBuffer from uPendingAt on. While this is not 0 the unit is not asked
        // for new sound.
        uint32_t uPending = 0;
        // Frames moved since Start. Together with the anchor, a pair of frame count and clock
        // time, it shows how far the direction has run ahead of the clock.
        uint64_t uFrames = 0;
        uint64_t uAnchorFrames = 0;
        uint64_t uAnchorMs = 0;
        // Set back to 0 by every successful read or write, so only faults with no sound moved in
        // between add up.
        unsigned uRecoveriesInRow = 0;
    };
    // The descriptors of one direction in the poll set.
    struct SPolled
    {
        SDirection* pDir;
        int nFirst;
        int nCount;
    };
    enum EStep
    {
        eSTEP_DONE,
        eSTEP_DEVICE_WAIT,
        eSTEP_CLOCK_WAIT,
        eSTEP_LOST,
    };

    int OpenPcm(SDirection& rDir, bool bCapture, unsigned& ruRate, bool bExact);
    static void* ThreadMain(void* pObj);
    void Run();
    // POLLERR from the device: recover the fault its state names, or lose the direction.
    void DeviceError(SDirection& rDir);
    void Anchor(SDirection& rDir, uint64_t uNowMs)
    {
        rDir.uAnchorFrames = rDir.uFrames;
        rDir.uAnchorMs = uNowMs;
    }
    EStep StepDirection(SDirection& rDir, uint64_t uNowMs, uint64_t& ruWaitMs);
    EStep Capture(SDirection& rDir, uint64_t uNowMs);
    EStep Playback(SDirection& rDir, uint64_t uNowMs);
    // After a failed call: true when the PCM runs again (an over- or underrun was recovered).
    bool Recover(SDirection& rDir, int nError);
    void MeasureDelay(SDirection& rDir);
    void Lose(SDirection& rDir);
    void Wake();
    static void WakeFromClock(void* pObj) { static_cast<CAlsaUnitIo*>(pObj)->Wake(); }

    std::shared_ptr<CAlsaAudioDevice> m_pDevice;
    SDirection m_playback;
    SDirection m_capture;
    unsigned m_uRate = 0;
    unsigned m_uChunk = 0;
    bool m_bOpen = false;
    CAudioUnit* m_pUnit = nullptr;
    pthread_t m_thread{};
    bool m_bThread = false;
    // Clock time taken in Start before the thread exists; the thread uses it as the first anchor
    // of both directions.
    uint64_t m_uStartMs = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<uint32_t> m_uXruns{0};
    int m_nWakeFd = -1;
};

// Opens and configures one PCM and returns 0 or a negative ALSA error. rDir is filled only at the
// very end, so after a failure its pPcm is still null, which Start and Close rely on. With bExact
// the rate must be met exactly; otherwise ruRate comes back as the rate chosen.
int CAlsaUnitIo::OpenPcm(SDirection& rDir, bool bCapture, unsigned& ruRate, bool bExact)
{
    snd_pcm_t* pPcm = nullptr;
    int nErr = snd_pcm_open(&pPcm, m_pDevice->PcmName().c_str(),
                            bCapture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (nErr < 0)
    {
        return nErr;
    }
    snd_pcm_hw_params_t* pHw;
    snd_pcm_hw_params_alloca(&pHw);
    // Begins with every configuration the device offers; each call below narrows that set, and the
    // first error skips the remaining steps down to the close.
    nErr = snd_pcm_hw_params_any(pPcm, pHw);
    if (nErr >= 0)
    {
        nErr = snd_pcm_hw_params_set_access(pPcm, pHw, SND_PCM_ACCESS_RW_INTERLEAVED);
    }
    if (nErr >= 0)
    {
        nErr = snd_pcm_hw_params_set_format(pPcm, pHw, SND_PCM_FORMAT_S16);
    }
    if (nErr >= 0)
    {
        nErr = snd_pcm_hw_params_set_channels(pPcm, pHw, 1);
    }
    if (nErr >= 0 && bExact)
    {
        nErr = snd_pcm_hw_params_set_rate(pPcm, pHw, ruRate, 0);
    }
    else if (nErr >= 0)
    {
        // The wished rate, then 48 kHz; else whatever is nearest, for the owner to judge.
        const unsigned auTry[2] = {ruRate != 0 ? ruRate : kDEFAULT_PREFERRED_RATE, kFALLBACK_RATE};
        bool bSet = false;
        for (unsigned uTry : auTry)
        {
            if (!bSet && snd_pcm_hw_params_test_rate(pPcm, pHw, uTry, 0) == 0)
            {
                nErr = snd_pcm_hw_params_set_rate(pPcm, pHw, uTry, 0);
                ruRate = uTry;
                bSet = nErr >= 0;
            }
        }
        if (!bSet)
        {
            // Neither rate was accepted as it stands, so ALSA picks the one nearest to the first
            // choice and the caller learns it through ruRate.
            unsigned uRate = auTry[0];
            nErr = snd_pcm_hw_params_set_rate_near(pPcm, pHw, &uRate, nullptr);
            ruRate = uRate;
        }
    }
    // A period is a hundredth of the rate and the buffer four periods: 160 and 640 frames at 16000
    // Hz, 480 and 1920 at 48000 Hz. Both are wishes, as the device may settle on near values.
    snd_pcm_uframes_t uPeriod = std::max(1u, ruRate / 100);
    snd_pcm_uframes_t uBuffer = uPeriod * kPERIODS_PER_BUFFER;
    if (nErr >= 0)
    {
        nErr = snd_pcm_hw_params_set_period_size_near(pPcm, pHw, &uPeriod, nullptr);
    }
    if (nErr >= 0)
    {
        nErr = snd_pcm_hw_params_set_buffer_size_near(pPcm, pHw, &uBuffer);
    }
    if (nErr >= 0)
    {
        nErr = snd_pcm_hw_params(pPcm, pHw);
    }
    snd_pcm_sw_params_t* pSw;
    snd_pcm_sw_params_alloca(&pSw);
    if (nErr >= 0)
    {
        // The software parameters can be read only once the hardware parameters are installed, so
        // this block has to follow the one above.
        nErr = snd_pcm_sw_params_current(pPcm, pSw);
    }
    if (nErr >= 0)
    {
        // Poll reports the device ready once a whole chunk can be moved, which matches the test in
        // StepDirection.
        nErr = snd_pcm_sw_params_set_avail_min(pPcm, pSw, std::max<snd_pcm_uframes_t>(1, ruRate / 100));
    }
    if (nErr >= 0)
    {
        // Playback starts by itself when the first 10 ms have been written. Capture is started
        // explicitly in Run and Recover, since StepDirection does not read before a chunk is
        // there.
        nErr = snd_pcm_sw_params_set_start_threshold(pPcm, pSw, bCapture ? 1 : std::max(1u, ruRate / 100));
    }
    if (nErr >= 0)
    {
        nErr = snd_pcm_sw_params(pPcm, pSw);
    }
    if (nErr < 0)
    {
        snd_pcm_close(pPcm);
        return nErr;
    }
    rDir.pPcm = pPcm;
    rDir.bCapture = bCapture;
    return 0;
}

int32_t CAlsaUnitIo::Open(bool bInput, bool bOutput, double& rdRate)
{
    if (m_bOpen)
    {
        // A second Open only reports the rate in use. The directions asked for are not compared
        // with the open ones, so adding one takes a Close first.
        rdRate = m_uRate;
        return eAUDIO_OK;
    }
    SilenceAlsaOnce();
    // Converting a double outside the range of unsigned is undefined, so such a rate, like zero, a
    // negative or NaN, becomes 0, which OpenPcm reads as no wish.
    unsigned uRate = rdRate > 0.0 && rdRate < double(UINT_MAX) ? unsigned(rdRate) : 0;
    bool bRateFixed = false;
    bool bBusy = false;
    m_playback.bBusy = false;
    m_capture.bBusy = false;
    // Playback chooses the rate; capture must run at the same one. A direction another stream
    // holds is left out and marked busy, so that the owner can open the unit again for it.
    for (const bool bCapture : {false, true})
    {
        if (!(bCapture ? bInput : bOutput))
        {
            continue;
        }
        SDirection& rDir = bCapture ? m_capture : m_playback;
        const int nErr = OpenPcm(rDir, bCapture, uRate, bRateFixed);
        // The first direction that opens fixes the rate. If playback fails, capture is still free
        // to choose one, and a single open direction is enough for success.
        bRateFixed = bRateFixed || nErr == 0;
        rDir.bBusy = nErr == -EBUSY;
        bBusy = bBusy || rDir.bBusy;
    }
    if (!bRateFixed || uRate == 0)
    {
        // No direction is open in a way that can be used. m_bOpen is still false here, so Close
        // frees the PCMs without reporting a close that had no matching open.
        Close();
        // Held by another stream (a card without a mixer): its owner may try again.
        return bBusy ? eAUDIO_DEVICE_BUSY : eAUDIO_NO_DEVICE;
    }
    m_uRate = uRate;
    // Derived from the rate and not from the period the device granted, so the unit gets the same
    // chunk whatever the hardware chose: 441 frames at 44100 Hz.
    m_uChunk = std::max(1u, uRate / 100);
    for (SDirection* pDir : {&m_playback, &m_capture})
    {
        if (pDir->pPcm != nullptr)
        {
            pDir->vecBuffer.assign(m_uChunk, 0);
        }
    }
    m_bOpen = true;
    m_pDevice->ReportOpen(uRate, float(m_uChunk) / float(uRate));
    rdRate = uRate;
    return eAUDIO_OK;
}

void CAlsaUnitIo::Close()
{
    for (SDirection* pDir : {&m_playback, &m_capture})
    {
        if (pDir->pPcm != nullptr)
        {
            snd_pcm_close(pDir->pPcm);
            pDir->pPcm = nullptr;
        }
    }
    // The flag pairs each ReportClosed with one ReportOpen, so calling Close twice does not upset
    // the device's count.
    if (m_bOpen)
    {
        m_bOpen = false;
        m_pDevice->ReportClosed();
    }
}

int32_t CAlsaUnitIo::Start(CAudioUnit& rUnit)
{
    if (!m_bOpen)
    {
        return eAUDIO_UNINITIALIZED;
    }
    if (m_bThread)
    {
        return eAUDIO_OK;
    }
    // Only the address is kept and the audio thread calls through it, so the unit must live until
    // Stop has returned.
    m_pUnit = &rUnit;
    for (SDirection* pDir : {&m_playback, &m_capture})
    {
        // Prepare is needed on each start because Stop drops the PCMs. A direction that is missing
        // or fails here stays off while the other may still run.
        const bool bReady = pDir->pPcm != nullptr && snd_pcm_prepare(pDir->pPcm) == 0;
        pDir->uPending = 0;
        pDir->uFrames = 0;
        pDir->uRecoveriesInRow = 0;
        pDir->bRunning.store(bReady, std::memory_order_release);
    }
    if (!m_playback.bRunning.load() && !m_capture.bRunning.load())
    {
        return eAUDIO_NO_DEVICE;
    }
    m_bStop.store(false, std::memory_order_release);
    // Device time starts now, not when the thread first runs.
    m_uStartMs = ClockNowMs();
    SThreadStartInfo stInfo;
    if (StartPlatformThread(m_thread, &CAlsaUnitIo::ThreadMain, this, eTHREAD_POLICY_ROUND_ROBIN, AudioThreadPriority(),
                            kSTACK_SIZE, stInfo, "audio-alsa") != 0)
    {
        m_playback.bRunning.store(false);
        m_capture.bRunning.store(false);
        return eAUDIO_NO_DEVICE;
    }
    m_bThread = true;
    return eAUDIO_OK;
}

void CAlsaUnitIo::Stop()
{
    if (!m_bThread)
    {
        return;
    }
    // The flag is set before the wake. The other way round, the thread could drain the wake, still
    // see the old flag and go back to sleep.
    m_bStop.store(true, std::memory_order_release);
    Wake();
    pthread_join(m_thread, nullptr);
    m_bThread = false;
    for (SDirection* pDir : {&m_playback, &m_capture})
    {
        pDir->bRunning.store(false, std::memory_order_release);
        if (pDir->pPcm != nullptr)
        {
            // Drop discards what is still queued instead of playing it out. It comes after the
            // join, when the audio thread no longer touches the PCM.
            snd_pcm_drop(pDir->pPcm);
        }
    }
}

void CAlsaUnitIo::Wake()
{
    const uint64_t uOne = 1;
    ssize_t nIgnored = write(m_nWakeFd, &uOne, sizeof(uOne));
    (void)nIgnored;
}

void* CAlsaUnitIo::ThreadMain(void* pObj)
{
    static_cast<CAlsaUnitIo*>(pObj)->Run();
    return nullptr;
}

void CAlsaUnitIo::Run()
{
    for (SDirection* pDir : {&m_playback, &m_capture})
    {
        Anchor(*pDir, m_uStartMs);
    }
    if (m_capture.bRunning.load(std::memory_order_relaxed))
    {
        // Without this start no frames would ever become available, and StepDirection would wait
        // for the device without reading.
        snd_pcm_start(m_capture.pPcm);
    }
    struct pollfd astFds[1 + 2 * kMAX_POLL_FDS];
    SPolled astPolled[2];
    while (!m_bStop.load(std::memory_order_acquire))
    {
        const SClockReading stNow = ReadClock();
        const uint64_t uNowMs = stNow.uMs;
        bool bProgress = false;
        bool bDeviceWait = false;
        uint64_t uClockWaitMs = UINT64_MAX;
        int nFds = 1;
        int nPolled = 0;
        astFds[0] = {m_nWakeFd, POLLIN, 0};
        // Capture goes first, so within one pass the unit receives microphone frames before it is
        // asked for loudspeaker frames.
        for (SDirection* pDir : {&m_capture, &m_playback})
        {
            if (!pDir->bRunning.load(std::memory_order_relaxed))
            {
                continue;
            }
            uint64_t uWaitMs = 0;
            switch (StepDirection(*pDir, uNowMs, uWaitMs))
            {
            case eSTEP_DONE: bProgress = true; break;
            case eSTEP_CLOCK_WAIT: uClockWaitMs = std::min(uClockWaitMs, uWaitMs); break;
            case eSTEP_DEVICE_WAIT:
            {
                const int nAdded = snd_pcm_poll_descriptors(pDir->pPcm, &astFds[nFds], kMAX_POLL_FDS);
                // Set even when the PCM gave no descriptors: the poll then still ends after 100 ms
                // and the device is asked again.
                bDeviceWait = true;
                if (nAdded > 0)
                {
                    astPolled[nPolled++] = {pDir, nFds, nAdded};
                    nFds += nAdded;
                }
                break;
            }
            case eSTEP_LOST: Lose(*pDir); break;
            }
        }
        if (bProgress)
        {
            // As long as one direction moves sound the thread does not sleep, and the other is
            // asked again in the next pass too.
            continue;
        }
        // Nothing to do now: sleep until the device is ready, the clock allows the next period
        // or Stop wakes us. A stopped clock (a test's) keeps a never-blocking PCM waiting.
        int nTimeoutMs = bDeviceWait ? kDEVICE_POLL_MS : -1;
        // Counted from the reading the wait was worked out on.
        CClockDeadline deadline(uClockWaitMs, uClockWaitMs == UINT64_MAX ? nullptr : &CAlsaUnitIo::WakeFromClock, this,
                                &stNow);
        if (uClockWaitMs != UINT64_MAX)
        {
            if (deadline.Expired())
            {
                continue;
            }
            if (!deadline.IsSimulated())
            {
                // A real clock gives a timeout, and the shorter wait wins: 10 ms left against the
                // 100 ms device poll gives 10. A simulated clock gives none, so its wake must come
                // through the descriptor.
                const uint64_t uLeft = std::min<uint64_t>(deadline.RemainingMs(), INT_MAX);
                nTimeoutMs = nTimeoutMs < 0 ? int(uLeft) : std::min(nTimeoutMs, int(uLeft));
            }
        }
        // When both directions are lost the timeout is -1 and only the wake descriptor is watched,
        // so the thread rests here until Stop.
        const int nReady = poll(astFds, nfds_t(nFds), nTimeoutMs);
        if (nReady > 0 && (astFds[0].revents & POLLIN) != 0)
        {
            uint64_t uDrained;
            ssize_t nIgnored = read(m_nWakeFd, &uDrained, sizeof(uDrained));
            (void)nIgnored;
        }
        // Only the PCM knows what its descriptors said: a sound server's plugin keeps its own
        // readable until it is asked, and asking is what lets it sleep again.
        for (int i = 0; nReady >= 0 && i < nPolled; ++i)
        {
            // This also runs after a timeout, when nReady is 0. After a failed poll, such as one
            // broken by a signal, the loop is skipped because the results mean nothing.
            unsigned short uRevents = 0;
            const SPolled& rPolled = astPolled[i];
            if (snd_pcm_poll_descriptors_revents(rPolled.pDir->pPcm, &astFds[rPolled.nFirst], unsigned(rPolled.nCount),
                                                 &uRevents) == 0 &&
                (uRevents & POLLERR) != 0)
            {
                DeviceError(*rPolled.pDir);
            }
        }
    }
}

void CAlsaUnitIo::DeviceError(SDirection& rDir)
{
    // The PCM's state names the fault; in any other state the next step asks the device as usual.
    int nError = 0;
    switch (snd_pcm_state(rDir.pPcm))
    {
    case SND_PCM_STATE_XRUN: nError = -EPIPE; break;
    case SND_PCM_STATE_SUSPENDED: nError = -ESTRPIPE; break;
    case SND_PCM_STATE_DISCONNECTED: nError = -ENODEV; break;
    default: return;
    }
    if (!Recover(rDir, nError))
    {
        Lose(rDir);
    }
}

// Advances one direction by at most one read or write. Its answer tells Run whether to go round
// again, poll the device, wait ruWaitMs for the clock or give the direction up.
CAlsaUnitIo::EStep CAlsaUnitIo::StepDirection(SDirection& rDir, uint64_t uNowMs, uint64_t& ruWaitMs)
{
    // For capture this is the number of frames ready to read, for playback the free room in the
    // buffer. Both are compared with one chunk.
    const snd_pcm_sframes_t nAvail = snd_pcm_avail_update(rDir.pPcm);
    if (nAvail < 0)
    {
        return Recover(rDir, int(nAvail)) ? eSTEP_DONE : eSTEP_LOST;
    }
    if (rDir.uPending == 0 && snd_pcm_uframes_t(nAvail) < m_uChunk)
    {
        // The device paces itself: the clock only limits a device that never makes us wait.
        Anchor(rDir, uNowMs);
        return eSTEP_DEVICE_WAIT;
    }
    // The rest of a partly written chunk skips the device and clock tests, because it was already
    // allowed when it was rendered.
    if (rDir.uPending == 0)
    {
        // The allowance is the anchor's frames, the clock time since then in frames, and four
        // chunks of lead. At 16000 Hz with no time gone that is 640 frames, so four chunks of 160
        // pass and the fifth would reach 800.
        const uint64_t uAllowed =
            rDir.uAnchorFrames + (uNowMs - rDir.uAnchorMs) * m_uRate / 1000 + uint64_t(m_uChunk) * kPERIODS_PER_BUFFER;
        if (rDir.uFrames + m_uChunk > uAllowed)
        {
            const uint64_t uNeed = rDir.uFrames + m_uChunk - uAllowed;
            // Rounded up to whole milliseconds so that the wait is not too short: 160 missing
            // frames at 16000 Hz give 10 ms, and a single one gives 1 ms.
            ruWaitMs = (uNeed * 1000 + m_uRate - 1) / m_uRate;
            return eSTEP_CLOCK_WAIT;
        }
    }
    return rDir.bCapture ? Capture(rDir, uNowMs) : Playback(rDir, uNowMs);
}

CAlsaUnitIo::EStep CAlsaUnitIo::Capture(SDirection& rDir, uint64_t uNowMs)
{
    const snd_pcm_sframes_t nRead = snd_pcm_readi(rDir.pPcm, rDir.vecBuffer.data(), m_uChunk);
    if (nRead == -EAGAIN || nRead == 0)
    {
        Anchor(rDir, uNowMs);
        return eSTEP_DEVICE_WAIT;
    }
    if (nRead < 0)
    {
        return Recover(rDir, int(nRead)) ? eSTEP_DONE : eSTEP_LOST;
    }
    rDir.uFrames += uint64_t(nRead);
    rDir.uRecoveriesInRow = 0;
    MeasureDelay(rDir);
    // A read may return less than a chunk, so the unit is told the real count. The latency is
    // measured first and is therefore fresh when the unit handles the sound.
    m_pUnit->DeviceInput(rDir.vecBuffer.data(), uint32_t(nRead));
    return eSTEP_DONE;
}

CAlsaUnitIo::EStep CAlsaUnitIo::Playback(SDirection& rDir, uint64_t uNowMs)
{
    if (rDir.uPending == 0)
    {
        m_pUnit->DeviceOutput(rDir.vecBuffer.data(), m_uChunk);
        rDir.uPendingAt = 0;
        rDir.uPending = m_uChunk;
    }
    const snd_pcm_sframes_t nWritten =
        snd_pcm_writei(rDir.pPcm, rDir.vecBuffer.data() + rDir.uPendingAt, rDir.uPending);
    if (nWritten == -EAGAIN || nWritten == 0)
    {
        Anchor(rDir, uNowMs);
        return eSTEP_DEVICE_WAIT;
    }
    if (nWritten < 0)
    {
        return Recover(rDir, int(nWritten)) ? eSTEP_DONE : eSTEP_LOST;
    }
    // With 100 of 160 frames taken, the position becomes 100 and 60 stay pending. The next step
    // writes those 60 before the unit renders again, so nothing is lost or repeated.
    rDir.uPendingAt += uint32_t(nWritten);
    rDir.uPending -= uint32_t(nWritten);
    rDir.uFrames += uint64_t(nWritten);
    rDir.uRecoveriesInRow = 0;
    MeasureDelay(rDir);
    return eSTEP_DONE;
}

bool CAlsaUnitIo::Recover(SDirection& rDir, int nError)
{
    // The ninth recovery in a row is refused without asking ALSA. snd_pcm_recover handles
    // interruption, xrun and suspend and returns any other error unchanged, so a disconnected
    // device fails here at once.
    if (++rDir.uRecoveriesInRow > kMAX_RECOVERIES_IN_ROW || snd_pcm_recover(rDir.pPcm, nError, 1) < 0)
    {
        return false;
    }
    m_uXruns.fetch_add(1, std::memory_order_relaxed);
    if (rDir.bCapture)
    {
        // Recovery leaves the PCM prepared but not running. Playback restarts once enough frames
        // are written; capture has no such trigger here.
        snd_pcm_start(rDir.pPcm);
    }
    return true;
}

void CAlsaUnitIo::MeasureDelay(SDirection& rDir)
{
    snd_pcm_sframes_t nDelay = 0;
    // A failed or negative reading counts as no delay. Otherwise frames become seconds: 320 frames
    // at 16000 Hz are 0.02 s.
    if (snd_pcm_delay(rDir.pPcm, &nDelay) < 0 || nDelay < 0)
    {
        nDelay = 0;
    }
    const float fSeconds = float(nDelay) / float(m_uRate);
    if (rDir.bCapture)
    {
        m_pDevice->ReportInputLatency(fSeconds);
    }
    else
    {
        m_pDevice->ReportOutputLatency(fSeconds);
    }
}

void CAlsaUnitIo::Lose(SDirection& rDir)
{
    // Cleared before the unit is told, so DirectionRunning already answers false during that call.
    // The PCM is only stopped here and stays open until Close.
    rDir.bRunning.store(false, std::memory_order_release);
    snd_pcm_drop(rDir.pPcm);
    m_pUnit->DeviceProblem(rDir.bCapture ? eAUDIO_PROBLEM_INPUT_LOST : eAUDIO_PROBLEM_OUTPUT_LOST);
}
}  // namespace

std::shared_ptr<CAlsaAudioDevice> CAlsaAudioDevice::Create(const std::string& strPcmName)
{
    // The constructor is protected: a local subclass lets make_shared reach it.
    struct SMade : CAlsaAudioDevice
    {
        explicit SMade(const std::string& str) : CAlsaAudioDevice(str) {}
    };
    return std::make_shared<SMade>(strPcmName);
}

std::unique_ptr<IAudioUnitIo> CAlsaAudioDevice::NewUnitIo()
{
    // shared_from_this needs an object already owned by a shared pointer, which Create guarantees.
    std::shared_ptr<CAlsaAudioDevice> pSelf = std::static_pointer_cast<CAlsaAudioDevice>(shared_from_this());
    std::unique_ptr<CAlsaUnitIo> pIo(new (std::nothrow) CAlsaUnitIo(std::move(pSelf)));
    // Both failures, no memory and no wake descriptor, reach the caller as null.
    if (!pIo || !pIo->Construct())
    {
        return nullptr;
    }
    return pIo;
}

void CAlsaAudioDevice::ReportOpen(double dRate, float fIoBufferSeconds)
{
    m_fIoBuffer.store(fIoBufferSeconds, std::memory_order_relaxed);
    m_fOutputLatency.store(0.0f, std::memory_order_relaxed);
    m_fInputLatency.store(0.0f, std::memory_order_relaxed);
    m_dRate.store(dRate, std::memory_order_relaxed);
    // The count rises last: a reader that sees it above 0 with its acquire load also sees the
    // values stored above. With several units open, the last one to open sets these values.
    m_nOpen.fetch_add(1, std::memory_order_acq_rel);
}

void CAlsaAudioDevice::ReportClosed()
{
    m_nOpen.fetch_sub(1, std::memory_order_acq_rel);
}

int32_t CAlsaAudioDevice::CurrentSampleRate(double& rdHz) const
{
    // With no unit open the query fails and leaves the output parameter untouched; the queries
    // below do the same.
    if (m_nOpen.load(std::memory_order_acquire) <= 0)
    {
        return eAUDIO_SESSION_NOT_ACTIVE;
    }
    rdHz = m_dRate.load(std::memory_order_relaxed);
    return eAUDIO_OK;
}

int32_t CAlsaAudioDevice::CurrentOutputLatency(float& rfSeconds) const
{
    if (m_nOpen.load(std::memory_order_acquire) <= 0)
    {
        return eAUDIO_SESSION_NOT_ACTIVE;
    }
    // Stays 0 after an open until the first write has been measured.
    rfSeconds = m_fOutputLatency.load(std::memory_order_relaxed);
    return eAUDIO_OK;
}

int32_t CAlsaAudioDevice::CurrentInputLatency(float& rfSeconds) const
{
    if (m_nOpen.load(std::memory_order_acquire) <= 0)
    {
        return eAUDIO_SESSION_NOT_ACTIVE;
    }
    rfSeconds = m_fInputLatency.load(std::memory_order_relaxed);
    return eAUDIO_OK;
}

int32_t CAlsaAudioDevice::CurrentIOBufferDuration(float& rfSeconds) const
{
    if (m_nOpen.load(std::memory_order_acquire) <= 0)
    {
        return eAUDIO_SESSION_NOT_ACTIVE;
    }
    rfSeconds = m_fIoBuffer.load(std::memory_order_relaxed);
    return eAUDIO_OK;
}

}  // namespace platform
