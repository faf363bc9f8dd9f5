// The address book of Linux: a folder of vCard files ($XDG_DATA_HOME/kavelo-vumo/contacts/*.vcf).
// Reads give every card that reads, each on its own; a broken card (or a file that does not read)
// is skipped, counted and its file traced; a read after another reads again only the files changed since. New cards get generated
// file names, never names taken from card text, and are private (0600); every write goes to a
// temporary file swapped in for the target (exchanged, then what came out checked to be the file
// that was read, else put back), so a reader sees the old file or the new one, a version another
// program wrote meanwhile is never lost, and a file written again keeps its mode. Changes made by anyone (create, close after write, move,
// delete) are watched with inotify on a thread of the watcher's own and reported on the main loop.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/addressbook/IAddressBook.h"
#include "base/mainloop/CMainLoop.h"

namespace platform
{
class CAddressBookFolder : public IAddressBook
{
public:
    static constexpr size_t uMAX_FILE_BYTES = CVCardEditor::uMAX_TEXT_BYTES;

    explicit CAddressBookFolder(std::string strFolder);
    ~CAddressBookFolder() override;

    // $XDG_DATA_HOME/kavelo-vumo/contacts, or ~/.local/share/kavelo-vumo/contacts.
    static std::string DefaultFolder();
    const std::string& Folder() const { return m_strFolder; }

    std::shared_ptr<const SAddressBookRead> Read(const SAddressBookRead* pLast) const override;

    // A new card goes to "<uuid>.vcf".
    EVCardWrite AddCard(const SNewCard& rCard, SCardRef* pAdded) override;
    // The text of cards made elsewhere, as a new file; its path, empty when the text holds no card
    // or the file could not be written.
    std::string AddCard(const std::string& rstrCardText);

    // Main thread: fnChanged runs on the main loop after each batch of changes in the folder.
    // The folder and any missing folder above it are created (mode 0700). False when inotify refuses.
    bool Watch(std::function<void()> fnChanged);
    void StopWatching();

    // A random (version 4) UUID in its text form.
    static std::string GenerateUuid();

private:
    static void OnChangedOnMain(void* pContext);
    void WatchLoop();
    // What a write checks the file against: how it was when read, and a hash of its bytes.
    struct SReadStamp
    {
        struct stat st = {};
        uint64_t uHash = 0;
    };
    // A hidden temporary file in the folder holding the bytes, synced, with that mode; its path,
    // empty when it could not be written.
    std::string WriteTemporary(const std::string& rstrBytes, unsigned nMode);
    // A new file (0600) at a path where none is; false when one is there or the write fails.
    bool WriteNew(const std::string& rstrPath, const std::string& rstrBytes);
    // The new bytes swapped in for the file (exchanged, so that what comes out is checked to be the
    // file read, and put back when it is not: eCHANGED).
    EVCardWrite SwapIn(const std::string& rstrPath, const std::string& rstrBytes, const SReadStamp& rRead);
    // The file removed when it is the file read; else left (eCHANGED).
    EVCardWrite RemoveIfStill(const std::string& rstrPath, const SReadStamp& rRead);
    static bool IsStill(const std::string& rstrPath, const SReadStamp& rRead);
    static void PutBack(const std::string& rstrTemp, const std::string& rstrPath, ino_t nOurs, ino_t nCameOut);
    // Under m_writeMutex: the card's file read, changed by fnChange (eOK to write it) and written
    // with the mode it had (every other byte of it kept) only in place of the file read; removed
    // instead when fnChange leaves no card in it.
    EVCardWrite Rewrite(const SCardRef& rCard, const FnChange& fnChange) override;
    // Whether the path names a card file directly inside the folder.
    bool IsOwnCardFile(const std::string& rstrPath) const;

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
