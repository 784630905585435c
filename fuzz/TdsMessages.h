// Client messages of the TDS protocol, built byte by byte for the fuzz targets and the load test:
// packets, PRELOGIN and LOGIN7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tdsfuzz {

// One client message cut into packets of at most `packetSize` bytes.
std::string Packets(uint8_t type, const std::string& payload, size_t packetSize = 4096);
// A LOGIN7 payload for TDS 7.4 with the given user, password and database.
std::string Login7(const std::u16string& user, const std::u16string& password, const std::u16string& database);
// A PRELOGIN payload with the given ENCRYPTION byte (default: not supported).
std::string Prelogin(uint8_t encryption = 0x02);

}  // namespace tdsfuzz
