/*
 * Shows trace files behind a wait dialog. A reload hands loadTraces to CTraceWait::Begin, which
 * shows the dialog and then runs the load at once or leaves it to fnWhenWaitShown. The load picks
 * its file by the segment current when it runs, calls End and emits changed. While a dialog is up
 * further reloads are dropped, so a load has to reach End before the viewer can read again. Node
 * switches go straight to ITraceNodes.
 */
#include "app/Screens/CTraceViewers.h"

#include <memory>
#include <new>

#include "app/Screens/TraceText.h"
#include "app/Shell/CNotificationDialog.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
size_t MaxBytes(const STraceViewerEnvironment& rst)
{
    return rst.fnMaxFileBytes ? rst.fnMaxFileBytes() : 0;
}

QString Localized(const char* pszKey)
{
    return QString::fromStdString(platform::ui::LocalizedString(pszKey));
}
}  // namespace

void AfterWaitDialogDrawn(QObject* pContext, std::function<void()> fnRun)
{
    // Shared because the lambda needs the handle to disconnect itself, yet connect returns it only
    // after the lambda has been built.
    auto pConnection = std::make_shared<QMetaObject::Connection>();
    *pConnection = QObject::connect(&CNotificationDialog::instance(), &CNotificationDialog::waitDialogPresented,
                                    pContext, [pConnection, fnRun = std::move(fnRun)] {
                                        // Disconnected first, so that a wait dialog presented
                                        // while fnRun runs cannot start it a second time.
                                        QObject::disconnect(*pConnection);
                                        fnRun();
                                    });
}

CTraceWait::~CTraceWait()
{
    End();
}

void CTraceWait::Begin(QObject& rOwner, const STraceViewerEnvironment& rEnvironment, std::function<void()> fnLoad)
{
    if (m_pDialog != nullptr)
    {
        return;
    }
    m_pDialog =
        new (std::nothrow) CWaitDialog(Localized(KV_TEXT_KEY("Please wait")), Localized(KV_TEXT_KEY("LoadingTraces")));
    if (m_pDialog == nullptr)
    {
        return;
    }
    m_pDialog->show();
    if (!m_pDialog->IsShown())
    {
        // Not drawn, so nothing is read until the next reload.
        End();
        return;
    }
    if (rEnvironment.fnWhenWaitShown)
    {
        // The load may run long after Begin has returned; rOwner goes along as the context that
        // bounds its life.
        rEnvironment.fnWhenWaitShown(&rOwner, std::move(fnLoad));
    }
    else
    {
        fnLoad();
    }
}

// Does nothing without a dialog, so the destructor can call it whether or not a load has already
// ended the wait.
void CTraceWait::End()
{
    if (m_pDialog != nullptr)
    {
        m_pDialog->dismissAndRelease();
        m_pDialog = nullptr;
    }
}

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
    m_wait.Begin(*this, m_stEnvironment, [this] { loadTraces(); });
}

void CSipTraceViewer::loadTraces()
{
    const std::string strPath = m_stEnvironment.strFolder + "/" + (m_nSegment == 0 ? ms_pszCURRENT : ms_pszBACKUP);
    // A file that is not there shows as an empty text.
    m_strText = tracetext::Read(strPath, MaxBytes(m_stEnvironment)).value_or(QString());
    m_wait.End();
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
    // Read again even when no clear callback is set, so the text follows the file as it is now.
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
    // A value outside 0 to 2 falls back to the current file: 3 becomes 0.
    m_nSegment = nSegment >= 0 && nSegment <= 2 ? nSegment : 0;
    if (m_nSegment != 2)
    {
        reloadAction();
    }
    // Needed for segment 2, where no load will emit it; for the files the load emits it once more
    // with the text.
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
    if (m_nSegment != 2)
    {
        m_wait.Begin(*this, m_stEnvironment, [this] { loadTraces(); });
    }
}

// The segment is tested again because a delayed load can run after a switch to the nodes: the text
// then stays, but the dialog still has to go.
void CAppTraceScreen::loadTraces()
{
    // The node switches read no file; a file that is not there keeps the text shown.
    if (m_nSegment != 2)
    {
        const std::string strPath = m_stEnvironment.strFolder + "/" + (m_nSegment == 0 ? ms_pszCURRENT : ms_pszBACKUP);
        if (std::optional<QString> text = tracetext::Read(strPath, MaxBytes(m_stEnvironment)))
        {
            m_strText = *text;
        }
    }
    m_wait.End();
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
    // With 3 nodes rows 0 to 2 pass; with none every tap is dropped.
    if (nRow < 0 || static_cast<unsigned>(nRow) >= m_rNodes.Count())
    {
        return;
    }
    m_rNodes.Set(nodeName(nRow), !isNodeChecked(nRow));
    emit changed();
}

void CAppTraceScreen::closeAction()
{
    // Saved before closed is emitted, so a listener that takes the screen down finds the switches
    // already handed over.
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
