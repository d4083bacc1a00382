#pragma once

// A failure the audio server (or libpulse on our side) reported: a PulseAudio
// error code, described in libpulse's words.

#include <pulse/def.h>
#include <pulse/error.h>

#include <string>

namespace quillmere {

struct PulseError {
    int code = PA_ERR_UNKNOWN;  // a pa_error_code_t

    // libpulse's text for the code, e.g. "Connection refused".
    std::string description() const {
        const char* text = pa_strerror(code);
        return text != nullptr ? text : "Unknown error";
    }

    // The error a failed call left in `code`, or `fallback` when it left none.
    static PulseError orElse(int code, int fallback) { return PulseError{code != PA_OK ? code : fallback}; }
};

}  // namespace quillmere
