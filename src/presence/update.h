#pragma once
// Reading the media update that the site's page sends with the `presence` command.

#include <string>
#include <variant>

#include "platform/json/json.h"
#include "presence/activity.h"

namespace corvane {

// Reads the `update` argument (object or array form); on failure the reason text for the
// argument error of `presence`.
std::variant<Update, std::string> read_update(Json const& value);

}  // namespace corvane
