// Words that stand in nearly every message (parameter names, transports, methods). A parsed text
// spelled exactly as one shares that word's record, kept for the program's life (copy on write
// keeps the sharing safe), instead of copying its text.
//
// Each user keeps its own list and place function: places are fixed when the program is built
// (PlaceSharedWords), records are made at start-up (MakeSharedWords), and a lookup
// (FindSharedWord) computes one place and compares one word at most.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CStringHelper.h"

constexpr unsigned int uSHARED_WORD_MAX_LENGTH = 16;

constexpr unsigned int SharedWordLength(const char* psz)
{
    return static_cast<unsigned int>(std::char_traits<char>::length(psz));
}

// A word's record and bytes side by side, so that a lookup reads one entry and no string record.
struct SSharedWord
{
    const CString* pstrWord;
    uint8_t uLength;
    char acText[uSHARED_WORD_MAX_LENGTH];
};

template <unsigned int uPlaces>
struct SSharedWordPlaces
{
    // Word index + 1; 0 is a free place.
    uint8_t au[uPlaces];
    // Every word is shorter than uSHARED_WORD_MAX_LENGTH and has a place of its own.
    bool bAllPlaced;
};

// fnPlace(text, length) gives a place below uPlaces.
template <unsigned int uPlaces, size_t uCount, typename TPlace>
constexpr SSharedWordPlaces<uPlaces> PlaceSharedWords(const char* const (&apszWords)[uCount], TPlace fnPlace)
{
    static_assert(uCount < 255, "a word's place is one byte, 0 meaning none");
    SSharedWordPlaces<uPlaces> stPlaces{};
    stPlaces.bAllPlaced = true;
    for (unsigned int i = 0; i < uCount; ++i)
    {
        const unsigned int uLength = SharedWordLength(apszWords[i]);
        if (uLength == 0 || uLength >= uSHARED_WORD_MAX_LENGTH || stPlaces.au[fnPlace(apszWords[i], uLength)] != 0)
        {
            stPlaces.bAllPlaced = false;
            continue;
        }
        stPlaces.au[fnPlace(apszWords[i], uLength)] = static_cast<uint8_t>(i + 1);
    }
    return stPlaces;
}

// Fills paWords[1..uCount] with the records of the words; entry 0 stands for a free place. Until
// this runs the entries are zero and no word matches, so a text parsed earlier (by another
// module's start-up) gets a record of its own. The entries are plain data, never destroyed while
// a late parse may still look. False when memory ran out.
bool MakeSharedWords(const char* const* apszWords, unsigned int uCount, SSharedWord* paWords);

// The shared record of the text, or null. Inlined: it runs for nearly every token.
template <typename TPlace>
[[gnu::always_inline]] inline const CString* FindSharedWord(const SSharedWord* paWords, const uint8_t* pauPlaces,
                                                            TPlace fnPlace, const char* pc, size_t uLength)
{
    // One test for both: no text (whose last byte would lie before it), and longer than any word.
    if (uLength - 1 >= uSHARED_WORD_MAX_LENGTH - 1)
    {
        return nullptr;
    }
    const SSharedWord* pWord = &paWords[pauPlaces[fnPlace(pc, uLength)]];
    // One register for the entry rather than a table base and an index: the lookup then needs
    // fewer registers, and the parse saves fewer.
    asm("" : "+r"(pWord));
    if (pWord->uLength != uLength || !CStringHelper::IsSameBytes(pWord->acText, pc, uLength))
    {
        return nullptr;
    }
    // A place's length is set only together with its word: no test needed.
    if (pWord->pstrWord == nullptr)
    {
        __builtin_unreachable();
    }
    return pWord->pstrWord;
}
