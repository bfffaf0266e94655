// AddressTokenizer - splits an address header value into the tokens the
// address extractors work on.
//
// Token kinds: a special (one of "<>@.,;:"), a word, a quoted string (its
// contents without the quotes), a domain literal (with its brackets), a
// comment (only when comments are recorded: "(" and the comment text, no
// closing parenthesis) and the single-space token " ", which only ever
// follows a word. The tokenizer never reads past the end of its input: a
// trailing backslash, an unclosed quote, literal or comment simply end it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

using AddressTokens = std::vector<std::string>;

// The characters that are tokens of their own.
inline constexpr char kAddressSpecials[] = "<>@.,;:";

// Replaces `tokens` with the tokens of `value`; returns their count.
size_t TokenizeAddress(std::string_view value, AddressTokens& tokens, bool recordComments);

// A recorded comment token ("(" followed by its text).
inline bool IsCommentToken(std::string_view token) { return !token.empty() && token[0] == '('; }

// Removes tab, LF, CR and space at both ends / at one end.
std::string_view TrimAddressText(std::string_view text);
std::string_view TrimAddressTextLeft(std::string_view text);

}  // namespace qelta
