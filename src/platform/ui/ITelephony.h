// The cellular side of the device. A Linux desktop has none: CNoTelephony never reports a call;
// CFakeTelephony lets a test raise the events a phone would.
#pragma once

#include <functional>

namespace platform
{
namespace ui
{
class ITelephony
{
public:
    enum ECallState
    {
        eDIALING,
        eINCOMING,
        eCONNECTED,
        eDISCONNECTED
    };
    typedef std::function<void(ECallState)> FnCallEvent;

    virtual ~ITelephony() = default;
    virtual bool IsAvailable() const = 0;
    // True while a cellular call exists.
    virtual bool HasCurrentCalls() const = 0;
    // The handler is called on the main thread for every cellular call event.
    virtual void SetCallEventHandler(FnCallEvent fn) = 0;
};

class CNoTelephony : public ITelephony
{
public:
    bool IsAvailable() const override { return false; }
    bool HasCurrentCalls() const override { return false; }
    void SetCallEventHandler(FnCallEvent) override {}
};

class CFakeTelephony : public ITelephony
{
public:
    bool IsAvailable() const override { return true; }
    bool HasCurrentCalls() const override { return m_nCalls > 0; }
    void SetCallEventHandler(FnCallEvent fn) override { m_fnHandler = std::move(fn); }
    // Test hook: a cellular call changes state.
    void Raise(ECallState eState)
    {
        m_nCalls += eState == eDIALING || eState == eINCOMING ? 1 : eState == eDISCONNECTED && m_nCalls > 0 ? -1 : 0;
        if (m_fnHandler)
        {
            m_fnHandler(eState);
        }
    }

private:
    FnCallEvent m_fnHandler;
    int m_nCalls = 0;
};
}  // namespace ui
}  // namespace platform
