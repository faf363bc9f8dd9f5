// One codec list of an account copy (Wi-Fi or packet data): the enabled codecs in order of
// preference and the disabled ones. Every move is written into the copy at once; only membership
// and order count. A codec this build has no coder for (iLBC) is not listed.
#pragma once

#include <QStringList>
#include <QVariantList>

#include "Framework/Cap/CVector.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "app/Accounts/CPageModel.h"

class CCodecEditorModel : public CPageModel
{
    Q_OBJECT
    Q_PROPERTY(QVariantList enabled READ Enabled NOTIFY changed)
    Q_PROPERTY(QVariantList disabled READ Disabled NOTIFY changed)

public:
    CCodecEditorModel(CZezuzAccountSettings& rAccount, CZezuzAccountSettings::ECodecGroup eGroup,
                      QObject* pParent = nullptr);

    // Rows as {name, codec}.
    QVariantList Enabled() const;
    QVariantList Disabled() const;
    static QString CodecName(uint32_t uCodec);
    static bool IsCodecAvailable(uint32_t uCodec);

    // Section 0 enabled, 1 disabled; a row past the end of the target section appends.
    Q_INVOKABLE void move(int nFromSection, int nFromRow, int nToSection, int nToRow);

signals:
    void changed();

private:
    CZezuzAccountSettings& m_rAccount;
    CZezuzAccountSettings::ECodecGroup m_eGroup;
    CVector<CZezuzAccountSettings::SCodecDescriptor> m_vecActive;
    CVector<CZezuzAccountSettings::SCodecDescriptor> m_vecInactive;
};
