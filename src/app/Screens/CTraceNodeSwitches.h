// The application trace screen's node switches over the engine's trace settings: switched in the
// settings at once, written to the trace settings document and applied to the running trace only
// by Save. The engine may not be there yet (or any more): then there are no nodes. Main thread only.
#pragma once

#include <functional>

#include "app/Screens/CTraceViewers.h"

class CZevClientManager;

class CTraceNodeSwitches : public ITraceNodes
{
public:
    explicit CTraceNodeSwitches(std::function<CZevClientManager*()> fnFacade) : m_fnFacade(std::move(fnFacade)) {}

    unsigned Count() override;
    QString Name(unsigned uIndex) override;
    bool IsEnabled(unsigned uIndex) override;
    void Set(const QString& rstrName, bool bEnabled) override;
    void Save() override;

private:
    std::function<CZevClientManager*()> m_fnFacade;
};
