#pragma once

// A failed system call, by its errno.

#include <cstring>
#include <string>

namespace quillmere {

struct SystemError {
    int code = 0;  // errno

    // The system's text for the code, e.g. "Too many open files".
    std::string description() const { return std::strerror(code); }
};

}  // namespace quillmere
