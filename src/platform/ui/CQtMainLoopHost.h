// Lets Qt's event loop serve CMainLoop: a socket notifier on the loop's wake descriptor runs the
// signalled sources, and a precise timer wakes the loop for CRunLoop's next delayed work. Made on
// the main thread once the Qt application exists; the calling thread becomes CMainLoop's main
// thread, so a wait of the main thread (CMainLoop::WaitServing) still serves the sources.
#pragma once

#include <memory>

class QSocketNotifier;
class QTimer;

namespace platform
{
namespace ui
{
class CQtMainLoopHost
{
public:
    CQtMainLoopHost();
    ~CQtMainLoopHost();
    CQtMainLoopHost(const CQtMainLoopHost&) = delete;
    CQtMainLoopHost& operator=(const CQtMainLoopHost&) = delete;

    bool IsServing() const { return m_pNotifier != nullptr; }

private:
    static void Arm(void* pContext, uint64_t uInMs);

    std::unique_ptr<QSocketNotifier> m_pNotifier;
    std::unique_ptr<QTimer> m_pTimer;
};
}  // namespace ui
}  // namespace platform
