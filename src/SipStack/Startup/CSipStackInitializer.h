// Counted start-up and shut-down of the whole SIP stack: the framework first, then the static
// set-up of every class of the stack in the fixed order of its module table, and the stack's
// trace-node tree under "SipStack". A failing row, or the last Finalize, undoes the rows that
// succeeded in reverse order, the framework last. Not thread-safe: it belongs to the process's
// start-up and shut-down, before any stack component exists and after all are released.
#pragma once

#include "Framework/Basic/Result.h"

class CSipStackInitializer
{
public:
    struct SModule
    {
        QvResult (*m_pfnInitialize)();
        void (*m_pfnFinalize)();  // may be null
        const char* m_pszName;
    };

    static QvResult Initialize();
    static void Finalize();
    static void RegisterTracingNodes();
    static void UnregisterTracingNodes();

    static unsigned GetInitCount() { return ms_uInitCount; }
    static unsigned GetModulesInitCount() { return ms_uModulesInitCount; }
    static const SModule* GetModules() { return ms_astMODULES; }
    static constexpr unsigned uMODULE_COUNT = 52;

    // Test hook, called before each row's step: for an initialise step a failure code makes the
    // row fail with that code without running it; for a finalise step the result is ignored.
    typedef QvResult (*PFNRowHook)(unsigned uRow, bool bInitialize);
    static void SetRowHookForTest(PFNRowHook pfnHook) { ms_pfnRowHook = pfnHook; }

    CSipStackInitializer() = delete;

private:
    static unsigned ms_uInitCount;
    static unsigned ms_uModulesInitCount;
    static bool ms_bTracingInitialized;
    static const SModule ms_astMODULES[uMODULE_COUNT];
    static PFNRowHook ms_pfnRowHook;
};
