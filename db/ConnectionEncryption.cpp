// The driver's settings for encryption, and the probe that tells why an encrypted connection was
// refused. The probe speaks just enough TDS to reach the TLS handshake (PRELOGIN, then the handshake
// inside PRELOGIN packets) and closes the socket after it: it never sends a login.
#include "ConnectionEncryption.h"

#include "OdbcConnectionString.h"

#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool IsSection(const ConnectionTarget& t) { return !t.section.isEmpty(); }

// The host without a "\INSTANCE" part, and the instance.
QString HostPart(const QString& host) { return host.section(u'\\', 0, 0); }
QString InstancePart(const QString& host) { return host.contains(u'\\') ? host.section(u'\\', 1) : QString(); }

QString CertificateSource(const ConnectionEncryption& e) {
    return e.serverCertificate.isEmpty() ? QStringLiteral("по корневым сертификатам системы")
                                         : QStringLiteral("по файлу %1").arg(e.serverCertificate);
}

// --- The probe: a socket, PRELOGIN packets, OpenSSL over memory buffers ---------------------------

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

bool Connect(Socket& s, const QString& host, int port, int timeoutSeconds) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
    for (addrinfo* a = found; a; a = a->ai_next) {
        s.fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s.fd < 0) continue;
        timeval tv{timeoutSeconds, 0};
        ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(s.fd, a->ai_addr, a->ai_addrlen) == 0) return true;
        ::close(s.fd);
        s.fd = -1;
    }
    return false;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

bool RecvAll(int fd, uint8_t* to, size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, to, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        n -= size_t(got);
    }
    return true;
}

// Sends bytes as packets of the type, the last one marked as the end of the message.
bool SendPackets(int fd, uint8_t type, const std::string& payload) {
    std::string wire;
    uint8_t id = 1;
    for (size_t off = 0; off < payload.size() || off == 0;) {
        const size_t n = std::min<size_t>(payload.size() - off, 4096 - 8);
        const size_t len = n + 8;
        const bool last = off + n == payload.size();
        const char h[8] = {char(type), char(last ? 1 : 0), char(len >> 8), char(len), 0, 0, char(id++), 0};
        wire.append(h, 8);
        wire.append(payload, off, n);
        off += n;
        if (last) break;
    }
    return SendAll(fd, wire);
}

// Reads one message (its packets up to the end-of-message bit) into payload.
bool ReadMessage(int fd, std::string& payload) {
    payload.clear();
    for (;;) {
        uint8_t h[8];
        if (!RecvAll(fd, h, 8)) return false;
        const size_t len = size_t(h[2]) << 8 | h[3];
        if (len < 8 || payload.size() > (1u << 20)) return false;
        std::string body(len - 8, '\0');
        if (!RecvAll(fd, reinterpret_cast<uint8_t*>(body.data()), body.size())) return false;
        payload += body;
        if (h[1] & 0x01) return true;
    }
}

// The ENCRYPTION byte of a PRELOGIN answer, -1 when there is none.
int EncryptionOfAnswer(const std::string& p) {
    for (size_t i = 0; i + 5 <= p.size(); i += 5) {
        const uint8_t token = uint8_t(p[i]);
        if (token == 0xFF) break;
        const size_t off = size_t(uint8_t(p[i + 1])) << 8 | uint8_t(p[i + 2]);
        const size_t len = size_t(uint8_t(p[i + 3])) << 8 | uint8_t(p[i + 4]);
        if (token == 0x01 && len >= 1 && off < p.size()) return uint8_t(p[off]);
    }
    return -1;
}

// PRELOGIN asking for encryption: VERSION, ENCRYPTION (on), INSTOPT, THREADID, MARS.
std::string PreloginAskingEncryption(const QString& instance) {
    const QByteArray inst = (instance.isEmpty() ? QStringLiteral("MSSQLServer") : instance).toLatin1() + '\0';
    const uint16_t versionAt = 26, encryptAt = 32, instAt = 33;
    const uint16_t threadAt = uint16_t(instAt + inst.size()), marsAt = uint16_t(threadAt + 4);
    std::string p;
    const auto option = [&p](uint8_t token, uint16_t at, uint16_t len) {
        p += char(token);
        p += char(at >> 8);
        p += char(at);
        p += char(len >> 8);
        p += char(len);
    };
    option(0x00, versionAt, 6);
    option(0x01, encryptAt, 1);
    option(0x02, instAt, uint16_t(inst.size()));
    option(0x03, threadAt, 4);
    option(0x04, marsAt, 1);
    p += char(0xFF);
    p.append("\x09\x00\x00\x00\x00\x00", 6);
    p += char(0x01);
    p.append(inst.constData(), size_t(inst.size()));
    p.append(4, '\0');
    p += char(0x00);
    return p;
}

QString OpenSslReasons() {
    QString text;
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.isEmpty()) text += QStringLiteral("; ");
        text += QString::fromUtf8(buf);
    }
    return text;
}

QString Subject(X509* cert) {
    BIO* mem = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(mem, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long n = BIO_get_mem_data(mem, &data);
    QString s = QString::fromUtf8(data, qsizetype(n));
    BIO_free(mem);
    return s;
}

// The reason a certificate did not verify, in Russian for the common cases.
QString VerifyReason(long code, const QString& host) {
    switch (code) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QStringLiteral("он не выдан ни одним из доверенных центров сертификации");
    case X509_V_ERR_CERT_HAS_EXPIRED: return QStringLiteral("срок его действия истёк");
    case X509_V_ERR_CERT_NOT_YET_VALID: return QStringLiteral("срок его действия ещё не начался");
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return QStringLiteral("он выдан не для узла %1").arg(host);
    default: return QString::fromUtf8(X509_verify_cert_error_string(code));
    }
}

}  // namespace

// --- The driver's settings --------------------------------------------------------------------------

bool NeedsOwnSection(const ConnectionTarget& target, const ConnectionEncryption& encryption) {
    return !IsSection(target) && encryption.verifies();
}

QByteArray EncryptionDataSourceLines(const ConnectionTarget& target, const ConnectionEncryption& encryption) {
    if (encryption.required()) return QByteArrayLiteral("Encryption = require\n");
    // A registered server keeps what its section says; a typed one asks for encryption whenever the
    // server offers it, whatever a [global] section says.
    return IsSection(target) ? QByteArray() : QByteArrayLiteral("Encryption = request\n");
}

QByteArray OwnSectionText(const ConnectionTarget& target, const ConnectionEncryption& encryption,
                          const QString& sectionName) {
    QString text = QLatin1Char('[') + sectionName + QStringLiteral("]\nhost = ") + HostPart(target.host) + u'\n';
    if (target.port > 0)
        text += QStringLiteral("port = %1\n").arg(target.port);
    else if (!InstancePart(target.host).isEmpty())
        text += QStringLiteral("instance = ") + InstancePart(target.host) + u'\n';
    text += QStringLiteral("tds version = 7.4\nencryption = require\nca file = ");
    text += encryption.serverCertificate.isEmpty() ? QStringLiteral("system") : encryption.serverCertificate;
    text += QStringLiteral("\ncheck certificate hostname = yes\n");
    return text.toUtf8();
}

QString EncryptionProblem(const ConnectionTarget& target, const ConnectionEncryption& encryption) {
    if (IsSection(target) && (!encryption.serverCertificate.isEmpty() || encryption.trustServerCertificate))
        return QStringLiteral("%1 — раздел файла конфигурации FreeTDS: его сертификат проверяется так, как сказано в "
                              "разделе (ca file); --server-certificate и --trust-server-certificate для него не "
                              "действуют")
            .arg(target.section);
    const QString& file = encryption.serverCertificate;
    if (file.isEmpty()) return QString();
    for (const QChar c : file)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("имя файла сертификата содержит управляющий символ");
    if (file.trimmed() != file) return QStringLiteral("имя файла сертификата начинается или кончается пробелом");
    QFile f(file);
    if (!QFileInfo(file).isFile() || !f.open(QIODevice::ReadOnly))
        return QStringLiteral("файл сертификата %1 не читается").arg(file);
    return QString();
}

QString CertificateJudgement(const ConnectionTarget& target, const ConnectionEncryption& encryption) {
    if (IsSection(target))
        return encryption.required()
                   ? QStringLiteral("as configuration section %1 says (encryption required)").arg(target.section)
                   : QStringLiteral("as configuration section %1 says").arg(target.section);
    if (!encryption.required()) return QStringLiteral("not checked (encryption requested, not required)");
    if (encryption.trustServerCertificate)
        return QStringLiteral("trusted without checking (--trust-server-certificate)");
    if (encryption.serverCertificate.isEmpty())
        return QStringLiteral("verified against the system's certificate authorities, host name included");
    return QStringLiteral("verified against %1, host name included").arg(encryption.serverCertificate);
}

// --- The probe ----------------------------------------------------------------------------------

QString DiagnoseEncryption(const ConnectionTarget& target, const ConnectionEncryption& encryption, int timeoutSeconds) {
    if (IsSection(target) || !encryption.required() || target.port <= 0) return QString();
    const QString host = HostPart(target.host);
    const QString where = QStringLiteral("%1,%2").arg(host).arg(target.port);
    Socket s;
    std::string answer;
    if (!Connect(s, host, target.port, timeoutSeconds) ||
        !SendPackets(s.fd, 0x12, PreloginAskingEncryption(InstancePart(target.host))) || !ReadMessage(s.fd, answer))
        return QString();  // not reachable: the driver's own message says so
    const int offered = EncryptionOfAnswer(answer);
    if (offered == 0x02 || offered < 0)
        return QStringLiteral("Сервер %1 не поддерживает шифрование соединения, а оно требуется: подключение "
                              "прервано, имя пользователя и пароль не отправлены.")
            .arg(where);
    if (encryption.trustServerCertificate) return QString();

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return QString();
    // The verdict is read after the handshake, so that the certificate can be named.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    const bool loaded = encryption.serverCertificate.isEmpty()
                            ? SSL_CTX_set_default_verify_paths(ctx.get()) == 1
                            : SSL_CTX_load_verify_locations(
                                  ctx.get(), QFile::encodeName(encryption.serverCertificate).constData(), nullptr) == 1;
    if (!loaded) {
        ERR_clear_error();
        return QStringLiteral("Файл %1 не содержит сертификатов в формате PEM: сертификат сервера %2 проверить не "
                              "по чему, подключение прервано, имя пользователя и пароль не отправлены.")
            .arg(encryption.serverCertificate, where);
    }
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), SSL_free);
    if (!ssl) return QString();
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    const QByteArray hostBytes = host.toUtf8();
    in6_addr ip{};
    if (::inet_pton(AF_INET, hostBytes.constData(), &ip) == 1 || ::inet_pton(AF_INET6, hostBytes.constData(), &ip) == 1)
        X509_VERIFY_PARAM_set1_ip_asc(param, hostBytes.constData());
    else
        X509_VERIFY_PARAM_set1_host(param, hostBytes.constData(), 0);
    SSL_set_connect_state(ssl.get());
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_do_handshake(ssl.get());
        std::string flight;
        char buf[4096];
        for (int n; (n = BIO_read(out, buf, sizeof buf)) > 0;) flight.append(buf, size_t(n));
        if (!flight.empty() && !SendPackets(s.fd, 0x12, flight)) return QString();
        if (rc == 1) break;
        if (SSL_get_error(ssl.get(), rc) != SSL_ERROR_WANT_READ)
            return QStringLiteral("Согласование шифрования с сервером %1 не удалось (%2): подключение прервано, имя "
                                  "пользователя и пароль не отправлены.")
                .arg(where, OpenSslReasons());
        std::string reply;
        if (!ReadMessage(s.fd, reply)) return QString();
        BIO_write(in, reply.data(), int(reply.size()));
    }
    X509* cert = SSL_get0_peer_certificate(ssl.get());
    const long verdict = SSL_get_verify_result(ssl.get());
    if (!cert || verdict == X509_V_OK) return QString();
    return QStringLiteral("Сертификат сервера %1 «%2» не прошёл проверку %3: %4. Подключение прервано, имя "
                          "пользователя и пароль не отправлены.")
        .arg(where, Subject(cert), CertificateSource(encryption), VerifyReason(verdict, host));
}
