// The Windows rule that turns an icon's colour and mask bitmaps into RGBA pixels.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "main/icon.h"

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sizes below one fall back to 32, while any positive size, even 1, is used as given.
TEST(IconRule, StandardSizeBelowOneIsThirtyTwo) {
    EXPECT_EQ(icon_dimension(0), 32u);
    EXPECT_EQ(icon_dimension(-1), 32u);
    EXPECT_EQ(icon_dimension(1), 1u);
    EXPECT_EQ(icon_dimension(48), 48u);
}

// Colour bytes come four per pixel in blue, green, red, alpha order and leave in red, green, blue,
// alpha order, so 1,2,3,128 becomes 3,2,1,128. The colour bitmap must hold width*height*4 bytes:
// extra bytes are ignored, while fewer bytes, or zero pixels, give no image.
TEST(IconRule, ConvertsBitmaps) {
    struct Case {
        char const* title;
        std::uint32_t width, height;
        std::optional<Bytes> color, mask;
        std::optional<Bytes> rgba;  // absent: no icon
    };
    // When every alpha byte is 0, the mask sets alpha. In the third case the first mask byte of
    // each pixel is 0, 255, 0, 1, giving alpha 255, 0, 255, 0. A shorter mask covers only the
    // first pixels, and a missing or empty mask gives no image.
    Case const cases[] = {
        {"alpha present: kept, mask ignored, channels swapped", 2, 1,
         Bytes{1, 2, 3, 128, 4, 5, 6, 0}, Bytes{255, 0, 0, 0, 255, 0, 0, 0},
         Bytes{3, 2, 1, 128, 6, 5, 4, 0}},
        {"alpha present and no mask readable", 1, 1, Bytes{1, 2, 3, 7}, std::nullopt, Bytes{3, 2, 1, 7}},
        {"no alpha: opaque where the mask is 0, transparent elsewhere", 2, 2,
         Bytes{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0},
         Bytes{0, 9, 9, 9, 255, 0, 0, 0, 0, 255, 255, 255, 1, 0, 0, 0},
         Bytes{3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 255, 12, 11, 10, 0}},
        {"no alpha, mask shorter: applied over the pixels both hold", 2, 1,
         Bytes{1, 2, 3, 0, 4, 5, 6, 0}, Bytes{0, 0, 0, 0},
         Bytes{3, 2, 1, 255, 6, 5, 4, 0}},
        {"no alpha and the mask unreadable", 1, 1, Bytes{1, 2, 3, 0}, std::nullopt, std::nullopt},
        {"no alpha and an empty mask reading", 1, 1, Bytes{1, 2, 3, 0}, Bytes{}, std::nullopt},
        {"colour bitmap one row short", 1, 2, Bytes{1, 2, 3, 4}, Bytes{0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"colour bitmap with a partial last row", 2, 2, Bytes{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4},
         std::nullopt, std::nullopt},
        {"extra bytes beyond the image are ignored", 1, 1, Bytes{1, 2, 3, 4, 9, 9, 9, 9}, std::nullopt,
         Bytes{3, 2, 1, 4}},
        {"no pixels", 0, 0, Bytes{}, Bytes{}, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        IconBitmaps bitmaps;
        if (c.color) bitmaps.color = std::span<std::uint8_t const>(*c.color);
        if (c.mask) bitmaps.mask = std::span<std::uint8_t const>(*c.mask);
        auto image = icon_image_from_bitmaps(c.width, c.height, bitmaps);
        ASSERT_EQ(image.ok(), c.rgba.has_value()) << (image.ok() ? "" : image.error().text);
        if (!c.rgba) continue;
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->rgba, *c.rgba);
    }
}

// Without a colour bitmap the icon is refused with a fixed message, even when a mask is present.
TEST(IconRule, MonochromeIconsAreRefused) {
    Bytes const mask{0, 0, 0, 0};
    auto image = icon_image_from_bitmaps(1, 1, IconBitmaps{std::nullopt, std::span<std::uint8_t const>(mask)});
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().text, "monochrome icons are not supported");
}

}  // namespace
}  // namespace corvane
