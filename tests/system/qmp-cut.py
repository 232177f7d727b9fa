# SPDX-License-Identifier: MIT
"""Cuts a VM's power from outside once a drive has been written far enough.

    qmp-cut.py SOCKET SERIAL_LOG MARK DRIVE OFFSET OUT

Connects to QEMU's QMP socket, waits until the guest's serial log holds
the line MARK (the guest is about to start the write under test), then
polls DRIVE's block statistics and, once a write has reached past byte
OFFSET of the drive (wr_highest_offset: the SD card model keeps no byte
counts, the block layer keeps this one for every drive), stops the VM at
once (the vCPU halts; the emulated disk completes the requests it had
been given), reads the statistics again and ends QEMU without letting the
guest do anything more. OUT gets "reached=N polls=N" (the highest byte
written, plus one). Exit status 0 when the cut was made, 1 when the VM
ended or MARK never came first.
"""
import json
import os
import socket
import sys
import time


def main():
    sock_path, log_path, mark, drive, want, out_path = sys.argv[1:7]
    want = int(want)
    deadline = time.monotonic() + 300
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    while True:
        try:
            sock.connect(sock_path)
            break
        except OSError:
            if time.monotonic() > deadline:
                return fail("no QMP socket at " + sock_path)
            time.sleep(0.02)
    stream = sock.makefile("rwb", buffering=0)

    def call(command):
        stream.write(json.dumps({"execute": command}).encode() + b"\n")
        while True:
            line = stream.readline()
            if not line:
                raise EOFError("QEMU closed its QMP socket")
            reply = json.loads(line)
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise RuntimeError(command + ": " + reply["error"].get("desc", "failed"))

    def written():
        for entry in call("query-blockstats"):
            if entry.get("device") == drive or entry.get("qdev") == drive:
                return entry["stats"].get("wr_highest_offset", 0)
        raise RuntimeError("no drive " + drive + " in the block statistics")

    try:
        stream.readline()  # the greeting
        call("qmp_capabilities")
        while True:
            try:
                with open(log_path, "rb") as log:
                    if mark.encode() in log.read():
                        break
            except FileNotFoundError:
                pass
            if time.monotonic() > deadline:
                return fail("the guest never printed " + mark)
            time.sleep(0.02)
        polls = 0
        while written() < want:
            polls += 1
            time.sleep(0.002)
        call("stop")
        with open(out_path, "w") as out:
            out.write("reached=%d polls=%d\n" % (written(), polls))
        try:
            call("quit")
        except EOFError:
            pass
        return 0
    except (EOFError, OSError) as e:
        return fail("the VM ended before the cut: %s" % e)
    except RuntimeError as e:
        return fail(str(e))


def fail(why):
    sys.stderr.write("qmp-cut: %s\n" % why)
    return 1


if __name__ == "__main__":
    sys.exit(main())
