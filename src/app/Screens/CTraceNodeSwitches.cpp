/*
 * Each call builds a short-lived CTraceSwitches over whatever m_fnFacade returns at that moment,
 * so no engine pointer is kept here between calls and an engine that comes or goes is noticed by
 * the next one.
 */
#include "app/Screens/CTraceNodeSwitches.h"

#include <string>

#include "app/Shell/CTraceSwitches.h"

unsigned CTraceNodeSwitches::Count()
{
    return CTraceSwitches(m_fnFacade()).GetTraceNodeCount();
}

QString CTraceNodeSwitches::Name(unsigned uIndex)
{
    std::string strName;
    CTraceSwitches(m_fnFacade()).GetTraceNodeName(uIndex, strName);
    return QString::fromStdString(strName);
}

bool CTraceNodeSwitches::IsEnabled(unsigned uIndex)
{
    return CTraceSwitches(m_fnFacade()).IsTraceNodeEnabled(uIndex);
}

void CTraceNodeSwitches::Set(const QString& rstrName, bool bEnabled)
{
    CTraceSwitches(m_fnFacade()).SetTraceNode(rstrName.toStdString(), bEnabled);
}

void CTraceNodeSwitches::Save()
{
    CTraceSwitches(m_fnFacade()).SaveTraceSettings();
}
