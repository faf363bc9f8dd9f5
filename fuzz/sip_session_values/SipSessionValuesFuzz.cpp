// Received SIP messages on arbitrary input, read as the session services read them: the
// delta-seconds of Session-Expires and Min-SE, the refresher, the Replaces tags and early-only
// flag, and the packet counted by the statistics container as received and as sent.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Framework/Cap/CMarshaler.h"
#include "SipStack/SipCoreSvc/CSipStatisticsContainer.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipUserAgent/SipSessionTimerValue.h"

namespace
{
bool Initialize()
{
    InitializeCMarshaler();
    InitializeCHeaderDefinition();
    QvSetDefaultHeaderOrder();
    return QV_SUCCEEDED(CSipPacket::InitializeCSipPacket());
}

uint32_t ReadAll(const CSipPacket& rPacket, ESipHeaderType eType)
{
    QvResult res = resS_OK;
    uint32_t uSum = 0;
    for (const CSipHeader* p = rPacket.GetHeaderList().Get(eType, &res, 0); p != nullptr;
         p = p->InternalGetNextHeader(0))
    {
        uint32_t u = 0;
        const CString& rstr = p->GetTokenForm().m_tok1;
        if (QvReadDeltaSeconds(rstr.CStr(), rstr.CStr() + rstr.GetSize(), u))
        {
            uSum += u;
        }
        for (const char* psz : {"refresher", "to-tag", "from-tag", "early-only"})
        {
            const CToken* pParam = p->GetParam(psz, nullptr);
            if (pParam != nullptr)
            {
                uSum += pParam->GetSize();
            }
        }
    }
    return uSum;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = Initialize();
    if (!s_bReady || uSize > 0x10000)
    {
        return 0;
    }
    const char* const pcStart = reinterpret_cast<const char*>(puData);
    uint32_t uValue = 0;
    QvReadDeltaSeconds(pcStart, pcStart + uSize, uValue);

    CSipPacket* pPacket = new CSipPacket();
    const char* pc = pcStart;
    const char* const pcEnd = pcStart + uSize;
    while (pc < pcEnd)
    {
        const char* const pcBefore = pc;
        const QvResult res = pPacket->AppendRawData(pc, pcEnd);
        if (QV_FAILED(res) || pc == pcBefore || res == resS_SIPPARSER_END_OF_HEADERS)
        {
            break;
        }
    }
    if (QV_SUCCEEDED(pPacket->CommitRawDataList(nullptr)))
    {
        volatile uint32_t uSink = 0;
        uSink = uSink + ReadAll(*pPacket, eHDR_SESSION_EXPIRES) + ReadAll(*pPacket, eHDR_MIN_SE) +
                ReadAll(*pPacket, eHDR_REPLACES) + ReadAll(*pPacket, eHDR_RSEQ);
        CSipStatisticsContainer* pStatistics = new CSipStatisticsContainer(nullptr);
        pStatistics->NotifySentPacket(*pPacket, false);
        pStatistics->NotifySentPacket(*pPacket, true);
        pStatistics->NotifyReceivedPacket(*pPacket, true);
        pStatistics->NotifyReceivedPacket(*pPacket, false);
        pStatistics->GetNonDelegatingIEComUnknown()->ReleaseIfRef();
    }
    pPacket->Release();
    return 0;
}
