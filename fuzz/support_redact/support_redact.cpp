// Feeds arbitrary bytes as a settings document and as a trace file (traces hold what peers sent)
// to the masking of the support e-mail's copies: it stays within the text and never lets a
// digest response through.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "app/Screens/SupportMail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    const std::string strIn(reinterpret_cast<const char*>(pData), uSize);
    (void)supportmail::RedactSettings(strIn);
    const std::string strSecret = "Authorization: Digest response=\"SECRETSECRET\"\r\n";
    if (supportmail::RedactTrace(strIn + "\n" + strSecret).find("SECRETSECRET") != std::string::npos)
    {
        abort();
    }
    return 0;
}
