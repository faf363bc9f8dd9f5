// Any other attribute, kept as name and value so that it is written back unchanged.
#pragma once

#include "Sdp/SdpParser/CSdpParser.h"

class CSdpFieldAttributeOther : public CSdpParser
{
public:
    int Parse(const char*& rpszStartPosition, int& rResult) override;
    bool Validate() override;
    void Reset() override;
    void Serialize(CBlob& rBlob) const;
    bool operator==(const CSdpFieldAttributeOther& rOther) const;
    bool operator!=(const CSdpFieldAttributeOther& rOther) const { return !(*this == rOther); }

    const CString& GetName() const { return m_strName; }
    void SetName(const char* psz) { m_strName = psz; }
    const CString& GetValue() const { return m_strValue; }
    void SetValue(const char* psz) { m_strValue = psz; }

    // Reads an attribute of that name into the list (its value when bValue, that is when a colon
    // followed the name); returns nNameStatus when there is no value to read.
    static int ParseIntoList(CVector<CSdpFieldAttributeOther>& rvec, const char* pszName, bool bValue, int nNameStatus,
                             const char*& rpsz, int& rResult);

private:
    CString m_strName;
    CString m_strValue;
};
