// Contact values of received 3xx answers on arbitrary input: every Contact of the chain has its
// q read as the redirection service reads it, which must stay within 0 to 1000.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Framework/Cap/CMarshaler.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipUserAgent/CSipRedirectionSvc.h"

namespace
{
bool Initialize()
{
    InitializeCMarshaler();
    InitializeCHeaderDefinition();
    QvSetDefaultHeaderOrder();
    return QV_SUCCEEDED(CSipPacket::InitializeCSipPacket());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = Initialize();
    if (!s_bReady || uSize > 0x4000)
    {
        return 0;
    }
    const std::string strText =
        "SIP/2.0 302 Moved\r\nContact: " + std::string(reinterpret_cast<const char*>(puData), uSize) +
        "\r\nContent-Length: 0\r\n\r\n";
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = strText.data();
    if (QV_SUCCEEDED(pPacket->AppendRawData(pc, strText.data() + strText.size())) &&
        QV_SUCCEEDED(pPacket->CommitRawDataList(nullptr)))
    {
        QvResult res = resS_OK;
        for (const CSipHeader* p = pPacket->GetHeaderList().Get(eHDR_CONTACT, &res, 0xFFFF); p != nullptr;
             p = p->InternalGetNextHeader(0))
        {
            if (CSipRedirectionSvc::ReadQ(p->GetParam("q", &res)) > 1000)
            {
                __builtin_trap();
            }
        }
    }
    pPacket->Release();
    return 0;
}
