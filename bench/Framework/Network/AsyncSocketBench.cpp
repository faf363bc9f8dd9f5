// Throughput of the asynchronous sockets on loopback: UDP datagrams per second through one
// servicing thread, and TCP bytes per second between two sockets of one servicing thread; and
// what a listening socket costs while the process is out of descriptors.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CAsyncTcpServerSocket.h"
#include "Framework/Network/CAsyncTcpSocket.h"
#include "Framework/Network/CAsyncUdpSocket.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Network/CTcpSocketOptions.h"
#include "Framework/Network/IAsyncClientSocketMgr.h"
#include "Framework/Network/IAsyncIoSocketMgr.h"
#include "Framework/Network/IAsyncServerSocketMgr.h"
#include "Framework/Network/IAsyncUnconnectedIoSocketMgr.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "../../support/FrameworkModules.h"

namespace
{
void InitializeOnce()
{
    static const bool s_bDone = [] {
        bench_framework::InitializeBaseModules();
        InitializeCServicingThread();
        InitializeAsyncSocketFactory();
        InitializeCTcpSocketOptions();
        InitializeCAsyncUdpSocket();
        InitializeCAsyncTcpSocket();
        InitializeCAsyncTcpServerSocket();
        return true;
    }();
    (void)s_bDone;
}

IEComUnknown* StartThread(const char* pszName)
{
    InitializeOnce();
    IEComUnknown* pThread = nullptr;
    CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown, reinterpret_cast<void**>(&pThread));
    IActivationService* pActivation = nullptr;
    pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation));
    pActivation->Activate(pszName, 0, CThread::eNORMAL);
    pActivation->ReleaseIfRef();
    return pThread;
}

template <typename I>
I* Query(IEComUnknown* pUnknown, const SEComGuid* pIid)
{
    I* pInterface = nullptr;
    pUnknown->QueryIf(pIid, reinterpret_cast<void**>(&pInterface));
    return pInterface;
}

// Counts until a target, signalled to the benchmark thread.
class CCounter
{
public:
    void Add(uint64_t u)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_uCount += u;
        if (m_uCount >= m_uTarget)
        {
            m_cv.notify_all();
        }
    }
    // Waits (bounded) until the count reaches the target; returns the count.
    uint64_t WaitFor(uint64_t uTarget)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_uTarget = uTarget;
        m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_uCount >= m_uTarget; });
        return m_uCount;
    }
    uint64_t Get()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_uCount;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    uint64_t m_uCount = 0;
    uint64_t m_uTarget = UINT64_MAX;
};

// The receiving side of the UDP benchmark: drains every datagram on each readiness report.
class CUdpReceiver : public IAsyncUnconnectedIoSocketMgr, public IAsyncClientSocketMgr
{
public:
    IAsyncUnconnectedIoSocket* m_pSocket = nullptr;
    CCounter m_datagrams;
    std::atomic<uint16_t> m_uPort{0};

    void EvAsyncUnconnectedIoSocketMgrReadyToRecv(void*) override
    {
        unsigned char auBuffer[2048];
        CSocketAddr from;
        uint64_t uCount = 0;
        unsigned uReceived = 0;
        while (QV_SUCCEEDED(m_pSocket->RecvFrom(auBuffer, sizeof(auBuffer), &uReceived, &from)) && uReceived != 0)
        {
            ++uCount;
        }
        m_datagrams.Add(uCount);
    }
    void EvAsyncUnconnectedIoSocketMgrReadyToSend(void*) override {}
    void EvAsyncClientSocketMgrBound(void*, CSocketAddr* pAddress) override { m_uPort = pAddress->GetPort(); }
    void EvAsyncClientSocketMgrConnected(void*) override {}
};

// 200-byte datagrams from a plain socket to an asynchronous UDP socket on one servicing thread.
void BM_AsyncUdpLoopbackDatagrams(benchmark::State& state)
{
    IEComUnknown* pThread = StartThread("udp bench");
    const char* apszLabels[] = {"SIP", "UDP"};
    IAsyncSocket* pSocket = nullptr;
    CAsyncSocketFactory::CreateAsyncSocket(pThread, apszLabels, 2, &pSocket);
    CUdpReceiver receiver;
    receiver.m_pSocket = Query<IAsyncUnconnectedIoSocket>(pSocket, &IID_IAsyncUnconnectedIoSocket);
    IAsyncClientSocket* pClient = Query<IAsyncClientSocket>(pSocket, &IID_IAsyncClientSocket);
    IAsyncSocketBufferSizeOptions* pBuffers =
        Query<IAsyncSocketBufferSizeOptions>(pSocket, &IID_IAsyncSocketBufferSizeOptions);
    pBuffers->SetReceiveBufferSize(4 * 1024 * 1024);
    receiver.m_pSocket->SetAsyncUnconnectedIoSocketMgr(&receiver);
    pClient->SetAsyncClientSocketMgr(&receiver);
    const CSocketAddr local("127.0.0.1", 0);
    pClient->BindA(&local);
    while (receiver.m_uPort == 0)
    {
        std::this_thread::yield();
    }

    const int nSender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in stTo = {};
    stTo.sin_family = AF_INET;
    stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stTo.sin_port = htons(receiver.m_uPort);
    unsigned char auDatagram[200] = {};
    constexpr unsigned uBATCH = 256;
    uint64_t uSent = 0;
    for (auto _ : state)
    {
        for (unsigned u = 0; u < uBATCH; ++u)
        {
            sendto(nSender, auDatagram, sizeof(auDatagram), 0, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo));
        }
        uSent += uBATCH;
        receiver.m_datagrams.WaitFor(uSent);
    }
    state.SetItemsProcessed(static_cast<int64_t>(receiver.m_datagrams.Get()));
    state.counters["lost"] = static_cast<double>(uSent - receiver.m_datagrams.Get());
    close(nSender);

    receiver.m_pSocket->SetAsyncUnconnectedIoSocketMgr(nullptr);
    pClient->SetAsyncClientSocketMgr(nullptr);
    pBuffers->ReleaseIfRef();
    pClient->ReleaseIfRef();
    receiver.m_pSocket->ReleaseIfRef();
    pSocket->ReleaseIfRef();
    pThread->ReleaseIfRef();
}
BENCHMARK(BM_AsyncUdpLoopbackDatagrams)->UseRealTime();

// Both ends of the TCP benchmark: the listening socket hands over the accepted socket, which
// drains everything on each readiness report; the client side tells the sender when there is
// room again.
class CTcpEnds : public IAsyncServerSocketMgr, public IAsyncClientSocketMgr, public IAsyncIoSocketMgr
{
public:
    IAsyncServerSocket* m_pServer = nullptr;
    IAsyncIoSocket* m_pAccepted = nullptr;
    CCounter m_received;
    std::atomic<uint16_t> m_uPort{0};
    std::atomic<bool> m_bConnected{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bRoom = false;

    void EvAsyncServerSocketMgrBound(void*, CSocketAddr* pAddress) override { m_uPort = pAddress->GetPort(); }
    void EvAsyncServerSocketMgrConnectionAccepted(void*, IAsyncIoSocket* pSocket) override
    {
        pSocket->AddIfRef();
        m_pAccepted = pSocket;
        // The accepted socket's reports come here too (opaque: this socket).
        pSocket->SetAsyncIoSocketMgr(this);
    }
    void EvAsyncServerSocketMgrConnectionFailed(void*, QvResult) override {}
    void EvAsyncServerSocketMgrConnectionRequested(void*) override { m_pServer->AcceptA(nullptr); }
    void EvAsyncClientSocketMgrBound(void*, CSocketAddr*) override {}
    void EvAsyncClientSocketMgrConnected(void*) override { m_bConnected = true; }
    void EvAsyncIoSocketMgrReadyToRecv(void*) override
    {
        std::vector<unsigned char> vecBuffer(256 * 1024);
        unsigned uReceived = 0;
        uint64_t uTotal = 0;
        while (QV_SUCCEEDED(m_pAccepted->Recv(vecBuffer.data(), static_cast<unsigned>(vecBuffer.size()), &uReceived)) &&
               uReceived != 0)
        {
            uTotal += uReceived;
        }
        m_received.Add(uTotal);
    }
    void EvAsyncIoSocketMgrReadyToSend(void*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bRoom = true;
        m_cv.notify_all();
    }
    void WaitForRoom()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_bRoom; });
        m_bRoom = false;
    }
};

// Bytes from one asynchronous TCP socket to the one its listening socket accepted, all on one
// servicing thread; the benchmark thread sends 64 KiB chunks through the client socket.
void BM_AsyncTcpTransfer(benchmark::State& state)
{
    IEComUnknown* pThread = StartThread("tcp bench");
    CTcpEnds ends;
    const char* apszServer[] = {"SIP", "TCP, m=server"};
    const char* apszClient[] = {"SIP", "TCP, m=client"};
    IAsyncSocket* pServerSocket = nullptr;
    IAsyncSocket* pClientSocket = nullptr;
    CAsyncSocketFactory::CreateAsyncSocket(pThread, apszServer, 2, &pServerSocket);
    CAsyncSocketFactory::CreateAsyncSocket(pThread, apszClient, 2, &pClientSocket);
    ends.m_pServer = Query<IAsyncServerSocket>(pServerSocket, &IID_IAsyncServerSocket);
    IAsyncClientSocket* pClient = Query<IAsyncClientSocket>(pClientSocket, &IID_IAsyncClientSocket);
    IAsyncIoSocket* pClientIo = Query<IAsyncIoSocket>(pClientSocket, &IID_IAsyncIoSocket);
    ends.m_pServer->SetAsyncServerSocketMgr(&ends);
    pClient->SetAsyncClientSocketMgr(&ends);
    pClientIo->SetAsyncIoSocketMgr(&ends);
    const CSocketAddr local("127.0.0.1", 0);
    ends.m_pServer->BindA(&local);
    while (ends.m_uPort == 0)
    {
        std::this_thread::yield();
    }
    ends.m_pServer->Listen(4);
    pClient->BindA(&local);
    const CSocketAddr server("127.0.0.1", ends.m_uPort);
    pClient->ConnectA(&server);
    while (!ends.m_bConnected)
    {
        std::this_thread::yield();
    }

    std::vector<unsigned char> vecChunk(64 * 1024, 0xA5);
    uint64_t uSentTotal = 0;
    for (auto _ : state)
    {
        unsigned uOffset = 0;
        while (uOffset < vecChunk.size())
        {
            unsigned uSent = 0;
            if (QV_FAILED(pClientIo->Send(vecChunk.data() + uOffset, static_cast<unsigned>(vecChunk.size()) - uOffset,
                                          &uSent)))
            {
                state.SkipWithError("send failed");
                break;
            }
            uOffset += uSent;
            if (uOffset < vecChunk.size())
            {
                ends.WaitForRoom();
            }
        }
        uSentTotal += vecChunk.size();
    }
    ends.m_received.WaitFor(uSentTotal);
    state.SetBytesProcessed(static_cast<int64_t>(ends.m_received.Get()));

    pClientIo->SetAsyncIoSocketMgr(nullptr);
    pClient->SetAsyncClientSocketMgr(nullptr);
    ends.m_pServer->SetAsyncServerSocketMgr(nullptr);
    if (ends.m_pAccepted != nullptr)
    {
        ends.m_pAccepted->SetAsyncIoSocketMgr(nullptr);
        ends.m_pAccepted->ReleaseIfRef();
    }
    pClientIo->ReleaseIfRef();
    pClient->ReleaseIfRef();
    ends.m_pServer->ReleaseIfRef();
    pClientSocket->ReleaseIfRef();
    pServerSocket->ReleaseIfRef();
    pThread->ReleaseIfRef();
}
BENCHMARK(BM_AsyncTcpTransfer)->UseRealTime();

// A listening socket whose manager answers every request, counting what comes back.
class CListenerEnd : public IAsyncServerSocketMgr
{
public:
    IAsyncServerSocket* m_pServer = nullptr;
    std::atomic<uint16_t> m_uPort{0};
    std::atomic<unsigned> m_uFailures{0};
    std::atomic<unsigned> m_uAccepted{0};

    void EvAsyncServerSocketMgrBound(void*, CSocketAddr* pAddress) override { m_uPort = pAddress->GetPort(); }
    void EvAsyncServerSocketMgrConnectionAccepted(void*, IAsyncIoSocket*) override { ++m_uAccepted; }
    void EvAsyncServerSocketMgrConnectionFailed(void*, QvResult) override { ++m_uFailures; }
    void EvAsyncServerSocketMgrConnectionRequested(void*) override { m_pServer->AcceptA(nullptr); }
};

double ProcessCpuSeconds()
{
    rusage stUsage{};
    getrusage(RUSAGE_SELF, &stUsage);
    return static_cast<double>(stUsage.ru_utime.tv_sec + stUsage.ru_stime.tv_sec) +
           static_cast<double>(stUsage.ru_utime.tv_usec + stUsage.ru_stime.tv_usec) / 1e6;
}

int HighestOpenDescriptor()
{
    int nHighest = 2;
    DIR* pDir = opendir("/proc/self/fd");
    if (pDir == nullptr)
    {
        return 1024;
    }
    while (const dirent* pEntry = readdir(pDir))
    {
        nHighest = std::max(nHighest, atoi(pEntry->d_name));
    }
    closedir(pDir);
    return nHighest;
}

// A connection waits while the process has no descriptor left; each iteration is 500 ms of that.
// Counters: the share of a core the process used meanwhile, the failures reported per second,
// and how long accepting took once descriptors were free again.
void BM_ListenerOutOfDescriptors(benchmark::State& state)
{
    IEComUnknown* pThread = StartThread("listener bench");
    CListenerEnd end;
    const char* apszServer[] = {"SIP", "TCP, m=server"};
    IAsyncSocket* pServerSocket = nullptr;
    CAsyncSocketFactory::CreateAsyncSocket(pThread, apszServer, 2, &pServerSocket);
    end.m_pServer = Query<IAsyncServerSocket>(pServerSocket, &IID_IAsyncServerSocket);
    end.m_pServer->SetAsyncServerSocketMgr(&end);
    const CSocketAddr local("127.0.0.1", 0);
    end.m_pServer->BindA(&local);
    while (end.m_uPort == 0)
    {
        std::this_thread::yield();
    }
    end.m_pServer->Listen(4);
    const int nClient = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    rlimit stSaved{};
    getrlimit(RLIMIT_NOFILE, &stSaved);
    rlimit stLow = stSaved;
    stLow.rlim_cur = static_cast<rlim_t>(HighestOpenDescriptor() + 16);
    std::vector<int> vecFillers;
    if (setrlimit(RLIMIT_NOFILE, &stLow) == 0)
    {
        for (int nHandle = open("/dev/null", O_RDONLY | O_CLOEXEC); nHandle >= 0;
             nHandle = open("/dev/null", O_RDONLY | O_CLOEXEC))
        {
            vecFillers.push_back(nHandle);
        }
    }
    sockaddr_in stTo{};
    stTo.sin_family = AF_INET;
    stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stTo.sin_port = htons(end.m_uPort);
    if (vecFillers.empty() || connect(nClient, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo)) != 0)
    {
        state.SkipWithError("descriptors could not be used up");
    }

    const double dCpuStart = ProcessCpuSeconds();
    const auto tStart = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    state.counters["core_share"] = (ProcessCpuSeconds() - dCpuStart) / dWall;
    state.counters["failures_per_s"] = static_cast<double>(end.m_uFailures) / dWall;

    for (int nHandle : vecFillers)
    {
        close(nHandle);
    }
    const auto tFreed = std::chrono::steady_clock::now();
    while (end.m_uAccepted == 0 && std::chrono::steady_clock::now() - tFreed < std::chrono::seconds(5))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.counters["recovery_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tFreed).count();
    setrlimit(RLIMIT_NOFILE, &stSaved);

    close(nClient);
    end.m_pServer->SetAsyncServerSocketMgr(nullptr);
    end.m_pServer->ReleaseIfRef();
    pServerSocket->ReleaseIfRef();
    pThread->ReleaseIfRef();
}
BENCHMARK(BM_ListenerOutOfDescriptors)->UseRealTime()->Iterations(4)->Unit(benchmark::kMillisecond);
}  // namespace
