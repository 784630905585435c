#include "tds_trace.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace standin::tds {

Trace::Trace(const std::string& path) {
    file_ = std::fopen(path.c_str(), "ab");
    if (!file_) throw std::runtime_error("cannot open the trace file " + path + ": " + std::strerror(errno));
}

Trace::~Trace() {
    if (file_) std::fclose(file_);
}

void Trace::line(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    buffer_.clear();
    size_t k = 0;
    for (; k < text.size(); ++k) {
        const char c = text[k];
        // Cut at a character's first byte, so the line stays valid UTF-8.
        if (buffer_.size() >= kMaxLineBytes && (uint8_t(c) & 0xC0) != 0x80) break;
        if (c == '\n')
            buffer_ += "\\n";
        else if (c == '\r')
            buffer_ += "\\r";
        else
            buffer_ += c;
    }
    if (k < text.size()) buffer_ += "... [cut, " + std::to_string(text.size()) + " bytes in all]";
    buffer_ += '\n';
    std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
    std::fflush(file_);
}

}  // namespace standin::tds
