"""What the mail builders write, read back by independent readers from Python's standard library:
the email package and quopri for MIME messages, email.utils.getaddresses for address lists,
xml.dom.minidom and xml.etree for the preference and rule XML, json for the summary error object.

Run by CTest with the path of the engine_call tool as the only argument.
"""

import json
import quopri
import re
import unittest
import xml.dom.minidom
import xml.etree.ElementTree as ET
from email import message_from_bytes, message_from_string, policy
from email.utils import getaddresses

from engine import Engine, tool_path

engine = None


def setUpModule():
    global engine
    engine = Engine(TOOL)


def tearDownModule():
    engine.close()


# ---------------------------------------------------------------------------------------------
# MIME messages

def crlf(text):
    """The text with every line break (CR LF, LF or CR) as CR LF, the form it travels in."""
    return re.sub(r"\r\n|\r|\n", "\r\n", text)


MESSAGES = [
    ("ASCII with both bodies",
     {"to": "Anna <anna@example.com>", "subject": "Plan", "htmlBody": "<p>Hi Anna</p>",
      "textBody": "Hi Anna"}),
    ("non-ASCII subject, names and bodies",
     {"to": "Zoë Ångström <zoe@example.fr>, \"Müller, Jürgen\" <j@example.de>",
      "cc": "山田 <kenji@example.jp>", "subject": "Grüße – 会議 😀",
      "htmlBody": "<p>Grüße aus Köln – 会議 😀</p>", "textBody": "Grüße aus Köln – 会議 😀"}),
    ("long lines, equals signs, trailing blanks and mixed line ends",
     {"to": "a@example.com", "bcc": "b@example.com", "subject": "x" * 120,
      "htmlBody": "<div style=\"a=b\">" + "word " * 60 + "</div>\r\n" + "é" * 100 + "\n",
      "textBody": "a=b  \nsecond\r\nthird\t\r\n-- \nsignature " + "ü" * 90}),
    ("plain text from the HTML",
     {"to": "a@example.com", "subject": "s",
      "htmlBody": "<p>One &amp; two</p><ul><li>first</li><li>second</li></ul><br>end"}),
    ("empty plain text and empty cc",
     {"to": "a@example.com", "cc": "", "subject": "s", "htmlBody": "<b>x</b>", "textBody": ""}),
    ("a header injection attempt",
     {"to": "a@example.com\r\nBcc: spy@example.com", "subject": "Re: hi\nBcc: spy@example.com",
      "htmlBody": "x"}),
]


class MimeMessages(unittest.TestCase):
    def build(self, message, boundary="=_plenx_b0undary"):
        return engine.call("buildMimeMessage", json.dumps(message), boundary)

    def test_the_email_package_reads_structure_bodies_and_no_defects(self):
        for name, message in MESSAGES:
            with self.subTest(name):
                text = self.build(message)
                expected_plain = message.get("textBody")
                if expected_plain is None:
                    expected_plain = engine.call("htmlToText", message["htmlBody"])
                # Once as text and once as the bytes that go on the wire.
                for parsed in (message_from_string(text, policy=policy.default),
                               message_from_bytes(text.encode("utf-8"), policy=policy.default)):
                    self.assertEqual(parsed.defects, [])
                    self.assertEqual(parsed.get_content_type(), "multipart/alternative")
                    self.assertEqual(parsed.get_boundary(), "=_plenx_b0undary")
                    self.assertEqual(parsed["MIME-Version"], "1.0")
                    parts = list(parsed.iter_parts())
                    self.assertEqual([p.get_content_type() for p in parts],
                                     ["text/plain", "text/html"])
                    for part in parts:
                        self.assertEqual(part.defects, [])
                        self.assertEqual(part.get_content_charset(), "utf-8")
                        self.assertEqual(part["Content-Transfer-Encoding"], "quoted-printable")
                    self.assertEqual(parts[0].get_content(), crlf(expected_plain))
                    self.assertEqual(parts[1].get_content(), crlf(message["htmlBody"]))
                    self.assertEqual(parsed.epilogue or "", "")

    def test_every_line_ends_with_cr_lf(self):
        for name, message in MESSAGES:
            with self.subTest(name):
                text = self.build(message)
                self.assertTrue(text.endswith("\r\n"))
                lines = text.split("\r\n")[:-1]
                self.assertGreater(len(lines), 12)
                for line in lines:
                    self.assertNotIn("\n", line)
                    self.assertNotIn("\r", line)
                    self.assertLessEqual(len(line.encode("utf-8")), 998)

    def test_header_values_cannot_add_headers(self):
        text = self.build(MESSAGES[-1][1])
        parsed = message_from_string(text, policy=policy.default)
        self.assertIsNone(parsed["Bcc"])
        self.assertEqual(parsed["Subject"], "Re: hi Bcc: spy@example.com")
        self.assertEqual(len(parsed.get_all("To")), 1)
        for line in text.split("\r\n"):
            self.assertNotIn("\n", line)
            self.assertNotIn("\r", line)

    def test_headers_and_addresses_as_written(self):
        message = MESSAGES[1][1]
        parsed = message_from_string(self.build(message), policy=policy.default)
        self.assertEqual(parsed["Subject"], message["subject"])
        self.assertEqual([(a.display_name, a.addr_spec) for a in parsed["To"].addresses],
                         [("Zoë Ångström", "zoe@example.fr"), ("Müller, Jürgen", "j@example.de")])
        self.assertEqual(parsed["X-Mailer"], "Lumitrex Velm")
        self.assertIsNone(parsed["From"])


QP_INPUTS = [
    "a" * 200,
    "a" * 72 + "é" + "b" * 80,
    "=" * 100,
    "Grüße – 会議 😀 " * 20,
    "line one\nline two\r\nline three\rend",
    "trailing blanks  \nand tabs\t\t\r\n",
    "".join(chr(c) for c in range(1, 128)) * 2,
    "x" * 73 + "\n" + "y" * 73 + "=" + "z" * 3,
    "",
]


class QuotedPrintable(unittest.TestCase):
    def test_quopri_decodes_back_and_lines_stay_within_76(self):
        for text in QP_INPUTS:
            with self.subTest(text[:30]):
                encoded = engine.call("encodeQuotedPrintable", text)
                encoded.encode("ascii")  # nothing but ASCII on the wire
                self.assertEqual(quopri.decodestring(encoded.encode("ascii")),
                                 crlf(text).encode("utf-8"))
                lines = encoded.split("\r\n")
                for line in lines:
                    self.assertNotIn("\n", line)
                    self.assertNotIn("\r", line)
                    self.assertLessEqual(len(line), 76, line)


# ---------------------------------------------------------------------------------------------
# Address lists against email.utils.getaddresses

# Lists on which parseRecipients and parseAddresses answer as getaddresses does.
AGREE = [
    "Anna <anna@example.com>",
    "anna@example.com, bob@example.com",
    "<e@example.com>",
    "O'Brien <a@example.com>, Bob <b@example.com>",
    "D'Arcy <d@x.org>, O'Neil's <o@x.org>, e@x.org",
    "Rock 'n' Roll <r@x.org>, d@y.org",
    "Zoë Ångström <zoe@example.fr>, 山田 健二 <kenji@example.jp>",
    "Anna < anna@example.com >",
]

# Lists on which parseRecipients agrees but parseAddresses departs, with the reason.
RECIPIENTS_AGREE = [
    ('"Doe, Jane" <j@x.org>, bob@y.org', "parseAddresses splits at every comma, quotes or not"),
    ("\"O'Brien, P\" <p@x.org>, q@x.org", "parseAddresses splits at every comma, quotes or not"),
    ("'Tis me <a@x.org>, c@d.org", "parseAddresses removes quote characters of both kinds at both ends of a name"),
]

# Deliberate departures: the engine's answer, which differs from getaddresses.
DEPARTURES = [
    ("parseRecipients", "'Doe, Jane' <j@x.org>, b@y.org",
     [{"email": "j@x.org", "realName": "'Doe, Jane'"}, {"email": "b@y.org"}],
     "a single-quoted name keeps its comma"),
    ("parseRecipients", '  " Quoted "  <q@x.org>', [{"email": "q@x.org", "realName": "Quoted"}],
     "blanks inside the quotes are trimmed from the name"),
    ("parseRecipients", "Anna <>", [{"email": "Anna"}],
     "empty brackets fall back to the item without brackets"),
    ("parseRecipients", "a@x.org, , b@y.org", [{"email": "a@x.org"}, {"email": "b@y.org"}],
     "empty items are dropped"),
    ("parseAddresses", '"Doe, Jane" <j@x.org>, bob@y.org',
     [{"email": "j@x.org", "name": "Jane"}, {"email": "bob@y.org", "name": ""}],
     "split at every comma: the piece without @ is dropped"),
    ("parseAddresses", "Anna < anna@example.com >",
     [{"email": " anna@example.com ", "name": "Anna"}],
     "the address between the brackets is not trimmed"),
]


def as_recipients(pairs):
    out = []
    for name, address in pairs:
        r = {"email": address}
        if name:
            r["realName"] = name
        out.append(r)
    return out


def as_parsed(pairs):
    return [{"email": address, "name": name} for name, address in pairs]


class AddressLists(unittest.TestCase):
    def test_answers_as_getaddresses(self):
        for text in AGREE:
            with self.subTest(text):
                python = getaddresses([text])
                self.assertEqual(engine.json("parseRecipients", text), as_recipients(python))
                self.assertEqual(len(engine.json("splitAddresses", text)), len(python))
                if "< " not in text:
                    self.assertEqual(engine.json("parseAddresses", text), as_parsed(python))
        for text, _reason in RECIPIENTS_AGREE:
            with self.subTest(text):
                python = getaddresses([text])
                self.assertEqual(engine.json("parseRecipients", text), as_recipients(python))
                self.assertNotEqual(engine.json("parseAddresses", text), as_parsed(python))

    def test_deliberate_departures(self):
        for call, text, expected, reason in DEPARTURES:
            with self.subTest(f"{call}: {reason}"):
                answer = engine.json(call, text)
                self.assertEqual(answer, expected)
                python = getaddresses([text])
                convert = as_recipients if call == "parseRecipients" else as_parsed
                self.assertNotEqual(answer, convert(python))

    def test_every_address_of_a_list_with_apostrophes_is_kept(self):
        names = ["O'Brien", "D'Arcy Smith", "Jones'", "l'Équipe", "'Tis", "Rock 'n' Roll"]
        text = ", ".join(f"{n} <u{i}@example.com>" for i, n in enumerate(names))
        self.assertEqual([r["email"] for r in engine.json("parseRecipients", text)],
                         [f"u{i}@example.com" for i in range(len(names))])
        self.assertEqual([a for _, a in getaddresses([text])],
                         [f"u{i}@example.com" for i in range(len(names))])


# ---------------------------------------------------------------------------------------------
# Preference and rule XML

# Tabs and line breaks are left out: an XML reader normalises them to blanks in attribute values.
HARD = ["Tom & Jerry", "a<b>c", "say \"hi\"", "it's", "Entwürfe/Ärger", "会議 😀", "&amp;", "]]>"]


def element_json(node):
    """An XML element as the protocol client hands it to the engine."""
    e = {"_tagName": node.tag}
    e.update(node.attrib)
    children = list(node)
    if children:
        e["_children"] = [element_json(c) for c in children]
    else:
        text = (node.text or "").strip()
        if text:
            e["_text"] = text
    return e


def well_formed(text):
    xml.dom.minidom.parseString(text.encode("utf-8"))
    return ET.fromstring(text)


class PreferenceXml(unittest.TestCase):
    def test_favourites_parse_and_read_back(self):
        text = engine.call("buildFavoritesXml", json.dumps(HARD))
        root = well_formed(text)
        self.assertEqual([c.get("key") for c in root], HARD)
        self.assertEqual(engine.json("parseFavoritesXml", json.dumps(element_json(root))), HARD)
        self.assertEqual(engine.json("parseFavoritesXml", json.dumps([element_json(root)])), HARD)

    def test_labels_parse_and_read_back(self):
        labels = [{"flag": f"$CustomLabel{i}", "title": t, "color": "#abc", "editable": True}
                  for i, t in enumerate(HARD)]
        labels.append({"flag": "$Label1 & <x>", "title": "built in", "color": "#f00",
                       "editable": False})
        text = engine.call("buildMessageTagsXml", json.dumps(labels))
        root = well_formed(text)
        self.assertEqual([c.get("key") for c in root], [f"$CustomLabel{i}" for i in range(len(HARD))])
        read = engine.json("parseMessageTagsXml", json.dumps(element_json(root)))
        self.assertEqual(read, {f"$CustomLabel{i}": {"color": "#AABBCC", "title": t}
                                for i, t in enumerate(HARD)})

    def test_rules_parse_and_read_back(self):
        rule = {
            "name": "R&D \"<quoted>\" it's 会議", "priority": -7, "enabled": False,
            "conditions": [
                {"field": "Sub\"ject", "operator": "con<tains", "value": "Tom & 'Jerry'"},
                {"field": "Header", "operator": "is", "value": "a>b", "headerName": "X-<h>&"},
            ],
            "conditionMatch": "a\"ll<&",
            "actions": [
                {"type": "mo\"ve", "value": "Ärger & Co/<sub>"},
                {"type": "flag", "flag": "$Label\"1&"},
            ],
        }
        text = engine.call("buildRuleXml", json.dumps(rule))
        root = well_formed(text)
        self.assertEqual(root.get("name"), rule["name"])
        self.assertEqual(root.find("match").text, rule["conditionMatch"])
        self.assertEqual([c.get("operator") for c in root.iter("condition")],
                         ["con<tains", "is"])
        self.assertEqual(engine.json("parseRule", json.dumps(element_json(root))), rule)

    def test_characters_xml_cannot_carry_are_left_out(self):
        text = engine.call("buildFavoritesXml", json.dumps(["a\u0001b\u001fc\ufffe\uffffd"]))
        root = well_formed(text)
        self.assertEqual(root[0].get("key"), "abcd")
        rule = {"name": "n\u0002", "priority": 0, "enabled": True, "conditions": [],
                "conditionMatch": "all\u0007", "actions": [{"type": "stop", "value": "\u001b"}]}
        root = well_formed(engine.call("buildRuleXml", json.dumps(rule)))
        self.assertEqual(root.get("name"), "n")


# ---------------------------------------------------------------------------------------------
# The reading-failure object of the message-summary parser

class SummaryErrorObject(unittest.TestCase):
    def test_always_parses_as_json(self):
        controls = "".join(chr(c) for c in range(0, 32))
        for argument in ["{\"_text\":\"" + controls + "\\\"", controls, "\\\\\"\"\\", "{" + "é" * 150]:
            with self.subTest(repr(argument[:20])):
                answer = json.loads(engine.call("parseEmailSummary", argument, "INBOX"))
                self.assertEqual(list(answer), ["_error", "_preview"])
                # Doubling the backslashes is what makes them JSON: read back they are single.
                preview = argument.encode("utf-8")[:200].decode("utf-8", errors="ignore")
                self.assertEqual(answer["_preview"], preview.replace('"', "'"))
                self.assertTrue(answer["_error"].startswith("json: "))


if __name__ == "__main__":
    TOOL = tool_path()
    unittest.main(verbosity=1)
