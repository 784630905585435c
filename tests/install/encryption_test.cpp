// Encrypted connections of the command-line installation, seen on the wire: a recording proxy
// between build/setup and the stand-in keeps what the client sent, and each case says what must and
// must not have crossed it (a LOGIN7 packet in the clear, the obfuscated password, TLS records).
#include "install_support.h"
#include "tds_proxy.h"
#include "test_certificates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

using namespace install_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// What a stand-in of a case offers.
enum class Offer { Nothing, Certificate, OtherNameCertificate, SelfSigned, ForcedSelfSigned };

// What the client's streams must show after the PRELOGIN packets (which also carry the handshake).
enum class Wire {
    NoLogin,       // nothing after PRELOGIN: the login never left the client
    LoginOnly,     // one TLS record (the login), then TDS in the clear
    AllEncrypted,  // only TLS records
    Clear,         // the login in the clear: what the checks must catch
};

class Encryption : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!harness::UsesRealServer()) certs_ = new harness::TestCertificates();
    }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    void SetUp() override {
        VELM_SKIP_ON_REAL_SERVER("the stand-in's TLS options and its trace");
        folder_ = CopyToTemp(FixtureDir("mini"));
        work_ = harness::MakeTempDir("velm-enc");
    }
    void TearDown() override {
        proxy_.reset();
        standin_.reset();
        if (!folder_.empty()) harness::RemoveTree(folder_);
        if (!work_.empty()) harness::RemoveTree(work_);
    }

    void Start(Offer offer) {
        harness::StandinOptions o;
        const auto tls = [&](const std::string& cert, const std::string& key) {
            o.extraArgs = {"--tls-cert", cert, "--tls-key", key};
        };
        switch (offer) {
        case Offer::Nothing: break;
        case Offer::Certificate: tls(certs_->server, certs_->serverKey); break;
        case Offer::OtherNameCertificate: tls(certs_->otherName, certs_->otherNameKey); break;
        case Offer::SelfSigned: tls(certs_->selfSigned, certs_->selfSignedKey); break;
        case Offer::ForcedSelfSigned:
            tls(certs_->selfSigned, certs_->selfSignedKey);
            o.extraArgs.push_back("--force-encryption");
            break;
        }
        standin_ = std::make_unique<harness::Standin>(o);
        proxy_ = std::make_unique<harness::TdsProxy>(standin_->port());
    }

    // Runs the installation of the mini distribution into a new database through the proxy.
    RunResult Install(const std::vector<std::string>& more, const std::string& server = {},
                      const std::vector<std::string>& env = {}) {
        std::vector<std::string> args = {"--unattended",
                                         "--server",
                                         server.empty() ? proxy_->server() : server,
                                         "--database",
                                         "velm_enc",
                                         "--user",
                                         "sa",
                                         "--password-env",
                                         "VELM_TEST_PW",
                                         "--distribution",
                                         folder_,
                                         "--create-database",
                                         "--log",
                                         log()};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<std::string> e = {"VELM_TEST_PW=" + standin_->password()};
        e.insert(e.end(), env.begin(), env.end());
        return RunSetup(args, e);
    }
    std::string log() const { return work_ + "/install.log"; }

    // Checks every connection the client made against the expected wire picture, and that neither
    // a clear LOGIN7 nor the obfuscated password crossed the proxy.
    void ExpectWire(Wire expected) {
        const std::vector<std::string> streams = proxy_->clientStreams();
        ASSERT_FALSE(streams.empty());
        const std::string password = harness::ObfuscatedPassword(standin_->password());
        for (const std::string& s : streams) {
            const std::string picture = harness::DescribeStream(s);
            SCOPED_TRACE("client sent: " + picture);
            EXPECT_EQ(harness::HasClearLogin(s), expected == Wire::Clear);
            EXPECT_EQ(s.find(password) != std::string::npos, expected == Wire::Clear)
                << "whether the obfuscated password crossed the proxy";
            std::vector<harness::WireItem> items = harness::SplitClientStream(s);
            size_t first = 0;
            while (first < items.size() && items[first].kind == harness::WireItem::Kind::Tds &&
                   items[first].type == 0x12)
                ++first;
            ASSERT_GE(first, 1u) << "no PRELOGIN";
            const std::vector<harness::WireItem> rest(items.begin() + long(first), items.end());
            size_t tls = 0, clear = 0;
            for (const auto& item : rest) (item.kind == harness::WireItem::Kind::Tls ? tls : clear) += 1;
            switch (expected) {
            case Wire::NoLogin: EXPECT_TRUE(rest.empty()); break;
            case Wire::LoginOnly:
                ASSERT_FALSE(rest.empty());
                EXPECT_EQ(rest.front().kind, harness::WireItem::Kind::Tls);
                EXPECT_EQ(tls, 1u);
                EXPECT_GT(clear, 0u);
                break;
            case Wire::AllEncrypted:
                EXPECT_GT(tls, 1u);
                EXPECT_EQ(clear, 0u);
                break;
            case Wire::Clear:
                EXPECT_EQ(tls, 0u);
                EXPECT_GT(clear, 0u);
                break;
            }
        }
        if (expected == Wire::NoLogin) {
            EXPECT_THAT(standin_->readTrace(), Not(HasSubstr("LOGIN ")));
        }
    }

    static inline harness::TestCertificates* certs_ = nullptr;
    std::unique_ptr<harness::Standin> standin_;
    std::unique_ptr<harness::TdsProxy> proxy_;
    std::string folder_, work_;
};

struct Case {
    const char* name;
    Offer offer;
    std::vector<std::string> args;  // "{CA}" stands for the authority's certificate file
    int exitCode;
    Wire wire;
    std::vector<std::string> said;    // on standard error
    std::vector<std::string> logged;  // in the log
};

TEST_F(Encryption, WhatCrossesTheWire) {
    // clang-format off
    const std::vector<Case> cases = {
        {"required, certificate verified", Offer::Certificate, {"--server-certificate", "{CA}"}, 0, Wire::AllEncrypted,
         {"Установка успешно завершена!"},
         {"encryption: required, session encrypted", "certificate: verified against {CA}, host name included"}},
        {"default against a server that offers TLS", Offer::Certificate, {}, 0, Wire::LoginOnly,
         {"Установка успешно завершена!"},
         {"encryption: requested, session not encrypted", "certificate: not encrypted"}},
        {"default against a server without TLS", Offer::Nothing, {}, 0, Wire::Clear,
         {"Установка успешно завершена!"},
         {"encryption: requested, session not encrypted", "certificate: not encrypted"}},
        {"required against a server without TLS", Offer::Nothing, {"--encrypt", "require"}, 1, Wire::NoLogin,
         {"не поддерживает шифрование соединения", "имя пользователя и пароль не отправлены"}, {}},
        {"trusted, against a server without TLS", Offer::Nothing, {"--trust-server-certificate"}, 1, Wire::NoLogin,
         {"не поддерживает шифрование соединения"}, {}},
        {"certificate of another issuer", Offer::SelfSigned, {"--server-certificate", "{CA}"}, 1, Wire::NoLogin,
         {"«CN=velm-self-signed»", "не прошёл проверку по файлу {CA}", "не выдан ни одним из доверенных"}, {}},
        {"certificate for another host", Offer::OtherNameCertificate, {"--server-certificate", "{CA}"}, 1, Wire::NoLogin,
         {"«CN=velm-other-name»", "по файлу {CA}", "выдан не для узла 127.0.0.1"}, {}},
        {"system authorities do not know the test issuer", Offer::Certificate, {"--encrypt", "require"}, 1,
         Wire::NoLogin, {"«CN=velm-test-server»", "по корневым сертификатам системы"}, {}},
        {"forcing server, certificate trusted", Offer::ForcedSelfSigned, {"--trust-server-certificate"}, 0,
         Wire::AllEncrypted, {"Установка успешно завершена!"},
         {"encryption: required, session encrypted", "certificate: trusted without checking"}},
        {"forcing server, default", Offer::ForcedSelfSigned, {}, 0, Wire::AllEncrypted,
         {"Установка успешно завершена!"}, {"encryption: requested, session encrypted"}},
    };
    // clang-format on
    const auto fill = [](std::string text) {
        if (const size_t at = text.find("{CA}"); at != std::string::npos) text.replace(at, 4, certs_->ca);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.offer);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(fill(a));
        const RunResult r = Install(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        for (const std::string& part : c.said) EXPECT_THAT(r.err, HasSubstr(fill(part)));
        const std::string logText = ReadText(log());
        for (const std::string& part : c.logged) EXPECT_THAT(logText, HasSubstr(fill(part)));
        ExpectWire(c.wire);
        TearDown();
        SetUp();
    }
}

// A registered server keeps its FreeTDS section's settings: "encryption = require" refuses a server
// without TLS before the login, and "ca file" verifies the certificate of one that has it.
TEST_F(Encryption, SectionSettingsAreKept) {
    for (const bool offers : {false, true}) {
        SCOPED_TRACE(offers ? "server with TLS, section with its authority" : "server without TLS");
        Start(offers ? Offer::Certificate : Offer::Nothing);
        const std::string conf = work_ + "/freetds.conf";
        std::ofstream(conf) << "[VELM-ENC-TEST]\n\thost = 127.0.0.1\n\tport = " << proxy_->port()
                            << "\n\ttds version = 7.4\n\tencryption = require\n"
                            << (offers ? "\tca file = " + certs_->ca + "\n" : std::string());
        const RunResult r = Install({}, "VELM-ENC-TEST", {"FREETDSCONF=" + conf});
        EXPECT_EQ(r.exitCode, offers ? 0 : 1) << r.err;
        const std::string logText = ReadText(log());
        if (offers) {
            EXPECT_THAT(logText, HasSubstr("encryption: requested, session encrypted"));
            EXPECT_THAT(logText, HasSubstr("certificate: as configuration section VELM-ENC-TEST says"));
        }
        ExpectWire(offers ? Wire::AllEncrypted : Wire::NoLogin);
        TearDown();
        SetUp();
    }
}

// Options that cannot go together, or a certificate file that is not there, are usage errors: the
// run ends with exit code 2 before any connection.
TEST_F(Encryption, UsageErrors) {
    Start(Offer::Nothing);
    const std::string conf = work_ + "/freetds.conf";
    std::ofstream(conf) << "[VELM-ENC-TEST]\n\thost = 127.0.0.1\n\tport = " << proxy_->port() << "\n";
    struct Usage {
        std::vector<std::string> args;
        std::string server;
        const char* said;
    };
    const std::vector<Usage> cases = {
        {{"--encrypt", "always"}, "", "--encrypt: нужно request или require"},
        {{"--server-certificate", certs_->ca, "--trust-server-certificate"}, "", "только одно из"},
        {{"--encrypt", "request", "--trust-server-certificate"}, "", "несовместимы с --encrypt request"},
        {{"--server-certificate", work_ + "/nosuch.pem"}, "", "не читается"},
        {{"--server-certificate", certs_->ca}, "VELM-ENC-TEST", "раздел файла конфигурации FreeTDS"},
    };
    for (const Usage& c : cases) {
        SCOPED_TRACE(c.said);
        const RunResult r = Install(c.args, c.server, {"FREETDSCONF=" + conf});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.said));
    }
    EXPECT_TRUE(proxy_->clientStreams().empty());
}

}  // namespace
