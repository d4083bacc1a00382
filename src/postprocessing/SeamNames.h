#pragma once

// Whether a capital at the start of text that goes on from earlier text is a
// name's. The recognizer capitalizes whatever word a window starts with, so
// such a capital is lowered ("took / A year", "many / Times") unless the word
// is a name:
// - the meeting already wrote it with a capital in the middle of a sentence,
//   where only a name's capital stands ("we asked John to call back");
// - the user's vocabulary writes it with a capital (a correction's
//   replacement, the meeting's attendees, the caller's custom words);
// - or it is not a lower-case English word at all ("Nguyen", "Quillmere").
// A word that is both a name and a common word ("John"/"john", "Bell"/"bell")
// with no such evidence in the meeting is lowered: wrongly capitalized seam
// words are the more common fault.
//
// The English words come from the system's word list, the one the Debian
// package wamerican installs (SCOWL, size 50, by Kevin Atkinson; its licence
// permits any use with the notice kept in /usr/share/doc/wamerican/copyright).
// It is read, not shipped: without it every such capital is lowered unless
// the meeting or the user names the word.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Names as the meeting and the user spell them, looked up by whole word.
using NameSet = std::set<std::string, std::less<>>;

class CommonWords {
public:
    // The system's English word list (/usr/share/dict/american-english), read
    // once on first use; empty when it is missing or cannot be read.
    static std::shared_ptr<const CommonWords> english();
    // A list's words, one a line: only those written all in lower case are
    // kept ("bell" is; "Bell" names someone).
    static CommonWords fromLines(std::string_view lines);

    bool empty() const { return words_.empty(); }
    // Whether the word, given in lower case, is on the list; a possessive
    // ("neighbor's", "dog's") counts when its stem is.
    bool contains(std::string_view lowered) const;

private:
    std::vector<std::string> words_;  // sorted
};

// Adds to `names` every word of `text` written with a capital where no
// sentence starts: not the text's first word, not after ".", "!" or "?".
// "I" and its forms and all-capital words (acronyms) are left out; a
// possessive is added by its stem ("John's" adds "John").
void collectNames(std::string_view text, NameSet& names);

// The words of correction replacements written with a leading capital.
NameSet capitalizedWords(const std::vector<std::string>& phrases);

// The names in a meeting's attendees ("Ada Lovelace", "Nguyen, Thi (Ops)"),
// each word as a sentence's middle would write it: with a leading capital,
// whatever case the list gave it. E-mail addresses and words without a
// letter are left out; a name is a name however the calendar wrote it.
NameSet attendeeNames(const std::vector<std::string>& attendees);

// A word as it stands in text, stripped of surrounding punctuation and of a
// possessive "'s".
std::string nameStem(std::string_view word);

}  // namespace quillmere
