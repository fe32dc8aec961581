#!/usr/bin/python3
# An SMTP receiver on 127.0.0.1 for the e-mail channel's tests.
# Usage: smtp_receiver.py MODE CERT KEY OUTDIR, MODE one of
#   starttls  plain SMTP offering STARTTLS and requiring it before anything else
#   tls       TLS from the first byte (smtps)
#   plain     no TLS at all
# Prints its port on a line, then serves until standard input closes. Each message lands in
# OUTDIR/N.eml; each login and each message's envelope go to OUTDIR/log.
import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult

mode, cert, key, outdir = sys.argv[1:5]
log = open(os.path.join(outdir, "log"), "a", buffering=1)
count = 0


class Handler:
    async def handle_DATA(self, server, session, envelope):
        global count
        count += 1
        with open(os.path.join(outdir, "%d.eml" % count), "wb") as f:
            f.write(envelope.original_content)
        log.write("DATA from %s to %s\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos)))
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    login = auth_data.login.decode() if isinstance(auth_data.login, bytes) else auth_data.login
    password = auth_data.password
    if isinstance(password, bytes):
        password = password.decode()
    log.write("AUTH %s %s %s\n" % (mechanism, login, password))
    return AuthResult(success=True)


async def main():
    context = None
    if mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
    loop = asyncio.get_running_loop()
    if mode == "starttls":
        factory = lambda: SMTP(Handler(), hostname="localhost", tls_context=context,
                               require_starttls=True, authenticator=authenticator,
                               auth_require_tls=True)
        server = await loop.create_server(factory, "127.0.0.1", 0)
    elif mode == "tls":
        factory = lambda: SMTP(Handler(), hostname="localhost", authenticator=authenticator,
                               auth_require_tls=False)
        server = await loop.create_server(factory, "127.0.0.1", 0, ssl=context)
    else:
        factory = lambda: SMTP(Handler(), hostname="localhost", authenticator=authenticator,
                               auth_require_tls=False)
        server = await loop.create_server(factory, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    # Ends when the test closes our standard input (or ends).
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


asyncio.run(main())
