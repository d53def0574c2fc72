#include "handoff/handoff.h"

#include <array>

#include "platform/crypto/crypto.h"
#include "shell/fatal.h"
#include "site/identity.h"

namespace corvane {
namespace {

// The compiled-in site origin, parsed; it cannot fail at run time.
Url site_url(std::string_view path_and_query, char const* what) {
    auto url = Url::parse(std::string(site_origin()) + std::string(path_and_query));
    if (!url) fatal_error(what);
    return *std::move(url);
}

Url site_origin_with(std::string_view path, FormPairs const& query) {
    Url url = site_url("/", "site url");
    url.set_pathname(path);
    url.set_query(form_urlencoded_serialize(query));
    return url;
}

std::string new_verifier() {
    std::array<std::uint8_t, 32> bytes{};
    // A failing random source leaves zeros; getrandom(2) does not fail once the pool is ready.
    (void)random_bytes(bytes);
    return base64url(bytes);
}

std::optional<std::string> first_value(std::optional<std::string> const& query, std::string_view key) {
    for (auto& [k, v] : form_urlencoded_parse(query.value_or(""))) {
        if (k == key) return v;
    }
    return std::nullopt;
}

}  // namespace

bool is_fresh(PendingSignIn const& sign_in, MonoTime now) {
    auto const age = std::chrono::duration_cast<std::chrono::seconds>(now - sign_in.created);
    return age < SIGN_IN_LIFETIME;
}

std::string code_challenge(std::string_view verifier) { return base64url(sha256(verifier)); }

SignInStart begin_sign_in(Handoff& handoff, Url const& intercepted, bool pressed, Clock const& clock) {
    std::string const next = first_value(intercepted.query(), "next").value_or("/");
    std::string verifier;
    bool launch = true;
    {
        std::lock_guard lock(handoff.pending_mutex);
        auto const now = clock.monotonic();
        if (!handoff.pending || !is_fresh(*handoff.pending, now)) {
            handoff.pending = PendingSignIn{new_verifier(), now, std::nullopt};
        }
        PendingSignIn& pending = *handoff.pending;
        launch = !pending.launched || (pressed && now - *pending.launched >= SIGN_IN_RELAUNCH);
        if (launch) pending.launched = now;
        verifier = pending.verifier;
    }
    return {site_origin_with(SIGN_IN_PATH, {{"next", next}, {"app", code_challenge(verifier)}}), launch};
}

bool allow_claim_navigation(Handoff& handoff, Url const& url, Clock const& clock) {
    std::lock_guard lock(handoff.expected_claim_mutex);
    if (!handoff.expected_claim || *handoff.expected_claim != url.href()) return false;
    handoff.under_way = ClaimUnderWay{*std::move(handoff.expected_claim), clock.monotonic()};
    handoff.expected_claim.reset();
    return true;
}

Hold holds_page_navigations(Handoff& handoff, Clock const& clock) {
    std::lock_guard lock(handoff.expected_claim_mutex);
    auto const now = clock.monotonic();
    if (handoff.under_way && now - handoff.under_way->since < CLAIM_HOLD) return Hold::UnderWay;
    if (handoff.expected_claim && handoff.expected_since && now - *handoff.expected_since < CLAIM_HOLD) {
        return Hold::Expected;
    }
    return Hold::None;
}

std::optional<Url> expected_claim_url(Handoff& handoff) {
    std::string text;
    {
        std::lock_guard lock(handoff.expected_claim_mutex);
        if (!handoff.expected_claim) return std::nullopt;
        text = *handoff.expected_claim;
    }
    return Url::parse(text);
}

void note_page_start(Handoff& handoff) {
    std::lock_guard lock(handoff.expected_claim_mutex);
    handoff.under_way.reset();
}

std::optional<Url> claim_to_load_anew(Handoff& handoff) {
    std::string text;
    {
        std::lock_guard lock(handoff.expected_claim_mutex);
        if (handoff.under_way) handoff.expected_claim = std::exchange(handoff.under_way, std::nullopt)->url;
        if (!handoff.expected_claim) return std::nullopt;
        text = *handoff.expected_claim;
    }
    return Url::parse(text);
}

bool is_valid_code(std::string_view code) {
    if (code.size() != 43) return false;
    for (char c : code) {
        bool const ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> sign_in_code(Url const& url) {
    if (url.scheme() != "corvane") return std::nullopt;
    if (!url.host() || *url.host() != "signin") return std::nullopt;
    auto code = first_value(url.query(), "code");
    if (!code || !is_valid_code(*code)) return std::nullopt;
    return code;
}

Url claim_target(Handoff& handoff, std::string_view code, Clock const& clock) {
    std::optional<PendingSignIn> taken;
    {
        std::lock_guard lock(handoff.pending_mutex);
        taken = std::exchange(handoff.pending, std::nullopt);
    }
    bool const fresh = taken && is_fresh(*taken, clock.monotonic());
    Url target = fresh && is_valid_code(code)
                     ? site_origin_with(CLAIM_PATH, {{"code", std::string(code)}, {"v", taken->verifier}})
                     : site_url(FAILED_PATH, "failed url");
    {
        std::lock_guard lock(handoff.expected_claim_mutex);
        handoff.under_way.reset();
        handoff.expected_since = clock.monotonic();
        if (is_claim_url(target)) {
            handoff.expected_claim = target.href();
        } else {
            handoff.expected_claim.reset();
        }
    }
    return target;
}

}  // namespace corvane
