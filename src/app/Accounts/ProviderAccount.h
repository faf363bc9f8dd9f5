// One provider's entry of the provider list, copied so that it outlives the list object, and
// the account it makes in the settings store.
#pragma once

#include <map>
#include <string>
#include <vector>

class CPreconfiguredProviders;
class CZezuzAccountSettings;

// Element paths ("Name", "Registrar/Address") mapped to their texts; an absent element has no
// entry.
struct SProviderEntry
{
    std::map<std::string, std::string> mapValues;

    const char* Get(const char* pszPath) const;
    // The text, or empty when absent.
    std::string Text(const char* pszPath) const;
};

SProviderEntry CopyProviderEntry(const CPreconfiguredProviders& rList, unsigned uCountry, unsigned uProvider);

// Writes the provider's values and the three texts of the form into the account, in the order
// the account form fixes.
void WriteProviderAccount(CZezuzAccountSettings& rAccount, const SProviderEntry& rEntry, const std::string& strName,
                          const std::string& strUser, const std::string& strPassword);
