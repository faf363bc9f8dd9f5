#include "Framework/Network/CAsyncSocketBase.h"

#include "Framework/Basic/QvAssert.h"
#include "Framework/Network/AsyncSocketPosting.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CSocket.h"
#include "Framework/Network/EAsyncSocketMessage.h"
#include "Framework/Network/IAsyncSocketMgr.h"

using AsyncSocketPosting::Post;
using AsyncSocketPosting::RunOrPost;

CAsyncSocketBase::CAsyncSocketBase(const char* pszClass, STraceNode* pstNode, const char* pszInitialLabel,
                                   bool bUserInfoFailureIsFail)
    : m_pvOpaque(nullptr),
      m_pSocketMgr(nullptr),
      m_bBound(false),
      m_events(pszClass, this, pstNode),
      m_labels(pszInitialLabel),
      m_stInterfaces{
          static_cast<IAsyncSocket*>(this), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      m_pszClass(pszClass),
      m_pstNode(pstNode),
      m_bUserInfoFailureIsFail(bUserInfoFailureIsFail)
{
}

CAsyncSocketBase::~CAsyncSocketBase()
{
    m_pvOpaque = nullptr;
    m_pSocketMgr = nullptr;
}

bool CAsyncSocketBase::RunsHere() const
{
    return m_pActivationService == nullptr || IsCurrentExecutionContext();
}

int CAsyncSocketBase::GetNativeHandle() const
{
    const CSocket* pSocket = GetNativeCSocket();
    return pSocket != nullptr ? pSocket->GetHandle() : -1;
}

QvResult CAsyncSocketBase::TraceError(const char* pszOperation, QvResult res) const
{
    QvTrace2(0, m_pstNode, "%s(%p)::%s-ERROR: (%x) \"%s\"", m_pszClass, static_cast<const void*>(this), pszOperation,
             res, QvResultGetMsgStr(res));
    return res;
}

QvResult CAsyncSocketBase::AsyncPostResult(const char* pszOperation, QvResult resPost) const
{
    return resPost == resFE_INVALID_STATE ? TraceError(pszOperation, resPost) : resS_OK;
}

QvResult CAsyncSocketBase::EnableEvents(unsigned uEvents)
{
    return m_events.Enable(*this, GetNativeHandle(), uEvents);
}

QvResult CAsyncSocketBase::DisableEvents(unsigned uEvents)
{
    return m_events.Disable(*this, GetNativeHandle(), uEvents);
}

void CAsyncSocketBase::ReportError(QvResult res)
{
    if (m_pSocketMgr != nullptr && !IsReleaseStarted())
    {
        m_pSocketMgr->EvAsyncSocketMgrErrorDetected(m_pvOpaque, res);
    }
}

unsigned CAsyncSocketBase::ReleaseFromFactoryList(IAsyncSocket* pSelf, unsigned uCount)
{
    if (uCount == 1 && CAsyncSocketFactory::RemoveSocketFromFactoryList(pSelf) == CAsyncSocketFactory::eREMOVED)
    {
        return 0;
    }
    return uCount;
}

QvResult CAsyncSocketBase::StoreCreatedInstance(CEComUnknown* pCreated, CEComUnknown** ppCreated, const char* pszClass,
                                                STraceNode* pstNode)
{
    *ppCreated = pCreated;
    if (pCreated == nullptr)
    {
        QvTrace2(0, pstNode, "%s(static)::CreateInstance-ERROR: (%x) \"%s\"", pszClass, resFE_OUT_OF_MEMORY,
                 QvResultGetMsgStr(resFE_OUT_OF_MEMORY));
        return resFE_OUT_OF_MEMORY;
    }
    return resS_OK;
}

// ---------------------------------------------------------------------------------------------
// IAsyncSocket

QvResult CAsyncSocketBase::Activate(IEComUnknown* pServicingThread)
{
    return CEventDriven::Activate(pServicingThread);
}

QvResult CAsyncSocketBase::CloseA(ISocket::ECloseBehavior eBehavior)
{
    return AsyncPostResult("CloseA", Post(*this, false, eASYNC_SOCKET_MSG_CLOSE_A, eBehavior));
}

QvResult CAsyncSocketBase::GetHandle(int* pnHandle) const
{
    if (pnHandle == nullptr)
    {
        return TraceError("GetHandle", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_GET_HANDLE,
        [&] {
            if (GetNativeCSocket() == nullptr)
            {
                return resFE_INVALID_STATE;
            }
            *pnHandle = GetNativeHandle();
            return resS_OK;
        },
        pnHandle);
}

QvResult CAsyncSocketBase::GetLocalAddress(CSocketAddr* pLocalAddress) const
{
    if (pLocalAddress == nullptr)
    {
        return TraceError("GetLocalAddress", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_GET_LOCAL_ADDRESS,
        [&] { return m_bBound ? GetNativeSocket()->GetLocalAddress(pLocalAddress) : resFE_INVALID_STATE; },
        pLocalAddress);
}

QvResult CAsyncSocketBase::GetLocalInterfaceAddress(CSocketAddr* pLocalAddress) const
{
    return GetLocalAddress(pLocalAddress);
}

QvResult CAsyncSocketBase::GetOpaque(void** ppvOpaque) const
{
    if (ppvOpaque == nullptr)
    {
        return TraceError("GetOpaque", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_GET_OPAQUE,
        [&] {
            *ppvOpaque = m_pvOpaque;
            return resS_OK;
        },
        ppvOpaque);
}

QvResult CAsyncSocketBase::GetServicingThreadIEcomUnknown(IEComUnknown** ppServicingThread) const
{
    if (ppServicingThread == nullptr)
    {
        return TraceError("GetServicingThreadIEcomUnknown", resFE_INVALID_ARGUMENT);
    }
    *ppServicingThread = GetIEComUnknown();
    return *ppServicingThread != nullptr ? resS_OK : resFE_FAIL;
}

QvResult CAsyncSocketBase::GetSocketType(ISocket::ESocketType* peType) const
{
    if (peType == nullptr)
    {
        return TraceError("GetSocketType", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        // The selector of the form comes first.
        QvResult res = resS_OK;
        QvResult* pResult = &res;
        const QvResult resPost =
            Post(*this, true, eASYNC_SOCKET_MSG_GET_SOCKET_TYPE, eASYNC_SOCKET_TYPE_OVERLOAD_KIND, pResult, peType);
        return QV_FAILED(resPost) ? resPost : res;
    }
    const ISocket* pSocket = GetNativeSocket();
    return pSocket != nullptr ? pSocket->GetSocketType(peType) : resFE_INVALID_STATE;
}

QvResult CAsyncSocketBase::SetOpaque(void* pvOpaque)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_OPAQUE,
        [&] {
            m_pvOpaque = pvOpaque;
            return resS_OK;
        },
        pvOpaque);
}

const char* const* CAsyncSocketBase::GetSocketType(unsigned int* puSize) const
{
    if (puSize == nullptr)
    {
        QvTrace2(0, m_pstNode, "%s(%p)::GetSocketType-ERROR: puSize is NULL.", m_pszClass,
                 static_cast<const void*>(this));
        return nullptr;
    }
    if (!RunsHere())
    {
        const char* const* ppszLabels = nullptr;
        const char* const** pppszResult = &ppszLabels;
        // A post that fails leaves the labels null, which is the answer then.
        (void)Post(*this, true, eASYNC_SOCKET_MSG_GET_SOCKET_TYPE, eASYNC_SOCKET_TYPE_OVERLOAD_LABELS, pppszResult,
                   puSize);
        return ppszLabels;
    }
    return m_labels.Get(puSize);
}

QvResult CAsyncSocketBase::SetSocketType(const char* const* ppszType, unsigned int uSize)
{
    if (ppszType == nullptr || uSize == 0)
    {
        return TraceError("SetSocketType", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_SOCKET_TYPE, [&] { return m_labels.Set(ppszType, uSize); }, ppszType,
        uSize);
}

QvResult CAsyncSocketBase::EraseAllUserInfo()
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_ERASE_ALL_USER_INFO, [&] {
        m_userInfo.EraseAll();
        return resS_OK;
    });
}

QvResult CAsyncSocketBase::EraseUserInfo(const char* pszKey)
{
    if (pszKey == nullptr)
    {
        return TraceError("EraseUserInfo", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_ERASE_USER_INFO,
        [&] {
            m_userInfo.Erase(pszKey);
            return resS_OK;
        },
        pszKey);
}

QvResult CAsyncSocketBase::GetUserInfo(const char* pszKey, CBlob* pValue) const
{
    if (pszKey == nullptr || pValue == nullptr)
    {
        return TraceError("GetUserInfo", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_GET_USER_INFO, [&] { return m_userInfo.Get(pszKey, pValue); }, pszKey,
        pValue);
}

QvResult CAsyncSocketBase::InsertUserInfo(const char* pszKey, const CBlob* pValue)
{
    if (pszKey == nullptr || pValue == nullptr)
    {
        return TraceError("InsertUserInfo", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_INSERT_USER_INFO,
        [&] {
            const QvResult res = m_userInfo.Insert(pszKey, pValue);
            return QV_FAILED(res) && m_bUserInfoFailureIsFail ? resFE_FAIL : res;
        },
        pszKey, pValue);
}

// ---------------------------------------------------------------------------------------------
// Options

namespace
{
// fnApply(native socket) when there is one, else fnKeep() and success.
template <typename FApply, typename FKeep>
QvResult ApplyOrKeep(CSocket* pSocket, FApply&& fnApply, FKeep&& fnKeep)
{
    if (pSocket != nullptr)
    {
        return fnApply();
    }
    fnKeep();
    return resS_OK;
}
}  // namespace

QvResult CAsyncSocketBase::SetOrKeepReceiveBufferSize(unsigned int uBytes)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_RECEIVE_BUFFER_SIZE,
        [&] {
            return ApplyOrKeep(
                GetNativeCSocket(), [&] { return GetNativeCSocket()->SetReceiveBufferSize(uBytes); },
                [&] { m_options.SetReceiveBufferSize(uBytes); });
        },
        uBytes);
}

QvResult CAsyncSocketBase::SetOrKeepTransmitBufferSize(unsigned int uBytes)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_TRANSMIT_BUFFER_SIZE,
        [&] {
            return ApplyOrKeep(
                GetNativeCSocket(), [&] { return GetNativeCSocket()->SetTransmitBufferSize(uBytes); },
                [&] { m_options.SetTransmitBufferSize(uBytes); });
        },
        uBytes);
}

QvResult CAsyncSocketBase::SetOrKeep8021QUserPriority(bool bEnable, unsigned char uPriority)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_8021Q_USER_PRIORITY,
        [&] {
            return ApplyOrKeep(
                GetNativeCSocket(), [&] { return GetNativeSocket()->Set8021QUserPriority(bEnable, uPriority); },
                [&] { m_options.Set8021QUserPriority(bEnable, uPriority); });
        },
        bEnable, uPriority);
}

QvResult CAsyncSocketBase::SetOrKeepTos(unsigned char uTos)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_TOS,
        [&] {
            return ApplyOrKeep(
                GetNativeCSocket(), [&] { return GetNativeSocket()->SetTos(uTos); }, [&] { m_options.SetTos(uTos); });
        },
        uTos);
}

QvResult CAsyncSocketBase::SetOrKeepKeepAlive(bool bEnable)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_KEEP_ALIVE,
        [&] {
            return ApplyOrKeep(
                GetNativeCSocket(), [&] { return GetNativeCSocket()->SetKeepAlive(bEnable); },
                [&] { m_options.SetKeepAlive(bEnable); });
        },
        bEnable);
}

QvResult CAsyncSocketBase::SetOrKeepNagle(bool bEnable)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_NAGLE,
        [&] {
            return ApplyOrKeep(
                GetNativeCSocket(), [&] { return GetNativeCSocket()->SetNagle(bEnable); },
                [&] { m_options.SetNagle(bEnable); });
        },
        bEnable);
}

QvResult CAsyncSocketBase::SetOrKeepBroadcast(bool bEnable)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_BROADCAST,
        [&] {
            return ApplyOrKeep(
                GetNativeCSocket(), [&] { return GetNativeCSocket()->SetBroadcast(bEnable); },
                [&] { m_options.SetBroadcast(bEnable); });
        },
        bEnable);
}

QvResult CAsyncSocketBase::RegisterNativeSocket(QvResult resCreate)
{
    m_options.ApplyAndClear(GetNativeCSocket(), GetNativeSocket());
    QvResult res = resCreate;
    if (QV_SUCCEEDED(res))
    {
        res = RegisterSocket(GetNativeHandle(), nullptr);
    }
    if (QV_SUCCEEDED(res))
    {
        return resS_OK;
    }
    TraceError("InternalBindA", res);
    ReleaseNativeSocket();
    return resFE_INVALID_STATE;
}

void CAsyncSocketBase::CloseAndReleaseNativeSocket()
{
    if (GetNativeSocket() != nullptr)
    {
        CloseNativeSocket(ISocket::eCLOSE_FORCED);
        ReleaseNativeSocket();
    }
}

// ---------------------------------------------------------------------------------------------
// Servicing thread side

bool CAsyncSocketBase::DispatchCommonMessage(unsigned uMessage, CMarshaler* pParameters)
{
    if (uMessage == eASYNC_SOCKET_MSG_CLOSE_A)
    {
        InternalCloseA(pParameters);
        return true;
    }
    if (uMessage == eASYNC_SOCKET_MSG_BIND_A)
    {
        InternalBindA(pParameters);
        return true;
    }
    return RunWaitedAsyncSocketOperation(m_stInterfaces, uMessage, pParameters);
}

void CAsyncSocketBase::InternalBindA(CMarshaler* pParameters)
{
    CSocketAddr localAddress;
    *pParameters >> localAddress;

    QvResult res =
        GetNativeSocket() != nullptr ? TraceError("InternalBindA", resFE_INVALID_STATE) : CreateNativeSocket();
    if (QV_SUCCEEDED(res) && CAsyncSocketFactory::IsAsyncSocketInList(this))
    {
        // On the servicing thread, so the options the managers set reach the new socket at once.
        res = CAsyncSocketFactory::CallConfigurationMgr(this);
    }
    CSocketAddr effectiveAddress;
    if (QV_SUCCEEDED(res))
    {
        res = BindNativeSocket(&localAddress, &effectiveAddress);
    }
    if (QV_FAILED(res))
    {
        ReportError(res);
        return;
    }
    m_bBound = true;
    if (!IsReleaseStarted())
    {
        ReportBound(&effectiveAddress);
    }
}

void CAsyncSocketBase::InternalCloseA(CMarshaler* pParameters)
{
    ISocket::ECloseBehavior eBehavior = ISocket::eCLOSE_GRACEFUL;
    *pParameters >> eBehavior;
    QvTrace4(0, m_pstNode, "%s(%p)::InternalCloseA-(%p, %p, %s)", m_pszClass, static_cast<void*>(this),
             static_cast<void*>(GetNativeSocket()), static_cast<void*>(m_pSocketMgr),
             IsReleaseStarted() ? "true" : "false");
    if (GetNativeSocket() != nullptr)
    {
        const QvResult res = CloseNativeSocket(eBehavior);
        ReleaseNativeSocket();
        if (QV_FAILED(res))
        {
            // Reported either way: a close that ended silently would leave the user waiting.
            ReportError(res);
            return;
        }
    }
    if (m_pSocketMgr != nullptr && !IsReleaseStarted())
    {
        m_pSocketMgr->EvAsyncSocketMgrClosed(m_pvOpaque);
    }
}

QvResult CAsyncSocketBase::CloseNativeSocket(ISocket::ECloseBehavior eBehavior)
{
    const int nHandle = GetNativeHandle();
    const QvResult resDisable = DisableEvents(eASYNC_SOCKET_EVENT_ALL);
    const QvResult resUnregister = UnregisterSocket(nHandle, nullptr);
    const QvResult resClose = GetNativeSocket()->Close(eBehavior);
    QvAssert(((int32_t)resDisable >= 0) && ((int32_t)resUnregister >= 0) && ((int32_t)resClose >= 0));
    if (QV_FAILED(resDisable))
    {
        return resDisable;
    }
    return QV_FAILED(resUnregister) ? resUnregister : resClose;
}
