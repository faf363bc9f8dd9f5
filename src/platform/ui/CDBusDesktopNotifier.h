// Desktop notices over D-Bus (org.freedesktop.Notifications on the session bus), application
// name "Kavelo-vumo". Calls never block: they are sent asynchronously and their answers (the
// notices' ids) arrive on the main loop. Without a session bus a trace line says so and nothing
// is shown.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/IDesktopNotifier.h"

namespace platform
{
namespace ui
{
class CDBusDesktopNotifier : public IDesktopNotifier
{
public:
    static constexpr const char* ms_pszAPP_NAME = "Kavelo-vumo";

    bool PresentNow(const std::string& rstrTitle, const std::string& rstrBody) override;
    void CancelAll() override;

    // Notices shown whose ids came back and are not closed yet.
    unsigned OpenCount() const { return static_cast<unsigned>(m_pState->vecIds.size()); }
    unsigned PendingCount() const { return m_pState->uPending; }

private:
    bool BusUsable();

    // Shared with the answers still to come, which may outlive the adapter.
    struct SState
    {
        std::vector<unsigned> vecIds;
        unsigned uPending = 0;
        bool bCancelPending = false;
    };
    std::shared_ptr<SState> m_pState = std::make_shared<SState>();
    bool m_bNoBusTold = false;
};
}  // namespace ui
}  // namespace platform
