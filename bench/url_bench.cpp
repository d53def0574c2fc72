// URL parsing and the form-urlencoded reader and writer, on inputs of the kinds the application
// meets: the site's own pages, the sign-in return link, navigations elsewhere, IDNA and IPv6 hosts.

#include <optional>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "platform/url/url.h"

namespace corvane {
namespace {

// 43 base64url characters, the shape of the sign-in code and the PKCE verifier.
constexpr std::string_view code43 = "q9Xh0LwJr3bV_2kTmZp8sN4yGfA6cE1uR7oWd5iK-Hs";

// One parse input. name becomes the suffix of the registered benchmark name, and input is a
// std::string because several entries are built by concatenation during static initialization.
struct UrlCase {
    char const* name;
    std::string input;
    // Left null, the input is parsed as an absolute URL.
    char const* base = nullptr;  // relative input is resolved against this
};

// The order matters: register_all picks entries 1 (site_song) and 6 (idna_unicode) by position, so
// inserting or moving entries changes what url_parse_href measures.
UrlCase const url_cases[] = {
    {"site_root", "https://corvane.app/"},
    {"site_song", "https://corvane.app/song/1234-night-drive?ref=bar&t=30#player"},
    {"standin_song", "https://localhost:8443/song/2"},
    {"signin_link", "corvane://signin?code=" + std::string(code43)},
    {"signin_claim", "https://corvane.app/api/auth/app/claim?code=" + std::string(code43) + "&v=" + std::string(code43)},
    {"discord_oauth",
     "https://discord.com/oauth2/authorize?client_id=1000000000000000001&response_type=code&redirect_uri="
     "https%3A%2F%2Fcorvane.app%2Fapi%2Fauth%2Fdiscord%2Fcallback&scope=identify"},
    {"idna_unicode", "https://B\u00FCcher.Example/Stra\u00DFe?q=\u00E4"},
    {"idna_punycode", "https://xn--bcher-kva.example/"},
    {"idna_cjk", "https://\u4F8B\u3048.\u30C6\u30B9\u30C8/\u30D1\u30B9"},
    {"ipv6", "https://[2001:DB8:0:0:0:0:0:1]:8443/a/./b/../c"},
    {"ipv4", "http://192.168.0.1:8080/status"},
    {"relative", "../song/3?from=queue", "https://corvane.app/album/7/track/1"},
    {"mailto", "mailto:listener@example.invalid?subject=Hello"},
};

// The base is parsed once, outside the timed loop. The input is parsed once before measuring, so a
// case that fails is reported as an error instead of timing the failure path.
void bench_url_parse(benchmark::State& state, UrlCase const& c) {
    std::optional<Url> base;
    if (c.base) {
        base = Url::parse(c.base);
        if (!base) return state.SkipWithError("the base URL does not parse");
    }
    // Null for every case without a base, which matches the one-argument parse.
    Url const* base_ptr = base ? &*base : nullptr;
    if (!Url::parse(c.input, base_ptr)) return state.SkipWithError("the input does not parse");

    // Started after the setup parses, so only the allocations of the timed parses reach the
    // report.
    bench::AllocationScope allocs;
    for (auto _ : state) {
        auto url = Url::parse(c.input, base_ptr);
        benchmark::DoNotOptimize(url);
    }
    allocs.report(state);
    // The input length times the iteration count. For example, the 29-character standin_song input
    // over 1000 iterations reports 29000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.input.size()));
}

// Parse, then serialize: what a navigation check that logs or compares the href costs.
void bench_url_parse_href(benchmark::State& state, UrlCase const& c) {
    // Unlike bench_url_parse, there is no up-front check and no allocation count here. A parse
    // that fails is timed as an empty href.
    for (auto _ : state) {
        auto url = Url::parse(c.input);
        std::string href = url ? url->href() : std::string();
        benchmark::DoNotOptimize(href);
    }
}

// Takes the static query strings built in register_all by reference.
void bench_form_parse(benchmark::State& state, std::string const& input) {
    bench::AllocationScope allocs;
    for (auto _ : state) {
        FormPairs pairs = form_urlencoded_parse(input);
        benchmark::DoNotOptimize(pairs);
    }
    allocs.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void bench_form_serialize(benchmark::State& state, FormPairs const& pairs) {
    bench::AllocationScope allocs;
    for (auto _ : state) {
        std::string text = form_urlencoded_serialize(pairs);
        benchmark::DoNotOptimize(text);
    }
    allocs.report(state);
}

// Runs during static initialization through registered, so every benchmark exists before the
// benchmark library lists or runs them.
bool register_all() {
    for (UrlCase const& c : url_cases) {
        benchmark::RegisterBenchmark((std::string("url_parse/") + c.name).c_str(), bench_url_parse, c);
    }
    benchmark::RegisterBenchmark("url_parse_href/site_song", bench_url_parse_href, url_cases[1]);
    benchmark::RegisterBenchmark("url_parse_href/idna_unicode", bench_url_parse_href, url_cases[6]);

    // 5 + 43 + 3 + 43 = 94 characters: two pairs of plain base64url values with nothing to
    // unescape.
    static std::string const claim_query = "code=" + std::string(code43) + "&v=" + std::string(code43);
    // Mixes percent-escapes, '+' between words, an empty value, a key with no '=' and an escaped
    // plus, unlike the plain claim query.
    static std::string const encoded_query =
        "next=%2Fsong%2F2%3Fref%3Dbar&q=Bj%C3%B6rk+%E2%80%94+J%C3%B3ga&empty=&flag&a+b=c%2Bd";
    benchmark::RegisterBenchmark("form_parse/claim", bench_form_parse, claim_query);
    benchmark::RegisterBenchmark("form_parse/encoded", bench_form_parse, encoded_query);

    static FormPairs const claim_pairs = {{"code", std::string(code43)}, {"v", std::string(code43)}};
    // Values hold '/', '?', '=', spaces and non-ASCII characters, beside the claim pairs of
    // base64url characters alone.
    static FormPairs const text_pairs = {
        {"next", "/song/2?ref=bar"}, {"q", "Bj\u00F6rk \u2014 J\u00F3ga"}, {"client_id", "1000000000000000001"}};
    benchmark::RegisterBenchmark("form_serialize/claim", bench_form_serialize, claim_pairs);
    benchmark::RegisterBenchmark("form_serialize/text", bench_form_serialize, text_pairs);
    return true;
}

// Exists only so that register_all runs at load time. The value itself is never read.
[[maybe_unused]] bool const registered = register_all();

}  // namespace
}  // namespace corvane
