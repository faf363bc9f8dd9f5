// The index of every phone number and SIP address of the address book, by key, answering which
// contacts hold a number or URI, exactly or as a part of theirs. Searches run on the main thread;
// after a change of the address book the index is rebuilt on a thread of its own from a fresh
// read, and swapped in whole, so a search sees the old or the new index, never half of one.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/Shell/ScreenInterfaces.h"

namespace platform
{
class IAddressBook;
}

class CContactDatabase : public IContactIndex
{
public:
    static constexpr double dREBUILD_DELAY_S = 1.0;

    // fnIsSipScheme: whether an address's scheme is one of the application's call schemes; the
    // rebuild thread calls it too, so it reads fixed data only. The first build runs here, on the
    // calling thread.
    CContactDatabase(const platform::IAddressBook& rAddressBook, std::function<bool(const QString&)> fnIsSipScheme);
    ~CContactDatabase();

    std::vector<SContact> searchWithNumberOrUri(const QString& rstrQuery, bool bPartial) override;
    // The card's photo; null when it has none or its bytes are not an image.
    QImage photo(int nRecordId) const;

    // Main thread: the address book changed. A burst of changes less than the delay apart gives
    // one rebuild, the delay after the last; a change during a rebuild makes it start again.
    void AddressBookChanged();
    bool contactsRefreshThreadRunning() const;
    unsigned BuildCount() const { return m_uBuilds.load(); }
    // Waits for a running rebuild thread to end (tests and shutdown).
    void JoinRebuild();

    // The photo's bytes as an image address (a data: URL) a page can show; empty for none.
    static QString PhotoAddress(const std::vector<uint8_t>& rvecPhoto);

    // The key of a number or address as the index stores it.
    static QString getPhoneNumberKey(const QString& rstrText);
    // The key of a query: its index key, an accepted scheme's prefix dropped.
    QString QueryKey(const QString& rstrQuery) const;

private:
    struct SIndex
    {
        QHash<QString, std::vector<SContact>> hashContacts;
        std::vector<QString> vecKeys;  // in the order they were first seen
        QHash<int, std::shared_ptr<const std::vector<uint8_t>>> hashPhotos;
    };

    std::shared_ptr<const SIndex> Build(bool bAbandonOnChange);
    QString UrlKey(const QString& rstrUrl) const;
    static void StartRebuild(void* pTarget, void* pObject);
    void RebuildLoop();

    const platform::IAddressBook& m_rAddressBook;
    std::function<bool(const QString&)> m_fnIsSipScheme;

    mutable std::mutex m_mutex;
    std::shared_ptr<const SIndex> m_pIndex;
    bool m_bContactsModified = false;
    bool m_bRefreshThreadRunning = false;
    bool m_bStopping = false;
    std::thread m_rebuildThread;
    std::atomic<unsigned> m_uBuilds{0};
};
