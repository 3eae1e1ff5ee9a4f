#pragma once
// The input of the Paradox fuzz targets: the table (.DB), then optionally its blob file
// and its primary index, each after a marker ("\0MB-FILE", "\0PX-FILE").
#include <string_view>

namespace fuzzinput {

struct ParadoxFiles {
    std::string_view db, mb, px;
    bool hasMb = false, hasPx = false;
};

inline ParadoxFiles splitParadoxInput(std::string_view in) {
    static constexpr std::string_view kMbMarker("\0MB-FILE", 8);
    static constexpr std::string_view kPxMarker("\0PX-FILE", 8);
    ParadoxFiles f;
    f.db = in;
    if (size_t at = f.db.find(kMbMarker); at != std::string_view::npos) {
        f.mb = f.db.substr(at + kMbMarker.size());
        f.db = f.db.substr(0, at);
        f.hasMb = true;
    }
    std::string_view& tail = f.hasMb ? f.mb : f.db;
    if (size_t at = tail.find(kPxMarker); at != std::string_view::npos) {
        f.px = tail.substr(at + kPxMarker.size());
        tail = tail.substr(0, at);
        f.hasPx = true;
    }
    return f;
}

}  // namespace fuzzinput
