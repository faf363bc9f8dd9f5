// The model of a screen pushed on a navigation stack (a settings sub-screen, a choice list, the
// account list). Back and its keys leave the screen only when the model agrees: what the screen
// wrote into the account copy stays there, and a screen still waiting for the answer to its own
// question stays until the answer.
#pragma once

#include <QObject>

class CPageModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // True when the screen may go now; the screen below then takes over.
    Q_INVOKABLE virtual bool back();
    // Notices raised so far about values the screen had to correct: a Back that raises one keeps
    // the screen on view under it.
    Q_INVOKABLE virtual int notices() const { return 0; }
};
