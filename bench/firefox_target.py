#!/usr/bin/env python3
# A paste target for paste_bench in a real browser: Firefox (X11) with a
# local form of text fields. Every input and focus event writes the fields'
# joined text into the page title; this script follows the window's title and
# prints each change on standard output with the monotonic time in
# microseconds, as paste_target does. It keeps its own process id for
# Firefox (exec), so the bench finds the window by its _NET_WM_PID.
# The title also carries the focused field (f), and how many Ctrl+V keydowns
# (v), paste events (p) and Tab keydowns (t) the page saw; FF_TRACE=FILE
# keeps every title change with its time, to tell where a lost pick stopped.
#   PASTE_BENCH_WAIT_REPORT=1 [PASTE_BENCH_TAB=1] [FF_TRACE=FILE] \
#     build/bench/paste_bench build/src/kirakira bench/firefox_target.py SESSIONS 10
import os, re, subprocess, sys, tempfile, time

FIELDS = 24
PAGE = """<!doctype html><meta charset="utf-8"><title>[]</title>
<body>%s
<script>
const fields = [...document.querySelectorAll('input')];
let keys = 0, pastes = 0, tabs = 0;
const report = () => {
  const at = fields.indexOf(document.activeElement);
  document.title = '[' + fields.map(f => f.value).join('') + '] f' + at + ' v' + keys + ' p' + pastes + ' t' + tabs;
};
document.addEventListener('keydown', e => {
  if (e.ctrlKey && e.key == 'v') keys++;
  if (e.key == 'Tab') tabs++;
  report();
}, true);
document.addEventListener('paste', () => { pastes++; setTimeout(report, 0); }, true);
window.addEventListener('focus', report); window.addEventListener('blur', report);
for (const f of fields) { f.addEventListener('input', report); f.addEventListener('focus', report); }
fields[0].focus();
</script>""" % "".join('<input size="60"><br>' for _ in range(FIELDS))
PREFS = """user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
"""


def prop(args):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    return subprocess.run(["xprop"] + args, capture_output=True, text=True, env=env).stdout


def window_of(pid):
    for _ in range(600):
        clients = re.findall(r"0x[0-9a-f]+", prop(["-root", "_NET_CLIENT_LIST"]))
        for w in clients:
            m = re.search(r"= (\d+)", prop(["-id", w, "_NET_WM_PID"]))
            if m and int(m.group(1)) == pid:
                return w
        time.sleep(0.05)
    return None


def watch(pid):
    w = window_of(pid)
    if not w:
        sys.exit(1)
    env = dict(os.environ, LC_ALL="C.UTF-8")
    spy = subprocess.Popen(["xprop", "-spy", "-id", w, "_NET_WM_NAME"], stdout=subprocess.PIPE, text=True, env=env)
    last = None
    trace = open(os.environ["FF_TRACE"], "a") if os.environ.get("FF_TRACE") else None
    for line in spy.stdout:
        now = time.monotonic_ns() // 1000
        if trace:
            trace.write("%d %s" % (now, line))
            trace.flush()
        m = re.search(r'= "\[(.*)\]', line)
        if not m:
            continue
        text = m.group(1).encode().decode("unicode_escape").encode("latin-1").decode("utf-8", "replace") \
            if "\\" in m.group(1) else m.group(1)
        if text != last:
            last = text
            print(now, text, flush=True)


def main():
    home = tempfile.mkdtemp(prefix="kirakira-ff-")
    profile = os.path.join(home, "profile")
    os.mkdir(profile)
    with open(os.path.join(profile, "user.js"), "w") as f:
        f.write(PREFS)
    page = os.path.join(home, "form.html")
    with open(page, "w") as f:
        f.write(PAGE)
    pid = os.getpid()
    if os.fork() == 0:
        watch(pid)
        os._exit(0)
    os.environ["MOZ_ENABLE_WAYLAND"] = "0"
    os.environ["HOME"] = home
    os.execvp("firefox-esr", ["firefox-esr", "--no-remote", "--profile", profile, "file://" + page])


main()
