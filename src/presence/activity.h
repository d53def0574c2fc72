#pragma once
// What the site reports (`Update`), the Discord activity derived from it (`WantedActivity`) and
// the title bar's now-playing summary (`NowPlaying`), as pure functions of their inputs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The argument of the `presence` command: one media report of the site's page.
struct Update {
    std::string state;    // "playing", "paused"; anything else shows nothing
    std::string title;
    std::string artist;   // may be empty
    std::string album;    // may be empty
    std::string artwork;  // absolute URL of the artwork image; may be empty
    double position = 0;  // seconds from the start of the song to where it plays now
    double duration = 0;  // seconds; 0 while the length is not known
    std::string url;      // absolute URL of the song's page on the site
};

// The activity the site wants shown. Times are milliseconds since 1970, multiples of 1000.
struct WantedActivity {
    std::int64_t start = 0;
    std::string details;      // the title, as an activity text
    std::string state_text;   // the artist, as an activity text, or "Zevrin"
    std::string large_text;   // the album, as an activity text, or "Corvane"
    std::string large_image;  // https artwork URL, or the default artwork URL
    std::string link;         // the song's page on the site, or the site root
    std::optional<std::int64_t> end;  // present only when the song's length is known

    // Field by field in declaration order, texts byte for byte.
    friend bool operator==(WantedActivity const&, WantedActivity const&) = default;
};

// The title bar's summary: all four empty unless a song plays or is paused.
struct NowPlaying {
    std::string state;
    std::string title;
    std::string artist;
    std::string url;

    friend bool operator==(NowPlaying const&, NowPlaying const&) = default;
};

// Both absent, or both present with every field equal.
bool wanted_activity_eq(std::optional<WantedActivity> const& a, std::optional<WantedActivity> const& b);

// The URL normalized when it is an https URL on the site host of at most 512 bytes, else the site root.
std::string song_link(std::string_view url);

// The artwork URL normalized when it is an https URL of at most 256 bytes, else the default artwork.
std::string artwork_image(std::string_view url);

// Seconds to whole milliseconds, truncated toward zero and saturated at the int64 maximum.
// Callers pass finite, non-negative values.
std::int64_t seconds_to_ms(double seconds);

// The activity for an update read at the wall clock `now_ms` (ms since 1970; negative counts as 0);
// nothing unless the state is exactly "playing".
std::optional<WantedActivity> wanted_activity_for(Update const& update, std::int64_t now_ms);

// The title bar's summary of an update.
NowPlaying now_playing_for(Update const& update);

}  // namespace corvane
