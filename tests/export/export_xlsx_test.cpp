// torvek-cli export to an Excel workbook, read back by Python's openpyxl: a sheet per
// table with the field names in a frozen first row, every value as dump prints it, to the
// 15 digits Excel keeps of a number; dates, times and timestamps as Excel's.
#include "tests/export/export_support.h"

using namespace exporttest;

namespace {

const std::string kReader = std::string(TORVEK_SOURCE_DIR) + "/tests/export/xlsx_rows.py";

// A number as Excel keeps it: 15 significant digits.
std::string excelNumber(const std::string& text) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", std::stod(text));
    return "n:" + normalDecimal(buf);
}

int significantDigits(const std::string& text) {
    const std::string n = normalDecimal(text);
    int count = 0;
    bool started = false;
    for (char c : n) {
        if (c < '0' || c > '9') continue;
        started |= c != '0';
        count += started;
    }
    return count;
}

// dump's value as the workbook should hold it: numbers to the 15 digits Excel keeps (those
// with more are text, which reads back as the same number to 15 digits here and exactly in
// ExportXlsx.LongNumbersAreExactText); NULs in text as spaces.
std::string expectedCell(const Json& j) {
    if (j.kind == Json::Kind::Number) return excelNumber(j.text);
    std::string c = canonical(j);
    std::replace(c.begin(), c.end(), '\0', ' ');
    return c;
}

// A text cell holding a number of more digits than Excel keeps, as such a number.
std::string actualText(const std::string& s) {
    static const std::string digits = "0123456789";
    size_t i = s[0] == '-' ? 1 : 0;
    const size_t point = s.find('.');
    const bool numeric =
        i < s.size() && s.find_first_not_of(digits + ".", i) == std::string::npos &&
        (point == std::string::npos || s.find('.', point + 1) == std::string::npos) &&
        std::isdigit(static_cast<unsigned char>(s[i])) && s.back() != '.';
    if (numeric && significantDigits(s) > 15) return excelNumber(s);
    return "s:" + s;
}

// Characters as Excel counts them: UTF-16 units.
size_t utf16Length(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
    return n;
}

struct Sheet {
    std::string name, frozen;
    Rows rows;
};

std::map<std::string, Sheet> readWorkbook(const std::string& path) {
    int status = -1;
    const std::string out =
        testsupport::runCommand("/usr/bin/python3 " + q(kReader) + " " + q(path), &status);
    if (status != 0) throw std::runtime_error("openpyxl could not read " + path);
    std::map<std::string, Sheet> sheets;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const Json j = testsupport::parseJson(line);
        Sheet s;
        s.name = j["sheet"].text;
        s.frozen = j["frozen"].kind == Json::Kind::String ? j["frozen"].text : "";
        bool header = true;
        for (const auto& row : j["rows"].items) {
            std::vector<std::string> values;
            for (const auto& v : row.items) {
                if (header) {
                    s.rows.names.push_back(v.text);
                    continue;
                }
                if (v.kind == Json::Kind::Object)
                    values.push_back(excelNumber(v["number"].text));
                else if (v.kind == Json::Kind::String)
                    values.push_back(actualText(v.text));
                else
                    values.push_back(canonical(v));
            }
            if (!header) {
                // Trailing empty cells are not in the sheet's rows.
                values.resize(s.rows.names.size(), "null");
                s.rows.rows.push_back(std::move(values));
            }
            header = false;
        }
        sheets[s.name] = std::move(s);
    }
    return sheets;
}

}  // namespace

TEST(ExportXlsx, EveryCorpusTableReadsBackAsDumpShowsIt) {
    if (!std::filesystem::exists("/usr/bin/python3") ||
        testsupport::runCommand("/usr/bin/python3 -c 'import openpyxl' 2>&1") != "")
        GTEST_SKIP() << "no openpyxl for /usr/bin/python3 (python3-openpyxl; scripts/install-deps)";
    testsupport::TempDir dir;
    std::string args;
    for (const auto& t : corpusTables()) args += " " + q(t.path);
    const std::string book = dir.file("corpus.xlsx"), report = dir.file("report.json");
    const CliRun r = cli("export" + args + " --to " + q(book) + " --report " + q(report) +
                         " --password-file " + q(passwordFile()));
    std::ifstream in(report, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const Json rep = testsupport::parseJson(ss.str());
    std::map<std::string, Json> bySource;
    for (const auto& t : rep["tables"].items) bySource[t["source"].text] = t;
    const auto sheets = readWorkbook(book);
    size_t compared = 0;
    for (const auto& t : corpusTables()) {
        SCOPED_TRACE(t.path);
        ASSERT_TRUE(bySource.count(t.path)) << r.err;
        const Json& entry = bySource.at(t.path);
        // A value longer than a cell holds keeps the table out, with a message.
        bool tooLong = false;
        for (const auto& row : rowsOfDump(t.dump).rows)
            for (const auto& v : row)
                tooLong |= v.rfind("s:", 0) == 0 && utf16Length(v) - 2 > 32767;
        if (tooLong) {
            EXPECT_EQ(entry["status"].text, "failed");
            EXPECT_NE(entry["error"].text.find("more than an Excel cell holds"), std::string::npos)
                << entry["error"].text;
            continue;
        }
        ASSERT_EQ(entry["status"].text, "written") << r.err;
        ASSERT_TRUE(sheets.count(entry["name"].text)) << entry["name"].text;
        const Sheet& sheet = sheets.at(entry["name"].text);
        EXPECT_EQ(sheet.frozen, "A2");
        Rows expected;
        std::istringstream lines(t.dump);
        std::string line;
        while (std::getline(lines, line)) {
            const Json j = testsupport::parseJson(line);
            if (expected.names.empty())
                for (const auto& m : j.members) expected.names.push_back(m.first);
            std::vector<std::string> row;
            for (const auto& m : j.members) row.push_back(expectedCell(m.second));
            expected.rows.push_back(std::move(row));
        }
        // A sheet ends with its last cell: blank records at the end are not among its rows.
        Rows actual = sheet.rows;
        actual.rows.resize(std::max(actual.rows.size(), expected.rows.size()),
                           std::vector<std::string>(expected.names.size(), "null"));
        // Field names as they are, but for a second field of the same name, numbered.
        if (!expected.rows.empty()) {
            ASSERT_EQ(sheet.rows.names.size(), expected.names.size());
            for (size_t i = 0; i < expected.names.size(); ++i)
                EXPECT_EQ(sheet.rows.names[i].substr(0, expected.names[i].size()),
                          expected.names[i]);
        }
        EXPECT_TRUE(sameRows(expected, actual));
        ++compared;
    }
    EXPECT_GT(compared, 100u);
}

// Numbers of more digits than Excel keeps are text holding every digit, and the report
// says so.
TEST(ExportXlsx, LongNumbersAreExactText) {
    if (testsupport::runCommand("/usr/bin/python3 -c 'import openpyxl' 2>&1") != "")
        GTEST_SKIP() << "no openpyxl for /usr/bin/python3 (python3-openpyxl; scripts/install-deps)";
    testsupport::TempDir dir;
    const std::string source = kTables + "/paradox/paradoxdriver-fields/bcd.db";
    const std::string book = dir.file("bcd.xlsx");
    const CliRun r = cli("export " + q(source) + " --to " + q(book));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("numbers have more digits than Excel keeps (15): written as text"),
              std::string::npos)
        << r.err;
    int status = -1;
    const std::string out =
        testsupport::runCommand("/usr/bin/python3 " + q(kReader) + " " + q(book), &status);
    ASSERT_EQ(status, 0);
    const Json sheet = testsupport::parseJson(out.substr(0, out.find('\n')));
    std::vector<std::string> texts, dumped;
    for (size_t i = 1; i < sheet["rows"].items.size(); ++i)
        for (const auto& v : sheet["rows"].items[i].items)
            if (v.kind == Json::Kind::String) texts.push_back(v.text);
    for (const auto& row : rowsOfDump(cli("dump " + q(source)).out).rows)
        for (const auto& v : row)
            if (v.rfind("n:", 0) == 0 && significantDigits(v.substr(2)) > 15)
                dumped.push_back(v.substr(2));
    ASSERT_FALSE(dumped.empty());
    std::vector<std::string> normal;
    for (const auto& t : texts) normal.push_back(normalDecimal(t));
    std::sort(normal.begin(), normal.end());
    std::sort(dumped.begin(), dumped.end());
    EXPECT_EQ(normal, dumped);
}

// A table of more records than a sheet holds under its field names goes on over a second
// sheet, with the field names again, and the report says so.
TEST(ExportXlsx, ATableLongerThanASheetGoesOnOverTheNext) {
    if (testsupport::runCommand("/usr/bin/python3 -c 'import openpyxl' 2>&1") != "")
        GTEST_SKIP() << "no openpyxl for /usr/bin/python3 (python3-openpyxl; scripts/install-deps)";
    testsupport::TempDir dir;
    // A little more than the 1,048,575 records a sheet holds under the field names (every
    // 997th record of the generated table is deleted).
    const std::string table = dir.file("folk.dbf");
    int status = -1;
    testsupport::runCommand(
        "/usr/bin/python3 " + q(std::string(TORVEK_SOURCE_DIR) + "/tests/corpus/tools/gen_dbf.py") +
            " " + q(table) + " 1050000 cp850",
        &status);
    ASSERT_EQ(status, 0);
    const CliRun count = cli("count " + q(table));
    const long records = std::stol(count.out);
    ASSERT_GT(records, 1048575);
    const std::string book = dir.file("folk.xlsx");
    const CliRun r = cli("export " + q(table) + " --to " + q(book));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::to_string(records) +
                         " records are more than a sheet holds (1048575 under the field names): "
                         "written on 2 sheets"),
              std::string::npos)
        << r.err;
    const std::string out =
        testsupport::runCommand("/usr/bin/python3 -c " +
                                    q("import openpyxl, sys\n"
                                      "wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
                                      "print(wb.sheetnames)\n"
                                      "print(wb['folk'].max_row)\n"
                                      "rows = list(wb['folk (2)'].iter_rows(values_only=True))\n"
                                      "print(len(rows), rows[0][0], rows[-1][0])\n") +
                                    " " + q(book),
                                &status);
    ASSERT_EQ(status, 0) << out;
    const std::string csv = cli("dump " + q(table) + " --format csv").out;
    const std::string lastLine = csv.substr(csv.rfind('\n', csv.size() - 2) + 1);
    const std::string lastKt = lastLine.substr(0, lastLine.find(','));
    EXPECT_EQ(out, "['folk', 'folk (2)']\n1048576\n" + std::to_string(records - 1048575 + 1) +
                       " KT " + lastKt + "\n");
}
