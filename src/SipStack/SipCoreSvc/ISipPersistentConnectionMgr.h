// Hears what happens to one persistent connection: the handle given by Establish names it.
#pragma once

class CSipPacket;
class CSocketAddr;

class ISipPersistentConnectionMgr
{
public:
    // rLocal carries the real local port.
    virtual void EvConnectionEstablished(void* opqConnection, const CSocketAddr& rLocal, const CSocketAddr& rPeer) = 0;
    // After Terminate: the handle is no longer valid.
    virtual void EvConnectionTerminated(void* opqConnection) = 0;
    // An attempt failed or the open connection closed; nResult is the last error recorded.
    virtual void EvErrorOnConnection(void* opqConnection, int nResult) = 0;
    virtual void EvSipErrorOnConnection(void* opqConnection, const CSipPacket& rPacket, int nResult) = 0;

    virtual ~ISipPersistentConnectionMgr() {}
};
