// NOTIFY header blocks on arbitrary input: the Event and Subscription-State values are read the
// way the subscriber service checks a received NOTIFY (package, id, state, 64-bit expires).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Framework/Cap/CMarshaler.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipUserAgent/CSipSubscriberSvc.h"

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
    if (!s_bReady || uSize > 0x10000)
    {
        return 0;
    }
    const std::string strText = "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\n" +
                                std::string(reinterpret_cast<const char*>(puData), uSize) + "\r\n\r\n";
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = strText.data();
    const char* const pcEnd = pc + strText.size();
    if (QV_SUCCEEDED(pPacket->AppendRawData(pc, pcEnd)) && QV_SUCCEEDED(pPacket->CommitRawDataList(nullptr)))
    {
        CSipSubscriberSvc::SNotifyState state;
        CSipSubscriberSvc::ReadNotifyState(*pPacket, state);
        if (state.bTerminated && !state.bHasState)
        {
            __builtin_trap();
        }
    }
    pPacket->Release();
    return 0;
}
