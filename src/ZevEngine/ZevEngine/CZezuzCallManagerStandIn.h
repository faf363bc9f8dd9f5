// Stands for the call manager until calls exist: keeps what the network controller reports of
// the SIP network (connected access-point type, found or lost) and has no calls.
#pragma once

#include <atomic>

#include "ZevEngine/ZevCall/ISipNetworkControllerMgr.h"

class CZezuzCallManagerStandIn : public ISipNetworkControllerCallMgr
{
public:
    void EvSipNetworkFound(EAPType eType, EAPBehaviour) override
    {
        m_eApType = eType;
        m_bNetworkAvailable = true;
    }
    void EvSipNetworkLost(bool) override { m_bNetworkAvailable = false; }
    void EvSipNetworkAttempt() override {}

    EAPType GetConnectedApType() const { return m_eApType; }
    bool IsNetworkAvailable() const { return m_bNetworkAvailable; }
    unsigned GetNumberOfActiveCalls() const { return 0; }

private:
    std::atomic<EAPType> m_eApType{0};
    std::atomic<bool> m_bNetworkAvailable{false};
};
