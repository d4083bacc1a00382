#pragma once

// The small markdown rule set the meeting views render: a text is taken line
// by line; a line is a heading of one of three levels, an empty gap, or a line
// of inline markdown (emphasis, strong, code, strikethrough, links). Block
// syntax (lists, quotes, fences) is not interpreted: "- item" stays as typed.

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace quillmere {

// A piece of a line with one look.
struct MarkdownRun {
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strikethrough = false;
    QString link;  // the target when the run is a link's text
    bool operator==(const MarkdownRun&) const = default;
};

enum class MarkdownLineKind {
    title2,    // "# "
    title3,    // "## "
    headline,  // "### "
    text,      // any other line that is not empty
    gap,       // an empty line
};

struct MarkdownLine {
    MarkdownLineKind kind = MarkdownLineKind::gap;
    // A heading's text is shown as written (one plain run); a text line's runs.
    std::vector<MarkdownRun> runs;
};

// The first matching rule: "## ", "# ", "### ", then inline text; empty: a gap.
MarkdownLine parseMarkdownLine(QStringView line);

// Inline markdown, with white space kept as it is. Markers without a partner
// stay literal text, so no line fails to parse.
std::vector<MarkdownRun> parseInlineMarkdown(QStringView text);

// The AI Summary ends each decision and action item with the time of the
// transcript line it comes from, "[01:35]" or "[1:02:03]". This makes each
// such time of a text line a link to "#t=SECONDS"; an escaped bracket ("\["),
// a time inside a code span, one that already labels a link and a heading
// stay as they are.
QString withTranscriptTimeLinks(QStringView line);
// The seconds a link made by withTranscriptTimeLinks() points at; nullopt for
// any other target.
std::optional<double> transcriptTimeOfLink(QStringView target);

}  // namespace quillmere
