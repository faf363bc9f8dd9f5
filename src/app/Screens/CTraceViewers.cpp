#include "app/Screens/CTraceViewers.h"

#include "app/Screens/TraceText.h"

namespace
{
size_t MaxBytes(const STraceViewerEnvironment& rst)
{
    return rst.fnMaxFileBytes ? rst.fnMaxFileBytes() : 0;
}
}  // namespace

CSipTraceViewer::CSipTraceViewer(STraceViewerEnvironment stEnvironment, QObject* pParent)
    : QObject(pParent), m_stEnvironment(std::move(stEnvironment))
{
}

void CSipTraceViewer::setSegment(int nSegment)
{
    m_nSegment = nSegment == 1 ? 1 : 0;
    reloadAction();
}

void CSipTraceViewer::reloadAction()
{
    const std::string strPath = m_stEnvironment.strFolder + "/" + (m_nSegment == 0 ? ms_pszCURRENT : ms_pszBACKUP);
    // A file that is not there shows as an empty text.
    m_strText = tracetext::Read(strPath, MaxBytes(m_stEnvironment)).value_or(QString());
    emit changed();
}

void CSipTraceViewer::clearAction()
{
    if (m_nSegment != 0)
    {
        return;
    }
    if (m_stEnvironment.fnClearSipTraces)
    {
        m_stEnvironment.fnClearSipTraces();
    }
    reloadAction();
}

void CSipTraceViewer::sendToSupportAction()
{
    if (m_stEnvironment.fnSendToSupport)
    {
        m_stEnvironment.fnSendToSupport(1);
    }
}

CAppTraceScreen::CAppTraceScreen(STraceViewerEnvironment stEnvironment, ITraceNodes& rNodes, QObject* pParent)
    : QObject(pParent), m_stEnvironment(std::move(stEnvironment)), m_rNodes(rNodes)
{
}

void CAppTraceScreen::setSegment(int nSegment)
{
    m_nSegment = nSegment >= 0 && nSegment <= 2 ? nSegment : 0;
    if (m_nSegment != 2)
    {
        reloadAction();
    }
    emit changed();
}

void CAppTraceScreen::viewWillAppear()
{
    m_bClosed = false;
    if (m_nSegment != 2)
    {
        reloadAction();
    }
}

void CAppTraceScreen::reloadAction()
{
    if (m_nSegment == 2)
    {
        return;
    }
    const std::string strPath = m_stEnvironment.strFolder + "/" + (m_nSegment == 0 ? ms_pszCURRENT : ms_pszBACKUP);
    // A file that is not there keeps the text shown.
    if (std::optional<QString> text = tracetext::Read(strPath, MaxBytes(m_stEnvironment)))
    {
        m_strText = *text;
    }
    emit changed();
}

QString CAppTraceScreen::nodeName(int nRow) const
{
    return nRow >= 0 ? m_rNodes.Name(static_cast<unsigned>(nRow)) : QString();
}

bool CAppTraceScreen::isNodeChecked(int nRow) const
{
    return nRow >= 0 && m_rNodes.IsEnabled(static_cast<unsigned>(nRow));
}

void CAppTraceScreen::toggleNode(int nRow)
{
    if (nRow < 0 || static_cast<unsigned>(nRow) >= m_rNodes.Count())
    {
        return;
    }
    m_rNodes.Set(nodeName(nRow), !isNodeChecked(nRow));
    emit changed();
}

void CAppTraceScreen::closeAction()
{
    m_rNodes.Save();
    m_bClosed = true;
    emit changed();
    emit closed();
}

void CAppTraceScreen::sendToSupportAction()
{
    if (m_stEnvironment.fnSendToSupport)
    {
        m_stEnvironment.fnSendToSupport(2);
    }
}
