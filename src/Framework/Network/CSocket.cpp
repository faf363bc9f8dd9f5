/*
 * Wraps one native IPv4 socket handle with helpers that report failures as result codes and trace
 * most of their work. Control runs from CreateHandle through the option setters to BindHandle,
 * then to CloseHandle and Reset. The created and bound flags belong to the caller and are passed
 * in, while the handle, the protocol family and the kept options live here. CloseHandle must come
 * before Reset or destruction, because both of those forget the handle without closing it. VoIP
 * streams are an optional layer over the same handle, switched on by process-wide start-up
 * parameters.
 */
#include "Framework/Network/CSocket.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Framework/Network/CSocketAddr.h"
#include "Framework/Network/NetworkTrace.h"
#include "Framework/Network/SocketErrors.h"
#include "Framework/Network/SocketOptions.h"
#include "base/voip/VoipStreams.h"

namespace
{
// Only the caller's pointer is stored, not the texts, so the array must stay alive as long as
// sockets may ask for VoIP mode.
const char* const* gs_ppszInitParameters = nullptr;
unsigned gs_uNumInitParameters = 0;

const char gs_szIOS_VERSION[] = "iOSVersion=";
// The terminator is left out of the length, so strncmp compares the 11 characters of the prefix
// and the value begins right after them.
const size_t gs_uIOS_VERSION_LENGTH = sizeof(gs_szIOS_VERSION) - 1;

// VoIP mode exists from platform version 4 on.
bool IsVoipModeWanted()
{
    if (gs_ppszInitParameters == nullptr)
    {
        return false;
    }
    for (unsigned i = 0; i < gs_uNumInitParameters; ++i)
    {
        const char* pszParameter = gs_ppszInitParameters[i];
        // The first parameter with this prefix decides; later ones are not looked at. Null entries
        // are skipped.
        if (pszParameter != nullptr && strncmp(pszParameter, gs_szIOS_VERSION, gs_uIOS_VERSION_LENGTH) == 0)
        {
            // atoi stops at the first character that is not a digit, so "iOSVersion=4.1" gives 4
            // and true, "iOSVersion=3.2" gives 3 and false, and a value without digits gives 0 and
            // false.
            return atoi(pszParameter + gs_uIOS_VERSION_LENGTH) > 3;
        }
    }
    return false;
}
}  // namespace

#define CSOCKET_TRACE_ENTRY(pszOp, pszFormat, ...)                                                                     \
    QvTrace6(0, &g_stFrameworkNetwork, "CSocket(%p)::" pszOp "(" pszFormat ")", static_cast<void*>(this), __VA_ARGS__)
#define CSOCKET_TRACE_EXIT(pszOp, res)                                                                                 \
    QvTrace7(0, &g_stFrameworkNetwork, "CSocket(%p)::" pszOp "Exit(%x)", static_cast<void*>(this), (res))

// Goes to the trace node of the concrete socket class, under its name, unlike the two macros
// above. The const cast lets const methods use it as well.
#define CSOCKET_TRACE_ERROR(pszText)                                                                                   \
    QvTrace2(0, m_pstTrace, "%s(%p)::" pszText, m_pszTraceName, static_cast<const void*>(this))

// The three stream pointers must be null before the body runs, since Reset calls ReleaseStreams,
// which closes and releases whatever is not null.
CSocket::CSocket(const char* pszTraceName, STraceNode* pstTrace, ISocket::ESocketType eType)
    : m_pszTraceName(pszTraceName),
      m_pstTrace(pstTrace),
      m_eSocketType(eType),
      m_pCfSocket(nullptr),
      m_pReadStream(nullptr),
      m_pWriteStream(nullptr),
      m_nHandle(-1)
{
    Reset();
}

// Frees the VoIP objects only. An open handle must have gone through CloseHandle before, or its
// number is lost here and the descriptor stays open.
CSocket::~CSocket()
{
    Reset();
}

// A null array forces the count to 0, so the pair stays consistent whatever count came with it.
void CSocket::SetInitParameters(const char* const* ppszParameters, unsigned uCount)
{
    gs_ppszInitParameters = ppszParameters;
    gs_uNumInitParameters = ppszParameters != nullptr ? uCount : 0;
}

// Each stream is closed before its reference is released, and the socket object they were made
// from goes last. Every pointer is nulled afterwards, so repeated calls from Reset,
// SetupStreamProperties and the destructor do nothing more.
void CSocket::ReleaseStreams()
{
    platform::IVoipStreams* pStreams = platform::GetVoipStreams();
    if (m_pReadStream != nullptr)
    {
        pStreams->CloseReadStream(m_pReadStream);
        pStreams->Release(m_pReadStream);
        m_pReadStream = nullptr;
    }
    if (m_pWriteStream != nullptr)
    {
        pStreams->CloseWriteStream(m_pWriteStream);
        pStreams->Release(m_pWriteStream);
        m_pWriteStream = nullptr;
    }
    if (m_pCfSocket != nullptr)
    {
        pStreams->Release(m_pCfSocket);
        m_pCfSocket = nullptr;
    }
}

void CSocket::Reset()
{
    // The streams work on the handle, so they go before its number is forgotten.
    ReleaseStreams();
    m_nHandle = -1;
    m_b8021QEnable = false;
    m_u8021QUserPriority = 0;
    m_bBroadcast = false;
    m_bBlocking = false;
    m_bKeepAlive = false;
    m_bNagle = false;
    m_bReuseAddress = false;
    m_uReceiveBufferSize = 0;
    m_uTos = 0;
    m_uTransmitBufferSize = 0;
    // ePF_NONE also marks that there is no handle: SetTos and SetBroadcast go back to succeeding
    // without effect.
    m_eProtocolFamily = ISocket::ePF_NONE;
}

void CSocket::SetCloseOnExec(int nHandle)
{
    // The present flags are read first so that only FD_CLOEXEC is added and the others survive. If
    // they cannot be read, the handle is left as it is, and the caller is not told.
    const int nFlags = fcntl(nHandle, F_GETFD);
    if (nFlags != -1)
    {
        fcntl(nHandle, F_SETFD, nFlags | FD_CLOEXEC);
    }
}

// Starts by dropping earlier streams, so a second call replaces them instead of leaking them.
// Nothing is returned: when VoIP mode is not wanted or an object cannot be created, the socket
// simply goes on without streams, which HasVoipStreams shows.
void CSocket::SetupStreamProperties()
{
    ReleaseStreams();
    if (!IsVoipModeWanted())
    {
        return;
    }
    platform::IVoipStreams* pStreams = platform::GetVoipStreams();
    m_pCfSocket = pStreams->CreateSocketWithNative(m_nHandle, this);
    if (m_pCfSocket == nullptr)
    {
        return;
    }
    // The members are plain void pointers, so the typed references are received in locals first.
    // Either one may still be null afterwards, which is why each stream is tested on its own
    // below.
    platform::VoipReadStreamRef pRead = nullptr;
    platform::VoipWriteStreamRef pWrite = nullptr;
    pStreams->CreateStreamPairWithSocket(pStreams->GetNative(m_pCfSocket), &pRead, &pWrite);
    m_pReadStream = pRead;
    m_pWriteStream = pWrite;
    // Closing the streams must never close the handle: the socket classes own it.
    if (m_pReadStream != nullptr)
    {
        pStreams->SetReadStreamProperty(m_pReadStream, platform::eVOIP_PROPERTY_SHOULD_CLOSE_NATIVE_SOCKET,
                                        platform::eVOIP_VALUE_FALSE);
        pStreams->SetReadStreamProperty(m_pReadStream, platform::eVOIP_PROPERTY_NETWORK_SERVICE_TYPE,
                                        platform::eVOIP_VALUE_SERVICE_TYPE_VOIP);
    }
    if (m_pWriteStream != nullptr)
    {
        pStreams->SetWriteStreamProperty(m_pWriteStream, platform::eVOIP_PROPERTY_SHOULD_CLOSE_NATIVE_SOCKET,
                                         platform::eVOIP_VALUE_FALSE);
        pStreams->SetWriteStreamProperty(m_pWriteStream, platform::eVOIP_PROPERTY_NETWORK_SERVICE_TYPE,
                                         platform::eVOIP_VALUE_SERVICE_TYPE_VOIP);
    }
    // Opening comes last, so that both streams already carry their properties when they start.
    if (m_pReadStream != nullptr)
    {
        pStreams->OpenReadStream(m_pReadStream);
    }
    if (m_pWriteStream != nullptr)
    {
        pStreams->OpenWriteStream(m_pWriteStream);
    }
}

// T is deduced from the setter, the kept field and the value together, so all three must have
// exactly the same type. The field changes only after the setter succeeded; after a failure it
// still holds the last accepted value.
template <typename T>
QvResult CSocket::SetKeptOption(const char* pszOperation, QvResult (*pfnSet)(int, T), T& rKept, T value,
                                bool bOnlyOnHandle)
{
    // The cast to unsigned lets one format serve flags, bytes and sizes.
    QvTrace6(0, &g_stFrameworkNetwork, "CSocket(%p)::%s(%u)", static_cast<void*>(this), pszOperation,
             static_cast<unsigned>(value));
    QvResult res = resS_OK;
    // OpenHandle stores ePF_INET together with the handle, so the family answers whether a handle
    // exists. When it does not and bOnlyOnHandle is set, the result stays resS_OK and rKept is
    // untouched.
    if (!bOnlyOnHandle || m_eProtocolFamily == ISocket::ePF_INET)
    {
        res = pfnSet(m_nHandle, value);
        if (QV_SUCCEEDED(res))
        {
            rKept = value;
        }
    }
    QvTrace7(0, &g_stFrameworkNetwork, "CSocket(%p)::%sExit(%x)", static_cast<void*>(this), pszOperation, res);
    return res;
}

QvResult CSocket::SetReuseAddress(bool bEnable)
{
    return SetKeptOption("SetReuseAddress", &SetSockOptReuseAddress, m_bReuseAddress, bEnable);
}

QvResult CSocket::SetNagle(bool bEnable)
{
    return SetKeptOption("SetNagle", &SetSockOptNagle, m_bNagle, bEnable);
}

QvResult CSocket::SetKeepAlive(bool bEnable)
{
    return SetKeptOption("SetKeepAlive", &SetSockOptKeepAliveEnable, m_bKeepAlive, bEnable);
}

QvResult CSocket::SetTransmitBufferSize(unsigned uSize)
{
    return SetKeptOption("SetTransmitBufferSize", &SetSockOptTransmitBufferSize, m_uTransmitBufferSize, uSize);
}

QvResult CSocket::SetReceiveBufferSize(unsigned uSize)
{
    return SetKeptOption("SetReceiveBufferSize", &SetSockOptReceiveBufferSize, m_uReceiveBufferSize, uSize);
}

QvResult CSocket::SetBlocking(bool bBlocking)
{
    return SetKeptOption("SetBlocking", &SetSockOptBlocking, m_bBlocking, bBlocking);
}

// Two values belong to this option, so it cannot go through SetKeptOption. Both are kept together
// or, on failure, neither is.
QvResult CSocket::Set8021QUserPriority(bool bEnable, uint8_t uPriority)
{
    CSOCKET_TRACE_ENTRY("Set8021QUserPriority", "%i, %u", bEnable, uPriority);
    const QvResult res = SetSockOpt8021QUserPriority(m_nHandle, bEnable, uPriority);
    if (QV_SUCCEEDED(res))
    {
        m_b8021QEnable = bEnable;
        m_u8021QUserPriority = uPriority;
    }
    CSOCKET_TRACE_EXIT("Set8021QUserPriority", res);
    return res;
}

QvResult CSocket::SetTos(uint8_t uTos)
{
    return SetKeptOption("SetTos", &SetSockOptTos, m_uTos, uTos, true);
}

QvResult CSocket::SetBroadcast(bool bEnable)
{
    return SetKeptOption("SetBroadcast", &SetSockOptBroadcast, m_bBroadcast, bEnable, true);
}

QvResult InitializeCSocket()
{
    return resS_OK;
}

QvResult FinalizeCSocket()
{
    return resS_OK;
}

QvResult CSocket::OpenHandle(int nType, int nProtocol)
{
    // Closed on exec from its very creation: a program started by another thread at the same
    // moment would otherwise keep a copy, and the socket would outlive its close here (a TCP
    // peer would never see the connection end).
    const int nHandle = socket(AF_INET, nType | SOCK_CLOEXEC, nProtocol);
    if (nHandle == -1)
    {
        return GetSocketErrorId();
    }
    // Handle and family change together, and only after success, because other methods read the
    // family as the sign of an open handle.
    m_nHandle = nHandle;
    m_eProtocolFamily = ISocket::ePF_INET;
    return resS_OK;
}

QvResult CSocket::ReadLocalAddress(CSocketAddr* pLocalAddress) const
{
    pLocalAddress->SetAddress(CSocketAddr::eINET_ADDR_ANY, 0);
    socklen_t uLength = sizeof(sockaddr_in);
    // getsockname fills the system form of the address directly, so ConvertFromOsSpecific has to
    // follow to bring the family, address and port into the object's own fields.
    if (getsockname(m_nHandle, reinterpret_cast<sockaddr*>(&pLocalAddress->m_stOsAddress), &uLength) == -1)
    {
        return GetSocketErrorId();
    }
    pLocalAddress->ConvertFromOsSpecific();
    return resS_OK;
}

QvResult CSocket::CreateHandle(bool& rbCreated, CSocketAddr::EAddressFamily eFamily, int nType, int nProtocol)
{
    QvTrace6(0, m_pstTrace, "%s(%p)::Create(%i)", m_pszTraceName, static_cast<void*>(this), static_cast<int>(eFamily));
    QvResult res = resS_OK;
    // A second Create is refused before anything is opened, so the existing handle is not
    // overwritten and rbCreated stays true.
    if (rbCreated)
    {
        CSOCKET_TRACE_ERROR("Create-Socket is already created.");
        res = resFE_INVALID_STATE;
    }
    else if (eFamily != CSocketAddr::eINET)
    {
        CSOCKET_TRACE_ERROR("Create-Families other than IPv4 are not supported.");
        res = resFE_NOT_IMPLEMENTED;
    }
    else
    {
        res = OpenHandle(nType, nProtocol);
        rbCreated = QV_SUCCEEDED(res);
        if (!rbCreated)
        {
            CSOCKET_TRACE_ERROR("Create-Cannot create the socket.");
        }
    }
    QvTrace7(0, m_pstTrace, "%s(%p)::CreateExit(%x)", m_pszTraceName, static_cast<void*>(this), res);
    return res;
}

QvResult CSocket::BindHandle(bool& rbBound, const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveLocalAddress)
{
    QvTrace6(0, m_pstTrace, "%s(%p)::Bind(%p, %p)", m_pszTraceName, static_cast<void*>(this),
             static_cast<const void*>(pLocalAddress), static_cast<void*>(pEffectiveLocalAddress));
    const CSocketAddr anyAddress;
    const CSocketAddr& rLocal = pLocalAddress != nullptr ? *pLocalAddress : anyAddress;
    QvResult res = resS_OK;
    // The conversion to sockaddr asserts an IPv4 address, which matches the fixed size of
    // sockaddr_in passed here.
    if (bind(m_nHandle, static_cast<const sockaddr*>(rLocal), sizeof(sockaddr_in)) == -1)
    {
        // The error is taken before tracing, because further calls could change it.
        res = GetSocketErrorId();
        CSOCKET_TRACE_ERROR("Bind-Cannot bind the socket.");
    }
    else
    {
        // Set before the address is read back: if that read fails, the method returns the failure
        // although the socket is bound, and the flag tells the caller so.
        rbBound = true;
        if (pEffectiveLocalAddress != nullptr)
        {
            res = GetBoundLocalAddress(true, pEffectiveLocalAddress);
        }
    }
    QvTrace7(0, m_pstTrace, "%s(%p)::BindExit(%x)", m_pszTraceName, static_cast<void*>(this), res);
    return res;
}

QvResult CSocket::CloseHandle(bool bOpened)
{
    // Without an opened handle, close is not called and the result is success. After a successful
    // close m_nHandle still holds the old number, which the system may give to another descriptor,
    // so the caller must Reset before using the object again.
    if (bOpened && close(m_nHandle) == -1)
    {
        const QvResult res = GetSocketErrorId();
        CSOCKET_TRACE_ERROR("Close-Cannot close the socket.");
        return res;
    }
    return resS_OK;
}

QvResult CSocket::GetBoundLocalAddress(bool bBound, CSocketAddr* pLocalAddress) const
{
    QvResult res = resFE_INVALID_ARGUMENT;
    if (pLocalAddress == nullptr)
    {
        CSOCKET_TRACE_ERROR("GetLocalAddress-Invalid parameter.");
        return res;
    }
    // An unbound socket is refused without touching the output; the traces below only tell the two
    // failures apart.
    res = bBound ? ReadLocalAddress(pLocalAddress) : resFE_INVALID_STATE;
    if (!bBound)
    {
        CSOCKET_TRACE_ERROR("GetLocalAddress-Socket is not bound.");
    }
    else if (QV_FAILED(res))
    {
        CSOCKET_TRACE_ERROR("GetLocalAddress-Cannot retrieve the socket name.");
    }
    return res;
}

// Succeeds before a handle exists as well, and then reports ePF_NONE.
QvResult CSocket::ReportProtocolFamily(ISocket::EProtocolFamily* peFamily) const
{
    if (peFamily == nullptr)
    {
        CSOCKET_TRACE_ERROR("GetProtocolFamily-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    *peFamily = m_eProtocolFamily;
    return resS_OK;
}

QvResult CSocket::ReportAddressFamily(CSocketAddr::EAddressFamily* peFamily) const
{
    if (peFamily == nullptr)
    {
        CSOCKET_TRACE_ERROR("GetAddressFamily-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    *peFamily = CSocketAddr::eINET;
    // The output already holds eINET at this point, so without a handle only the result tells the
    // caller that the family is not known.
    if (m_eProtocolFamily != ISocket::ePF_INET)
    {
        CSOCKET_TRACE_ERROR("GetAddressFamily-Cannot determine address family.");
        return resFE_FAIL;
    }
    return resS_OK;
}

QvResult CSocket::ReportSocketType(ISocket::ESocketType* peType) const
{
    if (peType == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *peType = m_eSocketType;
    return resS_OK;
}
