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
    for (char c : text) {
        if (c == '\n')
            buffer_ += "\\n";
        else if (c == '\r')
            buffer_ += "\\r";
        else
            buffer_ += c;
    }
    buffer_ += '\n';
    std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
    std::fflush(file_);
}

}  // namespace standin::tds
