/*
 * Tests of ModelDownloader against a loopback HTTP server and a temporary folder. The fixture
 * writes a pseudo-random model, takes its SHA-1 from a reference copy, serves it under kFile and
 * builds a downloader with a one-entry catalogue. Each test drives ensurePresent through a
 * scripted server behaviour: a cut transfer, an ignored or misreported range, a wrong digest, an
 * oversized body, an HTTP error, a redirect, no server at all, or cancellation. It then checks the
 * result kind, the error text and which of the target and ".partial" files remain. Further tests
 * cover the digest helpers, catalogue lookups, preview-model choice and the base URL taken from
 * the environment.
 */
#include "speech/ModelDownloader.h"

#include "platform/LoopbackHttpServer.h"
#include "speech/FileDigest.h"
#include "speech/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackHttpServer;
using testing::readBytes;
using testing::TempFolder;
using testing::writeBytes;

constexpr const char* kVariant = "openai_whisper-tiny";
constexpr const char* kFile = "ggml-tiny.en.bin";

// The fixed seed makes every run produce the same bytes. Each generator output is truncated to one
// char, so the content is arbitrary binary rather than text.
std::string randomBytes(size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

class ModelDownloaderTest : public ::testing::Test {
protected:
    ModelDownloaderTest() {
        writeBytes(folder / "reference", model);
        // The digest is computed from a file written just above, so the optional holds a value.
        // This keeps the expected SHA-1 in step with whatever bytes `model` holds.
        sha1 = *sha1OfFile(folder / "reference");
        server.addFile(kFile, model);
    }

    // A fresh downloader is built on each call, so anything carried between calls lives only on
    // disk. Resumed downloads and the "already present" check rely on this.
    ModelDownloader downloader(const std::string& digest) const {
        return ModelDownloader(folder / "models", server.baseUrl(),
                               ModelCatalogue({{kVariant, kFile, model.size(), digest}}));
    }
    ModelDownloader downloader() const { return downloader(sha1); }

    std::filesystem::path target() const { return folder / "models" / kFile; }
    // A partial download sits beside the target under the file name plus ".partial".
    std::filesystem::path partial() const { return folder / "models" / (std::string(kFile) + ".partial"); }

    TempFolder folder;
    LoopbackHttpServer server;
    // That is 3 × 1024 × 1024 + 17 = 3,145,745 bytes, more than the 1,000,000-byte cut used for
    // the resume test.
    const std::string model = randomBytes(3 * 1024 * 1024 + 17);
    std::string sha1;
};

TEST(FileDigestTest, Sha1MatchesKnownVectors) {
    TempFolder folder;
    writeBytes(folder / "abc", "abc");
    writeBytes(folder / "empty", "");
    EXPECT_EQ(sha1OfFile(folder / "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1OfFile(folder / "empty"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1OfFile(folder / "missing"), std::nullopt);
    EXPECT_EQ(sha256OfFile(folder / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256OfFile(folder / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256OfFile(folder / "missing"), std::nullopt);
}

// Language models are published with SHA-256 digests, each in its own
// repository: the entry names the file's path under the host.
TEST_F(ModelDownloaderTest, EntryWithASha256IsFetchedFromItsPathAndVerifiedByThatDigest) {
    // The server serves files under /models, so this entry should be requested at "/models/"
    // followed by this path, as checked after the loop.
    const std::string path = "owner/Model-GGUF/resolve/main/model.gguf";
    server.addFile(path, model);
    const std::string sha256 = *sha256OfFile(folder / "reference");
    // A 64-character hex digest, the length of a SHA-256. The cases below expect it not to match,
    // so it serves as the wrong digest.
    const std::string wrong(64, '0');
    struct Case {
        std::string sha1;
        std::string sha256;
        bool installed;
    };
    // Only a matching SHA-256 installs the file. A matching SHA-1 beside a wrong SHA-256 still
    // fails, and so does an entry with no digest at all.
    const Case cases[] = {
        {"", sha256, true},
        {sha1, wrong, false},  // the SHA-256 decides, not a matching SHA-1
        {"", wrong, false},
        {"", "", false},  // no published digest: never taken on trust
    };
    for (const auto& c : cases) {
        const auto models = folder / "models";
        // Each case starts with no target and no partial. Otherwise the first case's installed
        // file would satisfy the later cases without any download.
        std::filesystem::remove_all(models);
        ModelDownloader downloader(
            models, server.baseUrl(),
            ModelCatalogue({{"small-chat", "model.gguf", model.size(), c.sha1, c.sha256, path}}));
        auto result = downloader.ensurePresent("small-chat");
        EXPECT_EQ(result.ok(), c.installed) << c.sha256;
        EXPECT_EQ(std::filesystem::exists(models / "model.gguf"), c.installed) << c.sha256;
        // Whether verification passes or fails, no partial file is left behind.
        EXPECT_FALSE(std::filesystem::exists(models / "model.gguf.partial")) << c.sha256;
        if (!c.installed) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind, ModelDownloadError::Kind::verification);
        }
    }
    // back() after the loop is the last case's request, which shows the entry's path was used
    // rather than the file name.
    EXPECT_EQ(server.requests().back().path, "/models/" + path);
}

TEST_F(ModelDownloaderTest, DownloadsVerifiesAndRenamesIntoPlaceReportingProgress) {
    std::vector<double> progress;
    auto result = downloader().ensurePresent(kVariant, [&](double f) { progress.push_back(f); });
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result.value(), target());
    EXPECT_EQ(readBytes(target()), model);
    EXPECT_FALSE(std::filesystem::exists(partial()));
    // There are at least three reports, starting exactly at 0, ending exactly at 1 and never
    // decreasing.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(server.requests().size(), 1u);
    // An empty range means a fresh download sends no Range header.
    EXPECT_EQ(server.requests()[0].range, "");

    // Present now: no second request.
    ASSERT_TRUE(downloader().ensurePresent(kVariant).ok());
    // The second downloader finds the file on disk with the right size and makes no request.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ModelDownloaderTest, InterruptedDownloadKeepsItsPartAndResumesWithARangeRequest) {
    // The transfer stops after 1,000,000 bytes. The partial keeps exactly those bytes, and the
    // retry asks for "bytes=1000000-".
    server.setBehaviour(LoopbackHttpServer::cutAfter(1'000'000));
    auto interrupted = downloader().ensurePresent(kVariant);
    ASSERT_FALSE(interrupted.ok());
    EXPECT_EQ(interrupted.error().kind, ModelDownloadError::Kind::network);
    EXPECT_THAT(
        interrupted.error().description(),
        HasSubstr("Could not download speech model openai_whisper-tiny from " + server.baseUrl() + "/" + kFile));
    EXPECT_FALSE(std::filesystem::exists(target()));
    EXPECT_EQ(std::filesystem::file_size(partial()), 1'000'000u);
    EXPECT_EQ(downloader().partialSize(downloader().catalogue().entries()[0]), 1'000'000u);

    server.setBehaviour({});
    std::vector<double> progress;
    auto resumed = downloader().ensurePresent(kVariant, [&](double f) { progress.push_back(f); });
    ASSERT_TRUE(resumed.ok()) << resumed.error().description();
    EXPECT_EQ(readBytes(target()), model);
    EXPECT_EQ(server.requests().back().range, "bytes=1000000-");
    // Progress on resume starts from the share already on disk: 1,000,000 / 3,145,745 ≈ 0.318, not
    // 0.
    EXPECT_NEAR(progress.front(), 1'000'000.0 / static_cast<double>(model.size()), 1e-9);
}

// The server answers a range request with the whole body. The 5000 stale bytes must be dropped
// rather than kept in front of it, or the result would be 5000 bytes too long.
TEST_F(ModelDownloaderTest, ServerThatIgnoresTheRangeSendsTheWholeFileAndThePartStartsOver) {
    std::filesystem::create_directories(partial().parent_path());
    writeBytes(partial(), model.substr(0, 5000));
    server.setBehaviour(LoopbackHttpServer::ignoringRange());
    auto result = downloader().ensurePresent(kVariant);
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(server.requests().back().range, "bytes=5000-");
    EXPECT_EQ(readBytes(target()), model);
}

TEST_F(ModelDownloaderTest, CorruptDownloadIsDeletedAndReportedNeverInstalled) {
    // A catalogue digest that cannot match the served bytes. Both the target and the partial must
    // be gone afterwards.
    auto result = downloader("0000000000000000000000000000000000000000").ensurePresent(kVariant);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ModelDownloadError::Kind::verification);
    EXPECT_THAT(result.error().description(),
                HasSubstr("The download of speech model openai_whisper-tiny (ggml-tiny.en.bin) failed verification"));
    EXPECT_THAT(result.error().description(), HasSubstr("the file was deleted"));
    EXPECT_FALSE(std::filesystem::exists(target()));
    EXPECT_FALSE(std::filesystem::exists(partial()));
}

TEST_F(ModelDownloaderTest, CorruptPartialFromEarlierIsCaughtByTheDigest) {
    std::filesystem::create_directories(partial().parent_path());
    std::string damaged = model.substr(0, 1000);
    // Byte 10 of a 1000-byte prefix is flipped. Resuming appends the correct remainder, so only
    // the whole-file digest can catch the damage. The partial is deleted, which lets the next
    // attempt start from zero.
    damaged[10] ^= 0x55;
    writeBytes(partial(), damaged);
    auto result = downloader().ensurePresent(kVariant);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ModelDownloadError::Kind::verification);
    EXPECT_FALSE(std::filesystem::exists(partial()));
    // The next attempt starts from scratch and succeeds.
    ASSERT_TRUE(downloader().ensurePresent(kVariant).ok());
    EXPECT_EQ(readBytes(target()), model);
}

TEST_F(ModelDownloaderTest, ServerThatSendsMoreThanTheCatalogueSizeIsRejected) {
    // This replaces the served content with the model plus extra bytes while the catalogue size
    // stays model.size(). That is reported as a verification failure, not a network one.
    server.addFile(kFile, model + "extra bytes");
    auto result = downloader().ensurePresent(kVariant);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ModelDownloadError::Kind::verification);
    EXPECT_FALSE(std::filesystem::exists(partial()));
    EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(ModelDownloaderTest, ResponseThatResumesAtTheWrongPlaceIsNotAppended) {
    std::filesystem::create_directories(partial().parent_path());
    writeBytes(partial(), model.substr(0, 4096));
    // Asked for 4096 onward, the server claims its body starts at 0. Appending it would corrupt
    // the file, so this is reported as a server error, and a later normal attempt still ends with
    // the exact model.
    server.setBehaviour(LoopbackHttpServer::claimingRangeStart(0));
    auto result = downloader().ensurePresent(kVariant);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ModelDownloadError::Kind::server);
    EXPECT_FALSE(std::filesystem::exists(target()));
    server.setBehaviour({});
    ASSERT_TRUE(downloader().ensurePresent(kVariant).ok());
    EXPECT_EQ(readBytes(target()), model);
}

TEST_F(ModelDownloaderTest, HttpErrorsNameTheAddress) {
    server.setBehaviour(LoopbackHttpServer::failingWith(503));
    auto result = downloader().ensurePresent(kVariant);
    ASSERT_FALSE(result.ok());
    // The full message is checked, including the address built from the base URL and the file
    // name.
    EXPECT_EQ(result.error().description(), "Could not download speech model openai_whisper-tiny from " +
                                                server.baseUrl() + "/ggml-tiny.en.bin: the server answered HTTP 503");
    EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(ModelDownloaderTest, FollowsRedirects) {
    // The file's address redirects to another path that serves the same bytes, and the download
    // follows it.
    server.redirect(kFile, "/models/elsewhere.bin");
    server.addFile("elsewhere.bin", model);
    ASSERT_TRUE(downloader().ensurePresent(kVariant).ok());
    EXPECT_EQ(readBytes(target()), model);
}

TEST_F(ModelDownloaderTest, NoServerMeansTheModelCouldNotBeDownloadedFromTheAddressTried) {
    // A port nothing listens on. The error must name the base address passed in here.
    const std::string base = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/models";
    ModelDownloader offline(folder / "models", base, ModelCatalogue({{kVariant, kFile, model.size(), sha1}}));
    auto result = offline.ensurePresent(kVariant);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ModelDownloadError::Kind::network);
    EXPECT_THAT(result.error().description(),
                HasSubstr("Could not download speech model openai_whisper-tiny from " + base + "/ggml-tiny.en.bin: "));
}

TEST_F(ModelDownloaderTest, UnknownModelAndCancelledDownload) {
    auto unknown = downloader().ensurePresent("openai_whisper-huge");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().description(), "Unknown speech model 'openai_whisper-huge'");

    // The flag is already set before the call, so the download stops as cancelled and nothing is
    // installed.
    std::atomic<bool> cancel{true};
    auto cancelled = downloader().ensurePresent(kVariant, {}, &cancel);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().kind, ModelDownloadError::Kind::cancelled);
    EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(ModelDownloaderTest, InstalledFileOfTheWrongSizeIsFetchedAgain) {
    std::filesystem::create_directories(target().parent_path());
    // An installed file whose size differs from the catalogue is treated as absent and fetched
    // again.
    writeBytes(target(), "not the model");
    ASSERT_TRUE(downloader().ensurePresent(kVariant).ok());
    EXPECT_EQ(readBytes(target()), model);
}

TEST(ModelCatalogueTest, StandardCatalogueMapsEveryModelTheApplicationUses) {
    const auto catalogue = ModelCatalogue::standard();
    ASSERT_NE(catalogue.find("openai_whisper-tiny"), nullptr);
    EXPECT_EQ(catalogue.find("openai_whisper-tiny")->fileName, "ggml-tiny.en.bin");
    EXPECT_EQ(catalogue.find("openai_whisper-small")->fileName, "ggml-small.en.bin");
    EXPECT_EQ(catalogue.find("openai_whisper-medium")->fileName, "ggml-medium.en.bin");
    EXPECT_EQ(catalogue.find("openai_whisper-large-v3")->fileName, "ggml-large-v3.bin");
    EXPECT_EQ(catalogue.find("openai_whisper-large-v3")->sha1, "ad82bf6a9043ceed055076d0fd39f5f186ff8062");
    // find matches variant names exactly, so the bare "tiny" is not found. findByAnyName also
    // accepts short names and file names.
    EXPECT_EQ(catalogue.find("tiny"), nullptr);
    EXPECT_EQ(catalogue.findByAnyName("small.en"), catalogue.find("openai_whisper-small"));
    EXPECT_EQ(catalogue.findByAnyName("ggml-large-v3.bin"), catalogue.find("openai_whisper-large-v3"));
}

// The preview speaks the final model's languages: a German meeting's live
// text is German, not English made up from German sounds.
TEST(ModelCatalogueTest, PreviewModelSpeaksTheLanguagesOfTheFinalModel) {
    // English-only finals map to the English tiny model, multilingual ones to the multilingual
    // tiny model. The medium variant maps to English because its catalogue file is
    // ggml-medium.en.bin. Inputs may be variants, short names or full file paths with quantisation
    // suffixes.
    const struct {
        const char* finalModel;
        const char* preview;
    } cases[] = {
        {"openai_whisper-medium", "openai_whisper-tiny"},
        {"openai_whisper-tiny-q5_1", "openai_whisper-tiny"},
        {"small.en", "openai_whisper-tiny"},
        {"/home/a/models/ggml-medium.en-q8_0.bin", "openai_whisper-tiny"},
        {"openai_whisper-large-v3", "openai_whisper-tiny-multilingual"},
        {"openai_whisper-base-multilingual", "openai_whisper-tiny-multilingual"},
        {"/home/a/models/ggml-large-v3-turbo-q5_0.bin", "openai_whisper-tiny-multilingual"},
    };
    for (const auto& c : cases) EXPECT_EQ(previewModelFor(c.finalModel), c.preview) << c.finalModel;
}

TEST(ModelCatalogueTest, BaseUrlComesFromTheEnvironmentWhenSet) {
    // Builds a lookup where only the named variable has a value. An empty value counts as unset,
    // and a trailing slash is trimmed.
    auto environment = [](std::optional<std::string> value) {
        return [value](const std::string& name) -> std::optional<std::string> {
            return name == "QUILLMERE_MODEL_BASE_URL" ? value : std::nullopt;
        };
    };
    EXPECT_EQ(modelBaseUrl(environment(std::nullopt)), std::string(kDefaultModelBaseUrl));
    EXPECT_EQ(modelBaseUrl(environment("")), std::string(kDefaultModelBaseUrl));
    EXPECT_EQ(modelBaseUrl(environment("http://127.0.0.1:8080/mirror/")), "http://127.0.0.1:8080/mirror");
}

}  // namespace
}  // namespace quillmere
