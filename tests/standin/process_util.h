// Runs a program with the given standard input and collects its output: for driving tsql and
// python3-tds, whose password goes in on standard input, never on the command line.
#pragma once

#include <string>
#include <vector>

namespace proc {

struct Result {
    int status = -1;     // exit code, or -1 when it did not exit normally
    std::string output;  // standard output and standard error together
};

Result Run(const std::vector<std::string>& argv, const std::string& input, int timeoutSeconds = 60);

}  // namespace proc
