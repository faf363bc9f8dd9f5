// The phone engine's message waiting: while the SIP network is ready it keeps the unsolicited
// message-waiting receiver and, when the active account enables it, a message-summary
// subscription to the registrar. Runs on the SIP core thread, as a listener of the network
// controller.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceUaSsp/IUaSspMwi.h"
#include "ZevEngine/ZevCall/CZezuzSceBase.h"
#include "ZevEngine/ZevCall/ISipNetworkControllerMgr.h"

class IActivationService;
class IZezuzPresenceEngineMgr;

class CZevSipEngine : public CZezuzSceBase, public ISipNetworkControllerMgr, public CEventDriven
{
public:
    explicit CZevSipEngine(CZezuzSettings* pSettings);

    // The presence listener and the data directory are not used.
    QvResult Initialize(IActivationService* pSceCoreThread, ISceUserConfig* pUserConfig, IUaSspMwiMgr* pMwiMgr,
                        ISipComponentInstanceMgr* pComponentMgr, IZezuzPresenceEngineMgr* pPresenceMgr,
                        const CString& rstrDataDirectory);
    void Finalize();

    // ISipNetworkControllerMgr
    void EvSipNetworkReady(EAPType eType, EAPBehaviour eBehaviour, EAPValidation eValidation) override;
    void EvSipNetworkNotReady() override;
    void EvSipRegistrationStatus(ERegistrationStatus) override {}
    void EvAccessPointConnected(unsigned uId) override;
    void EvAccessPointDisconnected(ETerminationReason eReason) override;
    void EvAPGreylisted(unsigned, ETerminationReason) override {}
    void EvAPScanningStopped(ETerminationReason) override {}
    void EvSignalStrengthUpdate(unsigned) override {}
    void EvRegisterResponseReceived(const CSipPacket*) override {}
    void EvSipCallActive() override {}
    void EvSipCallTerminated() override {}
    void EvNumberOfActiveCallsChange(unsigned uCount) override;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

    bool HasMwiSubscription() const { return static_cast<bool>(m_spMwi); }
    bool HasBlindMwi() const { return static_cast<bool>(m_spBlindMwi); }

protected:
    ~CZevSipEngine() override {}
    void ReleasionFirstStep() override;

private:
    void StartComponents();
    void StopComponents();
    void StartMwi(const SEComGuid& rClassId);
    void StopMwi();

    CSharedPtr<ISceUserConfig> m_spUserConfig;
    CSharedPtr<IUaSspMwi> m_spBlindMwi;
    CSharedPtr<IUaSspMwi> m_spMwi;
    IUaSspMwiMgr* m_pMwiMgr;
    ISipComponentInstanceMgr* m_pComponentMgr;
};
