// The life cycle of the running program: the window's state changes (focused, unfocused, hidden)
// drive CLifeCycle with the facts of the engine, the bridge, the audio session and the user
// defaults. Main thread only.
#pragma once

#include <memory>

class CAppDelegate;
class CLifeCycle;

class CProgramLifeCycle
{
public:
    explicit CProgramLifeCycle(CAppDelegate& rDelegate);
    ~CProgramLifeCycle();
    CProgramLifeCycle(const CProgramLifeCycle&) = delete;
    CProgramLifeCycle& operator=(const CProgramLifeCycle&) = delete;

    CLifeCycle& LifeCycle() { return *m_pLifeCycle; }

private:
    static void StateChanged(void* pObserver, const char* pszName, void* pObject);

    CAppDelegate& m_rDelegate;
    std::unique_ptr<CLifeCycle> m_pLifeCycle;
};
