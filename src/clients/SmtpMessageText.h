// SmtpMessageText - turns a queued message text into the bytes sent after
// DATA: header fields rewritten to reply addresses, lines kept under the
// SMTP length limit, dot-stuffing, CR LF line ends.
//
// It knows nothing of sockets: output goes to a sink, so the same code is
// tested on strings and used on a connection. While reading the header it
// also collects what the client needs afterwards: the header lines (for a
// transmission receipt), the Subject and the receipt address named by one of
// the Transmit fields. A field in which no local address becomes a reply
// address is sent as it was queued, folding included; a rewritten one is
// sent by SendHeaderField.
// No line is ever cut: one longer than 998 characters is folded at a blank.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

// Longest line SMTP allows without its CR LF.
inline constexpr size_t kSmtpLineLimit = 998;

// Receives output; false stops the writer (a failed send).
using TextSink = std::function<bool(std::string_view bytes)>;

// Splits a header line longer than limit at blanks; each further piece
// begins with the blank it was split at. A line without a usable blank
// stays whole rather than be cut.
std::vector<std::string> FoldHeaderLine(std::string_view line, size_t limit = kSmtpLineLimit);

// Sends one field: the value split at LF (empty pieces skipped); the first
// piece as "name: piece", each further one indented by the name's width
// plus two (eight spaces for a name longer than 19 characters); every line
// ends in CR LF and is folded when too long.
bool SendHeaderField(const TextSink& sink, std::string_view name, std::string_view value);

// The names of a Transmit setting (separated by CR, LF, space, tab, ",",
// ";" or ":").
std::vector<std::string> TransmitNames(std::string_view transmit);

class MessageTextWriter {
public:
    MessageTextWriter(TextSink sink, std::vector<std::string> transmitNames);

    // One line of the queued text, without its line end.
    bool Line(std::string_view line);
    // The end of the text: sends a field still pending (a text without a
    // body), whatever is buffered and then `tail` (the final "." line) in
    // the same send, so the end of a message never waits on its own for
    // the peer's acknowledgement of the block before it.
    bool Finish(std::string_view tail = {});

    const std::vector<std::string>& HeaderLines() const { return headerLines_; }
    // The Subject value (at most 99 characters), or "<No Subject>".
    const std::string& Subject() const { return subject_; }
    // "" when no Transmit field named an address.
    const std::string& ReceiptAddress() const { return receipt_; }

private:
    bool HeaderLine(std::string_view line);
    bool FlushField();
    bool Emit(std::string_view bytes);
    bool EmitLine(std::string_view line);

    TextSink sink_;
    std::vector<std::string> transmitNames_;
    bool inHeader_ = true;
    bool fieldPending_ = false;
    std::string fieldName_;
    std::string fieldValue_;
    std::vector<std::string> fieldLines_;
    std::vector<std::string> headerLines_;
    std::string subject_;
    std::string receipt_;
    std::string buffer_;
    bool failed_ = false;
};

}  // namespace qelta
