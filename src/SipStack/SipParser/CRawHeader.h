// One received header line before it is parsed: its name and its unparsed value, with folded
// continuation lines joined. While the line is still arriving the name is empty and the value
// collects the raw text, line ends included.
#pragma once

#include <stddef.h>
#include <string.h>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CToken.h"

class CRawHeader final
{
public:
    // Inline: every header holds one, made and dropped with it.
    CRawHeader()
        : m_tokName(CToken::eCS_SIP_HEADER, ""),
          m_pcBorrowed(nullptr),
          m_pstrKeeper(nullptr),
          m_uBorrowedLength(0),
          m_eKnownType(eHDR_EXTENSION),
          m_pcKnownName(nullptr)
    {
    }
    // A value read in place stays so in the copy: the received text it lies in is shared, not
    // copied. Inline: a received header's copy copies its line so.
    CRawHeader(const CRawHeader& rOther)
        : m_tokName(rOther.m_tokName),
          m_strValue(rOther.m_strValue),
          m_strReceived(rOther.Holder()),
          m_pcBorrowed(rOther.m_pcBorrowed),
          m_pstrKeeper(nullptr),
          m_uBorrowedLength(rOther.m_uBorrowedLength),
          m_eKnownType(rOther.m_eKnownType),
          m_pcKnownName(rOther.m_pcKnownName)
    {
    }
    // A new raw header that TakeScanned filled with a line whose name is the table's record
    // rstrName of type eType, each member written once. Inline: most received headers are made so.
    CRawHeader(ESipHeaderType eType, const CString& rstrName, const CString& rstrKeeper, bool bKept,
               const char* pcValue, unsigned int uValueLength)
        : m_tokName(CToken::eCS_SIP_HEADER, rstrName),
          m_strReceived(bKept ? CString() : rstrKeeper),
          m_pcBorrowed(pcValue),
          m_pstrKeeper(bKept ? &rstrKeeper : nullptr),
          m_uBorrowedLength(uValueLength),
          m_eKnownType(eType),
          m_pcKnownName(m_tokName.CStr() == rstrName.CStr() ? m_tokName.CStr() : nullptr)
    {
        if (m_pcKnownName == nullptr)
        {
            m_eKnownType = eHDR_EXTENSION;
        }
    }
    CRawHeader& operator=(const CRawHeader& rOther);
    virtual ~CRawHeader() = default;

    // Accumulates one header line from NUL-terminated text, advancing the cursor. Returns
    // resSW_SIPPARSER_MORE_DATA_NEEDED while the line (or the knowledge that no continuation
    // follows) is missing, resS_SIPPARSER_HEADER_LINE_COMPLETE once the line is complete and
    // committed, resFE_INVALID_STATE when it already was, resFE_UNEXPECTED for a line without
    // colon (or one too long for a string).
    QvResult AppendRawData(const char*& rpcData);
    // The same over the bytes up to pcEnd, which may include NUL bytes (received data is
    // framed by its length, not by a terminator).
    QvResult AppendRawData(const char*& rpcData, const char* pcEnd);
    // Splits the accumulated line into name and value.
    QvResult Commit();
    // Takes a whole received line at once: the bytes from pcStart to pcLineEnd, where the CR LF
    // that ends the line stands, followed by at least one more readable byte. The same as
    // appending the line and committing it; false (nothing changed) when that would not succeed.
    bool TakeLine(const char* pcStart, const char* pcLineEnd);
    // The name of the line from pcStart to pcLineEnd (as for TakeLine): where the value starts,
    // null when the line is refused. rpcNameEnd ends the name; reType is its header type and
    // rpstrShared the table's record of its spelling (null when it has none). Reads stay before
    // pcLineEnd + 3.
    static const char* ScanName(const char* pcStart, const char* pcLineEnd, const char*& rpcNameEnd,
                                ESipHeaderType& reType, const CString*& rpstrShared);
    // Takes a line ScanName accepted, its value pcValue read in place in the text rstrKeeper holds:
    // without a reference of the line's own when bKept (the keeper's owner outlives the line, as
    // for TakeLineKept), else with one. pstrShared is what ScanName gave. False (the line left
    // new) without memory for the name.
    // Inline: every received header takes its line so.
    bool TakeScanned(const char* pcName, unsigned int uNameLength, ESipHeaderType eType, const CString* pstrShared,
                     const CString& rstrKeeper, bool bKept, const char* pcValue, unsigned int uValueLength)
    {
        if (IsComplete() || GetValueSize() != 0 || IsValueBorrowed() ||
            !AssignName(pcName, uNameLength, eType, pstrShared))
        {
            return false;
        }
        m_pcBorrowed = pcValue;
        m_uBorrowedLength = uValueLength;
        if (bKept)
        {
            m_pstrKeeper = &rstrKeeper;
        }
        else
        {
            m_strReceived = rstrKeeper;
        }
        return true;
    }
    // Where the line that starts at pcStart ends (its final CR), when the line and the byte that
    // tells it is not folded further are all before pcEnd; null otherwise.
    static const char* FindLineEnd(const char* pcStart, const char* pcEnd)
    {
        return FindLineEndWith(pcStart, pcStart, pcEnd, [](const char* pc, const char* pcTo) {
            return static_cast<const char*>(memchr(pc, '\n', static_cast<size_t>(pcTo - pc)));
        });
    }
    // The same, looking from pc (no line end of the line before it) with the given line-feed
    // finder, which gives the first LF in [pc, pcTo) or null.
    template <class TFindLf>
    static const char* FindLineEndWith(const char* pcStart, const char* pc, const char* pcEnd, TFindLf&& rFindLf)
    {
        while (pc < pcEnd)
        {
            const char* const pcLf = rFindLf(pc, pcEnd);
            if (pcLf == nullptr || pcLf + 1 >= pcEnd)
            {
                return nullptr;
            }
            // A line of fewer than four bytes with its CR LF is not ended by it (see
            // HasLineTerminator), and a CR LF followed by a blank folds the line.
            if (pcLf - pcStart >= 3 && pcLf[-1] == '\r' && pcLf[1] != ' ' && pcLf[1] != '\t')
            {
                return pcLf - 1;
            }
            pc = pcLf + 1;
        }
        return nullptr;
    }
    // The value is at least 4 characters long and ends with CR LF.
    bool HasLineTerminator() const;

    // Back to the state of a new raw header.
    void Clear();
    // Takes the other's name and value, leaving it as a new raw header (no copy, no count change).
    void TakeFrom(CRawHeader& rOther);

    // Appends raw text to the value as it is; resFE_UNEXPECTED beyond the size of a string.
    QvResult AppendText(const char* pcText, unsigned int uLength);

    // The same as TakeLine over the bytes of a string that holds the received text (the value is
    // then read in place, not copied, until asked for as a string). The byte at pcLineEnd becomes
    // NUL: it ends the value in place. False (nothing changed) like TakeLine.
    bool TakeLineIn(const CString& rstrReceived, const char* pcStart, const char* pcLineEnd);
    // The same without a reference of the line's own: rstrKeeper outlives the line (its owner
    // keeps it until it moves the line on with Rekeep). Copies of the line hold a reference.
    bool TakeLineKept(const CString& rstrKeeper, const char* pcStart, const char* pcLineEnd);
    // The value becomes the uLength bytes at pcText, which lie in rstrHolder's text with a NUL
    // after them: read in place, with a reference of the line's own to the text.
    void BorrowValue(const CString& rstrHolder, const char* pcText, unsigned int uLength);
    // A value read in place in *pstrOld is from now on kept by *pstrNew (the same text), or, when
    // pstrNew is null, by a reference of the line's own. Other lines are left as they are.
    void Rekeep(const CString* pstrOld, const CString* pstrNew)
    {
        if (m_pstrKeeper == pstrOld && pstrOld != nullptr)
        {
            m_pstrKeeper = pstrNew;
            if (pstrNew == nullptr)
            {
                m_pstrKeeper = pstrOld;
                OwnReference();
            }
        }
    }

    // Empty while the line is incomplete.
    const CToken& GetName() const { return m_tokName; }
    CToken& GetName() { return m_tokName; }
    // The value as a string: a value still read in place is copied into one here (an empty
    // string when memory runs out).
    const CString& GetValue() const
    {
        if (m_pcBorrowed != nullptr)
        {
            OwnValue();
        }
        return m_strValue;
    }
    CString& GetValue()
    {
        if (m_pcBorrowed != nullptr)
        {
            OwnValue();
        }
        return m_strValue;
    }
    // The value without copying it: its bytes (NUL after them) and the string that holds them.
    const CString& GetValueText(const char*& rpcText, unsigned int& ruLength) const
    {
        if (m_pcBorrowed != nullptr)
        {
            rpcText = m_pcBorrowed;
            ruLength = m_uBorrowedLength;
            return Holder();
        }
        rpcText = m_strValue.CStr();
        ruLength = m_strValue.GetSize();
        return m_strValue;
    }
    unsigned int GetValueSize() const { return m_pcBorrowed != nullptr ? m_uBorrowedLength : m_strValue.GetSize(); }
    // Whether the value is still read in place.
    bool IsValueBorrowed() const { return m_pcBorrowed != nullptr; }
    // The value string to be replaced as a whole: a value read in place is dropped, not copied.
    CString& ValueToReplace()
    {
        DropBorrowed();
        return m_strValue;
    }
    bool IsComplete() const { return !m_tokName.IsEmpty(); }
    // The header type the name stands for.
    ESipHeaderType GetHeaderType() const
    {
        return m_pcKnownName != nullptr && m_tokName.CStr() == m_pcKnownName ? m_eKnownType : LookUpHeaderType();
    }

private:
    ESipHeaderType LookUpHeaderType() const;
    // The string a value read in place lies in.
    const CString& Holder() const { return m_pstrKeeper != nullptr ? *m_pstrKeeper : m_strReceived; }
    void OwnValue() const;
    // A kept value's own reference to the text it lies in.
    void OwnReference() const;
    // Inline: a value taken from a list replaces its line's text so.
    void DropBorrowed()
    {
        m_pcBorrowed = nullptr;
        m_pstrKeeper = nullptr;
        m_uBorrowedLength = 0;
        m_strReceived = "";
    }
    // TakeLineIn reading in rstrReceived while the line holds *pstrHeld (none when kept).
    bool TakeLineIn(const CString* pstrHeld, const CString& rstrReceived, const char* pcStart, const char* pcLineEnd);
    // The name part of TakeLine: where the value starts, null when the line is refused.
    const char* TakeName(const char* pcStart, const char* pcLineEnd);
    // The name ScanName found: the table's record when there is one, else a copy of its bytes.
    bool AssignName(const char* pcName, unsigned int uNameLength, ESipHeaderType eType, const CString* pstrShared)
    {
        if (pstrShared == nullptr)
        {
            return CopyName(pcName, uNameLength);
        }
        m_tokName = *pstrShared;
        // Shared with the table, the record never changes: it identifies the name.
        if (m_tokName.CStr() == pstrShared->CStr())
        {
            m_eKnownType = eType;
            m_pcKnownName = pstrShared->CStr();
        }
        return true;
    }
    bool CopyName(const char* pcName, unsigned int uNameLength);

    CToken m_tokName;
    // The value once copied; empty while it is read in place.
    mutable CString m_strValue;
    // A value read in place: its bytes inside m_strReceived (which keeps them), null otherwise.
    mutable CString m_strReceived;
    mutable const char* m_pcBorrowed;
    // Non-null when a value read in place lies in a string its owner keeps (m_strReceived is then
    // empty): no count of its own.
    mutable const CString* m_pstrKeeper;
    mutable unsigned int m_uBorrowedLength;
    // The type found when the line was taken, valid while the name is still the shared record it
    // was given then (any change of the name gives it another record).
    ESipHeaderType m_eKnownType;
    const char* m_pcKnownName;
};
