// fuzz_ip_network - address and network texts of both families (LocalNetworks
// entries, ListenAddress, address literals of SMTP servers).
//
// A parsed address prints to a text that parses back to the same address; a
// parsed network holds no bits beyond its prefix, so it contains its own
// address, and its prefix length fits its family.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/IpAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qelta::IpAddress a;
  if (qelta::IpAddress::Parse(text, a)) {
    qelta::IpAddress again;
    if (!qelta::IpAddress::Parse(a.Text(), again) || !(again == a)) std::abort();
  }
  qelta::IpNetwork n;
  if (qelta::ParseIpNetwork(text, n)) {
    if (n.bits > (n.address.IsV4() ? 32u : 128u)) std::abort();
    if (!qelta::NetworkContains(n, n.address)) std::abort();
  }
  return 0;
}
