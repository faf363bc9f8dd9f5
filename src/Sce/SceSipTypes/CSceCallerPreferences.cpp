#include "Sce/SceSipTypes/CSceCallerPreferences.h"

#include <new>

#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "Sce/SceSipTypes/SceSipTypesTrace.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"

CSceCallerPreferences::CSceCallerPreferences() : m_uRequestDisposition(0)
{
}

CSceCallerPreferences::~CSceCallerPreferences()
{
    EmptyVector(m_vecpAcceptContacts);
    EmptyVector(m_vecpRejectContacts);
}

void CSceCallerPreferences::EmptyVector(CVector<const CSceSipFeatureSet*>& rvecpSets)
{
    for (unsigned u = rvecpSets.GetSize(); u-- > 0;)
    {
        delete rvecpSets[u];
    }
    rvecpSets.EraseAll();
}

bool CSceCallerPreferences::IsSetInBitSet(ERequestDispositionDirective eDirective, unsigned int uSet) const
{
    const unsigned int uBits = uSet == uCURRENT_DISPOSITION ? m_uRequestDisposition : uSet;
    return (uBits & eDirective) == static_cast<unsigned int>(eDirective);
}

void CSceCallerPreferences::SetRequestDisposition(unsigned int uDirectives)
{
    // Of each opposite pair the first wins; the proxy options mean nothing without "proxy".
    const auto fnFirstOf = [this, uDirectives](ERequestDispositionDirective eA,
                                               ERequestDispositionDirective eB) -> unsigned int {
        if (IsSetInBitSet(eA, uDirectives))
        {
            return eA;
        }
        return IsSetInBitSet(eB, uDirectives) ? eB : 0;
    };
    unsigned int uResult = 0;
    if (IsSetInBitSet(eDIRECTIVE_PROXY, uDirectives))
    {
        uResult = eDIRECTIVE_PROXY | fnFirstOf(eDIRECTIVE_FORK, eDIRECTIVE_NO_FORK) |
                  fnFirstOf(eDIRECTIVE_RECURSE, eDIRECTIVE_NO_RECURSE) |
                  fnFirstOf(eDIRECTIVE_PARALLEL, eDIRECTIVE_SEQUENTIAL);
    }
    else if (IsSetInBitSet(eDIRECTIVE_REDIRECT, uDirectives))
    {
        uResult = eDIRECTIVE_REDIRECT;
    }
    uResult |= fnFirstOf(eDIRECTIVE_CANCEL, eDIRECTIVE_NO_CANCEL);
    uResult |= fnFirstOf(eDIRECTIVE_QUEUE, eDIRECTIVE_NO_QUEUE);
    m_uRequestDisposition = uResult;
}

QvResult CSceCallerPreferences::AddSet(CVector<const CSceSipFeatureSet*>& rvecpSets, const CSceSipFeatureSet* pSet,
                                       const char* pszOperation)
{
    if (pSet == nullptr)
    {
        QvTrace2(0, &g_stSceCallerPreferences, "CSceCallerPreferences(%p)::%s-Cannot add a NULL feature set.",
                 static_cast<const void*>(this), pszOperation);
        return resFE_FAIL;
    }
    return rvecpSets.Append(pSet);
}

QvResult CSceCallerPreferences::AddAcceptContact(const CSceSipFeatureSet* pSet)
{
    return AddSet(m_vecpAcceptContacts, pSet, "AddAcceptContact");
}

QvResult CSceCallerPreferences::AddRejectContact(const CSceSipFeatureSet* pSet)
{
    return AddSet(m_vecpRejectContacts, pSet, "AddRejectContact");
}

QvResult CSceCallerPreferences::ImportAcceptRejectContactsHelper(const CSipHeader& rHeader)
{
    const ESipHeaderType eType = rHeader.GetHeaderType();
    if (eType != eHDR_ACCEPT_CONTACT && eType != eHDR_REJECT_CONTACT)
    {
        QvTrace2(0, &g_stSceCallerPreferences,
                 "CSceCallerPreferences(%p)::ImportPreferences-Error importing contacts, wrong header type.",
                 static_cast<const void*>(this));
        return resFE_FAIL;
    }
    CVector<const CSceSipFeatureSet*>& rvecpSets =
        eType == eHDR_ACCEPT_CONTACT ? m_vecpAcceptContacts : m_vecpRejectContacts;
    QvResult res = resS_OK;
    for (const CSipHeader* p = &rHeader; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        const CGenParamList* pParams = p->InternalGetParamList(nullptr);
        if (pParams == nullptr || pParams->IsEmpty())
        {
            continue;
        }
        CSceSipFeatureSet* pSet = new (std::nothrow) CSceSipFeatureSet();
        if (pSet == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        res = pSet->ImportFeatureTags(*pParams);
        if (QV_SUCCEEDED(res))
        {
            res = rvecpSets.Append(pSet);
        }
        if (QV_FAILED(res))
        {
            QvTrace2(
                0, &g_stSceCallerPreferences,
                "CSceCallerPreferences(%p)::ImportPreferences-Error importing feature tags, feature set discarded.",
                static_cast<const void*>(this));
            delete pSet;
        }
    }
    return res;
}

QvResult CSceCallerPreferences::ImportPreferences(const CSipPacket& rPacket)
{
    const CHeaderList& rHeaders = rPacket.GetHeaderList();
    QvResult resParse = resS_OK;
    const CSipHeader* pAccept = rHeaders.Get(eHDR_ACCEPT_CONTACT, &resParse, 0);
    const CSipHeader* pReject = rHeaders.Get(eHDR_REJECT_CONTACT, &resParse, 0);
    const CSipHeader* pDisposition = rHeaders.Get(eHDR_REQUEST_DISPOSITION, &resParse, 0);

    const QvResult resAccept = pAccept != nullptr ? ImportAcceptRejectContactsHelper(*pAccept) : resFE_FAIL;
    const QvResult resReject = pReject != nullptr ? ImportAcceptRejectContactsHelper(*pReject) : resFE_FAIL;

    unsigned int uDirectives = 0;
    bool bRecognized = false;
    for (const CSipHeader* p = pDisposition; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        const char* pszValue = p->GetTokenForm().m_tok1.CStr();
        const ERequestDispositionDirective eDirective = GetRequestDispositionDirective(pszValue);
        if (eDirective == eDIRECTIVE_UNKNOWN)
        {
            QvTrace2(0, &g_stSceCallerPreferences,
                     "CSceCallerPreferences(%p)::ImportPreferences- could not recognize \"%s\" Request-Disposition; "
                     "ignoring value.",
                     static_cast<const void*>(this), pszValue);
            continue;
        }
        uDirectives |= eDirective;
        bRecognized = true;
    }
    SetRequestDisposition(uDirectives);
    return (QV_SUCCEEDED(resAccept) || QV_SUCCEEDED(resReject) || bRecognized) ? resS_OK : resFE_FAIL;
}
