// Pop3Session - the POP3 protocol engine of one call (RFC 1939).
//
// The command word is the first space-separated word, compared without case;
// only the space separates words. Message numbers and counts follow the list
// built at login, which is never refreshed during the session.
#include "servers/Pop3Session.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <strings.h>

#include "core/Log.h"
#include "core/NoCase.h"
#include "core/String.h"
#include "servers/Md5.h"
#include "servers/Pop3Texts.h"

namespace qelta {

namespace {

constexpr char kServerName[] = "POP3";
// This limit applies separately to the two halves of the APOP digest input: OnApop cuts the time
// stamp and the password to it, and MakeTimestamp builds stamps that already fit.
constexpr size_t kDigestInputMax = 100;

// The words are views into `line`, so they are valid just as long as its buffer. Runs of spaces
// and spaces at either end yield no empty words, which lets ParseNumber look at a word's first
// character without a length check.
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The lengths are compared first, so "TOPX" does not match "TOP"; strncasecmp is bounded because a
// view has no terminating zero.
bool EqualNoCase(std::string_view a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal value of the leading digits; saturates rather than wrapping, so a
// huge number is simply out of range.
int32_t LeadingNumber(std::string_view w) {
  int64_t v = 0;
  for (char c : w) {
    // Trailing text is ignored: "12abc" gives 12, and a word without a leading digit gives 0.
    if (!IsDigit(c)) break;
    v = v * 10 + (c - '0');
    // Testing after each digit keeps `v` small enough that the next multiplication by ten cannot
    // overflow 64 bits.
    if (v > INT32_MAX) return INT32_MAX;
  }
  return int32_t(v);
}

// The listing entries are written without printf: a large mailbox's LIST
// and UIDL are 100,000 of them, and formatting was a good part of a login.
static_assert(std::string_view(pop3::kListEntry) == "%d %u\r\n");
// SendEntry writes the lines of both LIST and UIDL, so both texts must keep the layout it
// hard-codes; changing one of them stops the build here.
static_assert(std::string_view(pop3::kUidlEntry) == "%d %u\r\n");

}  // namespace

void Pop3Session::SendEntry(int32_t number, uint32_t value) {
  // Fixed fields, room for "-2147483648 4294967295\r\n".
  char text[32];
  // The field widths hold the longest values of these types, so to_chars cannot fail. It writes no
  // terminator; the returned pointer marks where the next piece goes. Number 3 with value 1200
  // becomes "3 1200\r\n", 8 bytes.
  char* end = std::to_chars(text, text + 11, number).ptr;
  *end = ' ';
  end = std::to_chars(end + 1, end + 11, value).ptr;
  end[0] = '\r';
  end[1] = '\n';
  Send(std::string_view(text, size_t(end + 2 - text)));
}

// Backend and output are held by reference and must outlive the session, since the destructor may
// still call the backend.
Pop3Session::Pop3Session(Pop3Backend& backend, Pop3Output& output, int32_t session,
                         std::string timestamp, Pop3Options options)
    : backend_(backend),
      output_(output),
      session_(session),
      timestamp_(std::move(timestamp)),
      options_(std::move(options)) {}

Pop3Session::~Pop3Session() {
  // Whatever ended the session, the mailbox must not stay locked.
  if (locked_) backend_.UnlockMailbox(user_);
}

std::string Pop3Session::MakeTimestamp(int32_t session, uint64_t threadId, uint32_t tickMs,
                                       std::string_view host) {
  char head[64];
  // Session 1, thread 0x2a and tick 0xff give "<1.2a.ff". The longest possible head is 35
  // characters, so snprintf does not truncate and `n` is the real length.
  int n = std::snprintf(head, sizeof head, "<%x.%llx.%x", uint32_t(session),
                        static_cast<unsigned long long>(threadId), tickMs);
  std::string stamp(head, size_t(n));
  // At least 63 characters remain for the host, so the subtraction cannot wrap. With the
  // 8-character head "<1.2a.ff" the room is 90, and 8 + 1 + 90 + 1 makes exactly 100.
  size_t room = kDigestInputMax - stamp.size() - 2;  // "@" and ">"
  if (!host.empty()) {
    stamp.push_back('@');
    stamp.append(host.substr(0, room));
  }
  stamp.push_back('>');
  return stamp;
}

std::string Pop3Session::MaskForTrace(std::string_view line) {
  // Any blank counts here, not only the space the parser splits at: a
  // "PASS<tab>secret" the parser refuses must not reach the trace either.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
  std::vector<std::string_view> words;
  // Three words are enough to decide: at most two are kept, and the third shows that there is
  // something to hide.
  for (size_t i = 0; i < line.size() && words.size() < 3;) {
    while (i < line.size() && blank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  if (words.empty()) return std::string(line);
  // PASS hides its argument; APOP keeps the name but hides the digest,
  // which with the traced greeting would allow guessing the password; AUTH
  // keeps its mechanism and hides the response.
  size_t keep;
  if (EqualNoCase(words[0], "PASS")) {
    keep = 1;
  } else if (EqualNoCase(words[0], "APOP") || EqualNoCase(words[0], "AUTH")) {
    keep = 2;
  } else {
    return std::string(line);
  }
  // Nothing secret has been given yet, as in "PASS" alone or "APOP joe", so the line is shown
  // unchanged.
  if (words.size() <= keep) return std::string(line);
  // The words point into `line`, so the end of the last kept word gives the length to copy. "APOP
  // joe 1234" keeps its first 8 characters, then a space and the mask; everything behind the kept
  // words is dropped, however many words it holds.
  const std::string_view& last = words[keep - 1];
  std::string out(line.substr(0, size_t(last.data() + last.size() - line.data())));
  out.push_back(' ');
  out.append(pop3::kTraceMask);
  return out;
}

void Pop3Session::Send(std::string_view text) {
  if (!broken_ && !output_.Send(text)) broken_ = true;
}

// The output is taken out of bulk mode even after a failed send. Gathered text may first reach the
// connection here, so this result counts as much as that of a send.
void Pop3Session::EndBulk() {
  if (!output_.EndBulk()) broken_ = true;
}

// The first argument is a printf format. Text chosen at run time goes through "%s", as Finish and
// BeginLogin do.
void Pop3Session::Reply(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const String text = String().VPrintf(fmt, args);
  va_end(args);
  Send(text);
}

void Pop3Session::Log(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const String text = String().VPrintf(fmt, args);
  va_end(args);
  // The finished text is passed as an argument, not as the format, so a percent sign in a user
  // name sent by the client is not interpreted.
  LogSession(level, kServerName, session_, "%s", text.c_str());
}

bool Pop3Session::Greet() {
  Reply(pop3::kGreeting, timestamp_.c_str());
  return !broken_;
}

bool Pop3Session::HandleLine(std::string_view line) {
  if (state_ == Pop3State::Ended || broken_) return false;
  Words words = SplitWords(line);
  // A line that is empty or holds just spaces gets no reply and leaves the state as it was.
  if (words.empty()) return true;

  // The table of the current state decides what exists: STAT before login is answered as an
  // unrecognised command, just like a misspelt word.
  static const Command kAuthorization[] = {
      {"USER", &Pop3Session::OnUser},
      {"APOP", &Pop3Session::OnApop},
      {"QUIT", &Pop3Session::OnQuitAuthorization},
      {"CAPA", &Pop3Session::OnCapa},
      {"STLS", &Pop3Session::OnStls},
  };
  // After USER the client has to go on with PASS or leave; another USER or a CAPA is refused here
  // and the state stays AuthPass.
  static const Command kAuthPass[] = {
      {"PASS", &Pop3Session::OnPass},
      {"QUIT", &Pop3Session::OnQuitAuthPass},
  };
  static const Command kTransaction[] = {
      {"STAT", &Pop3Session::OnStat}, {"LIST", &Pop3Session::OnList},
      {"UIDL", &Pop3Session::OnUidl}, {"RETR", &Pop3Session::OnRetr},
      {"TOP", &Pop3Session::OnTop},   {"DELE", &Pop3Session::OnDele},
      {"NOOP", &Pop3Session::OnNoop}, {"RSET", &Pop3Session::OnRset},
      {"QUIT", &Pop3Session::OnQuitTransaction},
      {"CAPA", &Pop3Session::OnCapa},
  };

  bool known;
  switch (state_) {
    case Pop3State::Authorization:
      known = Dispatch(kAuthorization, std::size(kAuthorization), words);
      break;
    case Pop3State::AuthPass:
      known = Dispatch(kAuthPass, std::size(kAuthPass), words);
      break;
    case Pop3State::Transaction:
      known = Dispatch(kTransaction, std::size(kTransaction), words);
      // The word is a view without a terminating zero, so it is copied before "%s" reads it.
      if (!known) Log(1, pop3::kLogUnrecognised, std::string(words[0]).c_str());
      break;
    default:
      return false;
  }
  if (!known) Reply(pop3::kUnrecognised);
  // The handler may have changed the state or hit a failed send, so both are looked at again after
  // the dispatch.
  return state_ != Pop3State::Ended && !broken_;
}

// Needs at least one word. True means that the command was found, not that it succeeded; handlers
// send their own error replies.
bool Pop3Session::Dispatch(const Command* table, size_t count, const Words& words) {
  for (size_t i = 0; i < count; ++i) {
    if (EqualNoCase(words[0], table[i].word)) {
      (this->*table[i].handler)(words);
      return true;
    }
  }
  return false;
}

// Dropping the list also drops the DELE marks, so no message is removed. The protocol loop calls
// this after QUIT too, where the Ended state makes it return at once.
void Pop3Session::Abort() {
  if (state_ == Pop3State::Ended) return;
  Log(0, pop3::kLogAbort);
  ForgetUser(true);
  messages_.clear();
  state_ = Pop3State::Ended;
}

void Pop3Session::ForgetUser(bool unlock) {
  // The unlock needs the user's record, so it comes before the record is cleared. Callers pass
  // false where the lock was not obtained; clearing `locked_` keeps the destructor from unlocking
  // a second time.
  if (unlock && locked_) backend_.UnlockMailbox(user_);
  locked_ = false;
  user_ = Pop3User{};
}

void Pop3Session::Finish(const char* reply) {
  // The state is set before the reply goes out, so the session counts as ended even if the client
  // no longer receives it.
  state_ = Pop3State::Ended;
  Reply("%s", reply);
}

// ---- AUTHORIZATION

// The mailbox is locked only once the caller has proved who it is (RFC
// 1939): a USER alone must not be able to lock anyone out.
bool Pop3Session::BeginLogin(std::string_view name, const char* unknownReply) {
  Pop3User user;
  if (!backend_.FindUser(name, user)) {
    Log(1, pop3::kLogUnknownUser);
    // The caller picks the text: APOP gives an unknown name the same answer as a wrong digest,
    // while USER has a reply of its own.
    Reply("%s", unknownReply);
    return false;
  }
  Log(1, pop3::kLogUserEntered, std::string(name).c_str());
  user_ = std::move(user);
  locked_ = false;
  return true;
}

bool Pop3Session::LockAfterLogon() {
  if (!backend_.LockMailbox(user_)) {
    Log(1, pop3::kLogMailboxLocked);
    // The lock belongs to another holder and must not be released here.
    ForgetUser(false);
    state_ = Pop3State::Authorization;
    Reply(pop3::kMailboxLocked);
    return false;
  }
  locked_ = true;
  // Failed logons are forgotten once the lock is held as well; a correct password for a mailbox
  // that is in use leaves them standing.
  backend_.ResetFailedLogons(user_);
  return true;
}

// USER and APOP ask this first. PASS needs no check of its own, because AuthPass is reached only
// through an accepted USER.
bool Pop3Session::LoginAllowed() {
  if (!options_.requireTls || output_.TlsActive()) return true;
  Log(1, pop3::kLogTlsRequired);
  Reply(pop3::kTlsRequired);
  return false;
}

void Pop3Session::OnCapa(const Words&) {
  Log(3, pop3::kLogCapa);
  output_.BeginBulk();
  Reply(pop3::kCapaHeader);
  Reply(pop3::kCapaTop);
  Reply(pop3::kCapaUidl);
  // Only what would be accepted now: a client must not be invited to send
  // its password where it would be refused.
  const bool tlsOk = !options_.requireTls || output_.TlsActive();
  // With TLS required and available and APOP not required, a plain connection is shown STLS but
  // not USER; once TLS runs it is the other way round. After login neither is listed.
  if (state_ == Pop3State::Authorization && !options_.requireApop && tlsOk) Reply(pop3::kCapaUser);
  if (state_ == Pop3State::Authorization && output_.TlsAvailable() && !output_.TlsActive())
    Reply(pop3::kCapaStls);
  Reply(pop3::kCapaImplementation);
  Reply(pop3::kEndOfMessage);
  EndBulk();
}

void Pop3Session::OnStls(const Words&) {
  if (output_.TlsActive()) return Reply(pop3::kTlsActive);
  if (!output_.TlsAvailable()) return Reply(pop3::kTlsUnavailable);
  // The go-ahead has to leave in plain text before the handshake, because the client starts TLS on
  // reading it.
  Reply(pop3::kBeginTls);
  if (broken_) return;
  if (!output_.StartTls()) {
    Log(0, pop3::kLogTlsFailed);
    // After a failed handshake no further reply can be sent sensibly; the flag suppresses sends
    // and makes HandleLine end the session.
    broken_ = true;
    return;
  }
  Log(3, pop3::kLogTlsStarted);
}

void Pop3Session::OnUser(const Words& w) {
  if (!LoginAllowed()) return;
  if (options_.requireApop) return Reply(pop3::kApopRequired);
  std::string_view name = w.size() > 1 ? w[1] : std::string_view();
  if (!BeginLogin(name, pop3::kUnknownUser)) return;
  state_ = Pop3State::AuthPass;
  return Reply(pop3::kUserAccepted);
}

void Pop3Session::OnApop(const Words& w) {
  if (!LoginAllowed()) return;
  std::string_view name = w.size() > 1 ? w[1] : std::string_view();
  std::string_view digest = w.size() > 2 ? w[2] : std::string_view();
  if (!BeginLogin(name, pop3::kInvalidLogon)) return;
  // The delay is kept per user and client address, so the user must be found first; it is checked
  // before the digest, so a correct digest is refused too while the delay lasts.
  if (!backend_.LogonAllowed(user_)) {
    Log(2, pop3::kLogLogonDelayed);
    ForgetUser(false);
    return Reply(pop3::kInvalidLogon);
  }
  // The digest covers the time stamp, angle brackets included, directly followed by the password.
  std::string input = timestamp_.substr(0, kDigestInputMax);
  input += user_.password.substr(0, kDigestInputMax);
  if (Md5Hex(input) != digest) {
    // The same growing delay as a wrong PASS: APOP is no way around it.
    backend_.FailedLogon(user_);
    Log(2, pop3::kLogBadDigest);
    // The state is still Authorization, so the client may try again on the same connection.
    ForgetUser(false);
    return Reply(pop3::kInvalidLogon);
  }
  Log(3, pop3::kLogDigestOk);
  if (!LockAfterLogon()) return;
  return EnterTransaction();
}

void Pop3Session::OnQuitAuthorization(const Words&) {
  Log(2, pop3::kLogQuitAuthUser);
  return Finish(pop3::kClosing);
}

// ---- AUTH_PASS

void Pop3Session::OnPass(const Words& w) {
  std::string_view password = w.size() > 1 ? w[1] : std::string_view();
  if (!backend_.LogonAllowed(user_)) {
    // Refused unchecked while failed logons are delayed: the same answer
    // as a wrong password, so a guess tells nothing.
    Log(2, pop3::kLogLogonDelayed);
    ForgetUser(false);
    state_ = Pop3State::Authorization;
    return Reply(pop3::kIncorrectPassword);
  }
  if (!backend_.CheckPassword(user_, password)) {
    // The failure is recorded before ForgetUser clears the user it is counted against.
    backend_.FailedLogon(user_);
    Log(2, pop3::kLogBadPassword);
    ForgetUser(false);
    // The client has to start again with USER; a second PASS alone is not accepted.
    state_ = Pop3State::Authorization;
    return Reply(pop3::kIncorrectPassword);
  }
  Log(3, pop3::kLogPasswordOk);
  if (!LockAfterLogon()) return;
  return EnterTransaction();
}

void Pop3Session::OnQuitAuthPass(const Words&) {
  Log(3, pop3::kLogQuitAuthPass);
  // No lock is held yet in this state, so this merely clears the user.
  ForgetUser(true);
  return Finish(pop3::kClosing);
}

void Pop3Session::EnterTransaction() {
  // Read after the lock is taken and kept for the whole session: a message's number is its index
  // plus one, which is why DELE marks entries instead of erasing them.
  messages_ = backend_.ListMessages(user_);
  state_ = Pop3State::Transaction;
  return Reply(pop3::kLoggedIn, user_.userId.c_str(), LiveCount(), LiveOctets());
}

// ---- TRANSACTION

int32_t Pop3Session::LiveCount() const {
  // Counted afresh on each call, so DELE and RSET have no separate total to keep in step.
  int32_t n = 0;
  for (const Pop3Message& m : messages_) n += m.deleted ? 0 : 1;
  return n;
}

long long Pop3Session::LiveOctets() const {
  long long n = 0;
  for (const Pop3Message& m : messages_) n += m.deleted ? 0 : m.size;
  return n;
}

bool Pop3Session::ParseNumber(const Words& w, size_t index, int32_t& out) {
  // A sign is not a digit, so "-1" is refused as a bad parameter, while "2x" passes and is read as
  // 2.
  if (w.size() <= index || !IsDigit(w[index][0])) {
    Reply(pop3::kBadParameter);
    return false;
  }
  out = LeadingNumber(w[index]);
  return true;
}

bool Pop3Session::CheckRange(int32_t number) {
  // Callers rely on this before indexing with `k - 1`. With three messages 1 to 3 pass; a message
  // marked as deleted is still in range, so callers test its mark themselves.
  if (number < 1 || size_t(number) > messages_.size()) {
    Reply(pop3::kInvalidNumber);
    return false;
  }
  return true;
}

void Pop3Session::OnStat(const Words&) {
  Log(3, pop3::kLogStat);
  return Reply(pop3::kStat, LiveCount(), LiveOctets());
}

void Pop3Session::OnList(const Words& w) {
  if (w.size() < 2) {
    Log(3, pop3::kLogList);
    output_.BeginBulk();
    Reply(pop3::kListHeader, LiveCount(), LiveOctets());
    for (size_t i = 0; i < messages_.size(); ++i) {
      // Numbers do not close up over deleted messages: with the second of three marked, the lines
      // are numbered 1 and 3.
      if (!messages_[i].deleted) SendEntry(int32_t(i + 1), messages_[i].size);
    }
    Reply(pop3::kEndOfMessage);
    EndBulk();
    return;
  }
  int32_t k;
  if (!ParseNumber(w, 1, k)) return;
  Log(3, pop3::kLogListOne, k);
  if (!CheckRange(k)) return;
  const Pop3Message& m = messages_[size_t(k - 1)];
  if (m.deleted) return Reply(pop3::kMessageDeleted);
  return Reply(pop3::kListOne, k, m.size);
}

void Pop3Session::OnUidl(const Words& w) {
  if (w.size() < 2) {
    Log(3, pop3::kLogUidl);
    output_.BeginBulk();
    Reply(pop3::kUidlHeader);
    for (size_t i = 0; i < messages_.size(); ++i) {
      if (!messages_[i].deleted) SendEntry(int32_t(i + 1), messages_[i].uniqueId);
    }
    Reply(pop3::kEndOfMessage);
    EndBulk();
    return;
  }
  int32_t k;
  if (!ParseNumber(w, 1, k)) return;
  Log(3, pop3::kLogUidlOne, k);
  if (!CheckRange(k)) return;
  const Pop3Message& m = messages_[size_t(k - 1)];
  if (m.deleted) return Reply(pop3::kMessageDeleted);
  return Reply(pop3::kUidlOne, k, m.uniqueId);
}

void Pop3Session::OnRetr(const Words& w) {
  int32_t k;
  if (!ParseNumber(w, 1, k)) return;
  Log(3, pop3::kLogRetr, k);
  if (!CheckRange(k)) return;
  Pop3Message& m = messages_[size_t(k - 1)];
  if (m.deleted) return Reply(pop3::kAlreadyDeleted);
  return SendMessage(m, false, 0);
}

void Pop3Session::OnTop(const Words& w) {
  int32_t k, n;
  // The second parameter is parsed only if the first was good, so a bad command gets a single
  // error reply.
  if (!ParseNumber(w, 1, k) || !ParseNumber(w, 2, n)) return;
  Log(3, pop3::kLogTop, k, n);
  if (!CheckRange(k)) return;
  Pop3Message& m = messages_[size_t(k - 1)];
  if (m.deleted) return Reply(pop3::kAlreadyDeleted);
  if (n < 0) return Reply(pop3::kInvalidLines);
  return SendMessage(m, true, n);
}

void Pop3Session::OnDele(const Words& w) {
  int32_t k;
  if (!ParseNumber(w, 1, k)) return;
  Log(3, pop3::kLogDele, k);
  if (!CheckRange(k)) return;
  Pop3Message& m = messages_[size_t(k - 1)];
  if (m.deleted) return Reply(pop3::kAlreadyDeleted);
  m.deleted = true;
  return Reply(pop3::kDeleted, k);
}

void Pop3Session::OnNoop(const Words&) {
  Log(3, pop3::kLogNoop);
  return Reply(pop3::kNoop);
}

void Pop3Session::OnRset(const Words&) {
  Log(3, pop3::kLogRset);
  for (Pop3Message& m : messages_) m.deleted = false;
  // Counted after the marks are cleared, so the reply covers the whole list again.
  return Reply(pop3::kReset, LiveCount(), LiveOctets());
}

void Pop3Session::OnQuitTransaction(const Words&) {
  Log(3, pop3::kLogQuitTransaction);
  state_ = Pop3State::Update;
  bool allRemoved = true;
  for (const Pop3Message& m : messages_) {
    // A failed removal does not stop the others; it only changes the final reply. The mailbox
    // stays locked until the loop is done.
    if (m.deleted && !backend_.RemoveMessage(user_, m)) allRemoved = false;
  }
  messages_.clear();
  ForgetUser(true);
  // A client told "+OK" forgets the messages; it may do so only when they
  // are really gone.
  return Finish(allRemoved ? pop3::kClosing : pop3::kNotAllRemoved);
}

bool Pop3Session::IsReceiptHeader(std::string_view line, std::string_view& rest) const {
  static constexpr std::string_view kSeparators = "\r\n \t,;:";
  std::string_view names = options_.deliveryHeaders;
  size_t i = 0;
  while (i < names.size()) {
    size_t start = names.find_first_not_of(kSeparators, i);
    if (start == std::string_view::npos) break;
    size_t end = names.find_first_of(kSeparators, start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view name = names.substr(start, end - start);
    // The colon must follow the name directly, so the name "Return-Receipt-To" does not match
    // "Return-Receipt-To-Other:". For "return-receipt-to: joe@host", `rest` becomes " joe@host", a
    // view into `line`.
    if (StartsWithNoCase(line, name) && line.size() > name.size() && line[name.size()] == ':') {
      rest = line.substr(name.size() + 1);
      return true;
    }
    i = end;
  }
  return false;
}

void Pop3Session::SendMessage(Pop3Message& message, bool top, int32_t lines) {
  std::unique_ptr<Pop3MessageText> text = backend_.OpenMessage(message);
  // Opened before the multi-line reply begins, so a file that cannot be opened is answered with
  // one plain error line.
  if (!text) return Reply(pop3::kCorruptedFile);
  output_.BeginBulk();
  Reply(pop3::kOctets, message.size);

  bool inHeader = true;
  bool senderLocal = false;
  std::string receiptTo;
  std::vector<std::string> headerLines;  // copied for the receipt
  int32_t bodyLines = 0;
  std::string line;
  while (!broken_ && text->ReadLine(line)) {
    // For TOP with 2 lines the count is 0 and 1 for the two lines sent, and the third ends the
    // loop. With 0 the header and its blank line still go out, as they are read while `inHeader`
    // is true.
    if (!inHeader && top && bodyLines++ >= lines) break;
    // A leading dot is doubled, because a line holding a single dot would otherwise end the reply
    // for the client.
    if (!line.empty() && line[0] == '.') Send(".");
    Send(line);
    Send(pop3::kLineEnd);
    if (!inHeader) continue;
    if (line.empty()) {
      inHeader = false;
      continue;
    }
    if (top) continue;
    // Receipts are for RETR only: note who sent it and who wants to know.
    std::string_view rest;
    if (StartsWithNoCase(line, "From:")) {
      std::string_view value = std::string_view(line).substr(5);
      // A sender without "@" is a bare name and counts as local without asking the backend.
      senderLocal = value.find('@') == std::string_view::npos ||
                    backend_.IsLocalAddress(backend_.FirstAddrSpec(value));
    } else if (IsReceiptHeader(line, rest)) {
      std::string address = backend_.FirstAddrSpec(rest);
      // The search starts at the second character, so something must stand before the "@". If
      // several receipt headers qualify, the last one wins.
      if (address.size() > 1 && address.find('@', 1) != std::string::npos) receiptTo = address;
    }
    headerLines.push_back(line);
  }
  Reply(pop3::kEndOfMessage);
  EndBulk();
  // Checked after EndBulk, whose final flush may be what fails: no receipt is sent for a message
  // that could not be sent out in full.
  if (broken_) return;
  // With receipts limited to local senders, a request in a message from elsewhere is ignored
  // without a log entry.
  if (!receiptTo.empty() && (senderLocal || !options_.onlyLocalDeliveryReceipts)) {
    Log(3, pop3::kLogReceipt, receiptTo.c_str());
    backend_.SendDeliveryReceipt(receiptTo, user_, headerLines);
  }
}

}  // namespace qelta
