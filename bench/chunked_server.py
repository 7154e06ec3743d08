"""What the streaming stand-ins of bench/ share: a threaded server on
127.0.0.1 that reads one request per connection and answers it with a
chunked body built once at start.

serve(pieces, burst, port, answer): `pieces` are the body's parts, one chunk
(and one send) each, as a live platform flushes; with `burst`, the body goes
in 64 KiB chunks instead. answer(sock, method, path, chunks) answers the request
(send_chunked and send_plain help) and returns False for a 404. Prints the
port, then serves until killed.
"""
import socket
import socketserver


def send_plain(sock, status, content_type, body):
    sock.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Type: " + content_type + b"\r\nContent-Length: "
                 + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)


def send_chunked(sock, headers, chunks):
    sock.sendall(b"HTTP/1.1 200 OK\r\n" + headers + b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
    for chunk in chunks:
        sock.sendall(b"%x\r\n%s\r\n" % (len(chunk), chunk))
    sock.sendall(b"0\r\n\r\n")


def serve(pieces, burst, port, answer):
    if burst:
        body = b"".join(pieces)
        pieces = [body[i:i + 65536] for i in range(0, len(body), 65536)]

    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = self.connection.recv(65536)
                if not chunk:
                    return
                head += chunk
            method, path, _ = head.split(b"\r\n", 1)[0].decode().split(" ", 2)
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if not answer(self.connection, method, path.split("?")[0], pieces):
                self.connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")

    class Server(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    srv = Server(("127.0.0.1", port), Handler)
    print(srv.server_address[1], flush=True)
    srv.serve_forever()
