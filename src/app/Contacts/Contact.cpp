#include "app/Contacts/Contact.h"

#include <QByteArray>

#include "platform/ui/CLocalizedStrings.h"

QString PhotoAddressOf(const std::vector<uint8_t>* pPhoto)
{
    if (pPhoto == nullptr || pPhoto->empty())
    {
        return QString();
    }
    // The image reader knows the format from the bytes; the type named here is not used.
    const QByteArray baBytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(pPhoto->data()), static_cast<qsizetype>(pPhoto->size()));
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(baBytes.toBase64());
}

QString SContact::PhotoAddress() const
{
    return PhotoAddressOf(pPhoto.get());
}

QString LocalizedLabel(const std::string& rstrLabel, const char* pszPropertyKey)
{
    return QString::fromStdString(
        platform::ui::LocalizedString(rstrLabel.empty() ? pszPropertyKey : rstrLabel.c_str()));
}
