#pragma once

// Helpers for the text-stage tests: rows of (input, expected output) and a
// temporary folder.

#include "postprocessing/PostProcessingStage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

// The segment delimiter U+FFFE in UTF-8, as its own literal so that following
// letters are never read as more hexadecimal digits.
#define DELIM "\xEF\xBF\xBE"

namespace quillmere::testing {

struct Row {
    std::string input;
    std::string expected;
};

// Shows control characters and the delimiter in failure messages.
inline std::string visible(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, DELIM) == 0) {
            out += "<FFFE>";
            i += 2;
        } else if (text[i] == '\n') {
            out += "\\n";
        } else if (text[i] == '\t') {
            out += "\\t";
        } else {
            out += text[i];
        }
    }
    return out;
}

inline void expectRows(const PostProcessingStage& stage, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        EXPECT_EQ(stage.process(row.input), row.expected)
            << stage.name() << " on \"" << visible(row.input) << "\"\n  expected \"" << visible(row.expected)
            << "\"\n  got      \"" << visible(stage.process(row.input)) << "\"";
    }
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-text-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace quillmere::testing
