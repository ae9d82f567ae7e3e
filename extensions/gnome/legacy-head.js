// Tesmor's GNOME Shell extension, in the legacy script form of GNOME Shell 43 and 44.
// Written by MakeExtension.cmake from service.js: edit that file.
/* exported init */
const {Clutter, Gio, GLib, Meta, Shell, St} = imports.gi;
const Main = imports.ui.main;
const PanelMenu = imports.ui.panelMenu;
const PopupMenu = imports.ui.popupMenu;
const ExtensionUtils = imports.misc.extensionUtils;
