// ErrorText - "%u [text]" for the codes of the server's single error space.
//
// Dial-up texts come from the dial-up layer when it is loaded; system texts from a
// table of the Win32 messages of the codes the platform layer produces (errno
// values without a Win32 code use the C library's text); socket texts from the
// server's own table, searched in its fixed order.
#include "core/ErrorText.h"

#include <cstring>
#include <mutex>

#include "core/String.h"
#include "platform/ErrorCode.h"

namespace qelta {

namespace {
struct CodeText {
  uint32_t code;
  const char* text;
};

// Searched before the errno and socket texts, so a code listed here takes its wording from here.
// Lookup scans from the top, which means the order of rows matters only if a code appears twice.
constexpr CodeText kSystemTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {14, "Not enough storage is available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {25, "The drive cannot locate a specific area or track on the disk."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {82, "The directory or file cannot be created."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {232, "The pipe is being closed."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {998, "Invalid access to memory location."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1142, "An attempt was made to create more links on a file than the file system supports."},
    {1450, "Insufficient system resources exist to complete the requested service."},
    {1460, "This operation returned because the timeout period expired."},
    {1921, "The name of the file cannot be resolved by the system."},
};

// Not in numeric order: 10101 stands before 10091, and the 10501 to 10505 group follows 11004.
// Don't replace the linear scan with a binary search without sorting first. Where a row holds just
// a WSA name, that name is the text shown.
constexpr CodeText kSocketTexts[] = {
    {10004, "Blocking call was cancelled"},
    {10009, "WSAEBADF"},
    {10013, "WSAEACCES"},
    {10014, "WSAEFAULT"},
    {10022, "WinSock - Invalid Parameter (WSAEINVAL)"},
    {10024, "No more file descriptors are available."},
    {10035, "The socket is marked as nonblocking and the operation cannot be completed immediately."},
    {10036, "A blocking Windows Sockets call is in progress"},
    {10037, "WSAEALREADY"},
    {10038, "The descriptor is not a socket!!!"},
    {10039, "A destination address is required."},
    {10040, "WSAEMSGSIZE"},
    {10041, "WSAEPROTOTYPE"},
    {10042, "WSAENOPROTOOPT"},
    {10043, "WSAEPROTONOSUPPORT"},
    {10044, "WSAESOCKTNOSUPPORT"},
    {10045, "WSAEOPNOTSUPP"},
    {10046, "WSAEPFNOSUPPORT"},
    {10047, "Addresses in the specified family cannot be used with this socket."},
    {10048, "Specified address already in use"},
    {10049, "The specified address is not available from the local computer."},
    {10050, "Network subsystem failure!"},
    {10051, "The network can't be reached from this host at this time."},
    {10052, "WSAENETRESET"},
    {10053, "WSAECONNABORTED"},
    {10054, "The virtual circuit was reset by the remote end."},
    {10055, "No buffer space is available. The socket cannot be connected."},
    {10056, "The socket is already connected."},
    {10057, "WSAENOTCONN"},
    {10058, "WSAESHUTDOWN"},
    {10059, "WSAETOOMANYREFS"},
    {10060, "Operation Timed out."},
    {10061, "The attempt to connect was forcefully rejected."},
    {10062, "WSAELOOP"},
    {10063, "WSAENAMETOOLONG"},
    {10064, "WSAEHOSTDOWN"},
    {10065, "WSAEHOSTUNREACH"},
    {10066, "WSAENOTEMPTY"},
    {10067, "WSAEPROCLIM"},
    {10068, "WSAEUSERS"},
    {10069, "WSAEDQUOT"},
    {10070, "WSAESTALE"},
    {10071, "WSAEREMOTE"},
    {10101, "WSAEDISCON"},
    {10091, "WSASYSNOTREADY"},
    {10092, "WSAVERNOTSUPPORTED"},
    {10093, "WinSock wasn't Initialised!!"},
    {11001, "Host not found (Authoritative answer)"},
    {11002, "Host not found or Server failure (Non-Authoritative - try again)"},
    {11003, "DNS - Non-recoverable Error"},
    {11004, "Valid DNS Name - No data record of requested type"},
    {10501, "Bad SOCKS Version"},
    {10502, "Bad SOCKS Result"},
    {10503, "No More Data"},
    {10504, "TLS Handshake Failed"},
    {10505, "TLS Certificate Not Trusted"},
};

// Guards gDialUpProvider, which may be replaced while another thread is building an error text.
std::mutex gProviderMutex;
DialUpErrorTextProvider gDialUpProvider;

// Taking the array by reference keeps its length, so the range loop needs no end marker or count.
// The result points to a string literal and stays valid for the life of the program; nullptr means
// the code is not in the table.
template <size_t N>
const char* Lookup(const CodeText (&table)[N], uint32_t code) {
  for (const auto& entry : table)
    if (entry.code == code) return entry.text;
  return nullptr;
}

// Gives, for example, "5 [Access is denied.]". The text is cut at 100 characters; with at most ten
// digits, a space and two brackets the result is 113 characters at the longest, well within 256.
std::string WithText(uint32_t code, const char* text) {
  return FormatBounded(256, "%u [%.100s]", code, text);
}
}  // namespace

// An empty provider is allowed: ErrorText then treats dial-up codes like any others and tries its
// remaining sources.
void SetDialUpErrorTextProvider(DialUpErrorTextProvider provider) {
  std::lock_guard<std::mutex> lock(gProviderMutex);
  gDialUpProvider = std::move(provider);
}

// These two return nullptr for an unlisted code, so callers must check; ErrorText always has a
// fallback.
const char* SystemErrorMessage(uint32_t code) { return Lookup(kSystemTexts, code); }
const char* SocketErrorMessage(uint32_t code) { return Lookup(kSocketTexts, code); }

// Tries the sources in a fixed order: dial-up provider, system table, C library, socket table,
// then the bare number. The first that knows the code wins, so moving a step can change the text
// of a code that two sources know.
std::string ErrorText(uint32_t code) {
  if (code >= kRasErrorFirst && code <= kRasErrorLast) {
    // The provider is copied under the lock and called after it is released. The mutex is not
    // recursive, so a provider called under it that came back to SetDialUpErrorTextProvider would
    // deadlock, and a slow one would hold up other threads.
    DialUpErrorTextProvider provider;
    {
      std::lock_guard<std::mutex> lock(gProviderMutex);
      provider = gDialUpProvider;
    }
    if (provider) {
      std::string text;
      if (provider(code, text) && !text.empty()) return WithText(code, text.c_str());
      // A loaded provider has the last word on its range: when it returns false or an empty text,
      // the code is given as "RAS ERROR" and its number, and the tables below are not searched.
      return FormatBounded(64, "RAS ERROR %u", code);
    }
  }
  if (const char* text = SystemErrorMessage(code)) return WithText(code, text);
  // Both tests are needed. ErrorToErrno may find an errno for an ordinary Win32 code too, and the
  // kErrnoBase check keeps such a code from getting the C library's wording.
  if (int err = ErrorToErrno(code); err != 0 && code >= kErrnoBase) {
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not be in buffer.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    // The text may lie in the local `buffer`, so it has to be formatted into the returned string
    // before this block ends.
    return WithText(code, text);
  }
  // Reached by socket codes because the steps above found nothing: 10060 gives "10060 [Operation
  // Timed out.]".
  if (const char* text = SocketErrorMessage(code)) return WithText(code, text);
  // No source knows the code, so the caller gets its digits without brackets, never an empty
  // string.
  return FormatBounded(32, "%u", code);
}

// Reads the last error at the moment of the call, so call it before anything else that may set a
// new one.
std::string LastErrorText() { return ErrorText(GetLastError()); }

}  // namespace qelta
