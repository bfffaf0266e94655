// ScriptedSmtpPeer - a provider SMTP server on loopback that answers as a
// test tells it: chosen replies per command or recipient, multi-line
// greetings, and a dropped connection at a chosen point. It keeps every
// line it received and the text of each transaction it accepted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qelta::testing {

struct PeerScript {
    std::vector<std::string> greeting = {"220 sink.example ESMTP ready"};
    std::string heloReply = "250 sink.example";
    std::string ehloReply;   // "" answers EHLO as HELO
    std::string mailReply = "250 sender ok";
    std::map<std::string, std::string> rcptReplies;   // address -> reply; else 250
    std::string dataReply = "354 go ahead";
    std::string dotReply = "250 queued";
    std::string rsetReply = "250 reset";
    // Replies to AUTH and to each response line that follows a "334", in order.
    std::vector<std::string> authReplies;
    // Closes the connection instead of answering this command ("GREETING",
    // "MAIL", "DATA", "TEXT" while the text arrives, "DOT" before the reply).
    std::string dropAt;
    // Answers DATA with dataReply even after a refused envelope (some servers
    // do, and a pipelining client must end that DATA at once).
    bool dataDespiteRefusals = false;
    // Greets with "220-" lines until the client leaves, before anything else.
    bool endlessGreeting = false;
};

struct PeerTransaction {
    std::string from;
    std::vector<std::string> rcpts;   // the accepted ones
    std::string data;                 // every byte between DATA's reply and the dot line
};

class ScriptedSmtpPeer {
public:
    explicit ScriptedSmtpPeer(PeerScript script = {}) : script_(std::move(script)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(listen_, 8);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedSmtpPeer() {
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        thread_.join();
    }
    ScriptedSmtpPeer(const ScriptedSmtpPeer&) = delete;
    ScriptedSmtpPeer& operator=(const ScriptedSmtpPeer&) = delete;

    uint16_t Port() const { return port_; }
    void SetScript(const PeerScript& script) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = script;
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<PeerTransaction> Transactions() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }
    int Connections() const { return connections_; }
    // EHLO is answered with PIPELINING among the keywords (unless the
    // script has a reply of its own).
    void OfferPipelining(bool on) { offerPipelining_ = on; }
    // True once a MAIL arrived together with the DATA that ends its envelope.
    bool SawPipelining() const { return sawPipelining_; }
    bool SpokeEarly() const { return spokeEarly_; }

private:
    bool ReadLine(int fd, std::string& line, std::string& pending) {
        for (;;) {
            const size_t lf = pending.find('\n');
            if (lf != std::string::npos) {
                line = pending.substr(0, lf + 1);
                pending.erase(0, lf + 1);
                return true;
            }
            char buf[65536];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            pending.append(buf, static_cast<size_t>(n));
        }
    }
    static void Say(int fd, const std::string& text) {
        const std::string out = text + "\r\n";
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
    static std::string Strip(std::string line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return line;
    }
    static std::string Angle(const std::string& line) {
        const size_t open = line.find('<');
        const size_t close = line.find('>', open == std::string::npos ? 0 : open);
        if (open == std::string::npos || close == std::string::npos) return line;
        return line.substr(open + 1, close - open - 1);
    }

    void Serve() {
        while (!stop_) {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            ++connections_;
            PeerScript script;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                script = script_;
            }
            Talk(fd, script);
            ::close(fd);
        }
    }

    void Talk(int fd, const PeerScript& s) {
        if (s.dropAt == "GREETING") return;
        if (s.endlessGreeting) {
            std::string block;
            for (int i = 0; i < 100; ++i) block += "220-sink.example and more of it\r\n";
            while (!stop_ && ::send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
            }
            return;
        }
        for (size_t i = 0; i < s.greeting.size(); ++i) {
            if (i + 1 == s.greeting.size() && i > 0) {
                // A client that answers before the last line of the greeting
                // has already spoken by now.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                char c;
                if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0) spokeEarly_ = true;
            }
            Say(fd, s.greeting[i]);
        }
        std::string pending, raw;
        PeerTransaction t;
        size_t authStep = 0;
        bool inAuth = false;
        bool mailTaken = false;
        while (ReadLine(fd, raw, pending)) {
            const std::string line = Strip(raw);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
            }
            const std::string verb = line.substr(0, 4);
            if (verb == "AUTH" || inAuth) {
                const std::string reply =
                    authStep < s.authReplies.size() ? s.authReplies[authStep++] : "535 no";
                inAuth = reply.rfind("334", 0) == 0;
                Say(fd, reply);
            } else if (verb == "HELO" || verb == "EHLO") {
                std::string reply = s.heloReply;
                if (verb == "EHLO" && !s.ehloReply.empty()) {
                    reply = s.ehloReply;
                } else if (verb == "EHLO" && offerPipelining_ && reply[0] == '2') {
                    reply = "250-" + reply.substr(4) + "\r\n250 PIPELINING";
                }
                Say(fd, reply);
            } else if (verb == "MAIL") {
                if (s.dropAt == "MAIL") return;
                if (pending.find("DATA") != std::string::npos) sawPipelining_ = true;
                t = PeerTransaction();
                t.from = Angle(line);
                mailTaken = s.mailReply[0] == '2';
                Say(fd, s.mailReply);
            } else if (verb == "RCPT" && !mailTaken) {
                Say(fd, "503 MAIL first");
            } else if (verb == "DATA" && (!mailTaken || t.rcpts.empty()) && !s.dataDespiteRefusals) {
                // What a real server says to DATA after a refused envelope.
                Say(fd, mailTaken ? "554 no valid recipients" : "503 MAIL first");
            } else if (verb == "RCPT") {
                const std::string address = Angle(line);
                auto it = s.rcptReplies.find(address);
                const std::string reply = it == s.rcptReplies.end() ? "250 ok" : it->second;
                if (reply[0] == '2') t.rcpts.push_back(address);
                Say(fd, reply);
            } else if (verb == "DATA") {
                if (s.dropAt == "DATA") return;
                Say(fd, s.dataReply);
                if (s.dataReply[0] != '3') continue;
                std::string data;
                bool ended = false;
                while (ReadLine(fd, raw, pending)) {
                    if (raw == ".\r\n") {
                        ended = true;
                        break;
                    }
                    if (s.dropAt == "TEXT") return;
                    data += raw;
                }
                if (!ended || s.dropAt == "DOT") return;
                t.data = data;
                Say(fd, s.dotReply);
                if (s.dotReply[0] == '2') {
                    std::lock_guard<std::mutex> lock(mutex_);
                    done_.push_back(t);
                }
            } else if (verb == "RSET") {
                mailTaken = false;
                Say(fd, s.rsetReply);
            } else if (verb == "QUIT") {
                Say(fd, "221 bye");
                return;
            } else {
                Say(fd, "500 what");
            }
        }
    }

    PeerScript script_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> spokeEarly_{false};
    std::atomic<bool> offerPipelining_{false};
    std::atomic<bool> sawPipelining_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<PeerTransaction> done_;
};

}  // namespace qelta::testing
