// The steps every engine package initializer shares: running its module table in order while
// recording each row's finalise step, and undoing the recorded steps from the last.
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "Framework/Basic/Result.h"

struct SSceModule
{
    QvResult (*m_pfnInitialize)();
    void (*m_pfnFinalize)();
    const char* m_pszName;
};

// Called before each row's initialise step: a failure code makes the row fail without running it.
typedef QvResult (*PFNSceRowHook)(unsigned uRow);

// Appends a finalise step (null allowed) to the record.
void SceRecordStep(void (**papfnRecord)(), unsigned& ruRecorded, void (*pfnFinalize)());
// Runs the rows in order; a failing row traces "<initializer>(static)::InitializeHelper-Failed to
// initialize <row>" and gives 0x80000001.
QvResult SceRunModuleTable(const SSceModule* pastRows, unsigned uRows, PFNSceRowHook pfnHook,
                           const char* pszInitializer, STraceNode* pstNode, void (**papfnRecord)(),
                           unsigned& ruRecorded);
// Runs the recorded steps from the last to the first and empties the record.
void SceUndoSteps(void (**papfnRecord)(), unsigned& ruRecorded);
