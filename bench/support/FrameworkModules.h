// Benchmark support: the framework modules below the servicing thread, started in start-up order
// with trace output off.
#pragma once

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CSocketAddr.h"

namespace bench_framework
{
inline void InitializeBaseModules()
{
    InitializeQvAssert();
    InitializeQvTrace();
    QvTraceSetNewOutputHandler(nullptr);
    InitializeCThread();
    InitializeCString();
    InitializeCTimer();
    InitializeECom();
    InitializeCMarshaler();
    InitializeCAATreeBase();
    InitializeCSocketAddr();
}
}  // namespace bench_framework
