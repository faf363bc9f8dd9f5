#include "Rtp/RtpCore/CRtpCoreUtils.h"

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"

STraceNode g_stRtpStack;

QvResult CRtpCoreUtils::CreateRtpStackMgr(IRtpStackMgr** ppStackMgr, unsigned uPacketPoolSize,
                                          IEComUnknown* pServicingThread, IRtpStackProcessingMgr* pProcessingMgr,
                                          CThread::EPriority ePriority)
{
    if (ppStackMgr == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppStackMgr = nullptr;
    CSharedPtr<IPrivateRtpStackMgr> spPrivate;
    QvResult res = CreateEComInstance(&CLSID_CRtpStackMgr, nullptr, &IID_IPrivateRtpStackMgr, spPrivate.Receive());
    if (QV_FAILED(res))
    {
        return res;
    }
    res = spPrivate->Initialize(uPacketPoolSize, pServicingThread, pProcessingMgr, ePriority);
    if (QV_SUCCEEDED(res))
    {
        res = spPrivate->QueryIf(&IID_IRtpStackMgr, reinterpret_cast<void**>(ppStackMgr));
    }
    return res;
}

unsigned CRtpCoreUtils::GetRtpSessionID(IEComUnknown* pObject)
{
    if (pObject == nullptr)
    {
        return 0;
    }
    CSharedPtr<IRtpSession> spSession;
    if (QV_SUCCEEDED(pObject->QueryIf(&IID_IRtpSession, spSession.Receive())))
    {
        return spSession->GetSessionId();
    }
    CSharedPtr<IPrivateRtpMediaPathBinding> spBinding;
    if (QV_SUCCEEDED(pObject->QueryIf(&IID_IPrivateRtpMediaPathBinding, spBinding.Receive())))
    {
        spSession = AdoptShared(spBinding->GetRtpSession());
        return spSession != nullptr ? spSession->GetSessionId() : 0;
    }
    return 0;
}

uint32_t CRtpCoreUtils::ConvertMsToTsUnits(uint64_t uMs, unsigned uClockRateHz)
{
    QvAssert(uClockRateHz != 0);
    return static_cast<uint32_t>(uMs * uClockRateHz / 1000u);
}

uint32_t CRtpCoreUtils::ConvertTsUnitsToMs(uint32_t uUnits, unsigned uClockRateHz)
{
    QvAssert(uClockRateHz != 0);
    if (uClockRateHz == 0)
    {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(uUnits) * 1000u / uClockRateHz);
}

uint32_t CRtpCoreUtils::ConvertMsTo65536thSec(uint64_t uMs)
{
    return static_cast<uint32_t>((uMs / 1000u) * 65536u + ((uMs % 1000u) * 65536u) / 1000u);
}
