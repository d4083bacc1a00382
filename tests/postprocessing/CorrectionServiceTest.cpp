/*
 * Tests CorrectionService, which loads a JSON array of word corrections from a file. It seeds one
 * built-in correction when the file is missing, empty or unreadable, and writes the list back only
 * in those cases. It also tests VocabularyCorrectionStage, which applies the service's corrections
 * to text. Each test gets a fresh temporary folder in which the "config" folder does not yet
 * exist, plus a log capture for counting the service's messages. setCorrections replaces the regex
 * cache at once and never writes the file.
 */
#include "postprocessing/CorrectionService.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "postprocessing/StageTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <regex>

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Row;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testing::TemporaryFolder;

// Only the fields the stage tests use are set; id and isSystem keep their defaults.
WordCorrection correction(std::string original, std::string replacement, bool caseSensitive = false) {
    WordCorrection made;
    made.original = std::move(original);
    made.replacement = std::move(replacement);
    made.caseSensitive = caseSensitive;
    return made;
}

// Binary mode writes the bytes unchanged, so the empty file and the broken UTF-8 rows reach disk
// exactly as given.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readText(const fs::path& path) { return readFile(path).value(); }

// Names are sorted so tests can index them: "corrections.json" is a prefix of each backup name and
// so sorts first.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

// A complete entry with every required key, reused as a valid list member and as the good first
// entry before a bad second one.
const char* const kValidEntry =
    R"({"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","original":"jon","replacement":"John","caseSensitive":true,"isSystem":false})";

class CorrectionServiceTest : public ::testing::Test {
protected:
    TemporaryFolder folder_;
    // The "config" folder is not created here, so the service must create it on its first save.
    fs::path file_ = folder_.path() / "config" / "corrections.json";
    ScopedLogCapture log_;
};

// A first start without a file yields one system correction, saves it as a one-element array and
// logs nothing.
TEST_F(CorrectionServiceTest, FirstStartSeedsTheBuiltInCorrectionAndWritesTheFile) {
    CorrectionService service(file_);
    ASSERT_THAT(service.corrections(), SizeIs(1));
    const WordCorrection& seeded = service.corrections().front();
    EXPECT_EQ(seeded.original, "quill mere");
    EXPECT_EQ(seeded.replacement, "Quillmere");
    EXPECT_FALSE(seeded.caseSensitive);
    EXPECT_TRUE(seeded.isSystem);
    EXPECT_EQ(service.storageURL(), file_);

    const std::string written = readText(file_);
    // Pretty-printed JSON would contain line breaks, so finding none shows the dump is compact.
    EXPECT_EQ(written.find('\n'), std::string::npos) << "written compactly";
    const auto document = nlohmann::json::parse(written);
    ASSERT_TRUE(document.is_array());
    ASSERT_EQ(document.size(), 1u);
    EXPECT_EQ(document[0]["id"], seeded.id.toString());
    // The written id must be uppercase hexadecimal in 8-4-4-4-12 groups, and must equal what
    // id.toString() returns.
    EXPECT_TRUE(std::regex_match(document[0]["id"].get<std::string>(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(document[0]["original"], "quill mere");
    EXPECT_EQ(document[0]["replacement"], "Quillmere");
    EXPECT_EQ(document[0]["caseSensitive"], false);
    EXPECT_EQ(document[0]["isSystem"], true);
    EXPECT_TRUE(log_.sink().messages("CorrectionService").empty());

    // A second start reads it back and writes nothing.
    CorrectionService again(file_);
    // The same corrections and byte-identical file contents show that a load which needs no
    // seeding does not rewrite the file.
    EXPECT_EQ(again.corrections(), service.corrections());
    EXPECT_EQ(readText(file_), written);
}

// With the umask at 0, nothing masks the mode the service chooses, so the check sees that mode
// alone; the old mask is restored right after the service is destroyed.
TEST_F(CorrectionServiceTest, TheFileIsPrivateWhateverTheUmask) {
    // The vocabulary can name people, customers and projects.
    const mode_t previous = ::umask(0);
    { CorrectionService service(file_); }
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    // Masking with 07777 drops the file-type bits, so only permission and special bits are
    // compared.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The second entry keeps isSystem true but has edited text and an unknown key; both entries load
// in file order, and the built-in is not re-added alongside them.
TEST_F(CorrectionServiceTest, KeepsTheUsersListAndItsEditOfTheBuiltIn) {
    fs::create_directories(file_.parent_path());
    const std::string contents =
        std::string("[") + kValidEntry +
        R"(,{"id":"11111111-2222-4333-8444-555555555555","original":"Quill Mere","replacement":"QuillMere","caseSensitive":false,"isSystem":true,"note":"extra keys are ignored"}])";
    writeText(file_, contents);

    CorrectionService service(file_);
    ASSERT_THAT(service.corrections(), SizeIs(2));
    EXPECT_EQ(service.corrections()[0].original, "jon");
    EXPECT_EQ(service.corrections()[0].id.toString(), "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    EXPECT_TRUE(service.corrections()[0].caseSensitive);
    EXPECT_EQ(service.corrections()[1].replacement, "QuillMere");
    EXPECT_EQ(readText(file_), contents) << "nothing seeded, nothing written";
}

// "[]" parses but holds nothing, so the list is seeded and saved in place; no backup file is made,
// unlike for an unreadable file.
TEST_F(CorrectionServiceTest, AnEmptyListIsSeeded) {
    fs::create_directories(file_.parent_path());
    writeText(file_, "[]");
    CorrectionService service(file_);
    EXPECT_THAT(service.corrections(), SizeIs(1));
    EXPECT_THAT(readText(file_), HasSubstr("quill mere"));
    EXPECT_THAT(filesIn(file_.parent_path()), ElementsAre("corrections.json"));
}

// One malformed-file case: name labels the trace, contents is written as is, and reason must
// appear in the failure message.
struct BadFile {
    std::string name;
    std::string contents;
    std::string reason;  // part of the logged description
};

// For every bad file the service logs exactly two messages, renames the old file to a
// "corrections.json.bad-" name with its bytes intact, and saves a newly seeded list.
TEST_F(CorrectionServiceTest, AnUnreadableFileIsMovedAsideAndTheListStartsOver) {
    const std::vector<BadFile> badFiles{
        {"missing isSystem",
         R"([{"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","original":"a","replacement":"b","caseSensitive":true}])",
         "entry 1: missing required key \"isSystem\""},
        {"second entry bad",
         std::string("[") + kValidEntry +
             R"(,{"id":"x","original":"a","replacement":"b","caseSensitive":true,"isSystem":false}])",
         "entry 2: \"id\" is not a UUID"},
        {"null value",
         R"([{"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","original":null,"replacement":"b","caseSensitive":true,"isSystem":false}])",
         "\"original\" must be a string, found null"},
        {"wrong type",
         R"([{"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","original":"a","replacement":"b","caseSensitive":"yes","isSystem":false}])",
         "\"caseSensitive\" must be true or false, found string"},
        {"truncated", std::string("[") + kValidEntry, "parse error"},
        {"not an array", R"({"original":"a"})", "expected an array of corrections, found object"},
        {"entry not an object", "[42]", "entry 1: expected an object, found number"},
        {"empty file", "", "parse error"},
        {"broken UTF-8", "[\"\xC3\"]", "parse error"},
    };
    for (const BadFile& bad : badFiles) {
        SCOPED_TRACE(bad.name);
        // Recreating the folder removes backups left by earlier cases, which would otherwise break
        // the two-file count.
        fs::remove_all(file_.parent_path());
        fs::create_directories(file_.parent_path());
        writeText(file_, bad.contents);
        // Clearing the log means the two messages asserted below come from this case alone.
        log_.sink().clear();

        CorrectionService service(file_);

        ASSERT_THAT(service.corrections(), SizeIs(1));
        EXPECT_EQ(service.corrections().front().original, "quill mere");
        const auto messages = log_.sink().messages("CorrectionService");
        ASSERT_THAT(messages, SizeIs(2));
        EXPECT_THAT(messages[0], StartsWith("Failed to load corrections: "));
        EXPECT_THAT(messages[0], HasSubstr(bad.reason));
        EXPECT_THAT(messages[1], StartsWith("Moved the unreadable corrections file to "));

        // The old content survives next to the new file.
        const auto files = filesIn(file_.parent_path());
        ASSERT_THAT(files, SizeIs(2));
        EXPECT_EQ(files[0], "corrections.json");
        EXPECT_THAT(files[1].string(), StartsWith("corrections.json.bad-"));
        EXPECT_EQ(readText(file_.parent_path() / files[1]), bad.contents);
        // The move message names the backup file, so a user can find the old content.
        EXPECT_THAT(messages[1], HasSubstr(files[1].string()));
        EXPECT_THAT(readText(file_), HasSubstr("quill mere"));
    }
}

// A regular file at "config" makes folder creation fail; the service still serves the seeded list
// from memory and logs two failures, the folder first and then the save.
TEST_F(CorrectionServiceTest, AFolderThatCannotBeCreatedIsLoggedAndNothingFails) {
    writeText(folder_.path() / "config", "a file where the folder should be");
    CorrectionService service(file_);
    EXPECT_THAT(service.corrections(), SizeIs(1));
    const auto messages = log_.sink().messages("CorrectionService");
    ASSERT_THAT(messages, SizeIs(2));
    EXPECT_THAT(messages[0], StartsWith("Failed to create storage directory: "));
    EXPECT_THAT(messages[1], StartsWith("Failed to save corrections: "));
    // A second service over the same unusable path still gives the stage its built-in correction.
    EXPECT_EQ(VocabularyCorrectionStage(std::make_shared<CorrectionService>(file_)).process("quill mere"), "Quillmere");
}

// regexCache hands out a shared snapshot, and setCorrections installs a new one rather than
// changing it, so the pointer held in before still sees one regex. The file is unchanged because
// assigning does not save.
TEST_F(CorrectionServiceTest, AssigningRebuildsTheCacheAtOnceWithoutWriting) {
    CorrectionService service(file_);
    const std::string written = readText(file_);
    const auto before = service.regexCache();
    service.setCorrections({correction("alpha", "beta")});
    EXPECT_NE(service.regexCache(), before);
    EXPECT_THAT(*service.regexCache(), SizeIs(1));
    EXPECT_THAT(*before, SizeIs(1)) << "a reader's snapshot is never changed";
    EXPECT_EQ(readText(file_), written);
}

// apply replaces the whole list and then runs a new stage over the shared service.
class VocabularyStageTest : public CorrectionServiceTest {
protected:
    std::string apply(std::vector<WordCorrection> corrections, const std::string& text) {
        service_->setCorrections(std::move(corrections));
        return VocabularyCorrectionStage(service_).process(text);
    }
    std::shared_ptr<CorrectionService> service_ = std::make_shared<CorrectionService>(file_);
};

// Matching ignores case unless caseSensitive is set; it requires exactly one space between the
// words, and each DELIM segment is corrected.
TEST_F(VocabularyStageTest, BuiltInCorrection) {
    VocabularyCorrectionStage stage(service_);
    EXPECT_EQ(stage.name(), "Vocabulary Correction");
    testing::expectRows(stage, {
                                   {"we tried Quill Mere yesterday", "we tried Quillmere yesterday"},
                                   {"quill mere's plan", "Quillmere's plan"},
                                   {"quill  mere", "quill  mere"},  // exactly one space
                                   {"quill\nmere", "quill\nmere"},
                                   {"squill mere", "squill mere"},  // whole words only
                                   {"QUILL MERE" DELIM "quill mere", "Quillmere" DELIM "Quillmere"},
                                   {"", ""},
                               });
}

// Originals are matched as literal text with a word boundary at both ends, even beside
// punctuation. "e.g." then matches only when a word character follows, and "(c)" after a space
// never matches. Backslashes in an original stay literal, and replacements are inserted verbatim
// with no "$1" substitution. Case folding covers non-ASCII letters, as the München row shows.
TEST_F(VocabularyStageTest, OriginalsAreLiteralAndReplacementsVerbatim) {
    EXPECT_EQ(apply({correction("e.g.", "for example")}, "see e.g. this"), "see e.g. this");  // no boundary after "."
    EXPECT_EQ(apply({correction("e.g.", "for example")}, "see e.g.this"), "see for examplethis");
    EXPECT_EQ(apply({correction("a.b", "X")}, "axb a.b"), "axb X");
    EXPECT_EQ(apply({correction("(c)", "X")}, "a (c)d"), "a (c)d");
    EXPECT_EQ(apply({correction("k8s", "Kubernetes")}, "run k8s now"), "run Kubernetes now");
    EXPECT_EQ(apply({correction("cost", "$1 \\ cash")}, "the cost is"), "the $1 \\ cash is");
    EXPECT_EQ(apply({correction("bob", "Robert", true)}, "Bob and bob"), "Bob and Robert");
    EXPECT_EQ(apply({correction("m\u00FCnchen", "M\u00FCnchen")}, "in M\u00DCNCHEN"), "in M\u00FCnchen");
    EXPECT_EQ(apply({correction("\\Ex[", "ok")}, "a \\Ex[ b"), "a \\Ex[ b");  // no word boundary at "\"
    EXPECT_EQ(apply({correction("x\\Ey", "ok")}, "a x\\Ey b"), "a ok b");
}

// Each correction runs on the previous one's output: alpha becomes beta, then gamma; with the
// order reversed the result stops at beta.
TEST_F(VocabularyStageTest, CorrectionsApplyInListOrder) {
    EXPECT_EQ(apply({correction("alpha", "beta"), correction("beta", "gamma")}, "alpha"), "gamma");
    EXPECT_EQ(apply({correction("beta", "gamma"), correction("alpha", "beta")}, "alpha"), "beta");
}

// An empty original is left out of the cache, so two corrections give one regex.
TEST_F(VocabularyStageTest, AnEmptyOriginalIsLeftOut) {
    EXPECT_EQ(apply({correction("", "X"), correction("a", "b")}, "a c"), "b c");
    EXPECT_THAT(*service_->regexCache(), SizeIs(1));
}

// An empty list or a null service passes the text through.
TEST_F(VocabularyStageTest, WithoutCorrectionsTheTextIsUnchanged) {
    EXPECT_EQ(apply({}, "quill mere"), "quill mere");
    EXPECT_EQ(VocabularyCorrectionStage(nullptr).process("quill mere"), "quill mere");
}

}  // namespace
}  // namespace quillmere
