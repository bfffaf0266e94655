// ErrorCodeTest - errno and resolver translation, thread-local last error.
#include "platform/ErrorCode.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <thread>

namespace qelta {
namespace {

// Checks how errno values and resolver results become Windows-style codes, and how the last error
// is kept per thread. File and socket mappings are compared side by side because one errno can
// give two codes: EACCES is 5 for a file and 10013 for a socket. The later tests store a code and
// read it back through GetLastError.
struct ErrnoCase {
  int err;
  uint32_t file;    // ErrnoToError
  uint32_t socket;  // SocketErrnoToError
};

TEST(ErrorCodeTest, ErrnoMapsToWin32AndWinSockCodes) {
  const ErrnoCase cases[] = {
      {0, 0, 0},
      {ENOENT, 2, 2},
      {ENOTDIR, 3, 3},
      {EACCES, 5, 10013},
      {EPERM, 5, 10013},
      {EBADF, 6, 10009},
      {ENOMEM, 8, 10055},
      {EMFILE, 4, 10024},
      {EEXIST, 80, 80},
      {EINVAL, 87, 10022},
      {ENOSPC, 112, 112},
      {EDQUOT, 112, 10069},
      {EFBIG, 112, 112},
      {EPIPE, 109, 10054},
      {EINTR, 10004, 10004},
      {EAGAIN, 10035, 10035},
      {ECONNREFUSED, 10061, 10061},
      {ETIMEDOUT, 10060, 10060},
      {ECONNRESET, 10054, 10054},
      {EADDRINUSE, 10048, 10048},
      {EADDRNOTAVAIL, 10049, 10049},
      {ENETUNREACH, 10051, 10051},
      {EHOSTUNREACH, 10065, 10065},
      {ENOTSOCK, 10038, 10038},
      {ENOTCONN, 10057, 10057},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrnoToError(c.err), c.file) << "errno " << c.err;
    EXPECT_EQ(SocketErrnoToError(c.err), c.socket) << "errno " << c.err;
  }
}

TEST(ErrorCodeTest, UnmappedErrnoKeepsItsValueAndCanBeRecovered) {
  // EDOM has no code of its own, so it travels as kErrnoBase plus its value, which lets
  // ErrorToErrno recover it.
  uint32_t code = ErrnoToError(EDOM);
  EXPECT_EQ(code, kErrnoBase + EDOM);
  EXPECT_EQ(ErrorToErrno(code), EDOM);
  EXPECT_EQ(ErrorToErrno(kErrorFileNotFound), ENOENT);
  EXPECT_EQ(ErrorToErrno(kWsaEconnrefused), 0);
}

TEST(ErrorCodeTest, ResolverErrorsMapToHostCodes) {
  // The second column matters for EAI_SYSTEM, where the resolver leaves the real cause in errno.
  // With no cause there, the result falls back to kWsaNoRecovery.
  const struct {
    int eai;
    int err;
    uint32_t code;
  } cases[] = {
      {0, 0, 0},
      {EAI_NONAME, 0, kWsaHostNotFound},
      {EAI_AGAIN, 0, kWsaTryAgain},
      {EAI_FAIL, 0, kWsaNoRecovery},
      {EAI_NODATA, 0, kWsaNoData},
      {EAI_MEMORY, 0, kWsaEnobufs},
      {EAI_SYSTEM, ECONNREFUSED, kWsaEconnrefused},
      {EAI_SYSTEM, 0, kWsaNoRecovery},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolverErrorToError(c.eai, c.err), c.code) << c.eai;
}

TEST(ErrorCodeTest, LastErrorBelongsToEachThread) {
  SetLastError(kErrorDiskFull);
  // Starts at 1 so that the 0 expected below must have come from the new thread's own slot.
  uint32_t seenInOther = 1;
  std::thread([&] {
    seenInOther = GetLastError();
    SetLastError(kErrorAccessDenied);
  }).join();
  EXPECT_EQ(seenInOther, 0u);
  EXPECT_EQ(GetLastError(), kErrorDiskFull);
}

TEST(ErrorCodeTest, SetFromErrnoStoresTheMappedCode) {
  errno = ENOENT;
  EXPECT_EQ(SetLastErrorFromErrno(), kErrorFileNotFound);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  errno = EBADF;
  EXPECT_EQ(SetLastErrorFromSocketErrno(), kWsaEbadf);
  {
    // Leaving the block puts back the code found on entry, so the 7 does not survive.
    LastErrorKeeper keep;
    SetLastError(7);
  }
  EXPECT_EQ(GetLastError(), kWsaEbadf);
}

}  // namespace
}  // namespace qelta
