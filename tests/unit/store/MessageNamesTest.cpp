// Tests of how listed message names are given in a crowded mailbox: past
// the four-digit names when they are all in use, and still four-digit
// names while any is free.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "store/Mailbox.h"
#include "store/MessageFile.h"
#include "store/NamingBatch.h"
#include "platform/FileSystem.h"
#include "unit/core/OpenDescriptors.h"
#include "unit/store/StoreFixture.h"

namespace qelta::testing {
namespace {

class MessageNamesTest : public StoreFixture {
protected:
    // Creates "I<hex>.TMP" for every short name but those in `except`.
    void FillShortNames(const std::string& dir, const std::vector<unsigned>& except) {
        for (unsigned v = 1; v <= 0xFFFF; ++v) {
            bool skip = false;
            for (unsigned e : except) skip = skip || e == v;
            if (skip) continue;
            char name[16];
            std::snprintf(name, sizeof name, "I%X.TMP", v);
            const int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    static std::string Message(uint32_t id, const std::string& text) {
        std::string m(4, '\0');
        for (int i = 0; i < 4; ++i) m[i] = static_cast<char>(id >> (8 * i));
        return m + text;
    }
    static std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
};

// Copies of one message wait unnamed in the batch, each holding its
// descriptor; past a bound they are named partial files instead, so a
// message to many users cannot use up the process's descriptors. Either
// way every copy is listed whole once the batch names them, and a
// discarded batch leaves nothing, named or open.
TEST_F(MessageNamesTest, ABatchHoldsABoundedNumberOfUnnamedCopies) {
    const std::string dir = MakeMailbox(User("ann"));
    ASSERT_FALSE(dir.empty());
    for (const bool name : {true, false}) {
        SCOPED_TRACE(name ? "named" : "discarded");
        for (const DirEntry& e : ListFiles(dir, "*")) ::unlink((dir + "/" + e.name).c_str());
        NamingBatch batch;
        for (int i = 0; i < 200; ++i) {
            NewMessageFile file;
            ASSERT_TRUE(file.CreateUnnamed(dir));
            const std::string text = Message(uint32_t(i + 1), "copy " + std::to_string(i));
            const int fd = file.Descriptor() >= 0 ? ::fcntl(file.Descriptor(), F_DUPFD_CLOEXEC, 0)
                                                  : ::open(file.Path().c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
            ::close(fd);
            ASSERT_TRUE(file.Commit("I"));
        }
        EXPECT_LE(testing_support::OpenDescriptorsIn(dir), 64u);
        EXPECT_TRUE(ListFiles(dir, "I*.TMP").empty());
        if (name) {
            ASSERT_TRUE(batch.Name());
            const std::vector<DirEntry> listed = ListFiles(dir, "*");
            EXPECT_EQ(listed.size(), 200u);
            std::vector<std::string> texts;
            for (const DirEntry& e : listed) texts.push_back(ReadFileBytes(dir + "/" + e.name).substr(4));
            std::sort(texts.begin(), texts.end());
            EXPECT_EQ(texts.front(), "copy 0");
            EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                                    [](const std::string& t) { return t.rfind("copy ", 0) == 0; }),
                      200);
        } else {
            batch.Discard();
            EXPECT_TRUE(ListFiles(dir, "*").empty());
        }
        EXPECT_EQ(testing_support::OpenDescriptorsIn(dir), 0u);
    }
}

TEST_F(MessageNamesTest, AFullMailboxTakesLongerNamesAndListsThemAll) {
    const UserRecord ann = User("ann");
    const std::string dir = MakeMailbox(ann);
    ASSERT_FALSE(dir.empty());
    FillShortNames(dir, {});

    std::string first, second;
    ASSERT_TRUE(DeliverToMailbox(ann, 7, "one more", &first));
    ASSERT_TRUE(DeliverToMailbox(ann, 8, "and another", &second));
    EXPECT_EQ(NameOf(first), "I10000.TMP");
    EXPECT_EQ(NameOf(second), "I10001.TMP");
    EXPECT_EQ(ReadFileBytes(second), Message(8, "and another"));

    std::vector<MessageEntry> list;
    EXPECT_EQ(ListMessages(ann, list), 0xFFFFu + 2);
}

TEST_F(MessageNamesTest, AFreeShortNameInACrowdedMailboxIsStillFound) {
    const UserRecord ann = User("ann");
    const std::string dir = MakeMailbox(ann);
    ASSERT_FALSE(dir.empty());
    FillShortNames(dir, {0x1234, 0xBEEF});

    std::string a, b, c;
    ASSERT_TRUE(DeliverToMailbox(ann, 1, "a", &a));
    ASSERT_TRUE(DeliverToMailbox(ann, 2, "b", &b));
    ASSERT_TRUE(DeliverToMailbox(ann, 3, "c", &c));
    std::vector<std::string> names = {NameOf(a), NameOf(b)};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"I1234.TMP", "IBEEF.TMP"}));
    EXPECT_EQ(NameOf(c), "I10000.TMP");
}

TEST_F(MessageNamesTest, NamesOfOnePrefixDoNotCrowdAnother) {
    // Queue-style names beside mailbox names: the "Q" space is its own.
    const UserRecord ann = User("ann");
    const std::string dir = MakeMailbox(ann);
    FillShortNames(dir, {});
    NewMessageFile f;
    ASSERT_TRUE(f.Create(dir));
    std::string q;
    ASSERT_TRUE(f.Commit("Q", &q));
    EXPECT_LE(NameOf(q).size(), std::string("QFFFF.TMP").size());
}

}  // namespace
}  // namespace qelta::testing
