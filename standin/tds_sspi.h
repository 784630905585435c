// Integrated (Windows) logins: the security tokens of a LOGIN7 and of the SSPI messages after it
// are handed to GSSAPI, which checks them against the service principals of a keytab. The
// stand-in does no cryptography of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin::tds {

// The keytab whose service principals (MSSQLSvc/HOST:PORT) the stand-in accepts tickets for.
// Set once, before connections are served; false (with *error) when the file cannot be read.
bool UseServiceKeytab(const std::string& path, std::string* error);

// One login's security context on the server's side.
class SspiAcceptor {
public:
    enum class Step { Continue, Complete, Failed };

    SspiAcceptor() = default;
    ~SspiAcceptor();
    SspiAcceptor(const SspiAcceptor&) = delete;
    SspiAcceptor& operator=(const SspiAcceptor&) = delete;

    // Takes the client's next token. *reply gets the token to send back (may be empty, also
    // when the context is complete: Kerberos answers a mutual authentication then).
    Step step(const uint8_t* token, size_t size, std::string* reply);
    // Once complete: the client's principal, "user@REALM".
    const std::string& principal() const { return principal_; }
    // Once failed: GSSAPI's words for why.
    const std::string& failure() const { return failure_; }

private:
    void* context_ = nullptr;  // gss_ctx_id_t
    std::string principal_;
    std::string failure_;
};

}  // namespace standin::tds
