// The process-wide poller of the engine's sockets: the first transport that asks creates it with
// its worker threads, later ones share it, the last release stops and deletes it. New sockets are
// spread over the workers in turn; a worker applies additions and removals itself and deletes
// the sockets it removes.
#pragma once

class DAVUSocket;
class DAVUSocketTransportObserver;

class DAVUSocketManager
{
public:
    // At most this many worker threads run, whatever is asked for.
    static constexpr unsigned char kMAX_WORKERS = 8;

    // Adds a reference, creating and starting the manager (with ruWorkers workers) on the first;
    // a later caller's ruWorkers becomes the number the manager was asked for. The observer is
    // not used.
    static DAVUSocketManager* CreateDAVUSocketManager(long lId, unsigned char& ruWorkers,
                                                      DAVUSocketTransportObserver* pObserver);
    // Releases one reference: the manager while references remain, null once it is gone.
    static DAVUSocketManager* ReturnDAVUSocketManager();

    virtual int ChangeUniqueId(long lId) = 0;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // The number asked for at creation, even above kMAX_WORKERS.
    virtual unsigned char WorkThreads() const { return _workThreads; }
    // False for a socket that cannot be polled, or when there is no worker.
    virtual bool AddSocket(DAVUSocket* pSocket) = 0;
    // False when no worker knows the socket.
    virtual bool RemoveSocket(DAVUSocket* pSocket) = 0;
    virtual bool IsConnected() const { return false; }
    virtual bool IsConnecting() const { return false; }
    virtual int SetConnectionIAP(unsigned long) { return 0; }
    virtual int GetConnectedIAP(unsigned long&) const { return 0; }
    virtual int DispatchSocketError(long) const { return 0; }
    virtual ~DAVUSocketManager() {}

protected:
    explicit DAVUSocketManager(unsigned char uWorkThreads) : _workThreads(uWorkThreads) {}

private:
    const unsigned char _workThreads;
};
