#include "SipStack/SipParser/CRawHeader.h"

#include <string.h>

#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipParser/SipParserResult.h"

CRawHeader& CRawHeader::operator=(const CRawHeader& rOther)
{
    if (this != &rOther)
    {
        m_tokName = rOther.m_tokName;
        m_strValue = rOther.m_strValue;
        // The copy holds its own reference: it may outlive the other's keeper.
        m_strReceived = rOther.Holder();
        m_pcBorrowed = rOther.m_pcBorrowed;
        m_pstrKeeper = nullptr;
        m_uBorrowedLength = rOther.m_uBorrowedLength;
        m_eKnownType = rOther.m_eKnownType;
        m_pcKnownName = rOther.m_pcKnownName;
    }
    return *this;
}

void CRawHeader::OwnValue() const
{
    // On failure the value reads as empty rather than as text that is not there.
    if (QV_FAILED(CStringHelper::AssignText(m_strValue, m_pcBorrowed, m_uBorrowedLength)))
    {
        m_strValue = "";
    }
    m_pcBorrowed = nullptr;
    m_pstrKeeper = nullptr;
    m_uBorrowedLength = 0;
    m_strReceived = "";
}

void CRawHeader::OwnReference() const
{
    m_strReceived = *m_pstrKeeper;
    m_pstrKeeper = nullptr;
}

ESipHeaderType CRawHeader::LookUpHeaderType() const
{
    return QvConvertSipHeader(m_tokName);
}

void CRawHeader::TakeFrom(CRawHeader& rOther)
{
    if (this == &rOther)
    {
        return;
    }
    Clear();
    // Both names read with the header character set: only the texts change places.
    static_cast<CString&>(m_tokName).Swap(rOther.m_tokName);
    m_strValue.Swap(rOther.m_strValue);
    m_strReceived.Swap(rOther.m_strReceived);
    m_pcBorrowed = rOther.m_pcBorrowed;
    m_pstrKeeper = rOther.m_pstrKeeper;
    m_uBorrowedLength = rOther.m_uBorrowedLength;
    rOther.m_pcBorrowed = nullptr;
    rOther.m_pstrKeeper = nullptr;
    rOther.m_uBorrowedLength = 0;
    m_eKnownType = rOther.m_eKnownType;
    m_pcKnownName = rOther.m_pcKnownName;
    rOther.m_eKnownType = eHDR_EXTENSION;
    rOther.m_pcKnownName = nullptr;
}

void CRawHeader::Clear()
{
    m_tokName = "";
    m_strValue = "";
    DropBorrowed();
    m_eKnownType = eHDR_EXTENSION;
    m_pcKnownName = nullptr;
}

bool CRawHeader::HasLineTerminator() const
{
    const char* pc = nullptr;
    unsigned int uSize = 0;
    GetValueText(pc, uSize);
    return uSize >= 4 && pc[uSize - 2] == '\r' && pc[uSize - 1] == '\n';
}

QvResult CRawHeader::AppendText(const char* pcText, unsigned int uLength)
{
    // Exactly uLength received bytes: never measured up to a NUL. The first piece (often the
    // whole line) is assigned, which is cheaper than inserting.
    const bool bFirst =
        m_pcBorrowed == nullptr && m_strValue.IsEmpty() && uLength != 0 && uLength < CString::uCSTRING_MAX_VALID_SIZE;
    if (QV_FAILED(bFirst ? CStringHelper::AssignText(m_strValue, pcText, uLength)
                         : CStringHelper::AppendText(GetValue(), pcText, uLength)))
    {
        return resFE_UNEXPECTED;
    }
    return resS_OK;
}

QvResult CRawHeader::AppendRawData(const char*& rpcData)
{
    if (rpcData == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return AppendRawData(rpcData, rpcData + strlen(rpcData));
}

QvResult CRawHeader::AppendRawData(const char*& rpcData, const char* pcEnd)
{
    if (rpcData == nullptr || pcEnd < rpcData)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsComplete())
    {
        return resFE_INVALID_STATE;
    }
    while (true)
    {
        while (!HasLineTerminator())
        {
            if (rpcData >= pcEnd)
            {
                return resSW_SIPPARSER_MORE_DATA_NEEDED;
            }
            // Only CR LF ends a line: a bare LF is kept as part of the value.
            const char* pcLf = static_cast<const char*>(memchr(rpcData, '\n', static_cast<size_t>(pcEnd - rpcData)));
            const unsigned int uLength = static_cast<unsigned int>((pcLf != nullptr ? pcLf + 1 : pcEnd) - rpcData);
            if (QV_FAILED(AppendText(rpcData, uLength)))
            {
                return resFE_UNEXPECTED;
            }
            rpcData += uLength;
            if (pcLf == nullptr)
            {
                return resSW_SIPPARSER_MORE_DATA_NEEDED;
            }
        }
        // Whether a folded continuation follows is known only from the next character.
        if (rpcData >= pcEnd)
        {
            return resSW_SIPPARSER_MORE_DATA_NEEDED;
        }
        const char c = *rpcData;
        if (c != ' ' && c != '\t')
        {
            break;
        }
        if (QV_FAILED(AppendText(rpcData, 1)))
        {
            return resFE_UNEXPECTED;
        }
        ++rpcData;
    }
    m_strValue.Erase(m_strValue.GetSize() - 2, 2);
    return Commit();
}

QvResult CRawHeader::Commit()
{
    if (m_pcBorrowed != nullptr)
    {
        OwnValue();
    }
    const char* const pcStart = m_strValue.CStr();
    const char* pc = pcStart;
    const QvResult res = m_tokName.Parse(pc);
    if (QV_FAILED(res) || *pc != ':')
    {
        m_tokName = "";
        return resFE_UNEXPECTED;
    }
    ++pc;
    CStringHelper::SkipLWS(pc);
    m_strValue.Erase(0, static_cast<unsigned int>(pc - pcStart));
    return resS_SIPPARSER_HEADER_LINE_COMPLETE;
}

const char* CRawHeader::ScanName(const char* pcStart, const char* pcLineEnd, const char*& rpcNameEnd,
                                 ESipHeaderType& reType, const CString*& rpstrShared)
{
    if (pcLineEnd - pcStart + 2 > CString::uCSTRING_MAX_VALID_SIZE)
    {
        return nullptr;
    }
    // Reads stay before pcLineEnd + 3: white space is judged by at most the two bytes after it.
    const char* pc = pcStart;
    // Most lines name a known header, spelled as in the table, right before the colon: the name
    // is looked up at once, its bytes known good by being the table's.
    ESipHeaderType eType = eHDR_EXTENSION;
    const CString* pstrShared = nullptr;
    const char* const pcColon =
        static_cast<const char*>(memchr(pcStart, ':', static_cast<size_t>(pcLineEnd - pcStart)));
    if (pcColon != nullptr && pcColon != pcStart && CToken::IsHeaderNameSetAsBuilt())
    {
        eType = QvConvertSipHeaderNameShared(pcStart, static_cast<unsigned int>(pcColon - pcStart), pstrShared);
        if (pstrShared != nullptr)
        {
            pc = pcColon;
        }
    }
    // The table read once: it may change between parses, never during one.
    const bool* const pabName = CToken::ms_astTokenData[CToken::eCS_SIP_HEADER].pabCharSet;
    while (pc < pcLineEnd && pstrShared == nullptr)
    {
        if (!pabName[static_cast<unsigned char>(*pc)])
        {
            break;
        }
        ++pc;
    }
    const char* const pcNameEnd = pc;
    if (pcNameEnd == pcStart)
    {
        return nullptr;
    }
    // The usual "Name: value" is read without the general white-space scan; it gives the same.
    if (*pc != ':')
    {
        pc += CStringHelper::IsLWS(pc);
    }
    if (pc >= pcLineEnd || *pc != ':')
    {
        return nullptr;
    }
    ++pc;
    if (pc[0] == ' ' && pc[1] != ' ' && pc[1] != '\t' && pc[1] != '\r')
    {
        ++pc;
    }
    else
    {
        pc += CStringHelper::IsLWS(pc);
    }
    if (pc > pcLineEnd)
    {
        return nullptr;
    }
    if (pstrShared == nullptr)
    {
        eType = QvConvertSipHeaderNameShared(pcStart, static_cast<unsigned int>(pcNameEnd - pcStart), pstrShared);
    }
    rpcNameEnd = pcNameEnd;
    reType = eType;
    rpstrShared = pstrShared;
    return pc;
}

bool CRawHeader::CopyName(const char* pcName, unsigned int uNameLength)
{
    return QV_SUCCEEDED(CStringHelper::AssignText(m_tokName, pcName, uNameLength));
}

const char* CRawHeader::TakeName(const char* pcStart, const char* pcLineEnd)
{
    if (IsComplete() || GetValueSize() != 0 || IsValueBorrowed())
    {
        return nullptr;
    }
    const char* pcNameEnd = nullptr;
    ESipHeaderType eType = eHDR_EXTENSION;
    const CString* pstrShared = nullptr;
    const char* const pc = ScanName(pcStart, pcLineEnd, pcNameEnd, eType, pstrShared);
    if (pc == nullptr || !AssignName(pcStart, static_cast<unsigned int>(pcNameEnd - pcStart), eType, pstrShared))
    {
        return nullptr;
    }
    return pc;
}

bool CRawHeader::TakeLine(const char* pcStart, const char* pcLineEnd)
{
    const char* const pc = TakeName(pcStart, pcLineEnd);
    if (pc == nullptr)
    {
        return false;
    }
    if (QV_FAILED(CStringHelper::AssignText(m_strValue, pc, static_cast<unsigned int>(pcLineEnd - pc))))
    {
        Clear();
        return false;
    }
    return true;
}

void CRawHeader::BorrowValue(const CString& rstrHolder, const char* pcText, unsigned int uLength)
{
    m_strValue = "";
    m_strReceived = rstrHolder;
    m_pcBorrowed = pcText;
    m_pstrKeeper = nullptr;
    m_uBorrowedLength = uLength;
}

bool CRawHeader::TakeLineKept(const CString& rstrKeeper, const char* pcStart, const char* pcLineEnd)
{
    if (!TakeLineIn(nullptr, rstrKeeper, pcStart, pcLineEnd))
    {
        return false;
    }
    m_pstrKeeper = &rstrKeeper;
    return true;
}

bool CRawHeader::TakeLineIn(const CString& rstrReceived, const char* pcStart, const char* pcLineEnd)
{
    return TakeLineIn(&rstrReceived, rstrReceived, pcStart, pcLineEnd);
}

bool CRawHeader::TakeLineIn(const CString* pstrHeld, const CString& rstrReceived, const char* pcStart,
                            const char* pcLineEnd)
{
    const char* const pcText = rstrReceived.CStr();
    // The line, its CR LF and the byte after them must lie in the string's text.
    if (pcStart < pcText || pcLineEnd + 2 > pcText + rstrReceived.GetSize())
    {
        return false;
    }
    const char* const pc = TakeName(pcStart, pcLineEnd);
    if (pc == nullptr)
    {
        return false;
    }
    if (pstrHeld != nullptr)
    {
        m_strReceived = *pstrHeld;
    }
    m_pcBorrowed = pc;
    m_uBorrowedLength = static_cast<unsigned int>(pcLineEnd - pc);
    // The received text is the caller's own copy, shared only by the lines taken from it before
    // this one, none of which reaches this CR: it becomes the NUL that ends this value.
    const_cast<char*>(pcLineEnd)[0] = '\0';
    return true;
}
