// Pop3StoreBackend - the POP3 engine's view of the real store.
//
// Users come from the published user list, mailboxes and message files from
// the mailbox store, receipts go out through the router. One object serves
// one session.
#pragma once

#include "servers/Pop3Backend.h"

namespace qelta {

class Pop3StoreBackend : public Pop3Backend {
 public:
  bool FindUser(std::string_view name, Pop3User& out) override;
  bool CheckPassword(const Pop3User& user, std::string_view password) override;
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
};

}  // namespace qelta
