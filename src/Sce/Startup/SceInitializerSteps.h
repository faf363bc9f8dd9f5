// The counted start-up every engine package initializer shares: the steps before its module table,
// then the table in order, recording each finalise step; a failure, or the last Finalize, undoes
// the recorded steps from the last.
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "Framework/Basic/Result.h"

struct SSceModule
{
    QvResult (*m_pfnInitialize)();
    void (*m_pfnFinalize)();
    const char* m_pszName;
};

// A step that cannot fail (a trace-node registration) as an initialise step.
template <void (*pfnStep)()>
QvResult SceInfallibleStep()
{
    pfnStep();
    return resS_OK;
}

// Called before each row's initialise step: a failure code makes the row fail without running it.
typedef QvResult (*PFNSceRowHook)(unsigned uRow);

// One package initializer's fixed parts: its name and node in traces, the steps before its table
// (the packages it builds on, its trace nodes) and the table itself.
struct SSceInitializerDesc
{
    const char* m_pszName;
    STraceNode* m_pstNode;
    const SSceModule* m_pastLeading;
    unsigned m_uLeading;
    const SSceModule* m_pastRows;
    unsigned m_uRows;
};

// One package initializer's counters and record of finalise steps to undo.
struct SSceInitializerState
{
    unsigned m_uInitializationCount;
    unsigned m_uRecorded;
    void (**m_papfnRecord)();
    PFNSceRowHook m_pfnRowHook;
};

// Counted: only the first call runs the leading steps, then the rows. A failing leading step gives
// its own code, a failing row 0x80000001; either undoes what was recorded.
QvResult SceInitialize(const SSceInitializerDesc& rDesc, SSceInitializerState& rState);
// Counted: only the call that balances the first Initialize undoes the recorded steps.
void SceFinalize(SSceInitializerState& rState);

// The counted Initialize/Finalize pair of an engine package. TPackage supplies ms_stDESC, whose
// leading steps number uLEADING and rows uMODULES (the record holds one step per each).
template <class TPackage, unsigned uLEADING, unsigned uMODULES>
class CSceInitializer
{
public:
    typedef SSceModule SModule;
    // Test hook, called before each row's initialise step: a failure code makes the row fail
    // with it without running it.
    typedef PFNSceRowHook PFNRowHook;

    static constexpr unsigned uLEADING_COUNT = uLEADING;
    static constexpr unsigned uMODULE_COUNT = uMODULES;

    static QvResult Initialize() { return SceInitialize(TPackage::ms_stDESC, ms_stState); }
    static void Finalize() { SceFinalize(ms_stState); }

    static unsigned GetInitCount() { return ms_stState.m_uInitializationCount; }
    static unsigned GetNumSuccessfulInitialize() { return ms_stState.m_uRecorded; }
    static const SModule* GetModules() { return TPackage::ms_stDESC.m_pastRows; }
    static void SetRowHookForTest(PFNRowHook pfnHook) { ms_stState.m_pfnRowHook = pfnHook; }

    CSceInitializer() = delete;

private:
    static inline void (*ms_apfnFinalizeToCall[uLEADING + uMODULES])() = {};
    static inline SSceInitializerState ms_stState = {0, 0, ms_apfnFinalizeToCall, nullptr};
};
