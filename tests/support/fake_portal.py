#!/usr/bin/python3
"""A desktop portal with only the Screenshot interface, for the tests, on the bus in
DBUS_SESSION_BUS_ADDRESS. Its next answer is set with org.tesmor.FakePortal.SetAnswer(mode, path):
"picture" answers success with PATH as the picture's uri, "cancel" answers 1 (cancelled), "vanish"
leaves the bus without answering. Calls() lists the Screenshot calls as JSON. Ends with its bus,
or after ten minutes at the latest.
"""
import json

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, loop):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.loop = loop
        self.answer = ("picture", "")
        self.calls = []

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == "org.freedesktop.portal.Screenshot" and name == "version":
            return dbus.UInt32(2, variant_level=1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method("org.freedesktop.portal.Screenshot", in_signature="sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Screenshot(self, parent, options, sender):
        token = str(options.get("handle_token", "fake"))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        self.calls.append({"parent": str(parent), "interactive": bool(options.get("interactive", False)),
                           "handle_token": token})
        request = Request(self.bus, path)
        mode, picture = self.answer

        def respond():
            if mode == "picture":
                request.Response(dbus.UInt32(0), {"uri": dbus.String("file://" + picture, variant_level=1)})
            elif mode == "cancel":
                request.Response(dbus.UInt32(1), dbus.Dictionary({}, signature="sv"))
            else:
                self.loop.quit()
            request.remove_from_connection()
            return False

        # Answers once the call has returned, as a portal does when the person has chosen.
        GLib.idle_add(respond)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.tesmor.FakePortal", in_signature="ss")
    def SetAnswer(self, mode, picture):
        self.answer = (str(mode), str(picture))

    @dbus.service.method("org.tesmor.FakePortal", out_signature="s")
    def Calls(self):
        return json.dumps(self.calls)


def main():
    DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    bus = dbus.SessionBus()
    bus.call_on_disconnection(lambda connection: loop.quit())
    portal = Portal(bus, loop)
    name = dbus.service.BusName(PORTAL, bus)  # owned while this reference lives
    GLib.timeout_add_seconds(600, loop.quit)
    loop.run()
    del name, portal


if __name__ == "__main__":
    main()
