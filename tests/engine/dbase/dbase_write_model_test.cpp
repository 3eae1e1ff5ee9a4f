// Thousands of random edits through the cursor against a plain list of records kept
// beside it: after every step, and after every reopen, the table reads exactly as the list
// says. One run per memo file layout.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TField.h"
#include "tests/engine/support/dbase_write_support.h"

using namespace dbasewrite;
using torvek::fromUtf8;
using torvek::toUtf8;
using torvek::io::MemFileSystem;

namespace {

// NAFN C(12), UPPH N(7,2), DAGS D, JA L, MINNI M: one field of each kind dBASE writes.
struct Row {
    // A deleted row stays in the list, just as a deleted record keeps its place in the file, so a
    // row's index plus one is its record number.
    bool deleted = false;
    std::u16string name;  // "" = blank
    std::optional<int64_t> cents;
    std::optional<int64_t> day;
    std::optional<bool> yes;
    std::u16string memo;  // "" = no memo
};

// The three layouts start with no memos. Version 0x83 gets just the little-endian number of the
// next free block; 0x8B adds a name and a block size.
std::string emptyMemoFile(uint8_t version) {
    std::string m(512, '\0');
    if (version == 0xF5) {
        // Eight blocks of 64 bytes are the 512 bytes of this header, so the first memo goes right
        // after it.
        m[3] = 8;  // next free block 8 (big-endian), 64-byte blocks
        m[7] = 64;
    } else {
        m[0] = 1;
        if (version == 0x8B) {
            m.replace(8, 5, "MODEL");
            m[20] = 0, m[21] = 2;  // 512-byte blocks
        }
    }
    return m;
}

// Holds the table and the plain list side by side. Each operation makes the same change in both,
// and check() compares them, so an operation that updates one alone shows up as a failure.
class Model {
  public:
    Model(uint8_t version, unsigned seed) : rng_(seed), version_(version) {
        path_ = "/t/model.dbf";
        const std::vector<DbfField> fields = {{"NAFN", 'C', 12},
                                              {"UPPH", 'N', 7, 2},
                                              {"DAGS", 'D', 8},
                                              {"JA", 'L', 1},
                                              {"MINNI", 'M', 10}};
        mem_.Put(path_, toVector(buildDbf(version, 0x02, fields, {})));
        mem_.Put(version == 0xF5 ? "/t/model.fpt" : "/t/model.dbt",
                 toVector(emptyMemoFile(version)));
        mem_.SyncDir("/t");
        // The opening is a function of its own because ASSERT_TRUE returns from a void function,
        // which a constructor cannot offer.
        open();
    }

    void step(int i) {
        // One number out of a hundred picks the operation. With no live rows the guarded branches
        // fall through: 5 ends up in add() and 65 in reopen(), while 75 and above change nothing.
        // The guards also keep pick(0, live() - 1) from getting an empty range.
        const int op = pick(0, 99);
        if (op < 30 && live() > 0)
            editField();
        else if (op < 40 && live() > 0)
            editMemo();
        else if (op < 52)
            add(pick(0, 1) == 0);
        else if (op < 60 && live() > 0)
            remove();
        else if (op < 68 && live() > 0)
            cancelled();
        else if (op < 72 && live() > 0)
            refused();
        else if (op < 75)
            reopen();
        else if (live() > 0)
            t_.MoveToViewIndex(pick(0, live() - 1));
        SCOPED_TRACE("step " + std::to_string(i));
        check();
    }

    void reopen() {
        t_.Close();
        open();
    }

    void check() {
        // Every operation has to leave the cursor browsing, with its edit posted or cancelled.
        ASSERT_EQ(t_.State(), dsBrowse);
        // Maps a position in the view to an index in rows_. With three rows and the middle one
        // deleted it holds 0 and 2, so position 1 must be record number 3.
        std::vector<size_t> physical;
        for (size_t k = 0; k < rows_.size(); ++k)
            if (!rows_[k].deleted) physical.push_back(k);
        ASSERT_EQ(t_.RecordCount(), static_cast<int64_t>(physical.size()));
        torvek::TableFile& f = *t_.File();
        // Deleted records still count here, unlike in RecordCount() above.
        ASSERT_EQ(f.info().physicalRecords, rows_.size());
        std::vector<uint8_t> rec(f.recordSize());
        for (uint32_t pos = 0; pos < physical.size(); ++pos) {
            const Row& r = rows_[physical[pos]];
            ASSERT_EQ(f.recNo(pos), static_cast<int64_t>(physical[pos]) + 1);
            f.readRecord(pos, rec.data());
            expectValue(f.value(rec.data(), 0),
                        r.name.empty() ? Value::null() : Value::ofText(r.name), pos, "NAFN");
            // The number's second argument can be 0 because expectValue() compares decimals by
            // their text alone.
            expectValue(f.value(rec.data(), 1),
                        r.cents ? Value::ofDecimal(centsText(*r.cents), 0) : Value::null(), pos,
                        "UPPH");
            expectValue(f.value(rec.data(), 2), r.day ? Value::ofDate(*r.day) : Value::null(), pos,
                        "DAGS");
            expectValue(f.value(rec.data(), 3), r.yes ? Value::ofBool(*r.yes) : Value::null(), pos,
                        "JA");
            expectValue(f.value(rec.data(), 4),
                        r.memo.empty() ? Value::null() : Value::ofText(r.memo), pos, "MINNI");
        }
    }

    size_t rows() const { return rows_.size(); }

  private:
    static std::vector<uint8_t> toVector(const std::string& s) { return {s.begin(), s.end()}; }

    void open() {
        t_.SetOpenOptions(onFs(mem_));
        t_.SetTableName(path_);
        t_.Open();
        ASSERT_TRUE(t_.CanModify()) << t_.ReadOnlyReason();
    }

    // The seed fixes the sequence of edits for one standard library; another may map the same
    // generator output to different numbers.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    int live() const {
        int n = 0;
        for (const auto& r : rows_) n += !r.deleted;
        return n;
    }
    // The model row the cursor is on.
    Row& current() {
        // Counts down over live rows only, since a deleted row fails the first test and leaves k
        // alone. An index of -1 or past the end reaches the throw. The reference returned holds
        // until rows_ next grows.
        int64_t k = t_.ViewIndex();
        for (auto& r : rows_)
            if (!r.deleted && k-- == 0) return r;
        throw std::logic_error("no current row");
    }

    std::u16string randomText(int maxLength) {
        // A letter that the table's code page lacks would make SetAsString throw, as refused()
        // expects of the euro sign.
        static const std::u16string letters = u"abcdefghijklmnopqrstuvwxyzÁÐÉÍÓÚÝÞÆÖáðéíóúýþæö .,-";
        std::u16string s;
        const int n = pick(0, maxLength);
        for (int i = 0; i < n; ++i)
            s.push_back(
                letters[static_cast<size_t>(pick(0, static_cast<int>(letters.size()) - 1))]);
        while (!s.empty() && s.back() == u' ') s.pop_back();
        while (!s.empty() && s.front() == u' ') s.erase(s.begin());
        return s;
    }
    static std::u16string centsText(int64_t c) {
        // The sign is written separately because -5 / 100 is 0 in integers: -5 cents would lose
        // its minus instead of giving "-0.05".
        const int64_t a = c < 0 ? -c : c;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%lld.%02lld", c < 0 ? "-" : "",
                      static_cast<long long>(a / 100), static_cast<long long>(a % 100));
        return fromUtf8(buf);
    }

    // Puts a random value into field `f` of the cursor and of `r`.
    void setRandom(int f, Row& r) {
        TField* field = t_.Fields(f);
        switch (f) {
            case 0:
                r.name = randomText(12);
                field->SetAsString(r.name);
                break;
            case 1:
                if (pick(0, 5) == 0) {
                    r.cents.reset();
                    field->SetAsString(u"");
                } else {
                    r.cents =
                        pick(-9999, 999999);  // "-99.99" .. "9999.99": seven characters at most
                    field->SetAsString(centsText(*r.cents));
                }
                break;
            case 2:
                if (pick(0, 5) == 0) {
                    r.day.reset();
                    field->SetAsString(u"");
                } else {
                    // Days are counted from 1970-01-01, so this range runs from 1901 to 2052.
                    r.day = pick(-25000, 30000);
                    int64_t y;
                    unsigned m, d;
                    torvek::civilFromDays(*r.day, y, m, d);
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "%02u.%02u.%04lld", d, m,
                                  static_cast<long long>(y));
                    field->SetAsString(fromUtf8(buf));
                }
                break;
            case 3: {
                const int v = pick(0, 2);
                r.yes = v == 2 ? std::nullopt : std::optional<bool>(v == 1);
                field->SetAsString(v == 2 ? u"" : v == 1 ? u"T" : u"F");
                break;
            }
            default:
                // One memo in five is cleared. The others are short or up to 1500 characters,
                // enough to need several blocks in any of the layouts.
                r.memo = pick(0, 4) == 0 ? u"" : randomText(pick(0, 1) ? 40 : 1500);
                field->SetAsString(r.memo);
                break;
        }
    }

    void editField() {
        t_.MoveToViewIndex(pick(0, live() - 1));
        Row& r = current();
        // The edits go into a copy, and the list takes them only after Post() has returned.
        Row next = r;
        t_.Edit();
        // The same field may be drawn twice; the last value then wins in the cursor and in the
        // copy alike.
        for (int n = pick(1, 3); n > 0; --n) setRandom(pick(0, 3), next);
        t_.Post();
        r = next;
    }

    void editMemo() {
        t_.MoveToViewIndex(pick(0, live() - 1));
        Row& r = current();
        Row next = r;
        t_.Edit();
        setRandom(4, next);
        if (pick(0, 1)) setRandom(0, next);
        t_.Post();
        r = next;
    }

    void add(bool insert) {
        if (live() > 0) t_.MoveToViewIndex(pick(0, live() - 1));
        insert ? t_.Insert() : t_.Append();
        // A new record has no number until it is posted.
        EXPECT_EQ(t_.RecNo(), -1);
        Row r;
        for (int f = 0; f < 5; ++f)
            if (pick(0, 2)) setRandom(f, r);
        // Makes sure that at least one field was assigned, since the list gets a row in any case.
        if (!t_.Modified()) setRandom(0, r);
        // Leaving the record posts it, as the grid does when the user moves on.
        pick(0, 1) ? t_.Post() : t_.First();
        // The row goes to the end even after Insert(), because new records are added physically
        // last wherever the cursor stood.
        rows_.push_back(r);
    }

    void remove() {
        t_.MoveToViewIndex(pick(0, live() - 1));
        // The row must be looked up before Delete(), which takes the record out of the view that
        // ViewIndex() counts in.
        Row& r = current();
        t_.Delete();
        r.deleted = true;
    }

    void cancelled() {
        t_.MoveToViewIndex(pick(0, live() - 1));
        // A copy that is thrown away: the check after this step then proves that Cancel() left the
        // table as it was.
        Row scratch = current();
        pick(0, 1) ? t_.Edit() : t_.Append();
        for (int f = 0; f < 5; ++f)
            if (pick(0, 1)) setRandom(f, scratch);
        t_.Cancel();
    }

    // A value that does not fit is refused and changes nothing.
    void refused() {
        t_.MoveToViewIndex(pick(0, live() - 1));
        t_.Edit();
        // Either "99999.99", eight characters for a field of seven, or a text that is short enough
        // for NAFN but holds a character the code page lacks.
        const int which = pick(0, 1);
        EXPECT_THROW(
            t_.Fields(which == 0 ? 1 : 0)->SetAsString(which == 0 ? u"99999.99" : u"price €5"),
            EDatabaseError);
        t_.Cancel();
    }

    static void expectValue(const Value& got, const Value& want, uint32_t pos, const char* field) {
        // Values of different kinds never match, so a blank read as zero or as empty text fails.
        // For two nulls the kind is all there is to compare.
        bool same = got.kind == want.kind;
        if (same) {
            switch (want.kind) {
                case ValueKind::Text:
                case ValueKind::Decimal: same = got.text == want.text; break;
                case ValueKind::Date:
                case ValueKind::Bool: same = got.i == want.i; break;
                default: break;
            }
        }
        EXPECT_TRUE(same) << "record " << pos << " field " << field << ": got " << valueText(got)
                          << ", want " << valueText(want);
    }

    std::mt19937 rng_;
    uint8_t version_;
    MemFileSystem mem_;
    std::string path_;
    // Declared after mem_ so that it is destroyed first, while the file system it works on still
    // exists.
    TTable t_{"Model"};
    std::vector<Row> rows_;
};

class DbaseWriteModel : public ::testing::TestWithParam<uint8_t> {};

TEST_P(DbaseWriteModel, RandomEditsMatchAPlainList) {
    Model m(GetParam(), 20261215u + GetParam());
    for (int i = 0; i < 2500; ++i) {
        m.step(i);
        // A failed ASSERT in check() returns from check() alone, so the loop must stop itself or
        // every later step would repeat the same mismatch.
        if (::testing::Test::HasFailure()) FAIL() << "stopped at step " << i;
    }
    // The last edits may have come after the last random reopen, so they are read once more from
    // the stored files.
    m.reopen();
    m.check();
    // Guards against a run that hardly adds anything. About 12 steps in 100 add a record, so some
    // 300 are expected, deleted ones included.
    EXPECT_GT(m.rows(), 100u);
}

INSTANTIATE_TEST_SUITE_P(MemoLayouts, DbaseWriteModel, ::testing::Values(0x83, 0x8B, 0xF5),
                         [](const ::testing::TestParamInfo<uint8_t>& i) {
                             // These names become part of the test names, so they must be unique
                             // and hold only letters, digits or underscores.
                             return i.param == 0x83 ? "DbtIII" : i.param == 0x8B ? "DbtIV" : "Fpt";
                         });

}  // namespace
