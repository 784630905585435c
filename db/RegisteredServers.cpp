#include "RegisteredServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <stdexcept>

QStringList FreeTdsConfigFiles(const QString& systemFile) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList candidates;
    if (const QString conf = env.value(QStringLiteral("FREETDSCONF")); !conf.isEmpty()) candidates << conf;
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

namespace {

// The sample sections of the freetds.conf that the FreeTDS package installs: name and host.
struct SampleSection {
    const char* name;
    const char* host;
};
constexpr SampleSection kShippedSamples[] = {
    {"egServer50", "symachine.domain.com"},
    {"egServer70", "ntmachine.domain.com"},
    {"egServer73", "ntmachine.domain.com"},
};

bool IsShippedSample(const QString& name, const QString& host) {
    for (const SampleSection& sample : kShippedSamples)
        if (name == QLatin1String(sample.name) && host == QLatin1String(sample.host)) return true;
    return false;
}

bool SameFile(const QString& a, const QString& b) {
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

}  // namespace

QStringList FreeTdsConfigSections(const QString& path, bool leaveOutSamples) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    // Read as the driver reads it: comment lines start with ';' or '#', option names ignore case and
    // repeated blanks, a value ends at ';' or '#', and a later line overrides an earlier one.
    QStringList sections;
    QStringList hosts;
    bool inServer = false;  // false before the first section and inside [global]
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            const int close = line.indexOf(QLatin1Char(']'));
            if (close < 0) continue;
            const QString name = line.mid(1, close - 1).trimmed();
            inServer = !name.isEmpty() && name.compare(QLatin1String("global"), Qt::CaseInsensitive) != 0;
            if (!inServer) continue;
            sections << name;
            hosts << QString();
            continue;
        }
        if (!inServer || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || line.left(equals).simplified().compare(QLatin1String("host"), Qt::CaseInsensitive) != 0)
            continue;
        QString value = line.mid(equals + 1);
        qsizetype end = 0;
        while (end < value.size() && value[end] != u';' && value[end] != u'#') ++end;
        value.truncate(end);
        hosts.last() = value.simplified();
    }
    if (!leaveOutSamples) return sections;
    QStringList kept;
    for (qsizetype i = 0; i < sections.size(); ++i)
        if (!IsShippedSample(sections[i], hosts[i])) kept << sections[i];
    return kept;
}

TFreeTdsServerRegistry::TFreeTdsServerRegistry(QStringList files, QString systemFile)
    : files_(std::move(files)), systemFile_(std::move(systemFile)) {}

int TFreeTdsServerRegistry::GroupCount() { return int(files_.size()); }

QStringList TFreeTdsServerRegistry::Sections(int group) const {
    if (group < 1 || group > files_.size()) throw std::out_of_range("server group index");
    const QString& file = files_[group - 1];
    return FreeTdsConfigSections(file, SameFile(file, systemFile_));
}

int TFreeTdsServerRegistry::ServerCount(int group) { return int(Sections(group).size()); }

QString TFreeTdsServerRegistry::ServerName(int group, int server) {
    const QStringList sections = Sections(group);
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
