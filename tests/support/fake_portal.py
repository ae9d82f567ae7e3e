#!/usr/bin/python3
"""A desktop portal with the Screenshot and GlobalShortcuts interfaces, for the tests, on the bus
in DBUS_SESSION_BUS_ADDRESS. Its next answer is set with org.tesmor.FakePortal.SetAnswer(mode,
path): "picture" answers success with PATH as the picture's uri (a BindShortcuts: the keys bound),
"cancel" answers 1 (cancelled), "vanish" leaves the bus without answering. Calls() lists the
Screenshot, CreateSession, BindShortcuts and session Close calls as JSON; Press(id) and
PressIn(session, id) emit Activated as a key press would. Ends with its bus, or after ten minutes
at the latest.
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


class Session(dbus.service.Object):
    def __init__(self, bus, path, calls):
        super().__init__(bus, path)
        self.calls = calls
        self.path = path

    @dbus.service.method("org.freedesktop.portal.Session")
    def Close(self):
        self.calls.append({"method": "Close", "session": self.path})
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, loop):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.loop = loop
        self.answer = ("picture", "")
        self.calls = []
        self.sessions = {}
        self.bound_session = "/"

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == "org.freedesktop.portal.Screenshot" and name == "version":
            return dbus.UInt32(2, variant_level=1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method("org.freedesktop.portal.Screenshot", in_signature="sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Screenshot(self, parent, options, sender):
        self.calls.append({"parent": str(parent), "interactive": bool(options.get("interactive", False)),
                           "handle_token": str(options.get("handle_token", "fake"))})
        return self.request(sender, options, lambda: {"uri": dbus.String("file://" + self.answer[1], variant_level=1)})

    def request(self, sender, options, answer):
        """Makes the request object of a call and answers it once the call has returned, as a
        portal does when the person has chosen; `answer` gives the results of a success."""
        token = str(options.get("handle_token", "fake"))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)
        mode = self.answer[0]

        def respond():
            if mode == "cancel":
                request.Response(dbus.UInt32(1), dbus.Dictionary({}, signature="sv"))
            elif mode == "vanish":
                self.loop.quit()
            else:
                request.Response(dbus.UInt32(0), dbus.Dictionary(answer(), signature="sv"))
            request.remove_from_connection()
            return False

        GLib.idle_add(respond)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.freedesktop.portal.GlobalShortcuts", in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender):
        path = "/org/freedesktop/portal/desktop/session/%s/%s" % (sender[1:].replace(".", "_"),
                                                                  str(options.get("session_handle_token", "fake")))
        self.calls.append({"method": "CreateSession", "session": path})

        def created():
            self.sessions[path] = Session(self.bus, path, self.calls)
            return {"session_handle": dbus.String(path, variant_level=1)}
        # The session is made with the answer: it exists only when the request succeeds.
        return self.request(sender, options, created)

    @dbus.service.method("org.freedesktop.portal.GlobalShortcuts", in_signature="oa(sa{sv})sa{sv}",
                         out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender):
        listed = [{"id": str(shortcut_id), "description": str(properties.get("description", "")),
                   "preferred_trigger": str(properties.get("preferred_trigger", ""))}
                  for shortcut_id, properties in shortcuts]
        self.calls.append({"method": "BindShortcuts", "session": str(session), "shortcuts": listed})
        self.bound_session = str(session)

        def bound():
            return {"shortcuts": dbus.Array([(s["id"], {"description": s["description"],
                                                        "trigger_description": s["preferred_trigger"]})
                                             for s in listed], signature="(sa{sv})", variant_level=1)}
        return self.request(sender, options, bound)

    @dbus.service.signal("org.freedesktop.portal.GlobalShortcuts", signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.method("org.tesmor.FakePortal", in_signature="s")
    def Press(self, shortcut_id):
        self.PressIn(self.bound_session, shortcut_id)

    @dbus.service.method("org.tesmor.FakePortal", in_signature="ss")
    def PressIn(self, session, shortcut_id):
        self.Activated(dbus.ObjectPath(session), shortcut_id, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))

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
