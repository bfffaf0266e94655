// LdapSessionTest - bind, search, abandon and unbind of the LDAP engine over
// hand-built requests: the filters against a small directory, attribute
// rules, the version 3 setting and the refusal of malformed requests.
#include "servers/LdapSession.h"

#include <gtest/gtest.h>

#include <map>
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
  // Stays -1 for an entry, so an entry can't be mistaken for a result with code 0 (success).
  int32_t code = -1;
  std::string text;
};

// Uses EXPECT rather than ASSERT throughout, because gtest's fatal checks can't be used in a
// function that returns a value. After a failed read the remaining fields may keep their defaults.
Response Decode(const std::string& message) {
  Response r;
  BerReader outer(message, 0);
  BerElement seq, op;
  EXPECT_TRUE(outer.ReadElement(seq));
  BerReader body(seq.content, 0);
  int32_t id;
  EXPECT_TRUE(body.ReadInteger(kBerInteger, id));
  EXPECT_TRUE(body.ReadElement(op));
  // Without its class bits the tag is the plain operation number: 1 for a bind answer, 4 for a
  // search entry, 5 for the end of a search, 24 for an extended answer.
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
      // One pair per value: an attribute of several values repeats its type.
      BerReader v(set.content, 0);
      // An attribute with an empty value set adds no pair at all. A pair with an empty text
      // therefore means that the server sent one value of length zero.
      while (!v.AtEnd()) {
        EXPECT_TRUE(v.ReadString(value));
        r.attributes.emplace_back(type, value);
      }
    }
  } else {
    std::string matched;
    // Results begin with code, matched name and text in this order. Whatever follows them, as in
    // an extended answer, is left unread.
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
    // The published list is const and shared, so the two extra users go into a copy that is then
    // published in its place. With the fixture's three users the directory holds five, the number
    // many tests below count on.
    UserList list = *GetUsers();
    UserRecord adam = User("Adam");
    adam.Group = "Sales";
    list.AddUser(adam);
    list.AddUser(User("boxer"));
    PublishUsers(std::make_shared<const UserList>(list));
    UserInfoSource source;
    source.directoryData = [this](const UserRecord& u, DirectoryPairs& pairs) {
      // Counts calls for each user, which lets tests prove when data is fetched and how often.
      // Users other than alice and Adam have no pairs and return false, yet they are counted too.
      ++dataReads_[u.UserId];
      // The second "SN" differs only in case from the first "sn", to show that the first one wins.
      if (u.UserId == "alice") pairs = {{"sn", "Liddell"}, {"telephoneNumber", "555"}, {"SN", "second"}};
      if (u.UserId == "Adam") pairs = {{"objectclass", "person"}, {"description", std::string(5000, 'd')}};
      return !pairs.empty();
    };
    SetUserInfoSource(source);
  }
  void TearDown() override {
    // The source's callback captures this fixture and writes to dataReads_, so it must be removed
    // before the fixture is destroyed.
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
  // Runs one request through the version 2 session and gathers the entry names. Being a set, the
  // result shows neither order nor repeats; tests that care about those look at the responses
  // themselves.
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
  // Every answer of one request, decoded.
  std::vector<Response> Answer(LdapSession& session, const std::string& request) {
    LdapOutcome out = session.HandleMessage(Content(request));
    EXPECT_FALSE(out.endSession);
    std::vector<Response> decoded;
    for (const std::string& m : out.responses) decoded.push_back(Decode(m));
    return decoded;
  }
  // The second argument is the version 3 setting. A session that has it on follows the version 3
  // rules even before any bind, which is why the tests can use v3_ directly.
  LdapSession ldap_{1, false};
  LdapSession v3_{1, true};
  std::map<std::string, int> dataReads_;
};

TEST_F(LdapSessionTest, Filters) {
  using Set = std::set<std::string>;
  const Set every{"Postmaster", "alice", "bob", "Adam", "boxer"};
  // The expected names show the matching rules. Values compare without regard to case, while names
  // come back as stored. For cn>=b this brings in Postmaster, which a plain byte comparison would
  // drop since 'P' sorts before 'b'. An empty AND matches every user and an empty OR none.
  // Presence of ou finds only Adam, the one user with a group. The class "person" matches nobody,
  // although Adam's stored data contains it.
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
  // The filter alone would match all five users, so a single name here can only come from the
  // base.
  EXPECT_EQ((std::set<std::string>{"Adam"}), Names(Search(2, Present("cn"), {}, "Adam")));
  // Case counts; a DN that names no user searches them all.
  EXPECT_EQ(5u, Names(Search(2, Present("cn"), {}, "adam")).size());
  EXPECT_EQ(5u, Names(Search(2, Present("cn"), {}, "cn=Adam,o=office")).size());
}

TEST_F(LdapSessionTest, AttributesOfAnEntry) {
  LdapOutcome out = ldap_.HandleMessage(Content(Search(3, Eq("cn", "adam"))));
  // One entry and the closing result.
  ASSERT_EQ(2u, out.responses.size());
  Response entry = Decode(out.responses[0]);
  EXPECT_EQ("Adam", entry.name);
  // With no attributes requested, version 2 returns just these built-in ones; Adam's stored
  // objectclass and description are left out. The mail value is the user name joined to the
  // default domain.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"cn", "Adam"}, {"mail", "Adam@office.example"}, {"ou", "Sales"}}),
            entry.attributes);

  out = ldap_.HandleMessage(
      Content(Search(4, Eq("cn", "adam"), {"objectClass", "CommonName", "nothing", "description"})));
  entry = Decode(out.responses[0]);
  // Each requested name gets its answer in the order asked and spelled as in the request, even the
  // alias CommonName. A name without data is not skipped but gets one empty value.
  ASSERT_EQ(4u, entry.attributes.size());
  EXPECT_EQ((std::pair<std::string, std::string>{"objectClass", "person"}), entry.attributes[0]);
  EXPECT_EQ((std::pair<std::string, std::string>{"CommonName", "Adam"}), entry.attributes[1]);
  EXPECT_EQ((std::pair<std::string, std::string>{"nothing", ""}), entry.attributes[2]);
  // The stored description has 5000 characters and comes back cut to the limit.
  EXPECT_EQ(kLdapValueMax, entry.attributes[3].second.size());

  // With the types-only flag set, each attribute is still listed, but with an empty value in place
  // of its data.
  out = ldap_.HandleMessage(Content(Search(5, Eq("cn", "adam"), {"cn", "mail"}, "", true)));
  entry = Decode(out.responses[0]);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"cn", ""}, {"mail", ""}}), entry.attributes);
}

TEST_F(LdapSessionTest, BindVersions) {
  // With the setting off, versions 0 and 2 are accepted, and the others tried get code 1
  // (operations error). With it on, 2 and 3 are accepted and 4 gets code 2 (protocol error). A
  // refused bind does not end the session.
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
    // A new session for each case, since a bind can change the rules that later requests of the
    // same session follow.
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
  // The secret range is given as offsets into the content passed to HandleMessage. It must cover
  // all seven characters of the password, so it ends at or after at + 7, and it must start behind
  // the bind name.
  const size_t at = content.find("hunter2");
  ASSERT_NE(std::string::npos, at);
  EXPECT_LE(out.secretBegin, at);
  EXPECT_GE(out.secretEnd, at + 7);
  EXPECT_GT(out.secretBegin, content.find("cn=x"));
}

TEST_F(LdapSessionTest, UnbindAbandonAndOtherRequests) {
  // Abandon has no answer in the protocol: no response and an open session are the correct
  // outcome.
  LdapOutcome out = ldap_.HandleMessage(Content(Abandon(2, 1)));
  EXPECT_FALSE(out.endSession);
  EXPECT_TRUE(out.responses.empty());
  // endSession is only a report to the caller. The engine object still takes the messages that
  // follow here.
  EXPECT_TRUE(ldap_.HandleMessage(Content(Unbind(3))).endSession);
  // A modify request, and a search followed by a control.
  EXPECT_TRUE(ldap_.HandleMessage(Content(Request(4, BerConstructed(0x66, "")))).endSession);
  // Controls stand behind the operation inside the outer sequence, so they can simply be appended
  // to the content. In this version 2 session even an empty list ends the session; a version 3
  // session accepts it.
  std::string withControl = Content(Search(5, Present("cn"))) + BerConstructed(0xA0, "");
  out = ldap_.HandleMessage(withControl);
  EXPECT_TRUE(out.endSession);
  EXPECT_TRUE(out.responses.empty());
}

TEST_F(LdapSessionTest, MalformedSearchesEndTheSession) {
  // These requests have sound BER lengths but break the structure of a search. They end the
  // session without an answer, unlike a well-formed filter that is merely too complex, which gets
  // an error result.
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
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
  // The bind after the unbind must never be consumed; the final check on pos relies on these bytes
  // being left over.
  const std::string stream = Bind(1, 2) + Search(2, Eq("cn", "bob")) + Unbind(3) + Bind(4, 2);
  size_t pos = 0;
  int begun = 0;
  std::vector<std::vector<Response>> sends;
  RunLdapStream(
      [&](uint8_t& b) {
        // Returning false tells the stream reader that the input has ended.
        if (pos >= stream.size()) return false;
        b = static_cast<uint8_t>(stream[pos++]);
        return true;
      },
      [&](std::string_view r) {
        // Every message of one answer comes in the same send.
        sends.emplace_back();
        BerReader all(r, 0);
        while (!all.AtEnd()) {
          const size_t at = all.Position();
          BerElement e;
          if (!all.ReadElement(e)) {
            ADD_FAILURE() << "not whole messages";
            break;
          }
          // Position before and after the read marks off one whole message with its header, which
          // Decode needs because it opens the outer sequence itself.
          sends.back().push_back(Decode(std::string(r.substr(at, all.Position() - at))));
        }
        return true;
      },
      1, [] { return std::string("gone"); }, [&] { ++begun; });
  // The bind and the search each cause one send, and the unbind none. The search's send holds the
  // entry for bob and the closing result.
  ASSERT_EQ(2u, sends.size());
  ASSERT_EQ(1u, sends[0].size());
  EXPECT_EQ(1u, sends[0][0].op);
  ASSERT_EQ(2u, sends[1].size());
  EXPECT_EQ("bob", sends[1][0].name);
  EXPECT_EQ(5u, sends[1][1].op);
  // The three are the bind, the search and the unbind.
  EXPECT_EQ(3, begun) << "each request is announced before it is read";
  EXPECT_LT(pos, stream.size()) << "nothing is read after the unbind";
}

TEST_F(LdapSessionTest, FiltersPastTheCapsAreRefusedAndTheSessionGoesOn) {
  // Builds n terms that no user matches, followed by one that matches bob. An evaluator has to
  // pass all n before it finds him, so the accepted case also shows that the last term is reached.
  auto orOf = [](int n) {
    std::vector<std::string> terms(n, Present("x"));
    terms.push_back(Eq("cn", "bob"));
    return Or(terms);
  };
  std::string deep = Present("cn");
  // An even number of negations cancels out, so if evaluated this filter would match every user.
  // The refusal is due to its depth alone.
  for (int i = 0; i < 40; ++i) deep = Not(deep);
  struct Case {
    const char* name;
    std::string filter;
    int32_t code;
  } cases[] = {
      {"nested 40 deep", deep, kLdapProtocolError},
      {"or of 20000", orOf(20000), kLdapProtocolError},
      {"or of 600", orOf(600), kLdapProtocolError},
      {"or of 100", orOf(100), kLdapSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts belong to the fixture and not to the case, so they are cleared to make the check
    // for no reads apply to this filter alone.
    dataReads_.clear();
    std::vector<Response> answer = Answer(ldap_, Search(7, c.filter));
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(5u, answer.back().op);
    EXPECT_EQ(c.code, answer.back().code);
    // The OR of 100 has 101 terms with the one for bob and is still accepted, while 600 is
    // refused, so the cap on terms lies between them.
    if (c.code == kLdapSuccess) {
      ASSERT_EQ(2u, answer.size());
      EXPECT_EQ("bob", answer[0].name);
    } else {
      EXPECT_EQ(1u, answer.size());
      EXPECT_EQ("Filter too complex", answer.back().text);
      EXPECT_TRUE(dataReads_.empty()) << "nothing is evaluated";
    }
  }
}

TEST_F(LdapSessionTest, DirectoryDataIsReadOncePerUserAndSearch) {
  // The filter names stored attributes four times and the request asks for three more, so reading
  // per use would show up as counts above one. Alice matches by telephone number and Adam by
  // description, which with the result makes three answers.
  const std::string filter =
      Or({Eq("sn", "x"), Eq("telephoneNumber", "555"), Present("description"), Eq("sn", "liddell")});
  std::vector<Response> answer = Answer(ldap_, Search(2, filter, {"sn", "telephoneNumber", "description"}));
  ASSERT_EQ(3u, answer.size());
  EXPECT_EQ("alice", answer[0].name);
  EXPECT_EQ("Liddell", answer[0].attributes[0].second) << "the first line of a name counts";
  // Users without any data are checked as well: an empty answer from the source must be remembered
  // just like a full one, not asked for again at the next term.
  for (const auto& [user, reads] : dataReads_) EXPECT_EQ(1, reads) << user;
  EXPECT_EQ(5u, dataReads_.size());
  // A search that needs no stored attribute reads no data at all.
  dataReads_.clear();
  Answer(ldap_, Search(3, Eq("cn", "bob"), {"cn", "mail"}));
  EXPECT_TRUE(dataReads_.empty());
}

TEST_F(LdapSessionTest, Version3AttributeSelectors) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Under version 3, "*" lists only attributes that have a value: alice has no group, so ou is
  // missing, and her second SN is not repeated. A name given beside "*" comes first and does not
  // appear twice. Version 2 has no selectors and looks for an attribute called "*", which gets the
  // empty value of any unknown name.
  struct Case {
    const char* name;
    bool v3;
    std::vector<std::string> attrs;
    Pairs expected;
  } cases[] = {
      {"* is every attribute with a value", true, {"*"},
       {{"cn", "alice"}, {"mail", "alice@office.example"}, {"sn", "Liddell"}, {"telephoneNumber", "555"}}},
      {"named ones first, then the rest", true, {"sn", "*"},
       {{"sn", "Liddell"}, {"cn", "alice"}, {"mail", "alice@office.example"}, {"telephoneNumber", "555"}}},
      {"1.1 is none", true, {"1.1"}, {}},
      {"1.1 beside a name is ignored", true, {"1.1", "cn"}, {{"cn", "alice"}}},
      {"+ names nothing of a user", true, {"+"}, {}},
      {"version 2 takes * as a name", false, {"*"}, {{"*", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Response> answer = Answer(c.v3 ? v3_ : ldap_, Search(2, Eq("cn", "alice"), c.attrs));
    ASSERT_EQ(2u, answer.size());
    EXPECT_EQ(c.expected, answer[0].attributes);
  }
}

TEST_F(LdapSessionTest, Version3RootEntryAndSizeLimit) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The empty base and scope 0 (base object) together ask for the root entry, which describes the
  // server instead of a user.
  std::vector<Response> root = Answer(v3_, Request(2, SearchOp(Present("objectClass"), {}, "", false, 0)));
  ASSERT_EQ(2u, root.size());
  EXPECT_EQ("", root[0].name);
  // Decode repeats the type for each value, so the two supported versions appear as two pairs. The
  // naming context corresponds to the fixture's default domain, office.example.
  EXPECT_EQ((Pairs{{"objectClass", "top"},
                   {"supportedLDAPVersion", "2"},
                   {"supportedLDAPVersion", "3"},
                   {"namingContexts", "dc=office,dc=example"}}),
            root[0].attributes);
  root = Answer(v3_, Request(2, SearchOp(Present("objectClass"), {"namingContexts"}, "", false, 0)));
  EXPECT_EQ((Pairs{{"namingContexts", "dc=office,dc=example"}}), root[0].attributes);
  // Only a base search of the empty name is the root; version 2 never has one.
  EXPECT_EQ(6u, Answer(v3_, Request(2, SearchOp(Present("cn"), {}, "", false, 2))).size());
  EXPECT_EQ(6u, Answer(ldap_, Request(2, SearchOp(Present("cn"), {}, "", false, 0))).size());
  // Nor a client that bound as version 2 with the setting on.
  LdapSession boundV2(1, true);
  // The bind moves this session to the version 2 rules despite the setting. The searches after it
  // return five users and the result, six answers, with neither a root entry nor an effect of the
  // size limit of 2.
  Answer(boundV2, Bind(1, 2));
  EXPECT_EQ(6u, Answer(boundV2, Request(2, SearchOp(Present("cn"), {}, "", false, 0))).size());
  EXPECT_EQ(6u, Answer(boundV2, Request(3, SearchOp(Present("cn"), {}, "", false, 2, 2))).size());

  // A limit equal to the number of matches is no excess: five users with limit 5 end in success,
  // while limit 2 gives two entries and the size limit code. Zero means no limit, and version 2
  // ignores the field.
  struct Case {
    bool v3;
    int32_t limit;
    size_t entries;
    int32_t code;
  } cases[] = {
      {true, 2, 2, kLdapSizeLimitExceeded},
      {true, 5, 5, kLdapSuccess},
      {true, 0, 5, kLdapSuccess},
      {false, 2, 5, kLdapSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "v3 " << c.v3 << " limit " << c.limit);
    std::vector<Response> answer =
        Answer(c.v3 ? v3_ : ldap_, Request(3, SearchOp(Present("cn"), {"cn"}, "", false, 2, c.limit)));
    // The closing result is sent on top of the entries and does not count against the limit.
    ASSERT_EQ(c.entries + 1, answer.size());
    EXPECT_EQ(c.code, answer.back().code);
  }
}

TEST_F(LdapSessionTest, Version3ControlsExtendedRequestsAndMessageIds) {
  const std::string search = Content(Search(5, Eq("cn", "bob")));
  const std::string bind = Content(Bind(6, 3));
  // Takes the content without its outer header; appending to a complete message would leave the
  // controls outside the sequence.
  auto with = [](const std::string& content, const std::string& controls) {
    return content + BerConstructed(0xA0, controls);
  };
  // A refused critical control (code 12) yields one answer of the request's own kind: 5 for a
  // search, 1 for a bind, 24 for an extended request. The search is then not carried out, so its
  // entry is missing and one answer remains instead of two. The case with several controls puts
  // the critical one last, so looking at the first is not enough.
  struct Case {
    const char* name;
    std::string content;
    uint32_t op;        // of the last answer
    int32_t code;
    size_t answers;
  } cases[] = {
      {"non-critical control ignored", with(search, Control("1.2.840.113556.1.4.319", false)), 5, 0, 2},
      {"critical control refused", with(search, Control("1.2.840.113556.1.4.319", true)), 5, 12, 1},
      {"one critical among several", with(bind, Control("1.1", false) + Control("1.2", true)), 1, 12, 1},
      {"empty control list", with(bind, ""), 1, 0, 1},
      {"whoami", Content(Extended(7, "1.3.6.1.4.1.4203.1.11.3")), 24, 0, 1},
      {"starttls", Content(Extended(8, "1.3.6.1.4.1.1466.20037")), 24, 52, 1},
      {"unknown extended", Content(Extended(9, "1.2.3")), 24, 2, 1},
      {"critical control on extended",
       with(Content(Extended(9, "1.3.6.1.4.1.4203.1.11.3")), Control("1.2", true)), 24, 12, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LdapOutcome out = v3_.HandleMessage(c.content);
    EXPECT_FALSE(out.endSession);
    ASSERT_EQ(c.answers, out.responses.size());
    Response last = Decode(out.responses.back());
    EXPECT_EQ(c.op, last.op);
    EXPECT_EQ(c.code, last.code);
  }

  // These end the session without an answer. The id of five octets encodes 0x0100000001, which
  // does not fit in 32 bits, and the id without octets has no value at all.
  struct Ended {
    const char* name;
    bool v3;
    std::string content;
  } ended[] = {
      {"extended request in version 2", false, Content(Extended(7, "1.3.6.1.4.1.4203.1.11.3"))},
      {"controls not tagged [0]", true, search + BerConstructed(0x30, "")},
      {"control without a type", true, with(search, BerConstructed(0x30, BerInteger(0x01, 1)))},
      {"message id of five octets", true,
       BerString(std::string("\x01\x00\x00\x00\x01", 5), 0x02) + SearchOp(Present("cn"))},
      {"message id of no octets", false, BerString("", 0x02) + SearchOp(Present("cn"))},
  };
  for (const Ended& c : ended) {
    SCOPED_TRACE(c.name);
    // Each case gets its own session, so v3_ stays usable for the check that follows.
    LdapSession s(1, c.v3);
    LdapOutcome out = s.HandleMessage(c.content);
    EXPECT_TRUE(out.endSession);
    EXPECT_TRUE(out.responses.empty());
  }
  // The largest id there is still answers with itself.
  LdapOutcome out = v3_.HandleMessage(BerInteger(0x02, 0x7FFFFFFF) + SearchOp(Eq("cn", "bob")));
  ASSERT_EQ(2u, out.responses.size());
  // Decode drops the message id, so the outer layers are opened by hand here.
  BerReader outer(out.responses[0], 0);
  BerElement seq;
  ASSERT_TRUE(outer.ReadElement(seq));
  BerReader body(seq.content, 0);
  int32_t id = 0;
  ASSERT_TRUE(body.ReadInteger(kBerInteger, id));
  EXPECT_EQ(0x7FFFFFFF, id);
}

}  // namespace
}  // namespace qelta::testing
