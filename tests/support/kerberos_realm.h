// A Kerberos realm of a test's own: a KDC on a free loopback port serving two realms (the main one
// and another, for users of a foreign domain), its database, configuration and keytabs in a
// temporary folder that goes with the object. The KDC runs in the foreground (krb5kdc -n) and is
// stopped when the object is destroyed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

class KerberosRealm {
public:
    // Why a realm cannot be made here (the Kerberos packages are missing), or empty.
    static std::string Unavailable();

    // Makes both realms and starts the KDC; throws std::runtime_error on failure.
    KerberosRealm();
    ~KerberosRealm();
    KerberosRealm(const KerberosRealm&) = delete;
    KerberosRealm& operator=(const KerberosRealm&) = delete;

    static constexpr const char* kRealm = "VELM.TEST";
    static constexpr const char* kOtherRealm = "OTHER.TEST";

    const std::string& folder() const { return folder_; }
    // KRB5_CONFIG and KRB5_KDC_PROFILE for processes that use the realm.
    std::vector<std::string> environment() const;
    const std::string& configPath() const { return config_; }

    // Adds a user principal ("name@REALM") with a throwaway password.
    void addUser(const std::string& principal);
    // Adds the service principals MSSQLSvc/127.0.0.1:PORT and MSSQLSvc/localhost:PORT of the main
    // realm and writes their keys to a keytab (a new one for every call: the keys change, so a
    // keytab written before no longer verifies tickets); returns its path.
    std::string serviceKeytab(int port);
    // Gets a ticket for a user added before into a credential cache file of the folder (lifetime
    // as kinit takes it, e.g. "10h" or "2s"); returns the cache's name for KRB5CCNAME.
    std::string kinit(const std::string& principal, const std::string& lifetime = "10h");

private:
    void stop();
    int run(const std::vector<std::string>& argv, const std::string& stdinText, std::string* output) const;
    void kadmin(const std::string& realm, const std::string& query) const;

    std::string folder_, config_, profile_;
    std::vector<std::pair<std::string, std::string>> passwords_;
    int port_ = 0;
    pid_t kdc_ = -1;
    int keytabs_ = 0;
    std::vector<int> servicePorts_;  // ports whose service principals exist
};

}  // namespace harness
