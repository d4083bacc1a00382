#pragma once

// The words of Markdown as a reader sees them, for the index and the snippets
// it shows: "**Decisions**" reads "Decisions", "[the plan](https://…)" reads
// "the plan", a list item loses its bullet. Line breaks stay where they were.

#include <string>
#include <string_view>

namespace quillmere {

std::string markdownAsText(std::string_view markdown);

}  // namespace quillmere
