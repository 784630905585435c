// The servers registered on this machine, read from the FreeTDS configuration files. Each
// configuration file that exists is a group; each of its sections other than [global] is one
// registered server. The enumeration walks groups and servers by index, the way the server list of
// the wizard reads them, and every read goes back to the files.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Where registered servers come from: groups counted from 1, servers counted from 1 within a group.
// Every member may throw (std::exception) when its source cannot be read.
class TServerRegistry {
public:
    virtual ~TServerRegistry() = default;
    virtual int GroupCount() = 0;
    virtual int ServerCount(int group) = 0;
    virtual QString ServerName(int group, int server) = 0;
};

// The FreeTDS configuration files in the driver's lookup order: $FREETDSCONF,
// $FREETDS/etc/freetds.conf, ~/.freetds.conf, then the system file. Only files that exist are
// listed, each once.
QStringList FreeTdsConfigFiles(const QString& systemFile = QStringLiteral("/etc/freetds/freetds.conf"));

// The section names of one FreeTDS configuration file, in file order, [global] left out; throws
// std::runtime_error when the file cannot be read.
QStringList FreeTdsConfigSections(const QString& path);

// A registry over a fixed list of configuration files (a group per file). Each read parses the
// file again, so a file that changes or disappears meanwhile shows as it is now (or as an error).
class TFreeTdsServerRegistry : public TServerRegistry {
public:
    explicit TFreeTdsServerRegistry(QStringList files = FreeTdsConfigFiles());
    int GroupCount() override;
    int ServerCount(int group) override;
    QString ServerName(int group, int server) override;

private:
    QStringList files_;
};

// Makes the registry the server list reads from; replaced in tests.
using TServerRegistryFactory = std::function<std::unique_ptr<TServerRegistry>()>;
TServerRegistryFactory DefaultServerRegistryFactory();

// Walks every group and every server of the registry and hands each name to append as it is read:
// groups in order, servers in order within their group, duplicates kept. Counts are read once per
// group. Any failure ends the walk silently; names handed over before it stay handed over.
void EnumerateRegisteredServers(const TServerRegistryFactory& factory,
                                const std::function<void(const QString&)>& append);
