// NOTIFYs on arbitrary input (header lines, then after the first blank line the body): the Event
// and Subscription-State values are read the way the subscriber service checks a received NOTIFY
// (package, id, state, 64-bit expires), and the body the way the REFER sender reads a
// message/sipfrag report, within the body's own bytes.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipUserAgent/CSipReferrerSvc.h"
#include "SipStack/SipUserAgent/CSipSubscriberSvc.h"
#include "support/SipBodyInput.h"

namespace
{
bool Initialize()
{
    test_support::InitializeSipHeaderModules();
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
    const std::string strInput(reinterpret_cast<const char*>(puData), uSize);
    const size_t uBlank = strInput.find("\r\n\r\n");
    const std::string strHeaders = strInput.substr(0, uBlank);
    const std::string strBody = uBlank == std::string::npos ? std::string() : strInput.substr(uBlank + 4);
    const std::string strText = "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\n" + strHeaders + "\r\n\r\n";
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
        if (!strBody.empty())
        {
            // Exactly the body's bytes, as the transport hands them over.
            pPacket->SetPayload(new CBlob(reinterpret_cast<const unsigned char*>(strBody.data()),
                                          static_cast<unsigned>(strBody.size()), static_cast<unsigned>(strBody.size()),
                                          nullptr));
        }
        unsigned int uRefusal = 0;
        CSipPacket* pFragment = nullptr;
        const QvResult res = CSipReferrerSvc::ReadSipFrag(*pPacket, uRefusal, pFragment);
        if (QV_SUCCEEDED(res) != (pFragment != nullptr) || (pFragment != nullptr && !pFragment->IsResponse()))
        {
            __builtin_trap();
        }
        if (pFragment != nullptr)
        {
            pFragment->Release();
        }
        CSipReferrerSvc::ReadState(*pPacket);
    }
    pPacket->Release();
    return 0;
}
