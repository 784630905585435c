#include "DatabaseError.h"

namespace {

QString JoinTexts(const QList<DiagnosticRecord>& records) {
    QStringList texts;
    for (const DiagnosticRecord& r : records) texts << r.text;
    return texts.join(QLatin1Char('\n'));
}

}  // namespace

LayerError::LayerError(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}

QString ErrorMessage(const std::exception& e) {
    if (auto* layer = dynamic_cast<const LayerError*>(&e)) return layer->message();
    return QString::fromLocal8Bit(e.what());
}

QList<DiagnosticRecord> ErrorRecords(const std::exception& e) {
    if (auto* db = dynamic_cast<const DatabaseError*>(&e)) return db->records();
    return {};
}

QString SessionRefusalCause(const std::exception& e) {
    auto* refusal = dynamic_cast<const SessionRefusal*>(&e);
    return refusal && !refusal->records().isEmpty() ? refusal->records().first().text : QString();
}

DatabaseError::DatabaseError(QList<DiagnosticRecord> records)
    : LayerError(JoinTexts(records)), records_(std::move(records)) {}

DatabaseError::DatabaseError(const QString& sqlState, const QString& text, int nativeError)
    : DatabaseError(QList<DiagnosticRecord>{DiagnosticRecord{sqlState, nativeError, text}}) {}

QString DatabaseError::sqlState() const { return records_.isEmpty() ? QString() : records_.first().sqlState; }

int DatabaseError::nativeError() const { return records_.isEmpty() ? 0 : records_.first().nativeError; }

bool DatabaseError::hasNativeError(int number) const {
    for (const DiagnosticRecord& r : records_)
        if (r.nativeError == number) return true;
    return false;
}

UsageError::UsageError(const QString& text) : LayerError(text) {}
