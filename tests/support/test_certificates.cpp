#include "test_certificates.h"

#include "standin_harness.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace harness {

namespace {

void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("test certificates: failed: " + command);
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    if (!f) throw std::runtime_error("test certificates: cannot write " + path);
}

}  // namespace

TestCertificates::TestCertificates() : dir(MakeTempDir("velm-certs")) {
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ca = dir + "/ca.pem";
    server = dir + "/server.pem";
    serverKey = dir + "/server.key";
    otherName = dir + "/other.pem";
    otherNameKey = dir + "/other.key";
    selfSigned = dir + "/self.pem";
    selfSignedKey = dir + "/self.key";
    Run("openssl req -x509" + ec + " -days 2 -subj /CN=velm-test-ca -keyout " + dir + "/ca.key -out " + ca);
    const auto issue = [&](const std::string& name, const std::string& cert, const std::string& key,
                           const std::string& altNames) {
        const std::string csr = dir + "/" + name + ".csr", ext = dir + "/" + name + ".ext";
        Write(ext, "subjectAltName=" + altNames + "\n");
        Run("openssl req" + ec + " -subj /CN=" + name + " -keyout " + key + " -out " + csr);
        Run("openssl x509 -req -days 2 -in " + csr + " -CA " + ca + " -CAkey " + dir + "/ca.key -CAcreateserial -out " +
            cert + " -extfile " + ext);
    };
    issue("velm-test-server", server, serverKey, "IP:127.0.0.1,DNS:localhost");
    issue("velm-other-name", otherName, otherNameKey, "DNS:other.example");
    Run("openssl req -x509" + ec + " -days 2 -subj /CN=velm-self-signed -addext subjectAltName=IP:127.0.0.1 -keyout " +
        selfSignedKey + " -out " + selfSigned);
}

TestCertificates::~TestCertificates() { RemoveTree(dir); }

}  // namespace harness
