// Process-wide start-up of the phone engine: rotation of the trace files, the base framework
// and the packages of the module table, the engine's trace-node tree, and the trace output
// that writes every line into one ring file.
#pragma once

#include <stdint.h>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Basic/Result.h"

#include "ZevEngine/ZevEngine/ZevTraceFiles.h"

void SetTracePath(const char* pszDirectory);
const char* GetVersions();
// The framework's output-handler form; nLength counts the line's terminating NUL.
void ZevTraceHandler(EQvTraceLevel eLevel, unsigned uId, const char* pszLine, int nLength);
void FileHandleKeyDeletion(void* pFile);

class CQ7KZevClientInitializer
{
public:
    static QvResult Initialize(int nPlatformVersion);
    static void Finalize();
    static void RegisterTracingNodes();
    static void UnregisterTracingNodes();

    static unsigned GetInitializationCount() { return ms_uInitCount; }
    static unsigned GetModulesInitCount() { return ms_uModulesInitCount; }

    // Size of the trace ring in bytes (0: the file grows without bound); set when the SIP
    // stack controller starts, from the trace settings.
    static void SetTraceRingSize(uint32_t uBytes);
    static uint32_t GetTraceFilePosition();
    // Test hooks: the write position, and closing the file so the next line opens it again.
    static void SetTraceFilePositionForTest(uint32_t uPosition);
    static void CloseTraceFileForTest();

    CQ7KZevClientInitializer() = delete;

private:
    struct SModule
    {
        QvResult (*pfnInitialize)();
        void (*pfnFinalize)();
        const char* pszName;
    };
    static const SModule ms_astMODULES[];
    static const unsigned ms_uMODULE_COUNT;

    static unsigned ms_uInitCount;
    static unsigned ms_uModulesInitCount;
    static bool ms_bTracingInitialized;
};
