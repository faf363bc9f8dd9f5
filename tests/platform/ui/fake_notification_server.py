#!/usr/bin/python3
# A desktop notification server on the bus of DBUS_SESSION_BUS_ADDRESS for the tests: it takes
# org.freedesktop.Notifications, answers Notify with increasing ids and writes one line per call
# to the file named by its argument ("Notify <app>|<summary>|<body>", "Close <id>"), then "ready".
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

LOG = open(sys.argv[1], 'a', buffering=1)


class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.next_id = 1

    @dbus.service.method('org.freedesktop.Notifications', in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = self.next_id
        self.next_id += 1
        LOG.write('Notify %s|%s|%s|%d\n' % (app, summary, body, nid))
        return nid

    @dbus.service.method('org.freedesktop.Notifications', in_signature='u', out_signature='')
    def CloseNotification(self, nid):
        LOG.write('Close %d\n' % nid)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName('org.freedesktop.Notifications', bus)
server = Server(bus)
LOG.write('ready\n')
GLib.MainLoop().run()
