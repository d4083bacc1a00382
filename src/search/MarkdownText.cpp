/*
 * Turns Markdown into the words a reader sees, one line at a time. markdownAsText splits the text
 * at each newline. withoutLineMarks strips a line's leading quote, heading, bullet, number and
 * task marks. inlineText then drops emphasis and code marks, keeps a link's words without its
 * target, and unescapes backslashed punctuation. Each line is handled alone, so marks are judged
 * within one line, and the output has exactly as many lines as the input.
 */
#include "search/MarkdownText.h"

#include <cctype>

namespace quillmere {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Bytes from 0x80 up count as word characters, so a mark next to a letter of multibyte UTF-8 text
// is treated as next to a word.
bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || static_cast<unsigned char>(c) >= 0x80;
}

// "---", "* * *", "___": a line that only draws a rule.
bool isRule(std::string_view line) {
    // The first character picks the mark, and every other non-blank character must repeat it: "- -
    // -" counts 3 marks and is a rule, while "--" (2 marks) and "-a-" are not.
    if (line.empty() || (line.front() != '-' && line.front() != '*' && line.front() != '_')) return false;
    size_t marks = 0;
    for (char c : line) {
        if (c == line.front()) {
            ++marks;
        } else if (!isBlank(c)) {
            return false;
        }
    }
    return marks >= 3;
}

// What a line starts with that only marks its kind: "# ", "> ", "- ", "1. ",
// "- [x] ". A line that is only a rule ("---", "***") gives nothing.
std::string_view withoutLineMarks(std::string_view line) {
    // Leading blanks go first, then any number of nested quote marks, so "> > - item" reaches its
    // bullet.
    size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    line.remove_prefix(at);
    const auto skipBlanks = [&line] {
        size_t n = 0;
        while (n < line.size() && isBlank(line[n])) ++n;
        line.remove_prefix(n);
    };
    while (!line.empty() && line.front() == '>') {
        line.remove_prefix(1);
        skipBlanks();
    }
    // Checked before bullets, so "- - -" and "***" give nothing instead of being read as a bullet.
    if (isRule(line)) return {};
    // A heading is one to six '#' followed by a blank or the end of the line; "#tag" keeps its
    // hash. A heading returns at once and is never also treated as a list item. With seven hashes
    // the count stops at 6, line[6] is '#' and not a blank, so the line is kept whole.
    size_t hashes = 0;
    while (hashes < line.size() && hashes < 6 && line[hashes] == '#') ++hashes;
    if (hashes > 0 && (hashes == line.size() || isBlank(line[hashes]))) {
        line.remove_prefix(hashes);
        skipBlanks();
        return line;
    }
    // A bullet needs a blank after it, so "-5" and "*bold*" keep their first character.
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && isBlank(line[1])) {
        line.remove_prefix(2);
        skipBlanks();
    } else {
        // An ordered item is one to nine digits, then '.' or ')', then a blank: "12. x" loses "12.
        // ", while "3.14" is kept whole because no blank follows the dot.
        size_t digits = 0;
        while (digits < line.size() && digits < 9 && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
        if (digits > 0 && digits + 1 < line.size() && (line[digits] == '.' || line[digits] == ')') &&
            isBlank(line[digits + 1])) {
            line.remove_prefix(digits + 2);
            skipBlanks();
        }
    }
    // A task box is removed after a bullet or number, or at the start of a line that has neither:
    // "- [x] done" reads "done".
    if (line.size() >= 4 && line[0] == '[' && (line[1] == ' ' || line[1] == 'x' || line[1] == 'X') && line[2] == ']' &&
        isBlank(line[3])) {
        line.remove_prefix(4);
        skipBlanks();
    }
    return line;
}

// "*", "_" or "`" that opens or closes emphasis or code: next to a word on one
// side only. "snake_case", "2 * 3" and "a*b" keep theirs.
bool isInlineMark(std::string_view line, size_t at) {
    // The run of equal marks is judged as one, so "**" counts once. A mark opens when a non-blank
    // follows it and no word precedes it. It closes when a non-blank precedes it and no word
    // follows it. It is dropped only when exactly one of these holds. In "snake_case" words are on
    // both sides, so neither holds. In "2 * 3" blanks are on both sides, so neither holds. The
    // first '*' of "*bold*" only opens.
    const char mark = line[at];
    size_t run = at;
    while (run < line.size() && line[run] == mark) ++run;
    const char before = at > 0 ? line[at - 1] : ' ';
    const char after = run < line.size() ? line[run] : ' ';
    const bool opens = !isBlank(after) && !isWordChar(before);
    const bool closes = !isBlank(before) && !isWordChar(after);
    return opens != closes;
}

// The ")" that closes the "(" at `open`: a link target may hold its own pairs.
size_t closingParenthesis(std::string_view line, size_t open) {
    // Depth is counted from the '(' at open, so "(a(b))" closes at the last ')'. An unbalanced
    // target gives npos, and the link is kept as written.
    int depth = 0;
    for (size_t i = open; i < line.size(); ++i) {
        if (line[i] == '(') ++depth;
        if (line[i] == ')' && --depth == 0) return i;
    }
    return std::string_view::npos;
}

std::string inlineText(std::string_view line) {
    std::string text;
    text.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A backslash before punctuation keeps only that character, so "\*" stays a literal star
        // and is never read as a mark.
        if (c == '\\' && i + 1 < line.size() && std::ispunct(static_cast<unsigned char>(line[i + 1]))) {
            text += line[++i];
            continue;
        }
        // "[words](target)" and "![words](target)" keep their words.
        if (c == '[' || (c == '!' && i + 1 < line.size() && line[i + 1] == '[')) {
            // The words run to the first ']' after the '['. The link is replaced only when "("
            // follows that ']' directly and its parentheses close. It is replaced by its words,
            // passed through inlineText again so that marks inside them go too. Otherwise the '['
            // stays as plain text.
            const size_t open = c == '[' ? i : i + 1;
            const size_t close = line.find(']', open + 1);
            if (close != std::string_view::npos && close + 1 < line.size() && line[close + 1] == '(') {
                const size_t end = closingParenthesis(line, close + 1);
                if (end != std::string_view::npos) {
                    text += inlineText(line.substr(open + 1, close - open - 1));
                    i = end;
                    continue;
                }
            }
        }
        // A whole run of marks is skipped by advancing i to its last mark.
        if ((c == '*' || c == '_' || c == '`') && isInlineMark(line, i)) {
            while (i + 1 < line.size() && line[i + 1] == c) ++i;
            continue;
        }
        text += c;
    }
    return text;
}

}  // namespace

std::string markdownAsText(std::string_view markdown) {
    std::string text;
    text.reserve(markdown.size());
    size_t start = 0;
    // The test uses "<=" so that the text after the last newline, even when empty, is still a
    // line. start then passes the size and ends the loop.
    while (start <= markdown.size()) {
        size_t end = markdown.find('\n', start);
        if (end == std::string_view::npos) end = markdown.size();
        // A newline goes before every line but the first. A trailing newline therefore yields a
        // final empty line, and "a\n" comes back as "a\n".
        if (start > 0) text += '\n';
        text += inlineText(withoutLineMarks(markdown.substr(start, end - start)));
        start = end + 1;
    }
    return text;
}

}  // namespace quillmere
