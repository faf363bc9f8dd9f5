/*
 * Answers the desktop's menu calls for a fixed menu of one level. The constructor registers the
 * wire types, stores the entries in SPrivate and exports a plain QObject whose child adaptor holds
 * the D-Bus slots. Node 0 is the root and ids 1 to n are the entries, so a lookup takes element id
 * - 1 after a range check. Layout and property requests build their answers from the entries each
 * time, while Event and EventGroup go through Click, which runs the entry's function. The entries
 * do not change after construction, so the layout's revision is a constant 1.
 */
#include "platform/ui/CDBusMenu.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include "platform/ui/ClassesTrace.h"

// The menu's wire types: a layout node (id, properties, children as variants of nodes), an
// entry's properties (id, properties) and a click of a group (id, event, data, time).
struct SMenuLayout
{
    int nId = 0;
    QVariantMap mapProperties;
    QVariantList listChildren;
};
struct SMenuProperties
{
    int nId = 0;
    QVariantMap mapProperties;
};
struct SMenuEvent
{
    int nId = 0;
    QString strEvent;
    QDBusVariant data;
    uint uTimestamp = 0;
};
// The macro works only at global scope, and the stream operators must be in the types' own
// namespace to be found.
Q_DECLARE_METATYPE(SMenuLayout)
Q_DECLARE_METATYPE(SMenuProperties)
Q_DECLARE_METATYPE(SMenuEvent)

QDBusArgument& operator<<(QDBusArgument& rArg, const SMenuLayout& rst)
{
    rArg.beginStructure();
    rArg << rst.nId << rst.mapProperties;
    // Each child is wrapped in a variant because a D-Bus struct type cannot contain itself. The
    // array is written even when empty, so the signature is the same for a leaf and for the root.
    rArg.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const QVariant& rChild : rst.listChildren)
    {
        rArg << QDBusVariant(rChild);
    }
    rArg.endArray();
    rArg.endStructure();
    return rArg;
}

// Registering a type with QtDBus takes both directions, although layouts are only sent here.
// Fields must be read in the order they are written.
const QDBusArgument& operator>>(const QDBusArgument& rArg, SMenuLayout& rst)
{
    rArg.beginStructure();
    rArg >> rst.nId >> rst.mapProperties >> rst.listChildren;
    rArg.endStructure();
    return rArg;
}

QDBusArgument& operator<<(QDBusArgument& rArg, const SMenuProperties& rst)
{
    rArg.beginStructure();
    rArg << rst.nId << rst.mapProperties;
    rArg.endStructure();
    return rArg;
}

const QDBusArgument& operator>>(const QDBusArgument& rArg, SMenuProperties& rst)
{
    rArg.beginStructure();
    rArg >> rst.nId >> rst.mapProperties;
    rArg.endStructure();
    return rArg;
}

QDBusArgument& operator<<(QDBusArgument& rArg, const SMenuEvent& rst)
{
    rArg.beginStructure();
    rArg << rst.nId << rst.strEvent << rst.data << rst.uTimestamp;
    rArg.endStructure();
    return rArg;
}

// Reads what the desktop sends to EventGroup: an int, a string, a variant and an unsigned int, in
// that order.
const QDBusArgument& operator>>(const QDBusArgument& rArg, SMenuEvent& rst)
{
    rArg.beginStructure();
    rArg >> rst.nId >> rst.strEvent >> rst.data >> rst.uTimestamp;
    rArg.endStructure();
    return rArg;
}

namespace platform
{
namespace ui
{
// QtDBus exports the slots, properties and signals under the interface name given in Q_CLASSINFO.
// Their C++ types make the D-Bus signatures, so changing a parameter changes the protocol.
class CDBusMenuAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    // As a child of pObject the adaptor is found by registerObject and deleted with pObject. It
    // does not own pMenu.
    CDBusMenuAdaptor(QObject* pObject, CDBusMenu::SPrivate* pMenu) : QDBusAbstractAdaptor(pObject), m_pMenu(pMenu) {}

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return QStringList(); }

public slots:
    // QtDBus sends the return value first and the non-const reference parameter after it, so the
    // reply is the revision, then the layout.
    uint GetLayout(int nParentId, int nDepth, const QStringList& rlstNames, SMenuLayout& rstLayout);
    QList<SMenuProperties> GetGroupProperties(const QList<int>& rlstIds, const QStringList& rlstNames);
    QDBusVariant GetProperty(int nId, const QString& rstrName);
    void Event(int nId, const QString& rstrEvent, const QDBusVariant&, uint);
    QList<int> EventGroup(const QList<SMenuEvent>& rlstEvents);
    // False, as fixed entries leave nothing to refresh before the menu opens; the group form
    // answers with empty lists for the same reason.
    bool AboutToShow(int) { return false; }
    QList<int> AboutToShowGroup(const QList<int>&, QList<int>& rlstIdErrors)
    {
        rlstIdErrors.clear();
        return QList<int>();
    }

signals:
    void LayoutUpdated(uint uRevision, int nParent);

private:
    QVariantMap Properties(int nId) const;
    bool Click(int nId, const QString& rstrEvent);

    CDBusMenu::SPrivate* m_pMenu;
};

// Defined ahead of the slots' bodies, which read its members. pObject is declared last and so
// destroyed first: the adaptor, which points here, goes while the entries still exist.
struct CDBusMenu::SPrivate
{
    std::vector<SEntry> vecEntries;
    QString strPath;
    std::unique_ptr<QObject> pObject;
};

// Callers must have checked that nId lies between 0 and the number of entries. With three entries,
// id 3 reads element 2 and id 4 would read past the end.
QVariantMap CDBusMenuAdaptor::Properties(int nId) const
{
    if (nId == 0)
    {
        return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    }
    const std::string& rstrLabel = m_pMenu->vecEntries[static_cast<size_t>(nId - 1)].strLabel;
    return {{QStringLiteral("label"), QString::fromStdString(rstrLabel)}, {QStringLiteral("enabled"), true}};
}

uint CDBusMenuAdaptor::GetLayout(int nParentId, int nDepth, const QStringList&, SMenuLayout& rstLayout)
{
    const int nCount = static_cast<int>(m_pMenu->vecEntries.size());
    rstLayout = SMenuLayout();
    if (nParentId < 0 || nParentId > nCount)
    {
        return 1;
    }
    rstLayout.nId = nParentId;
    rstLayout.mapProperties = Properties(nParentId);
    // Depth 0 asks for the node alone. Any other value, -1 for all levels included, gives the same
    // answer, since there is one level below the root.
    if (nParentId == 0 && nDepth != 0)
    {
        for (int nId = 1; nId <= nCount; ++nId)
        {
            rstLayout.listChildren.append(QVariant::fromValue(SMenuLayout{nId, Properties(nId), {}}));
        }
    }
    return 1;
}

QList<SMenuProperties> CDBusMenuAdaptor::GetGroupProperties(const QList<int>& rlstIds, const QStringList&)
{
    QList<SMenuProperties> lst;
    for (int nId : rlstIds)
    {
        // Unknown ids are left out, so the answer can be shorter than the request: with three
        // entries, ids 0, 3 and 7 give two items.
        if (nId >= 0 && nId <= static_cast<int>(m_pMenu->vecEntries.size()))
        {
            lst.append(SMenuProperties{nId, Properties(nId)});
        }
    }
    return lst;
}

QDBusVariant CDBusMenuAdaptor::GetProperty(int nId, const QString& rstrName)
{
    if (nId < 0 || nId > static_cast<int>(m_pMenu->vecEntries.size()))
    {
        return QDBusVariant(QVariant(QString()));
    }
    // A name the node lacks answers with an empty string, because D-Bus cannot carry a variant
    // without a value.
    return QDBusVariant(Properties(nId).value(rstrName, QString()));
}

// The result tells whether the id is an entry, not whether anything ran: an event other than
// "clicked" on a known entry returns true and does nothing. EventGroup collects the refused ids,
// the root's 0 among them; Event ignores the result.
bool CDBusMenuAdaptor::Click(int nId, const QString& rstrEvent)
{
    if (nId < 1 || nId > static_cast<int>(m_pMenu->vecEntries.size()))
    {
        return false;
    }
    if (rstrEvent == QLatin1String("clicked"))
    {
        QvTrace4(0, ClassesTraceNode(), "CDBusMenu::Event-%s",
                 m_pMenu->vecEntries[static_cast<size_t>(nId - 1)].strLabel.c_str());
        // The entry's action may end the menu: a copy runs.
        const std::function<void()> fn = m_pMenu->vecEntries[static_cast<size_t>(nId - 1)].fnClicked;
        if (fn)
        {
            fn();
        }
    }
    return true;
}

void CDBusMenuAdaptor::Event(int nId, const QString& rstrEvent, const QDBusVariant&, uint)
{
    Click(nId, rstrEvent);
}

QList<int> CDBusMenuAdaptor::EventGroup(const QList<SMenuEvent>& rlstEvents)
{
    QList<int> lstErrors;
    for (const SMenuEvent& rst : rlstEvents)
    {
        if (!Click(rst.nId, rst.strEvent))
        {
            lstErrors.append(rst.nId);
        }
    }
    return lstErrors;
}

CDBusMenu::CDBusMenu(const char* pszPath, std::vector<SEntry> vecEntries) : m_p(std::make_unique<SPrivate>())
{
    // QtDBus must know the types before the object is exported, or it cannot offer the slots that
    // use them. The entries are stored before that too, as the desktop may ask from then on.
    qDBusRegisterMetaType<SMenuLayout>();
    qDBusRegisterMetaType<SMenuProperties>();
    qDBusRegisterMetaType<QList<SMenuProperties>>();
    qDBusRegisterMetaType<SMenuEvent>();
    qDBusRegisterMetaType<QList<SMenuEvent>>();
    m_p->vecEntries = std::move(vecEntries);
    m_p->strPath = QString::fromLatin1(pszPath);
    m_p->pObject = std::make_unique<QObject>();
    new CDBusMenuAdaptor(m_p->pObject.get(), m_p.get());
    QDBusConnection::sessionBus().registerObject(m_p->strPath, m_p->pObject.get(), QDBusConnection::ExportAdaptors);
}

CDBusMenu::~CDBusMenu()
{
    // Taken off the bus before m_p frees the object. The destructor is defined in this file
    // because unique_ptr needs the complete SPrivate to delete it.
    QDBusConnection::sessionBus().unregisterObject(m_p->strPath);
}
}  // namespace ui
}  // namespace platform

#include "CDBusMenu.moc"
