#include "app/Shell/Process/CSignalWatch.h"

#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>

namespace
{
sigset_t StopSignals()
{
    sigset_t st;
    sigemptyset(&st);
    sigaddset(&st, SIGINT);
    sigaddset(&st, SIGTERM);
    return st;
}
}  // namespace

void CSignalWatch::BlockSignals()
{
    const sigset_t st = StopSignals();
    pthread_sigmask(SIG_BLOCK, &st, nullptr);
}

CSignalWatch::CSignalWatch(std::function<void()> fnAskStop)
    : m_fnAskStop(std::move(fnAskStop)),
      m_bSourceAdded(platform::CMainLoop::Main().AddSource(m_turnSource)),
      m_thread([this] { Run(); })
{
}

CSignalWatch::~CSignalWatch()
{
    LoopEnded();
    // Set before the wake below, so that the watch takes that signal for its end, not a second one.
    m_bEnding = true;
    if (!m_bSignalled)
    {
        // Wakes the first wait; after a signal the watch sees the flag within a check's period.
        pthread_kill(m_thread.native_handle(), SIGTERM);
    }
    m_thread.join();
    if (m_bSourceAdded)
    {
        platform::CMainLoop::Main().RemoveSource(m_turnSource);
    }
}

void CSignalWatch::PerformTurn(void* pContext)
{
    static_cast<CSignalWatch*>(pContext)->m_uTurns.fetch_add(1);
}

void CSignalWatch::LoopEnded()
{
    m_bLoopEnded = true;
}

void CSignalWatch::Run()
{
    const sigset_t st = StopSignals();
    int nSignal = 0;
    if (sigwait(&st, &nSignal) != 0 || m_bEnding)
    {
        return;
    }
    m_bSignalled = true;
    // After the loop the stop is already under way: nothing more to ask.
    if (m_fnAskStop && !m_bLoopEnded)
    {
        m_fnAskStop();
    }
    // Until the program returns from main: a second signal means the user will not wait for the
    // stop (a call's BYE, the un-REGISTER), and until the loop ends it must keep turning.
    using Clock = std::chrono::steady_clock;
    const timespec stPeriod = {0, nCHECK_PERIOD_MS * 1000000L};
    bool bTurnAsked = false;
    unsigned uTurnsBefore = 0;
    Clock::time_point tNext = Clock::now();
    while (!m_bEnding)
    {
        const int nSecond = sigtimedwait(&st, nullptr, &stPeriod);
        if (m_bEnding)
        {
            return;
        }
        if (nSecond > 0)
        {
            fprintf(stderr, "kavelo-vumo: a second stop signal; leaving now\n");
            fflush(nullptr);
            _exit(1);
        }
        if (m_bLoopEnded || !m_bSourceAdded)
        {
            // The loop has ended, or nothing watches it: the stop is left to the program's own guards.
            continue;
        }
        const Clock::time_point tNow = Clock::now();
        if (bTurnAsked && m_uTurns.load() != uTurnsBefore)
        {
            // Checked again a little later, not in a busy loop.
            bTurnAsked = false;
            tNext = tNow + std::chrono::milliseconds(nTURN_PAUSE_MS);
        }
        else if (bTurnAsked && tNow >= tNext)
        {
            fprintf(stderr, "kavelo-vumo: the window did not answer within %d ms of the stop signal; leaving now\n",
                    nLOOP_LIMIT_MS);
            fflush(nullptr);
            _exit(1);
        }
        else if (!bTurnAsked && tNow >= tNext)
        {
            uTurnsBefore = m_uTurns.load();
            platform::CMainLoop::Main().SignalSource(m_turnSource);
            bTurnAsked = true;
            tNext = tNow + std::chrono::milliseconds(nLOOP_LIMIT_MS);
        }
    }
}
