#pragma once
// Small value types shared by the shell's interfaces: sizes, positions and rectangles in physical
// or logical pixels, colours, themes and monitors.

#include <compare>
#include <cstdint>
#include <string>

namespace corvane {

// Physical pixels: what the screen has. Logical pixels times the scale factor give physical ones.
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(PhysicalSize const&, PhysicalSize const&) = default;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(PhysicalPosition const&, PhysicalPosition const&) = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(LogicalSize const&, LogicalSize const&) = default;
};

// A rectangle in physical pixels of a window's inner area, origin at its top-left corner.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(Rect const&, Rect const&) = default;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(Rgba const&, Rgba const&) = default;
};

enum class Theme { Light, Dark };

// One monitor of the desktop: its rectangle in physical virtual-screen coordinates.
struct Monitor {
    std::string name;
    Rect rect;
    double scale_factor = 1.0;
};

}  // namespace corvane
