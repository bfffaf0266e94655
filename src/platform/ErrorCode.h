// ErrorCode - the one 32-bit error space of the server, and the thread's last error.
//
// Every failure in the server is reported as a Win32-style number: file-system
// codes (2, 3, 5, 32, 80, 112, ...), dial-up codes 600-752, WinSock codes
// 10004-11004 and the socket layer's own 10501-10505. errno values and resolver
// results are translated here, at the boundary, so that callers, log texts and
// ErrorText see the same numbers everywhere. An errno with no counterpart is kept
// as kErrnoBase + errno so that its text can still be found.
#pragma once

#include <cstdint>

namespace qelta {

// Win32 codes the server produces or reacts to.
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorOutOfMemory = 14;
constexpr uint32_t kErrorInvalidDrive = 15;
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorWriteProtect = 19;
constexpr uint32_t kErrorNotReady = 21;
constexpr uint32_t kErrorSeek = 25;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorLockViolation = 33;
constexpr uint32_t kErrorHandleEof = 38;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorCannotMake = 82;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorBrokenPipe = 109;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorFilenameExcedRange = 206;
constexpr uint32_t kErrorNoData = 232;
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorDirectory = 267;
constexpr uint32_t kErrorNoAccess = 998;
constexpr uint32_t kErrorIoDevice = 1117;
constexpr uint32_t kErrorTooManyLinks = 1142;
constexpr uint32_t kErrorNoSystemResources = 1450;
constexpr uint32_t kErrorTimeout = 1460;
constexpr uint32_t kErrorCantResolveFilename = 1921;

// Dial-up library codes.
constexpr uint32_t kRasErrorFirst = 600;
constexpr uint32_t kRasErrorLast = 752;

// WinSock codes.
constexpr uint32_t kWsaEintr = 10004;
constexpr uint32_t kWsaEbadf = 10009;
constexpr uint32_t kWsaEacces = 10013;
constexpr uint32_t kWsaEfault = 10014;
constexpr uint32_t kWsaEinval = 10022;
constexpr uint32_t kWsaEmfile = 10024;
constexpr uint32_t kWsaEwouldblock = 10035;
constexpr uint32_t kWsaEinprogress = 10036;
constexpr uint32_t kWsaEalready = 10037;
constexpr uint32_t kWsaEnotsock = 10038;
constexpr uint32_t kWsaEdestaddrreq = 10039;
constexpr uint32_t kWsaEmsgsize = 10040;
constexpr uint32_t kWsaEprototype = 10041;
constexpr uint32_t kWsaEnoprotoopt = 10042;
constexpr uint32_t kWsaEprotonosupport = 10043;
constexpr uint32_t kWsaEsocktnosupport = 10044;
constexpr uint32_t kWsaEopnotsupp = 10045;
constexpr uint32_t kWsaEpfnosupport = 10046;
constexpr uint32_t kWsaEafnosupport = 10047;
constexpr uint32_t kWsaEaddrinuse = 10048;
constexpr uint32_t kWsaEaddrnotavail = 10049;
constexpr uint32_t kWsaEnetdown = 10050;
constexpr uint32_t kWsaEnetunreach = 10051;
constexpr uint32_t kWsaEnetreset = 10052;
constexpr uint32_t kWsaEconnaborted = 10053;
constexpr uint32_t kWsaEconnreset = 10054;
constexpr uint32_t kWsaEnobufs = 10055;
constexpr uint32_t kWsaEisconn = 10056;
constexpr uint32_t kWsaEnotconn = 10057;
constexpr uint32_t kWsaEshutdown = 10058;
constexpr uint32_t kWsaEtoomanyrefs = 10059;
constexpr uint32_t kWsaEtimedout = 10060;
constexpr uint32_t kWsaEconnrefused = 10061;
constexpr uint32_t kWsaEloop = 10062;
constexpr uint32_t kWsaEnametoolong = 10063;
constexpr uint32_t kWsaEhostdown = 10064;
constexpr uint32_t kWsaEhostunreach = 10065;
constexpr uint32_t kWsaEnotempty = 10066;
constexpr uint32_t kWsaEproclim = 10067;
constexpr uint32_t kWsaEusers = 10068;
constexpr uint32_t kWsaEdquot = 10069;
constexpr uint32_t kWsaEstale = 10070;
constexpr uint32_t kWsaEremote = 10071;
constexpr uint32_t kWsaSysNotReady = 10091;
constexpr uint32_t kWsaVerNotSupported = 10092;
constexpr uint32_t kWsaNotInitialised = 10093;
constexpr uint32_t kWsaEdiscon = 10101;
constexpr uint32_t kWsaTypeNotFound = 10109;
constexpr uint32_t kWsaHostNotFound = 11001;
constexpr uint32_t kWsaTryAgain = 11002;
constexpr uint32_t kWsaNoRecovery = 11003;
constexpr uint32_t kWsaNoData = 11004;

// The socket layer's own codes.
constexpr uint32_t kSocksBadVersion = 10501;
constexpr uint32_t kSocksBadResult = 10502;
constexpr uint32_t kNoMoreData = 10503;
// TLS: the handshake failed, or the peer's certificate was not trusted.
constexpr uint32_t kTlsHandshakeFailed = 10504;
constexpr uint32_t kTlsNotVerified = 10505;

// An errno without a Win32 or WinSock counterpart is reported as kErrnoBase + errno
// (bit 29 is the "application-defined" bit of the Win32 space, so no clash).
constexpr uint32_t kErrnoBase = 0x20000000u;

// The calling thread's last error.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// errno of a file, process or general call -> code (0 -> 0).
uint32_t ErrnoToError(int err);
// errno of a socket call -> code: as ErrnoToError, except that the values WinSock
// has its own codes for (EBADF, EACCES, EINVAL, EMFILE, EPIPE, ENOMEM, ...) give
// the WinSock code.
uint32_t SocketErrnoToError(int err);
// getaddrinfo/getnameinfo result (EAI_*) -> 11001-11004 or a WinSock code;
// EAI_SYSTEM uses savedErrno (errno right after the call).
uint32_t ResolverErrorToError(int eaiCode, int savedErrno);

// Map errno (read at entry), store it as the last error and return it.
uint32_t SetLastErrorFromErrno();
uint32_t SetLastErrorFromSocketErrno();

// errno behind a code, for texts of codes that have no table entry; 0 when none.
int ErrorToErrno(uint32_t code);

// Keeps the thread's last error across a scope (logging must not change it).
class LastErrorKeeper {
 public:
  LastErrorKeeper() : saved_(GetLastError()) {}
  ~LastErrorKeeper() { SetLastError(saved_); }
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;
  uint32_t Saved() const { return saved_; }

 private:
  uint32_t saved_;
};

}  // namespace qelta
