// The servers registered on this machine, read from the FreeTDS configuration files. Each
// configuration file that exists is a group; each of its sections other than [global] is one
// registered server, except the sample sections that the FreeTDS package ships in the system file
// (they name no one's server). The enumeration walks groups and servers by index, the way the server list of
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
inline const QString kFreeTdsSystemFile = QStringLiteral("/etc/freetds/freetds.conf");
QStringList FreeTdsConfigFiles(const QString& systemFile = kFreeTdsSystemFile);

// The section names of one FreeTDS configuration file, in file order, [global] left out; throws
// std::runtime_error when the file cannot be read. With leaveOutSamples, a section is left out when
// its name and host are those of a sample section that the FreeTDS package ships (egServer50 at
// symachine.domain.com, egServer70 and egServer73 at ntmachine.domain.com).
QStringList FreeTdsConfigSections(const QString& path, bool leaveOutSamples = false);

// A registry over a fixed list of configuration files (a group per file). Each read parses the
// file again, so a file that changes or disappears meanwhile shows as it is now (or as an error).
// The file that is systemFile (the same file, under whatever path) has its shipped samples left out;
// every section of the other files is listed.
class TFreeTdsServerRegistry : public TServerRegistry {
public:
    explicit TFreeTdsServerRegistry(QStringList files = FreeTdsConfigFiles(), QString systemFile = kFreeTdsSystemFile);
    int GroupCount() override;
    int ServerCount(int group) override;
    QString ServerName(int group, int server) override;

private:
    QStringList Sections(int group) const;
    QStringList files_;
    QString systemFile_;
};

// Makes the registry the server list reads from; replaced in tests.
using TServerRegistryFactory = std::function<std::unique_ptr<TServerRegistry>()>;
TServerRegistryFactory DefaultServerRegistryFactory();

// Walks every group and every server of the registry and hands each name to append as it is read:
// groups in order, servers in order within their group, duplicates kept. Counts are read once per
// group. Any failure ends the walk silently; names handed over before it stay handed over.
void EnumerateRegisteredServers(const TServerRegistryFactory& factory,
                                const std::function<void(const QString&)>& append);
