# Reads one MIME message from standard input the way a recipient's mail program does and
# prints what it found as JSON: headers, the part tree, texts and attachment names.
import email
import json
import sys
from email import policy

message = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)


def tree(part):
    node = {"type": part.get_content_type()}
    if part.is_multipart() and part.get_content_maintype() == "multipart":
        node["parts"] = [tree(p) for p in part.iter_parts()]
        return node
    if part.get_filename():
        node["filename"] = part.get_filename()
    if part["Content-ID"]:
        node["cid"] = str(part["Content-ID"]).strip("<>")
    if part.get_content_disposition():
        node["disposition"] = part.get_content_disposition()
    if part.get_content_type() == "message/rfc822":
        node["subject"] = str(part.get_payload()[0]["Subject"])
        return node
    payload = part.get_payload(decode=True) or b""
    node["size"] = len(payload)
    if part.get_content_maintype() == "text":
        node["text"] = part.get_content()
    else:
        node["data"] = payload.hex()[:64]
    return node


headers = {}
for name in message.keys():
    headers.setdefault(name.lower(), str(message[name]))
json.dump({"headers": headers, "tree": tree(message), "defects": len(message.defects)}, sys.stdout)
