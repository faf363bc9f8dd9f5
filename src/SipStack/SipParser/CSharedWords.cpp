#include "SipStack/SipParser/CSharedWords.h"

#include <string.h>

#include <new>

#include "Framework/Cap/CStringRecordSource.h"

bool MakeSharedWords(const char* const* apszWords, unsigned int uCount, SSharedWord* paWords)
{
    // Kept for the program's life: never in the block of a message being parsed.
    CScopedStringRecordSource heap(nullptr);
    CString* const pastrWords = new (std::nothrow) CString[uCount];
    if (pastrWords == nullptr)
    {
        return false;
    }
    for (unsigned int i = 0; i < uCount; ++i)
    {
        const char* const pszWord = apszWords[i];
        const unsigned int uLength = SharedWordLength(pszWord);
        pastrWords[i] = pszWord;
        // Shared by every message: copies of it need no count change.
        if (uLength >= uSHARED_WORD_MAX_LENGTH || pastrWords[i].GetSize() != uLength ||
            !CStringRecordSource::MakePermanent(pastrWords[i]))
        {
            continue;
        }
        SSharedWord& rWord = paWords[i + 1];
        rWord.pstrWord = &pastrWords[i];
        memcpy(rWord.acText, pszWord, uLength);
        rWord.uLength = static_cast<uint8_t>(uLength);
    }
    return true;
}
