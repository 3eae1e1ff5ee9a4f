// A folder of files, a CSV or JSON-lines file per table, written as dump writes them.
// Each file is written beside its final name and put in place when the table is whole.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "tools/export/RecordText.h"
#include "tools/export/Sink.h"
#include "xlat/dos861.h"

namespace torvek::exporter {

namespace {

namespace fs = std::filesystem;

fs::path localPath(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// A path's native characters are wide on Windows, hence the separate call. Binary mode keeps line
// ends exactly as the writer made them.
std::FILE* openFile(const fs::path& p, bool append) {
#ifdef _WIN32
    return _wfopen(p.c_str(), append ? L"ab" : L"wb");
#else
    return std::fopen(p.c_str(), append ? "ab" : "wb");
#endif
}

// Text gathers in buffer_, flush moves it to the .part file, and commitTable renames that file. f_
// is set only while the part file is open, and rollbackTable goes by it.
class FolderSink : public Sink {
  public:
    explicit FolderSink(const ExportOptions& o) : o_(o), folder_(localPath(o.target)) {}
    ~FolderSink() override { rollbackTable(); }

    void open() override {
        std::error_code ec;
        // The error is ignored because the test below decides: what matters is that the folder is
        // there afterwards.
        fs::create_directories(folder_, ec);
        if (!fs::is_directory(folder_, ec))
            throw std::runtime_error("cannot make the folder " + o_.target);
    }

    std::string fitName(const std::string& wanted, std::vector<std::string>& notes) override {
        std::string out = wanted;
        // Only ASCII characters are replaced, so UTF-8 letters stay whole. Without the unsigned
        // cast, bytes from 0x80 up could be negative and pass for control characters. Example: a/b
        // becomes a_b.
        for (char& c : out)
            if (static_cast<unsigned char>(c) < 0x20 ||
                std::string("/\\:*?\"<>|").find(c) != std::string::npos)
                c = '_';
        if (out != wanted) notes.push_back("the file name " + wanted + " is written as " + out);
        return out;
    }

    void beginTable(const TablePlan& plan, TTable& table, uint64_t,
                    std::vector<std::string>&) override {
        final_ = folder_ / localPath(plan.name + "." + o_.format);
        part_ = final_;
        // Adds to the whole name, orders.csv.part, in the same folder, so the later rename stays
        // within one file system.
        part_ += ".part";
        std::error_code ec;
        const bool exists = fs::exists(final_, ec);
        // Thrown before f_ is opened, so the rollback that follows removes no file.
        if (exists && o_.ifExists == IfExists::Fail)
            throw Refused(plan.name + "." + o_.format +
                          " is in the folder already (--if-exists replace or append)");
        append_ = exists && o_.ifExists == IfExists::Append;
        // Appending goes to a copy, so the existing file keeps its contents until the rename.
        if (append_) fs::copy_file(final_, part_, fs::copy_options::overwrite_existing);
        f_ = openFile(part_, append_);
        if (!f_) throw std::runtime_error("cannot write " + part_.string());
        writer_ =
            std::make_unique<RecordWriter>(table, o_.dos861 ? &Dos861DisplayTable() : nullptr);
        buffer_.clear();
        csv_ = o_.format == "csv";
        if (csv_ && !append_) writer_->appendCsvHeader(buffer_);
    }

    // The RecordWriter holds the table and reads its current record directly.
    bool wantsCells() const override { return false; }

    void writeRecord(const std::vector<Cell>&) override {
        const size_t start = buffer_.size();
        try {
            if (csv_)
                writer_->appendCsv(buffer_);
            else
                writer_->appendJson(buffer_);
        } catch (...) {
            // Cuts off a half-written record, so the buffer holds whole records only.
            buffer_.resize(start);
            throw;
        }
        if (buffer_.size() >= (1u << 20)) flush();
    }

    void commitTable(std::vector<std::string>&) override {
        flush();
        // Closing writes out what the C library still holds, so a full disk may show only here;
        // hence the check before the rename.
        const bool ok = std::fclose(f_) == 0;
        // Cleared before the throw, or rollbackTable would close the file a second time.
        f_ = nullptr;
        writer_.reset();
        if (!ok) throw std::runtime_error("cannot write " + final_.string());
        std::error_code ec;
        fs::rename(part_, final_, ec);
        if (ec) throw std::runtime_error("cannot write " + final_.string() + ": " + ec.message());
    }

    void rollbackTable() noexcept override {
        writer_.reset();
        buffer_.clear();
        // Makes a repeated call harmless: the destructor, abandon and the export may each call
        // this with no table open.
        if (!f_) return;
        std::fclose(f_);
        f_ = nullptr;
        std::error_code ec;
        fs::remove(part_, ec);
    }

    void finish() override {}
    void abandon() noexcept override { rollbackTable(); }

  private:
    void flush() {
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), f_) != buffer_.size())
            throw std::runtime_error("cannot write " + part_.string());
        buffer_.clear();
    }

    const ExportOptions& o_;
    fs::path folder_, final_, part_;
    std::FILE* f_ = nullptr;
    std::unique_ptr<RecordWriter> writer_;
    std::string buffer_;
    bool csv_ = false, append_ = false;
};

}  // namespace

std::unique_ptr<Sink> makeFolderSink(const ExportOptions& o) {
    return std::make_unique<FolderSink>(o);
}

}  // namespace torvek::exporter
