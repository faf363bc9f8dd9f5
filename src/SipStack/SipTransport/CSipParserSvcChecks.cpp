// Parser service: header validation, "received"/"rport" on the top Via, local answers,
// sending, the listen-address set and the routing data a co-located proxy keeps in its Via
// branch.
#include <stdio.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/CSipParserSvc.h"
#include "SipStack/SipTransport/ISipDataLogger.h"
#include "SipStack/SipTransport/ISipTransportUser.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "SipStack/SipTransport/SipTransportResult.h"
#include "SipStack/SipTransport/SipTransportTrace.h"

// Decides whether a parsed message is acceptable, and turns outgoing packets into bytes.
// ValidateHeaders runs ValidateHeader on five headers; for a response, the Via check also consults
// the listen-address set and, if multiple Vias are being checked, decodes routing data from the
// branch through GenerateViaKey. HandleParsingError builds an answer to a refused request and
// sends it through SendToNetwork, so a send can start while received bytes still sit in the shared
// principal buffer. Listen addresses have to be added before responses arrive, or their sent-by is
// refused unless ms_bIgnoreViaSentBy is set.
#define TRACE_NODE (&g_stSipTransportCSipParserSvc)

namespace
{
// RFC 3261 starts every compliant branch with this prefix. Its length, 7, is written out as a
// number in UpdatePacketInfoFromViaBranch, so the two must change together.
const char* const gs_pszMAGIC_COOKIE = "z9hG4bK";

// Takes both letter cases, so 'c' and 'C' both give 12. Anything that is not a hex digit gives -1,
// which callers must test before using the value as four bits.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

// Repeats the text end to end up to exactly uLength characters.
void RepeatTo(const CString& rstrText, unsigned int uLength, CString& rstrOut)
{
    // The output is cleared before the text is read, so the two arguments must be different
    // objects.
    rstrOut = "";
    // An empty text would never make the output grow and the loop below would not end. The caller
    // gets an empty string instead and has to notice the wrong length.
    if (rstrText.GetSize() == 0)
    {
        return;
    }
    while (rstrOut.GetSize() < uLength)
    {
        // The last piece is cut to fit: "abcd" repeated to 9 characters is taken as 4, 4 and 1,
        // giving "abcdabcda".
        const unsigned int uTake =
            uLength - rstrOut.GetSize() < rstrText.GetSize() ? uLength - rstrOut.GetSize() : rstrText.GetSize();
        rstrOut.Insert(rstrOut.GetSize(), 1, rstrText.CStr(), uTake);
    }
}

}  // namespace

// ---- Validation ----

QvResult CSipParserSvc::ValidateHeaders(CSipPacket& rPacket, CString& rstrPhrase) const
{
    // The phrase doubles as an accumulator: ValidateHeader appends names to it, and a non-empty
    // phrase after the checks means that something was refused. It must therefore start empty.
    rstrPhrase = "";
    QvResult res = resS_OK;
    CSipPacketParser::SRawData* pstRawData = nullptr;
    if (rPacket.HasRawData())
    {
        // The raw lines are made only for an inspector.
        if (ms_pfnTransportPacketInspector != nullptr && QV_SUCCEEDED(rPacket.GetRawDataList(pstRawData)))
        {
            QvTrace4(0, TRACE_NODE, "CSipParserSvc(%p)::ValidateHeaders-Calling ms_pfnTransportPacketInspector(%p)",
                     static_cast<const void*>(this), reinterpret_cast<void*>(ms_pfnTransportPacketInspector));
            ms_pfnTransportPacketInspector(pstRawData);
        }
        // Headers refused by the commit are handed to this method, which reads their types for the
        // phrase and then deletes them, whether or not the commit succeeded.
        CVector<CSipHeader*> vecpRejected;
        res = rPacket.CommitRawDataList(&vecpRejected);
        if (QV_SUCCEEDED(res) && vecpRejected.GetSize() != 0)
        {
            // A refused Content-Length gets its own result code, distinct from the plain failure
            // given for other headers, and it wins even when other headers were refused along with
            // it.
            bool bContentLength = false;
            for (unsigned int u = 0; u < vecpRejected.GetSize(); ++u)
            {
                bContentLength = bContentLength || vecpRejected[u]->GetHeaderType() == eHDR_CONTENT_LENGTH;
            }
            if (bContentLength)
            {
                rstrPhrase = "Content-Length header has been refused.";
                res = resFE_SIPTRANSPORT_INVALID_MESSAGE;
            }
            else
            {
                rstrPhrase.Format(0, "%u headers have been refused.", vecpRejected.GetSize());
                res = resFE_FAIL;
            }
        }
        for (unsigned int u = 0; u < vecpRejected.GetSize(); ++u)
        {
            delete vecpRejected[u];
        }
    }
    // The header checks run only on a cleanly committed packet. After a failed commit or a refused
    // header, the result and phrase set above stand.
    if (QV_SUCCEEDED(res))
    {
        CHeaderList& rList = rPacket.GetHeaderList();
        res = ValidateHeader(rPacket, rList, eHDR_FROM, rstrPhrase);
        // Each check runs even when an earlier one failed, so that the phrase names all the bad
        // headers at once and the worst result is kept.
        res = QvRGetWorstOf(res, ValidateHeader(rPacket, rList, eHDR_TO, rstrPhrase));
        res = QvRGetWorstOf(res, ValidateHeader(rPacket, rList, eHDR_CSEQ, rstrPhrase));
        res = QvRGetWorstOf(res, ValidateHeader(rPacket, rList, eHDR_CALL_ID, rstrPhrase));
        // Via comes last because some of its texts replace the phrase instead of adding to it. Run
        // earlier, it would have the names of later headers tacked on after them.
        res = QvRGetWorstOf(res, ValidateHeader(rPacket, rList, eHDR_VIA, rstrPhrase));
        if (rstrPhrase.GetSize() != 0)
        {
            // Each name was appended with a trailing space, and the Erase drops the last one:
            // "From CSeq " becomes "Invalid header(s): From CSeq".
            CString strFull("Invalid header(s): ");
            strFull = strFull + rstrPhrase;
            strFull.Erase(strFull.GetSize() - 1, 1);
            rstrPhrase = strFull;
        }
    }
    // Replaces whatever phrase was gathered so far, since with an unusable request line the header
    // details do not matter.
    if (res == resFE_SIPPARSER_BAD_REQUEST_LINE)
    {
        rstrPhrase = "Invalid request line.";
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipParserSvc(%p)::ValidateHeaders-Error %d: %s.", static_cast<const void*>(this),
                 static_cast<int>(res), rstrPhrase.CStr());
    }
    return res;
}

// Checks one header and, on failure, adds its name and a space to rstrPhrase, in the form
// ValidateHeaders expects. The rules stack up: the header must be present and parsed, and then
// come the extra conditions for CSeq and Via. Each block is entered only while bOk still holds, so
// the first broken rule decides. For a response with several Vias it can also rewrite the packet's
// addresses and transport, through UpdatePacketInfoFromViaBranch.
QvResult CSipParserSvc::ValidateHeader(CSipPacket& rPacket, CHeaderList& rList, ESipHeaderType eType,
                                       CString& rstrPhrase) const
{
    QvResult res = resS_OK;
    CSipHeader* const pHeader = rList.Get(eType, &res, eType == eHDR_VIA ? 1 : 0);
    bool bOk = pHeader != nullptr && QV_SUCCEEDED(res);
    // Only responses are matched against the listen addresses: the top Via of a response is the
    // one this side wrote in its request, while that of a request names the peer.
    if (bOk && eType == eHDR_VIA && rPacket.IsResponse())
    {
        bOk = QV_SUCCEEDED(ValidateViaSentBy(pHeader));
        if (bOk && ms_bCheckMultipleVias && pHeader->GetNbNextHeaders() != 0)
        {
            // Without any proxy key there is no way to tell that a co-located proxy wrote the top
            // Via, so a response carrying more than one Via is refused outright.
            if (ms_pvecstrProxyIds == nullptr || ms_pvecstrProxyIds->GetSize() == 0)
            {
                rstrPhrase = "multiple Via headers in response ";
                bOk = false;
            }
            else
            {
                bOk = false;
                // The keys are tried in order and the loop stops at the first that decodes. A
                // failed try leaves the packet untouched, because UpdatePacketInfoFromViaBranch
                // writes to it only once nothing more can fail.
                for (unsigned int u = 0; u < ms_pvecstrProxyIds->GetSize() && !bOk; ++u)
                {
                    bOk = QV_SUCCEEDED(UpdatePacketInfoFromViaBranch((*ms_pvecstrProxyIds)[u], rPacket, false));
                }
                if (!bOk)
                {
                    rstrPhrase = "top-most Via not generated by proxy ";
                }
            }
        }
    }
    if (bOk && eType == eHDR_CSEQ)
    {
        const CToken& rtokNumber = pHeader->GetTokenForm().m_tok1;
        // The sequence number must fit in 32 bits, or in 64 when ms_b64bitsSequenceNumberSupported
        // is set. 4294967296 is thus refused by default rules and accepted under the wider one.
        bOk = ms_b64bitsSequenceNumberSupported ? rtokNumber.IsUint64() : rtokNumber.IsUint32();
        if (bOk && rPacket.IsRequest())
        {
            // The CSeq method must repeat the one in the request line: an INVITE carrying "CSeq: 1
            // ACK" is refused. A response has no request line to compare with.
            bOk = pHeader->GetTokenForm().m_tok2 == rPacket.GetRequestLine()->GetMethodToken();
        }
    }
    if (bOk && eType == eHDR_VIA)
    {
        const CSipHeader::STokenForm& rForm = pHeader->GetTokenForm();
        // These texts name the fault in full: nothing is appended to them.
        if (CSipTransportTools::ConvertTransportId(rForm.m_tok3) != rPacket.GetTransport())
        {
            rstrPhrase = "top-most Via transport parameter ";
            return resFE_FAIL;
        }
        if (!(rForm.m_tok1 == "SIP"))
        {
            rstrPhrase = "top-most Via protocol parameter ";
            return resFE_FAIL;
        }
    }
    if (bOk)
    {
        return resS_OK;
    }
    // A Via failure reads "top-most Via " in the phrase, after any text set above, such as the one
    // about multiple Vias.
    if (eType == eHDR_VIA)
    {
        rstrPhrase = rstrPhrase + "top-most ";
    }
    rstrPhrase = rstrPhrase + QvGetHeaderLongName(eType) + " ";
    return resFE_FAIL;
}

// Records on the top Via of a request where it really came from, so that the response can find its
// way back through address translation. "received" is written when the sent-by host is not the
// peer's address or when the sender asked for "rport"; responses are left alone.
void CSipParserSvc::VerifySentByParam(CSipPacket& rPacket) const
{
    if (!rPacket.IsRequest())
    {
        return;
    }
    QvResult res = resS_OK;
    CSipHeader* const pVia = rPacket.GetHeaderList().Get(eHDR_VIA, &res, 1);
    if (pVia == nullptr || QV_FAILED(res))
    {
        return;
    }
    // The peer's text stays on the stack: a CString is built only when "received" is written.
    char szPeer[64];
    if (QV_FAILED(rPacket.GetPeerAddr().GetAddress(sizeof(szPeer), szPeer, false)))
    {
        szPeer[0] = '\0';
    }
    const CHostPort& rSentBy = pVia->GetTokenForm().m_hostPort;
    // Stays true when the sent-by is a host name: it is not resolved here, so "received" is added
    // for any name.
    bool bDiffers = true;
    if (rSentBy.IsIpv4Address())
    {
        bDiffers = !(rSentBy.GetHost() == szPeer);
    }
    else if (rSentBy.IsIpv6Reference())
    {
        // The sent-by form of an IPv6 address has square brackets and the peer's text was
        // requested separately, so the reference is converted before comparing. Case is ignored
        // because hex digits may be written either way; a failed conversion counts as different.
        CString strAddress(rSentBy.GetHost());
        bDiffers = QV_FAILED(CHostPort::Ipv6ReferenceToIpv6Address(strAddress)) ||
                   QvStringCaseCompare(strAddress.CStr(), szPeer) != 0;
    }
    // Only the presence of the parameter counts, since a client asks for the port by sending
    // "rport" without a value. RFC 3581 wants "received" along with it even when the addresses
    // match.
    const bool bRport = pVia->GetParam("rport", nullptr) != nullptr;
    bool bChanged = false;
    if (bDiffers || bRport)
    {
        QvTrace4(0, TRACE_NODE, "CSipParserSvc(%p)::VerifySentByParam-AppendingVia header received param.",
                 static_cast<const void*>(this));
        // A Via takes parameters: only exhausted memory fails here, and the response then goes to
        // the sent-by address as it would without them.
        static_cast<void>(pVia->SetParam("received", CString(szPeer)));
        if (bRport)
        {
            QvTrace4(0, TRACE_NODE, "CSipParserSvc(%p)::VerifySentByParam-AppendingVia header rport param.",
                     static_cast<const void*>(this));
            // Written by hand: this runs for every request that asks for rport.
            char szPort[8];
            // Digits are written from the end backwards, last one first: for 5060, p stops at
            // szPort + 3, in front of "5060". The largest port, 65535, takes 5 digits and the
            // terminator, which fits in 8 bytes. The do-while makes port 0 come out as "0" and not
            // as an empty text.
            char* pEnd = szPort + sizeof(szPort) - 1;
            *pEnd = '\0';
            char* p = pEnd;
            unsigned uPort = rPacket.GetPeerAddr().GetPort();
            do
            {
                *--p = static_cast<char>('0' + uPort % 10);
                uPort /= 10;
            } while (uPort != 0);
            // As "received" above.
            static_cast<void>(pVia->SetParam("rport", CString(p)));
        }
        bChanged = true;
    }
    else if (pVia->GetParam("received", nullptr) != nullptr)
    {
        // The sent-by matches the peer, so a "received" already present came with the request and
        // not from this side. It is removed so that the response is not steered by it.
        CGenParamList* const pList = pVia->InternalGetParamList(nullptr);
        bChanged = pList != nullptr && pList->Remove(CString("received"));
    }
    if (bChanged && pVia->IsParsedDataAvailable())
    {
        // A changed header is written from its value, not from the text it arrived with.
        // Clearing the received text cannot fail.
        static_cast<void>(pVia->SetRawHeader(nullptr));
    }
}

// ---- Local answers ----

void CSipParserSvc::HandleParsingError(CSipPacket& rPacket, CSipClientSocket& rSocket, const CString& rstrPhrase,
                                       int nResult)
{
    bool bAnswer = false;
    if (rPacket.IsRequest())
    {
        // SIP never answers an ACK, however malformed it is.
        bAnswer = !(rPacket.GetRequestLine()->GetMethodToken() == "ACK");
    }
    else if (!rPacket.IsResponse())
    {
        // A packet whose start line could not be read is neither request nor response. It is
        // answered only when the result shows that a request line was at fault; anything else is
        // dropped silently.
        bAnswer = static_cast<QvResult>(nResult) == resFE_SIPPARSER_VERSION_NOT_SUPPORTED ||
                  static_cast<QvResult>(nResult) == resFE_SIPPARSER_BAD_REQUEST_LINE;
    }
    if (!bAnswer)
    {
        return;
    }
    CSipPacket* pResponse = nullptr;
    CreateFinalNegativeResponse(nResult, rPacket, rstrPhrase, pResponse);
    // The response is null when memory ran out, and then nothing is sent. Otherwise the shared
    // pointer takes over the reference and lets go of it after the send.
    if (const auto spResponse = AdoptShared<SRefReleasePolicy>(pResponse))
    {
        // No user is given, so the outcome of a local answer is reported to nobody.
        SendToNetwork(*spResponse, &rSocket, nullptr, nullptr);
    }
}

// Maps a parsing result to a status code and puts the detailed phrase in a text/plain body, while
// the reason in the status line stays fixed. rpResponse must come in null and is null again on
// return if the packet cannot be allocated.
void CSipParserSvc::CreateFinalNegativeResponse(int nResult, CSipPacket& rRequest, const CString& rstrPhrase,
                                                CSipPacket*& rpResponse) const
{
    QvAssert(rpResponse == nullptr);
    CSipMessageBody* pBody = nullptr;
    if (rstrPhrase.GetSize() != 0)
    {
        pBody = new (std::nothrow) CSipMessageBody();
        CBlob* const pContent = new (std::nothrow) CBlob();
        CSipHeader* const pType = new (std::nothrow) CSipHeader(eHDR_CONTENT_TYPE);
        // The body needs all three objects. If one is missing, the others are deleted and the
        // answer goes out without a body, as the status code matters more than the explanation.
        if (pBody != nullptr && pContent != nullptr && pType != nullptr)
        {
            pContent->Append(reinterpret_cast<const unsigned char*>(rstrPhrase.CStr()), rstrPhrase.GetSize());
            pType->GetTokenForm().m_tok1 = "text";
            pType->GetTokenForm().m_tok2 = "plain";
            if (QV_FAILED(pBody->AddBody(pContent, pType, nullptr)))
            {
                delete pBody;
                pBody = nullptr;
            }
        }
        else
        {
            delete pBody;
            delete pContent;
            delete pType;
            pBody = nullptr;
        }
    }
    // Any result other than the two tested below is answered with 400.
    unsigned int uCode = 400;
    const char* pszReason = "Bad Request";
    bool bResetTopViaRaw = false;
    if (static_cast<QvResult>(nResult) == resFE_SIPPARSER_VERSION_NOT_SUPPORTED)
    {
        uCode = 505;
        pszReason = "SIP Version not supported";
        bResetTopViaRaw = true;
    }
    else if (static_cast<QvResult>(nResult) == resFE_SIPTRANSPORT_PAYLOAD_TOO_LARGE)
    {
        uCode = 513;
        pszReason = "Message Too Large";
        bResetTopViaRaw = true;
    }
    rpResponse = new (std::nothrow)
        CSipPacket(rRequest, uCode, pszReason, CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, pBody, bResetTopViaRaw);
    // The body was to be handed to the response; with no response to take it, it still belongs to
    // this method.
    if (rpResponse == nullptr)
    {
        delete pBody;
        return;
    }
    rpResponse->GetHeaderList().Sort();
    QvTrace4(0, TRACE_NODE,
             "CSipParserSvc(%p)::CreateFinalNegativeResponse-Sending a response back due to a parsing error.",
             static_cast<const void*>(this));
}

// ---- Sending ----

QvResult CSipParserSvc::SendToNetwork(CSipPacket& rPacket, CSipClientSocket* pSocket, ISipTransportUser* pUser,
                                      void* pOpaque)
{
    QvAssert(pSocket != nullptr);
    CBlob* const pBuffer = g_pPrincipalBuffer;
    if (pSocket == nullptr || pBuffer == nullptr)
    {
        if (pUser != nullptr)
        {
            pUser->EvCommandResult(static_cast<int>(resFE_INVALID_STATE), pOpaque);
        }
        return resFE_INVALID_STATE;
    }
    // Received bytes still being framed (a local answer or a response sent from above while a
    // read is handled) are kept and given back afterwards.
    CBlob* pSaved = nullptr;
    // Only stream sockets can have more of the next message waiting behind the one being handled.
    // On other transports one datagram holds one message, so the old content is simply erased.
    if (pBuffer->GetSize() != 0)
    {
        if (pSocket->GetTransport() == eTCP || pSocket->GetTransport() == eTLS)
        {
            pSaved = new (std::nothrow) CBlob(*pBuffer);
        }
        pBuffer->EraseAll();
    }
    rPacket.Serialize(*pBuffer);
    QvResult res = resS_OK;
    const unsigned int uSize = pBuffer->GetSize();
    // A negative maximum means no limit, and it is tested first because the cast would turn it
    // into a huge number. The limit itself is allowed: with a maximum of 1300, 1300 bytes pass and
    // 1301 are refused.
    if (rPacket.GetMaxSize() >= 0 && uSize > static_cast<unsigned int>(rPacket.GetMaxSize()))
    {
        QvTrace4(0, TRACE_NODE, "CSipParserSvc(%p)::SendToNetwork()-Packet size is too large(%p, %u, %u)",
                 static_cast<void*>(this), static_cast<void*>(&rPacket),
                 static_cast<unsigned int>(rPacket.GetMaxSize()), uSize);
        pBuffer->EraseAll();
        res = resFE_SIPTRANSPORT_PACKET_TOO_LARGE;
        if (pUser != nullptr)
        {
            pUser->EvCommandResult(static_cast<int>(res), pOpaque);
        }
    }
    else
    {
        if (g_pSipDataLogger != nullptr)
        {
            QvTrace4(0, TRACE_NODE, "CSipParserSvc(%p)::SendToNetwork()-Reporting LogSipPacket(%d, %p)",
                     static_cast<void*>(this), 1, static_cast<void*>(&rPacket));
            // Logged before the packet is handed down, so an entry here does not prove that the
            // send succeeded.
            g_pSipDataLogger->LogSipPacket(ISipDataLogger::eSENT, rPacket);
        }
        res = CSipTransportSvc::SendToNetwork(rPacket, pSocket, pUser, pOpaque);
    }
    // Reached on the refused path as well as the sent one, so the stream code that is still
    // framing gets its bytes back either way.
    if (pSaved != nullptr)
    {
        *g_pPrincipalBuffer = *pSaved;
        delete pSaved;
    }
    return res;
}

// ---- Listen addresses ----

bool CSipParserSvc::SListenAddress::operator<(const SListenAddress& rOther) const
{
    QvAssert(m_pstrAddress != nullptr && rOther.m_pstrAddress != nullptr);
    const int nCompare = QvStringCaseCompare(m_pstrAddress->CStr(), rOther.m_pstrAddress->CStr());
    return nCompare < 0 || (nCompare == 0 && m_uPort < rOther.m_uPort);
}

bool CSipParserSvc::SListenAddress::operator==(const SListenAddress& rOther) const
{
    QvAssert(m_pstrAddress != nullptr && rOther.m_pstrAddress != nullptr);
    return *m_pstrAddress == *rOther.m_pstrAddress && m_uPort == rOther.m_uPort;
}

int CSipParserSvc::CompareListenAddress(const SListenAddress& rA, const SListenAddress& rB, void* /*opq*/)
{
    if (rA == rB)
    {
        return 0;
    }
    return rA < rB ? -1 : 1;
}

// Counts one reference for the address and one for each alias, all with the same port. Adding an
// entry that is already there only raises its count, so each add has to be matched by a
// RemoveListenAddress with the same address, port and aliases.
void CSipParserSvc::AddListenAddress(const CString& rstrAddress, unsigned short uPort,
                                     const CVector<CString>* pvecstrAliases)
{
    const unsigned int uCount = 1 + (pvecstrAliases != nullptr ? pvecstrAliases->GetSize() : 0);
    for (unsigned int u = 0; u < uCount; ++u)
    {
        CString strAddress(u == 0 ? rstrAddress : (*pvecstrAliases)[u - 1]);
        SListenAddress stKey;
        // For the lookup the key just borrows the local string. A heap copy is made only for a new
        // entry, because the set keeps the pointer after this method returns.
        stKey.m_pstrAddress = &strAddress;
        stKey.m_uPort = uPort;
        SListenAddress* const pFound = m_treeListenAddresses.Find(stKey);
        if (pFound != nullptr)
        {
            ++pFound->m_uRefCount;
            continue;
        }
        stKey.m_pstrAddress = new (std::nothrow) CString(strAddress);
        stKey.m_uRefCount = 1;
        if (stKey.m_pstrAddress == nullptr || QV_FAILED(m_treeListenAddresses.Insert(stKey)))
        {
            // The insertion failed or there was no memory, so the set did not take the string. The
            // loop still goes on with the remaining aliases.
            delete stKey.m_pstrAddress;
        }
    }
}

void CSipParserSvc::RemoveListenAddress(const CString& rstrAddress, unsigned short uPort,
                                        const CVector<CString>* pvecstrAliases)
{
    const unsigned int uCount = 1 + (pvecstrAliases != nullptr ? pvecstrAliases->GetSize() : 0);
    for (unsigned int u = 0; u < uCount; ++u)
    {
        CString strAddress(u == 0 ? rstrAddress : (*pvecstrAliases)[u - 1]);
        SListenAddress stKey;
        stKey.m_pstrAddress = &strAddress;
        stKey.m_uPort = uPort;
        SListenAddress* const pFound = m_treeListenAddresses.Find(stKey);
        if (pFound == nullptr)
        {
            // Removing an address that is not in the set is harmless and does not stop the aliases
            // after it from being handled.
            continue;
        }
        if (--pFound->m_uRefCount == 0)
        {
            // The pointer is saved first because erasing the element invalidates pFound. The
            // string is deleted only after the erase, since finding the element compares against
            // it.
            CString* const pstrOwned = pFound->m_pstrAddress;
            m_treeListenAddresses.EraseElement(stKey);
            delete pstrOwned;
        }
    }
}

QvResult CSipParserSvc::ValidateViaSentBy(const CSipHeader* pHeader) const
{
    // Tested before the null check, so with the check switched off even a null header is accepted.
    if (ms_bIgnoreViaSentBy)
    {
        return resS_OK;
    }
    if (pHeader == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipParserSvc(%p)::ValidateViaSentBy()-pHeader is NULL",
                 static_cast<const void*>(this));
        return resFE_FAIL;
    }
    const CHostPort& rSentBy = pHeader->GetTokenForm().m_hostPort;
    CString strHost(rSentBy.GetHost());
    SListenAddress stKey;
    // The key borrows the local copy of the host, and nothing here frees it. Host and port must
    // both match an entry: a listen address on port 5060 does not cover a sent-by on 5070.
    stKey.m_pstrAddress = &strHost;
    stKey.m_uPort = rSentBy.GetPort();
    if (m_treeListenAddresses.Find(stKey) == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipParserSvc(%p)::ValidateViaSentBy()-Could not find sent-by %s:%u",
                 static_cast<const void*>(this), strHost.CStr(), static_cast<unsigned int>(stKey.m_uPort));
        return resFE_FAIL;
    }
    return resS_OK;
}

// ---- Via-branch routing data ----

void CSipParserSvc::GenerateViaKey(const CString& rstrProxyKey, const CSipPacket& rPacket, const unsigned char* puData,
                                   unsigned int uLength, CBlob& rOut)
{
    rOut.EraseAll();
    QvResult res = resS_OK;
    const CSipHeader* const pCallId = rPacket.GetHeaderList().Get(eHDR_CALL_ID, &res, 1);
    CString strCallId(pCallId != nullptr ? pCallId->GetTokenForm().m_tok1.CStr() : "");
    CString strC;
    RepeatTo(strCallId, uLength, strC);
    CString strKeySource(rstrProxyKey);
    // Two texts of equal length would repeat in step, and the combined pattern with them. Adding
    // the CSeq number to the key shifts them apart: with a Call-ID and key of 4 characters and a
    // CSeq of "17", the key source has 6 and the pattern repeats after 12 bytes instead of 4.
    if (rstrProxyKey.GetSize() == strCallId.GetSize() && rstrProxyKey.GetSize() < uLength)
    {
        const CSipHeader* const pCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
        if (pCSeq != nullptr)
        {
            strKeySource = strKeySource + pCSeq->GetTokenForm().m_tok1;
        }
    }
    CString strK;
    RepeatTo(strKeySource, uLength, strK);
    QvAssert(strC.GetSize() == uLength && strK.GetSize() == uLength);
    // Happens when data is given but the Call-ID or the key is empty, as RepeatTo then returns
    // nothing. The caller sees an empty rOut.
    if (strC.GetSize() != uLength || strK.GetSize() != uLength)
    {
        return;
    }
    rOut.ReserveCapacity(uLength);
    for (unsigned int u = 0; u < uLength; ++u)
    {
        const unsigned char uByte =
            static_cast<unsigned char>(puData[u] ^ static_cast<unsigned char>(strC.CStr()[u] ^ strK.CStr()[u]));
        rOut.Append(&uByte, 1);
    }
}

// Recovers the ports, transport and local address that were hidden in the branch of the top Via,
// and takes the peer's host from the second Via. The branch is the magic cookie followed by hex
// digits up to a '.' or the end. The packet is modified only in the last lines, so on any failure
// it is as it was.
QvResult CSipParserSvc::UpdatePacketInfoFromViaBranch(const CString& rstrProxyKey, CSipPacket& rPacket, bool bSkip)
{
    // With the multiple-Via check on, a caller passing true gets success and an unchanged packet.
    // ValidateHeader passes false, so its own decoding is not short-circuited.
    if (ms_bCheckMultipleVias && bSkip)
    {
        return resS_OK;
    }
    QvResult res = resS_OK;
    CSipHeader* const pVia = rPacket.GetHeaderList().Get(eHDR_VIA, &res, 2);
    if (pVia == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipParserSvc(static)::UpdatePacketInfoFromViaBranch-missing Via header in packet %p",
                 static_cast<const void*>(&rPacket));
        return resFE_FAIL;
    }
    if (pVia->InternalGetParamList(nullptr) == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(static)::UpdatePacketInfoFromViaBranch-missing parameters in to Via of packet %p",
                 static_cast<const void*>(&rPacket));
        return resFE_FAIL;
    }
    const CToken* const ptokBranch = pVia->GetParam("branch", nullptr);
    if (ptokBranch == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(static)::UpdatePacketInfoFromViaBranch-no branch found in top Via header of packet %p",
                 static_cast<const void*>(&rPacket));
        return resFE_FAIL;
    }
    if (ptokBranch->GetSize() < 7 || QvStringCaseCompareLength(ptokBranch->CStr(), gs_pszMAGIC_COOKIE, 7) != 0)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(static)::UpdatePacketInfoFromViaBranch-branch in top Via header of packet %p does not "
                 "start with 'z9hG4bK'",
                 static_cast<const void*>(&rPacket));
        return resFE_FAIL;
    }
    const CSipHeader* const pCallId = rPacket.GetHeaderList().Get(eHDR_CALL_ID, &res, 1);
    const CSipHeader* const pCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
    const unsigned int uCallIdSize = pCallId != nullptr ? pCallId->GetTokenForm().m_tok1.GetSize() : 0;
    // These are the cases in which GenerateViaKey could not build its pattern: nothing to repeat,
    // or a key as long as the Call-ID with no CSeq to lengthen it.
    if (uCallIdSize == 0 || (rstrProxyKey.GetSize() == uCallIdSize && pCSeq == nullptr) || rstrProxyKey.GetSize() == 0)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(static)::UpdatePacketInfoFromViaBranch-no Call-ID, CSeq or key to decode the branch of "
                 "packet %p",
                 static_cast<const void*>(&rPacket));
        return resFE_FAIL;
    }
    const char* const pcDigits = ptokBranch->CStr() + 7;
    unsigned int uDigits = 0;
    while (pcDigits[uDigits] != '\0' && pcDigits[uDigits] != '.')
    {
        ++uDigits;
    }
    CBlob data;
    // An odd number of digits is refused up front, which also keeps u + 1 inside the digits in the
    // loop. The digits "13c4" give the two bytes 0x13 and 0xC4.
    bool bHexOk = uDigits % 2 == 0;
    for (unsigned int u = 0; bHexOk && u < uDigits; u += 2)
    {
        const int nHigh = HexValue(pcDigits[u]);
        const int nLow = HexValue(pcDigits[u + 1]);
        bHexOk = nHigh >= 0 && nLow >= 0;
        const unsigned char uByte = static_cast<unsigned char>((nHigh << 4) | (nLow & 0x0F));
        if (bHexOk)
        {
            data.Append(&uByte, 1);
        }
    }
    if (!bHexOk)
    {
        CString strDigits;
        strDigits.Insert(0, 1, pcDigits, uDigits);
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(static)::UpdatePacketInfoFromViaBranch-cannot convert \"%s\" from hex to ascii",
                 strDigits.CStr());
        return resFE_FAIL;
    }
    CBlob clear;
    GenerateViaKey(rstrProxyKey, rPacket, data.GetData(), data.GetSize(), clear);
    const unsigned char* const pu = clear.GetData();
    const unsigned int uSize = clear.GetSize();
    // The clear data is laid out as local port in bytes 0 and 1, remote port in 2 and 3, transport
    // in 4 and local address from 5 on. The size is checked step by step so that the trace tells
    // which part is missing.
    if (uSize < 2)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(static)::UpdatePacketInfoFromViaBranch-unable to obtain local port in branch");
        return resFE_FAIL;
    }
    if (uSize < 4)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(static)::UpdatePacketInfoFromViaBranch-unable to obtain remote port in branch");
        return resFE_FAIL;
    }
    if (uSize < 5)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(static)::UpdatePacketInfoFromViaBranch-unable to obtain transport id in branch");
        return resFE_FAIL;
    }
    // Ports are stored high byte first: 0x13 and 0xC4 give 19 * 256 + 196 = 5060.
    const uint16_t uLocalPort = static_cast<uint16_t>((pu[0] << 8) | pu[1]);
    const uint16_t uRemotePort = static_cast<uint16_t>((pu[2] << 8) | pu[3]);
    const ESipTransport eTransport = static_cast<ESipTransport>(pu[4]);
    // The byte was cast without a check and may match no transport at all, for instance after
    // decoding with the wrong key. A null name reveals that.
    if (CSipTransportTools::ConvertTransportId(eTransport) == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(static)::UpdatePacketInfoFromViaBranch-invalid transport description in \"%u\"",
                 static_cast<unsigned int>(eTransport));
        return resFE_FAIL;
    }
    if (uSize < 6)
    {
        QvTrace2(0, TRACE_NODE, "CSipParserSvc(static)::UpdatePacketInfoFromViaBranch-missing local IP data in branch");
        return resFE_FAIL;
    }
    CSocketAddr local;
    if (uSize - 5 >= 4)
    {
        local.SetAddress(pu + 5, 4, CSocketAddr::eINET, uLocalPort);
    }
    // The second Via belongs to the next hop on the way back, so a response without it has nowhere
    // to be forwarded.
    const CSipHeader* const pSecond = pVia->InternalGetNextHeader(0);
    if (pSecond == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipParserSvc(static)::UpdatePacketInfoFromViaBranch-missing second Via in response to forward");
        return resFE_FAIL;
    }
    CString strHost(pSecond->GetTokenForm().m_hostPort.GetHost());
    const CToken* const ptokReceived = pSecond->GetParam("received", nullptr);
    // "received" is where the request really came from, so it is preferred to the sent-by host.
    // Only the sent-by host may need its IPv6 brackets taken off. The port comes from the branch
    // in both cases, not from this Via.
    if (ptokReceived != nullptr && ptokReceived->GetSize() != 0)
    {
        strHost = *ptokReceived;
    }
    else if (CHostPort::IsIpv6Reference(strHost))
    {
        CHostPort::Ipv6ReferenceToIpv6Address(strHost);
    }
    CSocketAddr peer;
    peer.SetAddress(strHost.CStr(), uRemotePort);
    rPacket.SetLocalAddr(local);
    rPacket.SetPeerAddr(peer);
    rPacket.SetTransport(eTransport);
    return resS_OK;
}
