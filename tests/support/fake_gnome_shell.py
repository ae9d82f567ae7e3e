#!/usr/bin/python3
"""Tesmor's GNOME Shell extension as the tests of the GNOME backend see it, on the bus in
DBUS_SESSION_BUS_ADDRESS: com.vorlake.Tesmor.Shell with a clip of the test's choice. Control
methods (com.vorlake.Tesmor.FakeShell): Copy(content a{say}) puts a clip up and emits
ClipboardChanged; SetReads(mode) makes ReadClipboard answer normally ("normal"), leave the bus
("vanish"), never answer ("silent"), answer TimedOut for image types ("slow-images"), Failed
for the password manager's hint ("failing-hints") or nothing for it ("empty-hints");
SetFront(appId, id) emits FrontWindowChanged; Act(name) emits Action; Calls() lists the calls
received as JSON (bytes as text). Ends with its bus, or after ten minutes at the latest.
"""
import json
import os

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "com.vorlake.Tesmor.Shell"
IFACE = "com.vorlake.Tesmor.Shell"
CONTROL = "com.vorlake.Tesmor.FakeShell"


class Refused(dbus.DBusException):
    def __init__(self, name, message):
        super().__init__(message, name=IFACE + ".Error." + name)


class Shell(dbus.service.Object):
    def __init__(self, bus, loop):
        super().__init__(bus, "/com/vorlake/Tesmor/Shell")
        self.loop = loop
        self.clip = {}
        self.reads = "normal"
        self.front = ("", 0)
        self.calls = []
        self.silent = []  # unanswered reads, kept so that they stay unanswered

    def record(self, method, *arguments):
        self.calls.append({"method": method, "arguments": arguments})

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return dbus.UInt32(1)

    @dbus.service.method(IFACE, in_signature="b")
    def SetLocked(self, locked):
        self.record("SetLocked", bool(locked))

    @dbus.service.method(IFACE, in_signature="s", out_signature="as")
    def ClipboardTypes(self, selection):
        self.record("ClipboardTypes", str(selection))
        return dbus.Array(self.clip.keys(), signature="s")

    @dbus.service.method(IFACE, in_signature="ssu", out_signature="ay", async_callbacks=("reply", "error"))
    def ReadClipboard(self, selection, mime, max_bytes, reply, error):
        self.record("ReadClipboard", str(mime), int(max_bytes))
        if self.reads == "vanish":
            os._exit(0)  # at once, the call unanswered
        if self.reads == "silent":
            self.silent.append(reply)
            return
        if self.reads == "failing-hints" and mime == "x-kde-passwordManagerHint":
            return error(Refused("Failed", "The clip could not be read"))
        if self.reads == "empty-hints" and mime == "x-kde-passwordManagerHint":
            return reply(dbus.ByteArray(b""))
        if self.reads == "slow-images" and mime.startswith("image/"):
            return error(Refused("TimedOut", "The program that copied did not hand the clip over"))
        if mime not in self.clip:
            return error(Refused("NotOffered", "The clipboard does not offer this type"))
        data = self.clip[mime]
        if len(data) > max_bytes:
            return error(Refused("TooLarge", "The clip is larger than the limit"))
        reply(dbus.ByteArray(data))

    @dbus.service.method(IFACE, in_signature="sa{say}")
    def SetClipboard(self, selection, content):
        self.record("SetClipboard", str(selection), {str(k): bytes(v).decode("utf-8", "replace") for k, v in content.items()})

    @dbus.service.method(IFACE, out_signature="sst")
    def ActiveWindow(self):
        self.record("ActiveWindow")
        return self.front[0], "a title", dbus.UInt64(self.front[1])

    @dbus.service.method(IFACE, in_signature="t", out_signature="b")
    def ActivateWindow(self, window_id):
        self.record("ActivateWindow", int(window_id))
        return True

    @dbus.service.method(IFACE, in_signature="b")
    def SendPasteKeys(self, terminal):
        self.record("SendPasteKeys", bool(terminal))

    @dbus.service.method(IFACE, in_signature="a(ssssbbb)b")
    def SetMenu(self, entries, locked):
        self.record("SetMenu", [[str(e[0]), str(e[1]), str(e[2]), str(e[3]), bool(e[4]), bool(e[5]), bool(e[6])] for e in entries],
                    bool(locked))

    @dbus.service.signal(IFACE, signature="s")
    def ClipboardChanged(self, selection):
        pass

    @dbus.service.signal(IFACE, signature="st")
    def FrontWindowChanged(self, app_id, window_id):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def Action(self, name):
        pass

    @dbus.service.method(CONTROL, in_signature="a{say}")
    def Copy(self, content):
        self.clip = {str(k): bytes(v) for k, v in content.items()}
        self.ClipboardChanged("clipboard")

    @dbus.service.method(CONTROL, in_signature="s")
    def SetReads(self, mode):
        self.reads = str(mode)

    @dbus.service.method(CONTROL, in_signature="st")
    def SetFront(self, app_id, window_id):
        self.front = (str(app_id), int(window_id))
        self.FrontWindowChanged(app_id, dbus.UInt64(window_id))

    @dbus.service.method(CONTROL, in_signature="s")
    def Act(self, name):
        self.Action(name)

    @dbus.service.method(CONTROL, out_signature="s")
    def Calls(self):
        return json.dumps(self.calls)


def main():
    DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    bus = dbus.SessionBus()
    bus.call_on_disconnection(lambda connection: loop.quit())
    shell = Shell(bus, loop)
    name = dbus.service.BusName(NAME, bus)  # owned while this reference lives
    GLib.timeout_add_seconds(600, loop.quit)
    loop.run()
    del name, shell


if __name__ == "__main__":
    main()
