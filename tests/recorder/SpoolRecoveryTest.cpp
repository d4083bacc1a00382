// What becomes of a recording's spooled audio at the next start when some of
// it cannot be read: it is kept, with its manifest, where the user is told,
// and never deleted; what can be read is still written. Audio that was read
// and held nothing is the only kind that goes.

#include "recorder/SpoolRecovery.h"

#include "audio/SpoolFile.h"
#include "audio/SyllableBursts.h"
#include "model/DateFormatters.h"
#include "platform/FileSystem.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "recorder/RecordingSpool.h"
#include "speech/FakeSpeechEngine.h"
#include "speech/TempFolder.h"
#include "transcription/FileTranscriber.h"
#include "transcripts/MarkdownExportService.h"
#include "transcripts/TranscriptStorageService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace quillmere {
namespace {

using testing::TempFolder;

// Lists the .md files directly inside the folder; the error_code overload means a missing folder
// gives an empty list instead of throwing.
std::vector<std::filesystem::path> markdownIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().extension() == ".md") files.push_back(entry.path());
    }
    return files;
}

// One side of a spool holding `seconds` of quiet speech.
void writeSide(const std::filesystem::path& file, double seconds) {
    auto writer = SpoolFileWriter::create(file);
    ASSERT_TRUE(writer) << writer.error().description();
    ASSERT_TRUE((*writer)->append(testing::syllableBursts(seconds, 0.1f)));
}

// Truncates and writes the bytes unchanged, so a test can replace a side or the manifest with any
// content.
void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The fixed seed yields the same bytes on every call, so contents can be compared before and after
// recovery.
std::string randomBytes(size_t count) {
    std::mt19937 random(7);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

class SpoolRecoveryTest : public ::testing::Test {
protected:
    // Recovery writes through storage and exporter; the transcriber runs on the fake engine loader
    // with no post-processing stages, and its model must load before any case runs.
    SpoolRecoveryTest()
        : formatters("en_US", "UTC"),
          exporter(formatters),
          recovery(storage, exporter, nullptr),
          transcriber(loader, std::make_shared<PostProcessingPipeline>(PostProcessingStages{})) {
        EXPECT_TRUE(transcriber.loadModel("tiny.en"));
    }

    // A spool folder as a killed recording leaves it: its manifest and sides.
    std::filesystem::path spoolFolder() {
        Meeting meeting;
        meeting.title = "Weekly sync";
        meeting.startTime = DateTime{std::chrono::seconds(1'736'950'000)};
        const auto made = RecordingSpool::folderFor(root(), meeting.id);
        std::filesystem::create_directories(made);
        // The manifest is written as raw JSON rather than by the spool, so a case can overwrite
        // it; no side exists until a case writes one.
        const std::string manifest = R"({"meetingId": ")" + meeting.id.toString() +
                                     R"(", "title": "Weekly sync", "startTime": "2025-01-15T14:06:40.000Z",
                                        "earlierSeconds": 0})";
        writeBytes(made / RecordingSpool::kManifestFile, manifest);
        return made;
    }
    std::filesystem::path root() const { return folder.path() / "data" / "spool"; }
    std::filesystem::path transcripts() const { return folder.path() / "transcripts"; }

    TempFolder folder;
    DateFormatters formatters;
    TranscriptStorageService storage;
    MarkdownExportService exporter;
    SpoolRecovery recovery;
    std::shared_ptr<testing::FakeEngineLoader> loader = std::make_shared<testing::FakeEngineLoader>();
    FileTranscriber transcriber;
};

TEST_F(SpoolRecoveryTest, AudioThatCannotBeReadIsKeptAsideWithItsManifestAndNeverDeleted) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& spool)> damage;
        bool transcriptWritten;  // from the side that could be read
    };
    // Only the case with 12 s of readable others audio gives text; in the last case the microphone
    // side is readable, but the manifest cannot be read.
    const Case cases[] = {
        {"random bytes",
         [](const std::filesystem::path& spool) {
             writeBytes(spool / RecordingSpool::kMicrophoneFile, randomBytes(64 * 1024));
         },
         false},
        {"cut inside the header",
         [](const std::filesystem::path& spool) {
             writeSide(spool / RecordingSpool::kMicrophoneFile, 3.0);
             std::filesystem::resize_file(spool / RecordingSpool::kMicrophoneFile, 30);
         },
         false},
        {"both sides unreadable",
         [](const std::filesystem::path& spool) {
             writeBytes(spool / RecordingSpool::kMicrophoneFile, randomBytes(4096));
             writeBytes(spool / RecordingSpool::kOthersFile, "fLaC");
         },
         false},
        {"the others readable, the microphone not",
         [](const std::filesystem::path& spool) {
             writeBytes(spool / RecordingSpool::kMicrophoneFile, randomBytes(4096));
             writeSide(spool / RecordingSpool::kOthersFile, 12.0);
         },
         true},
        {"an unreadable manifest",
         [](const std::filesystem::path& spool) {
             writeSide(spool / RecordingSpool::kMicrophoneFile, 3.0);
             writeBytes(spool / RecordingSpool::kManifestFile, "{not json");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto spool = spoolFolder();
        c.damage(spool);
        std::map<std::string, std::string> before;
        // Every file's bytes are read before recovery so the kept copy can be compared with them
        // afterwards.
        for (const auto& entry : std::filesystem::directory_iterator(spool)) {
            before[entry.path().filename().string()] = readFile(entry.path()).value();
        }

        auto recovered = recovery.recover(spool, transcripts(), transcriber);
        ASSERT_TRUE(recovered) << recovered.error().description();
        ASSERT_TRUE(recovered->keptUnreadable) << "the user must be told where it is";
        const std::filesystem::path kept = *recovered->keptUnreadable;
        // The kept folder lies directly under the unreadable folder for this spool root.
        EXPECT_EQ(kept.parent_path(), SpoolRecovery::unreadableFolder(root()));
        EXPECT_FALSE(std::filesystem::exists(spool)) << "left where the next start would try again";
        for (const auto& [name, bytes] : before) {
            const auto now = readFile(kept / name);
            ASSERT_TRUE(now) << name << " was not kept";
            // The others side is checked only for being present, not for its bytes.
            if (name != std::string(RecordingSpool::kOthersFile)) {
                EXPECT_EQ(*now, bytes) << name << " was changed";
            }
        }
        // A meeting is returned exactly when a transcript was written from a readable side.
        EXPECT_EQ(recovered->meeting.has_value(), c.transcriptWritten);
        EXPECT_EQ(markdownIn(transcripts()).size(), c.transcriptWritten ? 1u : 0u);
        EXPECT_TRUE(SpoolRecovery::pendingFolders(root()).empty()) << "not recovered again at the next start";
        // Clears the transcripts so the next case counts its markdown files from zero.
        std::filesystem::remove_all(transcripts());
    }
}

// Both sides hold 12 s of readable speech, so a transcript is written, the spool folder is deleted
// and no unreadable folder is created.
TEST_F(SpoolRecoveryTest, AudioThatWasReadIsDeletedOnlyOnceItsMeetingIsWritten) {
    const auto spool = spoolFolder();
    writeSide(spool / RecordingSpool::kMicrophoneFile, 12.0);
    writeSide(spool / RecordingSpool::kOthersFile, 12.0);
    auto recovered = recovery.recover(spool, transcripts(), transcriber);
    ASSERT_TRUE(recovered) << recovered.error().description();
    EXPECT_FALSE(recovered->keptUnreadable);
    ASSERT_TRUE(recovered->meeting);
    EXPECT_EQ(markdownIn(transcripts()).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(spool));
    EXPECT_FALSE(std::filesystem::exists(SpoolRecovery::unreadableFolder(root())));
}

}  // namespace
}  // namespace quillmere
