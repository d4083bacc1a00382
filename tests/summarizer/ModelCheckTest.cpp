#include "summarizer/ModelCheck.h"

#include "speech/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quillmere {
namespace {

using testing::TempFolder;

std::string le32(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}
std::string le64(uint64_t value) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}
std::string header(uint32_t version, uint64_t tensors, uint64_t metadata) {
    return "GGUF" + le32(version) + le64(tensors) + le64(metadata);
}

TEST(ModelCheckTest, TellsMissingFromBrokenFromUsable) {
    TempFolder folder;
    const std::string padding(4096, '\0');
    struct Case {
        std::string name;
        std::optional<std::string> bytes;  // none: no file
        std::optional<ModelCheckError::Kind> error;
    };
    const std::vector<Case> cases = {
        {"absent.gguf", std::nullopt, ModelCheckError::Kind::missing},
        {"empty.gguf", "", ModelCheckError::Kind::notGguf},
        {"text.gguf", "this is a note, not a model\n", ModelCheckError::Kind::notGguf},
        {"ggml.bin", "lmgg" + le32(1) + padding, ModelCheckError::Kind::notGguf},
        {"cut-in-header.gguf", "GGUF" + le32(3) + le32(1).substr(0, 2), ModelCheckError::Kind::notGguf},
        {"version-1.gguf", header(1, 10, 10) + padding, ModelCheckError::Kind::notGguf},
        {"version-9.gguf", header(9, 10, 10) + padding, ModelCheckError::Kind::notGguf},
        {"no-tensors.gguf", header(3, 0, 10) + padding, ModelCheckError::Kind::notGguf},
        {"more-tensors-than-fit.gguf", header(3, 1'000'000, 10) + padding, ModelCheckError::Kind::notGguf},
        {"huge-metadata-count.gguf", header(3, 10, UINT64_MAX) + padding, ModelCheckError::Kind::notGguf},
        {"version-2.gguf", header(2, 30, 20) + padding, std::nullopt},
        {"version-3.gguf", header(3, 272, 39) + padding, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto path = folder / c.name;
        if (c.bytes) testing::writeBytes(path, *c.bytes);
        auto checked = readGgufHeader(path);
        if (c.error) {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error().kind, *c.error) << c.name << ": " << checked.error().description;
            EXPECT_NE(checked.error().description.find(c.name), std::string::npos) << checked.error().description;
        } else {
            ASSERT_TRUE(checked) << c.name << ": " << checked.error().description;
            EXPECT_EQ(checked->fileBytes, c.bytes->size());
        }
    }
    auto folderAsModel = readGgufHeader(folder.path());
    ASSERT_FALSE(folderAsModel);
    EXPECT_EQ(folderAsModel.error().kind, ModelCheckError::Kind::missing);
}

TEST(ModelCheckTest, RefusesAModelThatDoesNotFitWithTheFigures) {
    TempFolder folder;
    const auto path = folder / "model.gguf";
    const std::string bytes = header(3, 10, 10) + std::string(1 << 20, '\0');
    testing::writeBytes(path, bytes);
    const uint64_t needed = estimatedModelMemory(bytes.size(), 4096);
    EXPECT_GT(needed, bytes.size());

    auto refused = checkModelFile(path, 4096, needed - 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ModelCheckError::Kind::tooLarge);
    EXPECT_NE(refused.error().description.find(formattedBytes(needed)), std::string::npos)
        << refused.error().description;
    EXPECT_NE(refused.error().description.find(formattedBytes(needed - 1)), std::string::npos);

    EXPECT_TRUE(checkModelFile(path, 4096, needed));
    EXPECT_TRUE(checkModelFile(path, 4096, std::nullopt)) << "no figure, no refusal";
}

TEST(ModelCheckTest, NeedsMoreForALargerModelOrContext) {
    const uint64_t small = estimatedModelMemory(100'000'000, 2048);
    EXPECT_GT(estimatedModelMemory(4'000'000'000, 2048), small + 3'000'000'000);
    EXPECT_GT(estimatedModelMemory(4'000'000'000, 8192), estimatedModelMemory(4'000'000'000, 2048));
}

TEST(ModelCheckTest, ReadsTheAvailableAndTotalMemoryOfTheKernel) {
    TempFolder folder;
    struct Case {
        std::string text;
        std::optional<uint64_t> available;
        std::optional<uint64_t> total;
    };
    const std::vector<Case> cases = {
        {"MemTotal:       24576000 kB\nMemFree:         1000000 kB\nMemAvailable:   12000000 kB\n",
         uint64_t{12000000} * 1024, uint64_t{24576000} * 1024},
        {"MemTotal:       24576000 kB\nMemFree:         1000000 kB\n", std::nullopt, uint64_t{24576000} * 1024},
        {"MemAvailable:   garbage\nMemTotalX:  5 kB\n", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        testing::writeBytes(folder / "meminfo", c.text);
        EXPECT_EQ(availableMemory(folder / "meminfo"), c.available) << c.text;
        EXPECT_EQ(totalMemory(folder / "meminfo"), c.total) << c.text;
    }
    EXPECT_FALSE(availableMemory(folder / "absent"));
    EXPECT_TRUE(availableMemory()) << "this system's /proc/meminfo";
    EXPECT_TRUE(totalMemory()) << "this system's /proc/meminfo";
}

TEST(ModelCheckTest, WritesSizesAsPeopleRead) {
    EXPECT_EQ(formattedBytes(98'362'432), "98 MB");
    EXPECT_EQ(formattedBytes(1'234'000'000), "1.2 GB");
    EXPECT_EQ(formattedBytes(0), "0 MB");
}

}  // namespace
}  // namespace quillmere
