// Runs one stand-in connection over a socket pair on bytes a fuzz target gives as the client's
// stream, and collects what the connection answered. The connection is the stand-in's own code,
// over the echoing test engine (with result sizes bounded so that every input stays fast).
#pragma once

#include "TdsMessages.h"

#include <cstdint>
#include <string>

namespace tdsfuzz {

constexpr const char* kUser = "sa";
constexpr const char* kPassword = "Fz;pw}=ok";

// Feeds `stream` to a fresh connection (then ends the client's side), runs the connection until it
// returns and gives back every byte it sent.
std::string Serve(const std::string& stream);

// The same over a connection that offers encryption (forced or not, with a throwaway certificate
// made in memory): a client sends PRELOGIN with the given ENCRYPTION byte and, when the server
// answers with an offer, does the TLS handshake inside PRELOGIN packets, sends the login through TLS
// and the batch through TLS or, when only the login is to be encrypted, in the clear. Gives back the
// server's answer to PRELOGIN and every reply after the handshake, decrypted.
std::string ServeEncrypted(uint8_t clientEncryption, bool force, const std::string& login, const std::string& batch);

// Checks that a server's byte stream consists of whole reply packets: type 0x04, a length from 8 to
// 32767, and an end-of-message flag on the last packet. Aborts the run otherwise.
void CheckReplyPackets(const std::string& reply);

}  // namespace tdsfuzz
