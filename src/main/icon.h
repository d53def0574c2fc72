#pragma once
// The default window icon: the Windows rule that turns an icon's bitmaps into RGBA pixels, and the
// icon that this build embeds.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/result.h"
#include "shell/context.h"

namespace corvane {

// The system's standard icon width or height as Windows reports it; a value below 1 means 32.
std::uint32_t icon_dimension(int system_metric);

// An icon's bitmaps as read back from the system: 32-bit pixels, four bytes each (blue, green, red,
// alpha), top row first, as many whole rows as the reading returned.
struct IconBitmaps {
    std::optional<std::span<std::uint8_t const>> color;  // absent: the icon is monochrome
    std::optional<std::span<std::uint8_t const>> mask;   // absent: reading the mask failed
};

// The icon as RGBA rows of `width` x `height`. The alpha bytes are kept when any of them is not 0;
// when all are 0 the transparency comes from the mask: opaque where the mask pixel's first byte
// is 0, transparent elsewhere. Errors: a monochrome icon ("monochrome icons are not supported"),
// fewer colour rows than the height, and a mask that is needed but could not be read.
Result<RgbaImage> icon_image_from_bitmaps(std::uint32_t width, std::uint32_t height, IconBitmaps const& bitmaps);

// The window icon built into this executable, from icons/128x128.png. Linux has no system icon
// size to ask for: window managers scale the image they are given, so one large image serves.
std::optional<RgbaImage> default_window_icon();

}  // namespace corvane
