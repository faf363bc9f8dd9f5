// The header part of a URI lives in the message model's header list. While the header list's
// implementation is not part of the build yet, a plain list of (type, name, value) entries with
// the same parsing, writing and comparison rules stands in for it (the second branch); the two
// never meet in one program.
#if __has_include("SipStack/SipParser/CHeaderList.cpp")

#include "SipStack/SipParser/CUriHeaderPart.h"

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipParserResult.h"

QvResult CUriHeaderPart::Parse(const char*& rpcPos, CHeaderList*& rpList, bool bRefuseTrailingAmpersand)
{
    QvResult res = resS_OK;
    CToken tokName(CToken::eCS_SIPURI_HEADER, "");
    CToken tokValue(CToken::eCS_SIPURI_HEADER, "");
    do
    {
        if (*rpcPos == '&')
        {
            if (bRefuseTrailingAmpersand && rpcPos[1] == '\0')
            {
                return resFE_UNEXPECTED;
            }
            ++rpcPos;
        }
        if (QV_FAILED(tokName.Parse(rpcPos)) || *rpcPos != '=')
        {
            return resFE_UNEXPECTED;
        }
        ++rpcPos;
        // An empty value is allowed ("?Subject=").
        res = tokValue.Parse(rpcPos);
        if (res == resFE_SIPPARSER_EMPTY_TOKEN)
        {
            tokValue = "";
            res = *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
        }
        if (QV_FAILED(res))
        {
            return res;
        }
        // The value is kept as the header's raw text and parsed when somebody asks for it.
        const ESipHeaderType eType = QvConvertSipHeader(tokName);
        CSipHeader* pHeader = new CSipHeader(eType);
        if (eType == eHDR_EXTENSION)
        {
            pHeader->SetExtensionName(tokName);
        }
        CRawHeader* pRaw = new CRawHeader();
        pRaw->AppendText(tokValue.CStr(), tokValue.GetSize());
        pHeader->SetRawHeader(pRaw);
        if (rpList == nullptr)
        {
            rpList = new CHeaderList();
        }
        // A second header of a type that occurs once is refused (and deleted) by the list.
        rpList->Insert(pHeader, CHeaderList::eINSERT_AFTER, false);
    } while (*rpcPos == '&');
    return res;
}

void CUriHeaderPart::Serialize(const CHeaderList* pList, CBlob& rBlob)
{
    if (HasHeaders(pList))
    {
        CStringHelper::AppendText(rBlob, "?", 1);
        pList->Serialize(IUri::eSIP, rBlob);
    }
}

bool CUriHeaderPart::IsEquivalent(const CHeaderList* pA, const CHeaderList* pB)
{
    if (!HasHeaders(pA))
    {
        return !HasHeaders(pB);
    }
    return pB != nullptr && *pA == *pB;
}

bool CUriHeaderPart::HasHeaders(const CHeaderList* pList)
{
    return pList != nullptr && !pList->IsEmpty();
}

CHeaderList* CUriHeaderPart::Copy(const CHeaderList* pList)
{
    return pList != nullptr ? new CHeaderList(*pList) : nullptr;
}

void CUriHeaderPart::Delete(CHeaderList* pList)
{
    delete pList;
}

#else

#include "SipStack/SipParser/CUriHeaderPart.h"

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CVector.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
struct SUriHeader
{
    ESipHeaderType eType;
    CToken tokName;
    CToken tokValue;

    SUriHeader()
        : eType(eHDR_EXTENSION), tokName(CToken::eCS_SIPURI_HEADER, ""), tokValue(CToken::eCS_SIPURI_HEADER, "")
    {
    }

    // Same type; extension headers also the same name (ignoring case).
    bool IsSameType(const SUriHeader& rOther) const
    {
        return eType == rOther.eType && (eType != eHDR_EXTENSION || tokName == rOther.tokName);
    }

    // Same type and equal values (ignoring case, as header tokens compare).
    bool IsEquivalent(const SUriHeader& rOther) const { return IsSameType(rOther) && tokValue == rOther.tokValue; }

    // A known header is written under its long name, an extension under the name read.
    void SerializeName(CBlob& rBlob) const
    {
        if (eType == eHDR_EXTENSION)
        {
            tokName.Serialize(rBlob);
            return;
        }
        CToken tokLongName(CToken::eCS_SIPURI_HEADER, QvGetHeaderLongName(eType));
        tokLongName.Serialize(rBlob);
    }
};

bool ContainsEquivalent(const CVector<SUriHeader*>& rvecpHeaders, const SUriHeader& rHeader)
{
    for (unsigned int i = 0; i < rvecpHeaders.GetSize(); ++i)
    {
        if ((*rvecpHeaders.GetAt(i))->IsEquivalent(rHeader))
        {
            return true;
        }
    }
    return false;
}
}  // namespace

class CHeaderList
{
public:
    CHeaderList() = default;
    CHeaderList(const CHeaderList& rOther)
    {
        for (unsigned int i = 0; i < rOther.m_vecpHeaders.GetSize(); ++i)
        {
            Add(new SUriHeader(**rOther.m_vecpHeaders.GetAt(i)));
        }
    }
    CHeaderList& operator=(const CHeaderList&) = delete;
    ~CHeaderList()
    {
        for (unsigned int i = 0; i < m_vecpHeaders.GetSize(); ++i)
        {
            delete *m_vecpHeaders.GetAt(i);
        }
    }

    // After the headers of the same type, as a header list chains them.
    void Add(SUriHeader* pHeader)
    {
        unsigned int uPosition = m_vecpHeaders.GetSize();
        for (unsigned int i = m_vecpHeaders.GetSize(); i-- > 0;)
        {
            if ((*m_vecpHeaders.GetAt(i))->IsSameType(*pHeader))
            {
                uPosition = i + 1;
                break;
            }
        }
        if (QV_FAILED(m_vecpHeaders.Insert(uPosition, pHeader)))
        {
            delete pHeader;
        }
    }

    bool IsEmpty() const { return m_vecpHeaders.IsEmpty(); }

    bool operator==(const CHeaderList& rOther) const
    {
        if (m_vecpHeaders.GetSize() != rOther.m_vecpHeaders.GetSize())
        {
            return false;
        }
        for (unsigned int i = 0; i < m_vecpHeaders.GetSize(); ++i)
        {
            if (!ContainsEquivalent(rOther.m_vecpHeaders, **m_vecpHeaders.GetAt(i)) ||
                !ContainsEquivalent(m_vecpHeaders, **rOther.m_vecpHeaders.GetAt(i)))
            {
                return false;
            }
        }
        return true;
    }

    void Serialize(CBlob& rBlob) const
    {
        for (unsigned int i = 0; i < m_vecpHeaders.GetSize(); ++i)
        {
            const SUriHeader& rHeader = **m_vecpHeaders.GetAt(i);
            if (i != 0)
            {
                CStringHelper::AppendText(rBlob, "&", 1);
            }
            rHeader.SerializeName(rBlob);
            CStringHelper::AppendText(rBlob, "=", 1);
            rHeader.tokValue.Serialize(rBlob);
        }
    }

private:
    CVector<SUriHeader*> m_vecpHeaders;
};

QvResult CUriHeaderPart::Parse(const char*& rpcPos, CHeaderList*& rpList, bool bRefuseTrailingAmpersand)
{
    QvResult res = resS_OK;
    do
    {
        if (*rpcPos == '&')
        {
            if (bRefuseTrailingAmpersand && rpcPos[1] == '\0')
            {
                return resFE_UNEXPECTED;
            }
            ++rpcPos;
        }
        SUriHeader* pHeader = new SUriHeader();
        if (QV_FAILED(pHeader->tokName.Parse(rpcPos)) || *rpcPos != '=')
        {
            delete pHeader;
            return resFE_UNEXPECTED;
        }
        pHeader->eType = QvConvertSipHeader(pHeader->tokName);
        ++rpcPos;
        // An empty value is allowed ("?Subject=").
        res = pHeader->tokValue.Parse(rpcPos);
        if (res == resFE_SIPPARSER_EMPTY_TOKEN)
        {
            res = *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
        }
        if (QV_FAILED(res))
        {
            delete pHeader;
            return res;
        }
        if (rpList == nullptr)
        {
            rpList = new CHeaderList();
        }
        rpList->Add(pHeader);
    } while (*rpcPos == '&');
    return res;
}

void CUriHeaderPart::Serialize(const CHeaderList* pList, CBlob& rBlob)
{
    if (HasHeaders(pList))
    {
        CStringHelper::AppendText(rBlob, "?", 1);
        pList->Serialize(rBlob);
    }
}

bool CUriHeaderPart::IsEquivalent(const CHeaderList* pA, const CHeaderList* pB)
{
    if (!HasHeaders(pA))
    {
        return !HasHeaders(pB);
    }
    return pB != nullptr && *pA == *pB;
}

bool CUriHeaderPart::HasHeaders(const CHeaderList* pList)
{
    return pList != nullptr && !pList->IsEmpty();
}

CHeaderList* CUriHeaderPart::Copy(const CHeaderList* pList)
{
    return pList != nullptr ? new CHeaderList(*pList) : nullptr;
}

void CUriHeaderPart::Delete(CHeaderList* pList)
{
    delete pList;
}

#endif
