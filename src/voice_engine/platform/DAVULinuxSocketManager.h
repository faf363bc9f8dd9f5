// The Linux socket manager: up to eight workers, each with its own table of sockets polled with
// select. Other threads post additions and removals; a worker is woken at once to apply them.
#pragma once

#include <memory>

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUSocketManager.h"

class DAVULinuxSocketManagerImpl;

class DAVULinuxSocketManager : public DAVUSocketManager
{
public:
    DAVULinuxSocketManager(long lId, unsigned char uWorkThreads);
    ~DAVULinuxSocketManager() override;

    int ChangeUniqueId(long lId) override;
    bool Start() override;
    bool Stop() override;
    bool AddSocket(DAVUSocket* pSocket) override;
    bool RemoveSocket(DAVUSocket* pSocket) override;

    unsigned char Workers() const { return _workers; }

private:
    long _id;
    std::unique_ptr<DAVUCriticalSection> _lock;
    unsigned char _workers;
    unsigned char _nextWorker = 0;
    std::unique_ptr<DAVULinuxSocketManagerImpl> _workerTable[kMAX_WORKERS];
};
