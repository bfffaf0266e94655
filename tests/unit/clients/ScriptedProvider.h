// ScriptedProvider - a small POP3 provider on a loopback port for the POP3
// client's tests: the behaviour a real server will not show on demand
// (no UIDL, "*ENV", refusals at a chosen command, a connection dropped in
// the middle of a reply, absurd STAT counts).
//
// It serves one session at a time on its own thread, keeps its mailbox
// across sessions, and like a real server removes messages marked with
// DELE only when QUIT is accepted. Every command line is recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qelta::testing {

class ScriptedProvider {
public:
    struct Message {
        std::string text;   // lines ending in CR LF
        std::string uidl;
        std::vector<std::string> envelope;   // "*ENV" recipients
        std::string raw;   // when set, sent as is after RETR's "+OK" (its end included)
    };

    // Behaviour switches, set before a session starts.
    bool uidl = true;
    bool env = false;                  // "*ENV" known; else "-ERR " to it
    std::string refuse;                // command prefix answered "-ERR refused"
    std::string dropAfter;             // command prefix: half a reply, then close
    bool dropAtQuit = false;           // close instead of answering QUIT
    std::string statReply;             // replaces the STAT reply when set
    std::string capa;                  // CAPA lines (CR LF each); empty: CAPA unknown
    std::string deleReply;             // replaces DELE's "+OK" when set (nothing marked)
    bool endlessTop = false;           // TOP answers header lines until the peer leaves

    ScriptedProvider() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedProvider() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

    uint16_t Port() const { return port_; }
    void Add(const std::string& text, const std::string& id = "",
             std::vector<std::string> envelope = {}) {
        std::lock_guard<std::mutex> l(mutex_);
        Message m;
        m.text = text;
        m.uidl = id.empty() ? "uid-" + std::to_string(++serial_) : id;
        m.envelope = std::move(envelope);
        messages_.push_back(std::move(m));
    }
    size_t Count() {
        std::lock_guard<std::mutex> l(mutex_);
        return messages_.size();
    }
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> l(mutex_);
        return messages_;
    }
    void SetText(size_t i, const std::string& text) {
        std::lock_guard<std::mutex> l(mutex_);
        messages_.at(i).text = text;
    }
    void SetRaw(size_t i, const std::string& raw) {
        std::lock_guard<std::mutex> l(mutex_);
        messages_.at(i).raw = raw;
    }

    // Commands of all sessions so far, PASS included as sent.
    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> l(mutex_);
        return commands_;
    }
    void ClearCommands() {
        std::lock_guard<std::mutex> l(mutex_);
        commands_.clear();
    }
    bool Saw(const std::string& command) {
        for (const std::string& c : Commands())
            if (c == command) return true;
        return false;
    }

private:
    void Serve() {
        while (!stop_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            Session(fd);
            ::close(fd);
        }
    }

    bool SendAll(int fd, const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool ReadLine(int fd, std::string& buffer, std::string& line) {
        for (;;) {
            const size_t lf = buffer.find('\n');
            if (lf != std::string::npos) {
                line = buffer.substr(0, lf);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                buffer.erase(0, lf + 1);
                return true;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    static std::string Stuffed(const std::string& text, size_t maxLines = SIZE_MAX) {
        std::string out;
        size_t at = 0, lines = 0;
        while (at < text.size() && lines < maxLines) {
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            if (!line.empty() && line[0] == '.') out += '.';
            out += line + "\r\n";
            at = end + 2;
            ++lines;
        }
        return out;
    }

    // Index of message n of this session, or -1.
    int Find(const std::vector<Message>& msgs, const std::string& arg) {
        const int n = std::atoi(arg.c_str());
        return n >= 1 && static_cast<size_t>(n) <= msgs.size() ? n - 1 : -1;
    }

    void Session(int fd) {
        std::vector<Message> msgs = Messages();
        std::set<int> marked;
        std::string buffer, line;
        if (!SendAll(fd, "+OK scripted ready\r\n")) return;
        while (ReadLine(fd, buffer, line)) {
            {
                std::lock_guard<std::mutex> l(mutex_);
                commands_.push_back(line);
            }
            const size_t space = line.find(' ');
            std::string verb = line.substr(0, space);
            for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
            if (!refuse.empty() && line.rfind(refuse, 0) == 0) {
                if (!SendAll(fd, "-ERR refused\r\n")) return;
                continue;
            }
            const bool drop = !dropAfter.empty() && line.rfind(dropAfter, 0) == 0;
            std::string reply;
            const int i = Find(msgs, arg);
            if (verb == "USER" || verb == "PASS" || verb == "NOOP") {
                reply = "+OK\r\n";
            } else if (verb == "CAPA" && !capa.empty()) {
                reply = "+OK\r\n" + capa + ".\r\n";
            } else if (verb == "STAT") {
                size_t total = 0;
                for (const Message& m : msgs) total += m.text.size();
                reply = statReply.empty()
                            ? "+OK " + std::to_string(msgs.size()) + " " + std::to_string(total) + "\r\n"
                            : statReply;
            } else if (verb == "LIST") {
                reply = "+OK\r\n";
                for (size_t k = 0; k < msgs.size(); ++k)
                    if (!marked.count(static_cast<int>(k)))
                        reply += std::to_string(k + 1) + " " + std::to_string(msgs[k].text.size()) + "\r\n";
                reply += ".\r\n";
            } else if (verb == "UIDL" && uidl) {
                reply = "+OK\r\n";
                for (size_t k = 0; k < msgs.size(); ++k)
                    if (!marked.count(static_cast<int>(k)))
                        reply += std::to_string(k + 1) + " " + msgs[k].uidl + "\r\n";
                reply += ".\r\n";
            } else if (verb == "*ENV" && env && i >= 0) {
                reply = "+OK\r\nsender@remote.example\r\nline2\r\nline3\r\n";
                for (const std::string& r : msgs[static_cast<size_t>(i)].envelope) reply += r + "\r\n";
                reply += ".\r\n";
            } else if (verb == "TOP" && i >= 0 && endlessTop) {
                if (!SendAll(fd, "+OK\r\n")) return;
                const std::string filler = "X-Filler: " + std::string(200, 'f') + "\r\n";
                std::string block;
                for (int k = 0; k < 64; ++k) block += filler;
                while (!stop_ && SendAll(fd, block)) {
                }
                return;
            } else if (verb == "RETR" && i >= 0 && !msgs[static_cast<size_t>(i)].raw.empty()) {
                reply = "+OK\r\n" + msgs[static_cast<size_t>(i)].raw;
            } else if (verb == "DELE" && i >= 0 && !deleReply.empty()) {
                reply = deleReply;
            } else if (verb == "TOP" && i >= 0) {
                const std::string& text = msgs[static_cast<size_t>(i)].text;
                const size_t body = text.find("\r\n\r\n");
                const std::string head = body == std::string::npos ? text : text.substr(0, body + 4);
                const std::string rest = body == std::string::npos ? "" : text.substr(body + 4);
                reply = "+OK\r\n" + Stuffed(head) + Stuffed(rest, 1) + ".\r\n";
            } else if (verb == "RETR" && i >= 0) {
                reply = "+OK\r\n" + Stuffed(msgs[static_cast<size_t>(i)].text) + ".\r\n";
            } else if (verb == "DELE" && i >= 0) {
                marked.insert(i);
                reply = "+OK\r\n";
            } else if (verb == "QUIT") {
                if (dropAtQuit) return;
                SendAll(fd, "+OK bye\r\n");
                std::lock_guard<std::mutex> l(mutex_);
                std::vector<Message> kept;
                for (size_t k = 0; k < messages_.size(); ++k)
                    if (!marked.count(static_cast<int>(k))) kept.push_back(messages_[k]);
                messages_ = std::move(kept);
                return;
            } else {
                reply = "-ERR unknown command\r\n";
            }
            if (drop) {
                SendAll(fd, reply.substr(0, reply.size() / 2));
                return;
            }
            if (!SendAll(fd, reply)) return;
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Message> messages_;
    std::vector<std::string> commands_;
    int serial_ = 0;
};

// A SOCKS version 4 server on a loopback port that grants one request at a
// time and relays it to the address asked for; it records the ports asked.
class SocksRelay {
public:
    SocksRelay() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~SocksRelay() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    uint16_t Port() const { return port_; }
    std::vector<uint16_t> Requested() {
        std::lock_guard<std::mutex> l(mutex_);
        return requested_;
    }

private:
    void Serve() {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            Relay(fd);
            ::close(fd);
        }
    }
    void Relay(int fd) {
        uint8_t head[8];
        if (::recv(fd, head, 8, MSG_WAITALL) != 8 || head[0] != 4 || head[1] != 1) return;
        char c = 1;
        while (c != 0 && ::recv(fd, &c, 1, 0) == 1) {
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        std::memcpy(&to.sin_port, head + 2, 2);
        std::memcpy(&to.sin_addr, head + 4, 4);
        {
            std::lock_guard<std::mutex> l(mutex_);
            requested_.push_back(ntohs(to.sin_port));
        }
        const int out = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(out, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(out);
            return;
        }
        const uint8_t granted[8] = {0, 0x5A, 0, 0, 0, 0, 0, 0};
        ::send(fd, granted, sizeof granted, MSG_NOSIGNAL);
        std::thread back([fd, out] { Pump(out, fd); });
        Pump(fd, out);
        ::shutdown(out, SHUT_RDWR);
        back.join();
        ::close(out);
    }
    static void Pump(int from, int to) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n <= 0 || ::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        ::shutdown(to, SHUT_WR);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<uint16_t> requested_;
};

}  // namespace qelta::testing
