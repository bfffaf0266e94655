// Reading ServerSettings from a registry tree: defaults, older layouts,
// the mail-server walk, fallbacks and the values that must not be trusted.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Scramble.h"
#include "core/Settings.h"
#include "platform/Registry.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

using testing_support::LogFixture;

// Builds small registry trees in memory, reads them into ServerSettings and checks the fields that
// come out: defaults, values under older names, limits and fallbacks. Key gives the full path
// below the root. The first mail server and the first connection live directly in "MailServer" and
// "Ras", later ones in "Conn<n>" keys beneath them. Tests that expect complaints in ERRORS.LOG use
// the log fixture; the others need only the tree.
std::string Key(const std::string& sub = "") {
    return sub.empty() ? RegistryRootKey() : RegistryRootKey() + "\\" + sub;
}

// Starts from a fresh ServerSettings on each call, so no value can carry over from one case to the
// next.
ServerSettings ReadTree(const RegistryTree& tree) {
    ServerSettings s;
    ReadSettings(tree, s);
    return s;
}

TEST(SettingsLoad, EmptyRegistryGivesTheFirstRunConfiguration) {
    ServerSettings s = ReadTree(RegistryTree{});
    // The domain defaults come from the machine's own name, so the expected texts are worked out
    // at run time.
    const std::string host = LocalHostName();

    for (uint32_t i = 0; i < ConnectionCount(); ++i) {
        // Names count from 1 while slots count from 0. Only slot 0 is primary, and only it is in
        // use, through the mask 1 of the single default mail server.
        EXPECT_EQ(s.Connections[i].Name, "Conn " + std::to_string(i + 1));
        EXPECT_EQ(s.Connections[i].Primary, i == 0 ? 1u : 0u) << i;
        EXPECT_EQ(ConnectionUseCount(s, i), i == 0 ? 1u : 0u) << i;
    }
    ASSERT_EQ(s.MailServers.size(), 1u);
    EXPECT_EQ(s.MailServers[0].Name, "Mail 1");
    EXPECT_EQ(s.MailServers[0].UseConnections, 1u);
    EXPECT_EQ(s.MailServers[0].ServerID, 0u);
    // The host name is cut to 999 characters for the domain lists but to 99 for DefaultDomain.
    EXPECT_EQ(s.MailServers[0].AcceptDomains, host.substr(0, 999));
    EXPECT_EQ(s.LocalDomains, host.substr(0, 999));
    EXPECT_EQ(s.DefaultDomain, host.substr(0, 99));
    EXPECT_EQ(s.HostNameOverride, host);
    EXPECT_EQ(s.Mode, 0u);
    EXPECT_EQ(s.CreateSummaryLogs, 1u);
    EXPECT_EQ(s.RefuseSMTPConnections, "");
    EXPECT_EQ(s.Connections[0].AutoConnectPeriod, 0u);
}

TEST(SettingsLoad, MailServerWalkSkipsEmptySourcesAndStopsAtTheFirstMissingKey) {
    RegistryTree t;
    t.SetString(Key("MailServer"), "Pop3Server", "");  // index 0 is kept even when empty
    t.SetString(Key("MailServer\\Conn1"), "Pop3Server", "pop.b");
    // Differs from the first entry's value, so the last check can tell whether a later entry
    // inherits from the first entry or from the one before it.
    t.SetString(Key("MailServer\\Conn1"), "AcceptDomains", "b.example");
    // The key exists but names no server, so the entry is left out while the walk goes on to
    // Conn3.
    t.SetString(Key("MailServer\\Conn2"), "Pop3Server", "");
    t.SetString(Key("MailServer\\Conn3"), "Pop3Server", "pop.d");
    t.SetString(Key("MailServer\\Conn5"), "Pop3Server", "pop.f");  // after a gap: never reached

    ServerSettings s = ReadTree(t);
    // Kept are index 0, Conn1 and Conn3. Conn4 does not exist, so the walk ends there.
    ASSERT_EQ(s.MailServers.size(), 3u);
    EXPECT_EQ(s.MailServers[0].Pop3Server, "");
    EXPECT_EQ(s.MailServers[1].Pop3Server, "pop.b");
    // Third in the list but read from Conn3, so its name counts up to 4 and its ID is 3.
    const MailServerConfig& d = s.MailServers[2];
    EXPECT_EQ(d.Pop3Server, "pop.d");
    // Defaults come from the key the entry was read from, not its position.
    EXPECT_EQ(d.Name, "Mail 4");
    EXPECT_EQ(d.ServerID, 3u);
    // Accepted domains default to the first entry's value.
    EXPECT_EQ(d.AcceptDomains, s.MailServers[0].AcceptDomains);
}

TEST(SettingsLoad, UseConnectionsOfOlderKeys) {
    struct Case {
        const char* what;
        uint32_t index;
        int useConnection;  // -1: absent
        int usePrimary;     // -1: absent
        uint32_t mask;
    };
    // UseConnection 2 becomes bit 2, a mask of 4. UsePrimary 0 gives the entry's own slot, so
    // index 3 becomes a mask of 8. An index with no slot, or no old value at all, falls back to
    // slot 0.
    const Case cases[] = {
        {"old connection index", 1, 2, -1, 1u << 2},
        {"old index beyond the slots", 1, 40, -1, 1u},
        {"UsePrimary 0 selects own slot", 3, -1, 0, 1u << 3},
        {"UsePrimary 1 selects slot 0", 3, -1, 1, 1u},
        {"neither value", 3, -1, -1, 1u},
        {"index past the slots", 12, -1, 0, 1u},
    };
    for (const Case& c : cases) {
        RegistryTree t;
        // Each key up to the tested index must exist, because the walk stops at the first one
        // missing.
        for (uint32_t i = 0; i <= c.index; ++i) {
            t.SetString(Key(i == 0 ? "MailServer" : "MailServer\\Conn" + std::to_string(i)),
                        "Pop3Server", "pop");
        }
        const std::string key = Key("MailServer\\Conn" + std::to_string(c.index));
        if (c.useConnection >= 0) t.SetDword(key, "UseConnection", uint32_t(c.useConnection));
        // UsePrimary is stored with the connection of the same number, not with the mail server.
        // Index 12 gets no such key, so that row tests the fallback alone.
        if (c.usePrimary >= 0 && c.index < 10) {
            t.SetDword(Key("Ras\\Conn" + std::to_string(c.index)), "UsePrimary",
                       uint32_t(c.usePrimary));
        }
        ServerSettings s = ReadTree(t);
        ASSERT_EQ(s.MailServers.size(), c.index + 1) << c.what;
        EXPECT_EQ(s.MailServers[c.index].UseConnections, c.mask) << c.what;
    }
}

TEST(SettingsLoad, OldSingleSmtpServerReplacesTheListsOfTheFirstEntrysConnections) {
    struct Case {
        int port;  // -1: absent
        const char* expected;
    };
    // Port 25 and an absent port leave the bare host name; another port is appended after a colon.
    const Case cases[] = {{-1, "smtp.isp"}, {25, "smtp.isp"}, {2525, "smtp.isp:2525"}};
    for (const Case& c : cases) {
        RegistryTree t;
        // Mask 5 covers slots 0 and 2. Slot 0 loses its stored list, slot 2 gets the server
        // without having a key of its own, and slot 1 is outside the mask and keeps its list.
        t.SetDword(Key("MailServer"), "UseConnections", 0x5);  // slots 0 and 2
        t.SetString(Key("MailServer"), "SmtpServer", "smtp.isp");
        if (c.port >= 0) t.SetDword(Key("MailServer"), "SmtpPort", uint32_t(c.port));
        t.SetString(Key("Ras"), "SMTPServers", "old.one");
        t.SetString(Key("Ras\\Conn1"), "SMTPServers", "kept.one");
        ServerSettings s = ReadTree(t);
        EXPECT_EQ(s.Connections[0].SMTPServers, std::vector<std::string>{c.expected});
        EXPECT_EQ(s.Connections[2].SMTPServers, std::vector<std::string>{c.expected});
        EXPECT_EQ(s.Connections[1].SMTPServers, std::vector<std::string>{"kept.one"});
    }
}

TEST(SettingsLoad, OldRootAndScheduleValues) {
    struct Case {
        const char* what;
        std::function<void(RegistryTree&)> setup;
        std::function<void(const ServerSettings&)> check;
    };
    // Each row writes one older value, some together with the newer one, and checks which of them
    // decides.
    const Case cases[] = {
        {"single allowed address",
         [](RegistryTree& t) {
             t.SetDword(Key(), "AllowedIpAddress", 0x0100007f);
             // This and the next value contradict the single address. They must lose to it: all
             // six addresses take the single one, and the flag is forced to 1.
             t.SetDword(Key(), "SameAllowedIpAddress", 0);
             t.SetDword(Key(), "SmtpAllowedIpAddress", 9);
         },
         [](const ServerSettings& s) {
             for (uint32_t v : {s.Pop3AllowedIpAddress, s.SmtpAllowedIpAddress,
                                s.PasswordAllowedIpAddress, s.FingerAllowedIpAddress,
                                s.AdminAllowedIpAddress, s.LdapAllowedIpAddress}) {
                 EXPECT_EQ(v, 0x0100007fu);
             }
             EXPECT_EQ(s.SameAllowedIpAddress, 1u);
         }},
        {"single allowed address of -1 is unset",
         [](RegistryTree& t) {
             // All bits set counts as no address, so the separate values below are kept as stored.
             t.SetDword(Key(), "AllowedIpAddress", 0xFFFFFFFF);
             t.SetDword(Key(), "SameAllowedIpAddress", 0);
             t.SetDword(Key(), "SmtpAllowedIpAddress", 9);
         },
         [](const ServerSettings& s) {
             EXPECT_EQ(s.SmtpAllowedIpAddress, 9u);
             EXPECT_EQ(s.Pop3AllowedIpAddress, 0u);
             EXPECT_EQ(s.SameAllowedIpAddress, 0u);
         }},
        {"root CreateSummaryLogs", [](RegistryTree& t) { t.SetDword(Key(), "CreateSummaryLogs", 0); },
         [](const ServerSettings& s) { EXPECT_EQ(s.CreateSummaryLogs, 0u); }},
        {"Logging CreateSummaryLogs wins",
         [](RegistryTree& t) {
             // The root value is the older place; the one under Logging is used when both exist.
             t.SetDword(Key(), "CreateSummaryLogs", 0);
             t.SetDword(Key("Logging"), "CreateSummaryLogs", 1);
         },
         [](const ServerSettings& s) { EXPECT_EQ(s.CreateSummaryLogs, 1u); }},
        {"Manual 0 means scheduled", [](RegistryTree& t) { t.SetDword(Key("Schedule"), "Manual", 0); },
         [](const ServerSettings& s) { EXPECT_EQ(s.Mode, 1u); }},
        {"Manual 1 means manual", [](RegistryTree& t) { t.SetDword(Key("Schedule"), "Manual", 1); },
         [](const ServerSettings& s) { EXPECT_EQ(s.Mode, 0u); }},
        {"Mode wins over Manual",
         [](RegistryTree& t) {
             // Alone, Manual 0 would give mode 1, so a result of 2 can only come from Mode.
             t.SetDword(Key("Schedule"), "Manual", 0);
             t.SetDword(Key("Schedule"), "Mode", 2);
         },
         [](const ServerSettings& s) { EXPECT_EQ(s.Mode, 2u); }},
        {"old Interval", [](RegistryTree& t) { t.SetDword(Key("Ras\\Conn3"), "Interval", 7); },
         [](const ServerSettings& s) { EXPECT_EQ(s.Connections[3].RetryInterval, 7u); }},
    };
    for (const Case& c : cases) {
        // The checks sit in shared lambdas, so the case name is added to a failure to show which
        // row it belongs to.
        SCOPED_TRACE(c.what);
        RegistryTree t;
        c.setup(t);
        c.check(ReadTree(t));
    }
}

TEST(SettingsLoad, DomainFallbacksFromTheFirstMailServer) {
    struct Case {
        const char* accept;
        const char* localDomains;   // nullptr: absent
        const char* defaultDomain;  // nullptr: absent
        std::string expectLocal;
        std::string expectDefault;  // "" means the host name
    };
    const std::string host = LocalHostName();
    const Case cases[] = {
        {"bob@x.example; y.example,z.example", nullptr, nullptr,
         "bob@x.example; y.example,z.example", "y.example"},
        {"a@b.example", nullptr, nullptr, "a@b.example", ""},
        {"q.example", "own.example", "dflt.example", "own.example", "dflt.example"},
        {"  spaced.example", nullptr, nullptr, "  spaced.example", "spaced.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accept);
        RegistryTree t;
        t.SetString(Key("MailServer"), "AcceptDomains", c.accept);
        // A null pointer leaves the value out of the tree altogether, which is what sets off the
        // fallback.
        if (c.localDomains) t.SetString(Key(), "LocalDomains", c.localDomains);
        if (c.defaultDomain) t.SetString(Key(), "DefaultDomain", c.defaultDomain);
        ServerSettings s = ReadTree(t);
        EXPECT_EQ(s.LocalDomains, c.expectLocal);
        EXPECT_EQ(s.DefaultDomain, c.expectDefault.empty() ? host.substr(0, 99) : c.expectDefault);
    }
}

TEST(SettingsLoad, ListsSplitAtAnySeparatorAndTextsAreCutToTheirBuffers) {
    RegistryTree t;
    // Line feeds, semicolons, commas and CR LF all separate. The empty pieces, inside CR LF and
    // after the last semicolons, are dropped, which leaves five servers. The first keeps its port
    // as part of the text.
    t.SetString(Key("Ras"), "SMTPServers", "a.example:25\nb.example;c.example,d.example\r\ne.example;;");
    t.SetString(Key("Ras"), "Name", std::string(30, 'n'));
    // Fourteen characters against a limit of ten, so the last four digits are lost.
    t.SetString(Key("MailServer"), "SubjectTemplate", "{*}-0123456789");
    t.SetString(Key(), "DefaultDomain", std::string(150, 'd'));
    t.SetString(Key(), "BasePath", std::string(300, 'p'));
    ServerSettings s = ReadTree(t);
    EXPECT_EQ(s.Connections[0].SMTPServers,
              (std::vector<std::string>{"a.example:25", "b.example", "c.example", "d.example",
                                        "e.example"}));
    EXPECT_EQ(s.Connections[0].Name, std::string(20, 'n'));
    EXPECT_EQ(s.MailServers[0].SubjectTemplate, "{*}-012345");
    EXPECT_EQ(s.DefaultDomain, std::string(99, 'd'));
    // Each text has its own limit: 259 characters here, 99 for the default domain and 20 for a
    // connection name.
    EXPECT_EQ(s.BasePath, std::string(259, 'p'));
}

TEST(SettingsLoad, NumericRules) {
    struct Case {
        uint32_t trigger;
        uint32_t expected;
    };
    // Values above 99 are lowered to 99, not rejected, while 0 is kept as it is.
    for (const Case& c : {Case{250, 99}, Case{100, 99}, Case{99, 99}, Case{5, 5}, Case{0, 0}}) {
        RegistryTree t;
        t.SetDword(Key(), "OutgoingMailTrigger", c.trigger);
        EXPECT_EQ(ReadTree(t).OutgoingMailTrigger, c.expected) << c.trigger;
    }

    RegistryTree t;
    // The switch decides over the period: off gives 0 although 9 is stored.
    t.SetDword(Key("Ras"), "AutoRasConnect", 0);
    t.SetDword(Key("Ras"), "AutoConnectPeriod", 9);
    // Switched on with no period stored, the connection gets the default of 5.
    t.SetDword(Key("Ras\\Conn1"), "AutoRasConnect", 1);
    t.SetDword(Key("Ras\\Conn2"), "Primary", 1);
    ServerSettings s = ReadTree(t);
    EXPECT_EQ(s.Connections[0].AutoConnectPeriod, 0u);
    EXPECT_EQ(s.Connections[1].AutoConnectPeriod, 5u);
    EXPECT_EQ(s.Connections[2].Primary, 1u);
}

TEST(SettingsLoad, ScrambledPasswordsAndBinaryValuesAreDecoded) {
    RegistryTree t;
    // Each kind of password has its own key, so text scrambled with another field's key would not
    // read back.
    t.SetString(Key(), "LoginPassword", ScramblePassword("admin", kLoginPasswordKey));
    t.SetString(Key("Ras\\Conn4"), "Password", ScramblePassword("dial", kConnectionPasswordKey));
    t.SetString(Key("MailServer"), "Pop3Password", ScramblePassword("pop", kPop3PasswordKey));
    // Days is read as 32-bit numbers, low byte first. Bytes 0 to 3 give 1 and bytes 4 to 7 give 0.
    // The last two, 2 and 1, give 0x102 with the missing upper bytes taken as zero, and the days
    // after that stay 0.
    t.SetBinary(Key("Schedule"), "Days", {1, 0, 0, 0, 0, 0, 0, 0, 2, 1});
    t.SetBinary(Key(), "Tips", {0xff, 0x01});
    ServerSettings s = ReadTree(t);
    EXPECT_EQ(s.LoginPassword, "admin");
    EXPECT_EQ(s.Connections[4].Password, "dial");
    EXPECT_EQ(s.MailServers[0].Pop3Password, "pop");
    EXPECT_EQ(s.Days[0], 1u);
    EXPECT_EQ(s.Days[1], 0u);
    EXPECT_EQ(s.Days[2], 0x102u);
    EXPECT_EQ(s.Days[6], 0u);
    EXPECT_EQ(s.Tips[0], 0xff);
    EXPECT_EQ(s.Tips[1], 0x01);
    // Two stored bytes fill only the start of Tips; the rest reads as 0.
    EXPECT_EQ(s.Tips[19], 0);
}

TEST(SettingsLoad, InitialAdminPasswordIsScrambledAndNeverEmpty) {
    struct Case {
        const char* what;
        const char* stored;  // nullptr: absent
        const char* expected;
    };
    // The table below keeps a pointer into this string, so it has to live as long as the table.
    const std::string scrambled = ScramblePassword("s3cret", kLoginPasswordKey);
    const Case cases[] = {
        {"absent", nullptr, "trove"},
        {"empty", "", "trove"},
        {"set", scrambled.c_str(), "s3cret"},
    };
    for (const Case& c : cases) {
        RegistryTree t;
        // An absent value and a stored empty one are different trees, yet both must end in the
        // built-in password.
        if (c.stored) t.SetString(Key("Admin"), "InitialAdminPassword", c.stored);
        EXPECT_EQ(ReadTree(t).InitialAdminPassword, c.expected) << c.what;
    }
}

class SettingsLoadLogged : public LogFixture {};

// A provider's port falls back to its default; a local server's is kept,
// so the listener leaves that server off instead of binding the default.
TEST_F(SettingsLoadLogged, PortsOutsideTheRangeAreLoggedAndFallBackOrAreKept) {
    struct Case {
        uint32_t value;
        uint32_t expected;
        bool logged;
    };
    // 1 and 65535 are the ends of the valid range and pass without a log line. 0, 65536 and the
    // largest 32-bit number lie outside it.
    const Case cases[] = {{0, 110, true}, {65536, 110, true}, {0xFFFFFFFF, 110, true},
                          {1, 1, false}, {65535, 65535, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The log would otherwise still hold the lines of the case before, and the quiet cases
        // would fail.
        std::filesystem::remove(Path("ERRORS.LOG"));
        RegistryTree t;
        t.SetDword(Key(), "Pop3ClientPort", c.value);
        t.SetDword(Key("MailServer"), "Pop3Port", c.value);
        ServerSettings s = ReadTree(t);
        // The local port keeps even a bad number: 65536 stays 65536 here, while the provider's
        // port on the next line becomes 110.
        EXPECT_EQ(s.Pop3ClientPort, c.logged ? c.value : c.expected);
        EXPECT_EQ(s.MailServers[0].Pop3Port, c.expected);
        std::string errors = Read("ERRORS.LOG");
        // Neither value name contains the other, so the two searches cannot match each other's
        // line.
        EXPECT_EQ(errors.find("Pop3ClientPort") != std::string::npos, c.logged) << errors;
        EXPECT_EQ(errors.find("Pop3Port") != std::string::npos, c.logged) << errors;
    }
}

TEST_F(SettingsLoadLogged, LocalIpAddressMustBeADottedIpv4Address) {
    struct Case {
        const char* value;
        const char* expected;
        bool logged;
    };
    // An empty address is accepted quietly. Three parts, a host name, a part above 255 and an IPv6
    // address are each logged and read as empty.
    const Case cases[] = {{"192.168.1.2", "192.168.1.2", false}, {"", "", false},
                          {"192.168.1", "", true},           {"mail.example", "", true},
                          {"300.1.1.1", "", true},           {"::1", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::filesystem::remove(Path("ERRORS.LOG"));
        RegistryTree t;
        t.SetString(Key(), "LocalIPAddress", c.value);
        EXPECT_EQ(ReadTree(t).LocalIPAddress, c.expected);
        EXPECT_EQ(Read("ERRORS.LOG").find("LocalIPAddress") != std::string::npos, c.logged);
    }
}

}  // namespace
}  // namespace qelta
