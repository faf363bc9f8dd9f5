/*
 * Reads a received body into a tree of CSipMessageBody objects and writes such a tree back as
 * multipart text. On the way in, ParseBody and ParseContent lead to ParseContentIn, which stores a
 * plain payload as one content blob and hands a multipart one to SetNextMessageBodies. That method
 * and ParsePart call each other for nested parts, sharing one buffer and one position that moves
 * forward past each delimiter found. On the way out, Serialize sets the outer boundary and
 * SerializeHelper recurses, deriving the boundaries of nested bodies and filling in part lengths
 * afterwards. Each body owns its parts, its MIME header list and its content, and deletes them
 * with itself.
 */
#include "SipStack/SipParser/CSipMessageBody.h"

#include <new>
#include <stdio.h>

#include "Framework/Basic/COwned.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/IAllocator.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CQuotedString.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipHeaderBlock.h"
#include "SipStack/SipParser/CSipPacketParser.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipParser/SipParserResult.h"

const char* const CSipMessageBody::ms_pszCONTENT_TYPE_MULTIPART_MEDIA_TYPE = "multipart";
const char* const CSipMessageBody::ms_pszBOUNDARY_OUTER_LEVEL = "level-0";

namespace
{
// Null counts as not multipart, so the result of GetContentType() or of a failed NewContentType()
// can be passed in unchecked.
bool IsMultipartType(const CSipHeader* pContentType)
{
    if (pContentType == nullptr)
    {
        return false;
    }
    // The type token's own rule (letter case ignored), the length told first: most bodies are
    // not multipart.
    const CToken& rtokType = pContentType->GetTokenForm().m_tok1;
    // The 9 is the length of "multipart" and has to change together with the constant.
    return rtokType.GetSize() == 9 && rtokType == CSipMessageBody::ms_pszCONTENT_TYPE_MULTIPART_MEDIA_TYPE;
}

CSipHeader* NewContentType(const char* pszType, const char* pszSubtype)
{
    CSipHeader* pHeader = new (std::nothrow) CSipHeader(eHDR_CONTENT_TYPE);
    if (pHeader == nullptr)
    {
        return nullptr;
    }
    pHeader->GetTokenForm().m_tok1 = pszType;
    pHeader->GetTokenForm().m_tok2 = pszSubtype;
    return pHeader;
}

// The bytes of a received body's content: from the thread's object block (the message's block
// while its body is made) while it has room, else from the heap; given back alike either way.
class CBlockBytes final : public IAllocator
{
public:
    // The thread's block is looked up at each allocation and not stored, so one object without
    // state can serve all blobs on all threads.
    SBlock* Allocate(unsigned uCount, unsigned uSize, SBlock** ppstLast) override
    {
        return AllocateChain(uCount, uSize, ppstLast, [](unsigned uBytes) {
            return CSipHeaderBlock::Allocate(uBytes, CSipHeaderBlock::ObjectsForThread(), false);
        });
    }

    void Release(SBlock* pstChain, unsigned) override
    {
        while (pstChain != nullptr)
        {
            // The link lies in the block about to be freed, so it is read first.
            SBlock* const pstNext = pstChain->m_pstNext;
            CSipHeaderBlock::Free(pstChain);
            pstChain = pstNext;
        }
    }
};

// Never destroyed: a body in static storage may go after any other static object.
IAllocator* BlockBytes()
{
    alignas(CBlockBytes) static unsigned char s_auPlace[sizeof(CBlockBytes)];
    static IAllocator* const s_pBytes = new (s_auPlace) CBlockBytes();
    return s_pBytes;
}

// A received body's content: the object and its bytes in the message's block like the body
// (deleted through the content's own destructor, which gives both back where they came from).
class CReceivedContent final : public CBlob
{
public:
    KV_SIP_IN_GIVEN_BLOCK_ALLOCATED

    CReceivedContent(const unsigned char* puData, unsigned int uSize, unsigned int uCapacity)
        : CBlob(puData, uSize, uCapacity, BlockBytes())
    {
    }
};

// The Content-Type of the chain, parsed in full; null when it does not parse.
CSipHeader* ParsedContentType(CSipHeader* pHeader)
{
    return pHeader != nullptr && QV_SUCCEEDED(pHeader->Parse(0)) ? pHeader : nullptr;
}
}  // namespace

// The array doubles when full (0, 4, 8, 16 and so on). On failure the part is not taken over, and
// the caller still has to delete it.
QvResult CSipMessageBody::CParts::Append(CSipMessageBody* pPart)
{
    if (m_uSize == m_uCapacity)
    {
        // Checked before doubling, so neither the new count nor its size in bytes can overflow: a
        // capacity of 0x1000000 may still double once, and the resulting 0x2000000 is refused.
        if (m_uCapacity > 0x1000000u)
        {
            return resFE_OUT_OF_MEMORY;
        }
        const unsigned int uCapacity = m_uCapacity == 0 ? 4 : m_uCapacity * 2;
        CSipMessageBody** const ppParts =
            static_cast<CSipMessageBody**>(std::realloc(m_ppParts, uCapacity * sizeof(CSipMessageBody*)));
        if (ppParts == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        // Stored only after success: a failed realloc leaves the old array valid, and the members
        // must go on describing it.
        m_ppParts = ppParts;
        m_uCapacity = uCapacity;
    }
    m_ppParts[m_uSize++] = pPart;
    return resS_OK;
}

CSipMessageBody::CSipMessageBody()
    : m_pExternalMimeHeaderList(nullptr), m_pContent(nullptr), m_tokBoundary(CToken::eCS_SIP_HEADER, "")
{
}

CSipMessageBody::CSipMessageBody(const CSipMessageBody& rOther) : CSipMessageBody()
{
    *this = rOther;
}

CSipMessageBody& CSipMessageBody::operator=(const CSipMessageBody& rOther)
{
    // Without this test Reset() would delete the very parts that are about to be copied. The copy
    // is deep: each part goes through the copy constructor, which comes back to this operator one
    // level down.
    if (this == &rOther)
    {
        return *this;
    }
    Reset();
    for (unsigned int i = 0; i < rOther.m_vecpBodies.GetSize(); ++i)
    {
        AddBody(new (std::nothrow) CSipMessageBody(**rOther.m_vecpBodies.GetAt(i)));
    }
    if (rOther.m_pExternalMimeHeaderList != nullptr)
    {
        m_pExternalMimeHeaderList = new (std::nothrow) CHeaderList(*rOther.m_pExternalMimeHeaderList);
    }
    if (rOther.m_pContent != nullptr)
    {
        m_pContent = new (std::nothrow) CBlob(*rOther.m_pContent);
        if (m_pContent != nullptr)
        {
            // The two zero bytes lie beyond the counted size, so they are written anew for the
            // copy and not expected from the blob's own copying.
            TerminateContent(*m_pContent);
        }
    }
    m_tokBoundary = rOther.m_tokBoundary;
    return *this;
}

CSipMessageBody::~CSipMessageBody()
{
    // The boundary and the vector go with their own destructors: nothing to empty first.
    for (unsigned int i = 0; i < m_vecpBodies.GetSize(); ++i)
    {
        delete *m_vecpBodies.GetAt(i);
    }
    delete m_pExternalMimeHeaderList;
    delete m_pContent;
}

void CSipMessageBody::Reset()
{
    for (unsigned int i = 0; i < m_vecpBodies.GetSize(); ++i)
    {
        delete *m_vecpBodies.GetAt(i);
    }
    // Only the count drops to zero. The array and its capacity stay for later appends, and the
    // parts themselves must already be deleted, as the loop above does.
    m_vecpBodies.EraseAll();
    delete m_pExternalMimeHeaderList;
    m_pExternalMimeHeaderList = nullptr;
    delete m_pContent;
    m_pContent = nullptr;
    m_tokBoundary = "";
}

// Writes past the counted size without changing it: for 5 bytes of content the zeros go to offsets
// 5 and 6 and GetSize() still gives 5. If the room cannot be reserved, nothing is written.
void CSipMessageBody::TerminateContent(CBlob& rContent)
{
    const unsigned int uSize = rContent.GetSize();
    if (QV_SUCCEEDED(rContent.ReserveCapacity(uSize + 2)))
    {
        rContent.GetData()[uSize] = 0;
        rContent.GetData()[uSize + 1] = 0;
    }
}

QvResult CSipMessageBody::SetExternalMimeHeaders(CSipHeader* pContentType, CHeaderList* pMimeHeaders)
{
    // Both arguments are held by owners before the first check, so an early return deletes them.
    // Callers must not touch either pointer after the call, whatever the result.
    COwned<CSipHeader> pOwnedContentType(pContentType);
    COwned<CHeaderList> pOwnedMimeHeaders(pMimeHeaders);
    if (pContentType == nullptr || pContentType->GetHeaderType() != eHDR_CONTENT_TYPE)
    {
        return resFE_FAIL;
    }
    // The old list goes before the new one is stored, so the body's own current list must not be
    // passed in as pMimeHeaders.
    delete m_pExternalMimeHeaderList;
    m_pExternalMimeHeaderList =
        pMimeHeaders != nullptr ? pOwnedMimeHeaders.release() : new (std::nothrow) CHeaderList();
    if (m_pExternalMimeHeaderList == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    m_pExternalMimeHeaderList->Insert(pOwnedContentType.release(), CHeaderList::eINSERT_AFTER, false);
    return resS_OK;
}

QvResult CSipMessageBody::AddBody(CBlob* pContent, CSipHeader* pContentType, CHeaderList* pMimeHeaders)
{
    COwned<CBlob> pOwnedContent(pContent);
    COwned<CSipHeader> pOwnedContentType(pContentType);
    COwned<CHeaderList> pOwnedMimeHeaders(pMimeHeaders);
    if (pContent == nullptr)
    {
        return resFE_FAIL;
    }
    // The headers are settled before the content: when the Content-Type is refused, the method
    // returns with m_pContent untouched and the new content deleted by its owner.
    const QvResult res = SetExternalMimeHeaders(pOwnedContentType.release(), pOwnedMimeHeaders.release());
    if (QV_FAILED(res))
    {
        return res;
    }
    TerminateContent(*pContent);
    // The body's own blob may be handed in again with new headers; deleting it here would leave
    // m_pContent pointing at freed memory.
    if (pContent != m_pContent)
    {
        delete m_pContent;
    }
    m_pContent = pOwnedContent.release();
    return resS_OK;
}

QvResult CSipMessageBody::AddBody(CSipMessageBody* pPart)
{
    COwned<CSipMessageBody> pOwnedPart(pPart);
    if (pPart == nullptr)
    {
        return resFE_FAIL;
    }
    const QvResult res = m_vecpBodies.Append(pPart);
    // Ownership moves to the list only once the append has succeeded; otherwise the owner deletes
    // the part on return.
    if (QV_SUCCEEDED(res))
    {
        pOwnedPart.release();
    }
    return res;
}

CSipMessageBody* CSipMessageBody::GetSipMessageBody(unsigned int uIndex) const
{
    CSipMessageBody* const* ppPart = m_vecpBodies.GetAt(uIndex);
    return ppPart != nullptr ? *ppPart : nullptr;
}

void CSipMessageBody::SetBoundary(const CToken& rtokBoundary)
{
    CQuotedString quoted;
    const char* pc = rtokBoundary.CStr();
    // A token that does not parse as a quoted string is kept as it stands. Quotes around nothing
    // give an empty boundary, which is why the parsing code tests m_tokBoundary again after this
    // call although it has already tested the parameter.
    if (QV_SUCCEEDED(quoted.Parse(pc, pc + rtokBoundary.GetSize())))
    {
        m_tokBoundary = quoted.GetContent();
    }
    else
    {
        m_tokBoundary = rtokBoundary;
    }
}

CSipHeader* CSipMessageBody::GetContentType() const
{
    if (m_pExternalMimeHeaderList == nullptr)
    {
        return nullptr;
    }
    QvResult res = resS_OK;
    CSipHeader* pContentType = m_pExternalMimeHeaderList->Get(eHDR_CONTENT_TYPE, &res, 0);
    return QV_SUCCEEDED(res) ? pContentType : nullptr;
}

bool CSipMessageBody::IsMultipart() const
{
    return IsMultipartType(GetContentType());
}

// ---- Parsing ----

QvResult CSipMessageBody::ParseBody(const CSipPacketParser& rPacket)
{
    QvResult res = resS_OK;
    const CSipHeader* pContentType = rPacket.GetHeaderList().Get(eHDR_CONTENT_TYPE, &res, 0);
    if (pContentType == nullptr || QV_FAILED(res))
    {
        return resFE_FAIL;
    }
    return ParseContent(*pContentType, rPacket.GetPayload());
}

QvResult CSipMessageBody::ParseContent(const CSipHeader& rContentType, const CBlob* pPayload)
{
    return ParseContentIn(rContentType, pPayload, nullptr);
}

// The Content-Type must already be parsed, else resFE_FAIL. It is only read here and does not go
// into the MIME header list, so GetContentType() gives the same result after the call as before.
QvResult CSipMessageBody::ParseContentIn(const CSipHeader& rContentType, const CBlob* pPayload, CSipHeaderBlock* pBlock)
{
    if (rContentType.GetHeaderType() != eHDR_CONTENT_TYPE || !rContentType.IsParsedDataAvailable())
    {
        return resFE_FAIL;
    }
    if (!IsMultipartType(&rContentType))
    {
        delete m_pContent;
        m_pContent = nullptr;
        if (pPayload != nullptr && pPayload->GetSize() != 0)
        {
            // Room for the two terminating NUL bytes from the start: no second allocation.
            const CScopedObjectBlock objects(pBlock);
            // The blob allocates its bytes through CBlockBytes, which asks for the thread's object
            // block. The scope object above therefore has to live until construction is done, or
            // the bytes would not come from pBlock.
            m_pContent =
                new (pBlock) CReceivedContent(pPayload->GetData(), pPayload->GetSize(), pPayload->GetSize() + 2);
        }
        else
        {
            // An empty payload still gets a blob, so GetContent() is null for a multipart body but
            // not for a single part without bytes.
            m_pContent = new (std::nothrow) CBlob();
        }
        if (m_pContent == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        TerminateContent(*m_pContent);
        return resS_OK;
    }
    const CToken* ptokBoundary = rContentType.GetParam("boundary", nullptr);
    if (ptokBoundary == nullptr || ptokBoundary->IsEmpty())
    {
        return resFE_FAIL;
    }
    SetBoundary(*ptokBoundary);
    if (pPayload == nullptr || m_tokBoundary.IsEmpty())
    {
        return resFE_UNEXPECTED;
    }
    // Parts are framed by position and size: binary content may hold any byte.
    unsigned int uPosition = 0;
    return SetNextMessageBodies(this, pPayload->GetData(), pPayload->GetSize(), uPosition, 0);
}

// Finds the first delimiter line at or after uPosition; rstDelimiter is written only on success.
// With boundary "b" and the 8 bytes x CR LF --b--, the match is at 3, the closing dashes take j
// from 6 to 8, and the result is uStart 1, uNext 8, bLast true.
QvResult CSipMessageBody::FindBoundaryDelimiterHelper(const CToken& rtokBoundary, const unsigned char* puData,
                                                      unsigned int uSize, unsigned int uPosition,
                                                      SDelimiter& rstDelimiter)
{
    // Only "--" and the boundary at the start of a line (or of the whole body) delimits; any
    // other "--" is data of the part.
    const unsigned int uBoundary = rtokBoundary.GetSize();
    // The size test comes first because the subtraction is unsigned: 2 bytes of data and a 5-byte
    // boundary would wrap to a huge limit and the loop would read past the end.
    for (unsigned int i = uPosition; uSize >= 2 + uBoundary && i <= uSize - 2 - uBoundary; ++i)
    {
        if (puData[i] != '-' || puData[i + 1] != '-')
        {
            continue;
        }
        // The look back may reach before uPosition. That is wanted: a delimiter standing directly
        // at uPosition is preceded by the CR LF of the line just consumed.
        const bool bLineStart = i == 0 || (i >= 2 && puData[i - 2] == '\r' && puData[i - 1] == '\n');
        if (!bLineStart || !CToken::IsEqualNoCase(reinterpret_cast<const char*>(puData + i + 2), uBoundary,
                                                  rtokBoundary.CStr(), uBoundary))
        {
            continue;
        }
        unsigned int j = i + 2 + uBoundary;
        bool bLast = false;
        if (j + 1 < uSize && puData[j] == '-' && puData[j + 1] == '-')
        {
            bLast = true;
            j += 2;
        }
        // RFC 2046 allows blanks between the boundary and the line end as transport padding.
        while (j < uSize && (puData[j] == ' ' || puData[j] == '\t'))
        {
            ++j;
        }
        // This check also separates boundaries that begin alike: in a search for "level-0", the
        // line "--level-0-1" matches as far as the "0", but "-1" is neither closing dashes nor a
        // line end, so the search goes on.
        if (j + 1 < uSize && puData[j] == '\r' && puData[j + 1] == '\n')
        {
            j += 2;
        }
        else if (!(bLast && j == uSize))
        {
            // The boundary text followed by anything else is no delimiter line.
            continue;
        }
        // A line start is either offset 0 or has a CR LF before it, so those two bytes can be
        // counted to the delimiter and stay out of the part's content.
        rstDelimiter.uStart = i >= 2 ? i - 2 : i;
        rstDelimiter.uNext = j;
        rstDelimiter.bLast = bLast;
        return resS_OK;
    }
    return resFE_UNEXPECTED;
}

QvResult CSipMessageBody::SetNextMessageBodies(CSipMessageBody* pParent, const unsigned char* puData,
                                               unsigned int uSize, unsigned int& ruPosition, unsigned int uDepth)
{
    // The outermost body has depth 0, so depth 16 is still parsed and 17 is refused.
    if (uDepth > ms_uMAX_NESTING_DEPTH)
    {
        return resFE_UNEXPECTED;
    }
    // A parent without parts stands before its first delimiter. One that already has parts skips
    // the search, and ruPosition must then be at the start of a part.
    if (pParent->m_vecpBodies.IsEmpty())
    {
        // The preamble before the first delimiter is passed over.
        SDelimiter stDelimiter = {0, 0, false};
        const QvResult res =
            FindBoundaryDelimiterHelper(pParent->m_tokBoundary, puData, uSize, ruPosition, stDelimiter);
        // A closing delimiter in first place would mean a multipart body without parts, which is
        // refused.
        if (QV_FAILED(res) || stDelimiter.bLast)
        {
            return resFE_UNEXPECTED;
        }
        ruPosition = stDelimiter.uNext;
    }
    bool bLast = false;
    // Each successful ParsePart moves the position past one more delimiter, so the loop ends
    // either at the closing one or with an error when the data runs out before it.
    while (!bLast)
    {
        const QvResult res = ParsePart(pParent, puData, uSize, ruPosition, uDepth, bLast);
        if (QV_FAILED(res))
        {
            return res;
        }
    }
    return resS_OK;
}

// On entry ruPosition is the first byte after a delimiter line of pParent. On success it is just
// past the delimiter that ended this part, and rbLast tells whether that was the closing one.
QvResult CSipMessageBody::ParsePart(CSipMessageBody* pParent, const unsigned char* puData, unsigned int uSize,
                                    unsigned int& ruPosition, unsigned int uDepth, bool& rbLast)
{
    // At least three bytes must remain, which keeps the two reads below inside the buffer:
    // position 10 of 12 is refused, 9 is accepted.
    if (ruPosition + 2 >= uSize)
    {
        return resFE_UNEXPECTED;
    }
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    if (pHeaders == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    if (puData[ruPosition] == '\r' && puData[ruPosition + 1] == '\n')
    {
        ruPosition += 2;
    }
    else
    {
        const char* const pcStart = reinterpret_cast<const char*>(puData + ruPosition);
        const char* pc = pcStart;
        if (pHeaders->AppendRawData(pc, reinterpret_cast<const char*>(puData + uSize)) !=
                resS_SIPPARSER_END_OF_HEADERS ||
            QV_FAILED(pHeaders->CommitRawDataList(nullptr)))
        {
            delete pHeaders;
            return resFE_UNEXPECTED;
        }
        ruPosition += static_cast<unsigned int>(pc - pcStart);
    }

    CSipHeader* pContentType = nullptr;
    // Taken out of the list because AddBody and SetExternalMimeHeaders want it separately and put
    // it back themselves. The list may be empty afterwards and is then dropped; they make a new
    // one for null.
    pHeaders->RemoveHeaderType(eHDR_CONTENT_TYPE, &pContentType);
    if (ParsedContentType(pContentType) == nullptr)
    {
        delete pContentType;
        const CSipHeader* pParentType = pParent->GetContentType();
        // RFC 2046 makes message/rfc822 the default type inside multipart/digest and text/plain
        // elsewhere. A Content-Type that does not parse is treated like a missing one. If the new
        // header cannot be allocated, the null is refused later by SetExternalMimeHeaders and the
        // part fails.
        const bool bDigest = IsMultipartType(pParentType) && pParentType->GetTokenForm().m_tok2 == "digest";
        pContentType = bDigest ? NewContentType("message", "rfc822") : NewContentType("text", "plain");
    }
    if (pHeaders->IsEmpty())
    {
        delete pHeaders;
        pHeaders = nullptr;
    }

    CSipMessageBody* pPart = new (std::nothrow) CSipMessageBody();
    if (pPart == nullptr)
    {
        delete pContentType;
        delete pHeaders;
        return resFE_OUT_OF_MEMORY;
    }
    QvResult res = resS_OK;
    if (!IsMultipartType(pContentType))
    {
        SDelimiter stDelimiter = {0, 0, false};
        res = FindBoundaryDelimiterHelper(pParent->m_tokBoundary, puData, uSize, ruPosition, stDelimiter);
        if (QV_FAILED(res))
        {
            delete pContentType;
            delete pHeaders;
            delete pPart;
            return res;
        }
        // The CR LF before a delimiter may be the one that ended the part's header block: the
        // part then ends where it starts.
        const unsigned int uEnd = stDelimiter.uStart > ruPosition ? stDelimiter.uStart : ruPosition;
        // If the header block ends at 40 and the dashes also start at 40, uStart is 38; uEnd then
        // stays at 40 and the content is empty, where a plain subtraction would wrap.
        CBlob* pContent = new (std::nothrow) CBlob(uEnd - ruPosition, nullptr);
        if (pContent != nullptr && uEnd > ruPosition)
        {
            pContent->Append(puData + ruPosition, uEnd - ruPosition);
        }
        // From this call on the content, type and headers belong to the part even on failure, so
        // the error path below deletes only pPart.
        res = pPart->AddBody(pContent, pContentType, pHeaders);
        ruPosition = stDelimiter.uNext;
        rbLast = stDelimiter.bLast;
    }
    else
    {
        const CToken* ptokBoundary = pContentType->GetParam("boundary", nullptr);
        if (ptokBoundary == nullptr || ptokBoundary->IsEmpty())
        {
            delete pContentType;
            delete pHeaders;
            delete pPart;
            return resFE_UNEXPECTED;
        }
        // Copied because the token lives inside pContentType, which the next call takes over and
        // may delete.
        const CToken tokBoundary(*ptokBoundary);
        res = pPart->SetExternalMimeHeaders(pContentType, pHeaders);
        if (QV_SUCCEEDED(res))
        {
            pPart->SetBoundary(tokBoundary);
            res = pPart->m_tokBoundary.IsEmpty() ? resFE_UNEXPECTED
                                                 : SetNextMessageBodies(pPart, puData, uSize, ruPosition, uDepth + 1);
        }
        if (QV_SUCCEEDED(res))
        {
            // Past the nested part's epilogue to this level's next delimiter.
            SDelimiter stDelimiter = {0, 0, false};
            // The nested call left the position after its own closing delimiter. If this level's
            // delimiter is not found, the position falls back to 0, but the error ends the whole
            // parse before it is used.
            res = FindBoundaryDelimiterHelper(pParent->m_tokBoundary, puData, uSize, ruPosition, stDelimiter);
            ruPosition = stDelimiter.uNext;
            rbLast = stDelimiter.bLast;
        }
    }
    if (QV_FAILED(res))
    {
        delete pPart;
        return resFE_UNEXPECTED;
    }
    return pParent->AddBody(pPart);
}

// ---- Serialization ----

void CSipMessageBody::OutputBoundaryHelper(CBlob& rBlob, bool bLast) const
{
    rBlob.Append(CStringHelper::ms_pszDASHBOUNDARY);
    CStringHelper::AppendText(rBlob, m_tokBoundary);
    // The closing form gets no line end of its own. Where another part follows a nested body, the
    // CR LF is written by the outer loop before its next delimiter.
    rBlob.Append(bLast ? CStringHelper::ms_pszDASHBOUNDARY : CStringHelper::ms_pszCRLF);
}

void CSipMessageBody::Serialize(CBlob& rBlob)
{
    CSipHeader* pContentType = GetContentType();
    if (m_vecpBodies.IsEmpty() || !IsMultipartType(pContentType))
    {
        return;
    }
    // Replaces a received boundary, so the delimiters written and the boundary parameter set in
    // SerializeHelper agree. The root's own Content-Type is updated but not written to the blob.
    m_tokBoundary = ms_pszBOUNDARY_OUTER_LEVEL;
    SerializeHelper(rBlob);
}

void CSipMessageBody::SerializeHelper(CBlob& rBlob)
{
    CSipHeader* pContentType = GetContentType();
    if (pContentType == nullptr || m_tokBoundary.IsEmpty())
    {
        return;
    }
    if (IsMultipartType(pContentType))
    {
        // A Content-Type takes parameters: only exhausted memory fails here, and the write goes on as the others here do.
        static_cast<void>(pContentType->SetParam("boundary", m_tokBoundary));
        // The received text would still carry the old boundary.
        // Clearing the received text cannot fail.
        static_cast<void>(pContentType->SetRawHeader(nullptr));
    }

    // The boundary alone does not identify the root, because its single parts carry "level-0" too;
    // having content is what sets those apart. Nested multipart bodies carry a suffix.
    const bool bTopLevel = m_tokBoundary == ms_pszBOUNDARY_OUTER_LEVEL && m_pContent == nullptr;
    unsigned int uPlaceholder = 0;
    if (!bTopLevel)
    {
        // The part's own Content-Length is written from what follows, so a received one is
        // left out of the MIME headers while they are written.
        CSipHeader* pLength = nullptr;
        m_pExternalMimeHeaderList->RemoveHeaderType(eHDR_CONTENT_LENGTH, &pLength);
        m_pExternalMimeHeaderList->Sort();
        m_pExternalMimeHeaderList->Serialize(IUri::eABSOLUTE, rBlob);
        if (pLength != nullptr)
        {
            m_pExternalMimeHeaderList->Insert(pLength, CHeaderList::eINSERT_AFTER, false);
        }
        rBlob.Append(CStringHelper::ms_pszCRLF);
        CSipHeader header(eHDR_CONTENT_LENGTH);
        rBlob.Append(header.GetHeaderName());
        rBlob.Append(": ");
        uPlaceholder = rBlob.GetSize();
        rBlob.Append("0");
        rBlob.Append(CStringHelper::ms_pszDOUBLECRLF);
    }
    const unsigned int uBodyStart = rBlob.GetSize();

    for (unsigned int i = 0; i < m_vecpBodies.GetSize(); ++i)
    {
        CSipMessageBody* pPart = *m_vecpBodies.GetAt(i);
        // A single part never writes this boundary, but it needs one: SerializeHelper returns
        // without output when the boundary is empty.
        pPart->m_tokBoundary = m_tokBoundary;
        if (!pPart->m_vecpBodies.IsEmpty())
        {
            CString strSuffix;
            // The index keeps boundaries apart at each level: a multipart second part of the root
            // gets "level-0-1", and a multipart first part inside that gets "level-0-1-0".
            strSuffix.Format(0, "-%u", i);
            pPart->m_tokBoundary = m_tokBoundary + strSuffix;
        }
        if (i != 0)
        {
            // This CR LF belongs to the delimiter, as in the parser, and is not part of the
            // preceding content. The first delimiter follows a blank line or starts the body and
            // needs none.
            rBlob.Append(CStringHelper::ms_pszCRLF);
        }
        OutputBoundaryHelper(rBlob, false);
        pPart->SerializeHelper(rBlob);
    }
    if (m_pContent != nullptr && m_pContent->GetSize() != 0)
    {
        rBlob.Append(m_pContent->GetData(), m_pContent->GetSize());
    }
    if (!m_vecpBodies.IsEmpty())
    {
        rBlob.Append(CStringHelper::ms_pszCRLF);
        OutputBoundaryHelper(rBlob, true);
    }

    if (!bTopLevel)
    {
        // Measured before the digits go in, since inserting them shifts everything after the
        // placeholder and makes uBodyStart stale.
        const unsigned int uLength = m_pContent != nullptr ? m_pContent->GetSize() : rBlob.GetSize() - uBodyStart;
        char szLength[16];
        const int nLength = snprintf(szLength, sizeof(szLength), "%u", uLength);
        // For 137 the "0" becomes "1" and "37" is inserted behind it. Offsets held by outer levels
        // lie further forward and stay valid, and their lengths are taken after this insertion, so
        // they include the added digits.
        rBlob[uPlaceholder] = static_cast<unsigned char>(szLength[0]);
        if (nLength > 1)
        {
            rBlob.Insert(uPlaceholder + 1, reinterpret_cast<const unsigned char*>(szLength + 1),
                         static_cast<unsigned int>(nLength - 1));
        }
    }
}
