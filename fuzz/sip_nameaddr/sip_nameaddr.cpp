// Name-addr parsing on arbitrary input: the first byte picks whether angle brackets are required.
// A parsed name-addr is written, copied and compared.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CNameAddr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize == 0 || uSize > 0x20000)
    {
        return 0;
    }
    const CNameAddr::EAngleBracket eBracket =
        (puData[0] & 1) ? CNameAddr::eANGLE_BRACKETS_OPTIONAL : CNameAddr::eANGLE_BRACKETS_REQUIRED;
    const std::string strText(reinterpret_cast<const char*>(puData + 1), uSize - 1);

    CNameAddr nameAddr;
    const char* pc = strText.c_str();
    // Bounded by the length: NUL bytes inside quoted display names are reached.
    const QvResult res = nameAddr.Parse(pc, pc + strText.size(), eBracket);
    if (QV_SUCCEEDED(res) && nameAddr.GetUri() == nullptr)
    {
        __builtin_trap();
    }
    CBlob blob;
    nameAddr.Serialize(blob);
    const CNameAddr copy(nameAddr);
    CBlob blobCopy;
    copy.Serialize(blobCopy);
    if (!(blob == blobCopy))
    {
        __builtin_trap();
    }
    if (copy == nameAddr && nameAddr.GetUri() == nullptr)
    {
        __builtin_trap();
    }
    nameAddr.InternalGetSipUri();
    return 0;
}
