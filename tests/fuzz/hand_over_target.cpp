// The single-instance hand-over as the running copy reads it: the socket frame, then the payload
// of either form. Nothing may crash; a frame that reads whole writes back as the same bytes; every
// text read is valid UTF-8; and what the form-1543 writer makes of a reading reads back the same.
//
// Input: the bytes that arrive on a hand-over connection (12 header bytes, then the payload); a
// header that announces more than is there is read again with its length cut to the rest, so the
// payload reader sees every input too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/os/single_instance.h"
#include "platform/os/win32_formats.h"
#include "platform/text/utf8.h"

using namespace corvane;

namespace {

bool valid_utf8(std::string_view text) { return utf8_repair(text) == text; }

void check_payload(HandOverMessage const& message) {
    auto const read = decode_copydata_payload(message.dw_data, message.payload);
    bool const known = message.dw_data == copydata_nul_separated || message.dw_data == copydata_bar_separated;
    fuzz::check(read.has_value() == known, "only the two forms are read");
    if (!read) return;
    fuzz::check(valid_utf8(read->cwd), "the working directory is valid UTF-8");
    for (auto const& arg : read->args) fuzz::check(valid_utf8(arg), "every argument is valid UTF-8");

    char const separator = message.dw_data == copydata_nul_separated ? '\0' : '|';
    std::string_view fields = message.payload;
    if (message.dw_data == copydata_bar_separated) fields = fields.substr(0, fields.find('\0'));
    std::string joined = read->cwd;
    for (auto const& arg : read->args) (joined += separator) += arg;
    fuzz::check(joined == utf8_repair(fields), "the fields are the repaired payload, split at the separator");

    // An argument that holds a NUL cannot travel in form 1543; one read from form 1542 may.
    for (auto const& arg : read->args) {
        if (arg.find('\0') != std::string::npos) return;
    }
    if (read->cwd.find('\0') != std::string::npos) return;
    auto const again = decode_copydata_payload(copydata_nul_separated, encode_copydata_payload(read->cwd, read->args));
    fuzz::check(again == read, "form 1543 written from a reading reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string bytes(reinterpret_cast<char const*>(data), size);
    HandOverMessage message;
    switch (parse_hand_over_frame(bytes, message)) {
        case FrameStatus::Complete:
            fuzz::check(bytes.starts_with(encode_hand_over_frame(message)), "a frame writes back as the bytes it was read from");
            check_payload(message);
            return 0;
        case FrameStatus::Invalid:
            fuzz::check(size >= hand_over_header_size, "a short header is incomplete, not invalid");
            return 0;
        case FrameStatus::Incomplete:
            break;
    }
    if (size < hand_over_header_size) return 0;
    // The same header with the length of what follows it.
    if (size - hand_over_header_size > hand_over_max_payload) return 0;
    auto const rest = static_cast<std::uint32_t>(size - hand_over_header_size);
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>((rest >> (8 * i)) & 0xFF);
    fuzz::check(parse_hand_over_frame(bytes, message) == FrameStatus::Complete, "a whole frame reads");
    check_payload(message);
    return 0;
}
