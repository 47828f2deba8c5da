#!/usr/bin/env python3
"""What pages may ask for: notifications of the application's own pages, shown on the desktop
and brought back to the window by a click; other permissions asked of the user once per site
and remembered from one start to the next."""

import json
import time

from harness import DesktopTest, main, wait_for
from test_pages import page, SAY

# Each page reports after its load has finished: the title of a finished load is the document's.
NOTIFY_PAGE = page("Notifier", f"""<script>{SAY}
addEventListener('load', () => setTimeout(async () => {{
  const before = Notification.permission;
  const answer = await Notification.requestPermission();
  const note = new Notification('Reminder', {{body: 'Stand up'}});
  note.onclick = () => say('clicked');
  note.onclose = () => say('closed');
  say(`${{before}} ${{answer}} shown`);
}}, 300));
</script>""")

GEO_PAGE = page("Locator", f"""<script>{SAY}
addEventListener('load', () => navigator.geolocation.getCurrentPosition(
  () => setTimeout(() => say('located'), 300),
  (e) => setTimeout(() => say('geo error ' + e.code), 300)));
</script>""")


class PermissionTest(DesktopTest):
    defaults = dict(DesktopTest.defaults, exeTitle="", createServer="true", portNum="",
                    targetUrl="index.html", quitTip="false")

    def site(self, name, text):
        folder = self.desk.tmp / name
        folder.mkdir()
        (folder / "index.html").write_text(text)
        return folder

    def wait_title(self, win, title, timeout=30):
        return wait_for(lambda: self.desk.title(win) == title, timeout,
                        what=f"title {title!r} (now {self.desk.title(win)!r})")


class PageNotifications(PermissionTest):
    def test_own_pages_notify_and_a_click_brings_the_window_back(self):
        service = self.desk.start_notifications()
        app = self.start(site=self.site("notify", NOTIFY_PAGE))
        win = app.main_window()
        self.wait_title(win, "granted granted shown")
        call = service.next_call(20)
        self.assertEqual((call["call"], call["summary"], call["body"]),
                         ("Notify", "Reminder", "Stand up"))
        self.assertEqual(call["actions"], ["default", ""])
        # The user has gone elsewhere; a click on the notification brings the window back.
        self.desk.x("xdotool", "windowminimize", "--sync", str(win))
        service.send(f"click {call['id']}")
        self.wait_title(win, "clicked")
        wait_for(lambda: self.desk.active_window() == win, 10, what="the window active again")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", self.desk.wm_state(win))
        service.send(f"dismiss {call['id']}")
        self.wait_title(win, "closed")

    def test_without_a_notification_service_the_page_hears_it_closed(self):
        app = self.start(site=self.site("unheard", NOTIFY_PAGE))
        win = app.main_window()
        self.wait_title(win, "closed")
        self.assertIn("no notification service", app.stderr())


class AskedPermissions(PermissionTest):
    def test_the_user_is_asked_once_and_the_answer_is_kept(self):
        site = self.site("geo", GEO_PAGE)
        app = self.package(site=site)
        self.addCleanup(app.stop)
        app.start()
        win = app.main_window()
        dialog = wait_for(lambda: self.desk.window_named("TIP"), 20, what="the question")[0]
        self.assertIn(hex(win), self.desk.prop(dialog, "WM_TRANSIENT_FOR"))
        wait_for(lambda: self.desk.active_window() == dialog, 10, what="the question focused")
        self.desk.x("xdotool", "key", "Tab", "Return")  # Deny
        self.wait_title(win, "geo error 1")  # PERMISSION_DENIED
        store = self.desk.tmp / "home/.local/share/marrowgatekit.QuillboxExample/site-permissions.json"
        stored = json.loads(store.read_text())
        self.assertEqual(list(stored.values()), [{"geolocation": False}])
        self.desk.x("wmctrl", "-i", "-c", hex(win))
        self.assertEqual(app.wait_exit(), 0)
        app.stop()

        # The next start: not asked again, the page gets the same answer.
        app.start()
        win = app.main_window()
        self.wait_title(win, "geo error 1")
        time.sleep(1)
        self.assertEqual(self.desk.window_named("TIP"), [])


if __name__ == "__main__":
    main()
