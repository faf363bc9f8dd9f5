/*
 * Looks up a key from QML, converted to UTF-8, with LocalizedString.
 */
#include "app/Shell/CStringTable.h"

#include "platform/ui/CLocalizedStrings.h"

QString CStringTable::text(const QString& rstrKey) const
{
    return QString::fromStdString(platform::ui::LocalizedString(rstrKey.toUtf8().constData()));
}
