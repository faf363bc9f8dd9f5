#include "Framework/Resolver/CDnsResponseFilter.h"

#include <new>

#include <strings.h>

#include "Framework/Resolver/ResolverInternal.h"

namespace
{
using ResolverInternal::ContainsName;

template <class PFNKeep>
void KeepRecords(CList<CDnsPacket::SRecord*>& rlstSection, PFNKeep fnKeep)
{
    unsigned uIndex = 0;
    while (uIndex < rlstSection.GetSize())
    {
        CDnsPacket::SRecord* pRecord = *rlstSection.GetAt(uIndex);
        if (fnKeep(*pRecord))
        {
            ++uIndex;
        }
        else
        {
            rlstSection.Erase(uIndex, 1);
            delete pRecord;
        }
    }
}
}  // namespace

bool CDnsResponseFilter::IsSameName(const CString& rstrA, const CString& rstrB)
{
    return rstrA.GetSize() == rstrB.GetSize() && strcasecmp(rstrA.CStr(), rstrB.CStr()) == 0;
}

bool CDnsResponseFilter::IsInZone(const CString& rstrName, const CString& rstrZone)
{
    const unsigned uNameSize = rstrName.GetSize();
    const unsigned uZoneSize = rstrZone.GetSize();
    if (uZoneSize == 0)
    {
        return true;
    }
    if (uNameSize < uZoneSize)
    {
        return false;
    }
    const char* pszTail = rstrName.CStr() + (uNameSize - uZoneSize);
    if (strcasecmp(pszTail, rstrZone.CStr()) != 0)
    {
        return false;
    }
    return uNameSize == uZoneSize || pszTail[-1] == '.';
}

void CDnsResponseFilter::Apply(const CDnsPacket::SQuestion& rQuestion, CDnsPacket& rPacket)
{
    for (CDnsPacket::SQuestion** ppQuestion = rPacket.m_lstpQuestion.GetFirst(); ppQuestion != nullptr;
         ppQuestion = rPacket.m_lstpQuestion.GetNext(ppQuestion))
    {
        delete *ppQuestion;
    }
    rPacket.m_lstpQuestion.EraseAll();
    CDnsPacket::SQuestion* pCopy = new (std::nothrow) CDnsPacket::SQuestion(rQuestion);
    if (pCopy != nullptr && QV_FAILED(rPacket.m_lstpQuestion.Append(pCopy)))
    {
        delete pCopy;
    }

    // The chain: the question name and every CNAME target reached from it, in any record order.
    CList<CString> lstChain;
    lstChain.Append(rQuestion.strName);
    bool bGrown = true;
    while (bGrown)
    {
        bGrown = false;
        for (CDnsPacket::SRecord* const* ppRecord = rPacket.m_lstpAnswer.GetFirst(); ppRecord != nullptr;
             ppRecord = rPacket.m_lstpAnswer.GetNext(ppRecord))
        {
            const CString* pstrTarget =
                (*ppRecord)->uType == CDnsPacket::ms_uTYPE_CNAME ? (*ppRecord)->GetName() : nullptr;
            if (pstrTarget != nullptr && ContainsName(lstChain, (*ppRecord)->strName) &&
                !ContainsName(lstChain, *pstrTarget))
            {
                lstChain.Append(*pstrTarget);
                bGrown = true;
            }
        }
    }
    KeepRecords(rPacket.m_lstpAnswer,
                [&lstChain](const CDnsPacket::SRecord& rRecord) { return ContainsName(lstChain, rRecord.strName); });

    CList<CString> lstTargets;
    for (CDnsPacket::SRecord* const* ppRecord = rPacket.m_lstpAnswer.GetFirst(); ppRecord != nullptr;
         ppRecord = rPacket.m_lstpAnswer.GetNext(ppRecord))
    {
        const CDnsPacket::SSrvRecordData* pSrv = (*ppRecord)->GetSrv();
        if (pSrv != nullptr)
        {
            lstTargets.Append(pSrv->strTarget);
        }
    }
    KeepRecords(rPacket.m_lstpAdditional, [&lstTargets](const CDnsPacket::SRecord& rRecord) {
        return CDnsPacket::SRecord::IsAddressType(rRecord.uType) && ContainsName(lstTargets, rRecord.strName);
    });

    KeepRecords(rPacket.m_lstpAuthority, [&lstChain](const CDnsPacket::SRecord& rRecord) {
        if (rRecord.uType != CDnsPacket::ms_uTYPE_SOA)
        {
            return false;
        }
        for (const CString* pstrName = lstChain.GetFirst(); pstrName != nullptr; pstrName = lstChain.GetNext(pstrName))
        {
            if (IsInZone(*pstrName, rRecord.strName))
            {
                return true;
            }
        }
        return false;
    });
}
