// Helpers shared by the SIP message model's tests.
#pragma once

#include <string>

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"

// The blob's bytes as a string (NUL bytes included).
inline std::string BlobText(const CBlob& rBlob)
{
    const unsigned char* puData = rBlob.GetData();
    return puData == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(puData), rBlob.GetSize());
}

// What an object's Serialize(CBlob&) writes.
template <class T>
std::string Serialized(const T& rObject)
{
    CBlob blob;
    rObject.Serialize(blob);
    return BlobText(blob);
}

// The string's bytes, NUL bytes included.
inline std::string Text(const CString& rstr)
{
    return std::string(rstr.CStr(), rstr.GetSize());
}
