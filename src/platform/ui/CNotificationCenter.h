// Named notifications of the interface, posted and delivered on the main thread: an observer is
// called with the notification's object for every post of its name, in the order it was added.
#pragma once

#include <string>
#include <vector>

namespace platform
{
namespace ui
{
class CNotificationCenter
{
public:
    typedef void (*PFNObserve)(void* pObserver, const char* pszName, void* pObject);

    static CNotificationCenter& Default();

    void AddObserver(void* pObserver, const char* pszName, PFNObserve pfn);
    // Every registration of the observer under the name (null: under every name).
    void RemoveObserver(void* pObserver, const char* pszName = nullptr);
    void Post(const char* pszName, void* pObject = nullptr);
    unsigned ObserverCount(const char* pszName) const;

private:
    struct SEntry
    {
        void* pObserver;
        std::string strName;
        PFNObserve pfn;
        unsigned uGeneration;
    };
    std::vector<SEntry> m_vecEntries;
    unsigned m_uGeneration = 0;
};
}  // namespace ui
}  // namespace platform
