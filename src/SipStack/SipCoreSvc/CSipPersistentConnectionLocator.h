// The persistent connection list's way to the stack's server locator: one locator on the
// resolver thread, every request in all-targets mode, the answers handed to the list.
#pragma once

#include "SipStack/SipCoreSvc/IServerLocatorMgr.h"
#include "SipStack/SipCoreSvc/ISipPersistentConnectionLocator.h"

class CServerLocator;
class IEComUnknown;

class CSipPersistentConnectionLocator : public ISipPersistentConnectionLocator, public IServerLocatorMgr
{
public:
    // Null when the locator cannot be made or activated on the thread.
    static CSipPersistentConnectionLocator* Create(IEComUnknown* pResolverThread);

    QvResult ResolveUri(IUri* pUri, CList<SNaptrRecord>* plstRecords, ISipPersistentConnectionLocatorMgr* pMgr,
                        void* opaque, CList<SNaptrRecord>*& rplstResolved) override;
    void Release() override;

    void OnAllTargetsResolved(CList<SNaptrRecord>* plststRecord, void* opaque) override;
    void OnTargetResolved(CList<SNaptrRecord>* plststRecord, void* opaque) override;
    void OnTargetResolved(CList<SSrvRecord>* plststRecord, void* opaque) override;
    void OnTargetResolved(CList<CSocketAddr>* plstAddress, void* opaque) override;

private:
    explicit CSipPersistentConnectionLocator(CServerLocator* pLocator) : m_pLocator(pLocator), m_pMgr(nullptr) {}
    ~CSipPersistentConnectionLocator() override = default;

    CServerLocator* m_pLocator;
    // Every request of one list names the same manager.
    ISipPersistentConnectionLocatorMgr* m_pMgr;
};
