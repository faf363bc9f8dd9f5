#include "Rtp/MteiDavu/CMteiDavu.h"

#include <new>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "Rtp/MteiCommon/CMteiCommonInitializer.h"
#include "Rtp/MteiDavu/CAudioSessionDavu.h"
#include "Rtp/MteiDavu/CEndpointAudioConfigDavu.h"
#include "Rtp/MteiDavu/CEndpointDavu.h"
#include "Rtp/RtpCore/CRtpCoreUtils.h"
#include "Rtp/RtpCore/CRtpPacketPool.h"
#include "Rtp/RtpCore/CRtpStackMgr.h"
#include "Rtp/RtpCoreSvc/CRtpInitializer.h"

STraceNode g_stMteiDavu;
STraceNode g_stMteiDavuThread;
STraceNode g_stMteiDavuCodecs;
STraceNode g_stMteiDavuTraces;
STraceNode g_stMteiDavuDCASHandler;

CMteiDavu* CMtei::ms_pMtei = nullptr;
unsigned CMteiInitializer::ms_uInitCount = 0;

namespace
{
constexpr unsigned uCOUNTRY_MAX = 34;
}

CMteiDavu::CMteiDavu() : CEComDelegatingUnknown(nullptr), m_eCountry(25), m_uRtpBasePort(0), m_bActivated(false)
{
}

CMteiDavu::~CMteiDavu()
{
}

CMteiDavu* CMteiDavu::Create()
{
    CMteiDavu* pObject = new (std::nothrow) CMteiDavu();
    if (pObject != nullptr && QV_FAILED(pObject->InitializeInstance()))
    {
        pObject->NonDelegatingReleaseIfRef();
        pObject = nullptr;
    }
    return pObject;
}

QvResult CMteiDavu::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IMtei))
    {
        *ppInterface = static_cast<IMtei*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IMteiCommon))
    {
        *ppInterface = static_cast<IMteiCommon*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateMtei))
    {
        *ppInterface = static_cast<IPrivateMtei*>(this);
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    NonDelegatingAddIfRef();
    return resS_OK;
}

void CMteiDavu::UninitializeInstance(bool* pbDeleteThis)
{
    Finalize();
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    if (m_bActivated)
    {
        // Deleted on its own thread once the work queued for it has run.
        *pbDeleteThis = false;
        CEventDriven::Release();
    }
}

void CMteiDavu::ReleaseInstance()
{
    delete this;
}

void CMteiDavu::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    if (uMessage == uMSG_DRAIN)
    {
        return;
    }
    CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
}

QvResult CMteiDavu::Initialize()
{
    QvTrace6(0, &g_stMteiDavu, "CMteiDavu(%p)::Initialize()", this);
    QvResult res = resS_OK;
    if (!m_bActivated)
    {
        res = Activate(nullptr, "RTP internal thread", 0, CThread::eHIGH);
        if (QV_FAILED(res))
        {
            return res;
        }
        m_bActivated = true;
    }
    if (m_spRtpStackMgr == nullptr)
    {
        IEComUnknown* pThread = nullptr;
        res = CEventDriven::GetServicingThread(&pThread);
        const CSharedPtr<IEComUnknown> spThread = AdoptShared(pThread);
        if (QV_SUCCEEDED(res))
        {
            IRtpStackMgr* pStackMgr = nullptr;
            res = CRtpCoreUtils::CreateRtpStackMgr(&pStackMgr, 0, pThread, this, CThread::eHIGH);
            if (QV_SUCCEEDED(res))
            {
                m_spRtpStackMgr = AdoptShared(pStackMgr);
            }
            else
            {
                QvTrace2(0, &g_stMteiDavu, "CMteiDavu(%p)::Initialize-CreateRtpStackMgr FAILED", this);
            }
        }
    }
    if (QV_SUCCEEDED(res) && m_spEndpoint == nullptr)
    {
        res = CreateEComInstance(&CLSID_CEndpointDavu, nullptr, &IID_IPrivateEndpoint, m_spEndpoint.Receive());
    }
    QvTrace7(0, &g_stMteiDavu, "CMteiDavu(%p)::InitializeExit(%x)", this, res);
    return res;
}

QvResult CMteiDavu::Startup(IEComUnknown* /*pUnused*/)
{
    if (m_spEndpoint == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CMteiDavu(%p)::Startup-FAILED: not initialized", this);
        return resFE_INVALID_STATE;
    }
    return m_spEndpoint->Startup(nullptr);
}

QvResult CMteiDavu::GetEndpoint(unsigned /*uIndex*/, IEComUnknown** ppEndpoint)
{
    if (ppEndpoint == nullptr || m_spEndpoint == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CMteiDavu(%p)::GetEndpointExit-FAILED resFE_INVALID_ARGUMENT", this);
        return resFE_INVALID_ARGUMENT;
    }
    return m_spEndpoint->QueryIf(&IID_IEComUnknown, reinterpret_cast<void**>(ppEndpoint));
}

QvResult CMteiDavu::Finalize()
{
    // Work queued on the RTP thread (a mode re-application holding a session's last reference)
    // finishes its media-path sections before their lock goes with the manager: a section
    // entered on it and left after would stay locked.
    DrainRtpThread();
    m_spEndpoint.Reset(nullptr);
    // Unlocked sections from now on: the member is empty before the manager's last reference goes.
    CSharedPtr<IRtpStackMgr> spStackMgr = std::move(m_spRtpStackMgr);
    spStackMgr.Reset(nullptr);
    return resS_OK;
}

QvResult CMteiDavu::Shutdown()
{
    if (m_spEndpoint == nullptr)
    {
        return resFE_FAIL;
    }
    // A session whose last reference a queued mode re-application holds ends before the engine
    // does, its channel deleted by the engine that made it, rather than under the shutdown.
    DrainRtpThread();
    return m_spEndpoint->Shutdown();
}

void CMteiDavu::DrainRtpThread()
{
    if (m_bActivated && m_spRtpStackMgr != nullptr && !IsCurrentExecutionContext())
    {
        PostMessage(true, uMSG_DRAIN, nullptr);
    }
}

QvResult CMteiDavu::SetCountry(ECountry eCountry)
{
    if (eCountry > uCOUNTRY_MAX)
    {
        QvTrace2(0, &g_stMteiDavu, "CMteiDavu(%p)::SetCountry-FAILED resFE_INVALID_ARGUMENT", this);
        return resFE_INVALID_ARGUMENT;
    }
    m_eCountry = eCountry;
    return resS_OK;
}

QvResult CMteiDavu::GetCountry(ECountry* peCountry)
{
    if (peCountry == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *peCountry = m_eCountry;
    return resS_OK;
}

void CMteiDavu::LockMediaPath()
{
    if (m_spRtpStackMgr != nullptr)
    {
        m_spRtpStackMgr->EnterCriticalSectionMediaPath();
    }
}

void CMteiDavu::UnlockMediaPath()
{
    if (m_spRtpStackMgr != nullptr)
    {
        m_spRtpStackMgr->ExitCriticalSectionMediaPath();
    }
}

QvResult CMteiDavu::CreateRtpSession(IRtpSession** ppSession)
{
    if (m_spRtpStackMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return m_spRtpStackMgr->CreateRtpSession(ppSession, nullptr);
}

QvResult CMteiDavu::GetServicingThread(IEComUnknown** ppThread) const
{
    return CEventDriven::GetServicingThread(ppThread);
}

void CMteiDavu::EvRtpStackProcessingRequest()
{
    IRtpStackMgr* pStackMgr = m_spRtpStackMgr.Get();
    if (pStackMgr == nullptr)
    {
        return;
    }
    pStackMgr->EnterCriticalSectionMediaPath();
    pStackMgr->Process();
    pStackMgr->ExitCriticalSectionMediaPath();
}

unsigned CMteiDavu::GetOutstandingRtpPacketCount() const
{
    if (m_spRtpStackMgr == nullptr)
    {
        return 0;
    }
    // CRtpCoreUtils::CreateRtpStackMgr makes a CRtpStackMgr, the only stack manager there is.
    CRtpPacketPool* pPool = static_cast<CRtpStackMgr*>(m_spRtpStackMgr.Get())->GetPacketPool();
    return pPool != nullptr ? pPool->GetOutstandingCount() : 0;
}

// Start-up steps, undone in reverse order.
QvResult CMteiDavu::StaticInitializer()
{
    QvResult res = CFrameworkInitializer::Initialize();
    if (QV_FAILED(res))
    {
        return res;
    }
    if (!QvTraceRegisterNode(&g_stMtei, &g_stMteiDavu, "MteiDavu"))
    {
        CFrameworkInitializer::Finalize();
        return resFE_FAIL;
    }
    QvTraceRegisterNode(&g_stMteiDavu, &g_stMteiDavuThread, "Thread");
    QvTraceRegisterNode(&g_stMteiDavu, &g_stMteiDavuCodecs, "Codecs");
    QvTraceRegisterNode(&g_stMteiDavu, &g_stMteiDavuTraces, "DavuTraces");
    QvTraceRegisterNode(&g_stMteiDavu, &g_stMteiDavuDCASHandler, "DCASHandler");
    QvResult (*const apfnSteps[])() = {&CMteiCommonInitializer::Initialize, &CRtpInitializer::Initialize,
                                       &CEndpointAudioConfigDavu::InitializeCEndpointAudioConfigDavu,
                                       &CEndpointDavu::InitializeCEndpointDavu,
                                       &CAudioSessionDavu::InitializeCAudioSessionDavu};
    for (unsigned i = 0; i < sizeof(apfnSteps) / sizeof(apfnSteps[0]); ++i)
    {
        res = apfnSteps[i]();
        if (QV_FAILED(res))
        {
            PartialStaticFinalizer(i);
            return res;
        }
    }
    return resS_OK;
}

void CMteiDavu::PartialStaticFinalizer(unsigned uStepsDone)
{
    if (uStepsDone > 4)
    {
        CAudioSessionDavu::FinalizeCAudioSessionDavu();
    }
    if (uStepsDone > 3)
    {
        CEndpointDavu::FinalizeCEndpointDavu();
    }
    if (uStepsDone > 2)
    {
        CEndpointAudioConfigDavu::FinalizeCEndpointAudioConfigDavu();
    }
    if (uStepsDone > 1)
    {
        CRtpInitializer::Finalize();
    }
    if (uStepsDone > 0)
    {
        CMteiCommonInitializer::Finalize();
    }
    QvTraceUnregisterNode(&g_stMteiDavu, &g_stMteiDavuDCASHandler);
    QvTraceUnregisterNode(&g_stMteiDavu, &g_stMteiDavuTraces);
    QvTraceUnregisterNode(&g_stMteiDavu, &g_stMteiDavuCodecs);
    QvTraceUnregisterNode(&g_stMteiDavu, &g_stMteiDavuThread);
    QvTraceUnregisterNode(&g_stMtei, &g_stMteiDavu);
    CFrameworkInitializer::Finalize();
}

void CMteiDavu::StaticFinalizer()
{
    PartialStaticFinalizer(5);
}

QvResult CMtei::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (pOuter != nullptr)
    {
        return resFE_REFUSED;
    }
    if (ppCreated == nullptr || ms_pMtei == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Every creation yields the one engine.
    *ppCreated = ms_pMtei;
    ms_pMtei->NonDelegatingAddIfRef();
    return resS_OK;
}

QvResult CMtei::InitializeCMtei()
{
    QvResult res = CMteiDavu::StaticInitializer();
    if (QV_FAILED(res))
    {
        return res;
    }
    ms_pMtei = CMteiDavu::Create();
    if (ms_pMtei == nullptr)
    {
        CMteiDavu::StaticFinalizer();
        return resFE_OUT_OF_MEMORY;
    }
    return RegisterECom(&CLSID_CMtei, &CMtei::CreateInstance);
}

QvResult CMtei::FinalizeCMtei()
{
    const QvResult res = UnregisterECom(&CLSID_CMtei);
    if (ms_pMtei != nullptr)
    {
        ms_pMtei->NonDelegatingReleaseIfRef();
        ms_pMtei = nullptr;
    }
    CMteiDavu::StaticFinalizer();
    return res;
}

QvResult CMteiInitializer::Initialize()
{
    if (ms_uInitCount != 0)
    {
        ++ms_uInitCount;
        return resS_OK;
    }
    QvResult res = CFrameworkInitializer::Initialize();
    if (QV_FAILED(res))
    {
        return res;
    }
    if (!QvTraceRegisterNode(&g_stTraceRoot, &g_stMtei, "Mtei"))
    {
        CFrameworkInitializer::Finalize();
        return resFE_FAIL;
    }
    res = CMtei::InitializeCMtei();
    if (QV_FAILED(res))
    {
        if (CMtei::ms_pMtei != nullptr)
        {
            CMtei::FinalizeCMtei();
        }
        QvTraceUnregisterNode(&g_stTraceRoot, &g_stMtei);
        CFrameworkInitializer::Finalize();
        return res;
    }
    ms_uInitCount = 1;
    return resS_OK;
}

void CMteiInitializer::Finalize()
{
    if (ms_uInitCount == 0 || --ms_uInitCount != 0)
    {
        return;
    }
    CMtei::FinalizeCMtei();
    QvTraceUnregisterNode(&g_stTraceRoot, &g_stMtei);
    CFrameworkInitializer::Finalize();
}
