// A registration's reading of reg-info documents on arbitrary input: the whole input is the
// document; this device's contact is looked up for a fixed address of record and contact, and
// what it asks of the registration is decided.
#include <stddef.h>
#include <stdint.h>

#include "Sce/SceUaSsp/UaSspReginfoHelpers.h"
#include "SipStack/SipParser/CReginfo.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipParser/IUri.h"
#include "support/SceParserModules.h"

namespace
{
IUri* NewUri(const char* pszText)
{
    IUri* pUri = nullptr;
    const char* pcPos = pszText;
    CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_NOT_ALLOWED, pcPos, pUri);
    return pUri;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = test_support::InitializeParserModules();
    // The names of RFC 3680's example, so that the seeds find the contact.
    static IUri* s_pAor = s_bReady ? NewUri("sip:user@example.com") : nullptr;
    static IUri* s_pContact = s_bReady ? NewUri("sip:user@pc887.example.com") : nullptr;
    if (s_pAor == nullptr || s_pContact == nullptr || uSize > 0x10000)
    {
        return 0;
    }
    CReginfo reginfo;
    if (QV_FAILED(reginfo.Parse(static_cast<unsigned int>(uSize), puData)))
    {
        return 0;
    }
    bool bTerminated = false;
    const CReginfo::SContact* pstContact = UaSspFindOwnContact(reginfo, *s_pAor, *s_pContact, bTerminated);
    if (pstContact == nullptr)
    {
        return 0;
    }
    if (!pstContact->IsValid() || !pstContact->m_address.GetUri()->IsEquivalent(*s_pContact))
    {
        __builtin_trap();
    }
    const EUaSspRegContactAction eAction = UaSspClassifyContact(*pstContact, bTerminated);
    if (eAction == eREGCONTACT_SHORTENED && pstContact->m_uExpires == CReginfo::uABSENT)
    {
        __builtin_trap();
    }
    return 0;
}
