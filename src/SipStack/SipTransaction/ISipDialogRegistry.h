// What the dialog layer tells the transaction layer of its dialogs, so that a request inside one
// of them (its Call-ID and both tags, which a stranger cannot learn) passes the bounds a stranger's
// request meets.
#pragma once

#include <string>

class ISipDialogRegistry
{
public:
    // The dialog of that Call-ID and local tag is live (its remote tag empty while not known yet),
    // or has ended: its requests still pass for as long as a transaction may last.
    virtual void NoteDialog(const std::string& rstrCallId, const std::string& rstrLocalTag,
                            const std::string& rstrRemoteTag, bool bLive) = 0;

protected:
    virtual ~ISipDialogRegistry() = default;
};
