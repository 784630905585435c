// The request trace (--trace FILE): one line per request received, written as it arrives so that
// a test can read it while the server runs. Login passwords never reach it.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace standin::tds {

class Trace {
public:
    // Opens `path` for appending; throws std::runtime_error when it cannot.
    explicit Trace(const std::string& path);
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Writes one line; line breaks inside `text` are written as \n and \r so the line stays one.
    // A line is cut after kMaxLineBytes bytes and ends with "... [cut, N bytes in all]".
    void line(std::string_view text);

    static constexpr size_t kMaxLineBytes = 4000;

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string buffer_;
};

}  // namespace standin::tds
