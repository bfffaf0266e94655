// SmtpSession - the SMTP protocol engine of one call (an RFC 821 subset).
//
// Fed one command line at a time, and during DATA one data line at a time,
// it answers through an SmtpOutput and writes the message into a queue file
// in OutQueue while it arrives: unnamed where the file system allows, named
// "T" only once it must stay in the queue, else a "T" file from the start.
// Commands are dispatched from a table.
// At the final dot every copy (the local recipients' through the backend,
// and the "Q" file when remote recipients remain) is written unlisted in one
// NamingBatch, then all are synced and named together; "250 OK" is sent only
// once that is on disk. A message that cannot be stored whole is answered
// "451" and leaves no copy anywhere, so the sender's retry doubles nothing.
// Data lines are stored as they came (any length up to kSmtpDataLineMax,
// NULs and lone CRs included); a longer line refuses the message with 552.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/CFile.h"
#include "core/Settings.h"
#include "servers/SmtpBackend.h"
#include "servers/SmtpCommands.h"
#include "store/UserRecord.h"

namespace qelta {

class SmtpHeaderWriter;
class SmtpMessageSink;
class NamingBatch;

struct SmtpSessionOptions {
  int32_t session = 0;
  std::string hostName;
  // The call came over the dial-up link (connection kind remote).
  bool dialUpCall = false;
  // Counts as remote for RelayMode 1: the dial-up link, or a caller outside
  // the local networks.
  bool remoteCaller = false;
  // For the Message-Id.
  uint32_t volumeSerial = 0;
  // MAIL is refused until the connection runs over TLS.
  bool requireTls = false;
};

class SmtpSession {
 public:
  SmtpSession(SmtpBackend& backend, SmtpOutput& output, SmtpSessionOptions options);
  ~SmtpSession();
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  bool Greet();
  // One command line without its line end. False once the session is over.
  bool HandleLine(std::string_view line);
  // While true, lines go to HandleDataLine instead.
  bool InData() const { return inData_; }
  // One data line: length as received, crlf when it ended in CR LF.
  bool HandleDataLine(std::string_view line, uint64_t length, bool crlf);
  // Body lines taken straight from received bytes, without the line reader:
  // the longest run of whole lines at the start of data that may be stored
  // as they came (each ended CR LF, none beginning with "." or longer than
  // kSmtpDataLineMax), in one write. The bytes taken; 0 when the next line
  // needs HandleDataLine (or the header is still open). Call only at the
  // start of a line.
  size_t TakeBodyRun(const uint8_t* data, size_t size);
  // A failed read ended the call.
  void Abort();
  // Session end: an incomplete file is removed; a queued priority message
  // asks for a connection. Runs once; the destructor runs it too.
  void End();

  bool MailGiven() const { return mailGiven_; }
  // The next line answers an AUTH challenge (it must not reach the trace).
  bool AwaitingAuthResponse() const { return authStep_ != AuthStep::None; }
  bool Authenticated() const { return authenticated_; }
  // The line as the trace may show it: AUTH credentials are masked.
  static std::string MaskForTrace(std::string_view line, bool authResponse);
  // The "T" name; "" while the file has none.
  const std::string& QueuePath() const { return queuePath_; }

 private:
  using Handler = bool (SmtpSession::*)(std::string_view line, std::string_view argument);
  enum class AuthStep { None, PlainResponse, LoginUser, LoginPassword };

  bool OnHelo(std::string_view line, std::string_view argument);
  bool OnMail(std::string_view line, std::string_view argument);
  bool OnRcpt(std::string_view line, std::string_view argument);
  bool OnQuit(std::string_view line, std::string_view argument);
  bool OnNoop(std::string_view line, std::string_view argument);
  bool OnRset(std::string_view line, std::string_view argument);
  bool OnData(std::string_view line, std::string_view argument);
  bool OnEhlo(std::string_view line, std::string_view argument);
  bool OnStartTls(std::string_view line, std::string_view argument);
  bool OnAuth(std::string_view line, std::string_view argument);
  bool OnAuthResponse(std::string_view line);
  // A PLAIN response, or the LOGIN user name and password, decoded.
  bool FinishPlain(std::string_view response);
  bool FinishLogin();
  bool Login(std::string_view userId, std::string_view password);
  // True (after the 421 went out) when a HELO/EHLO line names a refused host.
  bool RefusedHelo(std::string_view line);
  // Forgets the transaction, as RSET does, without a reply.
  void ResetTransaction();

  bool Reply(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void Log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  bool OpenQueueFile();
  void RemoveQueueFile();
  void NoteFileFailed();
  bool EndOfMessage();
  bool AppendSignature();
  void MonitorOutgoing(CFile& file);
  bool QueueOutgoing(NamingBatch& batch);
  void WriteMailLog();
  bool IsLocalSender(bool logging) const;

  static const Handler kHandlers[kSmtpVerbCount];

  SmtpBackend& backend_;
  SmtpOutput& output_;
  SmtpSessionOptions options_;
  std::shared_ptr<const ServerSettings> settings_;
  bool ended_ = false;

  // Transaction.
  bool mailGiven_ = false;
  uint32_t rcptCount_ = 0;
  uint32_t remoteCount_ = 0;
  std::vector<std::string> localRecipients_;
  std::vector<std::string> remoteRecipients_;
  std::string sender_;
  bool haveUser_ = false;
  UserRecord user_;
  std::string subject_;
  CFile file_;
  std::string queuePath_;      // "" while the file has no name
  std::string queueDir_;       // where an unnamed file is to be named
  bool fileFailed_ = false;   // a write to the queue file failed
  uint32_t fileError_ = 0;    // and why
  uint64_t longestLine_ = 0;  // a data line too long to take
  uint32_t messageCount_ = 0;

  // DATA.
  bool inData_ = false;
  bool lastCrLf_ = true;
  std::unique_ptr<SmtpMessageSink> sink_;
  std::unique_ptr<SmtpHeaderWriter> data_;
  bool priorityQueued_ = false;

  // AUTH.
  AuthStep authStep_ = AuthStep::None;
  std::string authName_;  // LOGIN: the user name while the password is asked
  const char* authMechanism_ = "";
  bool authenticated_ = false;
  UserRecord authUser_;
};

}  // namespace qelta
