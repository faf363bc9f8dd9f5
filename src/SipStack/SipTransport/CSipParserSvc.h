// The transport service that turns bytes into SIP messages and messages into bytes, right above
// the sockets. Receiving: one message per datagram, Content-Length framing on streams, header
// validation, local 400/505/513 answers to requests it cannot accept, "received" and "rport" on
// the top Via; each accepted message goes up the chain. Sending: serializes into the principal
// buffer, enforces the packet's size limit, logs it and hands it to the socket. Everything runs
// on the transport thread.
#pragma once

#include <stdint.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CAATree.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipPacketParser.h"
#include "SipStack/SipTransport/CSipTransportSvc.h"

class CBlob;
class CSipHeader;
class CSipPacket;

class CSipParserSvc : public CSipTransportSvc
{
public:
    // One local address (and port) received responses may name as their top Via's sent-by.
    struct SListenAddress
    {
        SListenAddress() : m_pstrAddress(nullptr), m_uPort(0), m_uRefCount(0) {}
        // Ordered by address ignoring case, then by port.
        bool operator<(const SListenAddress& rOther) const;
        // The same address text, character for character, and the same port.
        bool operator==(const SListenAddress& rOther) const;

        CString* m_pstrAddress;  // owned by the entry in the set
        uint16_t m_uPort;
        uint8_t m_uRefCount;
    };

    // Where a stream socket stands in the message it is receiving.
    enum EStreamState
    {
        eWAITING = 0,   // no byte of the next message yet
        eHEADERS = 1,   // start line and headers being accumulated
        ePAYLOAD = 2,   // header block accepted; body being fetched
        eSKIPPING = 3,  // header block refused and answered; body being skipped
        eFINISHED = 4,  // message dropped or connection closed
        eCOMPLETE = 5   // message complete, to be passed up
    };

    struct SStreamReceptionState
    {
        CSharedPtr<CSipPacket, SRefReleasePolicy> m_spPacket;
        unsigned int m_uRemainingPayload;
        EStreamState m_eState;
        unsigned int m_uAccumulatedSize;
        // A read ended on the carriage return of a line end between messages.
        bool m_bPendingCr;
    };

    typedef void (*PFNPacketInspector)(CSipPacketParser::SRawData*& rpstRawData);
    typedef void (*PFNPacketModifier)(CSipPacket& rPacket);

    // ---- Class-wide settings (transport thread) ----
    static unsigned int ms_uMaxPayloadSize;        // largest accepted Content-Length (1024)
    static unsigned int ms_uMaxReceivePacketSize;  // bytes a stream header block may take (65536)
    static bool ms_bCheckMultipleVias;
    static bool ms_bIgnoreViaSentBy;
    static CVector<CString>* ms_pvecstrProxyIds;
    static PFNPacketInspector ms_pfnTransportPacketInspector;
    static PFNPacketModifier ms_pfnTransportPacketModifier;
    static bool ms_b64bitsSequenceNumberSupported;

    static QvResult InitializeCSipParserSvc();
    static void FinalizeCSipParserSvc();
    static void IgnoreTopViaSentByInReceivedResponses(bool bIgnore);
    // Takes ownership of the keys (null allowed). Checking with an empty key would let anybody
    // forge routing data: an empty key is refused (resFE_INVALID_ARGUMENT, nothing changed).
    [[nodiscard]] static QvResult SetUaResponseMultipleViasCheck(bool bCheck, CVector<CString>* pvecstrProxyIds);

    CSipParserSvc();
    CSipParserSvc(const CSipParserSvc&) = delete;
    CSipParserSvc& operator=(const CSipParserSvc&) = delete;

    // ---- Chain ----
    void ReceivedFromNetwork(CSipPacket* pPacket, CSipClientSocket* pSocket) override;
    [[nodiscard]] QvResult SendToNetwork(CSipPacket& rPacket, CSipClientSocket* pSocket, ISipTransportUser* pUser,
                                         void* pOpaque) override;
    void SocketError(CSipClientSocket& rSocket, int nError) override;
    void SocketClosed(CSipClientSocket& rSocket, ISipTransportObserver::EClosureType eClosure) override;
    using CSipTransportSvc::SocketClosed;
    using CSipTransportSvc::SocketError;
    void ReleaseService() override;
    ~CSipParserSvc() override;
    QvResult Initialize(CSipTransportSvc* pLower, CSipTransportSvc* pUpper) override;
    QvResult Initialize(CSipTransportSvc* pLower, CSipTransportSvc* pUpper, CSipTransportSvc& rNetworkSide);
    QvResult SpecificShutdown(ISipTransportUser* pUser, void* pOpaque) override;

    // ---- Listen addresses ----
    void AddListenAddress(const CString& rstrAddress, unsigned short uPort, const CVector<CString>* pvecstrAliases);
    void RemoveListenAddress(const CString& rstrAddress, unsigned short uPort, const CVector<CString>* pvecstrAliases);
    // 0 when the top Via's sent-by is a listen address (or the check is off), else 0x80000001.
    QvResult ValidateViaSentBy(const CSipHeader* pHeader) const;

    // ---- Via-branch routing data ----
    static QvResult UpdatePacketInfoFromViaBranch(const CString& rstrProxyKey, CSipPacket& rPacket, bool bSkip);
    // Scrambles or unscrambles uLength bytes with a key made of the Call-ID and the proxy key.
    static void GenerateViaKey(const CString& rstrProxyKey, const CSipPacket& rPacket, const unsigned char* puData,
                               unsigned int uLength, CBlob& rOut);

private:
    void HandleDatagramReception(CSipClientSocket& rSocket);
    void HandleStreamReception(CSipClientSocket& rSocket);
    // The steps of a streamed read, each told what comes next.
    enum EStreamStep
    {
        eSTEP_GO_ON,     // on with this message
        eSTEP_READ_ALL,  // nothing more to take from this read
        eSTEP_ERROR      // the stream has no framing any more
    };
    struct SStreamCursor;
    EStreamStep StartStreamedMessage(SStreamReceptionState& rState, SStreamCursor& rstCursor);
    EStreamStep ReadStreamedHeaders(CSipClientSocket& rSocket, SStreamReceptionState& rState, SStreamCursor& rstCursor);
    void ConsumeStreamedBody(SStreamReceptionState& rState, SStreamCursor& rstCursor);
    void EndStreamedMessage(CSipClientSocket& rSocket, SStreamReceptionState& rState);
    CSipPacket* CreateSipPacket(const CSipClientSocket& rSocket) const;
    SStreamReceptionState* GetStreamReceptionState(CSipClientSocket& rSocket);
    void ReleaseSvcInfo(CSipClientSocket& rSocket);
    void PassUp(CSipPacket& rPacket, CSipClientSocket& rSocket);

    QvResult VerifyContentLength(CSipPacket& rPacket, const CSipClientSocket& rSocket, const char* pcEnd,
                                 const char*& rpcPos, unsigned int& ruContentLength) const;
    void FetchPayload(CSipPacket& rPacket, const char* pcEnd, const char*& rpcPos, unsigned int& ruRemaining) const;

    QvResult ValidateHeaders(CSipPacket& rPacket, CString& rstrPhrase) const;
    QvResult ValidateHeader(CSipPacket& rPacket, CHeaderList& rList, ESipHeaderType eType, CString& rstrPhrase) const;
    void VerifySentByParam(CSipPacket& rPacket) const;
    void HandleParsingError(CSipPacket& rPacket, CSipClientSocket& rSocket, const CString& rstrPhrase, int nResult);
    void CreateFinalNegativeResponse(int nResult, CSipPacket& rRequest, const CString& rstrPhrase,
                                     CSipPacket*& rpResponse) const;

    static int CompareListenAddress(const SListenAddress& rA, const SListenAddress& rB, void* opq);

    CAATree<SListenAddress> m_treeListenAddresses;
    CSipTransportSvc* m_pNetworkSideSvc;
};
