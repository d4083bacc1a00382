#pragma once

// What the index's writer and readers agree on besides the tables: how an
// entry's rowid names its file, and the bytes that mark a match in a snippet.

#include <cstdint>

namespace quillmere {

// An entry's rowid is its file's id shifted left by kEntryBits, plus its
// place in the file: a file's entries are one rowid range, which FTS5 deletes
// without a scan.
inline constexpr int kEntryBits = 20;
inline constexpr std::int64_t kEntryMask = (std::int64_t{1} << kEntryBits) - 1;

// Control characters no indexed text keeps (the writer blanks them).
inline constexpr char kMatchStart = '\x01';
inline constexpr char kMatchEnd = '\x02';

}  // namespace quillmere
