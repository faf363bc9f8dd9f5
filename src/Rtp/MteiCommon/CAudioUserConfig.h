// A SIP user's own audio configuration, aggregated into every per-user configuration object of
// the client engine; it carries the user's emergency configuration beside it.
#pragma once

#include "Rtp/MteiCommon/CEndpointAudioConfig.h"

inline constexpr SEComGuid CLSID_CAudioUserConfig = MakeEComGuid("CAudioUserConfig");

class CAudioUserConfig : public CEndpointAudioConfig
{
public:
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    // Registers the class and lists it with the client engine's per-user configuration classes.
    static QvResult InitializeCAudioUserConfig();
    static QvResult FinalizeCAudioUserConfig();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

protected:
    const char* ClassName() const override { return "CAudioUserConfig"; }

private:
    explicit CAudioUserConfig(IEComUnknown* pOuter);
    ~CAudioUserConfig() override;

    CSharedPtr<IEComUnknown> m_spEmergencyInner;  // aggregated
};
