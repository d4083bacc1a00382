#pragma once

// Vocabulary corrections: names and terms the recognizer writes as ordinary
// words, replaced by their correct written form wherever they stand as a whole
// word or phrase. The list lives in "corrections.json" (a compact JSON array);
// the service keeps it and a compiled form that the vocabulary stage applies to
// every chunk's text.

#include "model/Uuid.h"
#include "platform/Result.h"
#include "postprocessing/PostProcessingStage.h"

#include <unicode/regex.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

struct WordCorrection {
    Uuid id = Uuid::random();
    std::string original;     // the recognized form, a word or a phrase
    std::string replacement;  // written in its place
    bool caseSensitive = false;
    bool isSystem = false;  // seeded by the application; stored only

    bool operator==(const WordCorrection&) const = default;
};

struct CorrectionsFileError {
    std::string message;
    std::string description() const { return message; }
};

// The file's JSON form: an array of objects with the keys "id", "original",
// "replacement", "caseSensitive" and "isSystem", all required (other keys are
// ignored). One malformed entry rejects the whole document.
Result<std::vector<WordCorrection>, CorrectionsFileError> decodeCorrections(std::string_view json);
std::string encodeCorrections(const std::vector<WordCorrection>& corrections);

// One correction as the stage applies it: "\b<original>\b" with the original's
// metacharacters escaped, and the replacement escaped as a literal template.
struct CompiledCorrection {
    std::unique_ptr<const icu::RegexPattern> pattern;
    icu::UnicodeString replacementTemplate;
};
using CompiledCorrections = std::vector<CompiledCorrection>;

// Compiles corrections in list order; one whose pattern does not compile, or
// whose original is empty, is left out.
CompiledCorrections compileCorrections(const std::vector<WordCorrection>& corrections);

class CorrectionService {
public:
    // Creates the file's folder, loads the file and seeds the built-in
    // corrections (writing the file when it adds one). A file that cannot be
    // read is moved aside before a new one is written, so nothing is lost.
    explicit CorrectionService(std::filesystem::path storageURL);
    CorrectionService(const CorrectionService&) = delete;
    CorrectionService& operator=(const CorrectionService&) = delete;

    // Main thread.
    const std::vector<WordCorrection>& corrections() const { return corrections_; }
    // Main thread. Replaces the list and rebuilds the compiled form at once;
    // does not write the file.
    void setCorrections(std::vector<WordCorrection> corrections);
    // Main thread. The same, then writes the file (the settings' editor).
    void replaceAndSave(std::vector<WordCorrection> corrections) {
        setCorrections(std::move(corrections));
        save();
    }
    const std::filesystem::path& storageURL() const { return storageURL_; }

    // Any thread. The compiled list is never changed in place, only replaced as a
    // whole, so a reader keeps a consistent snapshot for as long as it holds it.
    std::shared_ptr<const CompiledCorrections> regexCache() const;

private:
    void load();
    void save();
    void rebuildRegexCache();
    void seedDefaultsIfNeeded();

    std::vector<WordCorrection> corrections_;
    std::filesystem::path storageURL_;
    // False when an unreadable file could not be moved aside: it must not be overwritten.
    bool mayWriteFile_ = true;

    mutable std::mutex cacheMutex_;
    std::shared_ptr<const CompiledCorrections> regexCache_;
};

// Applies the service's current compiled corrections in list order, each to the
// output of the previous one.
class VocabularyCorrectionStage final : public PostProcessingStage {
public:
    explicit VocabularyCorrectionStage(std::shared_ptr<CorrectionService> service, bool isEnabled = true)
        : PostProcessingStage("Vocabulary Correction", isEnabled), service_(std::move(service)) {}
    icu::UnicodeString rewrite(const icu::UnicodeString& text) const override;

private:
    std::shared_ptr<CorrectionService> service_;
};

}  // namespace quillmere
