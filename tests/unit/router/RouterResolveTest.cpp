// Tests of recipient resolution: local addresses, mappings, users,
// assistants, forwarding, unknown users, the fax server and the hooks of
// lists, the ListServer and SMTP forwarding.
#include <gtest/gtest.h>

#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta::testing {
namespace {

// Resolves addresses against the fixture's users, mappings and settings and compares a text form
// of the recipients that result. Resolve makes a new Router for each address, so nothing piles up
// between cases; tests in which several recipients have to meet fill one Router themselves.
// Settings, users, mappings and hooks are put in place before the address is resolved. A mark
// behind a name, such as (remote) or (invalid), tells how that recipient ended up.
class ResolveTest : public DeliveryFixture {
protected:
    // One address resolved as the header router resolves a field (incoming)
    // or as the SMTP server's recipients are (internal).
    std::string Resolve(const std::string& address, bool internal, Router* out = nullptr) {
        Router router;
        // The sender can change the result, as the assistant cases show; this one is nobody's
        // assistant.
        router.SetSender("someone@outside.net");
        if (internal)
            router.AddRecipient(address, true, true, kKindEnvelope, -1, true, true);
        else
            router.AddRecipient(address, true, true, kKindHeader, 0, true, false);
        // The copy lets a caller ask for more than the text, for example whether the message
        // counts as handled.
        if (out) *out = router;
        return Describe(router);
    }
};

TEST_F(ResolveTest, IsLocalAddressRules) {
    settings_.LocalDomains = "example.org; lan.local,bob@special.net";
    settings_.MailServers[0].AcceptDomains = "provider.com";
    Publish();
    SetMappings({{"*@partner.com", "ann"},
                 {"~@remote.com", "*REMOTE"},
                 {"x@remote.com", "bob"},
                 {"away", "*REMOTE"}});
    struct Case {
        const char* address;
        bool bare;
        int server;
        int mode;
        bool local;
    } cases[] = {
        {"ann@EXAMPLE.org", false, -1, 0, true},   // domains compare without case
        {"ann@lan.local", false, -1, 0, true},     // entries split at ",; "
        {"bob@special.net", false, -1, 0, true},   // an entry with "@" names one address
        {"ann@special.net", false, -1, 0, false},
        {"ann@example.org", false, 0, 0, false},   // a mail server has its own list
        {"ann@provider.com", false, 0, 0, true},
        {"ann@example.org", false, -2, 0, false},  // no such server
        {"ann", true, -1, 0, true},
        {"ann", false, -1, 0, false},
        {"joe@partner.com", false, -1, 0, false},  // mappings count only in modes 2, 3
        {"joe@partner.com", false, -1, 2, true},
        {"joe@partner.com", false, -1, 3, true},
        {"y@remote.com", false, -1, 2, true},      // mode 2: any mapping makes it ours
        {"y@remote.com", false, -1, 3, false},     // mode 3: not when it goes to *REMOTE
        {"x@remote.com", false, -1, 3, true},      // the last match decides
        {"away@example.org", false, -1, 0, true},
        {"away@example.org", false, -1, 1, false},  // a local name mapped to *REMOTE
        {"Away@example.org", false, -1, 1, true},   // ... compared with case
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsLocalAddress(c.address, c.bare, c.server, c.mode, kForwardedNotLocal, true),
                  c.local)
            << c.address << " server " << c.server << " mode " << c.mode;
    }
    // With LocalRoute 0 even an address in a listed domain is not local.
    settings_.LocalRoute = 0;
    Publish();
    EXPECT_FALSE(IsLocalAddress("ann@example.org", false, -1, 0, kForwardedNotLocal, true));
}

TEST_F(ResolveTest, DomainsDecideWhatIncomingMailReaches) {
    struct Case {
        const char* address;
        bool internal;
        const char* expected;
    } cases[] = {
        {"ann@example.org", false, "ann"},
        {"ANN@Example.ORG", false, "ann"},
        {"ann@elsewhere.com", false, ""},   // copies to outside addresses are not sent again
        {"ann", false, "ann"},              // a bare name is local
        {"ann@example.org", true, "ann"},
        {"joe@elsewhere.com", true, ""},    // internal mail reaches here only for local names
    };
    for (const Case& c : cases) EXPECT_EQ(Resolve(c.address, c.internal), c.expected) << c.address;
}

struct MappingCase {
    const char* name;
    std::vector<MailboxMapping> mappings;
    const char* address;
    bool internal;
    const char* expected;
    // Tells two empty results apart: an address that is simply ignored leaves this false, one
    // dropped on purpose because it maps to *REMOTE sets it.
    bool handled;
};

// GoogleTest finds this function through the namespace of its argument, so it must stay beside the
// struct; without it a failing case would be shown as raw bytes.
void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

class MappingTest : public ResolveTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(MappingTest, Resolves) {
    const MappingCase& c = GetParam();
    SetMappings(c.mappings);
    Router router;
    EXPECT_EQ(Resolve(c.address, c.internal, &router), c.expected);
    EXPECT_EQ(router.Handled(), c.handled);
}

const MappingCase kMappingCases[] = {
    {"LocalAlias", {{"sales", "ann"}}, "sales@example.org", false, "ann", false},
    {"LocalAliasNeedsALocalAddress", {{"sales", "ann"}}, "sales@other.com", false, "", false},
    {"EveryMatchApplies", {{"sales", "ann"}, {"sales", "bob"}}, "sales@example.org", false,
     "ann bob", false},
    {"FullAddress", {{"boss@other.com", "bob"}}, "Boss@Other.com", true, "bob", false},
    {"DomainMapping", {{"*@other.com", "ann"}}, "joe@other.com", false, "ann", false},
    {"SecondPassWhenNothingMatchedExactly",
     {{"~@other.com", "ann"}, {"x@other.com", "bob"}}, "y@other.com", false, "ann", false},
    {"NoSecondPassAfterAnExactMatch",
     {{"~@other.com", "ann"}, {"x@other.com", "bob"}}, "x@other.com", false, "bob", false},
    {"SecondPassAfterADomainMatch",
     {{"*@other.com", "bob"}, {"~@other.com", "ann"}}, "y@other.com", false, "bob ann", false},
    {"InwardMappingOnIncomingMail", {{"In: news@other.com", "ann"}}, "news@other.com", false,
     "ann", false},
    {"InwardMappingIgnoredInternally", {{"In:news@other.com", "ann"}}, "news@other.com", true, "",
     false},
    {"RemoteFromTheProviderIsDropped", {{"carl", "*REMOTE"}}, "carl@example.org", false, "", true},
    {"RemoteFromInsideIsQueued", {{"carl", "*REMOTE"}}, "carl", true, "carl@example.org(remote)",
     false},
    {"RemoteKeepsTheOwnDomain", {{"*@partner.com", "*REMOTE"}}, "joe@partner.com", true,
     "joe@partner.com(remote)", false},
    {"MappedToAMissingMailbox", {{"sales", "gone"}}, "sales@example.org", false, "gone(invalid)",
     false},
};

INSTANTIATE_TEST_SUITE_P(Mappings, MappingTest, ::testing::ValuesIn(kMappingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResolveTest, SamePersonTwiceKeepsOneEntryWithTheSmallerKind) {
    SetMappings({{"sales", "ann"}});
    Router router;
    router.AddRecipient("ann@example.org", true, true, kKindHeader, 0, true, false);
    router.AddRecipient("sales@example.org", true, true, kKindApparentlyTo, 0, true, false);
    // Comes again with the kind of the first call; the entry must keep the smaller kind that the
    // second call gave it.
    router.AddRecipient("ANN", true, true, kKindHeader, 0, true, false);
    ASSERT_EQ(Describe(router), "ann");
    EXPECT_EQ(router.Recipients()[0].kind, kKindApparentlyTo);
    router.ForceRecipient("ann", false);
    EXPECT_EQ(router.Recipients()[0].kind, kKindForced);
}

TEST_F(ResolveTest, AssistantsAndForwarding) {
    // If the assistant is the sender, diverting would hand the mail back to its writer, so ann
    // gets it. A missing assistant leaves an invalid entry, but ann still receives the message.
    // Forwarding to the own address counts as delivery, not as another round.
    struct Case {
        const char* name;
        std::string assistant;
        bool onlyAssistant;
        std::string forwardTo;
        bool useForwarding;
        const char* sender;
        const char* expected;
    } cases[] = {
        {"AssistantAlsoGetsIt", "bob", false, "", false, "x@outside.net", "bob ann"},
        {"OnlyTheAssistant", "bob", true, "", false, "x@outside.net", "bob"},
        {"NotDivertedWhenTheAssistantSends", "bob", true, "", false, "bob@example.org", "ann"},
        {"MissingAssistantFallsBackToTheUser", "gone", true, "", false, "x@outside.net",
         "gone(invalid) ann"},
        {"ForwardedOutside", "", false, "ann@home.net", true, "x@outside.net",
         "ann@home.net(remote)"},
        {"ForwardingAddressUnused", "", false, "ann@home.net", false, "x@outside.net", "ann"},
        {"ForwardedToAnotherUser", "", false, "bob", true, "x@outside.net", "bob"},
        {"ForwardedToItself", "", false, "ann@example.org", true, "x@outside.net", "ann"},
    };
    for (const Case& c : cases) {
        UserRecord ann = User("ann");
        ann.Assistant = c.assistant;
        ann.SendOnlyToAssistant = c.onlyAssistant;
        ann.ForwardTo = c.forwardTo;
        if (c.useForwarding) ann.Options |= kUserUseForwarding;
        // Replaces the whole user list, so no assistant or forwarding address is left over from
        // the case before.
        SetUsers({User("postmaster"), ann, User("bob")});
        Router router;
        router.SetSender(c.sender);
        router.AddRecipient("ann@example.org", true, true, kKindHeader, 0, true, false);
        EXPECT_EQ(Describe(router), c.expected) << c.name;
    }
}

TEST_F(ResolveTest, ForwardingLoopsEndInADelivery) {
    UserRecord ann = User("ann");
    ann.ForwardTo = "bob";
    ann.Options = kUserUseForwarding;
    UserRecord bob = User("bob");
    bob.ForwardTo = "ann@example.org";
    bob.Options = kUserUseForwarding;
    bob.Assistant = "ann";
    bob.SendOnlyToAssistant = true;
    SetUsers({User("postmaster"), ann, bob});
    // ann forwards to bob, and both bob's forwarding and his assistant lead back to ann. The way
    // back ends in a delivery to the user the message started with, and just once.
    EXPECT_EQ(Resolve("ann@example.org", false), "ann");
    EXPECT_EQ(Resolve("bob@example.org", false), "bob");

    // A chain longer than any nesting that is followed still ends.
    std::vector<UserRecord> chain{User("postmaster")};
    // u0 forwards to u1 and so on up to u29, whose target u30 does not exist. The expected mailbox
    // must therefore lie within the chain, which holds only while kMaxExpandDepth is below 30.
    for (int i = 0; i < 30; ++i) {
        UserRecord u = User("u" + std::to_string(i));
        u.ForwardTo = "u" + std::to_string(i + 1);
        u.Options = kUserUseForwarding;
        chain.push_back(u);
    }
    SetUsers(chain);
    EXPECT_EQ(Resolve("u0", false), "u" + std::to_string(kMaxExpandDepth));
}

// One unknown name under different settings: mode, bounce and remote are copied to the settings,
// while internal chooses the way the address comes in.
struct UnknownCase {
    const char* name;
    const char* mode;
    bool bounce;
    bool remote;
    bool internal;
    const char* expected;
    bool handled;
};

void PrintTo(const UnknownCase& c, std::ostream* os) { *os << c.name; }

class UnknownUserTest : public ResolveTest, public ::testing::WithParamInterface<UnknownCase> {};

TEST_P(UnknownUserTest, Resolves) {
    const UnknownCase& c = GetParam();
    settings_.UnknownIncomingRecipient = c.mode;
    settings_.Bounce = c.bounce;
    settings_.UnknownIsRemote = c.remote;
    // Set in every case, but bob shows up only for incoming mail in NormalMail mode.
    settings_.UnknownErrorsTo = "bob";
    Publish();
    Router router;
    EXPECT_EQ(Resolve("fred@example.org", c.internal, &router), c.expected);
    EXPECT_EQ(router.Handled(), c.handled);
}

// NormalMail delivers to bob instead of reporting an error, and with bounce on it does both.
// Internal mail does not follow that mode: fred stays invalid. With remote set, an internal
// message is queued for outside, while an incoming one is dropped and counts as handled, since it
// would only go back out.
const UnknownCase kUnknownCases[] = {
    {"ErrorMailIncoming", "ErrorMail", false, false, false, "fred(invalid)", false},
    {"NormalMailIncoming", "NormalMail", false, false, false, "bob", false},
    {"NormalMailWithBounce", "NormalMail", true, false, false, "fred(invalid) bob", false},
    {"NormalMailInternal", "NormalMail", false, false, true, "fred(invalid)", false},
    {"RemoteInternal", "ErrorMail", false, true, true, "fred@example.org(remote)", false},
    {"RemoteIncoming", "ErrorMail", false, true, false, "", true},
};

INSTANTIATE_TEST_SUITE_P(Unknown, UnknownUserTest, ::testing::ValuesIn(kUnknownCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResolveTest, FaxServerTakesTelephoneNumbers) {
    settings_.FaxServerName = "bob";
    Publish();
    // Digits with plus sign, brackets and hyphens count as a telephone number. A single letter, as
    // in 555x, makes the name an ordinary unknown one.
    EXPECT_EQ(Resolve("+44(0)20-7946-0018@example.org", false), "bob");
    EXPECT_EQ(Resolve("555x@example.org", false), "555x(invalid)");
    // Without a fax server a number is treated like any other unknown name.
    settings_.FaxServerName.clear();
    Publish();
    EXPECT_EQ(Resolve("5550123@example.org", false), "5550123(invalid)");
}

TEST_F(ResolveTest, ComposedMessageRouter) {
    // This constructor takes the recipient at once, so no header has to be fed. The sender
    // Mailer_Daemon marks the message as a report; the sender of the second router does not.
    Router local("ann", "Mailer_Daemon", true);
    EXPECT_EQ(Describe(local), "ann");
    EXPECT_EQ(local.Sender(), "Mailer_Daemon");
    EXPECT_TRUE(local.IsReport());
    Router remote("joe@outside.net", "QELTA", true);
    EXPECT_EQ(Describe(remote), "joe@outside.net(remote)");
    EXPECT_FALSE(remote.IsReport());
    EXPECT_EQ(remote.AddressedNames(), std::vector<std::string>{"joe@outside.net"});
}

TEST_F(ResolveTest, RedirectInvalidRecipientsToTheDefaultUser) {
    Router router;
    // The first flag is false here and true for ann, and only this entry is replaced. postmaster
    // joins at the end, while ann and the forced outside address stay.
    router.AddMailboxRecipient("gone", kKindHeader, false, true);
    router.AddMailboxRecipient("ann", kKindHeader, true, true);
    router.ForceRecipient("joe@outside.net", false);
    router.RedirectInvalidRecipients(false);
    EXPECT_EQ(Describe(router), "ann joe@outside.net(remote) postmaster");
}

// Lists, the ListServer and SMTP forwarding are reached through hooks.
TEST_F(ResolveTest, HooksOfListsListServerAndForwarding) {
    // Without hooks, the names are ordinary (unknown) names.
    EXPECT_EQ(Resolve("ListServer@example.org", false), "ListServer(invalid)");

    RouterHooks hooks;
    // Returns false for a name that is no list, which leaves the name to the ordinary rules; for a
    // list it fills in the facts and returns true.
    hooks.findList = [](std::string_view name, ListFacts& out) {
        if (SameName(name, "team")) {
            out.distribution = true;
            // The list contains itself, which must not start another expansion, and bob, whose
            // flag is true, is left out of the expected recipients.
            out.members = {{"ann", false}, {"bob", true}, {"team", false}, {"joe@outside.net", false}};
            return true;
        }
        if (SameName(name, "news")) {
            out.moderator = "bob";
            return true;   // a mailing list without Internet access
        }
        return false;
    };
    hooks.listServerMessage = [](CFile&, QueueFileType) { return true; };
    // rules is a set of bits: the address counts as forwarded only when the caller asks with one
    // of the kForwardAddressRules bits.
    hooks.isForwarded = [](std::string_view address, uint32_t rules) {
        return (rules & kForwardAddressRules) && SameName(address, "joe@branch.net");
    };
    SetRouterHooks(hooks);

    Router router;
    EXPECT_EQ(Resolve("team@example.org", true, &router), "team(list) ann joe@outside.net(remote)");
    // The team list is expanded during resolution, and the message then counts as handled although
    // recipients remain.
    EXPECT_TRUE(router.Handled());
    EXPECT_EQ(Resolve("news", true), "news(list)");
    EXPECT_EQ(Resolve("news@example.org", false), "news(invalid)");   // not from the Internet
    // The list name with "_owner" behind it leads to the moderator the hook filled in, here bob.
    EXPECT_EQ(Resolve("news_owner", true), "bob");
    // The same name, compared without case, was invalid before the hooks were set.
    EXPECT_EQ(Resolve("listserver@example.org", false), "listserver");
    EXPECT_EQ(Resolve("joe@branch.net", true), "joe@branch.net(forwarded)");
}

}  // namespace
}  // namespace qelta::testing
