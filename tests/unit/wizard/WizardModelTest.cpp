// The wizard's rules apart from the terminal: recognising the ISP, merging
// typed domains with a preset's patterns, DefaultDomain and LocalDomains,
// and passwords that reach the store scrambled and come back clear.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Scramble.h"
#include "core/Settings.h"
#include "platform/Registry.h"
#include "wizard/IspPresets.h"
#include "wizard/WizardModel.h"

namespace qelta {
namespace {

const std::string kRoot = "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA";
const std::string kMail = kRoot + "\\MailServer";
const std::string kRas = kRoot + "\\Ras";

int PresetIndex(const std::string& name) {
    for (size_t i = 0; i < IspPresets().size(); ++i) {
        if (IspPresets()[i].displayName == name) return static_cast<int>(i);
    }
    return kNoIsp;
}

TEST(WizardModel, RecognisesTheIspBySmtpServerFirstThenByPop3Server) {
    const IspPreset& demon = IspPresets()[static_cast<size_t>(PresetIndex("Demon Internet"))];
    const IspPreset& clara = IspPresets()[static_cast<size_t>(PresetIndex("ClaraNet"))];
    struct Case {
        std::string smtp, pop3;
        int expected;
    } cases[] = {
        {FirstOf(demon.smtpServers), FirstOf(clara.pop3Servers), PresetIndex("Demon Internet")},
        {"SMTP.CLARANET.CHANGE-ME.INVALID", "", PresetIndex("ClaraNet")},
        {"smtp.example.net", FirstOf(demon.pop3Servers), PresetIndex("Demon Internet")},
        {"smtp.example.net", "pop.example.net", kNoIsp},
        {"", "", kNoIsp},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecognisePreset(c.smtp, c.pop3), c.expected) << c.smtp << " / " << c.pop3;
    }
}

TEST(WizardModel, StartStateReadsTheStoredIspAndTheOldSingleSmtpServer) {
    RegistryTree t;
    t.SetString(kMail, "Pop3Server", "pop.example.net");
    t.SetString(kMail, "Name", "MyISP");
    t.SetString(kMail, "Pop3UserId", "ann");
    t.SetString(kMail, "Pop3Password", ScramblePassword("pw", kPop3PasswordKey));
    t.SetString(kMail, "SmtpServer", "smtp.example.net");
    t.SetDword(kMail, "SmtpPort", 2525);
    const WizardState w = ReadWizardState(t);
    EXPECT_EQ(w.recognised, kCustomIsp);
    EXPECT_EQ(w.selected, kCustomIsp);
    EXPECT_EQ(w.customName, "MyISP");
    EXPECT_EQ(w.smtpServer, "smtp.example.net");
    EXPECT_EQ(w.smtpPort, 2525u);
    EXPECT_EQ(w.pop3Password, "pw");
    EXPECT_FALSE(IspChanged(w));

    // Nothing configured: nothing recognised, no account values read.
    const WizardState empty = ReadWizardState(RegistryTree{});
    EXPECT_EQ(empty.recognised, kNoIsp);
    EXPECT_TRUE(empty.acceptDomains.empty());
}

TEST(WizardModel, IspCountsAsChangedUnlessTheRecognisedOneIsChosen) {
    WizardState w;
    w.recognised = kCustomIsp;
    w.storedName = "MyISP";
    struct Case {
        int selected;
        std::string name;
        bool changed;
    } cases[] = {
        {kCustomIsp, "myisp", false},
        {kCustomIsp, "Other ISP", true},
        {0, "", true},
    };
    for (const Case& c : cases) {
        w.selected = c.selected;
        w.customName = c.name;
        EXPECT_EQ(IspChanged(w), c.changed) << c.selected << " " << c.name;
    }
}

TEST(WizardModel, TypedDomainsMergeWithThePresetPatterns) {
    const std::vector<std::string> produced = {"acme.isp.invalid", "ann@isp.invalid"};
    struct Case {
        std::string typed, merged;
    } cases[] = {
        {"", "acme.isp.invalid;ann@isp.invalid"},
        {"ACME.isp.invalid, other.example\r\nx@y.example", "other.example;x@y.example;acme.isp.invalid;ann@isp.invalid"},
        {";;  ;", "acme.isp.invalid;ann@isp.invalid"},
    };
    for (const Case& c : cases) EXPECT_EQ(MergeDomains(c.typed, produced), c.merged) << c.typed;
    EXPECT_EQ(MergeDomains("a.example b.example", {}), "a.example;b.example");
}

struct DomainCase {
    const char* name;
    std::string preset;         // "" = custom
    std::string typed;
    std::string storedDefault;  // "" = none stored
    std::string storedLocal;
    std::string defaultDomain, localDomains;
};

TEST(WizardModel, DefaultDomainAndLocalDomains) {
    const DomainCase cases[] = {
        {"first typed entry without @", "", "ann@x.example y.example z.example", "", "",
         "y.example", "ann@x.example;y.example;z.example"},
        {"else the first pattern without @", "GlobalNet", "ann@x.example", "", "",
         "acme.globalnet.change-me.invalid", "ann@x.example;acme.globalnet.change-me.invalid"},
        {"else Local", "", "ann@x.example", "", "", "Local", "ann@x.example"},
        {"a stored default stays; stored local domains are merged", "GlobalNet", "new.example",
         "kept.example", "old.example;ACME.globalnet.change-me.invalid", "kept.example",
         "old.example;acme.globalnet.change-me.invalid"},
    };
    for (const DomainCase& c : cases) {
        RegistryTree t;
        if (!c.storedDefault.empty()) t.SetString(kRoot, "DefaultDomain", c.storedDefault);
        if (!c.storedLocal.empty()) t.SetString(kRoot, "LocalDomains", c.storedLocal);
        WizardState w = ReadWizardState(t);
        w.selected = c.preset.empty() ? kCustomIsp : PresetIndex(c.preset);
        w.customName = "Mine";
        w.pop3Server = "pop.example";
        w.account = "acme";
        w.addresses = c.typed;
        ServerSettings s;
        ReadSettings(t, s);
        ApplyWizard(w, s);
        EXPECT_EQ(s.DefaultDomain, c.defaultDomain) << c.name;
        EXPECT_EQ(s.LocalDomains, c.localDomains) << c.name;
    }
}

TEST(WizardModel, PasswordsAreStoredScrambledAndReadBackClear) {
    RegistryTree t;
    WizardState w = ReadWizardState(t);
    w.selected = kCustomIsp;
    w.customName = "Mine";
    w.pop3Server = "pop.example";
    w.smtpServer = "smtp.example";
    w.account = "ann";
    w.pop3Password = "pop pw";
    w.dialUp = true;
    w.dialEntry = "Office";
    w.dialUser = "ann-dial";
    w.dialPassword = "dial pw";
    w.adminPassword = "admin pw";
    ServerSettings s;
    ReadSettings(t, s);
    ApplyWizard(w, s);
    WriteSettings(s, t);

    std::string stored;
    ASSERT_TRUE(t.GetString(kMail, "Pop3Password", stored));
    EXPECT_EQ(stored, ScramblePassword("pop pw", kPop3PasswordKey));
    ASSERT_TRUE(t.GetString(kRas, "Password", stored));
    EXPECT_EQ(stored, ScramblePassword("dial pw", kConnectionPasswordKey));
    EXPECT_EQ(t.Serialize().find("pw\""), std::string::npos);

    ServerSettings back;
    ReadSettings(t, back);
    EXPECT_EQ(back.MailServers.front().Pop3Password, "pop pw");
    EXPECT_EQ(back.Connections[0].Password, "dial pw");
    EXPECT_EQ(back.Connections[0].Connection, "Office");
    EXPECT_EQ(back.InitialAdminPassword, "admin pw");
    EXPECT_EQ(back.Connections[0].SMTPServers, std::vector<std::string>{"smtp.example"});
}

TEST(WizardModel, SmtpLoginAndSecurityAreWrittenAndReadBack) {
    RegistryTree t;
    WizardState w = ReadWizardState(t);
    w.selected = kCustomIsp;
    w.customName = "Mine";
    w.pop3Server = "pop.example";
    w.smtpServer = "smtp.example";
    w.account = "ann";
    w.pop3Security = kSecurityTls;
    w.pop3Port = 995;
    w.smtpSecurity = kSecurityStartTls;
    w.smtpPort = 587;
    w.smtpAuthUser = "ann@example";
    w.smtpAuthPassword = "smtp pw";
    ServerSettings s;
    ReadSettings(t, s);
    ApplyWizard(w, s);
    WriteSettings(s, t);

    std::string stored;
    ASSERT_TRUE(t.GetString(kRas, "SmtpAuthPassword", stored));
    EXPECT_EQ(stored, ScramblePassword("smtp pw", kConnectionPasswordKey));
    EXPECT_EQ(t.Serialize().find("smtp pw"), std::string::npos);

    // What the wizard reads at its next start is what it wrote.
    const WizardState again = ReadWizardState(t);
    EXPECT_EQ(again.recognised, kCustomIsp);
    EXPECT_EQ((std::vector<uint32_t>{again.pop3Security, again.pop3Port, again.smtpSecurity, again.smtpPort}),
              (std::vector<uint32_t>{kSecurityTls, 995, kSecurityStartTls, 587}));
    EXPECT_EQ(again.smtpServer, "smtp.example");
    EXPECT_EQ(again.smtpAuthUser, "ann@example");
    EXPECT_EQ(again.smtpAuthPassword, "smtp pw");
    ServerSettings back;
    ReadSettings(t, back);
    EXPECT_EQ(back.Connections[0].SMTPServers, std::vector<std::string>{"smtp.example:587"});

    // A login taken away leaves no password behind.
    WizardState gone = again;
    gone.smtpAuthUser.clear();
    ApplyWizard(gone, back);
    EXPECT_EQ(back.Connections[0].SmtpAuthUser, "");
    EXPECT_EQ(back.Connections[0].SmtpAuthPassword, "");
}

TEST(WizardModel, HostAndPortOfAnSmtpEntry) {
    struct Case {
        std::string entry, host;
        uint32_t port;
    } cases[] = {
        {"smtp.example", "smtp.example", 25},
        {"smtp.example:465", "smtp.example", 465},
        {"smtp.example:0", "smtp.example:0", 25},       // not a port: the client reads it so too
        {"smtp.example:70000", "smtp.example:70000", 25},
        {"smtp.example:", "smtp.example:", 25},
    };
    for (const Case& c : cases) {
        std::string host;
        uint32_t port = 0;
        SplitHostPort(c.entry, host, port, 25);
        EXPECT_EQ(host, c.host) << c.entry;
        EXPECT_EQ(port, c.port) << c.entry;
    }
    EXPECT_EQ(SmtpEntry("smtp.example", 25), "smtp.example");
    EXPECT_EQ(SmtpEntry("smtp.example", 465), "smtp.example:465");
}

TEST(WizardModel, OfferedPortFollowsTheSecurityModeUnlessTheUserChoseOne) {
    WizardState w;
    w.recognised = w.selected = kCustomIsp;
    // The mode, then for each of POP3 and SMTP the current port and the one offered.
    struct Case {
        uint32_t security, pop3Now, pop3, smtpNow, smtp;
    } cases[] = {
        {kSecurityNone, 110, 110, 25, 25},
        {kSecurityTls, 110, 995, 25, 465},       // a standard port moves with the mode
        {kSecurityStartTls, 995, 110, 465, 25},
        {kSecurityNone, 995, 110, 465, 25},
        {kSecurityTls, 995, 995, 587, 465},
        {kSecurityStartTls, 110, 110, 587, 587},  // the submission port keeps STARTTLS
        {kSecurityTls, 1995, 1995, 2525, 2525},  // a port of the user's own stays
    };
    for (const Case& c : cases) {
        w.pop3Security = w.smtpSecurity = c.security;
        w.pop3Port = c.pop3Now;
        EXPECT_EQ(OfferedPop3Port(w), c.pop3) << c.security << " " << c.pop3Now;
        EXPECT_EQ(OfferedSmtpPort(w, c.smtpNow), c.smtp) << c.security << " " << c.smtpNow;
    }
    // Another ISP starts from the mode's standard port.
    w.selected = 0;
    w.pop3Security = kSecurityTls;
    w.pop3Port = 1995;
    EXPECT_EQ(OfferedPop3Port(w), 995u);
}

TEST(WizardModel, OwnDomainsLeaveOutWhatThePresetMakes) {
    WizardState w;
    w.selected = PresetIndex("CIX Internet");
    w.account = "acme";
    w.acceptDomains = "acme.cix.change-me.invalid;sales.acme.example,other.example";
    EXPECT_EQ(OwnDomainsText(w), "sales.acme.example\nother.example");
}

}  // namespace
}  // namespace qelta
