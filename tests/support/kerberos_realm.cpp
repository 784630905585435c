#include "kerberos_realm.h"

#include "standin_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace harness {

namespace {

const char* const kTools[] = {"/usr/sbin/krb5kdc", "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local", "/usr/bin/kinit"};

void Write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) throw std::runtime_error("cannot write " + path);
}

bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The environment of this process with the given entries put in (replacing ones of the same name).
std::vector<std::string> Environment(const std::vector<std::string>& given) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& g : given) replaced = replaced || g.compare(0, name.size(), name) == 0;
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), given.begin(), given.end());
    return out;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out) {
    std::vector<std::string> args = argv, envs = Environment(env);
    std::vector<char*> av, ev;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(av[0], av.data(), ev.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

std::string KerberosRealm::Unavailable() {
    for (const char* tool : kTools)
        if (::access(tool, X_OK) != 0)
            return std::string(tool) + " is missing (packages krb5-kdc, krb5-admin-server, krb5-user)";
    return std::string();
}

KerberosRealm::KerberosRealm() {
    if (const std::string why = Unavailable(); !why.empty()) throw std::runtime_error(why);
    folder_ = MakeTempDir("velm-krb5");
    config_ = folder_ + "/krb5.conf";
    profile_ = folder_ + "/kdc.conf";
    port_ = UnusedPort();
    const std::string kdc = "127.0.0.1:" + std::to_string(port_);
    Write(config_, "[libdefaults]\n default_realm = " + std::string(kRealm) +
                       "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n rdns = false\n"
                       " dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                       "[realms]\n " +
                       kRealm + " = {\n  kdc = " + kdc + "\n }\n " + kOtherRealm + " = {\n  kdc = " + kdc + "\n }\n");
    std::string kdcConf = "[kdcdefaults]\n kdc_listen = " + kdc + "\n kdc_tcp_listen = " + kdc + "\n[realms]\n";
    for (const char* realm : {kRealm, kOtherRealm})
        kdcConf += std::string(" ") + realm + " = {\n  database_name = " + folder_ + "/" + realm +
                   ".db\n  key_stash_file = " + folder_ + "/" + realm + ".stash\n  acl_file = " + folder_ +
                   "/kadm5.acl\n }\n";
    kdcConf += "[logging]\n kdc = FILE:" + folder_ + "/kdc.log\n";
    Write(profile_, kdcConf);
    Write(folder_ + "/kadm5.acl", "");
    try {
        for (const char* realm : {kRealm, kOtherRealm}) {
            std::string out;
            if (run({"/usr/sbin/kdb5_util", "-r", realm, "create", "-s", "-P", RandomPassword(24)}, "", &out) != 0)
                throw std::runtime_error("kdb5_util create failed: " + out);
        }
        int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        int log = ::open((folder_ + "/krb5kdc.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        kdc_ = Spawn({"/usr/sbin/krb5kdc", "-n", "-r", kRealm, "-r", kOtherRealm, "-P", folder_ + "/kdc.pid"},
                     environment(), devnull, log);
        ::close(devnull);
        ::close(log);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!Accepts(port_)) {
            int status = 0;
            if (::waitpid(kdc_, &status, WNOHANG) == kdc_) {
                kdc_ = -1;
                throw std::runtime_error("krb5kdc stopped at its start (see " + folder_ + "/krb5kdc.out)");
            }
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("krb5kdc did not listen");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (...) {
        stop();
        throw;
    }
}

KerberosRealm::~KerberosRealm() { stop(); }

void KerberosRealm::stop() {
    if (kdc_ > 0) {
        ::kill(kdc_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 250 && ::waitpid(kdc_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::waitpid(kdc_, &status, WNOHANG) == 0) {
            ::kill(kdc_, SIGKILL);
            ::waitpid(kdc_, &status, 0);
        }
        kdc_ = -1;
    }
    if (!folder_.empty()) RemoveTree(folder_);
    folder_.clear();
}

std::vector<std::string> KerberosRealm::environment() const {
    return {"KRB5_CONFIG=" + config_, "KRB5_KDC_PROFILE=" + profile_};
}

int KerberosRealm::run(const std::vector<std::string>& argv, const std::string& stdinText, std::string* output) const {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = Spawn(argv, environment(), in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    if (!stdinText.empty()) {
        ssize_t ignored = ::write(in[1], stdinText.data(), stdinText.size());
        (void)ignored;
    }
    ::close(in[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) output->append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void KerberosRealm::kadmin(const std::string& realm, const std::string& query) const {
    std::string out;
    if (run({"/usr/sbin/kadmin.local", "-r", realm, "-q", query}, "", &out) != 0 ||
        out.find("rror") != std::string::npos)
        throw std::runtime_error("kadmin.local -q \"" + query + "\" failed: " + out);
}

void KerberosRealm::addUser(const std::string& principal) {
    const std::string realm = principal.substr(principal.find('@') + 1);
    const std::string password = RandomPassword(20);
    kadmin(realm, "addprinc -pw " + password + " " + principal);
    passwords_.emplace_back(principal, password);
}

std::string KerberosRealm::serviceKeytab(int port) {
    const std::string keytab = folder_ + "/service-" + std::to_string(++keytabs_) + ".keytab";
    const std::string suffix = ":" + std::to_string(port) + "@" + kRealm;
    const bool known = std::find(servicePorts_.begin(), servicePorts_.end(), port) != servicePorts_.end();
    if (!known) servicePorts_.push_back(port);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        const std::string spn = std::string("MSSQLSvc/") + host + suffix;
        if (!known) kadmin(kRealm, "addprinc -randkey " + spn);
        kadmin(kRealm, "ktadd -k " + keytab + " " + spn);  // new keys for the principal
    }
    return keytab;
}

std::string KerberosRealm::kinit(const std::string& principal, const std::string& lifetime) {
    std::string password;
    for (const auto& [p, pw] : passwords_)
        if (p == principal) password = pw;
    const std::string cache = "FILE:" + folder_ + "/cc-" + principal + "-" + lifetime;
    std::string out;
    std::vector<std::string> argv = {"/usr/bin/kinit", "-c", cache, "-l", lifetime, principal};
    if (run(argv, password + "\n", &out) != 0) throw std::runtime_error("kinit " + principal + " failed: " + out);
    return cache;
}

}  // namespace harness
