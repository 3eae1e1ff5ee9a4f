/*
 * Keeps the link between a table and its data source the same on both sides, and passes the
 * table's events first to the observers, in order of id, and then to the program's handlers.
 */
#include "engine/cursor/TDataSource.h"

#include <vector>

#include "engine/cursor/TTable.h"

TDataSource::~TDataSource() {
    if (dataSet_) dataSet_->DetachDataSource(this);
}

void TDataSource::SetDataSet(TTable* t) {
    if (dataSet_ == t) return;
    if (dataSet_) dataSet_->DetachDataSource(this);
    dataSet_ = t;
    if (dataSet_) dataSet_->AttachDataSource(this);
    Notify(deLayoutChange);
}

int TDataSource::AddObserver(Observer fn) {
    int id = nextId_++;
    observers_.emplace(id, std::move(fn));
    return id;
}

void TDataSource::RemoveObserver(int id) { observers_.erase(id); }

void TDataSource::Notify(TDataEvent event, TField* field) {
    // Observers may add or remove observers while being told; work on a copy of the ids.
    std::vector<int> ids;
    ids.reserve(observers_.size());
    for (const auto& [id, fn] : observers_) ids.push_back(id);
    for (int id : ids) {
        // Looking the id up again skips an observer removed earlier in this round; one added
        // meanwhile waits for the next event.
        auto it = observers_.find(id);
        if (it != observers_.end()) it->second(event, field);
    }
    if (event == deUpdateState) {
        if (OnStateChange) OnStateChange(*this);
    } else if (OnDataChange) {
        OnDataChange(*this, field);
    }
}
