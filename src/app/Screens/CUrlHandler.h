// Opening the program with a URL: a dialling URL ("CallUris": sip, sips, tel) selects the Dial tab
// and puts its number on the dial pad, never dialling it; an action URL, a URL of another scheme
// or one whose number does not read as text for the dial pad gets the unhandled-URL message.
// Main thread only.
#pragma once

#include <functional>
#include <string>

class CUrlHandler
{
public:
    // fnSelectDialTab: selects the Dial tab.
    explicit CUrlHandler(std::function<void()> fnSelectDialTab) : m_fnSelectDialTab(std::move(fnSelectDialTab)) {}

    // True when the URL's number went on the dial pad.
    bool handleOpenUrlHelper(const std::string& rstrUrl, bool bProvidedAtLaunch);

private:
    std::function<void()> m_fnSelectDialTab;
};
