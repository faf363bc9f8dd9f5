// The speed-dial entries: eleven numbered places (0 to 10; the dial pad's keys 2 to 9, *, 0 and #)
// each holding a number or SIP address, the name and field label shown on its key, kept in the
// user defaults, and a 76 × 64 PNG picture in the private folder whose file name comes from the
// place's number only. Main thread only.
#pragma once

#include <QImage>
#include <QString>
#include <optional>
#include <string>

#include "app/Shell/Engine/ScreenInterfaces.h"

namespace speeddial
{
constexpr unsigned uENTRIES = 11;
constexpr int nWIDTH = 76;
constexpr int nHEIGHT = 64;
constexpr int nCORNER = 10;

struct SEntry
{
    QString strNumber;
    QString strName;
    QString strLabel;
    QImage picture;  // null: none stored
};

// The source scaled into 76 × 76, the band from y = 6 to 70 kept, its top corners rounded with a
// radius of 10 (transparent outside), its bottom corners square. Null in, null out.
QImage FormatImage(const QImage& rSource);

std::string ImagePath(const std::string& rstrFolder, unsigned uIndex);

// Stores the entry at uIndex (below uENTRIES); a null number removes the place's keys and its
// picture file, a null picture removes the file. False for an index out of range or a picture
// that could not be written.
bool Save(const std::string& rstrFolder, unsigned uIndex, const SEntry& rstEntry);
std::optional<SEntry> Load(const std::string& rstrFolder, unsigned uIndex);
bool Remove(const std::string& rstrFolder, unsigned uIndex);

// Fills the place from a contact's value: a phone number passes through the manager delegate's
// transformation, a SIP address is kept as it is; the picture is the contact index's photo
// formatted (a missing or undecodable photo stores no file). False when the value is empty.
bool FillFromContact(const std::string& rstrFolder, unsigned uIndex, const SContact& rstContact, const QImage& rPhoto);
}  // namespace speeddial
