// Edits of vCard text as an address book's editor makes them: a card's name, numbers and
// addresses changed where they were changed, every other byte of the text kept (other lines of
// the card, their folding and line ends, other cards). An edit applies only to the card as it was
// read (its UID and the hash of its bytes); the text is changed only when the result reads back
// whole and within the reader's size. Any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform
{
enum class EVCardWrite
{
    eOK,
    // The card is not as it was read: changed or gone.
    eCHANGED,
    // Its text no longer reads, or its lines cannot be matched with its values.
    eUNREADABLE,
    // A value, a name or the whole text would be larger than allowed.
    eTOO_LARGE,
    // A line that must be rewritten holds bytes that are no text in its charset (shown as U+FFFD):
    // written again, they would be lost.
    eNOT_TEXT,
    // The file could not be written.
    eFAILED
};

// A person's card as an editor leaves it: the numbers and addresses, each either one of the
// card's own (its place among the card's phones or addresses) or a new one, and the parts of the
// name that were edited.
struct SCardEdit
{
    struct SValue
    {
        bool bUrl = false;
        // The place in SVCard::vecPhones (or vecUrls); -1 for a value added.
        int nOriginal = -1;
        std::string strValue;
        // "mobile", "home", "work", "main", "fax", "pager", "other", "SIP-URI" or empty.
        std::string strLabel;
    };
    // Each set when that part of N was edited, with its text below; every part not edited stays as
    // the file has it, byte for byte, and FN follows.
    bool bGivenName = false;
    bool bFamilyName = false;
    std::string strGivenName;
    std::string strFamilyName;
    std::vector<SValue> vecValues;
};

// A card made anew: its name's parts and its values.
struct SNewCard
{
    std::string strGivenName;
    std::string strFamilyName;
    std::vector<SCardEdit::SValue> vecValues;
};

class CVCardEditor
{
public:
    // What a reader of the address book takes of one file.
    static constexpr size_t uMAX_TEXT_BYTES = 8 * 1024 * 1024;
    // One value or one part of a name.
    static constexpr size_t uMAX_VALUE_BYTES = 4096;

    // Each changes rstrText, the whole text holding the card of that UID and hash, only when it
    // gives eOK.
    static EVCardWrite Edit(std::string& rstrText, const std::string& rstrUid, uint64_t uHash, const SCardEdit& rEdit);
    static EVCardWrite AddValue(std::string& rstrText, const std::string& rstrUid, uint64_t uHash,
                                const SCardEdit::SValue& rValue);
    // rbNoneLeft: the text holds no card any more (its file is to go rather than be written).
    static EVCardWrite Delete(std::string& rstrText, const std::string& rstrUid, uint64_t uHash, bool& rbNoneLeft);
    // The text of a new card (vCard 4.0, CR LF) with that UID, N and FN; eOK or eTOO_LARGE.
    static EVCardWrite NewCard(const SNewCard& rCard, const std::string& rstrUid, std::string& rstrText);
    // A value as an editor shows and compares it: blanks (as QString::trimmed has them for ASCII)
    // gone from both ends.
    static std::string_view Trimmed(std::string_view sv);
};
}  // namespace platform
