#pragma once

// How values are written into the front matter so that they read back as
// they were and stay valid YAML.
//
// Ordinary values keep the classic form: `title: "Weekly Sync"`, attendees as
// bare words. A value that would break the file (a line break, "---", which
// ends the front matter, a double quote or backslash, which YAML would
// misread, its own key, leading or trailing blanks that the reader trims)
// is written as a YAML-escaped string with an explicit string tag instead:
//
//     title: !!str "Plan\nReview --\x2D draft"
//
// Older files never contain the tag, so they read exactly as before.

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The part after "key: " of a double-quoted line (title, calendar,
// meeting_app). `key` is the line's key including the colon ("title:"):
// the reader removes every occurrence of it from the line.
std::string quotedFrontMatterValue(std::string_view value, std::string_view key);

// The part after "  - " of an attendee line: the bare name when YAML reads it
// back as that same string, else the tagged form.
std::string attendeeFrontMatterValue(std::string_view name);

// One element of the "tags: [...]" list.
std::string tagFrontMatterValue(std::string_view tag);

// Reads the tagged form (`!!str "..."`, optionally followed by a carriage
// return); nullopt for anything else, including malformed escapes.
std::optional<std::string> decodeTaggedFrontMatterValue(std::string_view text);

}  // namespace quillmere
