/*
 * Gives typed access to one SIP account kept as an XML element, whose settings are the text of
 * named child elements. Most getters and setters go through a few generic accessors, which take
 * the mutex, find the element by its path and convert the text. Setters also add bits to
 * m_uChangeMask, which tell what kind of setting was edited; a default stored by a getter leaves
 * the mask as it was. Methods call each other with the mutex held, so it must allow the same
 * thread to lock it again. The object counts its references, is listed with its owner as a view,
 * and can switch to a private copy of the element.
 */
#include "ZevEngine/Config/CZezuzAccountSettings.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/Xml/CXmlElement.h"
#include "Framework/Xml/IXmlDocument.h"
#include "Framework/Kernel/CMutex.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/Config/CZezuzSettingsHelper.h"
#include "ZevEngine/Config/ZevConfigTrace.h"

// Indexed by codec id; the highest number is offered first. Wi-Fi therefore starts with ids 3, 6,
// 4, 5, 0, 1, 2, 7, and packet data with 7, 2, 0, 1, 4, 5, 6, 3. The numbers within a table are
// distinct, so the order has no ties.
const uint32_t CZezuzAccountSettings::g_auWIFI_CODEC_DEFAULT_PRIORITY[eCODEC_COUNT] = {4, 3, 2, 8, 6, 5, 7, 1};
const uint32_t CZezuzAccountSettings::g_auGPRS_CODEC_DEFAULT_PRIORITY[eCODEC_COUNT] = {6, 5, 7, 1, 4, 3, 2, 8};

namespace
{
// Index 0 is Wi-Fi and 1 is packet data. GetCodecs and SetCodecs map the enum to these indexes,
// while GroupName compares the index with ePACKET_DATA, so the two agree only while that
// enumerator is 1.
const uint32_t* const g_panCODEC_DEFAULT_PRIORITY[2] = {CZezuzAccountSettings::g_auWIFI_CODEC_DEFAULT_PRIORITY,
                                                        CZezuzAccountSettings::g_auGPRS_CODEC_DEFAULT_PRIORITY};
// The same range is written as text by CreateEmptyAccountStructure; change both together.
const uint16_t g_uDEFAULT_RTP_FIRST = 10000;
const uint16_t g_uDEFAULT_RTP_LAST = 10050;

CXmlElement* Append(CXmlElement* pParent, const char* pszName, const char* pszValue)
{
    return CZezuzSettingsHelper::AppendElement(pParent, pszName, pszValue);
}

CXmlElement* AppendUint(CXmlElement* pParent, const char* pszName, uint32_t uValue)
{
    return CZezuzSettingsHelper::AppendUint(pParent, pszName, uValue);
}

const char* GroupName(uint32_t eGroup)
{
    return eGroup == CZezuzAccountSettings::ePACKET_DATA ? "PacketData" : "Wifi";
}

// A new account's codec: on, at its group's default priority.
CZezuzAccountSettings::SCodecDescriptor DefaultCodec(uint32_t uGroup, uint32_t uCodec)
{
    return {uCodec, true, g_panCODEC_DEFAULT_PRIORITY[uGroup][uCodec]};
}

// Kept sorted by descending priority; an equal one goes before those present.
void InsertByPriority(CVector<CZezuzAccountSettings::SCodecDescriptor>& rList,
                      const CZezuzAccountSettings::SCodecDescriptor& rst)
{
    unsigned uAt = 0;
    // Putting priority 6 into 8, 6, 5 stops at index 1 and gives 8, 6 (new), 6, 5.
    while (uAt < rList.GetSize() && rList[uAt].uPriority > rst.uPriority)
    {
        ++uAt;
    }
    rList.Insert(uAt, rst);
}

// A codec entry's value, null when the entry or the value is missing.
const CXmlElement* CodecValue(CXmlElement* pCodec, const char* pszName)
{
    return pCodec != nullptr ? CZezuzSettingsHelper::FindChildElement(pCodec, 0, pszName, nullptr) : nullptr;
}

// A default a getter writes into an account it reads is no edit of it: the value is stored, the
// change mask is left as it was, so a page only looked at asks nothing and resets nothing.
class CDefaultWrite
{
public:
    // Keeps the mask as it is on entry and puts it back on leaving the scope, dropping any bits
    // set in between. Declare it after the lock: locals are destroyed in reverse order, so the
    // mask is restored while the mutex is still held.
    explicit CDefaultWrite(uint32_t& ruMask) : m_ruMask(ruMask), m_uKept(ruMask) {}
    ~CDefaultWrite() { m_ruMask = m_uKept; }
    CDefaultWrite(const CDefaultWrite&) = delete;
    CDefaultWrite& operator=(const CDefaultWrite&) = delete;

private:
    uint32_t& m_ruMask;
    const uint32_t m_uKept;
};

// Empty (the transport's default) or a decimal number up to 65535.
bool IsPortText(const char* psz)
{
    uint32_t uValue = 0;
    for (; *psz != '\0'; ++psz)
    {
        if (*psz < '0' || *psz > '9')
        {
            return false;
        }
        uValue = uValue * 10 + static_cast<uint32_t>(*psz - '0');
        // Tested after each digit, so the sum stays below 655360 and cannot overflow, however long
        // the text is. "65535" passes, "65536" fails at its last digit, and leading zeros do no
        // harm.
        if (uValue > 65535)
        {
            return false;
        }
    }
    return true;
}
}  // namespace

// Starts with one reference, which belongs to the creator. An element without children is taken
// for a new account and filled with the defaults before the owner learns of the view. The owner
// may be null; the view is then listed nowhere.
CZezuzAccountSettings::CZezuzAccountSettings(CZezuzSettings* pOwner, CMutex& rMutex, CXmlElement& rElement)
    : m_pOwner(pOwner), m_rMutex(rMutex), m_pElement(&rElement), m_uChangeMask(0), m_uRefs(1)
{
    CScopedLock lock(m_rMutex);
    if (m_pElement->GetNumChildElement() == 0)
    {
        CreateEmptyAccountStructure();
    }
    if (m_pOwner != nullptr)
    {
        m_pOwner->AddView(this);
    }
}

CZezuzAccountSettings::~CZezuzAccountSettings()
{
    if (m_pOwner != nullptr)
    {
        m_pOwner->RemoveView(this);
    }
}

unsigned CZezuzAccountSettings::AddIfRef()
{
    // Relaxed order is enough, because a caller can only add a reference while one is already
    // held.
    return m_uRefs.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned CZezuzAccountSettings::ReleaseIfRef()
{
    // The acquire-release order makes what other threads did before their release visible to the
    // thread that deletes. The count is kept in a local because the member is gone after the
    // delete.
    const unsigned uLeft = m_uRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (uLeft == 0)
    {
        delete this;
    }
    return uLeft;
}

// Copies the account element into a document of this object's own and points m_pElement at it, so
// the object no longer depends on the tree it was opened on. Later setters change only the copy. A
// second call does nothing, so edits made to the copy are kept.
void CZezuzAccountSettings::KeepPrivateCopy()
{
    CScopedLock lock(m_rMutex);
    if (m_spPrivateCopy != nullptr)
    {
        return;
    }
    CSharedPtr<IXmlDocument> spDocument = CreateShared<IXmlDocument>(CLSID_CXmlDocument, IID_IXmlDocument);
    CXmlElement* pRoot = spDocument != nullptr ? spDocument->CreateRootElement(nullptr, nullptr, "Accounts") : nullptr;
    CXmlElement* pCopy = pRoot != nullptr
                             ? pRoot->CreateElement(*m_pElement, CXmlElement::eLAST_CHILD,
                                                    CXmlElement::eNSDECLARE_OPTIMIZE, CXmlElement::eNSDECL_NEW_ELEMENT)
                             : nullptr;
    if (pCopy == nullptr)
    {
        // Out of memory: an empty account rather than one over a freed element.
        pCopy = pRoot != nullptr ? Append(pRoot, "Account", nullptr) : nullptr;
    }
    QvAssert(pCopy != nullptr);
    // The document owns the copied element, so it has to be held for as long as m_pElement points
    // into it.
    m_spPrivateCopy = std::move(spDocument);
    m_pElement = pCopy;
    // True for the empty fallback element, and also when the copied account had no children.
    if (m_pElement != nullptr && m_pElement->GetNumChildElement() == 0)
    {
        CreateEmptyAccountStructure();
    }
}

// Appends without looking for what is there, so it may only run on an element with no children;
// otherwise names would appear twice. Both callers test for that first. The change mask is not
// touched: a new account starts with no edit recorded.
void CZezuzAccountSettings::CreateEmptyAccountStructure()
{
    CScopedLock lock(m_rMutex);
    CXmlElement* p = m_pElement;
    Append(p, "Enabled", "0");
    Append(p, "SortOrder", "0");
    Append(p, "Name", "Empty");
    Append(p, "Username", "");
    Append(p, "AuthUsername", "");
    Append(p, "Password", "");
    Append(p, "DisplayName", "");
    CXmlElement* pRegistrar = Append(p, "Registrar", nullptr);
    Append(pRegistrar, "Address", "");
    Append(pRegistrar, "Port", "5060");
    Append(pRegistrar, "RegistrationTimerS", "120");
    Append(pRegistrar, "UseRport", "0");
    CXmlElement* pProxy = Append(p, "Proxy", nullptr);
    Append(pProxy, "Address", "");
    Append(pProxy, "Port", "5060");
    Append(pProxy, "SendThroughDomain", "0");
    Append(pProxy, "Enabled", "0");
    // One of the three flags is "1", the form SetDtmfTransportMethod keeps to.
    CXmlElement* pDtmf = Append(p, "DtmfTransportMethod", nullptr);
    Append(pDtmf, "SipInfo", "0");
    Append(pDtmf, "RtpNte", "1");
    Append(pDtmf, "RtpInband", "0");
    Append(p, "VoicemailNumber", "");
    Append(p, "Transport", "1");
    // The same range that GetLocalSipPortRange works out for a transport other than TLS: 5060 and
    // ten ports on.
    Append(p, "LocalSipPortRangeStart", "5060");
    Append(p, "LocalSipPortRangeEnd", "5070");
    Append(p, "RtpPortsStart", "10000");
    Append(p, "RtpPortsEnd", "10050");
    CXmlElement* pSecurity = Append(p, "Security", nullptr);
    Append(pSecurity, "SrtpMode", "0");
    Append(pSecurity, "ForceSipScheme", "0");
    // Each account gets its own key rather than one shared by every installation.
    Append(pSecurity, "SrtpPsk", CZezuzSettings::NewSrtpPsk().CStr());
    Append(pSecurity, "TlsCertificateLabel", "");
    CXmlElement* pCodecs = Append(p, "Codecs", nullptr);
    Append(pCodecs, "IlbcMode", "0");
    Append(pCodecs, "G729CodecVad", "0");
    for (uint32_t uGroup = 0; uGroup < 2; ++uGroup)
    {
        CXmlElement* pGroup = Append(pCodecs, GroupName(uGroup), nullptr);
        // Entries are written in id order, so the entry at position i holds codec i. WriteCodecs
        // updates by position and GetCodecs fills up a short list by position, and both count on
        // this.
        for (uint32_t uCodec = 0; uCodec < eCODEC_COUNT; ++uCodec)
        {
            const SCodecDescriptor st = DefaultCodec(uGroup, uCodec);
            CXmlElement* pCodec = Append(pGroup, "Codec", nullptr);
            AppendUint(pCodec, "Id", st.eCodec);
            Append(pCodec, "Enabled", st.bEnabled ? "1" : "0");
            AppendUint(pCodec, "Priority", st.uPriority);
        }
    }
    Append(p, "ForceSendrecv", "0");
    Append(p, "BalanceTtlS", "0");
    Append(p, "ProvisioningTtlS", "0");
    CXmlElement* pPresence = Append(p, "Presence", nullptr);
    Append(pPresence, "Enabled", "0");
    Append(pPresence, "PublicationTimerS", "120");
    CXmlElement* pAutoStatus = Append(pPresence, "AutoStatus", nullptr);
    Append(pAutoStatus, "InCall", "0");
    Append(pAutoStatus, "DoNotDisturbMode", "0");
    Append(pPresence, "AuthorizationMode", "0");
    Append(pPresence, "UseVoipCredentials", "1");
    CXmlElement* pServer = Append(pPresence, "Server", nullptr);
    Append(pServer, "Address", "");
    Append(pServer, "Port", "0");
    Append(pPresence, "Username", "");
    Append(pPresence, "Password", "");
    CXmlElement* pXcap = Append(pPresence, "Xcap", nullptr);
    Append(pXcap, "Scheme", "http");
    Append(pXcap, "UrlRoot", "");
    Append(pXcap, "UseVoipCredentials", "1");
    CXmlElement* pXcapServer = Append(pXcap, "Server", nullptr);
    Append(pXcapServer, "Address", "");
    Append(pXcapServer, "Port", "0");
    Append(pXcap, "Username", "");
    Append(pXcap, "Password", "");
    // Both networks start with the same values, and these match the defaults passed by the
    // keep-alive getters.
    for (const char* pszGroup : {"KeepAliveWiFi", "KeepAlive3G"})
    {
        CXmlElement* pKeepAlive = Append(p, pszGroup, nullptr);
        Append(pKeepAlive, "Enabled", "1");
        Append(pKeepAlive, "UdpIntervalS", "15");
        Append(pKeepAlive, "TcpTlsIntervalS", "60");
    }
    CXmlElement* pMwi = Append(p, "Mwi", nullptr);
    Append(pMwi, "Enabled", "1");
    Append(p, "AddTransportTcp", "0");
}

// ---------------------------------------------------------------------------------------------
// Generic accessors (callers hold the mutex)

CXmlElement* CZezuzAccountSettings::Child(const char* pszName1, const char* pszName2, const char* pszName3)
{
    // Walks from the account element through up to three names and creates what is missing on the
    // way. The list ends at the first null, so a shorter path just leaves the later names null. A
    // getter that uses this can thus add an empty element, which it then treats as a value not
    // set.
    CXmlElement* pElement =
        CZezuzSettingsHelper::FindOrCreateElement(m_pElement, 0, pszName1, pszName2, pszName3, nullptr);
    QvAssert(pElement != nullptr);
    return pElement;
}

CString CZezuzAccountSettings::GetText(const char* pszName1, const char* pszName2)
{
    CScopedLock lock(m_rMutex);
    // A missing value reads empty and stays missing: reading an account writes nothing into it.
    return CZezuzSettings::TextOf(CZezuzSettingsHelper::FindChildElement(m_pElement, 0, pszName1, pszName2, nullptr));
}

// The mask bits add up over several edits; a mask of 0 stores the text without recording an edit.
// The element is created when missing.
void CZezuzAccountSettings::SetTextValue(uint32_t uMask, const char* pszText, const char* pszName1,
                                         const char* pszName2)
{
    CScopedLock lock(m_rMutex);
    m_uChangeMask |= uMask;
    CZezuzSettings::SetText(Child(pszName1, pszName2), pszText);
}

// An empty or missing value is filled in through the setter given, so pfnSetter must write the
// same path that is read here. With "Mwi/Enabled" missing, for instance, Child creates it,
// EnableMwi(true) stores 1, the mask is put back and true is returned. The next call reads the
// stored 1.
bool CZezuzAccountSettings::GetBool(bool bDefault, void (CZezuzAccountSettings::*pfnSetter)(bool), const char* pszName1,
                                    const char* pszName2)
{
    CScopedLock lock(m_rMutex);
    CXmlElement* pElement = Child(pszName1, pszName2);
    if (CZezuzSettings::IsEmpty(pElement))
    {
        // The setter marks its usual bits; this takes them out again when the method returns.
        CDefaultWrite keep(m_uChangeMask);
        (this->*pfnSetter)(bDefault);
        return bDefault;
    }
    return CZezuzSettings::ReadBool(pElement);
}

void CZezuzAccountSettings::SetBool(uint32_t uMask, bool bValue, const char* pszName1, const char* pszName2)
{
    CScopedLock lock(m_rMutex);
    m_uChangeMask |= uMask;
    CZezuzSettings::SetInt(Child(pszName1, pszName2), bValue ? 1 : 0);
}

// Works as GetBool does, for numbers. The setter must take a uint32_t, which is why 16-bit ports
// and enums pass a setter of the 32 form. Narrowing the result is left to the caller.
uint32_t CZezuzAccountSettings::GetUint(uint32_t uDefault, void (CZezuzAccountSettings::*pfnSetter)(uint32_t),
                                        const char* pszName1, const char* pszName2)
{
    CScopedLock lock(m_rMutex);
    CXmlElement* pElement = Child(pszName1, pszName2);
    if (CZezuzSettings::IsEmpty(pElement))
    {
        CDefaultWrite keep(m_uChangeMask);
        (this->*pfnSetter)(uDefault);
        return uDefault;
    }
    return CZezuzSettings::ReadUint(pElement);
}

void CZezuzAccountSettings::SetUintValue(uint32_t uMask, uint32_t uValue, const char* pszName1, const char* pszName2)
{
    CScopedLock lock(m_rMutex);
    m_uChangeMask |= uMask;
    CZezuzSettings::SetUint(Child(pszName1, pszName2), uValue);
}

// Used for the enum settings, which are stored as their number.
void CZezuzAccountSettings::SetIntValue(uint32_t uMask, int32_t nValue, const char* pszName1, const char* pszName2)
{
    CScopedLock lock(m_rMutex);
    m_uChangeMask |= uMask;
    CZezuzSettings::SetInt(Child(pszName1, pszName2), nValue);
}

// ---------------------------------------------------------------------------------------------
// Values

bool CZezuzAccountSettings::IsEnabled()
{
    CScopedLock lock(m_rMutex);
    CXmlElement* pElement = Child("Enabled");
    if (CZezuzSettings::IsEmpty(pElement))
    {
        // Enable takes two arguments and so does not fit GetBool's setter pointer. Passing false
        // for the second gives a mask of 0, so the stored default counts as no edit and needs no
        // CDefaultWrite.
        Enable(false, false);
        return false;
    }
    return CZezuzSettings::ReadBool(pElement);
}

void CZezuzAccountSettings::Enable(bool bEnable, bool bMarkChanged)
{
    SetBool(bMarkChanged ? uMASK_NEXT_USE : 0, bEnable, "Enabled");
}

CString CZezuzAccountSettings::GetAccountName()
{
    return GetText("Name");
}
void CZezuzAccountSettings::SetAccountName(const char* pszName, bool bMarkChanged)
{
    SetTextValue(bMarkChanged ? uMASK_NEXT_USE : 0, pszName, "Name");
}
CString CZezuzAccountSettings::GetUsername()
{
    return GetText("Username");
}
void CZezuzAccountSettings::SetUsername(const char* pszText)
{
    SetTextValue(uMASK_ALL, pszText, "Username");
}

// With bFallBack, an account without its own authentication name uses its user name. The lock
// spans both reads, so the two values belong to the same state of the account. Pass false to see
// what is really stored.
CString CZezuzAccountSettings::GetAuthenticationUsername(bool bFallBack)
{
    CScopedLock lock(m_rMutex);
    CString strName = GetText("AuthUsername");
    if (strName.IsEmpty() && bFallBack)
    {
        return GetUsername();
    }
    return strName;
}
void CZezuzAccountSettings::SetAuthenticationUsername(const char* pszText)
{
    SetTextValue(uMASK_ALL, pszText, "AuthUsername");
}
CString CZezuzAccountSettings::GetPassword()
{
    return GetText("Password");
}
void CZezuzAccountSettings::SetPassword(const char* pszText)
{
    SetTextValue(uMASK_ALL, pszText, "Password");
}
CString CZezuzAccountSettings::GetDisplayName()
{
    return GetText("DisplayName");
}
void CZezuzAccountSettings::SetDisplayName(const char* pszText)
{
    SetTextValue(uMASK_ALL, pszText, "DisplayName");
}
CString CZezuzAccountSettings::GetRegistrarAddress()
{
    return GetText("Registrar", "Address");
}
void CZezuzAccountSettings::SetRegistrarAddress(const char* pszText)
{
    SetTextValue(uMASK_ALL, pszText, "Registrar", "Address");
}
uint16_t CZezuzAccountSettings::GetRegistrarPort()
{
    // Port 0 is the default for a missing value, unlike the 5060 written into a new account.
    // IsPortText takes an empty port to mean the transport's own default.
    return static_cast<uint16_t>(GetUint(0, &CZezuzAccountSettings::SetRegistrarPort32, "Registrar", "Port"));
}
void CZezuzAccountSettings::SetRegistrarPort(uint16_t uPort)
{
    SetUintValue(uMASK_ALL, uPort, "Registrar", "Port");
}

// Returns the first problem found as a sentence, or an empty string when there is none. It looks
// at the stored text rather than calling the getters, because the port getters cast to 16 bits: a
// number such as 70000 would become 4464 and look like a usable port.
CString CZezuzAccountSettings::FindRegistrationProblem()
{
    CScopedLock lock(m_rMutex);
    // Proxy values count only while the proxy is enabled, so a bad port left behind in a disabled
    // proxy does not stop the account.
    const bool bProxy = IsProxyEnabled();
    CString strProblem;
    // Rows are tested from top to bottom and the first failure ends the search, so ports are
    // reported before addresses and names. A missing value reads as empty text and passes both
    // tests.
    const struct
    {
        const char* pszName1;
        const char* pszName2;
        const char* pszWhat;
        bool bPort;
        bool bUsed;
    } astValues[] = {
        {"Registrar", "Port", "registrar port", true, true},
        {"Proxy", "Port", "proxy port", true, bProxy},
        {"Registrar", "Address", "registrar address", false, true},
        {"Proxy", "Address", "proxy address", false, bProxy},
        {"Username", nullptr, "user name", false, true},
        {"AuthUsername", nullptr, "authentication user name", false, true},
        {"DisplayName", nullptr, "display name", false, true},
    };
    for (const auto& r : astValues)
    {
        if (!r.bUsed)
        {
            continue;
        }
        const CString strValue = GetText(r.pszName1, r.pszName2);
        if (r.bPort && !IsPortText(strValue.CStr()))
        {
            // The value is cut to 24 characters so that a long stored text cannot swell the
            // message. A stored "50a0" gives: the registrar port "50a0" is not a port number (0 to
            // 65535).
            strProblem.Format(0, "the %s \"%.24s\" is not a port number (0 to 65535)", r.pszWhat, strValue.CStr());
            break;
        }
        // A line break would end the header it is written into.
        if (!r.bPort && strpbrk(strValue.CStr(), "\r\n") != nullptr)
        {
            strProblem.Format(0, "the %s has a line break in it", r.pszWhat);
            break;
        }
    }
    if (!strProblem.IsEmpty())
    {
        QvTrace2(0, &g_stZevEngineCZezuzAccountSettings,
                 "CZezuzAccountSettings(%p)::FindRegistrationProblem-Account \"%.64s\" cannot register: %s", this,
                 GetAccountName().CStr(), strProblem.CStr());
    }
    return strProblem;
}

uint32_t CZezuzAccountSettings::GetRegistrationTimerS()
{
    // 120 is also what a new account is given, so an account lacking the value behaves like a new
    // one.
    return GetUint(120, &CZezuzAccountSettings::SetRegistrationTimer, "Registrar", "RegistrationTimerS");
}
void CZezuzAccountSettings::SetRegistrationTimer(uint32_t uSeconds)
{
    SetUintValue(uMASK_ALL, uSeconds, "Registrar", "RegistrationTimerS");
}
bool CZezuzAccountSettings::IsRportEnabled()
{
    return GetBool(false, &CZezuzAccountSettings::EnableRport, "Registrar", "UseRport");
}
void CZezuzAccountSettings::EnableRport(bool bEnable)
{
    SetBool(uMASK_ALL, bEnable, "Registrar", "UseRport");
}
CString CZezuzAccountSettings::GetProxyAddress()
{
    return GetText("Proxy", "Address");
}
void CZezuzAccountSettings::SetProxyAddress(const char* pszText)
{
    SetTextValue(uMASK_ALL, pszText, "Proxy", "Address");
}
uint16_t CZezuzAccountSettings::GetProxyPort()
{
    return static_cast<uint16_t>(GetUint(0, &CZezuzAccountSettings::SetProxyPort32, "Proxy", "Port"));
}
void CZezuzAccountSettings::SetProxyPort(uint16_t uPort)
{
    SetUintValue(uMASK_ALL, uPort, "Proxy", "Port");
}
bool CZezuzAccountSettings::IsProxyEnabled()
{
    return GetBool(false, &CZezuzAccountSettings::EnableProxy, "Proxy", "Enabled");
}
void CZezuzAccountSettings::EnableProxy(bool bEnable)
{
    SetBool(uMASK_ALL, bEnable, "Proxy", "Enabled");
}
bool CZezuzAccountSettings::DoesProxyUseSendThroughDomain()
{
    return GetBool(false, &CZezuzAccountSettings::EnableProxySendThroughDomain, "Proxy", "SendThroughDomain");
}
void CZezuzAccountSettings::EnableProxySendThroughDomain(bool bEnable)
{
    SetBool(uMASK_ALL, bEnable, "Proxy", "SendThroughDomain");
}
CZezuzAccountSettings::ESipTransport CZezuzAccountSettings::GetSipTransport()
{
    CScopedLock lock(m_rMutex);
    const uint32_t uValue = GetUint(eUDP, &CZezuzAccountSettings::SetSipTransport32, "Transport");
    // The valid values are 1, 2 and 4, so each is compared by itself; a range test would let 3
    // through.
    if (uValue == eUDP || uValue == eTCP || uValue == eTLS)
    {
        return static_cast<ESipTransport>(uValue);
    }
    // No other transport exists: the value is refused, said once, and the default takes its place.
    QvTrace2(0, &g_stZevEngineCZezuzAccountSettings,
             "CZezuzAccountSettings(%p)::GetSipTransport-Account \"%.64s\": the transport %u in the settings is not 1 "
             "(UDP), 2 (TCP) or 4 (TLS); UDP is used",
             this, GetAccountName().CStr(), uValue);
    // SetSipTransport marks uMASK_ALL, which must not remain after a mere read. Since the valid
    // value is now stored, the next call returns at the test above without another trace.
    CDefaultWrite keep(m_uChangeMask);
    SetSipTransport(eUDP);
    return eUDP;
}
void CZezuzAccountSettings::SetSipTransport(ESipTransport eTransport)
{
    SetIntValue(uMASK_ALL, eTransport, "Transport");
}

void CZezuzAccountSettings::GetLocalSipPortRange(uint16_t* puStart, uint16_t* puEnd)
{
    CScopedLock lock(m_rMutex);
    // Covers the whole method, because the start and the end may both be written below and each
    // setter marks uMASK_ALL.
    CDefaultWrite keep(m_uChangeMask);
    uint16_t uDefault = GetSipTransport() == eTLS ? 5061 : 5060;
    uint16_t uStart = static_cast<uint16_t>(CZezuzSettings::ReadUint(Child("LocalSipPortRangeStart")));
    if (uStart == 0)
    {
        // An account without a range may still hold a single "LocalSipPort"; that port is then
        // taken as the start and stored under the new name. Only without it does the default
        // apply.
        CXmlElement* pOld = CZezuzSettingsHelper::FindChildElement(m_pElement, 0, "LocalSipPort", nullptr);
        uStart = !CZezuzSettings::IsEmpty(pOld) ? static_cast<uint16_t>(CZezuzSettings::ReadUint(pOld)) : uDefault;
        SetLocalSipPortRangeStart(uStart);
    }
    if (puStart != nullptr)
    {
        *puStart = uStart;
    }
    if (puEnd != nullptr)
    {
        uint16_t uEnd = static_cast<uint16_t>(CZezuzSettings::ReadUint(Child("LocalSipPortRangeEnd")));
        if (uEnd == 0)
        {
            // A start at the default port gets a range of eleven ports, 5060 to 5070, or 5061 to
            // 5071 for TLS. Any other start gives just that port: 6000 leads to 6000 to 6000. The
            // end is worked out and stored only when the caller asks for it.
            uEnd = uStart == uDefault ? static_cast<uint16_t>(uStart + 10) : uStart;
            SetLocalSipPortRangeEnd(uEnd);
        }
        *puEnd = uEnd;
    }
}
void CZezuzAccountSettings::SetLocalSipPortRangeStart(uint16_t uPort)
{
    SetUintValue(uMASK_ALL, uPort, "LocalSipPortRangeStart");
}
void CZezuzAccountSettings::SetLocalSipPortRangeEnd(uint16_t uPort)
{
    SetUintValue(uMASK_ALL, uPort, "LocalSipPortRangeEnd");
}

void CZezuzAccountSettings::GetRtpPorts(uint16_t* puFirst, uint16_t* puLast)
{
    CScopedLock lock(m_rMutex);
    // Needed because SetRtpPorts marks the whole account as changed, which filling in a default
    // must not do.
    CDefaultWrite keep(m_uChangeMask);
    uint16_t uFirst = static_cast<uint16_t>(CZezuzSettings::ReadUint(Child("RtpPortsStart")));
    uint16_t uLast = static_cast<uint16_t>(CZezuzSettings::ReadUint(Child("RtpPortsEnd")));
    bool bReplaced = false;
    if (uFirst == 0)
    {
        uFirst = g_uDEFAULT_RTP_FIRST;
        bReplaced = true;
    }
    if (uLast == 0)
    {
        uLast = g_uDEFAULT_RTP_LAST;
        bReplaced = true;
    }
    if (bReplaced)
    {
        SetRtpPorts(g_uDEFAULT_RTP_FIRST, g_uDEFAULT_RTP_LAST);
    }
    if (puFirst != nullptr)
    {
        *puFirst = uFirst;
    }
    if (puLast != nullptr)
    {
        *puLast = uLast;
    }
}

// 65535 stands for "leave this end as it is": SetRtpPorts(65535, 10060) changes only the last
// port. When neither value is usable the call returns before it touches the account or the mask.
void CZezuzAccountSettings::SetRtpPorts(uint16_t uFirst, uint16_t uLast)
{
    bool bFirstUnusable = uFirst == 0 || uFirst == 65535;
    bool bLastUnusable = uLast == 0 || uLast == 65535;
    if (bFirstUnusable && bLastUnusable)
    {
        return;
    }
    CScopedLock lock(m_rMutex);
    m_uChangeMask = uMASK_ALL;
    if (uFirst != 65535)
    {
        CZezuzSettings::SetUint(Child("RtpPortsStart"), uFirst);
    }
    if (uLast != 65535)
    {
        CZezuzSettings::SetUint(Child("RtpPortsEnd"), uLast);
    }
}

CZezuzAccountSettings::ESrtpMode CZezuzAccountSettings::GetSrtpMode()
{
    // Only read: an account written without it is off, and looking at it is no edit.
    CScopedLock lock(m_rMutex);
    const CXmlElement* pElement = Child("Security", "SrtpMode");
    // Unlike GetUint, this stores no default: an empty value is reported as off and stays empty.
    return CZezuzSettings::IsEmpty(pElement) ? eSRTP_OFF : static_cast<ESrtpMode>(CZezuzSettings::ReadUint(pElement));
}
void CZezuzAccountSettings::SetSrtpMode(ESrtpMode eMode)
{
    SetIntValue(uMASK_ALL, eMode, "Security", "SrtpMode");
}
CString CZezuzAccountSettings::GetTlsCertificateLabel()
{
    return GetText("Security", "TlsCertificateLabel");
}

void CZezuzAccountSettings::SetTlsCertificateLabel(const char* pszLabel)
{
    SetTextValue(uMASK_ALL, pszLabel, "Security", "TlsCertificateLabel");
}

bool CZezuzAccountSettings::IsSipSchemeForced()
{
    return GetBool(false, &CZezuzAccountSettings::ForceSipScheme, "Security", "ForceSipScheme");
}
void CZezuzAccountSettings::ForceSipScheme(bool bForce)
{
    SetBool(uMASK_ALL, bForce, "Security", "ForceSipScheme");
}
bool CZezuzAccountSettings::IsTransportTcpAddedToContact()
{
    return GetBool(false, &CZezuzAccountSettings::AddTransportTcpToContact, "AddTransportTcp");
}
void CZezuzAccountSettings::AddTransportTcpToContact(bool bAdd)
{
    SetBool(uMASK_ALL, bAdd, "AddTransportTcp");
}
bool CZezuzAccountSettings::IsMwiEnabled()
{
    return GetBool(true, &CZezuzAccountSettings::EnableMwi, "Mwi", "Enabled");
}
void CZezuzAccountSettings::EnableMwi(bool bEnable)
{
    SetBool(uMASK_ALL, bEnable, "Mwi", "Enabled");
}

// Three separate flags are stored, so a file edited by hand may set several or none. The order of
// the tests decides: RtpNte wins over SipInfo, and SipInfo over RtpInband. With none set the
// answer is eRTP_NTE, and nothing is filled in.
CZezuzAccountSettings::EEventTransport CZezuzAccountSettings::GetDtmfTransportMethod()
{
    CScopedLock lock(m_rMutex);
    if (CZezuzSettings::ReadBool(Child("DtmfTransportMethod", "RtpNte")))
    {
        return eRTP_NTE;
    }
    if (CZezuzSettings::ReadBool(Child("DtmfTransportMethod", "SipInfo")))
    {
        return eSIP_INFO;
    }
    if (CZezuzSettings::ReadBool(Child("DtmfTransportMethod", "RtpInband")))
    {
        return eRTP_INBAND;
    }
    return eRTP_NTE;
}

// Writes all three flags so that exactly one is "1" and no earlier choice remains beside the new
// one. Any value other than the two named selects RtpNte, the same fallback the getter uses.
void CZezuzAccountSettings::SetDtmfTransportMethod(EEventTransport eMethod)
{
    CScopedLock lock(m_rMutex);
    m_uChangeMask |= uMASK_MEDIA;
    CZezuzSettings::SetText(Child("DtmfTransportMethod", "RtpInband"), eMethod == eRTP_INBAND ? "1" : "0");
    CZezuzSettings::SetText(Child("DtmfTransportMethod", "SipInfo"), eMethod == eSIP_INFO ? "1" : "0");
    CZezuzSettings::SetText(Child("DtmfTransportMethod", "RtpNte"),
                            eMethod != eRTP_INBAND && eMethod != eSIP_INFO ? "1" : "0");
}

uint32_t CZezuzAccountSettings::GetDtmfNtePayloadNumber()
{
    // A new account is created without this element, so the first read adds it with 125.
    return GetUint(125, &CZezuzAccountSettings::SetDtmfNtePayloadNumber, "DtmfNtePayload");
}
void CZezuzAccountSettings::SetDtmfNtePayloadNumber(uint32_t uPayload)
{
    SetUintValue(uMASK_MEDIA, uPayload, "DtmfNtePayload");
}

// Splits the stored codecs into those on and those off, each sorted with the highest priority
// first. Whatever the vectors held before is dropped. Between them they return at least
// eCODEC_COUNT entries, because a missing list or a short one is filled up with defaults.
void CZezuzAccountSettings::GetCodecs(ECodecGroup eGroup, CVector<SCodecDescriptor>& rEnabled,
                                      CVector<SCodecDescriptor>& rDisabled)
{
    rEnabled.EraseAll();
    rDisabled.EraseAll();
    rEnabled.ReserveCapacity(eCODEC_COUNT);
    rDisabled.ReserveCapacity(eCODEC_COUNT);
    uint32_t uGroup = eGroup == ePACKET_DATA ? 1 : 0;
    {
        CScopedLock lock(m_rMutex);
        // Read without creating anything: an account only looked at is not edited.
        CXmlElement* pGroup =
            CZezuzSettingsHelper::FindChildElement(m_pElement, 0, "Codecs", GroupName(uGroup), nullptr);
        unsigned uCount = pGroup != nullptr ? pGroup->GetNumChildElement() : 0;
        // Entries beyond the number of known codecs are not read.
        if (uCount > eCODEC_COUNT)
        {
            uCount = eCODEC_COUNT;
        }
        for (unsigned i = 0; i < uCount; ++i)
        {
            // The index picks the i-th "Codec" entry of the group. If it is missing, CodecValue
            // passes null on for each of its three fields.
            CXmlElement* pCodec = CZezuzSettingsHelper::FindChildElement(pGroup, i, "Codec", nullptr);
            SCodecDescriptor st;
            st.eCodec = CZezuzSettings::ReadUint(CodecValue(pCodec, "Id"));
            st.bEnabled = CZezuzSettings::ReadBool(CodecValue(pCodec, "Enabled"));
            st.uPriority = CZezuzSettings::ReadUint(CodecValue(pCodec, "Priority"));
            InsertByPriority(st.bEnabled ? rEnabled : rDisabled, st);
        }
    }
    if (rEnabled.GetSize() == 0 && rDisabled.GetSize() == 0)
    {
        // No list (an account written by hand): it offers what a new account offers. A list with
        // every codec off is read as stored; such an account places no call.
        for (uint32_t uCodec = 0; uCodec < eCODEC_COUNT; ++uCodec)
        {
            // InsertByPriority sorts as it goes, so for Wi-Fi the ids come out as 3, 6, 4, 5, 0,
            // 1, 2, 7.
            InsertByPriority(rEnabled, DefaultCodec(uGroup, uCodec));
        }
        return;
    }
    while (rEnabled.GetSize() + rDisabled.GetSize() < eCODEC_COUNT)
    {
        // The number of codecs read so far serves as the next id, which fits because entries are
        // stored in id order. With five entries stored, ids 5 and up are added, switched off. They
        // go to the end of the disabled list without being sorted in.
        uint32_t uCodec = rEnabled.GetSize() + rDisabled.GetSize();
        SCodecDescriptor st = {uCodec, false, g_panCODEC_DEFAULT_PRIORITY[uGroup][uCodec]};
        rDisabled.Append(st);
    }
}

// The list gives the enabled codecs in order of preference; those not in it are switched off but
// keep their group's default number. For ids 3 and 0, codec 3 is stored on with priority 2 and
// codec 0 on with priority 1. A default such as 7 on a disabled codec does not outrank them, as
// GetCodecs sorts the two kinds separately.
void CZezuzAccountSettings::SetCodecs(ECodecGroup eGroup, const CVector<SCodecDescriptor>& rList)
{
    uint32_t uGroup = eGroup == ePACKET_DATA ? 1 : 0;
    SCodecDescriptor astCodecs[eCODEC_COUNT];
    for (uint32_t i = 0; i < eCODEC_COUNT; ++i)
    {
        astCodecs[i] = {i, false, g_panCODEC_DEFAULT_PRIORITY[uGroup][i]};
    }
    RankCodecs(rList, true, astCodecs);
    WriteCodecs(uGroup, astCodecs);
}

// Also keeps the order of the disabled codecs. With 3 and 0 enabled and 5 and 2 disabled, codecs 3
// and 5 each get priority 2 and codecs 0 and 2 priority 1, each ranked within its own list. Codecs
// in neither list stay at 0, below any rank given here.
void CZezuzAccountSettings::SetCodecs(ECodecGroup eGroup, const CVector<SCodecDescriptor>& rList,
                                      const CVector<SCodecDescriptor>& rDisabled)
{
    // A codec in neither list (one this phone has no coder for) goes after the others, off.
    SCodecDescriptor astCodecs[eCODEC_COUNT];
    for (uint32_t i = 0; i < eCODEC_COUNT; ++i)
    {
        astCodecs[i] = {i, false, 0};
    }
    RankCodecs(rDisabled, false, astCodecs);
    // Runs second so that a codec found in both lists ends up enabled.
    RankCodecs(rList, true, astCodecs);
    WriteCodecs(eGroup == ePACKET_DATA ? 1 : 0, astCodecs);
}

void CZezuzAccountSettings::RankCodecs(const CVector<SCodecDescriptor>& rList, bool bEnabled,
                                       SCodecDescriptor (&rastCodecs)[eCODEC_COUNT])
{
    // The first of the list gets the highest number.
    const unsigned uSize = rList.GetSize();
    for (unsigned p = 0; p < uSize; ++p)
    {
        uint32_t uCodec = rList[p].eCodec;
        // An unknown id is skipped, which also keeps the index inside the array, but its place
        // still counts: in the list 3, 99, 0 codec 3 gets 3 and codec 0 gets 1. If an id appears
        // twice, the later place overwrites the earlier.
        if (uCodec < eCODEC_COUNT)
        {
            rastCodecs[uCodec].bEnabled = bEnabled;
            rastCodecs[uCodec].uPriority = uSize - p;
        }
    }
}

// Writes the complete list, so an entry at position i always ends up holding codec i: both callers
// fill the ids in that way and RankCodecs leaves them alone. Existing entries are overwritten in
// place, and missing ones are created as the index rises. The lock is held throughout, so
// GetCodecs cannot see a half-written list.
void CZezuzAccountSettings::WriteCodecs(uint32_t uGroup, const SCodecDescriptor (&rastCodecs)[eCODEC_COUNT])
{
    CScopedLock lock(m_rMutex);
    m_uChangeMask |= uMASK_MEDIA;
    CXmlElement* pGroup = Child("Codecs", GroupName(uGroup));
    for (unsigned i = 0; i < eCODEC_COUNT; ++i)
    {
        CXmlElement* pCodec = CZezuzSettingsHelper::FindOrCreateElement(pGroup, i, "Codec", nullptr);
        CZezuzSettings::SetInt(CZezuzSettingsHelper::FindOrCreateElement(pCodec, 0, "Id", nullptr),
                               static_cast<int32_t>(rastCodecs[i].eCodec));
        CZezuzSettings::SetText(CZezuzSettingsHelper::FindOrCreateElement(pCodec, 0, "Enabled", nullptr),
                                rastCodecs[i].bEnabled ? "1" : "0");
        CZezuzSettings::SetUint(CZezuzSettingsHelper::FindOrCreateElement(pCodec, 0, "Priority", nullptr),
                                rastCodecs[i].uPriority);
    }
}

// Looks at the Wi-Fi list only and does not count iLBC: an account with iLBC as its one enabled
// codec gives false. An account with no stored list gives true, since GetCodecs then returns the
// defaults.
bool CZezuzAccountSettings::OffersAnAudioFormat()
{
    CVector<SCodecDescriptor> vecEnabled;
    CVector<SCodecDescriptor> vecDisabled;
    GetCodecs(eWIFI, vecEnabled, vecDisabled);
    for (unsigned u = 0; u < vecEnabled.GetSize(); ++u)
    {
        if (vecEnabled[u].eCodec != eILBC)
        {
            return true;
        }
    }
    return false;
}

// True when either network's list has the codec on, so being off for Wi-Fi alone is not enough to
// give false. Wi-Fi is searched first and a match there ends the search.
bool CZezuzAccountSettings::IsCodecEnabled(ECodec eCodec)
{
    for (uint32_t uGroup = 0; uGroup < 2; ++uGroup)
    {
        CVector<SCodecDescriptor> vecEnabled;
        CVector<SCodecDescriptor> vecDisabled;
        GetCodecs(static_cast<ECodecGroup>(uGroup), vecEnabled, vecDisabled);
        for (unsigned i = 0; i < vecEnabled.GetSize(); ++i)
        {
            if (vecEnabled[i].eCodec == eCodec)
            {
                return true;
            }
        }
    }
    return false;
}

bool CZezuzAccountSettings::IsG729CodecVadEnabled()
{
    CScopedLock lock(m_rMutex);
    CXmlElement* pElement = Child("Codecs", "G729CodecVad");
    if (CZezuzSettings::IsEmpty(pElement))
    {
        CDefaultWrite keep(m_uChangeMask);
        EnableG729CodecVad(false);
        return false;
    }
    // Only a stored 1 counts as on; this is why the method reads the number itself instead of
    // using GetBool.
    return CZezuzSettings::ReadUint(pElement) == 1;
}
void CZezuzAccountSettings::EnableG729CodecVad(bool bEnable)
{
    SetBool(uMASK_MEDIA, bEnable, "Codecs", "G729CodecVad");
}
CZezuzAccountSettings::EIlbcMode CZezuzAccountSettings::GetIlbcPreferredMode()
{
    return static_cast<EIlbcMode>(GetUint(0, &CZezuzAccountSettings::SetIlbcMode32, "Codecs", "IlbcMode"));
}
void CZezuzAccountSettings::SetIlbcPreferredMode(EIlbcMode eMode)
{
    SetIntValue(uMASK_MEDIA, eMode, "Codecs", "IlbcMode");
}
bool CZezuzAccountSettings::IsWiFiKeepAliveEnabled()
{
    // Defaults to on, as in a new account.
    return GetBool(true, &CZezuzAccountSettings::EnableWiFiKeepAlive, "KeepAliveWiFi", "Enabled");
}
void CZezuzAccountSettings::EnableWiFiKeepAlive(bool bEnable)
{
    SetBool(uMASK_KEEP_ALIVE, bEnable, "KeepAliveWiFi", "Enabled");
}
bool CZezuzAccountSettings::Is3GKeepAliveEnabled()
{
    return GetBool(true, &CZezuzAccountSettings::Enable3GKeepAlive, "KeepAlive3G", "Enabled");
}
void CZezuzAccountSettings::Enable3GKeepAlive(bool bEnable)
{
    SetBool(uMASK_KEEP_ALIVE, bEnable, "KeepAlive3G", "Enabled");
}
uint16_t CZezuzAccountSettings::GetUdpWiFiKeepAliveIntervalS()
{
    return static_cast<uint16_t>(
        GetUint(15, &CZezuzAccountSettings::SetUdpWiFiKeepAliveInterval, "KeepAliveWiFi", "UdpIntervalS"));
}
void CZezuzAccountSettings::SetUdpWiFiKeepAliveInterval(uint32_t uSeconds)
{
    // Changing an interval marks uMASK_NEXT_USE, whereas switching the keep-alive on or off marks
    // uMASK_KEEP_ALIVE. The setter already takes a uint32_t, so the getter can pass it to GetUint
    // as it is.
    SetUintValue(uMASK_NEXT_USE, uSeconds, "KeepAliveWiFi", "UdpIntervalS");
}
uint16_t CZezuzAccountSettings::GetTcpTlsWiFiKeepAliveIntervalS()
{
    return static_cast<uint16_t>(
        GetUint(60, &CZezuzAccountSettings::SetTcpTlsWiFiKeepAliveInterval, "KeepAliveWiFi", "TcpTlsIntervalS"));
}
void CZezuzAccountSettings::SetTcpTlsWiFiKeepAliveInterval(uint32_t uSeconds)
{
    SetUintValue(uMASK_NEXT_USE, uSeconds, "KeepAliveWiFi", "TcpTlsIntervalS");
}
uint16_t CZezuzAccountSettings::GetUdp3GKeepAliveIntervalS()
{
    return static_cast<uint16_t>(
        GetUint(15, &CZezuzAccountSettings::SetUdp3GKeepAliveInterval, "KeepAlive3G", "UdpIntervalS"));
}
void CZezuzAccountSettings::SetUdp3GKeepAliveInterval(uint32_t uSeconds)
{
    SetUintValue(uMASK_NEXT_USE, uSeconds, "KeepAlive3G", "UdpIntervalS");
}
uint16_t CZezuzAccountSettings::GetTcpTls3GKeepAliveIntervalS()
{
    return static_cast<uint16_t>(
        GetUint(60, &CZezuzAccountSettings::SetTcpTls3GKeepAliveInterval, "KeepAlive3G", "TcpTlsIntervalS"));
}
void CZezuzAccountSettings::SetTcpTls3GKeepAliveInterval(uint32_t uSeconds)
{
    SetUintValue(uMASK_NEXT_USE, uSeconds, "KeepAlive3G", "TcpTlsIntervalS");
}
bool CZezuzAccountSettings::IsTcpBatteryOptimizationEnabled()
{
    // Not among the elements a new account is created with; the first read adds it as off.
    return GetBool(false, &CZezuzAccountSettings::EnableTcpBatteryOptimization, "TcpBatteryOptimization");
}
void CZezuzAccountSettings::EnableTcpBatteryOptimization(bool bEnable)
{
    SetBool(uMASK_NEXT_USE, bEnable, "TcpBatteryOptimization");
}
bool CZezuzAccountSettings::IsSendrecvOnLocalResumeForced()
{
    CScopedLock lock(m_rMutex);
    CXmlElement* pElement = Child("ForceSendrecv");
    if (CZezuzSettings::IsEmpty(pElement))
    {
        CDefaultWrite keep(m_uChangeMask);
        ForceSendrecvOnLocalResume(false);
        return false;
    }
    // As with the G.729 setting, any number other than 1 counts as off.
    return CZezuzSettings::ReadUint(pElement) == 1;
}
void CZezuzAccountSettings::ForceSendrecvOnLocalResume(bool bForce)
{
    SetBool(uMASK_NEXT_USE, bForce, "ForceSendrecv");
}
CString CZezuzAccountSettings::GetDialPrefixToRemove()
{
    return GetText("DialPrefixToRemove");
}
void CZezuzAccountSettings::SetDialPrefixToRemove(const char* pszText)
{
    SetTextValue(uMASK_NEXT_USE, pszText, "DialPrefixToRemove");
}
CString CZezuzAccountSettings::GetDialPrefixToPrepend()
{
    // The element is called "DialPrefixToAppend" although the method speaks of prepending. The
    // stored name has to stay as it is, or accounts already saved would lose their prefix.
    return GetText("DialPrefixToAppend");
}
void CZezuzAccountSettings::SetDialPrefixToPrepend(const char* pszText)
{
    SetTextValue(uMASK_NEXT_USE, pszText, "DialPrefixToAppend");
}
CString CZezuzAccountSettings::GetDialPlusAs()
{
    CScopedLock lock(m_rMutex);
    // Tells a missing element from an empty one: missing becomes "+", while an empty text set on
    // purpose is returned as empty. The search must not go through Child, which would create the
    // element and so erase the difference.
    if (CZezuzSettingsHelper::FindChildElement(m_pElement, 0, "DialPlusAs", nullptr) == nullptr)
    {
        CDefaultWrite keep(m_uChangeMask);
        SetDialPlusAs("+");
        return CString("+");
    }
    return GetText("DialPlusAs");
}
void CZezuzAccountSettings::SetDialPlusAs(const char* pszText)
{
    SetTextValue(uMASK_NEXT_USE, pszText, "DialPlusAs");
}
CString CZezuzAccountSettings::GetVoicemailNumber()
{
    return GetText("VoicemailNumber");
}
void CZezuzAccountSettings::SetVoicemailNumber(const char* pszText)
{
    SetTextValue(uMASK_NEXT_USE, pszText, "VoicemailNumber");
}

// Calls the getters for their side effect: those that have a default write it into the account
// when the value is missing, so the defaults are then present in the XML. Plain text values that
// are missing stay missing, as GetText creates nothing. The change mask ends as it began, and the
// lock keeps other threads from editing the account halfway through.
void CZezuzAccountSettings::ReadEveryValue()
{
    CScopedLock lock(m_rMutex);
    static_cast<void>(IsEnabled());
    static_cast<void>(GetAccountName());
    static_cast<void>(GetUsername());
    // False, because only the value itself matters here and the user name has just been read.
    static_cast<void>(GetAuthenticationUsername(false));
    static_cast<void>(GetPassword());
    static_cast<void>(GetDisplayName());
    static_cast<void>(GetRegistrarAddress());
    static_cast<void>(GetRegistrarPort());
    static_cast<void>(GetRegistrationTimerS());
    static_cast<void>(IsRportEnabled());
    static_cast<void>(GetProxyAddress());
    static_cast<void>(GetProxyPort());
    static_cast<void>(IsProxyEnabled());
    static_cast<void>(DoesProxyUseSendThroughDomain());
    static_cast<void>(GetSipTransport());
    uint16_t uFirst = 0;
    uint16_t uLast = 0;
    // Both pointers must be given, since the end of the range is filled in only when it is asked
    // for. The same two variables serve the next call too, as their contents are not used.
    GetLocalSipPortRange(&uFirst, &uLast);
    GetRtpPorts(&uFirst, &uLast);
    static_cast<void>(GetSrtpMode());
    static_cast<void>(GetTlsCertificateLabel());
    static_cast<void>(IsSipSchemeForced());
    static_cast<void>(IsTransportTcpAddedToContact());
    static_cast<void>(IsMwiEnabled());
    static_cast<void>(GetDtmfTransportMethod());
    static_cast<void>(GetDtmfNtePayloadNumber());
    static_cast<void>(IsCodecEnabled(eG729));
    static_cast<void>(IsG729CodecVadEnabled());
    static_cast<void>(GetIlbcPreferredMode());
    static_cast<void>(IsWiFiKeepAliveEnabled());
    static_cast<void>(Is3GKeepAliveEnabled());
    static_cast<void>(GetUdpWiFiKeepAliveIntervalS());
    static_cast<void>(GetTcpTlsWiFiKeepAliveIntervalS());
    static_cast<void>(GetUdp3GKeepAliveIntervalS());
    static_cast<void>(GetTcpTls3GKeepAliveIntervalS());
    static_cast<void>(IsTcpBatteryOptimizationEnabled());
    static_cast<void>(IsSendrecvOnLocalResumeForced());
    static_cast<void>(GetDialPrefixToRemove());
    static_cast<void>(GetDialPrefixToPrepend());
    static_cast<void>(GetDialPlusAs());
    static_cast<void>(GetVoicemailNumber());
}
