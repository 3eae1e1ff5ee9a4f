#include "engine/dbase/IndexUpkeep.h"

#include "engine/dbase/CdxIndex.h"
#include "engine/table/Errors.h"

namespace torvek::dbase {

void IndexUpkeep::add(std::string name, bool production, std::unique_ptr<IndexFile> index) {
    const size_t fileIndex = files_.size();
    const auto& tagInfos = index->tags();
    for (size_t i = 0; i < tagInfos.size(); ++i) {
        const TagInfo& info = tagInfos[i];
        Tag t;
        t.file = fileIndex;
        t.tag = i;
        t.refusal = index->maintenanceRefusal(i);
        if (t.refusal.empty()) {
            const std::string* text = &info.expression;
            try {
                t.key.emplace(info.expression, layout_, cp_);
                // A compact leaf leaves out the spaces that end a character key, the zero
                // bytes that end any other.
                if (index->format() == IndexFormat::Cdx)
                    setCdxCharacterKeys(*index, i, t.key->kind() == KeyKind::Character);
                text = &info.filter;
                if (!info.filter.empty()) {
                    t.filter.emplace(info.filter, layout_, cp_);
                    if (t.filter->kind() != KeyKind::Logical)
                        throw EDatabaseError("it does not give true or false");
                }
            } catch (const io::Error& e) {
                // "The index expression ... cannot be evaluated: ...", inside a sentence.
                std::string why = e.what();
                if (!why.empty() && why.back() == '.') why.pop_back();
                if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z')
                    why[0] = char(why[0] - 'A' + 'a');
                t.refusal = (text == &info.filter ? "its FOR condition: " : "") + why;
                t.key.reset();
                t.filter.reset();
            }
        }
        tags_.push_back(std::move(t));
    }
    files_.push_back({std::move(name), production, std::move(index)});
    touched_.push_back(false);
}

void IndexUpkeep::dropLast() {
    if (files_.empty()) return;
    const size_t last = files_.size() - 1;
    while (!tags_.empty() && tags_.back().file == last) tags_.pop_back();
    files_.pop_back();
    touched_.pop_back();
}

std::string IndexUpkeep::tagLabel(const Tag& t) const {
    const auto& f = files_[t.file];
    const std::string& name = f.index->tags()[t.tag].name;
    return name.empty() || f.index->tags().size() == 1 ? "the index " + f.name
                                                       : "tag " + name + " of " + f.name;
}

std::optional<std::string> IndexUpkeep::entryKey(const Tag& t, const uint8_t* rec) const {
    if (t.filter && !t.filter->holds(rec)) return std::nullopt;
    const auto& f = files_[t.file];
    return encodeKey(f.index->format(), f.index->tags()[t.tag], *t.key, layout_,
                     t.key->evaluate(rec));
}

void IndexUpkeep::checkCandidates(io::Journal::Change& change, uint32_t record,
                                  const uint8_t* before, const uint8_t* after) {
    (void)record;
    for (const Tag& t : tags_) {
        if (!t.refusal.empty()) continue;
        IndexFile& index = *files_[t.file].index;
        if (!index.tags()[t.tag].candidate) continue;
        const auto now = entryKey(t, after);
        if (!now) continue;
        const auto was = before ? entryKey(t, before) : std::nullopt;
        if (was && *was == *now) continue;
        if (index.contains(change, t.tag, *now))
            throw EDatabaseError("Another record already has this key in " + tagLabel(t) +
                                 ", which allows each key once");
    }
}

void IndexUpkeep::recordChanged(io::Journal::Change& change, uint32_t record, const uint8_t* before,
                                const uint8_t* after, const ScanRecords& scan) {
    for (const Tag& t : tags_) {
        if (!t.refusal.empty()) continue;
        IndexFile& index = *files_[t.file].index;
        const bool unique = index.tags()[t.tag].unique;
        const auto was = before ? entryKey(t, before) : std::nullopt;
        const auto now = entryKey(t, after);
        if (was == now) continue;
        touched_[t.file] = true;
        // The entry is taken out, or put in, in one descent; only when that finds the tree
        // not as the table says (an index another program left stale) is it looked at
        // again. Neither fails before it has written anything.
        auto tryRemove = [&](const std::string& key) {
            try {
                index.remove(change, t.tag, key, record);
                return true;
            } catch (const CorruptTable&) {
                if (index.hasEntry(change, t.tag, key, record)) throw;
                return false;
            }
        };
        bool removed = false;
        if (was && unique) {
            // A unique tag holds most keys for another record: nothing is stale there.
            removed = index.hasEntry(change, t.tag, *was, record) && tryRemove(*was);
            // The first record with the key goes: the next one with it, if any, takes its
            // place.
            if (removed)
                scan([&](uint32_t other, const uint8_t* rec) {
                    if (other == record) return true;
                    const auto key = entryKey(t, rec);
                    if (!key || *key != *was) return true;
                    index.insert(change, t.tag, *key, other);
                    return false;
                });
        } else if (was && !tryRemove(*was)) {
            // A stale index may hold the record under another key than its old one: found
            // by reading the whole tag, which only such an index costs.
            for (const auto& e : index.entries(t.tag, &change))
                if (e.record == record) {
                    index.remove(change, t.tag, e.key, record);
                    break;
                }
        }
        if (now && (!unique || !index.contains(change, t.tag, *now))) {
            try {
                index.insert(change, t.tag, *now, record);
            } catch (const CorruptTable&) {
                // Already there (a stale index again): the record has the entry it needs.
                if (!index.hasEntry(change, t.tag, *now, record)) throw;
            }
        }
    }
}

void IndexUpkeep::finish(io::Journal::Change& change) {
    for (size_t i = 0; i < files_.size(); ++i) {
        if (!touched_[i]) continue;
        files_[i].index->finish(change);
        touched_[i] = false;
    }
}

std::vector<IndexEntry> IndexUpkeep::entries(const Tag& t) const {
    return files_[t.file].index->entries(t.tag);
}

}  // namespace torvek::dbase
