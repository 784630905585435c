// The stand-in's packet reading and request parsing (batches, RPCs with their parameters,
// transaction requests, attention, packets of several parts). Input: the client's byte stream after
// a valid PRELOGIN and LOGIN7, taken as raw packets. Properties: the connection ends when the input
// ends or breaks the protocol (the call returns), and everything it sent is whole, well-formed
// reply packets.
#include "TdsFuzzHarness.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200000) return 0;
    static const std::string prefix = tdsfuzz::Packets(0x12, tdsfuzz::Prelogin()) +
                                      tdsfuzz::Packets(0x10, tdsfuzz::Login7(u"sa", u"Fz;pw}=ok", u"fuzzdb"));
    const std::string reply = tdsfuzz::Serve(prefix + std::string(reinterpret_cast<const char*>(data), size));
    tdsfuzz::CheckReplyPackets(reply);
    return 0;
}
