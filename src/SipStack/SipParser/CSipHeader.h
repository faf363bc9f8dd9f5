// One SIP header of a known type (a row of the header table) or an extension header with its
// own name. It holds the value in the form its kind prescribes, an optional parameter list and,
// for a received header, the raw text it arrived with; the value is parsed from that text on
// first access. Headers of one type form a chain: each header owns the next one, and the
// header list keeps only the head. The values after the first of a received list of plain tokens
// wait unsplit once the list is parsed, until something walks or changes the chain.
#pragma once

#include <stddef.h>

#include <atomic>
#include <new>

#include "Framework/Basic/Result.h"
#include "SipStack/SipParser/CDate.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CMailboxUri.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeaderBlock.h"
#include "SipStack/SipParser/CToken.h"

class CBlob;
class CGenParamList;

class CSipHeader final
{
public:
    // Value of the token kinds. Which members are used depends on the kind:
    //   token, authentication: first = the value (the scheme)
    //   CSeq: first = number, second = method;  RAck: response number, CSeq number, method
    //   media type: type, subtype;  Via: protocol name, version, transport and the sent-by
    //   string kinds: first = the text;  Retry-After: first = seconds, second = comment
    //   extension headers: first = the text, second = the header's own name
    struct STokenForm
    {
        // Inline: most headers hold this form.
        STokenForm()
            : m_tok1(CToken::eCS_SIP_HEADER, ""), m_tok2(CToken::eCS_SIP_HEADER, ""), m_tok3(CToken::eCS_SIP_HEADER, "")
        {
        }
        // Inline: a header's copy copies its value so.
        STokenForm(const STokenForm& rOther) : m_tok1(rOther.m_tok1), m_tok2(rOther.m_tok2), m_tok3(rOther.m_tok3)
        {
            m_hostPort = rOther.m_hostPort;
        }
        STokenForm& operator=(const STokenForm&) = default;
        CToken m_tok1;
        CToken m_tok2;
        CToken m_tok3;
        CHostPort m_hostPort;
    };

    enum EParameterCreationBehavior
    {
        eDONT_CREATE = 0,
        eCREATE = 1
    };

    // Bit values.
    enum EResetLevel
    {
        eRESET_VALUE = 0x1000,  // parameters and value
        eRESET_CHAIN = 0x1001,  // also the chained headers
        eRESET_RAW = 0x1002,    // also the raw text
        eRESET_ALL = 0x1003
    };

    // Headers are named by their compact form where one exists (set by the SIP core's
    // configuration; false after InitializeCSipHeader).
    static bool ms_bUseShortName;
    static QvResult InitializeCSipHeader();

    KV_SIP_IN_GIVEN_BLOCK_ALLOCATED

    // Inline: every received header is made so.
    explicit CSipHeader(ESipHeaderType eType)
        : m_eType(static_cast<unsigned int>(eType) <= eHDR_EXTENSION ? eType : RefusedType(eType)),
          m_eDataType(QvGetHeaderDataType(m_eType)),
          m_pParamList(nullptr),
          m_pNextHeader(nullptr),
          m_pRawHeader(nullptr),
          m_pBlock(nullptr),
          m_pTail(nullptr)
    {
        ConstructValue();
    }
    // A received header of a type below eHDR_EXTENSION whose name is the table's record
    // rstrName: made as the constructor above and TakeScannedLine make it, the raw text written
    // once. Inline: most received headers are made so.
    CSipHeader(ESipHeaderType eType, const CString& rstrName, const CString& rstrKeeper, bool bKept,
               const char* pcValue, unsigned int uValueLength)
        : m_eType(eType),
          m_eDataType(QvGetHeaderDataType(m_eType)),
          m_pParamList(nullptr),
          m_pNextHeader(nullptr),
          m_pRawHeader(&m_ownRaw),
          m_ownRaw(m_eType, rstrName, rstrKeeper, bKept, pcValue, uValueLength),
          m_pBlock(nullptr),
          m_pTail(nullptr)
    {
        ConstructValue();
    }
    // A copy of the header and its whole chain.
    CSipHeader(const CSipHeader& rOther);
    CSipHeader& operator=(const CSipHeader& rOther);
    // Inline for the token form: every value of a received message goes so.
    virtual ~CSipHeader()
    {
        // The value's members go with their destructors: nothing is reset one by one first.
        if (m_pParamList != nullptr)
        {
            DeleteParamList();
        }
        if (m_pNextHeader != nullptr)
        {
            DeleteChain(m_pNextHeader);
        }
        if (m_pTail.load(std::memory_order_relaxed) != nullptr)
        {
            DropTail();
        }
        if (m_pRawHeader != &m_ownRaw)
        {
            delete m_pRawHeader;
        }
        DestroyValue();
    }

    ESipHeaderType GetHeaderType() const { return m_eType; }
    EDataType GetDataType() const { return m_eDataType; }
    // The table's long name; an extension header's own name when it has at least 2 characters.
    const char* GetLongHeaderName() const;
    // The compact form; an extension header's own name when it has exactly 1 character.
    const char* GetShortHeaderName() const;
    // The short name under the short-name preference when there is one, else the long name.
    const char* GetHeaderName() const;
    // The own name of an extension header (ignored for other types).
    void SetExtensionName(const CString& rstrName);

    // Values split off this header go to the block it was made in. Only for a header made on
    // the heap with operator new.
    void UseBlockForSplits() { m_pBlock = CSipHeaderBlock::BlockOf(this); }

    // ---- Chain (same type only, and only for types with the list bit) ----
    // Positions count the headers after this one, 0 being the next.
    QvResult AppendNextHeader(CSipHeader* pNew, bool bKeepOnFailure);
    QvResult InsertNextHeader(unsigned int uIndex, CSipHeader* pNew, bool bKeepOnFailure);
    // Deletes everything after this header and chains pNew (null truncates).
    QvResult ReplaceNextHeader(CSipHeader* pNew);
    // Detaches the header at that position; the caller owns it. Null when absent.
    CSipHeader* UnlinkNextHeader(unsigned int uIndex);
    // Detaches every header after this one and returns the first of them (the caller owns
    // that chain); null when none follows.
    CSipHeader* DetachNextHeaders();
    QvResult RemoveNextHeader(unsigned int uIndex);
    CSipHeader* InternalGetNextHeader(unsigned int uIndex) const;
    unsigned int GetNbNextHeaders() const;
    // Headers of the chain, this one included, that hold parsed data or are validly empty.
    unsigned int GetNbParsedHeaders() const;

    // ---- Parameters ----
    // The list or null; the result is 0 with a list, resSW_SIPPARSER_NOTHING_THERE when the type
    // takes parameters but has none, resFE_UNEXPECTED when it takes none.
    CGenParamList* InternalGetParamList(QvResult* pRes) const;
    [[nodiscard]] QvResult SetParamList(CGenParamList* pList);
    // The value of the named parameter of the parsed list (a raw header has none yet); with
    // eCREATE a missing list and parameter are created with an empty value.
    CToken* GetParam(const char* pszName, EParameterCreationBehavior eBehavior, QvResult* pRes);
    const CToken* GetParam(const char* pszName, QvResult* pRes) const;
    // Changes the parsed value only: a writer that changes a received header must then call
    // SetRawHeader(nullptr), or the received text is what gets written.
    [[nodiscard]] QvResult SetParam(const char* pszName, const CString& rstrValue);

    // ---- Raw text, parsing, state ----
    // Replaces (and deletes) the raw text; null removes it.
    [[nodiscard]] QvResult SetRawHeader(CRawHeader* pRaw);
    // Replaces the raw text by the given one's, kept inside the header (no heap block); the given
    // raw header is left empty. Refused like SetRawHeader (nothing taken then).
    QvResult TakeRawHeader(CRawHeader& rRaw);
    // Takes a received line as the raw text in place, as TakeRawHeader would take it from a raw
    // header filled by CRawHeader::TakeScanned (same arguments), with no raw header in between.
    // False (no raw text then) without memory for the name. Inline: every received header takes
    // its line so.
    inline bool TakeScannedLine(const char* pcName, unsigned int uNameLength, ESipHeaderType eType,
                                const CString* pstrShared, const CString& rstrKeeper, bool bKept, const char* pcValue,
                                unsigned int uValueLength);
    const CRawHeader* GetRawHeader() const { return m_pRawHeader; }
    CRawHeader* GetRawHeader() { return m_pRawHeader; }
    // Parses the raw text of this header and of the following ones (0: the whole chain).
    QvResult Parse(unsigned int uCount);
    // The value step of Parse for one header, over text that ends at pcEnd (a received value may
    // hold NUL bytes inside quoted strings).
    QvResult ParseBody(const char*& rpcPos, const char* pcEnd);
    // Inline for the token and name-address kinds, which most headers are.
    bool IsParsedDataAvailable() const
    {
        if (IsTokenKind())
        {
            return !m_value.m_tokens.m_tok1.IsEmpty();
        }
        if (m_eDataType == eDT_NAMEADDR || m_eDataType == eDT_CONTACT)
        {
            return m_value.m_nameAddr.m_nameAddr.GetUri() != nullptr || m_value.m_nameAddr.m_bWildcard;
        }
        return IsOtherParsedDataAvailable();
    }
    bool IsEmptyHeader() const;
    bool IsEmptyBody(const char* pcPos) const;
    void Reset(EResetLevel eLevel);
    // The types whose URIs must stand in angle brackets.
    bool IsNameAddrForcedHeader() const;

    // ---- Copy and comparison ----
    // This header only (not the chain); the type follows the other's.
    void CopySingleHeader(const CSipHeader& rOther);
    bool IsSingleHdrEquivalent(const CSipHeader& rOther) const;
    bool CompareHeaderChain(const CSipHeader& rA, const CSipHeader& rB) const;
    // Both chains are parsed in full; order inside them does not matter.
    bool operator==(CSipHeader& rOther);

    // This header's value and parameters (the raw text when it has one); no name, no chain.
    void Serialize(CBlob& rBlob) const;

    // ---- Typed values (each only for headers of its kind) ----
    STokenForm& GetTokenForm();
    const STokenForm& GetTokenForm() const;
    CNameAddr& GetInternalNameAddr();
    const CNameAddr& GetInternalNameAddr() const;
    bool IsWildcard() const;
    void SetWildcard(bool bWildcard);
    CGenericParam& GetParameter();
    const CGenericParam& GetParameter() const;
    CDate& GetDate();
    const CDate& GetDate() const;
    CMailboxUri& GetMailboxUri();
    const CMailboxUri& GetMailboxUri() const;

private:
    struct SNameAddrForm
    {
        SNameAddrForm() : m_bWildcard(false) {}
        CNameAddr m_nameAddr;
        bool m_bWildcard;
    };

    union UValue
    {
        UValue() {}
        ~UValue() {}
        STokenForm m_tokens;
        SNameAddrForm m_nameAddr;
        CGenericParam m_param;
        CDate m_date;
        CMailboxUri m_mailbox;
    };

    // The data types (a row's four bits) whose value is the token form.
    static constexpr unsigned int uTOKEN_KINDS =
        0xFFFFu &
        ~((1u << eDT_NAMEADDR) | (1u << eDT_CONTACT) | (1u << eDT_PARAMETER) | (1u << eDT_DATE) | (1u << eDT_MAILBOX));

    bool IsOtherParsedDataAvailable() const;
    // The other steps of Parse for one header, like ParseBody; inline where Parse is.
    QvResult ParseSingleHeader(const char*& rpcPos, const char* pcEnd);
    QvResult TryToParseParams(const char*& rpcPos, const char* pcEnd);
    bool HasFlag(uint16_t uFlag) const;
    bool IsTokenKind() const { return ((1u << m_eDataType) & uTOKEN_KINDS) != 0; }
    // The type a header of an unknown type number is made with (an extension header).
    static ESipHeaderType RefusedType(ESipHeaderType eType);
    void ConstructValue()
    {
        if (IsTokenKind())
        {
            new (&m_value.m_tokens) STokenForm();
            return;
        }
        ConstructOtherValue();
    }
    void ConstructOtherValue();
    void DestroyValue()
    {
        if (IsTokenKind())
        {
            m_value.m_tokens.~STokenForm();
            return;
        }
        DestroyOtherValue();
    }
    void DestroyOtherValue();
    void DeleteParamList();
    // Deletes the header and those after it (which the header list holds no entry for).
    static void DeleteChain(CSipHeader* pHeader);

    // The values after this one of a received list of plain tokens, not made into headers yet:
    // the text they lie in, from pcStart to pcEnd, and the list's name. A walk of the chain makes
    // them first, as the split in Parse would have made them.
    struct STail
    {
        // A reference to the text, unless the block this header lives in keeps it (empty then).
        CString strText;
        CString strName;
        const char* pcStart;
        const char* pcEnd;
    };
    // The text of a list while it is split: the values from pcPending on wait in it (held here, not
    // copied) until each is parsed or the walk stops.
    struct SListText
    {
        SListText()
            : tokName(CToken::eCS_SIP_HEADER, ""), pcPending(nullptr), pcPendingEnd(nullptr), pcParsedTo(nullptr)
        {
        }
        CString strText;
        CToken tokName;
        const char* pcPending;
        const char* pcPendingEnd;
        // Set when the walk's first value, read in its own text, was parsed before the walk:
        // where that parse stopped (at a comma).
        const char* pcParsedTo;
    };
    // The header after this one, its unmade values made first. Inline: the usual chain has none,
    // and this is then one load.
    CSipHeader* Next() const
    {
        if (m_pTail.load(std::memory_order_acquire) != nullptr) [[unlikely]]
        {
            MakeTail();
        }
        return m_pNextHeader;
    }
    bool HasTail() const { return m_pTail.load(std::memory_order_acquire) != nullptr; }
    // Makes the unmade values into the chain after this header, once, whichever thread asks first.
    void MakeTail() const;
    void DropTail();
    // Keeps the rest of this header's own list, after the comma at pcComma up to pcEnd in
    // rstrText, as its tail when the walk would certainly split it into plain values and this
    // header ends its chain, and ends this value (from pcValue) at the comma; rres is then the
    // walk's result. False (nothing kept) otherwise.
    bool KeepTail(const CString& rstrText, const char* pcValue, const char* pcComma, const char* pcEnd, QvResult& rres);
    // The walk of Parse from pCurrent (a header of this chain) on; rst holds the list text
    // pCurrent's value is read in when rst.pcPending is set. bMayKeepTail lets the header that
    // ends the chain keep the rest of its list as a tail.
    QvResult WalkChain(CSipHeader* pCurrent, SListText& rst, unsigned int uCount, bool bMayKeepTail);
    void CopyValue(const CSipHeader& rOther);
    // CopySingleHeader into a header as it is made (or just reset): nothing to reset first.
    void CopyIntoNew(const CSipHeader& rOther);
    // Copies of the headers after rOther, chained after this one (which has none after it).
    void CopyChainAfter(const CSipHeader& rOther);
    void ResetValue();
    bool CanChainWith(const CSipHeader* pNew) const;
    CSipHeader* GetLast();
    // Deletes a raw header handed in, or empties the own slot.
    void DropRawHeader();
    enum ESplitOff
    {
        eSPLIT_OFF
    };
    // A header for the value after rFirst's in a list: the same type, nothing else yet.
    CSipHeader(const CSipHeader& rFirst, ESplitOff);
    // Ends this value's raw text at the comma and chains a new header for the value after it,
    // which starts at rpcNext.
    QvResult SplitAtComma(const CToken& rtokName, const char* pcStart, const char* pcComma, const char*& rpcNext);
    // The header for a value split off this one (not chained yet), uText being about the length
    // of a value; null without memory.
    CSipHeader* NewSplitValue(size_t uText);
    // The raw-text step of SplitAtComma: this value's raw text ends at the comma.
    QvResult EndValueAtComma(const CToken& rtokName, const char* pcStart, const char* pcComma);
    // Replaces the raw text by the given bytes (a raw header under that name is made when none).
    [[nodiscard]] QvResult SetRawText(const CToken& rtokName, const char* pcStart, const char* pcEnd);
    bool IsValueEquivalent(const CSipHeader& rOther) const;
    void SerializeValue(CBlob& rBlob) const;
    QvResult ParseTokens(const char*& rpcPos, unsigned int uCount, char cSeparator);
    QvResult ParseString(const char*& rpcPos, const char* pcEnd);
    QvResult ParseFreeString(const char*& rpcPos);
    // Appends the bytes to the token, or shares the raw text's record when they are all of it.
    QvResult TakeRange(CToken& rtok, const char* pcStart, const char* pcEnd) const;
    QvResult ParseRetryAfter(const char*& rpcPos);
    // Replaces the parameter list by an empty one, in this header's block when it has one.
    void NewParamList();

    ESipHeaderType m_eType;
    EDataType m_eDataType;
    CGenParamList* m_pParamList;
    CSipHeader* m_pNextHeader;
    UValue m_value;
    // Null, m_ownRaw, or a raw header handed in and owned.
    CRawHeader* m_pRawHeader;
    // Received text is kept here rather than in a block of its own.
    CRawHeader m_ownRaw;
    // The block this header was made in, where the values split off it go too; null when made
    // on its own (or not on the heap).
    CSipHeaderBlock* m_pBlock;
    // Null, or the unmade values after this header (it has no next header then). Changed only
    // under the tail's lock once a reader may see it.
    std::atomic<STail*> m_pTail;
};

inline bool CSipHeader::TakeScannedLine(const char* pcName, unsigned int uNameLength, ESipHeaderType eType,
                                        const CString* pstrShared, const CString& rstrKeeper, bool bKept,
                                        const char* pcValue, unsigned int uValueLength)
{
    if (m_pRawHeader != nullptr)
    {
        DropRawHeader();
    }
    if (!m_ownRaw.TakeScanned(pcName, uNameLength, eType, pstrShared, rstrKeeper, bKept, pcValue, uValueLength))
    {
        return false;
    }
    if (m_eType == eHDR_EXTENSION)
    {
        m_value.m_tokens.m_tok2 = m_ownRaw.GetName();
        if (m_value.m_tokens.m_tok2.IsEmpty())
        {
            // Refused as TakeRawHeader refuses a nameless extension header.
            m_ownRaw.Clear();
            return true;
        }
    }
    m_pRawHeader = &m_ownRaw;
    return true;
}
