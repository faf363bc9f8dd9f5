// A peer's crypto attribute on arbitrary input (the text after "a=crypto:"): parsed, judged
// usable or not, and when usable turned into an SRTP configuration and keys; the raw input is
// also decoded as a key's Base64 text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "Sce/SceMsp/CMspSdesKeys.h"
#include "support/MspEngineStandIn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    const std::string strText(reinterpret_cast<const char*>(puData), uSize);
    uint8_t auKey[CMspSdesKeys::uKEY_AND_SALT_LENGTH];
    CMspSdesKeys::DecodeKeyAndSalt(CString(strText.c_str()), auKey);

    CSdpFieldAttributeCrypto crypto;
    const char* psz = strText.c_str();
    int nResult = 0;
    crypto.Parse(psz, nResult);
    if (nResult != 0 || !crypto.Validate())
    {
        return 0;
    }
    IMspMediaEngineSessionSrtpCfg::SSrtpConfig stConfig;
    const bool bUsable = CMspSdesKeys::BuildSrtpConfig(crypto, stConfig);
    test_support::CSrtpCfgStandIn cfg;
    const QvResult res = CMspSdesKeys::ConfigureMediaEngineSessionSecurity(crypto, eMD_INCOMING, &cfg);
    if (bUsable != QV_SUCCEEDED(res))
    {
        abort();
    }
    for (const auto& rKey : cfg.m_vecKeys)
    {
        // A usable line only hands over whole keys.
        if (rKey.vecKey.size() != 16 || rKey.vecSalt.size() != 14)
        {
            abort();
        }
    }
    CMspSdesKeys keys;
    CVector<CSdpFieldAttributeCrypto> vecRemote;
    vecRemote.Append(crypto);
    keys.SetRemoteCryptoAttributes(vecRemote);
    keys.ConfigureSrtp(&crypto, &cfg, nullptr);
    return 0;
}
