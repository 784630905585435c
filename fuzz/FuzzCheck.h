// Property checks of the fuzz targets: a failed check prints what failed and aborts, which libFuzzer
// reports as a crash and saves the input that caused it.
#pragma once

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzcheck {

[[noreturn]] inline void Fail(const char* file, int line, const char* what, const std::string& detail) {
    std::fprintf(stderr, "\n*** property failed at %s:%d: %s\n", file, line, what);
    if (!detail.empty()) std::fprintf(stderr, "    %s\n", detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// A readable rendering of a text for failure reports: printable ASCII as is, the rest as \uXXXX.
inline std::string Show(const QString& s) {
    std::string out = "\"";
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u >= 32 && u < 127 && u != '\\' && u != '"') {
            out += char(u);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(u));
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace fuzzcheck

#define FUZZ_CHECK(cond, detail)                                                      \
    do {                                                                              \
        if (!(cond)) fuzzcheck::Fail(__FILE__, __LINE__, #cond, std::string(detail)); \
    } while (0)
