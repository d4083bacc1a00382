/*
 * Decides whether a set of browser processes is in a call: one of them records while at least one
 * of them plays. It also picks a title from the names of the streams they play. Call-role streams
 * are tried first, and names that are empty or generic are skipped.
 */
#include "detection/BrowserCall.h"

#include <algorithm>
#include <array>

namespace quillmere {

namespace {

// A linear search, enough for a short list of process ids.
bool contains(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Lowercases ASCII letters only; other bytes, including UTF-8, are left as they are.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// Control characters out, runs of white space one space, no space at either end.
std::string cleaned(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == ' ') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// At most `length` bytes, never half a UTF-8 character.
std::string shortened(std::string text, size_t length) {
    if (text.size() <= length) return text;
    size_t end = length;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Names browsers and their audio libraries give streams whatever plays.
bool isGeneric(const std::string& name, const PlaybackStream& stream, std::string_view browserName) {
    // Compared with the whole lowercased name, never with part of it.
    static constexpr std::array<std::string_view, 16> kGeneric{"playback",
                                                               "playback stream",
                                                               "audio stream",
                                                               "audiostream",
                                                               "audiocallbackdriver",
                                                               "output",
                                                               "audio",
                                                               "sound",
                                                               "media",
                                                               "webrtc",
                                                               "simple dsp",
                                                               "record",
                                                               "audio output",
                                                               "speech-dispatcher",
                                                               "cubeb",
                                                               "pulseaudio"};
    const std::string key = lowered(name);
    if (std::find(kGeneric.begin(), kGeneric.end(), key) != kGeneric.end()) return true;
    // A name that only repeats the application's or the browser's own name says nothing about the
    // call either.
    return key == lowered(cleaned(stream.applicationName)) || key == lowered(browserName);
}

bool isCallRole(const PlaybackStream& stream) {
    const std::string role = lowered(stream.mediaRole);
    // The role is compared case-insensitively.
    return role == "phone" || role == "communication";
}

}  // namespace

bool isInCall(const std::vector<pid_t>& pids, const std::vector<pid_t>& recording,
              const std::vector<PlaybackStream>& playing) {
    // A call needs a recording process and a playing stream. They may come from different
    // processes in the list.
    const bool records = std::any_of(pids.begin(), pids.end(), [&](pid_t pid) { return contains(recording, pid); });
    return records && !streamsOf(pids, playing).empty();
}

// Keeps the streams whose process is in `pids`, in their original order.
std::vector<PlaybackStream> streamsOf(const std::vector<pid_t>& pids, const std::vector<PlaybackStream>& playing) {
    std::vector<PlaybackStream> streams;
    for (const auto& stream : playing) {
        if (contains(pids, stream.processId)) streams.push_back(stream);
    }
    return streams;
}

std::optional<std::string> callTitle(const std::vector<PlaybackStream>& streams, std::string_view browserName,
                                     size_t maximumLength) {
    std::vector<const PlaybackStream*> ordered;
    ordered.reserve(streams.size());
    for (const auto& stream : streams) ordered.push_back(&stream);
    // A stable sort keeps the original order among the call-role streams and among the others.
    std::stable_sort(ordered.begin(), ordered.end(), [](const PlaybackStream* a, const PlaybackStream* b) {
        return isCallRole(*a) && !isCallRole(*b);
    });
    for (const PlaybackStream* stream : ordered) {
        std::string name = shortened(cleaned(stream->mediaName), maximumLength);
        // The first stream left with a usable name gives the title.
        if (name.empty() || isGeneric(name, *stream, browserName)) continue;
        return name;
    }
    return std::nullopt;
}

}  // namespace quillmere
