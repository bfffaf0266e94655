"""test_properties_api - the properties sheet's API with a plain HTTP client:
the lease on the configuration against the administration server, every
setting of every page through the API into the registry file (driven by the
server's own table of settings), refused values, saves that would undo
another administrator's change, users with their files, mappings, and the
user list's export and import."""

import os
import poplib
import socket
import time
import unittest

from console_support import wait_until
from properties_support import Admin, admin_login, read_registry, started_console
from qelta_harness import registry_password

# The scramble key of each password setting in the registry.
PASSWORD_KEYS = {"LoginPassword": 3, "InitialAdminPassword": 3, "Password": 5, "SmtpAuthPassword": 5,
                 "Pop3Password": 7}
# Values the running server must keep to go on answering the test.
KEEP = {"BasePath", "EnableConsoleServer", "ConsoleClientPort", "ConsolePlainHttp", "ConsoleAllowedIpAddress",
        "ConsoleIdleMinutes", "ConsoleLeaseSeconds"}
BUSY = "400 Properties currently busy. Please retry"


def other_value(field, current, n):
    """A valid value of field that differs from current."""
    kind = field["kind"]
    if kind in ("number", "port"):
        return current + 1 if current + 1 <= field["max"] else current - 1
    if kind == "flag":
        return 1 - current
    if kind == "choice":
        return next(c for c in field["choices"] if c != current)
    if kind == "days":
        return [1 - d for d in current]
    if kind == "list":
        return ["10.%d.0.0/16" % n, "!10.%d.7.0/24" % n]
    if kind == "password":
        return "pw%d" % n
    text = "t%d%s" % (n, field["name"])
    return text[:field["maxLength"]] if field.get("maxLength") else text


def stored(field, value):
    """The value as the registry file holds it."""
    if field["kind"] == "list":
        return ";".join(value)
    if field["kind"] == "days":
        return b"".join(d.to_bytes(4, "little") for d in value)
    if field["kind"] == "password":
        return registry_password(value, PASSWORD_KEYS[field["name"]])
    return value


class PropertiesApiTest(unittest.TestCase):
    def setUp(self):
        self.s = started_console(self)
        self.http = self.s.http()
        self.admin = Admin(self.http)

    def registry(self):
        return read_registry(self.s.box.registry_path)

    def key_of(self, record_key, field):
        key = record_key if record_key.startswith("HKEY") else \
            self.s.p.root_key + ("\\" + record_key if record_key else "")
        return key + ("\\" + field["key"] if field["key"] else "")

    def test_the_lease_keeps_the_administration_server_out_until_closed_or_run_out(self):
        admin_port = self.s.p.ports["AdminClientPort"]
        self.assertEqual(409, self.admin.call("PUT", "/api/mappings", {"version": "", "mappings": []})[0],
                         "a change without the properties open")
        status, lease = self.admin.open()
        self.assertEqual((200, True, "Postmaster"), (status, lease["mine"], lease["user"]))
        self.assertEqual(BUSY, admin_login(admin_port))

        carol = Admin(self.http, "carol", "c4rolpw")
        status, other = carol.open()
        self.assertEqual(409, status)
        self.assertEqual(("Postmaster", False), (other["user"], other["mine"]))
        self.assertIn("Postmaster since " + lease["since"], other["error"])
        self.assertEqual(409, carol.call("DELETE", "/api/users/ann")[0])

        # Renewed while in use, it outlives its time.
        for _ in range(5):
            time.sleep(1)
            self.assertEqual(200, self.admin.call("POST", "/api/properties/renew")[0])
        self.assertEqual(BUSY, admin_login(admin_port))

        # Closed: at once; left alone: after its few seconds; logging off too.
        self.admin.call("POST", "/api/properties/close")
        self.assertIn("200 Successful login", admin_login(admin_port))
        self.assertEqual(200, carol.open()[0])
        self.assertEqual("carol", self.registry()[self.s.p.root_key]["LoginUser"], "the next logon's default")
        self.assertTrue(wait_until(lambda: "200 Successful login" in admin_login(admin_port), timeout=15))
        self.assertEqual(409, carol.call("POST", "/api/properties/renew")[0])
        self.assertEqual(200, self.admin.open()[0])
        self.admin.call("POST", "/api/logoff")
        self.assertIn("200 Successful login", admin_login(admin_port))

        # An administration-server session holds the lock: the console waits, then says busy.
        with socket.create_connection(("127.0.0.1", admin_port), timeout=10) as held:
            held.recv(4096)
            held.sendall(b"QLOGIN postmaster\r\ntrove\r\n")
            self.assertTrue(wait_until(lambda: b"Successful" in held.recv(4096), timeout=5))
            status, busy = carol.open()
            self.assertEqual((409, "Properties currently busy. Please retry"), (status, busy["error"]))

    def test_every_setting_of_every_page_round_trips_through_the_api_and_the_registry(self):
        self.assertEqual(200, self.admin.open()[0])
        pages = self.admin.call("GET", "/api/settings")[1]["pages"]
        self.assertEqual(["Users", "Mappings", "Lists", "In Mail", "Connection", "Out Mail", "Schedule",
                          "Local Mail", "Misc", "Local Servers", "Admin", "Headers", "Logging", "Diagnostics"],
                         [p["title"] for p in pages])
        checked = 0
        for n, page in enumerate(p for p in pages if p["settings"]):
            data = self.admin.call("GET", "/api/settings/" + page["id"])[1]
            self.assertEqual(page["description"], data["description"])
            body, expect = {"version": data["version"]}, []
            if "fields" in data:
                body["values"] = {}
                for f in data["fields"]:
                    self.assertTrue(f["label"], f)
                    if f["name"] in KEEP:
                        continue
                    body["values"][f["name"]] = other_value(f, data["values"][f["name"]], n)
                    expect.append(("", f, body["values"][f["name"]]))
            if "records" in data:
                rec = data["records"][0]
                values = {f["name"]: other_value(f, rec["values"][f["name"]], n) for f in data["recordFields"]}
                # Dial-up values and the auto-connect period are stored only when used.
                values.update({k: 1 for k in ("Use", "AutoRasConnect") if k in values})
                body["records"] = [{"index": 0, "values": values}]
                expect += [(rec["key"], f, values[f["name"]]) for f in data["recordFields"]]
            self.admin.call("POST", "/api/properties/renew")
            status, saved = self.admin.call("PUT", "/api/settings/" + page["id"], body)
            self.assertEqual(200, status, (page["id"], saved))
            again = self.admin.call("GET", "/api/settings/" + page["id"])[1]
            reg = self.registry()
            for record_key, f, value in expect:
                shown = (again["values"] if not record_key else again["records"][0]["values"])[f["name"]]
                self.assertEqual("" if f["kind"] == "password" else value, shown, (page["id"], f["name"]))
                self.assertEqual(stored(f, value), reg[self.key_of(record_key, f)][f["name"]],
                                 (page["id"], f["name"]))
                checked += 1
        self.assertGreater(checked, 100)

    def test_a_value_out_of_range_is_refused_naming_field_and_range_and_nothing_is_saved(self):
        self.assertEqual(200, self.admin.open()[0])
        for page in ("schedule", "localservers", "diagnostics", "connection", "inmail"):
            data = self.admin.call("GET", "/api/settings/" + page)[1]
            bounded = [f for f in data.get("fields", []) + data.get("recordFields", [])
                       if f["kind"] in ("number", "port") and f["max"] < 0xFFFFFFFF]
            for f in bounded:
                with self.subTest(page=page, field=f["name"]):
                    before = open(self.s.box.registry_path, "rb").read()
                    wrong = {"values": {f["name"]: f["max"] + 1}}
                    if f in data.get("recordFields", []):
                        wrong = {"records": [{"index": 0, "values": {f["name"]: f["max"] + 1}}]}
                    # A good value beside it is not saved either.
                    target = wrong.get("values") or wrong["records"][0]["values"]
                    current = data["values"] if "values" in wrong else data["records"][0]["values"]
                    good = next(g for g in data.get("fields", []) + data.get("recordFields", [])
                                if g["name"] != f["name"] and g["name"] in current and g["name"] not in KEEP)
                    target[good["name"]] = other_value(good, current[good["name"]], 1)
                    self.admin.call("POST", "/api/properties/renew")
                    status, answer = self.admin.call("PUT", "/api/settings/" + page,
                                                     dict(wrong, version=data["version"]))
                    self.assertEqual(400, status)
                    label = f["label"].replace("&", "")
                    self.assertIn('"%s" (%s)' % (label, f["name"]), answer["error"])
                    self.assertIn("from %d to %d" % (f["min"], f["max"]), answer["error"])
                    self.assertEqual(before, open(self.s.box.registry_path, "rb").read())
        status, answer = self.admin.call("PUT", "/api/settings/localmail",
                                         {"version": self.admin.call("GET", "/api/settings/localmail")[1]["version"],
                                          "values": {"DefaultDomain": "x" * 100}})
        self.assertEqual(400, status)
        self.assertIn("at most 99 characters", answer["error"])

    def test_a_save_over_another_administrators_change_is_refused_with_a_reload_message(self):
        self.assertEqual(200, self.admin.open()[0])
        stale = self.admin.call("GET", "/api/settings/connection")[1]
        self.admin.call("POST", "/api/properties/close")
        # Meanwhile the administration server renames connection 1.
        with socket.create_connection(("127.0.0.1", self.s.p.ports["AdminClientPort"]), timeout=10) as t:
            t.recv(4096)
            t.sendall(b"QLOGIN postmaster\r\ntrove\r\nCONN RENAME 1 Office\r\nQUIT\r\n")
            self.assertTrue(wait_until(lambda: b"Bye" in t.recv(4096), timeout=5))
        names = lambda: [r["values"]["Name"] for r in self.admin.call("GET", "/api/settings/connection")[1]["records"]]
        self.assertIn("Office", names())
        self.assertEqual(200, self.admin.open()[0])
        status, answer = self.admin.call("PUT", "/api/settings/connection", {
            "version": stale["version"], "records": [{"index": 0, "values": {"Retries": 4}}]})
        self.assertEqual(409, status)
        self.assertIn("reload", answer["error"])
        self.assertIn("Office", names())
        # A change elsewhere does not stop a page that did not change.
        status, saved = self.admin.call("PUT", "/api/settings/schedule", {
            "version": self.admin.call("GET", "/api/settings/schedule")[1]["version"], "values": {"StartTime": 7}})
        self.assertEqual(200, status)

    def test_local_servers_say_a_restart_is_needed_and_others_do_not(self):
        self.assertEqual(200, self.admin.open()[0])
        cases = [("localservers", {"Pop3ClientPort": self.s.p.ports["Pop3ClientPort"] + 1}, True),
                 ("localservers", {"ConsoleIdleMinutes": 20}, False),
                 ("admin", {"Bounce": 1}, False)]
        for page, values, restart in cases:
            version = self.admin.call("GET", "/api/settings/" + page)[1]["version"]
            status, saved = self.admin.call("PUT", "/api/settings/" + page, {"version": version, "values": values})
            self.assertEqual(200, status)
            self.assertEqual(restart, saved.get("restart") ==
                             "QELTA Server must be restarted\nfor these changes to take effect", (page, values))

    def test_users_with_their_files_and_the_ones_that_cannot_go(self):
        self.assertEqual(200, self.admin.open()[0])
        status, dave = self.admin.call("POST", "/api/users", {
            "userId": "dave", "password": "d4vepw", "replyAddress": "dave@example.org",
            "files": {"autoresponder": "Away until Monday", "info": "Full Name: Dave", "plan": "Plans",
                      "directory": [["cn", "Dave Dee"], ["mail", "dave@example.com"]]}})
        self.assertEqual(201, status, dave)
        box = os.path.join(self.s.p.base_dir, "dave")
        with open(os.path.join(box, "autorespond.txt")) as f:
            self.assertEqual("Away until Monday", f.read().strip())
        with open(os.path.join(box, "LDAP.DAT")) as f:
            self.assertEqual("cn:Dave Dee\nmail:dave@example.com\n", f.read().replace("\r\n", "\n"))
        pop = poplib.POP3("127.0.0.1", self.s.p.ports["Pop3ClientPort"], timeout=10)
        pop.user("dave")
        self.assertTrue(pop.pass_("d4vepw").startswith(b"+OK"))
        pop.quit()

        got = self.admin.call("GET", "/api/users/dave")[1]
        self.assertEqual(("Full Name: Dave", [["cn", "Dave Dee"], ["mail", "dave@example.com"]]),
                         (got["files"]["info"], got["files"]["directory"]))
        self.assertEqual("/api/queues/dave", got["queue"])
        status, _ = self.admin.call("PUT", "/api/users/dave", {"version": got["version"], "files": {"autoresponder": ""}})
        self.assertEqual(200, status)
        self.assertFalse(os.path.exists(os.path.join(box, "autorespond.txt")))
        self.assertEqual(200, self.admin.call("PUT", "/api/users/dave", {"version": got["version"], "group": "g1"})[0])
        status, answer = self.admin.call("PUT", "/api/users/dave", {"version": got["version"], "group": "g2"})
        self.assertEqual(409, status, "a save from before another change of the user")
        self.assertEqual("g1", self.admin.call("GET", "/api/users/dave")[1]["group"])

        cases = [("Postmaster", "Can't Remove Currently Logged in Administrator"),
                 ("postmaster", "Can't Remove Currently Logged in Administrator")]
        for user, text in cases:
            status, answer = self.admin.call("DELETE", "/api/users/" + user)
            self.assertEqual((409, text), (status, answer["error"]))
        self.assertEqual(400, self.admin.call("PUT", "/api/users/Postmaster", {"administrator": False})[0])
        for bad in ({"userId": "a/b", "password": "x"}, {"userId": "ann", "password": "x" * 17},
                    {"userId": "..", "password": "x"}):
            self.assertIn(self.admin.call("POST", "/api/users", bad)[0], (400, 409), bad)
        self.assertEqual(200, self.admin.call("DELETE", "/api/users/dave")[0])
        self.assertFalse(os.path.exists(box))

    def test_mappings_are_saved_in_order_and_bad_ones_change_nothing(self):
        self.assertEqual(200, self.admin.open()[0])
        version = self.admin.call("GET", "/api/mappings")[1]["version"]
        rows = [{"address": "sales@example.com", "mailbox": "ann"}, {"address": "*@other.org", "mailbox": "*REMOTE"}]
        status, saved = self.admin.call("PUT", "/api/mappings", {"version": version, "mappings": rows})
        self.assertEqual((200, rows), (status, saved["mappings"]))
        bad = rows + [{"address": "x@y", "mailbox": "no/such"}]
        self.assertEqual(400, self.admin.call("PUT", "/api/mappings", {"version": saved["version"], "mappings": bad})[0])
        self.assertEqual(409, self.admin.call("PUT", "/api/mappings", {"version": version, "mappings": []})[0])
        self.assertEqual(rows, self.admin.call("GET", "/api/mappings")[1]["mappings"])


    def test_lists_with_members_switches_headers_signature_and_welcome(self):
        self.assertEqual(409, self.admin.call("POST", "/api/lists", {"name": "team"})[0], "properties not open")
        self.assertEqual(200, self.admin.open()[0])
        status, team = self.admin.call("POST", "/api/lists", {"name": "team", "type": "mailing"})
        self.assertEqual(201, status, team)
        change = {"comment": "The team", "moderator": "carol", "password": "s3cret",
                  "flags": {"moderated": True, "membersPost": False},
                  "memberList": [{"name": "ann", "suspended": False}, {"name": "bob@example.org", "suspended": True}],
                  "headers": [["Reply-To", "team@example.com"]], "signature": "-- \nThe team",
                  "welcome": True, "digestFrequency": 7}
        status, team = self.admin.call("PUT", "/api/lists/team", change)
        self.assertEqual(200, status, team)
        got = self.admin.call("GET", "/api/lists/team")[1]
        self.assertEqual((change["comment"], "carol", True, True, False, 7),
                         (got["comment"], got["moderator"], got["passwordSet"], got["flags"]["moderated"],
                          got["flags"]["membersPost"], got["digestFrequency"]))
        self.assertEqual(change["memberList"], got["memberList"])
        self.assertEqual(change["headers"], got["headers"])
        self.assertEqual("-- \r\nThe team\r\n", got["signature"])
        self.assertTrue(got["welcome"])
        self.assertNotIn("s3cret", str(got))
        # Members one at a time; words that would run into the next word are refused.
        self.assertEqual(200, self.admin.call("POST", "/api/lists/team/members", {"name": "dan"})[0])
        self.assertEqual(200, self.admin.call("DELETE", "/api/lists/team/members/ann")[0])
        for bad in ({"memberList": [{"name": "a ON"}]}, {"comment": "two\nlines"}, {"type": "other"},
                    {"digestFrequency": 0}):
            self.assertEqual(400, self.admin.call("PUT", "/api/lists/team", bad)[0], bad)
        names = [m["name"] for m in self.admin.call("GET", "/api/lists/team")[1]["memberList"]]
        self.assertEqual(["bob@example.org", "dan"], names)
        self.assertEqual(200, self.admin.call("DELETE", "/api/lists/team")[0])
        self.assertNotIn("team", [l["name"] for l in self.admin.call("GET", "/api/lists")[1]["lists"]])


class ImportExportTest(unittest.TestCase):
    def setUp(self):
        self.s = started_console(self, lease=300)
        self.http = self.s.http()
        self.admin = Admin(self.http)
        self.assertEqual(200, self.admin.open()[0])

    def export(self, **opts):
        q = "&".join("%s=%d" % kv for kv in opts.items())
        status, headers, body = self.http.request("GET", "/api/users/export.csv?" + q, cookie=self.admin.cookie)
        self.assertEqual(200, status)
        return body.decode("latin-1")

    def import_(self, text, options):
        data = text.encode("utf-8") if isinstance(text, str) else text
        return self.http.json("POST", "/api/users/import?options=%d" % options, body=data,
                              cookie=self.admin.cookie, csrf=self.admin.csrf, headers={"Content-Type": "text/csv"})

    def users(self):
        return {u["userId"]: u for u in self.admin.call("GET", "/api/users")[1]["users"]}

    def pop_ok(self, user, password):
        pop = poplib.POP3("127.0.0.1", self.s.p.ports["Pop3ClientPort"], timeout=10)
        try:
            pop.user(user)
            return pop.pass_(password).startswith(b"+OK")
        except poplib.error_proto:
            return False
        finally:
            pop.close()

    def test_export_forms(self):
        cases = [({"titles": 0, "verbose": 0, "passwords": 0}, '"ann",0'),
                 ({"titles": 1, "verbose": 0, "passwords": 0}, '"User Id","Admin"'),
                 ({"titles": 1, "verbose": 1, "passwords": 1},
                  '"User Id","Admin","Password","Reply To","Assistant","Send Only To Assistant",'
                  '"In \'Everyone\' List","Is Internet Mail Allowed"')]
        for opts, first in cases:
            self.assertEqual(first, self.export(**opts).split("\n")[0 if opts["titles"] else 1], opts)
        line = self.export(titles=0, verbose=1, passwords=1).split("\n")[1]
        self.assertRegex(line, r'^"ann",0,"[A-Z]{10}","","",0,1,1$')
        self.assertNotIn("annpw", self.export(titles=1, verbose=1, passwords=1))

    def test_reimport_of_an_export_gives_the_same_users_and_passwords(self):
        exported = self.export(titles=1, verbose=1, passwords=1)
        status, result = self.import_(exported, 1 | 2 | 4 | 64 | 128)
        self.assertEqual((200, 4, 0), (status, result["replaced"], result["added"]), result)
        self.assertEqual(exported, self.export(titles=1, verbose=1, passwords=1))
        self.assertTrue(self.pop_ok("ann", "annpw"))

    def test_random_passwords_with_quotes_commas_crlf_and_non_ascii(self):
        text = ('"zed",1\r\n'
                'eve , Y\r\n'
                '"fay","no","ignored,comma"\r\n'
                '"gus d",1\r\n'
                '"h\u00e9l\u00e8ne",0\r\n')
        status, result = self.import_(text + '"a/b",0\r\n', 8)
        self.assertEqual(400, status, "a user id that is no mailbox name stops the whole import")
        self.assertIn("a/b", result["error"])
        self.assertEqual({"Postmaster", "ann", "bob", "carol"}, set(self.users()))

        status, result = self.import_(text, 8)
        self.assertEqual(200, status, result)
        users = self.users()
        self.assertEqual((True, True, False), (users["zed"]["administrator"], users["eve"]["administrator"],
                                               users["fay"]["administrator"]))
        self.assertNotIn("gus d", users)
        with open(os.path.join(self.s.p.base_dir, "user.txt"), "rb") as f:
            report = f.read().decode("utf-8")
        self.assertEqual(report, result["reportText"])
        status, headers, body = self.http.request("GET", "/api/users/import/report", cookie=self.admin.cookie)
        self.assertEqual((200, report), (status, body.decode("utf-8")))
        lines = report.split("\n")
        self.assertEqual("        User ID                          Password", lines[0])
        passwords = {}
        for line in lines[2:]:
            if line.startswith("Add     "):
                user, password = line[8:].split()
                passwords[user] = password
        self.assertEqual({"zed", "eve", "fay", "h\u00e9l\u00e8ne"}, set(passwords))
        self.assertIn("h\u00e9l\u00e8ne", users)
        del passwords["h\u00e9l\u00e8ne"]
        for user, password in passwords.items():
            self.assertRegex(password, r"^[bcdfghjklmnpqrstvwxz][aeiouy][bcdfghjklmnpqrstvwxz][aeiouy]"
                                       r"[bcdfghjklmnpqrstvwxz][aeiouy][bcdfghjklmnpqrstvwxz]$")
            self.assertTrue(self.pop_ok(user, password), user)

    def test_option_rules(self):
        cases = [
            # (file, options, status, users after)
            ('"ann",0\n"new1",0\n', 16, 200, {"new1"}),
            ('"new2",0\n', 32, 200, {"new2"}),
            ('"User Id","Admin"\n"new3",1\n', 1 | 4, 400, set()),
            ('garbage\n"new4",1\n', 1 | 8, 400, set()),
            ('"new5",1\n' + "x" * 1100 + "\n", 8, 400, set()),
        ]
        for text, options, status, added in cases:
            with self.subTest(text=text[:30], options=options):
                before = set(self.users())
                got, answer = self.import_(text, options)
                self.assertEqual(status, got, answer)
                self.assertEqual(added, set(self.users()) - before)
        self.assertTrue(self.pop_ok("new1", "new1"))
        self.assertTrue(self.pop_ok("new2", "kestrels"))
        self.assertTrue(self.pop_ok("ann", "annpw"), "an existing user is left alone without Update")

    def test_remove_not_present_keeps_the_logged_on_administrator_and_the_default_user(self):
        # Postmaster is logged on and the default user; carol is demoted by the file.
        status, result = self.import_('"carol",0\n"Postmaster",0\n', 8 | 128 | 256)
        self.assertEqual(200, status, result)
        users = self.users()
        self.assertEqual({"Postmaster", "carol"}, set(users))
        self.assertTrue(users["Postmaster"]["administrator"], "the logged-on administrator stays one")
        self.assertFalse(users["carol"]["administrator"])
        self.assertFalse(os.path.exists(os.path.join(self.s.p.base_dir, "ann")))
        self.assertTrue(os.path.exists(os.path.join(self.s.p.base_dir, "USER.BAK")))
        report = result["reportText"]
        self.assertIn("Remove  ann", report)
        self.assertIn("Remove  bob", report)

    def test_an_upload_larger_than_any_user_list_is_refused_with_a_message(self):
        big = "".join('"u%06d",0\n' % i for i in range(120000))
        status, answer = self.import_(big, 8)
        self.assertEqual(413, status)
        self.assertIn("1 MB", answer["error"] if isinstance(answer, dict) else answer.decode())
        self.assertEqual({"Postmaster", "ann", "bob", "carol"}, set(self.users()))


if __name__ == "__main__":
    unittest.main()
