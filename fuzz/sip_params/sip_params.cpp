// Parameter lists on arbitrary input: the first byte picks the set, the separator and whether a
// leading separator is required. A parsed list equals its copy; a URI parameter list reads back
// what it writes.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CGenParamList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize == 0 || uSize > 0x20000)
    {
        return 0;
    }
    static const CGenericParam::ECharSet s_aeSets[] = {CGenericParam::eCS_SIP_HEADER, CGenericParam::eCS_SIPURI_PARAM,
                                                       CGenericParam::eCS_TELURI_PARAM, CGenericParam::eCS_SIP_HEADER};
    const CGenericParam::ECharSet eSet = s_aeSets[puData[0] & 3];
    const char cSeparator = (puData[0] & 4) ? ',' : ';';
    const CGenParamList::EStartWithSeparator eStart =
        (puData[0] & 8) ? CGenParamList::eSEPARATOR_FIRST : CGenParamList::eNO_SEPARATOR_FIRST;
    const std::string strText(reinterpret_cast<const char*>(puData + 1), uSize - 1);

    CGenParamList list;
    const char* pc = strText.c_str();
    // Bounded by the length: NUL bytes inside quoted values are reached.
    list.Parse(eSet, pc, pc + strText.size(), eStart, cSeparator);
    if (list.IsEmpty())
    {
        return 0;
    }
    // Comparisons look a parameter up by its first namesake, so only lists without repeated
    // names (the grammar forbids them) must equal their copies.
    bool bUniqueNames = true;
    for (unsigned int i = 0; i < list.GetSize() && bUniqueNames; ++i)
    {
        bUniqueNames = list.FindIndex(static_cast<const CString&>(list.InternalGetAt(i)->GetName())) == i;
    }
    const CGenParamList copy(list);
    if (bUniqueNames && (!(copy == list) || !(list == copy)))
    {
        __builtin_trap();
    }
    CBlob blob;
    list.Serialize(blob, cSeparator);
    if (bUniqueNames && eSet != CGenericParam::eCS_SIP_HEADER)
    {
        const std::string strWritten =
            cSeparator + std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
        CGenParamList reparsed;
        const char* pcWritten = strWritten.c_str();
        if (QV_FAILED(reparsed.Parse(eSet, pcWritten, pcWritten + strWritten.size(), CGenParamList::eSEPARATOR_FIRST,
                                     cSeparator)) ||
            !(reparsed == list))
        {
            __builtin_trap();
        }
    }
    for (unsigned int i = 0; i < list.GetSize(); ++i)
    {
        list.InternalGetAt(i)->ViaBranchStartsWithMagicCookie();
    }
    list.Remove(static_cast<const CString&>(list.InternalGetAt(0)->GetName()));
    return 0;
}
