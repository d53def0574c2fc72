// The return of the sign-in through the URL scheme, on the application assembled over the fake
// shell. The input is read both ways a link arrives: as the one argument of a later start (the
// forwarding rule) and as the payload of "deep-link://new-url" while a fresh sign-in is pending.
// Nothing may crash; the forwarding rule takes exactly the absolute URLs of the scheme; a code
// taken from a link is a valid code, and the same after the link is written out and read again;
// and the site webview goes, for each link in the payload that carries a code, to the claim URL of
// that code with the pending verifier for the first one and to the failure page for the rest.
//
// Input: the link's text, which is also the event's payload text.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "facilities/temp_home.h"
#include "fuzz/fuzz_check.h"
#include "handoff/handoff.h"
#include "handoff/sign_in_return.h"
#include "main/assembled_app.h"
#include "platform/launch/launcher.h"
#include "presence/site.h"
#include "shell/facilities/deep_link.h"

using namespace corvane;

namespace {

constexpr std::string_view verifier = "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv";

struct World {
    test_support::TempDir home;
    test_support::ScopedEnv data_home{"XDG_DATA_HOME", home / "data"};
    test_support::ScopedEnv config_home{"XDG_CONFIG_HOME", home / "config"};
    FakeBackend* backend = nullptr;
    std::unique_ptr<App> app;

    World() {
        set_launcher([](std::string const&) -> Result<void> { return success(); });
        auto assembled = test_support::start_assembled_app({"/usr/bin/corvane"});
        if (!assembled) fuzz::fail(assembled.error().text);
        backend = assembled->backend;
        app = std::move(assembled->app);
    }
};

World& world() {
    static World* w = new World();  // kept to the end: the fuzzer never returns from main
    return *w;
}

// Runs `body` with standard error sent nowhere: the handoff's log lines would drown the fuzzer's.
template <class Body>
void quietly(Body&& body) {
    static int const nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int const saved = ::dup(2);
    ::dup2(nowhere, 2);
    body();
    ::dup2(saved, 2);
    ::close(saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);

    // A later start's one argument.
    std::vector<std::string> const schemes{"corvane"};
    std::vector<std::string> const args{"/usr/bin/corvane", text};
    auto const link = link_from_args(args, schemes);
    auto const parsed = Url::parse(text);
    fuzz::check(link.has_value() == (parsed && parsed->scheme() == "corvane"),
                "a later start's argument is forwarded exactly when it is an absolute URL of the scheme");
    if (parsed) {
        auto const code = sign_in_code(*parsed);
        if (code) fuzz::check(is_valid_code(*code), "a link gives only a valid code");
        auto const again = Url::parse(parsed->href());
        fuzz::check(again && sign_in_code(*again) == code, "a link gives the same code after it is written out");
    }

    // The event, while a fresh sign-in waits.
    World& w = world();
    Handoff& handoff = w.app->state<Handoff>();
    {
        std::lock_guard lock(handoff.pending_mutex);
        handoff.pending = PendingSignIn{std::string(verifier), system_clock().monotonic()};
    }
    FakeWebview& site = *w.backend->webview("site");
    site.navigations.clear();
    quietly([&] { w.app->emit_text(deep_link_event, text); });

    std::vector<std::string> expected;
    if (auto const links = read_sign_in_links(text)) {
        for (auto const& url : *links) {
            auto const code = sign_in_code(url);
            if (!code) continue;
            expected.push_back(expected.empty()
                                   ? std::string(site_origin()) + "/api/auth/app/claim?code=" + *code + "&v=" +
                                         std::string(verifier)
                                   : std::string(site_origin()) + "/login?signin_error=app_failed");
        }
    }
    fuzz::check(site.navigations == expected, "the site goes to one claim, then to the failure page");
    return 0;
}
