// Feeds arbitrary bytes as a URL the program is opened with (any other program or web page can
// hand one over): decoding stays within the text, and a number that reaches the dial pad is
// valid text without control characters and fits its field.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <QList>
#include <string_view>

#include "app/Screens/CallUrl.h"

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
    const std::string_view sv(pCopy, uSize);
    const std::optional<QString> number = callurl::DecodeSpecifier(sv);
    if (number)
    {
        const auto ucs4 = number->toUcs4();
        if (number->isEmpty() || ucs4.size() > callurl::nMAX_DIAL_TEXT)
        {
            abort();
        }
        for (char32_t c : ucs4)
        {
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            {
                abort();
            }
        }
    }
    if (callurl::DisplayText(sv).size() > callurl::nMAX_DIAL_TEXT)
    {
        abort();
    }
    free(pCopy);
    return 0;
}
