#include "SipStack/SipParser/CGenParamList.h"

#include <new>
#include <string.h>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
// Parameters that make two SIP URIs differ when only one of them carries it.
bool IsSipUriParamRequiredInBoth(const CToken& rName)
{
    static const char* const s_aszNames[] = {"user", "ttl", "method", "maddr", "transport"};
    for (const char* pszName : s_aszNames)
    {
        if (CToken::IsEqualNoCase(rName.CStr(), rName.GetSize(), pszName, static_cast<unsigned int>(strlen(pszName))))
        {
            return true;
        }
    }
    return false;
}

bool IsPhoneContextEqual(const CToken& rA, const CToken& rB)
{
    if (rA.GetSize() == 0 || rB.GetSize() == 0 || *rA.GetAt(0) != '+' || *rB.GetAt(0) != '+')
    {
        return false;
    }
    CString strA(rA);
    CString strB(rB);
    CStringHelper::RemoveVisualSeparators(strA);
    CStringHelper::RemoveVisualSeparators(strB);
    return strA == strB;
}
}  // namespace

QvResult CGenParamList::CSlots::ReserveCapacity(unsigned int uCapacity)
{
    if (uCapacity <= m_uCapacity)
    {
        return resS_OK;
    }
    if (uCapacity > 0x1000000u)
    {
        return resFE_OUT_OF_MEMORY;
    }
    CGenericParam** const ppNew = static_cast<CGenericParam**>(CSipHeaderBlock::Allocate(
        static_cast<size_t>(uCapacity) * sizeof(CGenericParam*), CSipHeaderBlock::ObjectsForThread(), false));
    if (ppNew == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    if (m_uSize != 0)
    {
        memcpy(ppNew, m_ppSlots, static_cast<size_t>(m_uSize) * sizeof(CGenericParam*));
    }
    if (m_ppSlots != m_apInPlace)
    {
        CSipHeaderBlock::Free(m_ppSlots);
    }
    m_ppSlots = ppNew;
    m_uCapacity = uCapacity;
    return resS_OK;
}

QvResult CGenParamList::CSlots::GrowAndAppend(CGenericParam* pParam)
{
    const QvResult res = ReserveCapacity(m_uCapacity * 2);
    if (QV_FAILED(res))
    {
        return res;
    }
    m_ppSlots[m_uSize++] = pParam;
    return resS_OK;
}

void CGenParamList::CSlots::Erase(unsigned int uIndex, unsigned int uCount)
{
    if (uIndex >= m_uSize || uCount == 0)
    {
        return;
    }
    if (uCount > m_uSize - uIndex)
    {
        uCount = m_uSize - uIndex;
    }
    memmove(m_ppSlots + uIndex, m_ppSlots + uIndex + uCount,
            static_cast<size_t>(m_uSize - uIndex - uCount) * sizeof(CGenericParam*));
    m_uSize -= uCount;
}

CGenParamList::CGenParamList(const CGenParamList& rOther)
{
    *this = rOther;
}

CGenParamList& CGenParamList::operator=(const CGenParamList& rOther)
{
    if (this != &rOther)
    {
        Reset();
        m_vecpParam.ReserveCapacity(rOther.GetSize());
        for (unsigned int i = 0; i < rOther.GetSize(); ++i)
        {
            Append(new (std::nothrow) CGenericParam(*rOther.InternalGetAt(i)));
        }
    }
    return *this;
}

unsigned int CGenParamList::Append(CGenericParam* pParam)
{
    COwned<CGenericParam> pOwnedParam(pParam);
    // Room grows by doubling from the places kept in the list itself.
    if (pParam != nullptr && QV_SUCCEEDED(m_vecpParam.Append(pParam)))
    {
        pOwnedParam.release();
    }
    return m_vecpParam.GetSize();
}

void CGenParamList::Set(CGenericParam* pParam)
{
    QvAssert(pParam != nullptr);
    if (pParam == nullptr)
    {
        return;
    }
    const CToken& rName = pParam->GetName();
    for (unsigned int i = 0; i < m_vecpParam.GetSize(); ++i)
    {
        CGenericParam*& rpExisting = *m_vecpParam.GetAt(i);
        if (rpExisting->GetName() == static_cast<const CString&>(rName))
        {
            delete rpExisting;
            rpExisting = pParam;
            return;
        }
    }
    Append(pParam);
}

bool CGenParamList::Remove(const CString& rstrName)
{
    bool bRemoved = false;
    for (unsigned int i = m_vecpParam.GetSize(); i-- > 0;)
    {
        if ((*m_vecpParam.GetAt(i))->GetName() == rstrName)
        {
            delete *m_vecpParam.GetAt(i);
            m_vecpParam.Erase(i, 1);
            bRemoved = true;
        }
    }
    return bRemoved;
}

bool CGenParamList::Remove(unsigned int uIndex)
{
    if (uIndex >= m_vecpParam.GetSize())
    {
        return false;
    }
    delete *m_vecpParam.GetAt(uIndex);
    m_vecpParam.Erase(uIndex, 1);
    return true;
}

void CGenParamList::DeleteAll()
{
    const unsigned int uSize = m_vecpParam.GetSize();
    CGenericParam* const* const ppParams = m_vecpParam.GetAt(0);
    for (unsigned int i = 0; i < uSize; ++i)
    {
        delete ppParams[i];
    }
    m_vecpParam.EraseAll();
}

unsigned int CGenParamList::FindIndex(const char* pszName) const
{
    for (unsigned int i = 0; i < m_vecpParam.GetSize(); ++i)
    {
        if ((*m_vecpParam.GetAt(i))->GetName() == pszName)
        {
            return i;
        }
    }
    return m_vecpParam.GetSize();
}

unsigned int CGenParamList::FindIndex(const CString& rstrName) const
{
    for (unsigned int i = 0; i < m_vecpParam.GetSize(); ++i)
    {
        if ((*m_vecpParam.GetAt(i))->GetName() == rstrName)
        {
            return i;
        }
    }
    return m_vecpParam.GetSize();
}

CGenericParam* CGenParamList::InternalGetAt(unsigned int uIndex) const
{
    CGenericParam* const* ppParam = m_vecpParam.GetAt(uIndex);
    return ppParam != nullptr ? *ppParam : nullptr;
}

QvResult CGenParamList::Parse(CGenericParam::ECharSet eCharSet, const char*& rpcPos, EStartWithSeparator eStart,
                              char cSeparator)
{
    if (rpcPos == nullptr)
    {
        Reset();
        return resFE_INVALID_ARGUMENT;
    }
    // Only quoted header-parameter values read up to the end: URI parameters need no measure
    // of the rest of the text.
    const char* const pcEnd = eCharSet == CGenericParam::eCS_SIP_HEADER ? rpcPos + strlen(rpcPos) : rpcPos;
    return Parse(eCharSet, rpcPos, pcEnd, eStart, cSeparator);
}

void CGenParamList::Serialize(CBlob& rBlob, char cSeparator) const
{
    for (unsigned int i = 0; i < m_vecpParam.GetSize(); ++i)
    {
        if (i != 0)
        {
            CStringHelper::AppendText(rBlob, &cSeparator, 1);
        }
        (*m_vecpParam.GetAt(i))->Serialize(rBlob);
    }
}

bool CGenParamList::operator==(const CGenParamList& rOther) const
{
    if (this == &rOther || (IsEmpty() && rOther.IsEmpty()))
    {
        return true;
    }
    const CToken::ECharSet eLocalSet =
        IsEmpty() ? rOther.InternalGetAt(0)->GetCharSet() : InternalGetAt(0)->GetCharSet();
    const CToken::ECharSet eOtherSet = rOther.IsEmpty() ? eLocalSet : rOther.InternalGetAt(0)->GetCharSet();
    if (eLocalSet != eOtherSet)
    {
        return false;
    }
    if (eLocalSet == CToken::eCS_SIPHEADER_PARAM)
    {
        if (GetSize() != rOther.GetSize())
        {
            return false;
        }
        for (unsigned int i = 0; i < GetSize(); ++i)
        {
            const CGenericParam* pParam = InternalGetAt(i);
            const CGenericParam* pOther =
                rOther.InternalGetAt(rOther.FindIndex(static_cast<const CString&>(pParam->GetName())));
            if (pOther == nullptr || !(*pParam == *pOther))
            {
                return false;
            }
        }
        return true;
    }
    if (eLocalSet == CToken::eCS_SIPURI_PARAM || eLocalSet == CToken::eCS_TELURI_PARAM)
    {
        return CompareUriParamList(*this, rOther, eLocalSet) && CompareUriParamList(rOther, *this, eLocalSet);
    }
    QvAssert(eLocalSet == CToken::eCS_SIP_HEADER || eLocalSet == CToken::eCS_SIPURI_PARAM ||
             eLocalSet == CToken::eCS_TELURI_PARAM || eLocalSet == CToken::eCS_SIPHEADER_PARAM);
    return false;
}

bool CGenParamList::CompareUriParamList(const CGenParamList& rL1, const CGenParamList& rL2, CToken::ECharSet eCharSet)
{
    QvAssert(eCharSet == CToken::eCS_SIPURI_PARAM || eCharSet == CToken::eCS_TELURI_PARAM);
    QvAssert(rL1.IsEmpty() || rL1.InternalGetAt(0)->GetCharSet() == eCharSet);
    QvAssert(rL2.IsEmpty() || rL2.InternalGetAt(0)->GetCharSet() == eCharSet);
    const bool bTel = eCharSet == CToken::eCS_TELURI_PARAM;
    for (unsigned int i = 0; i < rL1.GetSize(); ++i)
    {
        const CGenericParam* pParam = rL1.InternalGetAt(i);
        const CGenericParam* pOther = rL2.InternalGetAt(rL2.FindIndex(static_cast<const CString&>(pParam->GetName())));
        if (pOther == nullptr)
        {
            if (bTel || IsSipUriParamRequiredInBoth(pParam->GetName()))
            {
                return false;
            }
            continue;
        }
        const CToken& rValue = pParam->GetValue();
        const CToken& rOtherValue = pOther->GetValue();
        if (CToken::IsEqualNoCase(rValue.CStr(), rValue.GetSize(), rOtherValue.CStr(), rOtherValue.GetSize()))
        {
            continue;
        }
        const CToken& rName = pParam->GetName();
        if (bTel && CToken::IsEqualNoCase(rName.CStr(), rName.GetSize(), "phone-context", 13) &&
            IsPhoneContextEqual(rValue, rOtherValue))
        {
            continue;
        }
        return false;
    }
    return true;
}
