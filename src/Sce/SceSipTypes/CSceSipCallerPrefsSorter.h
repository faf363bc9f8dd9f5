// Applies a request's caller preferences to a set of Contact headers: drops the contacts a
// Reject-Contact value rejects or a required preference excludes, scores the rest against the
// Accept-Contact values (or the implicit preferences of the request's method and events) and
// hands them back as chains of equal q value, best first. One object per decision.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CVector.h"

class CGenParamList;
class CSceSipFeatureSet;
class CSipHeader;
class CSipPacket;

class CSceSipCallerPrefsSorter
{
public:
    // The working record of one contact during a sort.
    struct SContactInformation
    {
        // Not owned; null once the contact is removed from the result.
        CSipHeader* m_pHdrContact;
        // Owned; null when the contact carries no feature tag.
        CSceSipFeatureSet* m_pFeatureSet;
        // 0 to 100: the mean of the scores against each preference set.
        uint32_t m_uScore;
        // The q value times 1000, 0 to 1000.
        uint32_t m_uQValue;
    };

    CSceSipCallerPrefsSorter();
    CSceSipCallerPrefsSorter(const CSceSipCallerPrefsSorter&) = delete;
    CSceSipCallerPrefsSorter& operator=(const CSceSipCallerPrefsSorter&) = delete;
    virtual ~CSceSipCallerPrefsSorter();

    // Takes the chain (ownership passes whatever the result): one entry per Contact header up to
    // the first header that is not a parsed Contact; that one and the rest are freed.
    QvResult AddContacts(CSipHeader* pChain);
    [[nodiscard]] QvResult SetCallerPrefsHeaders(const CSipPacket& rRequest);
    QvResult SortContacts();
    // Appends a copy of every result chain (owned by the caller); 0x80000001 when none.
    QvResult GetSortedContacts(CVector<CSipHeader*>& rvecpContacts) const;

    static CSceSipFeatureSet* CreateFeatureSet(const CGenParamList& rParams);
    static int CompareSContactInformation(SContactInformation* const& rpA, SContactInformation* const& rpB, void* opq);
    static void EmptyVector(CVector<const CSipHeader*>& rvecpHeaders);
    static void EmptyVector(CVector<const CSceSipFeatureSet*>& rvecpSets);

    CVector<const CSipHeader*> m_vecpContacts;
    CVector<const CSceSipFeatureSet*> m_vecpRejectContacts;
    CVector<const CSceSipFeatureSet*> m_vecpAcceptContacts;
    CSceSipFeatureSet* m_pImplicitPreferences;
    CVector<const CSipHeader*> m_vecpSortedContacts;

private:
    typedef CVector<SContactInformation*> TRecords;

    // A record for the contact: score 100, its q value, its feature set when bWithFeatures.
    static SContactInformation* NewRecord(const CSipHeader* pContact, bool bWithFeatures);
    static void DeleteRecord(SContactInformation* pstRecord);
    static void DeleteRecords(TRecords& rvecpRecords);
    // Drops the records whose contact was cleared.
    static void RemoveCleared(TRecords& rvecpRecords);
    QvResult MakeRecords(TRecords& rvecpRecords, bool bWithFeatures) const;
    void Reject(TRecords& rvecpRecords) const;
    void Score(TRecords& rvecpRecords, const CVector<const CSceSipFeatureSet*>& rvecpPreferences) const;
    QvResult Group(const TRecords& rvecpRecords);
    QvResult TakePreferences(const CSipHeader* pChain, CVector<const CSceSipFeatureSet*>& rvecpSets,
                             const char* pszHeaderName);
};
