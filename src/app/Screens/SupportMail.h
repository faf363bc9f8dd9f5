// The support e-mail: the settings document and trace files of the private folder, attached as
// redacted copies (no account or SRTP secrets, no digest responses, no SRTP keys), written as
// one RFC 5322 message with MIME parts into an outbox file only the user can read, then handed
// to the desktop's mail program (xdg-email, started by argument list, never through a shell).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace supportmail
{
struct SAttachment
{
    std::string strName;  // as the recipient sees it
    std::string strText;
};

struct SMessage
{
    std::string strTo;
    std::string strCc;  // empty: none
    std::string strSubject;
    std::string strBody;
    std::vector<SAttachment> vecAttachments;
};

// The files of a kind (0 settings and SIP traces, 1 SIP traces, 2 application traces, any other
// none), in order: {file name in the folder, attachment name}.
std::vector<std::pair<const char*, const char*>> FilesOfKind(int nKind);

// The settings document with the text of every element whose name is "SrtpPsk" or ends in
// "Password" replaced by "***".
std::string RedactSettings(const std::string& rstrXml);
// Trace text with the digest response of Authorization and Proxy-Authorization headers and the
// keys after "inline:" of a=crypto lines replaced by "***".
std::string RedactTrace(const std::string& rstrText);

// The message for a kind, its attachments read from the folder (missing or empty files left out,
// each read up to uMaxBytes). tNow: the local time of the subject's date.
SMessage Compose(int nKind, const std::string& rstrFolder, const std::string& rstrDisplayName, size_t uMaxBytes,
                 long long nNow);

// RFC 5322 text: multipart/mixed, the body first, then each attachment as text/plain, all in
// base64; CRLF line ends.
std::string Serialize(const SMessage& rstMessage, const std::string& rstrBoundary);

// Writes the message to <folder>/outbox/support-<date>.eml with mode 0600 and returns its path;
// no value when writing failed.
std::optional<std::string> WriteToOutbox(const std::string& rstrFolder, const SMessage& rstMessage, long long nNow);

// The bare address of a recipient written as "Name <address>", or the text as it is.
std::string AddressOf(const std::string& rstrRecipient);

// The argument list of xdg-email for the message written at rstrEml.
std::vector<std::string> XdgEmailArguments(const SMessage& rstMessage, const std::string& rstrEml);
}  // namespace supportmail
