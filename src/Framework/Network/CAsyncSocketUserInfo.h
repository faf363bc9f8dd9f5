// The user information of an asynchronous socket: values stored under text keys (keys ordered
// as byte strings). Touched only on the socket's servicing thread.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CMap.h"
#include "Framework/Cap/CString.h"

class CAsyncSocketUserInfo
{
public:
    CAsyncSocketUserInfo();

    void EraseAll() { m_map.EraseAll(); }
    void Erase(const char* pszKey) { m_map.Erase(CString(pszKey)); }
    // resFE_FAIL when the key is absent.
    QvResult Get(const char* pszKey, CBlob* pValue) const;
    // A key already present has its value replaced: resS_TARVOFW_VALUE_REPLACED. Any other
    // failure is the map's own code.
    QvResult Insert(const char* pszKey, const CBlob* pValue);

private:
    static int CompareKeys(const CString& rA, const CString& rB, void* opq);

    CMap<CString, CBlob> m_map;
};
