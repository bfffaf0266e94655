// Pop3ClientTlsTest - a POP3 client entry configured for TLS never sends
// USER or its password when TLS cannot be had. (The handshakes themselves
// run against a real Dovecot in the integration tests.)
#include <gtest/gtest.h>

#include <algorithm>

#include "unit/clients/Pop3ClientFixture.h"

namespace qelta::testing {
namespace {

class Pop3ClientTlsTest : public Pop3ClientFixture {};

TEST_F(Pop3ClientTlsTest, NoLogonInClearWhenTlsCannotBeHad) {
    struct Case {
        const char* name;
        uint32_t security;
        const char* capa;
        std::vector<std::string> commands;  // what the provider may see
        const char* logged;
    } cases[] = {
        {"CAPA unknown", 1, "", {"CAPA", "QUIT"}, "does not offer it - USER not sent"},
        {"STLS not listed", 1, "TOP\r\nUSER\r\nUIDL\r\n", {"CAPA", "QUIT"}, "does not offer it"},
        {"STLS refused", 1, "STLS\r\nUSER\r\n", {"CAPA", "STLS", "QUIT"}, "STLS refused by 127.0.0.1"},
        {"not a TLS server", 2, "", {}, "TLS with 127.0.0.1 failed"},
    };
    provider_.Add(Msg("ann@example.org", "one"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider_.ClearCommands();
        provider_.capa = c.capa;
        Server().Pop3Security = c.security;
        EXPECT_FALSE(Collect());
        std::vector<std::string> seen = provider_.Commands();
        // What a TLS client says first is no command; only lines count.
        seen.erase(std::remove_if(seen.begin(), seen.end(),
                                  [](const std::string& l) { return l.find('\x16') != std::string::npos; }),
                   seen.end());
        if (c.security == 2) {
            for (const std::string& l : seen) EXPECT_EQ(l.rfind("USER", 0), std::string::npos) << l;
        } else {
            EXPECT_EQ(seen, c.commands);
        }
        EXPECT_NE(MainLog().find(c.logged), std::string::npos) << MainLog();
        EXPECT_EQ(MainLog().find("s3cret-pw"), std::string::npos);
    }
    EXPECT_EQ(provider_.Messages().size(), 1u) << "nothing collected, nothing deleted";
}

}  // namespace
}  // namespace qelta::testing
