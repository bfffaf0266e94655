// SmtpRouterBackend - delivery of SMTP-received mail through the router.
#include "servers/SmtpRouterBackend.h"

#include "core/LogonThrottle.h"
#include "core/Settings.h"
#include "router/ComposedMessage.h"
#include "router/Router.h"
#include "router/RouterHooks.h"
#include "servers/SmtpReplies.h"
#include "store/UserList.h"

namespace qelta {

bool SmtpRouterBackend::RouteLocal(CFile& file, const std::vector<std::string>& localNames,
                                   const std::string& sender, const std::string& subject,
                                   bool* queued) {
  return RouteSmtpMessage(file, localNames, sender, subject, queued);
}

bool SmtpRouterBackend::SendSizeError(const std::string& sender, CFile& file) {
  Router router(sender, smtp::kSizeErrorFrom, false);
  ComposedMessage message;
  message.subject = smtp::kSizeErrorSubject;
  message.text = smtp::kSizeErrorText;
  message.file = &file;
  message.fileType = QueueFileType::Remote;
  return router.DeliverText(message);
}

bool SmtpRouterBackend::SendMonitorCopy(const std::string& monitoredName, const std::string& subject,
                                        CFile& file) {
  Router router(GetSettings()->MonitoringTarget, smtp::kMonitorSender, true);
  router.AddAddressedName(monitoredName);
  router.SetSubjectText(subject);
  return router.DeliverFile(file, QueueFileType::Remote, nullptr, nullptr, true);
}

void SmtpRouterBackend::AddSummary(const std::string& sender, uint64_t size) {
  auto hooks = GetRouterHooks();
  if (hooks->summaryEvent) hooks->summaryEvent(kSummaryQueueSender, sender, size);
}

bool SmtpRouterBackend::CheckLogin(std::string_view userId, std::string_view password,
                                   UserRecord& out) {
  std::shared_ptr<const UserList> users = GetUsers();
  const UserRecord* rec = users->FindUser(userId);
  const std::string id = rec ? rec->UserId : std::string();
  // While a delay is pending the password is not looked at.
  if (!logon::Check(id, address_)) return false;
  if (rec == nullptr || !CheckPassword(*rec, password)) {
    logon::Failed(id, address_);
    return false;
  }
  logon::Succeeded(id, address_);
  // A copy: the list may be edited while the session runs.
  out = *rec;
  return true;
}

}  // namespace qelta
