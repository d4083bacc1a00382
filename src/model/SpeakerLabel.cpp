#include "model/SpeakerLabel.h"

namespace quillmere {

std::string SpeakerLabel::displayName() const {
    struct Visitor {
        std::string operator()(const You&) const { return "You"; }
        std::string operator()(const Named& named) const { return named.name; }
        std::string operator()(const Unknown& unknown) const { return "Speaker " + std::to_string(unknown.number); }
        std::string operator()(const Others&) const { return "Others"; }
    };
    return std::visit(Visitor{}, value_);
}

}  // namespace quillmere

size_t std::hash<quillmere::SpeakerLabel>::operator()(const quillmere::SpeakerLabel& label) const noexcept {
    size_t h = label.caseIndex();
    if (const auto* named = label.asNamed()) h = h * 1'000'003 ^ std::hash<std::string>{}(named->name);
    if (const auto* unknown = label.asUnknown()) h = h * 1'000'003 ^ std::hash<std::int64_t>{}(unknown->number);
    return h;
}
