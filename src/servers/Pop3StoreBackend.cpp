// Pop3StoreBackend - the POP3 engine's view of the real store.
//
// The session keeps a copy of its user's id and password; every store call
// is made with a record built from that copy, so an edit of the user list
// during the session cannot pull an entry from under it.
#include "servers/Pop3StoreBackend.h"

#include "core/CFile.h"
#include "platform/FileSystem.h"
#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "router/DefaultDomain.h"
#include "router/Router.h"
#include "servers/Pop3Texts.h"
#include "store/Counters.h"
#include "store/ListingCache.h"
#include "store/Mailbox.h"
#include "store/MessageFile.h"
#include "store/UserList.h"
#include "core/LogonThrottle.h"
#include "store/UserState.h"

namespace qelta {

namespace {

UserRecord Record(const Pop3User& user) {
  UserRecord rec;
  rec.UserId = user.userId;
  rec.Password = user.password;
  return rec;
}

// A message file opened without sharing, read from behind its unique id.
class FileText : public Pop3MessageText {
 public:
  bool Open(const std::string& path) {
    if (!file_.Open(path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, true)) return false;
    return file_.Seek(4);
  }
  // Only the line end goes: a CR or NUL inside the line is part of it.
  bool ReadLine(std::string& line) override {
    if (!file_.Getline(buffer_, true)) return false;
    std::string_view text = buffer_.View();
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line.assign(text);
    return true;
  }

 private:
  CFile file_;
  String buffer_;
};

}  // namespace

bool Pop3StoreBackend::FindUser(std::string_view name, Pop3User& out) {
  std::shared_ptr<const UserList> users = GetUsers();
  const UserRecord* rec = users->FindUser(name);
  if (rec == nullptr) return false;
  out.userId = rec->UserId;
  out.password = rec->Password;
  return true;
}

bool Pop3StoreBackend::CheckPassword(const Pop3User& user, std::string_view password) {
  return qelta::CheckPassword(Record(user), password);
}

bool Pop3StoreBackend::LogonAllowed(const Pop3User& user) { return logon::Check(user.userId, address_); }

void Pop3StoreBackend::FailedLogon(const Pop3User& user) { logon::Failed(user.userId, address_); }

void Pop3StoreBackend::ResetFailedLogons(const Pop3User& user) { logon::Succeeded(user.userId, address_); }

bool Pop3StoreBackend::LockMailbox(const Pop3User& user) { return qelta::LockMailbox(Record(user)); }

void Pop3StoreBackend::UnlockMailbox(const Pop3User& user) { qelta::UnlockMailbox(Record(user)); }

std::vector<Pop3Message> Pop3StoreBackend::ListMessages(const Pop3User& user) {
  UserRecord rec = Record(user);
  std::vector<MessageEntry> entries;
  qelta::ListMessages(rec, entries);
  std::string dir = MakeMailbox(rec);
  std::vector<Pop3Message> out;
  out.reserve(entries.size());
  for (const MessageEntry& e : entries) {
    Pop3Message m;
    m.path = JoinPath(dir, e.name);
    m.size = e.size;
    m.uniqueId = e.uniqueId;
    out.push_back(std::move(m));
  }
  return out;
}

std::unique_ptr<Pop3MessageText> Pop3StoreBackend::OpenMessage(const Pop3Message& message) {
  auto text = std::make_unique<FileText>();
  if (!text->Open(message.path)) return nullptr;
  return text;
}

bool Pop3StoreBackend::RemoveMessage(const Pop3User& user, const Pop3Message& message) {
  ForgetListedFile(MakeMailbox(Record(user)), message.path);
  if (!DisposeFile(message.path)) return false;
  ModifyIncomingCount(user.userId, -1);
  return true;
}

std::string Pop3StoreBackend::FirstAddrSpec(std::string_view value) {
  return GetFirstAddrSpec(value, true);
}

bool Pop3StoreBackend::IsLocalAddress(std::string_view address) {
  // Bare names not local, no mail server, mapping mode 2, forwarded
  // addresses not local, with logging.
  return qelta::IsLocalAddress(address, false, -1, 2, kForwardedNotLocal, true);
}

void Pop3StoreBackend::SendDeliveryReceipt(const std::string& to, const Pop3User& user,
                                           const std::vector<std::string>& headerLines) {
  std::string text = FormatBounded(1000, pop3::kReceiptText, QualifyAddress(user.userId).c_str());
  ComposedMessage receipt;
  receipt.subject = pop3::kReceiptSubject;
  receipt.text = text;
  receipt.lines = &headerLines;
  Router router(to, "Mailer_Daemon", false);
  router.DeliverText(receipt);
}

}  // namespace qelta
