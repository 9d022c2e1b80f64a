#!/usr/bin/python3
"""A desktop notification service for tests: owns org.freedesktop.Notifications
on the session bus, writes every call it receives as one JSON line on standard
output, and emits ActionInvoked / NotificationClosed when standard input asks
("invoke ID ACTION", "close ID REASON")."""
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"

state = {"next_id": 1, "connection": None, "loop": None}


def report(record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def on_call(connection, sender, path, interface, method, params, invocation):
    args = params.unpack()
    if method == "Notify":
        app_name, replaces_id, icon, summary, body, actions, hints, timeout = args
        notification_id = replaces_id or state["next_id"]
        if not replaces_id:
            state["next_id"] += 1
        report({"call": "Notify", "id": notification_id, "app": app_name, "replaces": replaces_id,
                "summary": summary, "body": body, "actions": list(actions),
                "hints": sorted(hints.keys()), "timeout": timeout})
        invocation.return_value(GLib.Variant("(u)", (notification_id,)))
    elif method == "CloseNotification":
        report({"call": "CloseNotification", "id": args[0]})
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "icon-static"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("test-notifications", "tests", "1.0", "1.2")))


def emit(signal, values, signature):
    state["connection"].emit_signal(None, PATH, NAME, signal, GLib.Variant(signature, values))


def on_input(channel, condition):
    line = channel.readline()
    if not line:  # the test closed our input: it is done with us
        state["loop"].quit()
        return False
    words = line.split()
    if len(words) == 3 and words[0] == "invoke":
        emit("ActionInvoked", (int(words[1]), words[2]), "(us)")
    elif len(words) == 3 and words[0] == "close":
        emit("NotificationClosed", (int(words[1]), int(words[2])), "(uu)")
    return True


def on_bus(connection, name):
    state["connection"] = connection
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object(PATH, info, on_call, None, None)


def main():
    loop = state["loop"] = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda connection, name: report({"ready": True}),
                     lambda connection, name: (report({"lost": name}), loop.quit()))
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
    loop.run()


if __name__ == "__main__":
    main()
