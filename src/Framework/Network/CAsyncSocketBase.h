// What every asynchronous socket shares: its servicing thread (CEventDriven), the IAsyncSocket
// operations that do not depend on the kind of socket (opaque value, labels, user information,
// handle and address queries, closing), the posting of calls made from other threads, the
// record of enabled readiness events, and the closing of the native socket. The socket classes
// derive from it and add their native socket and their own interfaces.
#pragma once

#include "Framework/Network/AsyncSocketDispatch.h"
#include "Framework/Network/CAsyncSocketEvents.h"
#include "Framework/Network/CAsyncSocketOptionCache.h"
#include "Framework/Network/CAsyncSocketLabels.h"
#include "Framework/Network/CAsyncSocketUserInfo.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/ServicingThread/CEventDriven.h"

class CEComUnknown;
class CSocket;

class CAsyncSocketBase : public CEventDriven, public IAsyncSocket
{
public:
    QvResult Activate(IEComUnknown* pServicingThread) override;
    QvResult CloseA(ISocket::ECloseBehavior eBehavior) override;
    QvResult GetHandle(int* pnHandle) const override;
    // Needs the socket bound.
    QvResult GetLocalAddress(CSocketAddr* pLocalAddress) const override;
    QvResult GetLocalInterfaceAddress(CSocketAddr* pLocalAddress) const override;
    QvResult GetOpaque(void** ppvOpaque) const override;
    QvResult GetServicingThreadIEcomUnknown(IEComUnknown** ppServicingThread) const override;
    QvResult GetSocketType(ISocket::ESocketType* peType) const override;
    QvResult SetOpaque(void* pvOpaque) override;
    const char* const* GetSocketType(unsigned int* puSize) const override;
    QvResult SetSocketType(const char* const* ppszType, unsigned int uSize) override;
    QvResult EraseAllUserInfo() override;
    QvResult EraseUserInfo(const char* pszKey) override;
    QvResult GetUserInfo(const char* pszKey, CBlob* pValue) const override;
    QvResult InsertUserInfo(const char* pszKey, const CBlob* pValue) override;

protected:
    // pszClass and pstNode name the socket in its traces; pszInitialLabel is its one label at
    // construction; bUserInfoFailureIsFail turns a failure of the map other than a replaced key
    // into resFE_FAIL.
    CAsyncSocketBase(const char* pszClass, STraceNode* pstNode, const char* pszInitialLabel,
                     bool bUserInfoFailureIsFail);
    ~CAsyncSocketBase() override;

    // The native socket (null when there is none), seen through its two bases.
    virtual ISocket* GetNativeSocket() const = 0;
    virtual CSocket* GetNativeCSocket() const = 0;
    // Destroys the native socket (already closed) and forgets it and what depends on it.
    virtual void ReleaseNativeSocket() = 0;
    // Creates the native socket, non-blocking, with the kept options, registered with the socket
    // service; on failure nothing is left and the result is resFE_INVALID_STATE.
    virtual QvResult CreateNativeSocket() = 0;
    virtual QvResult BindNativeSocket(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveAddress) = 0;
    // The bind completed: the manager hears of it.
    virtual void ReportBound(CSocketAddr* pEffectiveAddress) = 0;
    // Binds asynchronously (message 19): creates the native socket, runs the factory's
    // configuration managers when the socket is listed, binds. A failure is reported; after a
    // failure of the configuration or of the native bind the native socket stays (a new bind is
    // refused until the socket is closed).
    void InternalBindA(CMarshaler* pParameters);
    // Closes asynchronously (message 0): the native socket goes, then EvAsyncSocketMgrClosed,
    // or EvAsyncSocketMgrErrorDetected when a step of the closing failed.
    virtual void InternalCloseA(CMarshaler* pParameters);

    // True on the socket's servicing thread, and before the socket has one (nobody else can
    // reach it then): the work runs at once instead of being posted.
    bool RunsHere() const;
    int GetNativeHandle() const;
    QvResult TraceError(const char* pszOperation, QvResult res) const;
    // The result of an operation that always posts: refused only when the socket was never
    // attached to a servicing thread (nothing would ever report); otherwise success.
    QvResult AsyncPostResult(const char* pszOperation, QvResult resPost) const;
    QvResult EnableEvents(unsigned uEvents);
    QvResult DisableEvents(unsigned uEvents);
    // Disables every event, unregisters and closes the native socket; the first failure of the
    // three steps (each is checked by an assertion).
    QvResult CloseNativeSocket(ISocket::ECloseBehavior eBehavior);
    // Option setters of the option interfaces: applied at once to the native socket when there
    // is one (its result returned), else kept with resS_OK.
    QvResult SetOrKeepReceiveBufferSize(unsigned int uBytes);
    QvResult SetOrKeepTransmitBufferSize(unsigned int uBytes);
    QvResult SetOrKeep8021QUserPriority(bool bEnable, unsigned char uPriority);
    QvResult SetOrKeepTos(unsigned char uTos);
    QvResult SetOrKeepKeepAlive(bool bEnable);
    QvResult SetOrKeepNagle(bool bEnable);
    QvResult SetOrKeepBroadcast(bool bEnable);
    // Right after the native socket object exists (resCreate: how making its handle went): the
    // kept options go to it and it is registered with the socket service. On failure the native
    // socket goes and the result is resFE_INVALID_STATE.
    QvResult RegisterNativeSocket(QvResult resCreate);
    // For the destructors: closes (forced) and destroys a native socket still there.
    void CloseAndReleaseNativeSocket();
    // On the servicing thread: the close message and the waited operations of the socket's
    // interfaces. False for any other message.
    bool DispatchCommonMessage(unsigned uMessage, CMarshaler* pParameters);
    // Callbacks are skipped without a manager and once the release has begun.
    void ReportError(QvResult res);
    // After CEComUnknown's release: a listed socket left with the list's reference only drops
    // it (and is destroyed). pSelf is taken before the release.
    static unsigned ReleaseFromFactoryList(IAsyncSocket* pSelf, unsigned uCount);
    // The end of a socket class's CreateInstance: stores the new object, null when memory ran
    // out (traced on pstNode under pszClass).
    static QvResult StoreCreatedInstance(CEComUnknown* pCreated, CEComUnknown** ppCreated, const char* pszClass,
                                         STraceNode* pstNode);

    void* m_pvOpaque;
    IAsyncSocketMgr* m_pSocketMgr;
    bool m_bBound;
    CAsyncSocketEvents m_events;
    CAsyncSocketLabels m_labels;
    CAsyncSocketUserInfo m_userInfo;
    CAsyncSocketOptionCache m_options;
    SAsyncSocketInterfaces m_stInterfaces;

private:
    const char* m_pszClass;
    STraceNode* m_pstNode;
    bool m_bUserInfoFailureIsFail;
};
