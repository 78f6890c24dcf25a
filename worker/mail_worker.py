#!/usr/bin/env python3
"""Message worker of Tarnwick.

Reads mail message files (.emlx and .eml) and answers JSON requests:

  one-shot:  one request object on stdin (no line break needed), one reply
             object on stdout, exit status 0 whenever a reply was written.
  --serve:   one request object per line on stdin, exactly one reply line per
             request on stdout, in order; {"command":"shutdown"} ends it.

Commands: "attachments", "preview", "bodytext_batch", "attachment_data".
Replies carry "ok" and, when it is false, "error".

Only the Python 3 standard library is used, so the script runs on any
system interpreter and on the runtime bundled with the application.
"""

import base64
import binascii
import codecs
import collections
import email
import email.header
import email.message
import email.parser
import email.utils
import errno
import functools
import html
import json
import mimetypes
import os
import quopri
import re
import signal
import stat
import sys
import threading
import unicodedata
from html.parser import HTMLParser

QUOTE_MARK = "\uf0f1QUOTE\uf0f1"
SIG_MARK = "\uf0f0SIG\uf0f0"
PREVIEW_LENGTH = 280
MAX_DEPTH = 40
DEFAULT_MAX_BYTES = 8 * 1024 * 1024

# Bounds on the work for one message's text (previews and body texts). The
# parser checks every line against each enclosing multipart boundary, so its
# cost grows with lines times nesting: a message of a million short lines in
# deep nesting would otherwise take minutes and, in a batch, make the whole
# request time out. Real mail stays far below both bounds; a message beyond
# them gives the text of its first lines.
MAX_TEXT_LINES = 200_000
MAX_TEXT_LINE_WORK = 400_000  # lines times (boundary declarations + 1)
MESSAGE_SECONDS = 10.0


class RequestError(Exception):
    """A failure whose text goes back to the application as the reply's error."""


# ---------------------------------------------------------------------------
# Character sets

# Labels seen in real mail mapped to the codec that actually reads such text:
# GB2312 and GBK mail routinely carries characters only GB 18030 knows, and
# mail marked Latin-1 or ASCII is in practice Windows-1252.
CHARSET_ALIASES = {
    "gb2312": "gb18030", "gb_2312-80": "gb18030", "gbk": "gb18030", "x-gbk": "gb18030",
    "cp936": "gb18030", "ms936": "gb18030", "euc-cn": "gb18030", "x-euc-cn": "gb18030",
    "csgb2312": "gb18030", "chinese": "gb18030", "hz-gb-2312": "hz",
    "big5": "big5hkscs", "big-5": "big5hkscs", "x-big5": "big5hkscs", "cn-big5": "big5hkscs",
    "iso-2022-jp": "iso2022_jp_2", "csiso2022jp": "iso2022_jp_2",
    "shift_jis": "cp932", "shift-jis": "cp932", "sjis": "cp932", "x-sjis": "cp932", "windows-31j": "cp932",
    "ks_c_5601-1987": "cp949", "ks_c_5601": "cp949", "euc-kr": "cp949", "korean": "cp949",
    "iso-8859-1": "cp1252", "iso8859-1": "cp1252", "latin1": "cp1252", "latin-1": "cp1252",
    "us-ascii": "cp1252", "ascii": "cp1252", "ansi_x3.4-1968": "cp1252",
    "tis-620": "cp874", "windows-874": "cp874",
    "utf8": "utf-8", "unicode-1-1-utf-7": "utf-7",
}
LATIN_CODECS = {"cp1252", "latin-1", "iso8859-15"}


def codec_for(label):
    """The codec name for a charset label, or None when no codec reads it."""
    if not label:
        return None
    name = str(label).strip().strip("\"'").lower()
    # Broken quoted-printable headers leave "3D" in front of the value.
    if name.startswith("3d"):
        name = name[2:].strip("\"'")
    name = name.split("*", 1)[0]
    name = CHARSET_ALIASES.get(name, name)
    try:
        return codecs.lookup(name).name
    except (LookupError, ValueError):
        return None


def _is_utf8_beyond_ascii(data):
    if data.isascii():
        return False
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


WIDE_CHARACTER = re.compile("[^\x00-\x7f]")


def _share(text, accept):
    # A Chinese text repeats a few thousand characters at most: each distinct
    # one is judged once, not once per occurrence.
    wide = collections.Counter(WIDE_CHARACTER.findall(text))
    total = sum(wide.values())
    if not total:
        return 0.0
    return sum(count for char, count in wide.items() if accept(char)) / total


@functools.lru_cache(maxsize=65536)
def _common_gb(char):
    """Punctuation, full-width forms and the first level of hanzi in GB 2312."""
    try:
        lead = char.encode("gb2312")[0]
    except (UnicodeEncodeError, IndexError):
        return False
    return lead in (0xA1, 0xA3) or 0xB0 <= lead <= 0xD7


@functools.lru_cache(maxsize=65536)
def _common_big5(char):
    """Punctuation and the frequently used hanzi of Big5."""
    try:
        lead = char.encode("big5")[0]
    except (UnicodeEncodeError, IndexError):
        return False
    return 0xA1 <= lead <= 0xA3 or 0xA4 <= lead <= 0xC6


def _common_share(text, codec):
    common = _common_gb if codec == "gb18030" else _common_big5
    return _share(text.replace("\ufffd", ""), common)


def guess_cjk(data):
    """Unlabelled 8-bit text read as GB 18030 or Big5, whichever reading
    consists of the common characters of its set; None when neither does."""
    readings = []
    for codec in ("gb18030", "big5hkscs"):
        try:
            text = data.decode(codec)
        except UnicodeDecodeError:
            continue
        readings.append((_common_share(text, codec), codec == "gb18030", text))
    if not readings:
        return None
    share, _prefer_gb, text = max(readings)
    return text if share >= 0.8 else None


# Codecs of 16 or 32-bit characters (or 7-bit shifts): raw header bytes are
# never written in one, whatever the body declares.
WIDE_CODECS = {"utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-le", "utf-32-be", "utf-7"}

THAI_MARKS = frozenset(chr(c) for c in [0x0E30, *range(0x0E31, 0x0E3B), 0x0E45, *range(0x0E47, 0x0E4F)])
THAI_PUNCTUATION = frozenset("\u00a0\u2013\u2014\u2018\u2019\u201c\u201d\u2022\u2026\u20ac")


def _is_thai(char):
    return "\u0e01" <= char <= "\u0e5b"


def _is_thai_consonant(char):
    return "\u0e01" <= char <= "\u0e2e"


def guess_thai(data):
    """Unlabelled 8-bit text read as Windows-874 when it is well-formed Thai:
    every character beyond ASCII Thai (or one of the code page's quotation
    marks and dashes), no Thai character alone between others, each vowel or
    tone mark written above, below or after a letter following a Thai
    character, each vowel written before one preceding a consonant. None
    otherwise. The application reads the same."""
    try:
        text = data.decode("cp874")
    except UnicodeDecodeError:
        return None
    consonants = 0
    for index, char in enumerate(text):
        if char < "\x80":
            continue
        if not _is_thai(char) and char not in THAI_PUNCTUATION:
            return None
        before = text[index - 1] if index > 0 else ""
        after = text[index + 1] if index + 1 < len(text) else ""
        # One Thai character alone between others is a Western sign read
        # as Thai (the pound sign is a Thai letter here).
        if _is_thai(char) and not (before and _is_thai(before)) and not (after and _is_thai(after)):
            return None
        consonants += _is_thai_consonant(char)
        if char in THAI_MARKS and not (before and _is_thai(before)):
            return None
        if "\u0e40" <= char <= "\u0e44" and not (after and _is_thai_consonant(after)):
            return None
    return text if consonants else None


TURKISH_ONLY_BYTES = frozenset(b"\xd0\xdd\xde\xf0\xfd\xfe")
ICELANDIC_VOWEL_BYTES = frozenset(b"\xc1\xc6\xc9\xcd\xd3\xda\xe1\xe6\xe9\xed\xf3\xfa")


def looks_turkish(data):
    """Whether Western bytes are Turkish text: Latin-1 reads the letters only
    Turkish writes (Ğ İ Ş ğ ı ş) as Icelandic ones, and Icelandic text also
    writes á é í ó ú æ, which Turkish never does. The application reads the
    same."""
    present = set(data)
    return bool(present & TURKISH_ONLY_BYTES) and not present & ICELANDIC_VOWEL_BYTES


def _non_ascii_count(text):
    return len(text) - len(text.encode("ascii", "ignore"))


def lenient_reading(data, codec=None):
    """Text with a few invalid byte sequences (a stray byte, a character cut
    in two) read with only those sequences replaced: by the declared codec,
    or by UTF-8, GB 18030 or Big5, whichever leaves the fewest replaced (the
    declared one wins a tie, a Chinese one must read as common characters).
    None when every reading replaces more than one sequence in five, which
    means the text is in some other charset."""
    candidates = [codec] if codec else []
    candidates += [name for name in ("utf-8", "gb18030", "big5hkscs") if name != codec]
    best = None
    for order, name in enumerate(candidates):
        try:
            text = data.decode(name, "replace")
        except LookupError:
            continue
        bad = text.count("\ufffd")
        if bad * 4 > _non_ascii_count(text) - bad:
            continue
        if name != codec and name != "utf-8" and _common_share(text, name) < 0.8:
            continue
        if best is None or (bad, order) < best[0]:
            best = ((bad, order), text)
    if best is None:
        return None
    return best[1].lstrip("\ufeff")


def decode_bytes(data, declared=None, header=False):
    """Text from bytes. Valid UTF-8 beyond ASCII is read as UTF-8 whatever the
    label says. Otherwise a declared charset is used when it reads the bytes
    cleanly; Latin-1 or ASCII labels on Chinese text are overruled; text with
    a few invalid sequences keeps its charset and loses only those sequences;
    missing, unknown or plainly false labels lead to a GB 18030 or Big5
    reading when the text looks Chinese, then Windows-1252. Raw header bytes
    (header) ignore a label of 16 or 32-bit characters, without a Latin label
    read as Thai where they are well-formed Thai, and as Windows-1254 where
    Windows-1252 would take Turkish letters for Icelandic ones."""
    if not data:
        return ""
    label = str(declared or "").strip().strip("\"'").lower()
    codec = codec_for(declared)
    if header and codec in WIDE_CODECS:
        label, codec = "", None
    ascii_label = label in ("us-ascii", "ascii", "ansi_x3.4-1968", "us")
    if _is_utf8_beyond_ascii(data):
        return data.decode("utf-8").lstrip("\ufeff")
    labelled = codec if codec and not ascii_label and codec not in LATIN_CODECS else None
    if labelled:
        try:
            text = data.decode(labelled)
            return text.lstrip("\ufeff") if labelled == "utf-8" else text
        except (UnicodeDecodeError, LookupError):
            pass
    if data.isascii():
        return data.decode("ascii")
    chinese = guess_cjk(data)
    if chinese is not None:
        return chinese
    if header and not (codec in LATIN_CODECS and not ascii_label):
        thai = guess_thai(data)
        if thai is not None:
            return thai
    text = lenient_reading(data, labelled)
    if text is not None:
        return text
    if codec in LATIN_CODECS and not ascii_label:
        try:
            return data.decode(codec)
        except UnicodeDecodeError:
            pass
    try:
        return data.decode("cp1254" if header and looks_turkish(data) else "cp1252")
    except UnicodeDecodeError:
        return data.decode("latin-1")


def header_bytes(value):
    """The raw bytes of a header value as the compat32 parser keeps them."""
    if value is None:
        return b""
    if isinstance(value, email.header.Header):
        value = str(value)
    return str(value).encode("utf-8", "surrogateescape")


ENCODED_WORD = re.compile(r"=\?([^?\s]+)\?([bBqQ])\?([^?]*)\?=")


def _decode_word_payload(encoding, payload):
    if encoding in "bB":
        cleaned = re.sub(r"[^A-Za-z0-9+/]", "", payload)
        cleaned += "=" * (-len(cleaned) % 4)
        try:
            return base64.b64decode(cleaned)
        except (binascii.Error, ValueError):
            return payload.encode("latin-1", "replace")
    return quopri.decodestring(payload.replace("_", " ").encode("latin-1", "replace"), header=False)


def decode_header_text(value, declared=None):
    """A header value as text: raw 8-bit bytes read in the charset the message
    declares (declared_charset), else by charset guessing; RFC 2047 encoded
    words decoded (neighbouring words of one charset are joined before
    decoding, since senders split multi-byte characters across words)."""
    raw = header_bytes(value)
    text = decode_bytes(raw, declared, header=True)
    text = re.sub(r"\r?\n[ \t]+", " ", text).replace("\r", "").replace("\n", " ")
    pieces = []
    pending_charset = None
    pending = b""
    position = 0
    for match in ENCODED_WORD.finditer(text):
        between = text[position:match.start()]
        charset = match.group(1)
        if pending_charset is not None and (between.strip() or codec_for(charset) != codec_for(pending_charset)):
            pieces.append(decode_bytes(pending, pending_charset))
            pending_charset, pending = None, b""
        if pending_charset is None:
            pieces.append(between)
            pending_charset = charset
        # White space between two encoded words is not part of the text.
        pending += _decode_word_payload(match.group(2), match.group(3))
        position = match.end()
    if pending_charset is not None:
        pieces.append(decode_bytes(pending, pending_charset))
    pieces.append(text[position:])
    return clean_text("".join(pieces))


def clean_text(text):
    """Text that can always be written as UTF-8 JSON."""
    if not isinstance(text, str):
        text = str(text)
    return text.encode("utf-8", "replace").decode("utf-8", "replace")


# ---------------------------------------------------------------------------
# Reading message files

def read_message_bytes(path, max_bytes):
    if not isinstance(path, str) or not path:
        raise RequestError("缺少邮件文件路径")
    limit = max_bytes if isinstance(max_bytes, int) and not isinstance(max_bytes, bool) and max_bytes > 0 else None
    try:
        data = _read_file(path, limit)
    except IsADirectoryError:
        raise RequestError("不是邮件文件：" + path)
    except OSError as error:
        raise RequestError("无法读取邮件文件：" + (error.strerror or str(error)))
    return unwrap_emlx(data)


def _read_file(path, limit):
    """The file's bytes, at most limit of them. Read with plain system calls:
    a batch reads thousands of small files, and a buffered file object costs
    half as many calls again for each."""
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0))
    try:
        info = os.fstat(fd)
        if stat.S_ISDIR(info.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        # Asking for what the file holds (and one byte more, to see its end)
        # spares setting aside a large buffer for every small message.
        want = info.st_size + 1 if info.st_size > 0 else 1 << 16
        chunks = []
        got = 0
        while limit is None or got < limit:
            chunk = os.read(fd, want if limit is None else min(want, limit - got))
            if not chunk:
                break
            chunks.append(chunk)
            got += len(chunk)
            want = 1 << 16
    finally:
        os.close(fd)
    return chunks[0] if len(chunks) == 1 else b"".join(chunks)


EMLX_COUNT = re.compile(rb"\A[ \t]*(\d{1,12})[ \t]*\r?\n")


def unwrap_emlx(data):
    """The message inside an .emlx file (byte count line, message, property
    list); other files are taken whole."""
    match = EMLX_COUNT.match(data)
    if not match:
        return data
    start = match.end()
    return data[start:start + int(match.group(1))]


BOUNDARY_DECLARATION = re.compile(rb"(?i)boundary\s*=")


def bounded_for_text(data):
    """The leading part of the message bytes whose parsing stays within the
    text bounds."""
    lines = data.count(b"\n") + 1
    if lines <= MAX_TEXT_LINES and lines * (data.lower().count(b"boundary") + 1) <= MAX_TEXT_LINE_WORK:
        # Within the bounds even if every "boundary" declared one: the usual
        # small message is not searched with the pattern below.
        return data
    boundaries = len(BOUNDARY_DECLARATION.findall(data))
    allowed = min(MAX_TEXT_LINES, MAX_TEXT_LINE_WORK // (boundaries + 1))
    if lines <= allowed:
        return data
    return b"\n".join(data.split(b"\n", allowed)[:allowed])


class MessageTimeout(Exception):
    """One message took more than MESSAGE_SECONDS of processor time."""


def _expire_message(signum, frame):
    raise MessageTimeout()


# The bound is on work, not on the clock: measured in this process's
# processor time, a busy machine that gives the worker little of it never
# makes an ordinary message look too intricate (the application bounds the
# clock itself, and says so when that is what ran out).
_DEADLINE_TIMER = getattr(signal, "ITIMER_PROF", None)
_DEADLINE_SIGNAL = getattr(signal, "SIGPROF", None)


def _deadlines_possible():
    return (hasattr(signal, "setitimer") and _DEADLINE_TIMER is not None and _DEADLINE_SIGNAL is not None
            and threading.current_thread() is threading.main_thread())


class deadline_handler:
    """Keeps the deadline's signal handler in place over a batch, so each
    message only sets and clears its timer."""

    def __enter__(self):
        self.installed = _deadlines_possible() and signal.getsignal(_DEADLINE_SIGNAL) is not _expire_message
        if self.installed:
            self.previous = signal.signal(_DEADLINE_SIGNAL, _expire_message)
        return self

    def __exit__(self, *exc):
        if self.installed:
            signal.signal(_DEADLINE_SIGNAL, self.previous)
        return False


class message_deadline:
    """Interrupts the work on one message after MESSAGE_SECONDS of processor
    time, where the platform has interval timers and this is the main thread."""

    def __enter__(self):
        self.armed = _deadlines_possible()
        if self.armed:
            self.handler = deadline_handler().__enter__()
            signal.setitimer(_DEADLINE_TIMER, MESSAGE_SECONDS)
        return self

    def __exit__(self, *exc):
        if self.armed:
            signal.setitimer(_DEADLINE_TIMER, 0)
            self.handler.__exit__(*exc)
        return False


def parse_message(data):
    # The parser's default policy, compat32, keeps raw header bytes and never
    # raises on malformed headers, so every value can be decoded with the
    # charset rules above. (Naming it would import email.policy and its header
    # classes at every start of the worker.)
    return email.parser.BytesParser().parsebytes(data)


def raw_header(part, name):
    """The header's value exactly as stored (8-bit bytes as surrogates)."""
    wanted = name.lower()
    try:
        for key, value in part.raw_items():
            if key.lower() == wanted:
                return value
    except Exception:
        return None
    return None


FOLDING = re.compile(r"[\r\n]+[ \t]*")


def _part_memo(part):
    """What has been read of a part's headers: the walk over a body asks for
    the same few headers of every part many times, and a parsed part's
    headers never change."""
    try:
        return part.__dict__.setdefault("_tarnwick_headers", {})
    except AttributeError:
        return {}


def header_text(part, name):
    """A structured header's value as text: raw 8-bit bytes read by charset
    guessing, folding undone; None when the header is missing."""
    memo = _part_memo(part)
    key = ("text", name.lower())
    if key in memo:
        return memo[key]
    value = raw_header(part, name)
    text = None
    if value is not None:
        text = decode_bytes(header_bytes(value))
        if "\n" in text or "\r" in text:
            text = FOLDING.sub(" ", text)
    memo[key] = text
    return text


def _header_view(part, name):
    memo = _part_memo(part)
    key = ("view", name.lower(), name)
    if key in memo:
        return memo[key]
    view = email.message.Message()
    text = header_text(part, name)
    if text is not None:
        try:
            view[name] = text
        except Exception:
            pass
    memo[key] = view
    return view


MEDIA_TYPE = re.compile(r"\s*([A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+)")


def content_type_of(part):
    text = header_text(part, "content-type")
    match = MEDIA_TYPE.match(text) if text else None
    if match:
        return match.group(1).lower()
    try:
        return part.get_default_type()
    except Exception:
        return "text/plain"


def disposition_of(part):
    text = header_text(part, "content-disposition")
    if text is None:
        return None
    return text.split(";", 1)[0].strip().lower() or None


def _params(part, header):
    """A header's parameters as (lower-case name, value) pairs, parsed once
    per part: a text part is asked for its charset, format and file name."""
    memo = _part_memo(part)
    key = ("params", header.lower(), header)
    if key in memo:
        return memo[key]
    try:
        params = _header_view(part, header).get_params(header=header) or []
        params = [(name.lower(), value) for name, value in params]
    except Exception:
        params = None
    memo[key] = params
    return params


def _param(part, name, header):
    params = _params(part, header)
    if params is None:
        return None
    wanted = name.lower()
    for key, value in params:
        if key == wanted:
            return value
    return None


def _param_text(value):
    if value is None:
        return ""
    if isinstance(value, tuple):
        charset, _language, text = value
        try:
            raw = text.encode("latin-1") if isinstance(text, str) else bytes(text)
        except UnicodeEncodeError:
            raw = text.encode("utf-8", "surrogateescape")
        return decode_header_text(decode_bytes(raw, charset or "utf-8"))
    return decode_header_text(email.utils.unquote(value))


def declared_file_name(part):
    for name, header in (("filename", "content-disposition"), ("name", "content-type")):
        text = _param_text(_param(part, name, header)).strip()
        if text:
            return text
    return ""


def raw_payload_bytes(part):
    # The stored payload, not get_payload(): that one re-decodes 8-bit text
    # with the declared charset and loses the original bytes.
    raw = getattr(part, "_payload", None)
    if isinstance(raw, (bytes, bytearray)):
        return bytes(raw)
    if not isinstance(raw, str):
        return b""
    try:
        return raw.encode("ascii", "surrogateescape")
    except UnicodeEncodeError:
        return raw.encode("utf-8", "surrogateescape")


BASE64_NOISE = re.compile(rb"[^A-Za-z0-9+/=\s]")


def part_payload(part):
    """The decoded bytes of a leaf part; broken transfer encodings are read
    as leniently as possible rather than failing the message."""
    encoding = (header_text(part, "content-transfer-encoding") or "").strip().lower()
    raw_bytes = raw_payload_bytes(part)
    if encoding == "base64":
        # Text sent under a false base64 label is taken as it stands.
        lines = [line.strip() for line in raw_bytes.split(b"\n") if line.strip()]
        spaced = sum(1 for line in lines if re.search(rb"\s", line))
        if spaced > len(lines) // 10 or len(BASE64_NOISE.findall(raw_bytes)) > max(2, len(raw_bytes) // 100):
            return raw_bytes
        cleaned = re.sub(rb"[^A-Za-z0-9+/=]", b"", raw_bytes).split(b"=", 1)[0]
        cleaned = cleaned[: len(cleaned) - 1] if len(cleaned) % 4 == 1 else cleaned
        cleaned += b"=" * (-len(cleaned) % 4)
        try:
            return base64.b64decode(cleaned)
        except (binascii.Error, ValueError):
            return b""
    if encoding == "quoted-printable":
        return quopri.decodestring(raw_bytes)
    return raw_bytes


BASE64_LINE = re.compile(rb"[A-Za-z0-9+/]+={0,2}")
WORD_BYTE = re.compile(rb"[A-Za-z0-9\x80-\xff]")
TEXT_CONTROLS = re.compile(rb"[\x00-\x08\x0b\x0e-\x1a\x1c-\x1f]")


def base64_with_footer(raw_bytes):
    """A Base64 body with plain text after it, as a mailing list leaves it when
    it appends its footer to the encoded part: the decoded leading run and the
    footer as it stands; None for any other payload. The run must be whole
    Base64 (no stray byte, complete quads, ending at its padding, a blank line
    or the first line that is not Base64) and decode to text, so that text
    sent under a false Base64 label is never read as a run of it."""
    lines = raw_bytes.split(b"\n")
    at = 0
    while at < len(lines) and not lines[at].strip():
        at += 1
    run = []
    while at < len(lines):
        line = lines[at].strip()
        if not BASE64_LINE.fullmatch(line):
            break
        run.append(line)
        at += 1
        if line.endswith(b"="):
            break
    footer = b"\n".join(lines[at:]).strip(b"\r\n")
    encoded = b"".join(run)
    if not WORD_BYTE.search(footer) or len(encoded) < 16 or len(encoded) % 4:
        return None
    try:
        data = base64.b64decode(encoded, validate=True)
    except (binascii.Error, ValueError):
        return None
    if TEXT_CONTROLS.search(data):
        return None
    return data, footer


def text_payload(part):
    """The bytes of a text part as a mail reader shows them: part_payload's,
    but a footer appended after a Base64 body is kept as plain text after the
    decoded body instead of turning the whole body back into its Base64."""
    encoding = (header_text(part, "content-transfer-encoding") or "").strip().lower()
    if encoding == "base64":
        split = base64_with_footer(raw_payload_bytes(part))
        if split is not None:
            data, footer = split
            return data + (b"" if data.endswith(b"\n") else b"\n") + footer
    return part_payload(part)


def declared_charset(message):
    """The charset a message declares for its text: its own Content-Type's,
    else that of its first part that names one. Old mail writes its subject
    and names as raw 8-bit text in that charset, declared only for the body;
    the application reads such headers the same way."""
    pending = [(message, 0)]
    while pending:
        part, depth = pending.pop(0)
        charset = _param(part, "charset", "content-type")
        if isinstance(charset, tuple):
            charset = charset[2]
        if charset:
            return str(charset)
        if depth < MAX_DEPTH and part.is_multipart():
            payload = part.get_payload()
            if isinstance(payload, list):
                pending[:0] = [(child, depth + 1) for child in payload if isinstance(child, email.message.Message)]
    return None


def message_subject(message):
    return decode_header_text(raw_header(message, "subject") or "", declared_charset(message)).strip()


# ---------------------------------------------------------------------------
# Attachments

def is_attachment(part):
    """Whether a part is left out of the body text: one sent as an attachment,
    or a named part that is no text. A named text part sent inline is read as
    body text and listed as an attachment too (is_listed_attachment)."""
    if part.is_multipart():
        return False
    ctype = content_type_of(part)
    disposition = disposition_of(part)
    if disposition == "attachment":
        return True
    if not ctype.startswith("text/") and declared_file_name(part):
        return True
    return False


def is_listed_attachment(part):
    """The one rule for what the attachment list names and what can be taken
    out by that name. The mail client's index and the application's own search
    of the message text name every part that carries a file name, whatever its
    type or disposition (an inline patch, an HTML page), so the worker does too:
    a part that is shown with a name can always be opened."""
    if part.is_multipart():
        return False
    return is_attachment(part) or bool(declared_file_name(part))


def is_attached_message(part):
    return content_type_of(part) == "message/rfc822" and (
        disposition_of(part) == "attachment" or (disposition_of(part) != "inline" and bool(declared_file_name(part))))


def attachment_name(part):
    name = declared_file_name(part)
    if name:
        return name
    ctype = content_type_of(part)
    if ctype == "message/rfc822":
        inner = part.get_payload()
        subject = message_subject(inner[0]) if isinstance(inner, list) and inner else ""
        return (subject or "邮件") + ".eml"
    extension = mimetypes.guess_extension(ctype) or ""
    return "附件" + extension


def attached_message_bytes(part):
    inner = part.get_payload()
    if isinstance(inner, list) and inner:
        try:
            return inner[0].as_bytes()  # with the parser's policy, compat32
        except Exception:
            return b""
    return part_payload(part)


def attachment_parts(message):
    """Every attachment part in message order. An attached message counts as
    one attachment; messages forwarded inline are searched for their own."""
    found = []

    def visit(part, depth):
        if depth > MAX_DEPTH:
            return
        if is_attached_message(part):
            found.append(part)
            return
        if part.is_multipart() or content_type_of(part) == "message/rfc822":
            payload = part.get_payload()
            if isinstance(payload, list):
                for child in payload:
                    if isinstance(child, email.message.Message):
                        visit(child, depth + 1)
            return
        if is_listed_attachment(part):
            found.append(part)

    visit(message, 0)
    return found


def stripped_content_length(part):
    """Attachments that were not downloaded keep only their headers and the
    original size in X-Apple-Content-Length."""
    value = part.get("X-Apple-Content-Length")
    if value is None:
        return None
    try:
        return int(str(value).strip())
    except ValueError:
        return None


def attachment_bytes(part):
    if content_type_of(part) == "message/rfc822":
        return attached_message_bytes(part)
    return part_payload(part)


def command_attachments(request):
    message = parse_message(read_message_bytes(request.get("file_path"), request.get("max_bytes", DEFAULT_MAX_BYTES)))
    attachments = []
    for part in attachment_parts(message):
        data = attachment_bytes(part)
        size = len(data)
        stripped = stripped_content_length(part)
        if stripped is not None and not data.strip():
            size = stripped
        attachments.append({
            "file_name": clean_text(attachment_name(part)),
            "content_type": content_type_of(part),
            "estimated_size": size,
        })
    return {"ok": True, "attachments": attachments}


def loose_name(name):
    text = unicodedata.normalize("NFC", name).replace("\\", "")
    text = re.sub(r"\s+", " ", text).strip(" \"'")
    pieces = [piece.strip() for piece in text.split(".")]
    if len(pieces) > 1:
        pieces = [piece for piece in pieces if piece] or pieces
    return ".".join(pieces).casefold()


# ---------------------------------------------------------------------------
# Attachments written to a file
#
# A large attachment is a long run of lines: Base64 most often, sometimes
# quoted-printable or plain 8-bit text. Parsing the message with such a run in
# it holds it several times over (the text, the lines, the joined payload, the
# decoded bytes). So the message is read in blocks, and every long run of body
# lines is replaced by one placeholder line naming where the run stands in the
# file; the parse sees the message's structure and headers unchanged. A run
# never holds a blank line or a line starting with "--" (a boundary), and a run
# of lines other than Base64 starts only right after a blank line and not with
# a header field, so no header block (a nested message's included) is ever
# part of one. The chosen part is then written by reading its runs from the
# file again, block by block.

RUN_MIN_BYTES = 64 * 1024
RUN_BLOCK_BYTES = 1024 * 1024
BASE64_RUN = re.compile(rb"(?m)^(?:[A-Za-z0-9+/]+={0,2}\r?\n)+")
# Lines that are neither blank nor start with "--", and hold no carriage
# return but the one of their line end (the parser ends a line at a lone one).
BODY_LINES = re.compile(rb"(?m)^(?:(?!--)[^\r\n][^\r\n]*\r?\n)+")
HEADER_FIELD = re.compile(rb"[!-9;-~]+[ \t]*:")
BASE64_ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
NOT_BASE64 = bytes(byte for byte in range(256) if byte not in BASE64_ALPHABET + b"=")
# What part_payload does not count as noise in a Base64 body.
BASE64_OR_SPACE = BASE64_ALPHABET + b"= \t\n\r\f\v"
INNER_SPACE = b" \t\f\v"
WORD_LINE = re.compile(rb"(?m)^[ \t\r\f\v]*[^\s]")
SPACED_LINE = re.compile(rb"(?m)^[ \t\r\f\v]*[^\s][^\n]*?[ \t\r\f\v]+[^\s]")


def run_figures(data):
    """What part_payload's Base64 judgement counts in these whole lines: lines
    with a word, lines with a space inside, and bytes that are noise."""
    noise = len(data.translate(None, BASE64_OR_SPACE))
    if not any(space in data for space in (b" ", b"\t", b"\f", b"\v")):
        return data.count(b"\n"), 0, noise
    return len(WORD_LINE.findall(data)), len(SPACED_LINE.findall(data)), noise


def base64_runs(chunk):
    """(start, end, line count) of each run of Base64 lines in chunk, which
    starts at a line start. A block of nothing but such lines (the body of a
    large attachment) is recognised without a regular expression."""
    if (not chunk.translate(None, BASE64_ALPHABET + b"\r\n") and chunk.endswith(b"\n")
            and b"\n\n" not in chunk and b"\n\r" not in chunk and not chunk.startswith((b"\n", b"\r"))
            and chunk.count(b"\r") == chunk.count(b"\r\n")):
        return [(0, len(chunk), chunk.count(b"\n"))]
    return [(match.start(), match.end(), match.group(0).count(b"\n")) for match in BASE64_RUN.finditer(chunk)]


def body_runs(chunk, context):
    """(start, end, lines, spaced lines, noise) of each run in chunk (whole
    lines), and what the chunk's last line leaves for the next one: "run" (a
    run reaches the chunk's end), "blank" (a blank last line) or None.
    context is what the line before the chunk left."""
    whole = base64_runs(chunk)
    if len(whole) == 1 and whole[0][:2] == (0, len(chunk)):
        return [(0, len(chunk), whole[0][2], 0, 0)], "run"
    runs = []
    after = context
    at = 0
    for match in BODY_LINES.finditer(chunk):
        start, end = match.span()
        if start > at:
            # Base64 runs in what no body run takes (no blank line before it).
            runs += [(at + s, at + e, lines, 0, 0) for s, e, lines in base64_runs(chunk[at:start])]
            before = chunk[:start]
            after = "blank" if before.endswith((b"\n\n", b"\n\r\n")) or before in (b"\n", b"\r\n") else None
        if after == "run" or (after == "blank" and not HEADER_FIELD.match(chunk, start)):
            runs.append((start, end) + run_figures(match.group(0)))
            after = "run"
        else:
            runs += [(start + s, start + e, lines, 0, 0) for s, e, lines in base64_runs(match.group(0))]
            after = None
        at = end
    if at < len(chunk):
        runs += [(at + s, at + e, lines, 0, 0) for s, e, lines in base64_runs(chunk[at:])]
        after = "blank" if chunk.endswith((b"\n\n", b"\n\r\n")) or chunk in (b"\n", b"\r\n") else None
    return runs, after


class ReducedMessage:
    """The message bytes with long Base64 runs left out, and where they are."""

    def __init__(self, path, token):
        self.path = path
        self.token = token  # hex: letters and digits only, as Base64 lines are
        self.placeholder = re.compile(rb"(?m)^Tarnwick" + token + rb"x(\d+)x(\d+)x(\d+)x(\d+)x(\d+)\r?$")
        self.runs = 0


def message_range(handle):
    """Where the message lies in the file: an .emlx byte count line first, as
    unwrap_emlx reads it."""
    size = os.fstat(handle.fileno()).st_size
    head = handle.read(64)
    match = EMLX_COUNT.match(head)
    if not match:
        return 0, size
    start = match.end()
    return start, min(size, start + int(match.group(1)))


def reduced_message(path):
    if not isinstance(path, str) or not path:
        raise RequestError("缺少邮件文件路径")
    reduced = ReducedMessage(path, os.urandom(8).hex().encode("ascii"))
    out = []
    try:
        with open(path, "rb") as handle:
            start, end = message_range(handle)
            handle.seek(start)
            offset = start          # file offset of the next block's first byte
            carry = b""
            # The run being read: where it starts and ends in the file, its
            # figures, its bytes while it is too short to leave out, its line end.
            pending = None
            # What the line before the next chunk left; the message's own
            # headers come first, so nothing before the blank line ending them.
            context = None

            def close_pending():
                nonlocal pending
                if pending is None:
                    return
                if pending["kept"] is None:
                    out.append(b"Tarnwick%sx%dx%dx%dx%dx%d%s" % (
                        reduced.token, pending["start"], pending["end"], pending["lines"], pending["spaced"],
                        pending["noise"], pending["newline"]))
                    reduced.runs += 1
                else:
                    out.append(pending["kept"])
                pending = None

            position = start
            while position < end or carry:
                block = handle.read(min(RUN_BLOCK_BYTES, end - position)) if position < end else b""
                if position < end and not block:
                    end = position
                position += len(block)
                data = carry + block
                cut = data.rfind(b"\n") + 1 if position < end else len(data)
                if cut == 0:
                    carry = data
                    continue
                chunk, carry = data[:cut], data[cut:]
                at = 0
                runs, context = body_runs(chunk, context)
                for run_start, run_end, lines, spaced, noise in runs:
                    if pending is not None and run_start == 0 and pending["end"] == offset:
                        pending["end"] = offset + run_end
                        pending["lines"] += lines
                        pending["spaced"] += spaced
                        pending["noise"] += noise
                    else:
                        close_pending()
                        if run_start > at:
                            out.append(chunk[at:run_start])
                        pending = {"start": offset + run_start, "end": offset + run_end, "lines": lines,
                                   "spaced": spaced, "noise": noise, "kept": b"", "newline": b"\n"}
                    if pending["kept"] is not None:
                        pending["kept"] += chunk[run_start:run_end]
                        if len(pending["kept"]) >= RUN_MIN_BYTES:
                            pending["newline"] = b"\r\n" if pending["kept"].endswith(b"\r\n") else b"\n"
                            pending["kept"] = None
                    at = run_end
                if at < len(chunk):
                    close_pending()
                    out.append(chunk[at:])
                offset += cut
            close_pending()
    except IsADirectoryError:
        raise RequestError("不是邮件文件：" + path)
    except OSError as error:
        raise RequestError("无法读取邮件文件：" + (error.strerror or str(error)))
    return reduced, b"".join(out)


def reduced_pieces(reduced, data):
    """The bytes a reduced text stands for, in pieces: its own bytes, and the
    runs read from the file in blocks."""
    at = 0
    for match in reduced.placeholder.finditer(data):
        if match.start() > at:
            yield data[at:match.start()]
        start, end = int(match.group(1)), int(match.group(2))
        if match.end() >= len(data) or data[match.end()] != ord("\n"):
            # The parse gave the placeholder's line end to the boundary after
            # it, as it does with a part's last line: so is the run's.
            end -= line_end_length(reduced.path, end)
        yield from file_blocks(reduced.path, start, end)
        at = match.end() + 1  # the placeholder's own line end
    if at < len(data):
        yield data[at:]


def line_end_length(path, end):
    """How long the line end is that ends at end in the file: 2 for CRLF, 1 for LF."""
    with open(path, "rb") as handle:
        handle.seek(max(0, end - 2))
        return 2 if handle.read(2) == b"\r\n" else 1


def file_blocks(path, start, end):
    """The file's bytes from start to end, a block at a time, each ending at a
    line end where the range has one."""
    with open(path, "rb") as handle:
        handle.seek(start)
        carry = b""
        left = end - start
        while left > 0:
            block = handle.read(min(RUN_BLOCK_BYTES, left))
            if not block:
                break
            left -= len(block)
            data = carry + block
            cut = data.rfind(b"\n") + 1 if left > 0 else len(data)
            if cut == 0:
                carry = data
                continue
            carry = data[cut:]
            yield data[:cut]
        if carry:
            yield carry


class AttachmentFile:
    """The file the application made for the attachment (empty, private):
    written through, never created or followed as a link here."""

    def __init__(self, path):
        if not isinstance(path, str) or not path:
            raise RequestError("缺少附件输出路径")
        try:
            self.fd = os.open(path, os.O_WRONLY | os.O_TRUNC | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0))
        except OSError as error:
            raise RequestError("无法写入附件文件：" + (error.strerror or str(error)))
        self.size = 0
        self.blank = True

    def write(self, data):
        if self.blank and data.strip():
            self.blank = False
        view = memoryview(data)
        while view:
            written = os.write(self.fd, view)
            view = view[written:]
        self.size += len(data)

    def close(self):
        os.close(self.fd)


def write_base64(pieces, target):
    """Decodes as part_payload does (non-alphabet bytes dropped, the first "="
    ends the data, a lone last character dropped), a piece at a time."""
    carry = b""
    for piece in pieces:
        cleaned = piece.translate(None, NOT_BASE64)
        ended = b"=" in cleaned
        cleaned = carry + cleaned.split(b"=", 1)[0]
        usable = len(cleaned) - len(cleaned) % 4
        if usable:
            target.write(base64.b64decode(cleaned[:usable]))
        carry = cleaned[usable:]
        if ended:
            break
    if len(carry) >= 2:
        target.write(base64.b64decode(carry + b"=" * (-len(carry) % 4)))


def write_part(reduced, part, target):
    """What attachment_bytes gives for the part, written to target."""
    if content_type_of(part) == "message/rfc822":
        # The message is written again as attached_message_bytes writes it,
        # every line ending in a line feed; its runs come from the file as sent.
        for piece in reduced_pieces(reduced, attached_message_bytes(part)):
            target.write(piece.replace(b"\r\n", b"\n"))
        return
    encoding = (header_text(part, "content-transfer-encoding") or "").strip().lower()
    data = raw_payload_bytes(part)
    pieces = lambda: reduced_pieces(reduced, data)
    if encoding == "base64":
        # The same judgement as part_payload's over the whole payload, with
        # each run's figures counted where it was read.
        lines = spaced = noise = length = 0
        at = 0
        for match in list(reduced.placeholder.finditer(data)) + [None]:
            own = data[at:match.start()] if match else data[at:]
            own_lines = [line.strip() for line in own.split(b"\n") if line.strip()]
            lines += len(own_lines)
            spaced += sum(1 for line in own_lines if re.search(rb"\s", line))
            noise += len(BASE64_NOISE.findall(own))
            length += len(own)
            if match:
                lines += int(match.group(3))
                spaced += int(match.group(4))
                noise += int(match.group(5))
                length += int(match.group(2)) - int(match.group(1))
                at = match.end() + 1
        if spaced > lines // 10 or noise > max(2, length // 100):
            for piece in pieces():
                target.write(piece)
            return
        write_base64(pieces(), target)
        return
    if encoding == "quoted-printable":
        for piece in pieces():
            target.write(quopri.decodestring(piece))
        return
    for piece in pieces():
        target.write(piece)


def chosen_attachment(message, request):
    wanted = request.get("file_name")
    if not isinstance(wanted, str) or not wanted:
        raise RequestError("缺少附件名称")
    parts = attachment_parts(message)
    # "part_index" picks one of several attachments that carry the same name;
    # without it the first one is returned, as before.
    index = request.get("part_index", 0)
    if isinstance(index, bool) or not isinstance(index, int) or index < 0:
        raise RequestError("附件序号无效")
    exact = [part for part in parts if attachment_name(part) == wanted]
    if len(exact) > index:
        chosen = exact[index]
    else:
        key = loose_name(wanted)
        loose = [part for part in parts if loose_name(attachment_name(part)) == key]
        chosen = loose[index] if len(loose) > index and not exact else None
    return chosen


def command_attachment_data(request):
    output = request.get("output_path")
    if output is not None:
        return attachment_to_file(request, output)
    message = parse_message(read_message_bytes(request.get("file_path"), request.get("max_bytes")))
    chosen = chosen_attachment(message, request)
    if chosen is None:
        return {"ok": True}
    data = attachment_bytes(chosen)
    if not data.strip() and stripped_content_length(chosen):
        raise RequestError("附件内容不在邮件文件内（尚未下载）")
    return {"ok": True, "attachment_data_base64": base64.b64encode(data).decode("ascii")}


def attachment_to_file(request, output):
    """The attachment written into the file at output (which the application
    made), whatever its size in bounded memory; the reply tells its size."""
    reduced, data = reduced_message(request.get("file_path"))
    chosen = chosen_attachment(parse_message(data), request)
    if chosen is None:
        return {"ok": True}
    target = AttachmentFile(output)
    try:
        write_part(reduced, chosen, target)
    except OSError as error:
        raise RequestError("无法写入附件文件：" + (error.strerror or str(error)))
    finally:
        target.close()
    if target.blank and stripped_content_length(chosen):
        raise RequestError("附件内容不在邮件文件内（尚未下载）")
    return {"ok": True, "attachment_size": target.size}


# ---------------------------------------------------------------------------
# Body text

BLOCK_TAGS = {
    "p", "div", "br", "tr", "table", "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6",
    "blockquote", "pre", "hr", "section", "article", "header", "footer", "dl", "dt", "dd",
    "address", "center", "form", "fieldset", "figure", "figcaption", "main", "nav", "aside",
    "tbody", "thead", "tfoot", "caption",
}
# Mail is shown without scripts or plug-ins, so what stands inside <noscript>
# and <object> is what the reader sees.
SKIPPED_TAGS = {"script", "style", "title", "template", "xml", "iframe", "svg"}
# Elements a document head may hold; any other element, or text, ends the head
# as a browser ends it, so a head that is never closed does not hide the body.
HEAD_TAGS = {"meta", "link", "title", "style", "script", "base", "basefont", "bgsound", "noscript", "template",
             "xml", "html", "head"}
QUOTE_CLASSES = ("gmail_quote", "yahoo_quoted", "moz-cite-prefix", "protonmail_quote", "x_gmail_quote")
QUOTE_IDS = ("divrplyfwdmsg", "appendonsend", "x_divrplyfwdmsg", "mail-editor-reference-message-container",
             "isforwardcontent", "isreplycontent")
SIGNATURE_CLASSES = ("gmail_signature", "moz-signature", "signature")
SIGNATURE_IDS = ("signature", "ms-outlook-mobile-signature", "spnamesignature", "x_signature")


class _HtmlText(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.skip = []
        self.in_head = False
        self.pre = 0
        self.quoted = False
        self.signed = False

    def _newline(self):
        self.out.append("\n")

    def handle_starttag(self, tag, attrs):
        self._start(tag, attrs)

    def handle_startendtag(self, tag, attrs):
        self._start(tag, attrs)
        if tag in SKIPPED_TAGS and self.skip and self.skip[-1] == tag:
            self.skip.pop()

    def _start(self, tag, attrs):
        if tag == "head":
            self.in_head = True
            return
        if tag == "body":
            self.in_head = False
            return
        if self.in_head and not self.skip and tag not in HEAD_TAGS:
            self.in_head = False
        if tag in SKIPPED_TAGS:
            self.skip.append(tag)
            return
        if self.skip or self.in_head:
            return
        values = dict((name, (value or "")) for name, value in attrs)
        classes = values.get("class", "").lower().split()
        ident = values.get("id", "").lower()
        if tag in ("td", "th"):
            self.out.append(" ")
        elif tag in BLOCK_TAGS:
            self._newline()
        if not self.quoted and (
                (tag == "blockquote" and (values.get("type", "").lower() == "cite" or not classes or "gmail_quote" in classes))
                or any(name in classes for name in QUOTE_CLASSES) or ident in QUOTE_IDS):
            self.quoted = True
            self.out.append(QUOTE_MARK)
        elif not self.signed and not self.quoted and (
                any(name in classes for name in SIGNATURE_CLASSES) or ident in SIGNATURE_IDS):
            self.signed = True
            self.out.append(SIG_MARK)
        if tag == "li":
            self.out.append("• ")
        elif tag == "pre":
            self.pre += 1
        elif tag == "img":
            alt = values.get("alt", "").strip()
            if alt and len(alt) < 80:
                self.out.append(" " + alt + " ")

    def handle_endtag(self, tag):
        if tag == "head":
            self.in_head = False
            return
        if tag in SKIPPED_TAGS:
            while self.skip:
                if self.skip.pop() == tag:
                    break
            return
        if self.skip or self.in_head:
            return
        if tag == "pre":
            self.pre = max(0, self.pre - 1)
        if tag in BLOCK_TAGS and tag != "br":
            self._newline()

    def handle_data(self, data):
        if self.in_head and not self.skip and data.strip():
            self.in_head = False
        if self.skip or self.in_head:
            return
        if self.pre:
            self.out.append(data)
        else:
            self.out.append(re.sub(r"[ \t\r\n\f]+", " ", data))

    def text(self):
        return "".join(self.out)


def html_to_text(markup):
    parser = _HtmlText()
    try:
        parser.feed(markup)
        parser.close()
    except Exception:
        # A parser that gives up leaves what it read so far; the rest is
        # stripped of tags the crude way.
        rest = re.sub(r"(?is)<(script|style)\b.*?</\1\s*>", " ", markup)
        return html.unescape(re.sub(r"<[^>]*>", " ", rest))
    return parser.text()


def unflow(text, delsp):
    """format=flowed: a line ending in a space continues on the next line of
    the same quote depth, whose quote marks and stuffed space are dropped; a
    flowed line followed by one of another depth ends there. A line blank
    after its quote marks parts two paragraphs: it neither flows on nor is
    taken into the line above."""
    joined = []
    current = None
    current_depth = 0
    for line in text.split("\n"):
        depth = len(line) - len(line.lstrip(">"))
        content = line[depth:]
        stuffed = content.startswith(" ")
        if stuffed:
            content = content[1:]
        blank = not content.strip()
        if blank:
            content = ""
        if current is not None and (depth != current_depth or blank):
            joined.append(current)
            current = None
        if current is None:
            # A quoted line keeps its marks and the space after them.
            current = line[:depth] + (" " if depth and stuffed else "") + content
            current_depth = depth
        else:
            current += content
        if content.endswith(" ") and content != "-- ":
            if delsp:
                current = current[:-1]
            continue
        joined.append(current)
        current = None
    if current is not None:
        joined.append(current)
    return "\n".join(joined)


def part_text(part):
    data = text_payload(part)
    charset = _param(part, "charset", "content-type")
    if isinstance(charset, tuple):
        charset = charset[2]
    ctype = content_type_of(part)
    # Binary data under a text label is no body text.
    if data.count(b"\x00") > len(data) // 1000:
        return ""
    if not charset and ctype == "text/html":
        meta = re.search(rb"<meta[^>]+charset=[\"']?([A-Za-z0-9_\-:.]+)", data[:8192], re.I)
        if meta:
            charset = meta.group(1).decode("ascii", "replace")
    text = decode_bytes(data, charset).replace("\r\n", "\n").replace("\r", "\n")
    if ctype == "text/plain":
        flowed = str(_param(part, "format", "content-type") or "").lower() == "flowed"
        if flowed:
            text = unflow(text, str(_param(part, "delsp", "content-type") or "").lower() == "yes")
    return text


# Text parts that are read as plain text; a delivery report's copy of the
# undelivered message's header is among them, so a search finds the bounce.
PLAIN_TEXT_TYPES = ("text/plain", "text/enriched", "text/richtext", "text/x-markdown", "text/rfc822-headers")


def body_parts(message):
    """The inline text parts of the message body in message order, attachments
    and attached messages left out: a list of (is_html, text)."""
    parts = []

    def collect(part, depth, into):
        if depth > MAX_DEPTH or is_attached_message(part):
            return
        if part.is_multipart():
            payload = part.get_payload()
            if not isinstance(payload, list):
                return
            children = [child for child in payload if isinstance(child, email.message.Message)]
            if content_type_of(part) != "multipart/alternative":
                # Every inline part of a mixed or related body is shown, one
                # after the other, HTML or not.
                for child in children:
                    collect(child, depth + 1, into)
                return
            # One alternative only: the first that has plain text to say,
            # otherwise the last HTML one (the richest by convention).
            choices = []
            for child in children:
                child_parts = []
                collect(child, depth + 1, child_parts)
                choices.append(child_parts)
            for child_parts in choices:
                if any(not is_html and text.strip() for is_html, text in child_parts):
                    into.extend(child_parts)
                    return
            for child_parts in reversed(choices):
                if any(is_html for is_html, _text in child_parts):
                    into.extend(child_parts)
                    return
            return
        if is_attachment(part):
            return
        ctype = content_type_of(part)
        if ctype in PLAIN_TEXT_TYPES:
            into.append((False, part_text(part)))
        elif ctype == "text/html":
            into.append((True, part_text(part)))

    collect(message, 0, parts)
    return parts


def body_text(message):
    """(text with quote and signature markers, whether it came from HTML only)."""
    texts = []
    plain = False
    for is_html, text in body_parts(message):
        if is_html:
            text = html_to_text(text)
        if text.strip():
            texts.append(text)
            plain = plain or not is_html
    if not texts:
        return "", False
    return place_markers(tidy("\n\n".join(texts))), not plain


# Invisible characters and control characters other than line ends and tabs:
# dropped in one pass.
UNSHOWN = re.compile("[\u200b\u200c\u200d\u2060\ufeff\u00ad\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]")


BLANK_RUN = re.compile(r"(?<=\S)[ \t]{2,}")
BLANK_LINES = re.compile(r"\n{3,}")


def tidy(text):
    text = text.replace("\r\n", "\n").replace("\r", "\n").replace("\u00a0", " ").replace("\u3000", " ")
    text = UNSHOWN.sub("", text)
    # Lines lose their trailing blanks and the runs of blanks that HTML and
    # flowed text leave behind. A run never spans lines, so the whole text
    # is done at once.
    text = "\n".join([line.rstrip() for line in text.split("\n")])
    text = text.replace("\t", " ")
    if "  " in text:
        text = BLANK_RUN.sub(" ", text)
    text = BLANK_LINES.sub("\n\n", text)
    return text.strip("\n ")


QUOTE_LINES = [
    re.compile(r"^\s*On\b.{1,300}\bwrote:\s*$", re.I),
    re.compile(r"^\s*在.{1,300}(写道|寫道)\s*[：:]\s*$"),
    re.compile(r"^\s*.{1,200}于.{1,200}(写道|寫道)\s*[：:]\s*$"),
    re.compile(r"^\s*Le\b.{1,300}\ba écrit\s*:\s*$", re.I),
    re.compile(r"^\s*Am\b.{1,300}\bschrieb\b.{0,200}:\s*$", re.I),
    re.compile(r"^\s*-{2,}\s*(Original Message|Original|原始邮件|原始郵件|回复的原邮件|原邮件)\s*-{2,}\s*$", re.I),
]
REPLY_HEADER_FROM = re.compile(r"^\s*\*?(From|发件人|發件人|寄件者)\s*\*?\s*[:：]", re.I)
REPLY_HEADER_OTHER = re.compile(
    r"^\s*\*?(Sent|Date|To|Subject|Cc|发送时间|發送時間|时间|日期|收件人|收件者|主题|主旨|抄送|寄件日期)\s*\*?\s*[:：]", re.I)
OUTLOOK_RULE = re.compile(r"^\s*_{10,}\s*$")
SIGNATURE_RULE = re.compile(r"^--\s?$")
SIGNATURE_LINES = [
    re.compile(r"^\s*(Sent from my|Sent from Mail for|Sent from Outlook|Get Outlook for|Envoyé de mon|Von meinem)\b.{0,60}$", re.I),
    re.compile(r"^\s*(发自我的|从我的.{1,30}发送|发自网易邮箱|来自网易邮箱|发自\s*QQ\s*邮箱|来自.{1,20}邮箱|发自.{1,20}邮箱|Sent from (?:Yahoo|Gmail)).{0,40}$", re.I),
]
SIGNOFF_LINES = re.compile(
    r"^\s*(best regards|kind regards|warm regards|regards|best wishes|sincerely|cheers|此致|敬上|祝好|顺祝商祺|顺颂商祺)"
    r"[,.:;!！。；：，\s]*$", re.I)


def _any_of(patterns):
    """One pattern that matches where any of the patterns matches, each keeping
    its own flags: a line is tried once instead of once per pattern."""
    def scoped(pattern):
        return "(?i:%s)" % pattern.pattern if pattern.flags & re.I else "(?:%s)" % pattern.pattern
    return re.compile("|".join(scoped(pattern) for pattern in patterns))


ANY_QUOTE_LINE = _any_of(QUOTE_LINES)
ANY_SIGNATURE_LINE = _any_of(SIGNATURE_LINES)
ON_LINE = re.compile(r"^\s*On\b", re.I)


def _quote_start(lines):
    for index, line in enumerate(lines):
        if line.startswith(">"):
            return index
        if ANY_QUOTE_LINE.match(line):
            return index
        # "On ... wrote:" wrapped onto a second line by the sender's client.
        if index + 1 < len(lines) and ON_LINE.match(line) and len(line) < 200:
            if QUOTE_LINES[0].match(line + " " + lines[index + 1]):
                return index
        if REPLY_HEADER_FROM.match(line):
            following = lines[index + 1:index + 6]
            if sum(1 for other in following if REPLY_HEADER_OTHER.match(other)) >= 2:
                if index > 0 and OUTLOOK_RULE.match(lines[index - 1]):
                    return index - 1
                return index
    return None


def _signature_start(lines, end):
    for index in range(end):
        line = lines[index]
        if SIGNATURE_RULE.match(line) or ANY_SIGNATURE_LINE.match(line):
            return index
    # A closing formula counts only after some text and near the end of the
    # message's own part.
    content = [index for index in range(end) if lines[index].strip()]
    for index in content[-8:]:
        if SIGNOFF_LINES.match(lines[index]):
            before = "".join(line.strip() for line in lines[:index])
            if len(before) >= 12:
                return index
    return None


def place_markers(text):
    """Marks where quoted history and a signature begin. HTML conversion may
    already have placed markers from the markup; text patterns add to them and
    the earliest of each kind wins."""
    lines = text.split("\n")
    html_quote = html_signature = None
    for index, line in enumerate(lines):
        if QUOTE_MARK in line:
            html_quote = index if html_quote is None else html_quote
            line = line.replace(QUOTE_MARK, "")
        if SIG_MARK in line:
            html_signature = index if html_signature is None else html_signature
            line = line.replace(SIG_MARK, "")
        lines[index] = line.strip() if index in (html_quote, html_signature) else line

    def next_text_line(index):
        while index is not None and index < len(lines) and not lines[index].strip():
            index += 1
        return index

    html_quote = next_text_line(html_quote)
    html_signature = next_text_line(html_signature)
    quote = _quote_start(lines)
    if html_quote is not None and (quote is None or html_quote < quote):
        quote = html_quote
    end = quote if quote is not None else len(lines)
    signature = _signature_start(lines, end)
    if html_signature is not None and html_signature < end and (signature is None or html_signature < signature):
        signature = html_signature

    def has_text_from(index):
        return any(line.strip() for line in lines[index:])

    if quote is not None and has_text_from(quote):
        lines[quote] = QUOTE_MARK + lines[quote]
    if signature is not None and has_text_from(signature):
        lines[signature] = SIG_MARK + lines[signature]
    return re.sub(r"\n{3,}", "\n\n", "\n".join(lines)).strip("\n ")


def preview_from(body):
    """The message's own words: the text before quoted history and signature
    (all of it when nothing stands before them), blanks tidied, bounded."""
    cut = len(body)
    for mark in (QUOTE_MARK, SIG_MARK):
        at = body.find(mark)
        if at >= 0:
            cut = min(cut, at)
    own = body[:cut]
    if not own.strip():
        own = body.replace(QUOTE_MARK, "").replace(SIG_MARK, "")
    lines = [re.sub(r"[ \t\f\v]+", " ", line).strip() for line in own.split("\n")]
    text = re.sub(r"\n{3,}", "\n\n", "\n".join(lines)).strip()
    return text[:PREVIEW_LENGTH].rstrip()


def command_preview(request):
    data = bounded_for_text(read_message_bytes(request.get("file_path"), request.get("max_bytes")))
    try:
        with message_deadline():
            body, is_html = body_text(parse_message(data))
    except MessageTimeout:
        raise RequestError("邮件处理超时")
    return {"ok": True, "preview": clean_text(preview_from(body)), "is_html": is_html}


def command_bodytext_batch(request):
    paths = request.get("file_paths")
    if not isinstance(paths, list):
        raise RequestError("缺少 file_paths")
    items = []
    with deadline_handler():
        for path in paths:
            if not isinstance(path, str):
                continue
            try:
                data = bounded_for_text(read_message_bytes(path, request.get("max_bytes")))
                with message_deadline():
                    text, _ = body_text(parse_message(data))
                # The path goes back exactly as it came: the client matches
                # by string. Inside the try: a timer that fired just as the
                # message was done is heard here, while the handler stays.
                items.append({"path": path, "text": clean_text(text)})
            except (RequestError, Exception):  # one bad file never ends the batch
                continue
    return {"ok": True, "items": items}


COMMANDS = {
    "attachments": command_attachments,
    "preview": command_preview,
    "bodytext_batch": command_bodytext_batch,
    "attachment_data": command_attachment_data,
}


def handle(raw):
    try:
        request = json.loads(raw)
    except (ValueError, UnicodeDecodeError):
        return {"ok": False, "error": "请求不是有效的 JSON"}
    if not isinstance(request, dict):
        return {"ok": False, "error": "请求不是 JSON 对象"}
    command = request.get("command")
    handler = COMMANDS.get(command) if isinstance(command, str) else None
    if handler is None:
        return {"ok": False, "error": clean_text("未知命令：" + str(command))}
    try:
        return handler(request)
    except RequestError as error:
        return {"ok": False, "error": clean_text(str(error))}
    except RecursionError:
        return {"ok": False, "error": "邮件结构嵌套过深"}
    except MemoryError:
        return {"ok": False, "error": "邮件过大，内存不足"}
    except Exception as error:  # never let one message end the worker
        return {"ok": False, "error": clean_text("解析邮件失败：%s: %s" % (type(error).__name__, error))}


def encode_reply(reply):
    return json.dumps(reply, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def serve(stdin, stdout):
    for raw in stdin:
        line = raw.strip()
        if not line:
            continue
        try:
            request = json.loads(line)
        except (ValueError, UnicodeDecodeError):
            request = None
        if isinstance(request, dict) and request.get("command") == "shutdown":
            stdout.write(b'{"ok":true}\n')
            stdout.flush()
            return
        stdout.write(encode_reply(handle(line)) + b"\n")
        stdout.flush()


def main(argv):
    stdout = sys.stdout.buffer
    # Only replies may reach standard output; anything printed by accident
    # goes to standard error instead.
    sys.stdout = sys.stderr
    if "--serve" in argv[1:]:
        serve(sys.stdin.buffer, stdout)
        return 0
    stdout.write(encode_reply(handle(sys.stdin.buffer.read())))
    stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
