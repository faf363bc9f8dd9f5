// An ALSA I/O plugin of the tests' own that wakes its poller as the PulseAudio and PipeWire
// plugins do: a server thread moves one period every period time and then makes an eventfd
// readable, and only snd_pcm_poll_descriptors_revents finds out whether the device really wants
// data; it drains the eventfd only when it does not. A program that polls the descriptor without
// asking revents finds it readable for ever. The server never catches up in a burst: a late tick
// moves one period, as a real server's would. Captured samples are a ramp of the frame number;
// played samples are checked to be one (the tests render a ramp). With a room set
// (kv_wakeful_pcm_room), the microphone instead hears a near talker and, through the room, what
// was played: played samples go into the room as the program hands them over, and the echo comes
// back the room's delay later in that count.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "WakefulPcmStats.h"
#include "base/audiounit/CSimulatedRoom.h"

namespace
{
struct SStats
{
    std::atomic<uint64_t> uPeriods{0};
    std::atomic<uint64_t> uLost{0};
    std::atomic<uint64_t> uLostStarved{0};
    std::atomic<uint64_t> uPointerCalls{0};
    std::atomic<uint64_t> uReventsCalls{0};
    std::atomic<uint64_t> uFrames{0};
    std::atomic<uint64_t> uBreaks{0};
    std::atomic<int32_t> nTransferTid{0};
    std::atomic<uint64_t> uTransferThreadCpuNs{0};
    std::atomic<uint64_t> uMaxTransferGapNs{0};
    std::atomic<uint64_t> uMaxTickLateNs{0};
};

uint64_t NowNs()
{
    struct timespec st;
    clock_gettime(CLOCK_MONOTONIC, &st);
    return uint64_t(st.tv_sec) * 1000000000ull + uint64_t(st.tv_nsec);
}

// The program's audio thread is running or waiting for a processor: a period it missed then was
// lost to the machine's load (or to its own busy loop, which its processor time shows), not to
// a wake it slept through.
bool ThreadRunnable(int32_t nTid)
{
    char szPath[64];
    snprintf(szPath, sizeof(szPath), "/proc/self/task/%d/stat", int(nTid));
    FILE* pFile = fopen(szPath, "r");
    if (pFile == nullptr)
    {
        return false;
    }
    char szStat[512] = "";
    const bool bRead = fgets(szStat, sizeof(szStat), pFile) != nullptr;
    fclose(pFile);
    // The state follows the command name, which is in parentheses.
    const char* pszEnd = bRead ? strrchr(szStat, ')') : nullptr;
    return pszEnd != nullptr && pszEnd[1] == ' ' && (pszEnd[2] == 'R' || pszEnd[2] == 'D');
}

void KeepMax(std::atomic<uint64_t>& rMax, uint64_t uValue)
{
    uint64_t uOld = rMax.load();
    while (uValue > uOld && !rMax.compare_exchange_weak(uOld, uValue))
    {
    }
}

SStats g_astStats[2];

// The room between the loudspeaker and the microphone, shared by both directions' PCMs, and what
// the microphone heard. Set by the test before the program opens the device.
struct SRoom
{
    std::mutex mutex;
    std::unique_ptr<platform::CSimulatedRoom> pRoom;
    std::vector<int16_t> vecNear;
    std::vector<int16_t> vecMic;
    size_t uHeard = 0;
};

SRoom& Room()
{
    static SRoom s_room;
    return s_room;
}

// The microphone's samples: the near talker (silence after his part) with the room's echo.
bool HearInRoom(int16_t* ps, size_t uCount)
{
    SRoom& r = Room();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.pRoom)
    {
        return false;
    }
    for (size_t i = 0; i < uCount; ++i)
    {
        ps[i] = r.uHeard + i < r.vecNear.size() ? r.vecNear[r.uHeard + i] : 0;
    }
    r.pRoom->AddEcho(ps, uCount);
    for (size_t i = 0; i < uCount && r.uHeard + i < r.vecMic.size(); ++i)
    {
        r.vecMic[r.uHeard + i] = ps[i];
    }
    r.uHeard += uCount;
    return true;
}

void PlayInRoom(const int16_t* ps, size_t uCount)
{
    SRoom& r = Room();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.pRoom)
    {
        r.pRoom->Play(ps, uCount);
    }
}

struct SWakefulPcm
{
    snd_pcm_ioplug_t io{};
    int nEventFd = -1;
    pthread_t thread{};
    bool bThread = false;
    std::atomic<bool> bStop{false};
    // Frames the server moved and frames the program moved; the server alone writes uHw.
    std::atomic<uint64_t> uHw{0};
    std::atomic<uint64_t> uAppl{0};
    std::atomic<bool> bXrun{false};
    snd_pcm_uframes_t uBoundary = 0;
    bool bHaveLast = false;
    int16_t sLast = 0;
    uint64_t uLastTransferNs = 0;

    SStats& Stats() { return g_astStats[io.stream == SND_PCM_STREAM_CAPTURE ? 1 : 0]; }
    bool Capture() const { return io.stream == SND_PCM_STREAM_CAPTURE; }
    uint64_t Avail() const
    {
        const uint64_t uHwNow = uHw.load();
        const uint64_t uApplNow = uAppl.load();
        return Capture() ? uHwNow - uApplNow : io.buffer_size - (uApplNow - uHwNow);
    }
    void Signal()
    {
        const uint64_t uOne = 1;
        ssize_t nIgnored = write(nEventFd, &uOne, sizeof(uOne));
        (void)nIgnored;
    }
    void Drain()
    {
        uint64_t uValue;
        ssize_t nIgnored = read(nEventFd, &uValue, sizeof(uValue));
        (void)nIgnored;
    }
};

SWakefulPcm* Self(snd_pcm_ioplug_t* pIo)
{
    return static_cast<SWakefulPcm*>(pIo->private_data);
}

void* ServerMain(void* pArg)
{
    SWakefulPcm* p = static_cast<SWakefulPcm*>(pArg);
    const long lPeriodNs = long(p->io.period_size * 1000000000ull / p->io.rate);
    struct timespec stNext;
    clock_gettime(CLOCK_MONOTONIC, &stNext);
    while (!p->bStop.load())
    {
        stNext.tv_nsec += lPeriodNs;
        while (stNext.tv_nsec >= 1000000000L)
        {
            stNext.tv_nsec -= 1000000000L;
            ++stNext.tv_sec;
        }
        struct timespec stNow;
        clock_gettime(CLOCK_MONOTONIC, &stNow);
        if (stNow.tv_sec > stNext.tv_sec || (stNow.tv_sec == stNext.tv_sec && stNow.tv_nsec > stNext.tv_nsec))
        {
            // Late: this tick now, the next one a period later.
            stNext = stNow;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &stNext, nullptr);
        const uint64_t uDueNs = uint64_t(stNext.tv_sec) * 1000000000ull + uint64_t(stNext.tv_nsec);
        KeepMax(p->Stats().uMaxTickLateNs, NowNs() - std::min(NowNs(), uDueNs));
        if (p->bStop.load() || p->bXrun.load())
        {
            continue;
        }
        const uint64_t uHw = p->uHw.load();
        const uint64_t uAppl = p->uAppl.load();
        const bool bRoom =
            p->Capture() ? p->io.buffer_size - (uHw - uAppl) >= p->io.period_size : uAppl - uHw >= p->io.period_size;
        if (bRoom)
        {
            p->uHw.store(uHw + p->io.period_size);
            p->Stats().uPeriods.fetch_add(1);
        }
        else
        {
            p->Stats().uLost.fetch_add(1);
            if (ThreadRunnable(p->Stats().nTransferTid.load()))
            {
                p->Stats().uLostStarved.fetch_add(1);
            }
            p->bXrun.store(true);
        }
        p->Signal();
    }
    return nullptr;
}

void StopServer(SWakefulPcm* p)
{
    if (p->bThread)
    {
        p->bStop.store(true);
        pthread_join(p->thread, nullptr);
        p->bThread = false;
    }
}

int Start(snd_pcm_ioplug_t* pIo)
{
    SWakefulPcm* p = Self(pIo);
    if (p->bThread)
    {
        return 0;
    }
    p->bStop.store(false);
    if (pthread_create(&p->thread, nullptr, &ServerMain, p) != 0)
    {
        return -ENOMEM;
    }
    p->bThread = true;
    return 0;
}

int Stop(snd_pcm_ioplug_t* pIo)
{
    StopServer(Self(pIo));
    return 0;
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* pIo)
{
    SWakefulPcm* p = Self(pIo);
    p->Stats().uPointerCalls.fetch_add(1);
    if (p->bXrun.load())
    {
        return -EPIPE;
    }
    return snd_pcm_sframes_t(p->uHw.load() % (p->uBoundary != 0 ? p->uBoundary : pIo->buffer_size));
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* pIo, const snd_pcm_channel_area_t* pstAreas, snd_pcm_uframes_t uOffset,
                           snd_pcm_uframes_t uSize)
{
    SWakefulPcm* p = Self(pIo);
    SStats& rStats = p->Stats();
    struct timespec stCpu;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &stCpu);
    rStats.nTransferTid.store(int32_t(syscall(SYS_gettid)));
    rStats.uTransferThreadCpuNs.store(uint64_t(stCpu.tv_sec) * 1000000000ull + uint64_t(stCpu.tv_nsec));
    const uint64_t uNowNs = NowNs();
    if (p->uLastTransferNs != 0)
    {
        KeepMax(rStats.uMaxTransferGapNs, uNowNs - p->uLastTransferNs);
    }
    p->uLastTransferNs = uNowNs;
    int16_t* ps = reinterpret_cast<int16_t*>(static_cast<char*>(pstAreas[0].addr) +
                                             (pstAreas[0].first + uOffset * pstAreas[0].step) / 8);
    const uint64_t uAppl = p->uAppl.load();
    const bool bRoom = p->Capture() ? HearInRoom(ps, uSize) : (PlayInRoom(ps, uSize), false);
    for (snd_pcm_uframes_t i = 0; i < uSize && !bRoom; ++i)
    {
        if (p->Capture())
        {
            ps[i] = int16_t(uint16_t(uAppl + i));
            continue;
        }
        if (p->bHaveLast && ps[i] != int16_t(uint16_t(p->sLast) + 1))
        {
            rStats.uBreaks.fetch_add(1);
        }
        p->sLast = ps[i];
        p->bHaveLast = true;
    }
    p->uAppl.store(uAppl + uSize);
    rStats.uFrames.fetch_add(uSize);
    return snd_pcm_sframes_t(uSize);
}

int SwParams(snd_pcm_ioplug_t* pIo, snd_pcm_sw_params_t* pSw)
{
    return snd_pcm_sw_params_get_boundary(pSw, &Self(pIo)->uBoundary);
}

int Prepare(snd_pcm_ioplug_t* pIo)
{
    SWakefulPcm* p = Self(pIo);
    StopServer(p);
    p->uHw.store(0);
    p->uAppl.store(0);
    p->bXrun.store(false);
    p->Drain();
    return 0;
}

int PollRevents(snd_pcm_ioplug_t* pIo, struct pollfd* pstFds, unsigned int uFds, unsigned short* puRevents)
{
    SWakefulPcm* p = Self(pIo);
    p->Stats().uReventsCalls.fetch_add(1);
    *puRevents = 0;
    if (uFds != 1 || pstFds[0].fd != p->nEventFd)
    {
        return -EINVAL;
    }
    // Drained first and signalled again when ready, so that a tick in between is never lost.
    p->Drain();
    if (p->bXrun.load())
    {
        *puRevents = POLLERR;
        p->Signal();
    }
    else if (p->Avail() >= pIo->period_size)
    {
        *puRevents = p->Capture() ? POLLIN : POLLOUT;
        p->Signal();
    }
    return 0;
}

int Close(snd_pcm_ioplug_t* pIo)
{
    SWakefulPcm* p = Self(pIo);
    StopServer(p);
    close(p->nEventFd);
    delete p;
    return 0;
}

const snd_pcm_ioplug_callback_t kCALLBACKS = [] {
    snd_pcm_ioplug_callback_t st{};
    st.start = &Start;
    st.stop = &Stop;
    st.pointer = &Pointer;
    st.transfer = &Transfer;
    st.close = &Close;
    st.sw_params = &SwParams;
    st.prepare = &Prepare;
    st.poll_revents = &PollRevents;
    return st;
}();

int Constrain(snd_pcm_ioplug_t* pIo)
{
    const unsigned auAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    const unsigned auFormat[] = {SND_PCM_FORMAT_S16};
    const unsigned auRate[] = {8000, 16000, 32000, 48000};
    int nErr = snd_pcm_ioplug_set_param_list(pIo, SND_PCM_IOPLUG_HW_ACCESS, 1, auAccess);
    if (nErr >= 0)
    {
        nErr = snd_pcm_ioplug_set_param_list(pIo, SND_PCM_IOPLUG_HW_FORMAT, 1, auFormat);
    }
    if (nErr >= 0)
    {
        nErr = snd_pcm_ioplug_set_param_minmax(pIo, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1);
    }
    if (nErr >= 0)
    {
        nErr = snd_pcm_ioplug_set_param_list(pIo, SND_PCM_IOPLUG_HW_RATE, 4, auRate);
    }
    if (nErr >= 0)
    {
        nErr = snd_pcm_ioplug_set_param_minmax(pIo, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 64 * 1024);
    }
    if (nErr >= 0)
    {
        nErr = snd_pcm_ioplug_set_param_minmax(pIo, SND_PCM_IOPLUG_HW_PERIODS, 2, 16);
    }
    return nErr;
}
}  // namespace

extern "C"
{
    __attribute__((visibility("default"))) void kv_wakeful_pcm_stats(int bCapture, struct SKvWakefulPcmStats* pstOut)
    {
        const SStats& r = g_astStats[bCapture ? 1 : 0];
        pstOut->uPeriods = r.uPeriods.load();
        pstOut->uLost = r.uLost.load();
        pstOut->uLostStarved = r.uLostStarved.load();
        pstOut->uPointerCalls = r.uPointerCalls.load();
        pstOut->uReventsCalls = r.uReventsCalls.load();
        pstOut->uFrames = r.uFrames.load();
        pstOut->uBreaks = r.uBreaks.load();
        pstOut->nTransferTid = r.nTransferTid.load();
        pstOut->uTransferThreadCpuNs = r.uTransferThreadCpuNs.load();
        pstOut->uMaxTransferGapNs = r.uMaxTransferGapNs.load();
        pstOut->uMaxTickLateNs = r.uMaxTickLateNs.load();
    }

    __attribute__((visibility("default"))) void kv_wakeful_pcm_reset(void)
    {
        for (SStats& r : g_astStats)
        {
            r.uPeriods = 0;
            r.uLost = 0;
            r.uLostStarved = 0;
            r.uPointerCalls = 0;
            r.uReventsCalls = 0;
            r.uFrames = 0;
            r.uBreaks = 0;
            r.nTransferTid = 0;
            r.uTransferThreadCpuNs = 0;
            r.uMaxTransferGapNs = 0;
            r.uMaxTickLateNs = 0;
        }
    }

    __attribute__((visibility("default"))) void kv_wakeful_pcm_room(double dRate, double dDelayMs, double dRt60Ms,
                                                                    const int16_t* psNear, size_t uCount)
    {
        SRoom& r = Room();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.pRoom.reset();
        r.uHeard = 0;
        if (psNear != nullptr)
        {
            // The echo as loud as what was played.
            r.pRoom = std::make_unique<platform::CSimulatedRoom>(dRate, dDelayMs, dRt60Ms, 0.0);
            r.vecNear.assign(psNear, psNear + uCount);
            r.vecMic.assign(uCount, 0);
        }
    }

    __attribute__((visibility("default"))) size_t kv_wakeful_pcm_room_mic(int16_t* psOut, size_t uMax)
    {
        SRoom& r = Room();
        std::lock_guard<std::mutex> lock(r.mutex);
        const size_t uCount = std::min({uMax, r.uHeard, r.vecMic.size()});
        std::copy(r.vecMic.begin(), r.vecMic.begin() + long(uCount), psOut);
        return uCount;
    }

    __attribute__((visibility("default"))) SND_PCM_PLUGIN_DEFINE_FUNC(kv_wakeful)
    {
        (void)root;
        (void)conf;
        SWakefulPcm* p = new (std::nothrow) SWakefulPcm;
        if (p == nullptr)
        {
            return -ENOMEM;
        }
        p->nEventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (p->nEventFd < 0)
        {
            delete p;
            return -errno;
        }
        p->io.version = SND_PCM_IOPLUG_VERSION;
        p->io.name = "Kavelo-vumo test PCM that wakes as a sound server's plugin does";
        p->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
        p->io.poll_fd = p->nEventFd;
        // POLLIN in both directions, as a server plugin's eventfd: only revents tells the direction.
        p->io.poll_events = POLLIN;
        p->io.mmap_rw = 0;
        p->io.callback = &kCALLBACKS;
        p->io.private_data = p;
        int nErr = snd_pcm_ioplug_create(&p->io, name, stream, mode);
        if (nErr < 0)
        {
            close(p->nEventFd);
            delete p;
            return nErr;
        }
        nErr = Constrain(&p->io);
        if (nErr < 0)
        {
            snd_pcm_ioplug_delete(&p->io);
            return nErr;
        }
        *pcmp = p->io.pcm;
        return 0;
    }
    SND_PCM_PLUGIN_SYMBOL(kv_wakeful)
}
