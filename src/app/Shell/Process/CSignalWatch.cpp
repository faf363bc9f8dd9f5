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
    // The thread ends with the signal it waits for, or after its last check.
    if (!m_bSignalled)
    {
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
    if (sigwait(&st, &nSignal) != 0 || m_bLoopEnded)
    {
        return;
    }
    m_bSignalled = true;
    if (m_fnAskStop)
    {
        m_fnAskStop();
    }
    while (!m_bLoopEnded)
    {
        if (!LoopTurns())
        {
            fprintf(stderr, "kavelo-vumo: the window did not answer within %d ms of the stop signal; leaving now\n",
                    nLOOP_LIMIT_MS);
            fflush(nullptr);
            _exit(1);
        }
    }
}

bool CSignalWatch::LoopTurns()
{
    if (!m_bSourceAdded)
    {
        // Nothing to watch the loop with: the stop is left to the program's own guards.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    }
    const unsigned uBefore = m_uTurns.load();
    platform::CMainLoop::Main().SignalSource(m_turnSource);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nLOOP_LIMIT_MS);
    while (m_uTurns.load() == uBefore && !m_bLoopEnded)
    {
        if (std::chrono::steady_clock::now() >= tEnd)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Checked again a little later, not in a busy loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
}
