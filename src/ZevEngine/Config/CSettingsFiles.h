// File access of the settings store and the call log: the private folder, reads that follow no
// link and accept only the user's own unshared regular files, and saves that always leave a
// complete file or its ".back" copy.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"

class CSettingsFiles
{
public:
    enum EReadOutcome
    {
        eREAD_OK = 0,
        eREAD_MISSING = 1,
        eREAD_REFUSED = 2,   // exists but cannot or must not be read
        eREAD_TOO_LARGE = 3  // longer than the reader's limit; nothing read
    };

    // The folder of the settings: the given data directory, else $XDG_CONFIG_HOME/kavelo-vumo,
    // else $HOME/.config/kavelo-vumo; always with a trailing "/".
    static CString DefaultDirectory(const char* pszDataDirectory);
    // Creates the folder (0700) when missing; refuses a link, a folder of another user, or one
    // others may write to.
    static QvResult PrepareDirectory(const char* pszDirectory);

    // uMaxSize: a longer file is not read (0: no limit).
    static EReadOutcome ReadFile(const char* pszPath, CBlob& rOut, uint64_t uMaxSize = 0);
    // temp file, fsync, previous file linked to ".back", rename, folder fsync. Nothing changes
    // when a step before the rename fails.
    static QvResult SaveFile(const char* pszPath, const unsigned char* puData, unsigned uSize, bool bKeepBack);
    // Appends through a descriptor that follows no link; creates the file 0600 when missing.
    static QvResult AppendFile(const char* pszPath, const unsigned char* puData, unsigned uSize);
    // Moves an unusable file aside as "<path>.corrupt-<UTC time>".
    static QvResult MoveAside(const char* pszPath);
    static bool Exists(const char* pszPath);
    // False only for an existing file whose last byte is not a line feed (a torn last line).
    static bool EndsAtLineStart(const char* pszPath);

    // Benchmarks turn the syncs off; everything else keeps them.
    static void SetDurable(bool bDurable) { ms_bDurable = bDurable; }

    CSettingsFiles() = delete;

private:
    static bool ms_bDurable;
};
