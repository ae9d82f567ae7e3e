#!/usr/bin/python3
# The system interpreter on purpose: pyatspi is the distribution's binding to its own Python.
"""Prints, as JSON, what a screen reader reads of one application's window over the AT-SPI bus.

Usage: atspi_dump.py PID WINDOW_TITLE
One object per accessible: role, name, description; tables add their size and the text of their
first row's cells (read through the table interface, as Orca does). Exit status 2 when the window
is not on the bus.
"""
import json
import sys

import pyatspi


def cell_text(cell):
    if cell is None:
        return None
    try:
        text = cell.queryText()
        return text.getText(0, -1) or cell.name
    except NotImplementedError:
        return cell.name


def walk(node, out, depth=0):
    if node is None or depth > 40:
        return
    entry = {"role": node.getRoleName(), "name": node.name, "description": node.description}
    out.append(entry)
    if node.getRole() == pyatspi.ROLE_TABLE:
        table = node.queryTable()
        entry["rows"] = table.nRows
        entry["columns"] = table.nColumns
        entry["headers"] = [table.getColumnDescription(c) or cell_text(table.getColumnHeader(c))
                            for c in range(table.nColumns)]
        entry["firstRow"] = [cell_text(table.getAccessibleAt(0, c)) for c in range(table.nColumns)] if table.nRows else []
        return  # the rows are read above; walking every cell is what a 10,000-row folder cannot afford
    for child in node:
        walk(child, out, depth + 1)


def main():
    pid, title = int(sys.argv[1]), sys.argv[2]
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.get_process_id() != pid:
            continue
        for window in app:
            if window is not None and window.name == title:
                out = []
                walk(window, out)
                json.dump(out, sys.stdout)
                return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
