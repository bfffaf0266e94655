// SmtpRouterBackend - the SMTP session's backend on the real router.
//
// Local recipients go through RouteSmtpMessage; the size refusal is a
// message from Mailer_Daemon with the queue file attached; an outbound
// monitor copy is delivered from QELTA_Monitor to MonitoringTarget. AUTH
// logins are checked against the user list through the shared logon
// throttle, by user and by the caller's address.
#pragma once

#include <string>
#include <utility>

#include "servers/SmtpBackend.h"

namespace qelta {

class SmtpRouterBackend : public SmtpBackend {
 public:
  explicit SmtpRouterBackend(std::string address = {}) : address_(std::move(address)) {}
  bool RouteLocal(CFile& file, const std::vector<std::string>& localNames, const std::string& sender,
                  const std::string& subject, bool* queued) override;
  bool SendSizeError(const std::string& sender, CFile& file) override;
  bool SendMonitorCopy(const std::string& monitoredName, const std::string& subject,
                       CFile& file) override;
  void AddSummary(const std::string& sender, uint64_t size) override;
  bool CheckLogin(std::string_view userId, std::string_view password, UserRecord& out) override;

 private:
  std::string address_;
};

}  // namespace qelta
