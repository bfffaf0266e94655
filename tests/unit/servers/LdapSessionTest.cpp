// LdapSessionTest - bind, search, abandon and unbind of the LDAP engine over
// hand-built requests: the filters against a small directory, attribute
// rules, the version 3 setting and the refusal of malformed requests.
#include "servers/LdapSession.h"

#include <gtest/gtest.h>

#include <set>

#include "servers/BerReader.h"
#include "servers/LdapFilter.h"
#include "servers/LdapServer.h"
#include "servers/UserInfoSource.h"
#include "store/StoreNames.h"
#include "unit/servers/LdapMessages.h"
#include "unit/servers/LineSessionFixture.h"

namespace qelta::testing {
namespace {

// One response decoded: its operation tag and, for entries, the name and
// the attribute pairs; for results the code and text.
struct Response {
  uint32_t op = 0;
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  int32_t code = -1;
  std::string text;
};

Response Decode(const std::string& message) {
  Response r;
  BerReader outer(message, 0);
  BerElement seq, op;
  EXPECT_TRUE(outer.ReadElement(seq));
  BerReader body(seq.content, 0);
  int32_t id;
  EXPECT_TRUE(body.ReadInteger(kBerInteger, id));
  EXPECT_TRUE(body.ReadElement(op));
  r.op = op.tag & ~kBerClassMask;
  BerReader in(op.content, 0);
  if (r.op == 4) {
    EXPECT_TRUE(in.ReadString(r.name));
    BerElement list;
    EXPECT_TRUE(in.ReadElement(list));
    BerReader pairs(list.content, 0);
    while (!pairs.AtEnd()) {
      BerElement pair, set;
      EXPECT_TRUE(pairs.ReadElement(pair));
      BerReader p(pair.content, 0);
      std::string type, value;
      EXPECT_TRUE(p.ReadString(type));
      EXPECT_TRUE(p.ReadElement(set));
      BerReader v(set.content, 0);
      EXPECT_TRUE(v.ReadString(value));
      EXPECT_TRUE(v.AtEnd());
      r.attributes.emplace_back(type, value);
    }
  } else {
    std::string matched;
    EXPECT_TRUE(in.ReadInteger(kBerEnumerated, r.code));
    EXPECT_TRUE(in.ReadString(matched));
    EXPECT_TRUE(in.ReadString(r.text));
  }
  return r;
}

class LdapSessionTest : public LineSessionFixture {
 protected:
  void SetUp() override {
    LineSessionFixture::SetUp();
    UserList list = *GetUsers();
    UserRecord adam = User("Adam");
    adam.Group = "Sales";
    list.AddUser(adam);
    list.AddUser(User("boxer"));
    PublishUsers(std::make_shared<const UserList>(list));
    UserInfoSource source;
    source.directoryAttribute = [](const UserRecord& u, std::string_view a) -> std::string {
      if (u.UserId == "alice" && EqualsNoCase(a, "sn")) return "Liddell";
      if (u.UserId == "Adam" && EqualsNoCase(a, "objectclass")) return "person";
      if (u.UserId == "Adam" && EqualsNoCase(a, "description")) return std::string(5000, 'd');
      return "";
    };
    SetUserInfoSource(source);
  }
  void TearDown() override {
    SetUserInfoSource({});
    LineSessionFixture::TearDown();
  }
  // The content of the outer SEQUENCE, as the server hands it over.
  static std::string Content(const std::string& message) {
    BerReader r(message, 0);
    BerElement e;
    EXPECT_TRUE(r.ReadElement(e));
    return std::string(e.content);
  }
  std::set<std::string> Names(const std::string& request) {
    LdapOutcome out = ldap_.HandleMessage(Content(request));
    std::set<std::string> names;
    EXPECT_FALSE(out.endSession);
    EXPECT_FALSE(out.responses.empty());
    for (const std::string& m : out.responses) {
      Response r = Decode(m);
      if (r.op == 4) names.insert(r.name);
      if (r.op == 5) {
        EXPECT_EQ("Query Finished", r.text);
      }
    }
    return names;
  }
  LdapSession ldap_{1, false};
};

TEST_F(LdapSessionTest, Filters) {
  using Set = std::set<std::string>;
  const Set every{"Postmaster", "alice", "bob", "Adam", "boxer"};
  struct Case {
    const char* name;
    std::string filter;
    Set expected;
  } cases[] = {
      {"(objectclass=*)", Eq("objectclass", "*"), every},
      {"(objectclass=QELTAUser)", Eq("objectclass", "qeltauser"), every},
      {"(objectclass=person)", Eq("objectclass", "person"), {}},
      {"(cn=ad*)", Substrings("cn", {{0, "AD"}}), {"Adam"}},
      {"(cn=*x*)", Substrings("cn", {{1, "x"}}), {"boxer"}},
      {"(cn=*er)", Substrings("cn", {{2, "ER"}}), {"boxer", "Postmaster"}},
      {"(cn=*)", Present("cn"), every},
      {"(sn=*)", Present("sn"), {"alice"}},
      {"(ou=sales)", Eq("ou", "sales"), {"Adam"}},
      {"(mail=bob@office.example)", Eq("MAIL", "BOB@office.example"), {"bob"}},
      {"(cn>=b)", Eq("cn", "b", 0xA5), {"bob", "boxer", "Postmaster"}},
      {"(cn<=alice)", Eq("cn", "alice", 0xA6), {"Adam", "alice"}},
      {"(cn~=alice)", Eq("cn", "alice", 0xA8), {"alice"}},
      {"(&(cn=a*)(ou=*))", And({Substrings("cn", {{0, "a"}}), Present("ou")}), {"Adam"}},
      {"(|(cn=bob)(sn=liddell))", Or({Eq("cn", "bob"), Eq("sn", "LIDDELL")}), {"alice", "bob"}},
      {"(!(cn=*o*))", Not(Substrings("cn", {{1, "o"}})), {"alice", "Adam"}},
      {"(&)", And({}), every},
      {"(|)", Or({}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, Names(Search(2, c.filter)));
  }
}

TEST_F(LdapSessionTest, BaseNamingAUserSearchesOnlyThatUser) {
  EXPECT_EQ((std::set<std::string>{"Adam"}), Names(Search(2, Present("cn"), {}, "Adam")));
  // Case counts; a DN that names no user searches them all.
  EXPECT_EQ(5u, Names(Search(2, Present("cn"), {}, "adam")).size());
  EXPECT_EQ(5u, Names(Search(2, Present("cn"), {}, "cn=Adam,o=office")).size());
}

TEST_F(LdapSessionTest, AttributesOfAnEntry) {
  LdapOutcome out = ldap_.HandleMessage(Content(Search(3, Eq("cn", "adam"))));
  ASSERT_EQ(2u, out.responses.size());
  Response entry = Decode(out.responses[0]);
  EXPECT_EQ("Adam", entry.name);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"cn", "Adam"}, {"mail", "Adam@office.example"}, {"ou", "Sales"}}),
            entry.attributes);

  out = ldap_.HandleMessage(
      Content(Search(4, Eq("cn", "adam"), {"objectClass", "CommonName", "nothing", "description"})));
  entry = Decode(out.responses[0]);
  ASSERT_EQ(4u, entry.attributes.size());
  EXPECT_EQ((std::pair<std::string, std::string>{"objectClass", "person"}), entry.attributes[0]);
  EXPECT_EQ((std::pair<std::string, std::string>{"CommonName", "Adam"}), entry.attributes[1]);
  EXPECT_EQ((std::pair<std::string, std::string>{"nothing", ""}), entry.attributes[2]);
  EXPECT_EQ(kLdapValueMax, entry.attributes[3].second.size());

  out = ldap_.HandleMessage(Content(Search(5, Eq("cn", "adam"), {"cn", "mail"}, "", true)));
  entry = Decode(out.responses[0]);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"cn", ""}, {"mail", ""}}), entry.attributes);
}

TEST_F(LdapSessionTest, BindVersions) {
  struct Case {
    bool acceptV3;
    int32_t version;
    int32_t code;
    const char* text;
  } cases[] = {
      {false, 2, 0, "Bind OK"},
      {false, 0, 0, "Bind OK"},
      {false, 3, 1, "Unsupported LDAP Version"},
      {false, -1, 1, "Unsupported LDAP Version"},
      {true, 3, 0, "Bind OK"},
      {true, 2, 0, "Bind OK"},
      {true, 4, 2, "Unsupported LDAP Version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    LdapSession s(1, c.acceptV3);
    LdapOutcome out = s.HandleMessage(Content(Bind(1, c.version, "hunter2")));
    EXPECT_FALSE(out.endSession);
    ASSERT_EQ(1u, out.responses.size());
    Response r = Decode(out.responses[0]);
    EXPECT_EQ(1u, r.op);
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.text, r.text);
  }
}

TEST_F(LdapSessionTest, BindCredentialsAreMarkedSecret) {
  const std::string content = Content(Bind(1, 2, "hunter2"));
  LdapOutcome out = ldap_.HandleMessage(content);
  const size_t at = content.find("hunter2");
  ASSERT_NE(std::string::npos, at);
  EXPECT_LE(out.secretBegin, at);
  EXPECT_GE(out.secretEnd, at + 7);
  EXPECT_GT(out.secretBegin, content.find("cn=x"));
}

TEST_F(LdapSessionTest, UnbindAbandonAndOtherRequests) {
  LdapOutcome out = ldap_.HandleMessage(Content(Abandon(2, 1)));
  EXPECT_FALSE(out.endSession);
  EXPECT_TRUE(out.responses.empty());
  EXPECT_TRUE(ldap_.HandleMessage(Content(Unbind(3))).endSession);
  // A modify request, and a search followed by a control.
  EXPECT_TRUE(ldap_.HandleMessage(Content(Request(4, BerConstructed(0x66, "")))).endSession);
  std::string withControl = Content(Search(5, Present("cn"))) + BerConstructed(0xA0, "");
  out = ldap_.HandleMessage(withControl);
  EXPECT_TRUE(out.endSession);
  EXPECT_TRUE(out.responses.empty());
}

TEST_F(LdapSessionTest, MalformedSearchesEndTheSession) {
  std::string deep = Present("cn");
  for (int i = 0; i < 40; ++i) deep = Not(deep);
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"filter nested too deeply", Search(1, deep)},
      {"universal filter tag", Search(1, BerString("cn"))},
      {"filter type 9", Search(1, BerConstructed(0xA9, ""))},
      {"attributes not a sequence",
       Request(1, BerConstructed(0x63, BerString("") + BerInteger(0x0A, 2) + BerInteger(0x0A, 0) +
                                           BerInteger(0x02, 0) + BerInteger(0x02, 0) +
                                           BerInteger(0x01, 0) + Present("cn") + BerString("cn")))},
      {"substrings without a sequence", Search(1, BerConstructed(0xA4, BerString("cn") + BerString("x")))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LdapOutcome out = ldap_.HandleMessage(Content(c.request));
    EXPECT_TRUE(out.endSession);
    EXPECT_TRUE(out.responses.empty());
  }
}

TEST_F(LdapSessionTest, StreamReadsMessagesUntilUnbind) {
  const std::string stream = Bind(1, 2) + Search(2, Eq("cn", "bob")) + Unbind(3) + Bind(4, 2);
  size_t pos = 0;
  std::vector<Response> sent;
  RunLdapStream(
      [&](uint8_t& b) {
        if (pos >= stream.size()) return false;
        b = static_cast<uint8_t>(stream[pos++]);
        return true;
      },
      [&](std::string_view r) {
        sent.push_back(Decode(std::string(r)));
        return true;
      },
      1, [] { return std::string("gone"); });
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(1u, sent[0].op);
  EXPECT_EQ("bob", sent[1].name);
  EXPECT_EQ(5u, sent[2].op);
  EXPECT_LT(pos, stream.size()) << "nothing is read after the unbind";
}

}  // namespace
}  // namespace qelta::testing
