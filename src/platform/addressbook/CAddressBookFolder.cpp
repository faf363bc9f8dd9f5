/*
 * Keeps an address book in a folder of .vcf files. Read builds a snapshot and shares the entries
 * of unchanged files with the last one. Rewrite reads a file, lets a callback edit the text, then
 * has SwapIn or RemoveIfStill commit it after checking that the file is still the one read;
 * AddCard writes a new file. New text goes to a hidden temporary file first, then is moved into
 * place. Watch runs a thread that turns folder events into a signal for the main loop, where the
 * callback runs. m_writeMutex orders the writers of one object.
 */
#include "platform/addressbook/CAddressBookFolder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Framework/Basic/QvTrace.h"

namespace platform
{
namespace
{
STraceNode* AddressBookTraceNode()
{
    static STraceNode* s_pNode = QvTraceFindNode("/Q7KZevClient/Classes");
    return s_pNode;
}

bool ReadFile(const std::string& rstrPath, std::string& rstrOut, struct stat* pStat = nullptr)
{
    // Not blocking: a FIFO or device named like a card must not hold the reader; only a regular file
    // is read.
    const int nFd = open(rstrPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (nFd < 0)
    {
        return false;
    }
    struct stat st;
    // The size is checked here and again while reading, since the file may grow after fstat.
    if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > CAddressBookFolder::uMAX_FILE_BYTES)
    {
        close(nFd);
        return false;
    }
    if (pStat != nullptr)
    {
        *pStat = st;
    }
    rstrOut.clear();
    rstrOut.reserve(static_cast<size_t>(st.st_size));
    char acBuf[65536];
    ssize_t nRead = 0;
    while ((nRead = read(nFd, acBuf, sizeof(acBuf))) > 0)
    {
        rstrOut.append(acBuf, static_cast<size_t>(nRead));
        if (rstrOut.size() > CAddressBookFolder::uMAX_FILE_BYTES)
        {
            close(nFd);
            return false;
        }
    }
    close(nFd);
    return nRead == 0;
}

// Each missing folder of the path is made private: a first start has no data folder at all.
void MakeFolders(const std::string& rstrPath)
{
    // For /a/b this tries /a, then /a/b; starting at 1 skips the leading slash. Results are
    // ignored, as a folder that exists already fails with EEXIST.
    for (size_t u = 1; u <= rstrPath.size(); ++u)
    {
        if (u == rstrPath.size() || rstrPath[u] == '/')
        {
            mkdir(rstrPath.substr(0, u).c_str(), 0700);
        }
    }
}

// Times become nanoseconds, so 2 s and 5 ns give 2000000005. The change time is included here, so
// a change of mode alone also makes Read load the file again.
void StampOf(const struct stat& rst, uint64_t auStamp[5])
{
    auStamp[0] = static_cast<uint64_t>(rst.st_dev);
    auStamp[1] = static_cast<uint64_t>(rst.st_ino);
    auStamp[2] = static_cast<uint64_t>(rst.st_size);
    auStamp[3] = static_cast<uint64_t>(rst.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(rst.st_mtim.tv_nsec);
    auStamp[4] = static_cast<uint64_t>(rst.st_ctim.tv_sec) * 1000000000u + static_cast<uint64_t>(rst.st_ctim.tv_nsec);
}

// The same file, not written since: device, inode, size and modification time. Not the change
// time, which a rename of the file alone moves on.
bool SameFileAndTime(const struct stat& rstA, const struct stat& rstB)
{
    return rstA.st_dev == rstB.st_dev && rstA.st_ino == rstB.st_ino && rstA.st_size == rstB.st_size &&
           rstA.st_mtim.tv_sec == rstB.st_mtim.tv_sec && rstA.st_mtim.tv_nsec == rstB.st_mtim.tv_nsec;
}

// FNV-1a, 64 bits.
uint64_t HashOfText(const std::string& rstrText)
{
    uint64_t uHash = 14695981039346656037ull;
    for (unsigned char c : rstrText)
    {
        uHash = (uHash ^ c) * 1099511628211ull;
    }
    return uHash;
}

// Case matters: a.vcf passes, a.VCF does not. Names with a leading dot are refused, which hides
// the temporary files from CardFiles, IsOwnCardFile and WatchLoop.
bool IsCardFileName(const char* pszName)
{
    const size_t uLen = strlen(pszName);
    return uLen > 4 && pszName[0] != '.' && strcmp(pszName + uLen - 4, ".vcf") == 0;
}

std::vector<std::string> CardFiles(const std::string& rstrFolder)
{
    std::vector<std::string> vecNames;
    DIR* pDir = opendir(rstrFolder.c_str());
    if (pDir == nullptr)
    {
        return vecNames;
    }
    while (const dirent* pEntry = readdir(pDir))
    {
        if (IsCardFileName(pEntry->d_name))
        {
            vecNames.emplace_back(pEntry->d_name);
        }
    }
    closedir(pDir);
    // readdir promises no order; Read needs this one for its walk along the last read, and
    // AssignRecordIds settles clashes by it.
    std::sort(vecNames.begin(), vecNames.end());
    return vecNames;
}
}  // namespace

CAddressBookFolder::CAddressBookFolder(std::string strFolder)
    : m_strFolder(std::move(strFolder)), m_changedSource(&CAddressBookFolder::OnChangedOnMain, this)
{
}

CAddressBookFolder::~CAddressBookFolder()
{
    StopWatching();
}

std::string CAddressBookFolder::DefaultFolder()
{
    const char* pszData = getenv("XDG_DATA_HOME");
    std::string strBase;
    if (pszData != nullptr && pszData[0] == '/')
    {
        strBase = pszData;
    }
    else
    {
        const char* pszHome = getenv("HOME");
        strBase = std::string(pszHome != nullptr ? pszHome : "") + "/.local/share";
    }
    return strBase + "/kavelo-vumo/contacts";
}

// Builds a new snapshot from the folder. pLast may be null; otherwise its files must be in the
// order an earlier Read gave them, because uLast only moves forward.
std::shared_ptr<const SAddressBookRead> CAddressBookFolder::Read(const SAddressBookRead* pLast) const
{
    auto pRead = std::make_shared<SAddressBookRead>();
    size_t uLast = 0;
    std::string strText;
    for (const std::string& rstrName : CardFiles(m_strFolder))
    {
        const std::string strPath = m_strFolder + "/" + rstrName;
        struct stat st;
        if (stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        {
            continue;
        }
        // Both lists are in name order: the last read's entry for this file, if any, is next.
        while (pLast != nullptr && uLast < pLast->vecFiles.size() && pLast->vecFiles[uLast]->strFile < strPath)
        {
            ++uLast;
        }
        const std::shared_ptr<const SAddressBookRead::SFile>* ppSame =
            pLast != nullptr && uLast < pLast->vecFiles.size() && pLast->vecFiles[uLast]->strFile == strPath
                ? &pLast->vecFiles[uLast]
                : nullptr;
        uint64_t auStamp[5];
        StampOf(st, auStamp);
        // With all five stamp values equal, the earlier entry is shared instead of parsed again.
        // That goes for unreadable files too, so they are tried again only once their stamp
        // changes.
        if (ppSame != nullptr && std::equal(auStamp, auStamp + 5, (*ppSame)->auStamp))
        {
            pRead->vecFiles.push_back(*ppSame);
            continue;
        }
        auto pFile = std::make_shared<SAddressBookRead::SFile>();
        pFile->strFile = strPath;
        // Stamped as read: a change while reading shows as a newer stamp next time.
        if (!ReadFile(strPath, strText, &st))
        {
            pFile->uUnreadCards = 1;
            QvTrace2(0, AddressBookTraceNode(), "CAddressBookFolder::Read-skipped unreadable card file %s",
                     rstrName.c_str());
        }
        else if (!CVCardReader::Parse(strText.data(), strText.size(), pFile->vecCards, &pFile->uUnreadCards) ||
                 pFile->uUnreadCards != 0)
        {
            // A file of text that holds no card at all still stands for one that could not be read.
            pFile->uUnreadCards = std::max<size_t>(pFile->uUnreadCards, pFile->vecCards.empty() ? 1 : 0);
            QvTrace2(0, AddressBookTraceNode(), "CAddressBookFolder::Read-%u card(s) of %s could not be read",
                     static_cast<unsigned>(pFile->uUnreadCards), rstrName.c_str());
        }
        StampOf(st, pFile->auStamp);
        pRead->vecFiles.push_back(std::move(pFile));
    }
    // Cards are gathered in file order, whether shared or newly parsed. The -1 stands until
    // AssignRecordIds numbers the whole list, which it needs in one go to see clashes.
    for (const std::shared_ptr<const SAddressBookRead::SFile>& rpFile : pRead->vecFiles)
    {
        for (const SVCard& rCard : rpFile->vecCards)
        {
            pRead->vecCards.push_back(SAddressBookCard{-1, rpFile->strFile, rCard});
        }
    }
    AssignRecordIds(pRead->vecCards);
    NoteUnreadCards(*pRead);
    return pRead;
}

std::string CAddressBookFolder::GenerateUuid()
{
    uint8_t auBytes[16] = {};
    if (getrandom(auBytes, sizeof(auBytes), 0) != static_cast<ssize_t>(sizeof(auBytes)))
    {
        return std::string();
    }
    // Sets the version digit to 4 and the two top variant bits to 10: 0xab in byte 6 becomes 0x4b,
    // and 0xff in byte 8 becomes 0xbf.
    auBytes[6] = static_cast<uint8_t>((auBytes[6] & 0x0f) | 0x40);
    auBytes[8] = static_cast<uint8_t>((auBytes[8] & 0x3f) | 0x80);
    char szUuid[37];
    snprintf(szUuid, sizeof(szUuid), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", auBytes[0],
             auBytes[1], auBytes[2], auBytes[3], auBytes[4], auBytes[5], auBytes[6], auBytes[7], auBytes[8], auBytes[9],
             auBytes[10], auBytes[11], auBytes[12], auBytes[13], auBytes[14], auBytes[15]);
    return szUuid;
}

// Writes rstrBytes to a new hidden file in the card folder and returns its path, or an empty
// string on failure. Being in the same folder lets callers rename it into place, which does not
// work across file systems.
std::string CAddressBookFolder::WriteTemporary(const std::string& rstrBytes, unsigned nMode)
{
    MakeFolders(m_strFolder);
    const std::string strTemp = m_strFolder + "/." + GenerateUuid() + ".tmp";
    const int nFd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (nFd < 0)
    {
        return std::string();
    }
    size_t uDone = 0;
    bool bOk = true;
    while (bOk && uDone < rstrBytes.size())
    {
        const ssize_t nWritten = write(nFd, rstrBytes.data() + uDone, rstrBytes.size() - uDone);
        // An interrupted write is repeated from the same uDone, and a short one continues after
        // the bytes taken; a result of 0 counts as failure, which keeps the loop from spinning.
        bOk = nWritten > 0 || (nWritten < 0 && errno == EINTR);
        uDone += nWritten > 0 ? static_cast<size_t>(nWritten) : 0;
    }
    // The mode asked at creation is narrowed by the umask only; make it exact.
    bOk = bOk && fchmod(nFd, static_cast<mode_t>(nMode)) == 0 && fsync(nFd) == 0;
    // close comes first in the expression so that the descriptor is closed even after an earlier
    // failure; an error it reports also fails the whole write.
    bOk = close(nFd) == 0 && bOk;
    if (!bOk)
    {
        unlink(strTemp.c_str());
        return std::string();
    }
    return strTemp;
}

bool CAddressBookFolder::WriteNew(const std::string& rstrPath, const std::string& rstrBytes)
{
    const std::string strTemp = WriteTemporary(rstrBytes, 0600);
    if (strTemp.empty())
    {
        return false;
    }
    // A file that is there already is never replaced.
    bool bOk = renameat2(AT_FDCWD, strTemp.c_str(), AT_FDCWD, rstrPath.c_str(), RENAME_NOREPLACE) == 0;
    // The kernel or file system may not support RENAME_NOREPLACE. link also refuses a name that
    // exists; on success the file has two names and the temporary one is dropped.
    if (!bOk && (errno == EINVAL || errno == ENOSYS))
    {
        bOk = link(strTemp.c_str(), rstrPath.c_str()) == 0;
        unlink(strTemp.c_str());
        return bOk;
    }
    if (!bOk)
    {
        unlink(strTemp.c_str());
    }
    return bOk;
}

// ReadFile takes the status from the descriptor it reads, so status and bytes belong to the same
// file. The hash catches a rewrite that kept inode, size and modification time.
bool CAddressBookFolder::IsStill(const std::string& rstrPath, const SReadStamp& rRead)
{
    std::string strText;
    struct stat st;
    return ReadFile(rstrPath, strText, &st) && SameFileAndTime(st, rRead.st) && HashOfText(strText) == rRead.uHash;
}

// On entry rstrTemp holds the version that came out, and rstrPath normally holds ours. Inode
// numbers stay with a file through a rename, so they tell which one each exchange brought to
// rstrTemp. If V2 has replaced ours, the first exchange puts V1 in place and brings out V2; the
// second puts V2 back and brings out V1, which is then removed.
void CAddressBookFolder::PutBack(const std::string& rstrTemp, const std::string& rstrPath, ino_t nOurs, ino_t nCameOut)
{
    // The version that came out goes back in place, and ours comes out.
    struct stat st;
    if (renameat2(AT_FDCWD, rstrTemp.c_str(), AT_FDCWD, rstrPath.c_str(), RENAME_EXCHANGE) == 0 &&
        lstat(rstrTemp.c_str(), &st) == 0 && st.st_ino == nOurs)
    {
        unlink(rstrTemp.c_str());
        return;
    }
    // Another version replaced ours meanwhile and has come out now: it goes back in place, as its
    // writer meant, over the one that came out first.
    if (renameat2(AT_FDCWD, rstrTemp.c_str(), AT_FDCWD, rstrPath.c_str(), RENAME_EXCHANGE) == 0 &&
        lstat(rstrTemp.c_str(), &st) == 0 && st.st_ino == nCameOut)
    {
        unlink(rstrTemp.c_str());
        return;
    }
    // Whatever is left at the temporary name stays: nothing written elsewhere is thrown away.
    QvTrace2(0, AddressBookTraceNode(), "CAddressBookFolder::PutBack-left %s next to %s", rstrTemp.c_str(),
             rstrPath.c_str());
}

// Replaces the file with rstrBytes if it is still the version in rRead. eCHANGED means that
// another version or a missing file was found, eFAILED that writing or renaming did not work.
EVCardWrite CAddressBookFolder::SwapIn(const std::string& rstrPath, const std::string& rstrBytes,
                                       const SReadStamp& rRead)
{
    const std::string strTemp = WriteTemporary(rstrBytes, rRead.st.st_mode & 07777);
    struct stat stOurs;
    if (strTemp.empty() || lstat(strTemp.c_str(), &stOurs) != 0)
    {
        unlink(strTemp.c_str());
        return EVCardWrite::eFAILED;
    }
    // The exchange is one step, so rstrPath names a whole file throughout, and the old file can be
    // checked after it has left its place.
    if (renameat2(AT_FDCWD, strTemp.c_str(), AT_FDCWD, rstrPath.c_str(), RENAME_EXCHANGE) != 0)
    {
        // Saved because unlink may overwrite errno.
        const int nError = errno;
        if (nError != EINVAL && nError != ENOSYS)
        {
            unlink(strTemp.c_str());
            // Gone meanwhile: not brought back.
            return nError == ENOENT ? EVCardWrite::eCHANGED : EVCardWrite::eFAILED;
        }
        // A file system that cannot exchange: the file is checked just before it is replaced, its
        // bytes and then its stamp once more, as close to the rename as can be. A version landing
        // between that stamp and the rename is the one this cannot see.
        struct stat stNow;
        if (!IsStill(rstrPath, rRead) || stat(rstrPath.c_str(), &stNow) != 0 || !SameFileAndTime(stNow, rRead.st))
        {
            unlink(strTemp.c_str());
            return EVCardWrite::eCHANGED;
        }
        if (rename(strTemp.c_str(), rstrPath.c_str()) != 0)
        {
            unlink(strTemp.c_str());
            return EVCardWrite::eFAILED;
        }
        return EVCardWrite::eOK;
    }
    // What came out is at the temporary name now: the file as it was read, or another version
    // that a sync tool (or anyone) put there since.
    struct stat stOut = {};
    if (lstat(strTemp.c_str(), &stOut) == 0 && IsStill(strTemp, rRead))
    {
        unlink(strTemp.c_str());
        return EVCardWrite::eOK;
    }
    PutBack(strTemp, rstrPath, stOurs.st_ino, stOut.st_ino);
    QvTrace2(0, AddressBookTraceNode(), "CAddressBookFolder::SwapIn-%s changed while it was written; kept",
             rstrPath.c_str());
    return EVCardWrite::eCHANGED;
}

EVCardWrite CAddressBookFolder::RemoveIfStill(const std::string& rstrPath, const SReadStamp& rRead)
{
    // Moved aside first, so that what is removed is checked to be exactly the file read.
    const std::string strAside = m_strFolder + "/." + GenerateUuid() + ".tmp";
    if (rename(rstrPath.c_str(), strAside.c_str()) != 0)
    {
        return errno == ENOENT ? EVCardWrite::eCHANGED : EVCardWrite::eFAILED;
    }
    if (IsStill(strAside, rRead))
    {
        unlink(strAside.c_str());
        return EVCardWrite::eOK;
    }
    // RENAME_NOREPLACE keeps a file that appeared at rstrPath meanwhile. Where link is tried
    // instead, it reports the same EEXIST, so the later branch serves both ways.
    bool bBack = renameat2(AT_FDCWD, strAside.c_str(), AT_FDCWD, rstrPath.c_str(), RENAME_NOREPLACE) == 0;
    if (!bBack && (errno == EINVAL || errno == ENOSYS) && link(strAside.c_str(), rstrPath.c_str()) == 0)
    {
        bBack = true;
        unlink(strAside.c_str());
    }
    else if (!bBack && errno == EEXIST)
    {
        // A newer version took the place meanwhile, as its writer meant to over this one.
        unlink(strAside.c_str());
    }
    else if (!bBack)
    {
        QvTrace2(0, AddressBookTraceNode(), "CAddressBookFolder::RemoveIfStill-left %s", strAside.c_str());
    }
    return EVCardWrite::eCHANGED;
}

// Stores ready card text in a new file named by a fresh UUID and returns its path, or an empty
// string on failure. Text is checked before the lock is taken.
std::string CAddressBookFolder::AddCard(const std::string& rstrCardText)
{
    std::vector<SVCard> vecCheck;
    if (rstrCardText.size() > uMAX_FILE_BYTES ||
        !CVCardReader::Parse(rstrCardText.data(), rstrCardText.size(), vecCheck))
    {
        return std::string();
    }
    std::lock_guard<std::mutex> lock(m_writeMutex);
    const std::string strUuid = GenerateUuid();
    if (strUuid.empty())
    {
        return std::string();
    }
    const std::string strPath = m_strFolder + "/" + strUuid + ".vcf";
    return WriteNew(strPath, rstrCardText) ? strPath : std::string();
}

// Makes the card text, then stores it through the other AddCard. That one takes m_writeMutex,
// which is not recursive, so it must not be held here. The file name gets a UUID of its own, apart
// from the card's UID.
EVCardWrite CAddressBookFolder::AddCard(const SNewCard& rCard, SCardRef* pAdded)
{
    const std::string strUuid = GenerateUuid();
    std::string strText;
    if (strUuid.empty())
    {
        return EVCardWrite::eFAILED;
    }
    const EVCardWrite eMade = CVCardEditor::NewCard(rCard, "urn:uuid:" + strUuid, strText);
    if (eMade != EVCardWrite::eOK)
    {
        return eMade;
    }
    const std::string strPath = AddCard(strText);
    if (strPath.empty())
    {
        return EVCardWrite::eFAILED;
    }
    std::vector<SVCard> vecCards;
    if (pAdded != nullptr && CVCardReader::Parse(strText.data(), strText.size(), vecCards))
    {
        *pAdded = SCardRef{strPath, vecCards[0].strUid, vecCards[0].uHash};
    }
    return EVCardWrite::eOK;
}

// With /d/contacts as the folder, /d/contacts/a.vcf passes, while /d/contacts/sub/a.vcf fails
// because its last slash comes later. This keeps Rewrite to files directly in the folder.
bool CAddressBookFolder::IsOwnCardFile(const std::string& rstrPath) const
{
    const size_t uSlash = rstrPath.rfind('/');
    return uSlash != std::string::npos && rstrPath.compare(0, uSlash, m_strFolder) == 0 &&
           uSlash == m_strFolder.size() && IsCardFileName(rstrPath.c_str() + uSlash + 1);
}

// Reads, changes and commits under one lock. fnChange edits the text in place and sets bNoneLeft
// when the file should go altogether; it must not call AddCard or Rewrite on this object, since
// the mutex is already held.
EVCardWrite CAddressBookFolder::Rewrite(const SCardRef& rCard, const FnChange& fnChange)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    std::string strText;
    SReadStamp stRead;
    // A file gone, or no longer a card file one may read, no longer holds the card as read.
    if (!IsOwnCardFile(rCard.strFile) || !ReadFile(rCard.strFile, strText, &stRead.st))
    {
        QvTrace2(0, AddressBookTraceNode(), "CAddressBookFolder::Rewrite-card file %s not read", rCard.strFile.c_str());
        return EVCardWrite::eCHANGED;
    }
    // Hashed before fnChange edits strText, since IsStill compares with the bytes on disk.
    stRead.uHash = HashOfText(strText);
    bool bNoneLeft = false;
    const EVCardWrite eChanged = fnChange(strText, bNoneLeft);
    if (eChanged != EVCardWrite::eOK)
    {
        QvTrace2(0, AddressBookTraceNode(), "CAddressBookFolder::Rewrite-card in %s not changed (%d)",
                 rCard.strFile.c_str(), static_cast<int>(eChanged));
        return eChanged;
    }
    return bNoneLeft ? RemoveIfStill(rCard.strFile, stRead) : SwapIn(rCard.strFile, strText, stRead);
}

// Ends an earlier watch, then makes the folder, because inotify_add_watch needs an existing one.
// On false, no thread is running and fnChanged is not kept.
bool CAddressBookFolder::Watch(std::function<void()> fnChanged)
{
    StopWatching();
    MakeFolders(m_strFolder);
    m_nInotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_nStopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // IN_MOVED_TO reports files renamed into place, here or by other writers; IN_CREATE also
    // reports a file that WriteNew placed with link.
    if (m_nInotifyFd < 0 || m_nStopFd < 0 ||
        inotify_add_watch(m_nInotifyFd, m_strFolder.c_str(),
                          IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0)
    {
        StopWatching();
        return false;
    }
    // Callback and source flag are set before the thread starts, since WatchLoop reads
    // m_bSourceAdded without a lock.
    m_fnChanged = std::move(fnChanged);
    m_bSourceAdded = CMainLoop::Main().AddSource(m_changedSource);
    m_watchThread = std::thread(&CAddressBookFolder::WatchLoop, this);
    return true;
}

// The thread is joined first: it uses both descriptors and signals the source, so none of them may
// go earlier. Each step checks its own state, so repeated calls and a partly failed Watch are
// handled.
void CAddressBookFolder::StopWatching()
{
    if (m_watchThread.joinable())
    {
        const uint64_t uOne = 1;
        (void)!write(m_nStopFd, &uOne, sizeof(uOne));
        m_watchThread.join();
    }
    if (m_bSourceAdded)
    {
        CMainLoop::Main().RemoveSource(m_changedSource);
        m_bSourceAdded = false;
    }
    if (m_nInotifyFd >= 0)
    {
        close(m_nInotifyFd);
        m_nInotifyFd = -1;
    }
    if (m_nStopFd >= 0)
    {
        close(m_nStopFd);
        m_nStopFd = -1;
    }
}

void CAddressBookFolder::WatchLoop()
{
    alignas(inotify_event) char acBuf[4096];
    for (;;)
    {
        pollfd astFds[2] = {{m_nInotifyFd, POLLIN, 0}, {m_nStopFd, POLLIN, 0}};
        if (poll(astFds, 2, -1) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return;
        }
        // Stop is looked at before events, so pending changes are not signalled once stopping is
        // seen.
        if (astFds[1].revents != 0)
        {
            return;
        }
        bool bCardChanged = false;
        ssize_t nRead = 0;
        // The descriptor does not block, so this drains the queue until read returns -1, and a
        // burst of events becomes one signal.
        while ((nRead = read(m_nInotifyFd, acBuf, sizeof(acBuf))) > 0)
        {
            for (ssize_t nOffset = 0; nOffset + static_cast<ssize_t>(sizeof(inotify_event)) <= nRead;)
            {
                // An event without a name, such as a queue overflow, counts as a change, since
                // cards may have changed unseen.
                const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(acBuf + nOffset);
                // Our own temporary files come and go unseen; their rename shows as a move.
                if (pEvent->len == 0 || IsCardFileName(pEvent->name))
                {
                    bCardChanged = true;
                }
                // len counts the padded name: a header of 16 bytes and a len of 16 put the next
                // record 32 bytes on.
                nOffset += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
            }
        }
        if (bCardChanged && m_bSourceAdded)
        {
            CMainLoop::Main().SignalSource(m_changedSource);
        }
    }
}

// Runs m_fnChanged from the main loop, not the watch thread; pContext is the object passed in the
// constructor.
void CAddressBookFolder::OnChangedOnMain(void* pContext)
{
    CAddressBookFolder* pSelf = static_cast<CAddressBookFolder*>(pContext);
    if (pSelf->m_fnChanged)
    {
        pSelf->m_fnChanged();
    }
}
}  // namespace platform
