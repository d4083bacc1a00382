#pragma once

#include <string>

namespace quillmere {

// Why the index could not answer or take a change, in words for the user.
struct SearchError {
    std::string message;
    std::string description() const { return message; }
};

}  // namespace quillmere
