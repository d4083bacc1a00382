#include "platform/Log.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(LogFormat, PlaceholderPlaceholder) {
    EXPECT_EQ(formatLogMessage("a %s", {std::string("b")}), "a b");
}

}  // namespace
}  // namespace quillmere
