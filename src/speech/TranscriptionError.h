#pragma once

// The errors of the speech engine adapter: transcription errors (also used
// for a model file that cannot be loaded), download errors, and the error a
// model load ends with.

#include <filesystem>
#include <string>
#include <variant>

namespace quillmere {

struct TranscriptionError {
    enum class Kind { transcriptionFailed, modelNotLoaded, noAudioData };

    Kind kind = Kind::transcriptionFailed;
    std::string message;  // for transcriptionFailed

    static TranscriptionError transcriptionFailed(std::string message) {
        return {Kind::transcriptionFailed, std::move(message)};
    }
    static TranscriptionError modelNotLoaded() { return {Kind::modelNotLoaded, {}}; }
    static TranscriptionError noAudioData() { return {Kind::noAudioData, {}}; }

    std::string description() const;
    bool operator==(const TranscriptionError&) const = default;
};

struct ModelDownloadError {
    enum class Kind {
        unknownModel,  // not in the catalogue
        network,       // no connection, timeout, transfer cut short
        server,        // the server answered with an error status
        verification,  // wrong size or digest; the file was deleted
        fileSystem,    // the models folder or file could not be written
        busy,          // another process is downloading the same file
        cancelled,
    };

    Kind kind = Kind::network;
    std::string modelName;
    std::filesystem::path file;
    std::string url;
    std::string detail;
    // What the model is, as the messages name it: "speech model", "summary model".
    std::string subject = "speech model";

    std::string description() const;
};

// What a model load fails with: the final model's download error, or its
// creation error (a TranscriptionError naming the file).
struct ModelLoadError {
    std::variant<ModelDownloadError, TranscriptionError> error;

    std::string description() const;
};

}  // namespace quillmere
