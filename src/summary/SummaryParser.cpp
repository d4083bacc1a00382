/*
 * Parses a model's free-form answer into a MeetingSummary. Each line is stripped of list marks. A
 * line starting with a keyword such as Summary, Decisions or Action items switches the current
 * section, and the lines after it belong to that section. Overview lines are joined by spaces.
 * Decision and action lines become items: a time in the text is cut out and, together with word
 * overlap, ties the item to a transcript line's time. Action items may get an owner from a "Name:"
 * prefix, and placeholder entries and repeats are dropped. parseOverviewAnswer reuses the parse
 * and keeps only the overview.
 */
#include "summary/SummaryParser.h"

#include "platform/Utf8Text.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

namespace quillmere {

namespace {

// The section of the answer that a line belongs to.
enum class Kind { summary, decision, action };

// Lowers byte by byte, casting to unsigned char first as std::tolower requires.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A line without its list mark and emphasis: "- **Decision**: x" → "Decision: x".
std::string_view withoutMarks(std::string_view line) {
    line = trimSpacesAndTabs(line);
    // Leading marks are removed in any mix and number: "## - > x" becomes "x".
    while (!line.empty() && (line.front() == '-' || line.front() == '*' || line.front() == '+' || line.front() == '#' ||
                             line.front() == '>' || line.front() == ' ')) {
        line.remove_prefix(1);
    }
    size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    // A numbered-list prefix is cut only when the digits are followed by '.' or ')'. So "12. x"
    // becomes "x", while "12:34 x" keeps its time.
    if (digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')')) {
        line.remove_prefix(digits + 1);
    }
    return trimSpacesAndTabs(line);
}

struct Keyed {
    Kind kind;
    std::string rest;
};

// Each keyword is tried at the start of the lowered text. A keyword followed by stars and spaces
// and then ':' yields the text after the colon. A keyword standing alone yields an empty rest,
// which only switches the section.
std::optional<Keyed> keyedLine(std::string_view line) {
    static const std::vector<std::pair<std::string_view, Kind>> keywords = {
        {"summary", Kind::summary},   {"overview", Kind::summary},    {"decisions", Kind::decision},
        {"decision", Kind::decision}, {"action items", Kind::action}, {"action item", Kind::action},
        {"actions", Kind::action},    {"action", Kind::action},
    };
    const std::string_view bare = withoutMarks(line);
    // Only the first 16 bytes are lowered; every keyword is shorter.
    const std::string lower = lowered(bare.substr(0, 16));
    for (const auto& [keyword, kind] : keywords) {
        if (lower.rfind(keyword, 0) != 0) continue;
        std::string_view rest = bare.substr(keyword.size());
        while (!rest.empty() && (rest.front() == '*' || rest.front() == ' ')) rest.remove_prefix(1);
        if (rest.empty() || rest.front() != ':') {
            // "Decisions" alone as a heading; a word that only starts like a keyword is text.
            if (trimSpacesAndTabs(rest).empty()) return Keyed{kind, ""};
            continue;
        }
        rest.remove_prefix(1);
        while (!rest.empty() && (rest.front() == '*' || rest.front() == ' ')) rest.remove_prefix(1);
        return Keyed{kind, std::string(trimSpacesAndTabs(rest))};
    }
    return std::nullopt;
}

// "[12:34]", "[1:02:03]", "(12:34)" or a bare "12:34": the last such time in
// `text`, in seconds, and the text without it.
std::optional<double> takeTime(std::string& text) {
    std::optional<double> found;
    size_t foundStart = 0;
    size_t foundEnd = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) continue;
        // A start inside a number or right after a colon is skipped, so "1:02:03" is read once
        // from its first digit and not again as "02:03".
        if (i > 0 && (std::isdigit(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == ':')) continue;
        std::vector<long> parts;
        size_t j = i;
        while (true) {
            size_t k = j;
            while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])) && k - j < 3) ++k;
            if (k == j) break;
            parts.push_back(std::stol(text.substr(j, k - j)));
            j = k;
            if (j + 1 < text.size() && text[j] == ':' && std::isdigit(static_cast<unsigned char>(text[j + 1]))) {
                ++j;
                continue;
            }
            break;
        }
        if (parts.size() < 2 || parts.size() > 3) continue;
        // The last group, and the middle one of three, must be below 60, so "12:75" is not a time.
        if (parts.back() >= 60 || (parts.size() == 3 && parts[1] >= 60)) continue;
        double seconds = 0;
        for (long part : parts) seconds = seconds * 60 + static_cast<double>(part);
        size_t start = i;
        size_t end = j;
        if (start > 0 && (text[start - 1] == '[' || text[start - 1] == '(') && end < text.size() &&
            (text[end] == ']' || text[end] == ')')) {
            --start;
            ++end;
        }
        found = seconds;
        foundStart = start;
        foundEnd = end;
        i = j;
    }
    // Only the last time found is cut; earlier ones stay in the text.
    if (found) {
        text.erase(foundStart, foundEnd - foundStart);
        text = std::string(trimSpacesAndTabs(text));
        while (!text.empty() && (text.back() == '-' || text.back() == ',' || text.back() == ' ')) text.pop_back();
    }
    return found;
}

// Words for overlap matching: runs of letters, digits or non-ASCII bytes, lowered. Words of one or
// two bytes are ignored, so "a", "to" and "of" do not count.
std::set<std::string> words(std::string_view text) {
    std::set<std::string> out;
    std::string word;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || byte >= 0x80) {
            word += static_cast<char>(std::tolower(byte));
        } else {
            if (word.size() > 2) out.insert(word);
            word.clear();
        }
    }
    if (word.size() > 2) out.insert(word);
    return out;
}

// The time of the transcript line an item comes from: the line at the time
// the model gave (or the last one before it); without a usable time, the line
// that shares the most words with the item.
double sourceTime(std::optional<double> given, std::string_view item, const std::vector<TranscriptLine>& lines) {
    if (lines.empty()) return 0;
    if (given && *given >= lines.front().time && *given <= lines.back().time + 60) {
        const TranscriptLine* best = &lines.front();
        for (const TranscriptLine& line : lines) {
            if (line.time > *given + 0.5) break;
            best = &line;
        }
        return best->time;
    }
    const std::set<std::string> wanted = words(item);
    size_t bestShared = 0;
    double bestTime = lines.front().time;
    for (const TranscriptLine& line : lines) {
        const std::set<std::string> have = words(line.text);
        size_t shared = 0;
        for (const std::string& word : wanted) shared += have.count(word);
        if (shared > bestShared) {
            bestShared = shared;
            bestTime = line.time;
        }
    }
    return bestTime;
}

// Placeholders a model writes for an empty section, compared after trimming and lowering, so
// "None." and " N/A " match.
bool isNone(std::string_view text) {
    const std::string lower = lowered(trimSpacesAndTabs(text));
    return lower.empty() || lower == "none" || lower == "none." || lower == "n/a" || lower == "-" ||
           lower == "no decisions" || lower == "no action items" || lower == "nothing";
}

// "Anna: send the notes" → owner Anna. An owner is a short name, not a sentence.
void splitOwner(SummaryItem& item) {
    const size_t colon = item.text.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 40) return;
    const std::string_view owner = trimSpacesAndTabs(std::string_view(item.text).substr(0, colon));
    if (std::count(owner.begin(), owner.end(), ' ') > 3 || owner.empty()) return;
    const std::string lower = lowered(owner);
    if (lower != "unassigned" && lower != "owner" && lower != "nobody" && lower != "none") {
        item.owner = std::string(owner);
        while (!item.owner.empty() && (item.owner.back() == '*')) item.owner.pop_back();
        while (!item.owner.empty() && (item.owner.front() == '*')) item.owner.erase(0, 1);
    }
    item.text = std::string(trimSpacesAndTabs(std::string_view(item.text).substr(colon + 1)));
}

}  // namespace

MeetingSummary parseSummaryAnswer(std::string_view answer, const std::vector<TranscriptLine>& lines) {
    MeetingSummary summary;
    // The answer is made valid UTF-8 before any line is examined.
    std::string normalized = toValidUtf8(answer);
    // Lines before any keyword count as overview.
    Kind current = Kind::summary;
    std::vector<std::string> overview;
    std::set<std::string> seen;
    // isNone is checked both before and after the time and owner are cut, so "none [00:05]" or
    // "Owner: none" is dropped. Repeats are found by lowered text across decisions and action
    // items together; the first one is kept.
    auto addItem = [&](Kind kind, std::string text) {
        if (isNone(text)) return;
        std::optional<double> time = takeTime(text);
        SummaryItem item{std::move(text), "", 0};
        if (kind == Kind::action) splitOwner(item);
        if (isNone(item.text)) return;
        item.time = sourceTime(time, item.text, lines);
        if (!seen.insert(lowered(item.text)).second) return;
        (kind == Kind::decision ? summary.decisions : summary.actionItems).push_back(std::move(item));
    };
    size_t start = 0;
    // The <= comparison reads a last line that has no newline; start then moves past the end and
    // the loop stops.
    while (start <= normalized.size()) {
        size_t end = normalized.find('\n', start);
        if (end == std::string::npos) end = normalized.size();
        const std::string_view line = trimSpacesAndTabs(std::string_view(normalized).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line == "\r") continue;
        if (auto keyed = keyedLine(line)) {
            current = keyed->kind;
            if (keyed->rest.empty()) continue;
            if (current == Kind::summary) {
                overview.push_back(keyed->rest);
            } else {
                addItem(current, keyed->rest);
            }
        } else if (current == Kind::summary) {
            // Text outside a decision or action section extends the overview, stripped of its list
            // marks.
            overview.emplace_back(withoutMarks(line));
        } else {
            // Under a "Decisions" or "Action items" heading, each line is an item.
            addItem(current, std::string(withoutMarks(line)));
        }
    }
    for (const std::string& part : overview) {
        if (part.empty()) continue;
        if (!summary.overview.empty()) summary.overview += ' ';
        summary.overview += part;
    }
    return summary;
}

// With no transcript lines, sourceTime gives 0 for every item; only the overview is returned.
std::string parseOverviewAnswer(std::string_view answer) { return parseSummaryAnswer(answer, {}).overview; }

}  // namespace quillmere
