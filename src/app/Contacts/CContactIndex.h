// The index of every phone number and SIP address of the address book, by key, answering which
// contacts hold a number or URI, exactly or as a part of theirs, and holding the cards themselves
// for the lists and cards of the screens (each photo once, decoded when asked for). Searches run
// on the main thread; after a change of the address book the index is rebuilt on a thread of its
// own, reading again only the files that changed, and swapped in whole, so a search sees the old
// or the new index, never half of one. indexChanged follows every swap (queued to the main thread
// when the rebuild thread swapped).
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/Contacts/Contact.h"
#include "platform/addressbook/IAddressBook.h"

class CContactIndex : public QObject, public IContactIndex
{
    Q_OBJECT

public:
    static constexpr double dREBUILD_DELAY_S = 1.0;

    enum class EFirstBuild
    {
        // On the calling thread, before the constructor returns.
        eHERE,
        // At once on the rebuild thread, so that the caller (the program's launch, which goes on to
        // register) never waits for the book's files; searches find nothing until it is in, and
        // indexChanged tells when it is.
        eTHREAD
    };

    // fnIsSipScheme: whether an address's scheme is one of the application's call schemes; the
    // rebuild thread calls it too, so it reads fixed data only.
    CContactIndex(platform::IAddressBook& rAddressBook, std::function<bool(const QString&)> fnIsSipScheme,
                  EFirstBuild eFirst = EFirstBuild::eHERE);
    ~CContactIndex() override;

    std::vector<SContact> searchWithNumberOrUri(const QString& rstrQuery, bool bPartial) override;
    // The card's photo, decoded now; null when it has none or its bytes are not an image.
    QImage photo(int nRecordId) const;
    // Every card as the index has it, in the book's order; cheap to copy (photos are shared).
    std::vector<platform::SAddressBookCard> Cards() const;
    // The card of that record; false when none has it.
    bool Card(int nRecordId, platform::SAddressBookCard& rCard) const;
    // The book the index reads, for writes.
    platform::IAddressBook& Book() const { return m_rAddressBook; }

    // Main thread: the address book changed. A burst of changes less than the delay apart gives
    // one rebuild, the delay after the last; a change during a rebuild makes it start again.
    void AddressBookChanged();
    // Main thread: after a write here, the changed files are read now and swapped in at once.
    void ReadNow();
    bool contactsRefreshThreadRunning() const;
    unsigned BuildCount() const { return m_uBuilds.load(); }
    // Whether an index has been swapped in (the first build is done).
    bool IsBuilt() const override { return CurrentIndex() != nullptr; }
    // How many cards of the book's files could not be read, as of the index in place.
    size_t UnreadCards() const;
    // The files holding them, by path in the book's order, as of the index in place.
    std::vector<std::string> UnreadFiles() const;
    // How many cards the file holds, those that could not be read included, as of the index in
    // place: what a delete of one of them leaves.
    size_t CardsInFile(const std::string& rstrFile) const;
    // Waits for a running rebuild thread to end (tests and shutdown).
    void JoinRebuild();

    // The key of a number or address as the index stores it.
    static QString getPhoneNumberKey(const QString& rstrText);
    // The key of a query: its index key, an accepted scheme's prefix dropped.
    QString QueryKey(const QString& rstrQuery) const;

signals:
    // A new index was swapped in.
    void indexChanged();

private:
    struct SIndex
    {
        std::shared_ptr<const platform::SAddressBookRead> pRead;
        QHash<QString, std::vector<SContact>> hashContacts;
        std::vector<QString> vecKeys;  // in the order they were first seen
        QHash<int, size_t> hashCards;  // record → place in pRead->vecCards
        uint64_t uGeneration = 0;
    };

    std::shared_ptr<const SIndex> CurrentIndex() const;
    // A new index from a read of what changed since the current one; null when abandoned.
    std::shared_ptr<const SIndex> Build(bool bAbandonOnChange);
    // True when it was newer than the index in place and took its place.
    bool SwapIn(std::shared_ptr<const SIndex> pIndex);
    QString UrlKey(const QString& rstrUrl, const std::string& rstrLabel) const;
    static void StartRebuild(void* pTarget, void* pObject);
    void RebuildLoop();

    platform::IAddressBook& m_rAddressBook;
    std::function<bool(const QString&)> m_fnIsSipScheme;

    mutable std::mutex m_mutex;
    std::shared_ptr<const SIndex> m_pIndex;
    uint64_t m_uNextGeneration = 0;
    bool m_bContactsModified = false;
    bool m_bRefreshThreadRunning = false;
    bool m_bStopping = false;
    std::thread m_rebuildThread;
    std::atomic<unsigned> m_uBuilds{0};
};
