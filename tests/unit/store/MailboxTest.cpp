// Tests of the mailbox store: directories, locks, listings, unique ids,
// delivery, disposal and the two counts.
#include "store/Mailbox.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>

#include "platform/FileSystem.h"
#include "store/Counters.h"
#include "store/ListingCache.h"
#include "store/ListingIndex.h"
#include "store/MessageFile.h"
#include "unit/store/StoreFixture.h"
#include "store/UniqueId.h"

namespace qelta::testing {
namespace {

// Exercises the mailbox store on real files: a test lays out files with Put or DeliverToMailbox,
// calls the store, then checks the directory, the listing and the counts. Short cases sit in
// kEdgeCases as functions that get the fixture and run through MailboxEdgeTest; the others are
// tests of their own. The store keeps ids, paths and listings in memory between calls, so a test
// that imitates a restart or a cold start must clear that state through the ForTesting functions
// first.
class MailboxTest : public StoreFixture {
public:
    // Public so that the table of edge cases below can use them.
    using StoreFixture::Exists;
    using StoreFixture::Path;
    using StoreFixture::Publish;
    using StoreFixture::settings_;
    using StoreFixture::User;

    const UserRecord ann = User("ann");

    // Writes a file below the test's directory, making its parent first, and returns the full
    // path. An mtime of 0 keeps the time of writing, so tests that depend on arrival order pass a
    // time of their own.
    std::string Put(const std::string& rel, const std::string& data, time_t mtime = 0) {
        const std::string p = Path(rel);
        fs::create_directories(fs::path(p).parent_path());
        WriteFileBytes(p, data);
        if (mtime != 0) {
            // The first entry is the access time and the second the modification time; both are
            // set to the same whole second.
            const struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
            ::utimensat(AT_FDCWD, p.c_str(), t, 0);
        }
        return p;
    }
    // Builds the stored form of a message: the id in four bytes, lowest first, then the text. Id
    // 700 is 0x2BC and gives the bytes BC 02 00 00. With an empty text the result also serves as
    // the content of NEXTUIDL.DAT.
    static std::string Message(uint32_t id, const std::string& text) {
        std::string m(4, '\0');
        for (int i = 0; i < 4; ++i) m[i] = static_cast<char>(id >> (8 * i));
        return m + text;
    }
    // Sorted, because a directory gives its entries in no fixed order and the tests compare whole
    // vectors.
    std::vector<std::string> Names(const std::string& dir, const char* pattern = "*") {
        std::vector<std::string> out;
        for (const auto& e : ListFiles(Path(dir), pattern)) out.push_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The function is a plain pointer, so the lambdas in the table can capture nothing and reach the
// fixture through t alone.
struct EdgeCase {
    const char* name;
    void (*run)(MailboxTest& t);
};

// GoogleTest finds this by argument lookup and prints the case's name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

const EdgeCase kEdgeCases[] = {
    {"UniqueIdsStartAtOneAndTheFileHoldsTheEndOfTheirBlock",
     [](MailboxTest& t) {
         EXPECT_EQ(NextUniqueId(), 1u);
         EXPECT_EQ(NextUniqueId(), 2u);
         // Ids are reserved a block at a time: after two ids the file already holds the last
         // number of the block, not 2.
         EXPECT_EQ(ReadFileBytes(t.Path("NEXTUIDL.DAT")), MailboxTest::Message(kUniqueIdBlock, ""));
         ResetUniqueIdsForTesting();  // a restart skips the rest of the block
         EXPECT_EQ(NextUniqueId(), kUniqueIdBlock + 1);
     }},
    {"UniqueIdAfterTheLargestSkipsZero",
     [](MailboxTest& t) {
         // One above this number wraps round to 0, which NextUniqueId returns for failure and so
         // must not be given out as an id.
         t.Put("NEXTUIDL.DAT", MailboxTest::Message(0xFFFFFFFFu, ""));
         EXPECT_EQ(NextUniqueId(), 1u);
     }},
    {"ALastBlockEndsAtTheLargestIdAndThenWraps",
     [](MailboxTest& t) {
         // Two numbers are left above this one, so the block is cut short at 0xFFFFFFFF instead of
         // running past it. The third call then starts a new block at 1.
         t.Put("NEXTUIDL.DAT", MailboxTest::Message(0xFFFFFFFDu, ""));
         EXPECT_EQ(NextUniqueId(), 0xFFFFFFFEu);
         EXPECT_EQ(ReadFileBytes(t.Path("NEXTUIDL.DAT")), MailboxTest::Message(0xFFFFFFFFu, ""));
         EXPECT_EQ(NextUniqueId(), 0xFFFFFFFFu);
         EXPECT_EQ(NextUniqueId(), 1u);
         EXPECT_EQ(ReadFileBytes(t.Path("NEXTUIDL.DAT")), MailboxTest::Message(kUniqueIdBlock, ""));
     }},
    {"DamagedUniqueIdFileIsRebuiltAboveEveryStoredNumber",
     [](MailboxTest& t) {
         t.Put("ann/I1.TMP", MailboxTest::Message(700, "a"));
         t.Put("bob/I2.TMP", MailboxTest::Message(1234, "b"));
         // A whole file has four bytes; these have three and six. The largest number stored in
         // either mailbox is 1234, so the rebuilt sequence goes on at 1235 and the file holds 1234
         // plus one block.
         for (const char* damage : {"123", "123456"}) {
             // Without this the second pass would take 1236 from the block already in memory and
             // not look at the damaged file.
             ResetUniqueIdsForTesting();
             t.Put("NEXTUIDL.DAT", damage);
             EXPECT_EQ(NextUniqueId(), 1235u) << damage;
             EXPECT_EQ(ReadFileBytes(t.Path("NEXTUIDL.DAT")),
                       MailboxTest::Message(1234 + kUniqueIdBlock, ""));
         }
         EXPECT_NE(ReadFileBytes(t.Path("ERRORS.LOG")).find("was damaged (6 bytes) - rebuilt"),
                   std::string::npos);
     }},
    {"LockingTwiceFailsUntilUnlocked",
     [](MailboxTest& t) {
         EXPECT_TRUE(LockMailbox(t.ann));
         EXPECT_FALSE(LockMailbox(t.ann));
         EXPECT_FALSE(LockMailbox(MailboxTest::User("ANN")));  // same mailbox, other spelling
         EXPECT_TRUE(IsMailboxLocked("ann"));
         // The lock is a file beside the mailbox directory, named after the user, which is why one
         // can outlive the process that made it.
         EXPECT_EQ(ReadFileBytes(t.Path("ann.LCK")), "ann Mailbox locked\n");
         UnlockMailbox(t.ann);
         EXPECT_FALSE(IsMailboxLocked("ann"));
         EXPECT_TRUE(LockMailbox(t.ann));
     }},
    {"StaleLocksAndPartialFilesAreGoneAfterStartUp",
     [](MailboxTest& t) {
         t.Put("ann.LCK", "ann Mailbox locked\n");
         t.Put("OLD.lck", "");
         t.Put("ann/~W1F.TMP", "half a mess");
         t.Put("OutQueue/~W2.TMP", "half");
         t.Put("OutQueue/T3B.TMP", "an SMTP transaction cut off");
         t.Put("OutQueue/Q3C.TMP", "queued");
         t.Put("ann/I1.TMP", MailboxTest::Message(1, "kept"));
         ClearStaleLocks();
         EXPECT_FALSE(t.Exists("ann.LCK"));
         EXPECT_FALSE(t.Exists("OLD.lck"));
         EXPECT_EQ(t.Names("ann"), std::vector<std::string>{"I1.TMP"});
         EXPECT_FALSE(t.Exists("OutQueue/~W2.TMP"));
         EXPECT_FALSE(t.Exists("OutQueue/T3B.TMP"));
         EXPECT_TRUE(t.Exists("OutQueue/Q3C.TMP"));
         EXPECT_TRUE(LockMailbox(t.ann));
     }},
    {"KeepFilesArchivesUnderTheDName",
     [](MailboxTest& t) {
         t.settings_.KeepFiles = 1;
         t.Publish();
         const std::string p = t.Put("ann/I00A1.TMP", "new");
         t.Put("ann/D00A1.TMP", "older archive");
         EXPECT_TRUE(DisposeFile(p));
         EXPECT_EQ(t.Names("ann"), std::vector<std::string>{"D00A1.TMP"});
         EXPECT_EQ(ReadFileBytes(t.Path("ann/D00A1.TMP")), "new");
     }},
    {"WithoutKeepFilesDisposalDeletes",
     [](MailboxTest& t) {
         const std::string p = t.Put("ann/I00A1.TMP", "x");
         EXPECT_TRUE(DisposeFile(p));
         EXPECT_TRUE(t.Names("ann").empty());
         EXPECT_FALSE(DisposeFile(p));  // nothing left to delete
     }},
    {"CountsNeverShowANegativeValue",
     [](MailboxTest& t) {
         std::vector<int32_t> shown;
         StoreNotifications hooks;
         hooks.trayTip = [&](int32_t in, int32_t out) {
             shown.push_back(in);
             shown.push_back(out);
         };
         SetStoreNotifications(hooks);
         ModifyIncomingCount("ann", +1);
         // The sum is 1 - 3 = -2, which is held at 0 both in the count and in what the hook is
         // shown.
         ModifyIncomingCount("ann", -3);
         ModifyOutgoingCount(-2);
         EXPECT_EQ(IncomingCount(), 0);
         EXPECT_EQ(OutgoingCount(), 0);
         EXPECT_EQ(WaitingCount("ann"), 0);
         for (int32_t v : shown) EXPECT_GE(v, 0);
         ModifyIncomingCount("ann", +1);
         EXPECT_EQ(IncomingCount(), 1);  // recovers from 0, not from -2
         // Taken out before shown goes out of scope, because the hook holds a reference to it.
         SetStoreNotifications({});
         (void)t;
     }},
};

class MailboxEdgeTest : public MailboxTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(MailboxEdgeTest, Holds) { GetParam().run(*this); }

// Names each test after its case, so one can be picked with a filter. GoogleTest requires these
// names to be unique and made of letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Store, MailboxEdgeTest, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailboxTest, MakeMailboxCreatesTheDirectoryWithItsMarkerOnce) {
    const std::string dir = MakeMailbox(ann);
    EXPECT_EQ(dir, Path("ann"));
    EXPECT_TRUE(Exists("ann/QELTAinst.dat"));
    // The other spelling must lead to the same directory and not make a second one.
    EXPECT_EQ(MakeMailbox(User("ANN")), dir);
}

TEST_F(MailboxTest, AnExistingDirectoryInOtherCaseIsTheMailbox) {
    fs::create_directory(Path("ANN"));
    // The directory found on disk decides the spelling, not the user record. On a file system that
    // tells case apart, a plain lookup of "ann" would miss it and split the mail over two
    // directories.
    EXPECT_EQ(MakeMailbox(ann), Path("ANN"));
    EXPECT_FALSE(Exists("ann"));
}

TEST_F(MailboxTest, EmptyOrPathLikeIdsNeverNameADirectory) {
    // An empty id would name the base directory itself, the dotted ones and the slash lead
    // elsewhere, and OutQueue belongs to the outgoing mail.
    for (const char* id : {"", "..", "../escape", "a/b", "OutQueue"}) {
        EXPECT_EQ(MakeMailbox(User(id)), "") << id;
        EXPECT_FALSE(LockMailbox(User(id))) << id;
        std::vector<MessageEntry> list;
        EXPECT_EQ(ListMessages(User(id), list), 0u) << id;
    }
    // A marker here would show that the empty id had been taken for the base directory.
    EXPECT_FALSE(Exists("QELTAinst.dat"));
    EXPECT_FALSE(fs::exists(base_ + "/../escape"));
    EXPECT_NE(ErrorsLog().find("MakeMailbox with NULL UserId"), std::string::npos);
}

TEST_F(MailboxTest, ListMessagesGivesArrivalOrderSizesAndIds) {
    // The times run against the order of writing, so the expected order can come just from sorting
    // by time. The lower-case name must be listed too.
    Put("ann/I3.TMP", Message(30, "third"), 3000);
    Put("ann/i1.tmp", Message(10, "first message"), 1000);
    Put("ann/I2.TMP", Message(20, ""), 2000);
    Put("ann/I9.TMP", "ab", 4000);              // too short for an id
    Put("ann/~W5.TMP", Message(50, "partial"));  // being written
    Put("ann/D4.TMP", Message(40, "archived"));
    fs::create_directory(Path("ann/I7.TMP"));

    std::vector<MessageEntry> list;
    // Seven entries were made and four count: the ~W file, the D file and the directory with a
    // message's name are left out.
    ASSERT_EQ(ListMessages(ann, list), 4u);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].name, "i1.tmp");
    // The size is that of the text without the four id bytes: "first message" has 13 characters in
    // a file of 17.
    EXPECT_EQ(list[0].size, 13u);
    EXPECT_EQ(list[0].uniqueId, 10u);
    // The file's time of 1000 seconds is given in milliseconds.
    EXPECT_EQ(list[0].timeMs, 1000000);
    EXPECT_EQ(list[1].name, "I2.TMP");
    EXPECT_EQ(list[1].size, 0u);
    EXPECT_EQ(list[2].uniqueId, 30u);
    EXPECT_EQ(list[3].name, "I9.TMP");
    // Two bytes are fewer than an id takes, so subtracting four would wrap round. The file is
    // still listed, with size and id 0.
    EXPECT_EQ(list[3].size, 0u);
    EXPECT_EQ(list[3].uniqueId, 0u);
    EXPECT_EQ(list[3].spare, 0u);
    EXPECT_EQ(RecountUserWaiting(ann), 4);
    EXPECT_EQ(WaitingCount("ann"), 4);
}

// Ids read by one listing are kept for the next; whatever happened to a file
// in between, the next listing must show the file as it is now.
TEST_F(MailboxTest, AListingAgainShowsEveryFileAsItIsNow) {
    struct Case {
        const char* what;
        void (*change)(MailboxTest& t, const std::string& dir, const std::string& path);
        size_t count;
        uint32_t id;
    };
    static const Case kCases[] = {
        {"unchanged", [](MailboxTest&, const std::string&, const std::string&) {}, 1, 10},
        // The freed inode and the name go to the next message at once, and
        // the size happens to be the same.
        {"removed by the server, name reused",
         [](MailboxTest& t, const std::string& dir, const std::string& path) {
             // The kept id is dropped before the unlink, because a freed inode may go to the next
             // file.
             ForgetListedFile(dir, path);
             ::unlink(path.c_str());
             t.Put("ann/I1.TMP", Message(11, "same size"));
         },
         1, 11},
        {"replaced by hand with another text",
         [](MailboxTest& t, const std::string&, const std::string& path) {
             ::unlink(path.c_str());
             // ForgetListedFile is not called here, so the listing has to notice the change from
             // the file itself, which now has 17 bytes instead of 13.
             t.Put("ann/I1.TMP", Message(12, "a longer text"));
         },
         1, 12},
        {"removed", [](MailboxTest&, const std::string&, const std::string& path) { ::unlink(path.c_str()); },
         0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = Put("ann/I1.TMP", Message(10, "same size"));
        std::vector<MessageEntry> list;
        // This first listing makes the store keep id 10; without it the second would have no old
        // value to show by mistake.
        ASSERT_EQ(ListMessages(ann, list), 1u);
        ASSERT_EQ(list[0].uniqueId, 10u);
        c.change(*this, MakeMailbox(ann), path);
        ASSERT_EQ(ListMessages(ann, list), c.count);
        // After a plain removal the list is empty, so there is no first entry to look at.
        if (c.count != 0) {
            EXPECT_EQ(list[0].uniqueId, c.id);
        }
        ::unlink(path.c_str());
    }
}

TEST_F(MailboxTest, DeliveryStoresIdAndTextUnderAListedNameAndCountsIt) {
    std::string stored;
    // Id 0 asks the store for a new number, here 1, the first of a fresh sequence. The next
    // delivery passes 77, which is stored as given.
    ASSERT_TRUE(DeliverToMailbox(ann, 0, "Subject: hi\r\n\r\nbody\r\n", &stored));
    ASSERT_TRUE(DeliverToMailbox(ann, 77, "second", nullptr));
    EXPECT_EQ(ReadFileBytes(stored), Message(1, "Subject: hi\r\n\r\nbody\r\n"));
    std::vector<MessageEntry> list;
    ASSERT_EQ(ListMessages(ann, list), 2u);
    std::vector<uint32_t> ids = {list[0].uniqueId, list[1].uniqueId};
    // The two files may carry the same time, so the test does not rely on their order in the
    // listing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 77}));
    EXPECT_EQ(IncomingCount(), 2);
    EXPECT_EQ(WaitingCount("ann"), 2);
    EXPECT_EQ(Names("ann", "~W*"), std::vector<std::string>{});
}

// What keeps ids from being used twice across a crash: whenever an id has
// been handed out, the number in the file already covers it.
TEST_F(MailboxTest, EveryIdHandedOutIsCoveredByTheFileAndARestartGoesOnAboveIt) {
    auto onDisk = [this] {
        const std::string b = ReadFileBytes(Path("NEXTUIDL.DAT"));
        EXPECT_EQ(b.size(), 4u);
        uint32_t v = 0;
        // The size check above does not stop the test, so the loop guards against a short file
        // itself. Going through uint8_t keeps a byte above 127 from being sign-extended into the
        // higher bytes.
        for (size_t i = 0; i < 4 && i < b.size(); ++i)
            v |= static_cast<uint32_t>(static_cast<uint8_t>(b[i])) << (8 * i);
        return v;
    };
    uint32_t last = 0;
    for (int restart = 0; restart < 3; ++restart) {
        // Two blocks and five more ids cross block ends twice and stop inside a third block, so
        // the restart below has unused numbers to skip.
        for (uint32_t k = 0; k < kUniqueIdBlock * 2 + 5; ++k) {
            const uint32_t id = NextUniqueId();
            ASSERT_GT(id, last);
            // The first id after a restart may jump. With a block of B, the first round ends at 2B
            // + 5 while the file holds 3B, so the next round starts at 3B + 1.
            if (restart == 0 || k > 0) {
                EXPECT_EQ(id, last + 1);
            }
            ASSERT_GE(onDisk(), id);
            last = id;
        }
        ResetUniqueIdsForTesting();
    }
}

TEST_F(MailboxTest, ConcurrentDeliveriesGetNamesAndIdsOfTheirOwnAndAreAllCounted) {
    // Makes 320 deliveries, 160 to each of two mailboxes, so four threads compete within each
    // directory and all eight for ids and counts.
    constexpr int kThreads = 8, kEach = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        // The rest can go by reference, as the joins come before those variables end.
        threads.emplace_back([&, t] {
            const UserRecord user = User(t % 2 ? "ann" : "bob");
            for (int k = 0; k < kEach; ++k) {
                if (!DeliverToMailbox(user, 0, "text " + std::to_string(t * kEach + k))) ++failed;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failed, 0);
    // A number or text that turned up twice would leave these sets smaller than 320, and so would
    // a lost message.
    std::set<uint32_t> ids;
    std::set<std::string> texts;
    for (const char* who : {"ann", "bob"}) {
        std::vector<MessageEntry> list;
        ASSERT_EQ(ListMessages(User(who), list), static_cast<size_t>(kThreads * kEach / 2)) << who;
        for (const MessageEntry& e : list) {
            // Reads the file itself, to show that two deliveries did not write into one another's
            // text; substr(4) steps over the id.
            const std::string bytes = ReadFileBytes(Path(std::string(who) + "/" + e.name));
            ids.insert(e.uniqueId);
            texts.insert(bytes.substr(4));
        }
        EXPECT_EQ(WaitingCount(who), kThreads * kEach / 2) << who;
        EXPECT_EQ(Names(who, "~W*"), std::vector<std::string>{}) << who;
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(ids.count(0), 0u);
    EXPECT_EQ(texts.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(IncomingCount(), kThreads * kEach);
}

TEST_F(MailboxTest, DeliveryFailsAndStoresNothingWhenNoIdCanBeHad) {
    fs::remove_all(Path("NEXTUIDL.DAT"));
    fs::create_directory(Path("NEXTUIDL.DAT"));  // cannot be opened
    // 0 means that no id could be had; a delivery that asked for one must then fail before a
    // message becomes visible.
    EXPECT_EQ(NextUniqueId(), 0u);
    EXPECT_FALSE(DeliverToMailbox(ann, 0, "text"));
    EXPECT_EQ(Names("ann", "I*"), std::vector<std::string>{});
    EXPECT_EQ(Names("ann", "~W*"), std::vector<std::string>{});
    EXPECT_EQ(IncomingCount(), 0);
    EXPECT_NE(ErrorsLog().find("Store Message Failed"), std::string::npos);
}

TEST_F(MailboxTest, DeliveryRemakesAMailboxRemovedBehindTheServersBack) {
    ASSERT_TRUE(DeliverToMailbox(ann, 5, "one"));
    // The first delivery has made the store use this path already, so the second must notice that
    // the directory is gone. Just the second message remains afterwards.
    fs::remove_all(Path("ann"));
    ASSERT_TRUE(DeliverToMailbox(ann, 6, "two"));
    EXPECT_TRUE(Exists("ann/QELTAinst.dat"));
    EXPECT_EQ(Names("ann", "I*").size(), 1u);
}

TEST_F(MailboxTest, UncommittedPartialFileIsDeleted) {
    const std::string dir = MakeMailbox(ann);
    std::string partial;
    {
        // The inner block ends the life of f without a commit, and its destructor is what deletes
        // the file.
        NewMessageFile f;
        ASSERT_TRUE(f.Create(dir));
        partial = f.Path();
        // rfind with position 0 looks at the start of the name alone, so a result of 0 means that
        // the name begins with ~W.
        EXPECT_EQ(fs::path(partial).filename().string().rfind("~W", 0), 0u);
        std::vector<MessageEntry> list;
        EXPECT_EQ(ListMessages(ann, list), 0u);
    }
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(MailboxTest, RemoveMailboxLowersCountsForItsMessagesOnly) {
    ASSERT_TRUE(DeliverToMailbox(ann, 1, "a"));
    ASSERT_TRUE(DeliverToMailbox(ann, 2, "b"));
    ASSERT_TRUE(DeliverToMailbox(User("bob"), 3, "c"));
    Put("ann/D1.TMP", "archived");

    ASSERT_TRUE(LockMailbox(ann));
    // A locked mailbox is refused as a whole, and its directory stays until the lock is released.
    EXPECT_FALSE(RemoveMailbox(ann));  // in use
    EXPECT_TRUE(Exists("ann"));
    UnlockMailbox(ann);

    EXPECT_TRUE(RemoveMailbox(ann));
    EXPECT_FALSE(Exists("ann"));
    EXPECT_FALSE(Exists("ann.LCK"));
    // Three messages were counted and two of them were ann's, so 1 remains. Had the archived D
    // file been subtracted too, bob's message would have vanished from the total.
    EXPECT_EQ(IncomingCount(), 1);
    EXPECT_EQ(WaitingCount("ann"), 0);
    ASSERT_TRUE(DeliverToMailbox(ann, 4, "again"));  // not the forgotten path
    EXPECT_TRUE(Exists("ann/QELTAinst.dat"));
}

TEST_F(MailboxTest, RecountAllCountsEveryMailboxAndTheQueue) {
    UserList users;
    for (const char* id : {"ann", "bob", "carol"}) ASSERT_TRUE(users.AddUser(User(id)));
    // The recount takes its mailboxes from the published users, so the list has to be in place
    // first.
    PublishUsers(std::make_shared<const UserList>(users));
    Put("ann/I1.TMP", Message(1, ""));
    Put("ann/I2.TMP", Message(2, ""));
    Put("bob/I3.TMP", Message(3, ""));
    Put("bob/D4.TMP", Message(4, ""));
    Put("OutQueue/Q1.TMP", "");
    Put("OutQueue/T2.TMP", "");  // still being received
    ModifyIncomingCount("carol", 5);  // stale before the recount

    RecountAll();
    // Two for ann and one for bob; the D file is not waiting mail, and carol's stale 5 is
    // replaced, not added to. In the queue just the Q file counts.
    EXPECT_EQ(IncomingCount(), 3);
    EXPECT_EQ(OutgoingCount(), 1);
    EXPECT_EQ(WaitingCount("ann"), 2);
    EXPECT_EQ(WaitingCount("bob"), 1);
    EXPECT_EQ(WaitingCount("carol"), 0);
    EXPECT_FALSE(Exists("carol"));  // counting makes no mailbox
    EXPECT_TRUE(Exists("OutQueue/QELTAinst.dat"));
}

// The clamp hides a miscount from the tray, not from the log.
TEST_F(MailboxTest, QueueCountLogShowsTheSumBeforeTheClamp) {
    settings_.LogLevel = 3;
    Publish();
    ModifyIncomingCount("ann", +1);
    ModifyIncomingCount("ann", -3);
    ModifyOutgoingCount(-2);
    EXPECT_EQ(IncomingCount(), 0);
    const std::string log = ReadFileBytes(Path("QELTA.LOG"));
    // The logged sums are 1 - 3 = -2 for incoming mail and 0 - 2 = -2 for outgoing, while the
    // incoming count checked above reads 0.
    EXPECT_NE(log.find("Modify POP3 Queue by -3 to -2"), std::string::npos) << log;
    EXPECT_NE(log.find("Modify SMTP Queue by -2 to -2"), std::string::npos) << log;
}

TEST_F(MailboxTest, QueueMarkerIsEmptiedWhenTheQueuePathIsFirstComputed) {
    Put("OutQueue/QELTAinst.dat", "left over");
    Put("ann/QELTAinst.dat", "kept");
    // Makes the store work out its paths again, since the marker is emptied just on the first
    // computation and the queue path may already be known.
    ResetMailboxCacheForTesting();
    ASSERT_FALSE(OutQueueDir().empty());
    EXPECT_EQ(ReadFileBytes(Path("OutQueue/QELTAinst.dat")), "");
    MakeMailbox(ann);
    EXPECT_EQ(ReadFileBytes(Path("ann/QELTAinst.dat")), "kept");  // a mailbox's is created new only
}

TEST_F(MailboxTest, NewOutgoingMailAsksForAnImmediateSendOnlyWhenSet) {
    int checks = 0;
    StoreNotifications hooks;
    hooks.immediateSendCheck = [&] { ++checks; };
    SetStoreNotifications(hooks);
    ModifyOutgoingCount(+1);
    EXPECT_EQ(checks, 0);
    settings_.RecheckOutgoingMail = 1;
    Publish();
    // With the setting on, a rise asks for a check and the fall after it does not, so one check is
    // expected from three changes. The count ends at 1 + 1 - 1 = 1.
    ModifyOutgoingCount(+1);
    ModifyOutgoingCount(-1);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(OutgoingCount(), 1);
}

// After a start the ids come from the mailbox's index file; whatever was done
// to the mailbox or to the index meanwhile, a listing shows every file's own id.
TEST_F(MailboxTest, AColdListingShowsEveryFilesOwnIdWhateverHappenedToTheIndex) {
    struct Case {
        const char* what;
        void (*change)(MailboxTest& t, const std::string& dir);
        uint32_t firstId;  // of I0000.TMP afterwards
    };
    static const Case kCases[] = {
        {"unchanged", [](MailboxTest&, const std::string&) {}, 1000},
        {"index cut short",
         [](MailboxTest&, const std::string& dir) {
             ::truncate((dir + "/" + kListingIndexName).c_str(), 100);
         },
         1000},
        {"index byte changed",
         [](MailboxTest&, const std::string& dir) {
             const std::string p = dir + "/" + kListingIndexName;
             // Opened for reading as well as writing, because a stream opened for output alone
             // would empty the file. This way a single byte changes and the length stays.
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(40);
             f.put('\x7f');
         },
         1000},
        {"a message replaced by hand",
         [](MailboxTest& t, const std::string& dir) {
             ::unlink((dir + "/I0000.TMP").c_str());
             // The old time of 1000 is given again so that the new file still sorts first and is
             // found at list[0].
             t.Put("ann/I0000.TMP", Message(777, "body 0"), 1000);
         },
         777},
        {"a message's number rewritten in place",
         [](MailboxTest&, const std::string& dir) {
             {
                 // The inner block closes the stream before the time is set back; a later flush
                 // would change the modification time again.
                 std::fstream f(dir + "/I0000.TMP", std::ios::in | std::ios::out | std::ios::binary);
                 // These bytes are 0x309, or 777, lowest byte first. The length is passed because
                 // the literal holds zero bytes.
                 f.write("\x09\x03\x00\x00", 4);
             }
             // Its time set back as a careful hand would: only the change time tells.
             const struct timespec times[2] = {{1000, 0}, {1000, 0}};
             ::utimensat(AT_FDCWD, (dir + "/I0000.TMP").c_str(), times, 0);
         },
         0x309},
        {"an index that names the files with other times",
         [](MailboxTest&, const std::string& dir) {
             MailboxIds ids;
             for (const auto& e : fs::directory_iterator(dir)) {
                 struct stat st {};
                 ::stat(e.path().c_str(), &st);
                 // The inode and the size match the real file, and 4242 does not match its time.
                 // An index entry accepted on inode and size alone would be taken for current
                 // here.
                 ids[st.st_ino] = CachedUniqueId{1, static_cast<uint64_t>(st.st_size), 4242};
             }
             ASSERT_TRUE(SaveListingIndex(dir, ids));
         },
         1000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Path("ann"));
        // Each case starts cold. The directory was just removed, and new files may get the inodes
        // of the old ones, so ids kept from the last case must go as well.
        ClearListingCacheForTesting();
        // 300 files are enough for the store to write an index. Ids and times both rise from 1000
        // in name order, so entry i of the listing must be file i with id 1000 + i.
        for (uint32_t i = 0; i < 300; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "ann/I%04u.TMP", i);
            Put(name, Message(1000 + i, "body " + std::to_string(i)), 1000 + i);
        }
        std::vector<MessageEntry> list;
        // This listing reads the ids from the messages and leaves the index behind that the case
        // then changes.
        ASSERT_EQ(ListMessages(ann, list), 300u);
        const std::string dir = MakeMailbox(ann);
        ASSERT_TRUE(fs::exists(dir + "/" + kListingIndexName)) << "a large listing leaves its index";
        c.change(*this, dir);
        ClearListingCacheForTesting();  // as after a restart
        ASSERT_EQ(ListMessages(ann, list), 300u);
        EXPECT_EQ(list[0].name, "I0000.TMP");
        EXPECT_EQ(list[0].uniqueId, c.firstId);
        // The changes to a message touch I0000.TMP alone, and damage to the index must not show at
        // all, so the other 299 keep their ids in every case.
        for (uint32_t i = 1; i < 300; ++i) ASSERT_EQ(list[i].uniqueId, 1000 + i) << list[i].name;
        EXPECT_EQ(RecountUserWaiting(ann), 300) << "the index is no message";
    }
}

}  // namespace
}  // namespace qelta::testing
