#!/usr/bin/python3
"""Puts an item with the given attributes into a keyring collection of its own and locks that
collection, the way a keyring that the user has locked looks to a client; or deletes it again.

    locked_collection.py create LABEL NAME=VALUE...   prints the collection's object path
    locked_collection.py delete PATH

Uses gnome-keyring's own interface to create a collection without a password prompt."""
import sys

import dbus

bus = dbus.SessionBus()
secrets = "org.freedesktop.secrets"
service = bus.get_object(secrets, "/org/freedesktop/secrets")


def create(label, attributes):
    _, session = service.OpenSession("plain", dbus.String("", variant_level=1),
                                     dbus_interface="org.freedesktop.Secret.Service")
    password = (session, dbus.ByteArray(b""), dbus.ByteArray(b"locked-collection"), "text/plain")
    collection = service.CreateWithMasterPassword(
        {"org.freedesktop.Secret.Collection.Label": label}, password,
        dbus_interface="org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface")
    item_secret = (session, dbus.ByteArray(b""), dbus.ByteArray(b"k" * 32), "application/octet-stream")
    bus.get_object(secrets, collection).CreateItem(
        {"org.freedesktop.Secret.Item.Label": label,
         "org.freedesktop.Secret.Item.Attributes": dbus.Dictionary(attributes, signature="ss")},
        item_secret, False, dbus_interface="org.freedesktop.Secret.Collection")
    _, prompt = service.Lock([collection], dbus_interface="org.freedesktop.Secret.Service")
    if prompt != "/":
        sys.exit("locking asked for a prompt")
    print(collection)


def delete(path):
    prompt = bus.get_object(secrets, path).Delete(dbus_interface="org.freedesktop.Secret.Collection")
    if prompt != "/":
        sys.exit("deleting asked for a prompt")


if sys.argv[1] == "create":
    create(sys.argv[2], dict(pair.split("=", 1) for pair in sys.argv[3:]))
else:
    delete(sys.argv[2])
