/*
 * Puts an icon in the desktop's tray over D-Bus. The constructor exports an object whose
 * CSniAdaptor answers from SPrivate, then registers it with the watcher and, once accepted, asks
 * whether a host displays it; the replies arrive later through Qt's event loop. SPrivate is the
 * shared state: the adaptor, menu entries, badge observer and reply handlers hold plain pointers
 * to it, so they must not outlive it. A badge change redraws the icon and signals the desktop,
 * while a click or the menu's first entry brings the window up. Without a session bus nothing is
 * exported.
 */
#include "platform/ui/CStatusNotifierItem.h"

#include <unistd.h>

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPointer>
#include <QWindow>
#include <QtEndian>

#include "platform/ui/ClassesTrace.h"
#include "platform/ui/CApplicationBadge.h"
#include "platform/ui/CDBusMenu.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/CNotificationCenter.h"
#include "platform/ui/DBusCalls.h"

// The item's wire types: an image as (width, height, ARGB32 bytes in network order) and the tool
// tip as (icon name, images, title, text).
struct SSniPixmap
{
    int nWidth = 0;
    int nHeight = 0;
    QByteArray bytes;
};
// An array on the wire, which lets an item offer its icon in several sizes; iconPixmap sends one
// image or none.
typedef QList<SSniPixmap> SniPixmaps;
struct SSniToolTip
{
    QString strIconName;
    SniPixmaps listPixmaps;
    QString strTitle;
    QString strText;
};
Q_DECLARE_METATYPE(SSniPixmap)
Q_DECLARE_METATYPE(SSniToolTip)

QDBusArgument& operator<<(QDBusArgument& rArg, const SSniPixmap& rst)
{
    rArg.beginStructure();
    rArg << rst.nWidth << rst.nHeight << rst.bytes;
    rArg.endStructure();
    return rArg;
}

// Needed even though the item only sends these values: qDBusRegisterMetaType requires both
// operators. The fields must be read in the order they are written, here (iiay).
const QDBusArgument& operator>>(const QDBusArgument& rArg, SSniPixmap& rst)
{
    rArg.beginStructure();
    rArg >> rst.nWidth >> rst.nHeight >> rst.bytes;
    rArg.endStructure();
    return rArg;
}

// The order of the fields is the wire signature, (sa(iiay)ss), so it cannot be changed on its own.
QDBusArgument& operator<<(QDBusArgument& rArg, const SSniToolTip& rst)
{
    rArg.beginStructure();
    rArg << rst.strIconName << rst.listPixmaps << rst.strTitle << rst.strText;
    rArg.endStructure();
    return rArg;
}

const QDBusArgument& operator>>(const QDBusArgument& rArg, SSniToolTip& rst)
{
    rArg.beginStructure();
    rArg >> rst.strIconName >> rst.listPixmaps >> rst.strTitle >> rst.strText;
    rArg.endStructure();
    return rArg;
}

namespace platform
{
namespace ui
{
namespace
{
const char* const g_pszWATCHER = "org.kde.StatusNotifierWatcher";
const char* const g_pszWATCHER_PATH = "/StatusNotifierWatcher";
const char* const g_pszTITLE = "Kavelo-vumo";
const char* const g_pszMENU_PATH = "/MenuBar";

// Converting to plain ARGB32 also undoes the premultiplied alpha of an image made by Badged. The
// byte order does not depend on the machine: a pixel 0xffd02121 becomes the bytes ff d0 21 21. A
// null image gives 0 by 0 and no bytes.
SSniPixmap ToPixmap(const QImage& rImage)
{
    const QImage image = rImage.convertToFormat(QImage::Format_ARGB32);
    SSniPixmap st;
    st.nWidth = image.width();
    st.nHeight = image.height();
    st.bytes.resize(static_cast<qsizetype>(st.nWidth) * st.nHeight * 4);
    uchar* pucOut = reinterpret_cast<uchar*>(st.bytes.data());
    for (int y = 0; y < st.nHeight; ++y)
    {
        const QRgb* pLine = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < st.nWidth; ++x, pucOut += 4)
        {
            qToBigEndian<quint32>(pLine[x], pucOut);
        }
    }
    return st;
}

// One digit as seven strokes in the rectangle: drawn without fonts, which a program without a
// graphical application lacks and which the badge does not need.
void DrawDigit(QPainter& rPainter, const QRectF& rBox, int nDigit)
{
    // Segments a (top), b, c (right, top to bottom), d (bottom), e, f (left, bottom to top), g.
    static const unsigned char s_aucSEGMENTS[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    const qreal l = rBox.left();
    const qreal r = rBox.right();
    const qreal t = rBox.top();
    const qreal m = rBox.center().y();
    const qreal b = rBox.bottom();
    const QLineF aLines[7] = {{l, t, r, t}, {r, t, r, m}, {r, m, r, b}, {l, b, r, b},
                              {l, m, l, b}, {l, t, l, m}, {l, m, r, m}};
    for (int i = 0; i < 7; ++i)
    {
        // nDigit must be from 0 to 9, as it indexes the table directly; Badged splits a number of
        // at most 99 into such digits.
        if (s_aucSEGMENTS[nDigit] & (1u << i))
        {
            rPainter.drawLine(aLines[i]);
        }
    }
}

// The icon with the count (up to 99) in white on a red disc in its upper right corner.
QImage Badged(const QImage& rIcon, int nCount)
{
    // With no count the icon goes back unchanged. Callers pass the plain icon, not an earlier
    // result, so a badge disappears when the count falls to 0.
    if (nCount <= 0 || rIcon.isNull())
    {
        return rIcon;
    }
    QImage canvas = rIcon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    // For an icon 64 wide the disc is 40 across, from x 24 to 64. Two digits are 20 high and 8
    // wide with a gap of 4.8, 20.8 in total, so they start at 44 - 10.4 = 33.6 and the second at
    // 46.4. A single digit is 10 wide and starts at 39.
    const qreal side = canvas.width() * 5 / 8.0;
    const QRectF disc(canvas.width() - side, 0, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xd0, 0x21, 0x21));
    painter.drawEllipse(disc);
    const int nShown = nCount > 99 ? 99 : nCount;
    const int nDigits = nShown > 9 ? 2 : 1;
    const qreal height = side * 0.5;
    const qreal width = height * (nDigits == 2 ? 0.4 : 0.5);
    const qreal gap = width * 0.6;
    const qreal total = nDigits * width + (nDigits - 1) * gap;
    painter.setPen(QPen(Qt::white, side / 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // 42 gives {4, 2}; 7 gives {7, 7}, of which the loop draws only the first; 150 is shown as 99.
    const int anDigits[2] = {nDigits == 2 ? nShown / 10 : nShown, nShown % 10};
    qreal x = disc.center().x() - total / 2;
    for (int i = 0; i < nDigits; ++i)
    {
        DrawDigit(painter, QRectF(x, disc.center().y() - height / 2, width, height), anDigits[i]);
        x += width + gap;
    }
    // The painter would otherwise still be active on the canvas when it is returned, since its
    // destructor runs only after the return value is made.
    painter.end();
    return canvas;
}
}  // namespace

// The D-Bus face of the item. Qt builds the interface from the properties, slots and signals
// declared here, so their names and types are those of the protocol and must not be renamed
// freely. Getters read SPrivate at the time of the request; a desktop that keeps the values learns
// of a change only through the signals.
class CSniAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ none)
    Q_PROPERTY(SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(SniPixmaps OverlayIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(SniPixmaps AttentionIconPixmap READ iconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(SSniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    CSniAdaptor(QObject* pObject, CStatusNotifierItem::SPrivate* pItem) : QDBusAbstractAdaptor(pObject), m_pItem(pItem)
    {
    }

    QString category() const { return QStringLiteral("Communications"); }
    QString id() const { return QStringLiteral("kavelo-vumo"); }
    QString title() const { return QString::fromLatin1(g_pszTITLE); }
    QString status() const;
    int windowId() const { return 0; }
    // Shared by the icon name properties: with the names empty, the desktop has to take the
    // picture from the pixmaps.
    QString none() const { return QString(); }
    SniPixmaps iconPixmap() const;
    SniPixmaps noPixmap() const { return SniPixmaps(); }
    SSniToolTip toolTip() const;
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QString::fromLatin1(g_pszMENU_PATH)); }

public slots:
    void Activate(int nX, int nY);
    void SecondaryActivate(int, int) {}
    // For a desktop that leaves the menu to the item: the window holds every control.
    void ContextMenu(int nX, int nY) { Activate(nX, nY); }
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& rstrStatus);

private:
    // Not owned. SPrivate owns pObject, which as the parent owns this adaptor.
    CStatusNotifierItem::SPrivate* m_pItem;
};

// The order of the members matters: they are destroyed from the last to the first, so the menu and
// then pObject, with the adaptor and the call watchers under it, go while the icon, window and
// strings they use still exist.
struct CStatusNotifierItem::SPrivate
{
    QImage icon;
    QImage badgedIcon;
    int nBadge = 0;
    // Becomes null by itself when the window is destroyed; ShowWindow then does nothing.
    QPointer<QWindow> pWindow;
    std::function<void()> fnQuit;
    QString strService;
    bool bRegistered = false;
    bool bHost = false;
    // Parent of the adaptor and of the watchers whose handlers capture this. Null when there was
    // no session bus, which the destructor takes as the sign that there is nothing to withdraw.
    std::unique_ptr<QObject> pObject;
    CSniAdaptor* pAdaptor = nullptr;
    std::unique_ptr<CDBusMenu> pMenu;

    void Register();
    void AskForHost();
    void ShowWindow();
    void BadgeChanged();
    static void ObserveBadge(void* pObserver, const char*, void*) { static_cast<SPrivate*>(pObserver)->BadgeChanged(); }
};

// A desktop may switch to the attention icon for NeedsAttention; that property returns the same
// badged image, so the picture is the same in both states.
QString CSniAdaptor::status() const
{
    return m_pItem->nBadge > 0 ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

SniPixmaps CSniAdaptor::iconPixmap() const
{
    return m_pItem->badgedIcon.isNull() ? SniPixmaps() : SniPixmaps{ToPixmap(m_pItem->badgedIcon)};
}

// A translation may hold a place for the number or not: "%1 new" with 3 gives "3 new", and "New:"
// gives "New: 3". The full count is used here, so 150 reads 150 although the icon shows 99. With
// no badge only the title is sent.
SSniToolTip CSniAdaptor::toolTip() const
{
    SSniToolTip st;
    st.strTitle = title();
    if (m_pItem->nBadge > 0)
    {
        const QString strFormat = QString::fromStdString(LocalizedString("TrayBadgeText"));
        st.strText = strFormat.contains(QLatin1String("%1"))
                         ? strFormat.arg(m_pItem->nBadge)
                         : strFormat + QLatin1Char(' ') + QString::number(m_pItem->nBadge);
    }
    return st;
}

void CSniAdaptor::Activate(int, int)
{
    m_pItem->ShowWindow();
}

void CStatusNotifierItem::SPrivate::ShowWindow()
{
    QvTrace4(0, ClassesTraceNode(), "CStatusNotifierItem::ShowWindow-window %p", static_cast<void*>(pWindow.data()));
    if (pWindow != nullptr)
    {
        CStatusNotifierItem::BringUp(*pWindow);
    }
}

// A minimised window already counts as visible, so show would not restore it; showNormal does.
// Raising changes the stacking and requestActivate asks for the focus, which the window system may
// refuse.
void CStatusNotifierItem::BringUp(QWindow& rWindow)
{
    if (rWindow.windowStates() & Qt::WindowMinimized)
    {
        rWindow.showNormal();
    }
    else
    {
        rWindow.show();
    }
    rWindow.raise();
    rWindow.requestActivate();
}

// Runs from the constructor and again whenever the watcher gets a new owner. It does not wait for
// either call: bRegistered changes only when the watcher's reply or an error, including a timeout,
// comes in.
void CStatusNotifierItem::SPrivate::Register()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The name is asked first: the bus handles our messages in order, so the watcher sees it owned.
    QDBusMessage name =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    name << strService << 4u;  // DBUS_NAME_FLAG_DO_NOT_QUEUE
    bus.asyncCall(name, g_nCALL_TIMEOUT_MS);
    QDBusMessage message =
        QDBusMessage::createMethodCall(g_pszWATCHER, g_pszWATCHER_PATH, g_pszWATCHER, "RegisterStatusNotifierItem");
    message << strService;
    // As a child of pObject the pending call is deleted with it, so the handler cannot run on a
    // freed SPrivate.
    auto* pWatcher = new QDBusPendingCallWatcher(bus.asyncCall(message, g_nCALL_TIMEOUT_MS), pObject.get());
    QObject::connect(pWatcher, &QDBusPendingCallWatcher::finished, [this](QDBusPendingCallWatcher* pDone) {
        QDBusPendingReply<> reply = *pDone;
        // An error leaves the item unregistered, without a retry on a timer; the next attempt
        // comes when the watcher service gets a new owner.
        bRegistered = !reply.isError();
        if (bRegistered)
        {
            QvTrace4(0, ClassesTraceNode(), "CStatusNotifierItem::Register-%s registered",
                     strService.toUtf8().constData());
            AskForHost();
        }
        else
        {
            QvTrace4(0, ClassesTraceNode(), "CStatusNotifierItem::Register-no tray icon: %s",
                     reply.error().message().toUtf8().constData());
        }
        pDone->deleteLater();
    });
}

// A watcher without a tray that shows its items (no host) shows nothing.
void CStatusNotifierItem::SPrivate::AskForHost()
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        g_pszWATCHER, g_pszWATCHER_PATH, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << QString::fromLatin1(g_pszWATCHER) << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pWatcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, g_nCALL_TIMEOUT_MS),
                                                 pObject.get());
    QObject::connect(pWatcher, &QDBusPendingCallWatcher::finished, [this](QDBusPendingCallWatcher* pDone) {
        QDBusPendingReply<QDBusVariant> reply = *pDone;
        // Properties.Get wraps its result in a variant, hence the two steps to the bool. An error
        // counts as no host. The answer is that of the moment after registration and is not asked
        // again until the next one.
        bHost = !reply.isError() && reply.value().variant().toBool();
        QvTrace4(0, ClassesTraceNode(), "CStatusNotifierItem::AskForHost-%s", bHost ? "shown" : "no tray shows it");
        pDone->deleteLater();
    });
}

// The count and the image are updated before the signals, since a desktop reads the properties
// back in answer to them and status() depends on nBadge. pAdaptor is set by then, as the observer
// is added after it is made.
void CStatusNotifierItem::SPrivate::BadgeChanged()
{
    nBadge = CApplicationBadge::Get();
    badgedIcon = Badged(icon, nBadge);
    emit pAdaptor->NewIcon();
    emit pAdaptor->NewAttentionIcon();
    emit pAdaptor->NewToolTip();
    emit pAdaptor->NewStatus(pAdaptor->status());
}

CStatusNotifierItem::CStatusNotifierItem(const QImage& rIcon, QWindow* pWindow, std::function<void()> fnQuit)
    : m_p(std::make_unique<SPrivate>())
{
    m_p->icon = rIcon;
    m_p->pWindow = pWindow;
    m_p->fnQuit = std::move(fnQuit);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
    {
        QvTrace4(0, ClassesTraceNode(), "CStatusNotifierItem::CStatusNotifierItem-no session bus: no tray icon");
        return;
    }
    // Must come before the object is exported: Qt cannot marshal these property types until they
    // are registered.
    qDBusRegisterMetaType<SSniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SSniToolTip>();
    static int s_nItems = 0;
    // The counter keeps the names of several items in one process apart: process 4321 gets
    // org.kde.StatusNotifierItem-4321-1, then -2.
    m_p->strService = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(getpid()).arg(++s_nItems);
    m_p->nBadge = CApplicationBadge::Get();
    m_p->badgedIcon = Badged(m_p->icon, m_p->nBadge);
    m_p->pObject = std::make_unique<QObject>();
    m_p->pAdaptor = new CSniAdaptor(m_p->pObject.get(), m_p.get());
    bus.registerObject(QString::fromLatin1(ms_pszPATH), m_p->pObject.get(), QDBusConnection::ExportAdaptors);
    // The handlers capture this pointer rather than the item; SPrivate stays at the same address
    // for as long as m_p owns it.
    SPrivate* p = m_p.get();
    m_p->pMenu = std::make_unique<CDBusMenu>(
        g_pszMENU_PATH, std::vector<CDBusMenu::SEntry>{{LocalizedString("TrayShowWindow"), [p] { p->ShowWindow(); }},
                                                       {LocalizedString("Quit"), [p] {
                                                            if (p->fnQuit)
                                                            {
                                                                p->fnQuit();
                                                            }
                                                        }}});
    CNotificationCenter::Default().AddObserver(m_p.get(), CApplicationBadge::ms_pszDID_CHANGE, &SPrivate::ObserveBadge);

    // A tray that starts (or starts again) after us gets the item too.
    auto* pWatcher = new QDBusServiceWatcher(QString::fromLatin1(g_pszWATCHER), bus,
                                             QDBusServiceWatcher::WatchForOwnerChange, m_p->pObject.get());
    QObject::connect(pWatcher, &QDBusServiceWatcher::serviceOwnerChanged,
                     [p](const QString&, const QString&, const QString& rstrNewOwner) {
                         // Any change of owner makes the old answers void. When the tray quits the
                         // new owner is empty and the item just waits; when one starts, it
                         // registers afresh.
                         p->bRegistered = false;
                         p->bHost = false;
                         if (!rstrNewOwner.isEmpty())
                         {
                             p->Register();
                         }
                     });
    // The service watcher reports only changes, so a tray that is already running must be asked
    // directly.
    m_p->Register();
}

// The observer is removed by the same pointer it was added with, before m_p is freed, or the next
// badge change would call into freed memory. The name is released explicitly because the session
// connection is shared by the process and may outlive the item.
CStatusNotifierItem::~CStatusNotifierItem()
{
    if (m_p->pObject)
    {
        CNotificationCenter::Default().RemoveObserver(m_p.get());
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QString::fromLatin1(ms_pszPATH));
        QDBusMessage release = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
        release << m_p->strService;
        bus.asyncCall(release, g_nCALL_TIMEOUT_MS);
    }
}

bool CStatusNotifierItem::IsRegistered() const
{
    return m_p->bRegistered;
}

// False right after construction even when a tray is running, as it takes two replies, one after
// the other, to become true.
bool CStatusNotifierItem::IsShown() const
{
    return m_p->bRegistered && m_p->bHost;
}

std::string CStatusNotifierItem::ServiceName() const
{
    return m_p->strService.toStdString();
}
}  // namespace ui
}  // namespace platform

#include "CStatusNotifierItem.moc"
