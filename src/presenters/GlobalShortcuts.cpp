/*
 * Turns a backend's binding text into the form the user reads, such as "Super+Shift+R". plusJoined
 * first rewrites GTK's angle-bracket modifiers as plus-separated parts. shortcutText then splits
 * the text on "+", and partText gives each part one spelling. defaultShortcutText builds its text
 * straight from shortcutDefaultKey without that parsing.
 */
#include "presenters/GlobalShortcuts.h"

#include <array>
#include <cctype>
#include <utility>

namespace quillmere {
namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps tolower defined for bytes above 127 where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string partText(std::string_view part) {
    static const std::array<std::pair<std::string_view, std::string_view>, 12> kNames{{
        {"meta", "Super"},
        {"super", "Super"},
        {"logo", "Super"},
        {"mod4", "Super"},
        {"win", "Super"},
        {"ctrl", "Ctrl"},
        {"control", "Ctrl"},
        {"primary", "Ctrl"},
        {"alt", "Alt"},
        {"mod1", "Alt"},
        {"shift", "Shift"},
        {"hyper", "Hyper"},
    }};
    // Matching ignores case, so "CTRL", "Control" and "primary" all give "Ctrl". A name not in the
    // table passes through as written, except a single character, which is upper-cased ("r" gives
    // "R").
    const std::string key = lowered(part);
    for (const auto& [from, to] : kNames) {
        if (key == from) return std::string(to);
    }
    if (part.size() == 1) return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))));
    return std::string(part);
}

// GTK's accelerators ("<Super><Shift>r") as the plus-joined form.
std::string plusJoined(std::string_view binding) {
    std::string out;
    // Each leading "<name>" becomes "name+", so "<Super><Shift>r" gives "Super+Shift+r". A "<"
    // without a closing ">" stops the loop and the rest is kept as it is.
    while (binding.size() > 2 && binding.front() == '<') {
        const size_t close = binding.find('>');
        if (close == std::string_view::npos) break;
        out.append(binding.substr(1, close - 1));
        out += '+';
        binding.remove_prefix(close + 1);
    }
    out.append(binding);
    return out;
}

}  // namespace

std::string shortcutText(std::string_view text) {
    const std::string joined = plusJoined(text);
    const std::string_view binding = joined;
    std::string out;
    size_t start = 0;
    // Splits on "+" and drops empty parts. Example: "ctrl++" gives "ctrl" first; at start 5 the
    // "+" found is the last character, so the part becomes "+" itself and the result is "Ctrl++".
    while (start <= binding.size()) {
        size_t end = binding.find('+', start);
        // A trailing "+" is the plus key itself ("Ctrl++").
        if (end == start && end + 1 == binding.size()) end = std::string_view::npos;
        const std::string_view part =
            binding.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty()) {
            if (!out.empty()) out += '+';
            out += partText(part);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// Built from the default letter alone; no backend is asked what it actually bound.
std::string defaultShortcutText(ShortcutName name) { return std::string("Super+Shift+") + shortcutDefaultKey(name); }

}  // namespace quillmere
