// Per-user media session proxy option, aggregated into every user configuration of the engine:
// whether a local resume always offers sendrecv.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"

class IMspUserConfig : public IEComUnknown
{
public:
    virtual bool IsSendrecvOnLocalResumeForced() = 0;
    virtual void ForceSendrecvOnLocalResume(bool bForce) = 0;
};

inline constexpr SEComGuid IID_IMspUserConfig = MakeEComGuid("IMspUserConfig");
inline constexpr SEComGuid CLSID_CMspUserConfig = MakeEComGuid("CMspUserConfig");

class CMspUserConfig : public CEComDelegatingUnknown, public IMspUserConfig
{
public:
    ECOM_DELEGATING_UNKNOWN_METHODS

    explicit CMspUserConfig(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter), m_bForceSendrecv(false) {}

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    bool IsSendrecvOnLocalResumeForced() override { return m_bForceSendrecv; }
    void ForceSendrecvOnLocalResume(bool bForce) override { m_bForceSendrecv = bForce; }

    static QvResult InitializeCMspUserConfig();
    static void FinalizeCMspUserConfig();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

private:
    bool m_bForceSendrecv;
};
