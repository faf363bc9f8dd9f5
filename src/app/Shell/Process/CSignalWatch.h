// SIGINT and SIGTERM for a program whose main thread runs the Qt loop: the signals are blocked in
// every thread and taken by a thread of their own, which asks the program to stop. Whatever the
// main thread is busy with (a page that will not lay out, a stuck call), the signal is honoured:
// while the stop goes on, the loop must turn at least every nLOOP_LIMIT_MS, else the process
// leaves at once with exit code 1. The limit is for a stuck loop, not a slow one: on a loaded
// machine a turn may take seconds, and leaving then would skip the calls' BYE and the un-REGISTER.
// Once the loop has ended the program's own guards take over. A second signal at any time before
// the watch is destroyed leaves at once with exit code 1: the user has chosen not to wait.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/mainloop/CMainLoop.h"

class CSignalWatch
{
public:
    static constexpr int nLOOP_LIMIT_MS = 10000;
    // How soon a second signal or the watch's end is seen, and the pause between two checks of
    // the loop.
    static constexpr int nCHECK_PERIOD_MS = 20;
    static constexpr int nTURN_PAUSE_MS = 100;

    // Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts later: call it
    // first in main.
    static void BlockSignals();

    // fnAskStop runs on the signal thread (it only wakes the main loop).
    explicit CSignalWatch(std::function<void()> fnAskStop);
    ~CSignalWatch();
    CSignalWatch(const CSignalWatch&) = delete;
    CSignalWatch& operator=(const CSignalWatch&) = delete;

    // The main loop has returned: the watch ends its checks.
    void LoopEnded();
    bool Signalled() const { return m_bSignalled; }

private:
    void Run();
    static void PerformTurn(void* pContext);

    std::function<void()> m_fnAskStop;
    std::atomic<bool> m_bSignalled{false};
    std::atomic<bool> m_bLoopEnded{false};
    std::atomic<bool> m_bEnding{false};
    // Counted by the main loop each time the watch signals it: a source of the loop rather than a
    // posted functor, so that nothing allocated here is freed on the other thread.
    std::atomic<unsigned> m_uTurns{0};
    platform::CMainLoopSource m_turnSource{&CSignalWatch::PerformTurn, this};
    bool m_bSourceAdded = false;
    std::thread m_thread;
};
