/*
 * A markdown parser for a single line. parseMarkdownLine() sorts a line by its heading prefix or
 * emptiness and passes other text to InlineParser. InlineParser works in three passes. scan()
 * splits the text into Nodes: plain text, code spans, runs of link labels, and delimiter runs.
 * matchEmphasis() pairs delimiter runs and marks the nodes between each pair as strong, emphasis
 * or strike-through. runs() turns the nodes into MarkdownRuns, merging neighbours that share a
 * format; delimiter characters left unmatched come back as literal text. withTranscriptTimeLinks()
 * rewrites bracketed times into "#t=seconds" links, and transcriptTimeOfLink() reads them back.
 */
#include "ui/meeting/MarkdownText.h"

#include <QList>

#include <algorithm>
#include <optional>

namespace quillmere {
namespace {

// Only ASCII punctuation is escapable, as in CommonMark.
bool isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    // These are the four ASCII punctuation ranges from '!' to '/', ':' to '@', '[' to '`' and '{'
    // to '~'.
    return (u >= '!' && u <= '/') || (u >= ':' && u <= '@') || (u >= '[' && u <= '`') || (u >= '{' && u <= '~');
}

// The flanking rules also treat Unicode punctuation and symbols as punctuation, unlike escaping.
bool isPunctuation(QChar c) { return isAsciiPunctuation(c) || c.isPunct() || c.isSymbol(); }

// One piece of the line while emphasis is being matched: text, or a run of
// one delimiter character still waiting for its partner.
struct Node {
    QString text;
    QChar delimiter;  // '*', '_' or '~' for a delimiter run; null for text
    int count = 0;    // delimiter characters left
    // The length as scanned. The rule of three in matchEmphasis() reads it after count has shrunk.
    int original = 0;
    bool canOpen = false;
    bool canClose = false;
    // These count the matched pairs that enclose the node; runs() only tests whether each is above
    // zero.
    int strong = 0;
    int emphasis = 0;
    int strike = 0;
    bool code = false;
    QString link;
    bool active = true;  // still a candidate for matching
};

class InlineParser {
public:
    explicit InlineParser(QStringView text) : text_(text) {}

    std::vector<MarkdownRun> parse() {
        scan();
        matchEmphasis();
        return runs();
    }

private:
    // Appends to the previous node only when that node is plain text, so code spans, link runs and
    // delimiter runs never absorb following text. Empty pieces are ignored.
    void addText(const QString& piece) {
        if (piece.isEmpty()) return;
        if (!nodes_.empty() && nodes_.back().delimiter.isNull() && !nodes_.back().code && nodes_.back().link.isNull()) {
            nodes_.back().text += piece;
            return;
        }
        Node node;
        node.text = piece;
        nodes_.push_back(std::move(node));
    }

    // Positions outside the text give a null QChar. Line edges therefore count as space in
    // addDelimiter(), and the backtick loops stop there.
    QChar at(qsizetype i) const { return i >= 0 && i < text_.size() ? text_[i] : QChar(); }

    // Text, escapes, code spans, links, delimiter runs.
    void scan() {
        qsizetype i = 0;
        QString pending;
        auto flushPending = [&] {
            addText(pending);
            pending.clear();
        };
        while (i < text_.size()) {
            const QChar c = text_[i];
            // A backslash before ASCII punctuation keeps only that character, as text that can
            // never become a delimiter: "\*" yields a literal "*". Any other backslash is kept as
            // written.
            if (c == u'\\' && i + 1 < text_.size() && isAsciiPunctuation(text_[i + 1])) {
                pending += text_[i + 1];
                i += 2;
            } else if (c == u'`') {
                qsizetype run = 0;
                while (at(i + run) == u'`') ++run;
                // The closing run must have exactly the opening run's length, so "``a`b``" is a
                // code span containing "a`b".
                const auto close = findBacktickRun(i + run, run);
                // Backticks with no matching closing run stay as literal text.
                if (!close) {
                    pending += text_.mid(i, run).toString();
                    i += run;
                    continue;
                }
                flushPending();
                QString content = text_.mid(i + run, *close - (i + run)).toString();
                // One space is stripped from each end when both ends have one and the content is
                // not all spaces: "`` `x` ``" gives "`x`".
                if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' &&
                    !content.trimmed().isEmpty()) {
                    content = content.mid(1, content.size() - 2);
                }
                Node node;
                node.text = content;
                node.code = true;
                nodes_.push_back(std::move(node));
                i = *close + run;
            } else if (c == u'[') {
                if (auto link = findLink(i)) {
                    flushPending();
                    // The label is parsed on its own, so its formatting survives. Each run becomes
                    // a node carrying the target, and addText never merges plain text into these
                    // nodes.
                    for (MarkdownRun& run : InlineParser(link->label).parse()) {
                        Node node;
                        node.text = run.text;
                        node.strong = run.strong ? 1 : 0;
                        node.emphasis = run.emphasis ? 1 : 0;
                        node.strike = run.strikethrough ? 1 : 0;
                        node.code = run.code;
                        node.link = link->target;
                        nodes_.push_back(std::move(node));
                    }
                    i = link->end;
                } else {
                    pending += c;
                    ++i;
                }
            } else if (c == u'<') {
                const qsizetype close = text_.indexOf(u'>', i + 1);
                const QString inside = close > 0 ? text_.mid(i + 1, close - i - 1).toString() : QString();
                if (close > 0 && !inside.contains(u' ') &&
                    (inside.startsWith(QLatin1String("http://")) || inside.startsWith(QLatin1String("https://")) ||
                     inside.startsWith(QLatin1String("mailto:")))) {
                    flushPending();
                    Node node;
                    node.text = inside;
                    node.link = inside;
                    nodes_.push_back(std::move(node));
                    i = close + 1;
                } else {
                    pending += c;
                    ++i;
                }
            } else if (c == u'*' || c == u'_' || c == u'~') {
                qsizetype run = 0;
                while (at(i + run) == c) ++run;
                flushPending();
                addDelimiter(c, i, run);
                i += run;
            } else {
                pending += c;
                ++i;
            }
        }
        flushPending();
    }

    // Returns the start of the first backtick run of exactly `length` characters, stepping over
    // longer or shorter runs whole.
    std::optional<qsizetype> findBacktickRun(qsizetype from, qsizetype length) const {
        for (qsizetype i = from; i < text_.size();) {
            if (text_[i] != u'`') {
                ++i;
                continue;
            }
            qsizetype run = 0;
            while (at(i + run) == u'`') ++run;
            if (run == length) return i;
            i += run;
        }
        return std::nullopt;
    }

    struct Link {
        QString label;
        QString target;
        qsizetype end = 0;
    };

    // "[label](target)" or "[label](target "title")", brackets nesting.
    std::optional<Link> findLink(qsizetype open) const {
        // Brackets nest by depth, and a backslash skips the next character. The label ends where
        // the depth returns to zero.
        int depth = 0;
        qsizetype close = -1;
        for (qsizetype i = open; i < text_.size(); ++i) {
            if (text_[i] == u'\\') {
                ++i;
                continue;
            }
            if (text_[i] == u'[') ++depth;
            if (text_[i] == u']' && --depth == 0) {
                close = i;
                break;
            }
        }
        if (close < 0 || at(close + 1) != u'(') return std::nullopt;
        // The destination ends at the first ")" after the "(".
        const qsizetype end = text_.indexOf(u')', close + 2);
        if (end < 0) return std::nullopt;
        QString destination = text_.mid(close + 2, end - close - 2).toString().trimmed();
        // Anything after the first space must be a double-quoted title, or there is no link; the
        // title itself is discarded.
        if (const qsizetype space = destination.indexOf(u' '); space >= 0) {
            const QString title = destination.mid(space).trimmed();
            if (!(title.startsWith(u'"') && title.endsWith(u'"') && title.size() >= 2)) return std::nullopt;
            destination = destination.left(space);
        }
        if (destination.startsWith(u'<') && destination.endsWith(u'>'))
            destination = destination.mid(1, destination.size() - 2);
        // An empty destination or an empty label means no link, and the "[" stays as text.
        if (destination.isEmpty() || close == open + 1) return std::nullopt;
        return Link{text_.mid(open + 1, close - open - 1).toString(), destination, end + 1};
    }

    // The flanking rules decide whether a run can open or close emphasis.
    void addDelimiter(QChar c, qsizetype start, qsizetype length) {
        // Worked example: in "a*b" the run has letters on both sides, so it is both left- and
        // right-flanking. A "*" can then open and close, while a "_" can do neither, so
        // underscores inside words stay literal.
        const QChar before = at(start - 1);
        const QChar after = at(start + length);
        const bool spaceBefore = before.isNull() || before.isSpace();
        const bool spaceAfter = after.isNull() || after.isSpace();
        const bool punctBefore = !before.isNull() && isPunctuation(before);
        const bool punctAfter = !after.isNull() && isPunctuation(after);
        const bool leftFlanking = !spaceAfter && (!punctAfter || spaceBefore || punctBefore);
        const bool rightFlanking = !spaceBefore && (!punctBefore || spaceAfter || punctAfter);
        Node node;
        node.delimiter = c;
        node.count = node.original = static_cast<int>(length);
        if (c == u'_') {
            node.canOpen = leftFlanking && (!rightFlanking || punctBefore);
            node.canClose = rightFlanking && (!leftFlanking || punctAfter);
        } else {
            node.canOpen = leftFlanking;
            node.canClose = rightFlanking;
        }
        // Strikethrough takes one or two tildes, never more.
        if (c == u'~' && length > 2) node.canOpen = node.canClose = false;
        nodes_.push_back(std::move(node));
    }

    // CommonMark's delimiter matching, closers from left to right.
    void matchEmphasis() {
        // Closers are taken left to right, and each searches backwards for the nearest eligible
        // opener.
        for (size_t closer = 0; closer < nodes_.size(); ++closer) {
            Node& close = nodes_[closer];
            if (close.delimiter.isNull() || !close.canClose || !close.active) continue;
            while (close.count > 0) {
                std::optional<size_t> opener;
                for (size_t j = closer; j-- > 0;) {
                    const Node& open = nodes_[j];
                    if (open.delimiter != close.delimiter || !open.canOpen || !open.active || open.count == 0) continue;
                    // Tildes pair only with runs of the same length, so "~a~~" strikes nothing.
                    if (close.delimiter == u'~' && open.count != close.count) continue;
                    // The rule of three: when either run can both open and close and the original
                    // lengths sum to a multiple of 3, the pair is skipped unless both lengths are
                    // multiples of 3. An opener of 1 and a closer of 2 that can also open (sum 3)
                    // are skipped.
                    const bool either = open.canClose || close.canOpen;
                    if (either && (open.original + close.original) % 3 == 0 &&
                        !(open.original % 3 == 0 && close.original % 3 == 0)) {
                        continue;
                    }
                    opener = j;
                    break;
                }
                if (!opener) break;
                Node& open = nodes_[*opener];
                // Tildes use the whole run; other delimiters use 2 (strong) when both sides have
                // at least 2, else 1. "***a***" first uses 2, making "a" strong, then 1, adding
                // emphasis, and leaves no characters.
                const int used = close.delimiter == u'~' ? close.count : (open.count >= 2 && close.count >= 2 ? 2 : 1);
                for (size_t k = *opener + 1; k < closer; ++k) {
                    if (close.delimiter == u'~') {
                        ++nodes_[k].strike;
                    } else if (used == 2) {
                        ++nodes_[k].strong;
                    } else {
                        ++nodes_[k].emphasis;
                    }
                    // Delimiters inside a matched pair can no longer match outside it.
                    if (!nodes_[k].delimiter.isNull()) nodes_[k].active = false;
                }
                open.count -= used;
                close.count -= used;
            }
            if (close.count > 0 && !close.canOpen) close.active = false;
        }
    }

    std::vector<MarkdownRun> runs() const {
        std::vector<MarkdownRun> result;
        for (const Node& node : nodes_) {
            MarkdownRun run;
            // A delimiter node yields its unmatched characters as literal text; a fully used one
            // gives empty text and is skipped.
            run.text = node.delimiter.isNull() ? node.text : QString(node.count, node.delimiter);
            if (run.text.isEmpty()) continue;
            run.strong = node.strong > 0;
            run.emphasis = node.emphasis > 0;
            run.strikethrough = node.strike > 0;
            run.code = node.code;
            run.link = node.link;
            if (!result.empty()) {
                MarkdownRun& last = result.back();
                // Only runs that are not code and have equal formatting and link are merged, so
                // neighbouring code spans stay separate.
                if (!last.code && !run.code && last.strong == run.strong && last.emphasis == run.emphasis &&
                    last.strikethrough == run.strikethrough && last.link == run.link) {
                    last.text += run.text;
                    continue;
                }
            }
            result.push_back(std::move(run));
        }
        return result;
    }

    QStringView text_;
    std::vector<Node> nodes_;
};

// A heading's text is kept as one plain run, without inline parsing.
MarkdownLine heading(MarkdownLineKind kind, QStringView rest) {
    MarkdownLine line;
    line.kind = kind;
    MarkdownRun run;
    run.text = rest.toString();
    line.runs.push_back(std::move(run));
    return line;
}

}  // namespace

MarkdownLine parseMarkdownLine(QStringView line) {
    // "# ", "## " and "### " map to title2, title3 and headline. None of these prefixes begins
    // another, so the order of the tests does not matter; "#x" or "#### x" is ordinary text.
    if (line.startsWith(u"## ")) return heading(MarkdownLineKind::title3, line.mid(3));
    if (line.startsWith(u"# ")) return heading(MarkdownLineKind::title2, line.mid(2));
    if (line.startsWith(u"### ")) return heading(MarkdownLineKind::headline, line.mid(4));
    MarkdownLine result;
    // An empty line returns a default MarkdownLine with no runs; a line of only spaces is still
    // parsed as text.
    if (line.isEmpty()) return result;
    result.kind = MarkdownLineKind::text;
    result.runs = parseInlineMarkdown(line);
    return result;
}

std::vector<MarkdownRun> parseInlineMarkdown(QStringView text) { return InlineParser(text).parse(); }

namespace {

constexpr QStringView kTimeLinkPrefix = u"#t=";

// The seconds of "MM:SS" or "H:MM:SS" (minutes and seconds of two digits
// below 60 after the first part); nullopt for anything else.
std::optional<int> secondsOfTime(QStringView time) {
    // "01:35" gives 95, and "1:02:03" gives 3723. The first part may have up to 3 digits ("120:00"
    // gives 7200), while "1:5" and "00:60" are rejected.
    const auto parts = time.split(u':');
    if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
    int total = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QStringView part = parts[i];
        const bool leading = i == 0;
        if (part.isEmpty() || part.size() > (leading ? 3 : 2) || (!leading && part.size() != 2)) return std::nullopt;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9') return std::nullopt;
        }
        const int value = part.toInt();
        if (!leading && value >= 60) return std::nullopt;
        total = total * 60 + value;
    }
    return total;
}

}  // namespace

// "see [01:35]" becomes "see [01:35](#t=95)". Times inside backtick code, escaped brackets, and
// brackets already followed by "(" are left as written.
QString withTranscriptTimeLinks(QStringView line) {
    // A heading is shown as written.
    if (parseMarkdownLine(line).kind != MarkdownLineKind::text) return line.toString();
    QString out;
    out.reserve(line.size() + 16);
    bool inCode = false;
    int backslashes = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // The parity of the preceding backslashes decides escaping: in "\\[" the two backslashes
        // cancel out, so the bracket is live.
        const bool escaped = backslashes % 2 == 1;
        backslashes = c == u'\\' ? backslashes + 1 : 0;
        // Each unescaped backtick toggles the code state, whatever the length of its run.
        if (c == u'`' && !escaped) inCode = !inCode;
        if (c == u'[' && !escaped && !inCode) {
            // Takes the first "]" after the "["; a label that is not a time is then copied on
            // character by character.
            const qsizetype close = line.indexOf(u']', i + 1);
            const bool labelsALink = close >= 0 && close + 1 < line.size() && line[close + 1] == u'(';
            if (close > i && !labelsALink) {
                const QStringView time = line.mid(i + 1, close - i - 1);
                if (const auto seconds = secondsOfTime(time)) {
                    out += u'[';
                    out += time;
                    out += QStringLiteral("](");
                    out += kTimeLinkPrefix;
                    out += QString::number(*seconds);
                    out += u')';
                    // Setting i to close makes the loop continue after the "]".
                    i = close;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

std::optional<double> transcriptTimeOfLink(QStringView target) {
    // Only "#t=" followed by decimal digits counts. A number too large for int fails toInt and
    // yields nullopt; the result is whole seconds as a double.
    if (!target.startsWith(kTimeLinkPrefix)) return std::nullopt;
    const QStringView number = target.mid(kTimeLinkPrefix.size());
    if (number.isEmpty()) return std::nullopt;
    for (const QChar c : number) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    bool ok = false;
    const int seconds = number.toInt(&ok);
    if (!ok) return std::nullopt;
    return static_cast<double>(seconds);
}

}  // namespace quillmere
