#pragma once
// The real backend: GTK 3 and WebKitGTK 4.1. App code includes only this factory; GTK and WebKit
// headers stay inside src/shell/gtk/.

#include <memory>

#include "shell/backend.h"

namespace corvane {

std::unique_ptr<Backend> make_gtk_backend();

}  // namespace corvane
