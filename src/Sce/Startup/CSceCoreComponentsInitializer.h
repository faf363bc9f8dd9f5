// Counted start-up and shut-down of the engine's core components: the engine core and the
// engine's stack services first, then the components' trace nodes and the static steps of their
// classes in table order. A failing row, or the last Finalize, undoes the recorded steps in
// reverse order.
#pragma once

#include "Framework/Basic/Result.h"
#include "Sce/Startup/SceInitializerSteps.h"

class CSceCoreComponentsInitializer
{
public:
    typedef SSceModule SModule;

    static QvResult Initialize();
    static void Finalize();

    static unsigned GetInitCount() { return ms_uInitializationCount; }
    static unsigned GetNumSuccessfulInitialize() { return ms_uNumSuccessfulInitialize; }
    static constexpr unsigned uMODULE_COUNT = 15;
    static const SModule* GetModules() { return ms_astINITIALIZE_FINALIZE; }

    // Test hook, called before each row's initialise step: a failure code makes the row fail
    // with it without running it.
    typedef PFNSceRowHook PFNRowHook;
    static void SetRowHookForTest(PFNRowHook pfnHook) { ms_pfnRowHook = pfnHook; }

    CSceCoreComponentsInitializer() = delete;

private:
    static QvResult InitializeHelper();

    static unsigned ms_uInitializationCount;
    static unsigned ms_uNumSuccessfulInitialize;
    // One per dependency (core, stack services) and module row, plus the trace nodes.
    static void (*ms_apfnFinalizeToCall[uMODULE_COUNT + 3])();
    static const SModule ms_astINITIALIZE_FINALIZE[uMODULE_COUNT];
    static PFNRowHook ms_pfnRowHook;
};
