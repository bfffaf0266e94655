// ErrorCode - last-error storage and the errno / resolver translations.
//
// Both tables are small switch statements so that the mapping can be read at a
// glance; anything unlisted keeps its errno behind kErrnoBase.
#include "platform/ErrorCode.h"

#include <netdb.h>

#include <cerrno>

namespace qelta {

namespace {
thread_local uint32_t tLastError = 0;

// The socket errnos, shared by both translations.
uint32_t NetworkErrno(int err) {
  switch (err) {
    case EINTR: return kWsaEintr;
    case EAGAIN: return kWsaEwouldblock;
    case EINPROGRESS: return kWsaEinprogress;
    case EALREADY: return kWsaEalready;
    case ENOTSOCK: return kWsaEnotsock;
    case EDESTADDRREQ: return kWsaEdestaddrreq;
    case EMSGSIZE: return kWsaEmsgsize;
    case EPROTOTYPE: return kWsaEprototype;
    case ENOPROTOOPT: return kWsaEnoprotoopt;
    case EPROTONOSUPPORT: return kWsaEprotonosupport;
    case ESOCKTNOSUPPORT: return kWsaEsocktnosupport;
    case EOPNOTSUPP: return kWsaEopnotsupp;
    case EPFNOSUPPORT: return kWsaEpfnosupport;
    case EAFNOSUPPORT: return kWsaEafnosupport;
    case EADDRINUSE: return kWsaEaddrinuse;
    case EADDRNOTAVAIL: return kWsaEaddrnotavail;
    case ENETDOWN: return kWsaEnetdown;
    case ENETUNREACH: return kWsaEnetunreach;
    case ENETRESET: return kWsaEnetreset;
    case ECONNABORTED: return kWsaEconnaborted;
    case ECONNRESET: return kWsaEconnreset;
    case ENOBUFS: return kWsaEnobufs;
    case EISCONN: return kWsaEisconn;
    case ENOTCONN: return kWsaEnotconn;
    case ESHUTDOWN: return kWsaEshutdown;
    case ETOOMANYREFS: return kWsaEtoomanyrefs;
    case ETIMEDOUT: return kWsaEtimedout;
    case ECONNREFUSED: return kWsaEconnrefused;
    case EHOSTDOWN: return kWsaEhostdown;
    case EHOSTUNREACH: return kWsaEhostunreach;
    case EUSERS: return kWsaEusers;
    case ESTALE: return kWsaEstale;
    case EREMOTE: return kWsaEremote;
    default: return 0;
  }
}
}  // namespace

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }

uint32_t ErrnoToError(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case EPERM:
    case EACCES:
    case EISDIR: return kErrorAccessDenied;
    case ENOENT:
    case ENXIO: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EIO: return kErrorIoDevice;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EFAULT: return kErrorNoAccess;
    case EBUSY: return kErrorBusy;
    case EEXIST: return kErrorFileExists;
    case EXDEV: return kErrorNotSameDevice;
    case ENODEV: return kErrorInvalidDrive;
    case EINVAL:
    case E2BIG:
    case ERANGE: return kErrorInvalidParameter;
    case ENFILE:
    case EMFILE: return kErrorTooManyOpenFiles;
    case ETXTBSY: return kErrorSharingViolation;
    case EFBIG:  // the file-size limit is a full disk to the caller
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ESPIPE: return kErrorSeek;
    case EROFS: return kErrorWriteProtect;
    case EMLINK: return kErrorTooManyLinks;
    case EPIPE: return kErrorBrokenPipe;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case ENOLCK:
    case EDEADLK: return kErrorLockViolation;
    case ENOSYS: return kErrorNotSupported;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ELOOP: return kErrorCantResolveFilename;
    default: break;
  }
  if (uint32_t net = NetworkErrno(err)) return net;
  return kErrnoBase + static_cast<uint32_t>(err);
}

uint32_t SocketErrnoToError(int err) {
  switch (err) {
    case EBADF: return kWsaEbadf;
    case EPERM:
    case EACCES: return kWsaEacces;
    case EFAULT: return kWsaEfault;
    case EINVAL: return kWsaEinval;
    case ENFILE:
    case EMFILE: return kWsaEmfile;
    case ENOMEM: return kWsaEnobufs;
    case EPIPE: return kWsaEconnreset;  // the peer has gone: what WinSock reports for a send
    case ELOOP: return kWsaEloop;
    case ENAMETOOLONG: return kWsaEnametoolong;
    case ENOTEMPTY: return kWsaEnotempty;
    case EDQUOT: return kWsaEdquot;
    default: break;
  }
  if (uint32_t net = NetworkErrno(err)) return net;
  return ErrnoToError(err);
}

uint32_t ResolverErrorToError(int eaiCode, int savedErrno) {
  switch (eaiCode) {
    case 0: return kErrorSuccess;
    case EAI_NONAME: return kWsaHostNotFound;
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kWsaNoData;
#endif
    case EAI_MEMORY: return kWsaEnobufs;
    case EAI_FAMILY: return kWsaEafnosupport;
    case EAI_SOCKTYPE: return kWsaEsocktnosupport;
    case EAI_SERVICE: return kWsaTypeNotFound;
    case EAI_BADFLAGS: return kWsaEinval;
    case EAI_SYSTEM: return savedErrno ? SocketErrnoToError(savedErrno) : kWsaNoRecovery;
    default: return kWsaNoRecovery;
  }
}

uint32_t SetLastErrorFromErrno() {
  uint32_t code = ErrnoToError(errno);
  SetLastError(code);
  return code;
}

uint32_t SetLastErrorFromSocketErrno() {
  uint32_t code = SocketErrnoToError(errno);
  SetLastError(code);
  return code;
}

int ErrorToErrno(uint32_t code) {
  if (code > kErrnoBase && code < kErrnoBase + 4096) return static_cast<int>(code - kErrnoBase);
  switch (code) {
    case kErrorFileNotFound: return ENOENT;
    case kErrorPathNotFound: return ENOTDIR;
    case kErrorAccessDenied: return EACCES;
    case kErrorInvalidHandle: return EBADF;
    case kErrorNotEnoughMemory:
    case kErrorOutOfMemory: return ENOMEM;
    case kErrorFileExists:
    case kErrorAlreadyExists: return EEXIST;
    case kErrorInvalidParameter: return EINVAL;
    case kErrorDiskFull: return ENOSPC;
    case kErrorTooManyOpenFiles: return EMFILE;
    case kErrorIoDevice:
    case kErrorGenFailure: return EIO;
    case kErrorBrokenPipe: return EPIPE;
    case kErrorTimeout: return ETIMEDOUT;
    default: return 0;
  }
}

}  // namespace qelta
