// Distribution files made for the fault tests of both front ends: a script long enough to be
// interrupted in the schema stage and a data file as large as a test needs.
#pragma once

#include <string>

namespace faultfiles {

// A script of `batches` small CREATE TABLE batches, so that the schema stage lasts long enough to
// be interrupted.
std::string LongScript(int batches);

// A kokved.csv (code, parent_code, section, name, is_group) of `rows` rows of about `rowBytes`
// bytes each, in code page 1251 with CRLF.
std::string KokvedRows(int rows, int rowBytes);

}  // namespace faultfiles
