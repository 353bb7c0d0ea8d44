"""What a reader calls an attachment, as Python's email package reads the
mail: the oracle txview's list and extract are held to. An attachment is a
message within the mail (or a fragment of one), a part marked as one or with
a file name, or one of a type that is neither text a reader is shown
(text/plain, text/html; any text that is a message's whole body) nor a
multipart; its bytes are Python's get_payload(decode=True), a message's its
part's body as it stands. They are counted in the order of their headers,
the parts within an attached message too, those within a fragment not.
"""
import email
import email.policy
import mailbox

REPORTS = ("message/delivery-status", "message/disposition-notification", "message/global-delivery-status",
           "message/global-disposition-notification")


def is_attachment(part, body):
    """Whether a reader calls a part an attachment: a message within the mail
    (or a fragment of one), a part marked as one or with a file name, or one
    of a type that is neither text a reader is shown nor a multipart. body:
    the part is a message's whole body."""
    ctype = part.get_content_type()
    if ctype.startswith("multipart/") or ctype in REPORTS:
        return False
    if ctype.startswith("message/"):
        return True
    if part.get_content_disposition() == "attachment" or part.get_filename():
        return True
    return not (ctype.startswith("text/") and (body or ctype in ("text/plain", "text/html")))


def is_shown_text(part, body):
    ctype = part.get_content_type()
    if body and ctype.startswith("multipart/") and not part.is_multipart():
        # A multipart without a boundary is text; one whose boundary lines
        # never come has only its preamble, which is no text to a reader.
        return part.get_boundary() is None and part.get_content_disposition() != "attachment"
    if not ctype.startswith("text/") or part.get_content_disposition() == "attachment":
        return False
    if not body and ctype not in ("text/plain", "text/html"):
        return False
    return not part.get_filename() or (ctype == "text/plain" and part.get_content_disposition() == "inline")


def attachments(message, bodies=False):
    """(kind, bytes) of every attachment of a message in the order of their
    headers, as txview counts them: the parts within a message within the
    mail count too, those within a fragment do not. A message's bytes are
    its part's body as it stands."""
    out = []

    def walk(part, body):
        ctype = part.get_content_type()
        if part.is_multipart() and ctype.startswith("multipart/"):
            for sub in part.get_payload():
                walk(sub, False)
            return
        if is_attachment(part, body) or (bodies and is_shown_text(part, body)):
            kind = "message" if ctype.startswith("message/") and ctype != "message/partial" else \
                "fragment" if ctype == "message/partial" else "file"
            out.append((kind, part))
        if ctype.startswith("message/") and ctype not in REPORTS and ctype != "message/partial" and \
                isinstance(part.get_payload(), list):
            for sub in part.get_payload():
                walk(sub, True)

    walk(message, True)
    return out


def is_mime(message):
    """Whether the filter reads a message as MIME: it says so, or its header
    makes it plain (a multipart with a boundary, a body in base64 that is no
    text)."""
    if "MIME-Version" in message:
        return True
    cte = (message.get("Content-Transfer-Encoding") or "").strip().lower()
    return (message.get_content_maintype() == "multipart" and message.get_boundary() is not None) or \
        (cte == "base64" and message.get_content_maintype() != "text")


def expected_parts(path, bodies=False):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"From "):
        box = mailbox.mbox(path, create=False)
        messages = [email.message_from_bytes(m.as_bytes(), policy=email.policy.compat32) for m in box]
        box.close()
    else:
        messages = [email.message_from_bytes(data, policy=email.policy.compat32)]
    return [a for m in messages for a in attachments(m, bodies and is_mime(m))]


def same_message(ours, part):
    """Whether the bytes txview wrote for an attached message are that message:
    the same header fields and the same decoded leaf parts as Python reads."""
    mine = email.message_from_bytes(ours, policy=email.policy.compat32)
    theirs = part.get_payload(0) if isinstance(part.get_payload(), list) else \
        email.message_from_bytes(part.get_payload(decode=True), policy=email.policy.compat32)
    leaves = lambda m: [p.get_payload(decode=True) for p in m.walk() if not p.is_multipart()]
    return mine.items() == theirs.items() and leaves(mine) == leaves(theirs)


