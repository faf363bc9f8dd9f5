/*
 * Renames and removes files through the C library, reporting a non-zero result as resFE_FAIL. Null
 * paths are turned away first, and the bool wrappers reduce either kind of failure to false.
 */
#include "Framework/Kernel/CFileTools.h"

#include <stdio.h>

#include "Framework/Kernel/CFile.h"

QvResult CFileTools::Rename(const char* pszFrom, const char* pszTo)
{
    if (pszFrom == nullptr || pszTo == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The host's rename would replace the destination silently.
    CFile destination;
    // Opening for reading serves as the existence test, so renaming a readable file to its own
    // path fails too.
    if (QV_SUCCEEDED(destination.Open(pszTo, CFile::eREAD_ONLY, CFile::eMODE_OWNER_ALL)))
    {
        destination.Close();
        return resFE_FAIL;
    }
    return rename(pszFrom, pszTo) == 0 ? resS_OK : resFE_FAIL;
}

QvResult CFileTools::Remove(const char* pszPath)
{
    if (pszPath == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return remove(pszPath) == 0 ? resS_OK : resFE_FAIL;
}

bool QvRename(const char* pszFrom, const char* pszTo)
{
    return QV_SUCCEEDED(CFileTools::Rename(pszFrom, pszTo));
}

bool QvRemove(const char* pszPath)
{
    return QV_SUCCEEDED(CFileTools::Remove(pszPath));
}
