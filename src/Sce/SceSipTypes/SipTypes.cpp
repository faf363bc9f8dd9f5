/*
 * Translates SIP names into small numeric values and back, with one constant table for each kind
 * of name. Text lookups scan the constant tables directly, while value lookups turn the value into
 * a row index and read heap copies held in global pointers. Those copies exist only between the
 * matching Initialize and Finalize calls; outside that span a value lookup gives the empty text.
 * Kinds made of single names with bit values share one pair of search routines, whereas feature
 * tags, being plain indexes, and media types, being pairs, have loops of their own.
 */
#include "Sce/SceSipTypes/SipTypes.h"

#include <new>

#include "Framework/Basic/QvStringFormat.h"

// Row order is the contract with ESipMethodType: INVITE is row 4, so its value is 1 << 4 = 0x10.
// Inserting a row shifts the value of each later one, so the enum, the row count and this table
// must change together. The closing row sits at index 16, which is where the unknown value 0x10000
// leads.
const char* const g_aszSIPMETHODTYPE[uSIPMETHODTYPE_ROWS + 1] = {
    "ACK",   "BYE",     "CANCEL", "INFO",     "INVITE",  "MESSAGE",   "NOTIFY", "OPTIONS", "PING",
    "PRACK", "PUBLISH", "REFER",  "REGISTER", "SERVICE", "SUBSCRIBE", "UPDATE", ""};

// Values of different tables must not be mixed: refer is row 7 here and so 0x80, while the method
// REFER is row 11 of its table and so 0x800.
const char* const g_aszSIPEVENTTYPE[uSIPEVENTTYPE_ROWS + 1] = {
    "conference",     "dialog",    "kpml", "message-summary",   "poc-settings",  "presence",
    "presence.winfo", "refer",     "reg",  "Siemens-RTP-Stats", "spirits-INDPs", "spirits-user-prof",
    "winfo",          "xcap-diff", ""};

// The last real row, timer at index 17, has the value 0x20000. A tag added after it would take
// 0x40000, the present unknown value, which must then move up one bit.
const char* const g_aszSIPOPTIONTAG[uSIPOPTIONTAG_ROWS + 1] = {
    "100rel",     "early-session", "eventlist",    "from-change", "gruu",    "histinfo", "join",
    "norefersub", "path",          "precondition", "pref",        "privacy", "replaces", "resource-priority",
    "sdp-anat",   "sec-agree",     "tdialog",      "timer",       ""};

// The row number itself is the value here, 17 for isfocus, so several tags cannot be ORed into one
// word. The last four rows carry the +sip. prefix as part of the name, and a lookup without it
// does not match them.
const char* const g_aszSIPFEATURETAG[uSIPFEATURETAG_ROWS + 1] = {
    "audio",        "application",    "data",         "control",       "video",
    "text",         "automata",       "class",        "duplex",        "mobility",
    "description",  "events",         "priority",     "methods",       "extensions",
    "schemes",      "actor",          "isfocus",      "language",      "type",
    "+sip.byeless", "+sip.rendering", "+sip.message", "+sip.instance", ""};

// A directive and its negation are separate rows with neighbouring bits, such as fork 0x10 and
// no-fork 0x20, so the table itself does not stop a word from holding both.
const char* const g_aszSIP_REQUEST_DISPOSITION_DIRECTIVE[uSIP_REQUEST_DISPOSITION_DIRECTIVE_ROWS + 1] = {
    "proxy",      "redirect", "cancel",     "no-cancel", "fork",     "no-fork", "recurse",
    "no-recurse", "parallel", "sequential", "queue",     "no-queue", ""};

// The 28 rows take bits 0 to 27 and the unknown value takes bit 28, so at most three more types
// fit before a 32-bit value runs out.
const SSipMediaTypeSz g_astSIPMEDIATYPE[uSIPMEDIATYPE_ROWS + 1] = {{"application", "conference-info+xml"},
                                                                   {"application", "cpl+xml"},
                                                                   {"application", "dialog-info+xml"},
                                                                   {"application", "im-iscomposing+xml"},
                                                                   {"application", "kpml-request+xml"},
                                                                   {"application", "kpml-response+xml"},
                                                                   {"application", "pidf+xml"},
                                                                   {"application", "pidf-diff+xml"},
                                                                   {"application", "pkcs10"},
                                                                   {"application", "pkcs7-mime"},
                                                                   {"application", "pkcs7-signature"},
                                                                   {"application", "poc-settings+xml"},
                                                                   {"application", "reginfo+xml"},
                                                                   {"application", "resource-lists+xml"},
                                                                   {"application", "rlmi+xml"},
                                                                   {"application", "rls-services+xml"},
                                                                   {"application", "sdp"},
                                                                   {"application", "simple-filter+xml"},
                                                                   {"application", "simple-message-summary"},
                                                                   {"application", "watcherinfo+xml"},
                                                                   {"application", "xcap-diff+xml"},
                                                                   {"message", "CPIM"},
                                                                   {"message", "sip"},
                                                                   {"message", "sipfrag"},
                                                                   {"multipart", "alternative"},
                                                                   {"multipart", "mixed"},
                                                                   {"multipart", "related"},
                                                                   {"multipart", "signed"},
                                                                   {"", ""}};

// Each pointer owns its table, and the getters return references into it. Such a reference must
// not be kept past the table's finalisation or a repeated initialisation.
CVector<CString>* g_pvecstrSIPMETHODTYPE = nullptr;
CVector<CString>* g_pvecstrSIPEVENTTYPE = nullptr;
CVector<CString>* g_pvecstrSIPOPTIONTAG = nullptr;
CVector<CString>* g_pvecstrSIP_REQUEST_DISPOSITION_DIRECTIVE = nullptr;
CVector<CString>* g_pvecstrSIPFEATURETAG = nullptr;
CVector<SSipMediaTypeStr>* g_pvecstSIPMEDIATYPE = nullptr;

namespace
{
// The getters return references, so a miss needs an object that outlives the call. This one is
// built on first use and shared by the misses of all tables.
const CString& EmptyText()
{
    static const CString s_strEmpty;
    return s_strEmpty;
}

// Takes the pointer by reference so that it can be cleared after the delete. A second call then
// does nothing, and the getters can tell from the null that the table is gone.
template <class T>
void FinalizeTable(CVector<T>*& rpvecTable)
{
    if (rpvecTable != nullptr)
    {
        rpvecTable->EraseAll();
        delete rpvecTable;
        rpvecTable = nullptr;
    }
}

// Builds the run-time copy of uCount rows; the rows appended before a failure stay.
QvResult InitializeTable(CVector<CString>*& rpvecTable, const char* const* ppszRows, unsigned uCount)
{
    // Dropping an earlier table first keeps a repeated initialisation from leaking it.
    FinalizeTable(rpvecTable);
    rpvecTable = new (std::nothrow) CVector<CString>();
    if (rpvecTable == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    rpvecTable->ReserveCapacity(uCount);
    for (unsigned u = 0; u < uCount; ++u)
    {
        // Rows must go in by table order, because the index is the only link back to the value. If
        // row 5 fails, the table stays with rows 0 to 4 and the caller gets the error.
        const QvResult res = rpvecTable->Append(CString(ppszRows[u]));
        if (QV_FAILED(res))
        {
            return res;
        }
    }
    return resS_OK;
}
}  // namespace

// Walks rows and bits in step. uUnknown is both the stop mark and the result of a miss, so it must
// be a single bit and the table needs a row for each bit below it. For "bye" in the method table,
// row 0 fails, uCandidate becomes 2 and row 1 matches, giving 0x2.
unsigned int GetEnumFromString(const char* pszText, const char* const* ppszTable, unsigned int uUnknown)
{
    unsigned int uCandidate = 1;
    if (pszText == nullptr)
    {
        return uUnknown;
    }
    for (unsigned u = 0; uCandidate < uUnknown; ++u, uCandidate <<= 1)
    {
        if (QvStringCaseCompare(pszText, ppszTable[u]) == 0)
        {
            return uCandidate;
        }
    }
    // Here uCandidate has reached uUnknown: for the methods, 1 shifted 16 times is 0x10000. The
    // loop ends before the closing row is compared.
    return uCandidate;
}

// Counts the shifts until at most 1 is left. 0x10 needs four and gives 4; 0x14, with two bits set,
// runs 20, 10, 5, 2, 1 and gives 4 as well, since the lower bit just falls out.
unsigned int GetLinearEnumFromBitmask32(unsigned int uValue)
{
    unsigned int uIndex = 0;
    while (uValue > 1)
    {
        uValue >>= 1;
        ++uIndex;
    }
    return uIndex;
}

const CString& GetStringFromEnum(unsigned int uValue, CVector<CString>* pvecstrTable, unsigned int uUnknown)
{
    // Clamping sends stray high bits to the closing row: for the methods 0x30000 becomes 0x10000
    // and so index 16, not 17.
    const unsigned int uIndex = GetLinearEnumFromBitmask32(uValue < uUnknown ? uValue : uUnknown);
    // The size is tested as well as the pointer, because an initialisation that failed part-way
    // leaves a table with fewer rows.
    if (pvecstrTable == nullptr || uIndex >= pvecstrTable->GetSize())
    {
        return EmptyText();
    }
    return *pvecstrTable->GetAt(uIndex);
}

ESipMethodType GetMethodType(const char* pszText)
{
    return static_cast<ESipMethodType>(GetEnumFromString(pszText, g_aszSIPMETHODTYPE, eSIPMETHODTYPE_UNKNOWN));
}

ESipEventType GetEventType(const char* pszText)
{
    return static_cast<ESipEventType>(GetEnumFromString(pszText, g_aszSIPEVENTTYPE, eSIPEVENTTYPE_UNKNOWN));
}

ESipOptionTag GetOptionTag(const char* pszText)
{
    return static_cast<ESipOptionTag>(GetEnumFromString(pszText, g_aszSIPOPTIONTAG, eSIPOPTIONTAG_UNKNOWN));
}

ERequestDispositionDirective GetRequestDispositionDirective(const char* pszText)
{
    return static_cast<ERequestDispositionDirective>(
        GetEnumFromString(pszText, g_aszSIP_REQUEST_DISPOSITION_DIRECTIVE, eDIRECTIVE_UNKNOWN));
}

// Cannot use GetEnumFromString, which returns bits: class is row 7 and must give 7, not 0x80.
ESipFeatureTag GetFeatureTag(const char* pszText)
{
    if (pszText == nullptr)
    {
        return eSIPFEATURETAG_UNKNOWN;
    }
    for (unsigned u = 0; u < uSIPFEATURETAG_ROWS; ++u)
    {
        if (QvStringCaseCompare(pszText, g_aszSIPFEATURETAG[u]) == 0)
        {
            return static_cast<ESipFeatureTag>(u);
        }
    }
    return eSIPFEATURETAG_UNKNOWN;
}

// Both parts must match in the same row, since the type alone is ambiguous: 21 rows have
// application. The pair message and sip matches at row 22, by which time uCandidate has been
// shifted to 0x400000.
ESipMediaType GetMediaType(const char* pszType, const char* pszSubType)
{
    unsigned int uCandidate = 1;
    if (pszType == nullptr || pszSubType == nullptr)
    {
        return eSIPMEDIATYPE_UNKNOWN;
    }
    for (unsigned u = 0; u < uSIPMEDIATYPE_ROWS; ++u, uCandidate <<= 1)
    {
        if (QvStringCaseCompare(pszType, g_astSIPMEDIATYPE[u].pszMType) == 0 &&
            QvStringCaseCompare(pszSubType, g_astSIPMEDIATYPE[u].pszMSubType) == 0)
        {
            return static_cast<ESipMediaType>(uCandidate);
        }
    }
    return eSIPMEDIATYPE_UNKNOWN;
}

const CString& GetMethodType(ESipMethodType eValue)
{
    return GetStringFromEnum(eValue, g_pvecstrSIPMETHODTYPE, eSIPMETHODTYPE_UNKNOWN);
}

const CString& GetEventType(ESipEventType eValue)
{
    return GetStringFromEnum(eValue, g_pvecstrSIPEVENTTYPE, eSIPEVENTTYPE_UNKNOWN);
}

const CString& GetOptionTag(ESipOptionTag eValue)
{
    return GetStringFromEnum(eValue, g_pvecstrSIPOPTIONTAG, eSIPOPTIONTAG_UNKNOWN);
}

const CString& GetRequestDispositionDirective(ERequestDispositionDirective eValue)
{
    return GetStringFromEnum(eValue, g_pvecstrSIP_REQUEST_DISPOSITION_DIRECTIVE, eDIRECTIVE_UNKNOWN);
}

const CString& GetFeatureTag(ESipFeatureTag eValue)
{
    // The unsigned cast turns a negative value into a large index that the size check rejects. The
    // unknown value 24 is rejected as well, because the copy holds just rows 0 to 23.
    const unsigned int uIndex = static_cast<unsigned int>(eValue);
    if (g_pvecstrSIPFEATURETAG == nullptr || uIndex >= g_pvecstrSIPFEATURETAG->GetSize())
    {
        return EmptyText();
    }
    return *g_pvecstrSIPFEATURETAG->GetAt(uIndex);
}

namespace
{
// Serves both media getters, so the type and subtype of one value come from the same row. The
// unknown value leads to index 28, the closing pair; null means that there is no table or that it
// is too short.
const SSipMediaTypeStr* MediaRow(ESipMediaType eValue)
{
    const unsigned int uValue = static_cast<unsigned int>(eValue);
    const unsigned int uIndex = GetLinearEnumFromBitmask32(
        uValue < eSIPMEDIATYPE_UNKNOWN ? uValue : static_cast<unsigned int>(eSIPMEDIATYPE_UNKNOWN));
    if (g_pvecstSIPMEDIATYPE == nullptr || uIndex >= g_pvecstSIPMEDIATYPE->GetSize())
    {
        return nullptr;
    }
    return g_pvecstSIPMEDIATYPE->GetAt(uIndex);
}
}  // namespace

const CString& GetMediaMType(ESipMediaType eValue)
{
    const SSipMediaTypeStr* pstRow = MediaRow(eValue);
    return pstRow != nullptr ? pstRow->m_strMType : EmptyText();
}

const CString& GetMediaMSubType(ESipMediaType eValue)
{
    const SSipMediaTypeStr* pstRow = MediaRow(eValue);
    return pstRow != nullptr ? pstRow->m_strMSubType : EmptyText();
}

// The + 1 copies the closing row too, so that the unknown value 0x40000, index 18, has an entry of
// its own.
QvResult InitializeSipOptionTags()
{
    return InitializeTable(g_pvecstrSIPOPTIONTAG, g_aszSIPOPTIONTAG, uSIPOPTIONTAG_ROWS + 1);
}

// Succeeds even when the table was never built, since FinalizeTable accepts a null pointer.
QvResult FinalizeSipOptionTags()
{
    FinalizeTable(g_pvecstrSIPOPTIONTAG);
    return resS_OK;
}

QvResult InitializeSipFeatureTags()
{
    // Only the real rows: the unknown index has no text.
    return InitializeTable(g_pvecstrSIPFEATURETAG, g_aszSIPFEATURETAG, uSIPFEATURETAG_ROWS);
}

QvResult FinalizeSipFeatureTags()
{
    FinalizeTable(g_pvecstrSIPFEATURETAG);
    return resS_OK;
}

QvResult InitializeSipRequestDispositionDirectives()
{
    return InitializeTable(g_pvecstrSIP_REQUEST_DISPOSITION_DIRECTIVE, g_aszSIP_REQUEST_DISPOSITION_DIRECTIVE,
                           uSIP_REQUEST_DISPOSITION_DIRECTIVE_ROWS + 1);
}

QvResult FinalizeSipRequestDispositionDirectives()
{
    FinalizeTable(g_pvecstrSIP_REQUEST_DISPOSITION_DIRECTIVE);
    return resS_OK;
}

QvResult InitializeSipMethodTypes()
{
    return InitializeTable(g_pvecstrSIPMETHODTYPE, g_aszSIPMETHODTYPE, uSIPMETHODTYPE_ROWS + 1);
}

QvResult FinalizeSipMethodTypes()
{
    FinalizeTable(g_pvecstrSIPMETHODTYPE);
    return resS_OK;
}

// Repeats the steps of InitializeTable because that routine builds each row from one string, while
// a row here needs two.
QvResult InitializeSipMediaTypes()
{
    FinalizeTable(g_pvecstSIPMEDIATYPE);
    g_pvecstSIPMEDIATYPE = new (std::nothrow) CVector<SSipMediaTypeStr>();
    if (g_pvecstSIPMEDIATYPE == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    g_pvecstSIPMEDIATYPE->ReserveCapacity(uSIPMEDIATYPE_ROWS + 1);
    // The <= takes in the closing pair, which makes 29 rows and matches the capacity reserved
    // above.
    for (unsigned u = 0; u <= uSIPMEDIATYPE_ROWS; ++u)
    {
        const QvResult res = g_pvecstSIPMEDIATYPE->Append(
            SSipMediaTypeStr(g_astSIPMEDIATYPE[u].pszMType, g_astSIPMEDIATYPE[u].pszMSubType));
        if (QV_FAILED(res))
        {
            return res;
        }
    }
    return resS_OK;
}

QvResult FinalizeSipMediaTypes()
{
    FinalizeTable(g_pvecstSIPMEDIATYPE);
    return resS_OK;
}

QvResult InitializeSipEventTypes()
{
    return InitializeTable(g_pvecstrSIPEVENTTYPE, g_aszSIPEVENTTYPE, uSIPEVENTTYPE_ROWS + 1);
}

QvResult FinalizeSipEventTypes()
{
    FinalizeTable(g_pvecstrSIPEVENTTYPE);
    return resS_OK;
}
