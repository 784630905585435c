// One client connection: reads TDS packets, logs the client in, turns requests into engine calls
// and writes the engine's results back as tokens, split into packets of the negotiated size.
#pragma once

#include "sql/engine.h"
#include "tds_sspi.h"
#include "tds_tls.h"
#include "tds_trace.h"
#include "tds_values.h"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace standin::tds {

// A Windows login the stand-in knows: a Kerberos principal and its server role.
struct WindowsLogin {
    std::string principal;  // "user@REALM"
    ServerRole role = ServerRole::SysAdmin;
};

// What every connection shares: the engine, the accepted logins, the trace and the server name
// that messages carry.
struct ServerContext {
    Engine* engine = nullptr;
    std::vector<std::pair<std::string, std::string>> logins;  // user, password
    // A login's server role, by user name as in logins; one not listed is sysadmin.
    std::vector<std::pair<std::string, ServerRole>> roles;
    Trace* trace = nullptr;  // null: no trace
    std::string serverName;
    int loginTimeoutSeconds = 60;           // 0: a client may take for ever to log in
    int latencyMs = 0;                      // every reply held this long before it goes out
    const TlsServerContext* tls = nullptr;  // null: encryption not offered
    bool forceEncryption = false;           // a client that does not encrypt is refused
    // What one connection may keep prepared (sp_prepare, sp_prepexec without sp_unprepare): so
    // many handles and so many bytes of statements and declarations. Beyond either, preparing
    // fails with 701 as SQL Server fails when out of memory; the connection goes on.
    size_t maxPrepared = 65536;
    size_t maxPreparedBytes = size_t(32) << 20;
    // Integrated logins: whether a keytab was given, and the Windows logins known.
    bool integratedLogins = false;
    std::vector<WindowsLogin> windowsLogins;
};

class Connection {
public:
    Connection(int fd, const ServerContext& context, uint16_t spid);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Serves the client until it disconnects, breaks the protocol or the socket is shut down.
    // Never throws; the caller closes the socket.
    void run();

private:
    struct Prepared {
        std::string sql;
        std::string declaration;
        std::vector<Param> params;  // declared parameters, values unset
    };
    enum class Context { Batch, Rpc };

    // Packet input.
    bool readMessage();
    bool readExact(uint8_t* to, size_t n);
    bool waitBeforeLogin();
    long receive(uint8_t* to, size_t n);
    // Reply output: tokens are appended to out_; flush() sends them as packets.
    void flush(bool final);
    void sendAll(const char* data, size_t n);

    // Requests.
    bool handlePrelogin();
    uint8_t encryptionAnswer(uint8_t clientEncryption) const;
    bool handleTlsHandshake();
    void endTls();
    bool handleLogin();
    bool handleSspi(const uint8_t* token, size_t size);
    bool acceptLogin(const std::string& user, const std::string& login, ServerRole role, const std::string& database,
                     uint32_t packetSize, const std::string& sspiReply);
    bool refuseLogin(int32_t number, const std::string& text, const Message* first);
    void handleBatch();
    void handleRpc();
    void handleTransaction();
    void handleBulkLoad();
    void handleAttention();
    // While a request runs: whether the client has sent an ATTENTION or closed the connection
    // since (the bytes stay for readMessage).
    bool clientCancelled();
    size_t skipAllHeaders(Reader& r);
    void runRpc(uint16_t procId, const std::string& procName, std::vector<Param>& params);
    void rpcExecuteSql(std::vector<Param>& params);
    void rpcPrepare(std::vector<Param>& params, bool execute);
    void rpcExecute(std::vector<Param>& params);
    void rpcUnprepare(std::vector<Param>& params);
    bool bindValues(const std::vector<Param>& declared, std::vector<Param>& values, size_t first,
                    const std::string& sql, const std::string& declaration, std::vector<Param>& bound);
    void trace(const std::string& line);

    // Tokens.
    void writeItems(const std::vector<Item>& items, Context context);
    void writeDone(uint8_t token, uint16_t status, uint16_t curCmd, uint64_t count);
    void writeMessage(const Message& m);
    void writeError(int32_t number, uint8_t cls, uint8_t state, const std::string& text);
    void writeSspi(const std::string& token);
    void writeEnvChange(uint8_t type, const std::string& newValue, const std::string& oldValue);
    void writeEnvChangeBytes(uint8_t type, const void* newValue, size_t newLen, const void* oldValue, size_t oldLen);
    void writeReturnStatus(int32_t status);
    void writeReturnValue(uint16_t ordinal, const std::string& name, const Value& v);
    void finishRpc(bool error);
    void finishStatements(bool failed);
    // Whether one more prepared statement of `bytes` fits this connection's bound; writes 701 if not.
    bool roomForPrepared(size_t bytes);

    int fd_;
    const ServerContext& ctx_;
    uint16_t spid_;
    uint32_t version_ = kTds74;
    size_t packetSize_ = 4096;
    size_t maxIncoming_ = 32767;
    uint8_t packetId_ = 1;
    bool loggedIn_ = false;
    bool replyBegun_ = false;  // packets of the current reply went out already
    std::chrono::steady_clock::time_point loginDeadline_;
    std::unique_ptr<Session> session_;
    std::string user_;
    // TLS: the session while it carries the connection; loginOnly_ when it ends after the first
    // packet the client sends through it (the client asked for an encrypted login only).
    std::unique_ptr<TlsSession> tls_;
    bool tlsHandshake_ = false;  // PRELOGIN messages carry the handshake
    bool loginOnly_ = false;
    bool encrypted_ = false;       // the whole session goes through TLS
    bool loginEncrypted_ = false;  // the handshake is done: the login came through TLS
    // An integrated login whose security context is not complete yet: what its LOGIN7 asked for.
    std::unique_ptr<SspiAcceptor> sspi_;
    std::string sspiDatabase_, sspiApp_;
    uint32_t sspiPacketSize_ = 0;

    uint8_t type_ = 0;              // type of the last message read
    std::vector<uint8_t> message_;  // its payload, all packets joined
    std::vector<uint8_t> inBuf_;    // socket read buffer
    size_t inPos_ = 0, inEnd_ = 0;
    std::string out_;   // reply tokens not yet sent
    std::string wire_;  // packets being sent

    std::map<int32_t, Prepared> prepared_;
    size_t preparedBytes_ = 0;  // what prepared_ holds, as PreparedSize counts it
    int32_t nextHandle_ = 1;
    uint64_t transaction_ = 0;  // descriptor of the open transaction manager transaction
    uint64_t nextTransaction_ = 1;
    bool rpcError_ = false;
    bool cancelSeen_ = false;       // an ATTENTION waits to be read: the request's remaining calls do not run
    std::vector<Param> rpcParams_;  // parameters as received, reused between requests
    std::vector<Param> scratch_;    // bound parameters, reused between requests
    std::vector<WireColumn> wireColumns_;
};

}  // namespace standin::tds
