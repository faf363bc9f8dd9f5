// Common base of the synchronous sockets: the BSD handle, the options last set on it (what an
// accepted connection inherits), the platform objects of VoIP mode, and the answers to the
// ISocket questions every socket class gives alike.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Network/ISocket.h"

class CSocketAddr;
struct STraceNode;

class CSocket
{
public:
    // pszTraceName and pstTrace: the class name and the trace node of the socket's own traces;
    // eType: its socket type.
    CSocket(const char* pszTraceName, STraceNode* pstTrace, ISocket::ESocketType eType);
    virtual ~CSocket();

    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    // Option setters: each records the value when the option was set.
    QvResult SetReuseAddress(bool bEnable);
    QvResult SetNagle(bool bEnable);
    QvResult SetKeepAlive(bool bEnable);
    QvResult SetTransmitBufferSize(unsigned uSize);
    QvResult SetReceiveBufferSize(unsigned uSize);
    QvResult SetBlocking(bool bBlocking);
    QvResult Set8021QUserPriority(bool bEnable, uint8_t uPriority);
    // These two act only once a handle exists; before, they succeed and record nothing.
    QvResult SetTos(uint8_t uTos);
    QvResult SetBroadcast(bool bEnable);

    // Puts the handle into VoIP mode when the platform version asks for it (TCP only).
    void SetupStreamProperties();

    int GetHandle() const { return m_nHandle; }
    bool IsBlocking() const { return m_bBlocking; }
    bool Get8021QEnable() const { return m_b8021QEnable; }
    uint8_t Get8021QUserPriority() const { return m_u8021QUserPriority; }
    uint8_t GetTos() const { return m_uTos; }
    bool HasVoipStreams() const { return m_pReadStream != nullptr || m_pWriteStream != nullptr; }

    // The framework's start-up parameters ("key=value" texts, kept by the caller for the life of
    // the process); "iOSVersion=" decides VoIP mode. Set by the framework start-up.
    static void SetInitParameters(const char* const* ppszParameters, unsigned uCount);

protected:
    // Releases the VoIP objects and forgets the handle (without closing it) and every option.
    void Reset();
    void ReleaseStreams();
    // Marks a handle close-on-exec.
    static void SetCloseOnExec(int nHandle);
    // Opens an IPv4 handle of the type and protocol, close-on-exec, and takes it; a failure is
    // the socket error and nothing is taken.
    QvResult OpenHandle(int nType, int nProtocol);
    // The handle's local address as the system reports it; a failure is the socket error.
    QvResult ReadLocalAddress(CSocketAddr* pLocalAddress) const;
    // Opens the socket's IPv4 handle of the type and protocol, traced as its Create, unless
    // rbCreated says it has one; rbCreated is set once it has.
    QvResult CreateHandle(bool& rbCreated, CSocketAddr::EAddressFamily eFamily, int nType, int nProtocol);
    // Binds the handle to the address (any address and port when null) and sets rbBound once
    // bound; pEffectiveLocalAddress, when given, gets the address the handle has then.
    QvResult BindHandle(bool& rbBound, const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveLocalAddress);
    // Closes the handle when one was opened; a failure is the socket error. Forgets nothing.
    QvResult CloseHandle(bool bOpened);

    // The ISocket getters, shared by the socket classes. The local address needs a bound socket.
    QvResult GetBoundLocalAddress(bool bBound, CSocketAddr* pLocalAddress) const;
    QvResult ReportProtocolFamily(ISocket::EProtocolFamily* peFamily) const;
    QvResult ReportAddressFamily(CSocketAddr::EAddressFamily* peFamily) const;
    QvResult ReportSocketType(ISocket::ESocketType* peType) const;

    // Sets an option on the handle, traced, and keeps the value once the handle took it;
    // bOnlyOnHandle: before a handle exists it succeeds and keeps nothing.
    template <typename T>
    QvResult SetKeptOption(const char* pszOperation, QvResult (*pfnSet)(int, T), T& rKept, T value,
                           bool bOnlyOnHandle = false);

    const char* const m_pszTraceName;
    STraceNode* const m_pstTrace;
    const ISocket::ESocketType m_eSocketType;

    void* m_pCfSocket;
    void* m_pReadStream;
    void* m_pWriteStream;
    int m_nHandle;
    bool m_b8021QEnable;
    uint8_t m_u8021QUserPriority;
    bool m_bBroadcast;
    bool m_bBlocking;
    bool m_bKeepAlive;
    bool m_bNagle;
    bool m_bReuseAddress;
    uint32_t m_uReceiveBufferSize;
    uint8_t m_uTos;
    uint32_t m_uTransmitBufferSize;
    ISocket::EProtocolFamily m_eProtocolFamily;
};

QvResult InitializeCSocket();
QvResult FinalizeCSocket();
