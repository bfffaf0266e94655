// Writing ServerSettings back: one layout after a save, nothing else in the
// store lost, passwords scrambled, and a failed write reported.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Scramble.h"
#include "core/Settings.h"
#include "platform/Registry.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

using testing_support::MakeScratchDir;
using testing_support::ReadFileText;
using testing_support::WriteFileText;

// Checks how a ServerSettings record is written to a registry text file and read back, including
// files in an older layout, hand edits and stores that cannot be written. Tests put a RegistryTree
// or a record on disk, run it through LoadSettings, SaveSettings or SaveSettingsChanges, and then
// inspect the stored tree, the raw text or a newly loaded record. Key builds the paths they share:
// Key("Ras") is the current root, a backslash and "Ras", while Key() is the root itself. The
// fixture supplies a scratch directory and the store path inside it.
std::string Key(const std::string& sub = "") {
    return sub.empty() ? RegistryRootKey() : RegistryRootKey() + "\\" + sub;
}

class SettingsSave : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so no test runs with a path_ built from
    // an empty directory name. TearDown still runs in that case.
    void SetUp() override {
        dir_ = MakeScratchDir();
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/qelta.reg";
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown; the result
        // is deliberately dropped.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Writes `tree` as the store file, loads the settings from it and saves them back.
    ServerSettings LoadAndSave(const RegistryTree& tree) {
        // The tree goes to disk as it stands, without passing through SaveSettings, which is how
        // older layouts and stray values get into the file under test.
        WriteFileText(path_, tree.Serialize());
        Registry store(path_);
        ServerSettings s;
        // EXPECT is required here rather than ASSERT: gtest's ASSERT macros return without a
        // value, so they do not compile in a function that returns one.
        EXPECT_TRUE(LoadSettings(store, s));
        EXPECT_TRUE(SaveSettings(store, s));
        return s;
    }

    // Opens a Registry of its own for the call and hands the result back unchecked, so that tests
    // of a failing write can expect false.
    bool Save(const ServerSettings& s, const std::string& path) {
        Registry store(path);
        return SaveSettings(store, s);
    }
    bool Save(const ServerSettings& s) { return Save(s, path_); }

    // Reads through a new Registry object, so tests judge what reached the file and not what an
    // earlier store object might hold in memory.
    RegistryTree Stored() const {
        RegistryTree t;
        EXPECT_TRUE(Registry(path_).Load(t));
        return t;
    }

    std::string dir_;
    std::string path_;
};

// Starts from a store holding older names beside current ones. One load and save must move each
// old value to its new name or place and delete the old one, and a second load must then agree
// with the first.
TEST_F(SettingsSave, OlderValuesAreConvertedOnceAndGoneAfterSaving) {
    RegistryTree old;
    old.SetDword(Key(), "AllowedIpAddress", 0x0100007f);
    old.SetDword(Key(), "CreateSummaryLogs", 0);
    old.SetDword(Key(), "ModifyLocalDomainHeaders", 1);
    old.SetDword(Key("Schedule"), "Manual", 0);
    old.SetDword(Key("Ras\\Conn2"), "UsePrimary", 0);
    old.SetDword(Key("Ras\\Conn2"), "Use", 1);
    old.SetDword(Key("Ras\\Conn2"), "Interval", 4);
    old.SetString(Key("MailServer"), "Pop3Server", "pop.isp");
    // A single connection number becomes a bit mask when saved: connection 2 is stored as 1 << 2 =
    // 4 in UseConnections. It also decides where the SMTP server below ends up, namely under
    // Ras\Conn2.
    old.SetDword(Key("MailServer"), "UseConnection", 2);
    old.SetString(Key("MailServer"), "SmtpServer", "smtp.isp");
    old.SetDword(Key("MailServer"), "SmtpPort", 587);
    // An empty Pop3Server makes the load pass over this entry, so the one from Conn2 becomes the
    // second element of MailServers. That gap is what separates an entry's position from its id in
    // the checks below.
    old.SetString(Key("MailServer\\Conn1"), "Pop3Server", "");  // skipped
    old.SetString(Key("MailServer\\Conn2"), "Pop3Server", "pop.other");

    ServerSettings loaded = LoadAndSave(old);
    RegistryTree t = Stored();

    const std::vector<std::pair<std::string, const char*>> gone = {
        {Key(), "AllowedIpAddress"},         {Key(), "CreateSummaryLogs"},
        {Key(), "ModifyLocalDomainHeaders"}, {Key("Schedule"), "Manual"},
        {Key("Ras\\Conn2"), "UsePrimary"},   {Key("Ras\\Conn2"), "Interval"},
        {Key("MailServer"), "UseConnection"}, {Key("MailServer"), "SmtpServer"},
        {Key("MailServer"), "SmtpPort"},
    };
    // GetValue gives nullptr for a value that does not exist, so this proves the old names were
    // deleted and not merely left beside the new ones.
    for (const auto& [key, name] : gone) EXPECT_EQ(t.GetValue(key, name), nullptr) << key << " " << name;

    uint32_t v = 0;
    EXPECT_TRUE(t.GetDword(Key(), "SmtpAllowedIpAddress", v) && v == 0x0100007f);
    EXPECT_TRUE(t.GetDword(Key(), "SameAllowedIpAddress", v) && v == 1);
    EXPECT_TRUE(t.GetDword(Key("Logging"), "CreateSummaryLogs", v) && v == 0);
    EXPECT_TRUE(t.GetDword(Key("Schedule"), "Mode", v) && v == 1);
    EXPECT_TRUE(t.GetDword(Key("Ras\\Conn2"), "RetryInterval", v) && v == 4);
    EXPECT_TRUE(t.GetDword(Key("MailServer"), "UseConnections", v) && v == 4);
    // The entry read from key 2 is written at position 1 but keeps its id.
    EXPECT_TRUE(t.GetDword(Key("MailServer\\Conn1"), "ServerID", v) && v == 2);
    // Conn2 was given no connection of its own, yet it is saved with the same mask as the main
    // mail server.
    EXPECT_TRUE(t.GetDword(Key("MailServer\\Conn1"), "UseConnections", v) && v == 4);
    std::string text;
    EXPECT_TRUE(t.GetString(Key("Ras\\Conn2"), "SMTPServers", text));
    // The old SmtpServer and SmtpPort are joined into one list entry, "smtp.isp" and 587 giving
    // "smtp.isp:587".
    EXPECT_EQ(text, "smtp.isp:587");

    // Reading the saved store gives the same record as the conversion did.
    ServerSettings again;
    ASSERT_TRUE(LoadSettings(Registry(path_), again));
    EXPECT_EQ(again.Connections[2].SMTPServers, loaded.Connections[2].SMTPServers);
    EXPECT_EQ(again.Mode, 1u);
    ASSERT_EQ(again.MailServers.size(), 2u);
    EXPECT_EQ(again.MailServers[1].ServerID, 2u);
    // No name was stored, so this one is generated. Its number follows the id and not the
    // position: ServerID 2 gives "Mail 3", although the entry sits at index 1.
    EXPECT_EQ(again.MailServers[1].Name, "Mail 3");
}

// Both connections get the same dial-up values, and only Conn1 is also given Use and
// AutoRasConnect. Whatever differs between them after the save therefore comes from those two
// flags.
TEST_F(SettingsSave, LanConnectionsKeepNoDialUpValuesAndKeysBeyondTheListAreDeleted) {
    RegistryTree t;
    for (const char* key : {"Ras", "Ras\\Conn1"}) {
        t.SetString(Key(key), "UserName", "user");
        t.SetString(Key(key), "Password", ScramblePassword("pw", kConnectionPasswordKey));
        t.SetString(Key(key), "Connection", "ISP");
        t.SetDword(Key(key), "Retries", 3);
        t.SetDword(Key(key), "Timeout", 4);
        t.SetDword(Key(key), "Interval", 5);
        t.SetDword(Key(key), "AutoConnectPeriod", 9);
    }
    t.SetDword(Key("Ras\\Conn1"), "Use", 1);
    t.SetDword(Key("Ras\\Conn1"), "AutoRasConnect", 1);
    t.SetString(Key("MailServer"), "Pop3Server", "a");
    // The empty entry leaves a hole in the middle of the list. The servers a, c and d close up on
    // saving: a stays in MailServer, c moves to Conn1 and d to Conn2, which leaves Conn3 as a
    // stale key that must go.
    t.SetString(Key("MailServer\\Conn1"), "Pop3Server", "");
    t.SetString(Key("MailServer\\Conn2"), "Pop3Server", "c");
    t.SetString(Key("MailServer\\Conn3"), "Pop3Server", "d");

    LoadAndSave(t);
    RegistryTree saved = Stored();

    for (const char* name : {"UserName", "Password", "Connection", "Retries", "Timeout", "Interval",
                             "AutoConnectPeriod"}) {
        EXPECT_EQ(saved.GetValue(Key("Ras"), name), nullptr) << name;
    }
    // Interval is missing from this list on purpose: for a connection that keeps its values it is
    // saved under the newer name RetryInterval, so looking for the old name would fail.
    for (const char* name : {"UserName", "Password", "Connection", "Retries", "Timeout",
                             "AutoConnectPeriod"}) {
        EXPECT_NE(saved.GetValue(Key("Ras\\Conn1"), name), nullptr) << name;
    }

    std::string source;
    EXPECT_TRUE(saved.GetString(Key("MailServer\\Conn1"), "Pop3Server", source));
    EXPECT_EQ(source, "c");
    EXPECT_TRUE(saved.GetString(Key("MailServer\\Conn2"), "Pop3Server", source));
    EXPECT_EQ(source, "d");
    // Without the deletion, the next load would find d twice, once in Conn2 and again in the
    // leftover Conn3.
    EXPECT_FALSE(saved.KeyExists(Key("MailServer\\Conn3")));
}

// Saving has to merge into the store, not replace it. The first half checks that values already
// there survive, including one outside the root key; the second checks that a save does not create
// the read-only ones by itself.
TEST_F(SettingsSave, ValuesOutsideTheRecordSurviveAndReadOnlyValuesAreNotWritten) {
    RegistryTree t;
    const std::string sound = "HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\QELTA\\QELTAStart\\.current";
    // An empty value name addresses the key's default value, which is where sound events keep
    // their file name.
    t.SetString(sound, "", "/usr/share/sounds/start.wav");
    t.SetString(Key("Secret"), "HostNameOverride", "mail.example");
    t.SetString(Key(), "DefaultSMTPFrom", "noreply@example");
    t.SetString(Key(), "Unrelated", "kept");
    LoadAndSave(t);
    RegistryTree saved = Stored();
    std::string text;
    EXPECT_TRUE(saved.GetString(sound, "", text) && text == "/usr/share/sounds/start.wav");
    EXPECT_TRUE(saved.GetString(Key(), "Unrelated", text) && text == "kept");
    EXPECT_TRUE(saved.GetString(Key("Secret"), "HostNameOverride", text) && text == "mail.example");
    EXPECT_TRUE(saved.GetString(Key(), "DefaultSMTPFrom", text) && text == "noreply@example");

    // From an empty store none of the read-only values appear.
    std::filesystem::remove(path_);
    // Loading an empty tree gives a record of defaults, so whatever is in the file afterwards was
    // put there by SaveSettings.
    LoadAndSave(RegistryTree{});
    saved = Stored();
    const std::vector<std::pair<std::string, const char*>> readOnly = {
        {Key(), "DefaultSMTPFrom"}, {Key(), "LocalIPAddress"}, {Key("Secret"), "FastestConnection"},
        {Key("Secret"), "HostNameOverride"}, {Key(), "QueueSummary"}};
    for (const auto& [key, name] : readOnly) {
        EXPECT_EQ(saved.GetValue(key, name), nullptr) << name;
    }
}

// Fills fields of different kinds, checks the stored text of the sensitive ones, and then loads
// the file into a fresh record to compare.
TEST_F(SettingsSave, RecordRoundTripsThroughTheStore) {
    ServerSettings s = DefaultSettings();
    s.LoginPassword = "secret";
    s.InitialAdminPassword = "first1";
    s.Connections[3].Use = 1;
    s.Connections[3].Password = "dialpw";
    s.Connections[3].SMTPServers = {"a.example", "b.example:2525"};
    s.MailServers[0].Pop3Password = "poppw";
    s.MailServers[0].Pop3Security = 2;
    s.Connections[3].SmtpSecurity = 1;
    s.Connections[3].SmtpAuthUser = "office";
    s.Connections[3].SmtpAuthPassword = "authpw";
    s.TlsCertificateFile = "/etc/qelta/cert.pem";
    // The last element needs four bytes and each of them differs, so a truncated or byte-swapped
    // value would not compare equal after loading.
    s.Days = {1, 0, 1, 0, 1, 0, 0x01020304};
    // Sets the top bit of a byte well into the array, which would expose sign extension or a value
    // cut short.
    s.Tips[19] = 0x80;
    s.QueueBrowser = std::vector<uint8_t>(40, 7);
    s.UnknownIncomingRecipient = "normalmail";
    ASSERT_TRUE(Save(s));

    RegistryTree t = Stored();
    std::string stored;
    ASSERT_TRUE(t.GetString(Key(), "LoginPassword", stored));
    // Scrambling yields two stored characters for each password character, so the six of "secret"
    // become 12. The find below makes sure the plain text is not part of them.
    EXPECT_EQ(stored.size(), 12u);
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    ASSERT_TRUE(t.GetString(Key("Admin"), "InitialAdminPassword", stored));
    EXPECT_EQ(stored.size(), 12u);
    EXPECT_EQ(stored.find("first1"), std::string::npos);
    ASSERT_TRUE(t.GetString(Key("Ras\\Conn3"), "SmtpAuthPassword", stored));
    EXPECT_EQ(stored.size(), 12u);
    EXPECT_EQ(stored.find("authpw"), std::string::npos);
    ASSERT_TRUE(t.GetString(Key("Ras\\Conn3"), "SMTPServers", stored));
    // List entries are joined with semicolons, and an entry without a port is stored without one
    // rather than with a default filled in.
    EXPECT_EQ(stored, "a.example;b.example:2525");
    ASSERT_TRUE(t.GetString(Key("Admin"), "UnknownIncomingRecipient", stored));
    // The record held "normalmail"; the name is matched without regard to case and written in its
    // fixed spelling.
    EXPECT_EQ(stored, "NormalMail");

    ServerSettings back;
    ASSERT_TRUE(LoadSettings(Registry(path_), back));
    EXPECT_EQ(back.LoginPassword, "secret");
    EXPECT_EQ(back.InitialAdminPassword, "first1");
    EXPECT_EQ(back.Connections[3].Password, "dialpw");
    EXPECT_EQ(back.Connections[3].SMTPServers, s.Connections[3].SMTPServers);
    EXPECT_EQ(back.MailServers[0].Pop3Password, "poppw");
    EXPECT_EQ(back.MailServers[0].Pop3Security, 2u);
    EXPECT_EQ(back.Connections[3].SmtpSecurity, 1u);
    EXPECT_EQ(back.Connections[3].SmtpAuthUser, "office");
    EXPECT_EQ(back.Connections[3].SmtpAuthPassword, "authpw");
    EXPECT_EQ(back.TlsCertificateFile, s.TlsCertificateFile);
    EXPECT_EQ(back.Days, s.Days);
    EXPECT_EQ(back.Tips, s.Tips);
    EXPECT_EQ(back.QueueBrowser, s.QueueBrowser);

    // Anything but NormalMail is stored as ErrorMail.
    s.UnknownIncomingRecipient = "whatever";
    ASSERT_TRUE(Save(s));
    ASSERT_TRUE(Stored().GetString(Key("Admin"), "UnknownIncomingRecipient", stored));
    EXPECT_EQ(stored, "ErrorMail");
}

TEST_F(SettingsSave, SavedFileIsReadableTextThatAPersonCanEdit) {
    ASSERT_TRUE(Save(DefaultSettings()));
    std::string text = ReadFileText(path_);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA\\Diagnostics]"), std::string::npos);
    EXPECT_NE(text.find("\"DefaultUser\"=\"postmaster\""), std::string::npos);
    // The match depends on the exact form the serializer writes: eight hexadecimal digits after
    // "dword:".
    const std::string before = "\"LogLevel\"=dword:00000000";
    size_t at = text.find(before);
    // Must stop the test here, because replace throws std::out_of_range when given npos as its
    // position.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, before.size(), "\"LogLevel\"=dword:00000003");
    WriteFileText(path_, text);

    ServerSettings s;
    ASSERT_TRUE(LoadSettings(Registry(path_), s));
    EXPECT_EQ(s.LogLevel, 3u);
}

TEST_F(SettingsSave, StoreThatCannotBeWrittenReportsFailureAndKeepsTheOldFile) {
    ServerSettings s = DefaultSettings();
    ASSERT_TRUE(Save(s));
    const std::string before = ReadFileText(path_);

    // The transaction's lock cannot be taken (a directory stands in its place).
    std::filesystem::remove(path_ + ".lock");
    // create_directory returns false if something already has that name, so the lock file left by
    // the first save has to be removed beforehand.
    ASSERT_TRUE(std::filesystem::create_directory(path_ + ".lock"));
    s.LogLevel = 3;
    EXPECT_FALSE(Save(s));
    // A failed save must leave the old file unchanged byte for byte, not truncated or half
    // written.
    EXPECT_EQ(ReadFileText(path_), before);

    // No directory can be made for the store.
    WriteFileText(dir_ + "/plainfile", "x");
    // The parent in this path is a regular file, so neither the directory nor the store can be
    // created beneath it.
    EXPECT_FALSE(Save(s, dir_ + "/plainfile/qelta.reg"));
}

// A change made while the administrator edits the file by hand writes only
// what it changed: every other value (and every value never written) stays
// as the file holds it now.
TEST_F(SettingsSave, ChangesAreMergedIntoTheFileAsItIsNow) {
    RegistryTree start;
    start.SetString(Key(), "BasePath", "/srv/qelta");
    start.SetDword(Key("Diagnostics"), "LogLevel", 0);
    start.SetString(Key("MailServer"), "Pop3Server", "pop.one.example");
    start.SetString(Key("MailServer\\Conn1"), "Pop3Server", "pop.two.example");
    WriteFileText(path_, start.Serialize());
    ServerSettings before;
    // This snapshot is the baseline for the merge. It must be taken before the hand edit, so that
    // the record still has LogLevel 0 while the file moves on to 3.
    ASSERT_TRUE(LoadSettings(Registry(path_), before));

    // Meanwhile, by hand: another log level, a value the server never writes.
    RegistryTree edited = Stored();
    edited.SetDword(Key("Diagnostics"), "LogLevel", 3);
    edited.SetString(Key("Secret"), "HostNameOverride", "mail.office.example");
    edited.SetString(Key("Handmade"), "Note", "kept");
    WriteFileText(path_, edited.Serialize());

    ServerSettings after = before;
    after.DefaultUser = "ann";
    after.MailServers.pop_back();  // the second mail server is removed
    Registry store(path_);
    // What gets written is the difference between the two records. LogLevel is 0 in both and so
    // counts as unchanged, which lets the 3 in the file stand.
    ASSERT_TRUE(SaveSettingsChanges(store, before, after));

    const RegistryTree t = Stored();
    uint32_t level = 0;
    std::string text;
    EXPECT_TRUE(t.GetDword(Key("Diagnostics"), "LogLevel", level));
    EXPECT_EQ(level, 3u);
    EXPECT_TRUE(t.GetString(Key(), "DefaultUser", text));
    EXPECT_EQ(text, "ann");
    EXPECT_TRUE(t.GetString(Key("Secret"), "HostNameOverride", text));
    EXPECT_EQ(text, "mail.office.example");
    EXPECT_TRUE(t.GetString(Key("Handmade"), "Note", text));
    // The removed server was at index 1, stored in MailServer\Conn1. Its whole key goes, while the
    // parent key with the first server stays.
    EXPECT_FALSE(t.KeyExists(Key("MailServer\\Conn1")));
    EXPECT_TRUE(t.KeyExists(Key("MailServer")));
    // Defaults the file never held are not written by a change elsewhere.
    EXPECT_EQ(t.GetValue(Key(), "SmtpClientPort"), nullptr);

    // A hand edit of the very value the server changes gives way to it.
    edited = Stored();
    edited.SetString(Key(), "DefaultUser", "bob");
    WriteFileText(path_, edited.Serialize());
    ServerSettings third = after;
    third.DefaultUser = "carol";
    // Three values compete here: the baseline has "ann", the file "bob" and the new record
    // "carol". The field differs between the records, so the new value is written whatever the
    // file holds.
    ASSERT_TRUE(SaveSettingsChanges(store, after, third));
    EXPECT_TRUE(Stored().GetString(Key(), "DefaultUser", text));
    EXPECT_EQ(text, "carol");
}

// Only DefaultUser differs between the two records, yet the old names must vanish as well. Writing
// just the difference would leave a file with both layouts mixed.
TEST_F(SettingsSave, AChangeToAFileInAnOlderLayoutConvertsItWhole) {
    RegistryTree old;
    old.SetDword(Key(), "AllowedIpAddress", 0x0100007f);
    old.SetString(Key("MailServer"), "Pop3Server", "pop.example");
    old.SetString(Key("MailServer"), "SmtpServer", "smtp.example");
    WriteFileText(path_, old.Serialize());
    ServerSettings before;
    ASSERT_TRUE(LoadSettings(Registry(path_), before));
    ServerSettings after = before;
    after.DefaultUser = "ann";
    Registry store(path_);
    ASSERT_TRUE(SaveSettingsChanges(store, before, after));

    const RegistryTree t = Stored();
    EXPECT_EQ(t.GetValue(Key(), "AllowedIpAddress"), nullptr);
    EXPECT_EQ(t.GetValue(Key("MailServer"), "SmtpServer"), nullptr);
    uint32_t pop3Address = 0;
    std::string servers;
    EXPECT_TRUE(t.GetDword(Key(), "Pop3AllowedIpAddress", pop3Address));
    EXPECT_EQ(pop3Address, 0x0100007fu);
    EXPECT_TRUE(t.GetString(Key("Ras"), "SMTPServers", servers));
    // With no UseConnection in the old file the server goes to the first connection, key Ras, and
    // with no SmtpPort the entry carries no port suffix.
    EXPECT_EQ(servers, "smtp.example");
    ServerSettings reread;
    ASSERT_TRUE(LoadSettings(Registry(path_), reread));
    EXPECT_EQ(reread.DefaultUser, "ann");
}

}  // namespace
}  // namespace qelta
