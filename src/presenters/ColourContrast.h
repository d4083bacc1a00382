#pragma once

// Colour contrast as the accessibility guidelines measure it: the relative
// luminance of sRGB colours and the ratio between two of them, and a colour's
// lightness moved until it reaches a ratio against its background. Pure maths,
// so the design system's colour roles and the screen renderer's report share it.

#include <cstdint>

namespace quillmere {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The minimum ratio for body text, and for large (>= 18 pt, or 14 pt bold) text.
inline constexpr double kBodyTextContrast = 4.5;
inline constexpr double kLargeTextContrast = 3.0;

// 0 (black) to 1 (white).
double relativeLuminance(Rgb colour);
// From 1 (the same luminance) to 21 (black on white); symmetric.
double contrastRatio(Rgb first, Rgb second);

// `over` composited on the opaque `under` at `alpha` (0..1).
Rgb blendOver(Rgb over, Rgb under, double alpha);

// `colour` itself when it already reaches `minimum` against `background`;
// else the same hue made darker (on a light background) or lighter (on a
// dark one), changing as little as needed. When even black or white fall
// short, whichever of them contrasts more.
Rgb withContrast(Rgb colour, Rgb background, double minimum);

}  // namespace quillmere
