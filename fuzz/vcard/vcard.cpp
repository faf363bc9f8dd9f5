// Feeds arbitrary bytes as an address-book file (cards come from other programs and from other
// people): reading stays within the text, every card's offsets lie inside it, photos stay capped,
// and the lines an editor would replace lie inside their card, one per value.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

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
    const bool bParsed = platform::CVCardReader::Parse(pCopy, uSize, vecCards);
    if (!bParsed && !vecCards.empty())
    {
        abort();
    }
    for (const platform::SVCard& rCard : vecCards)
    {
        if (rCard.uBegin >= uSize || rCard.uEndLine >= uSize || rCard.uEndLine <= rCard.uBegin ||
            rCard.vecPhoto.size() > platform::CVCardReader::uMAX_PHOTO_BYTES)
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
                if (rRange.uBegin < rCard.uBegin || rRange.uEnd > rCard.uEndLine || rRange.uEnd <= rRange.uBegin)
                {
                    abort();
                }
            }
        }
        if (stLines.stEnd.uBegin != rCard.uEndLine || stLines.stEnd.uEnd > uSize)
        {
            abort();
        }
    }
    free(pCopy);
    return 0;
}
