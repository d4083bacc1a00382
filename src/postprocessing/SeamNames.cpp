#include "postprocessing/SeamNames.h"

#include "postprocessing/UnicodeText.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quillmere {

namespace {

constexpr const char* kEnglishWordList = "/usr/share/dict/american-english";

bool hasCapital(std::string_view word) {
    const bool ascii =
        std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::any_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const icu::UnicodeString text = fromUtf8(word);
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        if (u_isupper(text.char32At(i))) return true;
    }
    return false;
}

// The typographic apostrophe is the plain one for lookups.
std::string plainApostrophes(std::string_view word) {
    std::string plain;
    plain.reserve(word.size());
    for (size_t i = 0; i < word.size(); ++i) {
        if (word.substr(i, 3) == "\u2019") {
            plain += '\'';
            i += 2;
        } else {
            plain += word[i];
        }
    }
    return plain;
}

std::string_view withoutPossessive(std::string_view word) {
    if (word.size() > 2 && word.substr(word.size() - 2) == "'s") word.remove_suffix(2);
    if (word.size() > 1 && word.back() == '\'') word.remove_suffix(1);  // "James'"
    return word;
}

// The word without what surrounds it: quotes, brackets, punctuation.
icu::UnicodeString letterCore(const icu::UnicodeString& token) {
    int32_t start = 0;
    while (start < token.length() && !u_isalpha(token.char32At(start))) start = token.moveIndex32(start, 1);
    int32_t end = token.length();
    while (end > start) {
        const int32_t previous = token.moveIndex32(end, -1);
        if (u_isalpha(token.char32At(previous))) break;
        end = previous;
    }
    return {token, start, end - start};
}

bool endsSentenceToken(const icu::UnicodeString& token) {
    int32_t end = token.length();
    while (end > 0) {
        const UChar c = token.charAt(end - 1);
        if (c != u'"' && c != u'\'' && c != u')' && c != u']' && c != 0x201D && c != 0x2019) break;
        --end;
    }
    return end > 0 && isSentenceEnd(token.charAt(end - 1));
}

// A name's spelling: a leading capital, not "I" or its forms, not all capitals.
bool spelledAsName(const icu::UnicodeString& core) {
    if (core.isEmpty() || !u_isupper(core.char32At(0))) return false;
    if (core == u"I" || core.startsWith(u"I'") || core.startsWith(u"I\u2019")) return false;
    bool lowerLetter = false;
    for (int32_t i = 0; i < core.length(); i = core.moveIndex32(i, 1)) {
        lowerLetter = lowerLetter || u_islower(core.char32At(i));
    }
    return lowerLetter;
}

std::vector<icu::UnicodeString> tokens(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> found;
    int32_t i = 0;
    while (i < text.length()) {
        while (i < text.length() && isWhitespaceOrLineBreak(text.char32At(i))) i = text.moveIndex32(i, 1);
        const int32_t start = i;
        while (i < text.length() && !isWhitespaceOrLineBreak(text.char32At(i))) i = text.moveIndex32(i, 1);
        if (i > start) found.emplace_back(text, start, i - start);
    }
    return found;
}

}  // namespace

std::shared_ptr<const CommonWords> CommonWords::english() {
    static const std::shared_ptr<const CommonWords> words = [] {
        std::ifstream file(kEnglishWordList, std::ios::binary);
        const std::string lines{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        return std::make_shared<const CommonWords>(fromLines(lines));
    }();
    return words;
}

CommonWords CommonWords::fromLines(std::string_view lines) {
    CommonWords list;
    while (!lines.empty()) {
        const size_t newline = lines.find('\n');
        std::string_view line = lines.substr(0, newline);
        lines.remove_prefix(newline == std::string_view::npos ? lines.size() : newline + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (!line.empty() && !hasCapital(line)) list.words_.push_back(plainApostrophes(line));
    }
    std::sort(list.words_.begin(), list.words_.end());
    list.words_.erase(std::unique(list.words_.begin(), list.words_.end()), list.words_.end());
    return list;
}

bool CommonWords::contains(std::string_view lowered) const {
    const std::string word = plainApostrophes(lowered);
    auto listed = [&](std::string_view w) {
        return !w.empty() && std::binary_search(words_.begin(), words_.end(), w, std::less<>());
    };
    return listed(word) || listed(withoutPossessive(word));
}

std::string nameStem(std::string_view word) {
    const std::string core = toUtf8(letterCore(fromUtf8(word)));
    return std::string(withoutPossessive(plainApostrophes(core)));
}

void collectNames(std::string_view text, NameSet& names) {
    const auto words = tokens(fromUtf8(text));
    for (size_t i = 1; i < words.size(); ++i) {
        if (endsSentenceToken(words[i - 1])) continue;
        const icu::UnicodeString core = letterCore(words[i]);
        // A word led by a quote or bracket may start a quoted sentence.
        if (!u_isalpha(words[i].char32At(0))) continue;
        if (spelledAsName(core)) names.insert(nameStem(toUtf8(core)));
    }
}

NameSet capitalizedWords(const std::vector<std::string>& phrases) {
    NameSet names;
    for (const auto& phrase : phrases) {
        for (const auto& word : tokens(fromUtf8(phrase))) {
            const icu::UnicodeString core = letterCore(word);
            if (!core.isEmpty() && u_isupper(core.char32At(0))) names.insert(nameStem(toUtf8(core)));
        }
    }
    return names;
}

NameSet attendeeNames(const std::vector<std::string>& attendees) {
    NameSet names;
    for (const auto& attendee : attendees) {
        for (const auto& word : tokens(fromUtf8(attendee))) {
            if (word.indexOf(u'@') >= 0) continue;  // an address, not a name
            // "Nguyen," and "(Ops)" as the words they hold.
            for (const auto& part : tokens(icu::UnicodeString(word).findAndReplace(u",", u" "))) {
                icu::UnicodeString core = letterCore(part);
                if (core.isEmpty() || !u_isalpha(core.char32At(0))) continue;
                const UChar32 first = core.char32At(0);
                core.replace(0, U16_LENGTH(first), u_toupper(first));
                names.insert(nameStem(toUtf8(core)));
            }
        }
    }
    return names;
}

}  // namespace quillmere
