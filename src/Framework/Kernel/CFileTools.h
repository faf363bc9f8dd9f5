#ifndef FRAMEWORK_KERNEL_CFILETOOLS_H
#define FRAMEWORK_KERNEL_CFILETOOLS_H

// File-system operations on paths.

#include "Framework/Basic/Result.h"

class CFileTools
{
public:
    // Refuses (resFE_FAIL) to replace a destination that exists and can be read.
    static QvResult Rename(const char* pszFrom, const char* pszTo);
    static QvResult Remove(const char* pszPath);

    CFileTools() = delete;
};

// True when the operation succeeded.
bool QvRename(const char* pszFrom, const char* pszTo);
bool QvRemove(const char* pszPath);

#endif
