// Per-user events fanned out to the user's calls, subscribers and notifiers.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_ISceUserEventControl = MakeEComGuid("ISceUserEventControl");
inline constexpr SEComGuid CLSID_CSceUserEventControl = MakeEComGuid("CSceUserEventControl");

class ISceUserEventMgr
{
public:
    enum EUserEvent
    {
        // The registrar reported the user's contact terminated with the event "rejected".
        eREGISTRATION_REJECTED = 0
    };
    virtual void EvUserConfigEvent(EUserEvent eEvent, IEComUnknown* pSource, void* pOpaque) = 0;

protected:
    virtual ~ISceUserEventMgr() {}
};

class ISceUserEventControl : public IEComUnknown
{
public:
    // 0x80000003 for null, 0x80000009 when registered already.
    virtual QvResult AddUserEventMgr(ISceUserEventMgr* pMgr) = 0;
    // 0x80000003 for null, 0x80000001 when not registered.
    virtual QvResult RemoveUserEventMgr(ISceUserEventMgr* pMgr) = 0;
    virtual void PublishUserEvent(ISceUserEventMgr::EUserEvent eEvent, IEComUnknown* pSource, void* pOpaque) = 0;
};
