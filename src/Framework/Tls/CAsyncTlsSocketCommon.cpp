#include "Framework/Tls/CAsyncTlsSocketCommon.h"

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "Framework/Tls/CTls.h"

CAsyncTlsSocketCommon::CAsyncTlsSocketCommon(IEComUnknown* pOuterIEComUnknown, const char* pszClass,
                                             STraceNode* pstNode)
    : CEComDelegatingUnknown(pOuterIEComUnknown),
      m_pvOpaque(nullptr),
      m_pInnerSocket(nullptr),
      m_pSocketMgr(nullptr),
      m_pszClass(pszClass),
      m_pstNode(pstNode),
      m_pTls(CTls::Instance())
{
    if (m_pTls != nullptr)
    {
        m_pTls->Initialize();
    }
}

CAsyncTlsSocketCommon::~CAsyncTlsSocketCommon()
{
    m_pSocketMgr = nullptr;
    m_pvOpaque = nullptr;
    if (m_pTls != nullptr && m_pTls == CTls::Instance())
    {
        m_pTls->Uninitialize();
    }
}

unsigned CAsyncTlsSocketCommon::NonDelegatingReleaseIfRef()
{
    IAsyncSocket* pSelf = static_cast<IAsyncSocket*>(this);
    unsigned uCount = CEComDelegatingUnknown::NonDelegatingReleaseIfRef();
    if (uCount == 1)
    {
        // The factory's live list holds the last reference: it must not keep the socket alive.
        return CAsyncSocketFactory::RemoveSocketFromFactoryList(pSelf) == CAsyncSocketFactory::eREMOVED ? 0 : 1;
    }
    return uCount;
}

bool CAsyncTlsSocketCommon::RunsHere() const
{
    return m_pActivationService == nullptr || IsCurrentExecutionContext();
}

QvResult CAsyncTlsSocketCommon::ActivateInnerSocket()
{
    const CSharedPtr<IEComUnknown> spInnerServicingThread = AdoptShared(GetIEComUnknown());
    IEComUnknown* const pInnerServicingThread = spInnerServicingThread.Get();
    QvAssert(pInnerServicingThread != nullptr);
    const QvResult res = m_pInnerSocket->Activate(pInnerServicingThread);
    return res;
}

QvResult CAsyncTlsSocketCommon::TraceForwardError(const char* pszOperation, QvResult res) const
{
    QvTrace2(0, m_pstNode, "%s(%p)::%s-ERROR: (%x) \"%s\"", m_pszClass, static_cast<const void*>(this), pszOperation,
             res, QvResultGetMsgStr(res));
    return res;
}

// ---- Kept here ----

QvResult CAsyncTlsSocketCommon::GetOpaque(void** ppvOpaque) const
{
    if (ppvOpaque == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (RunsHere())
    {
        *ppvOpaque = m_pvOpaque;
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_COMMON_GET_OPAQUE, ppvOpaque);
}

QvResult CAsyncTlsSocketCommon::SetOpaque(void* pvOpaque)
{
    if (RunsHere())
    {
        m_pvOpaque = pvOpaque;
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_COMMON_SET_OPAQUE, pvOpaque);
}

QvResult CAsyncTlsSocketCommon::SetAsyncSocketMgr(IAsyncSocketMgr* pMgr)
{
    if (RunsHere())
    {
        m_pSocketMgr = pMgr;
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_COMMON_SET_ASYNC_SOCKET_MGR, pMgr);
}

void CAsyncTlsSocketCommon::InternalGetOpaque(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<void**>(pParameters, [this](void** ppvOpaque) { return GetOpaque(ppvOpaque); });
}

void CAsyncTlsSocketCommon::InternalSetOpaque(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<void*>(pParameters, [this](void* pvOpaque) { return SetOpaque(pvOpaque); });
}

void CAsyncTlsSocketCommon::InternalSetAsyncSocketMgr(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<IAsyncSocketMgr*>(pParameters,
                                                    [this](IAsyncSocketMgr* pMgr) { return SetAsyncSocketMgr(pMgr); });
}

// ---- Forwarded to the inner socket ----

QvResult CAsyncTlsSocketCommon::GetHandle(int* pnHandle) const
{
    ASYNC_TLS_FORWARD(m_pInnerSocket, "GetHandle", GetHandle(pnHandle));
}

QvResult CAsyncTlsSocketCommon::GetLocalAddress(CSocketAddr* pLocalAddress) const
{
    ASYNC_TLS_FORWARD(m_pInnerSocket, "GetLocalAddress", GetLocalAddress(pLocalAddress));
}

QvResult CAsyncTlsSocketCommon::GetLocalInterfaceAddress(CSocketAddr* pLocalAddress) const
{
    ASYNC_TLS_FORWARD(m_pInnerSocket, "GetLocalInterfaceAddress", GetLocalInterfaceAddress(pLocalAddress));
}

QvResult CAsyncTlsSocketCommon::GetSocketType(ISocket::ESocketType* peType) const
{
    ASYNC_TLS_FORWARD(m_pInnerSocket, "GetSocketType", GetSocketType(peType));
}

QvResult CAsyncTlsSocketCommon::EraseAllUserInfo()
{
    ASYNC_TLS_FORWARD(m_pInnerSocket, "EraseAllUserInfo", EraseAllUserInfo());
}

QvResult CAsyncTlsSocketCommon::EraseUserInfo(const char* pszKey)
{
    ASYNC_TLS_FORWARD(m_pInnerSocket, "EraseUserInfo", EraseUserInfo(pszKey));
}

QvResult CAsyncTlsSocketCommon::GetUserInfo(const char* pszKey, CBlob* pValue) const
{
    ASYNC_TLS_FORWARD(m_pInnerSocket, "GetUserInfo", GetUserInfo(pszKey, pValue));
}

QvResult CAsyncTlsSocketCommon::InsertUserInfo(const char* pszKey, const CBlob* pValue)
{
    ASYNC_TLS_FORWARD(m_pInnerSocket, "InsertUserInfo", InsertUserInfo(pszKey, pValue));
}
