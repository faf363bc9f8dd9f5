// The caller preferences of one request: a feature set per Accept-Contact and per
// Reject-Contact value and the Request-Disposition directives as a bit set. Filled from a
// received request or by the application, read when a request is built.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CVector.h"
#include "Sce/SceSipTypes/SipTypes.h"

class CSceSipFeatureSet;
class CSipHeader;
class CSipPacket;

class CSceCallerPreferences
{
public:
    // IsSetInBitSet's set that stands for m_uRequestDisposition.
    static constexpr unsigned int uCURRENT_DISPOSITION = 0xFFFFFFFF;

    CSceCallerPreferences();
    CSceCallerPreferences(const CSceCallerPreferences&) = delete;
    CSceCallerPreferences& operator=(const CSceCallerPreferences&) = delete;
    virtual ~CSceCallerPreferences();

    // Appends the message's Accept-Contact and Reject-Contact sets and stores its directives.
    QvResult ImportPreferences(const CSipPacket& rPacket);
    // Take ownership of the set; 0x80000001 for null.
    QvResult AddAcceptContact(const CSceSipFeatureSet* pSet);
    QvResult AddRejectContact(const CSceSipFeatureSet* pSet);
    // Stores the directives with the first of each opposite pair kept, proxy before redirect.
    void SetRequestDisposition(unsigned int uDirectives);
    bool IsSetInBitSet(ERequestDispositionDirective eDirective, unsigned int uSet) const;
    QvResult ImportAcceptRejectContactsHelper(const CSipHeader& rHeader);
    static void EmptyVector(CVector<const CSceSipFeatureSet*>& rvecpSets);

    uint32_t m_uRequestDisposition;
    CVector<const CSceSipFeatureSet*> m_vecpAcceptContacts;
    CVector<const CSceSipFeatureSet*> m_vecpRejectContacts;

private:
    QvResult AddSet(CVector<const CSceSipFeatureSet*>& rvecpSets, const CSceSipFeatureSet* pSet,
                    const char* pszOperation);
};
