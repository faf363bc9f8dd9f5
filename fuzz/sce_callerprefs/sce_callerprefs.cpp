// Caller preferences on arbitrary input. Each line is a header: "C" a Contact's parameters,
// "A" and "R" an Accept-Contact or Reject-Contact value's, "D" a Request-Disposition value, "E"
// an Event; the first byte picks the request's method. The parameters are imported, written
// back and read again, scored against each other, and the Contacts sorted by the request.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "Framework/Cap/CMarshaler.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "Sce/SceSipTypes/CSceSipCallerPrefsSorter.h"
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "support/SipReceivedText.h"

namespace
{
bool Initialize()
{
    InitializeCMarshaler();
    InitializeCHeaderDefinition();
    QvSetDefaultHeaderOrder();
    InitializeSipOptionTags();
    InitializeSipFeatureTags();
    InitializeSipRequestDispositionDirectives();
    InitializeSipMethodTypes();
    InitializeSipMediaTypes();
    InitializeSipEventTypes();
    return QV_SUCCEEDED(CSipPacket::InitializeCSipPacket());
}

CSipPacket* Receive(const std::string& rstrText)
{
    return sip_test::ReceiveHeaderBlock(rstrText);
}

void Check(bool b)
{
    if (!b)
    {
        __builtin_trap();
    }
}

// Import, export into a copy and import again; the sets are scored both ways.
void RoundTrip(const CGenParamList& rList, std::vector<CSceSipFeatureSet>& rvecSets)
{
    CSceSipFeatureSet set;
    const QvResult res = set.ImportFeatureTags(rList);
    CGenParamList copy(rList);
    set.ExportFeatureTags(copy);
    CSceSipFeatureSet again;
    again.ImportFeatureTags(copy);
    Check(set.Match(again) <= 100 && again.Match(set) <= 100);
    set.ContainsAllFeatureTags(again);
    if (QV_SUCCEEDED(res))
    {
        rvecSets.push_back(set);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = Initialize();
    if (!s_bReady || uSize == 0 || uSize > 0x8000)
    {
        return 0;
    }
    static const char* const s_apszMethods[] = {"INVITE", "MESSAGE", "SUBSCRIBE", "OPTIONS"};
    const std::string strMethod = s_apszMethods[puData[0] & 3];
    const std::string strInput(reinterpret_cast<const char*>(puData + 1), uSize - 1);

    std::string strContacts;
    std::string strRequest;
    std::vector<CSceSipFeatureSet> vecSets;
    size_t uStart = 0;
    while (uStart < strInput.size())
    {
        size_t uEnd = strInput.find('\n', uStart);
        if (uEnd == std::string::npos)
        {
            uEnd = strInput.size();
        }
        const std::string strLine = strInput.substr(uStart, uEnd - uStart);
        uStart = uEnd + 1;
        if (strLine.size() < 1 || strLine.find('\r') != std::string::npos)
        {
            continue;
        }
        const std::string strRest = strLine.substr(1);
        // The raw parameters straight to a list too, NUL bytes and all.
        CGenParamList list;
        const char* pc = strRest.data();
        list.Parse(CGenericParam::eCS_SIP_HEADER, pc, pc + strRest.size(), CGenParamList::eNO_SEPARATOR_FIRST, ';');
        RoundTrip(list, vecSets);
        switch (strLine[0])
        {
        case 'C': strContacts += "Contact: <sip:u@h.example.com>;" + strRest + "\r\n"; break;
        case 'A': strRequest += "Accept-Contact: *;" + strRest + "\r\n"; break;
        case 'R': strRequest += "Reject-Contact: *;" + strRest + "\r\n"; break;
        case 'D': strRequest += "Request-Disposition: " + strRest + "\r\n"; break;
        case 'E': strRequest += "Event: " + strRest + "\r\n"; break;
        default: break;
        }
    }
    for (size_t i = 0; i < vecSets.size() && i < 16; ++i)
    {
        for (size_t j = 0; j < vecSets.size() && j < 16; ++j)
        {
            Check(vecSets[i].Match(vecSets[j]) <= 100);
            vecSets[i].ContainsAllFeatureTags(vecSets[j]);
        }
    }

    const std::string strHead = " sip:bob@example.com SIP/2.0\r\nVia: SIP/2.0/UDP h.example.com;branch=z9hG4bKf\r\n"
                                "From: <sip:a@example.com>;tag=1\r\nTo: <sip:bob@example.com>\r\nCall-ID: f@h\r\n";
    CSipPacket* pContacts = Receive("REGISTER" + strHead + "CSeq: 1 REGISTER\r\n" + strContacts + "\r\n");
    CSipPacket* pRequest = Receive(strMethod + strHead + "CSeq: 1 " + strMethod + "\r\n" + strRequest + "\r\n");

    CSceCallerPreferences prefs;
    prefs.ImportPreferences(*pRequest);
    for (unsigned u = 0; u < prefs.m_vecpAcceptContacts.GetSize(); ++u)
    {
        for (const CSceSipFeatureSet& rSet : vecSets)
        {
            Check(rSet.Match(*prefs.m_vecpAcceptContacts[u]) <= 100);
        }
    }

    CSceSipCallerPrefsSorter sorter;
    QvResult res = resS_OK;
    const CSipHeader* pChain = pContacts->GetHeaderList().Get(eHDR_CONTACT, &res, 0);
    unsigned uContacts = 0;
    if (pChain != nullptr)
    {
        CSipHeader* pCopy = new CSipHeader(*pChain);
        sorter.AddContacts(pCopy);
        uContacts = sorter.m_vecpContacts.GetSize();
    }
    // Malformed preferences are refused; sorting then goes on without them, as in the engine.
    static_cast<void>(sorter.SetCallerPrefsHeaders(*pRequest));
    sorter.SortContacts();
    CVector<CSipHeader*> vecpSorted;
    sorter.GetSortedContacts(vecpSorted);
    unsigned uSorted = 0;
    for (unsigned u = 0; u < vecpSorted.GetSize(); ++u)
    {
        uSorted += vecpSorted[u]->GetNbNextHeaders() + 1;
        delete vecpSorted[u];
    }
    Check(uSorted <= uContacts);

    pContacts->Release();
    pRequest->Release();
    return 0;
}
