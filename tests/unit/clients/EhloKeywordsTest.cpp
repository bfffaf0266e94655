// EhloKeywordsTest - reading what a provider's EHLO reply offers.
#include "clients/EhloKeywords.h"

#include <gtest/gtest.h>

namespace qelta {
namespace {

// Builds replies by hand and checks that their lines become upper-case keywords without the reply
// code, which EhloOffers and EhloOffersAuth then search by whole word.
SmtpReply Reply(std::vector<std::string> lines) {
    SmtpReply r;
    r.lines = std::move(lines);
    // The text repeats the last line, so the list must not be empty.
    r.text = r.lines.back();
    return r;
}

TEST(EhloKeywords, ExtensionsAndAuthMechanisms) {
    const auto k = EhloKeywords(Reply({"250-smtp.example Hello", "250-size 1000", "250-StartTLS",
                                       "250-AUTH=LOGIN", "250-AUTH CRAM-MD5 plain", "250 STARTTLSX"}));
    // Parameters stay with their keyword: "250-size 1000" becomes "SIZE 1000". The first line is
    // skipped.
    EXPECT_EQ(k, (std::vector<std::string>{"SIZE 1000", "STARTTLS", "AUTH=LOGIN", "AUTH CRAM-MD5 PLAIN",
                                           "STARTTLSX"}));
    struct Case {
        const char* what;
        bool offered;
    } keywords[] = {{"STARTTLS", true}, {"SIZE", true}, {"START", false}, {"8BITMIME", false}};
    for (const Case& c : keywords) EXPECT_EQ(EhloOffers(k, c.what), c.offered) << c.what;
    // LOGIN comes only from the "AUTH=" form and PLAIN only from the "AUTH " form, so both must be
    // searched.
    Case mechanisms[] = {{"PLAIN", true}, {"LOGIN", true}, {"CRAM-MD5", true}, {"PLAI", false},
                         {"XOAUTH2", false}};
    for (const Case& c : mechanisms) EXPECT_EQ(EhloOffersAuth(k, c.what), c.offered) << c.what;
    // The greeting line names the host, not an extension.
    EXPECT_FALSE(EhloOffersAuth(EhloKeywords(Reply({"250 AUTH PLAIN"})), "PLAIN"));
    // Without a blank or "=" after AUTH it is another keyword.
    EXPECT_FALSE(EhloOffersAuth({"AUTHPLAIN"}, "PLAIN"));
}

}  // namespace
}  // namespace qelta
