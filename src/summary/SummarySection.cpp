/*
 * Renders a meeting summary as escaped Markdown and writes it into the meeting file.
 * renderSummarySection puts the overview, or a placeholder, first, then Decisions and Action items
 * lists whose entries end with their time. escapedMarkdownText is applied to every piece of model
 * text. writeSummarySection checks the file still matches what was summarized before replacing the
 * section with an atomic write.
 */
#include "summary/SummarySection.h"

#include "model/DurationText.h"
#include "platform/FileSystem.h"
#include "platform/Utf8Text.h"
#include "transcripts/TranscriptMarkdown.h"

#include <string_view>

namespace quillmere {

namespace {

// Same zero-padded form as the times in the lines shown to the model.
std::string timeLink(double seconds) { return "[" + formattedDuration(seconds, /*zeroPadMinutes=*/true) + "]"; }

void appendItems(std::string& out, std::string_view heading, const std::vector<SummaryItem>& items) {
    // An empty list writes no heading at all.
    if (items.empty()) return;
    out.append("\n### ").append(heading).append("\n\n");
    for (const SummaryItem& item : items) {
        out += "- ";
        if (!item.owner.empty()) out.append("**").append(escapedMarkdownText(item.owner)).append("**: ");
        out.append(escapedMarkdownText(item.text)).append(" ").append(timeLink(item.time)).append("\n");
    }
}

}  // namespace

std::string escapedMarkdownText(std::string_view text) {
    const std::string valid = toValidUtf8(text);
    std::string out;
    out.reserve(valid.size() + 8);
    bool lineStart = true;
    for (char c : valid) {
        if (c == '\n' || c == '\r' || c == '\t') {
            // One paragraph: the model's line breaks would let it start blocks.
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        switch (c) {
        case '\\':
        case '`':
        case '*':
        case '_':
        case '[':
        case ']':
        case '<':
        case '>':
        case '#':
        case '|':
        case '!':
        case '~': out += '\\'; break;
        case '-':
        case '+':
        case '=':
            // Line breaks become spaces, so only the text's first character starts a line: "- a"
            // becomes "\- a", while "a - b" is unchanged.
            if (lineStart) out += '\\';
            break;
        default: break;
        }
        out += c;
        lineStart = false;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string renderSummarySection(const MeetingSummary& summary) {
    std::string out;
    const std::string overview = escapedMarkdownText(trimWhitespaceAndNewlines(summary.overview));
    // The overview is trimmed before escaping, so one made only of whitespace gets the
    // placeholder.
    out += overview.empty() ? std::string("*No summary was written.*") : overview;
    out += '\n';
    appendItems(out, "Decisions", summary.decisions);
    appendItems(out, "Action items", summary.actionItems);
    return out;
}

Result<void, std::string> writeSummarySection(const std::filesystem::path& file, std::string_view expected,
                                              const MeetingSummary& summary) {
    auto current = readFile(file);
    if (!current) return fail("the meeting file " + file.string() + " is gone (deleted or renamed)");
    // Any difference from the text that was summarized, even one byte, leaves the file untouched.
    if (*current != expected) {
        return fail("the meeting file " + file.string() + " changed while it was summarized; summarize it again");
    }
    const std::string updated = replacingSummarySection(*current, renderSummarySection(summary));
    auto written = writeFileAtomically(file, updated);
    if (!written) return fail(written.error().description());
    return {};
}

}  // namespace quillmere
