// The trace-node switches of the trace settings screen: an indexed view of the nodes stored in the
// trace settings, switched in the settings first and applied to the running trace only by
// SaveTraceSettings.
#pragma once

#include <string>

class CZevClientManager;

class CTraceSwitches
{
public:
    explicit CTraceSwitches(CZevClientManager* pFacade) : m_pFacade(pFacade) {}

    // Each reads the node list anew (which adds missing default nodes to the trace settings).
    unsigned GetTraceNodeCount() const;
    // Empty when the index is not below the count.
    bool GetTraceNodeName(unsigned uIndex, std::string& rstrOut) const;
    bool IsTraceNodeEnabled(unsigned uIndex) const;
    // Changes the stored flag of the node with that path when there is one.
    void SetTraceNode(const std::string& rstrPath, bool bEnabled);
    // Saves the trace settings, then applies the stored flags to the framework's trace nodes.
    void SaveTraceSettings();

private:
    CZevClientManager* m_pFacade;
};
