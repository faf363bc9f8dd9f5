// A flat menu published on the session bus (com.canonical.dbusmenu) for the tray icon: each entry
// has a label and what a click on it does. The desktop reads the layout and sends the clicks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform
{
namespace ui
{
class CDBusMenu
{
public:
    struct SEntry
    {
        std::string strLabel;
        std::function<void()> fnClicked;
    };

    // Published at the path on the session bus, which must be connected; entry k has the id k + 1.
    CDBusMenu(const char* pszPath, std::vector<SEntry> vecEntries);
    ~CDBusMenu();
    CDBusMenu(const CDBusMenu&) = delete;
    CDBusMenu& operator=(const CDBusMenu&) = delete;

    struct SPrivate;

private:
    std::unique_ptr<SPrivate> m_p;
};
}  // namespace ui
}  // namespace platform
