#!/usr/bin/env python3
"""What the Python-driven runs share: a throwaway test CA, HTTPS servers on loopback
that answer the update request, and a started program with its output in a log.

As a command, it starts servers for the shell scripts and runs until it is ended:

    tavik_testkit.py serve --dir DIR [--servers trusted,untrusted,silent,tls11,wildcard,partial,held,busy]
                           [--server-names DNS:localhost,IP:127.0.0.1] [--body TEXT] [--record]

It makes the CA in DIR (ca.pem, ca.der, ca.key) and the certificates the servers
need, then writes the ports to DIR/ports in the order of --servers; with --record,
each request's head to DIR/request and its request line to the end of DIR/requests.
trusted serves the CA's certificate for the --server-names; untrusted a
self-signed one for localhost; silent accepts connections and never answers; tls11
offers nothing newer than TLS 1.1 (trusted certificate); wildcard and partial
serve the CA's certificates for *.tavik.test and w*.tavik.test; held is trusted but holds each reply
until DIR/release exists; busy answers every request with 503 (trusted certificate).
Without --body the reply depends on the domains= value (see scripted_reply).
"""
import argparse
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import warnings

LOOPBACK_HOSTS = ("127.0.0.1", "::1")
DEFAULT_SERVER_NAMES = ("DNS:localhost", "IP:127.0.0.1")


class TestCa:
    """A CA and the certificates it signs, made by the openssl CLI in folder; RSA-2048, two days.

    cert and key are its server certificate for server_names (subjectAltName entries)."""

    def __init__(self, folder, server_names=DEFAULT_SERVER_NAMES):
        self.folder = folder
        self.ca_cert = os.path.join(folder, "ca.pem")
        self.ca_key = os.path.join(folder, "ca.key")
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.ca_key, "-out", self.ca_cert,
                      "-days", "2", "-subj", "/CN=Tavik Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        # Windows' certificate store takes the CA in DER.
        with open(self.ca_cert) as pem, open(os.path.join(folder, "ca.der"), "wb") as der:
            der.write(ssl.PEM_cert_to_DER_cert(pem.read()))
        self.cert, self.key = self.issue("server", "localhost", server_names)

    def _openssl(self, *args):
        result = subprocess.run(["openssl", *args], capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise RuntimeError(f"openssl {args[0]} failed: {result.stderr}")

    def issue(self, stem, common_name, alt_names):
        """A server certificate signed by the CA: stem.pem and stem.key; gives both paths."""
        cert, key = (os.path.join(self.folder, stem + suffix) for suffix in (".pem", ".key"))
        csr, ext = (os.path.join(self.folder, stem + suffix) for suffix in (".csr", ".ext"))
        with open(ext, "w") as f:
            f.write(f"subjectAltName={','.join(alt_names)}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
        self._openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                      "-subj", f"/CN={common_name}")
        self._openssl("x509", "-req", "-in", csr, "-CA", self.ca_cert, "-CAkey", self.ca_key, "-CAcreateserial",
                      "-out", cert, "-days", "2", "-extfile", ext)
        return cert, key

    def self_signed(self, stem="self"):
        """A certificate for localhost that no CA vouches for."""
        cert, key = (os.path.join(self.folder, stem + suffix) for suffix in (".pem", ".key"))
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                      "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost")
        return cert, key


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def tls11_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # TLS 1.1 needs the lowest security level; the client's refusal is what is tested.
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.minimum_version = ssl.TLSVersion.MINIMUM_SUPPORTED
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # deprecated is the point here
        context.maximum_version = ssl.TLSVersion.TLSv1_1
    context.load_cert_chain(cert, key)
    return context


def text_reply(body):
    return b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(body) + body


def scripted_reply(target):
    """The reply by the domains= value: nochange -> no change, missing -> 404, unauthorized -> 401,
    chunked -> OK in chunks, truncated -> closed mid-body, anything else -> address changed."""
    domains = ""
    for part in urllib.parse.urlsplit(target).query.split("&"):
        if part.startswith("domains="):
            domains = part[len("domains="):]
    if domains == "missing":
        return b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
    if domains == "unauthorized":
        return b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"
    if domains == "truncated":
        return b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nOK\n203"
    body = b"OK\n203.0.113.7\n\nNOCHG" if domains == "nochange" else b"OK\n203.0.113.7\n\nUPDATED"
    if domains == "chunked":
        half = len(body) // 2
        chunks = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in (body[:half], body[half:]))
        return (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                + chunks + b"0\r\n\r\n")
    return text_reply(body)


def held_reply(release_path, reply=scripted_reply, patience=60):
    """reply, given only once release_path exists (or patience seconds have passed)."""
    def hold(target):
        for _ in range(patience * 20):
            if os.path.exists(release_path):
                break
            time.sleep(0.05)
        return reply(target)
    return hold


def unavailable_reply(target):
    return b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"


class LoopbackHttpsServer:
    """An HTTPS server on a free loopback port, one thread a connection.

    Records each request's head (heads) and target (targets), in record_dir too when given,
    then answers reply(target); with hang it answers nothing until close()."""

    def __init__(self, context, reply=scripted_reply, host="127.0.0.1", record_dir=None, hang=False):
        if host not in LOOPBACK_HOSTS:
            raise ValueError(f"{host} is not a loopback address")
        self.heads = []
        self.targets = []
        self.release = threading.Event()
        self._record_lock = threading.Lock()
        owner = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                owner._serve(self.request, context, reply, record_dir, hang)

        class Server(socketserver.ThreadingTCPServer):
            address_family = socket.AF_INET6 if ":" in host else socket.AF_INET
            daemon_threads = True
            allow_reuse_address = True

        self._server = Server((host, 0), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.1,), daemon=True)
        self._thread.start()

    def _serve(self, conn, context, reply, record_dir, hang):
        try:
            conn.settimeout(30)
            with context.wrap_socket(conn, server_side=True) as tls:
                head = b""
                while b"\r\n\r\n" not in head:
                    data = tls.recv(4096)
                    if not data:
                        break
                    head += data
                target = head.split(b" ")[1].decode("ascii", "replace") if b" " in head else "/"
                self._record(head, target, record_dir)
                if hang:
                    self.release.wait(60)
                    return
                tls.sendall(reply(target))
        except (OSError, ssl.SSLError):
            pass  # a client that refuses our certificate ends the handshake

    def _record(self, head, target, record_dir):
        with self._record_lock:
            if record_dir:
                with open(os.path.join(record_dir, "request"), "wb") as f:
                    f.write(head)
                with open(os.path.join(record_dir, "requests"), "ab") as f:
                    f.write(head.split(b"\r\n", 1)[0] + b"\n")
            self.heads.append(head)
            self.targets.append(target)

    def close(self):
        self.release.set()
        self._server.shutdown()
        self._server.server_close()


class Started:
    """A program started with its output and errors in one log file."""

    def __init__(self, args, log_path, env=None, cwd=None):
        self.log_path = log_path
        with open(log_path, "w") as log:
            self.process = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT, cwd=cwd)

    def exit_code(self, timeout):
        """The exit code, or None while it still runs after timeout seconds."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.process.poll() is None

    def output(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()


def print_logs(folder, file=sys.stderr):
    """Every *.log in folder, for a run that failed."""
    for name in sorted(os.listdir(folder)):
        if name.endswith(".log"):
            with open(os.path.join(folder, name), errors="replace") as log:
                print(f"--- {name}\n{log.read()}", file=file)


def serve(args):
    ca = TestCa(args.dir, args.server_names.split(","))
    reply = (lambda target: text_reply(args.body.encode())) if args.body is not None else scripted_reply
    ports = []
    servers = []

    def start(context, reply=reply):
        server = LoopbackHttpsServer(context, reply, record_dir=args.dir if args.record else None)
        servers.append(server)
        ports.append(server.port)

    trusted = ca.cert, ca.key
    for kind in args.servers.split(","):
        if kind == "trusted":
            start(tls_context(*trusted))
        elif kind == "untrusted":
            start(tls_context(*ca.self_signed()))
        elif kind == "silent":
            # The kernel completes the connection; nobody ever reads or writes on it.
            silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            silent.bind(("127.0.0.1", 0))
            silent.listen(8)
            ports.append(silent.getsockname()[1])
        elif kind == "tls11":
            start(tls11_context(*trusted))
        elif kind == "wildcard":
            start(tls_context(*ca.issue("wildcard", "*.tavik.test", ["DNS:*.tavik.test"])))
        elif kind == "partial":
            start(tls_context(*ca.issue("partial", "w*.tavik.test", ["DNS:w*.tavik.test"])))
        elif kind == "held":
            start(tls_context(*trusted), held_reply(os.path.join(args.dir, "release"), reply))
        elif kind == "busy":
            start(tls_context(*trusted), unavailable_reply)
        else:
            raise SystemExit(f"unknown server {kind}")
    with open(os.path.join(args.dir, "ports.tmp"), "w") as f:
        f.write(" ".join("%d" % p for p in ports) + "\n")
    os.replace(os.path.join(args.dir, "ports.tmp"), os.path.join(args.dir, "ports"))
    threading.Event().wait()


def main():
    parser = argparse.ArgumentParser(description="Loopback HTTPS servers with a throwaway test CA.")
    commands = parser.add_subparsers(dest="command", required=True)
    command = commands.add_parser("serve")
    command.add_argument("--dir", required=True, help="folder for the CA, the certificates, ports and requests")
    command.add_argument("--servers", default="trusted")
    command.add_argument("--server-names", default=",".join(DEFAULT_SERVER_NAMES),
                         help="subjectAltName entries of the certificate of trusted and tls11")
    command.add_argument("--body", help="answer every request with 200 and this body")
    # Off for the benchmark: two file writes a request show in its wall times.
    command.add_argument("--record", action="store_true", help="write each request to DIR/request and DIR/requests")
    serve(parser.parse_args())


if __name__ == "__main__":
    main()
