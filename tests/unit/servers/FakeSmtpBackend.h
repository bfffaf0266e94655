// FakeSmtpBackend - records what an SMTP session hands to the router, and a
// reply recorder, for driving the SMTP engine without a router (unit tests
// and the fuzz target).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CFile.h"
#include "servers/SmtpBackend.h"

namespace qelta {

class FakeSmtpBackend : public SmtpBackend {
 public:
  struct Routed {
    std::vector<std::string> names;
    std::string sender;
    std::string subject;
    uint64_t fileSize = 0;
  };
  struct Monitored {
    std::string name;
    std::string subject;
  };

  bool RouteLocal(CFile& file, const std::vector<std::string>& localNames, const std::string& sender,
                  const std::string& subject, bool* queued) override {
    routed.push_back({localNames, sender, subject, file.Size()});
    if (duringRoute) duringRoute();
    if (queued) *queued = routeQueues;
    return routeOk;
  }
  bool SendSizeError(const std::string& sender, CFile&) override {
    sizeErrors.push_back(sender);
    return true;
  }
  bool SendMonitorCopy(const std::string& name, const std::string& subject, CFile&) override {
    monitored.push_back({name, subject});
    return true;
  }
  void AddSummary(const std::string& sender, uint64_t) override { summaries.push_back(sender); }

  bool routeOk = true;
  bool routeQueues = false;
  // Runs while the message is being delivered, before it is queued.
  std::function<void()> duringRoute;
  std::vector<Routed> routed;
  std::vector<std::string> sizeErrors;
  std::vector<Monitored> monitored;
  std::vector<std::string> summaries;
};

class RecordingSmtpOutput : public SmtpOutput {
 public:
  bool Send(std::string_view text) override {
    replies.emplace_back(text);
    return true;
  }
  std::string Last() const { return replies.empty() ? std::string() : replies.back(); }
  std::vector<std::string> replies;
};

}  // namespace qelta
