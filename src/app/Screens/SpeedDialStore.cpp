/*
 * Keeps each speed-dial place in two stores: three strings in the user defaults and one PNG file,
 * all named after the index. Remove and FillFromContact both write through Save. The number's key
 * decides whether a place is taken, so Load looks for it first. Null and empty strings differ
 * here: null removes a key, empty is stored.
 */
#include "app/Screens/SpeedDialStore.h"

#include <stdio.h>
#include <unistd.h>

#include "app/Shell/Engine/CKavelovumoManager.h"
#include "platform/ui/CUserDefaults.h"
#include "platform/ui/ImageHelpers.h"

namespace speeddial
{
namespace
{
std::string Key(const char* pszPrefix, unsigned uIndex)
{
    return pszPrefix + std::to_string(uIndex);
}

void Put(platform::ui::CUserDefaults& rDefaults, const std::string& rstrKey, const QString& rstr)
{
    if (rstr.isNull())
    {
        rDefaults.Remove(rstrKey);
    }
    else
    {
        rDefaults.SetString(rstrKey, rstr.toStdString());
    }
}

// Outside the circle of a top corner.
bool OutsideTopCorner(int nX, int nY)
{
    // Leaves the rows below the corners and the columns 10 to 65 between them untouched.
    if (nY >= nCORNER || (nX >= nCORNER && nX < nWIDTH - nCORNER))
    {
        return false;
    }
    // The 0.5 measures from the pixel's centre. At (0, 0) both distances are 9.5 and 180.5 > 100,
    // so it is outside; at (3, 3) both are 6.5 and 84.5 is inside.
    const double dX = (nX < nCORNER ? nCORNER - (nX + 0.5) : nX + 0.5 - (nWIDTH - nCORNER));
    const double dY = nCORNER - (nY + 0.5);
    return dX * dX + dY * dY > nCORNER * nCORNER;
}
}  // namespace

QImage FormatImage(const QImage& rSource)
{
    if (rSource.isNull())
    {
        return QImage();
    }
    const QImage square = rSource.scaled(nWIDTH, nWIDTH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // ARGB32 has the alpha channel that the transparent corner pixels need.
    QImage band = square.copy(0, (nWIDTH - nHEIGHT) / 2, nWIDTH, nHEIGHT).convertToFormat(QImage::Format_ARGB32);
    for (int nY = 0; nY < nCORNER; ++nY)
    {
        for (int nX = 0; nX < nWIDTH; ++nX)
        {
            if (OutsideTopCorner(nX, nY))
            {
                band.setPixel(nX, nY, qRgba(0, 0, 0, 0));
            }
        }
    }
    return band;
}

std::string ImagePath(const std::string& rstrFolder, unsigned uIndex)
{
    return rstrFolder + "/speed_dial_image_" + std::to_string(uIndex);
}

bool Save(const std::string& rstrFolder, unsigned uIndex, const SEntry& rstEntry)
{
    if (uIndex >= uENTRIES)
    {
        return false;
    }
    platform::ui::CUserDefaults& rDefaults = platform::ui::CUserDefaults::Standard();
    // Without a number the name and label are removed too, whatever the entry holds.
    const bool bEntry = !rstEntry.strNumber.isNull();
    Put(rDefaults, Key("speed_dial_entry_", uIndex), rstEntry.strNumber);
    Put(rDefaults, Key("speed_dial_label_name_", uIndex), bEntry ? rstEntry.strName : QString());
    Put(rDefaults, Key("speed_dial_contact_field_name_", uIndex), bEntry ? rstEntry.strLabel : QString());
    // The strings are stored before the picture, so a false from SavePng does not undo them.
    rDefaults.Synchronize();
    const std::string strPath = ImagePath(rstrFolder, uIndex);
    if (!bEntry || rstEntry.picture.isNull())
    {
        // The result is ignored, since there may be no file to remove.
        unlink(strPath.c_str());
        return true;
    }
    return platform::ui::SavePng(rstEntry.picture, QString::fromStdString(strPath));
}

std::optional<SEntry> Load(const std::string& rstrFolder, unsigned uIndex)
{
    platform::ui::CUserDefaults& rDefaults = platform::ui::CUserDefaults::Standard();
    const std::string strKey = Key("speed_dial_entry_", uIndex);
    if (uIndex >= uENTRIES || !rDefaults.Has(strKey))
    {
        return std::nullopt;
    }
    SEntry st;
    st.strNumber = QString::fromStdString(rDefaults.GetString(strKey));
    const std::string strName = Key("speed_dial_label_name_", uIndex);
    // Without its key the name is null, which a caller can tell from a stored empty name.
    st.strName = rDefaults.Has(strName) ? QString::fromStdString(rDefaults.GetString(strName)) : QString();
    st.strLabel = QString::fromStdString(rDefaults.GetString(Key("speed_dial_contact_field_name_", uIndex)));
    // A missing or unreadable file gives a null image, the same as no picture.
    st.picture = QImage(QString::fromStdString(ImagePath(rstrFolder, uIndex)), "PNG");
    return st;
}

bool Remove(const std::string& rstrFolder, unsigned uIndex)
{
    return Save(rstrFolder, uIndex, SEntry());
}

bool FillFromContact(const std::string& rstrFolder, unsigned uIndex, const SContact& rstContact, const QImage& rPhoto)
{
    const QString strValue = rstContact.strNumberOrUri.trimmed();
    if (strValue.isEmpty() || uIndex >= uENTRIES)
    {
        return false;
    }
    SEntry st;
    IKavelovumoManagerDelegate* pDelegate = CKavelovumoManager::instance().delegate();
    // Without a delegate the trimmed number is stored as it is.
    st.strNumber =
        rstContact.bIsSipUri || pDelegate == nullptr ? strValue : pDelegate->validateAndTransformNumber(strValue);
    // An empty string instead of null makes Put store the key rather than remove it.
    st.strName = rstContact.strName.isNull() ? QStringLiteral("") : rstContact.strName;
    st.strLabel = rstContact.strLabel.isNull() ? QStringLiteral("") : rstContact.strLabel;
    st.picture = FormatImage(rPhoto);
    return Save(rstrFolder, uIndex, st);
}
}  // namespace speeddial
