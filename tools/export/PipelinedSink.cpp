// A sink whose records are written on a thread of their own, while the export reads the
// next ones: reading a table and a target's library each take one core. The target's
// own calls are never made at once: the export's thread makes every call but writeRecord,
// and only once the writer has drained what it was given.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "tools/export/Sink.h"

namespace torvek::exporter {

namespace {

// Records handed over at a time: large enough that handing over costs nothing next to
// writing, small enough that a misfit is found soon and memory stays small.
constexpr size_t kBatch = 512;

class PipelinedSink : public Sink {
  public:
    explicit PipelinedSink(std::unique_ptr<Sink> inner)
        : inner_(std::move(inner)), writer_([this] { run(); }) {}

    ~PipelinedSink() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        writer_.join();
    }

    void open() override { inner_->open(); }
    std::string fitName(const std::string& wanted, std::vector<std::string>& notes) override {
        return inner_->fitName(wanted, notes);
    }
    bool namesIgnoreCase() const override { return inner_->namesIgnoreCase(); }
    void beginTable(const TablePlan& plan, TTable& table, uint64_t records,
                    std::vector<std::string>& notes) override {
        drain();
        failure_ = nullptr;
        filled_ = 0;
        // The next table's records may have another number of cells.
        filling_.clear();
        writing_.clear();
        inner_->beginTable(plan, table, records, notes);
    }
    bool wantsCells() const override { return true; }

    void writeRecord(const std::vector<Cell>& cells) override {
        if (filled_ == filling_.size()) filling_.emplace_back();
        filling_[filled_++] = cells;
        if (filled_ == kBatch) handOver();
    }
    // The record's vector is kept and one written before given back: nothing is copied,
    // and its strings keep their room from record to record.
    void takeRecord(std::vector<Cell>& cells) override {
        if (filled_ == filling_.size()) filling_.emplace_back(cells.size());
        std::swap(filling_[filled_++], cells);
        if (filled_ == kBatch) handOver();
    }

    void commitTable(std::vector<std::string>& notes) override {
        handOver();
        drain();
        rethrow();
        inner_->commitTable(notes);
    }
    void rollbackTable() noexcept override {
        drain();
        failure_ = nullptr;
        filled_ = 0;
        inner_->rollbackTable();
    }
    void finish() override {
        drain();
        inner_->finish();
    }
    void abandon() noexcept override {
        drain();
        filled_ = 0;
        inner_->abandon();
    }

  private:
    // Gives the records gathered so far to the writer, once it has written the last ones;
    // what went wrong with those is thrown here.
    void handOver() {
        drain();
        rethrow();
        if (filled_ == 0) return;
        {
            std::lock_guard<std::mutex> lock(m_);
            std::swap(filling_, writing_);
            toWrite_ = filled_;
            busy_ = true;
        }
        filled_ = 0;
        cv_.notify_all();
    }

    void drain() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return !busy_; });
    }

    void rethrow() {
        if (failure_) {
            std::exception_ptr e = failure_;
            failure_ = nullptr;
            filled_ = 0;
            std::rethrow_exception(e);
        }
    }

    void run() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return busy_ || quit_; });
            if (quit_ && !busy_) return;
            lock.unlock();
            std::exception_ptr failed;
            try {
                inner_->writeRecords(writing_, toWrite_);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            failure_ = failed;
            busy_ = false;
            cv_.notify_all();
        }
    }

    std::unique_ptr<Sink> inner_;
    std::vector<std::vector<Cell>> filling_;  // the export's thread fills these
    size_t filled_ = 0;
    std::vector<std::vector<Cell>> writing_;  // the writer writes these, while busy_
    size_t toWrite_ = 0;
    std::exception_ptr failure_;  // of the last records written, read once busy_ is false
    std::mutex m_;
    std::condition_variable cv_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread writer_;  // last: started once the rest is made
};

}  // namespace

std::unique_ptr<Sink> pipelined(std::unique_ptr<Sink> inner) {
    return std::make_unique<PipelinedSink>(std::move(inner));
}

}  // namespace torvek::exporter
