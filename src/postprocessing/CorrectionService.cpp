/*
 * Keeps a user's list of word corrections in a JSON file, turns each entry into a compiled pattern
 * with an escaped replacement template, and applies those patterns to recognized text. The
 * constructor creates the storage folder, loads the file (moving an unreadable one aside), then
 * adds any built-in entries whose original is not already listed and saves. Each change to the
 * list rebuilds the compiled cache and swaps in a new shared pointer under `cacheMutex_`. Readers
 * copy that pointer and use the snapshot without holding the lock. Decoding signals problems by
 * throwing `DecodeFailure` internally and returns them as a `CorrectionsFileError`.
 */
#include "postprocessing/CorrectionService.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "postprocessing/UnicodeText.h"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>

#include <set>
#include <system_error>
#include <utility>

namespace quillmere {

namespace {

using nlohmann::json;

const Logger& logger() {
    static const Logger log("CorrectionService");
    return log;
}

// Plain literal pairs; `seedDefaultsIfNeeded` trims them and skips a pair with an empty side.
struct BuiltInCorrection {
    const char* original;
    const char* replacement;
};

// The product's name as the recognizer hears it, and its written form.
constexpr BuiltInCorrection kBuiltInCorrections[] = {
    {"quill mere", "Quillmere"},
};

// Thrown by the read helpers and caught only in `decodeCorrections`; the message names the entry,
// e.g. "entry 3: missing required key \"id\"".
struct DecodeFailure {
    std::string message;
};

// A key present with a null value is found here; `readString` and `readBool` then reject it by its
// type name, "null".
const json& requireKey(const json& object, const char* key, const std::string& where) {
    auto found = object.find(key);
    if (found == object.end()) throw DecodeFailure{where + ": missing required key \"" + key + "\""};
    return *found;
}

std::string readString(const json& object, const char* key, const std::string& where) {
    const json& value = requireKey(object, key, where);
    if (!value.is_string()) {
        throw DecodeFailure{where + ": \"" + key + "\" must be a string, found " + value.type_name()};
    }
    return value.get<std::string>();
}

bool readBool(const json& object, const char* key, const std::string& where) {
    const json& value = requireKey(object, key, where);
    if (!value.is_boolean()) {
        throw DecodeFailure{where + ": \"" + key + "\" must be true or false, found " + value.type_name()};
    }
    return value.get<bool>();
}

// Decoding stops at the first problem, checking keys in this order; keys other than these five are
// ignored.
WordCorrection decodeEntry(const json& entry, const std::string& where) {
    if (!entry.is_object())
        throw DecodeFailure{where + ": expected an object, found " + std::string(entry.type_name())};
    WordCorrection correction;
    auto id = Uuid::parse(readString(entry, "id", where));
    if (!id) throw DecodeFailure{where + ": \"id\" is not a UUID"};
    correction.id = *id;
    correction.original = readString(entry, "original", where);
    correction.replacement = readString(entry, "replacement", where);
    correction.caseSensitive = readBool(entry, "caseSensitive", where);
    correction.isSystem = readBool(entry, "isSystem", where);
    return correction;
}

// Root-locale full case mapping, so originals compare case-insensitively when seeding.
icu::UnicodeString lowerCase(std::string_view text) {
    icu::UnicodeString lower = fromUtf8(text);
    lower.toLower(icu::Locale::getRoot());
    return lower;
}

// Every character that means something in an ICU pattern outside a set is
// preceded by a backslash; the rest (letters, digits, spaces) stays as it is.
icu::UnicodeString escapePattern(const icu::UnicodeString& text) {
    // Only these fourteen characters get a backslash; e.g. "a.b" becomes "a\.b", so the dot
    // matches only a dot.
    static const icu::UnicodeString metacharacters(u"\\^$.|?*+()[]{}");
    icu::UnicodeString escaped;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (metacharacters.indexOf(c) >= 0) escaped.append(u'\\');
        escaped.append(c);
    }
    return escaped;
}

// "$" and "\" are the only characters with a meaning in a replacement template.
icu::UnicodeString escapeTemplate(const icu::UnicodeString& text) {
    icu::UnicodeString escaped;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c == u'$' || c == u'\\') escaped.append(u'\\');
        escaped.append(c);
    }
    return escaped;
}

}  // namespace

// One bad entry fails the whole file. Entries are numbered from 1 in messages, and a syntax error
// reaches the caller as the JSON library's own message.
Result<std::vector<WordCorrection>, CorrectionsFileError> decodeCorrections(std::string_view text) {
    try {
        const json document = json::parse(text);
        if (!document.is_array()) {
            return fail(
                CorrectionsFileError{"expected an array of corrections, found " + std::string(document.type_name())});
        }
        std::vector<WordCorrection> corrections;
        corrections.reserve(document.size());
        for (size_t i = 0; i < document.size(); ++i) {
            corrections.push_back(decodeEntry(document[i], "entry " + std::to_string(i + 1)));
        }
        return corrections;
    } catch (const DecodeFailure& failure) {
        return fail(CorrectionsFileError{failure.message});
    } catch (const json::exception& error) {
        return fail(CorrectionsFileError{error.what()});
    }
}

// Compact output (indent -1); `false` keeps non-ASCII characters unescaped.
std::string encodeCorrections(const std::vector<WordCorrection>& corrections) {
    json document = json::array();
    for (const WordCorrection& correction : corrections) {
        document.push_back(json{
            {"id", correction.id.toString()},
            {"original", correction.original},
            {"replacement", correction.replacement},
            {"caseSensitive", correction.caseSensitive},
            {"isSystem", correction.isSystem},
        });
    }
    // Texts handed in by callers may hold broken UTF-8; write U+FFFD for it rather than fail.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The result keeps input order, so a later correction rewrites the output of earlier ones. An
// entry is dropped when its original is empty or its pattern fails to compile.
CompiledCorrections compileCorrections(const std::vector<WordCorrection>& corrections) {
    CompiledCorrections compiled;
    compiled.reserve(corrections.size());
    for (const WordCorrection& correction : corrections) {
        // An empty original would match at every word boundary and insert the
        // replacement all over the text.
        if (correction.original.empty()) continue;
        // A word boundary, or a neighbour of a script written without spaces
        // between words: "Quillmereを" ends the name where the particle starts.
        const icu::UnicodeString unspaced(
            u"[\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Hangul}\\p{Thai}\\p{Lao}\\p{Khmer}\\p{Myanmar}]");
        // Three alternatives: a word boundary, an unspaced-script character just before, or one
        // just after; the same edge surrounds the escaped original on both sides.
        const icu::UnicodeString edge = u"(?:\\b|(?<=" + unspaced + u")|(?=" + unspaced + u"))";
        icu::UnicodeString source(edge);
        source.append(escapePattern(fromUtf8(correction.original))).append(edge);
        UParseError where{};
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> pattern(
            icu::RegexPattern::compile(source, correction.caseSensitive ? 0 : UREGEX_CASE_INSENSITIVE, where, status));
        // A pattern that fails to compile is dropped without a log entry.
        if (U_FAILURE(status) || !pattern) continue;
        compiled.push_back({std::move(pattern), escapeTemplate(fromUtf8(correction.replacement))});
    }
    return compiled;
}

// The cache starts as an empty list, so `regexCache` returns a usable pointer even before `load`
// runs. A folder that cannot be created is only logged; construction goes on.
CorrectionService::CorrectionService(std::filesystem::path storageURL)
    : storageURL_(std::move(storageURL)), regexCache_(std::make_shared<const CompiledCorrections>()) {
    const auto folder = storageURL_.parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        error.clear();
        std::filesystem::create_directories(folder, error);
        std::error_code ignored;
        // Re-checks the folder after creation; a path that still is not a directory is reported as
        // `not_a_directory`.
        if (!error && !std::filesystem::is_directory(folder, ignored)) {
            error = std::make_error_code(std::errc::not_a_directory);
        }
        if (error) {
            logger().error("Failed to create storage directory: {}",
                           "Could not create \"" + folder.string() + "\": " + error.message());
        }
    }
    load();
    seedDefaultsIfNeeded();
}

void CorrectionService::setCorrections(std::vector<WordCorrection> corrections) {
    corrections_ = std::move(corrections);
    rebuildRegexCache();
}

std::shared_ptr<const CompiledCorrections> CorrectionService::regexCache() const {
    std::lock_guard lock(cacheMutex_);
    return regexCache_;
}

void CorrectionService::load() {
    std::error_code error;
    // `symlink_status` makes a dangling link count as present. A missing file, or a status call
    // that fails, leaves the list empty for seeding to fill.
    if (!std::filesystem::exists(std::filesystem::symlink_status(storageURL_, error))) return;

    std::string failure;
    if (auto contents = readFile(storageURL_); !contents) {
        failure = contents.error().description();
    } else if (auto decoded = decodeCorrections(*contents); !decoded) {
        failure = "\"" + storageURL_.string() + "\": " + decoded.error().description();
    } else {
        setCorrections(std::move(decoded).value());
        return;
    }

    // Any read or decode failure clears the list, and the file is moved aside before seeding saves
    // over it.
    logger().error("Failed to load corrections: {}", failure);
    setCorrections({});
    // Seeding writes a new file next; keep the user's list where it can be recovered.
    if (auto moved = moveAside(storageURL_, "bad")) {
        logger().error("Moved the unreadable corrections file to {}", moved->string());
    } else {
        logger().error("Could not move the unreadable corrections file aside, leaving it untouched: {}",
                       moved.error().description());
        // When the move fails, no save is attempted, so the unreadable file is never overwritten.
        mayWriteFile_ = false;
    }
}

// Write failures are only logged; the in-memory list and cache stay as they are.
void CorrectionService::save() {
    if (!mayWriteFile_) return;
    if (auto written =
            writeFileAtomically(storageURL_, encodeCorrections(corrections_), AtomicWriteOptions::privateFile());
        !written) {
        logger().error("Failed to save corrections: {}", written.error().description());
    }
}

// Compiling happens before the lock is taken, so readers wait only for the pointer swap.
void CorrectionService::rebuildRegexCache() {
    auto compiled = std::make_shared<const CompiledCorrections>(compileCorrections(corrections_));
    std::lock_guard lock(cacheMutex_);
    regexCache_ = std::move(compiled);
}

// A built-in entry is skipped when its trimmed, lower-cased original equals the lower-cased
// original of any stored entry. For example, a stored "Quill Mere" lowers to "quill mere" and
// blocks the built-in entry. The file is saved only when something was added.
void CorrectionService::seedDefaultsIfNeeded() {
    std::set<icu::UnicodeString> existing;
    for (const WordCorrection& correction : corrections_) existing.insert(lowerCase(correction.original));

    std::vector<WordCorrection> seeded;
    for (const BuiltInCorrection& builtIn : kBuiltInCorrections) {
        const icu::UnicodeString original = trimWhitespaceAndLineBreaks(fromUtf8(builtIn.original));
        const icu::UnicodeString replacement = trimWhitespaceAndLineBreaks(fromUtf8(builtIn.replacement));
        if (original.isEmpty() || replacement.isEmpty()) continue;
        icu::UnicodeString lower(original);
        lower.toLower(icu::Locale::getRoot());
        if (existing.count(lower) != 0) continue;
        WordCorrection correction;
        correction.original = toUtf8(original);
        correction.replacement = toUtf8(replacement);
        correction.caseSensitive = false;
        correction.isSystem = true;
        seeded.push_back(std::move(correction));
    }
    if (seeded.empty()) return;
    corrections_.insert(corrections_.end(), seeded.begin(), seeded.end());
    rebuildRegexCache();
    save();
}

// Without a service the text passes through unchanged. Holding the shared pointer keeps this
// snapshot's patterns alive even if another thread rebuilds the cache meanwhile.
icu::UnicodeString VocabularyCorrectionStage::rewrite(const icu::UnicodeString& text) const {
    if (!service_) return text;
    const std::shared_ptr<const CompiledCorrections> cache = service_->regexCache();
    icu::UnicodeString result = text;
    for (const CompiledCorrection& correction : *cache) {
        result = replaceAll(*correction.pattern, result, correction.replacementTemplate);
    }
    return result;
}

}  // namespace quillmere
