/*
 * Implements the contrast maths. Each channel is linearised with the sRGB curve, the three are
 * weighted into a relative luminance, and two luminances give a ratio with 0.05 added to each.
 * withContrast converts the colour to HSL and bisects its lightness toward black or white,
 * checking each step with contrastRatio. It converts back through fromHsl and falls back to the
 * extreme when no lightness reaches the minimum. blendOver and fromHsl both round and clamp
 * through toChannel.
 */
#include "presenters/ColourContrast.h"

#include <algorithm>
#include <cmath>

namespace quillmere {
namespace {

// The sRGB decoding curve: up to 0.04045 it is linear (divided by 12.92), above that a 2.4 power;
// channel 0 gives 0 and 255 gives 1.
double linear(std::uint8_t channel) {
    const double value = channel / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// Rounds to the nearest integer and clamps to 0..255 before the cast, so a value a hair outside
// 0..1 cannot wrap around.
std::uint8_t toChannel(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0), 0L, 255L));
}

// Hue, saturation and lightness, each 0..1.
struct Hsl {
    double hue = 0;
    double saturation = 0;
    double lightness = 0;
};

// Lightness is the mean of the largest and smallest channel; a grey (range 0) keeps hue and
// saturation at 0. Example: (255, 0, 0) gives range 1, lightness 0.5, saturation 1 / (1 - 0) = 1,
// hue 0.
Hsl toHsl(Rgb colour) {
    const double r = colour.red / 255.0, g = colour.green / 255.0, b = colour.blue / 255.0;
    const double high = std::max({r, g, b}), low = std::min({r, g, b});
    Hsl hsl;
    hsl.lightness = (high + low) / 2;
    const double range = high - low;
    if (range <= 0) return hsl;
    // With range above 0, lightness lies strictly between 0 and 1, so this denominator is never
    // zero.
    hsl.saturation = range / (1 - std::abs(2 * hsl.lightness - 1));
    double hue = 0;
    if (high == r) {
        hue = std::fmod((g - b) / range, 6.0);
    } else if (high == g) {
        hue = (b - r) / range + 2;
    } else {
        hue = (r - g) / range + 4;
    }
    // fmod keeps the sign, so red highest with green below blue gives a negative sector; adding 6
    // wraps it, e.g. -0.5 becomes 5.5, hue 5.5 / 6.
    hsl.hue = (hue < 0 ? hue + 6 : hue) / 6;
    return hsl;
}

Rgb fromHsl(const Hsl& hsl) {
    const double chroma = (1 - std::abs(2 * hsl.lightness - 1)) * hsl.saturation;
    const double sector = hsl.hue * 6;
    const double second = chroma * (1 - std::abs(std::fmod(sector, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    // Hue 1.0 gives sector 6, which % 6 maps back to case 0, the same as hue 0.
    switch (static_cast<int>(sector) % 6) {
    case 0: r = chroma, g = second; break;
    case 1: r = second, g = chroma; break;
    case 2: g = chroma, b = second; break;
    case 3: g = second, b = chroma; break;
    case 4: r = second, b = chroma; break;
    default: r = chroma, b = second; break;
    }
    const double offset = hsl.lightness - chroma / 2;
    return {toChannel(r + offset), toChannel(g + offset), toChannel(b + offset)};
}

}  // namespace

double relativeLuminance(Rgb colour) {
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

double contrastRatio(Rgb first, Rgb second) {
    const double a = relativeLuminance(first), b = relativeLuminance(second);
    // The 0.05 offsets keep the ratio finite against black: white on black is 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

Rgb blendOver(Rgb over, Rgb under, double alpha) {
    const double a = std::clamp(alpha, 0.0, 1.0);
    const auto mix = [a](std::uint8_t top, std::uint8_t bottom) {
        // Mixes the gamma-encoded 0..255 values, not linear light. Example: 255 over 0 at alpha
        // 0.5 gives 127.5 / 255, which toChannel rounds to 128.
        return toChannel((top * a + bottom * (1 - a)) / 255.0);
    };
    return {mix(over.red, under.red), mix(over.green, under.green), mix(over.blue, under.blue)};
}

Rgb withContrast(Rgb colour, Rgb background, double minimum) {
    if (contrastRatio(colour, background) >= minimum) return colour;
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    // Text on a light background goes darker, on a dark one lighter.
    const bool darken = contrastRatio(black, background) >= contrastRatio(white, background);
    const Rgb extreme = darken ? black : white;
    // If black or white itself falls short, no lightness of this hue can reach the minimum, so the
    // search is skipped.
    if (contrastRatio(extreme, background) < minimum) return extreme;
    Hsl hsl = toHsl(colour);
    // Bisect the lightness between the colour's own and the extreme's: the
    // ratio grows monotonically along that way.
    double reaching = darken ? 0.0 : 1.0;
    // `reaching` starts at the extreme's lightness (0 is black, 1 is white), which passed the
    // check above. `falling` starts at the colour's own lightness, which failed it. Each step
    // keeps that pair, so `reaching` always holds a passing lightness.
    double falling = hsl.lightness;
    // 24 halvings narrow the interval below 1 / 16,000,000 of lightness, far finer than one 8-bit
    // step.
    for (int i = 0; i < 24; ++i) {
        const double middle = (reaching + falling) / 2;
        hsl.lightness = middle;
        if (contrastRatio(fromHsl(hsl), background) >= minimum) {
            reaching = middle;
        } else {
            falling = middle;
        }
    }
    // Rounding to 8-bit channels may land a hair short: step on until it reaches.
    hsl.lightness = reaching;
    Rgb found = fromHsl(hsl);
    // Steps of 0.002 toward the extreme, stopping once lightness is clamped to 0 or 1.
    while (contrastRatio(found, background) < minimum && hsl.lightness > 0 && hsl.lightness < 1) {
        hsl.lightness = std::clamp(hsl.lightness + (darken ? -0.002 : 0.002), 0.0, 1.0);
        found = fromHsl(hsl);
    }
    return contrastRatio(found, background) >= minimum ? found : extreme;
}

}  // namespace quillmere
