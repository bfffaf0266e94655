// ConnectionCount - local/remote classification of connections, their
// counts, and the machine's LAN address.
//
// A connection whose local end is the dial-up link's address is remote (it
// keeps the line up); every other one is local. When the last remote
// connection closes, MainWindow gets an idle check. The LAN address is
// offered as a bind choice for the local servers; it comes from
// LocalIPAddress or, when that is empty, from the machine's interfaces.
#pragma once

#include <cstdint>
#include <string>

struct ifaddrs;

namespace qelta {

class Socket;

// Called by Accept and Connect for every connected socket.
void ClassifyConnection(Socket& socket);
// Called by Close for every open socket.
void UncountConnection(Socket& socket);

int32_t LocalConnectionCount();
int32_t RemoteConnectionCount();

// The address of the current dial-up connection (network order); 0 while
// none is up. Set by the connection manager.
void SetDialUpAddress(uint32_t address);
uint32_t DialUpAddress();

// Dotted text; an invalid text leaves the address unset.
void SetLocalAddress(const std::string& dotted);
uint32_t LocalAddress();  // network order, 0 until set or detected

// Once at start-up: keeps a configured address, else takes the first
// interface that is up, not loopback and not point-to-point, with an IPv4
// address; "127.0.0.1" when there is none.
void DetectLocalAddress();

// The address DetectLocalAddress takes from an interface list (network
// order), 0 when no interface qualifies.
uint32_t PickInterfaceAddress(const struct ifaddrs* list);

// Tests only: counts and addresses back to their start-up values.
void ResetConnectionCountsForTesting();

}  // namespace qelta
