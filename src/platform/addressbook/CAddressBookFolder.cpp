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

bool ReadFile(const std::string& rstrPath, std::string& rstrOut)
{
    // Not blocking: a FIFO or device named like a card must not hold the reader; only a regular file
    // is read.
    const int nFd = open(rstrPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (nFd < 0)
    {
        return false;
    }
    struct stat st;
    if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > CAddressBookFolder::uMAX_FILE_BYTES)
    {
        close(nFd);
        return false;
    }
    rstrOut.clear();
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
    for (size_t u = 1; u <= rstrPath.size(); ++u)
    {
        if (u == rstrPath.size() || rstrPath[u] == '/')
        {
            mkdir(rstrPath.substr(0, u).c_str(), 0700);
        }
    }
}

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

std::vector<SAddressBookCard> CAddressBookFolder::Snapshot() const
{
    std::vector<SAddressBookCard> vecCards;
    std::string strText;
    for (const std::string& rstrName : CardFiles(m_strFolder))
    {
        const std::string strPath = m_strFolder + "/" + rstrName;
        std::vector<SVCard> vecRead;
        if (!ReadFile(strPath, strText) || !CVCardReader::Parse(strText.data(), strText.size(), vecRead))
        {
            QvTrace2(0, AddressBookTraceNode(), "CAddressBookFolder::Snapshot-skipped unreadable card file %s",
                     rstrName.c_str());
            continue;
        }
        for (SVCard& rCard : vecRead)
        {
            SAddressBookCard stCard;
            stCard.strFile = strPath;
            stCard.stCard = std::move(rCard);
            vecCards.push_back(std::move(stCard));
        }
    }
    AssignRecordIds(vecCards);
    return vecCards;
}

std::string CAddressBookFolder::GenerateUuid()
{
    uint8_t auBytes[16] = {};
    if (getrandom(auBytes, sizeof(auBytes), 0) != static_cast<ssize_t>(sizeof(auBytes)))
    {
        return std::string();
    }
    auBytes[6] = static_cast<uint8_t>((auBytes[6] & 0x0f) | 0x40);
    auBytes[8] = static_cast<uint8_t>((auBytes[8] & 0x3f) | 0x80);
    char szUuid[37];
    snprintf(szUuid, sizeof(szUuid), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", auBytes[0],
             auBytes[1], auBytes[2], auBytes[3], auBytes[4], auBytes[5], auBytes[6], auBytes[7], auBytes[8], auBytes[9],
             auBytes[10], auBytes[11], auBytes[12], auBytes[13], auBytes[14], auBytes[15]);
    return szUuid;
}

bool CAddressBookFolder::WriteAtomically(const std::string& rstrPath, const std::string& rstrBytes)
{
    MakeFolders(m_strFolder);
    const std::string strTemp = m_strFolder + "/." + GenerateUuid() + ".tmp";
    const int nFd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (nFd < 0)
    {
        return false;
    }
    size_t uDone = 0;
    bool bOk = true;
    while (bOk && uDone < rstrBytes.size())
    {
        const ssize_t nWritten = write(nFd, rstrBytes.data() + uDone, rstrBytes.size() - uDone);
        bOk = nWritten > 0 || (nWritten < 0 && errno == EINTR);
        uDone += nWritten > 0 ? static_cast<size_t>(nWritten) : 0;
    }
    // The mode asked at creation is narrowed by the umask only; make it exact.
    bOk = bOk && fchmod(nFd, 0600) == 0 && fsync(nFd) == 0;
    bOk = close(nFd) == 0 && bOk;
    if (!bOk || rename(strTemp.c_str(), rstrPath.c_str()) != 0)
    {
        unlink(strTemp.c_str());
        return false;
    }
    return true;
}

std::string CAddressBookFolder::AddCard(const std::string& rstrCardText)
{
    std::vector<SVCard> vecCheck;
    if (!CVCardReader::Parse(rstrCardText.data(), rstrCardText.size(), vecCheck))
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
    return WriteAtomically(strPath, rstrCardText) ? strPath : std::string();
}

bool CAddressBookFolder::ReadCard(int nRecordId, std::string& rstrFile, std::string& rstrText, SVCard& rCard) const
{
    const SAddressBookCard* pFound = nullptr;
    const std::vector<SAddressBookCard> vecSnapshot = Snapshot();
    for (const SAddressBookCard& rEntry : vecSnapshot)
    {
        if (rEntry.nRecordId == nRecordId)
        {
            pFound = &rEntry;
            break;
        }
    }
    std::vector<SVCard> vecCards;
    // Read again: the file may have changed since the snapshot, and a card that no longer reads
    // is never rewritten.
    if (pFound == nullptr || !ReadFile(pFound->strFile, rstrText) ||
        !CVCardReader::Parse(rstrText.data(), rstrText.size(), vecCards))
    {
        QvTrace2(0, AddressBookTraceNode(), "CAddressBookFolder::ReadCard-card %d not found", nRecordId);
        return false;
    }
    for (SVCard& rRead : vecCards)
    {
        if (rRead.uBegin == pFound->stCard.uBegin && rRead.strUid == pFound->stCard.strUid)
        {
            rstrFile = pFound->strFile;
            rCard = std::move(rRead);
            return true;
        }
    }
    QvTrace2(0, AddressBookTraceNode(), "CAddressBookFolder::ReadCard-card %d moved in its file", nRecordId);
    return false;
}

bool CAddressBookFolder::ReadCardLines(int nRecordId, SCardInFile& rRead) const
{
    return ReadCard(nRecordId, rRead.strFile, rRead.strText, rRead.stCard) &&
           CVCardReader::LinesOf(rRead.strText.data(), rRead.strText.size(), rRead.stCard, rRead.stLines);
}

bool CAddressBookFolder::AddLineToCard(int nRecordId, const std::string& rstrLine)
{
    if (rstrLine.empty() || rstrLine.find_first_of("\r\n") != std::string::npos)
    {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_writeMutex);
    std::string strFile;
    std::string strText;
    SVCard stCard;
    if (!ReadCard(nRecordId, strFile, strText, stCard))
    {
        return false;
    }
    // The new line takes the file's own line end.
    const bool bCrLf = stCard.uEndLine >= 2 && strText.compare(stCard.uEndLine - 2, 2, "\r\n") == 0;
    strText.insert(stCard.uEndLine, rstrLine + (bCrLf ? "\r\n" : "\n"));
    return WriteAtomically(strFile, strText);
}

namespace
{
// A TYPE for the label the reader gives back; other labels are not written.
std::string TypeParam(const std::string& rstrLabel)
{
    static const char* const apszTypes[][2] = {{"mobile", "cell"}, {"home", "home"},      {"work", "work"},
                                               {"main", "main"},   {"fax", "fax"},        {"pager", "pager"},
                                               {"other", "other"}, {"SIP-URI", "SIP-URI"}};
    for (const auto& rType : apszTypes)
    {
        if (rstrLabel == rType[0])
        {
            return std::string(";TYPE=") + rType[1];
        }
    }
    return std::string();
}

// Line ends inside a value would start a line of the value's own making.
std::string OneLine(const std::string& rstr)
{
    std::string strOut;
    for (char c : rstr)
    {
        if (c != '\r' && c != '\n')
        {
            strOut += c;
        }
    }
    return strOut;
}

std::string ValueLineOf(const SCardEdit::SValue& rValue, const char* pszEol)
{
    const std::string strValue = OneLine(rValue.strValue);
    return (rValue.bUrl ? "URL" + TypeParam(rValue.strLabel) + ":" + strValue
                        : "TEL" + TypeParam(rValue.strLabel) + ":" + CVCardReader::Escape(strValue)) +
           pszEol;
}

// The last word is the family name, the words before it the given name.
std::string NLineOf(const std::string& rstrName, const char* pszEol)
{
    std::string strName = OneLine(rstrName);
    while (!strName.empty() && strName.back() == ' ')
    {
        strName.pop_back();
    }
    const size_t uSpace = strName.rfind(' ');
    std::string strGiven = uSpace == std::string::npos ? std::string() : strName.substr(0, uSpace);
    while (!strGiven.empty() && strGiven.back() == ' ')
    {
        strGiven.pop_back();
    }
    const std::string strFamily = uSpace == std::string::npos ? strName : strName.substr(uSpace + 1);
    return "N:" + CVCardReader::Escape(strFamily) + ";" + CVCardReader::Escape(strGiven) + ";;;" + pszEol;
}

struct SSplice
{
    SVCardLines::SRange stRange;
    std::string strBytes;
};
}  // namespace

bool CAddressBookFolder::EditCard(int nRecordId, const SCardEdit& rEdit)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    SCardInFile stRead;
    if (!ReadCardLines(nRecordId, stRead))
    {
        return false;
    }
    auto& [strFile, strText, stCard, stLines] = stRead;
    const char* const pszEol = stLines.bCrLf ? "\r\n" : "\n";
    std::vector<SSplice> vecSplices;
    if (rEdit.strName != stCard.strName)
    {
        const std::string strFn = "FN:" + CVCardReader::Escape(OneLine(rEdit.strName)) + pszEol;
        // A card named by N alone gets its FN before END.
        vecSplices.push_back(stLines.stFn.uEnd > stLines.stFn.uBegin
                                 ? SSplice{stLines.stFn, strFn}
                                 : SSplice{{stLines.stEnd.uBegin, stLines.stEnd.uBegin}, strFn});
        if (stLines.stN.uEnd > stLines.stN.uBegin)
        {
            vecSplices.push_back(SSplice{stLines.stN, NLineOf(rEdit.strName, pszEol)});
        }
    }
    const auto keep = [&](bool bUrl, size_t uPlace, const std::vector<SVCardValue>& rvecOld,
                          const std::vector<SVCardLines::SRange>& rvecRanges) {
        const SCardEdit::SValue* pEdited = nullptr;
        for (const SCardEdit::SValue& rValue : rEdit.vecValues)
        {
            if (rValue.bUrl == bUrl && rValue.nOriginal == static_cast<int>(uPlace))
            {
                pEdited = &rValue;
                break;
            }
        }
        if (pEdited == nullptr)
        {
            vecSplices.push_back(SSplice{rvecRanges[uPlace], std::string()});
        }
        else if (pEdited->strValue != rvecOld[uPlace].strValue || pEdited->strLabel != rvecOld[uPlace].strLabel)
        {
            vecSplices.push_back(SSplice{rvecRanges[uPlace], ValueLineOf(*pEdited, pszEol)});
        }
    };
    for (size_t u = 0; u < stCard.vecPhones.size(); ++u)
    {
        keep(false, u, stCard.vecPhones, stLines.vecPhones);
    }
    for (size_t u = 0; u < stCard.vecUrls.size(); ++u)
    {
        keep(true, u, stCard.vecUrls, stLines.vecUrls);
    }
    std::string strAdded;
    for (const SCardEdit::SValue& rValue : rEdit.vecValues)
    {
        const size_t uCount = rValue.bUrl ? stCard.vecUrls.size() : stCard.vecPhones.size();
        if ((rValue.nOriginal < 0 || static_cast<size_t>(rValue.nOriginal) >= uCount) &&
            !OneLine(rValue.strValue).empty())
        {
            strAdded += ValueLineOf(rValue, pszEol);
        }
    }
    if (!strAdded.empty())
    {
        vecSplices.push_back(SSplice{{stLines.stEnd.uBegin, stLines.stEnd.uBegin}, strAdded});
    }
    // From the end of the text, so that the places not yet used stay true; an insertion at END
    // goes after a replacement that ends there.
    std::stable_sort(vecSplices.begin(), vecSplices.end(),
                     [](const SSplice& rA, const SSplice& rB) { return rA.stRange.uBegin > rB.stRange.uBegin; });
    for (const SSplice& rSplice : vecSplices)
    {
        strText.replace(rSplice.stRange.uBegin, rSplice.stRange.uEnd - rSplice.stRange.uBegin, rSplice.strBytes);
    }
    std::vector<SVCard> vecCheck;
    if (!CVCardReader::Parse(strText.data(), strText.size(), vecCheck))
    {
        return false;
    }
    return WriteAtomically(strFile, strText);
}

bool CAddressBookFolder::DeleteCard(int nRecordId)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    SCardInFile stRead;
    if (!ReadCardLines(nRecordId, stRead))
    {
        return false;
    }
    auto& [strFile, strText, stCard, stLines] = stRead;
    strText.erase(stCard.uBegin, stLines.stEnd.uEnd - stCard.uBegin);
    std::vector<SVCard> vecRest;
    if (!CVCardReader::Parse(strText.data(), strText.size(), vecRest))
    {
        return unlink(strFile.c_str()) == 0;
    }
    return WriteAtomically(strFile, strText);
}

bool CAddressBookFolder::Watch(std::function<void()> fnChanged)
{
    StopWatching();
    MakeFolders(m_strFolder);
    m_nInotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_nStopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_nInotifyFd < 0 || m_nStopFd < 0 ||
        inotify_add_watch(m_nInotifyFd, m_strFolder.c_str(),
                          IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0)
    {
        StopWatching();
        return false;
    }
    m_fnChanged = std::move(fnChanged);
    m_bSourceAdded = CMainLoop::Main().AddSource(m_changedSource);
    m_watchThread = std::thread(&CAddressBookFolder::WatchLoop, this);
    return true;
}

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
        if (astFds[1].revents != 0)
        {
            return;
        }
        bool bCardChanged = false;
        ssize_t nRead = 0;
        while ((nRead = read(m_nInotifyFd, acBuf, sizeof(acBuf))) > 0)
        {
            for (ssize_t nOffset = 0; nOffset + static_cast<ssize_t>(sizeof(inotify_event)) <= nRead;)
            {
                const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(acBuf + nOffset);
                // Our own temporary files come and go unseen; their rename shows as a move.
                if (pEvent->len == 0 || IsCardFileName(pEvent->name))
                {
                    bCardChanged = true;
                }
                nOffset += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
            }
        }
        if (bCardChanged && m_bSourceAdded)
        {
            CMainLoop::Main().SignalSource(m_changedSource);
        }
    }
}

void CAddressBookFolder::OnChangedOnMain(void* pContext)
{
    CAddressBookFolder* pSelf = static_cast<CAddressBookFolder*>(pContext);
    if (pSelf->m_fnChanged)
    {
        pSelf->m_fnChanged();
    }
}
}  // namespace platform
