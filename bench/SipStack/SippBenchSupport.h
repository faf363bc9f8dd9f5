// Set-up shared by the benchmarks that drive SIPp against the stack: the base modules, a
// servicing thread pumped by the benchmark's own thread, a free loopback port for a peer, and
// one SIPp run while the thread is pumped.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "../support/FrameworkModules.h"

namespace sipp_bench
{
// The framework modules up to the socket factory, trace output off.
inline void InitializeBaseModules()
{
    bench_framework::InitializeBaseModules();
    InitializeCServicingThread();
    InitializeAsyncSocketFactory();
}

inline void Pump(IEComUnknown* pThread)
{
    IActivationService* pActivation = nullptr;
    pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation));
    bool bLast = false;
    pActivation->Activate(static_cast<uint64_t>(0), &bLast);
    pActivation->ReleaseIfRef();
}

// A loopback port free at the time of the call (SOCK_DGRAM or SOCK_STREAM).
inline uint16_t FreePort(int nType)
{
    const int nFd = socket(AF_INET, nType, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t uLen = sizeof(addr);
    getsockname(nFd, reinterpret_cast<sockaddr*>(&addr), &uLen);
    close(nFd);
    return ntohs(addr.sin_port);
}

// True, with the run marked skipped, when SIPp is not installed.
inline bool SkippedWithoutSipp(benchmark::State& rState)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        rState.SkipWithError("sipp is not installed");
        return true;
    }
    return false;
}

inline bool SippSucceeded(int nStatus)
{
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

struct SSippRun
{
    int nStatus = -1;
    double dSeconds = 0;
};

// Runs the SIPp command on a thread of its own and pumps the servicing thread until it ends,
// timed from before SIPp starts.
inline SSippRun RunSippPumping(IEComUnknown* pThread, const std::string& strCommand)
{
    SSippRun run;
    std::atomic<bool> bDone{false};
    const auto tStart = std::chrono::steady_clock::now();
    std::thread peer([&] {
        run.nStatus = system(strCommand.c_str());
        bDone = true;
    });
    while (!bDone)
    {
        Pump(pThread);
    }
    peer.join();
    run.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    return run;
}
}  // namespace sipp_bench
