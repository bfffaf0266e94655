// Tests of USER.LST: the default administrator, every older layout, cut and
// damaged files, wrapped record keys, and saving.
#include "store/UserFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/ErrorCode.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "unit/store/StoreFixture.h"

namespace qelta::testing {
namespace {

// Checks how the user list is read from and written to USER.LST in its six layouts, and what the
// server runs with when the file is absent, cut, damaged or unreadable. Images built with the
// fixture's helpers are loaded with LoadUsers and the published list is compared with the expected
// records; saves are judged by the file's bytes and by loading it again. PublishUsers(nullptr)
// before a second load drops the list in memory, so the result must come from disk. Some failures
// are provoked by a directory standing where a file is needed. A newest record takes 315 bytes,
// after a 4-byte version.
constexpr size_t kV6Size = 315;

class UserFileTest : public StoreFixture {
protected:
    std::vector<UserRecord> Loaded() const { return GetUsers()->Records(); }
    std::string UserFile() const { return ReadFileBytes(Path("USER.LST")); }
};

TEST_F(UserFileTest, NoFileGivesOneDefaultAdministratorAndWritesIt) {
    EXPECT_TRUE(LoadUsers());
    ASSERT_EQ(Loaded().size(), 1u);
    const UserRecord admin = Loaded()[0];
    EXPECT_EQ(admin.UserId, "Postmaster");
    EXPECT_EQ(admin.Password, "trove");
    EXPECT_TRUE(admin.Administrator);
    EXPECT_EQ(admin.Options, 0);
    EXPECT_TRUE(admin.Assistant.empty() && admin.ForwardTo.empty() && admin.Group.empty());

    const std::string file = UserFile();
    EXPECT_EQ(file.size(), 319u);
    EXPECT_EQ(VersionOf(file), 6u);
    PublishUsers(nullptr);
    EXPECT_TRUE(LoadUsers());
    EXPECT_EQ(Loaded(), std::vector<UserRecord>{admin});
}

TEST_F(UserFileTest, DefaultAdministratorTakesTheInitialPasswordSetting) {
    // Through the store as the server reads it at start-up.
    ASSERT_TRUE(ProfileRegistry().Update([](RegistryTree& t) {
        // The setting is stored scrambled with the login password key; the user record must end up
        // with the plain text, as the last check shows.
        t.SetString(RegistryRootKey() + "\\Admin", "InitialAdminPassword",
                    ScramblePassword("s3cret", kLoginPasswordKey));
        return true;
    }));
    ASSERT_TRUE(LoadSettings(settings_));
    // LoadSettings fills the same object that holds the base path, so the path is set again before
    // publishing; otherwise the store could look outside the test's directory.
    settings_.BasePath = base_;
    Publish();
    ASSERT_TRUE(LoadUsers());
    ASSERT_EQ(Loaded().size(), 1u);
    EXPECT_EQ(Loaded()[0].Password, "s3cret");
}

// Field offsets of each older layout, as the file format fixes them; 0 width
// means the layout lacks the field.
struct Layout {
    uint32_t version;
    size_t size;
    size_t id, password, admin, assistant, sendOnly, options, reply, group, forward, maxSize;
    size_t idWidth;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << "version " << l.version; }
// Marks a field the layout lacks. Zero cannot serve, as it is the real offset of the id.
constexpr size_t kNone = SIZE_MAX;
// Versions 4 to 6 each add one field at the end of the one before, so earlier offsets stay: group
// at 215, forwarding address at 232, size limit at 313. Between versions 2 and 3 the id grows from
// 17 to 33 bytes, which moves the fields after it by 16, such as the assistant from 35 to 51.
const Layout kLayouts[] = {
    {1, 44, 0, 17, 36, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 17},
    {2, 118, 0, 17, 34, 35, 116, 117, kNone, kNone, kNone, kNone, 17},
    {3, 215, 0, 33, 50, 51, 132, 133, 134, kNone, kNone, kNone, 33},
    {4, 232, 0, 33, 50, 51, 132, 133, 134, 215, kNone, kNone, 33},
    {5, 313, 0, 33, 50, 51, 132, 133, 134, 215, 232, kNone, 33},
    {6, 315, 0, 33, 50, 51, 132, 133, 134, 215, 232, 313, 33},
};

// Builds the image of rec in layout l and returns what reading it must give.
std::vector<uint8_t> Image(const Layout& l, const UserRecord& rec, UserRecord& expected) {
    RecordImage img(l.size);
    // Starts from the defaults, so that a field the layout lacks is expected to load with its
    // default, not with the sample's value.
    expected = UserRecord{};
    img.Text(l.id, rec.UserId).Text(l.password, rec.Password);
    expected.UserId = rec.UserId;
    expected.Password = rec.Password;
    img.Byte(l.admin, rec.Administrator ? 1 : 0);
    expected.Administrator = rec.Administrator;
    if (l.version == 1) img.Byte(40, 7);  // old waiting count: not a record field now
    // Assistant, send-only flag and options are either all there or all lacking in the table, so
    // one test covers the three.
    if (l.assistant != kNone) {
        img.Text(l.assistant, rec.Assistant).Byte(l.sendOnly, rec.SendOnlyToAssistant);
        img.Byte(l.options, rec.Options);
        expected.Assistant = rec.Assistant;
        expected.SendOnlyToAssistant = rec.SendOnlyToAssistant;
        expected.Options = rec.Options;
    }
    if (l.reply != kNone) img.Text(l.reply, expected.ReplyAddress = rec.ReplyAddress);
    if (l.group != kNone) img.Text(l.group, expected.Group = rec.Group);
    if (l.forward != kNone) img.Text(l.forward, expected.ForwardTo = rec.ForwardTo);
    if (l.maxSize != kNone) {
        // Low byte first: 0x1234 puts 0x34 at offset 313 and 0x12 at 314.
        img.Byte(l.maxSize, static_cast<uint8_t>(rec.MaxOutgoingSize));
        img.Byte(l.maxSize + 1, static_cast<uint8_t>(rec.MaxOutgoingSize >> 8));
        expected.MaxOutgoingSize = rec.MaxOutgoingSize;
    }
    return img.Bytes();
}

std::vector<UserRecord> SampleUsers() {
    UserRecord a;
    a.UserId = "Postmaster";
    a.Password = "trove";
    a.Administrator = true;
    UserRecord b;
    b.UserId = "Sixteen_Chars_Id";  // fills a 17-byte field of the first layouts
    b.Password = "0123456789abcdef";
    b.Assistant = "Postmaster";
    b.SendOnlyToAssistant = true;
    b.Options = kUserNotInEveryone | kUserUseForwarding;
    b.ReplyAddress = "bob@example.com";
    b.Group = "Sales";
    b.ForwardTo = "bob@elsewhere.net";
    b.MaxOutgoingSize = 0x1234;
    UserRecord c;
    c.UserId = "carol";
    c.Password = "Case";
    c.Options = kUserMonitorMessages;
    return {a, b, c};
}

class OlderLayoutTest : public UserFileTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(OlderLayoutTest, LoadsAndSavesAsNewestWithSameUsersInOrder) {
    const Layout& l = GetParam();
    std::vector<std::vector<uint8_t>> images;
    std::vector<UserRecord> expected;
    for (const auto& rec : SampleUsers()) {
        UserRecord e;
        images.push_back(Image(l, rec, e));
        expected.push_back(e);
    }
    WriteFileBytes(Path("USER.LST"), ScrambledFile(l.version, images));

    ASSERT_TRUE(LoadUsers());
    EXPECT_EQ(Loaded(), expected);
    // An older layout is not damage, so nothing is kept aside.
    EXPECT_FALSE(Exists("USER.BAD"));

    ASSERT_TRUE(SaveUsers(*GetUsers()));
    const std::string file = UserFile();
    EXPECT_EQ(VersionOf(file), 6u);
    EXPECT_EQ(file.size(), 4 + expected.size() * kV6Size);
    PublishUsers(nullptr);
    ASSERT_TRUE(LoadUsers());
    EXPECT_EQ(Loaded(), expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, OlderLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return "V" + std::to_string(info.param.version); });

TEST_F(UserFileTest, FileCutShortLoadsEveryCompleteRecord) {
    // Indexes 2 and 5 are versions 3 and 6.
    for (const Layout& l : {kLayouts[2], kLayouts[5]}) {
        std::vector<std::vector<uint8_t>> images;
        for (const auto& rec : SampleUsers()) {
            UserRecord e;
            images.push_back(Image(l, rec, e));
        }
        std::string file = ScrambledFile(l.version, images);
        // Ten bytes are less than a record, so only the third user is lost: in version 3 the file
        // has 4 + 645 bytes and the last record keeps 205 of its 215. The load still counts as a
        // success.
        file.resize(file.size() - 10);
        WriteFileBytes(Path("USER.LST"), file);
        ASSERT_TRUE(LoadUsers()) << l.version;
        ASSERT_EQ(Loaded().size(), 2u) << l.version;
        EXPECT_EQ(Loaded()[1].UserId, "Sixteen_Chars_Id");
    }
}

// A record's key is its index mod 256, so 255 is the last with a key of its own, 256 is back at
// key 0 and 299 uses 43.
TEST_F(UserFileTest, RecordsFrom256OnUseWrappedKeys) {
    std::vector<std::vector<uint8_t>> images;
    for (int k = 0; k < 300; ++k) {
        images.push_back(RecordImage(kV6Size).Text(0, "user" + std::to_string(k)).Bytes());
    }
    WriteFileBytes(Path("USER.LST"), ScrambledFile(6, images));
    ASSERT_TRUE(LoadUsers());
    ASSERT_EQ(Loaded().size(), 300u);
    EXPECT_EQ(Loaded()[256].UserId, "user256");
    EXPECT_EQ(Loaded()[299].UserId, "user299");

    // The writer wraps the same way: record 256 unscrambles with key 0.
    ASSERT_TRUE(SaveUsers(*GetUsers()));
    const std::string saved = UserFile();
    const auto rec = RecordOf(saved, kV6Size, 256);
    EXPECT_STREQ(reinterpret_cast<const char*>(rec.data()), "user256");
}

// An 81-byte field holds 80 characters and a closing zero, so the 81 letters of ForwardTo are the
// shortest text to be cut. AddUser accepts the long texts; the trip through the file shortens
// them.
TEST_F(UserFileTest, TextsLongerThanTheirFieldAreCutOnSave) {
    UserRecord u = User("dave");
    u.Assistant = std::string(90, 'a');
    u.ForwardTo = std::string(81, 'f');
    UserList list;
    ASSERT_TRUE(list.AddUser(u));
    ASSERT_TRUE(SaveUsers(list));
    ASSERT_TRUE(LoadUsers());
    EXPECT_EQ(Loaded()[0].Assistant, std::string(80, 'a'));
    EXPECT_EQ(Loaded()[0].ForwardTo, std::string(80, 'f'));
}

struct DamagedCase {
    const char* name;
    // A function rather than a string, so the contents are built when the test runs and not while
    // the static table is being set up.
    std::string (*contents)();
    std::vector<std::string> expectedIds;  // what the server runs with
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

// With no usable version the list falls back to the default administrator. In the last case single
// records are dropped: "../etc" is invalid, "ANN" is the same id as "ann", one id is empty and
// OutQueue is reserved, which leaves ann and bob.
const DamagedCase kDamaged[] = {
    {"UnknownVersion",
     [] { return ScrambledFile(7, {RecordImage(kV6Size).Text(0, "ann").Bytes()}); },
     {"Postmaster"}},
    {"NoWholeVersion", [] { return std::string("\x01\x02", 2); }, {"Postmaster"}},
    {"InvalidAndRepeatedIds",
     [] {
         return ScrambledFile(6, {RecordImage(kV6Size).Text(0, "ann").Bytes(),
                                  RecordImage(kV6Size).Text(0, "../etc").Bytes(),
                                  RecordImage(kV6Size).Text(0, "ANN").Bytes(),
                                  RecordImage(kV6Size).Bytes(),  // empty id
                                  RecordImage(kV6Size).Text(0, "OutQueue").Bytes(),
                                  RecordImage(kV6Size).Text(0, "bob").Bytes()});
     },
     {"ann", "bob"}},
};

class DamagedUserFileTest : public UserFileTest,
                            public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedUserFileTest, IsKeptAsideAndNeverReplacedByTheDefault) {
    const std::string original = GetParam().contents();
    WriteFileBytes(Path("USER.LST"), original);

    // False does not mean there is no list: the server still runs with the ids checked next.
    // Unlike the case with no file at all, the default is not written over what is there.
    EXPECT_FALSE(LoadUsers());
    std::vector<std::string> ids;
    for (const auto& u : Loaded()) ids.push_back(u.UserId);
    EXPECT_EQ(ids, GetParam().expectedIds);
    EXPECT_EQ(ReadFileBytes(Path("USER.BAD")), original);
    EXPECT_EQ(UserFile(), original);
    EXPECT_NE(ErrorsLog().find("Unreadable User File kept as"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedUserFileTest, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserFileTest, BadVersionShowsItsBox) {
    ClearShellNotices();
    WriteFileBytes(Path("USER.LST"), ScrambledFile(9, {}));
    LoadUsers();
    const auto notices = ShellNotices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().text, "Bad User File Version - 9");
    EXPECT_EQ(notices.back().caption, "QELTA Error");
}

TEST_F(UserFileTest, ReadErrorKeepsTheFileAndRunsWithTheDefault) {
    // A directory opens but cannot be read: the nearest thing to a bad disk.
    fs::create_directory(Path("USER.LST"));
    ClearShellNotices();
    EXPECT_FALSE(LoadUsers());
    ASSERT_EQ(Loaded().size(), 1u);
    EXPECT_EQ(Loaded()[0].UserId, "Postmaster");
    EXPECT_TRUE(fs::is_directory(Path("USER.LST")));
    ASSERT_FALSE(ShellNotices().empty());
    // Finding the text at position 0 is a prefix test, so the error details after the dash are not
    // compared.
    EXPECT_EQ(ShellNotices().back().text.rfind("Error Reading Users File - ", 0), 0u);
}

TEST_F(UserFileTest, SaveReplacesTheFileWholeAndPrivately) {
    ASSERT_TRUE(LoadUsers());
    UserList list = *GetUsers();
    ASSERT_TRUE(list.AddUser(User("ann")));
    ASSERT_TRUE(SaveUsers(list));
    EXPECT_FALSE(Exists("USER.TMP"));
    struct stat st {};
    ASSERT_EQ(::stat(Path("USER.LST").c_str(), &st), 0);
    // Only the owner may read or write, since the file holds passwords.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(4 + 2 * kV6Size));
}

TEST_F(UserFileTest, SaveFailureIsReportedAndLeavesTheOldFile) {
    ASSERT_TRUE(LoadUsers());
    const std::string before = UserFile();
    fs::create_directory(Path("USER.TMP"));  // the temporary file cannot be made
    UserList list = *GetUsers();
    ASSERT_TRUE(list.AddUser(User("ann")));
    ClearShellNotices();
    EXPECT_FALSE(SaveUsers(list));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(UserFile(), before);
    ASSERT_FALSE(ShellNotices().empty());
    EXPECT_EQ(ShellNotices().back().text.rfind("Error Creating User File - ", 0), 0u);
}

TEST_F(UserFileTest, ChangesArePublishedOnlyOnceSaved) {
    ASSERT_TRUE(LoadUsers());
    EXPECT_TRUE(ChangeUsers([](UserList& l) { return l.AddUser(User("ann")); }));
    EXPECT_NE(GetUsers()->FindUser("ann"), nullptr);
    EXPECT_EQ(UserFile().size(), 4 + 2 * kV6Size);

    // Ids compare without regard to case, so "ANN" repeats "ann", and the callback's false makes
    // the change fail.
    EXPECT_FALSE(ChangeUsers([](UserList& l) { return l.AddUser(User("ANN")); }));
    fs::create_directory(Path("USER.TMP"));
    EXPECT_FALSE(ChangeUsers([](UserList& l) { return l.AddUser(User("bob")); }));
    // The save failed, so the list with bob in it is not published; Postmaster and ann remain.
    EXPECT_EQ(GetUsers()->FindUser("bob"), nullptr);
    EXPECT_EQ(GetUsers()->Size(), 2u);
}

TEST_F(UserFileTest, FileSpelledInOtherCaseIsReadAndReplaced) {
    WriteFileBytes(Path("user.lst"),
                   ScrambledFile(6, {RecordImage(kV6Size).Text(0, "ann").Bytes()}));
    ASSERT_TRUE(LoadUsers());
    ASSERT_EQ(Loaded().size(), 1u);
    EXPECT_EQ(Loaded()[0].UserId, "ann");
    ASSERT_TRUE(SaveUsers(*GetUsers()));
    // The save goes to the existing spelling. A second file in upper case would leave two user
    // lists side by side.
    EXPECT_FALSE(Exists("USER.LST"));
    EXPECT_EQ(VersionOf(ReadFileBytes(Path("user.lst"))), 6u);
}

}  // namespace
}  // namespace qelta::testing
