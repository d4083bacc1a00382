/*
 * Runs `runModelsCommand` against a loopback HTTP server and a temporary folder. Speech models go
 * under "models" and summary models under "summary-models". The fixture's catalogue lists a tiny
 * model that the server really serves, with its true size and SHA-1, and a larger one it does not
 * serve. Every `run` clears both captured streams and builds fresh downloaders, so the files on
 * disk are the only state carried from one call to the next. The tests cover listing, download,
 * and import of speech and GGUF summary models, and expect exit status 0 on success, 1 when a file
 * or download fails, and 2 for bad arguments.
 */
#include "cli/ModelsCommand.h"

#include "app/SummaryModelFiles.h"

#include "platform/LoopbackHttpServer.h"
#include "speech/FileDigest.h"
#include "speech/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackHttpServer;
using ::testing::Not;
using testing::TempFolder;
using testing::writeBytes;

class ModelsCommandTest : public ::testing::Test {
protected:
    // The SHA-1 is computed from a copy of the served bytes, so the tiny entry matches exactly
    // what the server sends and what imports of those bytes contain.
    ModelsCommandTest() {
        writeBytes(folder / "reference", tinyBytes);
        server.addFile("ggml-tiny.en.bin", tinyBytes);
        catalogue = ModelCatalogue({
            {"openai_whisper-tiny", "ggml-tiny.en.bin", tinyBytes.size(), *sha1OfFile(folder / "reference")},
            {"openai_whisper-small", "ggml-small.en.bin", 487'614'201, "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022"},
        });
    }

    // `interactive` and the chosen summary model file name are passed straight into the command's
    // environment; an empty name leaves the choice to the command.
    int run(const std::vector<std::string>& arguments, bool interactive = false, std::string chosenSummaryModel = {}) {
        out.str("");
        err.str("");
        ModelDownloader downloader(folder / "models", server.baseUrl(), catalogue);
        // The published summary models, from a host that has none of them.
        ModelDownloader summaries(folder / "summary-models", server.baseUrl(), summaryDownloadCatalogue());
        // The summary downloader gets the published summary catalogue while pointing at the same
        // server, which holds none of those files.
        return runModelsCommand(arguments, downloader, summaries,
                                {out, err, interactive, checkModelFile, std::move(chosenSummaryModel)});
    }

    // Stands in for the engine's whole-file check: "damaged" files fail it.
    ModelLibrary::FileCheck checkModelFile = [](const std::filesystem::path& file) -> std::optional<std::string> {
        // Any file that does not start with "damaged" passes the check, so arbitrary bytes count
        // as a usable speech model in these tests.
        if (testing::readBytes(file).starts_with("damaged"))
            return std::string("the file is truncated (in the weights)");
        return std::nullopt;
    };

    TempFolder folder;
    LoopbackHttpServer server;
    // 2,000,000 bytes is listed as 2 MiB (about 1.91 rounded) and shown by the progress bar as 2.0
    // MB in decimal units.
    std::string tinyBytes = std::string(2'000'000, 'x');
    ModelCatalogue catalogue{{}};
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(ModelsCommandTest, ListsTheCatalogueWithWhatIsPresent) {
    std::filesystem::create_directories(folder / "models");
    writeBytes(folder / "models" / "ggml-small.en.bin.partial", "");
    // 48,761,421 of 487,614,201 bytes is one tenth, which is listed as "partial (10%)"; the full
    // size is about 465.02 MiB, listed as 465 MiB.
    std::filesystem::resize_file(folder / "models" / "ggml-small.en.bin.partial", 48'761'421);
    EXPECT_EQ(run({}), 0);
    const std::string listing = out.str();
    EXPECT_THAT(listing, HasSubstr("Speech models in " + (folder / "models").string()));
    EXPECT_THAT(listing,
                ::testing::ContainsRegex("openai_whisper-tiny +ggml-tiny.en.bin +2 MiB +missing +preview model"));
    EXPECT_THAT(listing,
                ::testing::ContainsRegex("openai_whisper-small +ggml-small.en.bin +465 MiB +partial \\(10%\\) +Small"));
}

TEST_F(ModelsCommandTest, DownloadsByShortNameWithAProgressBarThenListsItAsPresent) {
    EXPECT_EQ(run({"download", "tiny.en"}), 0);
    EXPECT_THAT(out.str(),
                HasSubstr("Downloaded openai_whisper-tiny to " + (folder / "models" / "ggml-tiny.en.bin").string()));
    // The bar is 30 characters wide and is drawn on the error stream from 0% up to 100%.
    EXPECT_THAT(err.str(), HasSubstr("ggml-tiny.en.bin [##############################] 100%  2.0/2.0 MB\n"));
    EXPECT_THAT(err.str(), HasSubstr("[------------------------------]   0%"));

    out.str("");
    EXPECT_EQ(run({"list"}), 0);
    EXPECT_THAT(out.str(), ::testing::ContainsRegex("openai_whisper-tiny .* present"));
    // A second download, this time by the full catalogue name, finds the file and reports it as
    // present instead of fetching it again.
    EXPECT_EQ(run({"download", "openai_whisper-tiny"}), 0);
    EXPECT_THAT(out.str(), HasSubstr("openai_whisper-tiny is already present"));
}

TEST_F(ModelsCommandTest, FailuresAndBadArgumentsSetTheExitCode) {
    // An unknown name and a missing name are argument errors (2), while a failed download is exit
    // 1.
    EXPECT_EQ(run({"download", "huge"}), 2);
    EXPECT_THAT(err.str(), HasSubstr("unknown model 'huge'"));
    EXPECT_EQ(run({"download"}), 2);
    EXPECT_EQ(run({"download", "small.en"}), 1);  // not on the server
    EXPECT_THAT(err.str(), HasSubstr("the server answered HTTP 404"));
}

TEST_F(ModelsCommandTest, ImportsAPublishedFileAsThatModelWhateverItIsCalled) {
    writeBytes(folder / "downloaded-elsewhere.bin", tinyBytes);
    // A file whose size and SHA-1 match a catalogue entry is installed under that entry's file
    // name, whatever the file was called.
    EXPECT_EQ(run({"import", (folder / "downloaded-elsewhere.bin").string()}), 0) << err.str();
    const auto installed = folder / "models" / "ggml-tiny.en.bin";
    EXPECT_THAT(out.str(), HasSubstr("as openai_whisper-tiny (verified against the published file)"));
    EXPECT_EQ(testing::readBytes(installed), tinyBytes);
    EXPECT_EQ(run({"present"}), 0);
    // `present` prints one present model name per line and exits 1 when there is none.
    EXPECT_EQ(out.str(), "openai_whisper-tiny\n");
    // The import is recognised locally, so the server receives no requests.
    EXPECT_EQ(server.requests().size(), 0u) << "nothing is downloaded";

    // Importing the same published bytes again, now with a matching name, changes nothing.
    EXPECT_EQ(run({"import", (folder / "downloaded-elsewhere.bin").string(), "tiny.en"}), 0);
    EXPECT_THAT(out.str(), HasSubstr("openai_whisper-tiny is already present"));
}

TEST_F(ModelsCommandTest, ImportsAnyOtherUsableFileAsTheUsersOwnModel) {
    const auto file = folder / "ggml-tiny.en-finetuned.bin";
    writeBytes(file, "a model of my own");
    EXPECT_EQ(run({"present"}), 1) << "nothing yet";
    EXPECT_EQ(run({"import", file.string()}), 0) << err.str();
    // An unrecognised file goes under models/imported, named after its file name without the
    // "ggml-" prefix and ".bin" extension; a name argument overrides this.
    EXPECT_THAT(out.str(), HasSubstr("as your model 'tiny.en-finetuned'"));
    EXPECT_EQ(testing::readBytes(folder / "models" / "imported" / "tiny.en-finetuned.bin"), "a model of my own");

    EXPECT_EQ(run({"import", file.string(), "meetings"}), 0) << err.str();
    EXPECT_THAT(out.str(), HasSubstr("as your model 'meetings'"));
    EXPECT_EQ(run({"list"}), 0);
    // The 17-byte file is listed as 0 MiB.
    EXPECT_THAT(out.str(), ::testing::ContainsRegex("meetings +meetings.bin +0 MiB +present"));
    EXPECT_THAT(out.str(), ::testing::ContainsRegex("tiny.en-finetuned +tiny.en-finetuned.bin"));
}

TEST_F(ModelsCommandTest, ACatalogueNameWithTheWrongDigestStaysTheUsersModel) {
    // The size of the published tiny.en, other bytes.
    const auto file = folder / "ggml-tiny.en.bin";
    writeBytes(file, std::string(tinyBytes.size(), 'y'));
    // The right size with different bytes fails the digest, so the catalogue name is refused and
    // the file is kept as the user's own with a "-custom" suffix.
    EXPECT_EQ(run({"import", file.string(), "tiny.en"}), 0) << err.str();
    EXPECT_THAT(err.str(), HasSubstr("is not the published openai_whisper-tiny (its size or SHA-1 differs)"));
    EXPECT_THAT(out.str(), HasSubstr("as your model 'tiny.en-custom'"));
    EXPECT_FALSE(std::filesystem::exists(folder / "models" / "ggml-tiny.en.bin"))
        << "never taken for the published one";
    EXPECT_TRUE(std::filesystem::exists(folder / "models" / "imported" / "tiny.en-custom.bin"));
}

TEST_F(ModelsCommandTest, ADamagedFileIsRefusedAndNothingIsCopied) {
    const auto file = folder / "broken.bin";
    writeBytes(file, "damaged weights");
    // A file that fails the model check is exit 1, with the check's reason shown after the path,
    // and no copy is left in either folder.
    EXPECT_EQ(run({"import", file.string(), "mine"}), 1);
    EXPECT_EQ(err.str(), "quillmere models: " + file.string() +
                             ": not a usable Whisper model: the file is truncated (in the weights)\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "models" / "imported" / "mine.bin"));
    EXPECT_FALSE(std::filesystem::exists(folder / "models" / "ggml-tiny.en.bin"));

    EXPECT_EQ(run({"import", (folder / "missing.bin").string()}), 1);
    EXPECT_THAT(err.str(), HasSubstr("missing.bin: no such file"));
    writeBytes(file, "fine");
    // A name such as "../escape" is an argument error (2).
    EXPECT_EQ(run({"import", file.string(), "../escape"}), 2);
    EXPECT_THAT(err.str(), HasSubstr("'../escape' cannot name a model"));
}

// The fixed header of a GGUF file (magic, version 3, one tensor, one metadata
// entry) and room for them: what the summarizer's check reads.
std::string ggufBytes(const std::string& body) {
    // Layout: "GGUF", a 32-bit version, then two 64-bit counts in host byte order, which makes a
    // 24-byte header. The 64 zero bytes after the body leave room for the data the counts promise.
    std::string bytes = "GGUF";
    const auto append = [&bytes](auto value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); };
    append(std::uint32_t{3});
    append(std::uint64_t{1});
    append(std::uint64_t{1});
    return bytes + body + std::string(64, '\0');
}

TEST_F(ModelsCommandTest, ImportsAGgufFileAsASummaryModelListedApartFromTheSpeechModels) {
    const auto file = folder / "Downloads" / "meeting-writer.Q4_K_M.gguf";
    std::filesystem::create_directories(file.parent_path());
    writeBytes(file, ggufBytes("weights"));
    // A .gguf file is imported as a summary model under its own file name.
    EXPECT_EQ(run({"import", file.string()}), 0) << err.str();
    const auto installed = folder / "summary-models" / "meeting-writer.Q4_K_M.gguf";
    EXPECT_EQ(out.str(), "Imported " + file.string() + " as your summary model: " + installed.string() + "\n");
    EXPECT_EQ(testing::readBytes(installed), testing::readBytes(file));
    // The speech model folder is never even created by a summary import.
    EXPECT_FALSE(std::filesystem::exists(folder / "models")) << "not a speech model";

    // Re-importing identical bytes reports the existing copy and succeeds.
    EXPECT_EQ(run({"import", file.string()}), 0);
    EXPECT_THAT(out.str(), HasSubstr("already present as your summary model: " + installed.string()));

    EXPECT_EQ(run({"list"}), 0);
    const std::string listing = out.str();
    const auto summaries = listing.find("Summary models in " + (folder / "summary-models").string());
    ASSERT_NE(summaries, std::string::npos) << listing;
    // The first mention of meeting-writer must come after the summary heading, so it is not listed
    // among the speech models.
    EXPECT_EQ(listing.find("meeting-writer"), listing.find("meeting-writer", summaries)) << listing;
    EXPECT_THAT(listing.substr(summaries),
                ::testing::ContainsRegex("llama-3.2-1b-instruct +Llama-3.2-1B-Instruct-Q4_K_M.gguf +770 MiB +missing "
                                         "+needs about 1.8 GiB of memory, default"));
    EXPECT_THAT(
        listing.substr(summaries),
        ::testing::ContainsRegex("llama-3.2-3b-instruct .* +1.9 GiB +missing +needs about 3.1 GiB of memory\n"));
    EXPECT_THAT(listing.substr(summaries),
                ::testing::ContainsRegex("meeting-writer.Q4_K_M +meeting-writer.Q4_K_M.gguf .* +present +your own "
                                         "model, writes the summaries"));

    // With a second model on disk, the one the settings choose writes them.
    const auto second = folder / "Downloads" / "another-writer.gguf";
    writeBytes(second, ggufBytes("other weights"));
    ASSERT_EQ(run({"import", second.string()}), 0) << err.str();
    // With two summary models present, the setting decides which one is marked, and exactly one
    // line says "writes the summaries" (first and last match coincide).
    for (const std::string chosen : {"meeting-writer.Q4_K_M.gguf", "another-writer.gguf"}) {
        ASSERT_EQ(run({"list"}, false, chosen), 0);
        EXPECT_THAT(out.str(), ::testing::ContainsRegex(chosen + " .*, writes the summaries")) << chosen;
        EXPECT_EQ(out.str().find("writes the summaries"), out.str().rfind("writes the summaries")) << out.str();
    }
}

TEST_F(ModelsCommandTest, AFileThatIsNoUsableGgufModelIsRefusedAndNothingIsCopied) {
    struct Case {
        const char* label;
        std::string name;
        std::optional<std::string> bytes;
        std::string message;
    };
    const Case cases[] = {
        {"a speech model renamed", "renamed.gguf", std::string(2'000, 'x'), "it does not start with \"GGUF\""},
        {"cut short in its header", "short.gguf", ggufBytes("").substr(0, 12), "the file ends inside its header"},
        {"missing", "missing.gguf", std::nullopt, "no model file at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto file = folder / c.name;
        // The "missing" case writes nothing, so the import is pointed at a file that does not
        // exist.
        if (c.bytes) writeBytes(file, *c.bytes);
        EXPECT_EQ(run({"import", file.string()}), 1);
        EXPECT_THAT(err.str(), HasSubstr(c.message));
        EXPECT_FALSE(std::filesystem::exists(folder / "summary-models" / c.name));
    }
    // With a name argument, the import is refused as a bad argument (2), not as a bad file (1).
    EXPECT_EQ(run({"import", (folder / "renamed.gguf").string(), "mine"}), 2);
}

TEST_F(ModelsCommandTest, ADifferentSummaryModelOfTheSameNameIsNeverReplaced) {
    std::filesystem::create_directories(folder / "summary-models");
    writeBytes(folder / "summary-models" / "writer.gguf", ggufBytes("the one I use"));
    writeBytes(folder / "writer.gguf", ggufBytes("another"));
    // The same file name with different content is refused with exit 1, and the installed model is
    // left untouched.
    EXPECT_EQ(run({"import", (folder / "writer.gguf").string()}), 1);
    EXPECT_THAT(err.str(), HasSubstr("a different model called writer.gguf is already in"));
    EXPECT_EQ(testing::readBytes(folder / "summary-models" / "writer.gguf"), ggufBytes("the one I use"));

    // Not the published model, though named like it: it keeps a name of its own.
    writeBytes(folder / "Llama-3.2-1B-Instruct-Q4_K_M.gguf", ggufBytes("fine-tuned"));
    // Bytes that only carry the published file's name are stored with an "-own" suffix instead of
    // the published name.
    EXPECT_EQ(run({"import", (folder / "Llama-3.2-1B-Instruct-Q4_K_M.gguf").string()}), 0) << err.str();
    EXPECT_TRUE(std::filesystem::exists(folder / "summary-models" / "Llama-3.2-1B-Instruct-Q4_K_M-own.gguf"));
    EXPECT_FALSE(std::filesystem::exists(folder / "summary-models" / "Llama-3.2-1B-Instruct-Q4_K_M.gguf"));
}

TEST_F(ModelsCommandTest, DownloadsASummaryModelByNameVerifiedByItsSha256) {
    const std::string weights = ggufBytes(std::string(300'000, 'w'));
    writeBytes(folder / "summary-reference", weights);
    const std::string path = "owner/Writer-GGUF/resolve/main/Writer-Q4_K_M.gguf";
    server.addFile(path, weights);
    ModelDownloader speech(folder / "models", server.baseUrl(), catalogue);
    const auto summaryDownloader = [&](const std::string& digest) {
        return ModelDownloader(
            folder / "summary-models", server.baseUrl(),
            ModelCatalogue({{"writer-instruct", "Writer-Q4_K_M.gguf", weights.size(), "", digest, path}}));
    };
    // A digest of 64 'a' characters cannot match, so the download fails verification and nothing
    // is left at the final path.
    EXPECT_EQ(runModelsCommand({"download", "writer-instruct"}, speech, summaryDownloader(std::string(64, 'a')),
                               {out, err, false, checkModelFile}),
              1);
    EXPECT_THAT(err.str(), HasSubstr("failed verification"));
    EXPECT_FALSE(std::filesystem::exists(folder / "summary-models" / "Writer-Q4_K_M.gguf"));

    // The streams are not cleared between these calls; the error text is only shown if this call
    // fails.
    EXPECT_EQ(runModelsCommand({"download", "writer-instruct"}, speech,
                               summaryDownloader(*sha256OfFile(folder / "summary-reference")),
                               {out, err, false, checkModelFile}),
              0)
        << err.str();
    EXPECT_EQ(testing::readBytes(folder / "summary-models" / "Writer-Q4_K_M.gguf"), weights);
}

// What the user reads when a summary model cannot be had names it as one,
// through the downloader the application and the command line both use.
TEST_F(ModelsCommandTest, SummaryModelDownloadErrorsSayItIsASummaryModel) {
    // A closed local port makes the connection fail, which stands for being offline.
    const std::string offline = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort());
    struct Case {
        std::string name;
        std::string baseUrl;
        LoopbackHttpServer::Behaviour behaviour;
        bool cancelled;
        std::string expected;
    };
    const Case cases[] = {
        {"llama-3.2-1b-instruct", server.baseUrl(), LoopbackHttpServer::failingWith(503), false,
         "Could not download summary model llama-3.2-1b-instruct from " + server.baseUrl() +
             "/unsloth/Llama-3.2-1B-Instruct-GGUF/resolve/main/Llama-3.2-1B-Instruct-Q4_K_M.gguf: the server "
             "answered HTTP 503"},
        {"llama-3.2-3b-instruct", offline, {}, false, "Could not download summary model llama-3.2-3b-instruct from "},
        {"llama-3.2-1b-instruct",
         server.baseUrl(),
         {},
         true,
         "The download of summary model llama-3.2-1b-instruct was cancelled"},
        {"qwen-7b", server.baseUrl(), {}, false, "Unknown summary model 'qwen-7b'"},
    };
    for (const auto& c : cases) {
        server.setBehaviour(c.behaviour);
        const std::string base = c.baseUrl;
        // The lookup returns the case's base URL only for the summary base URL variable, so
        // downloads fetch from that base plus the published path.
        const ModelDownloader downloader = summaryModelDownloader(
            folder / "summary-models", [&base](const std::string& name) -> std::optional<std::string> {
                if (name == kSummaryModelBaseUrlVariable) return base;
                return std::nullopt;
            });
        // For the cancelled case the flag is already set before the call, so the download stops as
        // cancelled.
        const std::atomic<bool> cancel{c.cancelled};
        const auto result = downloader.ensurePresent(c.name, {}, &cancel);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_THAT(result.error().description(), HasSubstr(c.expected));
        // Each message must call the model a summary model and never mention "speech".
        EXPECT_THAT(result.error().description(), Not(HasSubstr("speech")));
    }
    // Restores the server's normal answers before the next step.
    server.setBehaviour({});

    // The same through the command, which prints it.
    const ModelDownloader speech(folder / "models", server.baseUrl(), catalogue);
    // The command reports a 404 failure with exit 1; this lookup returns the server's URL for any
    // variable name.
    server.setBehaviour(LoopbackHttpServer::failingWith(404));
    EXPECT_EQ(runModelsCommand({"download", "llama-3.2-1b-instruct"}, speech,
                               summaryModelDownloader(folder / "summary-models",
                                                      [this](const std::string&) -> std::optional<std::string> {
                                                          return server.baseUrl();
                                                      }),
                               {out, err, false, checkModelFile}),
              1);
    EXPECT_THAT(err.str(), HasSubstr("Could not download summary model llama-3.2-1b-instruct"));
}

}  // namespace
}  // namespace quillmere
