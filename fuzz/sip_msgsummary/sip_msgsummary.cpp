// Message-summary bodies on arbitrary input; a summary that parses is copied.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Framework/Cap/CMarshaler.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "support/SipBodyInput.h"

namespace
{
bool Initialize()
{
    test_support::InitializeSipHeaderModules();
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = Initialize();
    if (!s_bReady || uSize > 0x10000)
    {
        return 0;
    }
    // The body arrives ended by a zero byte, as payloads are.
    const std::string strText(reinterpret_cast<const char*>(puData), uSize);
    CMessageSummary summary;
    const char* pc = strText.c_str();
    const QvResult res = summary.Parse(pc);
    if (pc < strText.c_str() || pc > strText.c_str() + strText.size())
    {
        __builtin_trap();
    }
    if (QV_SUCCEEDED(res))
    {
        CMessageSummary copy(summary);
        copy = summary;
    }
    else if (summary.GetSummaryLines().GetSize() != 0 || summary.GetMessageAccount() != nullptr)
    {
        __builtin_trap();
    }
    return 0;
}
