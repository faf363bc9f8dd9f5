// The parsed form of a "message-summary" event body (RFC 3842): whether messages are waiting,
// the account, one count line per message class and optional extension headers. Read only.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVList.h"
#include "SipStack/SipParser/CHeaderList.h"

class IUri;

class CMessageSummary
{
public:
    struct SSummaryLine
    {
        SSummaryLine() : m_uNewMessages(0), m_uOldMessages(0), m_uUrgentNewMessages(0), m_uUrgentOldMessages(0) {}
        bool operator==(const SSummaryLine& rOther) const;
        bool operator!=(const SSummaryLine& rOther) const { return !(*this == rOther); }

        // "voice-message", "fax-message", "pager-message", "multimedia-message",
        // "text-message" or "none", as written.
        CString m_strMessageClass;
        unsigned int m_uNewMessages;
        unsigned int m_uOldMessages;
        // 0 when the line has no urgent pair.
        unsigned int m_uUrgentNewMessages;
        unsigned int m_uUrgentOldMessages;
    };

    CMessageSummary();
    CMessageSummary(const CMessageSummary& rOther);
    CMessageSummary& operator=(const CMessageSummary& rOther);
    virtual ~CMessageSummary();

    void Reset();
    // Parses NUL-terminated text from the cursor, which it advances: 0 when the body was read
    // to its end, resS_SIPPARSER_DATA_FOLLOWS when text follows, resFE_INVALID_ARGUMENT when
    // the body is malformed (the object is then reset).
    QvResult Parse(const char*& rpcPos);

    bool GetMessagesWaiting() const { return m_bMessagesWaiting; }
    // Null when the body has no account line.
    const IUri* GetMessageAccount() const { return m_pMessageAccount; }
    const CVList<SSummaryLine>& GetSummaryLines() const { return m_vlstSummaryLines; }
    const CHeaderList& GetHeaders() const { return m_headers; }

private:
    QvResult TryToParseMsgAccount(const char*& rpcPos);
    QvResult TryToParseSummaryLines(const char*& rpcPos);
    QvResult TryToParseHeaders(const char*& rpcPos);
    static QvResult ParseNumberPair(const char*& rpcPos, unsigned int& ruFirst, unsigned int& ruSecond);

    bool m_bMessagesWaiting;
    IUri* m_pMessageAccount;
    CVList<SSummaryLine> m_vlstSummaryLines;
    CHeaderList m_headers;
};
