// ConsoleServer - the web console's listener: a seventh local server with
// its own port (ConsoleClientPort), switch (EnableConsoleServer) and
// interface (ConsoleAllowedIpAddress), started after the six.
//
// HTTPS with the "TLS" key's certificate and key when both are set; plain
// HTTP otherwise, answered only to loopback callers unless ConsolePlainHttp
// is 1. Every answer carries a Content-Security-Policy that allows only
// the console's own files, nosniff and DENY framing.
#pragma once

#include <cstdint>

namespace qelta {

// Fills the console's start and stop slots of the start-up hooks.
void InstallConsoleServer();

bool StartConsoleServer();
void StopConsoleServer();
// The port the console listens on, 0 when it does not.
uint16_t ConsoleListenPort();

// True for 127.0.0.0/8, ::1 and IPv4-mapped loopback.
bool IsLoopbackAddress(const char* address);

}  // namespace qelta
