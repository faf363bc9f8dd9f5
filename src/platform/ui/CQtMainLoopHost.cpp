/*
 * Ties CMainLoop and CRunLoop to Qt while the object lives. Activity on the wake descriptor leads
 * to RunPending; CRunLoop reports its next due time to Arm, which sets the timer that calls
 * RunDue. Without a descriptor the constructor makes neither notifier nor timer and does not
 * attach CRunLoop.
 */
#include "platform/ui/CQtMainLoopHost.h"

#include <stdint.h>

#include <QSocketNotifier>
#include <QTimer>

#include "base/mainloop/CMainLoop.h"
#include "platform/ui/CRunLoop.h"

namespace platform
{
namespace ui
{
CQtMainLoopHost::CQtMainLoopHost()
{
    CMainLoop& rLoop = CMainLoop::Main();
    rLoop.AttachCurrentThread();
    const int nFd = rLoop.WakeFd();
    if (nFd < 0)
    {
        return;
    }
    m_pNotifier = std::make_unique<QSocketNotifier>(nFd, QSocketNotifier::Read);
    QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, [] { CMainLoop::Main().RunPending(); });
    // Must exist before SetArmCallback, which may call Arm at once.
    m_pTimer = std::make_unique<QTimer>();
    m_pTimer->setSingleShot(true);
    m_pTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_pTimer.get(), &QTimer::timeout, [] { CRunLoop::Main().RunDue(); });
    CRunLoop::Main().Attach();
    CRunLoop::Main().SetArmCallback(&CQtMainLoopHost::Arm, this);
    // Sources signalled before the notifier existed.
    rLoop.Wake();
}

CQtMainLoopHost::~CQtMainLoopHost()
{
    CRunLoop::Main().SetArmCallback(nullptr, nullptr);
    CRunLoop::Main().Detach();
}

// The cap is 1073741823 ms, about 12.4 days: for a wait of 20 days the timer fires early, RunDue
// finds nothing due and its Rearm asks for the rest.
void CQtMainLoopHost::Arm(void* pContext, uint64_t uInMs)
{
    CQtMainLoopHost* pThis = static_cast<CQtMainLoopHost*>(pContext);
    if (uInMs == UINT64_MAX)
    {
        pThis->m_pTimer->stop();
        return;
    }
    // A QTimer holds an int of milliseconds: a farther instant is woken for and armed again.
    pThis->m_pTimer->start(static_cast<int>(uInMs > 0x3FFFFFFF ? 0x3FFFFFFF : uInMs));
}
}  // namespace ui
}  // namespace platform
