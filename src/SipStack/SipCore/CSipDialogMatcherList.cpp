/*
 * Keeps, for each Call-ID, the matchers that want its packets, and offers a received packet to
 * them one at a time until one accepts it. The map owns a heap-allocated vector per Call-ID,
 * created with the first registration and deleted with the last removal, so an entry without
 * matchers does not stay behind. Registration, removal and dispatch all start from the same lookup
 * by Call-ID. A matcher may change the list from inside its own packet call, which is why dispatch
 * goes by index and repeats the lookup.
 */
#include "SipStack/SipCore/CSipDialogMatcherList.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipCore/ISipDialogMatcher.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CToken.h"

#define TRACE_NODE (&g_stSipStackSipCore)

CSipDialogMatcherList* CSipDialogMatcherList::ms_pDefaultDialogMatcherList = nullptr;

CSipDialogMatcherList::~CSipDialogMatcherList()
{
    if (!m_mapDialogs.empty())
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipDialogMatcherList(%p)::~CSipDialogMatcherList-Premature deletion of CSipDialogMatcherList",
                 static_cast<void*>(this));
        QvAssert(m_mapDialogs.empty());
        // What the dialogs still hold is dropped so that nothing leaks.
        for (auto& rEntry : m_mapDialogs)
        {
            delete rEntry.second;
        }
    }
}

QvResult CSipDialogMatcherList::RegisterSipDialogMatcher(ISipDialogMatcher& rMatcher, const CToken& rCallId)
{
    auto it = m_mapDialogs.find(rCallId);
    if (it != m_mapDialogs.end())
    {
        it->second->emplace_back(&rMatcher);
    }
    else
    {
        auto* pvecNew = new (std::nothrow) std::vector<CSharedPtr<ISipDialogMatcher>>();
        if (pvecNew == nullptr)
        {
            QvTrace2(
                0, TRACE_NODE,
                "CSipDialogMatcherList(%p)::RegisterSipDialogMatcher-Unable to add dialog matcher (%p) to new vector",
                static_cast<void*>(this), static_cast<void*>(&rMatcher));
            return resFE_FAIL;
        }
        pvecNew->emplace_back(&rMatcher);
        // The key is a CString of its own, built from the caller's token. The map takes over the
        // vector, which from here on is deleted by UnregisterSipDialogMatcher or the destructor.
        m_mapDialogs.emplace(CString(rCallId), pvecNew);
    }
    return resS_OK;
}

// Removes the first entry that points to rMatcher and no more: a matcher registered twice under
// one Call-ID needs two calls. An unknown Call-ID or matcher gives resFE_UNEXPECTED and leaves the
// list unchanged.
QvResult CSipDialogMatcherList::UnregisterSipDialogMatcher(ISipDialogMatcher& rMatcher, const CToken& rCallId)
{
    auto it = m_mapDialogs.find(rCallId);
    if (it == m_mapDialogs.end())
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipDialogMatcherList(%p)::UnregisterSipDialogMatcher-Cannot unregister ISipDialogMatcher (%p) because "
            "no dialog with Call-ID: %s is registered",
            static_cast<void*>(this), static_cast<void*>(&rMatcher), rCallId.CStr());
        return resFE_UNEXPECTED;
    }
    std::vector<CSharedPtr<ISipDialogMatcher>>& rvec = *it->second;
    for (auto itMatcher = rvec.begin(); itMatcher != rvec.end(); ++itMatcher)
    {
        if (itMatcher->Get() == &rMatcher)
        {
            // Released once the list is in order again.
            const CSharedPtr<ISipDialogMatcher> spMatcher = std::move(*itMatcher);
            rvec.erase(itMatcher);
            if (rvec.empty())
            {
                // The vector goes before its map entry, since erasing the entry frees only the
                // pointer. Both rvec and the iterator are dead after this, so the method must
                // return without touching them.
                delete it->second;
                m_mapDialogs.erase(it);
            }
            return resS_OK;
        }
    }
    QvTrace2(
        0, TRACE_NODE,
        "CSipDialogMatcherList(%p)::UnregisterSipDialogMatcher-Cannot unregister ISipDialogMatcher (%p) because this "
        "dialog was not found in the dialogs registered with Call-ID: %s",
        static_cast<void*>(this), static_cast<void*>(&rMatcher), rCallId.CStr());
    return resFE_UNEXPECTED;
}

void CSipDialogMatcherList::GetDialogMatchers(const CToken& rCallId, std::vector<ISipDialogMatcher*>& rvecpOut)
{
    auto it = m_mapDialogs.find(rCallId);
    if (it == m_mapDialogs.end())
    {
        return;
    }
    // Each matcher handed out carries a reference of its own.
    const std::vector<CSharedPtr<ISipDialogMatcher>>& rvec = *it->second;
    // Room is made before any reference is taken, so a failing insert loses none. With x already
    // in rvecpOut and matchers a and b, it becomes null, null, x here and a, b, x after the loop.
    rvecpOut.insert(rvecpOut.begin(), rvec.size(), nullptr);
    for (size_t u = 0; u < rvec.size(); ++u)
    {
        rvecpOut[u] = CSharedPtr<ISipDialogMatcher>(rvec[u]).Detach();
    }
}

QvResult CSipDialogMatcherList::OnPacketReceived(const CSipPacket& rPacket)
{
    static const CString s_strEmpty;
    const CSipHeader* pCallId = rPacket.GetHeaderList().Get(eHDR_CALL_ID, nullptr, 1);
    const CString& rstrKey =
        pCallId != nullptr ? static_cast<const CString&>(pCallId->GetTokenForm().m_tok1) : s_strEmpty;
    auto it = m_mapDialogs.find(rstrKey);
    if (it == m_mapDialogs.end())
    {
        return resSW_SIPCORE_NO_DIALOG;
    }
    // A matcher may unregister (itself or others) while it looks at the packet: it is held for
    // the call, and the entry is looked up again before the next one is offered.
    QvResult res = resSW_SIPCORE_NO_DIALOG;
    for (size_t u = 0;; ++u)
    {
        if (u >= it->second->size())
        {
            break;
        }
        const bool bTaken = QV_SUCCEEDED(CSharedPtr<ISipDialogMatcher>((*it->second)[u])->OnPacketReceived(rPacket));
        if (bTaken)
        {
            // With matchers a, b and c where a refuses and b accepts, the loop ends here and c is
            // not asked. The iterator is not used again, so it does not matter if b removed the
            // entry during its call.
            res = resS_OK;
            break;
        }
        it = m_mapDialogs.find(rstrKey);
        if (it == m_mapDialogs.end())
        {
            break;
        }
    }
    return res;
}
