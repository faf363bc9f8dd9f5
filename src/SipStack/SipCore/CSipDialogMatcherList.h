// The dialogs of each Call-ID, in registration order. A received packet is offered to the
// dialogs of its Call-ID until one takes it. Call-IDs compare byte for byte (case matters).
// Used on the SIP core thread only.
#pragma once

#include <map>
#include <vector>

#include "Framework/Basic/CSharedPtr.h"

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"

class CSipPacket;
class CToken;
class ISipDialogMatcher;

class CSipDialogMatcherList
{
public:
    CSipDialogMatcherList() = default;
    virtual ~CSipDialogMatcherList();
    CSipDialogMatcherList(const CSipDialogMatcherList&) = delete;
    CSipDialogMatcherList& operator=(const CSipDialogMatcherList&) = delete;

    // Each registration holds one interface reference; the same matcher may be registered twice.
    QvResult RegisterSipDialogMatcher(ISipDialogMatcher& rMatcher, const CToken& rCallId);
    QvResult UnregisterSipDialogMatcher(ISipDialogMatcher& rMatcher, const CToken& rCallId);
    // Puts the Call-ID's matchers, in registration order, in front of what rvecpOut holds, each
    // with a reference the caller releases.
    void GetDialogMatchers(const CToken& rCallId, std::vector<ISipDialogMatcher*>& rvecpOut);
    // 0 when a matcher took the packet, else resSW_SIPCORE_NO_DIALOG.
    QvResult OnPacketReceived(const CSipPacket& rPacket);

    bool IsEmpty() const { return m_mapDialogs.empty(); }

    // The list a new dialog-state service registers in until told otherwise (not owned; null
    // when none). The core configuration's SetDefaultDialogMatcherList stores it here.
    static CSipDialogMatcherList* ms_pDefaultDialogMatcherList;

private:
    std::map<CString, std::vector<CSharedPtr<ISipDialogMatcher>>*> m_mapDialogs;
};
