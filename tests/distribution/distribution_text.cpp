#include "distribution_text.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dist {

std::string DistributionDir() {
    if (const char* env = std::getenv("VELM_DISTRIBUTION_DIR"); env && *env) return env;
#ifdef VELM_DISTRIBUTION_DIR
    return VELM_DISTRIBUTION_DIR;
#else
    return "distribution";
#endif
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::vector<TableEntry>& ReferenceTables() {
    // clang-format off
    static const std::vector<TableEntry> tables = {
        {"subj_type", false}, {"subj_param_type", false}, {"subj_info_type", false},
        {"subj_agg_type", false}, {"kl_data", true}, {"kl_fld", true}, {"vv5", false},
        {"vv4", false}, {"vv3", false}, {"kterr", true}, {"kopf", true}, {"kfs", true},
        {"kcprof", false}, {"kokved", false}, {"kregpl", true}, {"form6brief", true},
        {"formokbv", true}, {"verinfo", true}, {"verchanges", true}, {"users", true},
    };
    // clang-format on
    return tables;
}

// Characters of bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
// clang-format off
static const char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};
// clang-format on

std::u16string DecodeCp1251(const std::string& bytes, bool* ok) {
    if (ok) *ok = true;
    std::u16string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += char16_t(c);
        } else if (c >= 0xC0) {
            out += char16_t(0x0410 + (c - 0xC0));
        } else {
            char16_t u = kCp1251High[c - 0x80];
            if (u == 0) {
                if (ok) *ok = false;
                u = 0xFFFD;
            }
            out += u;
        }
    }
    return out;
}

bool IsValidUtf8(const std::string& bytes) {
    size_t i = 0, n = bytes.size();
    while (i < n) {
        unsigned char c = bytes[i];
        int more;
        if (c < 0x80)
            more = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3;
        else
            return false;
        if (more > 0 && i + more >= n) return false;
        for (int k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

std::string Utf16ToUtf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<std::string> SplitCrlfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

static bool IsBlank(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

SplitLine SplitValues(const std::string& line) {
    SplitLine r;
    size_t i = 0, n = line.size();
    while (i < n && IsBlank(line[i])) ++i;
    while (i < n) {
        std::string v;
        if (line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= n) {
                    r.unclosedQuote = true;
                    break;
                }
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        v += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                v += line[i++];
            }
        } else {
            while (i < n && line[i] != ',' && !IsBlank(line[i])) v += line[i++];
        }
        r.values.push_back(v);
        while (i < n && IsBlank(line[i])) ++i;
        if (i < n && line[i] == ',') {
            if (i == n - 1) r.values.emplace_back();
            ++i;
            while (i < n && IsBlank(line[i])) ++i;
        }
    }
    return r;
}

std::vector<std::string> SplitBatches(const std::string& script) {
    static const std::string sep = "GO\r\n";
    std::vector<std::string> batches;
    size_t start = 0;
    for (;;) {
        size_t at = script.find(sep, start);
        if (at == std::string::npos) break;
        batches.push_back(script.substr(start, at - start));
        start = at + sep.size();
    }
    return batches;
}

static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string ReplaceNoCase(const std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        bool match = i + from.size() <= text.size();
        for (size_t k = 0; match && k < from.size(); ++k) match = Lower(text[i + k]) == Lower(from[k]);
        if (match) {
            out += to;
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace dist
