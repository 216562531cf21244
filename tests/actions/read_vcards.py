"""Prints every card of the given vCard files as JSON, read with python3-vobject."""
import json
import sys

import vobject


def values(card, name):
    return [c for c in card.contents.get(name, [])]


def read(path):
    cards = []
    with open(path, encoding="utf-8", newline="") as f:
        for card in vobject.readComponents(f.read()):
            out = {}
            if "fn" in card.contents:
                out["fn"] = card.fn.value
            if "n" in card.contents:
                out["family"] = card.n.value.family
                out["given"] = card.n.value.given
            out["tel"] = [{"value": t.value, "type": t.params.get("TYPE", [])} for t in values(card, "tel")]
            out["email"] = [{"value": e.value, "type": e.params.get("TYPE", [])} for e in values(card, "email")]
            out["adr"] = [{"street": a.value.street, "city": a.value.city, "region": a.value.region,
                           "code": a.value.code, "country": a.value.country, "type": a.params.get("TYPE", [])}
                          for a in values(card, "adr")]
            for name in ("title", "note", "bday", "uid", "version"):
                if name in card.contents:
                    out[name] = card.contents[name][0].value
            if "org" in card.contents:
                out["org"] = card.org.value
            if "photo" in card.contents:
                out["photo"] = len(card.photo.value)
            cards.append(out)
    return cards


print(json.dumps([read(p) for p in sys.argv[1:]]))
