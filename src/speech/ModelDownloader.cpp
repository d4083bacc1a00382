#include "speech/ModelDownloader.h"

#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/HttpGet.h"
#include "platform/Log.h"
#include "platform/Version.h"
#include "speech/FileDigest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

namespace quillmere {
namespace {

const Logger log("Transcription");

// Turns an errno value into the message of the generic error category.
std::string errnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

// A failed fstat reads as 0 bytes, so an unreadable descriptor looks empty. fetch then starts at
// byte 0, and the size checks fail.
std::uint64_t sizeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Empties a partial file whose bytes cannot be resumed, so the next attempt starts at byte 0.
void discardContents(int fd) {
    if (::ftruncate(fd, 0) != 0) {
        // The next attempt truncates again or fails the size check.
    }
}

// fsync on the directory makes the rename into it durable. A directory that cannot be opened is
// skipped without an error.
void syncDirectory(const std::filesystem::path& directory) {
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// Only text is lowered, so prefix must already be lower case. For example, "Content-Range:"
// matches "content-range:".
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// The first byte position of "Content-Range: bytes START-END/TOTAL".
std::optional<std::uint64_t> rangeStart(std::string_view value) {
    constexpr std::string_view unit = "bytes ";
    if (!value.starts_with(unit)) return std::nullopt;
    value.remove_prefix(unit.size());
    std::uint64_t start = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), start);
    if (error != std::errc() || end == value.data() || end == value.data() + value.size() || *end != '-') {
        return std::nullopt;
    }
    return start;
}

// Lives on transfer()'s stack for one httpGet call, and the handler lambdas reference it. offset
// is the next file position to write, and expected is the catalogue size.
struct Transfer {
    enum class Failure { none, oversize, writeError, wrongRange };

    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t expected = 0;
    const ModelDownloader::Progress* progress = nullptr;

    bool responseChecked = false;
    bool writingBody = false;
    std::string contentRange;
    Failure failure = Failure::none;
    int writeErrno = 0;
    // Starts at -1 so the first report() always calls progress, even at 0.
    int lastPermille = -1;

    void report() {
        if (progress == nullptr || !*progress || expected == 0) return;
        // Calls progress only when the thousandth changes. For a 77'704'715-byte file that is
        // about every 77'705 bytes rather than every chunk.
        const int permille = static_cast<int>(offset * 1000 / expected);
        if (permille == lastPermille) return;
        lastPermille = permille;
        (*progress)(static_cast<double>(offset) / static_cast<double>(expected));
    }

    // Decides, at the first body byte, whether this response continues the partial file.
    bool checkResponse(long status) {
        // Runs once, at the first body chunk. header() clears contentRange at each status line, so
        // by then contentRange belongs to the final response after any redirects.
        responseChecked = true;
        if (status == 206) {
            // A 206 is accepted only if it starts exactly at offset. If "1000-" was asked for but
            // the answer starts at 0, writing it would corrupt the file. A missing or unparsable
            // Content-Range gives nullopt and is refused the same way.
            if (rangeStart(contentRange) != offset) {
                failure = Failure::wrongRange;
                return false;
            }
            writingBody = true;
        } else if (status == 200) {
            // The server sends the whole file (it ignored or did not get the range).
            if (offset > 0 && ::ftruncate(fd, 0) != 0) {
                failure = Failure::writeError;
                writeErrno = errno;
                return false;
            }
            offset = 0;
            writingBody = true;
        }
        // Other statuses: the body is an error page, read and dropped.
        return true;
    }

    // False ends the transfer, with `failure` saying why.
    bool write(long status, std::string_view bytes) {
        if (!responseChecked && !checkResponse(status)) return false;
        // For statuses other than 200 and 206, writingBody stays false and every chunk is accepted
        // and discarded; transfer() then reports the status.
        if (!writingBody) return true;
        const char* data = bytes.data();
        const size_t length = bytes.size();
        // A chunk that would pass the catalogue size is refused before any of it is written. At
        // offset 77'700'000, a 10'000-byte chunk for a 77'704'715-byte file is rejected.
        if (offset + length > expected) {
            failure = Failure::oversize;
            return false;
        }
        size_t written = 0;
        while (written < length) {
            // pwrite writes at an explicit position, independent of the descriptor's file offset.
            // Short writes loop until the whole chunk is written, and EINTR retries.
            const ssize_t n = ::pwrite(fd, data + written, length - written, static_cast<off_t>(offset + written));
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = Failure::writeError;
                writeErrno = errno;
                return false;
            }
            written += static_cast<size_t>(n);
        }
        offset += length;
        report();
        return true;
    }

    void header(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            contentRange.clear();  // a new response, e.g. after a redirect
        } else if (startsWithIgnoringCase(line, "content-range:")) {
            // The 14 removed characters are "content-range:". Leading blanks and the trailing CR,
            // LF and spaces are then trimmed, so rangeStart sees "bytes START-END/TOTAL".
            line.remove_prefix(14);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
                line.remove_suffix(1);
            contentRange = std::string(line);
        }
    }
};

// What model downloads ask of every request: http or https (a mirror or a
// test server may be plain http), redirects followed, and who is asking.
HttpGetRequest modelHostRequest(std::string url) {
    HttpGetRequest request;
    request.url = std::move(url);
    request.protocols = "http,https";
    request.redirectProtocols = "http,https";
    // Up to ten redirects are followed. header() resets contentRange at each new status line they
    // produce.
    request.maximumRedirects = 10;
    request.userAgent = std::string("quillmere/") + kVersion;
    return request;
}

}  // namespace

// Trailing slashes are stripped so that url() joins with exactly one "/".
ModelDownloader::ModelDownloader(std::filesystem::path modelsDirectory, std::string baseUrl, ModelCatalogue catalogue,
                                 Timeouts timeouts)
    : modelsDirectory_(std::move(modelsDirectory)),
      baseUrl_(std::move(baseUrl)),
      catalogue_(std::move(catalogue)),
      timeouts_(timeouts) {
    while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
}

std::filesystem::path ModelDownloader::modelPath(const CatalogueEntry& entry) const {
    return modelsDirectory_ / entry.fileName;
}

std::filesystem::path ModelDownloader::partialPath(const CatalogueEntry& entry) const {
    return modelsDirectory_ / (entry.fileName + ".partial");
}

std::string ModelDownloader::url(const CatalogueEntry& entry) const {
    return baseUrl_ + "/" + (entry.urlPath.empty() ? entry.fileName : entry.urlPath);
}

// Only the size is compared here, because the digest is checked once, at install. A later
// same-size change to the file still counts as present.
bool ModelDownloader::isPresent(const CatalogueEntry& entry) const {
    std::error_code error;
    const auto size = std::filesystem::file_size(modelPath(entry), error);
    return !error && size == entry.size;
}

std::uint64_t ModelDownloader::partialSize(const CatalogueEntry& entry) const {
    std::error_code error;
    const auto size = std::filesystem::file_size(partialPath(entry), error);
    // A missing or unreadable partial file reads as 0.
    return error ? 0 : size;
}

Result<std::filesystem::path, ModelDownloadError> ModelDownloader::ensurePresent(
    std::string_view variantName, const Progress& progress, const std::atomic<bool>* cancel) const {
    auto fetched = fetch(variantName, progress, cancel);
    if (fetched) return fetched;
    ModelDownloadError error = std::move(fetched).error();
    // Every error from fetch gets subject_ here, in one place.
    error.subject = subject_;
    return fail(std::move(error));
}

Result<std::filesystem::path, ModelDownloadError> ModelDownloader::fetch(std::string_view variantName,
                                                                         const Progress& progress,
                                                                         const std::atomic<bool>* cancel) const {
    const CatalogueEntry* entry = catalogue_.find(variantName);
    if (entry == nullptr) {
        return fail(ModelDownloadError{ModelDownloadError::Kind::unknownModel, std::string(variantName), {}, {}, {}});
    }
    auto error = [&](ModelDownloadError::Kind kind, std::string detail, const std::filesystem::path& file) {
        return fail(ModelDownloadError{kind, entry->variantName, file, url(*entry), std::move(detail)});
    };

    const auto target = modelPath(*entry);
    // A final file of the right size is returned without hashing. progress still receives 1.0, so
    // a caller's bar completes.
    if (isPresent(*entry)) {
        if (progress) progress(1.0);
        return target;
    }
    std::error_code existsError;
    if (std::filesystem::exists(target, existsError)) {
        // Not the size we publish: not a file we verified. Fetch it again.
        log.error("Model file {} has the wrong size; downloading it again", target.string());
        std::filesystem::remove(target, existsError);
    }

    ensureDirectoryExists(modelsDirectory_);
    const auto partial = partialPath(*entry);
    // Opened without O_TRUNC, so the bytes of an earlier attempt survive for resuming.
    FileDescriptor file(::open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() < 0) return error(ModelDownloadError::Kind::fileSystem, errnoText(errno), partial);
    // A non-blocking exclusive flock. A second open of the same partial file, in this process or
    // another, gets busy instead of writing into it. The lock is released when file closes.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return error(ModelDownloadError::Kind::busy, {}, partial);
        return error(ModelDownloadError::Kind::fileSystem, errnoText(errno), partial);
    }

    // A partial file longer than the catalogue size cannot be a prefix of the right file, so it is
    // emptied. An exactly full one skips the transfer and goes straight to verification.
    std::uint64_t offset = sizeOf(file.get());
    if (offset > entry->size) {
        if (::ftruncate(file.get(), 0) != 0)
            return error(ModelDownloadError::Kind::fileSystem, errnoText(errno), partial);
        offset = 0;
    }
    if (offset > 0) log.info("Resuming download of {} at {} bytes", entry->fileName, static_cast<long>(offset));
    if (offset < entry->size) {
        auto transferred = transfer(*entry, file.get(), offset, progress, cancel);
        if (!transferred) return fail(std::move(transferred).error());
        // A successful httpGet can still end short. The received bytes stay in the partial file,
        // and the next call resumes from them.
        const auto received = sizeOf(file.get());
        if (received != entry->size) {
            return error(ModelDownloadError::Kind::network,
                         "the transfer ended after " + std::to_string(received) + " of " + std::to_string(entry->size) +
                             " bytes; it resumes on the next try",
                         partial);
        }
    }
    // Also reached when the partial file was already complete, with no transfer at all.
    auto installed = verifyAndInstall(*entry, file.get());
    if (installed && progress) progress(1.0);
    return installed;
}

Result<void, ModelDownloadError> ModelDownloader::checkHost(std::chrono::seconds limit) const {
    // Probes the first catalogue entry's URL, or the base URL plus "/" when the catalogue is
    // empty. Any status below 400 counts as reachable.
    const CatalogueEntry* entry = catalogue_.entries().empty() ? nullptr : &catalogue_.entries().front();
    const std::string address = entry != nullptr ? url(*entry) : baseUrl_ + "/";
    auto error = [&](ModelDownloadError::Kind kind, std::string detail) {
        return fail(ModelDownloadError{
            kind, entry != nullptr ? entry->variantName : std::string(), {}, address, std::move(detail), subject_});
    };
    HttpGetRequest request = modelHostRequest(address);
    request.headOnly = true;
    // The connect timeout never exceeds the overall limit. With the default limit of 15 s and the
    // default connect timeout of 30 s, both become 15 s.
    request.connectTimeout = std::min(limit, timeouts_.connect);
    request.timeout = limit;
    const auto status = httpGet(request);
    if (!status) return error(ModelDownloadError::Kind::network, status.error().detail);
    if (*status >= 400) return error(ModelDownloadError::Kind::server, "HTTP status " + std::to_string(*status));
    return {};
}

Result<void, ModelDownloadError> ModelDownloader::transfer(const CatalogueEntry& entry, int fd, std::uint64_t offset,
                                                           const Progress& progress,
                                                           const std::atomic<bool>* cancel) const {
    auto error = [&](ModelDownloadError::Kind kind, std::string detail) {
        return fail(ModelDownloadError{kind, entry.variantName, partialPath(entry), url(entry), std::move(detail)});
    };
    Transfer state;
    state.fd = fd;
    state.offset = offset;
    state.expected = entry.size;
    state.progress = &progress;
    // Reports the resumed fraction before any byte arrives, for example 0.5 for a half-done file.
    state.report();

    const std::string address = url(entry);
    HttpGetRequest request = modelHostRequest(address);
    // An open range "N-" asks for everything from byte N, and checkResponse checks the reply
    // against it.
    if (offset > 0) request.range = std::to_string(offset) + "-";
    request.connectTimeout = timeouts_.connect;
    // Gives up when the speed stays below 1024 bytes/s for the stall timeout.
    request.lowSpeed = HttpGetRequest::LowSpeed{1024, timeouts_.stall};
    HttpGetHandlers handlers;
    handlers.header = [&state](std::string_view line) { state.header(line); };
    handlers.body = [&state](long status, std::string_view bytes) { return state.write(status, bytes); };
    if (cancel != nullptr) handlers.cancelled = [cancel] { return cancel->load(); };
    const auto status = httpGet(request, handlers);

    // Failures recorded by Transfer take precedence over httpGet's result, because they say why
    // the body handler stopped the transfer.
    switch (state.failure) {
    case Transfer::Failure::oversize:
        ::unlink(partialPath(entry).c_str());
        return fail(
            ModelDownloadError{ModelDownloadError::Kind::verification, entry.variantName, modelPath(entry), address,
                               "the server sent more than the expected " + std::to_string(entry.size) + " bytes"});
    case Transfer::Failure::writeError: return error(ModelDownloadError::Kind::fileSystem, errnoText(state.writeErrno));
    case Transfer::Failure::wrongRange:
        discardContents(fd);  // start over next time
        return error(ModelDownloadError::Kind::server, "the server resumed the transfer at the wrong position");
    case Transfer::Failure::none: break;
    }
    if (!status) {
        if (status.error().kind == HttpGetError::Kind::cancelled) return error(ModelDownloadError::Kind::cancelled, {});
        return error(ModelDownloadError::Kind::network, status.error().detail);
    }
    // Bodies of these other statuses were discarded by Transfer::write.
    if (*status != 200 && *status != 206) {
        // 416 means the requested start is not satisfiable for this file, so the partial bytes are
        // emptied.
        if (*status == 416) discardContents(fd);  // the server does not know our partial file: start over
        return error(ModelDownloadError::Kind::server, "the server answered HTTP " + std::to_string(*status));
    }
    return {};
}

Result<std::filesystem::path, ModelDownloadError> ModelDownloader::verifyAndInstall(const CatalogueEntry& entry,
                                                                                    int fd) const {
    const auto partial = partialPath(entry);
    const auto target = modelPath(entry);
    auto rejected = [&](std::string detail) {
        ::unlink(partial.c_str());
        log.error("Deleted {}: {}", partial.string(), detail);
        return fail(ModelDownloadError{ModelDownloadError::Kind::verification, entry.variantName, target, url(entry),
                                       std::move(detail)});
    };
    // fsync comes before hashing and renaming, so the file that receives the final name is on
    // disk.
    if (::fsync(fd) != 0) {
        return fail(ModelDownloadError{ModelDownloadError::Kind::fileSystem, entry.variantName, partial, url(entry),
                                       errnoText(errno)});
    }
    const auto size = sizeOf(fd);
    // A mismatch here deletes the partial file. The short-transfer case in fetch, by contrast,
    // keeps it for resuming.
    if (size != entry.size) {
        return rejected("size " + std::to_string(size) + " bytes, expected " + std::to_string(entry.size));
    }
    const bool bySha256 = !entry.sha256.empty();
    // SHA-256 is used whenever the entry carries one, otherwise SHA-1. The file is read back by
    // path, not through fd.
    const auto digest = bySha256 ? sha256OfFile(partial) : sha1OfFile(partial);
    if (!digest) {
        return fail(ModelDownloadError{ModelDownloadError::Kind::fileSystem, entry.variantName, partial, url(entry),
                                       "the file could not be read back"});
    }
    const std::string& expected = bySha256 ? entry.sha256 : entry.sha1;
    // An entry without a digest is never taken on trust.
    if (expected.empty() || *digest != expected) {
        return rejected(std::string(bySha256 ? "SHA-256 " : "SHA-1 ") + *digest + ", expected " +
                        (expected.empty() ? std::string("a published digest") : expected));
    }
    // rename replaces any file at the target in one step. A reader sees either the old state or
    // the verified file, and syncDirectory then makes the new name durable.
    if (::rename(partial.c_str(), target.c_str()) != 0) {
        return fail(ModelDownloadError{ModelDownloadError::Kind::fileSystem, entry.variantName, target, url(entry),
                                       errnoText(errno)});
    }
    syncDirectory(modelsDirectory_);
    log.info("Downloaded and verified {}", entry.fileName);
    return target;
}

}  // namespace quillmere
