/*
 * Turns the error structs into messages: each kind fills a fixed sentence from the struct's
 * fields, and a load error passes the call on to whichever alternative it holds.
 */
#include "speech/TranscriptionError.h"

#include <cctype>

namespace quillmere {

std::string TranscriptionError::description() const {
    switch (kind) {
    case Kind::transcriptionFailed: return "Transcription failed: " + message;
    case Kind::modelNotLoaded: return "Speech model not loaded";
    case Kind::noAudioData: return "No audio data to transcribe";
    }
    // Reached only for a kind outside the listed enumerators.
    return "Transcription failed: " + message;
}

std::string ModelDownloadError::description() const {
    const std::string fileName = file.filename().string();
    std::string capitalised = subject;
    // Only the busy message starts with the subject, so only it uses this copy; the cast to
    // unsigned char keeps toupper defined for bytes above 127.
    if (!capitalised.empty())
        capitalised.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised.front())));
    switch (kind) {
    case Kind::unknownModel: return "Unknown " + subject + " '" + modelName + "'";
    case Kind::network:
    case Kind::server: return "Could not download " + subject + " " + modelName + " from " + url + ": " + detail;
    case Kind::verification:
        return "The download of " + subject + " " + modelName + " (" + fileName + ") failed verification (" + detail +
               "); the file was deleted";
    case Kind::fileSystem:
        return "Could not save " + subject + " " + modelName + " to " + file.string() + ": " + detail;
    case Kind::busy:
        return capitalised + " " + modelName + " is already being downloaded by another process (" + file.string() +
               ")";
    case Kind::cancelled: return "The download of " + subject + " " + modelName + " was cancelled";
    }
    // Reached only for a kind outside the listed enumerators.
    return detail;
}

std::string ModelLoadError::description() const {
    return std::visit([](const auto& e) { return e.description(); }, error);
}

}  // namespace quillmere
