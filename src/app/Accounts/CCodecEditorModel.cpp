/*
 * Loads the two codec lists of one group from the account, strips the codecs that cannot be used
 * and shows the rest as name and id rows. A move changes the local lists, writes both back to the
 * account and then signals, so the view and the account follow the same order.
 */
#include "app/Accounts/CCodecEditorModel.h"

#include <QVariantMap>

namespace
{
// Shown as they stand, by codec id.
const char* const g_apszCODEC_NAMES[] = {"G.711 μLaw",          "G.711 aLaw",          "iLBC", "G.722",
                                         "Enhanced G.711 μLaw", "Enhanced G.711 aLaw", "zUDI", "G.729"};

void DropUnavailable(CVector<CZezuzAccountSettings::SCodecDescriptor>& rvec)
{
    // Runs from the end because Erase shifts the later elements down: going forward, the element
    // after an erased one would be skipped. With u > 0 and u - 1 the unsigned counter never wraps
    // on an empty list.
    for (unsigned u = rvec.GetSize(); u > 0; --u)
    {
        if (!CCodecEditorModel::IsCodecAvailable(rvec[u - 1].eCodec))
        {
            rvec.Erase(u - 1, 1);
        }
    }
}

QVariantList Rows(const CVector<CZezuzAccountSettings::SCodecDescriptor>& rvec)
{
    QVariantList list;
    for (unsigned u = 0; u < rvec.GetSize(); ++u)
    {
        QVariantMap row;
        row[QStringLiteral("name")] = CCodecEditorModel::CodecName(rvec[u].eCodec);
        row[QStringLiteral("codec")] = static_cast<int>(rvec[u].eCodec);
        list << row;
    }
    return list;
}
}  // namespace

CCodecEditorModel::CCodecEditorModel(CZezuzAccountSettings& rAccount, CZezuzAccountSettings::ECodecGroup eGroup,
                                     QObject* pParent)
    : CPageModel(pParent), m_rAccount(rAccount), m_eGroup(eGroup)
{
    m_rAccount.GetCodecs(m_eGroup, m_vecActive, m_vecInactive);
    // A codec this phone has no coder for is not offered: the first move stores it disabled.
    DropUnavailable(m_vecActive);
    DropUnavailable(m_vecInactive);
}

QString CCodecEditorModel::CodecName(uint32_t uCodec)
{
    return uCodec < CZezuzAccountSettings::eCODEC_COUNT ? QString::fromUtf8(g_apszCODEC_NAMES[uCodec]) : QString();
}

bool CCodecEditorModel::IsCodecAvailable(uint32_t uCodec)
{
    // No iLBC coder is built: the engine never offers it, whatever the list says.
    return uCodec < CZezuzAccountSettings::eCODEC_COUNT && uCodec != CZezuzAccountSettings::eILBC;
}

QVariantList CCodecEditorModel::Enabled() const
{
    return Rows(m_vecActive);
}

QVariantList CCodecEditorModel::Disabled() const
{
    return Rows(m_vecInactive);
}

void CCodecEditorModel::move(int nFromSection, int nFromRow, int nToSection, int nToRow)
{
    // Negative rows have to be refused before the casts below, where -1 would turn into a huge
    // unsigned index.
    if ((nFromSection != 0 && nFromSection != 1) || (nToSection != 0 && nToSection != 1) || nToRow < 0 ||
        nFromRow < 0 || (nFromSection == nToSection && nFromRow == nToRow))
    {
        return;
    }
    CVector<CZezuzAccountSettings::SCodecDescriptor>& rFrom = nFromSection == 0 ? m_vecActive : m_vecInactive;
    CVector<CZezuzAccountSettings::SCodecDescriptor>& rTo = nToSection == 0 ? m_vecActive : m_vecInactive;
    if (static_cast<unsigned>(nFromRow) >= rFrom.GetSize())
    {
        return;
    }
    // Copied out before the Erase, which removes the element from its list.
    CZezuzAccountSettings::SCodecDescriptor stCodec = rFrom[static_cast<unsigned>(nFromRow)];
    rFrom.Erase(static_cast<unsigned>(nFromRow), 1);
    // The target row counts after the removal. Moving row 0 to row 2 in A, B, C leaves B, C, then
    // inserts at min(2, 2) and gives B, C, A. A target of 9 would be cut to the size and append as
    // well.
    rTo.Insert(std::min(static_cast<unsigned>(nToRow), rTo.GetSize()), stCodec);
    m_rAccount.SetCodecs(m_eGroup, m_vecActive, m_vecInactive);
    emit changed();
}
