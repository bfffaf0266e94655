// RouterHooks - where recipient resolution and delivery meet the parts of
// the server built above the router: lists, the ListServer, the
// Mailer_Daemon queue, SMTP forwarding, autoresponders and summary logs.
//
// Each is installed by the code that owns it, once, at start-up. An empty
// hook means the facility does not exist: no list has that name, no
// forwarding rule matches, the ListServer and Mailer_Daemon names are
// ordinary names, no autoresponder answers, no summary is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "router/ComposedMessage.h"
#include "router/QueueFile.h"
#include "store/UserRecord.h"

namespace qelta {

class CFile;

struct ListMember {
    std::string name;
    bool suspended = false;
};

// What resolution needs to know of a list.
struct ListFacts {
    std::string name;             // as the list spells it
    bool distribution = false;    // a distribution list (else a mailing list)
    bool internetAccess = false;  // mail from the provider may reach it
    std::string moderator;
    std::vector<ListMember> members;
};

// What a mailing list did with a message file.
enum class ListPostResult {
    Distributed,  // handled: sent on, sent for moderation, or refused with a notice
    Dropped,      // an unauthorised post dropped silently
    Failed,       // a copy could not be written: the message is kept for a retry
};

// Rule sets of the SMTP forwarding table.
inline constexpr uint32_t kForwardAddressRules = 1;
inline constexpr uint32_t kForwardLocalNameRules = 2;
inline constexpr uint32_t kForwardUnknownRule = 4;
inline constexpr uint32_t kForwardAllRules = 7;

// Summary-log event codes of delivery.
enum SummaryEvent : int {
    kSummaryInternalToUser = 0,
    kSummaryFileSender = 1,
    kSummaryIncomingToUser = 2,
    kSummaryQueueSender = 3,
    kSummaryComposedToUser = 4,
    kSummaryForwardSender = 5,
};

struct RouterHooks {
    // Lists: the facts of the list of this name; false when there is none.
    std::function<bool(std::string_view name, ListFacts& out)> findList;
    // A mailing list distributes a message file itself. directNames: the
    // local users the message reaches directly (they get no list copy).
    std::function<ListPostResult(std::string_view list, CFile& file, QueueFileType type,
                                 const std::string& sender, const std::string& subject,
                                 const std::vector<std::string>& directNames)>
        distributeFile;
    // A mailing list passes a composed message on.
    std::function<bool(std::string_view list, const std::string& sender,
                       const ComposedMessage& message)>
        distributeMessage;

    // The ListServer takes messages addressed to ListServerName.
    std::function<bool(CFile& file, QueueFileType type)> listServerMessage;

    // Mailer_Daemon commands are processed: mail for "Mailer_Daemon" from
    // the SMTP server is copied into an "MD" file for them.
    bool mailerDaemon = false;

    // SMTP forwarding: a rule of the rule set matches the address.
    std::function<bool(std::string_view address, uint32_t ruleSet)> isForwarded;
    // The rule for the address: where to send it and as which address.
    std::function<bool(std::string_view address, std::string& target, std::string& sendAs)>
        forwardingRoute;

    // Autoresponder of a user's mailbox (called under StoreLock): true when
    // the message is not to be stored; otherwise it may name the file the
    // message is to be held in (heldFile), which is then not counted as
    // waiting mail. A response it sets in `respond` is run by delivery
    // after StoreLock is released and the message is written, with whether
    // it was stored (or discarded as asked).
    std::function<bool(const UserRecord& user, CFile& file, QueueFileType type,
                       const std::string& sender, const std::string& subject,
                       const std::string& replyAddress, std::string& heldFile,
                       std::function<void(bool stored)>& respond)>
        autoresponder;

    // Summary log: event code, name, size in bytes of the file written.
    std::function<void(int code, std::string_view name, uint64_t size)> summaryEvent;
};

void SetRouterHooks(RouterHooks hooks);
// The installed hooks; never null.
std::shared_ptr<const RouterHooks> GetRouterHooks();

}  // namespace qelta
