// The SIP stack's core user in the client engine: a message no transaction took goes to a
// dialog, else (requests only) to the registered users and then the request handlers. It also
// starts and shuts down the SIP stack for the engine.
#pragma once

#include <cstdint>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CVector.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCore/ISipCoreUser.h"
#include "SipStack/SipUserAgent/ISipGenericSvc.h"

class CSceRequestDispatcher;
class IPrivateSipContext;
class ISceShutdownMgr;
class ISceUser;

class CSceUserList : public ISipCoreUser, public ISipGenericMgr
{
public:
    CSceUserList();
    ~CSceUserList() override;
    CSceUserList(const CSceUserList&) = delete;
    CSceUserList& operator=(const CSceUserList&) = delete;

    QvResult Startup();
    QvResult ShutdownA(ISceShutdownMgr* pMgr, void* pOpaque);
    QvResult RegisterUser(ISceUser* pUser);
    QvResult UnregisterUser(ISceUser* pUser);
    void SetDispatcher(CSceRequestDispatcher* pDispatcher) { m_pDispatcher = pDispatcher; }
    CSipDialogMatcherList& GetDialogMatcherList() { return m_dialogMatchers; }
    bool IsStarted() const { return m_bStarted; }

    // ISipCoreUser
    void EvOnPacketReceived(const CSipPacket& rPacket) override;
    void EvShutdownCompleted() override;
    void EvCommandResult(int nResult, void* pOpaque) override;

    // ISipGenericMgr
    void EvRequest(ISipGenericSvc* pSvc, ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest) override;
    void EvProgress(ISipGenericSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvSuccess(ISipGenericSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvFailure(ISipGenericSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;

private:
    void AnswerItself(const CSipPacket& rRequest);
    [[nodiscard]] QvResult CreateContext();

    CVector<ISceUser*> m_vecpUsers;
    CSipDialogMatcherList m_dialogMatchers;
    CSceRequestDispatcher* m_pDispatcher;
    bool m_bStarted;
    ISceShutdownMgr* m_pShutdownMgr;
    void* m_pShutdownOpaque;
    CSharedPtr<IPrivateSipContext> m_spContext;
    uint16_t m_uResponse;
};
