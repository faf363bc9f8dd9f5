/*
 * Puts together a support e-mail with log and settings files attached, and prepares it for
 * sending. Compose reads the files that FilesOfKind lists, masks secrets through RedactSettings or
 * RedactTrace, and fills in the localised texts. WriteToOutbox stores the message that Serialize
 * turns into MIME text, and XdgEmailArguments builds a command line from the message and the path
 * of an .eml file. Masking happens in Compose alone: the later steps write whatever the SMessage
 * holds.
 */
#include "app/Screens/SupportMail.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <memory>
#include <string_view>

#include "app/Screens/TraceText.h"
#include "app/Shell/LocalizedText.h"
#include "platform/ui/CBundle.h"
#include "platform/ui/CLocalizedStrings.h"

namespace supportmail
{
namespace
{
const char* const g_pszMASK = "***";

bool IsNameChar(char c)
{
    // The colon keeps a prefixed XML name in one piece.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

bool IsSecretElement(std::string_view svName)
{
    constexpr std::string_view svPASSWORD = "Password";
    // Matches by ending: "Password" and "SipPassword" both count as secret.
    return svName == "SrtpPsk" ||
           (svName.size() >= svPASSWORD.size() && svName.substr(svName.size() - svPASSWORD.size()) == svPASSWORD);
}

bool StartsWithNoCase(std::string_view sv, std::string_view svPrefix)
{
    if (sv.size() < svPrefix.size())
    {
        return false;
    }
    for (size_t i = 0; i < svPrefix.size(); ++i)
    {
        // tolower is undefined for negative values, which a plain char above 0x7F can have, hence
        // the casts.
        if (tolower(static_cast<unsigned char>(sv[i])) != tolower(static_cast<unsigned char>(svPrefix[i])))
        {
            return false;
        }
    }
    return true;
}

// Each value after svKey (up to a quote's end, or to the next ',', blank or line end) becomes the
// mask; svKey is matched without regard to case.
std::string MaskValues(std::string_view svLine, std::string_view svKey, std::string_view svStops)
{
    std::string strOut;
    size_t i = 0;
    while (i < svLine.size())
    {
        if (!StartsWithNoCase(svLine.substr(i), svKey))
        {
            strOut += svLine[i++];
            continue;
        }
        strOut.append(svLine.substr(i, svKey.size()));
        i += svKey.size();
        // The closing quote is not skipped with the value; the next pass copies it. So
        // 'response="abc", x' becomes 'response="***", x'.
        const bool bQuoted = i < svLine.size() && svLine[i] == '"';
        if (bQuoted)
        {
            strOut += '"';
            ++i;
            while (i < svLine.size() && svLine[i] != '"')
            {
                ++i;
            }
        }
        else
        {
            // The stop character is left for the next pass as well, which keeps separators and the
            // line end.
            while (i < svLine.size() && svStops.find(svLine[i]) == std::string_view::npos)
            {
                ++i;
            }
        }
        strOut += g_pszMASK;
    }
    return strOut;
}

std::string Base64(std::string_view sv)
{
    return QByteArray(sv.data(), static_cast<qsizetype>(sv.size())).toBase64().toStdString();
}

// Base64 in lines of 76 characters, each ended by CRLF.
std::string Base64Lines(std::string_view sv)
{
    // The whole text is encoded first and then cut. 60 bytes give 80 characters, so one line of 76
    // and one of 4.
    const std::string strCoded = Base64(sv);
    std::string strOut;
    for (size_t i = 0; i < strCoded.size(); i += 76)
    {
        strOut.append(strCoded, i, 76);
        strOut += "\r\n";
    }
    return strOut;
}

bool IsPlainHeaderText(const std::string& rstr)
{
    for (char c : rstr)
    {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
        {
            return false;
        }
    }
    return true;
}

// A header value: as it is when printable ASCII, else one RFC 2047 encoded word per 45 bytes
// (cut between UTF-8 sequences).
std::string HeaderText(const std::string& rstr)
{
    if (IsPlainHeaderText(rstr))
    {
        return rstr;
    }
    std::string strOut;
    size_t i = 0;
    while (i < rstr.size())
    {
        // 45 bytes become 60 Base64 characters, and with the 12 characters around them a word has
        // 72, below the 75 that RFC 2047 allows.
        size_t uEnd = std::min(rstr.size(), i + 45);
        // Steps back while the byte after the cut is a UTF-8 continuation byte: a two-byte
        // character at offsets 44 and 45 moves the cut from 45 to 44. At least one byte is kept
        // per word, so the outer loop moves on even with malformed text.
        while (uEnd < rstr.size() && uEnd > i + 1 && (static_cast<unsigned char>(rstr[uEnd]) & 0xC0) == 0x80)
        {
            --uEnd;
        }
        const std::string strWord = Base64(std::string_view(rstr).substr(i, uEnd - i));
        // The blank after CRLF marks the line as a continuation of the same header; readers drop
        // it between two encoded words.
        strOut += (strOut.empty() ? "" : "\r\n ") + std::string("=?UTF-8?B?") + strWord + "?=";
        i = uEnd;
    }
    return strOut;
}

// Header values never carry a line break of their own.
std::string OneLine(const std::string& rstr)
{
    std::string str = rstr;
    for (char& c : str)
    {
        // A line break left in a value would let the rest of it pass as a header of its own.
        c = c == '\r' || c == '\n' ? ' ' : c;
    }
    return str;
}

std::string DateDigits(long long nNow)
{
    const time_t t = static_cast<time_t>(nNow);
    struct tm stTm = {};
    localtime_r(&t, &stTm);
    char sz[32];
    // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 is printed as 03. The digits
    // are local time.
    snprintf(sz, sizeof(sz), "%i%02i%02i%02i%02i%02i", stTm.tm_year + 1900, stTm.tm_mon + 1, stTm.tm_mday, stTm.tm_hour,
             stTm.tm_min, stTm.tm_sec);
    return sz;
}

std::string RfcDate(long long nNow)
{
    const time_t t = static_cast<time_t>(nNow);
    struct tm stTm = {};
    localtime_r(&t, &stTm);
    char sz[64];
    strftime(sz, sizeof(sz), "%a, %d %b %Y %H:%M:%S %z", &stTm);
    return sz;
}
}  // namespace

std::vector<std::pair<const char*, const char*>> FilesOfKind(int nKind)
{
    // Each pair is the file's name on disk, then its name as an attachment. An unknown kind gives
    // no files, and Compose then makes a message without attachments.
    switch (nKind)
    {
    case 0:
        return {{"ZurezadeSettings.xml", "ZurezadeSettings.xml"},
                {"Kavelo-vumo_SipTraces.txt", "SipTraces.txt"},
                {"Kavelo-vumo_SipTraces.bak", "SipTracesBackup.txt"}};
    case 1:
        return {{"Kavelo-vumo_SipTraces.txt", "SipTraces.txt"}, {"Kavelo-vumo_SipTraces.bak", "SipTracesBackup.txt"}};
    case 2: return {{"Kavelo-vumo_Traces.txt", "AppTraces.txt"}, {"Kavelo-vumo_Traces.bak", "AppTracesBackup.txt"}};
    default: return {};
    }
}

std::string RedactSettings(const std::string& rstrXml)
{
    std::string strOut;
    strOut.reserve(rstrXml.size());
    size_t i = 0;
    while (i < rstrXml.size())
    {
        const char c = rstrXml[i];
        strOut += c;
        ++i;
        // Text outside secret elements is copied byte by byte; only a '<' leads to a closer look.
        if (c != '<')
        {
            continue;
        }
        // In a closing tag the '/' stops this at once, so the name is empty and the tag is copied
        // like other text.
        size_t uEnd = i;
        while (uEnd < rstrXml.size() && IsNameChar(rstrXml[uEnd]))
        {
            ++uEnd;
        }
        const std::string_view svName = std::string_view(rstrXml).substr(i, uEnd - i);
        const size_t uClose = rstrXml.find('>', uEnd);
        // An element closed in its own start tag has no content to mask. uClose is at least 1
        // here, because a '<' comes before it.
        if (svName.empty() || !IsSecretElement(svName) || uClose == std::string::npos || rstrXml[uClose - 1] == '/')
        {
            continue;
        }
        // The start tag as it is, then the mask in place of everything up to the next tag.
        strOut.append(rstrXml, i, uClose + 1 - i);
        i = uClose + 1;
        const size_t uNext = rstrXml.find('<', i);
        i = uNext == std::string::npos ? rstrXml.size() : uNext;
        // Added even for an empty element, so the output does not show whether a value was set:
        // "<Password></Password>" becomes "<Password>***</Password>".
        strOut += g_pszMASK;
    }
    return strOut;
}

std::string RedactTrace(const std::string& rstrText)
{
    std::string strOut;
    strOut.reserve(rstrText.size());
    size_t uStart = 0;
    while (uStart < rstrText.size())
    {
        size_t uEnd = rstrText.find('\n', uStart);
        // The line keeps its '\n', so the output has the same line ends as the input, and a last
        // line without one is handled too.
        uEnd = uEnd == std::string::npos ? rstrText.size() : uEnd + 1;
        const std::string_view svLine = std::string_view(rstrText).substr(uStart, uEnd - uStart);
        // The name must stand at the very start of the line. Only the response value is replaced;
        // the other parameters are copied.
        if (StartsWithNoCase(svLine, "Authorization:") || StartsWithNoCase(svLine, "Proxy-Authorization:"))
        {
            strOut += MaskValues(svLine, "response=", ", \t\r\n");
        }
        else if (StartsWithNoCase(svLine, "a=crypto:"))
        {
            // The '|' ends the key, so the fields after it stay: "inline:KEY|2^20|1:4" becomes
            // "inline:***|2^20|1:4".
            strOut += MaskValues(svLine, "inline:", "| \t\r\n");
        }
        else
        {
            strOut.append(svLine);
        }
        uStart = uEnd;
    }
    return strOut;
}

SMessage Compose(int nKind, const std::string& rstrFolder, const std::string& rstrDisplayName, size_t uMaxBytes,
                 long long nNow)
{
    SMessage st;
    for (const auto& [pszFile, pszName] : FilesOfKind(nKind))
    {
        // A file that cannot be read is treated like an empty one and left out. uMaxBytes holds
        // for each file, not for their sum.
        const std::string strText =
            tracetext::ReadAtMost(rstrFolder + "/" + pszFile, uMaxBytes).value_or(std::string());
        if (strText.empty())
        {
            continue;
        }
        // The ending of the name on disk picks the masking, so a new settings file in FilesOfKind
        // needs ".xml" to be treated as one.
        const bool bSettings = std::string_view(pszFile).ends_with(".xml");
        st.vecAttachments.push_back({pszName, bSettings ? RedactSettings(strText) : RedactTrace(strText)});
    }
    st.strSubject = FormatLocalized(KV_TEXT_KEY("HelpEmailSubject"), {DateDigits(nNow), rstrDisplayName});
    struct utsname stName = {};
    uname(&stName);
    st.strBody = FormatLocalized(KV_TEXT_KEY("HelpEmailBody"),
                                 {stName.machine, std::string(stName.sysname) + " " + stName.release, rstrDisplayName,
                                  platform::ui::CBundle::InfoValue("CFBundleVersion"), " Codec G.729"});
    st.strTo = FormatLocalized(KV_TEXT_KEY("HelpToRecipient"), {rstrDisplayName});
    // A Cc goes only where a translation names one: the English table has none, so the lookup
    // answers the key itself.
    static const char* const s_pszCC_KEY = "HelpCcRecipient";
    const std::string strCc = platform::ui::LocalizedString(s_pszCC_KEY);
    if (!strCc.empty() && strCc != s_pszCC_KEY)
    {
        st.strCc = strCc;
    }
    return st;
}

std::string Serialize(const SMessage& rstMessage, const std::string& rstrBoundary)
{
    // The Date header is missing here because WriteToOutbox puts it in front. The boundary must
    // not occur inside a part.
    std::string str = "MIME-Version: 1.0\r\n";
    str += "To: " + OneLine(rstMessage.strTo) + "\r\n";
    if (!rstMessage.strCc.empty())
    {
        str += "Cc: " + OneLine(rstMessage.strCc) + "\r\n";
    }
    // OneLine goes first, because HeaderText would otherwise encode a line break into the subject
    // instead of losing it.
    str += "Subject: " + HeaderText(OneLine(rstMessage.strSubject)) + "\r\n";
    // The empty line after this header ends the message's headers.
    str += "Content-Type: multipart/mixed; boundary=\"" + rstrBoundary + "\"\r\n\r\n";
    str += "--" + rstrBoundary +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    str += Base64Lines(rstMessage.strBody);
    for (const SAttachment& r : rstMessage.vecAttachments)
    {
        str += "--" + rstrBoundary + "\r\nContent-Type: text/plain; charset=utf-8; name=\"" + r.strName +
               "\"\r\nContent-Disposition: attachment; filename=\"" + r.strName +
               "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        str += Base64Lines(r.strText);
    }
    // The two dashes after the boundary mark the end of the last part.
    str += "--" + rstrBoundary + "--\r\n";
    return str;
}

std::optional<std::string> WriteToOutbox(const std::string& rstrFolder, const SMessage& rstMessage, long long nNow)
{
    const std::string strOutbox = rstrFolder + "/outbox";
    // A folder left from an earlier message is fine; other errors end the attempt.
    if (mkdir(strOutbox.c_str(), 0700) != 0 && errno != EEXIST)
    {
        return std::nullopt;
    }
    const std::string strDigits = DateDigits(nNow);
    const std::string strPath = strOutbox + "/support-" + strDigits + ".eml";
    // Base64 never holds '-', so this boundary cannot occur inside a part.
    const std::string strText = "Date: " + RfcDate(nNow) + "\r\n" + Serialize(rstMessage, "kv-mixed-" + strDigits);
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, and O_CLOEXEC keeps the
    // descriptor out of programs started later. The mode applies only when the file is created.
    const int nFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (nFd < 0)
    {
        return std::nullopt;
    }
    // An older file of the same name may have had wider rights.
    bool bOk = fchmod(nFd, 0600) == 0;
    size_t uDone = 0;
    while (bOk && uDone < strText.size())
    {
        // write may take fewer bytes than offered, so the loop goes on from uDone; zero or an
        // error ends it as a failure.
        const ssize_t n = write(nFd, strText.data() + uDone, strText.size() - uDone);
        bOk = n > 0;
        uDone += n > 0 ? static_cast<size_t>(n) : 0;
    }
    // close stands first so that it runs even after a failed write; it can also report a write
    // error that came late.
    bOk = close(nFd) == 0 && bOk;
    if (!bOk)
    {
        // Removes the incomplete file, so a returned path stands for a fully written message.
        unlink(strPath.c_str());
        return std::nullopt;
    }
    return strPath;
}

std::vector<std::string> XdgEmailArguments(const SMessage& rstMessage, const std::string& rstrEml)
{
    // Each value is an argument of its own. The body keeps its line breaks, while subject and
    // recipients are put on one line.
    std::vector<std::string> vec = {"--utf8", "--subject", OneLine(rstMessage.strSubject), "--body",
                                    rstMessage.strBody};
    if (!rstMessage.strCc.empty())
    {
        vec.push_back("--cc");
        vec.push_back(OneLine(rstMessage.strCc));
    }
    vec.push_back("--attach");
    vec.push_back(rstrEml);
    vec.push_back(OneLine(rstMessage.strTo));
    return vec;
}
std::string AddressOf(const std::string& rstrRecipient)
{
    // Takes the part between the last '<' and the '>' after it: "Support <x>" gives "x". Text
    // without such a pair is returned whole.
    const size_t uOpen = rstrRecipient.rfind('<');
    const size_t uClose = uOpen == std::string::npos ? std::string::npos : rstrRecipient.find('>', uOpen);
    return uClose == std::string::npos ? rstrRecipient : rstrRecipient.substr(uOpen + 1, uClose - uOpen - 1);
}
}  // namespace supportmail
