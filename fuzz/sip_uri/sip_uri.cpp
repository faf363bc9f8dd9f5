// URI parsing on arbitrary input through the factory (every scheme) and the plain mailbox: the
// first byte picks the special-characters option. Parsed URIs are written, copied and compared.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CMailboxUri.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CUriFactory.h"

namespace
{
void Exercise(const IUri& rUri)
{
    CBlob blob;
    rUri.Serialize(blob);
    IUri* pCopy = rUri.GenerateCopy();
    pCopy->IsEquivalent(rUri);
    rUri.IsEquivalent(*pCopy);
    CBlob blobCopy;
    pCopy->Serialize(blobCopy);
    // A copy writes what the original writes.
    if (!(blob == blobCopy))
    {
        __builtin_trap();
    }
    delete pCopy;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize == 0 || uSize > 0x20000)
    {
        return 0;
    }
    const IUri::ESpecialCharactersAllowed eAllowed =
        (puData[0] & 1) ? IUri::eSPECIAL_CHARACTERS_ALLOWED : IUri::eSPECIAL_CHARACTERS_NOT_ALLOWED;
    const std::string strText(reinterpret_cast<const char*>(puData + 1), uSize - 1);

    IUri* pUri = nullptr;
    const char* pc = strText.c_str();
    const QvResult res = CUriFactory::ParseUri(eAllowed, pc, pUri);
    if (QV_SUCCEEDED(res) != (pUri != nullptr))
    {
        __builtin_trap();
    }
    if (pUri != nullptr)
    {
        Exercise(*pUri);
        if (pUri->GetUriType() == IUri::eSIP || pUri->GetUriType() == IUri::eSIPS)
        {
            CSipUri* pSip = static_cast<CSipUri*>(pUri);
            pSip->GetParamTransport();
            pSip->GetParam("maddr", CSipUri::eCREATE_IF_NOT_FOUND);
            Exercise(*pSip);
        }
        delete pUri;
    }

    CMailboxUri mailbox;
    pc = strText.c_str();
    if (QV_SUCCEEDED(mailbox.Parse(eAllowed, pc)))
    {
        Exercise(mailbox);
    }
    return 0;
}
