/*
 * Reads, replaces, appends to and sets aside files in a private folder, using plain POSIX calls.
 * PrepareDirectory and ReadFile pass what they find through IsSafeStat, as AppendFile does before
 * it writes. SaveFile builds the new content beside the target and renames it into place, so a
 * reader sees either the old file or the new one. ms_bDurable is the one piece of shared state and
 * decides whether writes and renames are also synced to disk.
 */
#include "ZevEngine/Config/CSettingsFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "ZevEngine/Config/ZevConfigTrace.h"
#include "ZevEngine/Config/ZezuzGrow.h"

// When false, SaveFile, AppendFile and MoveAside skip their syncs, but the order of write, link
// and rename stays the same. It is a plain static without a lock.
bool CSettingsFiles::ms_bDurable = true;

namespace
{
// Needs the exact file type, the effective user as owner, and no write bit for group or others:
// mode 0644 passes, 0664 does not. Given an lstat result, a link fails the type test, because its
// own type is neither directory nor regular file.
bool IsSafeStat(const struct stat& rst, bool bDirectory)
{
    if (bDirectory ? !S_ISDIR(rst.st_mode) : !S_ISREG(rst.st_mode))
    {
        return false;
    }
    return rst.st_uid == geteuid() && (rst.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", so the result can be opened as a
// directory in each case.
std::string ParentOf(const char* pszPath)
{
    std::string strPath(pszPath);
    size_t uSlash = strPath.find_last_of('/');
    if (uSlash == std::string::npos)
    {
        return ".";
    }
    return uSlash == 0 ? "/" : strPath.substr(0, uSlash);
}

// A rename survives a power loss only once the directory holding the name is synced too. This is
// best effort: by now the rename has succeeded, so a failure here is not reported.
void SyncDirectoryOf(const char* pszPath)
{
    int nDir = open(ParentOf(pszPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nDir >= 0)
    {
        fsync(nDir);
        close(nDir);
    }
}

bool WriteAll(int nFd, const unsigned char* puData, unsigned uSize)
{
    while (uSize > 0)
    {
        // write may take fewer bytes than asked. If 4096 of 10000 are taken, the next turn starts
        // 4096 bytes further on with 5904 left.
        ssize_t n = write(nFd, puData, uSize);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        puData += n;
        uSize -= static_cast<unsigned>(n);
    }
    return true;
}
}  // namespace

CString CSettingsFiles::DefaultDirectory(const char* pszDataDirectory)
{
    std::string strDir;
    if (pszDataDirectory != nullptr && pszDataDirectory[0] != '\0')
    {
        strDir = pszDataDirectory;
    }
    else
    {
        // A relative XDG_CONFIG_HOME is ignored, as the folder would otherwise depend on the
        // current directory.
        const char* pszXdg = getenv("XDG_CONFIG_HOME");
        if (pszXdg != nullptr && pszXdg[0] == '/')
        {
            strDir = std::string(pszXdg) + "/kavelo-vumo";
        }
        else
        {
            const char* pszHome = getenv("HOME");
            strDir = std::string(pszHome != nullptr ? pszHome : "") + "/.config/kavelo-vumo";
        }
    }
    if (strDir.empty() || strDir.back() != '/')
    {
        strDir += '/';
    }
    return CString(strDir.c_str());
}

QvResult CSettingsFiles::PrepareDirectory(const char* pszDirectory)
{
    if (pszDirectory == nullptr || pszDirectory[0] == '\0')
    {
        return resFE_INVALID_ARGUMENT;
    }
    std::string strDir(pszDirectory);
    // The trailing slash that DefaultDirectory adds must go: lstat on "dir/" would follow a link
    // named "dir", and the link would pass as a directory.
    while (strDir.size() > 1 && strDir.back() == '/')
    {
        strDir.pop_back();
    }
    // Missing parents (such as ~/.config) are made private as well.
    for (size_t uSlash = strDir.find('/', 1); uSlash != std::string::npos; uSlash = strDir.find('/', uSlash + 1))
    {
        // For "/home/u/.config/x" this makes "/home", "/home/u" and "/home/u/.config" in turn.
        // Those already there give EEXIST and are passed over; the last part is left to the mkdir
        // below, whose failure is the one reported.
        std::string strPart = strDir.substr(0, uSlash);
        if (mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST)
        {
            break;
        }
    }
    if (mkdir(strDir.c_str(), 0700) != 0 && errno != EEXIST)
    {
        QvTrace2(0, &g_stZevEngineCZezuzSettings, "CSettingsFiles(static)::PrepareDirectory-Cannot create %s (%s)",
                 strDir.c_str(), strerror(errno));
        return resFE_FAIL;
    }
    struct stat st;
    if (lstat(strDir.c_str(), &st) != 0 || !IsSafeStat(st, true))
    {
        QvTrace2(0, &g_stZevEngineCZezuzSettings,
                 "CSettingsFiles(static)::PrepareDirectory-Refusing %s: a link, not ours or writable by others",
                 strDir.c_str());
        return resFE_REFUSED;
    }
    return resS_OK;
}

CSettingsFiles::EReadOutcome CSettingsFiles::ReadFile(const char* pszPath, CBlob& rOut, uint64_t uMaxSize)
{
    rOut.EraseAll();
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a FIFO.
    // The checks then use fstat on this descriptor, so they concern the very file that is read,
    // even if the name is replaced meanwhile.
    int nFd = open(pszPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (nFd < 0)
    {
        return errno == ENOENT ? eREAD_MISSING : eREAD_REFUSED;
    }
    struct stat st;
    if (fstat(nFd, &st) != 0 || !IsSafeStat(st, false))
    {
        close(nFd);
        QvTrace2(0, &g_stZevEngineCZezuzSettings,
                 "CSettingsFiles(static)::ReadFile-Refusing %s: not a regular file of ours, or writable by others",
                 pszPath);
        return eREAD_REFUSED;
    }
    if (uMaxSize != 0 && static_cast<uint64_t>(st.st_size) > uMaxSize)
    {
        close(nFd);
        return eREAD_TOO_LARGE;
    }
    if (st.st_size > 0 && QV_FAILED(rOut.ReserveCapacity(static_cast<unsigned>(st.st_size))))
    {
        close(nFd);
        return eREAD_REFUSED;
    }
    unsigned char auChunk[4096];
    for (;;)
    {
        ssize_t n = read(nFd, auChunk, sizeof(auChunk));
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            close(nFd);
            rOut.EraseAll();
            return eREAD_REFUSED;
        }
        if (n == 0)
        {
            break;
        }
        // The file may grow while it is read.
        if (uMaxSize != 0 && rOut.GetSize() + static_cast<uint64_t>(n) > uMaxSize)
        {
            // With a limit of 10000, a file of 9000 bytes passes the first test; if it grows to
            // 10500, the third chunk exceeds the limit and the partial content is dropped.
            close(nFd);
            rOut.EraseAll();
            return eREAD_TOO_LARGE;
        }
        if (QV_FAILED(ZezuzReserveFor(rOut, static_cast<unsigned>(n))) ||
            QV_FAILED(rOut.Append(auChunk, static_cast<unsigned>(n))))
        {
            close(nFd);
            rOut.EraseAll();
            return eREAD_REFUSED;
        }
    }
    close(nFd);
    return eREAD_OK;
}

QvResult CSettingsFiles::SaveFile(const char* pszPath, const unsigned char* puData, unsigned uSize, bool bKeepBack)
{
    std::string strPath(pszPath);
    std::string strTemp = strPath + ".tmp";
    // Clears what an interrupted save left behind, since O_EXCL fails on an existing name.
    unlink(strTemp.c_str());
    int nFd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (nFd < 0)
    {
        return resFE_FAIL;
    }
    bool bOk = WriteAll(nFd, puData, uSize) && (!ms_bDurable || fsync(nFd) == 0);
    // close comes first in the expression so that the descriptor is released even after a failed
    // write; its own error also counts as a failed save.
    bOk = (close(nFd) == 0) && bOk;
    if (!bOk)
    {
        unlink(strTemp.c_str());
        return resFE_FAIL;
    }
    if (bKeepBack)
    {
        // The previous file becomes ".back" by a link, so the name never goes missing.
        std::string strBack = strPath + ".back";
        std::string strBackTemp = strBack + ".tmp";
        unlink(strBackTemp.c_str());
        // Fails on a first save, when there is no previous file; the save goes on without a
        // backup. The link gets a temporary name because link cannot replace an existing ".back",
        // while rename can.
        if (link(strPath.c_str(), strBackTemp.c_str()) == 0)
        {
            if (rename(strBackTemp.c_str(), strBack.c_str()) != 0)
            {
                unlink(strBackTemp.c_str());
            }
        }
    }
    if (rename(strTemp.c_str(), strPath.c_str()) != 0)
    {
        unlink(strTemp.c_str());
        return resFE_FAIL;
    }
    if (ms_bDurable)
    {
        SyncDirectoryOf(pszPath);
    }
    return resS_OK;
}

QvResult CSettingsFiles::AppendFile(const char* pszPath, const unsigned char* puData, unsigned uSize)
{
    int nFd = open(pszPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (nFd < 0)
    {
        return resFE_FAIL;
    }
    struct stat st;
    // The checks come before the first byte is written, and any failure skips the steps after it.
    bool bOk = fstat(nFd, &st) == 0 && IsSafeStat(st, false) && WriteAll(nFd, puData, uSize) &&
               (!ms_bDurable || fdatasync(nFd) == 0);
    bOk = (close(nFd) == 0) && bOk;
    return bOk ? resS_OK : resFE_FAIL;
}

QvResult CSettingsFiles::MoveAside(const char* pszPath)
{
    time_t now = time(nullptr);
    struct tm stUtc;
    gmtime_r(&now, &stUtc);
    char szStamp[32];
    strftime(szStamp, sizeof(szStamp), "%Y%m%dT%H%M%SZ", &stUtc);
    std::string strTarget = std::string(pszPath) + ".corrupt-" + szStamp;
    // Two moves in the same second keep both copies.
    for (int i = 1; access(strTarget.c_str(), F_OK) == 0 && i < 100; ++i)
    {
        strTarget = std::string(pszPath) + ".corrupt-" + szStamp + "-" + std::to_string(i);
    }
    if (rename(pszPath, strTarget.c_str()) != 0)
    {
        return resFE_FAIL;
    }
    QvTrace2(0, &g_stZevEngineCZezuzSettings, "CSettingsFiles(static)::MoveAside-%s moved to %s", pszPath,
             strTarget.c_str());
    if (ms_bDurable)
    {
        SyncDirectoryOf(pszPath);
    }
    return resS_OK;
}

bool CSettingsFiles::Exists(const char* pszPath)
{
    struct stat st;
    // lstat looks at the name itself, so a dangling link counts as existing.
    return lstat(pszPath, &st) == 0;
}

bool CSettingsFiles::EndsAtLineStart(const char* pszPath)
{
    int nFd = open(pszPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (nFd < 0)
    {
        return true;
    }
    struct stat st;
    char c = '\n';
    // A missing, empty or unreadable file counts as being at a line start. Only a last byte that
    // was really read, and is not a line feed, gives false.
    if (fstat(nFd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && pread(nFd, &c, 1, st.st_size - 1) != 1)
    {
        c = '\n';
    }
    close(nFd);
    return c == '\n';
}
