/*
 * Turns SIGINT and SIGTERM into an orderly stop: a thread takes the signal with sigwait, calls the
 * stop function, then keeps checking that the event loop still turns and ends the process when it
 * does not. BlockSignals has to run before other threads start, because they inherit the mask and
 * an unblocked thread would take the signal's default action.
 */
#include "app/Shell/CSignalWatch.h"

#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>

#include <QCoreApplication>
#include <QMetaObject>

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

CSignalWatch::CSignalWatch(QCoreApplication& rApp, std::function<void()> fnAskStop)
    : m_rApp(rApp), m_fnAskStop(std::move(fnAskStop)), m_thread([this] { Run(); })
{
}

CSignalWatch::~CSignalWatch()
{
    LoopEnded();
    // The thread ends with the signal it waits for, or after its last check.
    if (!m_bSignalled)
    {
        // Wakes the thread from sigwait. LoopEnded has run already, so Run returns without asking
        // for a stop.
        pthread_kill(m_thread.native_handle(), SIGTERM);
    }
    m_thread.join();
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
            // Skips destructors and exit handlers, which could wait on the stuck loop; hence the
            // flush before it.
            _exit(1);
        }
    }
}

// Posts a queued call that runs only if the loop gets to it, and polls for its mark every 20 ms.
bool CSignalWatch::LoopTurns()
{
    // Shared with the posted call, which may run after this check has given up.
    const auto spTurned = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        &m_rApp, [spTurned] { *spTurned = true; }, Qt::QueuedConnection);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nLOOP_LIMIT_MS);
    while (!*spTurned && !m_bLoopEnded)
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
