#pragma once
// The grid's font as the store keeps it: nine values (Charset, Color, Height, Name,
// Orientation, Pitch, Quality, Size, Style) in fixed text forms. What Qt can show is
// mapped onto the grid's QFont and palette; what it cannot (character set, orientation,
// most pitches and qualities) is kept as read, so that a value read is written back
// unchanged.
#include <QColor>
#include <QFont>
#include <QString>
#include <functional>
#include <vector>

#include "app/settings/ComponentState.h"

class QWidget;

namespace torvek::app {

struct FontValues {
    int charset = 1;
    int color = -16777208;  // the system colour "window text"
    int height = -11;       // pixels; negative: character height without leading
    QString name = QStringLiteral("Tahoma");
    int orientation = 0;  // tenths of a degree
    int pitch = 0;        // index into fontPitchNames()
    int quality = 0;      // index into fontQualityNames()
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool operator==(const FontValues&) const = default;
};

const QStringList& fontPitchNames();
const QStringList& fontQualityNames();

// Points from a height in pixels and back, rounded half away from zero.
int fontSizeOf(int height, int pixelsPerInch);
int fontHeightOf(int size, int pixelsPerInch);

// "[fsBold,fsItalic]"; "[]" for a plain font.
QString fontStyleText(const FontValues& v);
// Parts split at blanks, commas and brackets; names of styles count, others are skipped.
void setFontStyleText(FontValues& v, const QString& text);

// The colour a stored colour value stands for: 0x00BBGGRR, or a system colour by index
// when the top byte is 0xFF.
QColor fontColor(int value);
// The stored value of a colour: 0x00BBGGRR.
int fontColorValue(const QColor& c);
QFont toQFont(const FontValues& v, const QFont& base);
// The values of a font given to the grid from elsewhere (the font dialog), with what Qt
// does not know taken from `kept`.
FontValues fromQFont(const QFont& f, const FontValues& kept, int pixelsPerInch);

// The grid's font as nine stored values under the prefix "DBGrid.Font".
class GridFont {
  public:
    GridFont(QWidget& grid, std::function<int()> pixelsPerInch);

    std::vector<StoredValue> StoredValues(const QString& prefix);
    FontValues Current() const;
    void Apply(const FontValues& v);

  private:
    void change(const std::function<void(FontValues&)>& edit);

    QWidget& grid_;
    std::function<int()> pixelsPerInch_;
    FontValues kept_;
    QFont applied_;
    QColor appliedColor_;
    bool hasApplied_ = false;
};

}  // namespace torvek::app
