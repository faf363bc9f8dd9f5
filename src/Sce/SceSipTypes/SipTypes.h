// The engine's SIP vocabulary: methods, event packages, option tags, body types,
// request-disposition directives and feature tags as small values, so that a set of them is one
// 32-bit word. Row i of a bit table has the value 1 << i and the bit after the last row is the
// table's unknown value; feature tags are a plain index with 24 as unknown.
//
// Text to value reads the constant tables and works at any time; value to text reads copies
// that the start-up steps below build and that live until their finalisation.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"

enum ESipMethodType
{
    eSIPMETHODTYPE_ACK = 0x1,
    eSIPMETHODTYPE_BYE = 0x2,
    eSIPMETHODTYPE_CANCEL = 0x4,
    eSIPMETHODTYPE_INFO = 0x8,
    eSIPMETHODTYPE_INVITE = 0x10,
    eSIPMETHODTYPE_MESSAGE = 0x20,
    eSIPMETHODTYPE_NOTIFY = 0x40,
    eSIPMETHODTYPE_OPTIONS = 0x80,
    eSIPMETHODTYPE_PING = 0x100,
    eSIPMETHODTYPE_PRACK = 0x200,
    eSIPMETHODTYPE_PUBLISH = 0x400,
    eSIPMETHODTYPE_REFER = 0x800,
    eSIPMETHODTYPE_REGISTER = 0x1000,
    eSIPMETHODTYPE_SERVICE = 0x2000,
    eSIPMETHODTYPE_SUBSCRIBE = 0x4000,
    eSIPMETHODTYPE_UPDATE = 0x8000,
    eSIPMETHODTYPE_UNKNOWN = 0x10000
};

enum ESipEventType
{
    eSIPEVENTTYPE_CONFERENCE = 0x1,
    eSIPEVENTTYPE_DIALOG = 0x2,
    eSIPEVENTTYPE_KPML = 0x4,
    eSIPEVENTTYPE_MESSAGE_SUMMARY = 0x8,
    eSIPEVENTTYPE_POC_SETTINGS = 0x10,
    eSIPEVENTTYPE_PRESENCE = 0x20,
    eSIPEVENTTYPE_PRESENCE_WINFO = 0x40,
    eSIPEVENTTYPE_REFER = 0x80,
    eSIPEVENTTYPE_REG = 0x100,
    eSIPEVENTTYPE_SIEMENS_RTP_STATS = 0x200,
    eSIPEVENTTYPE_SPIRITS_INDPS = 0x400,
    eSIPEVENTTYPE_SPIRITS_USER_PROF = 0x800,
    eSIPEVENTTYPE_WINFO = 0x1000,
    eSIPEVENTTYPE_XCAP_DIFF = 0x2000,
    eSIPEVENTTYPE_UNKNOWN = 0x4000
};

enum ESipOptionTag
{
    eSIPOPTIONTAG_100REL = 0x1,
    eSIPOPTIONTAG_EARLY_SESSION = 0x2,
    eSIPOPTIONTAG_EVENTLIST = 0x4,
    eSIPOPTIONTAG_FROM_CHANGE = 0x8,
    eSIPOPTIONTAG_GRUU = 0x10,
    eSIPOPTIONTAG_HISTINFO = 0x20,
    eSIPOPTIONTAG_JOIN = 0x40,
    eSIPOPTIONTAG_NOREFERSUB = 0x80,
    eSIPOPTIONTAG_PATH = 0x100,
    eSIPOPTIONTAG_PRECONDITION = 0x200,
    eSIPOPTIONTAG_PREF = 0x400,
    eSIPOPTIONTAG_PRIVACY = 0x800,
    eSIPOPTIONTAG_REPLACES = 0x1000,
    eSIPOPTIONTAG_RESOURCE_PRIORITY = 0x2000,
    eSIPOPTIONTAG_SDP_ANAT = 0x4000,
    eSIPOPTIONTAG_SEC_AGREE = 0x8000,
    eSIPOPTIONTAG_TDIALOG = 0x10000,
    eSIPOPTIONTAG_TIMER = 0x20000,
    eSIPOPTIONTAG_UNKNOWN = 0x40000
};

enum ESipMediaType
{
    eSIPMEDIATYPE_APPLICATION_CONFERENCE_INFO_XML = 0x1,
    eSIPMEDIATYPE_APPLICATION_CPL_XML = 0x2,
    eSIPMEDIATYPE_APPLICATION_DIALOG_INFO_XML = 0x4,
    eSIPMEDIATYPE_APPLICATION_IM_ISCOMPOSING_XML = 0x8,
    eSIPMEDIATYPE_APPLICATION_KPML_REQUEST_XML = 0x10,
    eSIPMEDIATYPE_APPLICATION_KPML_RESPONSE_XML = 0x20,
    eSIPMEDIATYPE_APPLICATION_PIDF_XML = 0x40,
    eSIPMEDIATYPE_APPLICATION_PIDF_DIFF_XML = 0x80,
    eSIPMEDIATYPE_APPLICATION_PKCS10 = 0x100,
    eSIPMEDIATYPE_APPLICATION_PKCS7_MIME = 0x200,
    eSIPMEDIATYPE_APPLICATION_PKCS7_SIGNATURE = 0x400,
    eSIPMEDIATYPE_APPLICATION_POC_SETTINGS_XML = 0x800,
    eSIPMEDIATYPE_APPLICATION_REGINFO_XML = 0x1000,
    eSIPMEDIATYPE_APPLICATION_RESOURCE_LISTS_XML = 0x2000,
    eSIPMEDIATYPE_APPLICATION_RLMI_XML = 0x4000,
    eSIPMEDIATYPE_APPLICATION_RLS_SERVICES_XML = 0x8000,
    eSIPMEDIATYPE_APPLICATION_SDP = 0x10000,
    eSIPMEDIATYPE_APPLICATION_SIMPLE_FILTER_XML = 0x20000,
    eSIPMEDIATYPE_APPLICATION_SIMPLE_MESSAGE_SUMMARY = 0x40000,
    eSIPMEDIATYPE_APPLICATION_WATCHERINFO_XML = 0x80000,
    eSIPMEDIATYPE_APPLICATION_XCAP_DIFF_XML = 0x100000,
    eSIPMEDIATYPE_MESSAGE_CPIM = 0x200000,
    eSIPMEDIATYPE_MESSAGE_SIP = 0x400000,
    eSIPMEDIATYPE_MESSAGE_SIPFRAG = 0x800000,
    eSIPMEDIATYPE_MULTIPART_ALTERNATIVE = 0x1000000,
    eSIPMEDIATYPE_MULTIPART_MIXED = 0x2000000,
    eSIPMEDIATYPE_MULTIPART_RELATED = 0x4000000,
    eSIPMEDIATYPE_MULTIPART_SIGNED = 0x8000000,
    eSIPMEDIATYPE_UNKNOWN = 0x10000000
};

enum ESipFeatureTag
{
    eSIPFEATURETAG_AUDIO = 0,
    eSIPFEATURETAG_APPLICATION = 1,
    eSIPFEATURETAG_DATA = 2,
    eSIPFEATURETAG_CONTROL = 3,
    eSIPFEATURETAG_VIDEO = 4,
    eSIPFEATURETAG_TEXT = 5,
    eSIPFEATURETAG_AUTOMATA = 6,
    eSIPFEATURETAG_CLASS = 7,
    eSIPFEATURETAG_DUPLEX = 8,
    eSIPFEATURETAG_MOBILITY = 9,
    eSIPFEATURETAG_DESCRIPTION = 10,
    eSIPFEATURETAG_EVENTS = 11,
    eSIPFEATURETAG_PRIORITY = 12,
    eSIPFEATURETAG_METHODS = 13,
    eSIPFEATURETAG_EXTENSIONS = 14,
    eSIPFEATURETAG_SCHEMES = 15,
    eSIPFEATURETAG_ACTOR = 16,
    eSIPFEATURETAG_ISFOCUS = 17,
    eSIPFEATURETAG_LANGUAGE = 18,
    eSIPFEATURETAG_TYPE = 19,
    eSIPFEATURETAG_SIP_BYELESS = 20,
    eSIPFEATURETAG_SIP_RENDERING = 21,
    eSIPFEATURETAG_SIP_MESSAGE = 22,
    eSIPFEATURETAG_SIP_INSTANCE = 23,
    eSIPFEATURETAG_UNKNOWN = 24
};

enum ERequestDispositionDirective
{
    eDIRECTIVE_PROXY = 0x1,
    eDIRECTIVE_REDIRECT = 0x2,
    eDIRECTIVE_CANCEL = 0x4,
    eDIRECTIVE_NO_CANCEL = 0x8,
    eDIRECTIVE_FORK = 0x10,
    eDIRECTIVE_NO_FORK = 0x20,
    eDIRECTIVE_RECURSE = 0x40,
    eDIRECTIVE_NO_RECURSE = 0x80,
    eDIRECTIVE_PARALLEL = 0x100,
    eDIRECTIVE_SEQUENTIAL = 0x200,
    eDIRECTIVE_QUEUE = 0x400,
    eDIRECTIVE_NO_QUEUE = 0x800,
    eDIRECTIVE_UNKNOWN = 0x1000
};

// Row counts of the tables (without their closing empty row).
constexpr unsigned uSIPMETHODTYPE_ROWS = 16;
constexpr unsigned uSIPEVENTTYPE_ROWS = 14;
constexpr unsigned uSIPOPTIONTAG_ROWS = 18;
constexpr unsigned uSIPMEDIATYPE_ROWS = 28;
constexpr unsigned uSIPFEATURETAG_ROWS = 24;
constexpr unsigned uSIP_REQUEST_DISPOSITION_DIRECTIVE_ROWS = 12;

// One media row: type and subtype.
struct SSipMediaTypeStr
{
    SSipMediaTypeStr() {}
    SSipMediaTypeStr(const char* pszType, const char* pszSubType) : m_strMType(pszType), m_strMSubType(pszSubType) {}

    CString m_strMType;
    CString m_strMSubType;
};

struct SSipMediaTypeSz
{
    const char* pszMType;
    const char* pszMSubType;
};

// Constant tables in row order, each closed by an empty row.
extern const char* const g_aszSIPMETHODTYPE[uSIPMETHODTYPE_ROWS + 1];
extern const char* const g_aszSIPEVENTTYPE[uSIPEVENTTYPE_ROWS + 1];
extern const char* const g_aszSIPOPTIONTAG[uSIPOPTIONTAG_ROWS + 1];
extern const char* const g_aszSIPFEATURETAG[uSIPFEATURETAG_ROWS + 1];
extern const char* const g_aszSIP_REQUEST_DISPOSITION_DIRECTIVE[uSIP_REQUEST_DISPOSITION_DIRECTIVE_ROWS + 1];
extern const SSipMediaTypeSz g_astSIPMEDIATYPE[uSIPMEDIATYPE_ROWS + 1];

// Run-time copies; null outside the start-up steps' lifetime.
extern CVector<CString>* g_pvecstrSIPMETHODTYPE;
extern CVector<CString>* g_pvecstrSIPEVENTTYPE;
extern CVector<CString>* g_pvecstrSIPOPTIONTAG;
extern CVector<CString>* g_pvecstrSIP_REQUEST_DISPOSITION_DIRECTIVE;
extern CVector<CString>* g_pvecstrSIPFEATURETAG;
extern CVector<SSipMediaTypeStr>* g_pvecstSIPMEDIATYPE;

// ---- Text to value (case ignored; a text outside the table gives the unknown value) ----
ESipMethodType GetMethodType(const char* pszText);
ESipEventType GetEventType(const char* pszText);
ESipOptionTag GetOptionTag(const char* pszText);
ERequestDispositionDirective GetRequestDispositionDirective(const char* pszText);
ESipFeatureTag GetFeatureTag(const char* pszText);
ESipMediaType GetMediaType(const char* pszType, const char* pszSubType);

// ---- Value to text (several bits: the highest one's text; unknown or above: empty) ----
const CString& GetMethodType(ESipMethodType eValue);
const CString& GetEventType(ESipEventType eValue);
const CString& GetOptionTag(ESipOptionTag eValue);
const CString& GetRequestDispositionDirective(ERequestDispositionDirective eValue);
// eSIPFEATURETAG_UNKNOWN has no row: the empty text.
const CString& GetFeatureTag(ESipFeatureTag eValue);
const CString& GetMediaMType(ESipMediaType eValue);
const CString& GetMediaMSubType(ESipMediaType eValue);

// ---- Shared routines ----
unsigned int GetEnumFromString(const char* pszText, const char* const* ppszTable, unsigned int uUnknown);
// The empty text when the table is missing or has no entry at the value's index.
const CString& GetStringFromEnum(unsigned int uValue, CVector<CString>* pvecstrTable, unsigned int uUnknown);
// Index of the highest set bit; 0 for 0 and 1.
unsigned int GetLinearEnumFromBitmask32(unsigned int uValue);

// ---- Start-up steps (rows of the engine core's module table) ----
QvResult InitializeSipOptionTags();
QvResult FinalizeSipOptionTags();
QvResult InitializeSipFeatureTags();
QvResult FinalizeSipFeatureTags();
QvResult InitializeSipRequestDispositionDirectives();
QvResult FinalizeSipRequestDispositionDirectives();
QvResult InitializeSipMethodTypes();
QvResult FinalizeSipMethodTypes();
QvResult InitializeSipMediaTypes();
QvResult FinalizeSipMediaTypes();
QvResult InitializeSipEventTypes();
QvResult FinalizeSipEventTypes();
