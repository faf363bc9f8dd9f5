// The provider list: one XML document naming SIP services by country, stored as "Providers.xml"
// in the private documents folder, answering queries by country, provider and element name.
#pragma once

#include <string>
#include <vector>

#include "Framework/Basic/CSharedPtr.h"

class IXmlDocument;
class CXmlElement;

class CPreconfiguredProviders
{
public:
    // The largest list stored or loaded; a larger one is refused whole, never cut.
    static constexpr size_t uMAX_LIST_BYTES = 65535;

    // pszDirectory null: "/var/tmp/".
    explicit CPreconfiguredProviders(const char* pszDirectory);
    virtual ~CPreconfiguredProviders();
    CPreconfiguredProviders(const CPreconfiguredProviders&) = delete;
    CPreconfiguredProviders& operator=(const CPreconfiguredProviders&) = delete;

    const std::string& GetPath() const { return m_strPath; }

    // Reads the stored file (created empty, mode 0600, when absent). A file over the limit is
    // refused with a trace and leaves the list empty.
    void LoadProvidersDocument();
    // Parses the text; only a whole document within the limit that gives a Version and at least one
    // Country replaces the stored file (written to a temporary file renamed over it, 0600).
    // False leaves the file untouched; the object then holds whatever the text parsed to.
    bool UpdateProvidersDocument(const std::string& strText);
    // Parses the text without touching any file; false when it is not a whole document (what
    // was read before the fault stays).
    bool ParseText(const char* pData, size_t uSize);

    // Never null.
    const char* GetVersion() const;
    unsigned GetCountryCount() const;
    unsigned GetProviderCount(unsigned uCountry) const;
    // Null when any step is missing or the element has children.
    const char* GetCountryDetail(unsigned uCountry, const char* pszName) const;
    const char* GetProviderDetail(unsigned uCountry, unsigned uProvider, const char* pszName) const;
    const char* GetProviderDetail(unsigned uCountry, unsigned uProvider, const char* pszName,
                                  const char* pszSubName) const;

private:
    const CXmlElement* Root() const;
    const CXmlElement* Country(unsigned uCountry) const;
    const CXmlElement* Provider(unsigned uCountry, unsigned uProvider) const;

    CSharedPtr<IXmlDocument> m_spDocument;
    std::string m_strPath;
    bool m_bParsed = false;
};

// Reads a decimal number from the start of a text as the list's numbers are written (leading
// blanks allowed, stops at the first non-digit, none or null gives 0).
unsigned ProviderNumber(const char* pszText);
// Signed, for flags; non-zero is true.
int ProviderFlag(const char* pszText);
// The codec numbers 0 to 7 that a list text names, ascending: a number counts when, with a blank
// put in front of the text and a comma behind it, " n," occurs in it.
std::vector<unsigned> ProviderCodecList(const char* pszText);
// Writes the bytes to a temporary file beside the target and renames it over the target, mode
// 0600; false (and the target untouched) on any failure.
bool WriteFileAtomically(const std::string& strPath, const char* pData, size_t uSize);
