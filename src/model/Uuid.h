#pragma once

// A 128-bit identifier, written as 36 upper-case hexadecimal characters with hyphens.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

class Uuid {
public:
    Uuid() = default;  // all zero
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A new random (version 4) identifier.
    static Uuid random();
    // Accepts either case; nullopt for anything that is not 8-4-4-4-12 hex digits.
    static std::optional<Uuid> parse(std::string_view text);

    std::string toString() const;  // upper case
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool isNil() const;

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace quillmere

template <>
struct std::hash<quillmere::Uuid> {
    size_t operator()(const quillmere::Uuid& id) const noexcept;
};
