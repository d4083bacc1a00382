#include "presenters/ColourContrast.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
// The light and dark window backgrounds of the common desktop themes.
constexpr Rgb kLightWindow{0xf6, 0xf5, 0xf4};
constexpr Rgb kDarkWindow{0x24, 0x24, 0x24};
constexpr Rgb kSelectionBlue{0x35, 0x84, 0xe4};

TEST(ColourContrastTest, RatiosMatchTheGuidelinesReferenceValues) {
    struct Case {
        Rgb first;
        Rgb second;
        double ratio;
    };
    for (const Case& c : {Case{kBlack, kWhite, 21.0}, Case{kWhite, kBlack, 21.0}, Case{kWhite, kWhite, 1.0},
                          // Mid grey #777 is the classic "just below 4.5" example.
                          Case{Rgb{0x77, 0x77, 0x77}, kWhite, 4.48}, Case{Rgb{0x76, 0x76, 0x76}, kWhite, 4.54},
                          Case{Rgb{0xff, 0x00, 0x00}, kWhite, 4.0}, Case{Rgb{0x00, 0x00, 0xff}, kWhite, 8.59}}) {
        EXPECT_NEAR(contrastRatio(c.first, c.second), c.ratio, 0.01);
    }
}

TEST(ColourContrastTest, BlendingFadesTowardsTheBackground) {
    EXPECT_EQ(blendOver(kBlack, kWhite, 1.0), kBlack);
    EXPECT_EQ(blendOver(kBlack, kWhite, 0.0), kWhite);
    EXPECT_EQ(blendOver(kBlack, kWhite, 0.5), (Rgb{128, 128, 128}));
    EXPECT_EQ(blendOver(kBlack, kWhite, 7.0), kBlack);
}

TEST(ColourContrastTest, AdjustedColoursReachTheRatioOnLightDarkAndSelection) {
    struct Case {
        const char* what;
        Rgb colour;
        Rgb background;
        double minimum;
    };
    // What the app shows: red and blue status text on the selection, near-black
    // secondary text on a dark window, light tints on a light window.
    for (const Case& c : {Case{"red on selection", Rgb{0xc0, 0x1c, 0x28}, kSelectionBlue, 4.5},
                          Case{"blue on selection", Rgb{0x1c, 0x71, 0xd8}, kSelectionBlue, 4.5},
                          Case{"dark grey on dark", Rgb{0x30, 0x30, 0x30}, kDarkWindow, 4.5},
                          Case{"green on light", Rgb{0x57, 0xe3, 0x89}, kLightWindow, 4.5},
                          Case{"orange on light", Rgb{0xff, 0xa3, 0x48}, kLightWindow, 4.5},
                          Case{"dark red on dark", Rgb{0x80, 0x10, 0x10}, kDarkWindow, 4.5},
                          Case{"large grey on white", Rgb{0xcc, 0xcc, 0xcc}, kWhite, 3.0}}) {
        const Rgb adjusted = withContrast(c.colour, c.background, c.minimum);
        EXPECT_GE(contrastRatio(adjusted, c.background), c.minimum) << c.what;
        EXPECT_NE(adjusted, kBlack) << c.what << ": the hue is kept, not replaced by black";
        EXPECT_NE(adjusted, kWhite) << c.what << ": the hue is kept, not replaced by white";
    }
}

TEST(ColourContrastTest, ColoursThatAlreadyReadAreLeftAlone) {
    for (const Rgb colour : {Rgb{0x1a, 0x5f, 0xb4}, Rgb{0x24, 0x24, 0x24}, Rgb{0xc0, 0x1c, 0x28}}) {
        EXPECT_EQ(withContrast(colour, kLightWindow, 4.5), colour);
    }
    EXPECT_EQ(withContrast(Rgb{0x78, 0xae, 0xed}, kDarkWindow, 4.5), (Rgb{0x78, 0xae, 0xed}));
}

TEST(ColourContrastTest, AnUnreachableRatioFallsBackToTheBetterExtreme) {
    // Nothing reaches 10:1 against mid grey; white contrasts more than black on this one.
    const Rgb grey{0x60, 0x60, 0x60};
    const Rgb adjusted = withContrast(Rgb{0x70, 0x70, 0x70}, grey, 10.0);
    EXPECT_TRUE(adjusted == kWhite || adjusted == kBlack);
    EXPECT_EQ(adjusted, contrastRatio(kWhite, grey) > contrastRatio(kBlack, grey) ? kWhite : kBlack);
}

}  // namespace
}  // namespace quillmere
