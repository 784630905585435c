// Asking the server about the installation session, for the log.
#include "SessionFacts.h"

#include "ConnectionEncryption.h"
#include "DatabaseConnection.h"
#include "OdbcConnectionString.h"

namespace {

// The first field of the statement's first row ("" when it has no row); nothing, with `unknown`
// saying why, when the server refuses or cannot be asked.
std::optional<QString> AskValue(DatabaseQuery& qry, const QString& statement, QString& unknown) {
    try {
        ScopedRowset rowset(qry, statement);
        return qry.isEmpty() ? QString() : qry.fieldText(0);
    } catch (const std::exception& e) {
        unknown = QStringLiteral("unknown (the server did not say: %1)").arg(ErrorMessage(e).replace(u'\n', u' '));
        return std::nullopt;
    }
}

}  // namespace

SessionEncryption AskSessionEncryption(DatabaseQuery& qry, const DatabaseConnection& connection) {
    SessionEncryption out;
    const std::optional<QString> state = AskValue(
        qry, QStringLiteral("SELECT encrypt_option FROM sys.dm_exec_connections WHERE session_id = @@SPID"), out.state);
    if (!state) return out;
    const bool encrypted = state->compare(QStringLiteral("TRUE"), Qt::CaseInsensitive) == 0;
    const ConnectionEncryption& encryption = connection.encryption();
    out.state = QStringLiteral("%1, session %2")
                    .arg(encryption.required() ? QStringLiteral("required") : QStringLiteral("requested"),
                         encrypted ? QStringLiteral("encrypted") : QStringLiteral("not encrypted"));
    out.certificate = QStringLiteral("not encrypted");
    if (encrypted) {
        try {
            out.certificate = CertificateJudgement(ParseConnectionTarget(connection.connectionString()), encryption);
        } catch (const std::exception& e) {
            out.certificate = ErrorMessage(e);
        }
    }
    return out;
}

QString AskServerLogin(DatabaseQuery& qry) {
    QString unknown;
    return AskValue(qry, QStringLiteral("SELECT SUSER_SNAME()"), unknown).value_or(unknown);
}
