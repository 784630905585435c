// Encryption of the connection to the server and how the server's certificate is judged.
//
// The FreeTDS driver (1.3) takes "Encryption" from a data source, but the certificate authorities
// ("ca file") and the host name check only from a section of a FreeTDS configuration file. A server
// given by host whose certificate is to be verified is therefore reached through a section written
// for that one connection into a temporary file, which FREETDSCONF names while the driver reads it.
// A registered server (a section of the user's files) keeps that section's settings; only a stricter
// "Encryption = require" is added to it.
#pragma once

#include "DatabaseError.h"

#include <QByteArray>
#include <QString>

struct ConnectionTarget;

struct ConnectionEncryption {
    enum class Mode {
        Request,  // encrypt whenever the server can; the certificate is not checked
        Require,  // no session without encryption
    };
    Mode mode = Mode::Request;
    QString serverCertificate;            // Require: verify against this PEM file, host name included
    bool trustServerCertificate = false;  // Require: accept any certificate

    bool required() const { return mode == Mode::Require; }
    // Whether the certificate is verified: required, not trusted blindly. An empty
    // serverCertificate then means the system's certificate authorities.
    bool verifies() const { return required() && !trustServerCertificate; }
};

// The connection was refused for encryption before the login went out: the server offers none, or
// its certificate does not verify. Its first record is the program's own message naming the cause;
// the driver's records follow.
class EncryptionError : public SessionRefusal {
public:
    using SessionRefusal::SessionRefusal;
};

// The lines added to the data source for this target (empty for a registered server asking no more
// than its section says).
QByteArray EncryptionDataSourceLines(const ConnectionTarget& target, const ConnectionEncryption& encryption);

// Whether the target needs a configuration section of its own: a server given by host whose
// certificate is verified.
bool NeedsOwnSection(const ConnectionTarget& target, const ConnectionEncryption& encryption);
// The text of that section for FREETDSCONF: address, port or instance, protocol version, required
// encryption, the certificate authorities and the host name check.
QByteArray OwnSectionText(const ConnectionTarget& target, const ConnectionEncryption& encryption,
                          const QString& sectionName);

// A usage problem of the options with this target (empty when none): a certificate file that is not
// readable or cannot stand in a configuration line, or certificate options for a registered server
// (whose section decides about its certificate).
QString EncryptionProblem(const ConnectionTarget& target, const ConnectionEncryption& encryption);

// Finds out, on a connection of its own that never sends a login, why the server was refused: it
// offers no encryption, or its certificate does not verify against the file (or the system's
// authorities) or was not issued for the host. Returns the Russian message naming the cause (the
// certificate's subject, the file), or an empty text when the probe finds nothing wrong.
QString DiagnoseEncryption(const ConnectionTarget& target, const ConnectionEncryption& encryption, int timeoutSeconds);

// How the log names the certificate's judgement for these options and target.
QString CertificateJudgement(const ConnectionTarget& target, const ConnectionEncryption& encryption);
