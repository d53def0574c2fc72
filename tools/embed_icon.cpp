// Build-time generator of the embedded window icon.
//
//   embed_icon <output.cpp> <icon.png>
//
// Decodes the PNG to 8-bit RGBA rows (top row first) and writes them as a constant array, so the
// program hands the window icon over without an image decoder of its own.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>

#include "tool_io.h"

using corvane::tools::die;
using corvane::tools::slurp;
using corvane::tools::write_if_changed;

namespace {


}  // namespace

int main(int argc, char** argv) {
    corvane::tools::tool_name = "embed_icon";
    if (argc != 3) die("usage: embed_icon <output.cpp> <icon.png>");
    std::string const output = argv[1];
    std::string const input = argv[2];

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, input.c_str())) die(input + ": " + image.message);
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) die(input + ": " + image.message);
    if (image.width == 0 || image.height == 0) die(input + ": empty image");

    std::ostringstream out;
    out << "// Generated at build time by tools/embed_icon.cpp; do not edit.\n"
        << "#include \"main/embedded.h\"\n\n"
        << "namespace corvane {\nnamespace {\n\n"
        << "// " << image.width << " x " << image.height << " RGBA\n"
        << "constexpr std::uint8_t k_rgba[] = {";
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        if (k % 24 == 0) out << "\n   ";
        out << ' ' << static_cast<unsigned>(pixels[k]) << ',';
    }
    out << "\n};\n\n}  // namespace\n\n"
        << "EmbeddedIcon embedded_window_icon() { return {" << image.width << ", " << image.height
        << ", k_rgba}; }\n\n"
        << "}  // namespace corvane\n";

    write_if_changed(output, out.str());
    return 0;
}
