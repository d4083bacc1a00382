#pragma once

// `quillmere clean [--full]`: cleans UTF-8 text from standard input the way
// recognized text is cleaned, for text from elsewhere and as the black-box view
// of the stages.

#include <iosfwd>
#include <span>
#include <string_view>

namespace quillmere {

// `args` are the arguments after "clean". By default the per-chunk pipeline runs
// (with the user's vocabulary corrections); with --full the whole-transcript pass
// follows over its result as one segment. Returns the exit status.
int runCleanCommand(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace quillmere
