#include "SipStack/SipParser/CSipPacketParser.h"

#include <memory>
#include <new>
#include <stdio.h>
#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CStringRecordSource.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipHeaderBlock.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
// The headers that describe a body; with a body object they are written from its MIME list.
constexpr ESipHeaderType s_aeMIME_HEADERS[] = {
    eHDR_MIME_VERSION,        eHDR_CONTENT_DISPOSITION, eHDR_CONTENT_ENCODING,          eHDR_CONTENT_LANGUAGE,
    eHDR_CONTENT_DESCRIPTION, eHDR_CONTENT_ID,          eHDR_CONTENT_TRANSFER_ENCODING, eHDR_CONTENT_LENGTH,
    eHDR_CONTENT_TYPE};
// The first eight are copied into a received packet's body; the Content-Type goes separately.
constexpr unsigned int uMIME_HEADERS_WITHOUT_TYPE = 8;
static_assert(sizeof(s_aeMIME_HEADERS) / sizeof(s_aeMIME_HEADERS[0]) == uMIME_HEADERS_WITHOUT_TYPE + 1,
              "the Content-Type comes last");

// Where each MIME header stands in s_aeMIME_HEADERS, set when built.
constexpr CHeaderList::STypePlaces s_stMIME_PLACES =
    CHeaderList::PlaceTypes(s_aeMIME_HEADERS, sizeof(s_aeMIME_HEADERS) / sizeof(s_aeMIME_HEADERS[0]));

void AppendSeparatedList(CBlob& rBlob, const CHeaderList& rList, bool& rbAnyHeader)
{
    if (rList.IsEmpty())
    {
        return;
    }
    if (rbAnyHeader)
    {
        rBlob.Append(CStringHelper::ms_pszCRLF);
    }
    rList.Serialize(IUri::eABSOLUTE, rBlob);
    rbAnyHeader = true;
}
}  // namespace

namespace
{
// One shared record names every start line; permanent, so that naming one counts nothing. Never
// destroyed: the record stays reachable to the end.
const CString& StartLineName()
{
    static const CString* const s_pstrStartLineName = [] {
        CString* const pstr = new CString(" ");
        CStringRecordSource::MakePermanent(*pstr);
        return pstr;
    }();
    return *s_pstrStartLineName;
}
}  // namespace

CSipPacketParser::CSipPacketParser() : m_stRawData{nullptr, nullptr}, m_bGeneratedLocally(false)
{
}

// Every member goes with its own destructor: nothing is emptied one by one first.
CSipPacketParser::~CSipPacketParser() = default;

void CSipPacketParser::Reset()
{
    m_pRequestLine.reset();
    m_pStatusLine.reset();
    m_pPayload.reset();
    m_pBody.reset();
    DropStartLine();
    m_headerList.Reset();
    RefreshRawData();
    m_bGeneratedLocally = false;
}

void CSipPacketParser::DropStartLine()
{
    m_startLine.Clear();
    m_stRawData.m_pStartLine = nullptr;
}

void CSipPacketParser::RefreshRawData()
{
    // The raw-line vector is made only when asked for: until then the lines are noted in place.
    if (!m_headerList.IsReceiving())
    {
        m_stRawData.m_pvecpRawData = nullptr;
    }
}

bool CSipPacketParser::HasRawData() const
{
    return m_headerList.IsReceiving();
}

QvResult CSipPacketParser::GetRawDataList(SRawData*& rpstRawData) const
{
    if (!m_headerList.IsReceiving())
    {
        rpstRawData = nullptr;
        return resSW_SIPPARSER_NOTHING_THERE;
    }
    SRawData* const pstRawData = const_cast<SRawData*>(&m_stRawData);
    m_headerList.GetRawDataList(pstRawData->m_pvecpRawData);
    rpstRawData = pstRawData;
    return resS_OK;
}

QvResult CSipPacketParser::AppendRawData(const char*& rpcData)
{
    if (rpcData == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return AppendRawData(rpcData, rpcData + strlen(rpcData));
}

QvResult CSipPacketParser::AppendRawData(const char*& rpcData, const char* pcEnd)
{
    if (rpcData == nullptr || pcEnd < rpcData)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (m_pRequestLine == nullptr && m_pStatusLine == nullptr &&
        (m_stRawData.m_pStartLine == nullptr || !m_stRawData.m_pStartLine->IsComplete()))
    {
        QvAssert(m_headerList.RawLineCount() == 0);
        const char* pcLf = static_cast<const char*>(memchr(rpcData, '\n', static_cast<size_t>(pcEnd - rpcData)));
        const unsigned int uLength = static_cast<unsigned int>((pcLf != nullptr ? pcLf + 1 : pcEnd) - rpcData);
        // One start line said in one piece with its header block after it: the list's copy of the
        // block takes the line too, which is read there.
        if (m_stRawData.m_pStartLine == nullptr && pcLf != nullptr && uLength >= 2 && pcLf[-1] == '\r')
        {
            const char* pc = rpcData + uLength;
            if (m_headerList.TakeWholeBlockAfterStartLine(pc, pcEnd, uLength))
            {
                const CString& rstrCopy = m_headerList.m_strKept;
                m_startLine.BorrowValue(rstrCopy, rstrCopy.CStr(), uLength);
                m_startLine.GetName() = StartLineName();
                m_stRawData.m_pStartLine = &m_startLine;
                rpcData = pc;
                RefreshRawData();
                return resS_SIPPARSER_END_OF_HEADERS;
            }
        }
        if (uLength != 0)
        {
            if (m_stRawData.m_pStartLine == nullptr)
            {
                m_stRawData.m_pStartLine = &m_startLine;
            }
            if (QV_FAILED(m_stRawData.m_pStartLine->AppendText(rpcData, uLength)))
            {
                return resFE_UNEXPECTED;
            }
            rpcData += uLength;
        }
        // Only CR LF ends the start line; a line ended by LF alone continues with the next one.
        const CString* pstrLine = m_stRawData.m_pStartLine != nullptr ? &m_stRawData.m_pStartLine->GetValue() : nullptr;
        if (pcLf == nullptr || pstrLine->GetSize() < 2 || *pstrLine->GetAt(pstrLine->GetSize() - 2) != '\r')
        {
            return resS_SIPPARSER_START_LINE_INCOMPLETE;
        }
        m_stRawData.m_pStartLine->GetName() = StartLineName();
    }
    const QvResult res = m_headerList.AppendRawData(rpcData, pcEnd);
    RefreshRawData();
    return res;
}

bool CSipPacketParser::TestResponse(const char* pcText) const
{
    // With the token set as built, "SIP" then "/" settles it without a token object.
    if (CToken::IsHeaderNameSetAsBuilt())
    {
        return (pcText[0] | 0x20) == 's' && (pcText[1] | 0x20) == 'i' && (pcText[2] | 0x20) == 'p' && pcText[3] == '/';
    }
    CToken tok(CToken::eCS_SIP_HEADER, "");
    const char* const pcEnd = tok.FindTokenEnd(pcText);
    return pcEnd != pcText && *pcEnd == '/' &&
           CToken::IsEqualNoCase(pcText, static_cast<unsigned int>(pcEnd - pcText), "SIP", 3);
}

QvResult CSipPacketParser::TryToParseStartLine()
{
    if (m_stRawData.m_pStartLine == nullptr)
    {
        return resS_SIPPARSER_START_LINE_INCOMPLETE;
    }
    // Read where it lies (a NUL after it), not copied.
    const char* pc = nullptr;
    unsigned int uLength = 0;
    const CString& rstrHolder = m_stRawData.m_pStartLine->GetValueText(pc, uLength);
    QvResult res = resS_OK;
    const bool bResponse = TestResponse(pc);
    if (bResponse)
    {
        CSipStatusLine* pStatusLine = new (std::nothrow) CSipStatusLine();
        SetStatusLine(pStatusLine);
        res = pStatusLine != nullptr ? pStatusLine->Parse(pc) : resFE_OUT_OF_MEMORY;
    }
    else
    {
        CRequestLine* pRequestLine = new (std::nothrow) CRequestLine();
        SetRequestLine(pRequestLine);
        res = pRequestLine != nullptr ? pRequestLine->ParseReceived(rstrHolder, pc) : resFE_OUT_OF_MEMORY;
    }
    if (QV_SUCCEEDED(res))
    {
        DropStartLine();
        return res;
    }
    SetRequestLine(nullptr);
    if (bResponse)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return res == resFE_SIPPARSER_VERSION_NOT_SUPPORTED ? resFE_SIPPARSER_VERSION_NOT_SUPPORTED
                                                        : resFE_SIPPARSER_BAD_REQUEST_LINE;
}

QvResult CSipPacketParser::AppendHeaderBlock(const char*& rpcData, const char* pcEnd)
{
    while (rpcData < pcEnd)
    {
        const char* const pcBefore = rpcData;
        const QvResult res = AppendRawData(rpcData, pcEnd);
        if (res == resS_SIPPARSER_END_OF_HEADERS || QV_FAILED(res))
        {
            return res;
        }
        if (rpcData == pcBefore)
        {
            return resFE_FAIL;
        }
    }
    return resSW_SIPPARSER_MORE_DATA_NEEDED;
}

QvResult CSipPacketParser::CommitRawDataList(CVector<CSipHeader*>* pvecpRejected)
{
    if (m_stRawData.m_pStartLine == nullptr)
    {
        return resFE_SIPPARSER_NO_START_LINE;
    }
    // The headers' block is made first: the start line's strings (method, URI parts) take their
    // records from it too instead of a heap block each. Twice the line's length covers their
    // texts; the rest is room for their records.
    // The start line object and its URI go there too.
    const size_t uStartLineRoom = 2 * static_cast<size_t>(m_stRawData.m_pStartLine->GetValueSize()) + 256 +
                                  CSipHeaderBlock::RoomFor(sizeof(CRequestLine)) +
                                  CSipHeaderBlock::RoomFor(sizeof(CSipUri));
    CSipHeaderBlock* const pBlock = m_headerList.CreateReceivedBlock(uStartLineRoom);
    QvResult resStart = resS_OK;
    {
        CScopedStringRecordSource records(pBlock != nullptr ? pBlock : CStringRecordSource::GetForThread());
        CScopedObjectBlock objects(pBlock);
        resStart = TryToParseStartLine();
    }
    const QvResult resHeaders = m_headerList.CommitRawDataListInto(pBlock, pvecpRejected);
    RefreshRawData();
    return QvRGetWorstOf(resStart, resHeaders);
}

void CSipPacketParser::SetRequestLine(CRequestLine* pRequestLine)
{
    if (pRequestLine != m_pRequestLine.get())
    {
        m_pRequestLine.reset(pRequestLine);
    }
    m_pStatusLine.reset();
}

void CSipPacketParser::SetStatusLine(CSipStatusLine* pStatusLine)
{
    if (pStatusLine != m_pStatusLine.get())
    {
        m_pStatusLine.reset(pStatusLine);
    }
    m_pRequestLine.reset();
}

void CSipPacketParser::SetSipMessageBody(CSipMessageBody* pBody)
{
    if (pBody != m_pBody.get())
    {
        m_pBody.reset(pBody);
    }
}

void CSipPacketParser::SetPayload(CBlob* pPayload)
{
    if (pPayload != m_pPayload.get())
    {
        m_pPayload.reset(pPayload);
    }
}

CSipMessageBody* CSipPacketParser::CreateSipMessageBody() const
{
    if (m_pBody != nullptr)
    {
        return m_pBody.get();
    }
    // Every MIME header is looked for in one walk of the list.
    constexpr unsigned int uMIME_HEADERS = sizeof(s_aeMIME_HEADERS) / sizeof(s_aeMIME_HEADERS[0]);
    const CSipHeader* apHeaders[uMIME_HEADERS];
    QvResult aRes[uMIME_HEADERS];
    m_headerList.GetPlacedTypes(s_stMIME_PLACES, uMIME_HEADERS, apHeaders, aRes);
    // The body, its MIME list and the copies go in the received headers' block while it has room
    // (each holds it then), else on the heap.
    CSipHeaderBlock* pBlock = nullptr;
    for (unsigned int i = uMIME_HEADERS; i-- != 0 && pBlock == nullptr;)
    {
        pBlock = apHeaders[i] != nullptr ? CSipHeaderBlock::BlockOf(apHeaders[i]) : nullptr;
    }
    std::unique_ptr<CHeaderList> pMimeHeaders(new (pBlock) CHeaderList());
    std::unique_ptr<CSipMessageBody> pBody(new (pBlock) CSipMessageBody());
    if (pMimeHeaders == nullptr || pBody == nullptr)
    {
        return nullptr;
    }
    for (unsigned int i = 0; i < uMIME_HEADERS_WITHOUT_TYPE; ++i)
    {
        if (apHeaders[i] != nullptr)
        {
            CSipHeader* pCopy = new (CSipHeaderBlock::BlockOf(apHeaders[i])) CSipHeader(*apHeaders[i]);
            if (pCopy == nullptr)
            {
                return nullptr;
            }
            pMimeHeaders->Insert(pCopy, CHeaderList::eINSERT_AFTER, false);
        }
    }
    const CSipHeader* const pContentType = apHeaders[uMIME_HEADERS_WITHOUT_TYPE];
    QvResult res = pBody->SetExternalMimeHeaders(
        pContentType != nullptr ? new (CSipHeaderBlock::BlockOf(pContentType)) CSipHeader(*pContentType) : nullptr,
        pMimeHeaders.release());
    if (QV_SUCCEEDED(res))
    {
        // What ParseBody would do, with the Content-Type found above.
        res = QV_SUCCEEDED(aRes[uMIME_HEADERS_WITHOUT_TYPE])
                  ? pBody->ParseContentIn(*pContentType, GetPayload(), pBlock)
                  : resFE_FAIL;
    }
    if (QV_FAILED(res))
    {
        return nullptr;
    }
    m_pBody = std::move(pBody);
    return m_pBody.get();
}

void CSipPacketParser::Serialize(CBlob& rBlob) const
{
    QvAssert(!m_headerList.IsReceiving());
    const bool bStartLine = m_pRequestLine != nullptr || m_pStatusLine != nullptr;
    if (m_pRequestLine != nullptr)
    {
        m_pRequestLine->Serialize(rBlob);
    }
    else if (m_pStatusLine != nullptr)
    {
        m_pStatusLine->Serialize(rBlob);
    }

    bool bAnyHeader = false;
    CBlob bodyBytes;
    const CBlob* pBodyBytes = m_pPayload.get();
    if (m_pBody != nullptr)
    {
        CHeaderList* pExternalMimeHeaderList = m_pBody->GetExternalMimeHeaders();
        QvAssert(pExternalMimeHeaderList != nullptr);
        const bool bMultipart = m_pBody->IsMultipart();
        // A received multipart payload is written as received, so its Content-Type keeps the
        // boundary it arrived with; only parts written from the tree get the outer boundary.
        if (bMultipart && m_pPayload == nullptr)
        {
            m_pBody->SetBoundary(CToken(CToken::eCS_SIP_HEADER, CSipMessageBody::ms_pszBOUNDARY_OUTER_LEVEL));
            CSipHeader* pContentType = m_pBody->GetContentType();
            // A Content-Type takes parameters: only exhausted memory fails here, and the write goes on as the others here do.
            static_cast<void>(pContentType->SetParam("boundary", CString(CSipMessageBody::ms_pszBOUNDARY_OUTER_LEVEL)));
            // Clearing the received text cannot fail.
            static_cast<void>(pContentType->SetRawHeader(nullptr));
        }
        CHeaderList headers(m_headerList);
        for (ESipHeaderType eType : s_aeMIME_HEADERS)
        {
            headers.RemoveHeaderType(eType, nullptr);
        }
        AppendSeparatedList(rBlob, headers, bAnyHeader);
        if (pExternalMimeHeaderList != nullptr)
        {
            CSipHeader* pLength = nullptr;
            pExternalMimeHeaderList->RemoveHeaderType(eHDR_CONTENT_LENGTH, &pLength);
            pExternalMimeHeaderList->Sort();
            AppendSeparatedList(rBlob, *pExternalMimeHeaderList, bAnyHeader);
            if (pLength != nullptr)
            {
                pExternalMimeHeaderList->Insert(pLength, CHeaderList::eINSERT_AFTER, false);
            }
        }
        if (!bMultipart)
        {
            pBodyBytes = m_pBody->GetContent();
        }
        else if (m_pPayload == nullptr)
        {
            m_pBody->SerializeHelper(bodyBytes);
            pBodyBytes = &bodyBytes;
        }
    }
    else
    {
        AppendSeparatedList(rBlob, m_headerList, bAnyHeader);
    }

    unsigned int uIndex = 0;
    if (bStartLine && (m_pBody != nullptr || QV_FAILED(m_headerList.FindTypeIndex(eHDR_CONTENT_LENGTH, uIndex))))
    {
        if (bAnyHeader)
        {
            rBlob.Append(CStringHelper::ms_pszCRLF);
        }
        char szLength[32];
        snprintf(szLength, sizeof(szLength), ": %u", pBodyBytes != nullptr ? pBodyBytes->GetSize() : 0u);
        rBlob.Append(CSipHeader(eHDR_CONTENT_LENGTH).GetHeaderName());
        rBlob.Append(szLength);
        bAnyHeader = true;
    }
    rBlob.Append(bAnyHeader ? CStringHelper::ms_pszDOUBLECRLF : CStringHelper::ms_pszCRLF);
    if (pBodyBytes != nullptr && pBodyBytes->GetSize() != 0)
    {
        rBlob.Append(pBodyBytes->GetData(), pBodyBytes->GetSize());
    }
}
