// A contact as a search of the address book's index gives it: one value of a card that matched,
// with the card's name and photo, and the index it comes from.
#pragma once

#include <stdint.h>

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "platform/addressbook/CVCardReader.h"

// One address-book value that matched.
struct SContact
{
    QString strName;
    QString strLabel;
    QString strNumberOrUri;
    // The card's photo as the card holds it, shared with the index (copied, never decoded, by a
    // build); null for none.
    decltype(platform::SVCard::pPhoto) pPhoto;
    int nRecordId = -1;
    int nValueId = -1;  // the value's place among the card's numbers, then its addresses
    bool bIsSipUri = false;

    // The photo as an image address a page can show; empty for none.
    QString PhotoAddress() const;
};

// The photo's bytes as an image address (a data: URL), made when a page shows it; empty for none.
QString PhotoAddressOf(const std::vector<uint8_t>* pPhoto);

// The localised text of an address-book value's label, of its property's key when it has none
// (keys: "mobile", "home", "work", "main", "fax", "pager", "other", "phone", "URL").
QString LocalizedLabel(const std::string& rstrLabel, const char* pszPropertyKey);

class IContactIndex
{
public:
    // The contacts with the number or URI (as a part of theirs when bPartial); empty for none.
    virtual std::vector<SContact> searchWithNumberOrUri(const QString& rstrNumber, bool bPartial) = 0;
    // False while the first index is still being built: a search then finds nobody yet.
    virtual bool IsBuilt() const { return true; }

protected:
    ~IContactIndex() = default;
};
