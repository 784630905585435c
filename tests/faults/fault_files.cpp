#include "fault_files.h"

#include <algorithm>
#include <cstdio>

namespace faultfiles {

std::string LongScript(int batches) {
    std::string s;
    for (int i = 0; i < batches; ++i) s += "CREATE TABLE [dbo].[f" + std::to_string(i) + "] ([a] [int] NULL)\r\nGO\r\n";
    return s;
}

std::string KokvedRows(int rows, int rowBytes) {
    const std::string name(size_t(std::max(1, rowBytes - 20)), '\xC6');  // Cyrillic 'Ж' in code page 1251
    std::string s = "code,parent_code,section,name,is_group\r\n";
    s.reserve(size_t(rows) * size_t(rowBytes + 24));
    char code[16];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(code, sizeof code, "R%07d", i);
        s += code;
        s += ",,A,\"";
        s += name;
        s += "\",0\r\n";
    }
    return s;
}

}  // namespace faultfiles
