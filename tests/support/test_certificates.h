// Throwaway certificates for the encryption tests, made at run time with the openssl command into a
// temporary folder that goes when the object goes. No key is ever kept in the source tree.
#pragma once

#include <string>

namespace harness {

struct TestCertificates {
    // Makes a certificate authority, a server certificate it issued for 127.0.0.1 (and localhost),
    // one it issued for another host name only, and a self-signed one for 127.0.0.1. Throws
    // std::runtime_error when openssl fails.
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    std::string dir;
    std::string ca;                         // the authority's certificate (PEM)
    std::string server, serverKey;          // CN=velm-test-server, for IP 127.0.0.1
    std::string otherName, otherNameKey;    // CN=velm-other-name, for other.example only
    std::string selfSigned, selfSignedKey;  // CN=velm-self-signed, nobody's issue
};

}  // namespace harness
