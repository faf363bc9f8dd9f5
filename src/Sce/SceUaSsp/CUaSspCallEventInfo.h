// The extra information of an incoming call given with EvCalled: the call it replaces, whether it
// is an out-of-dialog OPTIONS, and the Alert-Info address.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceUaSsp/IUaSspCallEventInfo.h"

class CUaSspCallEventInfo : public CEComDelegatingUnknown, public IUaSspCallEventInfo
{
public:
    explicit CUaSspCallEventInfo(IEComUnknown* pOuter);
    ~CUaSspCallEventInfo() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCUaSspCallEventInfo();
    static void FinalizeCUaSspCallEventInfo();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    void GetReplacedCall(IUaSspCall*& rpCall) override;
    bool IsOptionsRequest() override { return m_bOptions; }
    const CNameAddr* GetAlertInfo() override { return m_pAlertInfo; }
    void SetReplacedCall(IUaSspCall* pCall) override;
    void SetIsOptionsRequest(bool bOptions) override { m_bOptions = bOptions; }
    void SetAlertInfo(const CNameAddr& rAlertInfo) override;

private:
    CSharedPtr<IUaSspCall> m_spReplacedCall;
    bool m_bOptions;
    CNameAddr* m_pAlertInfo;
};
