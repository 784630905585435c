// What the server says of the installation session once it is open, in the words the log records:
// whether it is encrypted and how the certificate was judged, and the login it runs under.
#pragma once

#include <QString>

#include <optional>

class DatabaseConnection;
class DatabaseQuery;

struct SessionEncryption {
    // "required|requested, session encrypted|not encrypted", or "unknown (the server did not say: ...)".
    QString state;
    // How the server's certificate was judged ("not encrypted" for a plain session); none when the
    // server could not be asked.
    std::optional<QString> certificate;
};

// Asks the server through qry (attached to connection) about the session's encryption.
SessionEncryption AskSessionEncryption(DatabaseQuery& qry, const DatabaseConnection& connection);
// The login the server runs the session under, as it says itself, or "unknown (...)".
QString AskServerLogin(DatabaseQuery& qry);
