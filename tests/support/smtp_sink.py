#!/usr/bin/python3
"""An SMTP peer for the tests: AUTH PLAIN/LOGIN, optional STARTTLS, keeps every message as received.
As a real server may, it refuses the recipients given with --refuse-rcpt at RCPT, and a message to
one of --refuse-data after its data, with a reply of two lines."""
import argparse, asyncio, os, ssl, sys, time
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Keep:
    def __init__(self, folder, refuse_rcpt, refuse_data):
        self.folder = folder
        self.count = 0
        self.refuse_rcpt = set(refuse_rcpt)
        self.refuse_data = set(refuse_data)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refuse_rcpt:
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.refuse_data.intersection(envelope.rcpt_tos):
            return "554-5.7.1 Message refused:\r\n554 5.7.1 it looks like spam"
        self.count += 1
        name = os.path.join(self.folder, "%06d.eml" % self.count)
        with open(name + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(name + ".rcpt", "w") as f:
            f.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
        os.rename(name + ".tmp", name)
        return "250 OK"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--user", default="sorvik")
    p.add_argument("--password", default="salasona")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--refuse-rcpt", action="append", default=[])
    p.add_argument("--refuse-data", action="append", default=[])
    a = p.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == a.user \
            and auth_data.password.decode() == a.password
        return AuthResult(success=ok)

    kwargs = dict(auth_required=True, auth_require_tls=bool(a.cert), authenticator=authenticator)
    if a.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)
        kwargs.update(tls_context=context, require_starttls=True)
    controller = Controller(Keep(a.dir, a.refuse_rcpt, a.refuse_data), hostname="127.0.0.1", port=a.port, **kwargs)
    controller.start()
    print("READY", flush=True)
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
