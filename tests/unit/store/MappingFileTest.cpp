// Tests of MAILBOX.MAP: every layout, the empty list, damaged files and the
// list's own changes.
#include "store/MappingFile.h"

#include <gtest/gtest.h>

#include "unit/store/StoreFixture.h"

namespace qelta::testing {
namespace {

// Checks how the mapping list is read from and written to MAILBOX.MAP. Images built with the
// fixture's helpers are loaded through LoadMappings and compared with the published list; saves
// are judged by version, size and a second load. PublishMappings(nullptr) before that load drops
// the list in memory, so the result must come from disk. A version 3 record is a 129-byte address
// and a 33-byte mailbox.
constexpr size_t kV3Size = 162;

class MappingFileTest : public StoreFixture {
protected:
    std::vector<MailboxMapping> Loaded() const { return GetMappings()->Records(); }
    std::string MapFile() const { return ReadFileBytes(Path("MAILBOX.MAP")); }
};

// The address starts at offset 0 and runs up to mailboxOffset, so that offset is also the address
// width, closing zero included; the mailbox takes the rest of size.
struct Layout {
    uint32_t version;
    size_t size, mailboxOffset;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << "version " << l.version; }

class MappingLayoutTest : public MappingFileTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(MappingLayoutTest, LoadsAndSavesAsNewestWithSameEntriesInOrder) {
    const Layout& l = GetParam();
    // The longest texts each layout holds (16-character mailboxes in
    // version 2), a "*REMOTE" target and the address forms the router knows.
    const size_t addrMax = l.mailboxOffset - 1;
    // In version 1 addrMax is 32, so the last address is "In:" and 29 letters; in versions 2 and 3
    // it is 128, giving 125 letters. One character more would leave no closing zero before the
    // mailbox.
    const std::vector<MailboxMapping> expected = {
        {"sales", l.version == 2 ? "sixteen_chars_id" : "Postmaster"},
        {"*@example.com", "*REMOTE"},
        {"~@example.net", "carol"},
        {"In:" + std::string(addrMax - 3, 'a'), "bob"},
    };
    std::vector<std::vector<uint8_t>> images;
    for (const auto& m : expected) {
        images.push_back(RecordImage(l.size).Text(0, m.Address).Text(l.mailboxOffset, m.Mailbox).Bytes());
    }
    WriteFileBytes(Path("MAILBOX.MAP"), ScrambledFile(l.version, images));

    ASSERT_TRUE(LoadMappings());
    EXPECT_EQ(Loaded(), expected);
    ASSERT_TRUE(SaveMappings(*GetMappings()));
    const std::string file = MapFile();
    EXPECT_EQ(VersionOf(file), 3u);
    EXPECT_EQ(file.size(), 4 + expected.size() * kV3Size);
    PublishMappings(nullptr);
    ASSERT_TRUE(LoadMappings());
    EXPECT_EQ(Loaded(), expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, MappingLayoutTest,
                         ::testing::Values(Layout{1, 66, 33}, Layout{2, 146, 129},
                                           Layout{3, 162, 129}),
                         [](const auto& info) { return "V" + std::to_string(info.param.version); });

TEST_F(MappingFileTest, EmptyListSavesAsTheVersionAlone) {
    ASSERT_TRUE(LoadMappings());  // no file: an empty list
    EXPECT_TRUE(Loaded().empty());
    ASSERT_TRUE(SaveMappings(MappingList{}));
    const std::string file = MapFile();
    EXPECT_EQ(file.size(), 4u);
    EXPECT_EQ(VersionOf(file), 3u);
}

TEST_F(MappingFileTest, RecordCutShortIsTheEnd) {
    std::string file = ScrambledFile(3, {RecordImage(kV3Size).Text(0, "a").Text(129, "ann").Bytes(),
                                         RecordImage(kV3Size).Text(0, "b").Text(129, "bob").Bytes()});
    // The file is 328 bytes, so dropping one leaves the second record 161 of its 162. The load
    // still succeeds and gives only the first.
    file.pop_back();
    WriteFileBytes(Path("MAILBOX.MAP"), file);
    ASSERT_TRUE(LoadMappings());
    EXPECT_EQ(Loaded(), (std::vector<MailboxMapping>{{"a", "ann"}}));
}

TEST_F(MappingFileTest, DamagedFilesAreKeptAsideAndLeftInPlace) {
    // The two version cases give an empty list. In the third, the entry with the path-like target
    // is dropped and the one after it is still loaded, though the load returns false.
    const struct {
        const char* name;
        std::string contents;
        std::vector<MailboxMapping> expected;
    } cases[] = {
        {"unknown version", ScrambledFile(4, {RecordImage(kV3Size).Bytes()}), {}},
        {"no whole version", std::string("\x03", 1), {}},
        {"path-like target",
         ScrambledFile(3, {RecordImage(kV3Size).Text(0, "x").Text(129, "../../etc").Bytes(),
                           RecordImage(kV3Size).Text(0, "y").Text(129, "bob").Bytes()}),
         {{"y", "bob"}}},
    };
    for (const auto& c : cases) {
        WriteFileBytes(Path("MAILBOX.MAP"), c.contents);
        // The copy from the previous case goes first, so the one compared below was made by this
        // load.
        fs::remove(Path("MAILBOX.BAD"));
        EXPECT_FALSE(LoadMappings()) << c.name;
        EXPECT_EQ(Loaded(), c.expected) << c.name;
        EXPECT_EQ(ReadFileBytes(Path("MAILBOX.BAD")), c.contents) << c.name;
        EXPECT_EQ(MapFile(), c.contents) << c.name;
    }
    EXPECT_NE(ErrorsLog().find("Unreadable Mapping File kept as"), std::string::npos);
}

TEST_F(MappingFileTest, ChangesArePublishedOnlyOnceSaved) {
    EXPECT_TRUE(ChangeMappings([](MappingList& l) { return l.AddMapping({"x", "*REMOTE"}); }));
    PublishMappings(nullptr);
    ASSERT_TRUE(LoadMappings());
    EXPECT_EQ(Loaded(), (std::vector<MailboxMapping>{{"x", "*REMOTE"}}));
    // A directory in the temporary file's place makes the save fail, so the entry for "y" must not
    // reach the published list.
    fs::create_directory(Path("MAILBOX.TMP"));
    EXPECT_FALSE(ChangeMappings([](MappingList& l) { return l.AddMapping({"y", "ann"}); }));
    EXPECT_EQ(Loaded().size(), 1u);
}

TEST_F(MappingFileTest, ListRefusesBadEntriesAndMovesInPlace) {
    MappingList list;
    EXPECT_FALSE(list.AddMapping({"", "ann"}));
    // 129 letters are one more than the address field holds beside its closing zero.
    EXPECT_FALSE(list.AddMapping({std::string(129, 'a'), "ann"}));
    EXPECT_FALSE(list.AddMapping({"x", "a\\b"}));
    for (const char* a : {"a", "b", "c", "d"}) ASSERT_TRUE(list.AddMapping({a, "ann"}));
    // Moving entry 0 to index 2 turns abcd into bcad, and removing index 3 leaves bca. With three
    // entries index 3 is out of range, so the next move is refused and the order stays.
    ASSERT_TRUE(list.MoveMapping(0, 2));
    ASSERT_TRUE(list.RemoveMapping(3));
    EXPECT_FALSE(list.MoveMapping(0, 3));
    std::string order;
    for (const auto& m : list.Records()) order += m.Address;
    EXPECT_EQ(order, "bca");
}

}  // namespace
}  // namespace qelta::testing
