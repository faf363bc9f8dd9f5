#include "SipStack/SipParser/CSipHeader.h"

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <memory>
#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Kernel/CMutex.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CQuotedString.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/ParserSimd.h"
#include "SipStack/SipParser/SipParserInternal.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipParser/SipParserResult.h"

bool CSipHeader::ms_bUseShortName = false;

namespace
{
// A CR LF followed by a blank folds the line; any other CR or LF, and the NUL, end the value.
bool IsValueEnd(const char* pc)
{
    if (*pc == '\0')
    {
        return true;
    }
    if (*pc == '\r' || *pc == '\n')
    {
        return !(pc[0] == '\r' && pc[1] == '\n' && (pc[2] == ' ' || pc[2] == '\t'));
    }
    return false;
}

// The next character of a value, stepping over the CR LF of a fold at once.
const char* NextInValue(const char* pc)
{
    return pc[0] == '\r' && pc[1] == '\n' ? pc + 2 : pc + 1;
}

// The first position at or after pc that holds c, or null when the value ends first.
const char* FindInValue(const char* pc, char c)
{
    for (; !IsValueEnd(pc); pc = NextInValue(pc))
    {
        if (*pc == c)
        {
            return pc;
        }
    }
    return nullptr;
}

QvResult AppendRange(CToken& rtok, const char* pcStart, const char* pcEnd)
{
    if (QV_FAILED(CStringHelper::AppendText(rtok, pcStart, static_cast<unsigned int>(pcEnd - pcStart))))
    {
        return resFE_UNEXPECTED;
    }
    return resS_OK;
}

using SipParserInternal::EndResult;

const char* const s_aszTOKEN_SEPARATOR[] = {" ", " ", " ", "/", "/"};

// Past the room of a message's block, the values split off a list go to blocks made for this
// many values each: a long list then costs a heap block per few dozen values, not several per
// value, and its time stays linear in its length.
constexpr size_t uOVERFLOW_VALUES = 32;
// A longer value's text takes heap records once its block is full.
constexpr size_t uOVERFLOW_VALUE_TEXT = 256;
constexpr size_t uOVERFLOW_STRING_RECORD = 48;

// The block for the values split off a list past the room of its message's block, the first
// of them uText bytes long; null without memory (they take the heap one by one then, as they
// would anyway). Out of line: most lists fit.
[[gnu::noinline]] CSipHeaderBlock* NewOverflowBlock(size_t uText)
{
    const size_t uPerValue =
        CSipHeaderBlock::RoomFor(sizeof(CSipHeader)) + CSipHeaderBlock::RoomFor(sizeof(CGenParamList)) +
        2 * CSipHeaderBlock::RoomFor(sizeof(CGenericParam)) +
        2 * (uText < uOVERFLOW_VALUE_TEXT ? uText : uOVERFLOW_VALUE_TEXT) + 4 * uOVERFLOW_STRING_RECORD;
    return CSipHeaderBlock::CreateWithRoom(uOVERFLOW_VALUES * uPerValue);
}

// The parse of each header makes its strings and objects in that header's block (the thread's
// own source for a header without one); the thread's own are put back at the end.
class CParseBlocks
{
public:
    CParseBlocks() : m_pRecords(nullptr), m_pObjects(nullptr), m_pUsed(nullptr), m_bSet(false) {}
    ~CParseBlocks()
    {
        if (m_bSet)
        {
            CStringRecordSource::SetForThread(m_pRecords);
            CSipHeaderBlock::SetObjectsForThread(m_pObjects);
        }
    }
    CParseBlocks(const CParseBlocks&) = delete;
    CParseBlocks& operator=(const CParseBlocks&) = delete;

    void Use(CSipHeaderBlock* pBlock)
    {
        if (!m_bSet)
        {
            // The thread's own are what the first change replaces.
            m_bSet = true;
            m_pUsed = pBlock;
            if (pBlock != nullptr)
            {
                m_pRecords = CStringRecordSource::SetForThread(pBlock);
                m_pObjects = CSipHeaderBlock::SetObjectsForThread(pBlock);
            }
            else
            {
                m_pRecords = CStringRecordSource::GetForThread();
                m_pObjects = CSipHeaderBlock::ObjectsForThread();
            }
            return;
        }
        if (pBlock == m_pUsed)
        {
            return;
        }
        CStringRecordSource::SetForThread(pBlock != nullptr ? pBlock : m_pRecords);
        CSipHeaderBlock::SetObjectsForThread(pBlock != nullptr ? pBlock : m_pObjects);
        m_pUsed = pBlock;
    }

private:
    CStringRecordSource* m_pRecords;
    CSipHeaderBlock* m_pObjects;
    CSipHeaderBlock* m_pUsed;
    bool m_bSet;
};

// The bytes a scan over a value must look at: where the value may end (NUL, CR, LF), the list
// and parameter separators and, in text that groups, the quote and angle bracket. All others
// are skipped in a tight loop.
struct SStopBytes
{
    bool abPlain[256];
    bool abGrouping[256];
    bool abEnd[256];
    // The first bytes of a value that may be empty (the NUL, a line end, a list's or a
    // parameter's separator).
    bool abEmptyStart[256];
};

constexpr SStopBytes MakeStopBytes()
{
    SStopBytes st = {};
    for (const unsigned char c : {'\0', '\r', '\n'})
    {
        st.abPlain[c] = st.abGrouping[c] = st.abEnd[c] = true;
    }
    for (const unsigned char c : {',', ';'})
    {
        st.abPlain[c] = st.abGrouping[c] = true;
    }
    st.abGrouping[static_cast<unsigned char>('"')] = true;
    st.abGrouping[static_cast<unsigned char>('<')] = true;
    for (const unsigned char c : {'\0', '\r', ',', '&'})
    {
        st.abEmptyStart[c] = true;
    }
    return st;
}
constexpr SStopBytes s_stStop = MakeStopBytes();

// Where the value after a list's comma starts.
const char* PastComma(const char* pcComma)
{
    const char* pcRest = pcComma + 1;
    // One blank after the comma is the usual separator: stepped over without the general skip.
    if (pcRest[0] == ' ' && static_cast<unsigned char>(pcRest[1]) > ' ')
    {
        ++pcRest;
    }
    else
    {
        CStringHelper::SkipLWS(pcRest);
    }
    return pcRest;
}

// The first byte at or after pc that the table stops at (every table stops at the NUL).
const char* SkipToStop(const char* pc, const bool* pabStop)
{
    return CStringHelper::SkipPassing(pc, [pabStop](unsigned char uc) { return !pabStop[uc]; });
}

// SkipToStop for a string value's scan (the plain or grouping table), 16 bytes per step while
// that many remain before pcEnd: a long value (a Call-ID) is passed over without a test per byte.
const char* SkipToValueStop(const char* pc, const char* pcEnd, bool bGrouping)
{
#if defined(KV_PARSER_SSE2)
    while (pcEnd - pc >= 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pc));
        __m128i vStop = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_set1_epi8(';')))));
        if (bGrouping)
        {
            vStop = _mm_or_si128(
                vStop, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))));
        }
        const unsigned int uStop = static_cast<unsigned int>(_mm_movemask_epi8(vStop));
        if (uStop != 0)
        {
            return pc + __builtin_ctz(uStop);
        }
        pc += 16;
    }
#else
    // The scalar scan stops at the NUL every value ends with.
    static_cast<void>(pcEnd);
#endif
    return SkipToStop(pc, bGrouping ? s_stStop.abGrouping : s_stStop.abPlain);
}
}  // namespace

QvResult CSipHeader::InitializeCSipHeader()
{
    ms_bUseShortName = false;
    return resS_OK;
}

ESipHeaderType CSipHeader::RefusedType(ESipHeaderType eHeader)
{
    QvAssert(eHeader <= eHDR_EXTENSION);
    return eHDR_EXTENSION;
}

namespace
{
// What a header without raw text copies into its own slot.
const CRawHeader& NoRawHeader()
{
    static const CRawHeader s_raw;
    return s_raw;
}
}  // namespace

CSipHeader::CSipHeader(const CSipHeader& rOther)
    : m_eType(rOther.m_eType),
      m_eDataType(rOther.m_eDataType),
      m_pParamList(nullptr),
      m_pNextHeader(nullptr),
      m_pRawHeader(rOther.m_pRawHeader != nullptr ? &m_ownRaw : nullptr),
      m_ownRaw(rOther.m_pRawHeader != nullptr ? *rOther.m_pRawHeader : NoRawHeader()),
      m_pBlock(nullptr),
      m_pTail(nullptr)
{
    // The value and raw text are copy-made, not made empty and then assigned.
    if (IsTokenKind())
    {
        new (&m_value.m_tokens) STokenForm(rOther.m_value.m_tokens);
    }
    else
    {
        ConstructOtherValue();
        CopyValue(rOther);
    }
    if (rOther.m_pParamList != nullptr)
    {
        m_pParamList = new (std::nothrow) CGenParamList(*rOther.m_pParamList);
    }
    // The tail first: another reader may be making it into the chain.
    if (rOther.HasTail() || rOther.m_pNextHeader != nullptr)
    {
        CopyChainAfter(rOther);
    }
}

CSipHeader& CSipHeader::operator=(const CSipHeader& rOther)
{
    if (this == &rOther)
    {
        return *this;
    }
    CopySingleHeader(rOther);
    CopyChainAfter(rOther);
    return *this;
}

void CSipHeader::CopyChainAfter(const CSipHeader& rOther)
{
    CSipHeader* pLast = this;
    for (const CSipHeader* pSource = rOther.Next(); pSource != nullptr; pSource = pSource->Next())
    {
        CSipHeader* pCopy = new (std::nothrow) CSipHeader(pSource->m_eType);
        if (pCopy == nullptr)
        {
            break;
        }
        pCopy->CopyIntoNew(*pSource);
        pLast->m_pNextHeader = pCopy;
        pLast = pCopy;
    }
}

void CSipHeader::DeleteParamList()
{
    delete m_pParamList;
}

void CSipHeader::DeleteChain(CSipHeader* pHeader)
{
    // Iterative, so a chain of many received values cannot exhaust the stack. The values of a
    // received list share a block: their references to it go in one step instead of one each.
    CSipHeaderBlock* pBatch = nullptr;
    unsigned int uBatch = 0;
    while (pHeader != nullptr)
    {
        // Unmade values go with the header that keeps them: nothing is made to be deleted.
        CSipHeader* const pNext = pHeader->m_pNextHeader;
        pHeader->m_pNextHeader = nullptr;
        CSipHeaderBlock* const pBlock = CSipHeaderBlock::BlockOf(pHeader);
        if (pBlock == nullptr || (pBatch != nullptr && pBlock != pBatch))
        {
            delete pHeader;
        }
        else
        {
            pHeader->~CSipHeader();
            CSipHeaderBlock::FreeKeepingReference(pHeader);
            pBatch = pBlock;
            ++uBatch;
        }
        pHeader = pNext;
    }
    if (pBatch != nullptr)
    {
        pBatch->Release(uBatch);
    }
}

// ---- Value storage ----

bool CSipHeader::HasFlag(uint16_t uFlag) const
{
    return (g_astHeaderDescriptor[m_eType].uFlags & uFlag) != 0;
}

void CSipHeader::ConstructOtherValue()
{
    switch (m_eDataType)
    {
    case eDT_NAMEADDR:
    case eDT_CONTACT: new (&m_value.m_nameAddr) SNameAddrForm(); break;
    case eDT_PARAMETER: new (&m_value.m_param) CGenericParam(CGenericParam::eCS_SIP_HEADER); break;
    case eDT_DATE: new (&m_value.m_date) CDate(); break;
    case eDT_MAILBOX: new (&m_value.m_mailbox) CMailboxUri(); break;
    default: new (&m_value.m_tokens) STokenForm(); break;
    }
}

void CSipHeader::DestroyOtherValue()
{
    switch (m_eDataType)
    {
    case eDT_NAMEADDR:
    case eDT_CONTACT: m_value.m_nameAddr.~SNameAddrForm(); break;
    case eDT_PARAMETER: m_value.m_param.~CGenericParam(); break;
    case eDT_DATE: m_value.m_date.~CDate(); break;
    case eDT_MAILBOX: m_value.m_mailbox.~CMailboxUri(); break;
    default: m_value.m_tokens.~STokenForm(); break;
    }
}

void CSipHeader::CopyValue(const CSipHeader& rOther)
{
    switch (m_eDataType)
    {
    case eDT_NAMEADDR:
    case eDT_CONTACT:
        m_value.m_nameAddr.m_nameAddr = rOther.m_value.m_nameAddr.m_nameAddr;
        m_value.m_nameAddr.m_bWildcard = rOther.m_value.m_nameAddr.m_bWildcard;
        break;
    case eDT_PARAMETER: m_value.m_param = rOther.m_value.m_param; break;
    case eDT_DATE: m_value.m_date = rOther.m_value.m_date; break;
    case eDT_MAILBOX: m_value.m_mailbox = rOther.m_value.m_mailbox; break;
    default:
        m_value.m_tokens.m_tok1 = rOther.m_value.m_tokens.m_tok1;
        m_value.m_tokens.m_tok2 = rOther.m_value.m_tokens.m_tok2;
        m_value.m_tokens.m_tok3 = rOther.m_value.m_tokens.m_tok3;
        m_value.m_tokens.m_hostPort = rOther.m_value.m_tokens.m_hostPort;
        break;
    }
}

void CSipHeader::ResetValue()
{
    switch (m_eDataType)
    {
    case eDT_NAMEADDR:
    case eDT_CONTACT:
        m_value.m_nameAddr.m_nameAddr.Reset();
        m_value.m_nameAddr.m_bWildcard = false;
        break;
    case eDT_PARAMETER: m_value.m_param.Reset(); break;
    case eDT_DATE: m_value.m_date.Reset(); break;
    case eDT_MAILBOX: m_value.m_mailbox.Reset(); break;
    default:
        m_value.m_tokens.m_tok1 = "";
        // An extension header's second token is its name, which is not part of the value.
        if (m_eType != eHDR_EXTENSION)
        {
            m_value.m_tokens.m_tok2 = "";
        }
        m_value.m_tokens.m_tok3 = "";
        m_value.m_tokens.m_hostPort.Reset();
        break;
    }
}

void CSipHeader::Reset(EResetLevel eLevel)
{
    delete m_pParamList;
    m_pParamList = nullptr;
    ResetValue();
    if ((eLevel & 0x1) != 0)
    {
        DeleteChain(m_pNextHeader);
        m_pNextHeader = nullptr;
        if (m_pTail.load(std::memory_order_relaxed) != nullptr)
        {
            DropTail();
        }
    }
    if ((eLevel & 0x2) != 0)
    {
        DropRawHeader();
    }
}

// ---- Names ----

const char* CSipHeader::GetLongHeaderName() const
{
    if (m_eType == eHDR_EXTENSION)
    {
        return m_value.m_tokens.m_tok2.GetSize() >= 2 ? m_value.m_tokens.m_tok2.CStr() : nullptr;
    }
    return QvGetHeaderLongName(m_eType);
}

const char* CSipHeader::GetShortHeaderName() const
{
    if (m_eType == eHDR_EXTENSION)
    {
        return m_value.m_tokens.m_tok2.GetSize() == 1 ? m_value.m_tokens.m_tok2.CStr() : nullptr;
    }
    return g_astHeaderDescriptor[m_eType].pszShortName;
}

const char* CSipHeader::GetHeaderName() const
{
    if (ms_bUseShortName)
    {
        const char* pszShort = GetShortHeaderName();
        if (pszShort != nullptr)
        {
            return pszShort;
        }
    }
    return GetLongHeaderName();
}

void CSipHeader::SetExtensionName(const CString& rstrName)
{
    if (m_eType == eHDR_EXTENSION)
    {
        m_value.m_tokens.m_tok2 = rstrName;
    }
}

// ---- Chain ----

bool CSipHeader::CanChainWith(const CSipHeader* pNew) const
{
    return pNew != nullptr && HasFlag(uHDRFLAG_LIST) && pNew->m_eType == m_eType;
}

CSipHeader* CSipHeader::GetLast()
{
    CSipHeader* pLast = this;
    for (CSipHeader* pNext = pLast->Next(); pNext != nullptr; pNext = pLast->Next())
    {
        pLast = pNext;
    }
    return pLast;
}

QvResult CSipHeader::AppendNextHeader(CSipHeader* pNew, bool bKeepOnFailure)
{
    QvAssert(pNew != nullptr);
    if (pNew == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (!CanChainWith(pNew))
    {
        if (!bKeepOnFailure)
        {
            delete pNew;
        }
        return resFE_INVALID_ARGUMENT;
    }
    GetLast()->m_pNextHeader = pNew;
    return resS_OK;
}

QvResult CSipHeader::InsertNextHeader(unsigned int uIndex, CSipHeader* pNew, bool bKeepOnFailure)
{
    if (!CanChainWith(pNew) || pNew->m_pNextHeader != nullptr || pNew->HasTail() || uIndex > GetNbNextHeaders())
    {
        if (!bKeepOnFailure)
        {
            delete pNew;
        }
        return resFE_INVALID_ARGUMENT;
    }
    CSipHeader* pBefore = this;
    for (unsigned int i = 0; i < uIndex; ++i)
    {
        pBefore = pBefore->Next();
    }
    pNew->m_pNextHeader = pBefore->Next();
    pBefore->m_pNextHeader = pNew;
    return resS_OK;
}

QvResult CSipHeader::ReplaceNextHeader(CSipHeader* pNew)
{
    if (pNew != nullptr && !CanChainWith(pNew))
    {
        delete pNew;
        return resFE_INVALID_ARGUMENT;
    }
    DeleteChain(m_pNextHeader);
    m_pNextHeader = pNew;
    if (m_pTail.load(std::memory_order_relaxed) != nullptr)
    {
        DropTail();
    }
    return resS_OK;
}

CSipHeader* CSipHeader::UnlinkNextHeader(unsigned int uIndex)
{
    CSipHeader* pBefore = this;
    for (unsigned int i = 0; i < uIndex && pBefore != nullptr; ++i)
    {
        pBefore = pBefore->Next();
    }
    if (pBefore == nullptr || pBefore->Next() == nullptr)
    {
        return nullptr;
    }
    CSipHeader* pUnlinked = pBefore->m_pNextHeader;
    pBefore->m_pNextHeader = pUnlinked->Next();
    pUnlinked->m_pNextHeader = nullptr;
    return pUnlinked;
}

CSipHeader* CSipHeader::DetachNextHeaders()
{
    CSipHeader* pNext = Next();
    m_pNextHeader = nullptr;
    return pNext;
}

QvResult CSipHeader::RemoveNextHeader(unsigned int uIndex)
{
    CSipHeader* pRemoved = UnlinkNextHeader(uIndex);
    if (pRemoved == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    delete pRemoved;
    return resS_OK;
}

CSipHeader* CSipHeader::InternalGetNextHeader(unsigned int uIndex) const
{
    CSipHeader* pHeader = Next();
    for (unsigned int i = 0; i < uIndex && pHeader != nullptr; ++i)
    {
        pHeader = pHeader->Next();
    }
    return pHeader;
}

unsigned int CSipHeader::GetNbNextHeaders() const
{
    unsigned int uCount = 0;
    for (const CSipHeader* pHeader = Next(); pHeader != nullptr; pHeader = pHeader->Next())
    {
        ++uCount;
    }
    return uCount;
}

unsigned int CSipHeader::GetNbParsedHeaders() const
{
    unsigned int uCount = 0;
    for (const CSipHeader* pHeader = this; pHeader != nullptr; pHeader = pHeader->Next())
    {
        if (pHeader->IsParsedDataAvailable() || pHeader->IsEmptyHeader())
        {
            ++uCount;
        }
    }
    return uCount;
}

// ---- Parameters ----

CGenParamList* CSipHeader::InternalGetParamList(QvResult* pRes) const
{
    QvResult res = resS_OK;
    if (!HasFlag(uHDRFLAG_PARAMETERS))
    {
        res = resFE_UNEXPECTED;
    }
    else if (m_pParamList == nullptr)
    {
        res = resSW_SIPPARSER_NOTHING_THERE;
    }
    if (pRes != nullptr)
    {
        *pRes = res;
    }
    return res == resS_OK ? m_pParamList : nullptr;
}

QvResult CSipHeader::SetParamList(CGenParamList* pList)
{
    if (!HasFlag(uHDRFLAG_PARAMETERS))
    {
        delete pList;
        return resFE_UNEXPECTED;
    }
    if (pList != m_pParamList)
    {
        delete m_pParamList;
        m_pParamList = pList;
    }
    return resS_OK;
}

CToken* CSipHeader::GetParam(const char* pszName, EParameterCreationBehavior eBehavior, QvResult* pRes)
{
    QvResult res = resS_OK;
    CToken* ptokValue = nullptr;
    InternalGetParamList(&res);
    if (res == resSW_SIPPARSER_NOTHING_THERE && eBehavior == eCREATE)
    {
        m_pParamList = new (std::nothrow) CGenParamList();
        res = m_pParamList != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
    }
    if (res == resS_OK && pszName != nullptr)
    {
        unsigned int uIndex = m_pParamList->FindIndex(pszName);
        if (uIndex == m_pParamList->GetSize() && eBehavior == eCREATE)
        {
            m_pParamList->Append(new (std::nothrow)
                                     CGenericParam(CGenericParam::eCS_SIP_HEADER, CString(pszName), CString()));
        }
        CGenericParam* pParam = m_pParamList->InternalGetAt(uIndex);
        if (pParam != nullptr)
        {
            ptokValue = &pParam->GetValue();
        }
    }
    if (pRes != nullptr)
    {
        *pRes = res;
    }
    return ptokValue;
}

const CToken* CSipHeader::GetParam(const char* pszName, QvResult* pRes) const
{
    return const_cast<CSipHeader*>(this)->GetParam(pszName, eDONT_CREATE, pRes);
}

QvResult CSipHeader::SetParam(const char* pszName, const CString& rstrValue)
{
    QvResult res = resS_OK;
    CToken* ptokValue = GetParam(pszName, eCREATE, &res);
    if (ptokValue == nullptr)
    {
        return QV_FAILED(res) ? res : resFE_INVALID_ARGUMENT;
    }
    *ptokValue = rstrValue;
    return resS_OK;
}

// ---- Raw text and state ----

QvResult CSipHeader::SetRawHeader(CRawHeader* pRaw)
{
    if (pRaw != nullptr && m_eType == eHDR_EXTENSION && m_value.m_tokens.m_tok2.IsEmpty())
    {
        if (pRaw == &m_ownRaw)
        {
            DropRawHeader();
        }
        else
        {
            delete pRaw;
        }
        return resFE_INVALID_ARGUMENT;
    }
    if (pRaw != m_pRawHeader)
    {
        DropRawHeader();
        m_pRawHeader = pRaw;
    }
    return resS_OK;
}

QvResult CSipHeader::TakeRawHeader(CRawHeader& rRaw)
{
    if (m_eType == eHDR_EXTENSION && m_value.m_tokens.m_tok2.IsEmpty())
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (&rRaw != m_pRawHeader)
    {
        DropRawHeader();
        m_ownRaw.TakeFrom(rRaw);
        m_pRawHeader = &m_ownRaw;
    }
    return resS_OK;
}

void CSipHeader::DropRawHeader()
{
    if (m_pRawHeader == &m_ownRaw)
    {
        // The slot keeps no text alive once it is not in use.
        m_ownRaw.Clear();
    }
    else
    {
        delete m_pRawHeader;
    }
    m_pRawHeader = nullptr;
}

bool CSipHeader::IsOtherParsedDataAvailable() const
{
    // The token and name-address kinds are judged inline.
    switch (m_eDataType)
    {
    case eDT_PARAMETER: return !m_value.m_param.GetName().IsEmpty();
    case eDT_DATE: return !(m_value.m_date == CDate());
    case eDT_MAILBOX:
        return !m_value.m_mailbox.GetLocalPart().IsEmpty() || !m_value.m_mailbox.GetDomain().GetHost().IsEmpty();
    default: return !m_value.m_tokens.m_tok1.IsEmpty();
    }
}

bool CSipHeader::IsEmptyHeader() const
{
    return HasFlag(uHDRFLAG_EMPTY_ALLOWED) && (m_pRawHeader == nullptr || m_pRawHeader->GetValueSize() == 0) &&
           !IsParsedDataAvailable();
}

bool CSipHeader::IsEmptyBody(const char* pcPos) const
{
    // Most values start with a byte that tells at once.
    if (!s_stStop.abEmptyStart[static_cast<unsigned char>(*pcPos)])
    {
        return false;
    }
    if (*pcPos == '\0' || CStringHelper::IsLineTerminator(pcPos))
    {
        return true;
    }
    return m_eDataType != eDT_FREE_STRING && (*pcPos == ',' || *pcPos == '&');
}

bool CSipHeader::IsNameAddrForcedHeader() const
{
    switch (m_eType)
    {
    case eHDR_ALERT_INFO:
    case eHDR_CALL_INFO:
    case eHDR_ERROR_INFO:
    case eHDR_HISTORY_INFO:
    case eHDR_IDENTITY_INFO:
    case eHDR_P_ASSOCIATED_URI:
    case eHDR_P_CALLED_PARTY_ID:
    case eHDR_PATH:
    case eHDR_RECORD_ROUTE:
    case eHDR_ROUTE:
    case eHDR_SERVICE_ROUTE: return true;
    default: return false;
    }
}

// ---- Parsing ----

void CSipHeader::NewParamList()
{
    delete m_pParamList;
    m_pParamList = new (m_pBlock) CGenParamList();
    if (m_pParamList != nullptr)
    {
        // Its parameters go where the list itself lives, whose block it holds.
        m_pParamList->SetParamBlock(CSipHeaderBlock::BlockOf(m_pParamList));
    }
}

// Inlined into the value parse, its one caller: the common case is one test of the cursor.
[[gnu::always_inline]] inline QvResult CSipHeader::TryToParseParams(const char*& rpcPos, const char* pcEnd)
{
    if (m_eDataType == eDT_AUTHENTICATION)
    {
        NewParamList();
        return m_pParamList != nullptr ? m_pParamList->Parse(CGenericParam::eCS_SIP_HEADER, rpcPos, pcEnd,
                                                             CGenParamList::eNO_SEPARATOR_FIRST, ',')
                                       : resFE_OUT_OF_MEMORY;
    }
    if (*rpcPos == ';')
    {
        NewParamList();
        return m_pParamList != nullptr ? m_pParamList->Parse(CGenericParam::eCS_SIP_HEADER, rpcPos, pcEnd,
                                                             CGenParamList::eSEPARATOR_FIRST, ';')
                                       : resFE_OUT_OF_MEMORY;
    }
    return EndResult(rpcPos);
}

// Inlined into Parse and the walk: it runs for every value of every header.
[[gnu::always_inline]] inline QvResult CSipHeader::ParseSingleHeader(const char*& rpcPos, const char* pcEnd)
{
    QvResult res = resS_SIPPARSER_DATA_FOLLOWS;
    if (IsEmptyBody(rpcPos))
    {
        if (!HasFlag(uHDRFLAG_EMPTY_ALLOWED))
        {
            Reset(eRESET_VALUE);
            return resFE_INVALID_ARGUMENT;
        }
    }
    else
    {
        // A single token (each value of a token list) is read here, without the dispatch of
        // ParseBody, which does the same.
        if (m_eDataType == eDT_TOKEN)
        {
            res = m_value.m_tokens.m_tok1.Parse(rpcPos);
            if (QV_FAILED(res))
            {
                res = resFE_UNEXPECTED;
            }
        }
        else
        {
            res = ParseBody(rpcPos, pcEnd);
        }
        if (QV_FAILED(res))
        {
            Reset(eRESET_VALUE);
            return res;
        }
    }
    if (HasFlag(uHDRFLAG_PARAMETERS))
    {
        res = TryToParseParams(rpcPos, pcEnd);
        if (QV_FAILED(res))
        {
            Reset(eRESET_VALUE);
        }
    }
    return res;
}

QvResult CSipHeader::Parse(unsigned int uCount)
{
    // The type first, then the tail: a list's next header may be being made by a reader on
    // another thread until its tail is gone.
    const bool bList = HasFlag(uHDRFLAG_COMMA_SEPARATED);
    if (bList && HasTail())
    {
        // A tail is kept only once its values are known to parse: with this value parsed, the
        // whole chain is.
        if (uCount == 0 && IsParsedDataAvailable())
        {
            return resS_OK;
        }
        MakeTail();
    }
    else if (m_pNextHeader == nullptr)
    {
        // A lone header (most of a message's, and most lists hold one value): the walk below
        // without its list state, unless the value is followed by more of the list.
        if (!IsParsedDataAvailable())
        {
            if (m_pRawHeader == nullptr)
            {
                if (!IsEmptyHeader())
                {
                    return resFE_UNEXPECTED;
                }
            }
            else
            {
                const char* pcStart = nullptr;
                unsigned int uLength = 0;
                const CString& rstrText = m_pRawHeader->GetValueText(pcStart, uLength);
                const char* const pcEnd = pcStart + uLength;
                const char* pc = pcStart;
                CParseBlocks blocks;
                blocks.Use(m_pBlock);
                QvResult res = ParseSingleHeader(pc, pcEnd);
                if (QV_SUCCEEDED(res) && pc != pcEnd)
                {
                    if (bList && *pc == ',')
                    {
                        if (uCount == 0 && KeepTail(rstrText, pcStart, pc, pcEnd, res))
                        {
                            return res;
                        }
                        // The walk splits the rest off, this value being parsed up to the comma.
                        SListText stList;
                        stList.pcParsedTo = pc;
                        return WalkChain(this, stList, uCount, false);
                    }
                    Reset(eRESET_VALUE);
                    res = resFE_UNEXPECTED;
                }
                if (QV_FAILED(res))
                {
                    return res;
                }
            }
        }
        if (uCount == 0)
        {
            return resS_OK;
        }
        if (uCount == 1)
        {
            return IsParsedDataAvailable() ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
        }
        return resSW_SIPPARSER_FEWER_HEADERS;
    }
    SListText stList;
    return WalkChain(this, stList, uCount, true);
}

QvResult CSipHeader::WalkChain(CSipHeader* pCurrent, SListText& rst, unsigned int uCount, bool bMayKeepTail)
{
    // What is parsed out of a received header lives in the block of the header.
    CParseBlocks blocks;
    QvResult res = resS_SIPPARSER_DATA_FOLLOWS;
    unsigned int uRemaining = uCount;
    // A received list value is split as it is parsed: the values after the first stay in the
    // first header's text (held in rst, not copied) until each is parsed or the walk stops, so a
    // list costs time linear in its length. rst.pcPending is where pCurrent's value starts in
    // that text; null when pCurrent reads its own raw text.
    while (pCurrent != nullptr)
    {
        if (rst.pcPending != nullptr || rst.pcParsedTo != nullptr || !pCurrent->IsParsedDataAvailable())
        {
            if (rst.pcPending == nullptr && pCurrent->m_pRawHeader == nullptr)
            {
                if (!IsEmptyHeader())
                {
                    return resFE_UNEXPECTED;
                }
            }
            else
            {
                const bool bOwnText = rst.pcPending == nullptr;
                // The text a value read in its own raw text lies in: only a list's text must
                // outlive its first value's raw text, which splitting replaces, and it is taken
                // when the value is split.
                const CString* pstrOwnText = nullptr;
                if (bOwnText)
                {
                    // Read where it lies (a received value may still be in the received text).
                    unsigned int uLength = 0;
                    pstrOwnText = &pCurrent->m_pRawHeader->GetValueText(rst.pcPending, uLength);
                    rst.pcPendingEnd = rst.pcPending + uLength;
                }
                const char* const pcStart = rst.pcPending;
                const char* const pcEnd = rst.pcPendingEnd;
                const char* pc = pcStart;
                rst.pcPending = nullptr;
                blocks.Use(pCurrent->m_pBlock);
                if (rst.pcParsedTo != nullptr)
                {
                    // Parsed before the walk, in its own text: the parse stopped at a comma.
                    pc = rst.pcParsedTo;
                    rst.pcParsedTo = nullptr;
                    res = resS_SIPPARSER_DATA_FOLLOWS;
                }
                else
                {
                    res = pCurrent->ParseSingleHeader(pc, pcEnd);
                }
                if (QV_SUCCEEDED(res) && *pc == ',' && pCurrent->HasFlag(uHDRFLAG_COMMA_SEPARATED))
                {
                    if (bOwnText)
                    {
                        // The rest of a list of plain tokens, when nothing follows this value in
                        // the chain, waits unsplit until the chain is walked.
                        if (bMayKeepTail && uCount == 0 && pCurrent->m_pNextHeader == nullptr && !pCurrent->HasTail() &&
                            pCurrent->KeepTail(*pstrOwnText, pcStart, pc, pcEnd, res))
                        {
                            return res;
                        }
                        rst.strText = *pstrOwnText;
                        rst.tokName = pCurrent->m_pRawHeader->GetName();
                    }
                    res = pCurrent->SplitAtComma(rst.tokName, pcStart, pc, rst.pcPending);
                    if (QV_FAILED(res))
                    {
                        pCurrent->Reset(eRESET_VALUE);
                    }
                }
                else if (QV_SUCCEEDED(res) && pc != pcEnd)
                {
                    pCurrent->Reset(eRESET_VALUE);
                    res = resFE_UNEXPECTED;
                }
                // A value taken from a list keeps the rest of the list as its text, as a header
                // split off unparsed would.
                if (!bOwnText && rst.pcPending == nullptr &&
                    QV_FAILED(pCurrent->SetRawText(rst.tokName, pcStart, pcEnd)) && QV_SUCCEEDED(res))
                {
                    pCurrent->Reset(eRESET_VALUE);
                    res = resFE_OUT_OF_MEMORY;
                }
                if (QV_FAILED(res))
                {
                    return res;
                }
            }
        }
        if (uCount != 0)
        {
            if (uRemaining == 1)
            {
                // The values not parsed yet go to the next header as its text.
                if (rst.pcPending != nullptr &&
                    QV_FAILED(pCurrent->m_pNextHeader->SetRawText(rst.tokName, rst.pcPending, rst.pcPendingEnd)))
                {
                    return resFE_OUT_OF_MEMORY;
                }
                return pCurrent->GetLast()->IsParsedDataAvailable() ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
            }
            --uRemaining;
            if (pCurrent->Next() == nullptr)
            {
                return resSW_SIPPARSER_FEWER_HEADERS;
            }
        }
        pCurrent = pCurrent->Next();
    }
    return resS_OK;
}

// ---- Values kept unsplit ----

namespace
{
// The bytes of a plain token as the header names' set has them as built, but for "%": a run of
// them is one token to the token parse.
constexpr bool IsPlainTokenByte(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '\'' ||
           c == '*' || c == '+' || c == '-' || c == '.' || c == '_' || c == '~' || c == '`';
}

struct SPlainTokenBytes
{
    bool ab[256];
};

constexpr SPlainTokenBytes MakePlainTokenBytes()
{
    SPlainTokenBytes st = {};
    for (int c = 0; c < 256; ++c)
    {
        st.ab[c] = IsPlainTokenByte(c);
    }
    return st;
}
constexpr SPlainTokenBytes s_stPlainToken = MakePlainTokenBytes();

const char* SkipBlanks(const char* pc)
{
    while (*pc == ' ' || *pc == '\t')
    {
        ++pc;
    }
    return pc;
}

#if defined(KV_PARSER_SSE2)
// Marks in rvBad the bytes of v, whose bytes before them are vPrev, that break the usual form:
// a byte that is no token byte, comma or blank; a comma without a blank right after it; a blank
// without a comma before it or a token byte after it.
[[gnu::always_inline]] inline void MarkUnusual(__m128i v, __m128i vPrev, __m128i& rvBad)
{
    const __m128i vLower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i vLetter =
        _mm_and_si128(_mm_cmpgt_epi8(vLower, _mm_set1_epi8('a' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), vLower));
    // "-", ".", "/" and the digits, "/" taken out.
    const __m128i vDigit = _mm_andnot_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8('/')),
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('-' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), v)));
    const __m128i vToken = _mm_or_si128(vLetter, vDigit);
    const __m128i vBlank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    const __m128i vComma = _mm_cmpeq_epi8(v, _mm_set1_epi8(','));
    const __m128i vBlankBefore = _mm_cmpeq_epi8(vPrev, _mm_set1_epi8(' '));
    const __m128i vCommaBefore = _mm_cmpeq_epi8(vPrev, _mm_set1_epi8(','));
    const __m128i vAny = _mm_or_si128(_mm_or_si128(vToken, vComma), vBlank);
    rvBad = _mm_or_si128(rvBad, _mm_xor_si128(vBlank, vCommaBefore));
    rvBad = _mm_or_si128(rvBad, _mm_andnot_si128(vToken, vBlankBefore));
    rvBad = _mm_or_si128(rvBad, _mm_andnot_si128(vAny, _mm_cmpeq_epi8(v, v)));
}

// The usual list written the usual way, 16 bytes per step: tokens of letters, digits, "-" and "."
// each followed by exactly ", " but the last, from pc to pcEnd (at least 16 bytes). True when the
// text is exactly so; false tells nothing (the byte-wise check decides then). Reads stay inside
// the text: the last step reads the 16 bytes that end it, some looked at again.
bool IsUsualTokenList(const char* pc, const char* pcEnd)
{
    const char* const pcStart = pc;
    __m128i vBad = _mm_setzero_si128();
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pc));
    // A blank counts as the byte before the text: its first byte must start a token.
    __m128i vPrev = _mm_or_si128(_mm_slli_si128(v, 1), _mm_cvtsi32_si128(' '));
    while (true)
    {
        MarkUnusual(v, vPrev, vBad);
        pc += 16;
        if (pc >= pcEnd)
        {
            break;
        }
        if (pcEnd - pc < 16)
        {
            pc = pcEnd - 16;
        }
        // pc is past the first byte here: the byte before it is in the text.
        QvAssert(pc > pcStart);
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pc));
        vPrev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pc - 1));
    }
    // No comma or blank at the end.
    return _mm_movemask_epi8(vBad) == 0 && pcEnd[-1] != ',' && pcEnd[-1] != ' ';
}
#endif

// Whether the walk of Parse splits the text from pc to pcEnd (a NUL after it) into values that
// are each one plain token and parse without fail: tokens separated by commas, blanks around
// them. Anything else (parameters, quotes, folds, empty values, a comma at the end, a token
// set changed since it was built) is left to the walk.
bool IsPlainTokenList(const char* pc, const char* pcEnd)
{
    // A token longer than the token parse takes cannot be in a text this short.
    if (!CToken::IsHeaderNameSetAsBuilt() || CToken::IsEscaped(CToken::eCS_SIP_HEADER) || pcEnd - pc > 0xFFFF)
    {
        return false;
    }
#if defined(KV_PARSER_SSE2)
    if (pcEnd - pc >= 16 && IsUsualTokenList(pc, pcEnd))
    {
        return true;
    }
#endif
    // No bound needed below: the bytes after pcEnd start with a NUL, which no test takes, and
    // each byte is read only after the one before it was taken.
    const bool* const pab = s_stPlainToken.ab;
    if (!pab[static_cast<unsigned char>(*pc)])
    {
        return false;
    }
    while (true)
    {
        // A token: its first byte is known to be one.
        ++pc;
        while (pab[static_cast<unsigned char>(pc[0])] && pab[static_cast<unsigned char>(pc[1])] &&
               pab[static_cast<unsigned char>(pc[2])] && pab[static_cast<unsigned char>(pc[3])])
        {
            pc += 4;
        }
        while (pab[static_cast<unsigned char>(*pc)])
        {
            ++pc;
        }
        // The usual separator, a comma and one blank before the next token.
        if (pc[0] == ',' && pc[1] == ' ' && pab[static_cast<unsigned char>(pc[2])])
        {
            pc += 2;
            continue;
        }
        pc = SkipBlanks(pc);
        if (pc >= pcEnd)
        {
            return pc == pcEnd;
        }
        if (*pc != ',')
        {
            return false;
        }
        pc = SkipBlanks(pc + 1);
        if (!pab[static_cast<unsigned char>(*pc)])
        {
            return false;
        }
    }
}

// Locks for making unmade values, spread over headers by their address.
CMutex s_amutexTail[16];

CMutex& TailLock(const void* p)
{
    return s_amutexTail[(reinterpret_cast<uintptr_t>(p) >> 8) % (sizeof(s_amutexTail) / sizeof(s_amutexTail[0]))];
}
}  // namespace

bool CSipHeader::KeepTail(const CString& rstrText, const char* pcValue, const char* pcComma, const char* pcEnd,
                          QvResult& rres)
{
    const char* const pcStart = PastComma(pcComma);
    if (m_eDataType != eDT_TOKEN || !CanChainWith(this) || !IsPlainTokenList(pcStart, pcEnd))
    {
        return false;
    }
    const CToken& rtokName = m_pRawHeader->GetName();
    void* const pPlace = CSipHeaderBlock::Allocate(sizeof(STail), m_pBlock, false);
    if (pPlace == nullptr)
    {
        return false;
    }
    STail* const pTail = new (pPlace) STail();
    // The block this header lives in keeps its received text as long as the header.
    if (m_pBlock == nullptr || &rstrText != &m_pBlock->KeptText())
    {
        pTail->strText = rstrText;
    }
    pTail->strName = rtokName;
    pTail->pcStart = pcStart;
    pTail->pcEnd = pcEnd;
    m_pTail.store(pTail, std::memory_order_release);
    rres = resS_OK;
    if (QV_FAILED(EndValueAtComma(rtokName, pcValue, pcComma)))
    {
        DropTail();
        Reset(eRESET_VALUE);
        rres = resFE_OUT_OF_MEMORY;
    }
    return true;
}

void CSipHeader::DropTail()
{
    STail* const pTail = m_pTail.load(std::memory_order_relaxed);
    m_pTail.store(nullptr, std::memory_order_release);
    pTail->~STail();
    CSipHeaderBlock::Free(pTail);
}

void CSipHeader::MakeTail() const
{
    // Readers of one parsed message may walk its chains at once: one makes, the others wait.
    CScopedLock<CMutex> lock(TailLock(this));
    STail* const pTail = m_pTail.load(std::memory_order_relaxed);
    if (pTail == nullptr)
    {
        return;
    }
    CSipHeader* const pThis = const_cast<CSipHeader*>(this);
    // The split Parse would have made at the comma, then its walk on from the new value.
    const char* const pcComma =
        static_cast<const char*>(memchr(pTail->pcStart, ',', static_cast<size_t>(pTail->pcEnd - pTail->pcStart)));
    CSipHeader* const pNew =
        pThis->NewSplitValue(static_cast<size_t>((pcComma != nullptr ? pcComma : pTail->pcEnd) - pTail->pcStart));
    if (pNew != nullptr)
    {
        pThis->m_pNextHeader = pNew;
        SListText stList;
        static_cast<CString&>(stList.tokName) = pTail->strName;
        stList.pcPending = pTail->pcStart;
        stList.pcPendingEnd = pTail->pcEnd;
        pThis->WalkChain(pNew, stList, 0, false);
    }
    pThis->DropTail();
}

[[gnu::always_inline]] inline CSipHeader::CSipHeader(const CSipHeader& rFirst, ESplitOff)
    : m_eType(rFirst.m_eType),
      m_eDataType(rFirst.m_eDataType),
      m_pParamList(nullptr),
      m_pNextHeader(nullptr),
      m_pRawHeader(nullptr),
      m_pBlock(nullptr),
      m_pTail(nullptr)
{
    ConstructValue();
}

QvResult CSipHeader::SetRawText(const CToken& rtokName, const char* pcStart, const char* pcEnd)
{
    if (m_pRawHeader == nullptr)
    {
        m_ownRaw.GetName() = rtokName;
        m_pRawHeader = &m_ownRaw;
    }
    // A list value that is one plain token (a method, an option tag) shares the token's text.
    const unsigned int uLength = static_cast<unsigned int>(pcEnd - pcStart);
    if (IsTokenKind() && m_value.m_tokens.m_tok1.GetSize() == uLength && m_pParamList == nullptr &&
        CStringHelper::IsSameBytes(m_value.m_tokens.m_tok1.CStr(), pcStart, uLength))
    {
        m_pRawHeader->ValueToReplace() = m_value.m_tokens.m_tok1;
        return resS_OK;
    }
    return CStringHelper::AssignText(m_pRawHeader->ValueToReplace(), pcStart, uLength);
}

// Inlined into the split of each list value.
[[gnu::always_inline]] inline CSipHeader* CSipHeader::NewSplitValue(size_t uText)
{
    static constexpr size_t s_uHeaderRoom = CSipHeaderBlock::RoomFor(sizeof(CSipHeader));
    CSipHeaderBlock* pBlock = m_pBlock;
    CSipHeaderBlock* pOverflow = nullptr;
    if (pBlock != nullptr && !pBlock->HasRoom(s_uHeaderRoom)) [[unlikely]]
    {
        pOverflow = NewOverflowBlock(uText);
        pBlock = pOverflow;
    }
    CSipHeader* const pNew = new (pBlock) CSipHeader(*this, eSPLIT_OFF);
    if (pOverflow != nullptr)
    {
        // The new header holds the block now (or nothing does and it goes).
        pOverflow->Release();
    }
    if (pNew == nullptr)
    {
        return nullptr;
    }
    pNew->m_pBlock = CSipHeaderBlock::BlockOf(pNew);
    if (m_eType == eHDR_EXTENSION)
    {
        pNew->SetExtensionName(m_value.m_tokens.m_tok2);
    }
    return pNew;
}

// Inlined into the split of each list value.
[[gnu::always_inline]] inline QvResult CSipHeader::EndValueAtComma(const CToken& rtokName, const char* pcStart,
                                                                   const char* pcComma)
{
    const unsigned int uLength = static_cast<unsigned int>(pcComma - pcStart);
    CToken& rtokFirst = m_value.m_tokens.m_tok1;
    if (m_eDataType == eDT_TOKEN && m_pParamList == nullptr && (m_pRawHeader == nullptr || m_pRawHeader == &m_ownRaw) &&
        rtokFirst.GetSize() == uLength && CStringHelper::IsSameBytes(rtokFirst.CStr(), pcStart, uLength))
    {
        // The usual value split off a list, one plain token: its raw text is the token's, in the
        // own slot (under the list's name when it was still empty).
        if (m_pRawHeader == nullptr)
        {
            m_ownRaw.GetName() = rtokName;
            m_pRawHeader = &m_ownRaw;
        }
        m_ownRaw.ValueToReplace() = rtokFirst;
        return resS_OK;
    }
    if (QV_FAILED(SetRawText(rtokName, pcStart, pcComma)))
    {
        return resFE_OUT_OF_MEMORY;
    }
    const CString& rstrRaw = m_pRawHeader->GetValue();
    switch (m_eDataType)
    {
    case eDT_STRING:
    case eDT_FREE_STRING: rtokFirst = rstrRaw; break;
    case eDT_TOKEN:
    case eDT_AUTHENTICATION:
        if (!rstrRaw.IsEmpty() && rstrRaw.CStr()[rstrRaw.GetSize() - 1] != ' ' &&
            rstrRaw.CStr()[rstrRaw.GetSize() - 1] != '\t' && m_pParamList == nullptr)
        {
            rtokFirst = rstrRaw;
        }
        break;
    default: break;
    }
    return resS_OK;
}

QvResult CSipHeader::SplitAtComma(const CToken& rtokName, const char* pcStart, const char* pcComma,
                                  const char*& rpcNext)
{
    if (!CanChainWith(this))
    {
        return resFE_INVALID_ARGUMENT;
    }
    CSipHeader* const pNew = NewSplitValue(static_cast<size_t>(pcComma - pcStart));
    if (pNew == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    if (QV_FAILED(EndValueAtComma(rtokName, pcStart, pcComma)))
    {
        delete pNew;
        return resFE_OUT_OF_MEMORY;
    }
    rpcNext = PastComma(pcComma);
    // The new value follows this one directly: no walk along the chain.
    pNew->m_pNextHeader = Next();
    m_pNextHeader = pNew;
    return resS_OK;
}

QvResult CSipHeader::ParseTokens(const char*& rpcPos, unsigned int uCount, char cSeparator)
{
    CToken* aptok[3] = {&m_value.m_tokens.m_tok1, &m_value.m_tokens.m_tok2, &m_value.m_tokens.m_tok3};
    QvResult res = resS_OK;
    for (unsigned int i = 0; i < uCount; ++i)
    {
        if (i != 0 && cSeparator != '\0' && QV_FAILED(CStringHelper::SkipToData(rpcPos, cSeparator)))
        {
            return resFE_UNEXPECTED;
        }
        res = aptok[i]->Parse(rpcPos);
        if (QV_FAILED(res) || (i + 1 < uCount && res != resS_SIPPARSER_DATA_FOLLOWS))
        {
            return resFE_UNEXPECTED;
        }
    }
    return res;
}

QvResult CSipHeader::ParseString(const char*& rpcPos, const char* pcEnd)
{
    const char* const pcStart = rpcPos;
    const char* pc = pcStart;
    // Quotes and angle brackets only group text that holds a "," or ";" belonging to the value;
    // in a value that has neither further values nor parameters (a Call-ID) they are plain
    // characters, which such a value may hold unbalanced.
    const bool bGrouping = HasFlag(uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS);
    while (true)
    {
        pc = SkipToValueStop(pc, pcEnd, bGrouping);
        if (IsValueEnd(pc) || *pc == ',' || *pc == ';')
        {
            break;
        }
        if (!bGrouping)
        {
            pc = NextInValue(pc);
        }
        else if (*pc == '"' && (pc == pcStart || pc[-1] != '\\'))
        {
            CQuotedString quoted;
            const QvResult res = quoted.Parse(pc, pcEnd);
            if (QV_FAILED(res))
            {
                return res;
            }
        }
        else if (*pc == '<')
        {
            const char* pcClose = FindInValue(pc, '>');
            if (pcClose == nullptr)
            {
                return resFE_UNEXPECTED;
            }
            pc = pcClose + 1;
        }
        else
        {
            pc = NextInValue(pc);
        }
    }
    if (QV_FAILED(TakeRange(m_value.m_tokens.m_tok1, pcStart, pc)))
    {
        return resFE_UNEXPECTED;
    }
    rpcPos = pc;
    return CStringHelper::SkipLWS(rpcPos);
}

QvResult CSipHeader::TakeRange(CToken& rtok, const char* pcStart, const char* pcEnd) const
{
    // A value that is the whole raw text shares its record instead of copying it.
    if (rtok.IsEmpty() && m_pRawHeader != nullptr && !m_pRawHeader->IsValueBorrowed())
    {
        const CString& rstrRaw = m_pRawHeader->GetValue();
        if (pcStart == rstrRaw.CStr() && pcEnd == pcStart + rstrRaw.GetSize())
        {
            rtok = rstrRaw;
            return resS_OK;
        }
    }
    if (rtok.IsEmpty())
    {
        // One exact copy; appending would reserve and move.
        return QV_FAILED(CStringHelper::AssignText(rtok, pcStart, static_cast<unsigned int>(pcEnd - pcStart)))
                   ? resFE_UNEXPECTED
                   : resS_OK;
    }
    return AppendRange(rtok, pcStart, pcEnd);
}

QvResult CSipHeader::ParseFreeString(const char*& rpcPos)
{
    const char* const pcStart = rpcPos;
    const char* pc = pcStart;
    while (!IsValueEnd(pc = SkipToStop(pc, s_stStop.abEnd)))
    {
        pc = NextInValue(pc);
    }
    if (QV_FAILED(TakeRange(m_value.m_tokens.m_tok1, pcStart, pc)))
    {
        return resFE_UNEXPECTED;
    }
    rpcPos = pc;
    return CStringHelper::SkipLWS(rpcPos);
}

QvResult CSipHeader::ParseRetryAfter(const char*& rpcPos)
{
    QvResult res = m_value.m_tokens.m_tok1.Parse(rpcPos);
    if (QV_FAILED(res) || !CStringHelper::IsDigit(m_value.m_tokens.m_tok1.CStr()))
    {
        return resFE_UNEXPECTED;
    }
    if (res == resS_SIPPARSER_DATA_FOLLOWS && *rpcPos == '(')
    {
        const char* pcClose = FindInValue(rpcPos + 1, ')');
        if (pcClose == nullptr)
        {
            return resFE_UNEXPECTED;
        }
        m_value.m_tokens.m_tok2 = "";
        if (QV_FAILED(AppendRange(m_value.m_tokens.m_tok2, rpcPos + 1, pcClose)))
        {
            return resFE_UNEXPECTED;
        }
        rpcPos = pcClose + 1;
        res = CStringHelper::SkipLWS(rpcPos);
    }
    return res;
}

QvResult CSipHeader::ParseBody(const char*& rpcPos, const char* pcEnd)
{
    switch (m_eDataType)
    {
    case eDT_TOKEN:
    case eDT_AUTHENTICATION: return ParseTokens(rpcPos, 1, '\0');
    case eDT_CSEQ: return ParseTokens(rpcPos, 2, '\0');
    case eDT_RACK: return ParseTokens(rpcPos, 3, '\0');
    case eDT_MEDIA_TYPE: return ParseTokens(rpcPos, 2, '/');
    case eDT_VIA:
    {
        QvResult res = ParseTokens(rpcPos, 3, '/');
        if (res != resS_SIPPARSER_DATA_FOLLOWS)
        {
            return resFE_UNEXPECTED;
        }
        return m_value.m_tokens.m_hostPort.Parse(CStringHelper::eLWS_ALLOWED, rpcPos);
    }
    case eDT_STRING: return ParseString(rpcPos, pcEnd);
    case eDT_FREE_STRING: return ParseFreeString(rpcPos);
    case eDT_NAMEADDR:
    case eDT_CONTACT:
    {
        if (m_eDataType == eDT_CONTACT && *rpcPos == '*')
        {
            const char* pc = rpcPos + 1;
            CStringHelper::SkipLWS(pc);
            if (*pc == '\0' || *pc == ',')
            {
                m_value.m_nameAddr.m_bWildcard = true;
                rpcPos = pc;
                return EndResult(rpcPos);
            }
        }
        return m_value.m_nameAddr.m_nameAddr.Parse(rpcPos, pcEnd,
                                                   IsNameAddrForcedHeader() ? CNameAddr::eANGLE_BRACKETS_REQUIRED
                                                                            : CNameAddr::eANGLE_BRACKETS_OPTIONAL);
    }
    case eDT_PARAMETER: return m_value.m_param.Parse(rpcPos, pcEnd);
    case eDT_DATE: return m_value.m_date.Parse(rpcPos);
    case eDT_RETRY_AFTER: return ParseRetryAfter(rpcPos);
    case eDT_MAILBOX: return m_value.m_mailbox.Parse(IUri::eSPECIAL_CHARACTERS_NOT_ALLOWED, rpcPos);
    }
    return resFE_UNEXPECTED;
}

// ---- Copy and comparison ----

void CSipHeader::CopySingleHeader(const CSipHeader& rOther)
{
    if (this == &rOther)
    {
        return;
    }
    Reset(eRESET_ALL);
    CopyIntoNew(rOther);
}

void CSipHeader::CopyIntoNew(const CSipHeader& rOther)
{
    if (m_eType != rOther.m_eType || m_eDataType != rOther.m_eDataType)
    {
        DestroyValue();
        m_eType = rOther.m_eType;
        m_eDataType = rOther.m_eDataType;
        ConstructValue();
    }
    if (rOther.m_pParamList != nullptr)
    {
        m_pParamList = new (std::nothrow) CGenParamList(*rOther.m_pParamList);
    }
    CopyValue(rOther);
    if (rOther.m_pRawHeader != nullptr)
    {
        m_ownRaw = *rOther.m_pRawHeader;
        m_pRawHeader = &m_ownRaw;
    }
}

bool CSipHeader::IsValueEquivalent(const CSipHeader& rOther) const
{
    switch (m_eDataType)
    {
    case eDT_NAMEADDR:
    case eDT_CONTACT:
    {
        const SNameAddrForm& rA = m_value.m_nameAddr;
        const SNameAddrForm& rB = rOther.m_value.m_nameAddr;
        if (rA.m_bWildcard || rB.m_bWildcard)
        {
            return rA.m_bWildcard && rB.m_bWildcard;
        }
        return rA.m_nameAddr == rB.m_nameAddr;
    }
    case eDT_PARAMETER: return !m_value.m_param.GetName().IsEmpty() && m_value.m_param == rOther.m_value.m_param;
    case eDT_DATE: return m_value.m_date == rOther.m_value.m_date;
    case eDT_MAILBOX: return m_value.m_mailbox.IsEquivalent(rOther.m_value.m_mailbox);
    default:
    {
        const STokenForm& rA = m_value.m_tokens;
        const STokenForm& rB = rOther.m_value.m_tokens;
        if (rA.m_tok1.IsEmpty())
        {
            if (!IsEmptyHeader() || !rOther.IsEmptyHeader())
            {
                return false;
            }
        }
        else if (rA.m_tok1 != rB.m_tok1)
        {
            return false;
        }
        return rA.m_tok2 == rB.m_tok2 && rA.m_tok3 == rB.m_tok3 && rA.m_hostPort == rB.m_hostPort;
    }
    }
}

bool CSipHeader::IsSingleHdrEquivalent(const CSipHeader& rOther) const
{
    if (this == &rOther)
    {
        return true;
    }
    if (m_eType != rOther.m_eType || m_eDataType != rOther.m_eDataType)
    {
        return false;
    }
    if ((m_pParamList == nullptr) != (rOther.m_pParamList == nullptr) ||
        (m_pParamList != nullptr && *m_pParamList != *rOther.m_pParamList))
    {
        return false;
    }
    return IsValueEquivalent(rOther);
}

bool CSipHeader::CompareHeaderChain(const CSipHeader& rA, const CSipHeader& rB) const
{
    const unsigned int uCount = rA.GetNbParsedHeaders();
    if (uCount == 0 || uCount != rB.GetNbParsedHeaders())
    {
        return false;
    }
    for (const CSipHeader* pA = &rA; pA != nullptr; pA = pA->Next())
    {
        bool bFound = false;
        const CSipHeader* pB = &rB;
        for (unsigned int i = 0; i < uCount && pB != nullptr && !bFound; ++i, pB = pB->Next())
        {
            bFound = pA->IsSingleHdrEquivalent(*pB);
        }
        if (!bFound)
        {
            return false;
        }
    }
    return true;
}

bool CSipHeader::operator==(CSipHeader& rOther)
{
    if (m_eType != rOther.m_eType)
    {
        return false;
    }
    if (QV_FAILED(Parse(0)) || QV_FAILED(rOther.Parse(0)))
    {
        return false;
    }
    return CompareHeaderChain(*this, rOther) && CompareHeaderChain(rOther, *this);
}

// ---- Serialization ----

void CSipHeader::SerializeValue(CBlob& rBlob) const
{
    switch (m_eDataType)
    {
    case eDT_NAMEADDR:
    case eDT_CONTACT:
        if (m_value.m_nameAddr.m_bWildcard)
        {
            QvAssert(m_eType == eHDR_CONTACT && m_value.m_nameAddr.m_nameAddr.GetUri() == nullptr);
            CStringHelper::AppendText(rBlob, "*", 1);
        }
        else
        {
            m_value.m_nameAddr.m_nameAddr.Serialize(rBlob);
        }
        break;
    case eDT_PARAMETER: m_value.m_param.Serialize(rBlob); break;
    case eDT_DATE: m_value.m_date.Serialize(rBlob); break;
    case eDT_MAILBOX: m_value.m_mailbox.Serialize(rBlob); break;
    case eDT_RETRY_AFTER:
        m_value.m_tokens.m_tok1.Serialize(rBlob);
        if (!m_value.m_tokens.m_tok2.IsEmpty())
        {
            CStringHelper::AppendText(rBlob, " (", 2);
            m_value.m_tokens.m_tok2.Serialize(rBlob);
            CStringHelper::AppendText(rBlob, ")", 1);
        }
        break;
    case eDT_CSEQ:
    case eDT_RACK:
    case eDT_MEDIA_TYPE:
    case eDT_VIA:
    {
        const CToken* aptok[3] = {&m_value.m_tokens.m_tok1, &m_value.m_tokens.m_tok2, &m_value.m_tokens.m_tok3};
        const unsigned int uCount = (m_eDataType == eDT_CSEQ || m_eDataType == eDT_MEDIA_TYPE) ? 2 : 3;
        for (unsigned int i = 0; i < uCount; ++i)
        {
            if (i != 0)
            {
                CStringHelper::AppendText(rBlob, s_aszTOKEN_SEPARATOR[m_eDataType], 1);
            }
            aptok[i]->Serialize(rBlob);
        }
        if (m_eDataType == eDT_VIA)
        {
            CStringHelper::AppendText(rBlob, " ", 1);
            m_value.m_tokens.m_hostPort.Serialize(rBlob);
        }
        break;
    }
    default: m_value.m_tokens.m_tok1.Serialize(rBlob); break;
    }
}

void CSipHeader::Serialize(CBlob& rBlob) const
{
    if (m_pRawHeader != nullptr)
    {
        const char* pcText = nullptr;
        unsigned int uLength = 0;
        m_pRawHeader->GetValueText(pcText, uLength);
        CStringHelper::AppendText(rBlob, pcText, uLength);
        return;
    }
    SerializeValue(rBlob);
    if (m_pParamList != nullptr && !m_pParamList->IsEmpty())
    {
        if (m_eDataType == eDT_AUTHENTICATION)
        {
            CStringHelper::AppendText(rBlob, " ", 1);
            m_pParamList->Serialize(rBlob, ',');
        }
        else
        {
            CStringHelper::AppendText(rBlob, ";", 1);
            m_pParamList->Serialize(rBlob, ';');
        }
    }
}

// ---- Typed values ----

CSipHeader::STokenForm& CSipHeader::GetTokenForm()
{
    QvAssert(IsTokenKind());
    return m_value.m_tokens;
}

const CSipHeader::STokenForm& CSipHeader::GetTokenForm() const
{
    QvAssert(IsTokenKind());
    return m_value.m_tokens;
}

CNameAddr& CSipHeader::GetInternalNameAddr()
{
    QvAssert(m_eDataType == eDT_NAMEADDR || m_eDataType == eDT_CONTACT);
    return m_value.m_nameAddr.m_nameAddr;
}

const CNameAddr& CSipHeader::GetInternalNameAddr() const
{
    QvAssert(m_eDataType == eDT_NAMEADDR || m_eDataType == eDT_CONTACT);
    return m_value.m_nameAddr.m_nameAddr;
}

bool CSipHeader::IsWildcard() const
{
    return (m_eDataType == eDT_NAMEADDR || m_eDataType == eDT_CONTACT) && m_value.m_nameAddr.m_bWildcard;
}

void CSipHeader::SetWildcard(bool bWildcard)
{
    QvAssert(m_eDataType == eDT_CONTACT);
    if (m_eDataType == eDT_CONTACT)
    {
        m_value.m_nameAddr.m_bWildcard = bWildcard;
    }
}

CGenericParam& CSipHeader::GetParameter()
{
    QvAssert(m_eDataType == eDT_PARAMETER);
    return m_value.m_param;
}

const CGenericParam& CSipHeader::GetParameter() const
{
    QvAssert(m_eDataType == eDT_PARAMETER);
    return m_value.m_param;
}

CDate& CSipHeader::GetDate()
{
    QvAssert(m_eDataType == eDT_DATE);
    return m_value.m_date;
}

const CDate& CSipHeader::GetDate() const
{
    QvAssert(m_eDataType == eDT_DATE);
    return m_value.m_date;
}

CMailboxUri& CSipHeader::GetMailboxUri()
{
    QvAssert(m_eDataType == eDT_MAILBOX);
    return m_value.m_mailbox;
}

const CMailboxUri& CSipHeader::GetMailboxUri() const
{
    QvAssert(m_eDataType == eDT_MAILBOX);
    return m_value.m_mailbox;
}
