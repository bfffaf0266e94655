// SmtpSession - commands, the transaction and the end of a message.
//
// The queue file is opened at MAIL FROM; a MAIL whose file cannot be made
// opens no transaction, so nothing is accepted that could not be kept. Any
// failed write is remembered and reported at the final dot, after the rest
// of the message has been read.
#include "servers/SmtpSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/LogLineBatch.h"
#include "core/String.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "router/DefaultDomain.h"
#include "router/QueueFile.h"
#include "router/QueueNames.h"
#include "router/Rfc822Date.h"
#include "router/Router.h"
#include "servers/SmtpData.h"
#include "servers/SmtpRelay.h"
#include "servers/SmtpReplies.h"
#include "servers/SmtpUrgent.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/MessageFile.h"
#include "store/NamingBatch.h"

namespace qelta {

namespace {

constexpr char kServerName[] = "SMTP";

std::string LocalPart(std::string_view address) {
  std::string domain;
  return SplitAddress(address, domain);
}

bool HaveMailServer(const ServerSettings& s) {
  for (const MailServerConfig& m : s.MailServers) {
    if (!m.Pop3Server.empty()) return true;
  }
  return false;
}

// The message lines go to the queue file; a failed write is remembered.
class QueueFileSink : public SmtpMessageSink {
 public:
  QueueFileSink(CFile& file, bool& failed, uint32_t& error) : file_(file), failed_(failed), error_(error) {}
  bool Write(std::string_view text) override {
    if (!failed_ && !file_.Write(text)) {
      failed_ = true;
      error_ = GetLastError();
    }
    return !failed_;
  }

 private:
  CFile& file_;
  bool& failed_;
  uint32_t& error_;
};

}  // namespace

// Indexed by SmtpVerb.
const SmtpSession::Handler SmtpSession::kHandlers[kSmtpVerbCount] = {
    &SmtpSession::OnHelo, &SmtpSession::OnMail, &SmtpSession::OnRcpt, &SmtpSession::OnQuit,
    &SmtpSession::OnNoop, &SmtpSession::OnRset, &SmtpSession::OnData,
    &SmtpSession::OnEhlo, &SmtpSession::OnStartTls, &SmtpSession::OnAuth,
};

SmtpSession::SmtpSession(SmtpBackend& backend, SmtpOutput& output, SmtpSessionOptions options)
    : backend_(backend), output_(output), options_(std::move(options)), settings_(GetSettings()),
      subject_(smtp::kNoSubject) {
  static_assert(uint32_t(SmtpVerb::Auth) + 1 == kSmtpVerbCount, "one handler per command");
}

SmtpSession::~SmtpSession() { End(); }

bool SmtpSession::Reply(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const String text = String().VPrintf(fmt, args);
  va_end(args);
  return output_.Send(text);
}

void SmtpSession::Log(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const String text = String().VPrintf(fmt, args);
  va_end(args);
  LogSession(level, kServerName, options_.session, "%s", text.c_str());
}

bool SmtpSession::Greet() {
  if (!Reply(smtp::kGreeting, options_.hostName.c_str())) return false;
  // A provider delivering over the dial-up link ends a mail server's wait.
  if (options_.dialUpCall) SmtpArrivalEvent().Set();
  return true;
}

bool SmtpSession::HandleLine(std::string_view received) {
  if (ended_) return false;
  if (inData_) return HandleDataLine(received, received.size(), true);
  if (authStep_ != AuthStep::None) return OnAuthResponse(received);
  std::string_view line = received;
  // Cut at the NUL, "a\0@outside" would read as the local name "a".
  if (line.find('\0') != std::string_view::npos) {
    Log(1, smtp::kLogNulInCommand);
    return Reply(smtp::kNulInCommand);
  }
  SmtpCommand command = ParseSmtpCommand(line);
  if (command.verb == SmtpVerb::Empty) return true;
  if (command.verb == SmtpVerb::Unknown) {
    // AUTH's argument is a password in base64: only the verb is logged.
    Log(0, smtp::kLogUnrecognised,
        IsSmtpAuthLine(line) ? std::string(line.substr(0, 4)).c_str() : std::string(line).c_str());
    return Reply(smtp::kUnrecognised);
  }
  return (this->*kHandlers[uint32_t(command.verb)])(line, command.argument);
}

bool SmtpSession::OnHelo(std::string_view line, std::string_view argument) {
  const std::string name(argument);
  Log(3, smtp::kLogHelo, name.c_str());
  if (RefusedHelo(line)) return false;
  return Reply(smtp::kHello, options_.hostName.c_str(), name.c_str());
}

bool SmtpSession::RefusedHelo(std::string_view line) {
  std::string_view entries = settings_->RefuseSMTPConnections;
  while (!entries.empty()) {
    size_t semi = entries.find(';');
    std::string_view entry = TrimBlanks(entries.substr(0, semi));
    entries = semi == std::string_view::npos ? std::string_view() : entries.substr(semi + 1);
    // An empty entry would occur in every line; it refuses nobody.
    if (entry.empty() || !ContainsNoCase(line, entry)) continue;
    Log(2, smtp::kLogRefusing, std::string(line).c_str());
    Reply(smtp::kRefused);
    return true;
  }
  return false;
}

void SmtpSession::ResetTransaction() {
  mailGiven_ = false;
  RemoveQueueFile();
}

bool SmtpSession::IsLocalSender(bool logging) const {
  return !sender_.empty() && IsLocalAddress(sender_, true, -1, 0, kForwardingIgnored, logging);
}

bool SmtpSession::OnMail(std::string_view, std::string_view argument) {
  if (mailGiven_) {
    Log(1, smtp::kLogMailAlready);
    return Reply(smtp::kMailAlready);
  }
  if (options_.requireTls && !output_.TlsActive()) {
    Log(1, smtp::kLogTlsRequired);
    return Reply(smtp::kTlsRequired);
  }
  Log(3, smtp::kLogMail);
  rcptCount_ = 0;
  remoteCount_ = 0;
  localRecipients_.clear();
  remoteRecipients_.clear();
  ++messageCount_;
  subject_ = smtp::kNoSubject;

  SmtpAddress address = ExtractSmtpAddress(argument, true);
  if (!address.bracketed) Log(1, smtp::kLogMailNoBrackets);
  if (!SmtpAddressUsable(address.address, true)) {
    Log(1, smtp::kLogBadAddress, address.address.c_str());
    return Reply(smtp::kBadAddress, address.address.c_str());
  }
  sender_ = std::move(address.address);
  haveUser_ = IsLocalSender(true) && ResolveMappedUser(LocalPart(sender_), options_.session, user_);
  if (!haveUser_ && authenticated_) {
    // A logged-on user sending under another address is still that user:
    // their rights and limits apply.
    user_ = authUser_;
    haveUser_ = true;
  }

  if (!OpenQueueFile()) {
    Log(0, smtp::kLogCantOpen);
    return Reply(smtp::kCantOpenFile);
  }
  mailGiven_ = true;
  return Reply(smtp::kSenderOk, sender_.c_str());
}

bool SmtpSession::OpenQueueFile() {
  RemoveQueueFile();
  fileFailed_ = false;
  fileError_ = 0;
  longestLine_ = 0;
  const std::string dir = OutQueueDir();
  if (dir.empty()) return false;
  // Most messages never stay in the queue (all their recipients are local):
  // their file gets no name at all, so neither creating nor dropping it
  // touches the OutQueue directory that every session shares. It is named
  // only when it must stay (QueueOutgoing).
  if (file_.CreateUnnamed(dir.c_str())) {
    queueDir_ = dir;
    Log(1, smtp::kLogQueueFile, dir.c_str());
    if (!WriteSenderField(file_, sender_)) {
      RemoveQueueFile();
      return false;
    }
    return true;
  }
  // No StoreLock: MakeTempFile's exclusive create makes the "T" name ours
  // alone, and no reader of the queue lists "T" files while we run.
  queuePath_ = MakeTempFile(dir, kIncomingSmtpPrefix);
  if (queuePath_.empty()) return false;
  Log(1, smtp::kLogQueueFile, queuePath_.c_str());
  if (!file_.Create(queuePath_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS) ||
      !WriteSenderField(file_, sender_)) {
    RemoveQueueFile();
    return false;
  }
  return true;
}

void SmtpSession::NoteFileFailed() {
  fileFailed_ = true;
  fileError_ = GetLastError();
}

void SmtpSession::RemoveQueueFile() {
  // Only this session knows the "T" name, so closing and unlinking it need
  // not wait for other sessions' store steps. An unnamed file goes with its
  // descriptor.
  file_.Close();
  if (!queuePath_.empty()) ::unlink(queuePath_.c_str());
  queuePath_.clear();
}

bool SmtpSession::OnRcpt(std::string_view, std::string_view argument) {
  if (!mailGiven_) {
    Log(1, smtp::kLogNeedMailRcpt);
    return Reply(smtp::kNeedMailRcpt);
  }
  ++rcptCount_;
  SmtpAddress address = ExtractSmtpAddress(argument, false);
  if (!address.bracketed) Log(1, smtp::kLogRcptNoBrackets);
  const std::string& to = address.address;
  if (to.empty()) {
    Log(1, smtp::kLogEmptyRecipient);
    return Reply(smtp::kEmptyRecipient);
  }
  if (!SmtpAddressUsable(to, false)) {
    Log(1, smtp::kLogBadAddress, to.c_str());
    return Reply(smtp::kBadAddress, to.c_str());
  }
  const uint32_t maxRecipients = settings_->SmtpMaxRecipients ? settings_->SmtpMaxRecipients : 1000;
  if (localRecipients_.size() + remoteCount_ >= maxRecipients) {
    Log(1, smtp::kLogTooManyRecipients, maxRecipients);
    return Reply(smtp::kTooManyRecipients);
  }

  RelayFacts facts;
  facts.relayMode = settings_->RelayMode;
  facts.recipientLocal = IsLocalAddress(to, true, -1, 2, kForwardedLocal, true);
  facts.routedLocally = facts.recipientLocal && settings_->LocalRoute != 0;
  std::string recipient = to;
  if (facts.recipientLocal) {
    std::string local = LocalPart(to);
    if (SameName(local, smtp::kMailerDaemonName) ||
        (!settings_->ListServerName.empty() && SameName(local, settings_->ListServerName))) {
      facts.routedLocally = true;
      recipient = std::move(local);
    }
  }
  // A logged-on user counts as a local caller wherever the call comes from.
  facts.remoteCaller = options_.remoteCaller && !authenticated_;
  facts.haveUser = haveUser_;
  facts.userMayUseInternet = !(user_.Options & kUserNoInternetMail);

  switch (CheckRelay(facts)) {
    case RelayVerdict::RemoteCaller:
      Log(1, smtp::kLogRelay1, sender_.c_str(), to.c_str());
      return Reply(smtp::kRelayDenied);
    case RelayVerdict::NoInternetMail:
      Log(1, smtp::kLogNotLocal, sender_.c_str(), to.c_str());
      return Reply(smtp::kNotLocalDenied, to.c_str());
    case RelayVerdict::UnknownSender:
      Log(1, smtp::kLogRelay2, sender_.c_str(), to.c_str());
      return Reply(smtp::kRelayDenied);
    case RelayVerdict::Accept:
      break;
  }

  if (facts.routedLocally) {
    Log(3, smtp::kLogLocalRoute, recipient.c_str());
    localRecipients_.push_back(std::move(recipient));
  } else {
    std::string qualified = QualifyAddress(to);
    Log(3, smtp::kLogRemoteRoute, qualified.c_str());
    if (!fileFailed_ && !WriteSmtpRecipientLine(file_, qualified)) NoteFileFailed();
    remoteRecipients_.push_back(std::move(qualified));
    ++remoteCount_;
  }
  Log(3, smtp::kLogRcpt);
  return Reply(smtp::kRecipientOk, to.c_str());
}

bool SmtpSession::OnData(std::string_view line, std::string_view) {
  if (!mailGiven_) {
    Log(1, smtp::kLogNeedMailData);
    return Reply(smtp::kNeedMail);
  }
  if (rcptCount_ == 0) {
    Log(1, smtp::kLogNeedRcptData);
    return Reply(smtp::kNeedRcpt);
  }
  if (localRecipients_.empty() && remoteCount_ == 0) {
    Log(1, smtp::kLogNoRecipients);
    return Reply(smtp::kNoRecipients);
  }
  if (fileFailed_) {
    // The envelope is already incomplete: no use taking the message.
    Log(0, smtp::kLogNotStored, ErrorText(fileError_ ? fileError_ : kErrorGenFailure).c_str());
    RemoveQueueFile();
    mailGiven_ = false;
    return Reply(smtp::kNotStored);
  }
  const std::string date = FormatRfc822Date();
  if (!Reply(smtp::kStartInput)) return false;
  inData_ = true;
  lastCrLf_ = true;
  std::vector<SmtpPriorityRule> rules;
  if (settings_->UsePriority) rules = ParsePriorityRules(settings_->Priority);
  sink_ = std::make_unique<QueueFileSink>(file_, fileFailed_, fileError_);
  data_ = std::make_unique<SmtpHeaderWriter>(
      *sink_,
      MakeSmtpMessageId(GetClock().Local(), options_.session, messageCount_, options_.volumeSerial,
                        options_.hostName),
      std::move(rules), options_.session);
  if (!WriteSmtpDataLine(file_, line) ||
      !file_.Printf(smtp::kReceived, options_.hostName.c_str(), date.c_str()))
    NoteFileFailed();
  Log(3, smtp::kLogData);
  return true;
}

bool SmtpSession::HandleDataLine(std::string_view line, uint64_t length, bool crlf) {
  if (ended_) return false;
  if (!inData_) return true;
  // The message ends only at CR LF "." CR LF.
  const bool end = crlf && lastCrLf_ && line == ".";
  lastCrLf_ = crlf;
  if (end) return EndOfMessage();
  // A line too long to take refuses the message; the rest is still read
  // so the reply comes at its end.
  if (length > line.size() || line.size() > kSmtpDataLineMax) {
    if (longestLine_ < length) longestLine_ = length;
    return true;
  }
  if (longestLine_ > 0) return true;
  if (!line.empty() && line.front() == '.') {
    line.remove_prefix(1);
    if (length > 0) --length;
  }
  data_->Line(line, length);
  return true;
}

size_t SmtpSession::TakeBodyRun(const uint8_t* data, size_t size) {
  if (ended_ || !inData_ || longestLine_ > 0 || data_->InHeader()) return 0;
  const char* const start = reinterpret_cast<const char*>(data);
  const char* const end = start + size;
  const char* p = start;
  uint64_t length = 0;
  while (p < end && *p != '.') {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (lf == nullptr || lf == p || lf[-1] != '\r') break;
    const size_t line = size_t(lf - p) - 1;
    if (line > kSmtpDataLineMax) break;
    length += line;
    p = lf + 1;
  }
  if (p == start) return 0;
  data_->BodyRun(std::string_view(start, size_t(p - start)), length);
  lastCrLf_ = true;
  return size_t(p - start);
}

bool SmtpSession::EndOfMessage() {
  data_->Finish();
  if (!data_->FromAddress().empty()) sender_ = data_->FromAddress();
  if (data_->HasSubject()) subject_ = data_->Subject();
  const bool priority = data_->PrioritySeen();
  const uint64_t bodySize = data_->BodySize();
  const bool headerTooLong = data_->TooLong();
  data_.reset();
  sink_.reset();
  inData_ = false;

  // Every copy (mailbox files, queue files, the "Q" file) is written first
  // and named only once all of them were: a "451" then leaves nothing behind
  // that the sender's retry would double.
  if (longestLine_ > 0 || headerTooLong) {
    if (longestLine_ > 0) {
      Log(1, smtp::kLogDataLineTooLong, static_cast<unsigned long long>(longestLine_));
    } else {
      Log(1, smtp::kLogHeaderTooLong);
    }
    longestLine_ = 0;
    RemoveQueueFile();
    mailGiven_ = false;
    return Reply(headerTooLong ? smtp::kHeaderTooLong : smtp::kDataLineTooLong);
  }
  LogLineBatch logLines;
  NamingBatch batch;
  if (fileFailed_) SetLastError(fileError_);
  bool ok = !fileFailed_ && file_.IsOpen() && RewriteSenderField(file_, sender_);
  bool queuedLocal = false;
  if (ok && !localRecipients_.empty()) ok = backend_.RouteLocal(file_, localRecipients_, sender_, subject_, &queuedLocal);
  bool queuedRemote = false;
  if (ok && remoteCount_ > 0) {
    backend_.AddSummary(sender_, file_.Size());
    bool tooLarge = false;
    if (!options_.dialUpCall) {
      tooLarge = haveUser_ && user_.MaxOutgoingSize != 0 &&
                 uint64_t(user_.MaxOutgoingSize) * 1024 < bodySize;
      if (tooLarge) {
        // The refusal is the sender's only news of it; without it, say so now.
        ok = backend_.SendSizeError(sender_, file_);
      } else {
        ok = AppendSignature();
      }
    }
    if (ok && !tooLarge) {
      MonitorOutgoing(file_);
      ok = QueueOutgoing(batch);
      queuedRemote = ok;
    }
  }
  if (ok) {
    ok = batch.Name();
  } else {
    const uint32_t error = GetLastError();
    batch.Discard();
    SetLastError(error);
  }
  {
    LastErrorKeeper keep;
    logLines.Flush();  // before the reply, as if each line had been written at once
  }
  if (ok && priority && (queuedLocal || queuedRemote)) priorityQueued_ = true;
  if (remoteCount_ == 0) Log(2, smtp::kLogNoRemote);
  // Whatever was not handed to the batch is not kept.
  const uint32_t error = GetLastError();
  RemoveQueueFile();
  mailGiven_ = false;
  if (!ok) {
    Log(0, smtp::kLogNotStored, ErrorText(error ? error : kErrorGenFailure).c_str());
    return Reply(smtp::kNotStored);
  }
  WriteMailLog();
  return Reply(smtp::kOk);
}

bool SmtpSession::AppendSignature() {
  if (!file_.Seek(file_.Size())) return false;
  std::string_view sig = settings_->StandardSig;
  while (!sig.empty()) {
    size_t end = sig.find('\n');
    std::string_view line = sig.substr(0, end);
    sig = end == std::string_view::npos ? std::string_view() : sig.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !WriteMessageLine(file_, line)) return false;
  }
  return true;
}

void SmtpSession::MonitorOutgoing(CFile& file) {
  const uint32_t mode = (settings_->Monitoring >> 8) & 3u;
  if ((mode != 1 && mode != 2) || settings_->MonitoringTarget.empty()) return;
  if (!IsLocalSender(false)) return;
  UserRecord user;
  const bool have = ResolveMappedUser(LocalPart(sender_), options_.session, user);
  std::string name;
  if (mode == 1) {
    if (!have || !(user.Options & kUserMonitorMessages)) return;
    name = user.UserId;
  } else {
    name = have ? user.UserId : sender_;
  }
  // A copy that cannot be made does not stop the message itself.
  backend_.SendMonitorCopy(name, String().Printf(smtp::kMonitorSubject, name.c_str(), subject_.c_str()).Str(),
                           file);
}

bool SmtpSession::QueueOutgoing(NamingBatch& batch) {
  // An unnamed file gets its "T" name now: the batch syncs and renames by name.
  if (queuePath_.empty()) {
    queuePath_ = file_.LinkName(queueDir_, kIncomingSmtpPrefix);
    if (queuePath_.empty()) return false;
  }
  if (!file_.Close()) return false;
  // The batch syncs it, names it "Q" with the other copies, or deletes it.
  batch.Add(queuePath_, kOutgoingPrefix, {}, [] { ModifyOutgoingCount(1); });
  queuePath_.clear();
  return true;
}

void SmtpSession::WriteMailLog() {
  if (!IsLocalSender(true)) return;
  const std::string tag = LocalPart(sender_);
  for (const std::string& r : localRecipients_)
    MailLogPrintf(tag.c_str(), smtp::kMailLogLocal, r.c_str(), subject_.c_str());
  for (const std::string& r : remoteRecipients_)
    MailLogPrintf(tag.c_str(), smtp::kMailLogRemote, r.c_str(), subject_.c_str());
}

bool SmtpSession::OnQuit(std::string_view, std::string_view) {
  Log(3, smtp::kLogQuit);
  Reply(smtp::kClosing, options_.hostName.c_str());
  return false;
}

bool SmtpSession::OnNoop(std::string_view, std::string_view) {
  Log(3, smtp::kLogNoop);
  return Reply(smtp::kOk);
}

bool SmtpSession::OnRset(std::string_view, std::string_view) {
  Log(3, smtp::kLogRset);
  bool sent = Reply(smtp::kOk);
  mailGiven_ = false;
  RemoveQueueFile();
  return sent;
}

void SmtpSession::Abort() {
  if (!ended_) Log(0, smtp::kLogAbort);
  End();
}

void SmtpSession::End() {
  if (ended_) return;
  ended_ = true;
  data_.reset();
  sink_.reset();
  inData_ = false;
  if (!queuePath_.empty() || file_.IsOpen()) {
    Log(0, smtp::kLogKilling);
    RemoveQueueFile();
  }
  if (priorityQueued_) {
    Log(1, smtp::kLogTriggering);
    if (HaveMailServer(*settings_)) SetUrgentPending(true);
  }
}

}  // namespace qelta
