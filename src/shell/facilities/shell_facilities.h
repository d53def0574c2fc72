#pragma once
// The three facilities as the shell runs them: single instance ("single-instance"), URL-scheme
// handling ("deep-link") and window state ("window-state"), each plugged into the application's
// lifecycle through the Facility hooks.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/facilities/deep_link.h"
#include "shell/facilities/single_instance.h"
#include "shell/facilities/window_state.h"
#include "shell/facility.h"

namespace corvane {

// The application's second-instance callback: the handle, the later start's arguments (program path
// first) and its working directory.
using AppSecondInstanceCallback =
    std::function<void(App& app, std::vector<std::string> const& args, std::string const& cwd)>;

class SingleInstanceFacility final : public Facility {
public:
    SingleInstanceFacility(std::vector<std::string> argv, AppSecondInstanceCallback callback);
    std::string_view name() const override { return "single-instance"; }
    // A later start hands its command line over here and ends the process with status 0.
    Result<void> init(App& app) override;
    void on_ready(App& app) override;
    void on_ending(App& app) override;
    void on_exit(App& app) override;

private:
    std::vector<std::string> m_argv;
    AppSecondInstanceCallback m_callback;
    std::unique_ptr<SingleInstance> m_first;
};

class DeepLinkFacility final : public Facility {
public:
    explicit DeepLinkFacility(std::vector<std::string> argv);
    std::string_view name() const override { return "deep-link"; }
    Result<void> init(App& app) override;

    // Present once the facility is initialized.
    DeepLink* deep_link() { return m_deep_link ? &*m_deep_link : nullptr; }

    // The facility of a built application, or nullptr.
    static DeepLinkFacility* of(App& app);

private:
    std::vector<std::string> m_argv;
    std::optional<DeepLink> m_deep_link;
};

class WindowStateFacility final : public Facility {
public:
    WindowStateFacility() = default;
    std::string_view name() const override { return "window-state"; }
    Result<void> init(App& app) override;
    void on_window_created(App& app, Window& window) override;
    void on_window_event(App& app, Window& window, WindowEvent const& event) override;
    void on_exit(App& app) override;
    void on_end_overdue(App& app) override;

private:
    std::optional<std::string> m_path;
    std::optional<WindowState> m_state;
};

}  // namespace corvane
