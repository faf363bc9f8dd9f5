#ifndef FRAMEWORK_KERNEL_QVTRACEKERNEL_H
#define FRAMEWORK_KERNEL_QVTRACEKERNEL_H

// The kernel's trace nodes ("Kernel" under "Framework", "CFile" under it; registered by the
// framework start-up) and the writer of the trace line's up-time column.

#include "Framework/Basic/QvTrace.h"
#include "Framework/Basic/Result.h"

extern STraceNode g_stFrameworkKernel;
extern STraceNode g_stFrameworkKernelCFile;

// Writes CTimer::GetSystemUpTimeMs() in decimal without a NUL; the digit count, or 0 (nothing
// written) when the digits do not fit in nSize.
int GetFormattedSysTime(char* pszOut, int nSize);

// Installs GetFormattedSysTime as the trace module's up-time writer.
QvResult InitializeQvTraceKernel();
QvResult FinalizeQvTraceKernel();

#endif
