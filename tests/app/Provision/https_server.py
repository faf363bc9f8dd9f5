#!/usr/bin/python3
# A provisioning server for the tests: HTTPS on the given address, answering from a routes file
# (JSON, read again for every request) and logging every request (path, Authorization) as one
# JSON line. Prints "PORT <n>" once it listens.
#   https_server.py ADDRESS CERT KEY ROUTES LOG
# A route: {"status": 200, "body_file": path | "body": text, "auth": true (401 Basic until the
# default credential) or the expected Authorization header, "location": url, "chunked": true, "cut": true (drop the connection mid-body)}
import http.server
import json
import socketserver
import ssl
import sys

ADDRESS, CERT, KEY, ROUTES, LOG = sys.argv[1:6]
EXPECTED = 'Basic S2F2ZWxvdnVtbzpwNW13MmthOXpl'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        auth = self.headers.get('Authorization')
        with open(LOG, 'a') as log:
            log.write(json.dumps({'path': self.path, 'auth': auth}) + '\n')
        with open(ROUTES) as f:
            route = json.load(f).get(self.path, {'status': 404, 'body': 'not found'})
        expected = route['auth'] if isinstance(route.get('auth'), str) else EXPECTED
        if route.get('auth') and auth != expected:
            self.send('401', b'denied', {'WWW-Authenticate': 'Basic realm="providers"'})
            return
        body = route.get('body', '').encode()
        if 'body_file' in route:
            with open(route['body_file'], 'rb') as f:
                body = f.read()
        headers = {}
        if 'location' in route:
            headers['Location'] = route['location']
        if route.get('cut'):
            self.send_response(route.get('status', 200))
            self.send_header('Content-Length', str(len(body) + 1000))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if route.get('chunked'):
            self.send_response(route.get('status', 200))
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            for i in range(0, len(body), 4096):
                part = body[i:i + 4096]
                self.wfile.write(b'%x\r\n%s\r\n' % (len(part), part))
            self.wfile.write(b'0\r\n\r\n')
            return
        self.send(str(route.get('status', 200)), body, headers)

    def send(self, status, body, headers):
        self.send_response(int(status))
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server((ADDRESS, 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print('PORT %d' % server.server_address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
