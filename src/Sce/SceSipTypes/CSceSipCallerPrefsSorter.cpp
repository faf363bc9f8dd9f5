/*
 * Ranks Contact headers by how well they fit the caller preferences of one request. AddContacts
 * and SetCallerPrefsHeaders store the input, and SortContacts then wraps each contact in a
 * temporary record, drops the rejected ones, scores the rest, sorts them and stores chains of
 * equal q in m_vecpSortedContacts. GetSortedContacts copies those chains out, so it has nothing to
 * give before a sort has run. Records borrow their contact header from m_vecpContacts but own
 * their feature set.
 */
#include "Sce/SceSipTypes/CSceSipCallerPrefsSorter.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "Sce/SceSipTypes/SceSipTypesTrace.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"

namespace
{
// q values are held as whole thousandths so that they can be compared exactly: 0.7 and 0.700 both
// become 700 and land in the same group.
constexpr uint32_t uQ_SCALE = 1000;
// This has to equal the top result of CSceSipFeatureSet::Match, because Score tests for a full
// match by equality.
constexpr uint32_t uFULL_SCORE = 100;

// The q parameter scaled to 0..1000 whatever its decimals; 1000 when absent, 0 when unreadable.
uint32_t ReadQValue(const CSipHeader& rContact)
{
    const CToken* ptokQ = rContact.GetParam("q", nullptr);
    if (ptokQ == nullptr)
    {
        return uQ_SCALE;
    }
    int nMantissa = 0;
    unsigned int uDivisor = 1;
    // The mantissa starts at 0, so a parse that leaves it untouched ends in the 0 returned below.
    ptokQ->GetFloat(nMantissa, uDivisor);
    if (nMantissa <= 0 || uDivisor == 0)
    {
        return 0;
    }
    // The product is formed in 64 bits because a mantissa such as 5000000 times 1000 does not fit
    // 32. Further decimals are cut, not rounded: 0.7239 gives 7239 * 1000 / 10000 = 723.
    const long long nScaled = static_cast<long long>(nMantissa) * uQ_SCALE / uDivisor;
    // A value above 1 is capped, so 1.5 counts as 1000 and not as 1500.
    return nScaled > uQ_SCALE ? uQ_SCALE : static_cast<uint32_t>(nScaled);
}

// The copy starts as an empty header of the same type, and Group links such copies into new chains
// without touching the stored contacts. Null means that memory ran out.
CSipHeader* CopySingle(const CSipHeader& rHeader)
{
    CSipHeader* pCopy = new (std::nothrow) CSipHeader(rHeader.GetHeaderType());
    if (pCopy != nullptr)
    {
        pCopy->CopySingleHeader(rHeader);
    }
    return pCopy;
}

// Deleting null does nothing, so AddContacts can pass the rest of a chain without testing whether
// there is one.
void DeleteChain(CSipHeader* pChain)
{
    delete pChain;
}
}  // namespace

CSceSipCallerPrefsSorter::CSceSipCallerPrefsSorter() : m_pImplicitPreferences(nullptr)
{
}

// The vectors hold raw owning pointers, so their elements are deleted explicitly. The implicit set
// is deleted on its own because SortContacts puts it only in a local vector, not in
// m_vecpAcceptContacts.
CSceSipCallerPrefsSorter::~CSceSipCallerPrefsSorter()
{
    EmptyVector(m_vecpContacts);
    EmptyVector(m_vecpSortedContacts);
    EmptyVector(m_vecpRejectContacts);
    EmptyVector(m_vecpAcceptContacts);
    delete m_pImplicitPreferences;
}

// The elements are deleted before the pointers are erased; erasing alone would leak them. Call it
// only on a vector that owns its elements.
void CSceSipCallerPrefsSorter::EmptyVector(CVector<const CSipHeader*>& rvecpHeaders)
{
    for (unsigned u = rvecpHeaders.GetSize(); u-- > 0;)
    {
        delete rvecpHeaders[u];
    }
    rvecpHeaders.EraseAll();
}

void CSceSipCallerPrefsSorter::EmptyVector(CVector<const CSceSipFeatureSet*>& rvecpSets)
{
    for (unsigned u = rvecpSets.GetSize(); u-- > 0;)
    {
        delete rvecpSets[u];
    }
    rvecpSets.EraseAll();
}

// Null stands for lack of memory only. The import result is not passed on, so parameters without a
// usable feature tag still give a set, with its flags but no tags.
CSceSipFeatureSet* CSceSipCallerPrefsSorter::CreateFeatureSet(const CGenParamList& rParams)
{
    CSceSipFeatureSet* pSet = new (std::nothrow) CSceSipFeatureSet();
    if (pSet != nullptr)
    {
        pSet->ImportFeatureTags(rParams);
    }
    return pSet;
}

int CSceSipCallerPrefsSorter::CompareSContactInformation(SContactInformation* const& rpA,
                                                         SContactInformation* const& rpB, void*)
{
    // The q value outranks the score: q 1000 with score 20 comes before q 500 with score 100. The
    // score decides only between contacts of equal q.
    if (rpA->m_uQValue != rpB->m_uQValue)
    {
        return rpA->m_uQValue > rpB->m_uQValue ? -1 : 1;
    }
    if (rpA->m_uScore != rpB->m_uScore)
    {
        return rpA->m_uScore > rpB->m_uScore ? -1 : 1;
    }
    return 0;
}

// ---- Input ----

QvResult CSceSipCallerPrefsSorter::AddContacts(CSipHeader* pChain)
{
    CSipHeader* pHeader = pChain;
    while (pHeader != nullptr)
    {
        // Each header is cut from its chain before it is stored, so a vector entry stands for one
        // contact and deleting it does not reach headers that have entries of their own.
        CSipHeader* const pRest = pHeader->DetachNextHeaders();
        // An unparsed header ends the intake without an error, and the contacts stored before it
        // stay.
        if (!pHeader->IsParsedDataAvailable())
        {
            DeleteChain(pHeader);
            DeleteChain(pRest);
            return resS_OK;
        }
        if (pHeader->GetHeaderType() != eHDR_CONTACT)
        {
            QvTrace2(
                0, &g_stSceSipCallerPrefsSorter,
                "CSceSipCallerPrefsSorter(%p)::AddContacts-Unsupported header type \"%s\". All chained headers MUST "
                "be of type eHDR_CONTACT.",
                static_cast<const void*>(this), pHeader->GetLongHeaderName());
            DeleteChain(pHeader);
            DeleteChain(pRest);
            return resFE_FAIL;
        }
        // The vector owns the header only once Append succeeds; until then this method has to free
        // it together with the rest.
        const QvResult res = m_vecpContacts.Append(pHeader);
        if (QV_FAILED(res))
        {
            DeleteChain(pHeader);
            DeleteChain(pRest);
            return res;
        }
        pHeader = pRest;
    }
    return resS_OK;
}

QvResult CSceSipCallerPrefsSorter::TakePreferences(const CSipHeader* pChain,
                                                   CVector<const CSceSipFeatureSet*>& rvecpSets,
                                                   const char* pszHeaderName)
{
    // Each header value becomes one feature set, in header order. A null chain skips the loop and
    // succeeds. When a value fails, the sets added before it stay in the vector until the next
    // EmptyVector.
    for (const CSipHeader* p = pChain; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        const CGenParamList* pParams = p->InternalGetParamList(nullptr);
        if (pParams == nullptr || pParams->IsEmpty())
        {
            QvTrace2(0, &g_stSceSipCallerPrefsSorter,
                     "CSceSipCallerPrefsSorter(%p)::SetCallerPrefsHeaders-%s header without parameters.",
                     static_cast<const void*>(this), pszHeaderName);
            return resFE_FAIL;
        }
        CSceSipFeatureSet* pSet = CreateFeatureSet(*pParams);
        if (pSet == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        const QvResult res = rvecpSets.Append(pSet);
        if (QV_FAILED(res))
        {
            delete pSet;
            return res;
        }
    }
    return resS_OK;
}

QvResult CSceSipCallerPrefsSorter::SetCallerPrefsHeaders(const CSipPacket& rRequest)
{
    // Earlier preferences go first so that a second request replaces them and does not add to
    // them. The pointer is nulled because the paths below can return without creating a new set.
    delete m_pImplicitPreferences;
    m_pImplicitPreferences = nullptr;
    EmptyVector(m_vecpRejectContacts);
    EmptyVector(m_vecpAcceptContacts);

    const CHeaderList& rHeaders = rRequest.GetHeaderList();
    QvResult resParse = resS_OK;
    const CSipHeader* pAccept = rHeaders.Get(eHDR_ACCEPT_CONTACT, &resParse, 0);
    const CSipHeader* pReject = rHeaders.Get(eHDR_REJECT_CONTACT, &resParse, 0);
    // One of the two headers is enough to switch the implicit preferences off, so a request with
    // just Reject-Contact puts no demand on methods or events.
    if (pAccept != nullptr || pReject != nullptr)
    {
        const QvResult res = TakePreferences(pReject, m_vecpRejectContacts, "Reject-Contact");
        return QV_FAILED(res) ? res : TakePreferences(pAccept, m_vecpAcceptContacts, "Accept-Contact");
    }

    // Without caller preferences the request's method and event packages are required.
    m_pImplicitPreferences = new (std::nothrow) CSceSipFeatureSet();
    if (m_pImplicitPreferences == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // With this flag Score drops a contact that has feature tags but does not match the method and
    // events in full.
    m_pImplicitPreferences->m_bRequire = true;
    const CSipHeader* pCSeq = rHeaders.Get(eHDR_CSEQ, &resParse, 0);
    if (pCSeq != nullptr && !pCSeq->GetTokenForm().m_tok2.IsEmpty())
    {
        m_pImplicitPreferences->AddFeatureTag(eSIPFEATURETAG_METHODS, pCSeq->GetTokenForm().m_tok2, true);
    }
    // The event packages become values of one token tag, and MatchTokenHelper is satisfied when a
    // single one of them is common to both sides.
    for (const CSipHeader* p = rHeaders.Get(eHDR_EVENT, &resParse, 0); p != nullptr; p = p->InternalGetNextHeader(0))
    {
        if (!p->GetTokenForm().m_tok1.IsEmpty())
        {
            m_pImplicitPreferences->AddFeatureTag(eSIPFEATURETAG_EVENTS, p->GetTokenForm().m_tok1, true);
        }
    }
    return resS_OK;
}

// ---- Sorting ----

CSceSipCallerPrefsSorter::SContactInformation* CSceSipCallerPrefsSorter::NewRecord(const CSipHeader* pContact,
                                                                                   bool bWithFeatures)
{
    SContactInformation* pstRecord = new (std::nothrow) SContactInformation();
    if (pstRecord == nullptr)
    {
        return nullptr;
    }
    // The const is cast away only to fit the field's type; the sort reads the header and copies it
    // but does not change it.
    pstRecord->m_pHdrContact = const_cast<CSipHeader*>(pContact);
    pstRecord->m_pFeatureSet = nullptr;
    // This score stands when there are no preferences at all, since SortContacts then skips Score.
    pstRecord->m_uScore = uFULL_SCORE;
    pstRecord->m_uQValue = ReadQValue(*pContact);
    const CGenParamList* pParams = pContact->InternalGetParamList(nullptr);
    if (bWithFeatures && pParams != nullptr && !pParams->IsEmpty())
    {
        CSceSipFeatureSet* pSet = new (std::nothrow) CSceSipFeatureSet();
        // A failed import leaves the record without a feature set, which Reject passes over and
        // Score rates 0. Lack of memory for the set ends the same way and does not fail the sort.
        if (pSet != nullptr && QV_SUCCEEDED(pSet->ImportFeatureTags(*pParams)))
        {
            pstRecord->m_pFeatureSet = pSet;
        }
        else
        {
            delete pSet;
        }
    }
    return pstRecord;
}

// The feature set is deleted while the record can still be read. The contact header is left alone
// because the record only borrows it.
void CSceSipCallerPrefsSorter::DeleteRecord(SContactInformation* pstRecord)
{
    const COwned<SContactInformation> pOwnedRecord(pstRecord);
    if (pstRecord != nullptr)
    {
        delete pstRecord->m_pFeatureSet;
    }
}

void CSceSipCallerPrefsSorter::DeleteRecords(TRecords& rvecpRecords)
{
    for (unsigned u = 0; u < rvecpRecords.GetSize(); ++u)
    {
        DeleteRecord(rvecpRecords[u]);
    }
    rvecpRecords.EraseAll();
}

void CSceSipCallerPrefsSorter::RemoveCleared(TRecords& rvecpRecords)
{
    // Going backwards keeps the indexes of the entries still to be visited valid after an Erase.
    for (unsigned u = rvecpRecords.GetSize(); u-- > 0;)
    {
        if (rvecpRecords[u]->m_pHdrContact == nullptr)
        {
            DeleteRecord(rvecpRecords[u]);
            rvecpRecords.Erase(u, 1);
        }
    }
}

// Makes one record per stored contact, in input order. On failure the records made so far stay in
// the vector, and SortContacts frees them at its end.
QvResult CSceSipCallerPrefsSorter::MakeRecords(TRecords& rvecpRecords, bool bWithFeatures) const
{
    rvecpRecords.ReserveCapacity(m_vecpContacts.GetSize());
    for (unsigned u = 0; u < m_vecpContacts.GetSize(); ++u)
    {
        SContactInformation* pstRecord = NewRecord(m_vecpContacts[u], bWithFeatures);
        if (pstRecord == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        const QvResult res = rvecpRecords.Append(pstRecord);
        if (QV_FAILED(res))
        {
            DeleteRecord(pstRecord);
            return res;
        }
    }
    return resS_OK;
}

void CSceSipCallerPrefsSorter::Reject(TRecords& rvecpRecords) const
{
    for (unsigned r = 0; r < m_vecpRejectContacts.GetSize(); ++r)
    {
        const CSceSipFeatureSet& rReject = *m_vecpRejectContacts[r];
        for (unsigned u = 0; u < rvecpRecords.GetSize(); ++u)
        {
            SContactInformation* pstRecord = rvecpRecords[u];
            // A contact is rejected when it carries each tag of the reject set and at least one of
            // them matches. With two reject tags, a contact holding both and matching one has a
            // Match of 50 and goes; one that holds a single tag stays. A reject set without tags
            // has a Match of 0 and rejects nobody.
            if (pstRecord->m_pFeatureSet != nullptr && pstRecord->m_pFeatureSet->ContainsAllFeatureTags(rReject) &&
                pstRecord->m_pFeatureSet->Match(rReject) != 0)
            {
                // The record is only marked here and erased after the loops. The null feature set
                // also makes the remaining reject sets skip it.
                delete pstRecord->m_pFeatureSet;
                pstRecord->m_pFeatureSet = nullptr;
                pstRecord->m_pHdrContact = nullptr;
            }
        }
    }
    RemoveCleared(rvecpRecords);
}

void CSceSipCallerPrefsSorter::Score(TRecords& rvecpRecords,
                                     const CVector<const CSceSipFeatureSet*>& rvecpPreferences) const
{
    // The caller has to pass at least one preference, because the mean below divides by this
    // count.
    const unsigned uCount = rvecpPreferences.GetSize();
    for (unsigned u = 0; u < rvecpRecords.GetSize(); ++u)
    {
        SContactInformation* pstRecord = rvecpRecords[u];
        uint32_t uSum = 0;
        // The loop ends early once a required preference has cleared the feature set, which must
        // not be read again.
        for (unsigned p = 0; p < uCount && pstRecord->m_pFeatureSet != nullptr; ++p)
        {
            const CSceSipFeatureSet& rPreference = *rvecpPreferences[p];
            const unsigned int uMatch = pstRecord->m_pFeatureSet->Match(rPreference);
            if (uMatch == uFULL_SCORE)
            {
                uSum += uFULL_SCORE;
            }
            else if (rPreference.m_bRequire)
            {
                delete pstRecord->m_pFeatureSet;
                pstRecord->m_pFeatureSet = nullptr;
                pstRecord->m_pHdrContact = nullptr;
            }
            else if (!rPreference.m_bExplicit)
            {
                // A partial match earns its share only when the preference is neither required nor
                // explicit. Scores of 100 and 50 give a mean of 75; if the second preference is
                // explicit it adds nothing and the mean is 50.
                uSum += uMatch;
            }
        }
        // A contact without feature tags scores 0 everywhere and is never dropped.
        pstRecord->m_uScore = pstRecord->m_pFeatureSet != nullptr ? uSum / uCount : 0;
    }
    RemoveCleared(rvecpRecords);
}

QvResult CSceSipCallerPrefsSorter::Group(const TRecords& rvecpRecords)
{
    // Only neighbours are compared, so the records have to arrive sorted by q. Values of 1000,
    // 1000 and 500 give two chains, the first with two headers and the second with one.
    unsigned u = 0;
    while (u < rvecpRecords.GetSize())
    {
        const uint32_t uQValue = rvecpRecords[u]->m_uQValue;
        CSipHeader* pHead = CopySingle(*rvecpRecords[u]->m_pHdrContact);
        if (pHead == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        for (++u; u < rvecpRecords.GetSize() && rvecpRecords[u]->m_uQValue == uQValue; ++u)
        {
            CSipHeader* pCopy = CopySingle(*rvecpRecords[u]->m_pHdrContact);
            if (pCopy == nullptr)
            {
                // The copies linked so far hang on pHead and go with it. Chains already appended
                // stay until the next sort or the destructor.
                delete pHead;
                return resFE_OUT_OF_MEMORY;
            }
            pHead->AppendNextHeader(pCopy, false);
        }
        const QvResult res = m_vecpSortedContacts.Append(pHead);
        if (QV_FAILED(res))
        {
            delete pHead;
            return res;
        }
    }
    return resS_OK;
}

QvResult CSceSipCallerPrefsSorter::SortContacts()
{
    // Old results are cleared first, while contacts and preferences are kept, so the sort can be
    // repeated.
    EmptyVector(m_vecpSortedContacts);
    TRecords vecpRecords;
    QvResult res = MakeRecords(vecpRecords, true);
    if (QV_SUCCEEDED(res))
    {
        Reject(vecpRecords);
        const CVector<const CSceSipFeatureSet*>* pvecpPreferences = &m_vecpAcceptContacts;
        CVector<const CSceSipFeatureSet*> vecpWithImplicit;
        if (m_pImplicitPreferences != nullptr)
        {
            // The implicit set joins a local list of pointers, so ownership stays with the member
            // and the destructor does not delete the set twice.
            vecpWithImplicit = m_vecpAcceptContacts;
            res = vecpWithImplicit.Append(m_pImplicitPreferences);
            pvecpPreferences = &vecpWithImplicit;
        }
        // Without preferences Score must not run, both for its division and because the records
        // are meant to keep their full score.
        if (QV_SUCCEEDED(res) && pvecpPreferences->GetSize() != 0)
        {
            Score(vecpRecords, *pvecpPreferences);
        }
        // Only the implicit preferences have this fallback. When stated preferences exclude every
        // contact the result stays empty.
        if (QV_SUCCEEDED(res) && vecpRecords.IsEmpty() && m_pImplicitPreferences != nullptr)
        {
            // Nobody satisfies the implicit preferences: keep everyone, ordered by q alone.
            res = MakeRecords(vecpRecords, false);
            for (unsigned u = 0; u < vecpRecords.GetSize(); ++u)
            {
                vecpRecords[u]->m_uScore = 0;
            }
        }
    }
    if (QV_SUCCEEDED(res))
    {
        vecpRecords.Sort(&CompareSContactInformation, nullptr);
        res = Group(vecpRecords);
    }
    // This runs after success and failure alike. The result chains are separate copies and do not
    // depend on the records.
    DeleteRecords(vecpRecords);
    return res;
}

QvResult CSceSipCallerPrefsSorter::GetSortedContacts(CVector<CSipHeader*>& rvecpContacts) const
{
    for (unsigned u = 0; u < m_vecpSortedContacts.GetSize(); ++u)
    {
        CSipHeader* pCopy = new (std::nothrow) CSipHeader(*m_vecpSortedContacts[u]);
        // A failed copy stops the loop but keeps the chains already handed over, so a shortened
        // list, still best first, counts as success.
        if (pCopy == nullptr || QV_FAILED(rvecpContacts.Append(pCopy)))
        {
            delete pCopy;
            break;
        }
    }
    if (rvecpContacts.IsEmpty())
    {
        QvTrace2(0, &g_stSceSipCallerPrefsSorter,
                 "CSceSipCallerPrefsSorter(%p)::GetSortedContacts-No contacts were copied.",
                 static_cast<const void*>(this));
        return resFE_FAIL;
    }
    return resS_OK;
}
