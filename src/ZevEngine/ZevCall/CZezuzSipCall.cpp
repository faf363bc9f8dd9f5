#include "ZevEngine/ZevCall/CZezuzSipCall.h"

#include "Rtp/MteiDavu/MteiDavuInterfaces.h"
#include "Sce/SceUaSsp/IUaSspCall.h"
#include "Sce/SceUaSsp/IUaSspCallConfig.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipPacket.h"

void* const CZezuzSipCall::ms_opqFORKED_CALL = reinterpret_cast<void*>(1);
void* const CZezuzSipCall::ms_opqANSWERED_CALL = reinterpret_cast<void*>(2);

CZezuzSipCall::CZezuzSipCall(IZezuzSipCallMgr* pMgr, ISceUserConfig*, ESrtpConfigOptions eSrtp, IUaSspCall*,
                             CZezuzSettings* pSettings)
    : CZezuzSceBase(pSettings), m_pMgr(pMgr), m_eSrtpOption(eSrtp), m_pFromAddr(nullptr), m_pToAddr(nullptr),
      m_uProgressLevel(0), m_bAnswered(false), m_pTransferTargetFromAddr(nullptr)
{
}
CZezuzSipCall::~CZezuzSipCall() {}
QvResult CZezuzSipCall::Invite(CNameAddr&) { return resFE_NOT_IMPLEMENTED; }
QvResult CZezuzSipCall::Ring() { return resFE_NOT_IMPLEMENTED; }
QvResult CZezuzSipCall::Answer() { return resFE_NOT_IMPLEMENTED; }
QvResult CZezuzSipCall::Reject(uint16_t, const char*) { return resFE_NOT_IMPLEMENTED; }
QvResult CZezuzSipCall::Terminate() { return resFE_NOT_IMPLEMENTED; }
QvResult CZezuzSipCall::Hold() { return resFE_NOT_IMPLEMENTED; }
QvResult CZezuzSipCall::Resume() { return resFE_NOT_IMPLEMENTED; }
QvResult CZezuzSipCall::AudioMediaCommand(EAudioMediaCommand) { return resFE_NOT_IMPLEMENTED; }
void CZezuzSipCall::GetCurrentEventPacket(const CSipPacket*& rpPacket) const { rpPacket = nullptr; }
void CZezuzSipCall::SendDtmf(IEndpointAudioConfig::EEventTransport, const CString&) {}
QvResult CZezuzSipCall::Transfer(CNameAddr&) { return resFE_NOT_IMPLEMENTED; }
QvResult CZezuzSipCall::Transfer(CZezuzSipCall*) { return resFE_NOT_IMPLEMENTED; }
QvResult CZezuzSipCall::ReplaceCall(IUaSspCall*, const CNameAddr&, const CNameAddr&) { return resFE_NOT_IMPLEMENTED; }
void CZezuzSipCall::ReplaceInternalCallWithTransferTarget() {}
void CZezuzSipCall::EvCalled(IUaSspCall*, const CNameAddr&, const CNameAddr&, IEComUnknown*) {}
void CZezuzSipCall::EvProgress(IUaSspCall*, uint16_t, const CString&, const CNameAddr*) {}
void CZezuzSipCall::EvForkedCall(IUaSspCall*, IUaSspCall*) {}
void CZezuzSipCall::EvAnswered(IUaSspCall*) {}
void CZezuzSipCall::EvFailed(IUaSspCall*, uint16_t, const CString&, unsigned int) {}
void CZezuzSipCall::EvTerminated(IUaSspCall*, IUaSspCallMgr::ETerminationReason) {}
void CZezuzSipCall::EvTransfereeTransferRequested(IUaSspCall*, const CNameAddr&) {}
void CZezuzSipCall::EvTransfereeTransferResult(IUaSspCall*, IUaSspCallMgr::ETransferReport) {}
void CZezuzSipCall::EvTransferorTransferResult(IUaSspCall*, IUaSspCallMgr::ETransferReport) {}
void CZezuzSipCall::EvMediaStatusUpdate(IMspSession*, CVector<IMspMedia*>*) {}
void CZezuzSipCall::EvAnswerReady(IMspSession*, CVector<IMspMedia*>*) {}
void CZezuzSipCall::EvMediaResourceReservationComplete(IMspSession*) {}
void CZezuzSipCall::EvMediaHoldDetected(IMspMediaAudio*) {}
void CZezuzSipCall::EvMediaResumeDetected(IMspMediaAudio*) {}
void CZezuzSipCall::EvMediaOperationSucceeded(IMspMediaAudio*) {}
void CZezuzSipCall::EvMediaOperationFailed(IMspMediaAudio*) {}
bool CZezuzSipCall::IsTransferTargetAllowed(const CNameAddr&, CZezuzSettings*) { return false; }
bool CZezuzSipCall::IsReplacementAllowed(const CSipPacket*, const CNameAddr&, const CNameAddr&) { return false; }
