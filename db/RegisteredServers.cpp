#include "RegisteredServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <stdexcept>

QStringList FreeTdsConfigFiles(const QString& systemFile) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList candidates;
    if (const QString conf = env.value(QStringLiteral("FREETDSCONF")); !conf.isEmpty())
        candidates << conf;
    if (const QString root = env.value(QStringLiteral("FREETDS")); !root.isEmpty())
        candidates << root + QStringLiteral("/etc/freetds.conf");
    if (const QString home = env.value(QStringLiteral("HOME")); !home.isEmpty())
        candidates << home + QStringLiteral("/.freetds.conf");
    candidates << systemFile;

    QStringList files;
    QStringList seen;
    for (const QString& path : candidates) {
        QFileInfo info(path);
        if (!info.isFile()) continue;
        const QString canonical = info.canonicalFilePath();
        if (seen.contains(canonical)) continue;
        seen << canonical;
        files << path;
    }
    return files;
}

QStringList FreeTdsConfigSections(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QStringList sections;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.startsWith(QLatin1Char('['))) continue;
        const int close = line.indexOf(QLatin1Char(']'));
        if (close < 0) continue;
        const QString name = line.mid(1, close - 1).trimmed();
        if (name.isEmpty() || name.compare(QLatin1String("global"), Qt::CaseInsensitive) == 0) continue;
        sections << name;
    }
    return sections;
}

TFreeTdsServerRegistry::TFreeTdsServerRegistry(QStringList files) : files_(std::move(files)) {}

int TFreeTdsServerRegistry::GroupCount() { return int(files_.size()); }

int TFreeTdsServerRegistry::ServerCount(int group) {
    if (group < 1 || group > files_.size()) throw std::out_of_range("server group index");
    return int(FreeTdsConfigSections(files_[group - 1]).size());
}

QString TFreeTdsServerRegistry::ServerName(int group, int server) {
    if (group < 1 || group > files_.size()) throw std::out_of_range("server group index");
    const QStringList sections = FreeTdsConfigSections(files_[group - 1]);
    if (server < 1 || server > sections.size()) throw std::out_of_range("registered server index");
    return sections[server - 1];
}

TServerRegistryFactory DefaultServerRegistryFactory() {
    return [] { return std::unique_ptr<TServerRegistry>(new TFreeTdsServerRegistry()); };
}

void EnumerateRegisteredServers(const TServerRegistryFactory& factory,
                                const std::function<void(const QString&)>& append) {
    try {
        std::unique_ptr<TServerRegistry> registry = factory();
        if (!registry) return;
        const int groups = registry->GroupCount();
        for (int i = 1; i <= groups; ++i) {
            const int servers = registry->ServerCount(i);
            for (int j = 1; j <= servers; ++j) append(registry->ServerName(i, j));
        }
    } catch (...) {
        // The list is a convenience: whatever could not be read is simply not offered.
    }
}
