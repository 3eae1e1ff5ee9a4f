/*
 * Translates between a grid's Qt font and text colour and a set of stored font values. Apply turns
 * the values into a QFont and a palette colour and remembers what it set; Current compares the
 * grid with that memory to tell whether its own values still hold or must be read back from Qt.
 * The setters from StoredValues go through change, which reads Current, edits one value and
 * applies the result if it differs. They run one after another, so their order matters where two
 * touch the same value.
 */
#include "app/settings/GridFont.h"

#include <QApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QWidget>
#include <cmath>

namespace torvek::app {

namespace {
// As 32 bits this is 0xFF000008: the top byte marks a system colour and the low byte is its index.
constexpr int kWindowTextColor = -16777208;

// a * b / c rounded half away from zero.
int mulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    return int(std::lround(double(a) * double(b) / double(c)));
}

// Ignores case and gives -1 for an unknown name, which the callers take as "change nothing".
int fontIndex(const QStringList& names, const QString& text) {
    for (int i = 0; i < names.size(); ++i)
        if (QString::compare(names[i], text, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

bool readInt(const QString& text, int& out) {
    bool ok = false;
    out = text.toInt(&ok);
    if (!ok) out = 0;  // a value that is no number sets 0, not the value before
    return ok;
}

// Maps a system colour's index to the nearest palette role; unlisted indexes, 8 among them, give
// the text colour.
QPalette::ColorRole systemColorRole(int index) {
    switch (index) {
        case 5: return QPalette::Base;
        case 13: return QPalette::Highlight;
        case 14: return QPalette::HighlightedText;
        case 15: return QPalette::Button;
        case 16: return QPalette::Dark;
        case 17: return QPalette::PlaceholderText;
        case 18: return QPalette::ButtonText;
        case 20: return QPalette::Light;
        case 21: return QPalette::Shadow;
        case 22: return QPalette::Midlight;
        case 23: return QPalette::ToolTipText;
        case 24: return QPalette::ToolTipBase;
        case 26: return QPalette::Link;
        default: return QPalette::Text;
    }
}

constexpr int kNonAntialiased = 3;
// Quality is a place in fontQualityNames: 4 to 6 are the antialiased kinds, 3 is the one without.
bool wantsAntialias(int quality) { return quality >= 4; }
}  // namespace

// FontValues::pitch is an index into this list, and 2 is tested elsewhere as fixed pitch, so the
// order must not change. The stored text is looked up here by that index, which therefore has to
// lie within the list.
const QStringList& fontPitchNames() {
    static const QStringList names{QStringLiteral("fpDefault"), QStringLiteral("fpVariable"),
                                   QStringLiteral("fpFixed")};
    return names;
}

const QStringList& fontQualityNames() {
    static const QStringList names{
        QStringLiteral("fqDefault"),         QStringLiteral("fqDraft"),
        QStringLiteral("fqProof"),           QStringLiteral("fqNonAntialiased"),
        QStringLiteral("fqAntialiased"),     QStringLiteral("fqClearType"),
        QStringLiteral("fqClearTypeNatural")};
    return names;
}

// Heights in pixels are negative for ordinary sizes. At 96 pixels per inch, size 10 gives 960 / 72
// = 13.33, so height -13; back again, 13 * 72 / 96 = 9.75 rounds to 10. A positive height gives a
// negative size.
int fontSizeOf(int height, int pixelsPerInch) { return mulDiv(-height, 72, pixelsPerInch); }
int fontHeightOf(int size, int pixelsPerInch) { return -mulDiv(size, pixelsPerInch, 72); }

QString fontStyleText(const FontValues& v) {
    QStringList parts;
    if (v.bold) parts << QStringLiteral("fsBold");
    if (v.italic) parts << QStringLiteral("fsItalic");
    if (v.underline) parts << QStringLiteral("fsUnderline");
    if (v.strikeOut) parts << QStringLiteral("fsStrikeOut");
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The text is the whole set: "[fsBold,fsItalic]" turns those two on and the other two off, and
// "[]" clears all four. Unknown names are passed over.
void setFontStyleText(FontValues& v, const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[ ,\\[\\]]"));
    static const QStringList names{QStringLiteral("fsBold"), QStringLiteral("fsItalic"),
                                   QStringLiteral("fsUnderline"), QStringLiteral("fsStrikeOut")};
    bool set[4] = {false, false, false, false};
    for (const QString& part : text.split(separators, Qt::SkipEmptyParts)) {
        const int i = fontIndex(names, part);
        if (i >= 0) set[i] = true;
    }
    v.bold = set[0];
    v.italic = set[1];
    v.underline = set[2];
    v.strikeOut = set[3];
}

QColor fontColor(int value) {
    const auto u = quint32(value);
    // A top byte of 0xFF means a system colour, looked up in the present palette. Otherwise red is
    // the lowest byte: 255 is pure red and 16711680 pure blue.
    if ((u >> 24) == 0xFF) return QApplication::palette().color(systemColorRole(int(u & 0xFF)));
    return QColor(int(u & 0xFF), int((u >> 8) & 0xFF), int((u >> 16) & 0xFF));
}

int fontColorValue(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

// What the values do not cover comes from base. The height's sign is dropped here, so -13 and 13
// both give 13 pixels.
QFont toQFont(const FontValues& v, const QFont& base) {
    QFont f(base);
    if (!v.name.isEmpty()) f.setFamily(v.name);
    if (v.height != 0)
        f.setPixelSize(std::abs(v.height));
    else  // the typeface's default height
        f.setPointSizeF(QApplication::font().pointSizeF());
    f.setBold(v.bold);
    f.setItalic(v.italic);
    f.setUnderline(v.underline);
    f.setStrikeOut(v.strikeOut);
    f.setFixedPitch(v.pitch == 2);
    if (v.quality == kNonAntialiased)
        f.setStyleStrategy(QFont::NoAntialias);
    else if (wantsAntialias(v.quality))
        f.setStyleStrategy(QFont::PreferAntialias);
    else
        f.setStyleStrategy(QFont::PreferDefault);
    return f;
}

// Starts from kept because a QFont has no place for values such as the charset; only what Qt can
// tell is overwritten. A font of 10 points at 96 pixels per inch gives height -13.
FontValues fromQFont(const QFont& f, const FontValues& kept, int pixelsPerInch) {
    FontValues v = kept;
    v.name = f.family();
    if (f.pixelSize() > 0) {
        // A positive height (the cell's height) is kept while the size stays the same.
        if (std::abs(kept.height) != f.pixelSize()) v.height = -f.pixelSize();
    } else if (f.pointSizeF() > 0) {
        v.height = -int(std::lround(f.pointSizeF() * pixelsPerInch / 72.0));
    }
    v.bold = f.weight() >= QFont::Bold;
    v.italic = f.italic();
    v.underline = f.underline();
    v.strikeOut = f.strikeOut();
    // Changed only when the two disagree, so a pitch of fpVariable is not flattened to fpDefault
    // by a font that is simply not fixed.
    if (f.fixedPitch() != (kept.pitch == 2)) v.pitch = f.fixedPitch() ? 2 : 0;
    const bool noAntialias = f.styleStrategy() & QFont::NoAntialias;
    if (noAntialias != (kept.quality == kNonAntialiased))
        v.quality = noAntialias ? kNonAntialiased : 0;
    return v;
}

GridFont::GridFont(QWidget& grid, std::function<int()> pixelsPerInch)
    : grid_(grid), pixelsPerInch_(std::move(pixelsPerInch)) {}

FontValues GridFont::Current() const {
    // Unless someone else has given the grid another font since, the values last applied
    // stand, with what Qt does not hold.
    FontValues v = hasApplied_ && grid_.font() == applied_
                       ? kept_
                       : fromQFont(grid_.font(), kept_, pixelsPerInch_());
    // So does the colour, unless the grid's text was given another since (the font dialog).
    const QColor shown = grid_.palette().color(QPalette::Text);
    // The colour the grid would show if nobody had touched it. While it still matches, v.color
    // keeps its stored number, so a system colour is not frozen into plain red, green and blue.
    const QColor was =
        hasApplied_ ? appliedColor_ : QApplication::palette(&grid_).color(QPalette::Text);
    if (shown != was) v.color = fontColorValue(shown);
    return v;
}

void GridFont::Apply(const FontValues& v) {
    kept_ = v;
    applied_ = toQFont(v, grid_.font());
    hasApplied_ = true;
    grid_.setFont(applied_);
    QPalette p = grid_.palette();
    // Window text takes the palette meant for this widget's class, while fontColor asks the
    // application's general one. The result is remembered for Current to compare with.
    appliedColor_ = v.color == kWindowTextColor
                        ? QApplication::palette(&grid_).color(QPalette::Text)
                        : fontColor(v.color);
    p.setColor(QPalette::Text, appliedColor_);
    grid_.setPalette(p);
}

void GridFont::change(const std::function<void(FontValues&)>& edit) {
    FontValues v = Current();
    edit(v);
    // Without a difference the grid is left alone, so restoring values that already hold sets
    // neither font nor palette.
    if (!(v == Current())) Apply(v);
}

// The functions returned hold this, so the list must not be used after the GridFont is gone. Size
// has to stay behind Height: with a stored height of -13 and size 10, a screen now at 120 pixels
// per inch ends at height -17.
std::vector<StoredValue> GridFont::StoredValues(const QString& prefix) {
    auto number = [this](int FontValues::*field) {
        return [this, field] { return QString::number(Current().*field); };
    };
    auto setNumber = [this](int FontValues::*field) {
        return [this, field](const QString& t) {
            change([&](FontValues& v) { readInt(t, v.*field); });
        };
    };
    auto ppi = [this] { return pixelsPerInch_(); };
    return {
        {prefix + QStringLiteral("Charset"), number(&FontValues::charset),
         setNumber(&FontValues::charset)},
        {prefix + QStringLiteral("Color"), number(&FontValues::color),
         setNumber(&FontValues::color)},
        {prefix + QStringLiteral("Height"), number(&FontValues::height),
         setNumber(&FontValues::height)},
        {prefix + QStringLiteral("Name"), [this] { return Current().name; },
         [this](const QString& t) {
             // An empty name is ignored and the present typeface stays.
             if (!t.isEmpty()) change([&](FontValues& v) { v.name = t; });
         }},
        {prefix + QStringLiteral("Orientation"), number(&FontValues::orientation),
         setNumber(&FontValues::orientation)},
        {prefix + QStringLiteral("Pitch"), [this] { return fontPitchNames()[Current().pitch]; },
         [this](const QString& t) {
             const int i = fontIndex(fontPitchNames(), t);
             if (i >= 0) change([&](FontValues& v) { v.pitch = i; });
         }},
        {prefix + QStringLiteral("Quality"),
         [this] { return fontQualityNames()[Current().quality]; },
         [this](const QString& t) {
             const int i = fontIndex(fontQualityNames(), t);
             if (i >= 0) change([&](FontValues& v) { v.quality = i; });
         }},
        {prefix + QStringLiteral("Size"),
         [this, ppi] { return QString::number(fontSizeOf(Current().height, ppi())); },
         [this, ppi](const QString& t) {
             // Text that is no number leaves 0, which gives height 0, and toQFont then uses the
             // application's default point size.
             int size = 0;
             readInt(t, size);
             // The point size decides over the height: after a change of the screen's
             // pixels per inch the font keeps its size in points.
             change([&](FontValues& v) { v.height = fontHeightOf(size, ppi()); });
         }},
        {prefix + QStringLiteral("Style"), [this] { return fontStyleText(Current()); },
         [this](const QString& t) { change([&](FontValues& v) { setFontStyleText(v, t); }); }},
    };
}

}  // namespace torvek::app
