"""Contact cards written by the engine, read back with xml.etree from Python's standard library:
a new card holds every field of the contact it was built from, and a stored card rewritten with
an edit and written back as XML still holds everything the edit did not change.

Run by CTest with the path of the engine_call tool as the only argument.
"""

import json
import re
import unittest
import xml.etree.ElementTree as ET

from engine import Engine, tool_path

engine = None


def setUpModule():
    global engine
    engine = Engine(TOOL)


def tearDownModule():
    engine.close()


def to_element(node):
    """An XML element as the protocol client hands it to the engine."""
    e = {"_tagName": node.tag}
    e.update(node.attrib)
    children = [to_element(c) for c in node]
    if children:
        e["_children"] = children
    elif node.text and node.text.strip():
        e["_text"] = node.text
    return e


def value(node, inner="VALUE"):
    child = node.find(inner)
    return (child.text or "") if child is not None else (node.text or "")


def canonical(node):
    """Every element with its attributes and text, as a comparable tree (order of children kept)."""
    return (node.tag, tuple(sorted(node.attrib.items())), (node.text or "").strip(),
            tuple(canonical(c) for c in node))


CONTACTS = [
    ("plain ASCII", {
        "displayName": "Ann Smith", "firstName": "Ann", "lastName": "Smith",
        "emails": [{"type": "work", "value": "ann@example.com"}, {"type": "home", "value": "a@home.example"}],
        "phones": [{"type": "mobile", "value": "+1 555 0100"}, {"type": "fax", "value": "+1 555 0101"}],
        "addresses": [{"type": "work", "street": "1 Main St", "suite": "Apt 4", "pobox": "PO 9",
                       "city": "Springfield", "state": "IL", "zip": "62701", "country": "USA"}],
        "organization": "Acme", "department": "Sales", "title": "Manager", "notes": "Met at the fair",
        "birthday": "1980-02-29", "website": "https://ann.example", "vcardUid": "ann-1"}),
    ("markup characters and non-ASCII everywhere", {
        "displayName": "Jürgen \"Jo\" <Müller> & Söhne's", "firstName": "Jürgen & Jo", "lastName": "Müller <jr>",
        "emails": [{"type": "other", "value": "jürgen+<x>@例え.jp"}],
        "phones": [{"type": "cell", "value": "+49 (0) 30 & 1"}],
        "addresses": [{"type": "home", "street": "Straße \"A\" 1 & 2", "city": "Köln <Mitte>", "country": "Deutschland"}],
        "organization": "Müller & Söhne <GmbH>", "title": "\"Chef\" & 'Boss'",
        "notes": "Zeile 1\nZeile 2 — ✓ 😀\n\tindented", "birthday": "1975-12-24",
        "website": "https://x.example/?a=1&b=<2>", "vcardUid": "uid &<\"'>"}),
]


class NewCards(unittest.TestCase):
    def test_every_field_reads_back(self):
        for name, contact in CONTACTS:
            with self.subTest(name):
                xml = engine.call("buildVCardXml", json.dumps(contact, ensure_ascii=False))
                card = ET.fromstring(xml)
                self.assertEqual(card.tag, "vCard")
                self.assertEqual(value(card.find("FN")), contact["displayName"])
                self.assertEqual(card.find("N/FAMILY").text, contact["lastName"])
                self.assertEqual(card.find("N/GIVEN").text, contact["firstName"])
                emails = [(e[0].tag, value(e), value(e, "USERID")) for e in card.findall("EMAIL")]
                self.assertEqual(emails, [(m["type"].upper(), m["value"], m["value"]) for m in contact["emails"]])
                phones = [(t[0].tag, value(t), value(t, "NUMBER")) for t in card.findall("TEL")]
                words = {"cell": "MOBILE"}
                self.assertEqual(phones, [(words.get(p["type"], p["type"].upper()), p["value"], p["value"])
                                          for p in contact["phones"]])
                parts = [("POBOX", "pobox"), ("EXTADD", "suite"), ("STREET", "street"), ("LOCALITY", "city"),
                         ("REGION", "state"), ("PCODE", "zip"), ("CTRY", "country")]
                for adr, address in zip(card.findall("ADR"), contact["addresses"], strict=True):
                    self.assertEqual(adr[0].tag, address["type"].upper())
                    for tag, field in parts:
                        self.assertEqual(adr.find(tag).text or "", address.get(field, ""))
                self.assertEqual(card.find("ORG/ORGNAME").text, contact["organization"])
                self.assertEqual(card.find("ORG/ORGUNIT") is None, "department" not in contact)
                if "department" in contact:
                    self.assertEqual(card.find("ORG/ORGUNIT").text, contact["department"])
                self.assertEqual(value(card.find("TITLE")), contact["title"])
                self.assertEqual(value(card.find("NOTE")), contact["notes"])
                self.assertEqual(card.find("BDAY").text, contact["birthday"].replace("-", ""))
                self.assertEqual(value(card.find("URL")), contact["website"])
                self.assertEqual(value(card.find("UID")), contact["vcardUid"])

    def test_a_card_without_uid_gets_a_version_4_uuid(self):
        xml = engine.call("buildVCardXml", json.dumps({"displayName": "x"}))
        uid = value(ET.fromstring(xml).find("UID"))
        self.assertRegex(uid, r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


STORED = """<vCard>
  <FN><VALUE>Ann Smith</VALUE></FN>
  <N><FAMILY>Smith</FAMILY><GIVEN>Ann</GIVEN><MIDDLE>Q.</MIDDLE><PREFIX>Dr.</PREFIX><SUFFIX>PhD</SUFFIX></N>
  <PHOTO><TYPE>image/jpeg</TYPE><BINVAL>/9j/4AAQSkZJRg==</BINVAL></PHOTO>
  <EMAIL><INTERNET/><HOME/><PREF/><USERID>ann@home.example</USERID><VALUE>ann@home.example</VALUE></EMAIL>
  <EMAIL><WORK/><USERID>ann@old.example</USERID><VALUE>ann@old.example</VALUE></EMAIL>
  <TEL><HOME/><VOICE/><NUMBER>+1 555 0100</NUMBER><VALUE>+1 555 0100</VALUE></TEL>
  <ADR TYPE="home"><STREET>1 Main St</STREET><LOCALITY>Springfield</LOCALITY><PCODE>62701</PCODE><X-GEO>39.8,-89.6</X-GEO></ADR>
  <LABEL><VALUE>1 Main St
Springfield 62701</VALUE></LABEL>
  <ORG><ORGNAME>Acme</ORGNAME><ORGUNIT>Sales</ORGUNIT><ORGUNIT>East &amp; West</ORGUNIT></ORG>
  <TITLE><VALUE>Manager</VALUE></TITLE>
  <URL><VALUE>https://ann.example</VALUE></URL>
  <URL><VALUE>https://blog.ann.example</VALUE></URL>
  <IMPP TYPE="work">xmpp:ann@example.com</IMPP>
  <KEY><TYPE>x509</TYPE><BINVAL>MIIBIjANBg==</BINVAL></KEY>
  <X-FILE-AS><VALUE>Smith, Ann</VALUE></X-FILE-AS>
  <X-SPOUSE>Bob &lt;3</X-SPOUSE>
  <NOTE><VALUE>keep me</VALUE></NOTE>
  <BDAY>19800229</BDAY>
  <UID><VALUE>ann-uid-1</VALUE></UID>
</vCard>"""

# What the editor shows after the user changed the work e-mail, the department and the title.
EDIT = {
    "displayName": "Ann Smith", "firstName": "Ann", "lastName": "Smith",
    "emails": [{"type": "home", "value": "ann@home.example"}, {"type": "work", "value": "ann@new.example"}],
    "phones": [{"type": "home", "value": "+1 555 0100"}],
    "addresses": [{"type": "home", "street": "1 Main St", "city": "Springfield", "zip": "62701"}],
    "organization": "Acme", "department": "Support", "title": "Director", "notes": "keep me",
    "birthday": "1980-02-29", "website": "https://ann.example", "vcardUid": "ann-uid-1", "uid": "17",
}


class RewrittenCards(unittest.TestCase):
    def rewrite(self, contact):
        stored = to_element(ET.fromstring(STORED))
        rewritten = engine.call("updateVCardWithFormData", json.dumps(stored, ensure_ascii=False),
                                json.dumps(contact, ensure_ascii=False))
        return ET.fromstring(engine.call("serializeVCardToXml", rewritten))

    def test_an_edit_changes_what_it_edits_and_nothing_else(self):
        card = self.rewrite(EDIT)
        before = ET.fromstring(STORED)
        changed = {"EMAIL", "ORG", "TITLE"}
        # Every property the edit did not change is there, whole, exactly once.
        kept = sorted(canonical(c) for c in before if c.tag not in changed)
        after = sorted(canonical(c) for c in card if c.tag not in changed)
        self.assertEqual(after, kept)
        emails = [canonical(e) for e in card.findall("EMAIL")]
        self.assertEqual(emails, [
            canonical(before.findall("EMAIL")[0]),
            ("EMAIL", (), "", (("WORK", (), "", ()), ("USERID", (), "ann@new.example", ()),
                               ("VALUE", (), "ann@new.example", ()))),
        ])
        self.assertEqual([(u.tag, u.text) for u in card.find("ORG")],
                         [("ORGNAME", "Acme"), ("ORGUNIT", "Support"), ("ORGUNIT", "East & West")])
        self.assertEqual(value(card.find("TITLE")), "Director")

    def test_a_contact_with_only_a_name_touches_nothing_else(self):
        card = self.rewrite({"firstName": "Anne"})
        before = ET.fromstring(STORED)
        untouched = sorted(canonical(c) for c in before if c.tag not in {"FN", "N"})
        self.assertEqual(sorted(canonical(c) for c in card if c.tag not in {"FN", "N"}), untouched)
        self.assertEqual(value(card.find("FN")), "Anne")
        self.assertEqual([(p.tag, p.text) for p in card.find("N")],
                         [("FAMILY", "Smith"), ("GIVEN", "Anne"), ("MIDDLE", "Q."), ("PREFIX", "Dr."),
                          ("SUFFIX", "PhD")])
        self.assertEqual(value(card.find("X-FILE-AS")), "Smith, Ann")

    def test_a_group_card_writes_back_unchanged(self):
        group = ('<vCardGroup><FN><VALUE>Team &amp; Co</VALUE></FN><UID><VALUE>g1</VALUE></UID>'
                 '<MEMBER CN="Ann &quot;A&quot;"><VALUE>ann@example.com</VALUE></MEMBER>'
                 '<MEMBER><VALUE>bob@example.com</VALUE></MEMBER></vCardGroup>')
        element = to_element(ET.fromstring(group))
        xml = engine.call("serializeVCardToXml", json.dumps(element))
        self.assertEqual(canonical(ET.fromstring(xml)), canonical(ET.fromstring(group)))
        members = engine.json("extractGroupMembers", json.dumps(element))
        self.assertEqual(members, ['Ann "A" <ann@example.com>', "bob@example.com"])


if __name__ == "__main__":
    TOOL = tool_path()
    unittest.main()
