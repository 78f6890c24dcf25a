/*
 * Supplies mail with unusual charsets, dates and MIME structure, each under a label. Every entry
 * joins a header block to a hand-written body and keeps the result as raw bytes. The subject,
 * sender and date set beside those bytes are separate values, so they can differ from what the
 * headers say.
 */
#include "support/OddMessages.h"

namespace Fixtures {

namespace {

KitMessage raw(const QString& indexSubject, const QByteArray& bytes, int year)
{
    KitMessage message;
    message.subject = indexSubject;
    message.from = {QStringLiteral("Odd Sender"), QStringLiteral("odd@example.jp")};
    message.date = QDateTime(QDate(year, 6, 15), QTime(12, 0), Qt::UTC);
    message.rawMessage = bytes;
    return message;
}

// Ends without the blank line that closes the headers, so callers append Content-Type and that
// blank line themselves. A non-empty extra must bring its own newline. The Message-ID number is a
// hash of the subject line, so equal subject lines give equal ids.
QByteArray head(const QByteArray& subjectLine, const QByteArray& extra = {})
{
    return "Return-Path: <odd@example.jp>\n"
           "From: Odd Sender <odd@example.jp>\n"
           "To: me@example.com\n"
        + subjectLine + "\n" + extra + "Message-ID: <odd-" + QByteArray::number(qHash(subjectLine)) + "@example.jp>\n"
        + "MIME-Version: 1.0\n";
}

} // namespace

QList<OddMessage> oddRealWorldMessages()
{
    // 21:00 at +0900 is 12:00 UTC, the hour raw() sets; the years agree only for entries given
    // 2021.
    const QByteArray date = "Date: Tue, 15 Jun 2021 21:00:00 +0900\n";
    QList<OddMessage> list;

    // The body is 7-bit: one escape sequence switches to two-byte JIS characters and another
    // returns to ASCII.
    list.append({"ISO-2022-JP encoded word",
        raw(QStringLiteral("会議のお知らせ"),
            head("Subject: =?ISO-2022-JP?B?GyRCMnE1RCROJCpDTiRpJDsbKEI=?=", date)
                + "Content-Type: text/plain; charset=ISO-2022-JP\nContent-Transfer-Encoding: 7bit\n\n"
                  "\x1b$B$3$s$K$A$O\x1b(B\n",
            2021)});

    // The body declares us-ascii, so only the encoded word's own label tells how to read the
    // subject.
    list.append({"KS_C_5601 encoded word",
        raw(QStringLiteral("안녕하세요"),
            head("Subject: =?ks_c_5601-1987?B?vsiz58fPvLy/5A==?=", date)
                + "Content-Type: text/plain; charset=us-ascii\n\nHello from Seoul.\n",
            2020)});

    // The subject is eight bare bytes, two for each character, and the body's Content-Type is the
    // only place that names their charset.
    list.append({"raw 8-bit GBK header",
        raw(QStringLiteral("年度预算"),
            head("Subject: \xc4\xea\xb6\xc8\xd4\xa4\xcb\xe3", date)
                + "Content-Type: text/plain; charset=gbk\nContent-Transfer-Encoding: 8bit\n\n\xc4\xe3\xba\xc3\n",
            2019)});

    // The "=" at the line end is a quoted-printable soft break, so the text reads "welcome to" on
    // one line.
    list.append({"HTML-only body with style block",
        raw(QStringLiteral("Newsletter"),
            head("Subject: Newsletter", date)
                + "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                  "<html><head><style>p { color: red; }</style></head><body><p>Hello &amp; welcome=\n"
                  " to the <b>June</b> issue.</p><br>-- <br>The Team</body></html>\n",
            2021)});

    // Neither label names a real charset. In windows-1252 the bytes E9 and 80 are é and the euro
    // sign, while Latin-1 has a control code at 80.
    list.append({"broken charset labels",
        raw(QStringLiteral("Caf\u00e9 menu"),
            head("Subject: =?default?Q?Caf=E9_menu?=", date)
                + "Content-Type: text/plain; charset=3Dwindows-1252\nContent-Transfer-Encoding: quoted-printable\n\n"
                  "Caf=E9 au lait =80 3\n",
            2018)});

    // With no extra passed there is no Date line, yet the message's date field still holds 15 June
    // 2017.
    KitMessage undated = raw(QStringLiteral("No Date header"),
        head("Subject: No Date header") + "Content-Type: text/plain\n\nNo date here.\n", 2017);
    list.append({"missing Date header", undated});

    list.append({"malformed Date header",
        raw(QStringLiteral("Bad date"),
            head("Subject: Bad date", "Date: 32/13/2020 25:61 XYZ\n") + "Content-Type: text/plain\n\nBad date.\n", 2020)});

    // No "--XYZ--" line follows, so the second part runs to the end of the data.
    KitMessage unclosed = raw(QStringLiteral("Unclosed multipart"),
        head("Subject: Unclosed multipart", date)
            + "Content-Type: multipart/mixed; boundary=\"XYZ\"\n\n"
              "--XYZ\nContent-Type: text/plain; charset=utf-8\n\nFirst part.\n"
              "--XYZ\nContent-Type: application/pdf; name=\"a.pdf\"\nContent-Disposition: attachment; filename=\"a.pdf\"\n"
              "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n",
        2022);
    // The raw bytes already carry this part, hence inMessage is false; inIndex keeps its default
    // of true.
    unclosed.attachments = {{.name = QStringLiteral("a.pdf"), .inMessage = false}};
    list.append({"multipart without closing boundary", unclosed});

    // The first file name comes in two percent-encoded pieces, to be joined in number order, and
    // only piece 0 names the charset. The second name holds a slash once decoded, so it cannot
    // serve unchanged as a single path component.
    KitMessage names = raw(QStringLiteral("Attachment names"),
        head("Subject: Attachment names", date)
            + "Content-Type: multipart/mixed; boundary=\"B1\"\n\n"
              "--B1\nContent-Type: text/plain; charset=utf-8\n\nSee the files.\n"
              "--B1\nContent-Type: application/pdf\nContent-Disposition: attachment;\n"
              " filename*0*=utf-8''%E5%B9%B4%E5%BA%A6;\n filename*1*=%E6%8A%A5%E5%91%8A.pdf\n"
              "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n"
              "--B1\nContent-Type: application/pdf; name=\"=?utf-8?B?UTEvUTIgcmVwb3J0LnBkZg==?=\"\n"
              "Content-Disposition: attachment; filename=\"=?utf-8?B?UTEvUTIgcmVwb3J0LnBkZg==?=\"\n"
              "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n"
              "--B1--\n",
        2023);
    names.attachments = {{.name = QStringLiteral("年度报告.pdf"), .inMessage = false},
        {.name = QStringLiteral("Q1/Q2 report.pdf"), .inMessage = false}};
    list.append({"RFC 2231 pieces and a name with a slash", names});
    return list;
}

} // namespace Fixtures
