// FakePop3Backend - an in-memory user list and mailboxes for driving the
// POP3 engine without a store (unit tests and the fuzz target).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "servers/Pop3Backend.h"

namespace qelta {

class FakeMessageText : public Pop3MessageText {
 public:
  explicit FakeMessageText(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  bool ReadLine(std::string& line) override {
    if (next_ >= lines_.size()) return false;
    line = lines_[next_++];
    return true;
  }

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

// Users, one mailbox per user (each message a list of lines), and a
// record of what the session did.
class FakePop3Backend : public Pop3Backend {
 public:
  std::map<std::string, std::string> passwords{{"alice", "secret"}, {"bob", "pw"}};
  std::map<std::string, std::vector<std::vector<std::string>>> mailboxes;
  std::set<std::string> locked;
  std::set<std::string> unremovable;  // paths whose removal fails
  std::set<std::string> unopenable;   // paths that cannot be opened
  std::vector<std::string> removed;
  std::vector<std::string> receipts;  // "to|user|header count"
  bool allowLogon = true;
  int failedLogons = 0;
  int resets = 0;

  bool FindUser(std::string_view name, Pop3User& out) override {
    for (auto& [id, pw] : passwords) {
      if (id.size() == name.size() && strncasecmp(id.data(), name.data(), id.size()) == 0) {
        out = {id, pw};
        return true;
      }
    }
    return false;
  }
  bool CheckPassword(const Pop3User& user, std::string_view password) override {
    return user.password == password;
  }
  bool LogonAllowed(const Pop3User&) override { return allowLogon; }
  void FailedLogon(const Pop3User&) override { ++failedLogons; }
  void ResetFailedLogons(const Pop3User&) override { ++resets; }
  bool LockMailbox(const Pop3User& user) override { return locked.insert(user.userId).second; }
  void UnlockMailbox(const Pop3User& user) override { locked.erase(user.userId); }
  std::vector<Pop3Message> ListMessages(const Pop3User& user) override {
    std::vector<Pop3Message> list;
    auto& box = mailboxes[user.userId];
    for (size_t i = 0; i < box.size(); ++i) {
      Pop3Message m;
      m.path = user.userId + "/" + std::to_string(i);
      for (auto& l : box[i]) m.size += uint32_t(l.size() + 2);
      m.uniqueId = uint32_t(100 + i);
      list.push_back(m);
    }
    return list;
  }
  std::unique_ptr<Pop3MessageText> OpenMessage(const Pop3Message& m) override {
    std::string user = m.path.substr(0, m.path.find('/'));
    size_t index = std::stoul(m.path.substr(m.path.find('/') + 1));
    if (unopenable.count(m.path)) return nullptr;
    return std::make_unique<FakeMessageText>(mailboxes[user][index]);
  }
  bool RemoveMessage(const Pop3User&, const Pop3Message& m) override {
    if (unremovable.count(m.path)) return false;
    removed.push_back(m.path);
    return true;
  }
  std::string FirstAddrSpec(std::string_view value) override {
    size_t lt = value.find('<'), gt = value.find('>');
    if (lt != std::string_view::npos && gt > lt) return std::string(value.substr(lt + 1, gt - lt - 1));
    size_t b = value.find_first_not_of(' ');
    return b == std::string_view::npos ? std::string() : std::string(value.substr(b));
  }
  bool IsLocalAddress(std::string_view address) override {
    return address.size() > 11 && address.substr(address.size() - 11) == "@local.test";
  }
  void SendDeliveryReceipt(const std::string& to, const Pop3User& user,
                           const std::vector<std::string>& headers) override {
    receipts.push_back(to + "|" + user.userId + "|" + std::to_string(headers.size()));
  }
};

class StringOutput : public Pop3Output {
 public:
  std::string text;
  int sendsLeft = -1;  // fail once this reaches 0; -1 never
  bool Send(std::string_view t) override {
    if (sendsLeft == 0) return false;
    if (sendsLeft > 0) --sendsLeft;
    text.append(t);
    return true;
  }
};

}  // namespace qelta
