#include <utility>

#include "shell/fake/fake_shell.h"

namespace corvane {

FakeBackend::FakeBackend() : m_loop_thread(std::this_thread::get_id()) {}

Result<void> FakeBackend::init(App& app) {
    if (init_error) return *init_error;
    m_app = &app;
    m_loop_thread = std::this_thread::get_id();
    return success();
}

Result<std::unique_ptr<Window>> FakeBackend::create_window(App& app, WindowAttributes const& attributes) {
    if (auto r = check(attributes.label, "create"); !r) return r.error();
    record(attributes.label + ".create");
    return std::unique_ptr<Window>(std::make_unique<FakeWindow>(*this, app, attributes));
}

void FakeBackend::run_loop(std::function<void()> ready) {
    ready();
    drain();
    if (loop_body) loop_body(*this);
    drain();
}

void FakeBackend::post(std::function<void()> task) {
    std::lock_guard lock(m_tasks_mutex);
    m_tasks.push_back(std::move(task));
}

std::size_t FakeBackend::pending_tasks() const {
    std::lock_guard lock(m_tasks_mutex);
    return m_tasks.size();
}

void FakeBackend::drain() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_tasks_mutex);
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

FakeWindow* FakeBackend::window(std::string_view label) const {
    return m_app ? dynamic_cast<FakeWindow*>(m_app->get_window(label)) : nullptr;
}

FakeWebview* FakeBackend::webview(std::string_view label) const {
    return m_app ? dynamic_cast<FakeWebview*>(m_app->get_webview(label)) : nullptr;
}

std::string FakeBackend::bridge_transport() const { return "window.__corvaneFakeTransport"; }

Result<void> FakeBackend::check(std::string_view label, std::string_view operation) const {
    std::string key(label);
    key += '.';
    key += operation;
    if (m_failing.contains(key)) return Error{"fake: " + key + " failed"};
    return success();
}

Result<void> FakeBackend::watch_readable(int fd, std::function<void()> on_readable) {
    record("watch(" + std::to_string(fd) + ")");
    watches.emplace_back(fd, std::move(on_readable));
    return success();
}

}  // namespace corvane
