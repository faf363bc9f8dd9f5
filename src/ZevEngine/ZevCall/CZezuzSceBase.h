// Common base of the phone engine's objects that own client-engine components: keeps the
// settings and answers the components' extension callbacks, configuring every new SIP context
// (a forced route through the account's proxy, contact matching for registrations).
#pragma once

#include "Sce/SceCoreComponents/ISceBasicExtensionMgr.h"

class CZezuzSettings;

class CZezuzSceBase : public ISceBasicExtensionMgr
{
public:
    explicit CZezuzSceBase(CZezuzSettings* pSettings);
    virtual ~CZezuzSceBase() {}

    void EvUnhandledRequest(ISceBasicExtensionControl* pComponent, ISceUserConfig* pUserConfig,
                            ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest,
                            IEComUnknown* pAdditionalInfo) override;
    void EvResponse(ISceBasicExtensionControl* pComponent, ISceUserConfig* pUserConfig, void* opqApplication,
                    const CSipPacket& rResponse) override;
    void EvChallenged(ISceBasicExtensionControl* pComponent, const CSipPacket& rChallenge, void* opqChallenge) override;
    void EvSipContextCreated(ISceBasicExtensionControl* pComponent, ISipContext* pContext) override;

    CZezuzSettings* GetSettings() const { return m_pSettings; }

protected:
    CZezuzSettings* m_pSettings;
};
