// Feeds arbitrary bytes as the registrar's User-Agent value: reading stays within the value,
// the flags always follow the major version and the feature text is one of the two.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZevEngine/ZevEngine/CZevServerVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    // An exact-size copy so that a read past the value is caught.
    char* pCopy = static_cast<char*>(malloc(uSize == 0 ? 1 : uSize));
    if (pCopy == nullptr)
    {
        return 0;
    }
    if (uSize != 0)
    {
        memcpy(pCopy, pData, uSize);
    }
    CZevServerVersion version;
    version.AnalyzeUserAgent(pCopy, uSize);
    const bool bEnabled = version.GetMajor() > 2;
    if (version.IsSipInfoCallthroughEnabled() != bEnabled ||
        strcmp(version.GetSipInfoFeatureString(), bEnabled ? "FDial:DTMF =" : "FDial:DIAL FEATURE ") != 0)
    {
        abort();
    }
    free(pCopy);
    return 0;
}
