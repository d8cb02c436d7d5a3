#!/usr/bin/python3
"""The web page in a real browser (Debian's chromium through chromium-driver and python3-selenium),
against sorvikd as a real process: its port is a pty whose modem lines the shim records, and the box model
reads the relays from that wire.

tst_webpage.py --sorvikd EXE --shim LIB --helper EXE [--screenshot PNG]
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

PASSWORD = 'Õun ja 7 pirni'
NAMES = ['Pump', 'Valgus õues', 'Küte', 'Ventilaator', 'Kastmine', 'Garaaž', 'Sauna ahi', 'Purskkaev']
failures = []


def check(ok, what):
    print(('PASS   ' if ok else 'FAIL!  ') + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class HoldingProxy:
    """A reverse proxy that buffers responses, as nginx does with proxy_buffering on: it passes the event
    stream's headers but keeps its events back. Every request gets a connection of its own."""

    def __init__(self, port):
        self.server_port = port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(64)
        self.url = 'http://127.0.0.1:%d/' % self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    @staticmethod
    def _head(sock):
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return None, b''
            data += chunk
        head, rest = data.split(b'\r\n\r\n', 1)
        return head, rest

    def _serve(self, client):
        upstream = socket.create_connection(('127.0.0.1', self.server_port))
        try:
            head, rest = self._head(client)
            if head is None:
                return
            lines = [l for l in head.split(b'\r\n') if not l.lower().startswith(b'connection:')]
            stream = b'/api/v1/events' in lines[0]
            upstream.sendall(b'\r\n'.join(lines + [b'Connection: close']) + b'\r\n\r\n' + rest)
            threading.Thread(target=self._pipe, args=(client, upstream), daemon=True).start()
            answer, body = self._head(upstream)
            if answer is None:
                return
            client.sendall(answer + b'\r\n\r\n')
            if stream:
                # the events are kept until the stream ends, which it does not
                while upstream.recv(65536):
                    pass
                return
            client.sendall(body)
            self._pipe(upstream, client)
        except OSError:
            pass
        finally:
            for sock in (client, upstream):
                try:
                    sock.close()
                except OSError:
                    pass

    @staticmethod
    def _pipe(source, target):
        try:
            while True:
                chunk = source.recv(65536)
                if not chunk:
                    break
                target.sendall(chunk)
        except OSError:
            pass

    def close(self):
        self.listener.close()


class Daemon:
    """One sorvikd in a home of its own; Com1 is the pty, the other ports are missing."""

    def __init__(self, args):
        self.args = args
        self.root = tempfile.mkdtemp(prefix='sorvik-webpage-')
        for folder in ('run', 'config', 'data', 'state'):
            os.makedirs(os.path.join(self.root, folder))
        os.chmod(os.path.join(self.root, 'run'), 0o700)
        self.store = os.path.join(self.root, 'state', 'Sorvik.conf')
        self.wire = os.path.join(self.root, 'wire')
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ('NOTIFY_SOCKET', 'WATCHDOG_USEC', 'WATCHDOG_PID', 'RUNTIME_DIRECTORY',
                                 'CREDENTIALS_DIRECTORY', 'LD_PRELOAD')}
        self.env.update(HOME=self.root, XDG_RUNTIME_DIR=os.path.join(self.root, 'run'),
                        XDG_CONFIG_HOME=os.path.join(self.root, 'config'),
                        XDG_DATA_HOME=os.path.join(self.root, 'data'), QT_QPA_PLATFORM='offscreen',
                        SORVIK_SYSTEM_RUNTIME_DIR=os.path.join(self.root, 'no-system-service'))
        self.master, slave = os.openpty()
        self.pty = os.ttyname(slave)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.draining = True
        # the latch characters are read away, so that the pty never fills
        self.drain = threading.Thread(target=self._drain, daemon=True)
        self.drain.start()
        self.port = free_port()
        self.url = 'http://127.0.0.1:%d/' % self.port
        self.process = None

    def _drain(self):
        while self.draining:
            try:
                os.read(self.master, 4096)
            except (BlockingIOError, OSError):
                time.sleep(0.005)

    def set_store(self, values):
        subprocess.run([self.args.helper, 'store', self.store] + ['%s=%s' % kv for kv in values.items()],
                       check=True)

    def prepare(self):
        values = {'Pordid/Com1': self.pty}
        for n in (2, 3, 4):
            values['Pordid/Com%d' % n] = os.path.join(self.root, 'no-port-%d' % n)
        values.update({'Veeb/Enabled': '1', 'Veeb/Address': '127.0.0.1', 'Veeb/Port': str(self.port)})
        for n, name in enumerate(NAMES, 1):
            values['KlahviNimi/KlahviNimi %d' % n] = name
        self.set_store(values)
        # the password as a user sets it: one line on standard input, only its hash stored
        r = self.shell(['--web-password'], stdin=PASSWORD + '\n', store=True)
        check(r.returncode == 0, 'sorvikd --web-password sets the password (%s)' % r.stderr.strip())

    def shell(self, arguments, stdin='', store=False):
        # the shell's requests find the running program by the runtime folder, not by the store
        prefix = ['--store', self.store] if store else []
        return subprocess.run([self.args.sorvikd] + prefix + arguments, input=stdin,
                              capture_output=True, text=True, env=self.env, timeout=30)

    def start(self):
        env = dict(self.env, LD_PRELOAD=self.args.shim, SORVIK_PTYLINES_WIRE=self.wire)
        self.log = open(os.path.join(self.root, 'sorvikd.err'), 'w')
        self.process = subprocess.Popen([self.args.sorvikd, '--store', self.store], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                urllib.request.urlopen(self.url, timeout=1).read()
                return True
            except (urllib.error.URLError, ConnectionError, OSError):
                time.sleep(0.05)
        return False

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def relays(self):
        """K1..K8 as the box latched them last, and how many frames it latched."""
        out = subprocess.run([self.args.helper, 'relays', self.wire], capture_output=True, text=True).stdout
        bits, latches = out.split() if out else ('', '0')
        return bits, int(latches)

    def relay_becomes(self, k, on, timeout=5):
        deadline = time.monotonic() + timeout
        while True:
            bits, latches = self.relays()
            if latches > 0 and len(bits) == 8 and bits[k - 1] == ('1' if on else '0'):
                return True
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)

    def errors(self):
        with open(os.path.join(self.root, 'sorvikd.err')) as f:
            return f.read()

    def close(self):
        self.stop()
        self.draining = False
        self.drain.join()
        os.close(self.master)
        shutil.rmtree(self.root, ignore_errors=True)


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for a in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--lang=et',
              '--no-first-run', '--disable-extensions', '--window-size=360,740'):
        options.add_argument(a)
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    # a phone's screen: 360 x 740 CSS pixels, the page laid out as on a phone
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                           {'width': 360, 'height': 740, 'deviceScaleFactor': 1, 'mobile': True})
    return driver


OVERFLOW = """
const width = window.innerWidth;
const beyond = [];
for (const el of document.querySelectorAll('body *')) {
  const r = el.getBoundingClientRect();
  if (r.width > 0 && r.right > width + 0.5)
    beyond.push(el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
                (el.className ? '.' + String(el.className).replace(/ /g, '.') : '') + ' ' + r.right.toFixed(1));
}
return {scrollWidth: document.documentElement.scrollWidth, innerWidth: width, beyond: beyond.slice(0, 5)};
"""


def fits(driver, view):
    m = driver.execute_script(OVERFLOW)
    check(m['innerWidth'] == 360, '%s: the window is 360 px wide (%d)' % (view, m['innerWidth']))
    check(m['scrollWidth'] <= m['innerWidth'] and not m['beyond'],
          '%s: nothing wider than the screen (scrollWidth %d, beyond: %s)'
          % (view, m['scrollWidth'], ', '.join(m['beyond']) or 'none'))


def output(driver, n):
    return driver.find_element(By.CSS_SELECTOR, '.output[data-number="%d"]' % n)


def shown_on(driver, n):
    return driver.execute_script(
        'const o = document.querySelector(\'.output[data-number="%d"]\'); return o ? o.dataset.on : null;' % n)


def visible_text(driver, element_id):
    return driver.execute_script(
        'const e = document.getElementById(arguments[0]); return e && !e.hidden ? e.textContent : "";', element_id)


def run(args):
    daemon = Daemon(args)
    driver = None
    try:
        daemon.prepare()
        if not check(daemon.start(), 'sorvikd serves the page at ' + daemon.url):
            print(daemon.errors())
            return
        driver = browser()
        driver.get(daemon.url)
        wait = WebDriverWait(driver, 10, poll_frequency=0.02)
        wait.until(lambda d: visible_text(d, 'sisselogimine'))
        check(True, 'without a session the page shows the login form')
        fits(driver, 'login form')

        # a wrong password: the error, and still no outputs
        driver.find_element(By.ID, 'parool').send_keys('vale parool')
        driver.find_element(By.ID, 'logisisse').click()
        wait.until(lambda d: visible_text(d, 'loginviga'))
        error = visible_text(driver, 'loginviga')
        check(error == 'Vale parool.', 'a wrong password shows the error ("%s")' % error)
        check(not driver.find_element(By.ID, 'juhtimine').is_displayed(), 'a wrong password shows no outputs')
        fits(driver, 'wrong password')

        driver.find_element(By.ID, 'parool').clear()
        driver.find_element(By.ID, 'parool').send_keys(PASSWORD)
        driver.find_element(By.ID, 'logisisse').click()
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, '.output')) == 8)
        names = [e.text for e in driver.find_elements(By.CSS_SELECTOR, '.output .name')]
        check(names == NAMES, 'logged in: the eight outputs by name (%s)' % names)
        wait.until(lambda d: 'töötab' in d.find_element(By.ID, 'port').text)
        check(True, 'the port is shown working: ' + driver.find_element(By.ID, 'port').text)
        # the page is never loaded again: this mark would go with it
        driver.execute_script('window.sorvikMark = 7;')

        # tap output 3: the relay K3 switches on the box
        check(daemon.relay_becomes(3, False), 'K3 is off before the tap')
        output(driver, 3).find_element(By.CSS_SELECTOR, '.switch').click()
        check(daemon.relay_becomes(3, True), 'a tap on output 3 switches relay K3 on')
        wait.until(lambda d: shown_on(d, 3) == '1')
        check('sees' in output(driver, 3).find_element(By.CSS_SELECTOR, '.what').text, 'output 3 shows "sees"')
        fits(driver, 'outputs')

        # output 5 from the shell: the page shows it within a second, without a reload
        r = daemon.shell(['--on', '5'])
        check(r.returncode == 0, 'sorvikd --on 5 (%s)' % r.stderr.strip())
        asked = time.monotonic()
        try:
            WebDriverWait(driver, 1.0, poll_frequency=0.01).until(lambda d: shown_on(d, 5) == '1')
            seen = time.monotonic() - asked
            check(True, 'the page shows output 5 on %.0f ms after the shell' % (seen * 1000))
        except Exception:
            check(False, 'the page shows output 5 on within 1 s of the shell')
        check(driver.execute_script('return window.sorvikMark;') == 7, 'the page was not loaded again')
        live = driver.execute_script('return document.body.dataset.live;')
        check(live == 'stream', 'the page follows the event stream, not its fallback of asking ("%s")' % live)
        check(daemon.relay_becomes(5, True), 'relay K5 is on')

        # STOP: every relay off, the page follows
        driver.find_element(By.ID, 'stop').click()
        check(daemon.relay_becomes(3, False) and daemon.relay_becomes(5, False), 'STOP switches K3 and K5 off')
        wait.until(lambda d: shown_on(d, 3) == '0' and shown_on(d, 5) == '0')
        check(True, 'after STOP the page shows outputs 3 and 5 off')

        # under the clock without switching times: the program's own refusal
        output(driver, 8).find_element(By.CSS_SELECTOR, '.auto').click()
        wait.until(lambda d: visible_text(d, 'viga'))
        refusal = visible_text(driver, 'viga')
        check(refusal.startswith('Automaatreziimi siirdumiseks peavad sisse- ja väljalülitumisajad olema'),
              '"Kella järgi" without switching times shows the refusal: "%s"' % refusal)
        check('automatic' not in output(driver, 8).get_attribute('class'), 'output 8 stays under manual control')

        # switching times: the program's refusal is shown as it gave it
        output(driver, 2).find_element(By.CSS_SELECTOR, '.edit').click()
        wait.until(lambda d: d.find_element(By.ID, 'ajad').is_displayed())
        set_slot(driver, 1, '07:30:00', '01.01.2020', '08:00:00', '01.01.2020')
        driver.find_element(By.ID, 'ajadsalvesta').click()
        wait.until(lambda d: visible_text(d, 'ajaviga'))
        refusal = visible_text(driver, 'ajaviga')
        check('ei lülitu kunagi' in refusal, 'a past date without "Iga päev" is refused: "%s"' % refusal)
        fits(driver, 'switching times with a refusal')
        driver.find_element(By.ID, 'igapaev').click()
        driver.find_element(By.ID, 'ajadsalvesta').click()
        wait.until(lambda d: not d.find_element(By.ID, 'ajad').is_displayed())
        check(True, 'a daily time is taken')

        if args.screenshot:
            # the picture for the README: a few outputs on, one under the clock
            for n in (1, 4):
                output(driver, n).find_element(By.CSS_SELECTOR, '.switch').click()
                wait.until(lambda d, n=n: shown_on(d, n) == '1')
            output(driver, 2).find_element(By.CSS_SELECTOR, '.auto').click()
            wait.until(lambda d: 'automatic' in output(d, 2).get_attribute('class'))
            driver.execute_script('window.scrollTo(0, 0);')
            time.sleep(0.3)
            driver.save_screenshot(args.screenshot)
            print('screenshot: ' + args.screenshot)

        # behind a proxy that holds the events back, the page asks for the state itself
        proxy = HoldingProxy(daemon.port)
        # the session cookie is the host's, whatever the port: the page opens logged in
        driver.get(proxy.url)
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, '.output')) == 8)
        try:
            WebDriverWait(driver, 6, poll_frequency=0.05).until(
                lambda d: d.execute_script('return document.body.dataset.live;') == 'poll')
            check(True, 'behind a buffering proxy the page asks for the state once a second')
        except Exception:
            check(False, 'behind a buffering proxy the page falls back to asking within 6 s')
        r = daemon.shell(['--on', '6'])
        try:
            WebDriverWait(driver, 3, poll_frequency=0.02).until(lambda d: shown_on(d, 6) == '1')
            check(True, 'behind the proxy the page still shows output 6 switched from the shell')
        except Exception:
            check(False, 'behind the proxy the page shows output 6 on within 3 s of the shell')
        check(not visible_text(driver, 'uhendus'), 'behind the proxy no connection is reported lost')
        proxy.close()
        driver.get(daemon.url)
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, '.output')) == 8)

        # logging out ends the session: a reload shows the login form again
        driver.find_element(By.ID, 'logivalja').click()
        wait.until(lambda d: visible_text(d, 'sisselogimine'))
        driver.refresh()
        wait.until(lambda d: visible_text(d, 'sisselogimine'))
        check(not driver.find_element(By.ID, 'juhtimine').is_displayed(),
              'after "Logi välja" a reload shows only the login form')
        driver.find_element(By.ID, 'parool').send_keys(PASSWORD)
        driver.find_element(By.ID, 'logisisse').click()
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, '.output')) == 8)

        driver.execute_script('window.sorvikMark = 7;')

        # the program goes: the page says the connection is lost
        daemon.stop()
        try:
            WebDriverWait(driver, 5, poll_frequency=0.05).until(lambda d: 'katkes' in visible_text(d, 'uhendus'))
            check(True, 'the program stopped: "%s"' % visible_text(driver, 'uhendus'))
        except Exception:
            check(False, 'the page says the connection is lost within 5 s of the program stopping')
        fits(driver, 'connection lost')
        code = daemon.process.returncode
        check(code == 0, 'sorvikd ended with 0 after SIGTERM (%s)' % code)
        report = [line for line in daemon.errors().splitlines()
                  if 'Sanitizer' in line or 'runtime error:' in line]
        check(not report, 'no sanitizer report from sorvikd (%s)' % '; '.join(report[:3]))

        # the program back: its sessions went with it, so the page that kept trying asks for the login
        check(daemon.start(), 'sorvikd starts again on the same port')
        try:
            WebDriverWait(driver, 15, poll_frequency=0.05).until(
                lambda d: visible_text(d, 'sisselogimine') and not visible_text(d, 'uhendus'))
            check(True, 'after the restart the page asks for the login, without a reload')
        except Exception:
            check(False, 'after the restart the page shows the login form within 15 s')
        check(driver.execute_script('return window.sorvikMark;') == 7, 'the page was still not loaded again')
        driver.find_element(By.ID, 'parool').send_keys(PASSWORD)
        driver.find_element(By.ID, 'logisisse').click()
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, '.output')) == 8 and shown_on(d, 6) == '1')
        check(True, 'logged in again: output 6 on, as the program stored it')

        severe = [e for e in driver.get_log('browser') if e['level'] == 'SEVERE'
                  and 'Failed to load resource' not in e['message'] and '/api/v1/events' not in e['message']]
        check(not severe, 'no script errors in the console (%s)' % json.dumps(severe, ensure_ascii=False))
    finally:
        if driver:
            driver.quit()
        if failures:
            print(daemon.errors())
        daemon.close()


def set_slot(driver, k, on_time, on_date, off_time, off_date):
    # typed as a user types them, in the program's own forms
    for name, text in (('onTime', on_time), ('onDate', on_date), ('offTime', off_time), ('offDate', off_date)):
        field = driver.find_element(By.NAME, name + str(k))
        field.clear()
        field.send_keys(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--sorvikd', required=True)
    parser.add_argument('--shim', required=True)
    parser.add_argument('--helper', required=True)
    parser.add_argument('--screenshot')
    args = parser.parse_args()
    run(args)
    print('%d failed' % len(failures) if failures else 'all passed')
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
