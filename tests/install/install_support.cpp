// Shared pieces of the installation tests.
#include "install_support.h"

#include "CsvText.h"
#include "DatabaseConnection.h"
#include "DistributionFiles.h"
#include "NewDatabase.h"
#include "misc_fn.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace install_test {

namespace fs = std::filesystem;

QString ErrorOk(const QString& text) { return QStringLiteral("error|%1|0|").arg(unsigned(MessageButton::OK)) + text; }

std::string FixtureDir(const std::string& name) { return std::string(VELM_FIXTURES_DIR) + "/" + name + "/"; }
std::string DistributionDir() { return std::string(VELM_DISTRIBUTION_DIR) + "/"; }

std::string CopyToTemp(const std::string& from) {
    const std::string dir = harness::MakeTempDir("velm-dist");
    for (const auto& entry : fs::directory_iterator(from))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), fs::path(dir) / entry.path().filename());
    return dir + "/";
}

QString ConnectionString(const harness::Standin& s, const QString& database) {
    return BuildConnectionString(QString::fromStdString(s.server()), database, false, QString::fromStdString(s.user()),
                                 QString::fromStdString(s.password()), true);
}

void CreateDatabase(const harness::Standin& s, const QString& name) {
    DatabaseQuery q(ConnectionString(s, QStringLiteral("master")));
    const NewDatabaseServer server = AskNewDatabaseServer(q);
    const DatabaseFolders folders = server.fileLists() ? LookupDatabaseFolders(q) : DatabaseFolders();
    q.ExecuteStatement(CreateDatabaseStatement(name, folders, server.defaultDataSizeMb(), 2));
}

QString FreshDatabaseName() {
    static std::atomic<int> n{0};
    return QString::fromStdString(
        harness::TestDatabaseName(QStringLiteral("t%1_%2").arg(::getpid()).arg(++n).toStdString()));
}

QString QueryValue(const harness::Standin& s, const QString& database, const QString& sql) {
    DatabaseQuery q(ConnectionString(s, database));
    q.OpenRowset(sql);
    if (q.atEnd()) return QStringLiteral("(no row)");
    const QString v = q.fieldIsNull(0) ? QStringLiteral("(null)") : q.fieldText(0);
    q.closeRowset();
    return v;
}

int CountRows(const harness::Standin& s, const QString& database, const QString& table) {
    return QueryValue(s, database, QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt();
}

void ExpectTablesHoldTheirFiles(const harness::Standin& s, const QString& database, const std::string& folder) {
    for (const TTbl_data& t : ReferenceTables) {
        QFile f(QString::fromStdString(folder) + QString::fromLatin1(t.TableName) + QStringLiteral(".csv"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << t.TableName;
        const CsvLines lines(f.readAll());
        int dataRows = 0;
        for (qsizetype i = 1; i < lines.count(); ++i) dataRows += !SplitCsvValues(lines.bytes(i)).values.isEmpty();
        EXPECT_EQ(CountRows(s, database, QString::fromLatin1(t.TableName)), dataRows) << t.TableName;
    }
}

std::string LongTable(int rows) {
    std::string text = "id,name\r\n";
    for (int i = 1; i <= rows; ++i) text += std::to_string(i) + ",row" + std::to_string(i) + "\r\n";
    return text;
}

bool WaitFor(const std::function<bool()>& pred, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

}  // namespace install_test
