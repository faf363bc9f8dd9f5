// Process-wide media session proxy settings, aggregated into the engine's global configuration:
// the address written in the SDP origin (empty: each session uses its local address).
#pragma once

#include "Framework/Cap/CString.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"

class IMspConfig : public IEComUnknown
{
public:
    virtual void SetSdpOriginAddress(const CString& rstrAddress) = 0;
    virtual const CString& GetSdpOriginAddress() = 0;
};

inline constexpr SEComGuid IID_IMspConfig = MakeEComGuid("IMspConfig");
inline constexpr SEComGuid CLSID_CMspConfig = MakeEComGuid("CMspConfig");

class CMspConfig : public CEComDelegatingUnknown, public IMspConfig
{
public:
    ECOM_DELEGATING_UNKNOWN_METHODS

    explicit CMspConfig(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter) {}

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    void SetSdpOriginAddress(const CString& rstrAddress) override { m_strSdpOriginAddress = rstrAddress; }
    const CString& GetSdpOriginAddress() override { return m_strSdpOriginAddress; }

    static QvResult InitializeCMspConfig();
    static void FinalizeCMspConfig();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

private:
    CString m_strSdpOriginAddress;
};
