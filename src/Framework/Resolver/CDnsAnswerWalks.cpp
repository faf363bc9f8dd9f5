/*
 * Walks the records of one DNS message to gather addresses, services, NAPTR pointers or PTR names,
 * and puts SRV records in order of use. RetrievePointers relies on RetrieveServices for its "S"
 * records, and that on RetrieveAddresses for each SRV target. A walk returns ms_resDONE when
 * settled, ms_resINCOMPLETE when something is missing, or a failure; the address, service and
 * pointer walks name the missing question in rNewQuestion, where an empty name means nothing to
 * ask. These three also change the message, filling in or removing records, so a repeated walk
 * builds on the earlier one.
 */
#include "Framework/Resolver/CDnsAnswerWalks.h"

#include <stdlib.h>

#include <new>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Resolver/CDnsResponseFilter.h"
#include "Framework/Resolver/ResolverInternal.h"
#include "Framework/Resolver/ResolverTrace.h"

// Source of the draws in SortSrvRecords, which calls it without a null check; SetRandomSource
// keeps it non-null by turning null into SecureRandom.
CDnsAnswerWalks::PFNRandom CDnsAnswerWalks::ms_pfnRandom = &CDnsAnswerWalks::SecureRandom;

namespace
{
using ResolverInternal::ContainsName;

// Keeps the list free of duplicates by a linear search. The address list of an SRV record lives in
// the message, so a second walk over the same message would otherwise add each address again.
void AppendUniqueAddress(CList<CSocketAddr>& rlstAddresses, const CSocketAddr& rAddress)
{
    for (const CSocketAddr* pAddress = rlstAddresses.GetFirst(); pAddress != nullptr;
         pAddress = rlstAddresses.GetNext(pAddress))
    {
        if (*pAddress == rAddress)
        {
            return;
        }
    }
    rlstAddresses.Append(rAddress);
}

// Finds a record by pointer, not by content, so that a loop can find its place again after records
// were erased. With the record at index 3 and one erased before it, the result is 2. A record that
// is not in the list gives the list size, which ends an index loop.
unsigned IndexOf(const CList<CDnsPacket::SRecord*>& rlstRecords, const CDnsPacket::SRecord* pRecord)
{
    unsigned uIndex = 0;
    for (CDnsPacket::SRecord* const* ppRecord = rlstRecords.GetFirst(); ppRecord != nullptr;
         ppRecord = rlstRecords.GetNext(ppRecord), ++uIndex)
    {
        if (*ppRecord == pRecord)
        {
            break;
        }
    }
    return uIndex;
}

// Dereferences the message at once, so callers test for null first in the same condition.
bool HasRecords(const CDnsPacket* pMessage)
{
    return !pMessage->m_lstpAnswer.IsEmpty() || !pMessage->m_lstpAdditional.IsEmpty();
}

void SetQuestion(CDnsPacket::SQuestion& rQuestion, const CString& rstrName, uint32_t uType)
{
    rQuestion.strName = rstrName;
    rQuestion.uType = uType;
    rQuestion.uClass = CDnsPacket::ms_uCLASS_IN;
}
}  // namespace

// Joins four random bytes into one number, the first byte on top. The casts come before the shifts
// because a byte would otherwise be promoted to a signed int, and shifting it by 24 could reach
// the sign bit.
uint32_t CDnsAnswerWalks::SecureRandom()
{
    uint8_t auBytes[4] = {0, 0, 0, 0};
    if (QV_FAILED(CSecurePrngTarvoFw::Generate(sizeof(auBytes), auBytes)))
    {
        // Without the secure generator the order is still spread, only predictably.
        return static_cast<uint32_t>(rand());
    }
    return (static_cast<uint32_t>(auBytes[0]) << 24) | (static_cast<uint32_t>(auBytes[1]) << 16) |
           (static_cast<uint32_t>(auBytes[2]) << 8) | auBytes[3];
}

// Returns the previous source so that the caller can put it back later; null selects the secure
// generator again.
CDnsAnswerWalks::PFNRandom CDnsAnswerWalks::SetRandomSource(PFNRandom pfnRandom)
{
    PFNRandom pfnOld = ms_pfnRandom;
    ms_pfnRandom = pfnRandom != nullptr ? pfnRandom : &CDnsAnswerWalks::SecureRandom;
    return pfnOld;
}

// Tells whether the lookup has already put this question, which is what stops the walks from
// asking for the same thing forever. Name and type must both match: an earlier A question does not
// count for AAAA. Without a history (null list) nothing counts as asked.
bool CDnsAnswerWalks::WasAsked(const CList<CDnsPacket::SQuestion>* plstAsked, const CString& rstrName, uint32_t uType)
{
    if (plstAsked == nullptr)
    {
        return false;
    }
    for (const CDnsPacket::SQuestion* pQuestion = plstAsked->GetFirst(); pQuestion != nullptr;
         pQuestion = plstAsked->GetNext(pQuestion))
    {
        if (pQuestion->uType == uType && CDnsResponseFilter::IsSameName(pQuestion->strName, rstrName))
        {
            return true;
        }
    }
    return false;
}

// Records in the message itself that a name was asked for and has no address. The record has the
// type that RetrieveAddresses looks for in that family, so a later walk finds it in the additional
// section and settles the name instead of asking again. When memory runs out the record is simply
// not added.
void CDnsAnswerWalks::AppendPlaceholder(CDnsPacket* pMessage, const CString& rstrName,
                                        CSocketAddr::EAddressFamily eFamily)
{
    CDnsPacket::SRecord* pRecord = new (std::nothrow) CDnsPacket::SRecord();
    if (pRecord == nullptr)
    {
        return;
    }
    pRecord->strName = rstrName;
    pRecord->uClass = CDnsPacket::ms_uCLASS_IN;
    const bool bIpv4 = eFamily == CSocketAddr::eINET;
    pRecord->uType = bIpv4 ? CDnsPacket::ms_uTYPE_A : CDnsPacket::ms_uTYPE_AAAA;
    pRecord->pvData =
        new (std::nothrow) CSocketAddr(bIpv4 ? CSocketAddr::eINET_ADDR_ANY : CSocketAddr::eINET6_ADDR_ANY, 0);
    // The allocation is tested first, so a record without data never enters the list. Until the
    // append succeeds the record still belongs to this function and has to be deleted here.
    if (pRecord->pvData == nullptr || QV_FAILED(pMessage->m_lstpAdditional.Append(pRecord)))
    {
        delete pRecord;
    }
}

// ---------------------------------------------------------------------------------------------
// Addresses

QvResult CDnsAnswerWalks::RetrieveAddresses(const CString& rstrName, CDnsPacket* pMessage,
                                            CSocketAddr::EAddressFamily eFamily, CList<CString>& rlstVisited,
                                            CDnsPacket::SQuestion& rNewQuestion, CList<CSocketAddr>& rlstAddresses,
                                            const CList<CDnsPacket::SQuestion>* plstAsked)
{
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrieveAddresses(%s)", static_cast<void*>(nullptr),
             rstrName.CStr());
    // The test below repeats the assertion's condition, so a null message still ends in resFE_FAIL
    // where execution goes on past the assertion.
    QvAssert(pMessage != nullptr);
    if (pMessage == nullptr || !HasRecords(pMessage))
    {
        rNewQuestion.strName = "";
        QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrieveAddressesExit(%x)",
                 static_cast<void*>(nullptr), resFE_FAIL);
        return resFE_FAIL;
    }
    const uint32_t uAddressType = eFamily == CSocketAddr::eINET ? CDnsPacket::ms_uTYPE_A : CDnsPacket::ms_uTYPE_AAAA;
    QvResult res = ms_resINCOMPLETE;
    CString strAlias;
    const CList<CDnsPacket::SRecord*>* aplstSections[] = {&pMessage->m_lstpAnswer, &pMessage->m_lstpAdditional};
    // The additional section is read only if the answer section left the name unsettled.
    for (unsigned uSection = 0; uSection < 2 && res == ms_resINCOMPLETE; ++uSection)
    {
        const bool bAdditional = uSection == 1;
        const CList<CDnsPacket::SRecord*>& rlstSection = *aplstSections[uSection];
        for (CDnsPacket::SRecord* const* ppRecord = rlstSection.GetFirst(); ppRecord != nullptr && QV_SUCCEEDED(res);
             ppRecord = rlstSection.GetNext(ppRecord))
        {
            const CDnsPacket::SRecord* pRecord = *ppRecord;
            // The data pointer is checked here because the branches below dereference what
            // GetAddress and GetName return.
            if (pRecord->pvData == nullptr || !CDnsResponseFilter::IsSameName(pRecord->strName, rstrName))
            {
                continue;
            }
            if (pRecord->uType == uAddressType)
            {
                rNewQuestion.strName = "";
                const CSocketAddr* pAddress = pRecord->GetAddress();
                // In the additional section an address that is not valid still settles the name
                // but is not handed out, so the result can be ms_resDONE with an empty list.
                if (!bAdditional || pAddress->IsValidAddress())
                {
                    AppendUniqueAddress(rlstAddresses, *pAddress);
                }
                // This does not end the loop over the section: ms_resDONE counts as success, so a
                // name with three A records delivers all three.
                res = ms_resDONE;
            }
            else if (pRecord->uType == CDnsPacket::ms_uTYPE_CNAME)
            {
                strAlias = *pRecord->GetName();
                // Detects alias loops. With a -> b and b -> a, the walk of a notes a and goes on
                // to b, whose alias a is already noted, so the walk fails. A name that is its own
                // alias fails one level down in the same way.
                if (ContainsName(rlstVisited, strAlias))
                {
                    res = resFE_FAIL;
                }
                else
                {
                    rlstVisited.Append(rstrName);
                    res = RetrieveAddresses(strAlias, pMessage, eFamily, rlstVisited, rNewQuestion, rlstAddresses,
                                            plstAsked);
                }
            }
        }
    }
    // When an alias was followed, the inner walk already chose between asking for its target and
    // giving up on it; only a name without any record is decided here.
    if (res == ms_resINCOMPLETE && strAlias.IsEmpty())
    {
        // The name has no record although it is the question already in hand or was asked before,
        // so asking again would bring nothing. It is settled without an address instead.
        if (CDnsResponseFilter::IsSameName(rNewQuestion.strName, rstrName) ||
            WasAsked(plstAsked, rstrName, uAddressType))
        {
            AppendPlaceholder(pMessage, rstrName, eFamily);
            rNewQuestion.strName = "";
            res = ms_resDONE;
        }
        else
        {
            QvTrace2(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrieveAddresses-recursively querying for %s",
                     static_cast<void*>(nullptr), rstrName.CStr());
            SetQuestion(rNewQuestion, rstrName, uAddressType);
        }
    }
    // A failed walk must not leave a question behind, as callers read a non-empty name as
    // something still to be asked.
    if (QV_FAILED(res))
    {
        rNewQuestion.strName = "";
    }
    QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrieveAddressesExit(%x)", static_cast<void*>(nullptr),
             res);
    return res;
}

// ---------------------------------------------------------------------------------------------
// Services

QvResult CDnsAnswerWalks::RetrieveServices(const CString& rstrName, CDnsPacket* pMessage,
                                           CSocketAddr::EAddressFamily eFamily, CDnsPacket::SQuestion& rNewQuestion,
                                           CList<CDnsPacket::SSrvRecordData>& rlstServices,
                                           const CList<CDnsPacket::SQuestion>* plstAsked)
{
    // Looks for SRV records in the answer section only, but resolves each target through both
    // sections. The addresses are stored in the SRV record itself, and a service is delivered only
    // once its target has at least one. The result is that of the last record walked, unless the
    // end of the method settles it.
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrieveServices(%s)", static_cast<void*>(nullptr),
             rstrName.CStr());
    QvAssert(pMessage != nullptr);
    if (pMessage == nullptr || !HasRecords(pMessage))
    {
        QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrieveServicesExit(%x)", static_cast<void*>(nullptr),
                 resFE_FAIL);
        return resFE_FAIL;
    }
    QvResult res = ms_resINCOMPLETE;
    const CList<CDnsPacket::SRecord*>& rlstAnswer = pMessage->m_lstpAnswer;
    for (CDnsPacket::SRecord* const* ppRecord = rlstAnswer.GetFirst(); ppRecord != nullptr && QV_SUCCEEDED(res);
         ppRecord = rlstAnswer.GetNext(ppRecord))
    {
        CDnsPacket::SSrvRecordData* pSrv = (*ppRecord)->GetSrv();
        if (pSrv == nullptr || !CDnsResponseFilter::IsSameName((*ppRecord)->strName, rstrName))
        {
            continue;
        }
        // A fresh list for each record: two services may share a target or an alias chain, which
        // is no loop.
        CList<CString> lstVisited;
        res = RetrieveAddresses(pSrv->strTarget, pMessage, eFamily, lstVisited, rNewQuestion, pSrv->lstSocketAddr,
                                plstAsked);
        if (res == ms_resDONE)
        {
            bool bKnown = false;
            for (const CDnsPacket::SSrvRecordData* pKnown = rlstServices.GetFirst(); pKnown != nullptr && !bKnown;
                 pKnown = rlstServices.GetNext(pKnown))
            {
                // Two records with the same target and port count as one service, whatever their
                // priority and weight; the one met first stays.
                bKnown =
                    CDnsResponseFilter::IsSameName(pKnown->strTarget, pSrv->strTarget) && pKnown->uPort == pSrv->uPort;
            }
            // A target that was settled without any address is dropped here, while the walk goes
            // on with the next record.
            if (!pSrv->lstSocketAddr.IsEmpty() && !bKnown)
            {
                rlstServices.Append(*pSrv);
            }
        }
        else if (QV_SUCCEEDED(res) && !rNewQuestion.strName.IsEmpty())
        {
            // Stops at the first target that needs a question. Walking on could lose it, since
            // RetrieveAddresses clears rNewQuestion as soon as another target has its address.
            break;
        }
    }
    // Reached without a question when, for instance, the answer has no SRV record of this name. A
    // pending address question takes precedence and is left alone.
    if (res == ms_resINCOMPLETE && rNewQuestion.strName.IsEmpty())
    {
        if (WasAsked(plstAsked, rstrName, CDnsPacket::ms_uTYPE_SRV))
        {
            // Asked already and still without SRV records: nothing more will come.
            res = ms_resDONE;
        }
        else
        {
            QvTrace2(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrieveServices-recursively querying for %s",
                     static_cast<void*>(nullptr), rstrName.CStr());
            SetQuestion(rNewQuestion, rstrName, CDnsPacket::ms_uTYPE_SRV);
        }
    }
    QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrieveServicesExit(%x)", static_cast<void*>(nullptr),
             res);
    return res;
}

// ---------------------------------------------------------------------------------------------
// Naming-authority pointers

void CDnsAnswerWalks::InsertInNaptrOrder(CList<CDnsPacket::SNaptrRecordData>& rlstPointers,
                                         const CDnsPacket::SNaptrRecordData& rRecord)
{
    // Keeps the list sorted by ascending order, then ascending preference. A record goes ahead of
    // those equal to it: with (10,1) and (10,5) present, a new (10,5) lands at position 1. If no
    // entry stops the loop, the position equals the list size and the record goes last.
    unsigned uPosition = 0;
    for (const CDnsPacket::SNaptrRecordData* pKnown = rlstPointers.GetFirst(); pKnown != nullptr;
         pKnown = rlstPointers.GetNext(pKnown), ++uPosition)
    {
        if (pKnown->uOrder > rRecord.uOrder ||
            (pKnown->uOrder == rRecord.uOrder && pKnown->uPreference >= rRecord.uPreference))
        {
            break;
        }
    }
    rlstPointers.Insert(uPosition, rRecord);
}

QvResult CDnsAnswerWalks::RetrievePointers(const CString& rstrName, CDnsPacket* pMessage,
                                           CSocketAddr::EAddressFamily eFamily, CDnsPacket::SQuestion& rNewQuestion,
                                           CList<CString>& rlstVisited,
                                           CList<CDnsPacket::SNaptrRecordData>& rlstPointers,
                                           const CList<CDnsPacket::SQuestion>* plstAsked)
{
    // Follows NAPTR records by their flag: an empty flag leads to another name's NAPTR records and
    // is walked recursively, "S" leads to SRV records, and records with other flags are removed
    // from the message. The walk is indexed rather than pointer-based because it erases from the
    // list it is reading.
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrievePointers(%s)", static_cast<void*>(nullptr),
             rstrName.CStr());
    QvAssert(pMessage != nullptr);
    if (pMessage == nullptr || !HasRecords(pMessage))
    {
        QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrievePointersExit(%x)", static_cast<void*>(nullptr),
                 resFE_FAIL);
        return resFE_FAIL;
    }
    // The inner walks add to the same list, so success is judged by growth during this call and
    // not by whether the list is empty.
    const unsigned uSizeBefore = rlstPointers.GetSize();
    // The first question this pass found missing: later steps of the pass may clear the shared
    // new question, and the lookup must still ask it.
    CDnsPacket::SQuestion pending;
    CList<CDnsPacket::SRecord*>& rlstAnswer = pMessage->m_lstpAnswer;
    unsigned uIndex = 0;
    while (uIndex < rlstAnswer.GetSize())
    {
        CDnsPacket::SRecord* pRecord = *rlstAnswer.GetAt(uIndex);
        CDnsPacket::SNaptrRecordData* pNaptr = pRecord->GetNaptr();
        if (pNaptr == nullptr || !CDnsResponseFilter::IsSameName(pRecord->strName, rstrName))
        {
            ++uIndex;
            continue;
        }
        // Only the first character of the flags decides.
        const char cFlag = pNaptr->strFlags.IsEmpty() ? '\0' : pNaptr->strFlags.CStr()[0];
        if (cFlag == '\0')
        {
            // Same loop check as for aliases: a replacement that leads back to a name already
            // walked fails the whole lookup of pointers, not just this record.
            if (ContainsName(rlstVisited, pNaptr->strReplacement))
            {
                QvTrace2(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrievePointers-%s",
                         static_cast<void*>(nullptr), QvResultGetMsgStr(resFE_FAIL));
                return resFE_FAIL;
            }
            rlstVisited.Append(rstrName);
            const CString strReplacement = pNaptr->strReplacement;
            const QvResult resInner =
                RetrievePointers(strReplacement, pMessage, eFamily, rNewQuestion, rlstVisited, rlstPointers, plstAsked);
            if (QV_FAILED(resInner))
            {
                return resInner;
            }
            // The inner walk found no pointer and named no question, so the replacement's own
            // NAPTR records are asked for, unless that was already done.
            if (resInner == ms_resINCOMPLETE && rNewQuestion.strName.IsEmpty() &&
                !WasAsked(plstAsked, strReplacement, CDnsPacket::ms_uTYPE_NAPTR))
            {
                QvTrace2(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrievePointers-recursively querying for %s",
                         static_cast<void*>(nullptr), strReplacement.CStr());
                SetQuestion(rNewQuestion, strReplacement, CDnsPacket::ms_uTYPE_NAPTR);
            }
            if (pending.strName.IsEmpty() && !rNewQuestion.strName.IsEmpty())
            {
                pending = rNewQuestion;
            }
            // The inner walk may have removed records before this one.
            uIndex = IndexOf(rlstAnswer, pRecord) + 1;
        }
        else if (cFlag == 'S' || cFlag == 's')
        {
            const QvResult resInner = RetrieveServices(pNaptr->strReplacement, pMessage, eFamily, rNewQuestion,
                                                       pNaptr->lstSrvRecord, plstAsked);
            if (QV_FAILED(resInner))
            {
                return resInner;
            }
            // A settled record without services is passed over: it stays in the message but is not
            // delivered.
            if (resInner == ms_resDONE)
            {
                if (!pNaptr->lstSrvRecord.IsEmpty())
                {
                    InsertInNaptrOrder(rlstPointers, *pNaptr);
                }
                ++uIndex;
                continue;
            }
            if (!rNewQuestion.strName.IsEmpty())
            {
                // Ends the pass with the question intact; resolving a further "S" record could
                // clear it.
                break;
            }
            ++uIndex;
        }
        else
        {
            QvTrace2(0, &g_stFrameworkResolver,
                     "CAsyncResolver(%p)::RetrievePointers-unknown flag, removing the record from the response.",
                     static_cast<void*>(nullptr));
            // The index stays as it is because the next record moves into the freed place. The
            // list holds plain pointers, so the record taken out is deleted separately.
            rlstAnswer.Erase(uIndex, 1);
            delete pRecord;
        }
    }
    // Brings back a question that a later "S" record cleared while resolving its own targets.
    if (rNewQuestion.strName.IsEmpty() && !pending.strName.IsEmpty())
    {
        rNewQuestion = pending;
    }
    // A record still missing keeps the lookup going, so that every NAPTR record is delivered and
    // not only those resolved first.
    QvResult res = ms_resINCOMPLETE;
    if (rNewQuestion.strName.IsEmpty() && rlstPointers.GetSize() > uSizeBefore)
    {
        res = ms_resDONE;
    }
    QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrievePointersExit(%x)", static_cast<void*>(nullptr),
             res);
    return res;
}

// Collects the names of the PTR records in the answer section. A null message or an empty answer
// fails, an answer without PTR records is ms_resINCOMPLETE, and one name is enough for ms_resDONE.
// Names are appended as they come, duplicates included.
QvResult CDnsAnswerWalks::RetrieveNames(const CDnsPacket* pMessage, CList<CString>& rlstNames)
{
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::RetrieveNames(%p)", static_cast<void*>(nullptr),
             static_cast<const void*>(pMessage));
    QvAssert(pMessage != nullptr);
    QvResult res = resFE_FAIL;
    if (pMessage != nullptr && !pMessage->m_lstpAnswer.IsEmpty())
    {
        res = ms_resINCOMPLETE;
        for (CDnsPacket::SRecord* const* ppRecord = pMessage->m_lstpAnswer.GetFirst(); ppRecord != nullptr;
             ppRecord = pMessage->m_lstpAnswer.GetNext(ppRecord))
        {
            if ((*ppRecord)->uType == CDnsPacket::ms_uTYPE_PTR && (*ppRecord)->GetName() != nullptr)
            {
                rlstNames.Append(*(*ppRecord)->GetName());
                res = ms_resDONE;
            }
        }
    }
    QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::Exit(%x)", static_cast<void*>(nullptr), res);
    return res;
}

// ---------------------------------------------------------------------------------------------
// SRV order

void CDnsAnswerWalks::SortSrvRecords(const CList<CDnsPacket::SSrvRecordData>& rlstIn,
                                     CList<CDnsPacket::SSrvRecordData>& rlstOut)
{
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::SortSrvRecords(%p, %p)", static_cast<void*>(nullptr),
             static_cast<const void*>(&rlstIn), static_cast<void*>(&rlstOut));
    // The output is emptied before the input is read, so the two must be different lists. The
    // input must also stay unchanged during the sort, as the vectors below hold pointers to its
    // elements.
    rlstOut.EraseAll();
    std::vector<const CDnsPacket::SSrvRecordData*> vecpIn;
    for (const CDnsPacket::SSrvRecordData* pRecord = rlstIn.GetFirst(); pRecord != nullptr;
         pRecord = rlstIn.GetNext(pRecord))
    {
        vecpIn.push_back(pRecord);
    }

    // Grouping by ascending priority; zero-weight records lead their priority's segment.
    std::vector<const CDnsPacket::SSrvRecordData*> vecpGroup;
    std::vector<bool> vecbTaken(vecpIn.size(), false);
    // Above any 16-bit priority, so the first pass takes no record and only finds the lowest
    // priority. For priorities 20, 10, 20 the second pass takes 10 and finds 20, and the third
    // takes both others.
    uint32_t uCurrentPriority = 0x10000;
    size_t uSegmentStart = 0;
    while (vecpGroup.size() < vecpIn.size())
    {
        uint32_t uNextPriority = 0xFFFFFFFFu;
        for (size_t u = 0; u < vecpIn.size(); ++u)
        {
            if (vecbTaken[u])
            {
                continue;
            }
            if (vecpIn[u]->uPriority == uCurrentPriority)
            {
                vecbTaken[u] = true;
                if (vecpIn[u]->uWeight != 0)
                {
                    vecpGroup.push_back(vecpIn[u]);
                }
                else
                {
                    // Inserting at the start of the segment, not of the vector, keeps lower
                    // priorities in front.
                    vecpGroup.insert(vecpGroup.begin() + static_cast<std::ptrdiff_t>(uSegmentStart), vecpIn[u]);
                }
            }
            else if (vecpIn[u]->uPriority < uNextPriority)
            {
                uNextPriority = vecpIn[u]->uPriority;
            }
        }
        // What has been grouped so far is complete, so the next priority's segment begins at its
        // end.
        uSegmentStart = vecpGroup.size();
        uCurrentPriority = uNextPriority;
    }

    // Selection: each record of a segment is chosen with probability weight / remaining weight.
    bool bSumming = true;
    uint32_t uDraw = 0xFFFFFFFFu;
    while (!vecpGroup.empty())
    {
        const uint16_t uPriority = vecpGroup.front()->uPriority;
        uint32_t uSum = 0;
        bool bChosen = false;
        size_t u = 0;
        while (u < vecpGroup.size() && vecpGroup[u]->uPriority == uPriority)
        {
            const uint32_t uWeight = vecpGroup[u]->uWeight;
            // A summing round passes over every record just to total the weights. In a drawing
            // round the record whose running total reaches the draw is chosen. With weights 10 and
            // 30 and a draw of 25, the first is passed (25 > 10) and the second taken (25 <= 40);
            // draws 1 to 10 would take the first.
            if (bSumming || uDraw > uSum + uWeight)
            {
                uSum += uWeight;
                ++u;
                continue;
            }
            rlstOut.Append(*vecpGroup[u]);
            vecpGroup.erase(vecpGroup.begin() + static_cast<std::ptrdiff_t>(u));
            bChosen = true;
            // Switches the rest of the round to summing. uSum already holds the weights of the
            // records passed over, and those after the chosen one are now added, so it ends as the
            // total of what remains in the segment. The index is not advanced, because the erase
            // moved the next record to it.
            bSumming = true;
        }
        if (!bSumming && !bChosen)
        {
            // Unreachable with a draw inside the sum; never loop on a bad draw.
            rlstOut.Append(*vecpGroup.front());
            vecpGroup.erase(vecpGroup.begin());
            uSum = 0;
        }
        // Gives a draw from 1 to the sum. A sum of 0 is kept away from the modulo, which would
        // divide by zero; the draw 0 then takes the front record whatever its weight.
        uDraw = uSum == 0 ? 0 : (ms_pfnRandom() % uSum) + 1;
        bSumming = false;
    }
    QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::SortSrvRecordsExit()", static_cast<void*>(nullptr));
}

// Orders the services inside each pointer and leaves the order of the pointers themselves
// untouched.
void CDnsAnswerWalks::SortSrvRecordsInNaptrResults(CList<CDnsPacket::SNaptrRecordData>& rlstPointers)
{
    for (CDnsPacket::SNaptrRecordData* pRecord = rlstPointers.GetFirst(); pRecord != nullptr;
         pRecord = rlstPointers.GetNext(pRecord))
    {
        // A separate list is needed because SortSrvRecords empties its output before it reads its
        // input.
        CList<CDnsPacket::SSrvRecordData> lstSorted;
        SortSrvRecords(pRecord->lstSrvRecord, lstSorted);
        pRecord->lstSrvRecord = lstSorted;
    }
}
