#!/usr/bin/python3
"""Runs a server (the arguments) for as long as the test that started it lives.

The server is stopped when standard input closes (the test ended, even by a crash) or when this
guard is asked to stop, and it is waited for: no daemon outlives the test.
"""
import signal
import subprocess
import sys


def main():
    server = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL)

    def stop(*_):
        if server.poll() is None:
            server.terminate()
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    while sys.stdin.buffer.read(4096):
        pass
    stop()


if __name__ == "__main__":
    main()
