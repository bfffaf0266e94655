// ShareTableTest - Windows share rules for files opened in this process.
#include "platform/ShareTable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "platform/ErrorCode.h"

namespace qelta {
namespace {

constexpr uint32_t R = GENERIC_READ;
constexpr uint32_t W = GENERIC_WRITE;
constexpr uint32_t RW = GENERIC_READ | GENERIC_WRITE;
constexpr uint32_t SR = FILE_SHARE_READ;
constexpr uint32_t SW = FILE_SHARE_WRITE;

TEST(ShareTableTest, CompatibilityFollowsTheWin32Rule) {
  const struct {
    uint32_t access, share, openAccess, openShare;
    bool allowed;
  } cases[] = {
      {R, SR, R, SR, true},          // readers sharing read
      {R, SR, R, 0, false},          // first reader shares nothing
      {R, 0, R, SR, false},          // second reader would not share with the first
      {R, SR, W, SR, false},         // a writer is open and the reader does not share write
      {R, SR | SW, W, SR, true},     // ... unless it does
      {W, SR, R, SR, false},         // the reader does not share write
      {W, SR, R, SR | SW, true},
      {RW, 0, R, SR | SW, false},    // an exclusive open after a reader
      {0, 0, RW, SR | SW, true},     // no access needs no sharing
      {RW, SR | SW, RW, SR | SW, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShareCompatible(c.access, c.share, c.openAccess, c.openShare), c.allowed)
        << c.access << "/" << c.share << " vs " << c.openAccess << "/" << c.openShare;
}

class ShareEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("f", "x");
    for (int& fd : fds_) {
      fd = ::open(dir_.File("f").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
    }
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }
  test::TempDir dir_;
  int fds_[2] = {-1, -1};
};

TEST_F(ShareEntryTest, ConflictFailsWithSharingViolationUntilReleased) {
  ShareEntry first, second;
  ASSERT_TRUE(first.Acquire(fds_[0], RW, 0));
  SetLastError(0);
  EXPECT_FALSE(second.Acquire(fds_[1], R, SR));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  EXPECT_FALSE(second.Held());
  EXPECT_FALSE(ShareTable::Instance().MayDelete(dir_.File("f")));

  first.Release();
  EXPECT_TRUE(second.Acquire(fds_[1], R, SR));
  second.Release();
  EXPECT_TRUE(ShareTable::Instance().MayDelete(dir_.File("f")));
}

TEST_F(ShareEntryTest, MovedEntryKeepsTheRegistration) {
  ShareEntry moved;
  {
    ShareEntry original;
    ASSERT_TRUE(original.Acquire(fds_[0], R, SR | FILE_SHARE_DELETE));
    moved = std::move(original);
  }
  EXPECT_TRUE(moved.Held());
  ShareEntry writer;
  EXPECT_FALSE(writer.Acquire(fds_[1], W, SR));  // the moved reader is still registered
  moved.Release();
  EXPECT_TRUE(writer.Acquire(fds_[1], W, SR));
}

TEST_F(ShareEntryTest, ExclusiveOpensNeverOverlapAcrossThreads) {
  std::atomic<int> holders{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        ShareEntry entry;
        if (!entry.Acquire(fds_[t % 2], RW, 0)) continue;
        if (holders.fetch_add(1) != 0) overlap = true;
        holders.fetch_sub(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlap);
}

}  // namespace
}  // namespace qelta
