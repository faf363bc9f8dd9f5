// The user-event part of a user configuration: its managers in registration order, none
// reference-counted. A publication calls the managers registered when it starts and still
// registered when their turn comes, so a manager may leave (or go) from inside the fan-out.
#pragma once

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCoreComponents/ISceUserEventControl.h"

class CSceUserEventControl : public CEComDelegatingUnknown, public ISceUserEventControl
{
public:
    explicit CSceUserEventControl(IEComUnknown* pOuter);
    ~CSceUserEventControl() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCSceUserEventControl();
    static void FinalizeCSceUserEventControl();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    QvResult AddUserEventMgr(ISceUserEventMgr* pMgr) override;
    QvResult RemoveUserEventMgr(ISceUserEventMgr* pMgr) override;
    void PublishUserEvent(ISceUserEventMgr::EUserEvent eEvent, IEComUnknown* pSource, void* pOpaque) override;

private:
    int Find(const ISceUserEventMgr* pMgr) const;

    CVector<ISceUserEventMgr*>* m_pvecpMgrs;
};
