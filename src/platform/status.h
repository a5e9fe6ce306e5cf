// Results that carry their reason. A step that can fail returns a Status
// (or an Expected<T>, a value or the Status saying why there is none): what
// failed, the system's error number and the path it concerns. The caller
// that ends the operation says it; nothing is kept in a process-wide slot.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zent {

class [[nodiscard]] Status {
public:
    Status() = default;  // success
    // A failure: what (never empty) went wrong, errno (0 when none applies),
    // the file it concerns.
    static Status Failure(std::string what, int err = 0, std::string path = {}) {
        Status s;
        s.m_what = what.empty() ? std::string("failed") : std::move(what);
        s.m_err = err;
        s.m_path = std::move(path);
        return s;
    }

    bool Ok() const { return m_what.empty(); }
    // True on success, as std::expected: `if (!target.Lock(path))`.
    explicit operator bool() const { return Ok(); }

    const std::string& What() const { return m_what; }
    int Err() const { return m_err; }
    const std::string& Path() const { return m_path; }
    // The same failure about another file (the target rather than its
    // temporary, the input rather than a probe).
    Status WithPath(std::string path) const {
        Status s = *this;
        s.m_path = std::move(path);
        return s;
    }

    // One line: "path: what (the system's text)"; the path with its control
    // characters and undecodable bytes escaped (see ShownPath).
    std::string Text() const;

private:
    std::string m_what;
    int m_err = 0;
    std::string m_path;
};

// A path as a message shows it on one line: control characters as \n, \t,
// \xHH (and the backslash as \\), bytes that are not UTF-8 as \xHH. Printable
// text, Japanese included, is unchanged.
std::string ShownPath(const std::string& path);
// The text with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD; replaced (if given) says whether any was.
std::string ValidUtf8(const std::string& text, bool* replaced = nullptr);

// A value, or the Status that says why there is none.
template <class T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : m_v(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Expected(Status failure) : m_v(std::in_place_index<1>, std::move(failure)) {}  // NOLINT
    bool HasValue() const { return m_v.index() == 0; }
    explicit operator bool() const { return HasValue(); }
    T& Value() { return std::get<0>(m_v); }
    const T& Value() const { return std::get<0>(m_v); }
    T& operator*() { return Value(); }
    T* operator->() { return &Value(); }
    // The failure; success (an empty Status) when there is a value.
    Status Error() const { return HasValue() ? Status() : std::get<1>(m_v); }

private:
    std::variant<T, Status> m_v;
};

}  // namespace zent
