#include "tds_connection.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace standin::tds {

namespace {

// Packet types.
enum : uint8_t {
    SQL_BATCH = 0x01,
    RPC = 0x03,
    REPLY = 0x04,
    ATTENTION = 0x06,
    BULK_LOAD = 0x07,
    TRANSACTION = 0x0E,
    LOGIN7 = 0x10,
    SSPI_MESSAGE = 0x11,
    PRELOGIN = 0x12
};
// Tokens.
enum : uint8_t {
    TOK_RETURNSTATUS = 0x79,
    TOK_COLMETADATA = 0x81,
    TOK_ROW = 0xD1,
    TOK_ERROR = 0xAA,
    TOK_INFO = 0xAB,
    TOK_RETURNVALUE = 0xAC,
    TOK_LOGINACK = 0xAD,
    TOK_ENVCHANGE = 0xE3,
    TOK_SSPI = 0xED,
    TOK_DONE = 0xFD,
    TOK_DONEPROC = 0xFE,
    TOK_DONEINPROC = 0xFF
};
// DONE status bits.
enum : uint16_t {
    DONE_FINAL = 0x0000,
    DONE_MORE = 0x0001,
    DONE_ERROR = 0x0002,
    DONE_COUNT = 0x0010,
    DONE_ATTN = 0x0020
};

// SQL Server's 18452: an integrated login whose token does not verify.
const char kUntrustedDomain[] =
    "Login failed. The login is from an untrusted domain and cannot be used with Integrated authentication.";

constexpr size_t kMaxMessage = 64u << 20;        // largest request accepted (all packets together)
constexpr size_t kStreamThreshold = 256u << 10;  // reply bytes held before packets go out
constexpr size_t kMaxParams = 2100;              // parameters one RPC may carry

const char* const kProcNames[] = {"",
                                  "sp_cursor",
                                  "sp_cursoropen",
                                  "sp_cursorprepare",
                                  "sp_cursorexecute",
                                  "sp_cursorprepexec",
                                  "sp_cursorunprepare",
                                  "sp_cursorfetch",
                                  "sp_cursoroption",
                                  "sp_cursorclose",
                                  "sp_executesql",
                                  "sp_prepare",
                                  "sp_execute",
                                  "sp_prepexec",
                                  "sp_prepexecrpc",
                                  "sp_unprepare"};

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// "@P1" and "p1" name the same parameter; names compare without regard to case.
std::string ParamKey(const std::string& name) { return Lower(!name.empty() && name[0] == '@' ? name.substr(1) : name); }

// Text of a string-ish parameter (statement, declaration); empty for NULL.
std::string TextOf(const Param& p) { return p.value.kind == Value::Kind::String ? p.value.s : std::string(); }

bool IntOf(const Param& p, int32_t& out) {
    if (p.value.kind != Value::Kind::Int) return false;
    out = int32_t(p.value.i);
    return true;
}

struct IoError {};

// The reply to a request that failed outside SQL's own errors (an exception of the engine): error
// 50000 with the exception's text.
Item failureMessage(const std::exception& e) { return Engine::messageItem(50000, e.what()); }

// Ends a connection at once for a client that is still sending (a request too large, a flood of
// bytes): with unread bytes waiting, the connection is reset now, as closing the descriptor would
// do, instead of leaving the client blocked on a full receive window until the thread that joins
// this one closes the descriptor. The descriptor itself stays open for that thread.
void ResetIfStillSending(int fd) {
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0 || unread <= 0) return;
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    ::connect(fd, &none, sizeof none);
}

}  // namespace

Connection::Connection(int fd, const ServerContext& context, uint16_t spid)
    : fd_(fd), ctx_(context), spid_(spid), inBuf_(64 * 1024) {
    out_.reserve(8192);
    wire_.reserve(8192);
}

void Connection::run() {
    loginDeadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(ctx_.loginTimeoutSeconds);
    // However the connection ends (the client closed it, or it is dropped), its session ends first:
    // it leaves its database's list of users (which a single-user database and ALTER DATABASE
    // look at) and frees its locks before anything else of the connection is taken down.
    struct End {
        Connection& c;
        ~End() {
            c.session_.reset();
            ResetIfStillSending(c.fd_);
        }
    } end{*this};
    try {
        for (;;) {
            if (!readMessage()) return;
            if (type_ == ATTENTION) {
                handleAttention();
                continue;
            }
            if (!loggedIn_) {
                if (type_ == PRELOGIN) {
                    if (!handlePrelogin()) return;
                    continue;
                }
                if (type_ == LOGIN7) {
                    // After an offer of encryption the login comes through TLS; a forcing server
                    // takes no other.
                    if (tlsHandshake_ || (ctx_.forceEncryption && !loginEncrypted_)) {
                        trace("DROPPED a login that was not encrypted");
                        return;
                    }
                    bool ok = handleLogin();
                    std::fill(inBuf_.begin(), inBuf_.begin() + long(inPos_), 0);  // the login's raw bytes
                    if (!ok) return;
                    continue;
                }
                if (type_ == SSPI_MESSAGE && sspi_) {  // the next token of an integrated login
                    if (!handleSspi(message_.data(), message_.size())) return;
                    continue;
                }
                return;  // nothing else is allowed before the login
            }
            switch (type_) {
            case SQL_BATCH: handleBatch(); break;
            case RPC: handleRpc(); break;
            case TRANSACTION: handleTransaction(); break;
            case BULK_LOAD: handleBulkLoad(); break;
            default: return;  // an unknown or out-of-place packet type: drop the client
            }
        }
    } catch (const ProtocolError& e) {
        // A malformed message: this connection ends, the server goes on.
        trace(std::string("DROPPED a malformed message: ") + e.what());
    } catch (const IoError&) {
    } catch (const TlsError& e) {
        trace(std::string("DROPPED by TLS: ") + e.what());
    } catch (const std::exception& e) {
        trace(std::string("DROPPED by an error: ") + e.what());
    } catch (...) {
        trace("DROPPED by an unknown error");
    }
}

// --- Packet input --------------------------------------------------------------------------------

// Before the login, waits for input until the login time-out is over; false when it is over, so
// that clients which never log in cannot hold threads and descriptors for ever.
bool Connection::waitBeforeLogin() {
    if (ctx_.loginTimeoutSeconds <= 0) return true;
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(loginDeadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, int(std::min<long long>(left.count(), 60000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // let recv report the error
    }
}

// Reads what the socket has (through TLS while it carries the connection); 0 or less at end of
// stream.
long Connection::receive(uint8_t* to, size_t n) {
    const auto raw = [this](uint8_t* buf, size_t size) -> long {
        ssize_t got;
        do got = ::recv(fd_, buf, size, 0);
        while (got < 0 && errno == EINTR);
        return long(got);
    };
    if (tls_ && tls_->established()) return long(tls_->decrypt(to, n, raw));
    return raw(to, n);
}

// Reads exactly n bytes through the buffer; false at end of stream. A read may return half a packet.
bool Connection::readExact(uint8_t* to, size_t n) {
    while (n > 0) {
        if (inPos_ == inEnd_) {
            // The thread sleeps in the kernel until the client sends: polling for the next
            // request would take the processor from the client on a small machine.
            if (!loggedIn_ && !(tls_ && tls_->pending()) && !waitBeforeLogin()) return false;
            long got = receive(inBuf_.data(), inBuf_.size());
            if (got <= 0) return false;
            inPos_ = 0;
            inEnd_ = size_t(got);
        }
        size_t take = std::min(n, inEnd_ - inPos_);
        std::memcpy(to, inBuf_.data() + inPos_, take);
        inPos_ += take;
        to += take;
        n -= take;
    }
    return true;
}

// Reads one message (all its packets up to end-of-message) into type_ and message_. False when
// the client closed the connection between messages; throws ProtocolError on a malformed packet.
bool Connection::readMessage() {
    message_.clear();
    bool first = true;
    for (;;) {
        uint8_t h[8];
        if (!readExact(h, 8)) {
            if (first) return false;
            throw ProtocolError("connection closed inside a message");
        }
        uint8_t type = h[0], status = h[1];
        size_t length = size_t(h[2]) << 8 | h[3];
        if (length < 8 || length > maxIncoming_) throw ProtocolError("bad packet length");
        if (type == ATTENTION && !first)
            message_.clear();  // the client gave up on this request
        else if (!first && type != type_)
            throw ProtocolError("packet type changed inside a message");
        type_ = type;
        size_t at = message_.size();
        if (at + length - 8 > kMaxMessage) throw ProtocolError("request too large");
        message_.resize(at + length - 8);
        if (!readExact(message_.data() + at, length - 8)) throw ProtocolError("connection closed inside a packet");
        first = false;
        if (loginOnly_ && tls_ && tls_->established()) endTls();
        if (status & 0x02) {  // the client cancelled this message: forget it and read the next
            message_.clear();
            first = true;
            continue;
        }
        if ((status & 0x01) || type == ATTENTION) return true;
    }
}

// --- Reply output --------------------------------------------------------------------------------

// Cuts the pending tokens into packets and sends them. Unless final, keeps back the tail that
// does not fill a whole packet (the last packet of a reply carries the end-of-message bit).
void Connection::flush(bool final) {
    const size_t payload = packetSize_ - 8;
    size_t off = 0;
    wire_.clear();
    while (out_.size() - off > payload || (final && off < out_.size())) {
        size_t n = std::min(payload, out_.size() - off);
        bool last = final && off + n == out_.size();
        size_t len = n + 8;
        char h[8] = {char(REPLY),      char(last ? 0x01 : 0x00),
                     char(len >> 8),   char(len),
                     char(spid_ >> 8), char(spid_),
                     char(packetId_),  0};
        packetId_ = uint8_t(packetId_ + 1);
        wire_.append(h, 8);
        wire_.append(out_, off, n);
        off += n;
    }
    out_.erase(0, off);
    if (!wire_.empty()) {
        // A distant server modelled: the first packet of every reply waits the configured latency.
        if (!replyBegun_ && ctx_.latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ctx_.latencyMs));
        replyBegun_ = true;
        sendAll(wire_.data(), wire_.size());
    }
    if (final) replyBegun_ = false;
}

void Connection::sendAll(const char* data, size_t n) {
    std::string records;
    if (encrypted_ && tls_) {
        tls_->encrypt(data, n, records);
        data = records.data();
        n = records.size();
    }
    while (n > 0) {
        ssize_t sent = ::send(fd_, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) throw IoError{};
        data += sent;
        n -= size_t(sent);
    }
}

void Connection::trace(const std::string& line) {
    if (ctx_.trace) ctx_.trace->line(line);
}

// --- Tokens --------------------------------------------------------------------------------------

void Connection::writeDone(uint8_t token, uint16_t status, uint16_t curCmd, uint64_t count) {
    Writer w(out_);
    w.u8(token);
    w.u16(status);
    w.u16(curCmd);
    if (version_ >= kTds72)
        w.u64(count);
    else
        w.u32(uint32_t(count));
}

void Connection::writeMessage(const Message& m) {
    Writer w(out_);
    w.u8(m.cls > 10 ? TOK_ERROR : TOK_INFO);
    size_t at = w.size();
    w.u16(0);
    w.u32(uint32_t(m.number));
    w.u8(m.state);
    w.u8(m.cls);
    w.usvarchar(m.text);
    w.bvarchar(ctx_.serverName);
    w.bvarchar(m.procedure);
    if (version_ >= kTds72)
        w.u32(uint32_t(m.line));
    else
        w.u16(uint16_t(m.line));
    w.patch16(at, uint16_t(w.size() - at - 2));
}

void Connection::writeError(int32_t number, uint8_t cls, uint8_t state, const std::string& text) {
    Message m;
    m.number = number;
    m.cls = cls;
    m.state = state;
    m.text = text;
    writeMessage(m);
}

// A security token for the client: SSPI, its length in two bytes.
void Connection::writeSspi(const std::string& token) {
    if (token.size() > 0xFFFF) throw ProtocolError("security token too long");
    Writer w(out_);
    w.u8(TOK_SSPI);
    w.u16(uint16_t(token.size()));
    out_.append(token);
}

void Connection::writeEnvChange(uint8_t type, const std::string& newValue, const std::string& oldValue) {
    Writer w(out_);
    w.u8(TOK_ENVCHANGE);
    size_t at = w.size();
    w.u16(0);
    w.u8(type);
    w.bvarchar(newValue);
    w.bvarchar(oldValue);
    w.patch16(at, uint16_t(w.size() - at - 2));
}

void Connection::writeEnvChangeBytes(uint8_t type, const void* newValue, size_t newLen, const void* oldValue,
                                     size_t oldLen) {
    Writer w(out_);
    w.u8(TOK_ENVCHANGE);
    w.u16(uint16_t(1 + 1 + newLen + 1 + oldLen));
    w.u8(type);
    w.u8(uint8_t(newLen));
    w.bytes(newValue, newLen);
    w.u8(uint8_t(oldLen));
    w.bytes(oldValue, oldLen);
}

void Connection::writeReturnStatus(int32_t status) {
    Writer w(out_);
    w.u8(TOK_RETURNSTATUS);
    w.u32(uint32_t(status));
}

void Connection::writeReturnValue(uint16_t ordinal, const std::string& name, const Value& v) {
    Writer w(out_);
    w.u8(TOK_RETURNVALUE);
    w.u16(ordinal);
    w.bvarchar(name);
    w.u8(0x01);  // an output parameter
    if (version_ >= kTds72)
        w.u32(0);
    else
        w.u16(0);
    w.u16(0x0001);  // nullable
    WireColumn c = IntColumn();
    WriteTypeInfo(out_, c, version_);
    WriteValue(out_, v, c);
}

// Writes the engine's reply items. In a batch each statement ends with DONE; inside an RPC with
// DONEINPROC, and the caller ends the reply with DONEPROC. Every DONE but the reply's last carries
// DONE_MORE, and a result set is always closed by a DONE before anything else follows.
void Connection::writeItems(const std::vector<Item>& items, Context context) {
    const uint8_t doneToken = context == Context::Batch ? TOK_DONE : TOK_DONEINPROC;
    bool errorSinceDone = false;
    for (size_t k = 0; k < items.size(); ++k) {
        const Item& it = items[k];
        const bool lastItem = k + 1 == items.size();
        switch (it.kind) {
        case Item::Kind::ResultSet: {
            if (it.columns.empty()) break;
            WriteColMetadata(out_, it.columns, it.rows, version_, wireColumns_, session_->collation());
            for (const auto& row : it.rows) {
                WriteRow(out_, row, wireColumns_);
                if (out_.size() >= kStreamThreshold) flush(false);
            }
            if (lastItem || items[k + 1].kind != Item::Kind::Done) {
                bool final = lastItem && context == Context::Batch;
                writeDone(doneToken, uint16_t((final ? DONE_FINAL : DONE_MORE) | DONE_COUNT), 0xC1, it.rows.size());
                if (final) return;
            }
            break;
        }
        case Item::Kind::Done: {
            bool final = lastItem && context == Context::Batch;
            uint16_t status = final ? DONE_FINAL : DONE_MORE;
            if (it.hasCount) status |= DONE_COUNT;
            if (it.error || errorSinceDone) status |= DONE_ERROR;
            if (it.error || errorSinceDone) rpcError_ = true;
            bool afterRows = k > 0 && items[k - 1].kind == Item::Kind::ResultSet;
            writeDone(doneToken, status, afterRows ? 0xC1 : 0, it.hasCount ? uint64_t(it.count) : 0);
            errorSinceDone = false;
            if (final) return;
            break;
        }
        case Item::Kind::Message:
            writeMessage(it.message);
            if (it.message.cls > 10) {
                errorSinceDone = true;
                rpcError_ = true;
            }
            break;
        case Item::Kind::DatabaseChanged:
            writeEnvChange(1, it.newDatabase, it.oldDatabase);
            if (it.collation) writeEnvChangeBytes(7, CollationById(it.collation).wire, 5, nullptr, 0);
            break;
        case Item::Kind::TransactionBegan:
            // the descriptor the client sends back in its requests' headers
            if (transaction_ == 0) {
                transaction_ = nextTransaction_++;
                writeEnvChangeBytes(8, &transaction_, 8, nullptr, 0);
            }
            break;
        case Item::Kind::TransactionCommitted:
        case Item::Kind::TransactionRolledBack:
            if (transaction_ != 0) {
                const uint64_t old = transaction_;
                transaction_ = 0;
                writeEnvChangeBytes(it.kind == Item::Kind::TransactionCommitted ? 9 : 10, nullptr, 0, &old, 8);
            }
            break;
        }
        if (out_.size() >= kStreamThreshold) flush(false);
    }
    if (context == Context::Batch) writeDone(TOK_DONE, errorSinceDone ? DONE_ERROR : DONE_FINAL, 0, 0);
}

// Ends an RPC's reply: its return status and the final DONEPROC.
void Connection::finishRpc(bool error) {
    writeReturnStatus(error ? 1 : 0);
    writeDone(TOK_DONEPROC, error ? DONE_ERROR : DONE_FINAL, 0, 0);
}

// Ends the reply of an RPC whose statements ran. A statement that failed carried DONE_ERROR on its
// own DONEINPROC and the return status tells the caller; the procedure itself ran to its end, so
// its DONEPROC is final without the error bit (a client would otherwise report a second error
// without a message). The bit stays for calls that could not run at all (finishRpc).
void Connection::finishStatements(bool failed) {
    writeReturnStatus(failed ? 1 : 0);
    writeDone(TOK_DONEPROC, DONE_FINAL, 0, 0);
}

// --- Login ---------------------------------------------------------------------------------------

// Answers PRELOGIN: encryption not supported. A client that insists on encryption gets the answer
// and is then disconnected. False when the connection is to close.
bool Connection::handlePrelogin() {
    if (tlsHandshake_) return handleTlsHandshake();
    if (loginEncrypted_) return false;  // a second PRELOGIN after the handshake
    Reader r(message_.data(), message_.size());
    uint8_t clientEncryption = 0x02;
    for (;;) {
        uint8_t token = r.u8();
        if (token == 0xFF) break;
        uint16_t offset = r.u16be(), length = r.u16be();
        if (size_t(offset) + length > message_.size()) throw ProtocolError("bad PRELOGIN option");
        if (token == 0x01 && length >= 1) clientEncryption = message_[offset];
    }
    std::string& o = out_;
    o.clear();
    // VERSION, ENCRYPTION, INSTOPT, THREADID, MARS; the option table takes 5 * 5 + 1 bytes.
    // clang-format off
    const uint8_t table[] = {0x00, 0, 26, 0, 6,  0x01, 0, 32, 0, 1, 0x02, 0, 33, 0, 1,
                             0x03, 0, 34, 0, 0,  0x04, 0, 34, 0, 1, 0xFF};
    o.append(reinterpret_cast<const char*>(table), sizeof table);
    const uint8_t answer = encryptionAnswer(clientEncryption);
    const uint8_t data[] = {16, 0, 0x07, 0xD0, 0, 0,  // server version 16.0.2000
                            answer,                    // encryption
                            0x00,                      // instance name matches
                            0x00};                     // MARS off
    // clang-format on
    if (ctx_.tls && ctx_.forceEncryption && clientEncryption == 0x02) {
        // SQL Server with forced encryption ends the connection of a client that cannot encrypt.
        trace("DROPPED a client that does not encrypt (encryption is forced)");
        return false;
    }
    o.append(reinterpret_cast<const char*>(data), sizeof data);
    flush(true);
    if (answer == 0x02) return clientEncryption != 0x01 && clientEncryption != 0x03;
    tls_ = std::make_unique<TlsSession>(*ctx_.tls);
    tlsHandshake_ = true;
    loginOnly_ = answer == 0x00;
    return true;
}

// The ENCRYPTION byte of the PRELOGIN answer: 0x02 (not supported) without a certificate; with one,
// 0x00 (the login alone encrypted) to a client that only offers it, 0x01 (everything) to a client
// that wants it, 0x03 (required, everything) from a forcing server to a client that only offers it.
uint8_t Connection::encryptionAnswer(uint8_t clientEncryption) const {
    if (!ctx_.tls || clientEncryption == 0x02) return 0x02;
    if (clientEncryption == 0x01 || clientEncryption == 0x03) return 0x01;
    return ctx_.forceEncryption ? 0x03 : 0x00;
}

// One step of the TLS handshake: the client's PRELOGIN message holds TLS bytes; the server's answer
// goes back in PRELOGIN packets. Once the handshake is done, TLS records travel bare.
bool Connection::handleTlsHandshake() {
    std::string reply;
    const bool done = tls_->handshake(message_.data(), message_.size(), reply);
    const size_t payload = packetSize_ - 8;
    wire_.clear();
    for (size_t off = 0; off < reply.size();) {
        size_t n = std::min(payload, reply.size() - off);
        size_t len = n + 8;
        bool last = off + n == reply.size();
        char h[8] = {char(PRELOGIN), char(last ? 0x01 : 0x00), char(len >> 8), char(len), 0, 0, char(packetId_), 0};
        packetId_ = uint8_t(packetId_ + 1);
        wire_.append(h, 8);
        wire_.append(reply, off, n);
        off += n;
    }
    if (!wire_.empty()) sendAll(wire_.data(), wire_.size());
    if (done) {
        tlsHandshake_ = false;
        loginEncrypted_ = true;
        encrypted_ = !loginOnly_;
    }
    return true;
}

// Ends TLS after the client's encrypted login packet: from here on both sides talk in the clear.
// Bytes the TLS session had received beyond its records are plain TDS and stay for reading.
void Connection::endTls() {
    const std::string rest = tls_->leftover();
    tls_.reset();
    loginOnly_ = false;
    if (rest.empty()) return;
    std::memmove(inBuf_.data(), inBuf_.data() + inPos_, inEnd_ - inPos_);
    inEnd_ -= inPos_;
    inPos_ = 0;
    if (rest.size() > inBuf_.size() - inEnd_) throw ProtocolError("too many bytes after the encrypted login");
    std::memcpy(inBuf_.data() + inEnd_, rest.data(), rest.size());
    inEnd_ += rest.size();
}

// Checks LOGIN7 and answers it; false when the login failed and the connection is to close.
bool Connection::handleLogin() {
    Reader r(message_.data(), message_.size());
    uint32_t length = r.u32();
    if (length > message_.size() || length < 86) throw ProtocolError("bad LOGIN7 length");
    uint32_t clientVersion = r.u32();
    uint32_t packetSize = r.u32();
    r.skip(12);  // client program version, process id, connection id
    r.u8();      // option flags 1
    uint8_t flags2 = r.u8();
    r.skip(2 + 8);  // type flags, option flags 3, time zone, LCID
    auto field = [&](size_t at, std::string* value, bool password) {
        Reader f(message_.data() + at, 4);
        uint16_t off = f.u16(), chars = f.u16();
        if (size_t(off) + size_t(chars) * 2 > length) throw ProtocolError("LOGIN7 field outside the record");
        if (!value) return;
        std::vector<uint8_t> bytes(message_.begin() + off, message_.begin() + off + chars * 2);
        if (password)
            for (uint8_t& b : bytes) {
                b ^= 0xA5;
                b = uint8_t(b << 4 | b >> 4);
            }
        *value = Utf16ToUtf8(bytes.data(), bytes.size());
        if (password) {  // no copy of the password outlives the check
            std::fill(bytes.begin(), bytes.end(), 0);
            std::fill(message_.begin() + off, message_.begin() + off + chars * 2, 0);
        }
    };
    std::string user, password, app, database;
    field(40, &user, false);
    field(44, &password, true);
    field(48, &app, false);
    field(68, &database, false);

    if (clientVersion >= 0x74000000)
        version_ = kTds74;
    else if (clientVersion >= 0x730A0003)
        version_ = clientVersion >= kTds73 ? kTds73 : 0x730A0003;
    else if (clientVersion >= kTds72)
        version_ = kTds72;
    else if (clientVersion >= 0x71000000)
        version_ = kTds71;
    else
        throw ProtocolError("TDS versions before 7.1 are not served");

    if (flags2 & 0x80) {  // integrated (Windows) authentication: GSSAPI checks the client's token
        std::fill(password.begin(), password.end(), '\0');
        Reader f(message_.data() + 78, 4);
        uint16_t off = f.u16();
        size_t size = f.u16();
        if (size == 0xFFFF && length >= 94) size = Reader(message_.data() + 90, 4).u32();
        if (size_t(off) + size > length) throw ProtocolError("LOGIN7 security token outside the record");
        if (!ctx_.integratedLogins) {  // no service principals (no --keytab): no such account here
            trace("LOGIN integrated refused: the server has no keytab");
            return refuseLogin(18456, "Login failed for user ''.", nullptr);
        }
        sspi_ = std::make_unique<SspiAcceptor>();
        sspiDatabase_ = database;
        sspiApp_ = app;
        sspiPacketSize_ = packetSize;
        return handleSspi(message_.data() + off, size);
    }

    trace("LOGIN user=" + user + " database=" + (database.empty() ? std::string("(default)") : database) +
          " app=" + app);

    bool known = false;
    std::string login;  // the name as the logins file spells it
    for (const auto& [u, p] : ctx_.logins)
        if (Lower(u) == Lower(user) && p == password) {
            known = true;
            login = u;
        }
    std::fill(password.begin(), password.end(), '\0');
    if (!known) return refuseLogin(18456, "Login failed for user '" + user + "'.", nullptr);
    ServerRole role = ServerRole::SysAdmin;
    for (const auto& [u, r] : ctx_.roles)
        if (u == login) role = r;
    return acceptLogin(user, login, role, database, packetSize, std::string());
}

// Takes a security token of an integrated login: sends GSSAPI's answer back while the context
// needs more, logs the client in under its principal once it is complete. False when the login
// failed and the connection is to close.
bool Connection::handleSspi(const uint8_t* token, size_t size) {
    std::string reply;
    SspiAcceptor::Step step = sspi_->step(token, size, &reply);
    if (step == SspiAcceptor::Step::Failed) {
        trace("LOGIN integrated refused: the token does not verify: " + sspi_->failure());
        sspi_.reset();
        return refuseLogin(18452, kUntrustedDomain, nullptr);
    }
    if (step == SspiAcceptor::Step::Continue) {
        out_.clear();
        writeSspi(reply);
        flush(true);
        return true;
    }
    const std::string principal = sspi_->principal();
    sspi_.reset();
    trace("LOGIN user=" + principal + " (integrated) database=" +
          (sspiDatabase_.empty() ? std::string("(default)") : sspiDatabase_) + " app=" + sspiApp_);
    const WindowsLogin* known = nullptr;
    for (const WindowsLogin& login : ctx_.windowsLogins)
        if (Lower(login.principal) == Lower(principal)) known = &login;
    if (!known) return refuseLogin(18456, "Login failed for user '" + principal + "'.", nullptr);
    return acceptLogin(principal, known->principal, known->role, sspiDatabase_, sspiPacketSize_, reply);
}

// Answers a refused login: the message (after the first one, when there is one) and DONE.
bool Connection::refuseLogin(int32_t number, const std::string& text, const Message* first) {
    out_.clear();
    if (first) writeMessage(*first);
    writeError(number, 14, 1, text);
    writeDone(TOK_DONE, DONE_ERROR, 0, 0);
    flush(true);
    return false;
}

// Opens the session of a login that was checked and answers LOGINACK: user as the client named
// it, login as the server spells it; sspiReply is the last security token of an integrated login,
// sent first.
bool Connection::acceptLogin(const std::string& user, const std::string& login, ServerRole role,
                             const std::string& database, uint32_t packetSize, const std::string& sspiReply) {
    Message error;
    session_ = ctx_.engine->openSession(database, login, role, &error);
    if (!session_) return refuseLogin(18456, "Login failed for user '" + user + "'.", &error);
    session_->cancelled = [this] { return clientCancelled(); };
    // the descriptor stays open while the session lives (the server closes it after this connection)
    session_->endConnection = [fd = fd_] { ::shutdown(fd, SHUT_RDWR); };
    session_->setEncrypted(encrypted_);
    user_ = user;

    packetSize_ = packetSize == 0 ? 4096 : std::clamp<size_t>(packetSize, 512, 32767);
    out_.clear();
    if (!sspiReply.empty()) writeSspi(sspiReply);
    const std::string db = session_->database();
    writeEnvChange(1, db, "master");
    Message info;
    info.cls = 0;
    info.number = 5701;
    info.state = 2;
    info.text = "Changed database context to '" + db + "'.";
    writeMessage(info);
    writeEnvChangeBytes(7, CollationById(session_->collation()).wire, 5, nullptr, 0);
    writeEnvChange(2, "us_english", "");
    info.number = 5703;
    info.state = 1;
    info.text = "Changed language setting to us_english.";
    writeMessage(info);
    {
        Writer w(out_);
        w.u8(TOK_LOGINACK);
        size_t at = w.size();
        w.u16(0);
        w.u8(1);  // SQL interface
        w.u8(uint8_t(version_ >> 24));
        w.u8(uint8_t(version_ >> 16));
        w.u8(uint8_t(version_ >> 8));
        w.u8(uint8_t(version_));
        w.bvarchar("Microsoft SQL Server");
        w.u8(16);
        w.u8(0);
        w.u8(0x07);
        w.u8(0xD0);  // 16.0.2000
        w.patch16(at, uint16_t(w.size() - at - 2));
    }
    writeEnvChange(4, std::to_string(packetSize_), "4096");
    writeDone(TOK_DONE, DONE_FINAL, 0, 0);
    flush(true);
    loggedIn_ = true;
    maxIncoming_ = packetSize_;
    return true;
}

// --- Requests ------------------------------------------------------------------------------------

// Skips ALL_HEADERS (TDS 7.2 and later); returns the offset where the request proper starts.
size_t Connection::skipAllHeaders(Reader& r) {
    if (version_ < kTds72) return 0;
    uint32_t total = r.u32();
    if (total < 4 || total > message_.size()) throw ProtocolError("bad ALL_HEADERS length");
    r.skip(total - 4);
    return total;
}

void Connection::handleBatch() {
    Reader r(message_.data(), message_.size());
    skipAllHeaders(r);
    if (r.left() % 2) throw ProtocolError("odd length of a UTF-16 batch");
    std::string sql = Utf16ToUtf8(r.pos(), r.left());
    trace("BATCH " + sql);
    out_.clear();
    std::vector<Item> items;
    try {
        items = ctx_.engine->execute(*session_, sql, {});
    } catch (const std::exception& e) {
        items = {failureMessage(e)};
    }
    writeItems(items, Context::Batch);
    flush(true);
}

// The rows of a bulk copy, after INSERT BULK: COLMETADATA, ROW tokens, perhaps a DONE. The engine
// inserts them into the table INSERT BULK named.
void Connection::handleBulkLoad() {
    Reader r(message_.data(), message_.size());
    out_.clear();
    if (r.u8() != TOK_COLMETADATA) throw ProtocolError("bulk load without COLMETADATA");
    uint16_t count = r.u16();
    if (count == 0 || count == 0xFFFF) throw ProtocolError("bulk load without columns");
    std::vector<Param> columns(count);
    std::vector<std::string> typeInfos(count);  // each column's type byte and TYPE_INFO
    std::vector<std::vector<Value>> rows;
    try {
        for (auto& c : columns) {
            size_t k = size_t(&c - columns.data());
            if (version_ >= kTds72)
                r.u32();  // user type
            else
                r.u16();
            r.u16();  // flags
            const uint8_t* at = r.pos();
            uint8_t type = r.u8();
            size_t length = 0;
            try {
                length = TypeInfoLength(type);
            } catch (const UnsupportedParam&) {
                throw UnsupportedParam(int(k) + 1, "", type);
            }
            r.bytes(length);
            typeInfos[k].assign(reinterpret_cast<const char*>(at), size_t(r.pos() - at));
            if (type == 0x23 || type == 0x63) {  // text, ntext: the table's name follows
                uint16_t n = r.u16();
                r.bytes(size_t(n) * 2);
            }
            uint8_t nameLen = r.u8();
            c.name = Utf16ToUtf8(r.bytes(size_t(nameLen) * 2), size_t(nameLen) * 2);
        }
        while (!r.atEnd()) {
            uint8_t token = r.u8();
            if (token == TOK_DONE) {
                r.bytes(version_ >= kTds72 ? 12 : 8);
                continue;
            }
            if (token != TOK_ROW) throw ProtocolError("unexpected token in a bulk load");
            std::vector<Value> row;
            row.reserve(count);
            for (size_t k = 0; k < count; ++k) {
                Reader ti(reinterpret_cast<const uint8_t*>(typeInfos[k].data()), typeInfos[k].size());
                Param v;
                ReadTypedValue(ti, r, version_, int(k) + 1, v, true);
                if (rows.empty()) columns[k].type = v.type;  // the values' types, by their TYPE_INFOs
                row.push_back(std::move(v.value));
            }
            rows.push_back(std::move(row));
        }
    } catch (const UnsupportedParam& e) {
        // a type or code page the stand-in cannot read: the load is refused, the connection goes on
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", e.type);
        trace("BULK LOAD (unsupported column type)");
        writeError(4816, 16, 1,
                   e.codePage ? "Invalid column type from bcp client for colid " + std::to_string(e.ordinal) +
                                    " (code page " + std::to_string(e.codePage) + ")."
                              : std::string("Invalid column type from bcp client for colid ") +
                                    std::to_string(e.ordinal) + " (type " + hex + ").");
        writeDone(TOK_DONE, DONE_ERROR, 0, 0);
        flush(true);
        return;
    }
    trace("BULK LOAD " + std::to_string(count) + " columns, " + std::to_string(rows.size()) + " rows");
    std::vector<Item> items;
    try {
        items = ctx_.engine->bulkLoad(*session_, columns, rows);
    } catch (const std::exception& e) {
        items = {failureMessage(e)};
    }
    writeItems(items, Context::Batch);
    if (out_.empty()) writeDone(TOK_DONE, DONE_FINAL, 0, 0);  // a reply always ends with a DONE
    flush(true);
}

bool Connection::clientCancelled() {
    if (cancelSeen_) return true;
    if (inPos_ < inEnd_) return cancelSeen_ = inBuf_[inPos_] == ATTENTION;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    uint8_t type = 0;
    ssize_t n = ::recv(fd_, &type, 1, MSG_PEEK | MSG_DONTWAIT);
    return cancelSeen_ = n == 0 || (n == 1 && type == ATTENTION);
}

void Connection::handleAttention() {
    cancelSeen_ = false;
    trace("ATTENTION");
    out_.clear();
    writeDone(TOK_DONE, DONE_ATTN, 0, 0);
    flush(true);
}

// Transaction manager requests: begin, commit and rollback (commit and rollback may begin the
// next transaction at once). Answered as SQL Server does, with the transaction ENVCHANGEs.
void Connection::handleTransaction() {
    Reader r(message_.data(), message_.size());
    skipAllHeaders(r);
    uint16_t request = r.u16();
    out_.clear();
    auto bvarchar = [&] {
        uint8_t n = r.u8();
        r.skip(size_t(n) * 2);
    };
    bool failed = false;
    // Writes the engine's messages for the request; true when it succeeded.
    auto reply = [&](std::vector<Item> items) {
        bool ok = true;
        for (const Item& it : items) {
            if (it.kind == Item::Kind::Message) {
                writeMessage(it.message);
                ok &= it.message.cls <= 10;
            } else if (it.kind == Item::Kind::Done) {
                ok &= !it.error;
            }
        }
        failed |= !ok;
        return ok;
    };
    auto begin = [&] {
        if (!reply(ctx_.engine->beginTransaction(*session_))) return;
        transaction_ = nextTransaction_++;
        writeEnvChangeBytes(8, &transaction_, 8, nullptr, 0);
    };
    try {
        if (request == 5) {
            trace("TM begin");
            r.u8();  // isolation level
            bvarchar();
            begin();
        } else if (request == 7 || request == 8) {
            trace(request == 7 ? "TM commit" : "TM rollback");
            bvarchar();
            uint8_t flags = r.u8();
            uint64_t old = transaction_;
            bool ok = reply(request == 7 ? ctx_.engine->commitTransaction(*session_)
                                         : ctx_.engine->rollbackTransaction(*session_));
            if (ok) {
                transaction_ = 0;
                writeEnvChangeBytes(request == 7 ? 9 : 10, nullptr, 0, &old, 8);
                if (flags & 0x01) {  // and begin the next transaction at once
                    r.u8();
                    bvarchar();
                    begin();
                }
            }
        } else {
            trace("TM request " + std::to_string(request));
            writeError(8009, 16, 1,
                       "The transaction manager request " + std::to_string(request) + " is not supported.");
            failed = true;
        }
    } catch (const ProtocolError&) {
        throw;
    } catch (const std::exception& e) {
        writeError(request == 8 ? 3903 : 3902, 16, 1, e.what());
        failed = true;
    }
    writeDone(TOK_DONE, failed ? DONE_ERROR : DONE_FINAL, 0, 0);
    flush(true);
}

void Connection::handleRpc() {
    Reader r(message_.data(), message_.size());
    skipAllHeaders(r);
    std::vector<Param>& params = rpcParams_;
    out_.clear();
    bool more = true;
    while (more) {
        uint16_t nameLen = r.u16();
        uint16_t procId = 0;
        std::string procName;
        if (nameLen == 0xFFFF) {
            procId = r.u16();
        } else {
            procName = Utf16ToUtf8(r.bytes(size_t(nameLen) * 2), size_t(nameLen) * 2);
        }
        r.u16();  // option flags
        params.clear();
        bool unsupported = false;
        int badOrdinal = 0;
        std::string badName;
        uint8_t badType = 0;
        int badCodePage = 0;
        uint32_t badLcid = 0;
        more = false;
        while (!r.atEnd()) {
            uint8_t next = *r.pos();
            if ((version_ >= kTds72 && (next == 0xFF || next == 0xFE)) || (version_ < kTds72 && next == 0x80)) {
                r.u8();  // another RPC follows in the same request
                more = !r.atEnd();
                break;
            }
            try {
                params.push_back(ReadParam(r, version_, int(params.size()) + 1));
            } catch (const UnsupportedParam& e) {
                badOrdinal = e.ordinal;
                badName = e.name;
                badType = e.type;
                badCodePage = e.codePage;
                badLcid = e.lcid;
                unsupported = true;
                break;
            }
        }
        if (unsupported) {
            // The rest of the request cannot be parsed past a type we do not know.
            trace("RPC " + (procName.empty() && procId < 16 ? std::string(kProcNames[procId]) : procName) +
                  " (unsupported parameter type)");
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", badType);
            if (badCodePage != 0) {
                // SQL Server would take it; the stand-in has no table for that code page and says so.
                char lcid[16];
                std::snprintf(lcid, sizeof lcid, "0x%04X", unsigned(badLcid));
                writeError(50000, 16, 1,
                           "Parameter " + std::to_string(badOrdinal) + " (\"" + badName +
                               "\"): the stand-in cannot read character data in code page " +
                               std::to_string(badCodePage) + " (collation LCID " + lcid +
                               "); it reads code pages 1251 and 1252 and UTF-8. Send the value as nvarchar.");
            } else
                writeError(8009, 16, 1,
                           "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream "
                           "is incorrect. Parameter " +
                               std::to_string(badOrdinal) + " (\"" + badName + "\"): Data type " + hex +
                               " is unknown.");
            writeDone(TOK_DONEPROC, DONE_ERROR, 0, 0);
            flush(true);
            return;
        }
        // SQL Server's limits on what a request may carry: refused as a whole, the connection goes on.
        std::string refusal;
        if (params.size() > kMaxParams)
            refusal = "The incoming request has too many parameters. The server supports a maximum of 2100 parameters. "
                      "Reduce the number of parameters and resend the request.";
        for (size_t k = 0; k < params.size() && refusal.empty(); ++k) {
            const Value& v = params[k].value;
            if (v.kind == Value::Kind::Float && !std::isfinite(v.f))
                refusal =
                    "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is incorrect. "
                    "Parameter " +
                    std::to_string(k + 1) + " (\"" + params[k].name +
                    "\"): The supplied value is not "
                    "a valid instance of data type float. Check the source data for invalid values. An example of an "
                    "invalid value is data of numeric type with scale greater than precision.";
        }
        if (!refusal.empty()) {
            trace("RPC " + (procName.empty() && procId < 16 ? std::string(kProcNames[procId]) : procName) +
                  " (refused)");
            writeError(params.size() > kMaxParams ? 8003 : 8023, 16, params.size() > kMaxParams ? 1 : 4, refusal);
            writeDone(TOK_DONEPROC, DONE_ERROR, 0, 0);
            flush(true);
            return;
        }
        rpcError_ = false;
        runRpc(procId, procName, params);
        if (cancelSeen_) break;  // the client cancelled: the calls after this one do not run
        if (more) {
            // Another RPC follows in this reply: its DONEPROC, the last token written, gets DONE_MORE.
            const size_t doneSize = version_ >= kTds72 ? 13 : 9;
            if (out_.size() >= doneSize && uint8_t(out_[out_.size() - doneSize]) == TOK_DONEPROC)
                out_[out_.size() - doneSize + 1] = char(out_[out_.size() - doneSize + 1] | DONE_MORE);
        }
    }
    flush(true);
}

// Runs one RPC by id or name; appends its whole reply, ending with DONEPROC.
void Connection::runRpc(uint16_t procId, const std::string& procName, std::vector<Param>& params) {
    std::string name = procName;
    if (name.empty()) name = procId < 16 ? kProcNames[procId] : "";
    std::string key = Lower(name);
    if (auto dot = key.rfind('.'); dot != std::string::npos) key = key.substr(dot + 1);
    if (key == "sp_executesql") return rpcExecuteSql(params);
    if (key == "sp_prepare") return rpcPrepare(params, false);
    if (key == "sp_prepexec") return rpcPrepare(params, true);
    if (key == "sp_execute") return rpcExecute(params);
    if (key == "sp_unprepare") return rpcUnprepare(params);
    std::string t = "RPC " + (name.empty() ? "#" + std::to_string(procId) : name);
    for (const auto& p : params) t += " " + p.name + "=" + ValueLiteral(p.value);
    trace(t);
    writeError(2812, 16, 62, "Could not find stored procedure '" + name + "'.");
    finishRpc(true);
}

// Pairs the values of an RPC (from params[first] on, by name or else by position) with the
// declared parameters. Writes SQL Server's error and returns false when they do not match.
bool Connection::bindValues(const std::vector<Param>& declared, std::vector<Param>& values, size_t first,
                            const std::string& sql, const std::string& declaration, std::vector<Param>& bound) {
    bound = declared;
    std::vector<bool> given(declared.size(), false);
    std::unordered_map<std::string, size_t> byKey;  // filled at the first value given by name
    size_t position = 0;
    for (size_t k = first; k < values.size(); ++k) {
        Param& v = values[k];
        size_t at = declared.size();
        if (!v.name.empty()) {
            if (byKey.empty())
                for (size_t d = 0; d < declared.size(); ++d) byKey.emplace(ParamKey(declared[d].name), d);
            auto it = byKey.find(ParamKey(v.name));
            if (it != byKey.end()) at = it->second;
            if (at == declared.size()) {
                writeError(8145, 16, 1, v.name + " is not a parameter for procedure sp_executesql.");
                return false;
            }
        } else {
            at = position;
            if (at >= declared.size()) {
                writeError(8144, 16, 2, "Procedure or function sp_executesql has too many arguments specified.");
                return false;
            }
        }
        ++position;
        bound[at].value = std::move(v.value);
        given[at] = true;
    }
    for (size_t d = 0; d < declared.size(); ++d) {
        if (!given[d]) {
            writeError(8178, 16, 1,
                       "The parameterized query '(" + declaration.substr(0, 200) + ")" + sql.substr(0, 200) +
                           "' expects the parameter '" + declared[d].name + "', which was not supplied.");
            return false;
        }
    }
    return true;
}

namespace {

std::string ParamsText(const std::vector<Param>& params) {
    std::string t;
    for (const auto& p : params) {
        if (!t.empty()) t += ", ";
        t += p.name + " " + TypeName(p.type) + "=" + ValueLiteral(p.value);
    }
    return t;
}

std::vector<Item> Run(Engine& engine, Session& session, const std::string& sql, const std::vector<Param>& params,
                      bool describeOnly) {
    try {
        return describeOnly ? engine.describe(session, sql, params) : engine.execute(session, sql, params);
    } catch (const std::exception& e) {
        return {failureMessage(e), Engine::doneItem(true)};
    }
}

}  // namespace

// sp_executesql: statement, optional declaration, then the values.
void Connection::rpcExecuteSql(std::vector<Param>& params) {
    if (params.empty()) {
        trace("RPC sp_executesql");
        writeError(201, 16, 4,
                   "Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied.");
        return finishRpc(true);
    }
    std::string sql = TextOf(params[0]);
    std::string declaration = params.size() > 1 ? TextOf(params[1]) : std::string();
    std::vector<Param> declared;
    Message error;
    if (!declaration.empty() && !ctx_.engine->parseDeclaration(declaration, declared, &error)) {
        trace("RPC sp_executesql sql=" + sql + " decl=" + declaration);
        writeMessage(error);
        return finishRpc(true);
    }
    if (!bindValues(declared, params, 2, sql, declaration, scratch_)) {
        trace("RPC sp_executesql sql=" + sql + " decl=" + declaration);
        return finishRpc(true);
    }
    trace("RPC sp_executesql sql=" + sql + (declaration.empty() ? "" : " decl=" + declaration) +
          (scratch_.empty() ? "" : " params=" + ParamsText(scratch_)));
    writeItems(Run(*ctx_.engine, *session_, sql, scratch_, false), Context::Rpc);
    finishStatements(rpcError_);
}

namespace {

size_t PreparedSize(const std::string& sql, const std::string& declaration, size_t params) {
    return sql.size() + declaration.size() + params * sizeof(Param);
}

}  // namespace

bool Connection::roomForPrepared(size_t bytes) {
    if (prepared_.size() < ctx_.maxPrepared && preparedBytes_ + bytes <= ctx_.maxPreparedBytes) return true;
    writeError(701, 17, 123, "There is insufficient system memory in resource pool 'default' to run this query.");
    return false;
}

// sp_prepare (handle, declaration, statement, options) and sp_prepexec (handle, declaration,
// statement, values): keeps the statement under a new handle, sent back as the first output value.
void Connection::rpcPrepare(std::vector<Param>& params, bool execute) {
    const char* name = execute ? "sp_prepexec" : "sp_prepare";
    if (params.size() < 3) {
        trace(std::string("RPC ") + name);
        writeError(201, 16, 4,
                   std::string("Procedure or function '") + name +
                       "' expects parameter '@stmt', which was not supplied.");
        return finishRpc(true);
    }
    Prepared p;
    p.declaration = TextOf(params[1]);
    p.sql = TextOf(params[2]);
    Message error;
    if (!p.declaration.empty() && !ctx_.engine->parseDeclaration(p.declaration, p.params, &error)) {
        trace(std::string("RPC ") + name + " sql=" + p.sql + " decl=" + p.declaration);
        writeMessage(error);
        writeReturnValue(0, params[0].name, Value::null());
        return finishRpc(true);
    }
    if (!execute) {
        trace("RPC sp_prepare sql=" + p.sql + " decl=" + p.declaration);
        std::vector<Item> items = Run(*ctx_.engine, *session_, p.sql, p.params, true);
        bool failed = false;
        for (const Item& it : items) {
            if (it.kind == Item::Kind::ResultSet && !it.columns.empty()) {
                static const std::vector<std::vector<Value>> noRows;
                WriteColMetadata(out_, it.columns, noRows, version_, wireColumns_, session_->collation());
            } else if (it.kind == Item::Kind::Message) {
                writeMessage(it.message);
                failed |= it.message.cls > 10;
            }
        }
        const size_t size = PreparedSize(p.sql, p.declaration, p.params.size());
        if (!failed && !roomForPrepared(size)) failed = true;
        writeReturnStatus(failed ? 1 : 0);
        if (failed) {
            writeReturnValue(0, params[0].name, Value::null());
        } else {
            int32_t handle = nextHandle_++;
            preparedBytes_ += size;
            prepared_[handle] = std::move(p);
            writeReturnValue(0, params[0].name, Value::integer(handle));
        }
        writeDone(TOK_DONEPROC, failed ? DONE_ERROR : DONE_FINAL, 0, 0);
        return;
    }
    const size_t size = PreparedSize(p.sql, p.declaration, p.params.size());
    if (!roomForPrepared(size)) {
        trace("RPC sp_prepexec sql=" + p.sql + " (not kept)");
        writeReturnValue(0, params[0].name, Value::null());
        return finishRpc(true);
    }
    int32_t handle = nextHandle_++;
    preparedBytes_ += size;
    auto& stored = prepared_[handle] = std::move(p);
    writeReturnValue(0, params[0].name, Value::integer(handle));
    if (!bindValues(stored.params, params, 3, stored.sql, stored.declaration, scratch_)) {
        trace("RPC sp_prepexec handle=" + std::to_string(handle) + " sql=" + stored.sql);
        return finishRpc(true);
    }
    trace("RPC sp_prepexec handle=" + std::to_string(handle) + " sql=" + stored.sql + " decl=" + stored.declaration +
          (scratch_.empty() ? "" : " params=" + ParamsText(scratch_)));
    writeItems(Run(*ctx_.engine, *session_, stored.sql, scratch_, false), Context::Rpc);
    finishStatements(rpcError_);
}

// sp_execute: handle, then the values.
void Connection::rpcExecute(std::vector<Param>& params) {
    int32_t handle = 0;
    auto it = params.empty() || !IntOf(params[0], handle) ? prepared_.end() : prepared_.find(handle);
    if (it == prepared_.end()) {
        trace("RPC sp_execute handle=" + std::to_string(handle));
        writeError(8179, 16, 2, "Could not find prepared statement with handle " + std::to_string(handle) + ".");
        return finishRpc(true);
    }
    const Prepared& p = it->second;
    if (!bindValues(p.params, params, 1, p.sql, p.declaration, scratch_)) {
        trace("RPC sp_execute handle=" + std::to_string(handle));
        return finishRpc(true);
    }
    if (ctx_.trace)
        trace("RPC sp_execute handle=" + std::to_string(handle) +
              (scratch_.empty() ? "" : " params=" + ParamsText(scratch_)));
    writeItems(Run(*ctx_.engine, *session_, p.sql, scratch_, false), Context::Rpc);
    finishStatements(rpcError_);
}

void Connection::rpcUnprepare(std::vector<Param>& params) {
    int32_t handle = 0;
    auto it = params.empty() || !IntOf(params[0], handle) ? prepared_.end() : prepared_.find(handle);
    bool known = it != prepared_.end();
    if (known) {
        preparedBytes_ -= PreparedSize(it->second.sql, it->second.declaration, it->second.params.size());
        prepared_.erase(it);
    }
    trace("RPC sp_unprepare handle=" + std::to_string(handle));
    if (!known) {
        writeError(8179, 16, 4, "Could not find prepared statement with handle " + std::to_string(handle) + ".");
        return finishRpc(true);
    }
    finishRpc(false);
}

}  // namespace standin::tds
