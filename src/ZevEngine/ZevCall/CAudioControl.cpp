#include "ZevEngine/ZevCall/CAudioControl.h"

CMutex CAudioControl::ms_mutexEndpoint;
CSharedPtr<IEndpoint> CAudioControl::m_spEndpoint;

CAudioControl::CAudioControl()
    : m_eNetworkType(0),
      m_bLoudspeaker(false),
      m_bMicMuted(false),
      m_uCachedVolume(0),
      m_bInitialized(false),
      m_pSettings(nullptr),
      m_pCallManager(nullptr),
      m_pMgr(nullptr)
{
}

CAudioControl::~CAudioControl() {}
void CAudioControl::ReleasionFirstStep() { CEventDriven::ReleasionFirstStep(); }
QvResult CAudioControl::Initialize(IActivationService*, ICallAudioControlMgr*, CZezuzSettings*, CZezuzDualModeCallManager*)
{
    return resFE_NOT_IMPLEMENTED;
}
QvResult CAudioControl::Finalize() { return resFE_INVALID_STATE; }
void CAudioControl::UpdateMediaConfigurationA(EAPType) {}
void CAudioControl::MuteMicrophoneA(bool) {}
QvResult CAudioControl::SetAudioRoutingA(ICallAudioControlMgr::EAudioRouting) { return resS_OK; }
CSharedPtr<IEndpoint> CAudioControl::GetEndpoint()
{
    CScopedLock lock(ms_mutexEndpoint);
    return m_spEndpoint;
}
void CAudioControl::EvMediaEstablishmentInProgress(ENetworkMode, unsigned int, bool) {}
void CAudioControl::EvMediaEstablished(ENetworkMode, unsigned int, bool) {}
void CAudioControl::EvAllMediaStreamsTerminated() {}
void CAudioControl::EvChangedSipNetwork(EAPType) {}
bool CAudioControl::IsAudioInputAvailable() const { return true; }
void CAudioControl::EvDCASAudioRouteChanged(int, int, int) {}
void CAudioControl::EvDCASAllMediaStreamsTerminated() {}
void CAudioControl::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
}
void CAudioControl::EvTimerServiceMgrAwaken(bool, unsigned, void*) {}
