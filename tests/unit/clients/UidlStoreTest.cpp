// UidlStoreTest - the UIDL store's two formats, damaged stores, the times
// written for each kind of entry, obsolete ids, and the journal.
#include <gtest/gtest.h>

#include "clients/FileTime.h"
#include "clients/UidlStore.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta::testing {
namespace {

// Tests of the UIDL store that work on real files: bytes are laid out by hand or by the store's
// own writer, put at the path for server 0, and then read, rewritten or merged through the calls
// under test. The fixture supplies the settings, the clock that stamps entries, the mailboxes and
// the log. What is read back is compared entry by entry, and some tests compare raw bytes as well.
// The journal tests add lines first and merge them afterwards, because the merge turns those lines
// into entries. The day arithmetic at the end needs no fixture.
constexpr int64_t kDayMs = 86400000;

// Shifting emits the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02
// 01.
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
// The low half goes first, so the two calls together give one little-endian 8-byte value.
void Put64(std::string& out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

// A version 0 store: count, then first time, length and id per record.
std::string Version0(const std::vector<std::pair<uint64_t, std::string>>& records) {
    std::string out;
    Put32(out, static_cast<uint32_t>(records.size()));
    for (const auto& [first, id] : records) {
        Put64(out, first);
        // The length counts the closing NUL, so "bb" is stored as 3 followed by three bytes. The
        // first record therefore has its time at offset 4, its length at 12 and its id at 16.
        Put32(out, static_cast<uint32_t>(id.size() + 1));
        out += id;
        out.push_back('\0');
    }
    return out;
}

class UidlStoreTest : public DeliveryFixture {
protected:
    // Only the known flag is set here; a test sets one more flag to choose the case it wants.
    ServerMessage Known(const std::string& id) {
        ServerMessage m;
        m.uidl = id;
        m.known = true;
        return m;
    }
    // Starts from a new vector, so leftovers of an earlier read cannot satisfy a check. A failed
    // read is recorded but does not stop the test, so callers assert the size before they index.
    std::vector<UidlEntry> Read() {
        std::vector<UidlEntry> e;
        EXPECT_TRUE(ReadUidlFile(settings_.MailServers[0], e));
        return e;
    }
    const MailServerConfig& Server() const { return settings_.MailServers[0]; }
};

TEST_F(UidlStoreTest, OlderFormatIsReadAndRewrittenAsVersion1) {
    const uint64_t first = LocalFileTimeNow() - 1000;
    WriteBytes(UidlStorePath(0), Version0({{first, "a"}, {first + 1, "bb"}}));
    // Moves the clock between writing and reading. Version 0 has no last time, and the check below
    // shows that the reader fills it with the time of reading.
    clock_.Advance(1000);
    const uint64_t readAt = LocalFileTimeNow();
    std::vector<UidlEntry> entries = Read();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].uidl, "bb");
    EXPECT_EQ(entries[1].firstTime, first + 1);
    EXPECT_EQ(entries[0].lastTime, readAt);
    // Both ids are passed as still known, so neither can drop out as obsolete during the rewrite.
    ASSERT_TRUE(WriteUidlFile(Server(), entries, {Known("a"), Known("bb")}));
    const std::string bytes = ReadBytes(UidlStorePath(0));
    // The explicit length 12 is needed because the literal contains NUL bytes. All ones stand
    // where version 0 has its count, then come version 1 and a count of 2.
    EXPECT_EQ(bytes.substr(0, 12), std::string("\xff\xff\xff\xff\x01\0\0\0\x02\0\0\0", 12));
    std::vector<UidlEntry> again = Read();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].firstTime, first);   // the first time is kept
}

TEST_F(UidlStoreTest, TimesWrittenForNewQueriedAndDownloadedEntries) {
    settings_.QueryDownloadDelay = 14;
    Publish();
    const uint64_t now = LocalFileTimeNow();
    std::vector<UidlEntry> stored(1);
    stored[0].uidl = "again";
    stored[0].firstTime = now - 5;
    ServerMessage fresh = Known("fresh");
    fresh.downloadedNow = true;
    ServerMessage asked = Known("asked");
    asked.queried = true;
    ServerMessage again = Known("again");
    again.downloadedNow = true;   // fetched on request: taken now
    ServerMessage gone = Known("gone");
    gone.deleted = true;
    ASSERT_TRUE(WriteUidlFile(Server(), stored, {fresh, asked, again, gone}));
    std::vector<UidlEntry> e = Read();
    // Four messages went in and three entries come back, in message order: the deleted one is not
    // written.
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].firstTime, now);
    EXPECT_EQ(e[0].lastTime, now);
    // A queried id gets a first time 14 days ahead, taken from the delay set above.
    EXPECT_EQ(e[1].firstTime, AddFileTimeDays(now, 14));
    // The stored now - 5 is replaced, unlike the rewrite test, where a message not downloaded
    // again keeps its first time.
    EXPECT_EQ(e[2].firstTime, now);
}

TEST_F(UidlStoreTest, ObsoleteIdsAreKeptForHoldDays) {
    std::vector<UidlEntry> stored(2);
    const uint64_t now = LocalFileTimeNow();
    stored[0].uidl = "two-days";
    stored[0].lastTime = AddFileTimeDays(now, -2);
    stored[1].uidl = "four-days";
    stored[1].lastTime = AddFileTimeDays(now, -4);
    // With no messages passed, both ids are obsolete and only their last times decide. The hold
    // time in force must lie between two and four days for this result.
    ASSERT_TRUE(WriteUidlFile(Server(), stored, {}));
    std::vector<UidlEntry> e = Read();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].uidl, "two-days");
    EXPECT_TRUE(Contains(MainLog(), "Removing Obsolete UIDL - four-days"));
}

// Damaged stores: counts and lengths the file cannot hold are refused
// before anything is allocated; the store is set aside as the backup.
TEST_F(UidlStoreTest, DamagedStoresAreBackedUpAndTreatedAsEmpty) {
    // A version 1 header that announces 0x7FFFFFFF records and has none behind it.
    std::string hugeCount;
    Put32(hugeCount, 0xFFFFFFFFu);
    Put32(hugeCount, 1);
    Put32(hugeCount, 0x7FFFFFFFu);
    std::string hugeLength = Version0({{1, "x"}});
    // Offsets 12 to 15 hold the first record's length, after 4 bytes of count and 8 of time. The
    // new value is 0x7FFFFFFF, still positive as a signed number.
    hugeLength[12] = '\xff';
    hugeLength[13] = '\xff';
    hugeLength[14] = '\xff';
    hugeLength[15] = '\x7f';
    // The whole store is 4 + 8 + 4 + 7 = 23 bytes; cutting at 18 leaves two letters of the id.
    const std::string truncated = Version0({{1, "abcdef"}}).substr(0, 18);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {{"huge count", hugeCount}, {"huge length", hugeLength},
                 {"truncated", truncated}, {"short header", "\xff\xff"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(UidlStorePath(0), c.bytes);
        std::vector<UidlEntry> e;
        EXPECT_FALSE(ReadUidlFile(Server(), e));
        EXPECT_TRUE(e.empty());
        EXPECT_FALSE(fs::exists(UidlStorePath(0)));
        // Compared in each round, so a later backup has to replace the one before it.
        EXPECT_EQ(ReadBytes(UidlBackupPath(0)), c.bytes);
    }
    EXPECT_TRUE(Contains(MainLog(), "Error Reading UIDL File"));
    bool alerted = false;
    for (const std::string& m : Mailbox("postmaster"))
        alerted = alerted || Contains(m, "has been backed up to");
    EXPECT_TRUE(alerted);
}

TEST_F(UidlStoreTest, MissingStoreIsEmptyAndFailedWriteKeepsTheOld) {
    // A missing store reads as success with no entries, whereas a damaged one reports failure.
    EXPECT_TRUE(Read().empty());
    std::vector<UidlEntry> none;
    ASSERT_TRUE(WriteUidlFile(Server(), none, {Known("kept")}));
    const std::string before = ReadBytes(UidlStorePath(0));
    ::chmod(base_.c_str(), 0500);   // no temporary file can be made beside it
    // Root ignores permission bits, so the write may succeed there and the checks below are
    // skipped.
    const bool asRoot = ::geteuid() == 0;
    // The result is kept and checked later, so that the directory is writable again before any
    // check runs.
    const bool written = WriteUidlFile(Server(), none, {Known("other")});
    ::chmod(base_.c_str(), 0700);
    if (!asRoot) {
        EXPECT_FALSE(written);
        EXPECT_EQ(ReadBytes(UidlStorePath(0)), before);
    }
    // Server numbers other than 0 have their own names.
    EXPECT_EQ(fs::path(UidlStorePath(3)).filename(), "SRVUIDL3.DAT");
    EXPECT_EQ(fs::path(RetrievalRequestPath(3)).filename(), "SRVRTRV3.DAT");
    EXPECT_EQ(fs::path(RetrievalRequestPath(0)).filename(), "SRVRRTRV.DAT");
}

TEST_F(UidlStoreTest, JournalAddsRoutedIdsAndSkipsATornLine) {
    const MailServerConfig& s = Server();
    ASSERT_TRUE(JournalRoutedUidl(s, 0x1234, "routed-1"));
    // This id is also in the entries merged below, which tests the duplicate case.
    ASSERT_TRUE(JournalRoutedUidl(s, 0x5678, "stored"));
    {
        std::ofstream out(UidlJournalPath(0), std::ios::app);
        out << "00000000000009ab torn";   // no line end: the crash came first
    }
    std::vector<UidlEntry> e(1);
    e[0].uidl = "stored";
    e[0].firstTime = 7;
    // The 99 becomes the last time of entries that come from the journal; their first time is the
    // one journalled.
    MergeUidlJournal(s, 99, e);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].firstTime, 7u);   // the store's own entry stays
    EXPECT_EQ(e[1].uidl, "routed-1");
    EXPECT_EQ(e[1].firstTime, 0x1234u);
    EXPECT_EQ(e[1].lastTime, 99u);
    DeleteUidlFile(s);
    EXPECT_FALSE(fs::exists(UidlJournalPath(0)));
}

// A message whose routing a crash interrupted counts as routed only when
// every one of its users has the copy with its number.
TEST_F(UidlStoreTest, PendingLinesAreCheckedAgainstTheMailboxes) {
    const MailServerConfig& s = Server();
    fs::create_directories(Path("ann"));
    fs::create_directories(Path("bob"));
    // The copies are matched by the number at the head of the file: 0x77 is in both mailboxes,
    // 0x78 only in ann's, 0x79 and 0x7a in none.
    WriteBytes(Path("ann/I1234.TMP"), Number(0x77) + "Subject: x\r\n\r\n");
    WriteBytes(Path("bob/I1234.TMP"), Number(0x77) + "Subject: x\r\n\r\n");
    WriteBytes(Path("ann/I1235.TMP"), Number(0x78) + "Subject: y\r\n\r\n");
    ASSERT_TRUE(JournalPendingUidl(s, 0x77, 5, "both-have-it", {"ann", "bob"}));
    ASSERT_TRUE(JournalPendingUidl(s, 0x78, 6, "bob-lacks-it", {"ann", "bob"}));
    ASSERT_TRUE(JournalPendingUidl(s, 0x79, 7, "nobody-has-it", {"ann"}));
    ASSERT_TRUE(JournalPendingUidl(s, 0x7a, 8, "routed-then-done", {"ann"}));
    // The routed line settles the pending one, so this id counts although no mailbox holds number
    // 0x7a.
    ASSERT_TRUE(JournalRoutedUidl(s, 8, "routed-then-done"));
    std::vector<UidlEntry> e;
    MergeUidlJournal(s, 99, e);
    std::vector<std::string> ids;
    for (const UidlEntry& x : e) ids.push_back(x.uidl);
    // Sorting keeps the check independent of the order in which the merge adds entries.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"both-have-it", "routed-then-done"}));
}

TEST(FileTimeTest, DayArithmeticAndTheAgeTest) {
    const uint64_t t = 133000000000000000ULL;
    // File times count units of 100 ns, so a day is 86400 x 10,000,000 of them.
    EXPECT_EQ(AddFileTimeDays(t, 1) - t, 864000000000ULL);
    EXPECT_EQ(AddFileTimeDays(AddFileTimeDays(t, 3), -3), t);
    // A leave-on-server "day" is 201 x 2^32 units, a little short of 24 h.
    EXPECT_TRUE(FileTimeAgeReached(t + 201ULL * (1ULL << 32), t, 1));
    EXPECT_FALSE(FileTimeAgeReached(t + 200ULL * (1ULL << 32), t, 1));
    // An unsigned difference would wrap to almost 2^64 here and pass for a very great age.
    EXPECT_FALSE(FileTimeAgeReached(t, t + 5, 1));   // a first time in the future
    EXPECT_TRUE(FileTimeAgeReached(t, t, 0));
}

}  // namespace
}  // namespace qelta::testing
