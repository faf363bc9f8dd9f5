// The media transport engine: owns "RTP internal thread", the RTP stack manager that runs on
// it with its 10 ms processing, and the one voice-engine endpoint; offers the media-path
// critical section. One object per process, handed out by the CMtei factory.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Rtp/MteiCommon/MteiCommonInterfaces.h"
#include "Rtp/MteiDavu/MteiDavuInterfaces.h"

class CMteiDavu : public CEComDelegatingUnknown,
                  public CEventDriven,
                  public IMtei,
                  public IMteiCommon,
                  public IPrivateMtei,
                  public IRtpStackProcessingMgr
{
public:
    ECOM_DELEGATING_UNKNOWN_METHODS

    static QvResult StaticInitializer();
    static void StaticFinalizer();
    static CMteiDavu* Create();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IMtei
    QvResult Initialize() override;
    QvResult Startup(IEComUnknown* pUnused) override;
    unsigned GetNumberOfEndpoint() override { return m_spEndpoint != nullptr ? 1 : 0; }
    QvResult GetEndpoint(unsigned uIndex, IEComUnknown** ppEndpoint) override;
    const SEComGuid* GetAudioSessionClassId() const override { return &CLSID_CAudioSessionDavu; }
    QvResult Finalize() override;
    QvResult Shutdown() override;
    QvResult SetCountry(ECountry eCountry) override;
    QvResult GetCountry(ECountry* peCountry) override;
    void SetRtpBasePort(unsigned short uPort) override { m_uRtpBasePort = uPort; }
    unsigned short GetRtpBasePort() const override { return m_uRtpBasePort; }

    // IMteiCommon
    void LockMediaPath() override;
    void UnlockMediaPath() override;

    // IPrivateMtei
    QvResult CreateRtpSession(IRtpSession** ppSession) override;
    QvResult GetServicingThread(IEComUnknown** ppThread) const override;

    // IRtpStackProcessingMgr
    void EvRtpStackProcessingRequest() override;

    // RTP packets taken from the stack's pool and not yet given back (0 without a stack), for
    // whoever checks that calls leave the pool as they found it.
    unsigned GetOutstandingRtpPacketCount() const;

protected:
    void ReleaseInstance() override;
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

private:
    CMteiDavu();
    ~CMteiDavu() override;
    static void PartialStaticFinalizer(unsigned uStepsDone);
    // Waits until the work already queued on the RTP thread has run.
    static constexpr unsigned uMSG_DRAIN = 1;
    void DrainRtpThread();

    CSharedPtr<IRtpStackMgr> m_spRtpStackMgr;
    CSharedPtr<IPrivateEndpoint> m_spEndpoint;
    ECountry m_eCountry;
    unsigned short m_uRtpBasePort;
    bool m_bActivated;
};

// The factory of the single engine object and the package's counted start-up.
class CMtei
{
public:
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCMtei();
    static QvResult FinalizeCMtei();

    static CMteiDavu* ms_pMtei;
};

class CMteiInitializer
{
public:
    static QvResult Initialize();
    static void Finalize();

private:
    static unsigned ms_uInitCount;
};
