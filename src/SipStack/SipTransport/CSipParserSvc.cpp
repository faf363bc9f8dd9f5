// Receiving side of the parser service: datagram and stream reception, stream framing by
// Content-Length, size limits, header validation and local answers.
#include "SipStack/SipTransport/CSipParserSvc.h"

#include <stdio.h>

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/ISipDataLogger.h"
#include "SipStack/SipTransport/ISipTransportUser.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "SipStack/SipTransport/SipTransportResult.h"
#include "SipStack/SipTransport/SipTransportTrace.h"

#define TRACE_NODE (&g_stSipTransportCSipParserSvc)

unsigned int CSipParserSvc::ms_uMaxPayloadSize = 1024;
unsigned int CSipParserSvc::ms_uMaxReceivePacketSize = 65536;
bool CSipParserSvc::ms_bCheckMultipleVias = false;
bool CSipParserSvc::ms_bIgnoreViaSentBy = false;
CVector<CString>* CSipParserSvc::ms_pvecstrProxyIds = nullptr;
CSipParserSvc::PFNPacketInspector CSipParserSvc::ms_pfnTransportPacketInspector = nullptr;
CSipParserSvc::PFNPacketModifier CSipParserSvc::ms_pfnTransportPacketModifier = nullptr;
bool CSipParserSvc::ms_b64bitsSequenceNumberSupported = false;

namespace
{
bool IsStream(ESipTransport eTransport)
{
    return eTransport == eTCP || eTransport == eTLS;
}

bool IsFirstCharacterValid(char c)
{
    return CToken::IsInCharSet(c, CToken::eCS_SIP_HEADER);
}

}  // namespace

// ---- Life cycle and settings ----

QvResult CSipParserSvc::InitializeCSipParserSvc()
{
    ms_uMaxPayloadSize = 1024;
    ms_uMaxReceivePacketSize = 65536;
    ms_bCheckMultipleVias = false;
    ms_bIgnoreViaSentBy = false;
    delete ms_pvecstrProxyIds;
    ms_pvecstrProxyIds = nullptr;
    ms_pfnTransportPacketInspector = nullptr;
    ms_pfnTransportPacketModifier = nullptr;
    ms_b64bitsSequenceNumberSupported = false;
    return resS_OK;
}

void CSipParserSvc::FinalizeCSipParserSvc()
{
    ms_pfnTransportPacketInspector = nullptr;
    ms_pfnTransportPacketModifier = nullptr;
    delete ms_pvecstrProxyIds;
    ms_pvecstrProxyIds = nullptr;
}

void CSipParserSvc::IgnoreTopViaSentByInReceivedResponses(bool bIgnore)
{
    ms_bIgnoreViaSentBy = bIgnore;
}

QvResult CSipParserSvc::SetUaResponseMultipleViasCheck(bool bCheck, CVector<CString>* pvecstrProxyIds)
{
    COwned<CVector<CString>> pOwnedProxyIds(pvecstrProxyIds);
    if (pvecstrProxyIds != nullptr)
    {
        for (unsigned int u = 0; u < pvecstrProxyIds->GetSize(); ++u)
        {
            if ((*pvecstrProxyIds)[u].GetSize() == 0)
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipParserSvc(static)::SetUaResponseMultipleViasCheck-empty proxy key refused");
                return resFE_INVALID_ARGUMENT;
            }
        }
    }
    delete ms_pvecstrProxyIds;
    ms_bCheckMultipleVias = bCheck;
    ms_pvecstrProxyIds = pOwnedProxyIds.release();
    return resS_OK;
}

CSipParserSvc::CSipParserSvc() : m_pNetworkSideSvc(nullptr)
{
    m_treeListenAddresses.SetComparisonFunction(&CSipParserSvc::CompareListenAddress, nullptr);
}

CSipParserSvc::~CSipParserSvc()
{
    if (m_treeListenAddresses.GetSize() != 0)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(%p)::~CSipParserSvc() - There are listening addresses remaining.Cleaning the list to "
                 "avoid leaks.",
                 static_cast<void*>(this));
        for (unsigned int u = 0; u < m_treeListenAddresses.GetSize(); ++u)
        {
            delete m_treeListenAddresses[u].m_pstrAddress;
        }
    }
}

void CSipParserSvc::ReleaseService()
{
    delete this;
}

QvResult CSipParserSvc::Initialize(CSipTransportSvc* pLower, CSipTransportSvc* pUpper)
{
    return CSipTransportSvc::Initialize(pLower, pUpper);
}

QvResult CSipParserSvc::Initialize(CSipTransportSvc* pLower, CSipTransportSvc* pUpper, CSipTransportSvc& rNetworkSide)
{
    const QvResult res = CSipTransportSvc::Initialize(pLower, pUpper);
    if (QV_SUCCEEDED(res))
    {
        m_pNetworkSideSvc = &rNetworkSide;
    }
    return res;
}

QvResult CSipParserSvc::SpecificShutdown(ISipTransportUser* pUser, void* pOpaque)
{
    if (pUser != nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipParserSvc(%p)::SpecificShutdown-Reporting EvCommandResult(%d, %p)",
                 static_cast<void*>(this), 0, pOpaque);
        pUser->EvCommandResult(0, pOpaque);
    }
    return resS_OK;
}

void CSipParserSvc::SocketError(CSipClientSocket& rSocket, int nError)
{
    ReleaseSvcInfo(rSocket);
    CSipTransportSvc::SocketError(rSocket, nError);
}

void CSipParserSvc::SocketClosed(CSipClientSocket& rSocket, ISipTransportObserver::EClosureType eClosure)
{
    ReleaseSvcInfo(rSocket);
    CSipTransportSvc::SocketClosed(rSocket, eClosure);
}

// ---- Reception ----

CSipPacket* CSipParserSvc::CreateSipPacket(const CSipClientSocket& rSocket) const
{
    CSipPacket* const pPacket = new (std::nothrow) CSipPacket();
    if (pPacket != nullptr)
    {
        pPacket->SetLocalAddr(rSocket.GetLocalAddr());
        pPacket->SetPeerAddr(rSocket.GetSourceAddr());
        pPacket->SetTransport(rSocket.GetTransport());
    }
    return pPacket;
}

CSipParserSvc::SStreamReceptionState* CSipParserSvc::GetStreamReceptionState(CSipClientSocket& rSocket)
{
    QvAssert(IsStream(rSocket.GetTransport()));
    SStreamReceptionState* pState =
        static_cast<SStreamReceptionState*>(rSocket.GetSvcInfo(CSipClientSocket::ePARSER_SVC));
    if (pState == nullptr)
    {
        pState = new (std::nothrow) SStreamReceptionState;
        if (pState == nullptr)
        {
            return nullptr;
        }
        pState->m_spPacket = AdoptShared<SRefReleasePolicy>(CreateSipPacket(rSocket));
        if (!pState->m_spPacket)
        {
            delete pState;
            return nullptr;
        }
        pState->m_uRemainingPayload = 0;
        pState->m_eState = eWAITING;
        pState->m_uAccumulatedSize = 0;
        pState->m_bPendingCr = false;
        rSocket.SetSvcInfo(CSipClientSocket::ePARSER_SVC, pState);
    }
    return pState;
}

void CSipParserSvc::ReleaseSvcInfo(CSipClientSocket& rSocket)
{
    SStreamReceptionState* const pState =
        static_cast<SStreamReceptionState*>(rSocket.GetSvcInfo(CSipClientSocket::ePARSER_SVC));
    if (pState != nullptr)
    {
        rSocket.SetSvcInfo(CSipClientSocket::ePARSER_SVC, nullptr);
        delete pState;
    }
}

void CSipParserSvc::ReceivedFromNetwork(CSipPacket* pPacket, CSipClientSocket* pSocket)
{
    QvAssert(pPacket == nullptr);
    QvAssert(pSocket != nullptr);
    if (pSocket == nullptr || g_pPrincipalBuffer == nullptr)
    {
        return;
    }
    if (g_pPrincipalBuffer->GetSize() == 0)
    {
        QvTrace4(0, TRACE_NODE, "CSipParserSvc(%p)::ReceivedFromNetwork-No data in principal buffer.",
                 static_cast<void*>(this));
        return;
    }
    if (IsStream(pSocket->GetTransport()))
    {
        HandleStreamReception(*pSocket);
    }
    else
    {
        HandleDatagramReception(*pSocket);
    }
}

void CSipParserSvc::PassUp(CSipPacket& rPacket, CSipClientSocket& rSocket)
{
    if (g_pSipDataLogger != nullptr)
    {
        g_pSipDataLogger->LogSipPacket(ISipDataLogger::eRECEIVED, rPacket);
    }
    if (ms_pfnTransportPacketModifier != nullptr)
    {
        ms_pfnTransportPacketModifier(rPacket);
    }
    CSipTransportSvc::ReceivedFromNetwork(&rPacket, &rSocket);
}

void CSipParserSvc::HandleDatagramReception(CSipClientSocket& rSocket)
{
    CBlob& rBuffer = *g_pPrincipalBuffer;
    auto spPacket = AdoptShared<SRefReleasePolicy>(CreateSipPacket(rSocket));
    CSipPacket* const pPacket = spPacket.Get();
    const unsigned int uEnd = rBuffer.GetSize();
    const unsigned char uZero = 0;
    if (pPacket == nullptr || QV_FAILED(rBuffer.Append(&uZero, 1)))
    {
        spPacket.Reset(nullptr);
        rBuffer.EraseAll();
        return;
    }
    pPacket->SetReceivedSize(uEnd);
    const char* const pcStart = reinterpret_cast<const char*>(rBuffer.GetData());
    const char* pc = pcStart;
    const char* const pcEnd = pcStart + uEnd;
    if (!IsFirstCharacterValid(*pc))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(%p)::HandleDatagramReception-Invalid first character (%x); ignoring datagram.",
                 static_cast<void*>(this), static_cast<unsigned int>(static_cast<unsigned char>(*pc)));
    }
    else if (pPacket->AppendHeaderBlock(pc, pcEnd) != resS_SIPPARSER_END_OF_HEADERS)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(%p)::HandleDatagramReception- Unable to find end of packet; ignoring datagram.",
                 static_cast<void*>(this));
    }
    else
    {
        CString strPhrase;
        QvResult res = ValidateHeaders(*pPacket, strPhrase);
        unsigned int uContentLength = 0;
        if (QV_SUCCEEDED(res))
        {
            res = VerifyContentLength(*pPacket, rSocket, pcEnd, pc, uContentLength);
            if (QV_FAILED(res))
            {
                strPhrase = "Invalid header(s): Content-Length";
            }
        }
        if (QV_FAILED(res))
        {
            // The answer may reuse the principal buffer: nothing of it is read afterwards.
            HandleParsingError(*pPacket, rSocket, strPhrase, static_cast<int>(res));
        }
        else
        {
            if (uContentLength != 0)
            {
                FetchPayload(*pPacket, pcEnd, pc, uContentLength);
            }
            VerifySentByParam(*pPacket);
            PassUp(*pPacket, rSocket);
        }
    }
    ReleaseSvcInfo(rSocket);
    // Dropped before its bytes are erased.
    spPacket.Reset(nullptr);
    if (g_pPrincipalBuffer != nullptr)
    {
        g_pPrincipalBuffer->EraseAll();
    }
}

// Where a streamed read is taken apart: the buffer's start, the next byte and the end.
struct CSipParserSvc::SStreamCursor
{
    const char* pcStart;
    const char* pc;
    const char* pcEnd;

    unsigned int Offset() const { return static_cast<unsigned int>(pc - pcStart); }
};

void CSipParserSvc::HandleStreamReception(CSipClientSocket& rSocket)
{
    CBlob& rBuffer = *g_pPrincipalBuffer;
    const unsigned int uEnd = rBuffer.GetSize();
    const unsigned char uZero = 0;
    if (QV_FAILED(rBuffer.Append(&uZero, 1)))
    {
        rBuffer.EraseAll();
        rSocket.Close();
        return;
    }
    // Positions are kept as offsets: a send made while a message is handled (a local answer,
    // a response from above) saves and restores the buffer, which may move its storage.
    unsigned int uPos = 0;
    // Left-over bytes start the next message in this loop, never by recursion.
    while (uPos < uEnd && !rSocket.IsClosing())
    {
        SStreamReceptionState* const pState = GetStreamReceptionState(rSocket);
        if (pState == nullptr)
        {
            rSocket.Close();
            break;
        }
        const char* pcStart = reinterpret_cast<const char*>(g_pPrincipalBuffer->GetData());
        SStreamCursor stCursor{pcStart, pcStart + uPos, pcStart + uEnd};
        EStreamStep eStep = eSTEP_GO_ON;
        if (pState->m_eState == eWAITING)
        {
            eStep = StartStreamedMessage(*pState, stCursor);
        }
        if (eStep == eSTEP_GO_ON && pState->m_eState == eHEADERS && stCursor.pc < stCursor.pcEnd)
        {
            eStep = ReadStreamedHeaders(rSocket, *pState, stCursor);
        }
        if (eStep == eSTEP_READ_ALL)
        {
            uPos = uEnd;
            break;
        }
        if (eStep == eSTEP_ERROR)
        {
            QvTrace2(0, TRACE_NODE, "CSipParserSvc(%p)::HandleStreamReception-Error in streamed data.",
                     static_cast<void*>(this));
            rSocket.Close();
            stCursor.pc = stCursor.pcEnd;
            pState->m_eState = eFINISHED;
        }
        ConsumeStreamedBody(*pState, stCursor);
        uPos = stCursor.Offset();
        if (pState->m_eState != eCOMPLETE && pState->m_eState != eFINISHED)
        {
            break;
        }
        EndStreamedMessage(rSocket, *pState);
        if (uPos < uEnd)
        {
            QvTrace4(
                0, TRACE_NODE,
                "CSipParserSvc(%p)::HandleStreamReception-Pass thereceived buffer to the top most transport service",
                static_cast<void*>(this));
        }
    }
    if (g_pPrincipalBuffer != nullptr)
    {
        g_pPrincipalBuffer->EraseAll();
    }
}

// Skips the line ends before a message and checks its first character.
CSipParserSvc::EStreamStep CSipParserSvc::StartStreamedMessage(SStreamReceptionState& rState, SStreamCursor& rstCursor)
{
    const char*& pc = rstCursor.pc;
    const char* const pcEnd = rstCursor.pcEnd;
    if (rState.m_bPendingCr && pc < pcEnd && *pc == '\n')
    {
        ++pc;
    }
    rState.m_bPendingCr = false;
    while (pcEnd - pc >= 2 && pc[0] == '\r' && pc[1] == '\n')
    {
        ++pc;
        ++pc;
    }
    // A line end cut between two reads is no fault of the peer.
    if (pcEnd - pc == 1 && *pc == '\r')
    {
        rState.m_bPendingCr = true;
        ++pc;
    }
    if (pc == pcEnd)
    {
        return eSTEP_READ_ALL;
    }
    if (!IsFirstCharacterValid(*pc))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(%p)::HandleStreamReception- Invalid first character (%x); ignoring packet.",
                 static_cast<void*>(this), static_cast<unsigned int>(static_cast<unsigned char>(*pc)));
        return eSTEP_ERROR;
    }
    rState.m_eState = eHEADERS;
    return eSTEP_GO_ON;
}

// Accumulates the header block; at its end, the message's body is to be read or skipped.
CSipParserSvc::EStreamStep CSipParserSvc::ReadStreamedHeaders(CSipClientSocket& rSocket, SStreamReceptionState& rState,
                                                              SStreamCursor& rstCursor)
{
    // Only the bytes of the header block count: a read that holds the end of this block and
    // further messages must not close a healthy connection.
    const char* const pcBefore = rstCursor.pc;
    QvResult res = rState.m_spPacket->AppendHeaderBlock(rstCursor.pc, rstCursor.pcEnd);
    const unsigned long long uSum =
        static_cast<unsigned long long>(rState.m_uAccumulatedSize) + static_cast<unsigned int>(rstCursor.pc - pcBefore);
    rState.m_uAccumulatedSize = uSum < 0xFFFFFFFFull ? static_cast<unsigned int>(uSum) : 0xFFFFFFFFu;
    if (uSum >= ms_uMaxReceivePacketSize && res != resS_SIPPARSER_END_OF_HEADERS)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(%p)::HandleStreamReception-SIP Packet is too big %u received %u allowed.",
                 static_cast<void*>(this), rState.m_uAccumulatedSize, ms_uMaxReceivePacketSize);
        res = resFE_FAIL;
    }
    if (res == resSW_SIPPARSER_MORE_DATA_NEEDED)
    {
        // The header block goes on in a later read.
        return eSTEP_READ_ALL;
    }
    if (res != resS_SIPPARSER_END_OF_HEADERS)
    {
        QvTrace2(0, TRACE_NODE, "CSipParserSvc(%p)::HandleStreamReception-While accumulating SIP headers.",
                 static_cast<void*>(this));
        return eSTEP_ERROR;
    }
    CSipPacket& rPacket = *rState.m_spPacket;
    CString strPhrase;
    const QvResult resValidate = ValidateHeaders(rPacket, strPhrase);
    unsigned int uContentLength = 0;
    const QvResult resLength = VerifyContentLength(rPacket, rSocket, rstCursor.pcEnd, rstCursor.pc, uContentLength);
    if (QV_SUCCEEDED(resValidate) && QV_SUCCEEDED(resLength))
    {
        VerifySentByParam(rPacket);
        rPacket.SetAuthenticatedConnection(rSocket.IsAuthenticatedConnection());
        rState.m_eState = ePAYLOAD;
        rState.m_uRemainingPayload = uContentLength;
        return eSTEP_GO_ON;
    }
    if (resValidate == resFE_SIPTRANSPORT_INVALID_MESSAGE || resLength == resFE_SIPTRANSPORT_INVALID_MESSAGE)
    {
        // Without a usable length the next message cannot be found.
        rSocket.Close();
        rstCursor.pc = rstCursor.pcEnd;
        rState.m_eState = eFINISHED;
        return eSTEP_GO_ON;
    }
    rState.m_eState = eSKIPPING;
    rState.m_uRemainingPayload = uContentLength;
    const unsigned int uPos = rstCursor.Offset();
    const unsigned int uEnd = static_cast<unsigned int>(rstCursor.pcEnd - rstCursor.pcStart);
    HandleParsingError(rPacket, rSocket, strPhrase, static_cast<int>(QvRGetWorstOf(resValidate, resLength)));
    if (rSocket.GetSvcInfo(CSipClientSocket::ePARSER_SVC) != &rState)
    {
        // The answer failed and the socket's error dropped the state: what is left of this read
        // has no framing any more.
        return eSTEP_READ_ALL;
    }
    // The answer may have moved the buffer's storage.
    rstCursor.pcStart = reinterpret_cast<const char*>(g_pPrincipalBuffer->GetData());
    rstCursor.pc = rstCursor.pcStart + uPos;
    rstCursor.pcEnd = rstCursor.pcStart + uEnd;
    return eSTEP_GO_ON;
}

// Reads the body of a message, or skips the body of a refused one.
void CSipParserSvc::ConsumeStreamedBody(SStreamReceptionState& rState, SStreamCursor& rstCursor)
{
    if (rState.m_eState == ePAYLOAD)
    {
        if (rState.m_uRemainingPayload != 0 && rstCursor.pc < rstCursor.pcEnd)
        {
            FetchPayload(*rState.m_spPacket, rstCursor.pcEnd, rstCursor.pc, rState.m_uRemainingPayload);
        }
        if (rState.m_uRemainingPayload == 0)
        {
            rState.m_eState = eCOMPLETE;
        }
    }
    else if (rState.m_eState == eSKIPPING)
    {
        const unsigned int uLeft = static_cast<unsigned int>(rstCursor.pcEnd - rstCursor.pc);
        const unsigned int uSkip = rState.m_uRemainingPayload < uLeft ? rState.m_uRemainingPayload : uLeft;
        rstCursor.pc += uSkip;
        rState.m_uRemainingPayload -= uSkip;
        if (rState.m_uRemainingPayload == 0)
        {
            rState.m_eState = eFINISHED;
        }
    }
}

// A complete message goes up; either way the socket's reception state is dropped.
void CSipParserSvc::EndStreamedMessage(CSipClientSocket& rSocket, SStreamReceptionState& rState)
{
    if (rState.m_eState != eCOMPLETE)
    {
        ReleaseSvcInfo(rSocket);
        return;
    }
    // Kept past the reception state, which goes first.
    const CSharedPtr<CSipPacket, SRefReleasePolicy> spPacket = rState.m_spPacket;
    spPacket->SetReceivedSize(rState.m_uAccumulatedSize);
    ReleaseSvcInfo(rSocket);
    PassUp(*spPacket, rSocket);
}

QvResult CSipParserSvc::VerifyContentLength(CSipPacket& rPacket, const CSipClientSocket& rSocket, const char* pcEnd,
                                            const char*& rpcPos, unsigned int& ruContentLength) const
{
    ruContentLength = 0;
    QvResult res = resS_OK;
    const CSipHeader* const pHeader = rPacket.GetHeaderList().Get(eHDR_CONTENT_LENGTH, &res, 1);
    const unsigned int uLeft = rpcPos < pcEnd ? static_cast<unsigned int>(pcEnd - rpcPos) : 0;
    if (pHeader == nullptr)
    {
        if (IsStream(rSocket.GetTransport()))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipParserSvc(%p)::VerifyContentLength-Streaming protocol requires a Content-Length header.",
                     static_cast<const void*>(this));
            return resFE_SIPTRANSPORT_INVALID_MESSAGE;
        }
        ruContentLength = uLeft;
    }
    else
    {
        const CToken& rtokValue = pHeader->GetTokenForm().m_tok1;
        unsigned int uValue = 0;
        if (QV_FAILED(res) || !rtokValue.IsUint32() || QV_FAILED(rtokValue.GetUint32(uValue)))
        {
            QvTrace2(0, TRACE_NODE, "CSipParserSvc(%p)::VerifyContentLength-Content-Length is not an uint32.",
                     static_cast<const void*>(this));
            return resFE_SIPTRANSPORT_INVALID_MESSAGE;
        }
        ruContentLength = uValue;
        if (rPacket.GetTransport() == eUDP && uLeft < uValue)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipParserSvc(%p)::VerifyContentLength-Incomplete datagram: received %u while expecting %u.",
                     static_cast<const void*>(this), uLeft, uValue);
            return resFE_SIPTRANSPORT_INCOMPLETE_DATAGRAM;
        }
    }
    if (ruContentLength > ms_uMaxPayloadSize)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(%p)::VerifyContentLength-Content is larger than the specified maximum (%u).",
                 static_cast<const void*>(this), ms_uMaxPayloadSize);
        return resFE_SIPTRANSPORT_PAYLOAD_TOO_LARGE;
    }
    return resS_OK;
}

void CSipParserSvc::FetchPayload(CSipPacket& rPacket, const char* pcEnd, const char*& rpcPos,
                                 unsigned int& ruRemaining) const
{
    CBlob* pPayload = const_cast<CBlob*>(rPacket.GetPayload());
    if (pPayload == nullptr)
    {
        // One allocation for the whole declared body, however many reads it takes.
        pPayload = new (std::nothrow) CBlob(ruRemaining + 2, nullptr);
        if (pPayload == nullptr || pPayload->GetCapacity() < ruRemaining + 2)
        {
            delete pPayload;
            rpcPos = pcEnd;
            return;
        }
        pPayload->GetData()[ruRemaining] = 0;
        pPayload->GetData()[ruRemaining + 1] = 0;
        rPacket.SetPayload(pPayload);
    }
    const unsigned int uLeft = rpcPos < pcEnd ? static_cast<unsigned int>(pcEnd - rpcPos) : 0;
    const unsigned int uTake = ruRemaining < uLeft ? ruRemaining : uLeft;
    if (uTake != 0)
    {
        pPayload->Append(reinterpret_cast<const unsigned char*>(rpcPos), uTake);
        rpcPos += uTake;
        ruRemaining -= uTake;
    }
    if (ruRemaining == 0)
    {
        QvTrace4(0, TRACE_NODE, "CSipParserSvc(%p)::FetchPayload-Payload is complete", static_cast<const void*>(this));
    }
}
