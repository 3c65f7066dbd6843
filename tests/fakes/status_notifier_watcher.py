#!/usr/bin/python3
"""A minimal StatusNotifierWatcher for the tests: a panel's side of the tray protocol, without a
panel. It owns org.kde.StatusNotifierWatcher on the session bus, accepts registrations and prints
one line per event on standard output:

    ready
    registered <sender's unique name> <service as given>
    unregistered <service>

An item counts as gone when its service name (or the sender, for a path-only service) leaves the
bus. Runs until killed. Needs PyGObject (python3-gi).
"""

import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = {}  # service -> name watch id


def say(*words):
    print(*words, flush=True)


def item_gone(connection, name, service):
    Gio.bus_unwatch_name(items.pop(service))
    connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                           "StatusNotifierItemUnregistered", GLib.Variant("(s)", (service,)))
    say("unregistered", service)


def on_method_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = parameters.unpack()
        bus_name = service if not service.startswith("/") else sender
        if service in items:
            Gio.bus_unwatch_name(items.pop(service))
        items[service] = Gio.bus_watch_name_on_connection(
            connection, bus_name, Gio.BusNameWatcherFlags.NONE, None,
            lambda conn, name, s=service: item_gone(conn, name, s))
        connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        say("registered", sender, service)
    invocation.return_value(None)


def on_get_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", sorted(items))
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def main():
    loop = GLib.MainLoop()
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    interface = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    connection.register_object("/StatusNotifierWatcher", interface, on_method_call,
                               on_get_property, None)

    def acquired(conn, name):
        say("ready")

    def lost(conn, name):
        say("lost the watcher's name")
        loop.quit()

    Gio.bus_own_name_on_connection(connection, "org.kde.StatusNotifierWatcher",
                                   Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
