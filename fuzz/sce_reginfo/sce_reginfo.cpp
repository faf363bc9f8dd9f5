// What the registration reads from a reg-info document on arbitrary input: the document is
// parsed and searched for the device's contact of its address of record, as a reg-event NOTIFY
// is; the contact found is read to its end.
#include <stddef.h>
#include <stdint.h>

#include "Sce/SceUaSsp/UaSspRegInfo.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipParser/IUri.h"
#include "support/SceParserModules.h"

namespace
{
size_t g_uSink = 0;

IUri* Uri(const char* psz)
{
    IUri* pUri = nullptr;
    CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, psz, pUri);
    return pUri;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = test_support::InitializeParserModules();
    static IUri* s_pAor = s_bReady ? Uri("sip:user@example.com") : nullptr;
    static IUri* s_pContact = s_bReady ? Uri("sip:user@pc887.example.com") : nullptr;
    if (s_pAor == nullptr || s_pContact == nullptr || uSize > 0x10000)
    {
        return 0;
    }
    CReginfo document;
    if (QV_FAILED(document.Parse(static_cast<unsigned int>(uSize), puData)))
    {
        return 0;
    }
    SUaSspRegContact stFound;
    if (UaSspFindRegisteredContact(document, *s_pAor, *s_pContact, stFound))
    {
        const CReginfo::SContact& rstContact = *stFound.m_pContact;
        g_uSink += rstContact.m_strState.GetSize() + rstContact.m_strEvent.GetSize() + rstContact.m_uExpires +
                   rstContact.m_uRetryAfter + (stFound.m_bRegistrationTerminated ? 1 : 0);
    }
    return 0;
}
