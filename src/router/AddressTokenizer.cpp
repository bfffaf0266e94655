// AddressTokenizer - TokenizeAddress, the small tokenizer of address header
// values.
//
// Every read is checked against the end of the value, so a trailing
// backslash or an unclosed quote, literal or comment ends the scan instead
// of running past the input.
#include "router/AddressTokenizer.h"

#include <cstring>

#include "core/Log.h"
#include "router/ParseTexts.h"

namespace qelta {

namespace {

bool IsTrimChar(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool IsSpecial(char c) { return c != '\0' && std::strchr(kAddressSpecials, c) != nullptr; }

void Flush(std::string& word, AddressTokens& tokens) {
    if (!word.empty()) {
        tokens.push_back(std::move(word));
        word.clear();
    }
}

}  // namespace

std::string_view TrimAddressTextLeft(std::string_view text) {
    size_t b = 0;
    while (b < text.size() && IsTrimChar(text[b])) ++b;
    return text.substr(b);
}

std::string_view TrimAddressText(std::string_view text) {
    text = TrimAddressTextLeft(text);
    size_t e = text.size();
    while (e > 0 && IsTrimChar(text[e - 1])) --e;
    return text.substr(0, e);
}

size_t TokenizeAddress(std::string_view value, AddressTokens& tokens, bool recordComments) {
    tokens.clear();
    std::string word;
    const size_t n = value.size();
    size_t i = 0;
    while (i < n) {
        const char c = value[i];
        if (IsSpecial(c)) {
            Flush(word, tokens);
            tokens.emplace_back(1, c);
            ++i;
        } else if (c == '(') {
            Flush(word, tokens);
            std::string comment = "(";
            int depth = 0;
            bool closed = false;
            for (++i; i < n; ++i) {
                char d = value[i];
                if (d == '\\') {
                    if (++i >= n) break;   // trailing backslash: nothing to quote
                    comment += value[i];
                } else if (d == '(') {
                    ++depth;
                    comment += d;
                } else if (d == ')') {
                    if (depth == 0) {
                        closed = true;
                        ++i;
                        break;
                    }
                    --depth;
                    comment += d;
                } else {
                    comment += d;
                }
            }
            // A comment still open at the end of the value is dropped.
            if (closed && recordComments && comment.size() > 1) {
                LogPrintf(3, parse_texts::kRecordedComment, comment.c_str() + 1);
                tokens.push_back(std::move(comment));
            }
        } else if (c == '[') {
            Flush(word, tokens);
            std::string literal = "[";
            for (++i; i < n; ++i) {
                char d = value[i];
                if (d == '\\') {
                    if (++i >= n) break;
                    literal += value[i];
                } else {
                    literal += d;
                    if (d == ']') {
                        ++i;
                        break;
                    }
                }
            }
            tokens.push_back(std::move(literal));
        } else if (c == '"') {
            Flush(word, tokens);
            std::string quoted;
            for (++i; i < n; ++i) {
                char d = value[i];
                if (d == '\\') {
                    if (++i >= n) break;
                    quoted += value[i];
                } else if (d == '"') {
                    ++i;
                    break;
                } else {
                    quoted += d;
                }
            }
            if (!quoted.empty()) tokens.push_back(std::move(quoted));
        } else if (c == ' ' || c == '\t') {
            // Only a space after a word is kept: it is what ends an address
            // when display names are not expected.
            if (!word.empty()) {
                Flush(word, tokens);
                tokens.emplace_back(" ");
            }
            ++i;
        } else {
            word += c;
            ++i;
        }
    }
    Flush(word, tokens);
    return tokens.size();
}

}  // namespace qelta
