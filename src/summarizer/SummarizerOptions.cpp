#include "summarizer/SummarizerOptions.h"

#include <charconv>
#include <limits>
#include <utility>

namespace quillmere {

namespace {

template <class T>
std::optional<T> parseNumber(const std::string& text, T smallest, T largest) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < smallest || value > largest) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

Result<SummarizerOptions, std::string> parseSummarizerOptions(const std::vector<std::string>& arguments) {
    SummarizerOptions options;
    bool haveModel = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (i + 1 >= arguments.size()) return fail(name + ": a value is missing");
        const std::string& value = arguments[++i];
        auto badNumber = [&](const char* range) {
            std::string message = name;
            message.append(": expected ").append(range).append(", got \"").append(value).append("\"");
            return fail(std::move(message));
        };
        if (name == "--model") {
            options.model = value;
            haveModel = !value.empty();
        } else if (name == "--input") {
            options.input = value;
        } else if (name == "--system") {
            options.system = value;
        } else if (name == "--context") {
            auto number = parseNumber<uint32_t>(value, 256, 131072);
            if (!number) return badNumber("a number of tokens from 256 to 131072");
            options.contextTokens = *number;
        } else if (name == "--max-tokens") {
            auto number = parseNumber<uint32_t>(value, 1, 65536);
            if (!number) return badNumber("a number from 1 to 65536");
            options.maxTokens = *number;
        } else if (name == "--threads") {
            auto number = parseNumber<unsigned>(value, 1, 1024);
            if (!number) return badNumber("a number from 1 to 1024");
            options.threads = *number;
        } else if (name == "--available-memory") {
            auto number = parseNumber<uint64_t>(value, 0, std::numeric_limits<uint64_t>::max());
            if (!number) return badNumber("a number of bytes");
            options.availableMemory = *number;
        } else {
            return fail("unknown option " + name);
        }
    }
    if (!haveModel) return fail(std::string("--model FILE.gguf is required"));
    if (options.maxTokens >= options.contextTokens) {
        return fail(std::string("--max-tokens must be smaller than --context"));
    }
    return options;
}

unsigned defaultSummarizerThreads(unsigned cores) { return cores > 1 ? cores - 1 : 1; }

}  // namespace quillmere
