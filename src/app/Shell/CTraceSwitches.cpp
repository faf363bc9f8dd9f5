/*
 * Reads and switches the trace nodes through the engine's settings and keeps no list of its own.
 * Each query fetches the nodes again, so an index holds only as long as the list does not change
 * between calls. Without a facade or settings the count is 0, queries return false and changes do
 * nothing.
 */
#include "app/Shell/CTraceSwitches.h"

#include "Framework/Cap/CVector.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"

namespace
{
// On false the vector is left as the caller passed it.
bool ReadNodes(CZevClientManager* pFacade, CVector<CZezuzSettings::STraceNodeSetting>& rvec)
{
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    if (pSettings == nullptr)
    {
        return false;
    }
    pSettings->GetTraceNodes(rvec);
    return true;
}
}  // namespace

unsigned CTraceSwitches::GetTraceNodeCount() const
{
    CVector<CZezuzSettings::STraceNodeSetting> vecNodes;
    return ReadNodes(m_pFacade, vecNodes) ? vecNodes.GetSize() : 0;
}

bool CTraceSwitches::GetTraceNodeName(unsigned uIndex, std::string& rstrOut) const
{
    rstrOut.clear();
    CVector<CZezuzSettings::STraceNodeSetting> vecNodes;
    if (!ReadNodes(m_pFacade, vecNodes) || uIndex >= vecNodes.GetSize())
    {
        return false;
    }
    rstrOut = vecNodes[uIndex].strPath.CStr();
    return true;
}

// An index past the end reads as switched off. The order of the tests matters: ReadNodes fills the
// vector that the next two look at.
bool CTraceSwitches::IsTraceNodeEnabled(unsigned uIndex) const
{
    CVector<CZezuzSettings::STraceNodeSetting> vecNodes;
    return ReadNodes(m_pFacade, vecNodes) && uIndex < vecNodes.GetSize() && vecNodes[uIndex].bEnabled;
}

void CTraceSwitches::SetTraceNode(const std::string& rstrPath, bool bEnabled)
{
    CZezuzSettings* pSettings = m_pFacade != nullptr ? m_pFacade->GetSettings() : nullptr;
    if (pSettings != nullptr)
    {
        CString strPath(rstrPath.c_str());
        // Only an unknown path is refused, and then there is no switch to change.
        static_cast<void>(pSettings->SetTraceNodeState(strPath, bEnabled));
    }
}

void CTraceSwitches::SaveTraceSettings()
{
    CZezuzSettings* pSettings = m_pFacade != nullptr ? m_pFacade->GetSettings() : nullptr;
    if (pSettings == nullptr)
    {
        return;
    }
    pSettings->SaveTracesSettings();
    // The facade cannot be null here, since the settings above came from it.
    m_pFacade->SynchronizeNodeSettings();
}
