// The trace viewers: the SIP traces tab (the current SIP trace file and its backup from the last
// run, with Clear for the current one) and the application trace screen (the application trace,
// its backup and the trace-node switches, which are stored only when the screen is closed).
// Files are read up to the trace settings' maximum size and shown as UTF-8 with replacement
// characters. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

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
    Q_INVOKABLE void reloadAction();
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
    Q_INVOKABLE void reloadAction();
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
};
