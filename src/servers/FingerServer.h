// FingerServer - the Finger server: one query line, one answer, closed.
//
// An empty query lists every user and whether mail waits; a name lists the
// details of every user whose id contains it (without case), "/W" first
// adds the information text. The whole answer is built first (the plan is
// read under StoreLock) and sent after every lock is released, so a slow
// client holds nothing up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qelta {

class Socket;

// The answer to one query line (logs the query as the server does).
std::string FingerAnswer(std::string_view line, int32_t session);

void FingerProtocol(Socket& connection, int32_t session);
void InstallFingerServer();

}  // namespace qelta
