// ReplyAddress - MapReplyAddress, MapReplyAddressOnly and BareAddress.
#include "router/ReplyAddress.h"

#include "core/Log.h"
#include "router/AddressLookups.h"
#include "router/AddressTokenizer.h"
#include "router/DefaultDomain.h"
#include "router/ParseTexts.h"

namespace qelta {

namespace {

// The reply address of the local user `address` names; false when the
// address is not local or its user has none.
bool FindReplyAddress(const std::string& address, std::string& reply) {
    if (address.empty()) return false;
    auto hooks = GetAddressLookups();
    if (!hooks->isLocalAddress || !hooks->isLocalAddress(address, true, -1, 1, kForwardedNotLocal, true))
        return false;
    if (!hooks->findUserReplyAddress || !hooks->findUserReplyAddress(address, reply)) {
        LogPrintf(3, parse_texts::kNoLocalUser, address.c_str());
        return false;
    }
    return !reply.empty();
}

}  // namespace

std::string BareAddress(std::string_view text) {
    std::string out;
    int depth = 0;
    bool quoted = false;
    bool angle = false;
    for (char c : text) {
        if (quoted) {
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '(') {
            ++depth;
            continue;
        }
        if (depth > 0) {
            if (c == ')') --depth;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            out.clear();
            angle = true;
        } else if (c == '>' && angle) {
            break;
        } else {
            out += c;
        }
    }
    return std::string(TrimAddressText(out));
}

bool MapReplyAddress(std::string& address) {
    std::string reply;
    if (!FindReplyAddress(address, reply)) return false;
    std::string qualified = QualifyAddress(reply);
    LogPrintf(3, parse_texts::kMapReply, address.c_str(), qualified.c_str());
    address = std::move(qualified);
    return true;
}

bool MapReplyAddressOnly(std::string& address) {
    std::string reply;
    if (!FindReplyAddress(address, reply)) return false;
    std::string bare = BareAddress(reply);
    // A reply address with no address in it must not become "@domain".
    if (bare.empty()) return false;
    std::string qualified = QualifyAddress(bare);
    LogPrintf(3, parse_texts::kMapReplyOnly, address.c_str(), qualified.c_str());
    address = std::move(qualified);
    return true;
}

}  // namespace qelta
