#pragma once

#include <filesystem>

namespace quillmere {

// Shows a file selected in the desktop's file browser.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const std::filesystem::path& file) = 0;
};

}  // namespace quillmere
