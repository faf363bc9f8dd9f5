#!/usr/bin/python3
# The desktop's services on the bus of DBUS_SESSION_BUS_ADDRESS for the tests, each writing one
# line per event to the file named by the argument, then "ready":
# - a notification server (org.freedesktop.Notifications): Notify answers increasing ids
#   ("Notify <app>|<summary>|<body>|<id>", then "Actions <id>|<key>=<text>,..." and
#   "Hints <id>|<name>=<value>,..." sorted by name), CloseNotification ("Close <id>");
#   GetCapabilities offers "actions" unless the test-only SetActions(false); the test-only
#   InvokeAction(id, key) sends ActionInvoked then NotificationClosed (reason 2), as a click does;
#   the test-only SetNotifyDelay(ms) makes Notify answer that late, as a busy desktop does;
# - a tray watcher (org.kde.StatusNotifierWatcher): RegisterStatusNotifierItem ("Item <service>"),
#   then the item's properties, read again on each of its New* signals
#   ("Props <service>|<Status>|<Title>|<tool tip text>|<icon width>x<height>|<icon hash>");
#   and the entries of its menu ("Menu <service>|<label>=<id>,..."); the test-only methods
#   ActivateItems calls Activate on every item ("Activated <service>") and ClickMenu clicks the
#   entry of that label in every item's menu ("Clicked <label>"); an item whose service leaves the
#   bus is dropped, as a desktop's watcher does; SetWatcherPresent(false) gives up
#   the watcher's name (the tray goes away, "Watcher gone"), SetWatcherPresent(true) takes it again
#   ("Watcher back"); its property IsStatusNotifierHostRegistered is true unless SetHostPresent(false);
# - a music player (org.mpris.MediaPlayer2.kvtest): its PlaybackStatus is "Stopped" until the
#   test-only SetPlaying(true) makes it "Playing"; Pause ("Mpris Pause") makes it "Paused" and
#   Play ("Mpris Play") "Playing".
import sys
import zlib

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

LOG = open(sys.argv[1], 'a', buffering=1)
ITEM = 'org.kde.StatusNotifierItem'
MENU = 'com.canonical.dbusmenu'


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.next_id = 1
        self.actions = True
        self.notify_delay_ms = 0

    @dbus.service.method('org.freedesktop.Notifications', in_signature='susssasa{sv}i', out_signature='u',
                         async_callbacks=('reply', 'error'))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, reply, error):
        nid = self.next_id
        self.next_id += 1
        LOG.write('Notify %s|%s|%s|%d\n' % (app, summary, body, nid))
        LOG.write('Actions %d|%s\n' % (nid, ','.join('%s=%s' % (actions[i], actions[i + 1])
                                                     for i in range(0, len(actions) - 1, 2))))
        LOG.write('Hints %d|%s\n' % (nid, ','.join('%s=%s' % (k, hints[k]) for k in sorted(hints))))
        if self.notify_delay_ms == 0:
            reply(dbus.UInt32(nid))
            return

        def late():
            LOG.write('Answered %d\n' % nid)
            reply(dbus.UInt32(nid))
            return False
        GLib.timeout_add(self.notify_delay_ms, late)

    @dbus.service.method('org.kavelo.Test', in_signature='u', out_signature='')
    def SetNotifyDelay(self, delay_ms):
        self.notify_delay_ms = int(delay_ms)

    @dbus.service.method('org.freedesktop.Notifications', in_signature='u', out_signature='')
    def CloseNotification(self, nid):
        LOG.write('Close %d\n' % nid)

    @dbus.service.method('org.freedesktop.Notifications', in_signature='', out_signature='as')
    def GetCapabilities(self):
        LOG.write('Capabilities\n')
        return ['body', 'actions'] if self.actions else ['body']

    @dbus.service.method('org.kavelo.Test', in_signature='b', out_signature='')
    def SetActions(self, offered):
        self.actions = bool(offered)

    @dbus.service.method('org.kavelo.Test', in_signature='us', out_signature='')
    def InvokeAction(self, nid, key):
        self.ActionInvoked(dbus.UInt32(nid), key)
        self.NotificationClosed(dbus.UInt32(nid), dbus.UInt32(2))

    @dbus.service.signal('org.freedesktop.Notifications', signature='us')
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal('org.freedesktop.Notifications', signature='uu')
    def NotificationClosed(self, nid, reason):
        pass


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/StatusNotifierWatcher')
        self.bus = bus
        self.items = []
        self.menus = {}
        self.watches = {}
        self.host = True

    def read_props(self, service):
        def done(props):
            pixmaps = props.get('IconPixmap', [])
            size, digest = ('0x0', 0)
            if pixmaps:
                width, height, data = pixmaps[0]
                size, digest = ('%dx%d' % (width, height), zlib.crc32(bytes(data)))
            LOG.write('Props %s|%s|%s|%s|%s|%08x\n' % (service, props.get('Status'), props.get('Title'),
                                                       props.get('ToolTip', ('', [], '', ''))[3], size, digest))

        def failed(error):
            LOG.write('PropsFailed %s|%s\n' % (service, error))
        self.bus.get_object(service, '/StatusNotifierItem').GetAll(
            ITEM, dbus_interface='org.freedesktop.DBus.Properties', reply_handler=done, error_handler=failed)

    def read_menu(self, service):
        def done(menu_path):
            def layout(revision, root):
                self.menus[service] = (menu_path, {str(c[1].get('label', '')): int(c[0]) for c in root[2]})
                LOG.write('Menu %s|%s\n' % (service, ','.join('%s=%d' % (str(c[1].get('label', '')), c[0])
                                                              for c in root[2])))
            self.bus.get_object(service, menu_path).GetLayout(
                0, -1, [], dbus_interface=MENU, reply_handler=layout,
                error_handler=lambda e: LOG.write('MenuFailed %s\n' % e))
        self.bus.get_object(service, '/StatusNotifierItem').Get(
            ITEM, 'Menu', dbus_interface='org.freedesktop.DBus.Properties', reply_handler=done,
            error_handler=lambda e: LOG.write('MenuFailed %s\n' % e))

    # An item whose service leaves the bus leaves the tray, as with a desktop's watcher.
    def forget(self, service):
        for match in self.watches.pop(service, []):
            match.remove()
        if service in self.items:
            self.items.remove(service)
        self.menus.pop(service, None)

    @dbus.service.method('org.kde.StatusNotifierWatcher', in_signature='s', out_signature='')
    def RegisterStatusNotifierItem(self, service):
        LOG.write('Item %s\n' % service)
        self.forget(service)
        self.items.append(service)
        self.watches[service] = [
            self.bus.add_signal_receiver(lambda *args, s=service: self.read_props(s), signal_name=signal,
                                         dbus_interface=ITEM, bus_name=service)
            for signal in ('NewStatus', 'NewToolTip', 'NewIcon')]
        self.watches[service].append(self.bus.watch_name_owner(
            service, lambda owner, s=service: self.forget(s) if not owner else None))
        self.read_props(service)
        self.read_menu(service)

    @dbus.service.method('org.kavelo.Test', in_signature='', out_signature='')
    def ActivateItems(self):
        for service in list(self.items):
            try:
                self.bus.get_object(service, '/StatusNotifierItem').Activate(
                    0, 0, dbus_interface=ITEM, reply_handler=lambda s=service: LOG.write('Activated %s\n' % s),
                    error_handler=lambda e: LOG.write('ActivateFailed %s\n' % e))
            except dbus.DBusException as e:
                LOG.write('ActivateFailed %s\n' % e)

    @dbus.service.method('org.kavelo.Test', in_signature='s', out_signature='')
    def ClickMenu(self, label):
        for service, (path, entries) in list(self.menus.items()):
            try:
                self.bus.get_object(service, path).Event(
                    entries[label], 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU,
                    signature='isvu', reply_handler=lambda l=label: LOG.write('Clicked %s\n' % l),
                    error_handler=lambda e: LOG.write('ClickFailed %s\n' % e))
            except dbus.DBusException as e:
                LOG.write('ClickFailed %s\n' % e)

    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        values = {'IsStatusNotifierHostRegistered': dbus.Boolean(self.host),
                  'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s'),
                  'ProtocolVersion': dbus.Int32(0)}
        return values[name]

    @dbus.service.method('org.kavelo.Test', in_signature='b', out_signature='')
    def SetHostPresent(self, present):
        self.host = bool(present)

    @dbus.service.method('org.kavelo.Test', in_signature='b', out_signature='')
    def SetWatcherPresent(self, present):
        if present:
            self.bus.request_name('org.kde.StatusNotifierWatcher')
            LOG.write('Watcher back\n')
        else:
            for service in list(self.watches):
                self.forget(service)
            self.bus.release_name('org.kde.StatusNotifierWatcher')
            LOG.write('Watcher gone\n')


class MusicPlayer(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/org/mpris/MediaPlayer2')
        self.status = 'Stopped'

    @dbus.service.method('org.mpris.MediaPlayer2.Player', in_signature='', out_signature='')
    def Pause(self):
        LOG.write('Mpris Pause\n')
        self.status = 'Paused'

    @dbus.service.method('org.mpris.MediaPlayer2.Player', in_signature='', out_signature='')
    def Play(self):
        LOG.write('Mpris Play\n')
        self.status = 'Playing'

    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return {'PlaybackStatus': dbus.String(self.status, variant_level=1)}[name]

    @dbus.service.method('org.kavelo.Test', in_signature='b', out_signature='')
    def SetPlaying(self, playing):
        self.status = 'Playing' if playing else 'Stopped'


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
notifications = dbus.service.BusName('org.freedesktop.Notifications', bus)
server = Notifications(bus)
watcher_name = dbus.service.BusName('org.kde.StatusNotifierWatcher', bus)
watcher = Watcher(bus)
music_name = dbus.service.BusName('org.mpris.MediaPlayer2.kvtest', bus)
music = MusicPlayer(bus)
LOG.write('ready\n')
GLib.MainLoop().run()
