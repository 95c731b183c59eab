"""The board's serial line through termios: raw 8N1 at the board's speed, no
flow control. A reader thread keeps every byte with the host time it came,
so checks can wait for text and time it. Nothing here flushes the port: a
banner that came before the port was opened is still read."""
import os
import select
import termios
import threading
import time


class SerialError(Exception):
    pass


class SerialLine:
    def __init__(self, path, baud):
        speed = getattr(termios, f"B{baud}", None)
        if speed is None:
            raise SerialError(f"{baud} baud is not a speed this host's serial driver offers")
        try:
            self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError as e:
            raise SerialError(f"cannot open {path}: {e.strerror}") from None
        try:
            attrs = termios.tcgetattr(self.fd)
        except termios.error as e:
            os.close(self.fd)
            raise SerialError(f"{path} is not a serial port: {e}") from None
        attrs[0] = 0                                                   # iflag: no translation, no XON/XOFF
        attrs[1] = 0                                                   # oflag: bytes go out as they are
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL        # 8N1, no modem control, no RTS/CTS
        attrs[3] = 0                                                   # lflag: no echo, no line editing
        attrs[4] = attrs[5] = speed
        attrs[6][termios.VMIN] = 0
        attrs[6][termios.VTIME] = 0
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.baud = baud
        self.data = bytearray()
        self._times = []            # (offset of a chunk's first byte, host time it was read)
        self._lock = threading.Lock()
        self._stop = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while not self._stop:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 4096)
            except BlockingIOError:
                continue
            except OSError:
                time.sleep(0.05)    # a USB adapter unplugged; keep the data so far
                continue
            if chunk:
                now = time.monotonic()
                with self._lock:
                    self._times.append((len(self.data), now))
                    self.data += chunk

    def mark(self):
        """The offset from which the next expected bytes are looked for."""
        with self._lock:
            return len(self.data)

    def since(self, mark):
        with self._lock:
            return bytes(self.data[mark:])

    def arrival(self, offset):
        """Host time of the byte at `offset` (the read that brought it)."""
        with self._lock:
            when = None
            for start, t in self._times:
                if start > offset:
                    break
                when = t
            return when

    def wait_for(self, needle, timeout, mark=0):
        """Offset just past the first `needle` at or after `mark`, or None."""
        deadline = time.monotonic() + timeout
        while True:
            with self._lock:
                i = self.data.find(needle, mark)
            if i >= 0:
                return i + len(needle)
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.005)

    def write(self, data):
        """Sends `data`; returns the host time just before the first byte was
        handed over and when the driver said all of it had left."""
        start = time.monotonic()
        view = memoryview(data)
        deadline = start + 10 + len(data) * 20.0 / self.baud
        while view:
            try:
                n = os.write(self.fd, view)
                view = view[n:]
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise SerialError("the serial port takes no more output (flow control?)") from None
                select.select([], [self.fd], [], 0.05)
        try:
            termios.tcdrain(self.fd)
        except termios.error:
            pass
        return start, time.monotonic()

    def line_end(self, written, count):
        """When the last of `count` characters handed over by write() ended on
        the line: never before they could have been sent at the line's speed."""
        start, drained = written
        return max(start + count * 10.0 / self.baud, drained)

    def close(self):
        self._stop = True
        self._thread.join(timeout=1)
        os.close(self.fd)
