// Registration-information documents on arbitrary input, through the framework's XML parser;
// one object parses several documents in turn.
#include <stddef.h>
#include <stdint.h>

#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Xml/CXmlParserExpat.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CReginfo.h"

namespace
{
bool Initialize()
{
    InitializeCString();
    InitializeCMarshaler();
    InitializeCHeaderDefinition();
    QvSetDefaultHeaderOrder();
    return QV_SUCCEEDED(InitializeECom()) && QV_SUCCEEDED(InitializeCXmlParserExpat());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = Initialize();
    static CReginfo* s_pReginfo = s_bReady ? new CReginfo() : nullptr;
    if (s_pReginfo == nullptr || uSize > 0x10000)
    {
        return 0;
    }
    if (QV_SUCCEEDED(s_pReginfo->Parse(static_cast<unsigned int>(uSize), puData)))
    {
        for (unsigned int i = 0; i < s_pReginfo->GetNbRegistrations(); ++i)
        {
            if (!s_pReginfo->GetRegistration(i)->IsValid())
            {
                __builtin_trap();
            }
        }
    }
    return 0;
}
