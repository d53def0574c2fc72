#pragma once
// Result<T>: a value or an error whose text names the failed operation. A module whose errors are
// a closed set of kinds may name its own error type: Result<T, Kind>.

#include <string>
#include <utility>
#include <variant>

namespace corvane {

struct Error {
    std::string text;
};

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(m_v); }
    T const& value() const& { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }
    E const& error() const { return std::get<1>(m_v); }

private:
    std::variant<T, E> m_v;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : m_error(std::move(error)), m_ok(false) {}

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    E const& error() const { return m_error; }

private:
    E m_error{};
    bool m_ok = true;
};

inline Result<void> success() { return {}; }

}  // namespace corvane
