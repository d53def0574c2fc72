#pragma once
// The application's built-in configuration and the context it hands to the shell.

#include <memory>
#include <string_view>

#include "platform/result.h"
#include "shell/context.h"

namespace corvane {

// Semantic Versioning 2.0.0 (https://semver.org/#backusnaur-form-grammar-for-valid-semver-versions):
// MAJOR.MINOR.PATCH without leading zeros, then an optional "-" pre-release and "+" build part.
Result<SemVer> read_semver(std::string_view text);

// The configuration record with the values the application sets.
AppConfig app_config();

// The package information: names, the version read as a semantic version, authors, description.
Result<PackageInfo> package_info(AppConfig const& config);

// The embedded asset table of the title-bar page and its content-security hashes.
std::unique_ptr<Assets const> embedded_assets();

// The permission set compiled from capabilities/, its patterns read.
Result<std::unique_ptr<PermissionSet const>> compiled_permission_set();

// The whole context, built once on the context thread. Fails only when a compiled-in constant does
// not read (the version text, a label pattern, the remote URL pattern): a fatal start-up error.
Result<AppContext> generated_context();

}  // namespace corvane
