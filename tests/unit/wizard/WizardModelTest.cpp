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
    EXPECT_EQ(w.smtpServer, "smtp.example.net:2525");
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

TEST(WizardModel, OwnDomainsLeaveOutWhatThePresetMakes) {
    WizardState w;
    w.selected = PresetIndex("CIX Internet");
    w.account = "acme";
    w.acceptDomains = "acme.cix.change-me.invalid;sales.acme.example,other.example";
    EXPECT_EQ(OwnDomainsText(w), "sales.acme.example\nother.example");
}

}  // namespace
}  // namespace qelta
