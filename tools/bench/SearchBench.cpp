// tw-bench search <root> [--records N] [--reuse] [--no-scan]: fills the location's search
//   database (with --reuse, unless it holds N records already) with N (100,000)
//   generated records of realistic Chinese and English mail
//   text, then times a fixed mix of 2-, 3- and 6-character queries, hits and
//   misses, through search() and through the plain five-term LIKE scan.
// tw-bench search <root> --query TEXT: one JSON line with the query and the
//   matching record ids, sorted.
// tw-bench index <root> [--messages N] [--from DIR[,DIR...]]: writes N
//   (10,000) archived .eml files and their "archive-index.json" into <root>
//   when it is a new or empty folder (generated Chinese and English mail, or,
//   with --from, the mail files found below the folders, each used in turn
//   with its own Message-ID and a numbered subject), then times a forced rebuild of the location's search database,
//   bodies extracted by the message worker as the application does it
//   (cpu_seconds: its processor time, the message workers' included). An
//   existing location is indexed as it stands and never written to, whatever
//   N says; a folder with other files but no index is refused. Then, side by
//   side (3 alternating runs, medians): the texts it indexed written again into
//   a new database of ours and into a plain FTS5 trigram table of the same
//   columns, in transactions of what a rebuild writes at once, and the ratio
//   of the two;
//   the same again in processor time (insert_cpu_*: of every thread of the
//   process, as ours writes on two at once), which other work on a loaded
//   machine moves far less than the wall clock. db_bytes_by_table: where the
//   bytes of both files are, table by table.
//   --insert-only: a location whose database an earlier run built is not
//   indexed again; only the side-by-side insert is timed.
//
// Unless TARNWICK_APP_SUPPORT is set, the databases go to <root>/app-support so
// a bench run never touches the user's own application folder; for a location
// the bench did not make, to a temporary folder instead, removed afterwards.
#include "tools/bench/Bench.h"

#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailSearchIndex.h"
#include "archive/MailSearchIndexRebuild.h"
#include "mailstore/HeaderDecoding.h"
#include "mailstore/SqliteConnection.h"
#include "records/CorvaneModels.h"
#include "platform/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <random>

namespace {

const QStringList chineseWords = QString::fromUtf8(
    "发票 合同 会议 通知 报销 项目 进度 审批 预算 采购 付款 工资 考勤 培训 招聘 面试 客户 供应商 报价 订单 "
    "物流 发货 仓库 库存 质量 检测 报告 总结 计划 安排 请假 出差 差旅 机票 酒店 行程 确认 回复 附件 文件 "
    "资料 数据 统计 分析 市场 销售 业绩 目标 季度 年度 财务 审计 税务 银行 账户 转账 对账 结算 退款 优惠 "
    "活动 促销 产品 发布 版本 更新 系统 升级 维护 故障 修复 测试 上线 部署 服务器 网络 安全 密码 登录 验证 "
    "邮箱 日程 周报 月报 会议室 视频 电话 联系 地址 北京 上海 深圳 广州 杭州 武汉 成都 南京 大学 学院 "
    "课程 作业 考试 成绩 论文 答辩 导师 实验 研究 基金 申请 材料 证明 盖章 签字 快递 包裹 收货 报销单 "
    "请查收 谢谢 您好 各位同事 此致 敬礼 麻烦 尽快 今天 明天 下周 本月 上午 下午 晚上 第三季度财务报告")
    .split(' ');

const QStringList englishWords = QString::fromUtf8(
    "invoice contract meeting notice expense project progress approval budget purchase payment salary "
    "training hiring interview customer supplier quote order shipping delivery warehouse inventory quality "
    "report summary plan schedule leave travel flight hotel itinerary confirm reply attachment document "
    "data statistics analysis market sales performance target quarter annual finance audit tax bank account "
    "transfer reconciliation refund discount campaign product release version update system upgrade "
    "maintenance outage fix test launch deploy server network security password login verification "
    "calendar weekly monthly conference video phone contact address review feedback agenda minutes "
    "deadline reminder request please thanks regards the and for with from this that your our will have "
    "team office client partner proposal draft final signed receipt pdf spreadsheet slides")
    .split(' ');

const QStringList chineseNames = QString::fromUtf8(
    "张伟 王芳 李娜 刘洋 陈静 杨磊 赵敏 黄强 周杰 吴婷 徐明 孙丽 马超 朱琳 胡军 郭涛 何平 高峰 林晓 罗斌").split(' ');
const QStringList englishNames = {"Alice Johnson", "Bob Smith", "Carol White", "David Brown", "Emma Davis",
                                  "Frank Miller", "Grace Wilson", "Henry Moore", "Irene Taylor", "Jack Anderson"};
const QStringList domains = {"example.com", "corp.cn", "mail.example.org", "partner.net", "university.edu.cn"};

// Word frequencies follow Zipf's law over a large vocabulary, as in real mail:
// a few words are in most messages, most words in few. The real words above
// sit at spread-out ranks among synthetic ones, so a query for one of them
// hits a realistic share of the messages.
class Vocabulary {
public:
    Vocabulary(const QStringList& realWords, std::function<QString(std::mt19937&)> makeWord, int size,
               std::mt19937& engine)
    {
        QSet<QString> taken(realWords.cbegin(), realWords.cend());
        for (int rank = 0; rank < size; ++rank) {
            const qsizetype real = rank >= 300 && rank % 30 == 0 ? (rank - 300) / 30 : -1;
            if (real >= 0 && real < realWords.size()) {
                words.append(realWords.at(real));
            } else {
                QString word;
                do
                    word = makeWord(engine);
                while (taken.contains(word));
                taken.insert(word);
                words.append(word);
            }
            total += 1.0 / (rank + 1);
            cumulative.append(total);
        }
    }

    const QString& sample(std::mt19937& engine) const
    {
        const double at = std::uniform_real_distribution<double>(0, total)(engine);
        const auto found = std::lower_bound(cumulative.cbegin(), cumulative.cend(), at);
        return words.at(std::min<qsizetype>(found - cumulative.cbegin(), words.size() - 1));
    }

private:
    QStringList words;
    QList<double> cumulative;
    double total = 0;
};

QString syntheticChineseWord(std::mt19937& engine)
{
    // 2,500 distinct characters of the CJK block, like the common set.
    std::uniform_int_distribution<int> character(0, 2499);
    QString word;
    const int length = std::uniform_int_distribution<int>(0, 3)(engine) == 0 ? 3 : 2;
    for (int i = 0; i < length; ++i)
        word += QChar(0x4E00 + character(engine) * 8);
    return word;
}

QString syntheticEnglishWord(std::mt19937& engine)
{
    static const char* const syllables[] = {"ka", "ren", "tor", "mi", "lo", "ven", "sa", "ber", "dun", "ex",
                                            "pro", "ta", "li", "con", "ser", "al", "ing", "mon", "de", "ri",
                                            "stra", "gel", "fo", "nu", "pa", "quin", "bo", "zel", "ty", "har"};
    QString word;
    const int count = 2 + std::uniform_int_distribution<int>(0, 2)(engine);
    for (int i = 0; i < count; ++i)
        word += syllables[std::uniform_int_distribution<int>(0, 29)(engine)];
    return word;
}

class TextGenerator {
public:
    explicit TextGenerator(unsigned seed)
        : engine(seed)
        , chinese(chineseWords, syntheticChineseWord, 30000, engine)
        , english(englishWords, syntheticEnglishWord, 30000, engine)
    {
    }

    int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(engine); }
    const QString& any(const QStringList& list) { return list.at(pick(static_cast<int>(list.size()))); }

    QString chineseSentence()
    {
        QString sentence;
        const int words = 4 + pick(10);
        for (int i = 0; i < words; ++i)
            sentence += chinese.sample(engine);
        return sentence + (pick(4) == 0 ? QString::fromUtf8("，") : QString::fromUtf8("。"));
    }

    QString englishSentence()
    {
        QStringList words;
        const int count = 6 + pick(12);
        for (int i = 0; i < count; ++i)
            words.append(english.sample(engine));
        words.first()[0] = words.first().at(0).toUpper();
        return words.join(' ') + ". ";
    }

    QString address(bool chineseName)
    {
        if (chineseName) {
            const QString name = any(chineseNames);
            return name + " <user" + QString::number(pick(500)) + "@" + any(domains) + ">";
        }
        const QString name = any(englishNames);
        return name + " <" + name.toLower().replace(' ', '.') + "@" + any(domains) + ">";
    }

    MailSearchIndex::Row row(int number)
    {
        const bool isChinese = pick(3) != 0;
        MailSearchIndex::Row row;
        row.id = QString("bench-%1-%2").arg(number).arg(pick(1 << 30), 8, 16, QLatin1Char('0'));
        row.subject = isChinese ? QString::fromUtf8("关于") + chinese.sample(engine) + chinese.sample(engine)
                                      + QString::fromUtf8("的通知")
                                : QString(pick(2) ? "Re: " : "") + englishSentence().trimmed();
        row.sender = address(isChinese);
        QStringList recipients;
        for (int i = 0, n = 1 + pick(3); i < n; ++i)
            recipients.append(address(pick(2) == 0));
        row.recipients = recipients.join(", ");
        QStringList attachments;
        for (int i = 0, n = pick(4) == 0 ? 1 + pick(2) : 0; i < n; ++i) {
            attachments.append(isChinese ? chinese.sample(engine) + chinese.sample(engine) + ".pdf"
                                         : english.sample(engine) + "_" + QString::number(pick(10000)) + ".xlsx");
        }
        row.attachments = attachments.join(' ');
        const int bytes = 1000 + pick(3000);
        qsizetype size = 0;
        while (size < bytes) {
            const QString sentence = isChinese ? chineseSentence() : englishSentence();
            row.body += sentence;
            size += sentence.toUtf8().size();
            if (pick(6) == 0)
                row.body += '\n';
        }
        return row;
    }

private:
    std::mt19937 engine;
    Vocabulary chinese;
    Vocabulary english;
};

struct Query {
    QString text;
    bool expectHit;
};

// One- and two-character queries go to the short-query index, three and more
// to the trigram index.
const QList<Query> queryMix = {
    {QString::fromUtf8("票"), true},          {"e", true},
    {QString::fromUtf8("鲸"), false},         {"@", true},
    {QString::fromUtf8("发票"), true},        {QString::fromUtf8("合同"), true},
    {QString::fromUtf8("鲸鱼"), false},       {"qz", false},
    {"PD", true},                             {QString::fromUtf8("报销单"), true},
    {QString::fromUtf8("会议室"), true},      {"pdf", true},
    {"Bob", true},                            {QString::fromUtf8("龙卷风"), false},
    {"xqz", false},                           {QString::fromUtf8("季度财务报告"), true},
    {"budget", true},                         {"INVOIC", true},
    {QString::fromUtf8("火星探测任务"), false}, {"zebra9", false},
};

double percentile(QList<double> values, double fraction)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<qsizetype>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values.at(std::min(at, values.size() - 1));
}

QString figures(const QList<double>& milliseconds)
{
    return QString("{\"median_ms\":%1,\"p95_ms\":%2}")
        .arg(percentile(milliseconds, 0.5), 0, 'f', 3)
        .arg(percentile(milliseconds, 0.95), 0, 'f', 3);
}

qint64 databaseBytes(const QString& root)
{
    qint64 total = 0;
    for (const QString& file : MailSearchIndex::databaseFiles(root))
        total += QFileInfo(file).size();
    return total;
}

// Pages of the short-query index's tables, from SQLite's page statistics;
// -1 when this SQLite lacks them.
qint64 shortQueryIndexBytes(const QString& root)
{
    SqliteConnection db;
    qint64 bytes = -1;
    if (db.open(QFile::encodeName(MailSearchIndex::shortIndexPath(root)).constData(), SQLITE_OPEN_READONLY)
        == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db.get(),
                               "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'email\\_short%' ESCAPE '\\'"
                               " OR name = 'search_rows';",
                               -1, &statement, nullptr)
                == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            bytes = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    return bytes;
}

// Where the bytes of a location's search files are: the pages of every table
// and index of both files, from SQLite's page statistics, as a JSON object
// (largest first); empty when this SQLite lacks them.
QString bytesByTable(const QString& root)
{
    QList<QPair<qint64, QString>> tables;
    for (const QString& path : {MailSearchIndex::databasePath(root), MailSearchIndex::shortIndexPath(root)}) {
        SqliteConnection db;
        if (db.open(QFile::encodeName(path).constData(), SQLITE_OPEN_READONLY) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db.get(), "SELECT name, sum(pgsize) FROM dbstat GROUP BY name;", -1, &statement,
                                   nullptr)
                == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW)
                    tables.append(
                        {sqlite3_column_int64(statement, 1),
                         QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)))});
            }
            sqlite3_finalize(statement);
        }
    }
    std::sort(tables.begin(), tables.end(),
              [](const auto& left, const auto& right) { return left.first > right.first; });
    QStringList entries;
    for (const auto& [bytes, name] : tables)
        entries.append(QString("\"%1\":%2").arg(name).arg(bytes));
    return "{" + entries.join(',') + "}";
}

void useBenchApplicationFolder(const QString& root)
{
    if (qEnvironmentVariableIsEmpty("TARNWICK_APP_SUPPORT"))
        Platform::setApplicationSupportOverride(QDir(root).absoluteFilePath("app-support"));
}

int printMatches(const QString& root, const QString& query)
{
    const auto index = MailSearchIndex::open(root);
    if (!index) {
        QTextStream(stderr) << "cannot open the search database of " << root << "\n";
        return 1;
    }
    QStringList ids = index->search(query).values();
    ids.sort();
    const QJsonObject line {{QStringLiteral("command"), QStringLiteral("search")},
        {QStringLiteral("query"), query}, {QStringLiteral("ids"), QJsonArray::fromStringList(ids)}};
    QTextStream(stdout) << QJsonDocument(line).toJson(QJsonDocument::Compact) << "\n";
    return 0;
}

int runSearchBench(const QStringList& arguments)
{
    if (arguments.isEmpty()) {
        QTextStream(stderr) << "usage: tw-bench search <root> [--records N [--reuse] [--no-scan] | --query TEXT]\n";
        return 2;
    }
    const QString root = QDir(arguments.first()).absolutePath();
    useBenchApplicationFolder(root);
    const qsizetype queryAt = arguments.indexOf("--query");
    if (queryAt > 0 && queryAt + 1 < arguments.size())
        return printMatches(root, arguments.at(queryAt + 1));
    const qsizetype recordsAt = arguments.indexOf("--records");
    const int records = recordsAt > 0 && recordsAt + 1 < arguments.size() ? arguments.at(recordsAt + 1).toInt() : 100000;

    const bool reuse = arguments.contains("--reuse");
    // --no-scan: only search() is timed; its answers are then not compared
    // with the scan's.
    const bool timeScans = !arguments.contains("--no-scan");

    QDir().mkpath(root);
    const auto index = MailSearchIndex::open(root);
    if (!index) {
        QTextStream(stderr) << "cannot open the search database of " << root << "\n";
        return 1;
    }
    // --reuse: a database this bench filled with as many records before is
    // searched as it is (the build figures are then left out); one whose
    // short-query index an older layout left incomplete has it completed
    // first, as the application does after a load.
    bool reused = reuse && index->indexedIDs().size() == records;
    if (reused && !index->shortQueryIndexComplete()) {
        QElapsedTimer complete;
        complete.start();
        reused = index->completeShortQueryIndex().valueOr(false);
        QTextStream(stderr) << "short-query index completed in "
                            << QString::number(static_cast<double>(complete.nsecsElapsed()) / 1e9, 'f', 1) << " s\n";
    }
    if (!reused)
        index->removeAll();

    TextGenerator generator(20261214);
    QElapsedTimer build;
    build.start();
    qint64 generateNanoseconds = 0;
    for (int start = 0; !reused && start < records; start += 1000) {
        QElapsedTimer generate;
        generate.start();
        QList<MailSearchIndex::Row> rows;
        for (int i = start; i < std::min(start + 1000, records); ++i)
            rows.append(generator.row(i));
        generateNanoseconds += generate.nsecsElapsed();
        index->bulkInsert(rows);
    }
    const double buildSeconds = static_cast<double>(build.nsecsElapsed() - generateNanoseconds) / 1e9;
    // As the application does once the library is loaded, on its pool.
    QElapsedTimer prepare;
    prepare.start();
    index->prepareForSearch();
    const double prepareMilliseconds = static_cast<double>(prepare.nsecsElapsed()) / 1e6;

    QList<double> fastShort, fastIndexed, scanShort, scanIndexed;
    QHash<int, QList<double>> fastByLength, scanByLength;
    bool resultsEqual = true;
    bool hitsAsExpected = true;
    QStringList perQuery;
    for (const Query& query : queryMix) {
        QList<double> fastRuns, scanRuns;
        const int length = static_cast<int>(query.text.toUcs4().size());
        const QSet<QString> expected = timeScans ? index->searchByScan(query.text) : index->search(query.text);
        for (int run = 0; timeScans && run < 3; ++run) {
            QElapsedTimer timer;
            timer.start();
            index->searchByScan(query.text);
            const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            (length >= 3 ? scanIndexed : scanShort).append(ms);
            scanByLength[length].append(ms);
            scanRuns.append(ms);
        }
        for (int run = 0; run < 20; ++run) {
            QElapsedTimer timer;
            timer.start();
            const QSet<QString> found = index->search(query.text);
            const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            (length >= 3 ? fastIndexed : fastShort).append(ms);
            fastByLength[length].append(ms);
            fastRuns.append(ms);
            resultsEqual = resultsEqual && found == expected;
        }
        hitsAsExpected = hitsAsExpected && expected.isEmpty() != query.expectHit;
        QString quoted = query.text;
        quoted.replace("\\", "\\\\").replace("\"", "\\\"");
        perQuery.append(QString("{\"query\":\"%1\",\"hits\":%2,\"search_median_ms\":%3,\"scan_median_ms\":%4}")
                            .arg(quoted)
                            .arg(expected.size())
                            .arg(percentile(fastRuns, 0.5), 0, 'f', 3)
                            .arg(percentile(scanRuns, 0.5), 0, 'f', 3));
    }

    QTextStream out(stdout);
    out << "{\"command\":\"search\",\"records\":" << records << ",\"reused\":" << (reused ? "true" : "false")
        << ",\"build_seconds\":" << QString::number(buildSeconds, 'f', 2)
        << ",\"records_per_second\":" << QString::number(records / std::max(buildSeconds, 1e-9), 'f', 0)
        << ",\"db_bytes\":" << databaseBytes(root) << ",\"short_query_index_bytes\":" << shortQueryIndexBytes(root)
        << ",\"prepare_ms\":" << QString::number(prepareMilliseconds, 'f', 1)
        << ",\"queries\":" << queryMix.size()
        << ",\"search_3plus\":" << figures(fastIndexed) << ",\"scan_3plus\":" << figures(scanIndexed)
        << ",\"search_1_2\":" << figures(fastShort) << ",\"scan_1_2\":" << figures(scanShort);
    for (int length : {1, 2, 3, 6})
        out << ",\"search_len" << length << "\":" << figures(fastByLength.value(length)) << ",\"scan_len" << length
            << "\":" << figures(scanByLength.value(length));
    out << ",\"median_ratio_3plus\":"
        << QString::number(percentile(fastIndexed, 0.5) / std::max(percentile(scanIndexed, 0.5), 1e-9), 'f', 5)
        << ",\"results_equal\":" << (!timeScans ? "null" : resultsEqual ? "true" : "false")
        << ",\"hits_as_expected\":" << (hitsAsExpected ? "true" : "false") << ",\"per_query\":["
        << perQuery.join(',') << "]}\n";
    return resultsEqual ? 0 : 1;
}

QByteArray base64Lines(const QByteArray& bytes)
{
    const QByteArray base64 = bytes.toBase64();
    QByteArray lines;
    for (qsizetype at = 0; at < base64.size(); at += 76)
        lines += base64.mid(at, 76) + "\r\n";
    return lines;
}

// One archived copy as the archive writer leaves it: half plain text, half
// text and HTML alternatives, UTF-8 bodies in Base64 or 8 bit.
QByteArray emlFor(const MailSearchIndex::Row& row, int number)
{
    QByteArray eml;
    eml += "From: " + row.sender.toUtf8() + "\r\n";
    eml += "To: " + row.recipients.toUtf8() + "\r\n";
    eml += "Subject: =?UTF-8?B?" + row.subject.toUtf8().toBase64() + "?=\r\n";
    eml += "Date: Mon, 15 Jan 2024 10:" + QByteArray::number(10 + number % 50) + ":00 +0800\r\n";
    eml += "Message-ID: <bench-" + QByteArray::number(number) + "@tarnwick.invalid>\r\n";
    eml += "MIME-Version: 1.0\r\n";
    if (number % 2 == 0) {
        eml += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(row.body.toUtf8());
        return eml;
    }
    QByteArray html = "<html><body><p>" + row.body.toHtmlEscaped().toUtf8().replace("\n", "</p><p>") + "</p></body></html>";
    eml += "Content-Type: multipart/alternative; boundary=\"tw-bench\"\r\n\r\n";
    eml += "--tw-bench\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    eml += row.body.toUtf8() + "\r\n";
    eml += "--tw-bench\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    eml += base64Lines(html) + "--tw-bench--\r\n";
    return eml;
}

// The bench's own database folder is the one thing a generated root may
// already hold.
bool isEmptyFolder(const QString& root)
{
    QStringList entries
        = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.removeAll(QStringLiteral("app-support"));
    return entries.isEmpty();
}

// Writes the messages that make() gives (the bytes; it fills the record's id
// and texts) under <root>/2024/<folder>, with their index.
using MakeMessage = std::function<QByteArray(int number, ArchivedEmailRecord& record)>;
bool writeLocation(const QString& root, int messages, const QString& folder, const MakeMessage& make)
{
    EmailArchiveIndex index = EmailArchiveIndex::empty();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDir().mkpath(root + "/2024/" + folder);
    for (int number = 0; number < messages; ++number) {
        ArchivedEmailRecord record;
        const QByteArray eml = make(number, record);
        const QString relative = QString("2024/%1/%2.eml").arg(folder).arg(number, 6, 10, QLatin1Char('0'));
        QFile file(root + "/" + relative);
        if (!file.open(QIODevice::WriteOnly) || file.write(eml) != eml.size())
            return false;
        record.mailbox = "INBOX";
        record.sizeBytes = eml.size();
        record.emlRelativePath = relative;
        record.archivedAt = now;
        record.sourceCopyCount = 1;
        record.sourceCopiesIdentical = true;
        index.records.append(record);
    }
    MailEmailArchiver::saveIndex(index, root);
    return true;
}

bool writeArchivedMessages(const QString& root, int messages)
{
    TextGenerator generator(20261215);
    return writeLocation(root, messages, "bench", [&](int number, ArchivedEmailRecord& record) {
        const MailSearchIndex::Row row = generator.row(number);
        record.id = row.id;
        record.subject = row.subject;
        record.sender = row.sender;
        record.recipients = row.recipients;
        record.attachmentNames = row.attachments.isEmpty() ? QStringList() : row.attachments.split(' ');
        return emlFor(row, number);
    });
}

// Regular files below the folders whose start reads as a mail header, in
// path order.
QList<QByteArray> mailFilesBelow(const QStringList& folders)
{
    QStringList paths;
    for (const QString& folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
    }
    paths.sort();
    QList<QByteArray> messages;
    for (const QString& path : std::as_const(paths)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > 4 * 1024 * 1024)
            continue;
        const QByteArray bytes = file.readAll();
        const QHash<QString, QString> header = MailDataScanner::headerText(QString::fromLatin1(bytes.left(8192)));
        if (header.contains("from") || header.contains("subject") || header.contains("content-type"))
            messages.append(bytes);
    }
    return messages;
}

// Real mail used in turn: each copy gets its own Message-ID line on top and
// its index record the decoded Subject (numbered), From and To.
bool writeRealMessages(const QString& root, int messages, const QList<QByteArray>& sources)
{
    return writeLocation(root, messages, "real", [&](int number, ArchivedEmailRecord& record) {
        const QByteArray& source = sources.at(number % sources.size());
        const QByteArray lineEnd = source.left(4096).contains("\r\n") ? "\r\n" : "\n";
        const QByteArray eml = "Message-ID: <real-" + QByteArray::number(number) + "@tarnwick.invalid>" + lineEnd + source;
        record.id = QString("real-%1").arg(number);
        record.subject = (MailDataScanner::decodedHeaderField("Subject", eml).value_or(QString())
                          + QString(" #%1").arg(number)).trimmed();
        record.sender = MailDataScanner::decodedHeaderField("From", eml).value_or(QString());
        record.recipients = MailDataScanner::decodedHeaderField("To", eml).value_or(QString());
        return eml;
    });
}

// The rows of a location's search database, in the order they were written.
QList<MailSearchIndex::Row> storedRows(const QString& root)
{
    QList<MailSearchIndex::Row> rows;
    SqliteConnection db;
    if (db.open(QFile::encodeName(MailSearchIndex::databasePath(root)).constData(), SQLITE_OPEN_READONLY)
        == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db.get(),
                               "SELECT record_id, subject, sender, recipients, attachments, body FROM email_fts "
                               "ORDER BY rowid;",
                               -1, &statement, nullptr)
            == SQLITE_OK) {
            const auto text = [&](int column) {
                return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                         sqlite3_column_bytes(statement, column));
            };
            while (sqlite3_step(statement) == SQLITE_ROW)
                rows.append({text(0), text(1), text(2), text(3), text(4), text(5)});
        }
        sqlite3_finalize(statement);
    }
    return rows;
}

// The UTF-8 bytes of the texts a location's rows hold: the body text and the
// headers searched (subject, sender, recipients, attachment names, id).
qint64 storedTextBytes(const QString& root)
{
    qint64 bytes = 0;
    for (const MailSearchIndex::Row& row : storedRows(root)) {
        for (const QString* text : {&row.id, &row.subject, &row.sender, &row.recipients, &row.attachments, &row.body})
            bytes += text->toUtf8().size();
    }
    return bytes;
}

// Wall-clock and processor seconds of one timed insert. Nothing else of the
// bench runs meanwhile, so the process's processor time is the insert's own
// work (ours writes on two threads at once), without the waits for a
// processor that other work on the machine causes.
struct InsertTimes {
    double seconds = -1;
    double cpuSeconds = -1;
};

// Rows per transaction on both sides: as many as a rebuild writes at once.
constexpr qsizetype rowsPerWrite
    = qsizetype(MailEmailArchiver::searchIndexChunkSize) * MailEmailArchiver::searchIndexChunksPerWrite;

// Seconds to write the rows, in transactions of what a rebuild writes at once,
// into a new search database of ours (at a throw-away location key).
InsertTimes oursInsertSeconds(const QList<MailSearchIndex::Row>& rows, const QString& scratchRoot)
{
    for (const QString& file : MailSearchIndex::databaseFiles(scratchRoot))
        QFile::remove(file);
    InsertTimes times;
    {
        const auto index = MailSearchIndex::open(scratchRoot);
        if (index) {
            index->setBulkWriting(true);
            QElapsedTimer timer;
            timer.start();
            const double processorStart = processorSeconds();
            for (qsizetype start = 0; start < rows.size(); start += rowsPerWrite)
                index->bulkInsert(rows.mid(start, rowsPerWrite));
            index->setBulkWriting(false);
            times.cpuSeconds = processorSeconds() - processorStart;
            times.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        }
    }
    for (const QString& file : MailSearchIndex::databaseFiles(scratchRoot))
        QFile::remove(file);
    return times;
}

// Seconds for SQLite's own trigram table to take the same rows the same way:
// one plain FTS5 table, same settings, same transactions, no other writes.
InsertTimes plainTrigramInsertSeconds(const QList<MailSearchIndex::Row>& rows, const QString& file)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(file + suffix);
    SqliteConnection db;
    InsertTimes times;
    if (db.open(QFile::encodeName(file).constData(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) == SQLITE_OK
        && sqlite3_exec(db.get(),
                        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=8388608;"
                        "CREATE VIRTUAL TABLE email_fts USING fts5(record_id UNINDEXED, subject, sender, recipients,"
                        " attachments, body, tokenize='trigram');",
                        nullptr, nullptr, nullptr)
            == SQLITE_OK) {
        sqlite3_wal_autocheckpoint(db.get(), 16384);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db.get(),
                           "INSERT INTO email_fts(record_id,subject,sender,recipients,attachments,body) "
                           "VALUES(?,?,?,?,?,?);",
                           -1, &insert, nullptr);
        QElapsedTimer timer;
        timer.start();
        const double processorStart = processorSeconds();
        for (qsizetype start = 0; insert && start < rows.size(); start += rowsPerWrite) {
            sqlite3_exec(db.get(), "BEGIN;", nullptr, nullptr, nullptr);
            for (const MailSearchIndex::Row& row : rows.mid(start, rowsPerWrite)) {
                const QString* const fields[6] = {&row.id,         &row.subject,     &row.sender,
                                                  &row.recipients, &row.attachments, &row.body};
                QByteArray texts[6];
                for (int column = 0; column < 6; ++column) {
                    texts[column] = fields[column]->toUtf8();
                    sqlite3_bind_text(insert, column + 1, texts[column].constData(),
                                      static_cast<int>(texts[column].size()), SQLITE_STATIC);
                }
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_exec(db.get(), "COMMIT;", nullptr, nullptr, nullptr);
        }
        sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        times.cpuSeconds = processorSeconds() - processorStart;
        times.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        sqlite3_finalize(insert);
    }
    db.reset();
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(file + suffix);
    return times;
}

double median(QList<double> values)
{
    return percentile(std::move(values), 0.5);
}

int runIndexBench(const QStringList& arguments)
{
    if (arguments.isEmpty()) {
        QTextStream(stderr) << "usage: tw-bench index <root> [--messages N] [--from DIR[,DIR...]] [--insert-only]\n";
        return 2;
    }
    const QString root = QDir(arguments.first()).absolutePath();
    const qsizetype messagesAt = arguments.indexOf("--messages");
    const int messages = messagesAt > 0 && messagesAt + 1 < arguments.size() ? arguments.at(messagesAt + 1).toInt() : 10000;
    QTemporaryDir temporaryApplicationFolder;
    bool realMail = false;
    try {
        // Pointed at a real archive, the bench measures it and changes nothing
        // in it: no generated copies, no index rewritten, no database folder.
        const bool existing = MailEmailArchiver::loadIndex(root).has_value();
        if (existing) {
            QTextStream(stderr) << "existing location: indexing what is there (--messages ignored)\n";
            if (qEnvironmentVariableIsEmpty("TARNWICK_APP_SUPPORT") && !QFileInfo(root + "/app-support").isDir()) {
                if (!temporaryApplicationFolder.isValid()) {
                    QTextStream(stderr) << "cannot make a temporary application folder\n";
                    return 1;
                }
                Platform::setApplicationSupportOverride(temporaryApplicationFolder.path());
            } else {
                useBenchApplicationFolder(root);
            }
        } else if (!isEmptyFolder(root)) {
            QTextStream(stderr) << "refusing to generate messages into " << root
                                << ": it holds files but no archive index; use a new or empty folder\n";
            return 2;
        } else {
            useBenchApplicationFolder(root);
            const qsizetype fromAt = arguments.indexOf("--from");
            QList<QByteArray> sources;
            if (fromAt > 0 && fromAt + 1 < arguments.size()) {
                sources = mailFilesBelow(arguments.at(fromAt + 1).split(',', Qt::SkipEmptyParts));
                if (sources.isEmpty()) {
                    QTextStream(stderr) << "no mail files below " << arguments.at(fromAt + 1) << "\n";
                    return 2;
                }
                QTextStream(stderr) << sources.size() << " mail files, used in turn\n";
                realMail = true;
            }
            if (!(sources.isEmpty() ? writeArchivedMessages(root, messages)
                                    : writeRealMessages(root, messages, sources))) {
                QTextStream(stderr) << "cannot write the archived messages into " << root << "\n";
                return 1;
            }
        }
        // Every run builds the database from nothing, as on a first rebuild;
        // with --insert-only a database an earlier run left is kept and only
        // the side-by-side insert is timed.
        const bool insertOnly = arguments.contains("--insert-only") && QFileInfo(MailSearchIndex::databasePath(root)).isFile();
        if (!insertOnly) {
            for (const QString& file : MailSearchIndex::databaseFiles(root))
                QFile::remove(file);
        }
        QElapsedTimer timer;
        timer.start();
        const double processorStart = processorSeconds();
        int reports = 0;
        const int items = insertOnly ? static_cast<int>(storedRows(root).size())
                                     : MailEmailArchiver::rebuildSearchIndex(root, true, [&](int, int) { ++reports; }).items;
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        // The message workers have ended by now, so their work is counted too.
        const double rebuildProcessorSeconds = processorSeconds() - processorStart;
        const auto index = MailSearchIndex::open(root);
        const qsizetype filled = index ? index->indexedIDsWithNonEmptyBody().size() : 0;
        // Side by side, alternating: the texts just indexed written again by
        // our database and by a plain FTS5 trigram table.
        QList<double> ours, plain, oursProcessor, plainProcessor;
        {
            const QList<MailSearchIndex::Row> rows = storedRows(root);
            QTemporaryDir scratch;
            if (scratch.isValid() && !rows.isEmpty()) {
                for (int run = 0; run < 3; ++run) {
                    const InsertTimes oursRun = oursInsertSeconds(rows, scratch.filePath("location"));
                    const InsertTimes plainRun = plainTrigramInsertSeconds(rows, scratch.filePath("plain-trigram.sqlite"));
                    ours.append(oursRun.seconds);
                    plain.append(plainRun.seconds);
                    oursProcessor.append(oursRun.cpuSeconds);
                    plainProcessor.append(plainRun.cpuSeconds);
                }
            }
        }
        const double oursSeconds = median(ours);
        const double plainSeconds = median(plain);
        const double oursProcessorSeconds = median(oursProcessor);
        const double plainProcessorSeconds = median(plainProcessor);
        const qint64 textBytes = storedTextBytes(root);
        QTextStream(stdout)
            << "{\"command\":\"index\",\"location\":\"" << (existing ? "existing" : "generated")
            << "\",\"messages\":" << items << ",\"seconds\":" << QString::number(seconds, 'f', 2)
            << ",\"cpu_seconds\":" << QString::number(rebuildProcessorSeconds, 'f', 2)
            << ",\"messages_per_second\":" << QString::number(items / std::max(seconds, 1e-9), 'f', 0)
            << ",\"concurrency\":" << MailEmailArchiver::bodyIndexingConcurrency(QThread::idealThreadCount())
            << ",\"active_processors\":" << QThread::idealThreadCount() << ",\"bodies_filled\":" << filled
            << ",\"bodies_empty\":" << items - filled << ",\"progress_reports\":" << reports
            << ",\"db_bytes\":" << databaseBytes(root) << ",\"text_bytes\":" << textBytes << ",\"db_to_text\":"
            << QString::number(double(databaseBytes(root)) / std::max<qint64>(textBytes, 1), 'f', 2)
            << ",\"db_bytes_by_table\":" << bytesByTable(root)
            << ",\"insert_seconds\":" << QString::number(oursSeconds, 'f', 3)
            << ",\"plain_trigram_insert_seconds\":" << QString::number(plainSeconds, 'f', 3)
            << ",\"insert_ratio\":" << QString::number(oursSeconds / std::max(plainSeconds, 1e-9), 'f', 3)
            << ",\"insert_cpu_seconds\":" << QString::number(oursProcessorSeconds, 'f', 3)
            << ",\"plain_trigram_insert_cpu_seconds\":" << QString::number(plainProcessorSeconds, 'f', 3)
            << ",\"insert_cpu_ratio\":"
            << QString::number(oursProcessorSeconds / std::max(plainProcessorSeconds, 1e-9), 'f', 3) << "}\n";
        // Real mail has messages without body text; only generated ones all have one.
        return existing || realMail || filled == items ? 0 : 1;
    } catch (const std::exception& error) {
        QTextStream(stderr) << "index bench failed: " << error.what() << "\n";
        return 1;
    }
}

const BenchCommand indexCommand{"index", "index <root> [--messages N] [--from DIR[,DIR...]] [--insert-only]", runIndexBench};

const BenchCommand searchCommand{"search", "search <root> [--records N [--reuse] [--no-scan] | --query TEXT]", runSearchBench};

} // namespace
