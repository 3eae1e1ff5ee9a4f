/*
 * Treats index expressions as plain runs of words, without parsing them, to find which table
 * fields the tags depend on. analyseTags passes the key and filter text of each tag through
 * expressionWords and compares the words with the upper-cased field names of the layout. The index
 * must already hold its tags; the marks are reset first, and text that cannot be followed ends the
 * analysis with an exception.
 */
#include "engine/dbase/ProductionIndex.h"
#include "engine/io/Path.h"

#include "engine/table/Errors.h"

namespace torvek::dbase {

std::vector<std::string> expressionWords(std::string_view e) {
    std::vector<std::string> words;
    auto isWordByte = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c >= 0x80;
    };
    size_t i = 0;
    while (i < e.size()) {
        const char c = e[i];
        if (c == '"' || c == '\'' || c == '[') {
            const char close = c == '[' ? ']' : c;
            const size_t end = e.find(close, i + 1);
            if (end == std::string_view::npos) throw EDatabaseError("a string in it has no end");
            i = end + 1;
        } else if (c == '&') {
            // The text a macro stands for is known only when it runs, so the fields it reads
            // cannot be told from here.
            throw EDatabaseError("it uses macro substitution");
        } else if (isWordByte(static_cast<unsigned char>(c))) {
            const size_t start = i;
            while (i < e.size() && isWordByte(static_cast<unsigned char>(e[i]))) ++i;
            words.push_back(io::upperAscii(std::string(e.substr(start, i - start))));
        } else {
            ++i;
        }
    }
    return words;
}

void analyseTags(ProductionIndex& index, const DbaseLayout& layout) {
    std::vector<std::string> names;
    for (const auto& f : layout.fields) names.push_back(io::upperAscii(f.rawName));
    index.fieldUsed.assign(layout.fields.size(), false);
    index.usesDeleted = false;
    for (const auto& tag : index.tags) {
        for (const std::string* text : {&tag.expression, &tag.filter}) {
            std::vector<std::string> words;
            try {
                words = expressionWords(*text);
            } catch (const io::Error& e) {
                throw EDatabaseError("the expression of tag " + tag.name +
                                     " cannot be followed: " + e.what());
            }
            // DELE, DELETE and DELETED set usesDeleted; DEL is too short, and DELETEDX is not a
            // prefix of DELETED.
            for (const auto& w : words) {
                // dBASE takes the first four letters of a function's name for the whole.
                if (w.size() >= 4 && std::string_view("DELETED").substr(0, w.size()) == w)
                    index.usesDeleted = true;
                // No early exit: fields whose names are equal in upper case are all marked.
                for (size_t k = 0; k < names.size(); ++k)
                    if (names[k] == w) index.fieldUsed[k] = true;
            }
        }
    }
}

}  // namespace torvek::dbase
