// The SIP message as it travels through the stack: the message itself plus where it came from
// or goes to, and a reference count, since transport, transaction, dialog and application hold
// one packet at once. It also builds outgoing requests and the responses to received requests.
#pragma once

#include <stdint.h>

#include <atomic>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/Kernel/CAtomicOperations.h"
#include "Framework/Network/CSocketAddr.h"
#include "SipStack/SipParser/CSipPacketParser.h"
#include "SipStack/SipParser/CSipTransportTools.h"
#include "SipStack/SipParser/CSipUri.h"

class CMutex;
class CString;
class CToken;

class CSipPacket : public CSipPacketParser
{
public:
    // Bits of the process-wide header settings.
    static constexpr uint8_t uUSER_AGENT_IN_REQUEST = 1;
    static constexpr uint8_t uSERVER_IN_RESPONSE = 2;
    // Bytes of the per-process secret mixed into response To tags.
    static constexpr unsigned int uTO_TAG_SECRET_SIZE = 16;

    // 0 copies the request's Record-Route headers into a response; any other value does not.
    enum ERecordRouteProcessing
    {
        eCOPY_RECORD_ROUTE = 0,
        eDONT_COPY_RECORD_ROUTE = 1
    };

    // ---- Process-wide settings (module step of the SIP stack's start-up) ----
    static QvResult InitializeCSipPacket();
    static void FinalizeCSipPacket();
    // Empty texts leave the identity unset.
    static void SetEntityId(const CString& rstrUserAgentId, const CString& rstrServerId);
    static void AddUserAgentToRequests(bool bAdd);
    static void AddServerToResponses(bool bAdd);
    static void SetMaxForwards(unsigned int uMaxForwards);

    // An empty packet for received data; reference count 1.
    CSipPacket();
    // A request (the Request-URI is set afterwards on the request line). Takes ownership of
    // the header list and the body.
    CSipPacket(const CString& rstrMethod, CHeaderList* pHeaders, CSipMessageBody* pBody);
    // A response to a received request. Takes ownership of the extra headers and the body.
    CSipPacket(const CSipPacket& rRequest, unsigned int uCode, const char* szReason,
               ERecordRouteProcessing eRecordRoute, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
               bool bResetTopViaRaw);
    CSipPacket(const CSipPacket&) = delete;
    CSipPacket& operator=(const CSipPacket&) = delete;

    // Both return the count after the change; the last Release deletes the packet.
    unsigned int AddRef() const;
    unsigned int Release() const;

    bool IsRequest() const { return GetRequestLine() != nullptr; }
    bool IsResponse() const { return GetStatusLine() != nullptr; }

    // Sum of the string hashes of the first From, To and Call-ID values and the top Via branch.
    uint32_t Hash() const;
    // Adds a tag to a To header that has none: unguessable, and the same for every response
    // to the same request (retransmissions included).
    void InsertToTag();

    const CSocketAddr& GetLocalAddr() const { return m_localAddr; }
    void SetLocalAddr(const CSocketAddr& rAddr) { m_localAddr = rAddr; }
    const CSocketAddr& GetPeerAddr() const { return m_peerAddr; }
    void SetPeerAddr(const CSocketAddr& rAddr) { m_peerAddr = rAddr; }
    ESipTransport GetTransport() const { return m_eTransport; }
    void SetTransport(ESipTransport eTransport) { m_eTransport = eTransport; }
    const CSipUri& GetTargetUri() const { return m_targetUri; }
    CSipUri& GetTargetUri() { return m_targetUri; }
    void SetTargetUri(const CSipUri& rUri) { m_targetUri = rUri; }
    // The name the peer of a TLS connection must prove for this packet, set when a persistent
    // connection chosen for it proved a name other than its target's host; empty: that host.
    const CString& GetPeerHostName() const { return m_strPeerHostName; }
    void SetPeerHostName(const CString& rstrName) { m_strPeerHostName = rstrName; }
    bool IsAuthenticatedConnection() const { return m_bAuthenticatedConnection; }
    void SetAuthenticatedConnection(bool bAuthenticated) { m_bAuthenticatedConnection = bAuthenticated; }
    bool GetNewConnectionAllowed() const { return m_bNewConnectionAllowed; }
    void SetNewConnectionAllowed(bool bAllowed) { m_bNewConnectionAllowed = bAllowed; }
    // -1: no limit.
    int32_t GetMaxSize() const { return m_nMaxSize; }
    void SetMaxSize(int32_t nMaxSize) { m_nMaxSize = nMaxSize; }
    bool IsStatisticsCounted() const { return m_bStatisticsCounted; }
    void SetStatisticsCounted(bool bCounted) { m_bStatisticsCounted = bCounted; }
    uint32_t GetDestinationId() const { return m_uDestinationId; }
    void SetDestinationId(uint32_t uId) { m_uDestinationId = uId; }
    // Bytes it came in as (0: not received): what keeping it costs.
    uint32_t GetReceivedSize() const { return m_uReceivedSize; }
    void SetReceivedSize(uint32_t uSize) { m_uReceivedSize = uSize; }

protected:
    ~CSipPacket() override;

private:
    static uint8_t ms_bsHeaders;
    static CToken* ms_pUserAgentId;
    static CToken* ms_pServerId;
    static unsigned int ms_uMaxForwards;
    static CMutex* ms_pmutexEntityId;
    // The settings mutex, asserted present: settings change only while the module is initialised.
    static CMutex* SettingsMutex();
    static uint8_t ms_auToTagSecret[uTO_TAG_SECRET_SIZE];

    void CopyHeaderChain(const CSipPacket& rRequest, ESipHeaderType eType, unsigned int uParseCount);
    void SetResponseAddress(const CSipPacket& rRequest);
    CSipHeader* NewIdentityHeader(ESipHeaderType eType, const CHeaderList* pGiven, uint8_t uBit,
                                  const CToken* ptokIdentity);

    CSocketAddr m_localAddr;
    CSocketAddr m_peerAddr;
    ESipTransport m_eTransport;
    CSipUri m_targetUri;
    CString m_strPeerHostName;
    bool m_bAuthenticatedConnection;
    bool m_bNewConnectionAllowed;
    int32_t m_nMaxSize;
    bool m_bStatisticsCounted;
    mutable std::atomic<unsigned int> m_uRefCount;
    uint32_t m_uDestinationId;
    uint32_t m_uReceivedSize = 0;
};

// A held packet: the reference a getter hands over, dropped when the holder goes.
using CSipPacketHold = CSharedPtr<const CSipPacket, SRefReleasePolicy>;
