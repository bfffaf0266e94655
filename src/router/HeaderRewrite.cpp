// HeaderRewrite - RewriteAddressList and the two field rewriters built on
// it, AddDefaultDomainToHeader and MapReplyAddressHeader.
//
// The value is copied character by character into the current address;
// quoted strings are copied whole, in place, so a quoted word of a display
// name stays between the words around it. Only an address that the
// rewriter changes is reshaped; everything else comes out as it went in,
// with a LF after each separating ",".
#include "router/HeaderRewrite.h"

#include "core/Log.h"
#include "core/Settings.h"
#include "router/AddressParser.h"
#include "router/DefaultDomain.h"
#include "router/ParseTexts.h"
#include "router/ReplyAddress.h"

namespace qelta {

namespace {

constexpr const char* kAddressFields[] = {"To",     "From",  "Reply-To",
                                          "Cc",     "Sender", "Return-Receipt-To"};

// End of the quoted string that starts at text[i] (a '"'): the index after
// its closing quote, or the end. A backslash pair is skipped whole.
size_t QuotedEnd(std::string_view text, size_t i) {
    size_t j = i + 1;
    while (j < text.size() && text[j] != '"') j += (text[j] == '\\' && j + 1 < text.size()) ? 2 : 1;
    return j < text.size() ? j + 1 : j;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An address without angle brackets: its text at depth 0 with blanks
// removed (a quoted local part is kept whole), and its comments.
void SplitBareAddress(std::string_view p, std::string& bare, std::string& comments) {
    bare.clear();
    comments.clear();
    int depth = 0;
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        if (c == '"') {
            size_t j = QuotedEnd(p, i);
            (depth > 0 ? comments : bare).append(p.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
            comments += c;
            ++i;
            continue;
        }
        if (depth > 0)
            comments += c;
        else if (!IsBlank(c))
            bare += c;
        ++i;
    }
}

}  // namespace

bool IsAddressField(std::string_view fieldName) {
    for (const char* f : kAddressFields) {
        if (SameName(fieldName, f)) return true;
    }
    return false;
}

void RewriteAddressList(std::string_view value, std::string& output, bool dropPhrase,
                        const AddressRewriter& rewrite) {
    std::string valueText(value);
    LogPrintf(3, parse_texts::kParsingAddrSpec, valueText.c_str());
    output.clear();

    std::string p;
    int depth = 0;
    bool angle = false;
    bool replaced = false;
    size_t start = 0;

    auto endAddress = [&](bool last) {
        if (!angle) {
            std::string bare, comments;
            SplitBareAddress(p, bare, comments);
            if (!bare.empty() && rewrite(bare)) {
                if (dropPhrase) {
                    output.resize(start);
                    p = bare;
                } else {
                    p = bare + comments;
                }
            }
        }
        output += p;
        if (!last) output += ",\n";
        p.clear();
        depth = 0;
        angle = false;
        replaced = false;
        start = output.size();
    };

    const size_t n = value.size();
    size_t i = 0;
    while (i < n) {
        const char c = value[i];
        if (c == '"') {
            size_t j = QuotedEnd(value, i);
            if (!replaced) p.append(value.substr(i, j - i));
            i = j;
        } else if (c == ',' && depth == 0) {
            endAddress(false);
            ++i;
        } else if (c == '<' && depth == 0) {
            size_t close = value.find('>', i + 1);
            size_t end = close == std::string_view::npos ? n : close;
            std::string t(value.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? n : close + 1;
            angle = true;
            if (replaced) continue;   // the address already stands alone
            p += '<';
            if (rewrite(t) && dropPhrase) {
                output.resize(start);
                p.clear();
                replaced = true;
            }
            p += t;
            if (!replaced && close != std::string_view::npos) p += '>';
        } else {
            if (c == '(') {
                ++depth;
            } else if (c == ')' && depth > 0) {
                // A stray ")" must not hide the separators that follow it.
                --depth;
            }
            if (!replaced) p += c;
            ++i;
        }
    }
    endAddress(true);
    LogPrintf(3, parse_texts::kResultingAddrSpec, output.c_str());
}

bool AddDefaultDomainToHeader(std::string_view fieldName, std::string& value) {
    if (GetSettings()->DefaultDomain.empty() || !IsAddressField(fieldName)) return false;
    std::string out;
    RewriteAddressList(value, out, false, [](std::string& a) { return AddDefaultDomain(a); });
    value = std::move(out);
    return true;
}

bool MapReplyAddressHeader(std::string_view fieldName, std::string& value) {
    if (!IsAddressField(fieldName)) return false;
    std::string out;
    RewriteAddressList(value, out, true, [](std::string& a) { return MapReplyAddress(a); });
    value = std::move(out);
    return true;
}

}  // namespace qelta
