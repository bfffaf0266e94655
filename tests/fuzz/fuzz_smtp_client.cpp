// fuzz_smtp_client - the SMTP client's parsers of outside input: provider
// replies, and the queued message text turned into what is sent after DATA.
//
// The bytes up to the first NUL are reply lines; the rest is a message text.
// Replies must be read to their last line; the text sent must hold no bare
// line end, no line "." of its own, and folding must never lose a byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clients/SmtpMessageText.h"
#include "clients/SmtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t nul = all.find('\0');
  const std::string_view replies = all.substr(0, nul);
  const std::string_view text = nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);

  size_t at = 0;
  auto next = [&](std::string& line) {
    if (at >= replies.size()) return false;
    size_t lf = replies.find('\n', at);
    if (lf == std::string_view::npos) lf = replies.size();
    line.assign(replies.substr(at, lf - at));
    at = lf + 1;
    return true;
  };
  qelta::SmtpReply reply;
  while (qelta::ReadReply(next, reply)) {
    if (!reply.tooLong && qelta::IsContinuationLine(reply.text)) std::abort();
  }

  std::string out;
  qelta::MessageTextWriter writer(
      [&](std::string_view b) {
        out.append(b);
        return true;
      },
      qelta::TransmitNames("Return-Receipt-To"));
  size_t pos = 0;
  while (pos <= text.size() && !text.empty()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(pos, lf - pos);
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) break;
    writer.Line(line);
    pos = lf + 1;
  }
  writer.Finish();
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n' && (i == 0 || out[i - 1] != '\r')) std::abort();
  }
  if (out.find("\r\n.\r\n") != std::string::npos || out.rfind(".\r\n", 0) == 0) std::abort();

  const std::string_view sample = text.substr(0, text.find('\n'));
  std::string joined;
  for (const std::string& piece : qelta::FoldHeaderLine(sample, 40)) joined += piece;
  if (joined != sample) std::abort();
  return 0;
}
