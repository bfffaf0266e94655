"""test_properties_browser - the properties sheet in headless Chromium
(Selenium): a user added on the Users page collects mail over POP3 with its
new password; the restart notice of Local Servers; a schedule whose next
poll the status page shows; export, edit, import with random passwords and
the user.txt report; and the lease that keeps the administration server out
while the sheet is open and runs out after the tab is gone."""

import os
import poplib
import tempfile
import time
import unittest

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

from console_support import Http, browser, wait_until
from properties_support import admin_login, started_console

BUSY = "400 Properties currently busy. Please retry"


class PropertiesBrowserTest(unittest.TestCase):
    def setUp(self):
        self.s = started_console(self)
        self.downloads = tempfile.mkdtemp(prefix="qelta-dl-")
        self.d = browser()
        self.addCleanup(self.d.quit)
        self.d.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": self.downloads})
        # The pages redraw while they are read: a row gone meanwhile is read again.
        self.wait = WebDriverWait(self.d, 15, ignored_exceptions=[StaleElementReferenceException])
        self.d.get(self.s.url())
        self.visible("logon-user").send_keys("Postmaster")
        self.d.find_element(By.ID, "logon-password").send_keys("trove")
        self.d.find_element(By.ID, "logon-ok").click()
        self.visible("view-status")

    def visible(self, element_id):
        return self.wait.until(EC.visibility_of_element_located((By.ID, element_id)))

    def by(self, element_id):
        return self.d.find_element(By.ID, element_id)

    def type(self, element_id, text):
        e = self.visible(element_id)
        e.clear()
        e.send_keys(text)

    def tab(self, page):
        self.visible("tab-" + page).click()
        # The tabs are drawn again once the page has changed.
        self.wait.until(lambda d: d.execute_script(
            "const t = document.getElementById(arguments[0]); return !!t && t.classList.contains('current')",
            "tab-" + page))

    def open_sheet(self):
        self.visible("nav-properties").click()
        self.visible("sheet-tabs")

    def message(self):
        return self.by("sheet-message").text

    def downloaded(self, name):
        path = os.path.join(self.downloads, name)
        self.assertTrue(wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, timeout=10), name)
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def test_add_a_user_and_collect_its_mail_over_pop3(self):
        self.open_sheet()
        self.visible("user-new").click()
        self.type("user-userId", "dave")
        self.type("user-password", "d4vepw")
        self.type("user-file-info", "Full Name: Dave")
        self.by("user-save").click()
        self.wait.until(lambda d: "Saved dave" in self.message())
        self.visible("user-queue")
        self.s.send_mail("dave@example.com", "for dave", "hello dave")
        self.assertTrue(wait_until(lambda: self.s.mailbox_files("dave"), timeout=10))
        pop = poplib.POP3("127.0.0.1", self.s.p.ports["Pop3ClientPort"], timeout=10)
        pop.user("dave")
        pop.pass_("d4vepw")
        lines = b"\n".join(pop.retr(1)[1])
        pop.quit()
        self.assertIn(b"hello dave", lines)
        # The user's queue browser is one click away.
        self.by("user-queue").click()
        self.visible("view-browser")
        self.wait.until(lambda d: "for dave" in self.by("messages").text)

    def test_pop3_port_change_shows_the_restart_notice_and_is_kept_on_another_tab(self):
        self.open_sheet()
        self.tab("localservers")
        port = self.s.p.ports["Pop3ClientPort"] + 1
        self.type("set-Pop3ClientPort", str(port))
        # Moving to another page saves the one left, and says a restart is needed.
        self.tab("admin")
        self.wait.until(lambda d: "QELTA Server must be restarted" in self.message())
        self.tab("localservers")
        self.assertEqual(str(port), self.visible("set-Pop3ClientPort").get_attribute("value"))
        self.by("sheet-save").click()
        self.wait.until(lambda d: self.message() == "Saved.", "an unchanged page needs no restart")
        self.type("set-Pop3ClientPort", str(port + 1))
        self.by("sheet-save").click()
        self.wait.until(lambda d: "QELTA Server must be restarted" in self.message())
        self.assertIn("for these changes to take effect", self.message())
        # A value out of range is refused with its field and range, and stays on the page.
        self.type("set-Pop3ClientPort", "70000")
        self.by("sheet-save").click()
        self.wait.until(lambda d: "from 1 to 65535" in self.message())
        self.assertIn('"POP3 port" (Pop3ClientPort)', self.message())

    def test_make_a_mailing_list_and_post_to_it_with_swaks(self):
        self.open_sheet()
        self.tab("lists")
        self.type("list-new-name", "team")
        self.by("list-add").click()
        self.visible("list-members")
        self.type("list-members", "ann\nbob\ncarol (suspended)")
        self.type("list-comment", "The team")
        self.by("list-save").click()
        self.wait.until(lambda d: "Saved team" in self.message())
        self.assertEqual("ann\nbob\ncarol (suspended)", self.by("list-members").get_attribute("value"))
        before = {u: len(self.s.mailbox_files(u)) for u in ("bob", "carol")}
        self.s.send_mail("team@example.com", "to the team", "hello team", sender="ann@example.com")
        self.assertTrue(wait_until(lambda: len(self.s.mailbox_files("bob")) > before["bob"], timeout=30))
        self.assertEqual(before["carol"], len(self.s.mailbox_files("carol")), "a suspended member gets nothing")

    def test_a_schedule_shows_its_next_poll_on_the_status_page(self):
        self.open_sheet()
        self.tab("schedule")
        self.type("set-Mode", "1")
        self.type("set-CheckIncoming", "5")
        self.type("set-StartTime", "0")
        self.type("set-StopTime", "23")
        for day in range(7):
            box = self.by("set-Days%d" % day)
            if not box.is_selected():
                box.click()
        self.by("sheet-save").click()
        self.wait.until(lambda d: self.message() == "Saved.")
        self.visible("nav-status").click()
        self.wait.until(lambda d: self.by("st-next").text not in ("", "Manual", "Never"))
        self.assertRegex(self.by("st-next").text, r"^\d\d, \w{3} \d{4} - \d\d:\d\d$")

    def test_export_edit_import_with_random_passwords_and_read_user_txt(self):
        self.open_sheet()
        self.by("exp-passwords").click()   # no passwords: the file gets new ones
        self.by("export-link").click()
        exported = self.downloaded("users.csv")
        self.assertTrue(exported.startswith('"User Id","Admin","Reply To"'), exported)
        edited = exported.replace('"bob",0', '"bob",1') + '"erin",0,"erin@example.org","",0,1,1\r\n'
        path = os.path.join(self.downloads, "edited.csv")
        with open(path, "w", newline="") as f:
            f.write(edited)
        self.by("imp-reimport").click()    # the file has no password column
        self.by("imp-random").click()
        self.by("imp-update").click()
        self.assertFalse(self.by("imp-encrypted").is_enabled())
        self.by("import-file").send_keys(path)
        self.by("import-go").click()
        self.wait.until(lambda d: "Imported: 1 added, 4 replaced" in self.message())
        self.visible("import-report-link").click()
        report = self.downloaded("user.txt")
        with open(os.path.join(self.s.p.base_dir, "user.txt"), encoding="latin-1") as f:
            self.assertEqual(report, f.read())
        passwords = {}
        for line in report.splitlines()[2:]:
            words = line.split()
            passwords[words[1]] = words[2]
        self.assertEqual({"Postmaster", "ann", "bob", "carol", "erin"}, set(passwords))
        for user in ("erin", "bob"):
            pop = poplib.POP3("127.0.0.1", self.s.p.ports["Pop3ClientPort"], timeout=10)
            pop.user(user)
            self.assertTrue(pop.pass_(passwords[user]).startswith(b"+OK"), user)
            pop.quit()
        self.assertIn("bob (Admin)", self.by("user-list").text)

    def test_the_open_sheet_keeps_the_administration_server_busy_until_its_lease_runs_out(self):
        admin_port = self.s.p.ports["AdminClientPort"]
        self.open_sheet()
        # Renewed by the page, the lease outlives its few seconds.
        time.sleep(5)
        self.assertEqual(BUSY, admin_login(admin_port))
        # A second administrator is told who holds the properties and since when.
        other = Http(self.s.port)
        cookie, csrf = other.logon("carol", "c4rolpw")
        status, answer = other.json("POST", "/api/properties/open", cookie=cookie, csrf=csrf)
        self.assertEqual(409, status)
        self.assertRegex(answer["error"], r"^The properties are open by Postmaster since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        # The tab goes away without a word to the server: the lease runs out.
        self.d.execute_cdp_cmd("Network.enable", {})
        self.d.execute_cdp_cmd("Network.setBlockedURLs", {"urls": ["*/api/properties/*"]})
        self.d.switch_to.new_window("tab")
        first = self.d.window_handles[0]
        self.d.switch_to.window(first)
        self.d.close()
        self.d.switch_to.window(self.d.window_handles[0])
        self.assertTrue(wait_until(lambda: "200 Successful login" in admin_login(admin_port), timeout=20))


if __name__ == "__main__":
    unittest.main()
