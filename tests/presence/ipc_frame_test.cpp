#include "presence/ipc_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "presence/site.h"

namespace corvane {
namespace {

using namespace std::string_literals;

constexpr char nonce[] = "0b8f4c1e-2a3d-4e5f-8a6b-7c8d9e0f1a2b";

WantedActivity song() {
    return WantedActivity{.start = 1'700'000'057'000,
                          .details = "Night Drive",
                          .state_text = "Mira",
                          .large_text = "Blue Hour",
                          .large_image = "https://img.example/a.png",
                          .link = "https://corvane.test/song/9",
                          .end = 1'700'000'257'000};
}

TEST(IpcFrame, HandshakeIs49BytesWithClientIdBeforeV) {
    std::string const frame = encode_ipc_frame(0, to_compact(handshake_payload("1234567890123456789")));
    EXPECT_EQ(frame.size(), 49u);
    EXPECT_EQ(frame, "\x00\x00\x00\x00\x29\x00\x00\x00"s + R"({"client_id":"1234567890123456789","v":1})");
}

TEST(IpcFrame, CloseFrameIsTenBytes) {
    EXPECT_EQ(encode_ipc_frame(static_cast<std::uint32_t>(IpcOpcode::Close), to_compact(close_payload())),
              "\x02\x00\x00\x00\x02\x00\x00\x00\x7b\x7d"s);
}

TEST(IpcFrame, HeaderIsLittleEndian) {
    std::string const frame = encode_ipc_frame(0x01020304, std::string(0x0105, 'x'));
    EXPECT_EQ(frame.substr(0, 8), "\x04\x03\x02\x01\x05\x01\x00\x00"s);
    std::array<std::uint8_t, 8> bytes{0xff, 0xfe, 0xfd, 0xfc, 0x01, 0x00, 0x00, 0x80};
    IpcHeader const h = decode_ipc_header(bytes);
    EXPECT_EQ(h.opcode, 0xfcfdfeffu);
    EXPECT_EQ(h.length, 0x80000001u);
}

TEST(IpcFrame, SetActivityPayloadByteForByte) {
    std::string const small = small_image_url();
    struct Case {
        std::string title;
        std::optional<WantedActivity> activity;
        std::string payload;
    };
    WantedActivity no_end = song();
    no_end.end.reset();
    WantedActivity quoted = song();
    quoted.details = "Say \"hi\"\\";
    quoted.state_text = "a\u2800";
    Case const cases[] = {
        {"with end", song(),
         R"({"args":{"activity":{"assets":{"large_image":"https://img.example/a.png","large_text":"Blue Hour",)"
         R"("small_image":")" + small + R"(","small_text":"Corvane"},)"
         R"("buttons":[{"label":"Listen on Corvane","url":"https://corvane.test/song/9"}],)"
         R"("details":"Night Drive","details_url":"https://corvane.test/song/9","state":"Mira",)"
         R"("status_display_type":2,"timestamps":{"end":1700000257000,"start":1700000057000},"type":2},)"
         R"("pid":4242},"cmd":"SET_ACTIVITY","nonce":"0b8f4c1e-2a3d-4e5f-8a6b-7c8d9e0f1a2b"})"},
        {"without end, timestamps hold only start", no_end,
         R"({"args":{"activity":{"assets":{"large_image":"https://img.example/a.png","large_text":"Blue Hour",)"
         R"("small_image":")" + small + R"(","small_text":"Corvane"},)"
         R"("buttons":[{"label":"Listen on Corvane","url":"https://corvane.test/song/9"}],)"
         R"("details":"Night Drive","details_url":"https://corvane.test/song/9","state":"Mira",)"
         R"("status_display_type":2,"timestamps":{"start":1700000057000},"type":2},)"
         R"("pid":4242},"cmd":"SET_ACTIVITY","nonce":"0b8f4c1e-2a3d-4e5f-8a6b-7c8d9e0f1a2b"})"},
        {"quotes escaped, U+2800 as E2 A0 80", quoted,
         R"({"args":{"activity":{"assets":{"large_image":"https://img.example/a.png","large_text":"Blue Hour",)"
         R"("small_image":")" + small + R"(","small_text":"Corvane"},)"
         R"("buttons":[{"label":"Listen on Corvane","url":"https://corvane.test/song/9"}],)"
         R"("details":"Say \"hi\"\\","details_url":"https://corvane.test/song/9","state":"a)" "\xe2\xa0\x80" R"(",)"
         R"("status_display_type":2,"timestamps":{"end":1700000257000,"start":1700000057000},"type":2},)"
         R"("pid":4242},"cmd":"SET_ACTIVITY","nonce":"0b8f4c1e-2a3d-4e5f-8a6b-7c8d9e0f1a2b"})"},
        {"clear: activity null, still pid and nonce", std::nullopt,
         R"({"args":{"activity":null,"pid":4242},"cmd":"SET_ACTIVITY","nonce":"0b8f4c1e-2a3d-4e5f-8a6b-7c8d9e0f1a2b"})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(to_compact(set_activity_command(c.activity, 4242, nonce)), c.payload);
    }
}

TEST(IpcFrame, ActivityTimesBeforeNineteenSeventyAreNegativeIntegers) {
    WantedActivity w = song();
    w.start = -42'000;
    w.end = 157'000;
    EXPECT_EQ(to_compact(activity_object(w)["timestamps"]), R"({"end":157000,"start":-42000})");
}

TEST(IpcFrame, ErrorTexts) {
    struct Case {
        IpcError error;
        std::string_view text;
    };
    constexpr Case cases[] = {
        {IpcError::DecodeOpcode, "failed to decode opcode"},
        {IpcError::DecodeHeader, "failed to decode header"},
        {IpcError::InvalidUtf8, "failed to recieve valid UTF-8 response"},
        {IpcError::ParseJson, "failed to parse response json"},
        {IpcError::SocketNotFound, "failed to find IPC socket"},
        {IpcError::ConnectFailed, "failed to connect to IPC socket"},
        {IpcError::NotConnected, "not connected to IPC socket"},
        {IpcError::ReadFailed, "failed to read to IPC socket"},
        {IpcError::WriteFailed, "failed to write to IPC socket"},
        {IpcError::FlushFailed, "failed to flush IPC socket"},
    };
    for (auto const& c : cases) EXPECT_EQ(ipc_error_text(c.error), c.text);
}

TEST(IpcFrame, ReplyErrorMessageIsTheStringAtDataMessage) {
    struct Case {
        std::string reply;
        std::optional<std::string> message;
    };
    Case const cases[] = {
        {R"({"evt":"ERROR","data":{"code":4000,"message":"bad activity"}})", "bad activity"},
        {R"({"evt":"ERROR","data":{"message":""}})", ""},
        {R"({"evt":"ERROR","data":{"message":5}})", std::nullopt},
        {R"({"evt":"ERROR","data":{"message":null}})", std::nullopt},
        {R"({"evt":"ERROR","data":{"message":[["x"]]}})", std::nullopt},
        {R"({"evt":"ERROR"})", std::nullopt},
        {R"({"evt":"ERROR","data":"message"})", std::nullopt},
        {R"({"evt":"ERROR","data":{"msg":"x"}})", std::nullopt},
        {R"({"evt":"ERROR","data":[{"message":"x"}]})", std::nullopt},
        {R"(["data"])", std::nullopt},
        {R"("ERROR")", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(read_reply_error_message(*parse_json(c.reply)), c.message);
    }
}

}  // namespace
}  // namespace corvane
