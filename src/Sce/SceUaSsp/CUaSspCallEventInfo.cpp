/*
 * Carries optional details of a call event: a replaced call, an OPTIONS flag and an alert address.
 * The replaced call is held by shared reference, while the address is a private heap copy that
 * lives as long as this object.
 */
#include "Sce/SceUaSsp/CUaSspCallEventInfo.h"

#include <new>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceUaSsp/IUaSspCall.h"
#include "SipStack/SipParser/CNameAddr.h"

CUaSspCallEventInfo::CUaSspCallEventInfo(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter), m_bOptions(false), m_pAlertInfo(nullptr)
{
}

CUaSspCallEventInfo::~CUaSspCallEventInfo()
{
    // The address may never have been set; deleting null is harmless.
    delete m_pAlertInfo;
}

QvResult CUaSspCallEventInfo::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CUaSspCallEventInfo(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CUaSspCallEventInfo::InitializeCUaSspCallEventInfo()
{
    return RegisterECom(&CLSID_CUaSspCallEventInfo, &CUaSspCallEventInfo::CreateInstance);
}

void CUaSspCallEventInfo::FinalizeCUaSspCallEventInfo()
{
    UnregisterECom(&CLSID_CUaSspCallEventInfo);
}

QvResult CUaSspCallEventInfo::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IUaSspCallEventInfo))
    {
        *ppInterface = CSharedPtr<IUaSspCallEventInfo>(this).Detach();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

void CUaSspCallEventInfo::GetReplacedCall(IUaSspCall*& rpCall)
{
    // The caller's reference.
    rpCall = CSharedPtr<IUaSspCall>(m_spReplacedCall).Detach();
}

// Replaces any call held earlier; getters that already ran keep their own reference.
void CUaSspCallEventInfo::SetReplacedCall(IUaSspCall* pCall)
{
    m_spReplacedCall.Reset(pCall);
}

void CUaSspCallEventInfo::SetAlertInfo(const CNameAddr& rAlertInfo)
{
    // The first call allocates the copy and later ones assign into it, so a pointer from
    // GetAlertInfo stays valid but sees the new value. If allocation fails, the pointer stays null
    // and no error is reported.
    if (m_pAlertInfo == nullptr)
    {
        m_pAlertInfo = new (std::nothrow) CNameAddr(rAlertInfo);
        return;
    }
    *m_pAlertInfo = rAlertInfo;
}
