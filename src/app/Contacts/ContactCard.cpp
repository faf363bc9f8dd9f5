/*
 * Turns a card into values and name fields for the pages, and what the pages hand back into write
 * requests to the address book. ValuesOf feeds both the shown and the editable list; each number
 * or address carries its place on the card, by which Save tells an untouched value from an edited
 * one. Save, AddValue and Create check lengths before they call the book, and every write ends in
 * MessageOf. Nothing is kept between calls, so the caller must hold on to the loaded card until it
 * saves.
 */
#include "app/Contacts/ContactCard.h"

#include <QVariantMap>

#include "app/Contacts/ContactPeople.h"
#include "platform/ui/CLocalizedStrings.h"

namespace contactcard
{
namespace
{
QString Text(const char* pszKey)
{
    return QString::fromStdString(platform::ui::LocalizedString(pszKey));
}

bool TooLong(const QString& rstr)
{
    // Counts UTF-16 units, not bytes: 1000 pass, 1001 do not.
    return rstr.size() > nMAX_FIELD_CHARS;
}

// The value of a number or address the add-a-caller cards hold.
platform::SCardEdit::SValue NewValueOf(const QString& rstrValue)
{
    // Trimmed before the test, since IsPhoneNumber refuses blanks: " 123 " becomes the main number
    // "123", while "bob" becomes an address.
    const QString strValue = rstrValue.trimmed();
    const bool bPhone = IsPhoneNumber(strValue);
    return platform::SCardEdit::SValue{!bPhone, -1, strValue.toStdString(),
                                       bPhone ? "main" : platform::CVCardReader::pszSIP_LABEL};
}
}  // namespace

std::vector<SCardValue> ValuesOf(const platform::SVCard& rCard, bool bWithEmails)
{
    std::vector<SCardValue> vecValues;
    const auto add = [&](const std::vector<platform::SVCardValue>& rvec, EValue eKind, const char* pszKey) {
        for (size_t u = 0; u < rvec.size(); ++u)
        {
            // Places start again at 0 for each kind, so two numbers and one address get 0, 1 and
            // 0; a place means something only together with eKind. An e-mail address gets -1, as
            // it is in neither list an editor's values refer to.
            vecValues.push_back(SCardValue{
                QString::fromStdString(rvec[u].strValue).trimmed(), LocalizedLabel(rvec[u].strLabel, pszKey),
                QString::fromStdString(rvec[u].strLabel), eKind, eKind == EValue::eEMAIL ? -1 : static_cast<int>(u)});
        }
    };
    add(rCard.vecPhones, EValue::ePHONE, KV_TEXT_KEY("phone"));
    add(rCard.vecUrls, EValue::eURL, KV_TEXT_KEY("URL"));
    if (bWithEmails)
    {
        add(rCard.vecEmails, EValue::eEMAIL, KV_TEXT_KEY("email"));
    }
    return vecValues;
}

QVariantList ShownValues(const std::vector<SCardValue>& rvecValues)
{
    QVariantList lstValues;
    for (const SCardValue& rValue : rvecValues)
    {
        lstValues << QVariantMap{{QStringLiteral("label"), rValue.strLabel},
                                 {QStringLiteral("value"), rValue.strValue}};
    }
    return lstValues;
}

QVariantList EditableValues(const platform::SVCard& rCard)
{
    QVariantList lstValues;
    for (const SCardValue& rValue : ValuesOf(rCard, false))
    {
        // Save reads these keys back by name, all but "label", which is only for display.
        // "rawLabel" must come back unchanged, or the value counts as edited.
        lstValues << QVariantMap{{QStringLiteral("label"), rValue.strLabel},
                                 {QStringLiteral("rawLabel"), rValue.strRawLabel},
                                 {QStringLiteral("value"), rValue.strValue},
                                 {QStringLiteral("url"), rValue.eKind == EValue::eURL},
                                 {QStringLiteral("original"), rValue.nOriginal}};
    }
    return lstValues;
}

SContact ContactOf(const platform::SAddressBookCard& rCard, const SCardValue& rValue)
{
    SContact st;
    st.strName = contactpeople::ShownName(rCard.stCard);
    st.strLabel = rValue.strLabel;
    st.strNumberOrUri = rValue.strValue;
    st.pPhoto = rCard.stCard.pPhoto;
    st.nRecordId = rCard.nRecordId;
    // Numbers keep their place and addresses follow them: on a card with 2 numbers, the address at
    // place 1 gets 2 + 1 = 3. A place of -1 is passed on as it is, because adding 2 would turn it
    // into 1, the place of a number.
    st.nValueId = rValue.nOriginal < 0 || rValue.eKind != EValue::eURL
                      ? rValue.nOriginal
                      : static_cast<int>(rCard.stCard.vecPhones.size()) + rValue.nOriginal;
    st.bIsSipUri = rValue.eKind == EValue::eURL;
    return st;
}

SNameFields NameFieldsOf(const platform::SVCard& rCard)
{
    if (rCard.bHasN)
    {
        return SNameFields{QString::fromStdString(rCard.strGivenName), QString::fromStdString(rCard.strFamilyName)};
    }
    // Runs of blanks become one and outer ones go, so the last space always has a word on both
    // sides: "A  B C " gives "A B" and "C". A single word becomes the family name.
    const QString strName = QString::fromStdString(rCard.strName).simplified();
    const qsizetype nSpace = strName.lastIndexOf(QLatin1Char(' '));
    return nSpace < 0 ? SNameFields{QString(), strName} : SNameFields{strName.left(nSpace), strName.mid(nSpace + 1)};
}

QString Save(platform::IAddressBook& rBook, const platform::SAddressBookCard& rLoaded, const QString& rstrGiven,
             const QString& rstrFamily, const QVariantList& rlstValues, platform::EVCardWrite* peResult)
{
    platform::SCardEdit stEdit;
    // Worked out by the same function the editor's fields started from, so a name nobody touched
    // compares equal, even one split from the formatted name.
    const SNameFields stBefore = NameFieldsOf(rLoaded.stCard);
    const QString strGiven = rstrGiven.trimmed();
    const QString strFamily = rstrFamily.trimmed();
    const bool bGivenEdited = strGiven != stBefore.strGiven.trimmed();
    const bool bFamilyEdited = strFamily != stBefore.strFamily.trimmed();
    // Only what was edited is held to the bound: a long value the card came with stays.
    bool bTooLong = (bGivenEdited && TooLong(strGiven)) || (bFamilyEdited && TooLong(strFamily));
    // Only the parts edited go back: the other keeps its bytes in the file, whatever its charset. A
    // card without N gets one made of both fields, as the editor split its formatted name.
    const bool bNameEdited = bGivenEdited || bFamilyEdited;
    stEdit.bGivenName = rLoaded.stCard.bHasN ? bGivenEdited : bNameEdited;
    stEdit.bFamilyName = rLoaded.stCard.bHasN ? bFamilyEdited : bNameEdited;
    // The flag tells two empty texts apart: true with an empty text is a name the user cleared,
    // false is one left alone.
    stEdit.strGivenName = stEdit.bGivenName ? strGiven.toStdString() : std::string();
    stEdit.strFamilyName = stEdit.bFamilyName ? strFamily.toStdString() : std::string();
    stEdit.vecValues.reserve(static_cast<size_t>(rlstValues.size()));
    const QString strValueKey = QStringLiteral("value");
    const QString strUrlKey = QStringLiteral("url");
    const QString strOriginalKey = QStringLiteral("original");
    const QString strLabelKey = QStringLiteral("rawLabel");
    for (const QVariant& rValue : rlstValues)
    {
        // One look-up a field: an editor hands back every value of a card, however many.
        const QVariantMap map = rValue.toMap();
        const auto itValue = map.constFind(strValueKey);
        const auto itUrl = map.constFind(strUrlKey);
        const auto itOriginal = map.constFind(strOriginalKey);
        const auto itLabel = map.constFind(strLabelKey);
        std::string strValue = itValue != map.constEnd() ? itValue->toString().trimmed().toStdString() : std::string();
        // A field the page left out gets a default: no "url" means a number, no "original" a new
        // value.
        const bool bUrl = itUrl != map.constEnd() && itUrl->toBool();
        const int nOriginal = itOriginal != map.constEnd() ? itOriginal->toInt() : -1;
        std::string strLabel = itLabel != map.constEnd() ? itLabel->toString().toStdString() : std::string();
        // The list is chosen by kind first, since place 0 exists among the numbers and among the
        // addresses.
        const std::vector<platform::SVCardValue>& rvecOld = bUrl ? rLoaded.stCard.vecUrls : rLoaded.stCard.vecPhones;
        // The place comes from the page, so it is checked against the list before it is used as an
        // index. The label counts too: relabelling a value of 1200 characters makes it an edited
        // one, which the bound then refuses, while the same value left alone passes.
        const bool bUntouched =
            nOriginal >= 0 && static_cast<size_t>(nOriginal) < rvecOld.size() &&
            rvecOld[static_cast<size_t>(nOriginal)].strLabel == strLabel &&
            platform::CVCardEditor::Trimmed(rvecOld[static_cast<size_t>(nOriginal)].strValue) == strValue;
        bTooLong = bTooLong || (!bUntouched && TooLong(QString::fromStdString(strValue)));
        // An emptied value is a removed one.
        if (!strValue.empty())
        {
            // Untouched values are sent as well, because a value missing from the list is a
            // removed one. The texts are moved from here, so the checks above must come before.
            stEdit.vecValues.push_back(
                platform::SCardEdit::SValue{bUrl, nOriginal, std::move(strValue), std::move(strLabel)});
        }
    }
    // One field over the bound refuses the whole edit: the book is not called, and the other
    // changes are not written either.
    const platform::EVCardWrite eResult =
        bTooLong ? platform::EVCardWrite::eTOO_LARGE : rBook.EditCard(platform::RefOf(rLoaded), stEdit);
    if (peResult != nullptr)
    {
        *peResult = eResult;
    }
    return MessageOf(eResult);
}

QString Delete(platform::IAddressBook& rBook, const platform::SAddressBookCard& rLoaded,
               platform::EVCardWrite* peResult)
{
    const platform::EVCardWrite eResult = rBook.DeleteCard(platform::RefOf(rLoaded));
    if (peResult != nullptr)
    {
        *peResult = eResult;
    }
    return MessageOf(eResult);
}

QString AddValue(platform::IAddressBook& rBook, const platform::SAddressBookCard& rLoaded, const QString& rstrValue)
{
    // The length is taken before NewValueOf trims, so 998 characters with 3 blanks around them
    // count as 1001 and are refused.
    return MessageOf(TooLong(rstrValue) ? platform::EVCardWrite::eTOO_LARGE
                                        : rBook.AddValue(platform::RefOf(rLoaded), NewValueOf(rstrValue)));
}

QString Create(platform::IAddressBook& rBook, const QString& rstrGiven, const QString& rstrFamily,
               const QString& rstrValue, platform::SCardRef* pAdded)
{
    // Refused before the book is called, so pAdded is left as the caller set it.
    if (TooLong(rstrGiven) || TooLong(rstrFamily) || TooLong(rstrValue))
    {
        return MessageOf(platform::EVCardWrite::eTOO_LARGE);
    }
    platform::SNewCard stCard;
    stCard.strGivenName = rstrGiven.trimmed().toStdString();
    stCard.strFamilyName = rstrFamily.trimmed().toStdString();
    stCard.vecValues.push_back(NewValueOf(rstrValue));
    return MessageOf(rBook.AddCard(stCard, pAdded));
}

QString MessageOf(platform::EVCardWrite eResult)
{
    // There is no default case, so a compiler that checks enum switches can point out a result
    // added later; one not listed gets the general failure text below.
    switch (eResult)
    {
    case platform::EVCardWrite::eOK: return QString();
    case platform::EVCardWrite::eCHANGED: return Text(KV_TEXT_KEY("ContactChanged"));
    case platform::EVCardWrite::eUNREADABLE: return Text(KV_TEXT_KEY("ContactUnreadable"));
    case platform::EVCardWrite::eTOO_LARGE:
        // The localised text carries "%@" where the bound goes, so the message follows
        // nMAX_FIELD_CHARS.
        return Text(KV_TEXT_KEY("ContactTooLong")).replace(QLatin1String("%@"), QString::number(nMAX_FIELD_CHARS));
    case platform::EVCardWrite::eNOT_TEXT: return Text(KV_TEXT_KEY("ContactNotText"));
    case platform::EVCardWrite::eFAILED: break;
    }
    return Text(KV_TEXT_KEY("ContactWriteFailed"));
}

bool IsPhoneNumber(const QString& rstrText)
{
    // An empty text never enters the loop and so counts as a number.
    for (qsizetype i = 0; i < rstrText.size(); ++i)
    {
        // Compared with '0' to '9' and not by QChar::isDigit, which also accepts the digits of
        // other scripts. "+12" passes; "1+2" fails at i = 1, and "1-2" fails there too, since
        // separators are not accepted.
        const QChar c = rstrText.at(i);
        const bool bDial = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('*') ||
                           c == QLatin1Char('#') || (c == QLatin1Char('+') && i == 0);
        if (!bDial)
        {
            return false;
        }
    }
    return true;
}
}  // namespace contactcard
