#pragma once
// Links a cursor to the controls that show it, and tells any number of observers what
// changed: the current record (scroll), the data, the state or the layout (open/close).
#include <functional>
#include <map>

class TTable;
class TField;

enum TDataEvent {
    deDataSetChange,  // whole view changed: open, filter, refresh, EnableControls
    deDataSetScroll,  // current record moved
    deRecordChange,   // the current record's data changed
    deUpdateState,    // browse/edit/insert state changed
    deLayoutChange,   // fields changed: open or close
};

class TDataSource {
  public:
    using Observer = std::function<void(TDataEvent event, TField* field)>;

    TDataSource() = default;
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    void SetDataSet(TTable* t);
    TTable* DataSet() const { return dataSet_; }

    int AddObserver(Observer fn);
    void RemoveObserver(int id);

    // The program's own handlers: raised for scroll, data and dataset changes; for state.
    std::function<void(TDataSource& sender, TField* field)> OnDataChange;
    std::function<void(TDataSource& sender)> OnStateChange;

    // Called by the cursor.
    void Notify(TDataEvent event, TField* field = nullptr);

  private:
    TTable* dataSet_ = nullptr;
    std::map<int, Observer> observers_;
    int nextId_ = 1;
};
