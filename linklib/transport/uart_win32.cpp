// The Windows serial interface for the serial transport: the port opened unshared for
// overlapped I/O, its settings in a DCB, and a receive thread that waits for received bytes
// with WaitCommEvent (EV_RXCHAR) and then reads what has come, while writes run on the
// requesting threads.
//
// Timeouts: reads return at once with the bytes that are there (interval MAXDWORD, no total
// timeout). The reassembly keeps partial frames, so there is no need to wait for a pause on
// the line. Writes are bounded by the port's write timeouts and by the wait that
// CKVSH_Uart::SendMsg passes in. The wait for bytes looks at the input queue again every
// kRecheckMs, in case a driver misses an arrival that raced with the start of the wait.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "uart_os.h"

namespace kvs {

namespace {
constexpr DWORD kReadSize = 65536;
constexpr DWORD kWriteMultiplierMs = 10;
constexpr DWORD kWriteConstantMs = 20;
constexpr DWORD kRecheckMs = 100;
// Failed reads or waits in a row after which the line counts as gone (an unplugged adapter).
constexpr int kFailuresForHangup = 3;
}  // namespace

struct SerialPort {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE stop = nullptr;       // manual reset: every later wait sees it
    HANDLE read_done = nullptr;  // completion of a read or of the wait for bytes
    HANDLE write_done = nullptr;
    // What the last read delivered and SerialRead has not handed out yet.
    std::unique_ptr<uint8_t[]> rx{new uint8_t[kReadSize]};
    DWORD rx_count = 0;
    DWORD rx_taken = 0;
};

bool UartDevicePath(const char* name, char* path, size_t size) {
    // "\\.\COM12": names above COM9 open only this way, and the rest take it as well.
    const bool device_path = name[0] == '\\' && name[1] == '\\';
    const int n = std::snprintf(path, size, "%s%s", device_path ? "" : "\\\\.\\", name);
    return n > 0 && static_cast<size_t>(n) < size;
}

SerialPort* SerialOpen(const char* path) {
    // Not shared: a port another program holds fails here, as on POSIX.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) {  // not a serial port
        CloseHandle(h);
        return nullptr;
    }
    auto* port = new SerialPort;
    port->handle = h;
    port->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    port->read_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    port->write_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!port->stop || !port->read_done || !port->write_done) {
        SerialClose(port);
        return nullptr;
    }
    SetupComm(h, kReadSize, kReadSize);
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.WriteTotalTimeoutMultiplier = kWriteMultiplierMs;
    t.WriteTotalTimeoutConstant = kWriteConstantMs;
    SetCommTimeouts(h, &t);
    SetCommMask(h, EV_RXCHAR);
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return port;
}

void SerialConfigure(SerialPort* port, const SerialSettings& s) {
    DCB now{};
    now.DCBlength = sizeof now;
    if (!GetCommState(port->handle, &now)) return;
    // Raw bytes: no end-of-file character, no null stripping, no error character, and a line
    // error never aborts the pending read. Flow control stays as the port had it.
    now.fBinary = TRUE;
    now.fNull = FALSE;
    now.fErrorChar = FALSE;
    now.fAbortOnError = FALSE;
    SetCommState(port->handle, &now);
    GetCommState(port->handle, &now);

    // Each chosen value is applied on its own, so that one the port refuses leaves the others
    // in force and the port keeps its own value for the refused one.
    auto apply = [&](auto change) {
        DCB want = now;
        change(want);
        if (SetCommState(port->handle, &want)) now = want;
    };
    if (s.baud) apply([&](DCB& d) { d.BaudRate = s.baud; });
    if (s.data_bits >= 5 && s.data_bits <= 8)
        apply([&](DCB& d) { d.ByteSize = static_cast<BYTE>(s.data_bits); });
    apply([&](DCB& d) { d.StopBits = s.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT; });
    apply([&](DCB& d) {
        d.Parity = s.parity == Parity::kOdd    ? ODDPARITY
                   : s.parity == Parity::kEven ? EVENPARITY
                                               : NOPARITY;
        d.fParity = s.parity != Parity::kNone;
    });
}

namespace {

// Waits for an overlapped operation on the port; cancels it when stop comes first or ms pass.
// WAIT_OBJECT_0 + 1: it completed (then *n holds its count); WAIT_OBJECT_0: stopped; else
// timed out or failed (the operation has been cancelled and is over).
DWORD Await(SerialPort* port, OVERLAPPED* ov, DWORD ms, DWORD* n, bool* ok) {
    HANDLE waits[2] = {port->stop, port->read_done};
    const DWORD r = WaitForMultipleObjects(2, waits, FALSE, ms);
    if (r == WAIT_OBJECT_0 + 1) {
        *ok = GetOverlappedResult(port->handle, ov, n, FALSE) != 0;
        return r;
    }
    CancelIoEx(port->handle, ov);
    GetOverlappedResult(port->handle, ov, n, TRUE);
    return r == WAIT_OBJECT_0 ? r : WAIT_TIMEOUT;
}

// Reads what has arrived, without waiting: the bytes read, or -1 when the read failed.
long ReadAvailable(SerialPort* port) {
    OVERLAPPED ov{};
    ResetEvent(port->read_done);
    ov.hEvent = port->read_done;
    DWORD got = 0;
    if (!ReadFile(port->handle, port->rx.get(), kReadSize, &got, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) return -1;
        bool ok = false;
        const DWORD r = Await(port, &ov, INFINITE, &got, &ok);
        if (r != WAIT_OBJECT_0 + 1) return 0;  // stopped: the caller sees the stop next
        if (!ok) return -1;
    }
    port->rx_count = got;
    port->rx_taken = 0;
    return static_cast<long>(got);
}

bool InputWaiting(SerialPort* port) {
    COMSTAT stat{};
    DWORD errors = 0;
    return ClearCommError(port->handle, &errors, &stat) && stat.cbInQue > 0;
}

}  // namespace

SerialWaitResult SerialWaitReadable(SerialPort* port) {
    int failures = 0;
    for (;;) {
        if (port->rx_taken < port->rx_count) return SerialWaitResult::kData;
        if (WaitForSingleObject(port->stop, 0) == WAIT_OBJECT_0) return SerialWaitResult::kStopped;
        const long got = ReadAvailable(port);
        if (got > 0) return SerialWaitResult::kData;
        if (got < 0) {
            ClearCommError(port->handle, nullptr, nullptr);
            if (++failures >= kFailuresForHangup) return SerialWaitResult::kHangup;
            continue;
        }
        // Nothing there: wait for the next received byte.
        OVERLAPPED ov{};
        ResetEvent(port->read_done);
        ov.hEvent = port->read_done;
        DWORD mask = 0, n = 0;
        if (WaitCommEvent(port->handle, &mask, &ov)) continue;
        if (GetLastError() != ERROR_IO_PENDING) {
            if (++failures >= kFailuresForHangup) return SerialWaitResult::kHangup;
            continue;
        }
        // Bytes that came between the read and the start of the wait.
        DWORD r;
        bool ok = false;
        if (InputWaiting(port)) {
            CancelIoEx(port->handle, &ov);
            GetOverlappedResult(port->handle, &ov, &n, TRUE);
            r = WAIT_TIMEOUT;
        } else {
            r = Await(port, &ov, kRecheckMs, &n, &ok);
        }
        if (r == WAIT_OBJECT_0) return SerialWaitResult::kStopped;
        if (r == WAIT_OBJECT_0 + 1 && !ok && ++failures >= kFailuresForHangup)
            return SerialWaitResult::kHangup;
        if (ok) failures = 0;
    }
}

long SerialRead(SerialPort* port, uint8_t* buf, size_t cap) {
    const DWORD left = port->rx_count - port->rx_taken;
    const DWORD n = cap < left ? static_cast<DWORD>(cap) : left;
    std::memcpy(buf, port->rx.get() + port->rx_taken, n);
    port->rx_taken += n;
    return static_cast<long>(n);
}

bool SerialWrite(SerialPort* port, const uint8_t* data, size_t n, unsigned ms) {
    OVERLAPPED w{};
    ResetEvent(port->write_done);
    w.hEvent = port->write_done;
    DWORD done = 0;
    if (WriteFile(port->handle, data, static_cast<DWORD>(n), &done, &w)) return done == n;
    if (GetLastError() != ERROR_IO_PENDING) return false;
    if (WaitForSingleObject(port->write_done, ms) != WAIT_OBJECT_0) {
        // The write must be over before its record on this stack goes away.
        CancelIoEx(port->handle, &w);
        GetOverlappedResult(port->handle, &w, &done, TRUE);
        return false;
    }
    return GetOverlappedResult(port->handle, &w, &done, FALSE) && done == n;
}

void SerialStop(SerialPort* port) { SetEvent(port->stop); }

bool SerialPauseUnlessStopped(SerialPort* port, unsigned ms) {
    return WaitForSingleObject(port->stop, ms) == WAIT_OBJECT_0;
}

void SerialClose(SerialPort* port) {
    if (!port) return;
    if (port->handle != INVALID_HANDLE_VALUE) CloseHandle(port->handle);
    for (HANDLE e : {port->stop, port->read_done, port->write_done})
        if (e) CloseHandle(e);
    delete port;
}

}  // namespace kvs
