#pragma once
// Hands a URL to the desktop's default handler for its scheme (browser, mail client).

#include <functional>
#include <string>

#include "platform/result.h"

namespace corvane {

// Starts the default handler in a process of its own and returns once it has been started; it
// never waits for the handler to finish. The URL travels as one argument, never through a shell.
Result<void> launch_default_handler(std::string const& url);

// Replaces the launcher for the rest of the process (component tests record instead of launching);
// an empty function puts the desktop's launcher back. Set it before any thread may open a link.
using Launcher = std::function<Result<void>(std::string const& url)>;
void set_launcher(Launcher launcher);

}  // namespace corvane
