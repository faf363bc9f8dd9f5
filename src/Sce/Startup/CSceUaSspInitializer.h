// Counted start-up and shut-down of the engine's user-agent objects (call, message waiting,
// registration): the core components first, then the trace nodes and the static steps of the
// classes in table order. A failing row, or the last Finalize, undoes the recorded steps in
// reverse order.
#pragma once

#include "Framework/Basic/Result.h"
#include "Sce/Startup/SceInitializerSteps.h"

class CSceUaSspInitializer
{
public:
    typedef SSceModule SModule;

    static QvResult Initialize();
    static void Finalize();

    static unsigned GetInitCount() { return ms_uInitializationCount; }
    static unsigned GetNumSuccessfulInitialize() { return ms_uNumSuccessfulInitialize; }
    static constexpr unsigned uMODULE_COUNT = 10;
    static const SModule* GetModules() { return ms_astINITIALIZE_FINALIZE; }

    // Test hook, called before each row's initialise step: a failure code makes the row fail
    // with it without running it.
    typedef PFNSceRowHook PFNRowHook;
    static void SetRowHookForTest(PFNRowHook pfnHook) { ms_pfnRowHook = pfnHook; }

    CSceUaSspInitializer() = delete;

private:
    static QvResult InitializeHelper();

    static unsigned ms_uInitializationCount;
    static unsigned ms_uNumSuccessfulInitialize;
    // One for the core components, one per module row, one for the trace nodes.
    static void (*ms_apfnFinalizeToCall[uMODULE_COUNT + 2])();
    static const SModule ms_astINITIALIZE_FINALIZE[uMODULE_COUNT];
    static PFNRowHook ms_pfnRowHook;
};
