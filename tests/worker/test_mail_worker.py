"""Tests of worker/mail_worker.py: its inner rules, called directly, and both
framings, run as the application runs it (python3 -I -B script [--serve]).

The script under test comes from TARNWICK_WORKER_SCRIPT (set by CTest) or the
source tree."""

import base64
import importlib.util
import json
import os
import quopri
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.environ.get("TARNWICK_WORKER_SCRIPT") or os.path.join(HERE, "..", "..", "worker", "mail_worker.py")


def stdlib_corpus():
    """Python's own test mail (Debian's libpython3.<minor>-testsuite) of whichever
    Python 3 is installed, the newest of several; a folder that is not there
    when none is (the tests that read it skip it)."""
    found = []
    for name in os.listdir("/usr/lib") if os.path.isdir("/usr/lib") else []:
        minor = name[len("python3."):]
        folder = os.path.join("/usr/lib", name, "test", "test_email", "data")
        if name.startswith("python3.") and minor.isdigit() and os.path.isdir(folder):
            found.append((int(minor), folder))
    return max(found)[1] if found else "/usr/lib/python3/test/test_email/data"


STDLIB_CORPUS = stdlib_corpus()
ENMIME_CORPUS = "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata"

spec = importlib.util.spec_from_file_location("mail_worker", SCRIPT)
worker = importlib.util.module_from_spec(spec)
spec.loader.exec_module(worker)

QUOTE = worker.QUOTE_MARK
SIG = worker.SIG_MARK


def gb(text):
    return base64.b64encode(text.encode("gb18030")).decode()


CHINESE_MESSAGE = f"""From: =?GB2312?B?{gb('张三')}?= <zhang@example.cn>
Subject: =?GB2312?B?{gb('测试邮件')}?=
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b1"

--b1
Content-Type: text/plain; charset="gb2312"
Content-Transfer-Encoding: base64

{gb('你好，请查收附件。朱镕基')}
--b1
Content-Type: application/pdf; name="=?GB2312?B?{gb('报告.pdf')}?="
Content-Disposition: attachment; filename="=?GB2312?B?{gb('报告.pdf')}?="
Content-Transfer-Encoding: base64

JVBERi0xLjQK
--b1
Content-Type: application/vnd.ms-excel
Content-Disposition: attachment; filename*=UTF-8''%E5%AD%A3%E5%BA%A6%E6%8A%A5%E5%91%8A.xls

cells
--b1
Content-Type: application/octet-stream
Content-Disposition: attachment;
 filename*0*=utf-8''%E5%90%88%E5%90%8C;
 filename*1*=%E8%8D%89%E6%A1%88.docx
Content-Transfer-Encoding: base64

AAECAwQ=
--b1--
""".encode()

HTML_ONLY = b"""From: a@example.com
Subject: html
MIME-Version: 1.0
Content-Type: text/html; charset=utf-8

<html><head><title>T</title><style>p { color: red }</style></head>
<body><script>alert(1)</script><p>Fish &amp; chips&nbsp;today</p><div>Line two<br>line three</div>
<div class="gmail_signature">Bob Example<br>Sales</div>
<div class="gmail_quote"><div>On Mon, Jan 1, 2024 Alice wrote:</div>
<blockquote type="cite">Older text</blockquote></div></body></html>
"""

NESTED = b"""From: a@example.com
Subject: fwd
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="outer"

--outer
Content-Type: text/plain; charset=us-ascii

See the attached message.
--outer
Content-Type: message/rfc822
Content-Disposition: attachment

From: b@example.com
Subject: =?UTF-8?B?5Y6f5aeL6YKu5Lu2?=
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="inner"

--inner
Content-Type: text/plain

inner body
--inner
Content-Type: image/png; name="inner.png"
Content-Transfer-Encoding: base64

iVBORw0KGgo=
--inner--

--outer
Content-Type: message/rfc822

From: c@example.com
Subject: forwarded inline
Content-Type: multipart/mixed; boundary="third"

--third
Content-Type: text/plain

third body
--third
Content-Type: application/zip; name="inline-forward.zip"

PK
--third--

--outer--
"""

REPLIES = [
    ("english reply with signature",
     "Thanks, that works for everyone here.\n\n-- \nJohn Doe\nExample Ltd\n\nOn Mon, 1 Jan 2024 at 10:00, Alice <a@example.com> wrote:\n> Does Tuesday work?\n",
     "Thanks, that works for everyone here.", "--\nJohn Doe", "On Mon, 1 Jan 2024"),
    ("chinese reply",
     "好的，收到，周二见。\n\n在 2024年1月1日 星期一 10:00，张三 <zhang@example.cn> 写道：\n> 周二可以吗？\n",
     "好的，收到，周二见。", None, "在 2024年1月1日"),
    ("outlook block",
     "OK, approved.\n\n________________________________\n发件人: 张三 <zhang@example.cn>\n发送时间: 2024年1月1日 10:00\n收件人: 李四\n主题: 审批\n\n请审批。\n",
     "OK, approved.", None, "________________________________"),
    ("original message line",
     "Forwarding this along for your records please.\nSent from my iPhone\n\n-----Original Message-----\nFrom: x\nold\n",
     "Forwarding this along for your records please.", "Sent from my iPhone", "-----Original Message-----"),
    ("wrapped english header",
     "Sounds good to me.\n\nOn Mon, Jan 1, 2024 at 10:00 AM Alice Example <\nalice@example.com> wrote:\n\n> hi\n",
     "Sounds good to me.", None, "On Mon, Jan 1, 2024"),
    ("plain quote",
     "My answer is below.\n> your question\nmore answer\n",
     "My answer is below.", None, "> your question"),
    ("closing formula", "Here is the report you asked for last week.\n\nBest regards,\nJohn\n",
     "Here is the report you asked for last week.", "Best regards,", None),
    ("nothing to mark", "Just a note.\nThanks for reading this through to the end.\n", None, None, None),
]


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as handle:
        handle.write(data)
    return path


def emlx(message):
    trailer = b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>flags</key><integer>1</integer></dict></plist>\n'
    return str(len(message)).encode() + b"\n" + message + trailer


def run_once(request):
    result = subprocess.run([sys.executable, "-I", "-B", SCRIPT], input=json.dumps(request).encode(),
                            capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


class Rules(unittest.TestCase):
    def test_charsets(self):
        cases = [
            ("gbk under a gb2312 label", "朱镕基".encode("gbk"), "gb2312", "朱镕基"),
            ("gb18030 only character", "䶮".encode("gb18030"), "GBK", "䶮"),
            ("big5 under an ascii label", "這是繁體中文".encode("big5"), "us-ascii", "這是繁體中文"),
            ("simplified without label", "这是一封测试邮件".encode("gbk"), None, "这是一封测试邮件"),
            ("utf-8 under latin-1", "naïve 你好".encode(), "iso-8859-1", "naïve 你好"),
            ("latin-1 stays latin", "Drachenköpfe".encode("latin-1"), "iso-8859-1", "Drachenköpfe"),
            ("windows-1252 quotes", b"\x93quoted\x94", "iso-8859-1", "\u201cquoted\u201d"),
            ("broken quoted-printable label", b"caf\xe9", "3Dwindows-1252", "café"),
            ("unknown label", "中文".encode(), "x-unknown", "中文"),
            ("iso-2022-jp", "こんにちは".encode("iso2022_jp"), "ISO-2022-JP", "こんにちは"),
            ("invalid sequences under gb2312", "本月度报告请查收\n".encode("gb2312") + b"\xff\n" + "会议纪要".encode("gb2312"),
             "gb2312", "本月度报告请查收\n\ufffd\n会议纪要"),
            ("character cut at the end under utf-8", "中文内容在这里".encode()[:-1], "utf-8", "中文内容在这\ufffd"),
            ("invalid sequence under big5", "這是繁體中文".encode("big5") + b"\xff", "big5", "這是繁體中文\ufffd"),
            ("utf-8 under a gb2312 label", "你好世界".encode(), "gb2312", "你好世界"),
            ("gb2312 under a latin-1 label", "报告请查收附件".encode("gbk"), "iso-8859-1", "报告请查收附件"),
            ("broken gb2312 under a latin-1 label", "报告请查收".encode("gbk") + b"\xff" + "附件".encode("gbk"),
             "iso-8859-1", "报告请查收\ufffd附件"),
            ("latin-1 under a utf-8 label", "Größe, naïve café".encode("latin-1"), "utf-8", "Größe, naïve café"),
            ("latin-1 without label", "Ñoño año señor".encode("latin-1"), None, "Ñoño año señor"),
        ]
        for name, data, label, expected in cases:
            with self.subTest(name):
                self.assertEqual(worker.decode_bytes(data, label), expected)

    def test_raw_8bit_headers_read_in_the_messages_charset(self):
        # The table the application's own header tests read: where the worker
        # can tell (it has no detector for Korean or Cyrillic text), it names
        # each raw 8-bit subject or sender as the application does.
        with open(os.path.join(HERE, "..", "support", "raw-8bit-headers.json"), encoding="utf-8") as handle:
            cases = json.load(handle)["cases"]
        self.assertGreaterEqual(len(cases), 15)
        for case in cases:
            if not case["worker_agrees"]:
                continue
            with self.subTest(case["name"]):
                value = bytes.fromhex(case["header_hex"])
                sender = case["field"] == "from"
                message = (b"From: " + (value if sender else b"a@example.com") + b"\r\nTo: b@example.com\r\n"
                           b"Subject: " + (b"test" if sender else value) + b"\r\nMIME-Version: 1.0\r\n"
                           b"Content-Type: text/plain")
                if case["declared"]:
                    message += b'; charset="' + case["declared"].encode() + b'"'
                message += b"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + bytes.fromhex(case["body_hex"]) + b"\r\n"
                parsed = worker.parse_message(message)
                if sender:
                    text = worker.decode_header_text(worker.raw_header(parsed, "from"), worker.declared_charset(parsed))
                else:
                    text = worker.message_subject(parsed)
                self.assertEqual(text.strip(), case["expected"])

    def test_html_text(self):
        cases = [
            ("head never closed", "<html><head><meta charset=utf-8><title>T</title><p>Quarterly report</p></html>",
             "Quarterly report", "T"),
            ("text straight after the head's elements", "<head><style>p{}</style>Quarterly report<body></body>",
             "Quarterly report", "p{}"),
            ("noscript and object fallbacks", "<noscript>Quarterly</noscript><object data=x>report</object>",
             "Quarterlyreport", None),
            ("closed head", "<head><title>T</title></head><body>Quarterly report</body>", "Quarterly report", "T"),
        ]
        for name, markup, kept, dropped in cases:
            with self.subTest(name):
                text = worker.html_to_text(markup)
                self.assertIn(kept, text)
                if dropped:
                    self.assertNotIn(dropped, text)

    def test_flowed_lines_join_only_within_one_quote_depth(self):
        cases = [
            ("a quoted paragraph", "> I find the election an \n> inconvenience this year.\n\nSo do I.", False,
             "> I find the election an inconvenience this year.\n\nSo do I."),
            ("an answer right below a flowed quoted line", "> Are you coming? \nYes, at ten.", False,
             "> Are you coming? \nYes, at ten."),
            ("deeper quoting below", "> The new plan \n>> the old plan \n>> was better.", False,
             "> The new plan \n>> the old plan was better."),
            ("quote marks without a space", ">a long \n>line", False, ">a long line"),
            ("space-stuffed own text", " From the start \nit flows.", False, "From the start it flows."),
            ("a signature line never flows", "Bob \n-- \nBob Lee", False, "Bob -- \nBob Lee"),
            ("delsp", "> inconven \n> ience", True, "> inconvenience"),
            ("a blank quoted line between two quoted paragraphs", "> It rained all \n> day. \n> \n> The next day \n> too.",
             False, "> It rained all day. \n> \n> The next day too."),
            ("a blank quoted line with blanks after the stuffed one", ">> It rained all \n>> day. \n>>  \n>> The next day \n>> too.",
             False, ">> It rained all day. \n>> \n>> The next day too."),
            ("a blank line of own text with a trailing blank", "It rained all \nday. \n  \nThe next day \ntoo.", False,
             "It rained all day. \n\nThe next day too."),
        ]
        for name, text, delsp, expected in cases:
            with self.subTest(name):
                self.assertEqual(worker.unflow(text, delsp), expected)

    def test_a_flowed_reply_keeps_no_quote_marks_inside_its_quoted_sentences(self):
        message = ("From: Bob <bob@example.org>\nSubject: Re: vote\nMIME-Version: 1.0\n"
                   "Content-Type: text/plain; charset=utf-8; format=flowed\n\n"
                   "On 4 Mar 2024, Ann wrote:\n> I find this year's \n> election an \n> inconvenience, to be \n"
                   "> honest.\n\nI do not.\n").encode()
        body, _is_html = worker.body_text(worker.parse_message(message))
        lines = body.replace(QUOTE, "").split("\n")
        self.assertIn("> I find this year's election an inconvenience, to be honest.", lines)
        self.assertIn("I do not.", lines)

    def test_encoded_words(self):
        cases = [
            (f"=?GB2312?B?{gb('测试')}?= =?GB2312?B?{gb('邮件')}?=", "测试邮件"),
            ("=?utf-8?q?caf=C3=A9_au_lait?=", "café au lait"),
            ("Re: =?ISO-8859-1?Q?Andr=E9?= Pirard", "Re: André Pirard"),
            ("plain text", "plain text"),
        ]
        for raw, expected in cases:
            with self.subTest(raw):
                self.assertEqual(worker.decode_header_text(raw), expected)

    def test_markers(self):
        for name, text, own, signature, quote in REPLIES:
            with self.subTest(name):
                marked = worker.place_markers(worker.tidy(text))
                self.assertLessEqual(marked.count(QUOTE), 1)
                self.assertLessEqual(marked.count(SIG), 1)
                if own is not None:
                    first_mark = min(i for i in (marked.find(QUOTE), marked.find(SIG)) if i >= 0)
                    self.assertEqual(marked[:first_mark].strip(), own)
                if signature is None:
                    self.assertNotIn(SIG, marked)
                else:
                    self.assertIn(SIG + signature, marked)
                if quote is None:
                    self.assertNotIn(QUOTE, marked)
                else:
                    self.assertIn(QUOTE + quote, marked)
                if signature and quote:
                    self.assertLess(marked.find(SIG), marked.find(QUOTE))


class Commands(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_attachments_and_bytes_of_a_chinese_message(self):
        path = write(self.folder.name, "1.emlx", emlx(CHINESE_MESSAGE))
        reply = worker.handle(json.dumps({"command": "attachments", "file_path": path, "max_bytes": 8388608}))
        self.assertTrue(reply["ok"])
        self.assertEqual([(a["file_name"], a["content_type"], a["estimated_size"]) for a in reply["attachments"]],
                         [("报告.pdf", "application/pdf", 9), ("季度报告.xls", "application/vnd.ms-excel", 5),
                          ("合同草案.docx", "application/octet-stream", 5)])
        data = worker.handle(json.dumps({"command": "attachment_data", "file_path": path, "file_name": "合同草案.docx"}))
        self.assertEqual(base64.b64decode(data["attachment_data_base64"], validate=True), b"\x00\x01\x02\x03\x04")
        preview = worker.handle(json.dumps({"command": "preview", "file_path": path}))
        self.assertEqual(preview["preview"], "你好，请查收附件。朱镕基")

    def test_html_only_body(self):
        path = write(self.folder.name, "html.eml", HTML_ONLY)
        reply = worker.handle(json.dumps({"command": "preview", "file_path": path}))
        self.assertEqual(reply["preview"], "Fish & chips today\n\nLine two\nline three")
        self.assertTrue(reply["is_html"])
        batch = worker.handle(json.dumps({"command": "bodytext_batch", "file_paths": [path]}))
        text = batch["items"][0]["text"]
        self.assertNotIn("alert", text)
        self.assertNotIn("color", text)
        self.assertIn(SIG + "Bob Example", text)
        self.assertIn(QUOTE + "On Mon, Jan 1, 2024 Alice wrote:", text)
        self.assertLess(text.find(SIG), text.find(QUOTE))

    def test_nested_messages(self):
        path = write(self.folder.name, "nested.eml", NESTED)
        reply = worker.handle(json.dumps({"command": "attachments", "file_path": path}))
        names = [(a["file_name"], a["content_type"]) for a in reply["attachments"]]
        self.assertEqual(names, [("原始邮件.eml", "message/rfc822"), ("inline-forward.zip", "application/zip")])
        data = worker.handle(json.dumps({"command": "attachment_data", "file_path": path, "file_name": "原始邮件.eml"}))
        self.assertIn(b"inner body", base64.b64decode(data["attachment_data_base64"]))
        preview = worker.handle(json.dumps({"command": "preview", "file_path": path}))
        self.assertTrue(preview["preview"].startswith("See the attached message."))
        self.assertNotIn("inner body", preview["preview"])

    def test_two_attachments_of_one_name_are_told_apart_by_part_index(self):
        message = (b"From: a@example.com\r\nTo: b@example.com\r\nSubject: twins\r\nMIME-Version: 1.0\r\n"
                   b"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                   b"--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n"
                   b"Content-Transfer-Encoding: base64\r\n\r\nZmlyc3Q=\r\n"
                   b"--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n"
                   b"Content-Transfer-Encoding: base64\r\n\r\nc2Vjb25k\r\n--b--\r\n")
        path = write(self.folder.name, "twins.eml", message)

        def data(**extra):
            request = {"command": "attachment_data", "file_path": path, "file_name": "a.txt"}
            request.update(extra)
            return worker.handle(json.dumps(request))

        self.assertEqual(base64.b64decode(data()["attachment_data_base64"]), b"first")
        self.assertEqual(base64.b64decode(data(part_index=0)["attachment_data_base64"]), b"first")
        self.assertEqual(base64.b64decode(data(part_index=1)["attachment_data_base64"]), b"second")
        self.assertEqual(data(part_index=2), {"ok": True})
        self.assertFalse(data(part_index=-1)["ok"])

    def test_every_named_part_is_listed_and_opens_whatever_its_disposition(self):
        # An inline patch and an inline HTML page with file names: the list
        # names them (as the mail client's index does) and each name opens.
        message = (b"From: a@example.com\r\nSubject: patch\r\nMIME-Version: 1.0\r\n"
                   b"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                   b"--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSee the patch.\r\n"
                   b"--b\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                   b"Content-Disposition: inline; filename=\"alsa-driver-spec.patch\"\r\n\r\n"
                   b"--- a/spec\r\n+++ b/spec\r\n\r\n"
                   b"--b\r\nContent-Type: text/html; name=\"page.html\"\r\nContent-Disposition: inline\r\n"
                   b"Content-Transfer-Encoding: quoted-printable\r\n\r\n<p>caf=C3=A9</p>\r\n"
                   b"--b\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n\r\nplain notes\r\n--b--\r\n")
        path = write(self.folder.name, "inline.eml", message)
        listed = worker.handle(json.dumps({"command": "attachments", "file_path": path}))["attachments"]
        self.assertEqual([(a["file_name"], a["content_type"]) for a in listed],
                         [("alsa-driver-spec.patch", "text/plain"), ("page.html", "text/html"),
                          ("notes.txt", "text/plain")])
        expected = {"alsa-driver-spec.patch": b"--- a/spec\r\n+++ b/spec\r\n", "page.html": "<p>café</p>".encode(),
                    "notes.txt": b"plain notes"}
        for attachment in listed:
            with self.subTest(attachment["file_name"]):
                self.assertEqual(sent_attachment(path, attachment["file_name"]), expected[attachment["file_name"]])
                self.assertEqual(attachment["estimated_size"], len(expected[attachment["file_name"]]))
                self.assertEqual(written_attachment(self.folder.name, path, attachment["file_name"])[1],
                                 expected[attachment["file_name"]])
        # The inline text is still read as the body.
        batch = worker.handle(json.dumps({"command": "bodytext_batch", "file_paths": [path]}))
        self.assertIn("+++ b/spec", batch["items"][0]["text"])

    def test_a_delivery_report_keeps_the_undelivered_messages_headers(self):
        # A bounce names the message that did not arrive only in its
        # text/rfc822-headers part: that part is body text (a search for the
        # lost message's subject finds the bounce), never an attachment.
        def report(headers_part, newline):
            lines = ["From: MAILER-DAEMON@example.com", "To: alice@example.com",
                     "Subject: Undelivered Mail Returned to Sender", "MIME-Version: 1.0",
                     'Content-Type: multipart/report; report-type=delivery-status; boundary="rep"', "",
                     "--rep", "Content-Type: text/plain; charset=us-ascii", "",
                     "Your message could not be delivered.",
                     "--rep", "Content-Type: message/delivery-status", "", "Reporting-MTA: dns; mx.example.com", "",
                     "Final-Recipient: rfc822; bob@example.org", "Action: failed", "Status: 5.1.1", "",
                     "--rep"] + headers_part + ["--rep--", ""]
            return newline.join(lines).encode("utf-8")

        cases = [
            ("plain headers part, CRLF", report(
                ["Content-Type: text/rfc822-headers", "", "From: alice@example.com", "To: bob@example.org",
                 "Subject: Invoice for September", "Date: Mon, 2 Sep 2024 10:00:00 +0000"], "\r\n"),
             "Invoice for September"),
            ("UTF-8 headers part, LF", report(
                ["Content-Type: text/rfc822-headers; charset=utf-8", "Content-Transfer-Encoding: 8bit", "",
                 "From: alice@example.com", "To: bob@example.org", "Subject: 九月发票"], "\n"),
             "九月发票"),
            ("base64 headers part", report(
                ["Content-Type: text/rfc822-headers", "Content-Transfer-Encoding: base64", "",
                 base64.b64encode(b"From: alice@example.com\r\nSubject: Quarterly numbers\r\n").decode()], "\r\n"),
             "Quarterly numbers"),
        ]
        for name, message, subject in cases:
            with self.subTest(name):
                path = write(self.folder.name, "bounce.eml", message)
                batch = worker.handle(json.dumps({"command": "bodytext_batch", "file_paths": [path]}))
                self.assertEqual([item["path"] for item in batch["items"]], [path])
                text = batch["items"][0]["text"]
                self.assertIn("Your message could not be delivered.", text)
                self.assertIn(subject, text)
                self.assertLess(text.find("could not be delivered"), text.find(subject))
                attachments = worker.handle(json.dumps({"command": "attachments", "file_path": path}))
                self.assertEqual(attachments, {"ok": True, "attachments": []})
                preview = worker.handle(json.dumps({"command": "preview", "file_path": path}))
                self.assertTrue(preview["preview"].startswith("Your message could not be delivered."), preview)

    def test_missing_attachment_and_missing_file(self):
        path = write(self.folder.name, "1.eml", CHINESE_MESSAGE)
        self.assertEqual(worker.handle(json.dumps({"command": "attachment_data", "file_path": path, "file_name": "nope.pdf"})),
                         {"ok": True})
        reply = worker.handle(json.dumps({"command": "preview", "file_path": os.path.join(self.folder.name, "gone.eml")}))
        self.assertFalse(reply["ok"])
        self.assertTrue(reply["error"])
        reply = worker.handle(json.dumps({"command": "preview", "file_path": self.folder.name}))
        self.assertFalse(reply["ok"])
        self.assertFalse(worker.handle(json.dumps({"command": "frobnicate"}))["ok"])
        self.assertFalse(worker.handle(b"{not json")["ok"])

    def test_batch_echoes_paths_and_skips_failures(self):
        odd = write(self.folder.name, "naïve  name.emlx", emlx(b"Subject: x\n\nbody one\n"))
        decomposed = odd.replace("ï", "i\u0308")
        write(self.folder.name, os.path.basename(decomposed), emlx(b"Subject: y\n\nbody two\n"))
        missing = os.path.join(self.folder.name, "missing.emlx")
        reply = worker.handle(json.dumps({"command": "bodytext_batch", "file_paths": [odd, missing, decomposed]}))
        self.assertEqual(reply["items"], [{"path": odd, "text": "body one"}, {"path": decomposed, "text": "body two"}])

    def test_attachment_left_on_the_server(self):
        partial = (b"Subject: partial\nContent-Type: multipart/mixed; boundary=p\n\n--p\nContent-Type: text/plain\n\n"
                   b"see attachment\n--p\nContent-Type: application/pdf; name=big.pdf\n"
                   b"Content-Disposition: attachment; filename=big.pdf\nContent-Transfer-Encoding: base64\n"
                   b"X-Apple-Content-Length: 123456\n\n\n--p--\n")
        path = write(self.folder.name, "7.partial.emlx", emlx(partial))
        listed = worker.handle(json.dumps({"command": "attachments", "file_path": path}))
        self.assertEqual(listed["attachments"], [{"file_name": "big.pdf", "content_type": "application/pdf",
                                                  "estimated_size": 123456}])
        data = worker.handle(json.dumps({"command": "attachment_data", "file_path": path, "file_name": "big.pdf"}))
        self.assertFalse(data["ok"])
        self.assertIn("尚未下载", data["error"])

    def test_a_base64_body_followed_by_a_list_footer_is_decoded_and_keeps_the_footer(self):
        footer = (b"_______________________________________________\n"
                  b"Travel mailing list\nhttps://lists.example.org/mailman/listinfo/travel\n")
        chinese = "黄山旅游攻略：三天两晚的行程安排如下，请大家按时集合。\n".encode("gb2312") * 3

        def lines(data):
            encoded = base64.b64encode(data)
            return b"\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76)) + b"\n"

        def message(charset, body, newline=b"\n"):
            text = (b"Subject: trip\nMIME-Version: 1.0\nContent-Type: text/plain; charset=" + charset
                    + b"\nContent-Transfer-Encoding: base64\n\n" + body)
            return text.replace(b"\n", newline)

        cases = [
            # (name, message, kept, left out)
            ("gb2312 text and a list footer", message(b"gb2312", lines(chinese) + footer),
             ["黄山旅游攻略：三天两晚的行程安排如下", "Travel mailing list"], [base64.b64encode(chinese)[:12].decode()]),
            ("padded run, footer straight after", message(b"utf-8", lines("会议改到周五。".encode()) + footer),
             ["会议改到周五。", "listinfo/travel"], []),
            ("unpadded run, blank line, footer", message(b"utf-8", lines(b"Agenda for Friday!") + b"\n" + footer),
             ["Agenda for Friday!", "Travel mailing list"], []),
            ("line ends of CR LF", message(b"gb2312", lines(chinese) + footer, b"\r\n"),
             ["请大家按时集合", "Travel mailing list"], ["\r"]),
            # What was read before stays as it was.
            ("a base64 body alone", message(b"gb2312", lines(chinese)), ["黄山旅游攻略"], ["Travel"]),
            ("text under a false base64 label", message(b"utf-8", b"Dear all,\nplease find the agenda below.\n" + footer),
             ["Dear all,", "Travel mailing list"], []),
        ]
        for name, data, kept, left_out in cases:
            with self.subTest(name):
                path = write(self.folder.name, "footer.emlx", emlx(data))
                searched = worker.handle(json.dumps({"command": "bodytext_batch", "file_paths": [path]}))
                previewed = worker.handle(json.dumps({"command": "preview", "file_path": path}))
                for text in (searched["items"][0]["text"], previewed["preview"]):
                    for piece in kept:
                        self.assertIn(piece, text)
                    for piece in left_out:
                        self.assertNotIn(piece, text)

    def test_max_bytes_bounds_what_is_read(self):
        path = write(self.folder.name, "big.eml", b"Subject: x\n\n" + b"A" * 5000 + b"\nTAIL\n")
        reply = worker.handle(json.dumps({"command": "bodytext_batch", "file_paths": [path], "max_bytes": 1000}))
        self.assertNotIn("TAIL", reply["items"][0]["text"])

    def test_preview_is_bounded(self):
        path = write(self.folder.name, "long.eml", b"Subject: x\n\n" + ("word " * 400).encode())
        self.assertLessEqual(len(worker.handle(json.dumps({"command": "preview", "file_path": path}))["preview"]), 280)


def deeply_nested(depth, lines):
    """A message of the shape that used to stall a whole batch: multiparts
    nested `depth` deep around a text part of `lines` one-letter lines."""
    out = ["From: a@example.com", "Subject: deep", "MIME-Version: 1.0"]
    for level in range(depth):
        out += ['Content-Type: multipart/mixed; boundary="b%d"' % level, "", "--b%d" % level]
    out += ["Content-Type: text/plain; charset=utf-8", ""] + ["x"] * lines
    out += ["--b%d--" % level for level in reversed(range(depth))]
    return ("\r\n".join(out) + "\r\n").encode()


class Bounds(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_text_commands_read_a_bounded_part_of_an_enormous_nested_message(self):
        path = write(self.folder.name, "deep.eml", deeply_nested(30, 600_000))
        batch = worker.handle(json.dumps({"command": "bodytext_batch", "file_paths": [path], "max_bytes": 2097152}))
        text = batch["items"][0]["text"]
        lines = text.count("x")
        self.assertGreater(lines, 1000)
        self.assertLessEqual(lines, worker.MAX_TEXT_LINE_WORK // 31)
        self.assertEqual(worker.handle(json.dumps({"command": "preview", "file_path": path}))["preview"][:3], "x\nx")

    def test_bounds_leave_ordinary_messages_whole(self):
        cases = [(b"a\n" * 1000, 0), (b"boundary=x\n" * 10 + b"a\n" * 30_000, 10),
                 # The word alone declares nothing, however often it comes.
                 (b"the Boundary of the field\n" * 40 + b"a\n" * 30_000, 0)]
        for data, boundaries in cases:
            with self.subTest(boundaries=boundaries):
                self.assertEqual(worker.bounded_for_text(data), data)
        cut = worker.bounded_for_text(b"a\n" * (worker.MAX_TEXT_LINES + 10))
        self.assertEqual(cut.count(b"\n") + 1, worker.MAX_TEXT_LINES)
        declared = b"BOUNDARY = x\n" * 20 + b"a\n" * 30_000
        self.assertEqual(worker.bounded_for_text(declared).count(b"\n") + 1, worker.MAX_TEXT_LINE_WORK // 21)

    def test_a_message_past_its_deadline_is_left_out_and_the_batch_goes_on(self):
        slow = write(self.folder.name, "slow.eml", b"Subject: s\r\n\r\nslow\r\n")
        fine = write(self.folder.name, "fine.eml", b"Subject: f\r\n\r\nfine\r\n")
        original_body_text, original_seconds = worker.body_text, worker.MESSAGE_SECONDS

        def stalling(message):
            if "slow" in str(message.get_payload()):
                while True:
                    pass
            return original_body_text(message)

        worker.body_text, worker.MESSAGE_SECONDS = stalling, 0.2
        try:
            batch = worker.handle(json.dumps({"command": "bodytext_batch", "file_paths": [slow, fine]}))
        finally:
            worker.body_text, worker.MESSAGE_SECONDS = original_body_text, original_seconds
        self.assertEqual([item["path"] for item in batch["items"]], [fine])

    def test_a_message_waiting_for_the_processor_is_not_past_its_deadline(self):
        # A busy machine lets the clock run while the worker gets no
        # processor time: that is no sign of an intricate message.
        waiting = write(self.folder.name, "waiting.eml", b"Subject: w\r\n\r\nwaiting\r\n")
        original_body_text, original_seconds = worker.body_text, worker.MESSAGE_SECONDS

        def descheduled(message):
            time.sleep(0.6)
            return original_body_text(message)

        worker.body_text, worker.MESSAGE_SECONDS = descheduled, 0.2
        try:
            batch = worker.handle(json.dumps({"command": "bodytext_batch", "file_paths": [waiting]}))
            preview = worker.handle(json.dumps({"command": "preview", "file_path": waiting}))
        finally:
            worker.body_text, worker.MESSAGE_SECONDS = original_body_text, original_seconds
        self.assertEqual([item["path"] for item in batch["items"]], [waiting])
        self.assertTrue(preview["ok"], preview)
        self.assertEqual(preview["preview"], "waiting")


def written_attachment(folder, path, name, part_index=0):
    """The reply and the bytes of an attachment the worker writes to a file."""
    output = os.path.join(folder, "out-%d" % part_index)
    open(output, "wb").close()
    reply = worker.handle(json.dumps({"command": "attachment_data", "file_path": path, "file_name": name,
                                      "part_index": part_index, "output_path": output}))
    with open(output, "rb") as handle:
        return reply, handle.read()


def sent_attachment(path, name, part_index=0):
    reply = worker.handle(json.dumps({"command": "attachment_data", "file_path": path, "file_name": name,
                                      "part_index": part_index}))
    return base64.b64decode(reply["attachment_data_base64"]) if "attachment_data_base64" in reply else None


ATTACHED_LONG_MESSAGE = b"\r\n".join([
    b"From: a@example.com", b"Subject: forwarded", b"MIME-Version: 1.0",
    b'Content-Type: multipart/mixed; boundary="out"', b"", b"--out", b"Content-Type: text/plain", b"",
    b"see attached", b"--out", b"Content-Type: message/rfc822",
    b'Content-Disposition: attachment; filename="long.eml"', b"",
    b"From: b@example.com", b"Subject: long", b"Content-Type: text/plain; charset=utf-8",
    b"Content-Transfer-Encoding: 8bit", b"",
]) + b"\r\n" + b"".join(("第%d行 of a long forwarded body\r\n" % i).encode() for i in range(10_000)) + b"--out--\r\n"


def large_attachment_message(payload, newline=b"\r\n", encoding="base64", extra=b"", encode=False):
    if encoding == "base64":
        text = base64.b64encode(payload)
        body = newline.join(text[i:i + 76] for i in range(0, len(text), 76)) + newline
    elif encode:
        # As a mail program sends a text file: escaped, in lines of 76.
        body = quopri.encodestring(payload).replace(b"\n", newline) + newline
    else:
        body = payload + newline
    head = newline.join([
        b"From: a@example.com", b"Subject: large", b"MIME-Version: 1.0",
        b'Content-Type: multipart/mixed; boundary="bb"', b"", b"--bb", b"Content-Type: text/plain", b"",
        b"hello", b"--bb", b"Content-Type: application/octet-stream",
        b'Content-Disposition: attachment; filename="large.bin"',
        b"Content-Transfer-Encoding: " + encoding.encode(), b"", b""])
    return head + body + extra + b"--bb--" + newline


class AttachmentFiles(unittest.TestCase):
    """An attachment the worker writes into a file the application made: the
    same bytes as the reply would carry, in memory that does not grow with
    the attachment."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_the_file_holds_the_bytes_the_reply_would_carry(self):
        payload = os.urandom(300_000)
        cases = [
            ("CRLF lines", large_attachment_message(payload), "large.bin"),
            ("LF lines", large_attachment_message(payload, b"\n"), "large.bin"),
            ("in an .emlx", emlx(large_attachment_message(payload)), "large.bin"),
            ("a short attachment", CHINESE_MESSAGE, "合同草案.docx"),
            ("quoted-printable", large_attachment_message(b"caf=C3=A9 " * 40_000, encoding="quoted-printable"),
             "large.bin"),
            ("noise under a base64 label", large_attachment_message(b"not base64 at all: " * 20_000,
                                                                    encoding="base64-text"), "large.bin"),
            ("an attached message", NESTED, "原始邮件.eml"),
            ("a long text file as quoted-printable",
             large_attachment_message("".join("第%d行 line %d, ünïcode and spaces\t\n" % (i, i)
                                              for i in range(20_000)).encode(),
                                      encoding="quoted-printable", encode=True), "large.bin"),
            ("a long text file in 8-bit lines",
             large_attachment_message(b"".join(("第%d行 8-bit text\r\n" % i).encode() for i in range(20_000)),
                                      encoding="8bit"), "large.bin"),
            ("a long text file in 8-bit LF lines",
             large_attachment_message(b"".join(("第%d行 8-bit text\n" % i).encode() for i in range(20_000)),
                                      b"\n", encoding="8bit"), "large.bin"),
            ("an attached message with a long body", ATTACHED_LONG_MESSAGE, "long.eml"),
        ]
        for name, message, attachment in cases:
            with self.subTest(name):
                if name == "noise under a base64 label":
                    message = message.replace(b"base64-text", b"base64")
                path = write(self.folder.name, "m.eml", message)
                reply, data = written_attachment(self.folder.name, path, attachment)
                self.assertTrue(reply["ok"], reply)
                self.assertNotIn("attachment_data_base64", reply)
                self.assertEqual(reply["attachment_size"], len(data))
                self.assertEqual(data, sent_attachment(path, attachment))
        path = write(self.folder.name, "m.eml", large_attachment_message(payload))
        self.assertEqual(written_attachment(self.folder.name, path, "large.bin")[1], payload)

    def test_every_attachment_of_real_mail_is_written_as_it_is_sent(self):
        for root, suffix in ((STDLIB_CORPUS, ".txt"), (ENMIME_CORPUS, ".raw")):
            if not os.path.isdir(root):
                continue
            for folder, _dirs, files in os.walk(root):
                for file in sorted(name for name in files if name.endswith(suffix)):
                    path = os.path.join(folder, file)
                    listing = worker.handle(json.dumps({"command": "attachments", "file_path": path}))
                    seen = {}
                    for attachment in listing.get("attachments", []):
                        name = attachment["file_name"]
                        if not name:
                            continue
                        index = seen.get(name, 0)
                        seen[name] = index + 1
                        with self.subTest(path=path, name=name, index=index):
                            reply, data = written_attachment(self.folder.name, path, name, index)
                            expected = sent_attachment(path, name, index)
                            self.assertEqual(reply.get("ok"), True, reply)
                            self.assertEqual(data, expected)

    def test_memory_stays_bounded_whatever_the_size(self):
        import tracemalloc
        size = 24 * 1024 * 1024
        line = b"0123456789 abcdefghij \xe4\xb8\xad\xe6\x96\x87 klmnopqrstuvwxyz ABCDEFGHIJ\r\n"
        text = line * (size // len(line))
        cases = [
            ("base64", lambda: large_attachment_message(os.urandom(size)), size),
            ("quoted-printable", lambda: large_attachment_message(text.replace(b"\r\n", b"\n"),
                                                                  encoding="quoted-printable", encode=True),
             len(text)),
            ("8-bit lines", lambda: large_attachment_message(text, encoding="8bit"), len(text)),
        ]
        for name, message, expected in cases:
            with self.subTest(name):
                path = write(self.folder.name, "big.eml", message())
                output = write(self.folder.name, "out", b"")
                tracemalloc.start()
                try:
                    reply = worker.handle(json.dumps({"command": "attachment_data", "file_path": path,
                                                      "file_name": "large.bin", "output_path": output}))
                    _, peak = tracemalloc.get_traced_memory()
                finally:
                    tracemalloc.stop()
                self.assertEqual(reply.get("attachment_size"), expected, reply)
                self.assertEqual(os.path.getsize(output), expected)
                # A few blocks of the file at a time, not the attachment.
                self.assertLess(peak, 12 * 1024 * 1024)

    def test_the_file_is_written_only_where_the_application_made_it(self):
        path = write(self.folder.name, "m.eml", large_attachment_message(b"x" * 100))
        victim = write(self.folder.name, "victim", b"precious")
        link = os.path.join(self.folder.name, "link")
        os.symlink(victim, link)
        for output in (link, os.path.join(self.folder.name, "never-made")):
            with self.subTest(output):
                reply = worker.handle(json.dumps({"command": "attachment_data", "file_path": path,
                                                  "file_name": "large.bin", "output_path": output}))
                self.assertFalse(reply["ok"])
                self.assertTrue(reply["error"].startswith("无法写入附件文件"), reply)
        with open(victim, "rb") as handle:
            self.assertEqual(handle.read(), b"precious")
        self.assertFalse(os.path.exists(os.path.join(self.folder.name, "never-made")))


class Framing(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.path = write(self.folder.name, "1.emlx", emlx(CHINESE_MESSAGE))

    def test_one_shot_reply_and_exit_status(self):
        reply = run_once({"command": "preview", "file_path": self.path, "max_bytes": 2097152})
        self.assertEqual(reply, {"ok": True, "preview": "你好，请查收附件。朱镕基", "is_html": False})
        failed = run_once({"command": "preview", "file_path": self.folder.name + "/none"})
        self.assertFalse(failed["ok"])

    def test_serve_answers_line_by_line_and_shuts_down(self):
        process = subprocess.Popen([sys.executable, "-I", "-B", SCRIPT, "--serve"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        requests = [
            {"command": "attachments", "file_path": self.path, "max_bytes": 8388608},
            {"command": "attachments", "file_path": self.folder.name + "/none"},
            "garbage",
            {"command": "preview", "file_path": self.path},
            {"command": "shutdown"},
        ]
        payload = b"".join((json.dumps(r) if isinstance(r, dict) else r).encode() + b"\n" for r in requests)
        output, _ = process.communicate(payload, timeout=60)
        self.assertEqual(process.returncode, 0)
        lines = output.split(b"\n")
        self.assertEqual(lines[-1], b"")
        replies = [json.loads(line) for line in lines[:-1]]
        self.assertEqual(len(replies), 5)
        self.assertEqual(len(replies[0]["attachments"]), 3)
        self.assertFalse(replies[1]["ok"])
        self.assertFalse(replies[2]["ok"])
        self.assertEqual(replies[3]["preview"], "你好，请查收附件。朱镕基")
        self.assertEqual(replies[4], {"ok": True})


class RealMail(unittest.TestCase):
    """Every message of two public corpora gets a well-formed answer to every
    command, and the known attachments are found."""

    def corpus(self, root, suffixes):
        if not os.path.isdir(root):
            self.skipTest(root + " is not installed")
        for folder, _dirs, files in os.walk(root):
            for name in sorted(files):
                if name.endswith(suffixes):
                    yield os.path.join(folder, name)

    def test_every_message_answers_every_command(self):
        paths = list(self.corpus(STDLIB_CORPUS, (".txt",))) + list(self.corpus(ENMIME_CORPUS, (".raw",)))
        for path in paths:
            with self.subTest(path):
                for command in ("attachments", "preview"):
                    reply = worker.handle(json.dumps({"command": command, "file_path": path, "max_bytes": 8388608}))
                    self.assertTrue(reply["ok"], reply)
                    json.dumps(reply, ensure_ascii=False).encode("utf-8")
                for attachment in worker.handle(json.dumps({"command": "attachments", "file_path": path}))["attachments"]:
                    data = worker.handle(json.dumps({"command": "attachment_data", "file_path": path,
                                                     "file_name": attachment["file_name"]}))
                    self.assertIn("attachment_data_base64", data)
                    self.assertEqual(len(base64.b64decode(data["attachment_data_base64"], validate=True)),
                                     attachment["estimated_size"])
        batch = worker.handle(json.dumps({"command": "bodytext_batch", "file_paths": paths}))
        self.assertEqual([item["path"] for item in batch["items"]], paths)

    def test_known_attachments(self):
        cases = [
            (STDLIB_CORPUS + "/msg_07.txt", [("dingusfish.gif", "image/gif")]),
            (STDLIB_CORPUS + "/msg_22.txt", [("wibble.JPG", "image/jpeg"), ("wibble2.JPG", "image/jpeg")]),
            (ENMIME_CORPUS + "/mail/mime-bad-8bit-filename.raw", [("管理.doc", "application/msword")]),
            (ENMIME_CORPUS + "/mail/mime-bad-content-type.raw", [("Invoice_302232133150612.pdf", "application/pdf")]),
            (ENMIME_CORPUS + "/mail/attachment-only-no-disposition.raw", [("favicon.jpg", "image/jpeg")]),
            (ENMIME_CORPUS + "/parts/bin-attach.raw", [("test.bin", "application/octet-stream")]),
        ]
        for path, expected in cases:
            with self.subTest(path):
                if not os.path.exists(path):
                    self.skipTest(path + " is not installed")
                reply = worker.handle(json.dumps({"command": "attachments", "file_path": path}))
                self.assertEqual([(a["file_name"], a["content_type"]) for a in reply["attachments"]], expected)

    def test_charset_guessing_on_real_mail(self):
        path = ENMIME_CORPUS + "/parts/chardet-success-big-5.raw"
        if not os.path.exists(path):
            self.skipTest(path + " is not installed")
        preview = worker.handle(json.dumps({"command": "preview", "file_path": path}))["preview"]
        self.assertTrue(preview.startswith("顏是家訓"), preview)


if __name__ == "__main__":
    unittest.main()
