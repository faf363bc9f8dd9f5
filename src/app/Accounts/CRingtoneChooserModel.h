// The Ringtones tab: the built-in tones in three groups. A tone's name is its key in the tone
// table and the key of its title; tapping one makes it the ring tone and plays a sample.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

struct SRingtoneChooserActions
{
    // The stored name, empty when none is stored.
    std::function<std::string()> fnStoredRingtone;
    // Plays the tone and stores it as the ring tone.
    std::function<void(const QString& rstrName)> fnSelectRingtone;

    static SRingtoneChooserActions Application();
};

class CRingtoneChooserModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedRingtone READ SelectedRingtone NOTIFY changed)
    Q_PROPERTY(int sectionCount READ SectionCount CONSTANT)

public:
    static const int nSECTIONS = 3;

    explicit CRingtoneChooserModel(SRingtoneChooserActions actions, QObject* pParent = nullptr);

    QString SelectedRingtone() const { return m_strSelected; }
    int SectionCount() const { return nSECTIONS; }

    Q_INVOKABLE QString sectionTitle(int nSection) const;
    // The tone names of a section, in row order (the titles are their localised texts).
    Q_INVOKABLE QStringList tones(int nSection) const;
    Q_INVOKABLE QStringList titles(int nSection) const;
    Q_INVOKABLE bool isChecked(int nSection, int nRow) const;
    Q_INVOKABLE void choose(int nSection, int nRow);
    // Where the list scrolls on appearing: the selected tone, else the last row of the last group;
    // as section x 100 + row.
    Q_INVOKABLE int scrollTarget() const;

signals:
    void changed();

private:
    SRingtoneChooserActions m_actions;
    QString m_strSelected;
};
