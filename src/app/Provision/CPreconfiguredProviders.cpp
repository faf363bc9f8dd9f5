/*
 * Keeps a list of providers, grouped by country, as an XML document and looks values up in it. The
 * list comes from the file through LoadProvidersDocument or from a text through
 * UpdateProvidersDocument, which also writes it to the file. Both go through ParseText, which
 * parses only once per object, so an update needs an object that has not parsed a list yet. The
 * getters walk down from Root on each call, with indexes that start at 0. The free functions turn
 * the texts found there into numbers, flags and codec lists.
 */
#include "app/Provision/CPreconfiguredProviders.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/Xml/CXmlElement.h"
#include "Framework/Xml/IXmlDocument.h"

namespace
{
const char* const pszFILE_NAME = "Providers.xml";
const char* const pszEMPTY = "";
constexpr unsigned uCODEC_COUNT = 8;

// The whole file, or false when it cannot be read or is over the limit.
bool ReadWholeFile(int nFd, std::vector<char>& rvecData)
{
    struct stat st = {};
    if (fstat(nFd, &st) != 0 || st.st_size < 0)
    {
        return false;
    }
    // Refused by the reported size, before memory is set aside for it.
    if (static_cast<size_t>(st.st_size) > CPreconfiguredProviders::uMAX_LIST_BYTES)
    {
        fprintf(stderr, "CPreconfiguredProviders::LoadProvidersDocument-List of %lld bytes refused\n",
                static_cast<long long>(st.st_size));
        return false;
    }
    rvecData.resize(static_cast<size_t>(st.st_size));
    size_t uDone = 0;
    while (uDone < rvecData.size())
    {
        // read may deliver less than was asked for, so each round continues where the last one
        // stopped.
        ssize_t nRead = read(nFd, rvecData.data() + uDone, rvecData.size() - uDone);
        if (nRead <= 0)
        {
            break;
        }
        uDone += static_cast<size_t>(nRead);
    }
    rvecData.resize(uDone);
    return true;
}
}  // namespace

// Reads leading digits and stops at the first other character: " 42ab" gives 42, while null, an
// empty text, "abc" and "-5" all give 0.
unsigned ProviderNumber(const char* pszText)
{
    if (pszText == nullptr)
    {
        return 0;
    }
    while (*pszText == ' ' || *pszText == '\t')
    {
        ++pszText;
    }
    unsigned uValue = 0;
    for (; *pszText >= '0' && *pszText <= '9'; ++pszText)
    {
        uValue = uValue * 10u + static_cast<unsigned>(*pszText - '0');
    }
    return uValue;
}

// Reads an optional sign and digits: "-1" gives -1, and null or "yes" gives 0. Callers should test
// for zero only, as long numbers are cut short.
int ProviderFlag(const char* pszText)
{
    if (pszText == nullptr)
    {
        return 0;
    }
    while (*pszText == ' ' || *pszText == '\t')
    {
        ++pszText;
    }
    bool bNegative = false;
    if (*pszText == '-' || *pszText == '+')
    {
        bNegative = *pszText == '-';
        ++pszText;
    }
    // Only zero or non-zero matters: stop growing once the value is known to be non-zero.
    int nValue = 0;
    for (; *pszText >= '0' && *pszText <= '9'; ++pszText)
    {
        // The largest value let through is 99999999, which grows to at most 999999999 and so still
        // fits an int.
        if (nValue < 100000000)
        {
            nValue = nValue * 10 + (*pszText - '0');
        }
    }
    return bNegative ? -nValue : nValue;
}

// Finds the codec numbers 0 to 7 in a list separated by a comma and a blank. The result is in
// rising order, not in the order of the text, and a repeated number appears once. In "0, 18, 3" it
// finds 0 and 3; the 18 is not taken for an 8, because the needle begins with a blank.
std::vector<unsigned> ProviderCodecList(const char* pszText)
{
    std::vector<unsigned> vecCodecs;
    if (pszText == nullptr)
    {
        return vecCodecs;
    }
    // Each number between a blank and a comma, the first and the last too.
    std::string strBracketed(1, ' ');
    strBracketed.append(pszText).push_back(',');
    for (unsigned uCodec = 0; uCodec < uCODEC_COUNT; ++uCodec)
    {
        char szNeedle[8];
        snprintf(szNeedle, sizeof(szNeedle), " %u,", uCodec);
        if (strBracketed.find(szNeedle) != std::string::npos)
        {
            vecCodecs.push_back(uCodec);
        }
    }
    return vecCodecs;
}

bool WriteFileAtomically(const std::string& strPath, const char* pData, size_t uSize)
{
    // The temporary file stands beside the target, because rename replaces a file in one step only
    // within the same file system. Readers see the old list or the new one, not a half-written
    // one.
    std::string strTemp = strPath + ".XXXXXX";
    int nFd = mkstemp(strTemp.data());
    if (nFd < 0)
    {
        return false;
    }
    bool bOk = fchmod(nFd, 0600) == 0;
    size_t uDone = 0;
    while (bOk && uDone < uSize)
    {
        ssize_t nWritten = write(nFd, pData + uDone, uSize - uDone);
        bOk = nWritten > 0;
        uDone += bOk ? static_cast<size_t>(nWritten) : 0;
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bOk = bOk && fsync(nFd) == 0;
    // close stands first so that it runs after a failure too; the other order would leak the
    // descriptor.
    bOk = (close(nFd) == 0) && bOk;
    if (bOk && rename(strTemp.c_str(), strPath.c_str()) == 0)
    {
        return true;
    }
    // Reached on any failure after the file was made: the temporary file goes and the target stays
    // as it was.
    unlink(strTemp.c_str());
    return false;
}

CPreconfiguredProviders::CPreconfiguredProviders(const char* pszDirectory)
{
    // The result may be null; ParseText and Root check for that, so the getters then find nothing.
    m_spDocument = CreateShared<IXmlDocument>(CLSID_CXmlDocument, IID_IXmlDocument);
    m_strPath = pszDirectory != nullptr ? std::string(pszDirectory) + "/" : std::string("/var/tmp/");
    m_strPath += pszFILE_NAME;
}

CPreconfiguredProviders::~CPreconfiguredProviders() = default;

bool CPreconfiguredProviders::ParseText(const char* pData, size_t uSize)
{
    // A document is parsed once; later lists go to a new object.
    if (m_spDocument == nullptr || m_bParsed || uSize == 0 || uSize > uMAX_LIST_BYTES)
    {
        return false;
    }
    // Set before the outcome is known, so a text that fails to parse uses up the object as well.
    // An empty or oversized text is turned away earlier and does not.
    m_bParsed = true;
    return QV_SUCCEEDED(
        m_spDocument->Parse(reinterpret_cast<const unsigned char*>(pData), static_cast<unsigned>(uSize)));
}

void CPreconfiguredProviders::LoadProvidersDocument()
{
    // A missing file is created empty, for the owner only. An empty file is not parsed, which
    // leaves the object free for UpdateProvidersDocument.
    int nFd = open(m_strPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (nFd < 0)
    {
        return;
    }
    std::vector<char> vecData;
    bool bRead = ReadWholeFile(nFd, vecData);
    close(nFd);
    if (bRead)
    {
        ParseText(vecData.data(), vecData.size());
    }
}

bool CPreconfiguredProviders::UpdateProvidersDocument(const std::string& strText)
{
    if (strText.size() > uMAX_LIST_BYTES)
    {
        fprintf(stderr, "CPreconfiguredProviders::UpdateProvidersDocument-List of %zu bytes refused\n", strText.size());
        return false;
    }
    // Parsing comes before writing, so the file is replaced only by a text that parses, has a
    // Version and names at least one country. If the write itself fails, the result is false
    // although the object already holds the new list.
    bool bParsed = ParseText(strText.data(), strText.size());
    const CXmlElement* pRoot = Root();
    if (!bParsed || pRoot == nullptr || pRoot->FindChildElement(nullptr, "Version", 0) == nullptr ||
        GetCountryCount() == 0)
    {
        return false;
    }
    return WriteFileAtomically(m_strPath, strText.data(), strText.size());
}

const CXmlElement* CPreconfiguredProviders::Root() const
{
    return m_spDocument != nullptr ? m_spDocument->GetRootElement() : nullptr;
}

// Gives null for an index past the last country, and GetCountryCount depends on that to stop.
const CXmlElement* CPreconfiguredProviders::Country(unsigned uCountry) const
{
    const CXmlElement* pRoot = Root();
    return pRoot != nullptr ? pRoot->FindChildElement(nullptr, "Country", uCountry) : nullptr;
}

const CXmlElement* CPreconfiguredProviders::Provider(unsigned uCountry, unsigned uProvider) const
{
    const CXmlElement* pCountry = Country(uCountry);
    return pCountry != nullptr ? pCountry->FindChildElement(nullptr, "Provider", uProvider) : nullptr;
}

const char* CPreconfiguredProviders::GetVersion() const
{
    const CXmlElement* pRoot = Root();
    const CXmlElement* pVersion = pRoot != nullptr ? pRoot->FindChildElement(nullptr, "Version", 0) : nullptr;
    const char* pszValue = pVersion != nullptr ? pVersion->GetValue() : nullptr;
    // A missing version comes back as an empty string, so callers need no null check here, unlike
    // with the detail getters below.
    return pszValue != nullptr ? pszValue : pszEMPTY;
}

unsigned CPreconfiguredProviders::GetCountryCount() const
{
    unsigned uCount = 0;
    // Each probe searches again from the root, so callers that loop over countries do well to keep
    // the count.
    while (Country(uCount) != nullptr)
    {
        ++uCount;
    }
    return uCount;
}

unsigned CPreconfiguredProviders::GetProviderCount(unsigned uCountry) const
{
    const CXmlElement* pCountry = Country(uCountry);
    unsigned uCount = 0;
    // An unknown country has no element to search and counts as 0 providers.
    while (pCountry != nullptr && pCountry->FindChildElement(nullptr, "Provider", uCount) != nullptr)
    {
        ++uCount;
    }
    return uCount;
}

// Null means that the country or the element is missing, or that the element has no value.
// ProviderNumber, ProviderFlag and ProviderCodecList accept null, so the result can go straight to
// them.
const char* CPreconfiguredProviders::GetCountryDetail(unsigned uCountry, const char* pszName) const
{
    const CXmlElement* pCountry = Country(uCountry);
    const CXmlElement* pChild = pCountry != nullptr ? pCountry->FindChildElement(nullptr, pszName, 0) : nullptr;
    return pChild != nullptr ? pChild->GetValue() : nullptr;
}

// Looks only at the first element of that name under the provider, and returns null under the same
// conditions as GetCountryDetail.
const char* CPreconfiguredProviders::GetProviderDetail(unsigned uCountry, unsigned uProvider, const char* pszName) const
{
    const CXmlElement* pProvider = Provider(uCountry, uProvider);
    const CXmlElement* pChild = pProvider != nullptr ? pProvider->FindChildElement(nullptr, pszName, 0) : nullptr;
    return pChild != nullptr ? pChild->GetValue() : nullptr;
}

const char* CPreconfiguredProviders::GetProviderDetail(unsigned uCountry, unsigned uProvider, const char* pszName,
                                                       const char* pszSubName) const
{
    const CXmlElement* pProvider = Provider(uCountry, uProvider);
    const CXmlElement* pChild = pProvider != nullptr ? pProvider->FindChildElement(nullptr, pszName, 0) : nullptr;
    // Goes one level deeper than the overload above, for a value nested in a named group; a
    // missing group gives null just as a missing value does.
    const CXmlElement* pSub = pChild != nullptr ? pChild->FindChildElement(nullptr, pszSubName, 0) : nullptr;
    return pSub != nullptr ? pSub->GetValue() : nullptr;
}
