#!/usr/bin/env python3
"""HTTPS servers on 127.0.0.1 for the Windows build's update-call tests.

Usage: loopback_https_server.py TRUSTED_CERT TRUSTED_KEY UNTRUSTED_CERT UNTRUSTED_KEY STATE_DIR

Writes the ports to STATE_DIR/ports ("trusted untrusted silent"), each request's
head to STATE_DIR/request and its request line to the end of STATE_DIR/requests. The silent port accepts connections and never answers.
The reply depends on the domains= value: ok -> address changed, nochange -> no
change, missing -> 404, chunked -> OK in chunks, truncated -> closed mid-body.
"""
import os
import socket
import ssl
import sys
import threading
import urllib.parse


def reply_for(target):
    query = urllib.parse.urlsplit(target).query
    domains = ''
    for part in query.split('&'):
        if part.startswith('domains='):
            domains = part[len('domains='):]
    if domains == 'missing':
        return b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n'
    if domains == 'nochange':
        body = b'OK\n203.0.113.7\n\nNOCHG'
    else:
        body = b'OK\n203.0.113.7\n\nUPDATED'
    if domains == 'truncated':
        return b'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nOK\n203'
    if domains == 'chunked':
        half = len(body) // 2
        chunks = b''.join(b'%x\r\n%s\r\n' % (len(p), p) for p in (body[:half], body[half:]))
        return b'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n' + chunks + b'0\r\n\r\n'
    return b'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n' % len(body) + body


def serve(listener, context, state_dir):
    while True:
        conn, _ = listener.accept()
        try:
            conn.settimeout(30)
            with context.wrap_socket(conn, server_side=True) as tls:
                head = b''
                while b'\r\n\r\n' not in head:
                    data = tls.recv(4096)
                    if not data:
                        break
                    head += data
                with open(os.path.join(state_dir, 'request'), 'wb') as f:
                    f.write(head)
                with open(os.path.join(state_dir, 'requests'), 'ab') as f:
                    f.write(head.split(b'\r\n', 1)[0] + b'\n')
                target = head.split(b' ')[1].decode('ascii', 'replace') if b' ' in head else '/'
                tls.sendall(reply_for(target))
        except (OSError, ssl.SSLError):
            pass  # a client that refuses our certificate ends the handshake


def main():
    trusted_cert, trusted_key, untrusted_cert, untrusted_key, state_dir = sys.argv[1:6]
    ports = []
    threads = []
    for cert, key in ((trusted_cert, trusted_key), (untrusted_cert, untrusted_key)):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(('127.0.0.1', 0))
        listener.listen(8)
        ports.append(listener.getsockname()[1])
        thread = threading.Thread(target=serve, args=(listener, context, state_dir), daemon=True)
        thread.start()
        threads.append(thread)
    # The kernel completes the connection; nobody ever reads or writes on it.
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.bind(('127.0.0.1', 0))
    silent.listen(8)
    ports.append(silent.getsockname()[1])
    with open(os.path.join(state_dir, 'ports.tmp'), 'w') as f:
        f.write('%d %d %d\n' % tuple(ports))
    os.replace(os.path.join(state_dir, 'ports.tmp'), os.path.join(state_dir, 'ports'))
    for thread in threads:
        thread.join()


if __name__ == '__main__':
    main()
