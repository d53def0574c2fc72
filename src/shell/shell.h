#pragma once
// The webview shell, as app code sees it.

#include "shell/app.h"        // IWYU pragma: export
#include "shell/command.h"    // IWYU pragma: export
#include "shell/context.h"    // IWYU pragma: export
#include "shell/facility.h"   // IWYU pragma: export
#include "shell/fatal.h"      // IWYU pragma: export
#include "shell/types.h"      // IWYU pragma: export
#include "shell/webview.h"    // IWYU pragma: export
#include "shell/window.h"     // IWYU pragma: export
