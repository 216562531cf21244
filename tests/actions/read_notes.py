"""Prints, for every note file given, what python3-html5lib (a browser's HTML parser) finds in it."""
import json
import sys

import html5lib

NS = "{http://www.w3.org/1999/xhtml}"


def text(element):
    return "".join(element.itertext()) if element is not None else None


def read(path):
    with open(path, "rb") as f:
        document = html5lib.parse(f.read(), treebuilder="etree", namespaceHTMLElements=True)
    return {
        "scripts": len(document.findall(".//" + NS + "script")),
        "elements": sorted({e.tag.replace(NS, "") for e in document.iter()}),
        "title": text(document.find(".//" + NS + "title")),
        "h1": text(document.find(".//" + NS + "h1")),
    }


print(json.dumps([read(p) for p in sys.argv[1:]]))
