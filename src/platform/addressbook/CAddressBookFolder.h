// The address book of Linux: a folder of vCard files ($XDG_DATA_HOME/kavelo-vumo/contacts/*.vcf).
// Reads give every card of every file that reads whole; a file that does not read is skipped and
// traced. New cards get generated file names, never names taken from card text; every write goes
// to a private temporary file (mode 0600) renamed over the target, so a reader sees the old file or
// the new one. Changes made by anyone (create, close after write, move, delete) are watched with
// inotify on a thread of the watcher's own and reported on the main loop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/addressbook/IAddressBook.h"
#include "platform/mainloop/CMainLoop.h"

namespace platform
{
// A person's card as an editor leaves it: the name and the numbers and addresses, each value
// either one of the card's own (its place among the card's phones or addresses) or a new one.
struct SCardEdit
{
    struct SValue
    {
        bool bUrl = false;
        // The place in SVCard::vecPhones (or vecUrls); -1 for a value added.
        int nOriginal = -1;
        std::string strValue;
        // "mobile", "home", "work", "main", "fax", "pager", "other", "SIP-URI" or empty.
        std::string strLabel;
    };
    std::string strName;
    std::vector<SValue> vecValues;
};

class CAddressBookFolder : public IAddressBook
{
public:
    static constexpr size_t uMAX_FILE_BYTES = 8 * 1024 * 1024;

    explicit CAddressBookFolder(std::string strFolder);
    ~CAddressBookFolder() override;

    // $XDG_DATA_HOME/kavelo-vumo/contacts, or ~/.local/share/kavelo-vumo/contacts.
    static std::string DefaultFolder();
    const std::string& Folder() const { return m_strFolder; }

    std::vector<SAddressBookCard> Snapshot() const override;

    // Writes a new card to "<uuid>.vcf"; the file's path, empty on failure.
    std::string AddCard(const std::string& rstrCardText);
    // Adds the content line (without its line end) to the card of that record, before its END
    // line; every other byte of the file stays as it was. False when the card is gone or its file
    // no longer reads (it is then left alone).
    bool AddLineToCard(int nRecordId, const std::string& rstrLine);
    // Rewrites the card of that record as edited: a value or name not changed keeps its line, a
    // changed one gets a new line in its place, a removed one loses its line, new values go before
    // END. Every other line (UID, PHOTO, e-mail, unknown properties) and every other card of the
    // file stays byte for byte. False when the card is gone or no longer reads.
    bool EditCard(int nRecordId, const SCardEdit& rEdit);
    // Removes the card of that record; its file goes when it held no other card.
    bool DeleteCard(int nRecordId);

    // Main thread: fnChanged runs on the main loop after each batch of changes in the folder.
    // The folder and any missing folder above it are created (mode 0700). False when inotify refuses.
    bool Watch(std::function<void()> fnChanged);
    void StopWatching();

    // A random (version 4) UUID in its text form.
    static std::string GenerateUuid();

private:
    static void OnChangedOnMain(void* pContext);
    void WatchLoop();
    bool WriteAtomically(const std::string& rstrPath, const std::string& rstrBytes);
    // Under m_writeMutex: the file's text and the card of that record read from it just now.
    bool ReadCard(int nRecordId, std::string& rstrFile, std::string& rstrText, SVCard& rCard) const;
    // A card read with ReadCard and the places of its lines in the file's text, for an edit.
    struct SCardInFile
    {
        std::string strFile;
        std::string strText;
        SVCard stCard;
        SVCardLines stLines;
    };
    bool ReadCardLines(int nRecordId, SCardInFile& rRead) const;

    const std::string m_strFolder;
    std::mutex m_writeMutex;
    int m_nInotifyFd = -1;
    int m_nStopFd = -1;
    std::thread m_watchThread;
    std::function<void()> m_fnChanged;
    CMainLoopSource m_changedSource;
    bool m_bSourceAdded = false;
};
}  // namespace platform
