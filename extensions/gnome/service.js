// The service Tesmor talks to: the shell's clipboard and primary selection, the focused window,
// paste keys through a virtual keyboard and Tesmor's hot keys. Only the process that owns Tesmor's
// bus name may call it; clip contents pass through without being kept or logged.

const SERVICE_NAME = 'com.vorlake.Tesmor.Shell';
const OBJECT_PATH = '/com/vorlake/Tesmor/Shell';
const INTERFACE_NAME = 'com.vorlake.Tesmor.Shell';
const TESMOR_NAME = 'com.vorlake.Tesmor';
// A tray host: where one runs, Tesmor's tray icon shows and the shell needs no indicator of its own.
const TRAY_HOST_NAME = 'org.kde.StatusNotifierWatcher';
const INTERFACE_VERSION = 1;
// A program that does not hand its clip over within this time is given up on.
const READ_TIMEOUT_MS = 5000;
const ACTIONS = ['toggle', 'capture', 'files'];

const INTERFACE_XML = `<node>
  <interface name="${INTERFACE_NAME}">
    <property name="Version" type="u" access="read"/>
    <method name="SetLocked">
      <arg name="locked" type="b" direction="in"/>
    </method>
    <method name="ClipboardTypes">
      <arg name="selection" type="s" direction="in"/>
      <arg name="types" type="as" direction="out"/>
    </method>
    <method name="ReadClipboard">
      <arg name="selection" type="s" direction="in"/>
      <arg name="type" type="s" direction="in"/>
      <arg name="maxBytes" type="u" direction="in"/>
      <arg name="data" type="ay" direction="out"/>
    </method>
    <method name="SetClipboard">
      <arg name="selection" type="s" direction="in"/>
      <arg name="content" type="a{say}" direction="in"/>
    </method>
    <method name="ActiveWindow">
      <arg name="appId" type="s" direction="out"/>
      <arg name="title" type="s" direction="out"/>
      <arg name="id" type="t" direction="out"/>
    </method>
    <method name="ActivateWindow">
      <arg name="id" type="t" direction="in"/>
      <arg name="activated" type="b" direction="out"/>
    </method>
    <method name="SendPasteKeys">
      <arg name="terminal" type="b" direction="in"/>
    </method>
    <method name="SetMenu">
      <arg name="entries" type="a(ssssbbb)" direction="in"/>
      <arg name="locked" type="b" direction="in"/>
    </method>
    <signal name="ClipboardChanged">
      <arg name="selection" type="s"/>
    </signal>
    <signal name="FrontWindowChanged">
      <arg name="appId" type="s"/>
      <arg name="id" type="t"/>
    </signal>
    <signal name="Action">
      <arg name="name" type="s"/>
    </signal>
  </interface>
</node>`;

const ERROR_PREFIX = `${INTERFACE_NAME}.Error`;

class ServiceError extends Error {
    constructor(name, message) {
        super(message);
        this.dbusName = `${ERROR_PREFIX}.${name}`;
    }
}

const SELECTION_NAMES = new Map([
    [Meta.SelectionType.SELECTION_CLIPBOARD, 'clipboard'],
    [Meta.SelectionType.SELECTION_PRIMARY, 'primary'],
]);

function selectionType(name) {
    if (name === 'clipboard')
        return Meta.SelectionType.SELECTION_CLIPBOARD;
    if (name === 'primary')
        return Meta.SelectionType.SELECTION_PRIMARY;
    throw new ServiceError('InvalidArgs', 'The selection is "clipboard" or "primary"');
}

// The one type a clip of Tesmor's is offered under: the shell's memory source holds one.
function typeToOffer(content) {
    const preferred = ['image/png', 'text/plain;charset=utf-8', 'text/plain'];
    const type = preferred.find(t => t in content) ?? Object.keys(content).find(t => !t.startsWith('application/x-qt'));
    if (type === undefined)
        throw new ServiceError('InvalidArgs', 'The clip has no type to offer');
    return type;
}

// The desktop-file id of a window's application; a window without a desktop entry gets a made-up
// app ("window:N") from the tracker, where its toolkit's id or class says more.
function appIdOf(window) {
    const app = Shell.WindowTracker.get_default().get_window_app(window);
    return (app && !app.is_window_backed() && app.get_id()) || window.get_gtk_application_id() || window.get_wm_class() || '';
}

// Tesmor's tray menu in the top bar, for a shell without a tray host. The entries come from Tesmor
// as (id, parent id, label, shortcut, enabled, checkable, checked): an entry without a label is a
// separator, one that others name as their parent a submenu. Choosing an entry sends its id back.
class TesmorIndicator {
    constructor(activated) {
        this._button = new PanelMenu.Button(0.0, 'Tesmor', false);
        const box = new St.BoxLayout({style_class: 'panel-status-indicators-box'});
        this._icon = new St.Icon({gicon: Gio.ThemedIcon.new('com.vorlake.Tesmor'), style_class: 'system-status-icon'});
        this._badge = new St.Icon({icon_name: 'changes-prevent-symbolic', style_class: 'system-status-icon', visible: false});
        box.add_child(this._icon);
        box.add_child(this._badge);
        this._button.add_child(box);
        this._activated = activated;
        Main.panel.addToStatusArea('tesmor', this._button);
    }

    destroy() {
        this._button.destroy();
        this._button = null;
    }

    setMenu(entries, locked) {
        // A faded icon with a padlock beside it while the history is locked, as the tray shows it.
        this._icon.opacity = locked ? 140 : 255;
        this._badge.visible = locked;
        const menu = this._button.menu;
        menu.removeAll();
        const parents = new Set(entries.map(([, parent]) => parent).filter(parent => parent !== ''));
        const submenus = new Map();
        for (const [id, parent, label, shortcut, enabled, checkable, checked] of entries) {
            const target = parent === '' ? menu : submenus.get(parent)?.menu;
            if (target === undefined)
                continue; // a parent must come before its entries
            if (label === '') {
                target.addMenuItem(new PopupMenu.PopupSeparatorMenuItem());
                continue;
            }
            if (parents.has(id)) {
                const submenu = new PopupMenu.PopupSubMenuMenuItem(label);
                submenu.setSensitive(enabled);
                submenus.set(id, submenu);
                target.addMenuItem(submenu);
                continue;
            }
            const item = new PopupMenu.PopupMenuItem(label);
            if (shortcut !== '')
                item.add_child(new St.Label({text: shortcut, x_expand: true, x_align: Clutter.ActorAlign.END}));
            if (checkable)
                item.setOrnament(checked ? PopupMenu.Ornament.CHECK : PopupMenu.Ornament.NONE);
            item.setSensitive(enabled);
            item.connect('activate', () => this._activated(id));
            target.addMenuItem(item);
        }
    }
}

class TesmorService {
    constructor(settings) {
        this._settings = settings;
        this._locked = true; // until Tesmor says otherwise, and again whenever it goes away
        this._tesmorOwner = null;
        this._settingOwner = false;
        this._reportId = null;
        this._restored = false; // the clipboard's owner is the shell's copy of a clip gone
        this._ownerGone = false; // the clipboard's last owner change was to no owner
        this._keyboard = Clutter.get_default_backend().get_default_seat()
            .create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);

        this._selection = global.display.get_selection();
        this._changed = new Set(); // selection types whose owner changed since the last report
        this._serials = new Map(); // selection type → count of its owner changes
        this._listedSerials = new Map(); // selection type → that count when Tesmor last listed its types
        this._ownerChangedId = this._selection.connect('owner-changed', (selection, type, source) => {
            this._serials.set(type, (this._serials.get(type) ?? 0) + 1);
            // Tesmor counts its own writes when it makes them.
            if (this._settingOwner || !SELECTION_NAMES.has(type))
                return;
            // Known at once, so that a read already asked for never gets the restored clip.
            if (type === Meta.SelectionType.SELECTION_CLIPBOARD)
                this._restored = this._isRestore(source);
            this._changed.add(type);
            this._reportId ??= GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
                this._reportId = null;
                this._reportChanges();
                return GLib.SOURCE_REMOVE;
            });
        });

        // Tesmor keeps the front window as told, so that it never waits for the shell to ask.
        this._focusId = global.display.connect('notify::focus-window', () => {
            const window = global.display.get_focus_window();
            if (window)
                this._emitTo('FrontWindowChanged', new GLib.Variant('(st)', [appIdOf(window), window.get_id()]));
        });

        for (const action of ACTIONS) {
            Main.wm.addKeybinding(action, settings, Meta.KeyBindingFlags.NONE,
                Shell.ActionMode.NORMAL | Shell.ActionMode.OVERVIEW | Shell.ActionMode.POPUP,
                () => this._emit('Action', action));
        }

        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this._guarded());
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, SERVICE_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
        this._watchId = Gio.bus_watch_name_on_connection(Gio.DBus.session, TESMOR_NAME,
            Gio.BusNameWatcherFlags.NONE,
            (connection, name, owner) => {
                this._tesmorOwner = owner;
            },
            () => {
                this._tesmorOwner = null;
                this._locked = true;
                this._menu = null;
                this._updateIndicator();
            });
        this._menu = null; // [entries, locked] as Tesmor last sent them
        this._indicator = null;
        this._trayHost = false;
        this._trayHostWatchId = Gio.bus_watch_name_on_connection(Gio.DBus.session, TRAY_HOST_NAME,
            Gio.BusNameWatcherFlags.NONE,
            () => {
                this._trayHost = true;
                this._updateIndicator();
            },
            () => {
                this._trayHost = false;
                this._updateIndicator();
            });
    }

    // The indicator is there while Tesmor has a menu to show and no tray host shows its icon.
    _updateIndicator() {
        const wanted = this._menu !== null && !this._trayHost;
        if (!wanted) {
            this._indicator?.destroy();
            this._indicator = null;
            return;
        }
        this._indicator ??= new TesmorIndicator(id => this._emit('Action', id));
        this._indicator.setMenu(...this._menu);
    }

    destroy() {
        Gio.bus_unwatch_name(this._trayHostWatchId);
        this._indicator?.destroy();
        this._indicator = null;
        Gio.bus_unwatch_name(this._watchId);
        Gio.bus_unown_name(this._nameId);
        this._exported.unexport();
        for (const action of ACTIONS)
            Main.wm.removeKeybinding(action);
        this._selection.disconnect(this._ownerChangedId);
        if (this._reportId)
            GLib.source_remove(this._reportId);
        global.display.disconnect(this._focusId);
        this._keyboard = null;
        this._settings = null;
    }

    // When the program that owns the clipboard goes away, the shell reports no owner, then serves
    // the text it kept of that clip from its memory: no new copy, and without the password
    // manager's mark the clip may have had. The two may fall into separate reports, so an owner
    // gone, and a memory clip right after one, leave the clipboard restored until a program copies
    // again.
    _isRestore(source) {
        const gone = this._ownerGone;
        // No owner yet: the shell's copy, if it kept one, comes next (unless it came within).
        this._ownerGone = source === null && this._selection.get_mimetypes(Meta.SelectionType.SELECTION_CLIPBOARD).length === 0;
        return source === null || (gone && source instanceof Meta.SelectionSourceMemory);
    }

    _reportChanges() {
        for (const type of this._changed) {
            if (type !== Meta.SelectionType.SELECTION_CLIPBOARD || !this._restored)
                this._emit('ClipboardChanged', SELECTION_NAMES.get(type));
        }
        this._changed.clear();
    }

    // Signals go to Tesmor alone: other programs learn nothing of copies or key presses.
    _emit(signal, argument) {
        this._emitTo(signal, new GLib.Variant('(s)', [argument]));
    }

    _emitTo(signal, parameters) {
        if (this._tesmorOwner !== null)
            Gio.DBus.session.emit_signal(this._tesmorOwner, OBJECT_PATH, INTERFACE_NAME, signal, parameters);
    }

    // Whether the caller owns Tesmor's name now: asked of the bus at each call, so that a name
    // taken over or released since is never trusted.
    _isTesmor(invocation) {
        return new Promise(resolve => {
            invocation.get_connection().call('org.freedesktop.DBus', '/org/freedesktop/DBus',
                'org.freedesktop.DBus', 'GetNameOwner', new GLib.Variant('(s)', [TESMOR_NAME]),
                new GLib.VariantType('(s)'), Gio.DBusCallFlags.NONE, -1, null, (connection, result) => {
                    try {
                        const [owner] = connection.call_finish(result).deepUnpack();
                        resolve(owner === invocation.get_sender());
                    } catch (e) {
                        resolve(false); // nobody owns it
                    }
                });
        });
    }

    // The object the bus sees: every method checks the caller first and answers errors by name.
    _guarded() {
        const methods = {
            SetLocked: ([locked]) => {
                this._locked = locked;
                return null;
            },
            ClipboardTypes: ([selection]) => {
                this._refuseWhileLocked();
                const target = selectionType(selection);
                // A read is of the clip these types are of, or of none.
                this._listedSerials.set(target, this._serials.get(target) ?? 0);
                return new GLib.Variant('(as)', [this._offered(target)]);
            },
            ReadClipboard: ([selection, type, maxBytes]) => this._read(selection, type, maxBytes),
            SetClipboard: ([selection, content]) => {
                const target = selectionType(selection);
                const type = typeToOffer(content);
                const source = Meta.SelectionSourceMemory.new(type, new GLib.Bytes(content[type]));
                this._settingOwner = true;
                this._restored = false;
                this._ownerGone = false;
                try {
                    this._selection.set_owner(target, source);
                } finally {
                    this._settingOwner = false;
                }
                return null;
            },
            ActiveWindow: () => {
                const window = global.display.get_focus_window();
                if (!window)
                    return new GLib.Variant('(sst)', ['', '', 0]);
                return new GLib.Variant('(sst)', [appIdOf(window), window.get_title() ?? '', window.get_id()]);
            },
            ActivateWindow: ([id]) => {
                const window = global.get_window_actors().map(actor => actor.get_meta_window())
                    .find(w => w.get_id() === id);
                if (window)
                    Main.activateWindow(window);
                return new GLib.Variant('(b)', [window !== undefined]);
            },
            SendPasteKeys: ([terminal]) => {
                // Terminals paste the primary selection, which Tesmor has set before.
                const keys = terminal ? [Clutter.KEY_Shift_L, Clutter.KEY_Insert] : [Clutter.KEY_Control_L, Clutter.KEY_v];
                const time = GLib.get_monotonic_time();
                for (const key of keys)
                    this._keyboard.notify_keyval(time, key, Clutter.KeyState.PRESSED);
                for (const key of keys.reverse())
                    this._keyboard.notify_keyval(time, key, Clutter.KeyState.RELEASED);
                return null;
            },
            SetMenu: ([entries, locked]) => {
                this._menu = [entries, locked];
                this._updateIndicator();
                return null;
            },
        };
        const guarded = {
            get Version() {
                return INTERFACE_VERSION;
            },
        };
        for (const [name, method] of Object.entries(methods)) {
            guarded[`${name}Async`] = (parameters, invocation) => {
                this._isTesmor(invocation)
                    .then(allowed => {
                        if (!allowed)
                            throw new ServiceError('AccessDenied', 'Only the running Tesmor may use this service');
                        return method(parameters);
                    })
                    .then(reply => invocation.return_value(reply))
                    .catch(e => {
                        if (e instanceof ServiceError)
                            invocation.return_dbus_error(e.dbusName, e.message);
                        else
                            invocation.return_dbus_error(`${ERROR_PREFIX}.Failed`, 'The shell could not do this');
                    });
            };
        }
        return guarded;
    }

    // The types of a selection that Tesmor may read: none of a clip the shell restored.
    _offered(target) {
        if (target === Meta.SelectionType.SELECTION_CLIPBOARD && this._restored)
            return [];
        return this._selection.get_mimetypes(target);
    }

    _refuseWhileLocked() {
        if (this._locked)
            throw new ServiceError('Locked', 'Tesmor is locked');
    }

    // One type of a selection, no more than maxBytes of it: the transfer stops a byte beyond, and
    // a program that stays silent is given up on.
    _read(selection, type, maxBytes) {
        this._refuseWhileLocked();
        const target = selectionType(selection);
        // The types Tesmor chose from may be another clip's: one with the password manager's mark
        // would give its text away as if unmarked.
        if (this._listedSerials.get(target) !== (this._serials.get(target) ?? 0))
            throw new ServiceError('Changed', 'The clipboard changed since its types were listed');
        if (!this._offered(target).includes(type))
            throw new ServiceError('NotOffered', 'The clipboard does not offer this type');
        return new Promise((resolve, reject) => {
            const stream = Gio.MemoryOutputStream.new_resizable();
            const cancellable = new Gio.Cancellable();
            let timedOut = false;
            const timer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, READ_TIMEOUT_MS, () => {
                timedOut = true;
                cancellable.cancel();
                return GLib.SOURCE_REMOVE;
            });
            this._selection.transfer_async(target, type, maxBytes + 1, stream, cancellable, (source, result) => {
                if (!timedOut)
                    GLib.source_remove(timer);
                try {
                    source.transfer_finish(result);
                    stream.close(null);
                } catch (e) {
                    reject(timedOut ? new ServiceError('TimedOut', 'The program that copied did not hand the clip over')
                        : new ServiceError('Failed', 'The clip could not be read'));
                    return;
                }
                const bytes = stream.steal_as_bytes();
                if (bytes.get_size() > maxBytes) {
                    reject(new ServiceError('TooLarge', 'The clip is larger than the limit'));
                    return;
                }
                resolve(GLib.Variant.new_tuple([GLib.Variant.new_from_bytes(new GLib.VariantType('ay'), bytes, true)]));
            });
        });
    }
}
