// FileHelpersTest - ReadLine, HandlePrintf and scrambled blocks on real files.
#include "core/FileHelpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LogFixture.h"
#include "core/Scramble.h"
#include "platform/ErrorCode.h"

namespace qelta {
namespace {

using testing_support::MakeScratchDir;
using testing_support::ReadFileText;
using testing_support::WriteFileText;

// Runs the file helpers on real descriptors: reading lines, formatted writing, and scrambled
// blocks that must read back unchanged. The fixture owns one scratch directory and one descriptor,
// and both open helpers replace the contents of the same file and overwrite that descriptor. A
// test that opens twice must therefore close the first one itself.
class FileHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    std::filesystem::remove_all(dir_);
  }
  int OpenWith(const std::string& text) {
    WriteFileText(Path(), text);
    fd_ = ::open(Path().c_str(), O_RDONLY);
    return fd_;
  }
  // Opened for reading too, so that a test can seek back and read what it wrote through the same
  // descriptor.
  int OpenForWrite() {
    fd_ = ::open(Path().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    return fd_;
  }
  std::string Path() const { return dir_ + "/data"; }
  std::string dir_;
  int fd_ = -1;
};

// Without the keep flag each CR is dropped, even inside a line, so "tw\ro" reads as "two". A size
// of 3 leaves room for two characters and the terminator, so "three" arrives as "th", "re", "e".
TEST_F(FileHelpersTest, ReadLineSplitsLinesAndKeepsEndsOnRequest) {
  const struct {
    bool keep;
    size_t size;
    std::vector<std::string> lines;
  } cases[] = {
      {false, 100, {"one", "", "two", "three"}},
      {true, 100, {"one\r\n", "\n", "tw\ro\n", "three"}},
      {false, 3, {"on", "e", "", "tw", "o", "th", "re", "e"}},  // long lines come in pieces
  };
  for (const auto& c : cases) {
    ASSERT_GE(OpenWith("one\r\n\ntw\ro\nthree"), 0);
    std::vector<char> buffer(c.size);
    for (const auto& expected : c.lines) {
      ASSERT_TRUE(ReadLine(fd_, buffer.data(), buffer.size(), c.keep));
      EXPECT_EQ(std::string(buffer.data()), expected);
    }
    EXPECT_FALSE(ReadLine(fd_, buffer.data(), buffer.size(), c.keep));
    ::close(fd_);
    // Marks the descriptor as closed; otherwise TearDown would close the same number again after
    // the last row.
    fd_ = -1;
  }
}

TEST_F(FileHelpersTest, ReadLineReportsReadErrors) {
  char buffer[10];
  // ReadLine also returns false at the end of a file, so the error code tells a failure apart.
  // Clearing it first proves that this call set it.
  SetLastError(0);
  EXPECT_FALSE(ReadLine(-1, buffer, sizeof buffer, false));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST_F(FileHelpersTest, HandlePrintfWritesAtMost9999Characters) {
  ASSERT_GE(OpenForWrite(), 0);
  std::string big(12000, 'x');
  ASSERT_TRUE(HandlePrintf(fd_, "%d:%s", 12, "ab"));
  // The cut from 12000 to 9999 characters still counts as success, so a caller is not told of it.
  ASSERT_TRUE(HandlePrintf(fd_, "%s", big.c_str()));
  std::string text = ReadFileText(Path());
  EXPECT_EQ(text.substr(0, 5), "12:ab");
  EXPECT_EQ(text.size(), 5u + 9999u);
  EXPECT_FALSE(HandlePrintf(-1, "x"));
}

TEST_F(FileHelpersTest, ScrambledRecordsRoundTripAndAreNotClearOnDisk) {
  ASSERT_GE(OpenForWrite(), 0);
  const std::string version("\x06\x00\x00\x00", 4);
  static constexpr char kRecord[] = "user1\0password\0reply@example.com";
  // The explicit length keeps the zero bytes inside the record, 32 bytes in all; a string built
  // from the pointer alone would end after "user1".
  const std::string record(kRecord, sizeof kRecord - 1);
  // A starting value that no call here should produce, so a count left unset is noticed.
  size_t count = 99;
  ASSERT_TRUE(ScrambledWrite(fd_, version.data(), version.size(), count, 0));
  EXPECT_EQ(count, 4u);
  ASSERT_TRUE(ScrambledWrite(fd_, record.data(), record.size(), count, 1));
  ASSERT_TRUE(ScrambledWrite(fd_, "ignored", 0, count, 2));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ReadFileText(Path()).find("password"), std::string::npos);

  ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
  char buffer[64];
  // Each block is read with the same last argument it was written with: 0 for the version, 1 for
  // the record.
  ASSERT_TRUE(ScrambledRead(fd_, buffer, 4, count, 0));
  EXPECT_EQ(std::string(buffer, count), version);
  ASSERT_TRUE(ScrambledRead(fd_, buffer, sizeof buffer, count, 1));  // short at the end
  EXPECT_EQ(std::string(buffer, count), record);
  // The end of the file is a success with a count of 0, unlike ReadLine, so callers must look at
  // the count.
  ASSERT_TRUE(ScrambledRead(fd_, buffer, sizeof buffer, count, 1));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(ScrambledRead(-1, buffer, 4, count, 0));
}

}  // namespace
}  // namespace qelta
