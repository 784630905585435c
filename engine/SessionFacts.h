// What the server says of the installation session once it is open, in the words the log records:
// the server's version, edition and collation and the database's collation, whether the session is
// encrypted and how the certificate was judged, and the login it runs under.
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

// The server and the session's database as the server names them; when it cannot be asked, every
// field is "unknown (...)" with the reason.
struct ServerFacts {
    QString version;
    QString edition;
    QString collation;
    QString databaseCollation;
};
ServerFacts AskServerFacts(DatabaseQuery& qry);

// Asks the server through qry (attached to connection) about the session's encryption.
SessionEncryption AskSessionEncryption(DatabaseQuery& qry, const DatabaseConnection& connection);
// The login the server runs the session under, as it says itself, or "unknown (...)".
QString AskServerLogin(DatabaseQuery& qry);
