#!/usr/bin/python3
"""Waits until the process publishes a showing document whose address ends in the given text on
the accessibility bus, as a screen reader would see it, and prints "FOUND <address>"; exits 1
after 60 seconds without it."""
import sys
import time

import pyatspi

pid, suffix = int(sys.argv[1]), sys.argv[2]
roles = (pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_DOCUMENT_FRAME)


def address(document):
    try:
        attributes = dict(a.split(':', 1) for a in document.queryDocument().getAttributes())
    except Exception:
        return ''
    return attributes.get('DocURL') or attributes.get('URI') or ''


end = time.monotonic() + 60
while time.monotonic() < end:
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is None or app.get_process_id() != pid:
                continue
            for frame in app:
                for document in pyatspi.findAllDescendants(frame, lambda a: a.getRole() in roles):
                    url = address(document)
                    if url.endswith(suffix) and document.getState().contains(pyatspi.STATE_SHOWING):
                        print('FOUND ' + url, flush=True)
                        sys.exit(0)
        except Exception:
            continue
    time.sleep(0.2)
sys.exit(1)
