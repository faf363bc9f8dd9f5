/*
 * Offers a fixed table of tones by section and row and remembers which one is selected by name.
 * Tone does the bounds check for the lookups and returns null past the end of a section, which is
 * also how the listing loops know where to stop. The stored name is read once, in the constructor;
 * after that a choice updates the local name, signals the change and then calls the select action.
 */
#include "app/Accounts/CRingtoneChooserModel.h"

#include <vector>

#include "app/Accounts/EditorText.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/CUserDefaults.h"

using namespace editor_text;

namespace
{
// The order matches the groups of g_vecTONES, and both must have nSECTIONS entries, since the
// range checks rely on that constant.
const char* const g_apszSECTION_NAMES[] = {KV_TEXT_KEY("Classic"), KV_TEXT_KEY("Funny"), KV_TEXT_KEY("Animal")};
const std::vector<std::vector<const char*>> g_vecTONES = {
    {KV_TEXT_KEY("Default"), KV_TEXT_KEY("BeepX4"), KV_TEXT_KEY("Zavorazu"), KV_TEXT_KEY("ClassicZavorazu"),
     KV_TEXT_KEY("OldGerman"), KV_TEXT_KEY("OldPhone"), KV_TEXT_KEY("Phone1"), KV_TEXT_KEY("Phone2"),
     KV_TEXT_KEY("UkPhone1"), KV_TEXT_KEY("UkPhone2"), KV_TEXT_KEY("UkPhone3")},
    {KV_TEXT_KEY("CloseEncounterSax"), KV_TEXT_KEY("DoorBell"), KV_TEXT_KEY("WestminsterChimes")},
    {KV_TEXT_KEY("Birds"), KV_TEXT_KEY("Cow"), KV_TEXT_KEY("CuckooClock"), KV_TEXT_KEY("Owl"), KV_TEXT_KEY("Rooster")},
};

const char* Tone(int nSection, int nRow)
{
    if (nSection < 0 || nSection >= CRingtoneChooserModel::nSECTIONS || nRow < 0 ||
        static_cast<size_t>(nRow) >= g_vecTONES[static_cast<size_t>(nSection)].size())
    {
        return nullptr;
    }
    return g_vecTONES[static_cast<size_t>(nSection)][static_cast<size_t>(nRow)];
}
}  // namespace

SRingtoneChooserActions SRingtoneChooserActions::Application()
{
    SRingtoneChooserActions actions;
    actions.fnStoredRingtone = [] { return platform::ui::CUserDefaults::Standard().GetString("ringtone"); };
    actions.fnSelectRingtone = [](const QString& rstrName) {
        // Without a delegate the choice still moves the check mark but is neither played nor
        // stored.
        if (IKavelovumoManagerDelegate* pDelegate = CKavelovumoManager::instance().delegate())
        {
            pDelegate->selectRingtone(rstrName);
        }
    };
    return actions;
}

CRingtoneChooserModel::CRingtoneChooserModel(SRingtoneChooserActions actions, QObject* pParent)
    : QObject(pParent), m_actions(std::move(actions))
{
    std::string strStored = m_actions.fnStoredRingtone ? m_actions.fnStoredRingtone() : std::string();
    // With nothing stored, the row named Default is checked. A stored name missing from the table
    // is kept, but then no row is checked.
    m_strSelected = strStored.empty() ? QStringLiteral("Default") : QString::fromStdString(strStored);
}

QString CRingtoneChooserModel::sectionTitle(int nSection) const
{
    return nSection >= 0 && nSection < nSECTIONS ? Localized(g_apszSECTION_NAMES[nSection]) : QString();
}

QStringList CRingtoneChooserModel::tones(int nSection) const
{
    QStringList list;
    for (int nRow = 0; Tone(nSection, nRow) != nullptr; ++nRow)
    {
        list << QString::fromLatin1(Tone(nSection, nRow));
    }
    return list;
}

QStringList CRingtoneChooserModel::titles(int nSection) const
{
    QStringList list;
    for (int nRow = 0; Tone(nSection, nRow) != nullptr; ++nRow)
    {
        list << Localized(Tone(nSection, nRow));
    }
    return list;
}

bool CRingtoneChooserModel::isChecked(int nSection, int nRow) const
{
    const char* pszTone = Tone(nSection, nRow);
    return pszTone != nullptr && m_strSelected == QLatin1String(pszTone);
}

void CRingtoneChooserModel::choose(int nSection, int nRow)
{
    const char* pszTone = Tone(nSection, nRow);
    if (pszTone == nullptr)
    {
        return;
    }
    // The name is set before the signal so that views asking isChecked in response see the new
    // row. Choosing the checked tone again is not filtered out and calls the action once more.
    m_strSelected = QString::fromLatin1(pszTone);
    emit changed();
    if (m_actions.fnSelectRingtone)
    {
        m_actions.fnSelectRingtone(m_strSelected);
    }
}

int CRingtoneChooserModel::scrollTarget() const
{
    int nLast = 0;
    for (int nSection = 0; nSection < nSECTIONS; ++nSection)
    {
        for (int nRow = 0; Tone(nSection, nRow) != nullptr; ++nRow)
        {
            // DoorBell, section 1 row 1, gives 101. If nothing matches, the last value stands,
            // which is 204 for Rooster. The code stays unambiguous while a section has at most 100
            // rows.
            nLast = nSection * 100 + nRow;
            if (isChecked(nSection, nRow))
            {
                return nLast;
            }
        }
    }
    return nLast;
}
