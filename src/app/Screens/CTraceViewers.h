// The trace viewers: the SIP traces tab (the current SIP trace file and its backup from the last
// run, with Clear for the current one) and the application trace screen (the application trace,
// its backup and the trace-node switches, which are stored only when the screen is closed).
// Files are read up to the trace settings' maximum size and shown as UTF-8 with replacement
// characters, behind a wait dialog: a file is read once the dialog is on screen, and not at all
// when it cannot be shown (the application is not active). Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

class CWaitDialog;

struct STraceViewerEnvironment
{
    // The private folder the engine writes its traces to.
    std::string strFolder;
    // The trace settings' maximum file size.
    std::function<size_t()> fnMaxFileBytes;
    // The engine empties the current SIP trace file.
    std::function<void()> fnClearSipTraces;
    // The support e-mail of a kind (1 SIP traces, 2 application traces).
    std::function<void(int)> fnSendToSupport;
    // Runs the read (for as long as the context object lives) once the wait dialog has been
    // drawn; unset: at once.
    std::function<void(QObject*, std::function<void()>)> fnWhenWaitShown;
};

// The program's fnWhenWaitShown: the next time the screen reports the wait dialog drawn.
void AfterWaitDialogDrawn(QObject* pContext, std::function<void()> fnRun);

// The wait dialog of one viewer: "Please wait" over the loading of a trace file.
class CTraceWait
{
public:
    CTraceWait() = default;
    ~CTraceWait();
    CTraceWait(const CTraceWait&) = delete;
    CTraceWait& operator=(const CTraceWait&) = delete;

    // Shows the dialog and has fnLoad run behind it; nothing when one is already waiting (the
    // load to come reads the segment chosen by then) or the dialog cannot be shown.
    void Begin(QObject& rOwner, const STraceViewerEnvironment& rEnvironment, std::function<void()> fnLoad);
    // The load has run: the dialog goes.
    void End();
    bool IsWaiting() const { return m_pDialog != nullptr; }

private:
    CWaitDialog* m_pDialog = nullptr;
};

class CSipTraceViewer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int segment READ Segment WRITE setSegment NOTIFY changed)
    Q_PROPERTY(QString text READ Text NOTIFY changed)
    Q_PROPERTY(bool clearEnabled READ IsClearEnabled NOTIFY changed)

public:
    static constexpr const char* ms_pszCURRENT = "Kavelo-vumo_SipTraces.txt";
    static constexpr const char* ms_pszBACKUP = "Kavelo-vumo_SipTraces.bak";

    explicit CSipTraceViewer(STraceViewerEnvironment stEnvironment, QObject* pParent = nullptr);

    // 0 the current file, 1 the backup; the text is read again.
    void setSegment(int nSegment);
    // Shows the wait dialog; the file is read behind it.
    Q_INVOKABLE void reloadAction();
    void loadTraces();
    // Only on the current file.
    Q_INVOKABLE void clearAction();
    Q_INVOKABLE void sendToSupportAction();

    int Segment() const { return m_nSegment; }
    QString Text() const { return m_strText; }
    bool IsClearEnabled() const { return m_nSegment == 0; }

signals:
    void changed();

private:
    STraceViewerEnvironment m_stEnvironment;
    int m_nSegment = 0;
    QString m_strText;
    CTraceWait m_wait;
};

// The trace nodes of the trace settings: switched in memory, stored by Save.
class ITraceNodes
{
public:
    virtual unsigned Count() = 0;
    virtual QString Name(unsigned uIndex) = 0;
    virtual bool IsEnabled(unsigned uIndex) = 0;
    virtual void Set(const QString& rstrName, bool bEnabled) = 0;
    virtual void Save() = 0;

protected:
    ~ITraceNodes() = default;
};

class CAppTraceScreen : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int segment READ Segment WRITE setSegment NOTIFY changed)
    Q_PROPERTY(QString text READ Text NOTIFY changed)
    Q_PROPERTY(int nodeCount READ NodeCount NOTIFY changed)

public:
    static constexpr const char* ms_pszCURRENT = "Kavelo-vumo_Traces.txt";
    static constexpr const char* ms_pszBACKUP = "Kavelo-vumo_Traces.bak";

    CAppTraceScreen(STraceViewerEnvironment stEnvironment, ITraceNodes& rNodes, QObject* pParent = nullptr);

    // 0 current, 1 backup (the text is read again), 2 the node switches (no file is read).
    void setSegment(int nSegment);
    Q_INVOKABLE void viewWillAppear();
    // Shows the wait dialog; the file is read behind it (no file for the node switches).
    Q_INVOKABLE void reloadAction();
    void loadTraces();
    Q_INVOKABLE QString nodeName(int nRow) const;
    Q_INVOKABLE bool isNodeChecked(int nRow) const;
    // A tap flips the row's check mark; the switch is stored only by Close.
    Q_INVOKABLE void toggleNode(int nRow);
    Q_INVOKABLE void closeAction();
    Q_INVOKABLE void sendToSupportAction();

    int Segment() const { return m_nSegment; }
    QString Text() const { return m_strText; }
    int NodeCount() const { return static_cast<int>(m_rNodes.Count()); }
    bool IsClosed() const { return m_bClosed; }

signals:
    void changed();
    // Close stored the switches: the screen goes.
    void closed();

private:
    STraceViewerEnvironment m_stEnvironment;
    ITraceNodes& m_rNodes;
    int m_nSegment = 0;
    QString m_strText;
    bool m_bClosed = false;
    CTraceWait m_wait;
};
