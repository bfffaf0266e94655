// Pop3StoreBackend - the POP3 engine's view of the real store.
//
// Users come from the published user list, mailboxes and message files from
// the mailbox store, receipts go out through the router. One object serves
// one session; address is the caller's, for the logon throttle.
#pragma once

#include <string>
#include <utility>

#include "servers/Pop3Backend.h"

namespace qelta {

class Pop3StoreBackend : public Pop3Backend {
 public:
  explicit Pop3StoreBackend(std::string address = {}) : address_(std::move(address)) {}
  bool FindUser(std::string_view name, Pop3User& out) override;
  bool CheckPassword(const Pop3User& user, std::string_view password) override;
  bool LogonAllowed(const Pop3User& user) override;
  void FailedLogon(const Pop3User& user) override;
  void ResetFailedLogons(const Pop3User& user) override;
  bool LockMailbox(const Pop3User& user) override;
  void UnlockMailbox(const Pop3User& user) override;
  std::vector<Pop3Message> ListMessages(const Pop3User& user) override;
  std::unique_ptr<Pop3MessageText> OpenMessage(const Pop3Message& message) override;
  bool RemoveMessage(const Pop3User& user, const Pop3Message& message) override;
  std::string FirstAddrSpec(std::string_view value) override;
  bool IsLocalAddress(std::string_view address) override;
  void SendDeliveryReceipt(const std::string& to, const Pop3User& user,
                           const std::vector<std::string>& headerLines) override;

 private:
  std::string address_;
};

}  // namespace qelta
