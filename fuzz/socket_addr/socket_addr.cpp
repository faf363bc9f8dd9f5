// Text parsing and printing of socket addresses on arbitrary input: the first byte picks the
// base, the four-parts flag and an output buffer size; the rest is the text.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "Framework/Network/CSocketAddr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize == 0)
    {
        return 0;
    }
    static const int s_anBases[] = {0, 2, 8, 10, 16, 0, 0, 3};
    const uint8_t uControl = puData[0];
    const EQvBase eBase = static_cast<EQvBase>(s_anBases[uControl & 7]);
    const bool bFourParts = (uControl & 8) != 0;
    const unsigned uOutSize = uControl >> 2;

    // The validator works on an explicit length: give it the raw bytes without a terminator.
    ValidateIpV6Str(reinterpret_cast<const char*>(puData + 1), static_cast<unsigned>(uSize - 1));

    const std::string strText(reinterpret_cast<const char*>(puData + 1), uSize - 1);
    CSocketAddr addr(strText.c_str(), 5060, eBase, bFourParts);
    char szOut[64];
    addr.GetAddress(uOutSize, szOut, true);
    addr.GetAddress(sizeof(szOut), szOut, false);
    CString strOut = addr.GetAddress(true);

    CSocketAddr other;
    if (QV_SUCCEEDED(other.SetAddress(strText.c_str(), 0, eBase, bFourParts)))
    {
        // What was printed parses back to the same address.
        char szPrinted[64];
        if (QV_SUCCEEDED(other.GetAddress(sizeof(szPrinted), szPrinted, true)))
        {
            CSocketAddr again(szPrinted, 0);
            const bool bScopePrinted = strchr(szPrinted, '%') != nullptr;
            if (!again.IsEqualAddress(other) || (bScopePrinted && again.GetScopeId() != other.GetScopeId()))
            {
                __builtin_trap();
            }
        }
    }
    return 0;
}
