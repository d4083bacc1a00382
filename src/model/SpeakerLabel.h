#pragma once

// Who spoke a segment. Recordings only produce `you` and `others`; `named` and
// `unknown` come from transcript files.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace quillmere {

class SpeakerLabel {
public:
    struct You {
        bool operator==(const You&) const = default;
    };
    struct Named {
        std::string name;
        bool operator==(const Named&) const = default;
    };
    struct Unknown {
        std::int64_t number = 0;
        bool operator==(const Unknown&) const = default;
    };
    struct Others {
        bool operator==(const Others&) const = default;
    };

    static SpeakerLabel you() { return SpeakerLabel(You{}); }
    static SpeakerLabel named(std::string name) { return SpeakerLabel(Named{std::move(name)}); }
    static SpeakerLabel unknown(std::int64_t number) { return SpeakerLabel(Unknown{number}); }
    static SpeakerLabel others() { return SpeakerLabel(Others{}); }

    bool isYou() const { return std::holds_alternative<You>(value_); }
    bool isOthers() const { return std::holds_alternative<Others>(value_); }
    const Named* asNamed() const { return std::get_if<Named>(&value_); }
    const Unknown* asUnknown() const { return std::get_if<Unknown>(&value_); }
    // 0 you, 1 named, 2 unknown, 3 others.
    size_t caseIndex() const { return value_.index(); }

    // "You", the name, "Speaker N" or "Others"; also what transcript files write.
    std::string displayName() const;

    bool operator==(const SpeakerLabel&) const = default;

private:
    using Value = std::variant<You, Named, Unknown, Others>;
    explicit SpeakerLabel(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace quillmere

template <>
struct std::hash<quillmere::SpeakerLabel> {
    size_t operator()(const quillmere::SpeakerLabel& label) const noexcept;
};
