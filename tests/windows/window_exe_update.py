"""The window under Wine against a local update site over HTTPS with a test
CA: what the check shows for each reply the site gives.
"""
import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading

import bridge_exe_support as base
from window_exe_support import (CHECK_UPDATES, DEADLINE, OK, POPUP, POPUP_TEXT, SETTINGS, SETTINGS_BUTTON,
                                UPDATE_SITE, YES, Driver, WindowCase, wait_until)


def make_certificates(folder):
    """A test authority, a certificate it signs for localhost (a DNS name:
    Wine ignores IP addresses in certificates), and a self-signed one that
    nothing trusts."""
    def openssl(*args):
        done = subprocess.run(["openssl"] + list(args), cwd=folder, capture_output=True, timeout=DEADLINE)
        if done.returncode != 0:
            raise AssertionError(f"openssl {args}: {done.stderr!r}")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=KelvoroBridge test authority")
    openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der")
    with open(os.path.join(folder, "site.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "site.key", "-out", "site.csr", "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "site.pem", "-days", "2", "-extfile", "site.ext")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "stranger.key", "-out", "stranger.pem",
            "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost")
    return {name: os.path.join(folder, name) for name in ("ca.der", "site.pem", "site.key", "stranger.pem",
                                                           "stranger.key")}


class UpdateSite:
    """An HTTPS server on 127.0.0.1 whose answer to the next request is set by
    the test: a manifest, an error status, a redirect, or silence."""

    def __init__(self, certs):
        self.answer = ("json", {"version": "1.0.0"})
        self.requests = []
        self.release = threading.Event()  # ends the silent answers
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                site.requests.append((self.path, self.headers.get("User-Agent")))
                kind, value = site.answer if self.path != "/moved" else ("json", {"version": "1.0.0"})
                if kind == "silent":
                    site.release.wait(DEADLINE)
                    return
                if kind == "redirect":
                    self.send_response(302)
                    self.send_header("Location", value)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = json.dumps(value).encode() if kind == "json" else b"server trouble"
                self.send_response(200 if kind == "json" else value)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        trusted = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        trusted.load_cert_chain(certs["site.pem"], certs["site.key"])
        stranger = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        stranger.load_cert_chain(certs["stranger.pem"], certs["stranger.key"])

        def pick_certificate(connection, server_name, context):
            if site.answer[0] == "stranger":
                connection.context = stranger
        trusted.sni_callback = pick_certificate
        self.server.socket = trusted.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


class Update(WindowCase):
    """The update check of the test program that asks a local site."""

    program = UPDATE_SITE

    @classmethod
    def setUpClass(cls):
        cls.cert_dir = tempfile.mkdtemp(prefix="kb-update-")
        cls.certs = make_certificates(cls.cert_dir)
        # The prefix trusts the test authority from now on (one prefix per stage).
        Driver(cls.cert_dir)(("add-root", base.windows_path(cls.certs["ca.der"])))
        cls.site = UpdateSite(cls.certs)
        cls.browser = os.path.join(cls.cert_dir, "browser.txt")
        cls.extra_env = {"KB_UPDATE_BASE_URL": f"https://localhost:{cls.site.port}/kelvoro",
                         "KB_BROWSER_RECORD": base.windows_path(cls.browser)}
        super().setUpClass()
        cls.drive(("click", cls.hwnd, SETTINGS_BUTTON))
        cls.settings = cls.drive.one("window", SETTINGS, "Settings")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.site.close()
        shutil.rmtree(cls.cert_dir, ignore_errors=True)

    def check(self, answer, title, button=OK):
        self.site.answer = answer
        self.drive(("click", self.settings, CHECK_UPDATES))
        return self.dialog(title, button)

    def test_newer_version_asks_and_yes_opens_the_download_page(self):
        message = self.check(("json", {"version": "1.1", "download_url": "https://example.invalid/get"}),
                             "Mise à jour disponible", YES)
        self.assertEqual(message, "Une nouvelle version (v1.1) de Kelvoro est disponible !\n\n"
                                  "Voulez-vous ouvrir le site pour télécharger la dernière version ?")
        wait_until(lambda: base.read(self.browser) == "https://example.invalid/get\n", "the browser's record")
        self.assertEqual(self.site.requests[-1], ("/kelvoro/version.json", "KelvoroClient/1.0"))
        # An https redirect is followed.
        self.check(("redirect", f"https://localhost:{self.site.port}/moved"), "Mise à jour")
        self.assertEqual(self.site.requests[-1][0], "/moved")

    def test_same_or_older_version_is_up_to_date(self):
        for version in ("1.0.0", "1.0", "0.9.9"):
            self.assertEqual(self.check(("json", {"version": version}), "Mise à jour"),
                             "Vous utilisez déjà la dernière version de KelvoroBridge (v1.0.0).", version)

    def test_failures_end_in_the_connection_error(self):
        failure = ("Impossible de contacter le serveur de mise à jour.\n\n"
                   "Veuillez vérifier votre connexion internet et réessayer.")
        plain = socket.socket()
        self.addCleanup(plain.close)
        plain.bind(("127.0.0.1", 0))
        for answer in (("status", 500), ("json", {"version": 2}), ("stranger", None),
                       ("redirect", f"http://127.0.0.1:{plain.getsockname()[1]}/version.json")):
            self.assertEqual(self.check(answer, "Erreur de connexion"), failure, answer)
        self.program_process.wait_for_output("[ERROR] Error checking for updates: ")

    def test_no_answer_times_out_into_the_connection_error(self):
        self.site.answer = ("silent", None)
        self.drive(("click", self.settings, CHECK_UPDATES))
        popup = self.drive.one("window", POPUP, "Mise à jour")
        self.assertEqual(self.text(POPUP_TEXT, popup), "Recherche de mises à jour en cours...")
        # WinHTTP gives up after 5 s without progress.
        message = self.dialog("Erreur de connexion")
        self.assertTrue(message.startswith("Impossible de contacter"), message)
        self.drive(("hidden", popup))
        self.site.release.set()


