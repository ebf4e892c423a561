#!/usr/bin/env python3
"""libostrel.so from Python through ctypes: the parameter record mirrors the C header at the
same offsets (64 bytes), and a simulator channel (type 4) delivers records and message 2 through
a Python callback. Usage: ostrel_ctypes_test.py <path of libostrel.so>. Exit status 0 on success."""
import ctypes
import sys
import threading
import time


class ComPortSettings(ctypes.Structure):
    _fields_ = [("Speed", ctypes.c_uint32), ("DataBits", ctypes.c_uint8), ("Parity", ctypes.c_uint8),
                ("StopBits", ctypes.c_uint8), ("Reserved", ctypes.c_uint8)]


class DecoderCreateParams(ctypes.Structure):
    _fields_ = [("FilterIndex", ctypes.c_uint32), ("Popravka", ctypes.c_float * 6),
                ("SpeedMeasurementPeriod", ctypes.c_uint32), ("AveragingFactor", ctypes.c_uint16),
                ("VneshnDatchSkor", ctypes.c_uint8), ("Reserved", ctypes.c_uint8 * 5),
                ("PortSettings", ctypes.POINTER(ComPortSettings)), ("ServerAddress", ctypes.c_char_p),
                ("ServerBasePortNumber", ctypes.c_uint32), ("ServerChannelNumber", ctypes.c_uint8),
                ("ComPortNumber", ctypes.c_uint8), ("MODBUS_DeviceAddress", ctypes.c_uint8),
                ("EthernetProtocolType", ctypes.c_uint8)]


class DecoderDataRecord(ctypes.Structure):
    _fields_ = [("Time", ctypes.c_double), ("Values", ctypes.c_float * 10)]


class HandlerMessageRecord(ctypes.Structure):
    _fields_ = [("Time", ctypes.c_double), ("Code", ctypes.c_uint8), ("Reserved", ctypes.c_uint8 * 7)]


DecoderHandler = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_size_t)

EXPECTED_OFFSETS = {
    "FilterIndex": 0, "Popravka": 4, "SpeedMeasurementPeriod": 28, "AveragingFactor": 32,
    "VneshnDatchSkor": 34, "Reserved": 35, "PortSettings": 40, "ServerAddress": 48,
    "ServerBasePortNumber": 56, "ServerChannelNumber": 60, "ComPortNumber": 61,
    "MODBUS_DeviceAddress": 62, "EthernetProtocolType": 63,
}


def main():
    lib = ctypes.CDLL(sys.argv[1])
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    check(ctypes.sizeof(DecoderCreateParams) == 64, "DecoderCreateParams is 64 bytes")
    for name, offset in EXPECTED_OFFSETS.items():
        check(getattr(DecoderCreateParams, name).offset == offset, f"{name} at {offset}")
    check(ctypes.sizeof(ComPortSettings) == 8, "ComPortSettings is 8 bytes")
    check(ctypes.sizeof(HandlerMessageRecord) == 16 and HandlerMessageRecord.Code.offset == 8,
          "HandlerMessageRecord")
    check(ctypes.sizeof(DecoderDataRecord) == 48, "DecoderDataRecord is 48 bytes")

    lib._DecoderCreate.restype = ctypes.c_void_p
    lib._DecoderCreate.argtypes = [ctypes.c_uint32, ctypes.c_uint8, DecoderHandler, ctypes.c_size_t,
                                   ctypes.POINTER(DecoderCreateParams)]
    for name in ("_DecoderOpen",):
        getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_uint8]
    lib._DecoderClose.argtypes = [ctypes.c_void_p]
    lib._DecoderGetCurrentTime.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]

    lock = threading.Lock()
    seen = {"data": 0, "message2": 0, "rising": True, "last": None, "closed": False, "after": 0}

    def on_event(event, record, user):
        with lock:
            if seen["closed"]:
                seen["after"] += 1
            if event == 100:
                r = ctypes.cast(record, ctypes.POINTER(DecoderDataRecord)).contents
                if seen["last"] is not None and not r.Time > seen["last"]:
                    seen["rising"] = False
                seen["last"] = r.Time
                seen["data"] += 1
            elif event == 103:
                m = ctypes.cast(record, ctypes.POINTER(HandlerMessageRecord)).contents
                if m.Code == 2:
                    seen["message2"] += 1
        return 0

    callback = DecoderHandler(on_event)  # kept alive until the handle is closed
    params = DecoderCreateParams(AveragingFactor=1, SpeedMeasurementPeriod=500)
    handle = lib._DecoderCreate(1, 4, callback, 0, ctypes.byref(params))
    check(handle is not None, "type 4 gives a handle")
    check(lib._DecoderCreate(1, 14, callback, 0, ctypes.byref(params)) is None, "type 14 gives null")
    if handle is not None:
        check(lib._DecoderOpen(handle, 1) == 0, "open")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            with lock:
                if seen["data"] >= 500 and seen["message2"] >= 1:
                    break
            time.sleep(0.01)
        now = ctypes.c_double(0)
        check(lib._DecoderGetCurrentTime(handle, ctypes.byref(now)) == 0 and now.value > 0, "clock")
        check(lib._DecoderClose(handle) == 0, "close")
        with lock:
            seen["closed"] = True
        check(lib._DecoderClose(handle) == 0, "second close")
        with lock:
            check(seen["data"] >= 500, f"records: {seen['data']}")
            check(seen["message2"] >= 1, "message 2")
            check(seen["rising"], "rising times")
            check(seen["after"] == 0, "no callback after the close")

    if failures:
        for f in failures:
            print("FAILED:", f)
        return 1
    print("ostrel ctypes client: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
