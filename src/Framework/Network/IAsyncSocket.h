// What every asynchronous socket offers: attachment to a servicing thread, closing, queries,
// its managers, its type labels and a map of user information.
//
// Every operation runs on the socket's servicing thread: called there it runs at once, called
// from another thread it is posted and the caller waits for its result. Operations whose names
// end in A are always posted without waiting; their outcome arrives as a manager callback.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "Framework/Network/ISocket.h"

class CBlob;
class CSocketAddr;
class IAsyncSocketMgr;

inline constexpr SEComGuid IID_IAsyncSocket = MakeEComGuid("IAsyncSocket");

class IAsyncSocket : public IEComUnknown
{
public:
    // Attaches the socket to the given servicing thread, or to a new one of its own when null.
    virtual QvResult Activate(IEComUnknown* pServicingThread) = 0;
    // Ends with EvAsyncSocketMgrClosed (or EvAsyncSocketMgrErrorDetected).
    virtual QvResult CloseA(ISocket::ECloseBehavior eBehavior) = 0;
    // resFE_INVALID_STATE while no native socket exists.
    virtual QvResult GetHandle(int* pnHandle) const = 0;
    virtual QvResult GetLocalAddress(CSocketAddr* pLocalAddress) const = 0;
    virtual QvResult GetLocalInterfaceAddress(CSocketAddr* pLocalAddress) const = 0;
    virtual QvResult GetOpaque(void** ppvOpaque) const = 0;
    // With a reference added; resFE_FAIL when not activated.
    virtual QvResult GetServicingThreadIEcomUnknown(IEComUnknown** ppServicingThread) const = 0;
    // Stream or datagram, asked of the native socket.
    virtual QvResult GetSocketType(ISocket::ESocketType* peType) const = 0;
    virtual QvResult SetAsyncSocketMgr(IAsyncSocketMgr* pMgr) = 0;
    virtual QvResult SetOpaque(void* pvOpaque) = 0;
    // The socket's own label array and its count; valid until the next SetSocketType or the
    // socket's destruction. Null when puSize is null.
    virtual const char* const* GetSocketType(unsigned int* puSize) const = 0;
    // Replaces the labels with copies; resFE_INVALID_ARGUMENT for a null array or a zero count.
    virtual QvResult SetSocketType(const char* const* ppszType, unsigned int uSize) = 0;
    virtual QvResult EraseAllUserInfo() = 0;
    virtual QvResult EraseUserInfo(const char* pszKey) = 0;
    // resFE_FAIL when the key is absent.
    virtual QvResult GetUserInfo(const char* pszKey, CBlob* pValue) const = 0;
    // resS_TARVOFW_VALUE_REPLACED when the key was present.
    virtual QvResult InsertUserInfo(const char* pszKey, const CBlob* pValue) = 0;
};
