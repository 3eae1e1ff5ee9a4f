/*
 * Builds filter text in layers: the value is quoted, placed after its bracketed field and
 * comparison, and finished conditions are joined by a lower-case word.
 */
#include "app/filter/FilterExpression.h"

namespace torvek::app {

QString QuotedFilterValue(const QString& value) {
    QString v = value;
    v.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

QString FilterCondition(const QString& field, const QString& comparison, const QString& value) {
    // Name, = and O'Brien give [Name] = 'O''Brien'.
    return QLatin1Char('[') + field + QStringLiteral("] ") + comparison + QLatin1Char(' ') +
           QuotedFilterValue(value);
}

QString JoinFilterConditions(const QString& first, FilterJoin join, const QString& second) {
    // Two empty conditions give an empty string.
    if (first.isEmpty()) return second;
    if (second.isEmpty()) return first;
    const QString word = join == FilterJoin::Or ? QStringLiteral("or") : QStringLiteral("and");
    return first + QLatin1Char(' ') + word + QLatin1Char(' ') + second;
}

}  // namespace torvek::app
