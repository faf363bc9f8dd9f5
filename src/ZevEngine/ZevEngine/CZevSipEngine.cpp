#include "ZevEngine/ZevEngine/CZevSipEngine.h"

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionControl.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "ZevEngine/ZevEngine/ZevEngineTrace.h"

#define SE_NODE (&g_stZevSipEngineCZevSipEngine)

namespace
{
enum EMessage : unsigned
{
    eMSG_INITIALIZE = 0,
    eMSG_FINALIZE = 1
};
}  // namespace

CZevSipEngine::CZevSipEngine(CZezuzSettings* pSettings)
    : CZezuzSceBase(pSettings), m_pMwiMgr(nullptr), m_pComponentMgr(nullptr)
{
}

QvResult CZevSipEngine::Initialize(IActivationService* pSceCoreThread, ISceUserConfig* pUserConfig,
                                   IUaSspMwiMgr* pMwiMgr, ISipComponentInstanceMgr* pComponentMgr,
                                   IZezuzPresenceEngineMgr* /*pPresenceMgr*/, const CString& /*rstrDataDirectory*/)
{
    if (pUserConfig == nullptr || pMwiMgr == nullptr || pComponentMgr == nullptr)
    {
        QvTrace2(0, SE_NODE, "CZevSipEngine(%p)::Initialize-Arguments can not be NULL.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_spUserConfig.Reset(pUserConfig);
    m_pMwiMgr = pMwiMgr;
    m_pComponentMgr = pComponentMgr;
    QvResult res = Activate(pSceCoreThread);
    QvAssert(QV_SUCCEEDED(res));
    if (QV_SUCCEEDED(res))
    {
        PostMessage(true, eMSG_INITIALIZE, nullptr);
    }
    return res;
}

void CZevSipEngine::Finalize()
{
    PostMessage(true, eMSG_FINALIZE, nullptr);
}

void CZevSipEngine::EvSipNetworkReady(EAPType, EAPBehaviour, EAPValidation)
{
    StartComponents();
}

void CZevSipEngine::EvSipNetworkNotReady()
{
    StopComponents();
}

void CZevSipEngine::EvAccessPointConnected(unsigned)
{
    StartMwi(CLSID_CUaSspBlindMwi);
}

void CZevSipEngine::EvAccessPointDisconnected(ETerminationReason)
{
    StopMwi();
}

void CZevSipEngine::EvNumberOfActiveCallsChange(unsigned uCount)
{
    QvTrace4(0, SE_NODE, "CZevSipEngine(%p)::EvNumberOfActiveCallsChange(%u)", static_cast<void*>(this), uCount);
}

void CZevSipEngine::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_INITIALIZE: QvAssert(pParameters == nullptr); break;
    case eMSG_FINALIZE: StopComponents(); break;
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

void CZevSipEngine::ReleasionFirstStep()
{
    StopComponents();
    m_spUserConfig.Reset(nullptr);
    CEventDriven::ReleasionFirstStep();
}

void CZevSipEngine::StartComponents()
{
    // The facade's settings are the ones the engine was given; without a facade (tests) use those.
    CZevClientManager* pFacade = CZevClientManager::Instance();
    CZezuzSettings* pSettings =
        pFacade != nullptr && pFacade->GetSettings() != nullptr ? pFacade->GetSettings() : m_pSettings;
    CSharedPtr<CZezuzAccountSettings> spAccount =
        pSettings != nullptr ? pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    if (pAccount != nullptr && pAccount->IsMwiEnabled())
    {
        StartMwi(CLSID_CUaSspMwi);
    }
    StartMwi(CLSID_CUaSspBlindMwi);
}

void CZevSipEngine::StopComponents()
{
    StopMwi();
}

void CZevSipEngine::StartMwi(const SEComGuid& rClassId)
{
    const bool bBlind = IsEqualSEComGuid(&rClassId, &CLSID_CUaSspBlindMwi);
    CSharedPtr<IUaSspMwi>& rspSlot = bBlind ? m_spBlindMwi : m_spMwi;
    if (rspSlot || !m_spUserConfig)
    {
        return;
    }
    CSharedPtr<IUaSspMwi> spMwi;
    if (QV_FAILED(CreateEComInstance(&rClassId, nullptr, &IID_IUaSspMwi, spMwi.Receive())) || !spMwi)
    {
        QvTrace2(0, SE_NODE, "CZevSipEngine(%p)::StartMwi-Component could not be created.", static_cast<void*>(this));
        return;
    }
    spMwi->SetManager(m_pMwiMgr);
    CSharedPtr<ISceBasicExtensionControl> spBasicExtensionControl;
    spMwi->QueryIf(&IID_ISceBasicExtensionControl, spBasicExtensionControl.Receive());
    QvAssert(spBasicExtensionControl.Get() != nullptr);
    if (spBasicExtensionControl)
    {
        spBasicExtensionControl->SetBasicExtensionManager(static_cast<CZezuzSceBase*>(this));
    }
    if (QV_FAILED(spMwi->SetConfiguration(m_spUserConfig.Get())))
    {
        QvTrace2(0, SE_NODE, "CZevSipEngine(%p)::StartMwi-SetConfiguration failed.", static_cast<void*>(this));
        return;
    }
    if (!bBlind)
    {
        QvResult res = spMwi->Subscribe(nullptr);
        QvTrace4(0, SE_NODE, "CZevSipEngine(%p)::StartMwi-Subscribe (%x)", static_cast<void*>(this), res);
    }
    rspSlot = spMwi;
}

void CZevSipEngine::StopMwi()
{
    if (m_spMwi)
    {
        CSharedPtr<IUaSspMwi> spMwi(std::move(m_spMwi));
        spMwi->Unsubscribe();
        spMwi->Terminate();
    }
    if (m_spBlindMwi)
    {
        CSharedPtr<IUaSspMwi> spMwi(std::move(m_spBlindMwi));
        spMwi->Terminate();
    }
}
