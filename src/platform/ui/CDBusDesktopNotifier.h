// Desktop notices over D-Bus (org.freedesktop.Notifications on the session bus), application
// name "Kavelo-vumo". Calls never block: they are sent asynchronously and their answers (the
// notices' ids) arrive on the main loop. Without a session bus a trace line says so and nothing
// is shown.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

#include "platform/ui/IDesktopNotifier.h"

namespace platform
{
namespace ui
{
// The notification server's signals, received for the notifier.
class CNoticeSignals : public QObject
{
    Q_OBJECT
public:
    std::function<void(unsigned uId, const std::string& rstrKey)> fnInvoked;
    std::function<void(unsigned uId)> fnClosed;
public slots:
    void ActionInvoked(uint uId, const QString& rstrKey)
    {
        if (fnInvoked)
        {
            fnInvoked(uId, rstrKey.toStdString());
        }
    }
    void NotificationClosed(uint uId, uint)
    {
        if (fnClosed)
        {
            fnClosed(uId);
        }
    }
};

class CDBusDesktopNotifier : public IDesktopNotifier
{
public:
    static constexpr const char* ms_pszAPP_NAME = "Kavelo-vumo";
    // The desktop entry a notice belongs to (kavelo-vumo.desktop), and a call notice's category.
    static constexpr const char* ms_pszDESKTOP_ENTRY = "kavelo-vumo";
    static constexpr const char* ms_pszCALL_CATEGORY = "call.incoming";

    ~CDBusDesktopNotifier() override;
    bool PresentNow(const std::string& rstrTitle, const std::string& rstrBody) override;
    // Asks the server first whether it shows actions (once); the notice follows the answer.
    bool PresentCall(const std::string& rstrTitle, const std::string& rstrBody, const std::string& rstrAnswer,
                     const std::string& rstrDecline, FnCallAction fnAction) override;
    void CancelAll() override;

    // Notices shown whose ids came back and are not closed yet.
    unsigned OpenCount() const { return static_cast<unsigned>(m_pState->vecIds.size()); }
    unsigned PendingCount() const { return m_pState->uPending; }

private:
    // Shared with the answers still to come, which may outlive the adapter.
    struct SState
    {
        std::vector<unsigned> vecIds;
        unsigned uPending = 0;
        // CancelAll calls so far: an answer to a notice asked for before the last one closes it.
        unsigned uCancels = 0;
        // The server's "actions" capability: -1 not known yet.
        int nActions = -1;
        // The open call notices' choices, by id.
        std::map<unsigned, FnCallAction> mapCallActions;
    };
    struct SNotice
    {
        QString strTitle;
        QString strBody;
        QStringList lstActions;
        QVariantMap mapHints;
        FnCallAction fnAction;
    };

    bool BusUsable();
    static void Send(const std::shared_ptr<SState>& rpState, SNotice stNotice);
    void ListenForActions();

    std::shared_ptr<SState> m_pState = std::make_shared<SState>();
    std::unique_ptr<CNoticeSignals> m_pSignals;
    bool m_bNoBusTold = false;
};
}  // namespace ui
}  // namespace platform
