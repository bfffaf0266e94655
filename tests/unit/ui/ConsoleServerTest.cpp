// ConsoleServerTest - which callers count as this machine (plain HTTP and
// the automatic logon are taken only from them).
#include "ui/ConsoleServer.h"

#include <gtest/gtest.h>

namespace qelta {
namespace {

TEST(ConsoleServerTest, LoopbackCallers) {
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true}, {"127.1.2.3", true}, {"::1", true}, {"::ffff:127.0.0.1", true},
        {"128.0.0.1", false}, {"10.0.0.1", false}, {"192.168.1.127", false}, {"::2", false},
        {"::ffff:10.0.0.1", false}, {"", false}, {"localhost", false}, {"127.0.0.1x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.loopback, IsLoopbackAddress(c.address)) << c.address;
}

}  // namespace
}  // namespace qelta
