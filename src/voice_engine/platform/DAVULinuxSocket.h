// The Linux socket behind DAVUSocket. Its worker-side half (HasIncoming, ReadyForDeletion) is
// called only by the socket manager worker that owns it.
#pragma once

#include <memory>

#include "voice_engine/platform/DAVUConditionVariable.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUSocket.h"

class DAVULinuxSocket : public DAVUSocket
{
public:
    DAVULinuxSocket(long lId, DAVUSocketManager* pManager, bool bIpV6);
    ~DAVULinuxSocket() override;

    int ChangeUniqueId(long lId) override;
    bool SetCallback(void* pObj, DAVUSocketIncoming pfnCallback) override;
    bool Bind(const davu_sockaddr_storage& rAddress) override;
    bool SetSockopt(long lLevel, long lOption, const char* pValue, long lLength) override;
    long SendTo(const char* pData, long lLength, const davu_sockaddr_storage& rTo) override;
    void CloseAbortive() override;
    using DAVUSocket::CloseAbortive;
    void CloseBlocking() override;
    int GetFd() override { return _fd.load(std::memory_order_acquire); }
    bool SetQos(long lServiceType, long lTokenRate, long lBucketSize, long lPeakBandwidth, long lMinPolicedSize,
                long lMaxSduSize, const davu_sockaddr_storage& rTo, long lOverrideDSCP) override;
    void SetRemoteHost(const davu_sockaddr_storage& rAddress) override;

    void TerminateSocket() { CloseAbortive(); }
    int GetError() const { return _lastError.load(std::memory_order_relaxed); }
    DAVUSocketQos Qos() const;

    // Worker side: reads one datagram and hands it on.
    void HasIncoming();
    // Worker side, just before deletion: completes a blocking close.
    void ReadyForDeletion();

private:
    std::atomic<long> _id;
    void* _callbackObj = nullptr;
    DAVUSocketIncoming _callback = nullptr;
    std::atomic<int> _lastError{0};
    davu_sockaddr_storage _remoteHost{};
    std::atomic<int> _fd{-1};
    DAVUSocketManager* _manager;
    std::unique_ptr<DAVUConditionVariable> _done;
    std::unique_ptr<DAVUConditionVariable> _ready;
    bool _closing = false;
    bool _acknowledged = false;
    bool _readyForDeletion = false;
    std::unique_ptr<DAVUCriticalSection> _lock;
    DAVUSocketQos _qos;
};
