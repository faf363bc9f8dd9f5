// A desktop notifier for tests: keeps what it was asked to show.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/IDesktopNotifier.h"

namespace platform
{
namespace ui
{
class CFakeDesktopNotifier : public IDesktopNotifier
{
public:
    struct SNotice
    {
        std::string strTitle;
        std::string strBody;  // as the desktop would get it, escaped
        bool bOpen;
        FnCallAction fnAction = {};  // set for a call notice
    };
    bool PresentNow(const std::string& rstrTitle, const std::string& rstrBody) override
    {
        m_vecNotices.push_back(SNotice{rstrTitle, EscapeNotificationBody(rstrBody), true});
        return true;
    }
    bool PresentCall(const std::string& rstrTitle, const std::string& rstrBody, const std::string&, const std::string&,
                     FnCallAction fnAction) override
    {
        m_vecNotices.push_back(SNotice{rstrTitle, EscapeNotificationBody(rstrBody), true, std::move(fnAction)});
        return true;
    }
    void CancelAll() override
    {
        for (SNotice& r : m_vecNotices)
        {
            r.bOpen = false;
        }
    }
    std::vector<SNotice> m_vecNotices;
};
}  // namespace ui
}  // namespace platform
