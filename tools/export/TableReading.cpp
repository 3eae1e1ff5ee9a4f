/*
 * Turns ReadOptions into settings on a table that is still to be opened: the open options, then
 * the path, then the filter, which is switched on only when an expression was given.
 */
#include "tools/export/TableReading.h"

#include "engine/codepage/CodePage.h"

namespace torvek::exporter {

void prepareTable(TTable& t, const std::string& path, const ReadOptions& o) {
    OpenOptions options;
    options.overrideCodePage = o.codepage;
    options.passwords = o.passwords;
    options.readOnly = o.readOnly;
    t.SetOpenOptions(options);
    t.SetTableName(path);
    if (!o.filter.empty()) {
        TFilterOptions fo;
        if (o.caseInsensitive) fo.insert(foCaseInsensitive);
        if (o.noPartial) fo.insert(foNoPartialCompare);
        t.SetFilterOptions(fo);
        t.SetFilter(fromUtf8(o.filter));
        t.SetFiltered(true);
    }
}

}  // namespace torvek::exporter
