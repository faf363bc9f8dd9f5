#ifndef PLATFORM_VOIP_VOIPSTREAMS_H
#define PLATFORM_VOIP_VOIPSTREAMS_H

// The platform calls that put a TCP socket into VoIP mode: a socket object made on the native
// handle and a read/write stream pair on it whose network service type is VoIP, so that the
// platform keeps the connection alive while the application runs in the background. The streams
// are never read or written; data still goes through the native handle.
//
// Linux has no such facility: the default implementation declines at the first step (no socket
// object), which leaves every socket a plain BSD socket. Tests install a recording fake with
// SetVoipStreams to see which sockets ask for VoIP mode.

namespace platform
{

// Opaque references to the platform's socket and stream objects; null means none.
typedef void* VoipSocketRef;
typedef void* VoipReadStreamRef;
typedef void* VoipWriteStreamRef;

enum EVoipStreamProperty
{
    eVOIP_PROPERTY_SHOULD_CLOSE_NATIVE_SOCKET = 0,
    eVOIP_PROPERTY_NETWORK_SERVICE_TYPE = 1,
};

enum EVoipPropertyValue
{
    eVOIP_VALUE_FALSE = 0,
    eVOIP_VALUE_SERVICE_TYPE_VOIP = 1,
};

class IVoipStreams
{
public:
    virtual ~IVoipStreams() {}

    // A socket object on the native handle; null when the platform has none. pInfo is handed
    // to the object's context and never used by the callee.
    virtual VoipSocketRef CreateSocketWithNative(int nHandle, void* pInfo) = 0;
    virtual int GetNative(VoipSocketRef socket) = 0;
    // Either output may stay null.
    virtual void CreateStreamPairWithSocket(int nHandle, VoipReadStreamRef* pRead, VoipWriteStreamRef* pWrite) = 0;
    virtual void SetReadStreamProperty(VoipReadStreamRef stream, EVoipStreamProperty eProperty,
                                       EVoipPropertyValue eValue) = 0;
    virtual void SetWriteStreamProperty(VoipWriteStreamRef stream, EVoipStreamProperty eProperty,
                                        EVoipPropertyValue eValue) = 0;
    virtual void OpenReadStream(VoipReadStreamRef stream) = 0;
    virtual void OpenWriteStream(VoipWriteStreamRef stream) = 0;
    virtual void CloseReadStream(VoipReadStreamRef stream) = 0;
    virtual void CloseWriteStream(VoipWriteStreamRef stream) = 0;
    // Releases any of the three kinds of reference.
    virtual void Release(void* ref) = 0;
};

// The implementation in use (never null).
IVoipStreams* GetVoipStreams();
// Installs another implementation (null restores the platform's own); returns the one before.
// Not synchronised: install before sockets are used.
IVoipStreams* SetVoipStreams(IVoipStreams* pStreams);

}  // namespace platform

#endif
