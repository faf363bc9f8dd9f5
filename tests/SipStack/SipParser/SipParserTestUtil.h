// Helpers shared by the SIP message model's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipParser/SipParserResult.h"

// The parsers' answer when the text ends inside the element.
inline constexpr QvResult kMore = resS_SIPPARSER_DATA_FOLLOWS;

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

// A URI read by the factory: its result, the URI (null on failure) and how far the cursor went.
struct SParsedUri
{
    QvResult res = resS_OK;
    std::unique_ptr<IUri> pUri;
    size_t uConsumed = 0;
};

inline SParsedUri ParseUri(const std::string& strText,
                           IUri::ESpecialCharactersAllowed eAllowed = IUri::eSPECIAL_CHARACTERS_ALLOWED)
{
    SParsedUri parsed;
    IUri* pUri = nullptr;
    const char* pc = strText.c_str();
    parsed.res = CUriFactory::ParseUri(eAllowed, pc, pUri);
    parsed.pUri.reset(pUri);
    parsed.uConsumed = static_cast<size_t>(pc - strText.c_str());
    return parsed;
}

struct SEquivalenceCase
{
    const char* pszA;
    const char* pszB;
    bool bEquivalent;
};

// The verdict in both directions; a copy of the first URI is equivalent to it and writes the same.
inline void ExpectEquivalence(const SEquivalenceCase& rCase)
{
    SCOPED_TRACE(std::string(rCase.pszA) + " / " + rCase.pszB);
    const SParsedUri a = ParseUri(rCase.pszA);
    const SParsedUri b = ParseUri(rCase.pszB);
    ASSERT_TRUE(QV_SUCCEEDED(a.res) && QV_SUCCEEDED(b.res));
    EXPECT_EQ(rCase.bEquivalent, a.pUri->IsEquivalent(*b.pUri));
    EXPECT_EQ(rCase.bEquivalent, b.pUri->IsEquivalent(*a.pUri));
    std::unique_ptr<IUri> pCopy(a.pUri->GenerateCopy());
    EXPECT_TRUE(pCopy->IsEquivalent(*a.pUri));
    EXPECT_EQ(Serialized(*a.pUri), Serialized(*pCopy));
}
