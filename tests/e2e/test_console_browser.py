"""test_console_browser - the web console in headless Chromium (Selenium):
logon, the live status page, the queue summary, browser and viewer with a
message full of markup, deleting, logging off, and the same at a phone's
width."""

import os
import time
import unittest

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

from console_support import ConsoleServer, browser, wait_until
from dialup_tools import waiting_mail_server

SCRIPT_SUBJECT = '<script>window.pwned="subject"</script><b>Bold</b> news'
SCRIPT_BODY = ('<script>window.pwned="body"</script>\n<img src="x" onerror="window.pwned=\'img\'">\n'
               '<a href="javascript:alert(1)">click</a>')


class ConsoleBrowserTest(unittest.TestCase):
    width, height = 1280, 900

    def setUp(self):
        self.s = ConsoleServer()
        self.addCleanup(self.s.close)
        waiting_mail_server(self.s.p, seconds=3)
        self.s.start()
        self.d = browser(self.width, self.height)
        self.addCleanup(self.d.quit)
        # The pages redraw while they are read: a row gone meanwhile is read again.
        self.wait = WebDriverWait(self.d, 15, ignored_exceptions=[StaleElementReferenceException])

    def text(self, element_id):
        return self.d.find_element(By.ID, element_id).text

    def visible(self, element_id):
        return self.wait.until(EC.visibility_of_element_located((By.ID, element_id)))

    def logon(self, user, password):
        self.d.get(self.s.url())
        self.visible("logon-user").clear()
        self.d.find_element(By.ID, "logon-user").send_keys(user)
        self.d.find_element(By.ID, "logon-password").send_keys(password)
        self.d.find_element(By.ID, "logon-ok").click()

    def shot(self, name):
        out = os.environ.get("QELTA_E2E_SHOTS")
        if out:
            os.makedirs(out, exist_ok=True)
            self.d.save_screenshot(os.path.join(out, name + ".png"))

    def no_markup_ran(self):
        self.assertIsNone(self.d.execute_script("return window.pwned === undefined ? null : window.pwned"))
        self.assertEqual([], self.d.find_elements(By.CSS_SELECTOR, "main b, main img, main script:not([src])"))

    def test_logon_live_status_queues_viewer_delete_and_logoff(self):
        self.logon("Postmaster", "wrong")
        self.wait.until(lambda d: self.text("logon-error") == "Invalid Logon")
        self.assertFalse(self.d.find_element(By.ID, "view-status").is_displayed())

        # A wrong password delays the next logon by a second (the one logon rule).
        time.sleep(1.2)
        self.logon("postmaster", "trove")
        self.visible("view-status")
        self.wait.until(lambda d: d.title == "In:0-Out:0")
        self.assertEqual("Offline", self.text("st-state"))
        self.assertEqual("Never", self.text("st-last"))
        self.assertEqual("Manual", self.text("st-next"))
        self.assertEqual("Postmaster", self.text("who"))

        # A delivery shows without reloading: counts and title.
        self.s.send_mail("ann@example.com", SCRIPT_SUBJECT, SCRIPT_BODY)
        self.s.send_mail("bob@example.com", "first", "one")
        self.s.send_mail("bob@example.com", "second", "two")
        self.wait.until(lambda d: d.title == "In:3-Out:0")
        self.assertEqual("3", self.text("st-in"))
        # The tray icon, as the favicon, marks the waiting mail.
        icon = lambda: self.d.find_element(By.CSS_SELECTOR, "link[rel=icon]").get_attribute("href")
        self.wait.until(lambda d: "2a2" in icon())
        # A cycle: online while the mail server works, then the poll time.
        self.assertEqual(1, self.s.p.command("/CONN1"))
        self.wait.until(lambda d: "Online" in self.text("st-state") or self.text("st-last") != "Never")
        self.wait.until(lambda d: self.text("st-last") != "Never")
        self.wait.until(lambda d: self.text("st-state") == "Offline")
        self.assertTrue(self.d.find_elements(By.CSS_SELECTOR, "#st-history li"))
        numbers = self.text("numbers-boxes")
        self.assertIn("ann", numbers)
        # The plots are drawn by the Chart.js qelta serves, and today's
        # numbers come from SUMMARY.LOG: three handed in, three delivered.
        self.d.refresh()
        self.visible("view-status")
        self.assertTrue(self.d.execute_script("return !!(window.Chart && Chart.getChart('plot-days'))"))

        def today(series):
            row = self.d.find_element(By.XPATH, "//div[@id='numbers-days']//tr[th='%s']" % series)
            return int(row.find_elements(By.TAG_NAME, "td")[-1].text)
        self.wait.until(lambda d: today("Delivered locally") == 3)
        self.assertEqual(3, today("Received from the LAN"))
        self.assertEqual(0, today("Sent to the provider"))
        self.shot("status-%d" % self.width)

        # The in-queue count opens the queue summary.
        self.d.find_element(By.ID, "st-in").click()
        self.visible("view-queues")
        rows = lambda: [r.text for r in self.d.find_elements(By.CSS_SELECTOR, "#summary tbody tr")]
        self.wait.until(lambda d: "ann 1" in rows())
        self.assertEqual(["Postmaster 0", "ann 1", "bob 2", "carol 0", "*OutQueue 0"], rows())
        # It follows new mail by itself.
        self.s.send_mail("carol@example.com", "for carol", "hi")
        self.wait.until(lambda d: "carol 1" in rows())
        self.s.send_mail("carol@example.com", "again", "hi")
        self.wait.until(lambda d: "carol 2" in rows())
        pending = self.d.find_element(By.CSS_SELECTOR, "#summary button[data-sort=pending]")
        pending.click()
        pending.click()  # the same header again: highest first
        self.assertIn(rows()[0], ("bob 2", "carol 2"))
        self.assertEqual("*OutQueue 0", rows()[-1])

        # The mailbox: the subject shown as text, nothing run.
        self.d.find_element(By.LINK_TEXT, "ann").click()
        self.visible("view-browser")
        cell = self.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#messages tbody tr td:nth-child(3)")))
        self.assertEqual(SCRIPT_SUBJECT, cell.text)
        self.assertIn("bob@example.com", self.text("messages"))
        self.no_markup_ran()
        self.shot("browser-%d" % self.width)

        cell.find_element(By.TAG_NAME, "a").click()
        self.visible("view-viewer")
        self.wait.until(lambda d: SCRIPT_BODY.splitlines()[0] in self.text("viewer-text"))
        shown = self.text("viewer-text")
        self.assertIn("Subject: " + SCRIPT_SUBJECT, shown)
        self.assertIn('<img src="x" onerror=', shown)
        self.no_markup_ran()
        self.shot("viewer-%d" % self.width)

        self.d.find_element(By.ID, "viewer-delete").click()
        alert = self.wait.until(EC.alert_is_present())
        self.assertEqual("Are you sure you want to delete this message permanently?", alert.text)
        alert.accept()
        self.visible("view-browser")
        self.wait.until(lambda d: self.text("browser-range") == "No messages")
        self.assertEqual([], self.s.mailbox_files("ann"))
        self.assertIn("Console: Postmaster deleted", self.s.p.log())

        # Two of bob's at once; "No" keeps them, "Yes" deletes both.
        self.d.find_element(By.ID, "queue-select").send_keys("bob")
        self.wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#messages tbody tr")) == 2)
        for box in self.d.find_elements(By.CSS_SELECTOR, "#messages tbody input[type=checkbox]"):
            box.click()
        self.d.find_element(By.ID, "browser-delete").click()
        alert = self.wait.until(EC.alert_is_present())
        self.assertEqual("Are you sure you want to delete these messages permanently?", alert.text)
        alert.dismiss()
        self.assertEqual(2, len(self.s.mailbox_files("bob")))
        self.d.find_element(By.ID, "browser-delete").click()
        self.wait.until(EC.alert_is_present()).accept()
        self.wait.until(lambda d: self.text("browser-range") == "No messages")
        self.assertEqual([], self.s.mailbox_files("bob"))
        self.wait.until(lambda d: d.title == "In:2-Out:0")

        # Logging off ends the session for good.
        session = self.d.get_cookie("qelta_session")
        self.assertTrue(session["httpOnly"])
        self.assertEqual("Strict", session["sameSite"])
        self.d.find_element(By.ID, "logoff").click()
        self.visible("view-logon")
        status, _, _ = self.s.http().request("GET", "/api/status", cookie=session["value"])
        self.assertEqual(401, status)
        self.d.refresh()
        self.visible("view-logon")
        # Everything ran under the Content-Security-Policy without a refusal.
        refused = [e["message"] for e in self.d.get_log("browser") if "Content Security Policy" in e["message"]]
        self.assertEqual([], refused)

    def test_a_phones_width_needs_no_sideways_scrolling(self):
        self.d.set_window_size(390, 844)
        long_line = "x" * 300
        self.s.send_mail("ann@example.com", "A subject long enough to wrap on a small screen " * 3, long_line)
        self.assertTrue(wait_until(lambda: self.s.mailbox_files("ann")))
        self.logon("Postmaster", "trove")
        self.visible("view-status")
        self.wait.until(lambda d: d.title == "In:1-Out:0")
        for target, shown in (("", "view-status"), ("#queues", "view-queues"), ("#queue/ann", "view-browser")):
            self.d.get(self.s.url("/" + target))
            self.visible(shown)
            self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#%s tbody tr, #%s dd" % (shown, shown)))
            overflow = self.d.execute_script(
                "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
            self.assertLessEqual(overflow, 0, target)
            self.shot("phone-" + shown)
        # Every control in reach: the log-off button and the row's link.
        link = self.d.find_element(By.CSS_SELECTOR, "#messages tbody a")
        self.assertTrue(link.is_displayed())
        link.click()
        self.visible("view-viewer")
        self.wait.until(lambda d: long_line[:50] in self.text("viewer-text"))
        overflow = self.d.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        self.assertLessEqual(overflow, 0)
        self.shot("phone-viewer")
        self.assertTrue(self.d.find_element(By.ID, "logoff").is_displayed())


if __name__ == "__main__":
    unittest.main()
