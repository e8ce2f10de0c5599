#!/usr/bin/python3
"""A stand-in for the desktop portal's RemoteDesktop interface on a private
session bus, for tests of how the bridge behaves when the portal is slow:
sessions start at once with pointer and keyboard, and every Notify call is
printed on standard output as it arrives ("key 113 1", "button 272 0", ...).

With --stall KEYSYM the first NotifyKeyboardKeysym pressing that keysym gets
no reply ("stalled" is printed) until someone calls Release on
/kb/test (interface kb.test.FakePortal); then "released" is printed and that
call and everything after it are answered. With --refuse KEYSYM the first press
of that keysym is answered with an error.
"""
import argparse
import sys

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.RemoteDesktop"

XML = """
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="NotifyPointerMotion">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="d" direction="in"/><arg type="d" direction="in"/>
    </method>
    <method name="NotifyPointerButton">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <method name="NotifyPointerAxis">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="d" direction="in"/><arg type="d" direction="in"/>
    </method>
    <method name="NotifyPointerAxisDiscrete">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="in"/><arg type="i" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="kb.test.FakePortal">
    <method name="Release"/>
  </interface>
</node>
"""
SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>
"""


def say(line):
    print(line, flush=True)


class Portal:
    def __init__(self, connection, stall, refuse):
        self.connection = connection
        self.stall = stall
        self.refuse = refuse
        self.held = None  # the stalled call's invocation
        self.waiting = []  # calls that came after it, answered on release
        self.sessions = {}
        self.session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]

    def respond(self, request, results):
        self.connection.emit_signal(None, request, "org.freedesktop.portal.Request", "Response",
                                    GLib.Variant("(ua{sv})", (0, results)))

    def request_path(self, sender, options):
        token = options.get("handle_token", "t")
        return "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if interface == "kb.test.FakePortal":
            invocation.return_value(None)
            if self.held is not None:
                say("released")
                held, self.held = self.held, None
                held.return_value(None)
                for call in self.waiting:
                    self.answer(*call)
                self.waiting = []
            return
        say(self.describe(method, params))
        if self.held is not None:
            self.waiting.append((sender, method, params, invocation))
            return
        if method == "NotifyKeyboardKeysym" and params[3] == 1:
            if params[2] == self.stall:
                self.stall = None
                self.held = invocation
                say("stalled")
                return
            if params[2] == self.refuse:
                self.refuse = None
                invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "refused for the test")
                return
        self.answer(sender, method, params, invocation)

    def answer(self, sender, method, params, invocation):
        if method == "CreateSession":
            options = params[0]
            request = self.request_path(sender, options)
            session = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"),
                                            options.get("session_handle_token", "s"))
            if session not in self.sessions:
                self.sessions[session] = self.connection.register_object(
                    session, self.session_info, self.on_session_call, None, None)
            invocation.return_value(GLib.Variant("(o)", (request,)))
            GLib.idle_add(self.respond, request, {"session_handle": GLib.Variant("s", session)})
        elif method in ("SelectDevices", "Start"):
            options = params[-1]
            request = self.request_path(sender, options)
            invocation.return_value(GLib.Variant("(o)", (request,)))
            results = {"devices": GLib.Variant("u", 3)} if method == "Start" else {}
            GLib.idle_add(self.respond, request, results)
        else:
            invocation.return_value(None)

    def on_session_call(self, connection, sender, path, interface, method, params, invocation):
        say("Close")
        invocation.return_value(None)

    @staticmethod
    def describe(method, params):
        if method == "NotifyKeyboardKeysym":
            return "key %d %d" % (params[2], params[3])
        if method == "NotifyPointerButton":
            return "button %d %d" % (params[2], params[3])
        if method == "NotifyPointerMotion":
            return "motion %g %g" % (params[2], params[3])
        if method == "NotifyPointerAxisDiscrete":
            return "axis_discrete %d %d" % (params[2], params[3])
        if method == "NotifyPointerAxis":
            return "axis %g %g" % (params[2], params[3])
        return method

    def get_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 3 if name == "AvailableDeviceTypes" else 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stall", type=lambda v: int(v, 0))
    parser.add_argument("--refuse", type=lambda v: int(v, 0))
    args = parser.parse_args()
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(XML)

    def acquired(connection, name):
        say("ready")

    def bus(connection, name):
        portal = Portal(connection, args.stall, args.refuse)
        bus.portal = portal
        for interface in info.interfaces:
            connection.register_object(PATH, interface, portal.on_call, portal.get_property, None)

    def lost(connection, name):
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, PORTAL, Gio.BusNameOwnerFlags.NONE, bus, acquired, lost)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
