// Feeds arbitrary bytes as an address-book file (cards come from other programs and from other
// people): reading stays within the text, every card's offsets lie inside it and in order, a text
// that gives no card counts its broken ones, photos stay capped when decoded, the lines an editor
// would replace lie inside their card, one per value, each reads as a line with its value in both
// forms, a value written back as quoted-printable reads back the same, and an edit of a card either
// leaves the text as it was or gives text that reads (an edit of the given name alone leaving the
// family name as it read).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/addressbook/CVCardEditor.h"
#include "platform/addressbook/CVCardReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    // An exact-size copy so that a read past the text is caught.
    char* pCopy = static_cast<char*>(malloc(uSize == 0 ? 1 : uSize));
    if (pCopy == nullptr)
    {
        return 0;
    }
    if (uSize != 0)
    {
        memcpy(pCopy, pData, uSize);
    }
    std::vector<platform::SVCard> vecCards;
    size_t uBroken = 0;
    const bool bParsed = platform::CVCardReader::Parse(pCopy, uSize, vecCards, &uBroken);
    if (bParsed == vecCards.empty())
    {
        abort();
    }
    size_t uPreviousEnd = 0;
    for (const platform::SVCard& rCard : vecCards)
    {
        if (rCard.uBegin < uPreviousEnd)
        {
            abort();
        }
        uPreviousEnd = rCard.uEnd;
        if (rCard.uBegin >= uSize || rCard.uEndLine >= uSize || rCard.uEndLine <= rCard.uBegin || rCard.uEnd > uSize ||
            rCard.uEnd <= rCard.uEndLine ||
            (rCard.pPhoto.get() != nullptr && rCard.pPhoto->size() > platform::CVCardReader::uMAX_PHOTO_BYTES))
        {
            abort();
        }
        platform::SVCardLines stLines;
        if (!platform::CVCardReader::LinesOf(pCopy, uSize, rCard, stLines))
        {
            continue;
        }
        for (const std::vector<platform::SVCardLines::SRange>* pRanges : {&stLines.vecPhones, &stLines.vecUrls})
        {
            for (const platform::SVCardLines::SRange& rRange : *pRanges)
            {
                platform::SVCardLine stLine;
                if (rRange.uBegin < rCard.uBegin || rRange.uEnd > rCard.uEndLine || rRange.uEnd <= rRange.uBegin ||
                    !platform::CVCardReader::ReadLine(pCopy, uSize, rRange, stLine))
                {
                    abort();
                }
                // The value written back as quoted-printable in the line's charset reads back the same.
                std::string strEncoded;
                if (platform::CVCardReader::EncodeQuotedPrintable(stLine.strValue, stLine.strCharset, strEncoded))
                {
                    const std::string strCard = "BEGIN:VCARD\r\nFN;ENCODING=QUOTED-PRINTABLE;CHARSET=" +
                                                (stLine.strCharset.empty() ? std::string("UTF-8") : stLine.strCharset) +
                                                ":" + strEncoded + "\r\nEND:VCARD\r\n";
                    std::vector<platform::SVCard> vecBack;
                    if (stLine.strCharset.find_first_of(";:\"\r\n") == std::string::npos &&
                        (!platform::CVCardReader::Parse(strCard.data(), strCard.size(), vecBack) ||
                         vecBack.size() != 1 ||
                         vecBack[0].strName !=
                             platform::CVCardReader::Unescape(stLine.strValue.data(),
                                                              stLine.strValue.data() + stLine.strValue.size())))
                    {
                        abort();
                    }
                }
            }
        }
        if (stLines.stEnd.uBegin != rCard.uEndLine || stLines.stEnd.uEnd > uSize)
        {
            abort();
        }
        // Every value renamed, relabelled, kept or dropped, and the name changed.
        platform::SCardEdit stEdit;
        stEdit.bGivenName = true;
        stEdit.bFamilyName = true;
        stEdit.strGivenName = "G;iven";
        stEdit.strFamilyName = rCard.strGivenName;
        for (size_t u = 0; u < rCard.vecPhones.size() + rCard.vecUrls.size(); ++u)
        {
            const bool bUrl = u >= rCard.vecPhones.size();
            const int nPlace = static_cast<int>(bUrl ? u - rCard.vecPhones.size() : u);
            if (u % 3 != 2)
            {
                stEdit.vecValues.push_back({bUrl, nPlace, u % 3 == 0 ? "x@y" : "1,2", u % 2 == 0 ? "work" : "SIP-URI"});
            }
        }
        std::string strText(pCopy, uSize);
        const std::string strBefore = strText;
        std::vector<platform::SVCard> vecAfter;
        const platform::EVCardWrite eEdit = platform::CVCardEditor::Edit(strText, rCard.strUid, rCard.uHash, stEdit);
        if (eEdit == platform::EVCardWrite::eOK
                ? !platform::CVCardReader::Parse(strText.data(), strText.size(), vecAfter)
                : strText != strBefore)
        {
            abort();
        }
        // Only the given name edited, to a text beyond ASCII: the card still reads, its family name as
        // it was, whatever its charset; or nothing is written.
        platform::SCardEdit stGiven;
        stGiven.bGivenName = true;
        stGiven.strGivenName = "\xC3\x9F\xD0\x98";
        strText = strBefore;
        const platform::EVCardWrite eGiven = platform::CVCardEditor::Edit(strText, rCard.strUid, rCard.uHash, stGiven);
        if (eGiven != platform::EVCardWrite::eOK)
        {
            if (strText != strBefore)
            {
                abort();
            }
            continue;
        }
        vecAfter.clear();
        platform::CVCardReader::Parse(strText.data(), strText.size(), vecAfter);
        // An earlier copy of the same card (its UID and bytes) is the one edited.
        const platform::SVCard* pFirst = &rCard;
        for (const platform::SVCard& rEarlier : vecCards)
        {
            pFirst =
                rEarlier.uHash == rCard.uHash && rEarlier.strUid == rCard.strUid && rEarlier.uBegin < pFirst->uBegin
                    ? &rEarlier
                    : pFirst;
        }
        const platform::SVCard* pAfter = nullptr;
        for (const platform::SVCard& rAfter : vecAfter)
        {
            pAfter = rAfter.uBegin == pFirst->uBegin ? &rAfter : pAfter;
        }
        if (pAfter == nullptr || pAfter->strFamilyName != rCard.strFamilyName)
        {
            abort();
        }
    }
    free(pCopy);
    return 0;
}
